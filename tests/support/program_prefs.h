#pragma once
// Preferences for runs of the real program in a temporary home.

namespace testsupport {

// Writes the preferences of the current (temporary) home with the automatic connection to the
// default world off, so that a run of the program reaches no world someone may have on the
// default port. The resources must be loadable (it loads them).
void WritePrefsWithoutAutoConnect();

}
