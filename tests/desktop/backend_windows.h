#pragma once
// The SDL backend's desktop windows shown by a process of their own, for the tests that look at
// them from the X side. Apart from the tests' X code: the X headers and the platform's names
// (Cursor, KeyPress...) cannot meet in one file.

#include <sys/types.h>

#include <string>

namespace desktoptest {

enum class ShownKind { Document, Floating, Modal, Popup };

// In a child process on display: the backend shows a document and, in front of it, a window of
// kind from (titled "Before"); then, in one update, a window of kind to titled "Reused" takes
// that window's id, in front, with a window of kind to made afresh ("Fresh") beside it; the two
// can be resized when resizable says. The child keeps taking input until it is stopped.
pid_t ShowReplacement(std::string const& display, ShownKind from, ShownKind to, bool resizable);

}
