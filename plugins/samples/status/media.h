#pragma once
// The status sample's pictures and sounds: a small picture the world serves, drawn at the right
// end of the sample's status space, and a chime at each room change. Everything goes through the
// window's service object.

#include "plugins/include/brm_plugin.h"

// A window's table is made: its media state begins.
void MediaStart(BrmApi* api);
// The window's table goes: what was fetched or made for it is freed.
void MediaForget(BrmApi* api);
// The room changed: the picture is asked for once the world is known, and the chime plays.
void MediaRoomChanged(BrmApi* api);
// Draws the picture, once it is there, at the right end of the status space r.
void MediaDraw(BrmApi* api, Rect const* r);
