// The chat window's events, told to every plugin in load order. The count is read again at
// every step: a plugin may disable the list, and a plugin's call may re-enter the dispatch (a
// DVBR_Say from inside a chat event).
//
// Guards: the idle and drawing hooks disable the entry point that threw, for every window and
// the rest of the run; the room events log and go on; the chat events let the exception reach
// the caller, whose own guard reports it.

#include "chat/cw_plugins.h"
#include "chat/cw_window.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_modules.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace plugins {

namespace {

// How often a plugin that takes idle calls gets them while nothing else happens.
constexpr auto kPlIdleInterval = std::chrono::milliseconds(250);

constexpr char kCorrupted[] = "Plugin tracking record corrupted.  Disabling plugins.";

void DisableAll(WindowRef window)
{
    CwLogError(window, kCorrupted, 0);
    if (gPlModuleList)
        *reinterpret_cast<uint32_t*>(*gPlModuleList) = 0;
    NoteTableChange();
}

// The last window whose table was looked up: its table and the number of entries, good while no
// table was made or released since (a plugin's call may close a window or rebuild its table).
// The idle pass runs at main-loop rate for every plugin, so the lookup (which checks the window
// and the handles) is done once, not per plugin and pass.
struct TableCacheRec {
    WindowRef window = nullptr;
    uint64_t changes = 0;
    Handle table = nullptr;
    size_t entries = 0;
    bool valid = false;
};
TableCacheRec g_tableCache;

// The window's table when it has one, with room for plugin i.
PlRefconsRec* TableFor(WindowRef window, uint32_t i)
{
    TableCacheRec& c = g_tableCache;
    if (!c.valid || c.window != window || c.changes != TableChanges()) {
        c = TableCacheRec { window, TableChanges(), CwGetPiRefcons(window), 0, true };
        if (c.table)
            c.entries = (size_t(GetHandleSize(c.table)) - offsetof(PlRefconsRec, entries)) / sizeof(PlRefconEntryRec);
    }
    return c.table && i < c.entries ? reinterpret_cast<PlRefconsRec*>(*c.table) : nullptr;
}

// An idle or drawing hook threw: the entry point goes, or the whole list when the record is
// damaged. member selects the entry point.
template<typename Proc>
void Disable(WindowRef window, PlModuleHdl module, Proc PlModuleRec::*member, char const* what)
{
    if (strnlen((*module)->name, sizeof((*module)->name)) > 32) {
        DisableAll(window);
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s threw exception during plugin %s processing. Disabling status display for plugin.",
                  (*module)->name, what);
    CwLogError(window, line, 0);
    (*module)->*member = nullptr;
    NoteTableChange();
}

// Walks the plugins in load order, calling visit(module, proc, entry) for each one that has the
// entry point member and a place in the window's table. A value from visit ends the walk with it;
// a damaged module list disables every plugin and ends the walk with 0; nullopt when all were told.
// The walk starts at plugin first.
template<typename Proc, typename Visit>
std::optional<int32_t> Walk(WindowRef window, Proc PlModuleRec::*member, Visit visit, uint32_t first = 0)
{
    if (!gPlModuleList)
        return std::nullopt;
    for (uint32_t i = first; i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        if (!module) {
            DisableAll(window);
            return 0;
        }
        Proc proc = (*module)->*member;
        PlRefconsRec* table = TableFor(window, i);
        if (!proc || !table)
            continue;
        if (std::optional<int32_t> answer = visit(module, proc, table->entries[i]))
            return answer;
    }
    return std::nullopt;
}

// What an event call's answer means: -128 as soon as a plugin consumes the event, else the first
// non-zero result ends the walk.
std::optional<int32_t> EventAnswer(int32_t result, uint8_t consumed)
{
    if (consumed)
        return -128;
    if (result != 0)
        return result;
    return std::nullopt;
}

// The chat events; an exception reaches the caller.
int32_t ChatWalk(WindowRef window, uint8_t code, void* data)
{
    uint8_t consumed = 0;
    return Walk(window, &PlModuleRec::brelmEvent, [&](PlModuleHdl, BRM_BrelmEventProc proc, PlRefconEntryRec& entry) {
        uint8_t codeArg = code;
        int32_t result = proc(entry.refcon, &codeArg, data, &consumed);
        return EventAnswer(result, consumed);
    }).value_or(0);
}

}

namespace {

// The idle pass runs for every window at main-loop rate: the plugins that take events and have a
// place in the window's table are listed once, and the list is walked while nothing changed.
struct IdleListRec {
    WindowRef window = nullptr;
    uint64_t changes = 0;
    bool valid = false;
    bool damaged = false; // A module record is missing after the last entry.
    struct Entry {
        BRM_BrelmEventProc proc;
        PlModuleHdl module;
        uint32_t index;
    };
    std::vector<Entry> entries;
};
IdleListRec g_idleList;

// One plugin's idle call: its answer ends the pass, a throw disables its entry point.
std::optional<int32_t> IdleCall(WindowRef window, PlModuleHdl module, BRM_BrelmEventProc proc,
                                PlRefconEntryRec& entry, uint8_t& consumed)
{
    uint8_t code = kBrmEventIdle;
    try {
        int32_t result = proc(entry.refcon, &code, nullptr, &consumed);
        return EventAnswer(result, consumed);
    } catch (...) {
        Disable(window, module, &PlModuleRec::brelmEvent, "null even");
        return std::nullopt;
    }
}

}

int32_t PlNullEvent(WindowRef window)
{
    uint8_t consumed = 0;
    IdleListRec& list = g_idleList;
    if (!list.valid || list.window != window || list.changes != TableChanges()) {
        list.valid = false;
        list.damaged = false;
        list.window = window;
        list.entries.clear();
        for (uint32_t i = 0; gPlModuleList && i < PlCount(); ++i) {
            PlModuleHdl module = PlModule(i);
            if (!module) {
                // The plugins before the damage are still told, as the walk would.
                list.damaged = true;
                break;
            }
            if (BRM_BrelmEventProc proc = (*module)->brelmEvent; proc && TableFor(window, i))
                list.entries.push_back({ proc, module, i });
        }
        list.changes = TableChanges();
        list.valid = true;
        // A plugin cannot tell when it next needs its idle call: while one takes them, the
        // loop wakes for them a few times a second, as it always did.
        bool anyIdle = false;
        for (uint32_t i = 0; gPlModuleList && i < PlCount() && !anyIdle; ++i)
            anyIdle = PlModule(i) && (*PlModule(i))->brelmEvent;
        platform::WakeEvery(anyIdle ? int(kPlIdleInterval.count()) : 0);
    }
    uint64_t const changes = list.changes;
    size_t const count = list.entries.size();
    PlRefconsRec* table = count ? TableFor(window, list.entries[count - 1].index) : nullptr;
    // The rest of the pass after plugin index, looked up anew: a call changed a table, the module
    // list or an entry point.
    auto rest = [&](uint32_t index) {
        return Walk(window, &PlModuleRec::brelmEvent,
                   [&](PlModuleHdl module, BRM_BrelmEventProc proc, PlRefconEntryRec& entry) {
                       return IdleCall(window, module, proc, entry, consumed);
                   },
                   index + 1)
            .value_or(0);
    };
    // Entries are copied out: a plugin's call may re-enter the dispatch and rebuild the list.
    IdleListRec::Entry e {};
    bool threw = false;
    try {
        for (size_t k = 0; table && k < count; ++k) {
            e = list.entries[k];
            uint8_t code = kBrmEventIdle;
            int32_t const result = e.proc(table->entries[e.index].refcon, &code, nullptr, &consumed);
            if (std::optional<int32_t> answer = EventAnswer(result, consumed))
                return *answer;
            if (TableChanges() != changes)
                return rest(e.index);
        }
    } catch (...) {
        Disable(window, e.module, &PlModuleRec::brelmEvent, "null even");
        threw = true;
    }
    if (threw)
        return rest(e.index);
    if (list.damaged)
        DisableAll(window);
    return 0;
}

int32_t PlDrawStatus(WindowRef window)
{
    if (!gPlModuleList || !CwGetPiRefcons(window))
        return 0;
    // Plugins draw into the window, whichever port the caller had.
    platform::PortSaver saver;
    SetPortWindowPort(window);
    return Walk(window, &PlModuleRec::drawStatus,
               [&](PlModuleHdl module, BRM_DrawStatusProc proc, PlRefconEntryRec& entry) -> std::optional<int32_t> {
                   Rect r = entry.statRect;
                   if (r.bottom <= r.top || r.right <= r.left)
                       return std::nullopt;
                   try {
                       int32_t result = proc(entry.refcon, &r);
                       return result != 0 ? std::optional<int32_t>(result) : std::nullopt;
                   } catch (...) {
                       Disable(window, module, &PlModuleRec::drawStatus, "status display");
                       return std::nullopt;
                   }
               })
        .value_or(0);
}

int32_t PlAvatarRender(uint32_t userID, Point position, WindowRef window, GrafPtr port, uint8_t* handled)
{
    uint8_t ignored = 0;
    if (!handled)
        handled = &ignored;
    *handled = 0;
    // Every plugin draws in turn; the last one's answer is the answer.
    int32_t result = 0;
    std::optional<int32_t> damaged = Walk(window, &PlModuleRec::avatarRender,
        [&](PlModuleHdl module, BRM_AvatarRenderProc proc, PlRefconEntryRec& entry) -> std::optional<int32_t> {
            try {
                DrawingStateSaver saver;
                result = proc(entry.refcon, userID, position, port, handled);
            } catch (...) {
                Disable(window, module, &PlModuleRec::avatarRender, "avatar render");
            }
            return std::nullopt;
        });
    return damaged ? *damaged : result;
}

int32_t PlAvatarBG(WindowRef window, uint32_t userID, RgnHandle hitRgn, Point position, uint8_t* faceDrawn,
                   uint8_t* propsDrawn)
{
    uint8_t ignoredFace = 0, ignoredProps = 0;
    if (!faceDrawn)
        faceDrawn = &ignoredFace;
    if (!propsDrawn)
        propsDrawn = &ignoredProps;
    *faceDrawn = 0;
    *propsDrawn = 0;
    int32_t result = 0;
    std::optional<int32_t> damaged = Walk(window, &PlModuleRec::avatarBG,
        [&](PlModuleHdl module, BRM_AvatarBGProc proc, PlRefconEntryRec& entry) -> std::optional<int32_t> {
            try {
                DrawingStateSaver saver;
                result = proc(entry.refcon, userID, hitRgn, position, faceDrawn, propsDrawn);
            } catch (...) {
                Disable(window, module, &PlModuleRec::avatarBG, "avatar background");
            }
            return std::nullopt;
        });
    return damaged ? *damaged : result;
}

int32_t PlInChat(WindowRef window, uint32_t speaker, char const* text)
{
    if (!gPlModuleList || !text)
        return 0;
    // A private block each call: the speaker, then the line in 512 zero-filled bytes, so a
    // plugin that writes into it (even past the line) harms nothing.
    struct {
        uint32_t speaker;
        char text[512];
    } block {};
    block.speaker = speaker;
    std::memcpy(block.text, text, strnlen(text, sizeof block.text - 1));
    return ChatWalk(window, kBrmEventInChat, &block);
}

int32_t PlOutChat(WindowRef window, char* text)
{
    if (!gPlModuleList || !text)
        return 0;
    // The plugins rewrite a private copy; at most 255 characters come back, so a longer rewrite
    // cannot overrun the caller's line.
    char copy[512] = {};
    std::memcpy(copy, text, strnlen(text, 255));
    int32_t result = 0;
    try {
        result = ChatWalk(window, kBrmEventOutChat, copy);
    } catch (...) {
        copy[255] = 0;
        std::memcpy(text, copy, std::strlen(copy) + 1);
        throw;
    }
    copy[255] = 0;
    std::memcpy(text, copy, std::strlen(copy) + 1);
    return result;
}

namespace {

template<typename Call>
int32_t RoomWalk(WindowRef window, char const* message, Call call)
{
    if (!gPlModuleList)
        return 0;
    int32_t result = 0;
    for (uint32_t i = 0; i < PlCount(); ++i) {
        PlModuleHdl module = PlModule(i);
        if (!module)
            continue;
        PlRefconsRec* table = TableFor(window, i);
        if (!table)
            continue;
        try {
            DrawingStateSaver saver;
            call(module, table->entries[i].refcon, &result);
        } catch (...) {
            CwLogError(window, message, 0);
        }
    }
    return result;
}

}

int32_t PlEnter(uint32_t userID, WindowRef window)
{
    return RoomWalk(window, "Exception has occured sending user enter to plugin",
                    [&](PlModuleHdl m, BrmRefCon refcon, int32_t* result) {
                        if (BRM_EnterProc proc = (*m)->enter)
                            *result = proc(refcon, userID);
                    });
}

int32_t PlLeave(uint32_t userID, WindowRef window)
{
    return RoomWalk(window, "Exception has occured sending user leave to plugin",
                    [&](PlModuleHdl m, BrmRefCon refcon, int32_t* result) {
                        if (BRM_LeaveProc proc = (*m)->leave)
                            *result = proc(refcon, userID);
                    });
}

int32_t PlChangeRoom(WindowRef window)
{
    return RoomWalk(window, "Exception has occured sending user leave to plugin",
                    [&](PlModuleHdl m, BrmRefCon refcon, int32_t* result) {
                        if (BRM_ChangeRoomProc proc = (*m)->changeRoom)
                            *result = proc(refcon);
                    });
}

}
