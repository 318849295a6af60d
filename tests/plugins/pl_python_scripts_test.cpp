// Python scripts through the real scripting plugin and its locked-down host, in a chat window on
// the test world: what the world gets from them, what a script may not do, and how a script that
// runs too long or crashes its host is stopped while the others go on.

#include "plugins/pl_fixture.h"

#include "chat/cw_props.h"
#include "chat/cw_render.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_scripts.h"
#include "chat/cw_spots.h"
#include "chat/cw_users.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "platform/region/region.h"
#include "net/ca_cache.h"
#include "platform/backend/backend.h"
#include "plugins/se_editor.h"
#include "props/pm_store.h"
#include "shell/ma_sound.h"
#include "support/cache_pump.h"
#include "support/demo_props.h"
#include "support/local_http.h"
#include "support/wave_maker.h"
#include "support/world_peer.h"
#include "support/world_scripts.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// The payload is a Pascal string: its first byte is the length and the text follows, so { 2, 'h',
// 'i' } gives "hi". An empty payload has no length byte to read and gives an empty string.
std::string TalkText(testsupport::WorldMessageRec const& m)
{
    return m.payload.empty() ? std::string() : std::string(m.payload.begin() + 1, m.payload.begin() + 1 + m.payload[0]);
}

}

// Fixture for scripts in one chat window. A test first calls LoadWith, which installs the plugin,
// stores the personal script and loads; then, if it needs spots, Room; then it drives the scripts
// with Send or ScriptsSpotHit and reads the outcome from Talks, the window's log or the picture.
// The plugin must be loaded before Room, because Room has the spots' scripts prepared at once.
class PlPython : public PlTalk {
protected:
    void InstallPython()
    {
        namespace fs = std::filesystem;
        std::string const target = Folder() + "/python.bundle";
        // The recursive copy makes the bundle's own folder but not its parents, so the plugins
        // folder has to exist first.
        fs::create_directories(Folder());
        fs::copy(BRELM_PYTHON_BUNDLE, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Modes are set outright here and below, so they depend neither on the umask nor on the
        // modes the bundle had where it was built.
        for (auto const& d : { m_dataHome, m_dataHome + "/brelm", Folder() })
            chmod(d.c_str(), 0700);
        chmod(target.c_str(), 0700);
        // Folders and files get 0700, except .plist files, which get 0600. A folder is changed
        // when it is visited, before the iterator steps down into it, so it can be entered even if
        // it was copied without the execute bit.
        for (auto const& e : fs::recursive_directory_iterator(target))
            chmod(e.path().c_str(), e.is_directory() || e.path().extension() != ".plist" ? 0700 : 0600);
    }

    // An empty cyborg means no personal script is written. A failed ASSERT in here returns from
    // this helper alone, so the test body still runs on after it.
    void LoadWith(std::string const& cyborg)
    {
        // Both the bundle and the saved personal script have to be in place before Load: the tests
        // expect the script to be running as soon as Load returns.
        InstallPython();
        if (!cyborg.empty()) {
            ASSERT_EQ(cwCyborgSave(cyborg.c_str()), noErr);
        }
        Load();
    }

    // Spots 11 and 12, each with its Python script ("" for none).
    void Room(std::string const& spot11, std::string const& spot12 = "")
    {
        // Spot 11 is the square from 10 to 90 and spot 12 the one from 110 to 190, with a gap
        // between them. Spot 11 has a second state so that a test can switch it to state 1. The
        // script text goes in unescaped, so it must not hold anything the description's parser
        // would take for a tag.
        std::string desc = "<roomdesc>";
        desc += "<spot id=11 poly=10,10:90,10:90,90:10,90><state id=0></state><state id=1></state>";
        if (!spot11.empty())
            desc += "<script lang=Python>" + spot11 + "</script>";
        desc += "</spot><spot id=12 poly=110,10:190,10:190,90:110,90><state id=0></state>";
        if (!spot12.empty())
            desc += "<script lang=Python>" + spot12 + "</script>";
        desc += "</spot></roomdesc>";
        // Parsing fills the record that the next line reads the scripts from. A script that does
        // not compile is no parse error: it shows later as a spot whose preparedScript is null.
        ASSERT_EQ(CwInt_Parse(desc.c_str(), m_record), noErr);
        chat::PrepRoomScripts(m_record);
    }

    // Gives the whole history of chat lines the world got, oldest first, not just the new ones. A
    // test with several steps therefore compares against everything said so far, or takes the size
    // before a step.
    std::vector<std::string> Talks()
    {
        std::vector<std::string> out;
        for (auto const& m : Sent("Talk"))
            out.push_back(TalkText(m));
        return out;
    }

    void Send(std::string const& line)
    {
        // One length byte and 255 characters are all a Str255 holds, so a test's line must be at
        // most 255 bytes long. The bytes go in as they are, which lets a test send Mac Roman text.
        Str255 p;
        p[0] = uint8_t(line.size());
        std::memcpy(p + 1, line.data(), line.size());
        ASSERT_EQ(CwSendChat(m_window, p, false), noErr);
    }

    // Looks for a part of a line, for messages whose other words come from Python or from the
    // system and are not worth pinning down.
    bool LogHas(std::string const& part)
    {
        auto lines = LogLines(m_window);
        return std::any_of(lines.begin(), lines.end(), [&](auto const& l) { return l.find(part) != std::string::npos; });
    }

    CwSpotRec* Spot(int16_t id) { return chat::FindSpot(m_record, id); }

    // The count the demo room's counter shows on the status line (-1 when it shows none).
    int HeardCount()
    {
        // Lets the program do its pending work first, so that the status line shows the effect of
        // what the test has just done.
        Passes();
        ConstStr255Param text = (*m_record)->statusLine.statusText;
        std::string const s(reinterpret_cast<char const*>(text + 1), text[0]);
        std::string const label = "Lines heard here: ";
        // rfind from position 0 matches at the very start or not at all, so it is a prefix test.
        // "Lines heard here: 3" gives 3; any other status text gives -1, which cannot be mistaken
        // for a count.
        return s.rfind(label, 0) == 0 ? std::atoi(s.c_str() + label.size()) : -1;
    }
};

TEST_F(PlPython, ThePersonalScriptRewritesWhatTheWorldGets)
{
    LoadWith("def outChat(t):\n    return t.upper()\n");
    // The pointer shows that the script was prepared; the answer in capitals further down shows
    // that its handler is really called.
    ASSERT_NE((*m_record)->personalScript, nullptr);
    EXPECT_TRUE(Logged(m_window, "Cyborg loaded"));
    Send("hello");
    EXPECT_EQ(Talks(), std::vector<std::string> { "HELLO" });
}

TEST_F(PlPython, TextRoundTripsThroughMacRoman)
{
    // "caf\x8E" is "café"; U+2603 has no Mac Roman form.
    LoadWith("def outChat(t):\n    return t + '|' + str(len(t)) + '|\\u2603'\n");
    // Byte 0x8E reaches Python as the single character é, so len(t) is 4. On the way back é
    // becomes 0x8E again and the snowman, which cannot be encoded, becomes "?".
    Send("caf\x8E");
    EXPECT_EQ(Talks(), std::vector<std::string> { "caf\x8E|4|?" });
}

TEST_F(PlPython, AnEmptyAnswerSwallowsTheLineAndNoneKeepsIt)
{
    // An empty string and None are different answers: '' drops the line, so "drop" leaves no Talk
    // message, while None means no change, so "keep" goes out as typed.
    LoadWith("def outChat(t):\n    return '' if t == 'drop' else None\n");
    Send("drop");
    Send("keep");
    EXPECT_EQ(Talks(), std::vector<std::string> { "keep" });
}

TEST_F(PlPython, ASpotScriptAnswersAClick)
{
    LoadWith("");
    Room("import brelm\ndef spotHit(s):\n    brelm.say('hit %d' % s)\n");
    ASSERT_NE(Spot(11)->preparedScript, nullptr);
    // Calls the handler's entry point directly instead of clicking the mouse. The script gets the
    // spot's id as its argument, hence "hit 11".
    chat::ScriptsSpotHit(m_record, 11);
    EXPECT_EQ(Talks(), std::vector<std::string> { "hit 11" });
}

TEST_F(PlPython, QueriesAreAnsweredDuringTheCall)
{
    // The three answers are built into the returned line itself, so they must come back while
    // outChat is still running. An answer that came after the call could not appear in the Talk
    // message.
    LoadWith("import brelm\ndef outChat(t):\n    return '%d %s %d' % (brelm.my_id(), brelm.spots(), brelm.spot_state(11))\n");
    // A script without any handler, which is enough to fill the room: the test needs the spots,
    // not their scripts.
    Room("x = 1");
    Send("q");
    EXPECT_EQ(Talks(), std::vector<std::string> { "1 [11, 12] 0" });
}

TEST_F(PlPython, ASyntaxErrorIsLoggedAndTheRoomStillLoads)
{
    LoadWith("");
    // The first script lacks a closing parenthesis. The second is sound, and must be prepared and
    // answer clicks although its neighbour failed.
    Room("def spotHit(s:\n    pass\n", "import brelm\ndef spotHit(s):\n    brelm.say('fine')\n");
    EXPECT_EQ(Spot(11)->preparedScript, nullptr);
    EXPECT_TRUE(LogHas("SyntaxError"));
    ASSERT_NE(Spot(12)->preparedScript, nullptr);
    chat::ScriptsSpotHit(m_record, 12);
    EXPECT_EQ(Talks(), std::vector<std::string> { "fine" });
}

TEST_F(PlPython, AScriptCanReachNothingOutsideItsHost)
{
    // Each line names what to try; the script answers whether it got through.
    LoadWith("def outChat(t):\n"
             "    try:\n"
             "        if t == 'open': open('/etc/hostname').read()\n"
             "        elif t == 'write': open('/tmp/brelm-escape', 'w').write('x')\n"
             "        elif t == 'os.open':\n"
             "            import os; os.open('/etc/hostname', 0)\n"
             "        elif t == 'socket':\n"
             "            import _socket; _socket.socket()\n"
             "        elif t == 'os.fork':\n"
             "            import os; os.fork()\n"
             "        elif t == 'os.system':\n"
             "            import os\n"
             "            if os.system('true') != 0: raise OSError('refused')\n"
             "        elif t == 'kill':\n"
             "            import os; os.kill(os.getppid(), 9)\n"
             "        elif t == 'import':\n"
             "            import ctypes\n"
             "        return t + ' got through'\n"
             "    except BaseException as e:\n"
             "        return t + ' refused'\n");
    // Each name must match a branch of the script. One that matches none falls through to "got
    // through", so a misspelt entry fails the test instead of passing unnoticed.
    std::vector<std::string> const tries { "open", "write", "os.open", "socket", "os.fork", "os.system", "kill", "import" };
    for (std::string const& t : tries)
        Send(t);
    std::vector<std::string> expected;
    for (std::string const& t : tries)
        expected.push_back(t + " refused");
    EXPECT_EQ(Talks(), expected);
    // Looks at the disk as well, so that the write is not judged by the script's own answer alone.
    EXPECT_FALSE(std::filesystem::exists("/tmp/brelm-escape"));
}

TEST_F(PlPython, AScriptThatRunsTooLongOrCrashesIsStoppedAndTheOthersGoOn)
{
    // The personal script is the witness: after each stop it must still add its "!" to a line.
    LoadWith("def outChat(t):\n    return t + '!'\n");
    // Spot 11 loops for ever and spot 12 aborts its process, so one test covers both ways of being
    // stopped, in the same window and one after the other.
    Room("def spotHit(s):\n    while True: pass\n",
         "import os\ndef spotHit(s):\n    os.abort()\n");
    {
        SCOPED_TRACE("a loop");
        chat::ScriptsSpotHit(m_record, 11);
        EXPECT_TRUE(Logged(m_window, "Script Spot_11 stopped: it ran too long")) << ::testing::PrintToString(LogLines(m_window));
        Send("still here");
        EXPECT_EQ(Talks(), std::vector<std::string> { "still here!" });
    }
    {
        SCOPED_TRACE("the culprit stays mute: no second stop");
        CwSetSpotState(m_record, 11, 1, false); // Any event; the loop would stop it again.
        chat::ScriptsSpotHit(m_record, 11);
        auto lines = LogLines(m_window);
        // The log still holds the line from the first block, so one is the right count: a second
        // stop would make it two.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Script Spot_11 stopped: it ran too long"), 1);
    }
    {
        SCOPED_TRACE("a crash");
        chat::ScriptsSpotHit(m_record, 12);
        EXPECT_TRUE(Logged(m_window, "Script Spot_12 stopped: its host crashed")) << ::testing::PrintToString(LogLines(m_window));
        Send("again");
        // The parentheses keep the preprocessor from taking the comma inside the braces as one
        // between macro arguments. The same is done wherever a list of several values is compared.
        EXPECT_EQ(Talks(), (std::vector<std::string> { "still here!", "again!" }));
    }
}

TEST_F(PlPython, TheDemoScriptRoomAnswersGreetsAndCounts)
{
    LoadWith("");
    // Does by hand what Room does, with the demo room's own description, and also marks the
    // description as loaded in the record.
    ASSERT_EQ(CwInt_Parse(testsupport::ScriptRoomDescription().c_str(), m_record), noErr);
    chat::PrepRoomScripts(m_record);
    (*m_record)->roomReady |= kCwRoomDescLoaded;
    ASSERT_NE(Spot(1)->preparedScript, nullptr);
    ASSERT_NE(Spot(2)->preparedScript, nullptr);
    ASSERT_NE(Spot(4)->preparedScript, nullptr);
    chat::ScriptsSpotHit(m_record, 1);
    EXPECT_EQ(Talks(), std::vector<std::string> { "The switch is on" });
    EXPECT_EQ(Sent("SpSt").size(), 1u) << "it asks the world to turn the switch";
    Enter(2, "Bea");
    EXPECT_EQ(Talks(), (std::vector<std::string> { "The switch is on", "Welcome to the script room, Bea!" }));
    // The earlier steps may already have been counted, so the test measures from here. The ASSERT
    // also rules out the -1 that HeardCount gives when the status line shows no count.
    int const before = HeardCount();
    ASSERT_GT(before, 0);
    Say(2, "hi there");
    Send("hello");
    EXPECT_EQ(HeardCount(), before + 2) << "a line heard and one said";
    // The counter draws its count below itself, in yellow.
    chat::DirtyWholeView(m_record);
    (void)cwRenderRoom(m_window);
    // Counts the pure yellow pixels in the strip where the number is drawn. A handful is enough:
    // the test asks that something is written there, not which digits or in what shape.
    int yellow = 0;
    for (int16_t v = 120; v < 140; ++v)
        for (int16_t h = 236; h < 330; ++h)
            yellow += ViewPixel(h, v) == 0xFFFF00;
    EXPECT_GT(yellow, 10);
}

TEST_F(PlPython, ASpotScriptDrawsIntoTheRoom)
{
    LoadWith("");
    Room("import brelm\ndef render(layer):\n    if layer == 2:\n"
         "        brelm.draw.fore_color(255, 0, 0)\n        brelm.draw.fill_rect(20, 20, 60, 60)\n");
    // Marks the whole view for redrawing, so that the next render goes over the spot's area and
    // its script gets to draw.
    chat::DirtyWholeView(m_record);
    (void)cwRenderRoom(m_window);
    EXPECT_EQ(ViewPixel(40, 40), 0xFF0000u);
    EXPECT_NE(ViewPixel(100, 100), 0xFF0000u);
}

TEST_F(PlPython, PropAndSpotQueriesAreAnsweredDuringTheCall)
{
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    return '%d %s %s %s %s %s %s' % (brelm.num_props(), brelm.top_prop(), brelm.have_prop((1, 2, 3, 4, 5)),\n"
             "        brelm.spot_rect(11), brelm.spot_dest(11), brelm.spot_rect(99), brelm.spot_dest(99))\n");
    Enter(1, "Me");
    // Room is not used here, because the spot needs a destination, pasg=5, and sides of different
    // length: 80 wide and 50 high.
    ASSERT_EQ(CwInt_Parse("<roomdesc><spot id=11 poly=10,20:90,20:90,70:10,70 pasg=5><state id=0></state></spot>"
                          "</roomdesc>",
                  m_record),
        noErr);
    // Both the extreme creator number and the order matter. 0xFFFFFFFF has to reach Python as
    // 4294967295 and not as -1, and the second prop, put on last, is the top one.
    PmPropID const ids[2] = { { { 0, 0, 0, 0 }, 1 }, { { 0xFFFFFFFF, 0, 0, 0 }, 2 } };
    ASSERT_EQ(CwPrp_Set(m_window, 2, ids), noErr);
    Rect r {};
    ASSERT_EQ(CwGetSpotBoundRect(m_window, 11, &r), noErr);
    ASSERT_LT(r.left, r.right);
    ASSERT_NE(r.right - r.left, r.bottom - r.top); // The order of the four is seen.
    Send("q");
    char expected[128];
    // Two props are worn, the prop asked for is not held, and spot 11 has a rectangle and leads to
    // room 5. Spot 99 does not exist, so both questions about it give None instead of raising.
    std::snprintf(expected, sizeof expected, "2 (4294967295, 0, 0, 0, 2) False (%d, %d, %d, %d) 5 None None", r.left,
        r.top, r.right, r.bottom);
    EXPECT_EQ(Talks(), std::vector<std::string> { expected });
    // Nothing worn: no top prop.
    ASSERT_EQ(CwPrp_Set(m_window, 0, nullptr), noErr);
    Send("q");
    ASSERT_EQ(Talks().size(), 2u);
    EXPECT_EQ(Talks()[1].substr(0, 7), "0 None ");
}

TEST_F(PlPython, PropActionsRunAfterTheHandlerInTheirOrder)
{
    // Each line typed picks one action, and the '' at the end keeps the line itself out of the
    // chat. "set then clear" shows the order: were the two swapped, two props would stay on.
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    if t == 'set': brelm.set_props([(0, 0, 0, 0, 1), (0, 0, 0, 0, 2), (0, 0, 0, 0, 3)])\n"
             "    elif t == 'remove': brelm.remove_prop((0, 0, 0, 0, 2))\n"
             "    elif t == 'doff': brelm.doff_prop()\n"
             "    elif t == 'put': brelm.put_prop((0, 0, 0, 0, 7), 5, 6)\n"
             "    elif t == 'drop': brelm.drop_prop(50, 60)\n"
             "    elif t == 'set then clear':\n"
             "        brelm.set_props([(0, 0, 0, 0, 4), (0, 0, 0, 0, 5)])\n"
             "        brelm.clear_props()\n"
             "    elif t == 'set one': brelm.set_props([(0, 0, 0, 0, 6)])\n"
             "    elif t == 'don unknown': brelm.don_prop((9, 9, 9, 9, 9))\n"
             "    elif t == 'too many':\n"
             "        try: brelm.set_props([(0, 0, 0, 0, 1)] * 10)\n"
             "        except ValueError: return 'refused'\n"
             "    return ''\n");
    Enter(1, "Me");
    struct RowRec {
        char const* line;
        uint16_t worn;
        uint32_t top;       // The last number of the top prop's id (0: none).
        int32_t looseID;    // The last number of the id of a loose prop asked for (-1: none).
        Point loosePlace;
    };
    // The rows build on each other and cannot be reordered. "set" puts on 1, 2 and 3; "remove"
    // takes 2 away, leaving 3 on top; "doff" takes off 3; "put" lays down prop 7 and leaves prop 1
    // worn; "drop" moves prop 1 itself into the room. A Point lists v first, so x 5, y 6 is
    // written { 6, 5 }.
    RowRec const rows[] = {
        { "set", 3, 3, -1, {} },
        { "remove", 2, 3, -1, {} },
        { "doff", 1, 1, -1, {} },
        { "put", 1, 1, 7, { 6, 5 } },
        { "drop", 0, 0, 1, { 60, 50 } },
        { "set then clear", 0, 0, -1, {} },
        { "set one", 1, 6, -1, {} },
        { "don unknown", 1, 6, -1, {} }, // A prop this user does not have is not worn.
    };
    for (RowRec const& row : rows) {
        SCOPED_TRACE(row.line);
        // Sent gives every message so far, so the count before the line tells whether this row
        // added a loose prop.
        size_t const loose = Sent("LPrp").size();
        Send(row.line);
        Passes();
        EXPECT_EQ(CwPrp_NumProps(m_window), row.worn);
        // Starts as zeros, so that a row with nothing worn can ask for 0.
        PmPropID top {};
        CwPrp_TopProp(m_window, &top);
        EXPECT_EQ(top.created, row.top);
        auto const sent = Sent("LPrp");
        ASSERT_EQ(sent.size(), loose + (row.looseID >= 0 ? 1 : 0));
        if (row.looseID >= 0) {
            // Byte 19 is the low byte of the id's fifth 32-bit number, enough for the small ids
            // used here. Bytes 24 to 27 are h and then v, 16 bits each with the high byte first,
            // so 50, 60 is 0, 50, 0, 60.
            auto const& p = sent.back().payload;
            ASSERT_GE(p.size(), 28u);
            EXPECT_EQ(p[19], uint8_t(row.looseID));
            EXPECT_EQ((std::vector<uint8_t>(p.begin() + 24, p.begin() + 28)),
                (std::vector<uint8_t> { 0, uint8_t(row.loosePlace.h), 0, uint8_t(row.loosePlace.v) }));
        }
    }
    // Ten props are refused during the call itself, where the script can catch the ValueError.
    // Nothing is queued, so the one prop from the last rows stays on.
    Send("too many");
    EXPECT_EQ(Talks().back(), "refused");
    EXPECT_EQ(CwPrp_NumProps(m_window), 1);
}

TEST_F(PlPython, DirtyUserMarksTheUsersPlaceForDrawing)
{
    LoadWith("import brelm\ndef outChat(t):\n    brelm.dirty_user(int(t))\n    return ''\n");
    Enter(1, "Me", 200, 200);
    Enter(2, "Other", 100, 300);
    Passes();
    // A region that has not been made yet counts as empty.
    auto dirtyEmpty = [&] { return !(*m_record)->dirtyRgn || EmptyRgn((*m_record)->dirtyRgn); };
    // Entering the two users may have marked places of its own. They are cleared, so that what is
    // found later comes from dirty_user alone.
    if (!dirtyEmpty())
        SetEmptyRgn((*m_record)->dirtyRgn);
    Send("99"); // Nobody.
    EXPECT_TRUE(dirtyEmpty());
    Send("2");
    ASSERT_FALSE(dirtyEmpty());
    CwUserRec* other = chat::FindUser(m_record, 2);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->region, nullptr);
    Rect dirty {}, place {};
    GetRegionBounds((*m_record)->dirtyRgn, &dirty);
    GetRegionBounds(other->region, &place);
    // Equal bounds mean that the place of user 2 was marked and not that of user 1 or the whole
    // view.
    EXPECT_EQ(dirty, place);
}

TEST_F(PlPython, TheEditorSavesThePersonalScriptWhichRunsAtOnce)
{
    LoadWith("def outChat(t):\n    return None\n");
    ASSERT_EQ(CwEditCyborg(m_window), noErr);
    // The editor has just been opened and is taken to be the front window, so nothing may open
    // another one in between.
    WindowRef editor = FrontWindow();
    plugins::SeText* text = plugins::SeTextOf(editor);
    ASSERT_NE(text, nullptr);
    Str255 title;
    GetWTitle(editor, title);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(title + 1), title[0]), "Cyborg.py");
    EXPECT_EQ(text->Text(), "def outChat(t):\n    return None\n");

    // Handles events until none is waiting, with 200 as a limit so that a steady stream of them
    // cannot hang the test.
    auto pump = [] {
        EventRecord e;
        for (int k = 0; k < 200 && GetNextEvent(everyEvent, &e); ++k) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    };
    pump();
    // Line 2 from its indent: the old answer goes, a new one is typed.
    text->SetCaret(1, 4);
    text->SetSelection({ 1, 4 }, { 1, 15 });
    m_screen->Text("return t.upper()");
    pump();
    Point save {};
    ASSERT_TRUE(platform::FindButtonByTitle("Save", &save));
    m_screen->Click(save);
    pump();

    std::ifstream in(CwCyborgPath(), std::ios::binary);
    std::string const saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file ends in a zero byte after the text, so the comparison has to add one.
    EXPECT_EQ(saved, std::string("def outChat(t):\n    return t.upper()\n") + '\0');
    auto lines = LogLines(m_window);
    // One of the two lines comes from Load and the other from the save, which shows that saving
    // loads the script again without a restart.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cyborg loaded"), 2);
    Send("hello");
    EXPECT_EQ(Talks(), std::vector<std::string> { "HELLO" });
    SeClose(editor);
}

TEST_F(PlPython, AHostThatCannotLockItselfDownRunsNoScript)
{
    namespace fs = std::filesystem;
    // LoadWith cannot be used: the host has to be exchanged after the bundle is installed and
    // before the plugin loads.
    InstallPython();
    // The host is started by a stand-in that puts the system-call filter out of its reach.
    std::string const host = Folder() + "/python.bundle/Contents/Linux/brelm-script-host";
    fs::rename(host, host + ".real");
    fs::copy_file(std::string(BRELM_PROBE_DIR) + "/probe_no_filter", host);
    chmod(host.c_str(), 0700);
    ASSERT_EQ(cwCyborgSave("def outChat(t):\n    return t.upper()\n"), noErr);
    Load();
    EXPECT_EQ((*m_record)->personalScript, nullptr);
    EXPECT_TRUE(LogHas("Script host runs no script: it could not apply the system-call filter: Operation not permitted"))
        << ::testing::PrintToString(LogLines(m_window));
    Room("import brelm\ndef spotHit(s):\n    brelm.say('hit')\n");
    EXPECT_EQ(Spot(11)->preparedScript, nullptr);
    chat::ScriptsSpotHit(m_record, 11);
    Send("hello");
    // With no script running, the line goes out as typed instead of in capitals, and the click on
    // spot 11 adds no "hit".
    EXPECT_EQ(Talks(), std::vector<std::string> { "hello" });
}

TEST_F(PlPython, APropOfTheStoreIsFoundAndWorn)
{
    // The store has to be open and hold the prop before the script asks for it, so both happen
    // ahead of LoadWith.
    ASSERT_EQ(PmInit(), noErr);
    testsupport::DemoPropRec const prop = testsupport::DemoSolidProp(21, 0, 0, 8, 8, 0xFF0000FF);
    std::vector<uint8_t> const bytes = testsupport::DemoPropRecord(prop);
    // The record is built as bytes in the stored form, so it is converted to the host's form
    // before it is added. The test disposes of the handle itself afterwards.
    Handle h = NewHandle(Size(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    ASSERT_EQ(PmPropToHost(h), noErr);
    ASSERT_EQ(PmNewProp(h, false), noErr);
    DisposeHandle(h);
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    pid = tuple(int(x) for x in t.split())\n"
             "    held = brelm.have_prop(pid)\n"
             "    brelm.don_prop(pid)\n"
             "    return str(held)\n");
    Enter(1, "Me");
    char line[96];
    std::snprintf(line, sizeof line, "%u %u %u %u %u", prop.creator[0], prop.creator[1], prop.creator[2],
        prop.creator[3], prop.created);
    // The line is the prop's id as five numbers, which the script turns into a tuple. The second
    // id is in no store: have_prop answers False and don_prop changes nothing, so one prop is worn
    // at the end.
    Send(line);
    Send("1 2 3 4 5");
    EXPECT_EQ(Talks(), (std::vector<std::string> { "True", "False" }));
    EXPECT_EQ(CwPrp_NumProps(m_window), 1);
    PmPropID top {};
    CwPrp_TopProp(m_window, &top);
    EXPECT_EQ(top.created, 21u);
    EXPECT_EQ(top.creator[0], prop.creator[0]);
    // The store ends after the window that wears its prop.
    (void)CwClose(m_window); // Ignored: the test is over.
    PmTerminate();
}

// ---- Data to other users' plugins and sounds, through the real host ------------------------------

class PlPythonData : public PlPython {
protected:
    void SetUp() override
    {
        // The base class goes first. The hook then hands each message the world gets to
        // m_peerWorld, which collects the data messages the tests look at.
        PlPython::SetUp();
        ASSERT_TRUE(m_peerWorld.ok());
        m_world.SetMessageHook([this](testsupport::TestWorld& w, size_t c, testsupport::WorldMessageRec const& m) {
            m_peerWorld.OnMessage(w, c, m);
        });
    }

    // Pumps until the world has read n data messages (false after 5 s).
    bool DataCount(size_t n)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_peerWorld.Data().size() < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Passes(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    testsupport::WorldPeer m_peerWorld { m_world };
};

TEST_F(PlPythonData, AScriptsDataReachesTheWorldByteForByte)
{
    // Bytes that are no text on their way (a zero, 0xFF, a lone UTF-8 lead), a flag, two users.
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    if t == 'send': brelm.send_data('game', [7, 0x01020304], b'\\x00\\xff\\xc3ab', flag=True)\n"
             "    return t\n");
    // These are the extremes that must still pass: a type of exactly 16 characters, the largest
    // 32-bit user id, 65536 bytes from a bytearray, and then no recipients and no data at all.
    Room("import brelm\n"
         "def spotHit(s):\n"
         "    brelm.send_data('SixteenCharType!', [4294967295], bytearray(70000)[:65536])\n"
         "    brelm.send_data('caf\\u00e9', (), b'')\n");
    Send("send");
    chat::ScriptsSpotHit(m_record, 11);
    ASSERT_TRUE(DataCount(3)) << ::testing::PrintToString(LogLines(m_window));
    auto const& d = m_peerWorld.Data();
    EXPECT_EQ(d[0].type, "game");
    EXPECT_EQ(d[0].flag, 1);
    // The four bytes of 0x01020304 all differ, so a mistake in byte order would show.
    EXPECT_EQ(d[0].recipients, (std::vector<uint32_t> { 7, 0x01020304 }));
    EXPECT_EQ(d[0].data, (std::vector<uint8_t> { 0, 0xFF, 0xC3, 'a', 'b' }));
    EXPECT_EQ(d[1].type, "SixteenCharType!");
    EXPECT_EQ(d[1].flag, 0);
    EXPECT_EQ(d[1].recipients, std::vector<uint32_t> { 0xFFFFFFFF });
    EXPECT_EQ(d[1].data, std::vector<uint8_t>(65536, 0));
    EXPECT_EQ(d[2].type, "caf\x8E") << "the type goes in Mac Roman";
    EXPECT_TRUE(d[2].recipients.empty());
    EXPECT_TRUE(d[2].data.empty());
    // The line itself went on after its data.
    EXPECT_EQ(Talks(), std::vector<std::string> { "send" });
}

TEST_F(PlPythonData, BadArgumentsRaiseInTheScriptAndSendNothing)
{
    // The chat line is evaluated as the tuple of arguments, and the answer is the name of the
    // exception or "sent". An exception of another kind is not caught, so it cannot pass for a
    // proper refusal.
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    try:\n"
             "        brelm.send_data(*eval(t))\n"
             "        return 'sent'\n"
             "    except (ValueError, TypeError) as e:\n"
             "        return type(e).__name__\n");
    struct Case {
        char const* args;
        char const* answer;
    };
    Case const cases[] = {
        { "('', [1], b'x')", "ValueError" },                     // No type.
        { "('SeventeenCharType', [1], b'x')", "ValueError" },
        { "(5, [1], b'x')", "TypeError" },
        { "('t', list(range(45)), b'x')", "ValueError" },        // 44 users at most.
        { "('t', [-1], b'x')", "ValueError" },
        { "('t', [2 ** 32], b'x')", "ValueError" },
        { "('t', ['7'], b'x')", "TypeError" },
        { "('t', [1], 'text')", "TypeError" },                   // Text is encoded by the script.
        { "('t', [1], 5)", "TypeError" },                        // Not five zero bytes.
        { "('t', [1], bytes(65537))", "ValueError" },
        { "('t', list(range(44)), bytes(65536))", "sent" },      // The limits themselves pass.
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.args);
        size_t const before = Talks().size();
        Send(c.args);
        ASSERT_EQ(Talks().size(), before + 1);
        EXPECT_EQ(Talks().back(), c.answer);
    }
    ASSERT_TRUE(DataCount(1));
    // Gives a message that should not have been sent time to arrive. The one expected comes from
    // the last case, with 44 recipients.
    Passes();
    ASSERT_EQ(m_peerWorld.Data().size(), 1u);
    EXPECT_EQ(m_peerWorld.Data()[0].recipients.size(), 44u);
}

TEST_F(PlPythonData, ThePluginChecksAgainWhatTheHostMaySkip)
{
    // The module's primitive called directly passes by the checks written in the script's own
    // language: the plugin refuses what they would have refused, says so, and goes on.
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    if t == 'long type': brelm._act(26, (0, 5), ('x' * 17, b'd'))\n"
             "    elif t == 'no type': brelm._act(26, (0, 5), ('', b'd'))\n"
             "    elif t == 'big': brelm._act(26, (0, 5), ('t', bytes(65537)))\n"
             "    elif t == 'no data': brelm._act(26, (0, 5), ('t',))\n"
             "    elif t == 'fine': brelm._act(26, (1, 5, 6), ('t', b'ok'))\n"
             "    return ''\n");
    struct Case {
        char const* line;
        char const* logged;
    };
    Case const cases[] = {
        { "long type", "Script cyborg: send_data refused: a data type is 1 to 16 characters" },
        { "no type", "Script cyborg: send_data refused: a data type is 1 to 16 characters" },
        { "big", "Script cyborg: send_data refused: more than 65536 bytes of data" },
        { "no data", "Script cyborg: send_data refused: no type or data" },
    };
    // The same script serves all the cases, so each one also shows that the refusal before it did
    // not stop the script.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        Send(c.line);
        EXPECT_TRUE(LogHas(c.logged)) << ::testing::PrintToString(LogLines(m_window));
    }
    Send("fine");
    ASSERT_TRUE(DataCount(1));
    Passes();
    ASSERT_EQ(m_peerWorld.Data().size(), 1u) << "only the good one went";
    // The numbers passed to the primitive are the flag followed by the recipients: (1, 5, 6) is
    // flag 1 for users 5 and 6.
    EXPECT_EQ(m_peerWorld.Data()[0].recipients, (std::vector<uint32_t> { 5, 6 }));
    EXPECT_EQ(m_peerWorld.Data()[0].flag, 1);
}

TEST_F(PlPythonData, WhatOneCallQueuesIsBounded)
{
    // A hundred sends of 64 KiB in one call: what fits in 4 MiB goes, the rest is dropped with
    // one line, and the next call sends again.
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    for i in range(100 if t == 'flood' else 1): brelm.send_data('t', [1], bytes(65536))\n"
             "    return ''\n");
    Send("flood");
    // 4 MiB is exactly 64 times 65536 bytes, but an action carries more than its data, so the 64th
    // no longer fits. 63 go out and the other 37 are dropped, with one line in the log for all of
    // them.
    ASSERT_TRUE(DataCount(63)) << m_peerWorld.Data().size() << ::testing::PrintToString(LogLines(m_window));
    Passes();
    EXPECT_EQ(m_peerWorld.Data().size(), 63u);
    auto lines = LogLines(m_window);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Script cyborg: actions past 4 MiB in one call are dropped"), 1)
        << ::testing::PrintToString(lines);
    Send("one");
    // The 63 from before and one more: the bound is counted anew for each call.
    ASSERT_TRUE(DataCount(64));
}

class PlPythonSound : public PlPython {
protected:
    void SetUp() override
    {
        // The base class makes the record whose media address is set below, so it has to run
        // first. From then on a sound's name is looked up under /media/ on the local server.
        PlPython::SetUp();
        ASSERT_TRUE(m_http.Ok());
        ASSERT_EQ(CaInit(), noErr);
        std::snprintf((*m_record)->mediaBaseURL, sizeof (*m_record)->mediaBaseURL, "%s", m_http.Url("/media/").c_str());
    }

    void TearDown() override
    {
        // Undoes the setup from the last step back: sounds stop while the window is still there,
        // and the cache ends after the window that used it.
        StopSounds();
        PlPython::TearDown();
        CaTerminate();
    }

    // Pumps until no download is running and none is waiting. A fetch that failed counts as done
    // too, which the missing sound relies on.
    static bool Settle()
    {
        return testsupport::PumpCacheUntil([] { return gCaNumDwnlds == 0 && gCaNumPending == 0; });
    }

    // The frames the mixer plays next whose left sample is at least `level` in size.
    static int LoudFrames(int32_t frames, int level)
    {
        std::vector<int16_t> const out = platform::HeadlessStepAudio(frames);
        int loud = 0;
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            loud += std::abs(int(out[i])) >= level;
        return loud;
    }

    testsupport::LocalHttp m_http;
};

TEST_F(PlPythonSound, AScriptPlaysAServedSoundAndGoesOnPastAMissingOne)
{
    // A tenth of a second at a quarter of full scale.
    std::vector<uint8_t> const wave = testsupport::PcmWave(1, 22050, 8, std::vector<uint8_t>(2205, 0xC0));
    // An 8-bit sample of 0xC0 is 192, 64 above the silent 128. In 16 bits that is 64 * 256 = 16384
    // before any volume is applied, well over the 4000 the test listens for.
    m_http.ServeFile("/media/ding.wav", std::string(wave.begin(), wave.end()), 1700000000);
    LoadWith("import brelm\n"
             "def outChat(t):\n"
             "    brelm.play_sound(t)\n"
             "    brelm.log('after ' + t)\n"
             "    return ''\n");
    (void)LoudFrames(4410, 1); // Whatever was queued before.

    // The first call starts the download and plays nothing; once the file is in, it plays.
    Send("ding.wav");
    // The second call must not come before the file is in, or it would find the download still
    // running and play nothing either.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(LoudFrames(4410, 4000), 0);
    Send("ding.wav");
    EXPECT_GT(LoudFrames(4410, 4000), 3000) << "the recording holds the sound";
    // One request for two calls: the second sound came out of the cache.
    EXPECT_EQ(m_http.RequestCount("/media/ding.wav"), 1u);

    // A sound the world does not have: once its fetch has failed the call says so (file not
    // found), nothing plays, and the script's next action still runs.
    Send("missing.wav");
    ASSERT_TRUE(Settle());
    Send("missing.wav");
    // With a level of 1 any sample other than zero counts, so this asks for complete silence.
    EXPECT_EQ(LoudFrames(4410, 1), 0);
    auto const lines = LogLines(m_window);
    auto const failed = std::find(lines.begin(), lines.end(), "Script cyborg: play_sound missing.wav failed (error -43)");
    ASSERT_NE(failed, lines.end()) << ::testing::PrintToString(lines);
    // The search starts at the failure line. The first call for the missing sound also logged
    // "after missing.wav", but earlier, so a match from here on must come from the call that
    // failed.
    EXPECT_NE(std::find(failed, lines.end(), "after missing.wav"), lines.end()) << "the script went on";
}
