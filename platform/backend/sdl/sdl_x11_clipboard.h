#pragma once
// A picture another program copied: the "image/png" target of the X CLIPBOARD selection, read
// over a connection of our own (SDL offers only text). The owner is another program and may be
// slow, broken or hostile: every wait ends by a deadline, a reply is capped in size (large
// replies come in INCR pieces, each within the deadline of the last), and what arrives must
// start as a PNG file does. The bytes are only checked here; decoding is the picture reader's.
// Main thread only; the X headers stay in the .cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class X11ClipboardRead : uint8_t {
    Got,       // A PNG file's bytes.
    Empty,     // No program owns the clipboard.
    Refused,   // The owner has no picture to give (or gave nothing).
    TimedOut,  // The owner did not answer (or stopped answering) in time.
    TooLarge,  // The reply passed the size cap.
    NotPng,    // The reply is not a PNG file.
    NoDisplay, // No X connection.
};

struct X11ClipboardLimitsRec {
    int waitMs { 2000 };            // For the reply, and between pieces of an INCR reply.
    size_t maxBytes { 32u << 20 };  // The largest picture file taken.
};

class X11ClipboardReader {
public:
    explicit X11ClipboardReader(X11ClipboardLimitsRec limits = {});
    ~X11ClipboardReader();
    X11ClipboardReader(X11ClipboardReader const&) = delete;
    X11ClipboardReader& operator=(X11ClipboardReader const&) = delete;

    // Connects to the display (null: $DISPLAY). False when it cannot.
    bool Open(char const* displayName = nullptr);

    // Asks the clipboard's owner for "image/png". While it waits, idle(user) runs every few
    // milliseconds (the program's own windows may be the owner and must be able to answer).
    X11ClipboardRead ReadPng(std::string* png, void (*idle)(void*) = nullptr, void* user = nullptr);

    // Words for a log line ("the owner did not answer").
    static char const* Describe(X11ClipboardRead result);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}
