#pragma once
// The program started in-process for a test: the resources, the maker's web server on loopback
// answering the update check, no automatic connection, and start-up. The caller's headless screen
// must be up, and the home temporary.

#include "app/ma_internal.h"
#include "app/ma_main.h"
#include "platform/menu/menu.h"
#include "resources/app_resources.h"
#include "support/local_http.h"
#include "support/program_prefs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(MaStartUp(status));
}

}
