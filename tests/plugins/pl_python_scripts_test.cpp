// Python scripts through the real scripting plugin and its locked-down host, in a chat window on
// the test world: what the world gets from them, what a script may not do, and how a script that
// runs too long or crashes its host is stopped while the others go on.

#include "plugins/pl_fixture.h"

#include "chat/cw_render.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_scripts.h"
#include "chat/cw_spots.h"
#include "support/world_scripts.h"

#include <algorithm>
#include <filesystem>

namespace {

std::string TalkText(testsupport::WorldMessageRec const& m)
{
    return m.payload.empty() ? std::string() : std::string(m.payload.begin() + 1, m.payload.begin() + 1 + m.payload[0]);
}

}

class PlPython : public PlTalk {
protected:
    void InstallPython()
    {
        namespace fs = std::filesystem;
        std::string const target = Folder() + "/python.bundle";
        fs::create_directories(Folder());
        fs::copy(BRELM_PYTHON_BUNDLE, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (auto const& d : { m_dataHome, m_dataHome + "/brelm", Folder() })
            chmod(d.c_str(), 0700);
        chmod(target.c_str(), 0700);
        for (auto const& e : fs::recursive_directory_iterator(target))
            chmod(e.path().c_str(), e.is_directory() || e.path().extension() != ".plist" ? 0700 : 0600);
    }

    void LoadWith(std::string const& cyborg)
    {
        InstallPython();
        if (!cyborg.empty()) {
            ASSERT_EQ(cwCyborgSave(cyborg.c_str()), noErr);
        }
        Load();
    }

    // Spots 11 and 12, each with its Python script ("" for none).
    void Room(std::string const& spot11, std::string const& spot12 = "")
    {
        std::string desc = "<roomdesc>";
        desc += "<spot id=11 poly=10,10:90,10:90,90:10,90><state id=0></state><state id=1></state>";
        if (!spot11.empty())
            desc += "<script lang=Python>" + spot11 + "</script>";
        desc += "</spot><spot id=12 poly=110,10:190,10:190,90:110,90><state id=0></state>";
        if (!spot12.empty())
            desc += "<script lang=Python>" + spot12 + "</script>";
        desc += "</spot></roomdesc>";
        ASSERT_EQ(CwInt_Parse(desc.c_str(), m_record), noErr);
        chat::PrepRoomScripts(m_record);
    }

    std::vector<std::string> Talks()
    {
        std::vector<std::string> out;
        for (auto const& m : Sent("Talk"))
            out.push_back(TalkText(m));
        return out;
    }

    void Send(std::string const& line)
    {
        Str255 p;
        p[0] = uint8_t(line.size());
        std::memcpy(p + 1, line.data(), line.size());
        ASSERT_EQ(CwSendChat(m_window, p, false), noErr);
    }

    bool LogHas(std::string const& part)
    {
        auto lines = LogLines(m_window);
        return std::any_of(lines.begin(), lines.end(), [&](auto const& l) { return l.find(part) != std::string::npos; });
    }

    CwSpotRec* Spot(int16_t id) { return chat::FindSpot(m_record, id); }

    // The count the demo room's counter shows on the status line (-1 when it shows none).
    int HeardCount()
    {
        Passes();
        ConstStr255Param text = (*m_record)->statusLine.statusText;
        std::string const s(reinterpret_cast<char const*>(text + 1), text[0]);
        std::string const label = "Lines heard here: ";
        return s.rfind(label, 0) == 0 ? std::atoi(s.c_str() + label.size()) : -1;
    }
};

TEST_F(PlPython, ThePersonalScriptRewritesWhatTheWorldGets)
{
    LoadWith("def outChat(t):\n    return t.upper()\n");
    ASSERT_NE((*m_record)->personalScript, nullptr);
    EXPECT_TRUE(Logged(m_window, "Cyborg loaded"));
    Send("hello");
    EXPECT_EQ(Talks(), std::vector<std::string> { "HELLO" });
}

TEST_F(PlPython, TextRoundTripsThroughMacRoman)
{
    // "caf\x8E" is "café"; U+2603 has no Mac Roman form.
    LoadWith("def outChat(t):\n    return t + '|' + str(len(t)) + '|\\u2603'\n");
    Send("caf\x8E");
    EXPECT_EQ(Talks(), std::vector<std::string> { "caf\x8E|4|?" });
}

TEST_F(PlPython, AnEmptyAnswerSwallowsTheLineAndNoneKeepsIt)
{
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
    chat::ScriptsSpotHit(m_record, 11);
    EXPECT_EQ(Talks(), std::vector<std::string> { "hit 11" });
}

TEST_F(PlPython, QueriesAreAnsweredDuringTheCall)
{
    LoadWith("import brelm\ndef outChat(t):\n    return '%d %s %d' % (brelm.my_id(), brelm.spots(), brelm.spot_state(11))\n");
    Room("x = 1");
    Send("q");
    EXPECT_EQ(Talks(), std::vector<std::string> { "1 [11, 12] 0" });
}

TEST_F(PlPython, ASyntaxErrorIsLoggedAndTheRoomStillLoads)
{
    LoadWith("");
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
    std::vector<std::string> const tries { "open", "write", "os.open", "socket", "os.fork", "os.system", "kill", "import" };
    for (std::string const& t : tries)
        Send(t);
    std::vector<std::string> expected;
    for (std::string const& t : tries)
        expected.push_back(t + " refused");
    EXPECT_EQ(Talks(), expected);
    EXPECT_FALSE(std::filesystem::exists("/tmp/brelm-escape"));
}

TEST_F(PlPython, AScriptThatRunsTooLongOrCrashesIsStoppedAndTheOthersGoOn)
{
    LoadWith("def outChat(t):\n    return t + '!'\n");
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
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Script Spot_11 stopped: it ran too long"), 1);
    }
    {
        SCOPED_TRACE("a crash");
        chat::ScriptsSpotHit(m_record, 12);
        EXPECT_TRUE(Logged(m_window, "Script Spot_12 stopped: its host crashed")) << ::testing::PrintToString(LogLines(m_window));
        Send("again");
        EXPECT_EQ(Talks(), (std::vector<std::string> { "still here!", "again!" }));
    }
}

TEST_F(PlPython, TheDemoScriptRoomAnswersGreetsAndCounts)
{
    LoadWith("");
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
    int const before = HeardCount();
    ASSERT_GT(before, 0);
    Say(2, "hi there");
    Send("hello");
    EXPECT_EQ(HeardCount(), before + 2) << "a line heard and one said";
    // The counter draws its count below itself, in yellow.
    chat::DirtyWholeView(m_record);
    (void)cwRenderRoom(m_window);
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
    chat::DirtyWholeView(m_record);
    (void)cwRenderRoom(m_window);
    EXPECT_EQ(ViewPixel(40, 40), 0xFF0000u);
    EXPECT_NE(ViewPixel(100, 100), 0xFF0000u);
}
