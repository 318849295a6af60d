#pragma once
// What the plugin manager's files share.

#include <cstdint>

namespace plugins {

// Notes the thread that loads the plugins: the only one the service objects answer.
void NotePluginThread();
bool OnPluginThread();

// Counts the plugin tables made and released: a window's table looked up once stays good while
// the count is unchanged, so the dispatch need not look it up again for every plugin and event.
uint64_t TableChanges();
void NoteTableChange();

}
