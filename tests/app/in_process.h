#pragma once
// The program started in-process for a test: the resources, the maker's web server on loopback
// answering the update check, no automatic connection, and start-up. The caller's headless screen
// must be up, and the home temporary.

#include "app/ma_internal.h"
#include "app/ma_main.h"
#include "platform/menu/menu.h"
#include "plugins/pl_modules.h"
#include "resources/app_resources.h"
#include "support/local_http.h"
#include "support/program_prefs.h"
#include "support/temp_home.h"
#include "support/headless_screen.h"
#include "support/test_world.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "shell/win_tracking.h"

#include <gtest/gtest.h>

#include <string>

namespace apptest {

inline void StartInProcess(testsupport::TempHome& home, testsupport::LocalHttp& web, StatusRec* status)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    // The maker's web server is ours, on loopback: start-up asks it for the update notice.
    ASSERT_TRUE(web.Ok());
    web.ServeFile(shell::kMaUpdatePath, "<module curver=\"0\">nothing new</module>", 784111777);
    home.Set("BRELM_WEB_BASE", web.Url(""));
    platform::ResetMenuBar();
    testsupport::WritePrefsWithoutAutoConnect();
    // The tests step an in-process world between passes of the loop, and the world cannot wake a
    // wait it is not running during: an idle pass would sleep its whole idle time.
    platform::SetWaitLimit(1);
    ASSERT_TRUE(MaStartUp(status));
}

// The program started in-process over a headless screen with a test world serving log-ons, the
// loop run pass by pass as a user's input is taken, and the program shut down at the end.
class InProcessTest : public ::testing::Test {
protected:
    explicit InProcessTest(char const* homeName)
        : m_home(homeName)
    {
    }
    // Starts the program and the world (SetUp calls it first).
    void StartWithWorld()
    {
        ASSERT_TRUE(m_screen.ok());
        StartInProcess(m_home, m_web, &m_status);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(m_world.ok());
        m_world.ServeLogon(testsupport::WorldSiteRec {});
    }
    void TearDown() override
    {
        platform::SetWaitHook(nullptr);
        platform::SetWaitLimit(-1);
        if (gWinTracking)
            MaShutDown(&m_status);
        // The plugin manager's calls stay installed in the chat module after the shutdown; the
        // tests of chat windows that follow in the same process must not reach them.
        plugins::PlResetForTest();
    }

    void Passes(int n)
    {
        for (int i = 0; i < n && !m_status.quit; ++i) {
            m_world.Poll();
            MaLoopPass(&m_status);
        }
    }
    template<typename Pred>
    bool PassUntil(Pred pred, int n = 2000)
    {
        for (int i = 0; i < n && !m_status.quit; ++i) {
            if (pred())
                return true;
            m_world.Poll();
            MaLoopPass(&m_status);
        }
        return pred();
    }
    static Point Global(WindowRef window, Point local)
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&local);
        return local;
    }
    // The push button titled title (UTF-8) of the front windows, clicked.
    void ClickButton(char const* title)
    {
        Point at {};
        ControlRef c = nullptr;
        ASSERT_TRUE(platform::FindButtonByTitle(platform::Utf8ToMacRoman(title).c_str(), &at, &c)) << title;
        m_screen.Click(at);
        Passes(10);
    }

    testsupport::TempHome m_home;
    testsupport::LocalHttp m_web;
    HeadlessScreen m_screen { 1024, 768 };
    testsupport::TestWorld m_world;
    StatusRec m_status {};
};

}
