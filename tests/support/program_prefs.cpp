// Preferences for runs of the real program in a temporary home.

#include "support/program_prefs.h"

#include "resources/app_resources.h"
#include "shell/ma_prefs.h"

#include <gtest/gtest.h>

void testsupport::WritePrefsWithoutAutoConnect()
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    PrefsCls prefs;
    prefs.settings.autoConnect = 0;
    ASSERT_EQ(prefs.Save(), 0);
}
