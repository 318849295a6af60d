#pragma once
// The set-up the chat benchmarks share: the headless platform with the resources, the window
// tracker, default preferences and one chat window laid out for a room of the given size; torn
// down in the reverse order. record() is null when any step failed.

#include "chat/cw_room.h"
#include "chat/cw_window.h"
#include "platform/backend/backend.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

class BenchChatWindow {
public:
    BenchChatWindow(int16_t roomWidth, int16_t roomHeight)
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
    }

    ~BenchChatWindow()
    {
        if (m_record) {
            (*m_record)->connection = nullptr;
            (void)CwClose((*m_record)->window); // Ignored: teardown.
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
    bool m_platform = false;
    CwInfoHdl m_record = nullptr;
};
