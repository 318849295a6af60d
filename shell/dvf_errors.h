#pragma once
// Framework error codes, their texts, the error alert and the program's exception class.
//
// A framework error code is a u32: 0 is success; otherwise the module number sits in the upper
// 16 bits and the 16-bit error in the lower ones. The program's own module is -1 (0xFFFF), so a
// plain toolbox error, sign-extended, reads the same way. Module m's texts are in 'ERTX'
// 10501 + m (the sum taken as a signed 16-bit resource id; module -1 reads 'ERTX' 10500).
//
// 'ERTX' layout (host order, packed):
//   offset size field
//   0      2    count
//   2      ...  count entries: u16 code (the error's lower 16 bits), u8 length, length bytes of text

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

#include <cstdint>
#include <exception>

struct EventRecord;
struct DialogRecord;
using DialogRef = DialogRecord*;

constexpr int16_t kErtxBaseID = 10501;
constexpr int16_t kErrorAlertID = 10500;
constexpr int16_t kErrorStrListID = 10500;
// GetErrorDesc writes at most this many bytes, terminator included ("-32768 (" + 255 + ")").
constexpr size_t kErrorDescSize = 272;

// (module << 16) | (error & 0xFFFF); 0 when error is 0.
[[nodiscard]] uint32_t DVF_ErRegister(int32_t module, int16_t error);

// Describes a non-zero code as "%d (%.*s)" from its module's 'ERTX' table, or "%d (%s)" with the
// C library's text when the table or its entry is missing. buffer must hold kErrorDescSize bytes;
// for code 0 it is returned untouched. Returns buffer.
char* GetErrorDesc(char* buffer, uint32_t code);
// The same into a buffer of the given size (cut to fit, always terminated when size > 0).
char* GetErrorDesc(char* buffer, size_t size, uint32_t code);

// Set while the error alert is up; a second alert request meanwhile is dropped.
extern uint8_t ErrorDisplayed;

// Shows stop alert 10500 with string index of 'STR#' listID (10500/1 when listID is 0) formatted
// with the remaining arguments as its ^0 text (at most 255 characters, cut at a character
// boundary). Does nothing while an error alert is already up. Main thread only; blocks until the
// alert is dismissed.
void DisplayErrorStr(int16_t listID, int16_t index, ...);
// DisplayErrorStr(listID, index, GetErrorDesc(code)).
void DVF_DisplayError(int16_t listID, int16_t index, uint32_t code);
// The error alert's filter: highlights the alert's window, yields the processor, and turns Return
// or Enter without Command into item 1 (answering true); other events are left to the dialog.
Boolean erFilter(DialogRef dialog, EventRecord* event, int16_t* itemHit);

// The program's exception: "message code (C library text)". The message keeps at most 511
// characters.
class dv_exception : public std::exception {
public:
    dv_exception(char const* message, long code) noexcept;
    ~dv_exception() override = default;
    char const* what() const noexcept override { return text; }

    int32_t code;
    char message[512];
    char text[512];
};
