// Keys of the desktop as the toolbox sees them: USB HID usage ids (SDL's scancodes) become
// virtual key codes, the desktop's modifiers become toolbox modifiers (Command is Ctrl, Option
// is Alt, Control is the "super" key), and keys that type no text give their control character.

#include "platform/backend/backend.h"
#include "platform/event/event.h"

#include <array>

namespace {

// Usage id -> virtual key code; 0xFF for keys without one.
constexpr std::array<uint8_t, 232> kScanToMac = [] {
    std::array<uint8_t, 232> t {};
    for (auto& v : t)
        v = 0xFF;
    // Letters a..z (usage 4..29).
    constexpr uint8_t letters[26] = { 0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22, 0x26, 0x28, 0x25, 0x2E,
        0x2D, 0x1F, 0x23, 0x0C, 0x0F, 0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06 };
    for (int i = 0; i < 26; ++i)
        t[4 + i] = letters[i];
    // Digits 1..9, 0 (usage 30..39).
    constexpr uint8_t digits[10] = { 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19, 0x1D };
    for (int i = 0; i < 10; ++i)
        t[30 + i] = digits[i];
    t[40] = 0x24; // Return
    t[41] = 0x35; // Escape
    t[42] = 0x33; // Backspace: the toolbox's Delete
    t[43] = 0x30; // Tab
    t[44] = 0x31; // Space
    t[45] = 0x1B; // -
    t[46] = 0x18; // =
    t[47] = 0x21; // [
    t[48] = 0x1E; // ]
    t[49] = 0x2A; // backslash
    t[50] = 0x2A; // non-US #
    t[51] = 0x29; // ;
    t[52] = 0x27; // '
    t[53] = 0x32; // `
    t[54] = 0x2B; // ,
    t[55] = 0x2F; // .
    t[56] = 0x2C; // /
    t[57] = 0x39; // Caps lock
    constexpr uint8_t fkeys[12] = { 0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F };
    for (int i = 0; i < 12; ++i)
        t[58 + i] = fkeys[i];
    t[73] = 0x72; // Insert: Help
    t[74] = 0x73; // Home
    t[75] = 0x74; // Page up
    t[76] = 0x75; // Delete: forward delete
    t[77] = 0x77; // End
    t[78] = 0x79; // Page down
    t[79] = 0x7C; // Right
    t[80] = 0x7B; // Left
    t[81] = 0x7D; // Down
    t[82] = 0x7E; // Up
    t[83] = 0x47; // Num lock: keypad Clear
    t[84] = 0x4B; // Keypad /
    t[85] = 0x43; // Keypad *
    t[86] = 0x4E; // Keypad -
    t[87] = 0x45; // Keypad +
    t[88] = 0x4C; // Keypad Enter
    constexpr uint8_t keypad[10] = { 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C, 0x52 }; // 1..9, 0
    for (int i = 0; i < 10; ++i)
        t[89 + i] = keypad[i];
    t[99] = 0x41;  // Keypad .
    t[103] = 0x51; // Keypad =
    t[104] = 0x69; // F13
    t[105] = 0x6B; // F14
    t[106] = 0x71; // F15
    t[224] = 0x37; // Left Ctrl: Command
    t[225] = 0x38; // Left Shift
    t[226] = 0x3A; // Left Alt: Option
    t[227] = 0x3B; // Left super: Control
    t[228] = 0x36; // Right Ctrl: right Command
    t[229] = 0x3C; // Right Shift
    t[230] = 0x3D; // Right Alt: right Option
    t[231] = 0x3E; // Right super: right Control
    return t;
}();

// The unshifted US character of a printable key (usage 4..56); 0 for the others.
char UnshiftedChar(uint16_t sc)
{
    if (sc >= 4 && sc <= 29)
        return char('a' + (sc - 4));
    if (sc >= 30 && sc <= 38)
        return char('1' + (sc - 30));
    switch (sc) {
    case 39: return '0';
    case 44: return ' ';
    case 45: return '-';
    case 46: return '=';
    case 47: return '[';
    case 48: return ']';
    case 49: return '\\';
    case 51: return ';';
    case 52: return '\'';
    case 53: return '`';
    case 54: return ',';
    case 55: return '.';
    case 56: return '/';
    default: return 0;
    }
}

}

namespace platform {

uint8_t MacKeyCodeFromScancode(uint16_t scancode)
{
    return scancode < kScanToMac.size() ? kScanToMac[scancode] : 0xFF;
}

uint8_t MacCharFromKey(uint16_t sc, uint16_t mods)
{
    switch (sc) {
    case 40: return 0x0D;  // Return
    case 88: return 0x03;  // Enter
    case 43: return 0x09;  // Tab
    case 42: return 0x08;  // Backspace
    case 41: return 0x1B;  // Escape
    case 83: return 0x1B;  // Clear
    case 76: return 0x7F;  // Forward delete
    case 80: return 0x1C;  // Left
    case 79: return 0x1D;  // Right
    case 82: return 0x1E;  // Up
    case 81: return 0x1F;  // Down
    case 74: return 0x01;  // Home
    case 77: return 0x04;  // End
    case 75: return 0x0B;  // Page up
    case 78: return 0x0C;  // Page down
    case 73: return 0x05;  // Help
    default: break;
    }
    if ((sc >= 58 && sc <= 69) || (sc >= 104 && sc <= 106))
        return 0x10; // Function keys.
    if (mods & (kInputCtrl | kInputAlt)) {
        char c = UnshiftedChar(sc);
        if (c >= 'a' && c <= 'z' && (mods & kInputShift))
            c = char(c - 'a' + 'A');
        return uint8_t(c);
    }
    return 0;
}

EventModifiers ModifiersFromInput(uint16_t m)
{
    EventModifiers out = 0;
    if (m & kInputCtrl)
        out |= cmdKey;
    if (m & kInputShift)
        out |= shiftKey;
    if (m & kInputAlt)
        out |= optionKey;
    if (m & kInputCaps)
        out |= alphaLock;
    if (m & kInputGui)
        out |= controlKey;
    return out;
}

// The key a typed character most likely came from (text without a key-down of its own: input
// methods, the headless "type" command).
uint8_t MacKeyCodeForChar(uint8_t ch)
{
    if (ch >= 'A' && ch <= 'Z')
        ch = uint8_t(ch - 'A' + 'a');
    for (uint16_t sc = 4; sc <= 56; ++sc) {
        if (uint8_t(UnshiftedChar(sc)) == ch && ch != 0)
            return kScanToMac[sc];
    }
    return 0;
}

}
