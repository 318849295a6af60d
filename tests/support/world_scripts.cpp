/*
 * Provides one fixed room whose spots run Python scripts. ScriptRoom is the room's entry for the
 * world, and it names the file under which the text of ScriptRoomDescription has to be served. The
 * scripts cover a click that flips a spot's state, a greeting on arrival and a counter that draws
 * in the room; a plain passage has no script.
 */
#include "support/world_scripts.h"

namespace testsupport {

WorldRoomRec ScriptRoom()
{
    // The size repeats the width and height in ScriptRoomDescription, so change both together.
    return { 5, 512, 384, "Script Room", ScriptRoomFileName(), 0 };
}

std::string ScriptRoomFileName()
{
    return "scripts.rmd";
}

// On the first click the switch finds state 0, says it is on and sets state 1; the next click goes
// back. The counter marks 230,120 to 330,140 as dirty, which takes in its text at 240,134, so move
// the two together.
std::string ScriptRoomDescription()
{
    // Script texts keep their line feeds; the description's own lines end with returns.
    return "<roomdesc background=lobby.png width=512 height=384>\r"
           "<spot id=1 title=Switch nomove poly=60,120:160,120:160,220:60,220>\r"
           "<script lang=Python>\r"
           "import brelm\n"
           "def spotHit(spot):\n"
           "    on = brelm.spot_state(spot) == 0\n"
           "    brelm.say('The switch is ' + ('on' if on else 'off'))\n"
           "    brelm.set_spot_state(spot, 1 if on else 0)\n"
           "\r</script>\r"
           "<state id=0><img src=lampoff.png></img></state>\r"
           "<state id=1><img src=red.png></img></state>\r</spot>\r"
           "<spot id=2 title=Doorman nomove poly=400,40:480,40:480,120:400,120>\r"
           "<script lang=Python>\r"
           "import brelm\n"
           "def enter(user):\n"
           "    if user != brelm.my_id():\n"
           "        brelm.say('Welcome to the script room, %s!' % brelm.user_name(user))\n"
           "\r</script>\r"
           "<state id=0><img src=lamp.png></img></state>\r</spot>\r"
           "<spot id=3 title=\"Back to the Lobby\" pasg=1 poly=20,250:120,250:120,370:20,370>\r"
           "<state id=0><img src=door.png></img></state>\r</spot>\r"
           "<spot id=4 title=Counter nomove poly=236,40:316,40:316,120:236,120>\r"
           "<script lang=Python>\r"
           "import brelm\n"
           "heard = 0\n"
           "def count():\n"
           "    global heard\n"
           "    heard += 1\n"
           "    brelm.status('Lines heard here: %d' % heard)\n"
           "    brelm.dirty_rect(230, 120, 330, 140)\n"
           "def inChat(user, text):\n"
           "    count()\n"
           "def outChat(text):\n"
           "    count()\n"
           "def render(layer):\n"
           "    if layer == 2:\n"
           "        brelm.draw.fore_color(255, 255, 0)\n"
           "        brelm.draw.move_to(240, 134)\n"
           "        brelm.draw.text('%d heard' % heard)\n"
           "\r</script>\r</spot>\r"
           "</roomdesc>\r";
}

}
