#pragma once
// The demo world's script room: spots whose Python scripts answer clicks, greet arrivals and
// count the lines they hear. The description is text, served beside the other rooms' files; its
// background is the lobby's picture. Free of the test framework.

#include "support/test_world.h"

#include <string>

namespace testsupport {

WorldRoomRec ScriptRoom();
// The description's file name (under the media path) and its text.
std::string ScriptRoomFileName();
std::string ScriptRoomDescription();

}
