#pragma once
// What the plugin manager's files share.

namespace plugins {

// Notes the thread that loads the plugins: the only one the service objects answer.
void NotePluginThread();
bool OnPluginThread();

}
