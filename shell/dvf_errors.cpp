// Framework error codes and texts, and the exception class.

#include "shell/dvf_errors.h"
#include "platform/resource/resource.h"
#include "platform/memory/memory.h"

#include <cstdio>
#include <cstring>

uint8_t ErrorDisplayed = 0;

uint32_t DVF_ErRegister(int32_t module, int16_t error)
{
    if (error == 0)
        return 0;
    return (uint32_t(module) << 16) | (uint32_t(uint16_t(error)));
}

namespace {

// Finds the text of code in an 'ERTX' table; the table is bounds-checked entry by entry, so a
// count or length running past the data ends the search with nothing found.
bool erFindText(Handle table, uint16_t code, char* text, size_t* length)
{
    size_t size = size_t(GetHandleSize(table));
    auto const* p = reinterpret_cast<uint8_t const*>(*table);
    if (size < 2)
        return false;
    uint16_t count;
    std::memcpy(&count, p, 2);
    size_t at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (size - at < 3)
            return false;
        uint16_t entryCode;
        std::memcpy(&entryCode, p + at, 2);
        size_t len = p[at + 2];
        at += 3;
        if (size - at < len)
            return false;
        if (entryCode == code) {
            std::memcpy(text, p + at, len);
            *length = len;
            return true;
        }
        at += len;
    }
    return false;
}

}

char* GetErrorDesc(char* buffer, size_t size, uint32_t code)
{
    if (code == 0 || !buffer || size == 0)
        return buffer;
    int16_t error = int16_t(code & 0xFFFF);
    int16_t tableID = int16_t(uint16_t(kErtxBaseID + (code >> 16)));
    char text[256];
    size_t length = 0;
    bool found = false;
    if (Handle table = GetResource(FourCC("ERTX"), tableID)) {
        found = erFindText(table, uint16_t(error), text, &length);
        ReleaseResource(table);
    }
    if (found)
        std::snprintf(buffer, size, "%d (%.*s)", int(error), int(length), text);
    else
        std::snprintf(buffer, size, "%d (%s)", int(error), std::strerror(error));
    return buffer;
}

char* GetErrorDesc(char* buffer, uint32_t code)
{
    return GetErrorDesc(buffer, kErrorDescSize, code);
}

dv_exception::dv_exception(char const* msg, long c) noexcept
    : code(int32_t(c))
{
    std::snprintf(message, sizeof message, "%s", msg ? msg : "");
    // The text is cut to its buffer when the message is near its limit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(text, sizeof text, "%s %ld (%s)", message, c, std::strerror(int(c)));
#pragma GCC diagnostic pop
}
