// The service object's offscreens, pixel maps, copies and windows: a plugin draws in its own
// world and shows it in the room view, opens a window with a button, and every pointer it hands
// back that the program did not make for it (or that it has disposed of) is refused.

#include "plugins/pl_fixture.h"

#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/window/window.h"
#include "shell/dvf_offscreen.h"
#include "shell/win_tracking.h"
#include "support/pixels.h"

using namespace plugins;

namespace {

class PlDrawing : public PlTalk {
protected:
    brelm_api* Api0()
    {
        m_so = Install("a", "probe_a");
        Load();
        return Api(m_so, 0);
    }
    std::string m_so;
};

}

TEST_F(PlDrawing, APluginDrawsInItsOwnWorldAndShowsIt)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    Rect bounds { 0, 0, 20, 30 };
    GWorldPtr world = nullptr;
    GDHandle device = nullptr;
    ASSERT_EQ(api->DVF_CreateGWorld(&bounds, 32, &world, &device), 0u);
    ASSERT_NE(world, nullptr);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(api->DVF_LockOffScreen(world), 1);
    EXPECT_EQ(api->DVF_LockOffScreen(world), 0); // Already locked: the caller leaves it so.
    api->DVF_UnlockOffScreen(world);

    platform::GWorldSaver saver;
    api->DVF_SetGWorld(world, nullptr);
    api->DVF_RGBForeColor(255, 0, 0);
    api->DVF_FillRect(&bounds);
    api->DVF_SetGWorld(View(), nullptr);
    Rect destination { 10, 10, 30, 40 };
    api->DVF_DisplayOffscreen(world, &destination, nullptr, nullptr, nullptr);
    EXPECT_EQ(ViewPixel(20, 20), 0xFF0000u);
    EXPECT_EQ(ViewPixel(50, 50) == 0xFF0000u, false);

    // The same through the copy calls, from the world's own bit map (black on white: no tint).
    ForeColor(blackColor);
    BackColor(whiteColor);
    Rect other { 40, 60, 60, 90 };
    BitMap const* from = api->DVF_GetPortBitMapForCopyBits(world);
    BitMap const* to = api->DVF_GetPortBitMapForCopyBits(View());
    ASSERT_NE(from, nullptr);
    api->DVF_CopyBits(from, to, &bounds, &other, srcCopy, nullptr);
    EXPECT_EQ(ViewPixel(70, 50), 0xFF0000u);

    // A pixel map: rows rounded to four bytes, kept by the program until the plugin frees it.
    PixMapHandle pm = nullptr;
    Rect narrow { 0, 0, 4, 10 };
    ASSERT_EQ(api->DVF_CreatePixMap(&pm, &narrow, gGryClrTbl, 8), noErr);
    EXPECT_EQ(api->DVF_GetPixRowBytes(pm), 12);
    EXPECT_EQ(api->DVF_GetPixRowBytes(api->DVF_GetGWorldPixMap(world)), 120);
    api->DVF_DisposePixMap(pm);
    EXPECT_EQ(api->DVF_GetPixRowBytes(pm), paramErr); // Gone: not read again.
    api->DVF_DisposePixMap(pm);                      // Nor freed twice.

    api->DVF_DisposeGWorld(world, device);
    uint32_t const before = ViewPixel(120, 120);
    Rect later { 110, 110, 130, 140 };
    api->DVF_DisplayOffscreen(world, &later, nullptr, nullptr, nullptr);
    api->DVF_CopyBits(from, to, &bounds, &later, srcCopy, nullptr);
    api->DVF_DisposeGWorld(world, device);
    EXPECT_EQ(ViewPixel(120, 120), before);
}

TEST_F(PlDrawing, WhatThePluginDidNotGetFromTheProgramIsRefused)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    platform::GWorldSaver saver;
    SetGWorld(View(), nullptr);
    Rect bounds { 0, 0, 10, 10 };
    uint8_t pixels[400] = {};
    BitMap own { reinterpret_cast<Ptr>(pixels), int16_t(0x8000 | 40), bounds };
    BitMap const* view = api->DVF_GetPortBitMapForCopyBits(View());
    uint32_t const before = ViewPixel(5, 5);
    api->DVF_CopyBits(&own, view, &bounds, &bounds, srcCopy, nullptr);
    api->DVF_CopyDeepMask(&own, &own, view, &bounds, &bounds, &bounds, srcCopy, nullptr);
    api->DVF_CopyBits(view, view, nullptr, &bounds, srcCopy, nullptr);
    EXPECT_EQ(ViewPixel(5, 5), before);

    // The room's own offscreen is not the plugin's to change or free.
    GWorldPtr room = View();
    GDHandle device = nullptr;
    EXPECT_NE(api->DVF_UpdateOffScreen(&bounds, 32, nullptr, &room, &device, 0), 0u);
    EXPECT_EQ(room, View());
    api->DVF_DisposeGWorld(View(), nullptr);
    EXPECT_TRUE(platform::IsLivePort(View()));
    api->DVF_SetGWorld(reinterpret_cast<CGrafPtr>(pixels), nullptr);
    CGrafPtr port = nullptr;
    GDHandle current = nullptr;
    GetGWorld(&port, &current);
    EXPECT_EQ(port, View());

    // Bad sizes, depths and missing outputs answer errors with the outputs cleared.
    PixMapHandle pm = reinterpret_cast<PixMapHandle>(pixels);
    struct Case {
        Rect r;
        int16_t depth;
    } const cases[] = { { { 0, 0, 0, 10 }, 32 }, { { 0, 0, 10, 10 }, 3 }, { { 0, 0, 5000, 10 }, 8 },
        { { 10, 10, 0, 0 }, 32 } };
    for (Case c : cases) {
        Rect r = c.r;
        pm = reinterpret_cast<PixMapHandle>(pixels);
        EXPECT_NE(api->DVF_CreatePixMap(&pm, &r, nullptr, c.depth), noErr) << c.depth;
        EXPECT_EQ(pm, nullptr);
        GWorldPtr w = reinterpret_cast<GWorldPtr>(pixels);
        EXPECT_NE(api->DVF_CreateGWorld(&r, c.depth, &w, nullptr), 0u);
        EXPECT_EQ(w, nullptr);
    }
    EXPECT_EQ(api->DVF_CreatePixMap(nullptr, &bounds, nullptr, 32), paramErr);
    EXPECT_EQ(api->DVF_GetPixRowBytes(reinterpret_cast<PixMapHandle>(pixels)), paramErr);
    EXPECT_EQ(api->DVF_GetPortBounds(reinterpret_cast<CGrafPtr>(pixels), &bounds), nullptr);
    EXPECT_EQ(api->DVF_ResizeHandle(reinterpret_cast<Handle>(pixels), 10) == 0, false);
    api->DVF_RectRgn(reinterpret_cast<RgnHandle>(pixels), &bounds);
    EXPECT_EQ(pixels[0], 0);
}

TEST_F(PlDrawing, APluginWindowIsTrackedAndOnlyItsOwnWindowsObeyIt)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    WinFuncRec funcs {};
    WindowRef window = api->DVF_NewWindow(Rect { 100, 100, 200, 300 }, kDocumentWindowClass,
        kWindowCloseBoxAttribute, &funcs);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(gWinTracking->GetWindowFuncs(window), nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    api->DVF_SetWRefCon(window, BrmRefCon(0x1234));
    EXPECT_EQ(api->DVF_GetWRefCon(window), BrmRefCon(0x1234));
    Rect r {};
    EXPECT_EQ(api->DVF_GetWindowBounds(window, kWindowContentRgn, &r), noErr);
    EXPECT_EQ(r.right - r.left, 200);

    Rect button { 10, 10, 30, 90 };
    ControlRef control = nullptr;
    EXPECT_EQ(api->DVF_NewButton(window, &button, "Press", &control), noErr);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetControlValue(control), 0);
    EXPECT_EQ(GetControlMaximum(control), 1);

    // The chat window is the program's: its bounds may be read, nothing more.
    SRefCon const refcon = GetWRefCon(m_window);
    EXPECT_EQ(api->DVF_GetWindowBounds(m_window, kWindowContentRgn, &r), noErr);
    api->DVF_SetWRefCon(m_window, 7);
    EXPECT_EQ(GetWRefCon(m_window), refcon);
    EXPECT_EQ(api->DVF_NewButton(m_window, &button, "No", &control), paramErr);
    EXPECT_EQ(control, nullptr);
    api->DVF_CloseWindow(m_window);
    EXPECT_NE(chat::RecordOf(m_window), nullptr);
    EXPECT_NE(gWinTracking->GetWindowFuncs(m_window), nullptr);

    // Classes of the program's own and sizes no window has are refused.
    EXPECT_EQ(api->DVF_NewWindow(Rect { 100, 100, 200, 300 }, kModalWindowClass, 0, &funcs), nullptr);
    EXPECT_EQ(api->DVF_NewWindow(Rect { 100, 100, 100, 300 }, kDocumentWindowClass, 0, &funcs), nullptr);
    EXPECT_EQ(api->DVF_NewWindow(Rect { 0, 0, 9000, 300 }, kDocumentWindowClass, 0, &funcs), nullptr);

    api->DVF_CloseWindow(window);
    EXPECT_EQ(gWinTracking->GetWindowFuncs(window), nullptr);
    EXPECT_EQ(api->DVF_GetWRefCon(window), 0u);
    api->DVF_CloseWindow(window); // Closed once only.
}

TEST_F(PlDrawing, PropPicturesCodeAndDecodeThroughTheServiceObject)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    Rect bounds { 0, 0, 6, 8 };
    PixMapHandle from = nullptr;
    PixMapHandle to = nullptr;
    ASSERT_EQ(api->DVF_CreatePixMap(&from, &bounds, nullptr, 32), noErr);
    ASSERT_EQ(api->DVF_CreatePixMap(&to, &bounds, nullptr, 32), noErr);
    int const rowBytes = api->DVF_GetPixRowBytes(from);
    auto* pixels = reinterpret_cast<uint8_t*>((*from)->baseAddr);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 8; ++col) {
            uint8_t* p = pixels + row * rowBytes + col * 4;
            p[1] = uint8_t(row < 3 ? 200 : 10); // Runs of equal pixels with a change half way.
            p[2] = uint8_t(col * 30);
            p[3] = 77;
        }

    Handle coded = nullptr;
    ASSERT_EQ(api->DVF_CompressImage(from, 0, &coded, 0), noErr);
    ASSERT_NE(coded, nullptr);
    ASSERT_EQ(api->DVF_DeCompressImage(*coded, uint32_t(GetHandleSize(coded)), to, 0), noErr);
    auto* back = reinterpret_cast<uint8_t*>((*to)->baseAddr);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 8; ++col)
            for (int b = 1; b < 4; ++b)
                ASSERT_EQ(back[row * rowBytes + col * 4 + b], pixels[row * rowBytes + col * 4 + b]) << row << "," << col;
    api->DVF_DisposeHandle(coded);

    // A pixel count past the map's own pixels, a map the plugin did not get and an odd depth are
    // refused before anything is read; a run-length code running past the destination too.
    uint8_t own[64] = {};
    coded = reinterpret_cast<Handle>(own);
    EXPECT_EQ(api->DVF_CompressImage(from, 6 * 8 + 1, &coded, 0), paramErr);
    EXPECT_EQ(coded, nullptr);
    EXPECT_EQ(api->DVF_CompressImage(from, 6 * 8, nullptr, 0), noErr);
    EXPECT_EQ(api->DVF_CompressImage(reinterpret_cast<PixMapHandle>(own), 0, &coded, 0), paramErr);
    EXPECT_EQ(api->DVF_CompressImage(from, 0, &coded, 24), paramErr);
    EXPECT_EQ(api->DVF_DeCompressImage(nullptr, 4, to, 0), paramErr);
    EXPECT_EQ(api->DVF_DeCompressImage(reinterpret_cast<char const*>(own), 8, reinterpret_cast<PixMapHandle>(own), 0), paramErr);
    PixMapHandle grey = nullptr;
    ASSERT_EQ(api->DVF_CreatePixMap(&grey, &bounds, gGryClrTbl, 8), noErr);
    char const overrun[] = { 1, 0, 0, 0, 0, char(0xFE), char(0xFE), char(255), 9, char(0xFE), char(255), 9, 0 };
    EXPECT_EQ(api->DVF_DeCompressImage(overrun, sizeof overrun, grey, 0), paramErr);
    api->DVF_DisposePixMap(grey);
    api->DVF_DisposePixMap(from);
    api->DVF_DisposePixMap(to);
}

TEST_F(PlDrawing, WindowsAPluginLeftOpenCloseWhenPluginsEnd)
{
    brelm_api* api = Api0();
    ASSERT_NE(api, nullptr);
    WinFuncRec funcs {};
    WindowRef window = api->DVF_NewWindow(Rect { 100, 100, 200, 300 }, kFloatingWindowClass, 0, &funcs);
    ASSERT_NE(window, nullptr);
    while (gCwFirstWin)
        (void)CwClose((*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window); // Ignored: only the plugin's window matters.
    EXPECT_NE(gWinTracking->GetWindowFuncs(window), nullptr);
    plugins::PlTerminate();
    EXPECT_EQ(gWinTracking->GetWindowFuncs(window), nullptr);
    plugins::PlResetForTest();
}
