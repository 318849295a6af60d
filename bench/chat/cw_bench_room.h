#pragma once
// One chat window on the headless screen with a room of the given size whose background is busy
// (every pixel differs, from a fixed seed), drawn and lit; the record is marked connected without
// a socket, so that the heartbeat's connected steps run. Everything goes at destruction.

#include "chat/cw_room.h"
#include "chat/cw_window.h"
#include "platform/backend/backend.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"

#include <random>

class BenchChatWindow {
public:
    BenchChatWindow(int16_t width, int16_t height, uint32_t seed)
    {
        if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr
            || platform::LoadAppResources() != noErr)
            return;
        m_platform = true;
        gWinTracking = new WinTrackingCls();
        maPrefs = new PrefsCls();
        if (CwOpen() != noErr || !gCwFirstWin)
            return;
        m_record = reinterpret_cast<CwInfoHdl>(gCwFirstWin);
        (*m_record)->roomWidth = width;
        (*m_record)->roomHeight = height;
        cwAdjustRoom((*m_record)->window);
        CwRoomRec** room = (*m_record)->room;
        PixMapHandle bg = GetGWorldPixMap((*room)->background);
        std::mt19937 rng(seed);
        auto* p = reinterpret_cast<uint32_t*>(GetPixBaseAddr(bg));
        size_t words = size_t(GetPixRowBytes(bg)) / 4 * size_t(height);
        for (size_t i = 0; i < words; ++i)
            p[i] = uint32_t(rng()) | 0xFFu;
        (*room)->backgroundDrawn = 1;
        (*room)->roomLight = 100;
        (*m_record)->connection = reinterpret_cast<NwCnctRec*>(this);
    }

    ~BenchChatWindow()
    {
        if (m_record) {
            (*m_record)->connection = nullptr;
            (void)CwClose((*m_record)->window); // Ignored: teardown; frees the spots and pictures.
        }
        delete gWinTracking;
        gWinTracking = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
        if (m_platform)
            platform::ShutdownPlatform();
    }

    BenchChatWindow(BenchChatWindow const&) = delete;
    BenchChatWindow& operator=(BenchChatWindow const&) = delete;

    // Null when the set-up failed.
    CwInfoHdl Record() const { return m_record; }

private:
    testsupport::TempHome m_home { "brelm-bench-room" };
    bool m_platform = false;
    CwInfoHdl m_record = nullptr;
};
