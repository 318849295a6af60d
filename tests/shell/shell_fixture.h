#pragma once
// Shared by the shell's tests: a temporary home with its XDG folders, windows made in the test,
// and handlers that record what the window tracker calls.

#include "platform/event/event.h"
#include "platform/pstring.h"
#include "platform/window/window.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace shelltest {

// The shared temporary home, with the runtime folder made and the music folder named as well.
class TempHome : public testsupport::TempHome {
public:
    TempHome()
    {
        Set("XDG_RUNTIME_DIR", Path("run"));
        Set("XDG_MUSIC_DIR", Path("music"));
        std::filesystem::create_directories(Path("run"));
    }
};

inline void PString(char const* text, Str255 out)
{
    platform::ToPascal(text, out);
}

inline WindowRef MakeWindow(char const* title, WindowClass windowClass, Rect bounds,
    WindowAttributes attrs = kWindowCloseBoxAttribute)
{
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(windowClass, attrs, &bounds, &w), noErr);
    Str255 t;
    PString(title, t);
    SetWTitle(w, t);
    return w;
}

// What the handlers saw, in order: "A+" activate, "A-" deactivate ("A-0" without an event),
// "A.null", "A.down3" (part), "A.up:B" (window under the mouse), "A.update", "A.key", "A.auto",
// "A.suspend", "A.resume", "A.menu7", "A.wheel".
struct RecorderRec {
    std::vector<std::string> log;
    std::map<WindowRef, std::string> names;
    std::map<std::string, bool> handles; // name -> sets *handled for keys.
    int nullCalls { 0 };
};
inline RecorderRec g_rec;

inline std::string NameOf(WindowRef w)
{
    if (!w)
        return "null";
    auto it = g_rec.names.find(w);
    return it == g_rec.names.end() ? "?" : it->second;
}

inline void RecNull(WindowRef w, int16_t, Point)
{
    ++g_rec.nullCalls;
    g_rec.log.push_back(NameOf(w) + ".null");
}
inline OSStatus RecDown(WindowRef w, int16_t part, EventRecord*, Boolean* handled)
{
    g_rec.log.push_back(NameOf(w) + ".down" + std::to_string(part));
    *handled = true;
    return 0;
}
inline OSStatus RecUpdate(WindowRef w, int16_t, EventRecord*, Boolean* handled)
{
    g_rec.log.push_back(NameOf(w) + ".update");
    *handled = true;
    return 0;
}
inline OSStatus RecActivate(WindowRef w, int16_t, EventRecord*, Boolean*)
{
    g_rec.log.push_back(NameOf(w) + "+");
    return 0;
}
inline OSStatus RecDeactivate(WindowRef w, int16_t, EventRecord* e, Boolean*)
{
    g_rec.log.push_back(NameOf(w) + (e ? "-" : "-0"));
    return 0;
}
inline OSStatus RecKey(WindowRef w, int16_t, EventRecord*, Boolean* handled)
{
    g_rec.log.push_back(NameOf(w) + ".key");
    if (g_rec.handles[NameOf(w)])
        *handled = true;
    return 0;
}
inline OSStatus RecAuto(WindowRef w, int16_t, EventRecord*, Boolean*)
{
    g_rec.log.push_back(NameOf(w) + ".auto");
    return 0;
}
inline OSStatus RecSuspend(WindowRef w, int16_t, EventRecord*, Boolean*)
{
    g_rec.log.push_back(NameOf(w) + ".suspend");
    return 0;
}
inline OSStatus RecResume(WindowRef w, int16_t, EventRecord*, Boolean*)
{
    g_rec.log.push_back(NameOf(w) + ".resume");
    return 0;
}
inline Boolean RecMenu(WindowRef w, uint16_t command)
{
    g_rec.log.push_back(NameOf(w) + ".menu" + std::to_string(command));
    return true;
}

inline WinFuncRec RecordingFuncs(uint8_t kind)
{
    WinFuncRec f {};
    f.kind = kind;
    f.evNull = RecNull;
    f.evMouseDown = RecDown;
    f.evUpdate = RecUpdate;
    f.evActivate = RecActivate;
    f.evDeActivate = RecDeactivate;
    f.evKeyDown = RecKey;
    f.evAutoKey = RecAuto;
    f.suspend = RecSuspend;
    f.resume = RecResume;
    f.menuHandler = RecMenu;
    return f;
}

// Makes, names, registers and shows a window with the recording handlers.
inline WindowRef OpenTracked(char const* name, uint8_t kind, Rect bounds, WinFuncRec funcs)
{
    WindowRef w = MakeWindow(name, kind == kWinKindFloating ? kFloatingWindowClass : kDocumentWindowClass, bounds);
    g_rec.names[w] = name;
    EXPECT_EQ(gWinTracking->NewWindow(w, &funcs), noErr);
    return w;
}

inline std::vector<std::string> Only(std::vector<std::string> const& log, std::string const& suffix)
{
    std::vector<std::string> out;
    for (auto const& s : log) {
        if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(s);
    }
    return out;
}

// The log without the idle calls.
inline std::vector<std::string> Events()
{
    std::vector<std::string> out;
    for (auto const& s : g_rec.log) {
        if (s.find(".null") == std::string::npos)
            out.push_back(s);
    }
    return out;
}

}
