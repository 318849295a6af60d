#pragma once
// The set-up the chat benchmarks share: the headless platform with the resources, the window
// tracker, default preferences in a temporary home and one chat window laid out for a room of the
// given size; torn down in the reverse order. With a seed, the room's background is busy (every
// pixel differs, from that seed), drawn and lit, and the record is marked connected without a
// socket, so that the heartbeat's connected steps run. record() is null when any step failed.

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
    BenchChatWindow(int16_t roomWidth, int16_t roomHeight, uint32_t busySeed = 0)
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
        (*m_record)->roomWidth = roomWidth;
        (*m_record)->roomHeight = roomHeight;
        cwAdjustRoom((*m_record)->window);
        if (busySeed != 0)
            MakeBusy(busySeed);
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

    CwInfoHdl record() const { return m_record; }

private:
    void MakeBusy(uint32_t seed)
    {
        CwRoomRec** room = (*m_record)->room;
        PixMapHandle bg = GetGWorldPixMap((*room)->background);
        std::mt19937 rng(seed);
        auto* p = reinterpret_cast<uint32_t*>(GetPixBaseAddr(bg));
        size_t words = size_t(GetPixRowBytes(bg)) / 4 * size_t((*m_record)->roomHeight);
        for (size_t i = 0; i < words; ++i)
            p[i] = uint32_t(rng()) | 0xFFu;
        (*room)->backgroundDrawn = 1;
        (*room)->roomLight = 100;
        (*m_record)->connection = reinterpret_cast<NwCnctRec*>(this);
    }

    testsupport::TempHome m_home { "brelm-bench-chat" };
    bool m_platform = false;
    CwInfoHdl m_record = nullptr;
};
