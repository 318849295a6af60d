#pragma once
// What the application tells the platform about itself at start-up, so that the platform names
// no product: the name shown as the application menu's title, in its Quit item and as the title
// of a desktop window without one of its own. Until the application sets it the name is
// "Application". Main thread only.

#include <string>

namespace platform {

void SetApplicationName(std::string name);
std::string const& ApplicationName();

}
