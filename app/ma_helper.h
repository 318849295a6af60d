#pragma once
// The "brelm" URL scheme helper of start-up: the Internet Config helper keys, and on the desktop
// the program's desktop entry ($XDG_DATA_HOME/applications/brelm.desktop) made the handler of
// x-scheme-handler/brelm (through xdg-mime where it exists, else in $XDG_CONFIG_HOME/mimeapps.list).
// Nothing is rewritten when the keys, the entry and the handler already name this program.

#include "platform/ic/ic.h"

#include <optional>
#include <string>

namespace shell {

// The helper keys "Helper•brelm" (the application specification {'DvBr', "The Brelm"}) and
// "HelperExtra•brelm" (0x00010100, host order), inside ICBegin/ICEnd: a helper naming another
// program is replaced; a key that cannot be read is written; nothing is written otherwise.
void MaRegisterICHelper(ICInstance inst);
// The desktop entry and the scheme's handler; false (with a line on standard error) when a file
// could not be written.
bool MaRegisterDesktopHandler();
// mimeapps.list text: the handler its [Default Applications] names for the scheme (nullopt for
// none); whether that is this program's desktop entry; the text with this program as the handler,
// every other line kept.
std::optional<std::string> MaMimeDefault(std::string const& text);
bool MaMimeDefaultIsOurs(std::string const& text);
std::string MaSetMimeDefault(std::string const& text);
// The desktop entry's text for the program at programPath.
std::string MaDesktopEntryText(std::string const& programPath);

}
