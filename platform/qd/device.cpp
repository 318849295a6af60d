// Screen devices: a list of screens in global coordinates, the first being the main screen.

#include "platform/qd/qd_internal.h"

#include <vector>

namespace {

// Keeps the process's list of screen devices and a current device for each thread. The list fills
// lazily: asking for the main device on an empty list installs one 1024 by 768 screen.
// SetScreenDevices grows, shrinks or resizes the list, then has qdLink rewrite numbers, flags and
// next links from the vector order, so callers can walk the screens through gdNextGD.
constexpr Rect kDefaultScreen { 0, 0, 768, 1024 };

void qdDisposeScreen(GDHandle gd);

// The screen devices, disposed at exit so that leak checks see nothing left behind.
struct ScreenList {
    std::vector<GDHandle> devices;
    ~ScreenList()
    {
        for (GDHandle gd : devices)
            qdDisposeScreen(gd);
    }
};

std::vector<GDHandle>& qdScreens()
{
    static ScreenList screens;
    return screens.devices;
}

thread_local GDHandle g_current = nullptr; // Per thread, like the current port.

GDHandle qdNewScreen(Rect const& r)
{
    auto gd = reinterpret_cast<GDHandle>(NewHandleClear(sizeof(GDevice)));
    if (!gd)
        return nullptr;
    (*gd)->gdType = 2; // Direct colour.
    (*gd)->gdPMap = NewPixMap();
    (*gd)->gdRect = r;
    if ((*gd)->gdPMap)
        (**(*gd)->gdPMap).bounds = r;
    return gd;
}

void qdDisposeScreen(GDHandle gd)
{
    // The pixel map goes first, because its handle can be reached only through the device record.
    DisposePixMap((*gd)->gdPMap);
    DisposeHandle(reinterpret_cast<Handle>(gd));
}

void qdLink()
{
    auto& screens = qdScreens();
    for (size_t i = 0; i < screens.size(); ++i) {
        // Rewrites each record from its index, so after a change exactly the first screen carries
        // the mainScreen bit and the last one links to null.
        GDevice& d = **screens[i];
        d.gdRefNum = int16_t(i);
        d.gdFlags = int16_t((1 << screenDevice) | (1 << screenActive) | (1 << ramInit) | (1 << allInit)
            | (i == 0 ? (1 << mainScreen) : 0));
        d.gdNextGD = i + 1 < screens.size() ? screens[i + 1] : nullptr;
    }
}

void qdEnsureScreens()
{
    if (qdScreens().empty())
        platform::SetScreenDevices({ kDefaultScreen });
}

}

GDHandle GetMainDevice()
{
    qdEnsureScreens();
    return qdScreens().front();
}

GDHandle GetDeviceList()
{
    return GetMainDevice();
}

GDHandle GetNextDevice(GDHandle device)
{
    return device ? (*device)->gdNextGD : nullptr;
}

GDHandle GetGDevice()
{
    if (!g_current)
        g_current = GetMainDevice();
    return g_current;
}

void SetGDevice(GDHandle device)
{
    if (device)
        g_current = device;
}

Boolean TestDeviceAttribute(GDHandle device, int16_t attribute)
{
    // Bits 0 to 15 are those gdFlags holds; other numbers answer false instead of shifting out of
    // range.
    if (!device || attribute < 0 || attribute > 15)
        return kFalse;
    return ((*device)->gdFlags >> attribute) & 1 ? kTrue : kFalse;
}

namespace platform {

void qd::ForgetDevice(GDHandle device)
{
    if (g_current == device)
        g_current = nullptr;
}

void SetScreenDevices(std::vector<Rect> const& rects)
{
    auto& screens = qdScreens();
    std::vector<Rect> wanted = rects.empty() ? std::vector<Rect> { kDefaultScreen } : rects;
    // Trimming from the end keeps the handles of the remaining screens, the main one included.
    while (screens.size() > wanted.size()) {
        GDHandle gone = screens.back();
        screens.pop_back();
        if (g_current == gone)
            g_current = nullptr;
        qdDisposeScreen(gone);
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        // An existing screen is changed in place, so its handle stays valid across a resize.
        if (i < screens.size()) {
            (*screens[i])->gdRect = wanted[i];
            if ((*screens[i])->gdPMap)
                (**(*screens[i])->gdPMap).bounds = wanted[i];
        } else if (GDHandle gd = qdNewScreen(wanted[i])) {
            screens.push_back(gd);
        }
    }
    qdLink();
}

}
