// The cursor: the built-in shapes, the current cursor, and the hand-over to the backend.

#include "platform/cursor/cursor.h"

#include "platform/backend/backend.h"
#include "platform/be_reader.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace {

// A shape as sixteen rows of sixteen characters: 'X' black, '.' white, ' ' clear.
using ShapeRows = std::array<char const*, 16>;

// A slim arrow leaning left, outlined in white so that it shows on black as well as on white.
constexpr ShapeRows kArrowRows = {
    "X               ",
    "XX              ",
    "X.X             ",
    "X..X            ",
    "X...X           ",
    "X....X          ",
    "X.....X         ",
    "X......X        ",
    "X.......X       ",
    "X....XXXXX      ",
    "X..X..X         ",
    "X.X X..X        ",
    "XX  X..X        ",
    "X    X..X       ",
    "     X..X       ",
    "      XX        ",
};

// A text beam: a stem with short serifs, haloed in white.
constexpr ShapeRows kIBeamRows = {
    "  ...  ...      ",
    " .XXX.XXX.      ",
    "  ...X...       ",
    "     X.         ",
    "    .X.         ",
    "    .X.         ",
    "    .X.         ",
    "    .X.         ",
    "    .X.         ",
    "    .X.         ",
    "    .X.         ",
    "    .X.         ",
    "     X.         ",
    "  ...X...       ",
    " .XXX.XXX.      ",
    "  ...  ...      ",
};

// A wrist watch: strap above and below, a round face with two hands and a crown.
constexpr ShapeRows kWatchRows = {
    "    XXXXXX      ",
    "    XXXXXX      ",
    "    XXXXXX      ",
    "   XXXXXXXX     ",
    "  XX......XX    ",
    " XX...X....XX   ",
    " X....X.....X   ",
    " X....X.....XX  ",
    " X....XXXX..XX  ",
    " X..........X   ",
    " XX........XX   ",
    "  XX......XX    ",
    "   XXXXXXXX     ",
    "    XXXXXX      ",
    "    XXXXXX      ",
    "    XXXXXX      ",
};

constexpr ShapeRows kCrossRows = {
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    ".......X....... ",
    "XXXXXXXXXXXXXXX ",
    ".......X....... ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "      .X.       ",
    "                ",
};

constexpr ShapeRows kPlusRows = {
    "     ....       ",
    "     .XX.       ",
    "     .XX.       ",
    "     .XX.       ",
    "     .XX.       ",
    "......XX......  ",
    ".XXXXXXXXXXXX.  ",
    ".XXXXXXXXXXXX.  ",
    "......XX......  ",
    "     .XX.       ",
    "     .XX.       ",
    "     .XX.       ",
    "     .XX.       ",
    "     ....       ",
    "                ",
    "                ",
};

Cursor cuMake(ShapeRows const& rows, int16_t hotV, int16_t hotH)
{
    Cursor c {};
    for (int v = 0; v < 16; ++v) {
        for (int h = 0; h < 16; ++h) {
            char const px = rows[size_t(v)][h];
            uint16_t const bit = uint16_t(0x8000u >> h);
            if (px == 'X')
                c.data[v] |= bit;
            if (px == 'X' || px == '.')
                c.mask[v] |= bit;
        }
    }
    c.hotSpot = Point { hotV, hotH };
    return c;
}

// A cursor read from a 'CURS' resource; its handle stays valid for the whole run.
struct CuLoaded {
    Cursor cursor {};
    CursPtr ptr {};
};

struct CuState {
    Cursor arrow = cuMake(kArrowRows, 0, 0);
    // GetCursor hands out handles to these; callers never dispose system cursors.
    Cursor system[4] = {
        cuMake(kIBeamRows, 8, 5),
        cuMake(kCrossRows, 7, 7),
        cuMake(kPlusRows, 7, 6),
        cuMake(kWatchRows, 8, 6),
    };
    CursPtr systemPtrs[4] = { &system[0], &system[1], &system[2], &system[3] };
    Cursor current = arrow;
    platform::CursorKind kind = platform::CursorKind::Arrow;
    int hideLevel = 0;
    std::map<int16_t, std::unique_ptr<CuLoaded>> loaded;
    // The shape last handed to a backend: setting the same one again (the chat window sets its
    // cursor on every pass) makes no new desktop pointer.
    Cursor shown {};
    platform::Backend const* shownOn = nullptr;
};

CuState& cuState()
{
    static CuState s;
    return s;
}

platform::CursorKind cuKindOf(Cursor const& c)
{
    CuState& s = cuState();
    if (memcmp(&c, &s.arrow, sizeof c) == 0)
        return platform::CursorKind::Arrow;
    platform::CursorKind const kinds[4] = { platform::CursorKind::IBeam, platform::CursorKind::Cross,
        platform::CursorKind::Plus, platform::CursorKind::Watch };
    for (int i = 0; i < 4; ++i)
        if (memcmp(&c, &s.system[i], sizeof c) == 0)
            return kinds[i];
    return platform::CursorKind::Other;
}

void cuShow(Cursor const& c)
{
    if (!platform::PlatformRunning())
        return;
    platform::Backend* backend = platform::CurrentBackend();
    if (!backend)
        return;
    CuState& s = cuState();
    if (s.shownOn == backend && std::memcmp(&s.shown, &c, sizeof c) == 0)
        return;
    backend->SetPointerShape(c);
    s.shown = c;
    s.shownOn = backend;
}

}

void InitCursor()
{
    CuState& s = cuState();
    s.hideLevel = 0;
    s.shownOn = nullptr; // A new backend may stand at the old one's address.
    SetCursor(&s.arrow);
    if (platform::PlatformRunning())
        if (platform::Backend* backend = platform::CurrentBackend())
            backend->ShowPointer(true);
}

void SetCursor(Cursor const* crsr)
{
    if (!crsr)
        return;
    CuState& s = cuState();
    s.current = *crsr;
    s.kind = cuKindOf(s.current);
    cuShow(s.current);
}

CursHandle GetCursor(int16_t cursorID)
{
    CuState& s = cuState();
    if (cursorID >= iBeamCursor && cursorID <= watchCursor)
        return &s.systemPtrs[cursorID - 1];
    if (auto found = s.loaded.find(cursorID); found != s.loaded.end())
        return &found->second->ptr;
    Handle h = GetResource(FourCC("CURS"), cursorID);
    if (!h || !*h || GetHandleSize(h) != 68)
        return nullptr;
    // The stored words are big-endian; the record is kept, converted, for the rest of the run.
    auto const* bytes = reinterpret_cast<uint8_t const*>(*h);
    auto entry = std::make_unique<CuLoaded>();
    for (int i = 0; i < 16; ++i) {
        entry->cursor.data[i] = platform::LoadBE16(bytes + 2 * i);
        entry->cursor.mask[i] = platform::LoadBE16(bytes + 32 + 2 * i);
    }
    entry->cursor.hotSpot = Point { int16_t(platform::LoadBE16(bytes + 64)), int16_t(platform::LoadBE16(bytes + 66)) };
    entry->ptr = &entry->cursor;
    CursHandle out = &entry->ptr;
    s.loaded.emplace(cursorID, std::move(entry));
    return out;
}

Cursor* GetQDGlobalsArrow(Cursor* arrow)
{
    if (arrow)
        *arrow = cuState().arrow;
    return arrow;
}

void HideCursor()
{
    CuState& s = cuState();
    if (s.hideLevel++ == 0 && platform::PlatformRunning())
        if (platform::Backend* backend = platform::CurrentBackend())
            backend->ShowPointer(false);
}

void ShowCursor()
{
    CuState& s = cuState();
    if (s.hideLevel == 0)
        return;
    if (--s.hideLevel == 0 && platform::PlatformRunning())
        if (platform::Backend* backend = platform::CurrentBackend())
            backend->ShowPointer(true);
}

namespace platform {

Cursor const& CurrentCursor() { return cuState().current; }

CursorKind CurrentCursorKind() { return cuState().kind; }

bool CursorVisible() { return cuState().hideLevel == 0; }

void SetTextCursor(bool overText)
{
    CursorKind const want = overText ? CursorKind::IBeam : CursorKind::Arrow;
    if (CurrentCursorKind() == want)
        return;
    if (overText)
        SetCursor(*GetCursor(iBeamCursor));
    else
        SetCursor(&cuState().arrow);
}

}
