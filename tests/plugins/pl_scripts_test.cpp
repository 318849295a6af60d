// Scripts as the chat window runs them: the order in which room events reach the personal
// script, the plugins and the room's scripts, the chat text rules, the guards, and the personal
// script's file. The scripting plugin is a probe that reads its behaviour from each script's text.

#include "plugins/pl_fixture.h"

#include "chat/cw_render.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_scripts.h"
#include "chat/cw_spots.h"
#include "platform/qd/qd.h"
#include "plugins/pl_scripts.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

using namespace plugins;

namespace {

// Reads the payload as a Pascal string: the first byte is the length and the text follows it. An
// empty payload has no length byte to read, so it gives an empty string; any other payload must
// hold at least as many bytes as its first byte says.
std::string TalkText(testsupport::WorldMessageRec const& m)
{
    return m.payload.empty() ? std::string() : std::string(m.payload.begin() + 1, m.payload.begin() + 1 + m.payload[0]);
}

// Binary mode and the iterator copy keep zero bytes, which the personal script file tests compare.
// A file that can't be opened reads as an empty string.
std::string ReadAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Lines = std::vector<std::string>;

}

// The tests work in three steps: LoadWith builds a room whose scripts carry probe commands such as
// "in=-" or "handle=down", the test fires an event through the window or calls a script function
// directly, and Calls, ProbeLines or Talks shows who was called and what was sent. The probe log
// keeps growing until ClearProbeLog, so a test that compares whole lists has to clear it at the
// right moment.
class PlScripts : public PlTalk {
protected:
    // The probe scripting plugin, and a plain probe after it to show where the plugins come.
    void LoadWith(std::string const& cyborg, std::string const& spots = "", std::string const& globals = "")
    {
        Install("script", "probe_script");
        Install("plain", "probe_a");
        // The file has to be in place before Load(), which is when the window picks up the
        // personal script. An empty text writes no file, and the room then has no personal script.
        if (!cyborg.empty()) {
            ASSERT_EQ(cwCyborgSave(cyborg.c_str()), noErr);
        }
        Load();
        // Spots 11, 12 and 13 with the given texts (split at '|'), and two global scripts.
        std::string desc = "<roomdesc>";
        std::vector<std::string> texts { "", "", "" };
        // "|handle=down|" gives "", "handle=down" and "", while "in=-||" gives the text to spot 11
        // alone. The test "at <= size" lets a last empty piece after a closing '|' count, and an
        // entirely empty string leaves all three texts empty.
        for (size_t i = 0, at = 0; i < 3 && at <= spots.size(); ++i) {
            size_t end = spots.find('|', at);
            texts[i] = spots.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        // The spots are squares side by side: spot 12 covers 110 to 190 across and 10 to 90 down.
        // Three states each make 2 the highest state. The added ";n=" keeps every script from
        // being empty, so a spot without commands still shows up in the log.
        for (int i = 0; i < 3; ++i)
            desc += "<spot id=" + std::to_string(11 + i) + " poly=" + std::to_string(10 + 100 * i) + ",10:"
                + std::to_string(90 + 100 * i) + ",10:" + std::to_string(90 + 100 * i) + ",90:"
                + std::to_string(10 + 100 * i) + ",90><state id=0></state><state id=1></state><state id=2></state>"
                + "<script lang=Python>" + texts[i] + ";n=" + std::to_string(i) + "</script></spot>";
        // The globals text goes to G1 only; G2 has no commands. G2 comes later in the description
        // and is therefore called before G1.
        desc += "<spot id=20><script lang=Python title=G1>" + globals + ";g=1</script></spot>";
        desc += "<spot id=21><script lang=Python title=G2>g=2</script></spot>";
        // This repeats the title G1 with another text. The expected lists hold one G1 line per
        // event, so a second prepared G1 would break them.
        desc += "<spot id=22><script lang=Python title=G1>never prepared twice</script></spot>";
        desc += "</roomdesc>";
        ASSERT_EQ(CwInt_Parse(desc.c_str(), m_record), noErr);
        chat::PrepRoomScripts(m_record);
        (*m_record)->roomReady |= kCwRoomDescLoaded;
        // Preparing a script logs a line too. Clearing here lets a test start with only the calls
        // it causes itself.
        ClearProbeLog();
    }

    // The probe's lines about scripts (but drawing, which every heartbeat does) and the plain
    // probe's about the event named.
    Lines Calls(std::string const& plainEvent = "")
    {
        Lines out;
        for (auto const& l : ProbeLog())
            if ((l.rfind("S ", 0) == 0 && l.find(" Render ") == std::string::npos) || (!plainEvent.empty() && l.rfind("Probe A " + plainEvent, 0) == 0))
                out.push_back(l);
        return out;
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
        // The length is a single byte and Str255 has room for 255 characters after it, so the line
        // must not be longer than that.
        p[0] = uint8_t(line.size());
        std::memcpy(p + 1, line.data(), line.size());
        ASSERT_EQ(CwSendChat(m_window, p, false), noErr);
    }

    CwSpotRec* Spot(int16_t id) { return chat::FindSpot(m_record, id); }
};

// The cases run in order on one window and build on each other: user 2 enters in the second,
// speaks in the third and leaves in the last. Moving or removing one can change what a later one
// sees.
TEST_F(PlScripts, RoomEventsReachEveryScriptInItsPlace)
{
    LoadWith("c=1");
    // Global scripts are listed newest first; spots in description order.
    struct Case {
        char const* what;
        std::function<void()> act;
        char const* plain;
        Lines expected;
    } const cases[] = {
        { "sign-on reaches the personal script alone", [this] { Deliver("UAre", IdPayload(1)); }, "",
          { "S cyborg SignOn" } },
        { "enter: personal, plugins, then the spots", [this] { Enter(2, "Bea"); }, "Enter",
          { "S cyborg Enter 2", "Probe A Enter 0 2", "S Spot_11 Enter 2", "S Spot_12 Enter 2", "S Spot_13 Enter 2" } },
        { "an incoming line: the globals hear it without a speaker", [this] { Say(2, "hi"); }, "InChat",
          { "S cyborg InChat 2 hi", "S G2 OutChat hi", "S G1 OutChat hi", "S Spot_11 InChat 2 hi",
            "S Spot_12 InChat 2 hi", "S Spot_13 InChat 2 hi", "Probe A InChat 0 2 hi" } },
        { "an outgoing line", [this] { Send("yo"); }, "OutChat",
          { "S cyborg OutChat yo", "S G2 OutChat yo", "S G1 OutChat yo", "S Spot_11 OutChat yo",
            "S Spot_12 OutChat yo", "S Spot_13 OutChat yo", "Probe A OutChat 0 yo" } },
        { "a spot click: its own hit, then every spot's extended hit",
          [this] { chat::ScriptsSpotHit(m_record, 12); }, "",
          { "S Spot_12 SpotHit 12", "S Spot_11 SpotHitEx 12", "S Spot_12 SpotHitEx 12", "S Spot_13 SpotHitEx 12" } },
        { "a state change", [this] { CwSetSpotState(m_record, 12, 1, false); }, "",
          { "S Spot_11 StateChange 12 1", "S Spot_12 StateChange 12 1", "S Spot_13 StateChange 12 1" } },
        { "a key: spots, globals, then the personal script",
          [this] {
              // The log shows the fields as numbers: 97 is 'a' and 512 is the modifiers value
              // 0x0200.
              EventRecord e { keyDown, uintptr_t('a' | 0 << 8), 0, {}, 0x0200 };
              Boolean handled = false;
              (void)cwEvKeyDown(m_window, 0, &e, &handled);
          },
          "",
          { "S Spot_11 Event key 97 0 512 0", "S Spot_12 Event key 97 0 512 0", "S Spot_13 Event key 97 0 512 0",
            "S G2 Event key 97 0 512 0", "S G1 Event key 97 0 512 0", "S cyborg Event key 97 0 512 0" } },
        { "a click in the room: spots, then globals, in room coordinates",
          [this] { chat::ClickRoom(m_record, Point { 300, 500 }, false); }, "",
          { "S Spot_11 Event down 500,300 0", "S Spot_12 Event down 500,300 0", "S Spot_13 Event down 500,300 0",
            "S G2 Event down 500,300 0", "S G1 Event down 500,300 0" } },
        { "leave: personal, plugins, then the spots",
          [this] { Deliver("RmLv", IdPayload(2)); }, "Leave",
          { "S cyborg Leave 2", "Probe A Leave 0 2", "S Spot_11 Leave 2", "S Spot_12 Leave 2", "S Spot_13 Leave 2" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is compared with the complete list of its calls, so lines from the case before
        // must not remain.
        ClearProbeLog();
        c.act();
        EXPECT_EQ(Calls(c.plain), c.expected);
    }
    // Of all the cases only the outgoing line may send a Talk; hearing user 2 speak sends none.
    EXPECT_EQ(Talks(), Lines { "yo" });
}

// The flag is set after loading, so the personal script exists throughout and is merely passed
// over. The sign-on comes last to show that the same script can still be called.
TEST_F(PlScripts, RoomFlagBitZeroSilencesThePersonalScriptButNotItsSignOn)
{
    LoadWith("c=1");
    (*m_record)->roomFlags |= kCwRoomNoCyborg;
    Enter(2, "Bea");
    Say(2, "hi");
    Send("yo");
    EventRecord e { keyDown, uintptr_t('a'), 0, {}, 0 };
    Boolean handled = false;
    (void)cwEvKeyDown(m_window, 0, &e, &handled);
    Deliver("RmLv", IdPayload(2));
    for (auto const& l : Calls())
        EXPECT_EQ(l.rfind("S cyborg", 0), std::string::npos) << l;
    Deliver("UAre", IdPayload(1));
    // The log has not been cleared since loading, so this covers the whole test: the sign-on is
    // the one personal script line in it.
    EXPECT_EQ(ProbeLines("S cyborg"), Lines { "S cyborg SignOn" });
    EXPECT_EQ(Talks(), Lines { "yo" });
}

TEST_F(PlScripts, ChatTextRules)
{
    {
        SCOPED_TRACE("a line the personal script empties goes nowhere");
        LoadWith("out=-");
        Send("secret");
        // The list ends at the personal script: once it empties the line, neither the globals, the
        // spots nor the plain plugin hear it.
        EXPECT_EQ(Calls("OutChat"), Lines { "S cyborg OutChat secret" });
        EXPECT_TRUE(Talks().empty());
    }
    {
        SCOPED_TRACE("300 characters back leave 255");
        auto* personal = static_cast<PlPreppedScriptRec*>((*m_record)->personalScript);
        ASSERT_EQ(cwCyborgOut("out=#300", "", m_window), noErr);
        // cwCyborgOut deletes the old script and prepares a new one, so a pointer taken before the
        // call must not be used after it.
        personal = static_cast<PlPreppedScriptRec*>((*m_record)->personalScript);
        ASSERT_NE(personal, nullptr);
        Send("short");
        EXPECT_EQ(Talks(), Lines { std::string(255, 'x') });
        // 256 bytes hold the longest result, 255 characters and the terminator. The same limit
        // holds for a direct call as for a line sent through the window.
        char buffer[256] = "abc";
        EXPECT_EQ(PlScriptOutChat(personal, buffer, m_window), 0);
        EXPECT_EQ(std::string(buffer), std::string(255, 'x'));
    }
    {
        SCOPED_TRACE("600 characters in arrive as 511");
        ClearProbeLog();
        std::string big(600, 'y');
        // The text is passed as a writable, zero-terminated buffer, hence the copy and the extra
        // zero. The full 600 characters stay in it; only what reaches the script is cut.
        std::vector<char> buffer(big.begin(), big.end());
        buffer.push_back(0);
        EXPECT_EQ(PlScriptInChat(static_cast<PlPreppedScriptRec*>((*m_record)->personalScript), 7, buffer.data(), m_window), 0);
        EXPECT_EQ(ProbeLines("S cyborg InChat"), Lines { "S cyborg InChat 7 " + std::string(511, 'y') });
    }
}

TEST_F(PlScripts, AnIncomingLineEmptiedBySpotScriptStopsTheRestAndIsNotShown)
{
    LoadWith("c=1", "in=-||");
    Enter(2, "Bea");
    ClearProbeLog();
    Say(2, "psst");
    // The personal script and both globals come before the spots and have already heard the line.
    // Spot 11 empties it, so spots 12 and 13 and the plain plugin are not called.
    EXPECT_EQ(Calls("InChat"), (Lines { "S cyborg InChat 2 psst", "S G2 OutChat psst", "S G1 OutChat psst",
                                       "S Spot_11 InChat 2 psst" }));
    auto lines = LogLines(m_window);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](auto const& l) { return l.find("psst") != std::string::npos; }));
    EXPECT_EQ(FirstBalloon(2), nullptr);
}

TEST_F(PlScripts, AScriptRewritesAnIncomingLineThatTheRoomShows)
{
    LoadWith("in=LOUDER");
    Enter(2, "Bea");
    Say(2, "quiet");
    ASSERT_NE(FirstBalloon(2), nullptr);
    // The balloon text is a Pascal string as well, with its length in text[0].
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(FirstBalloon(2)->text + 1), FirstBalloon(2)->text[0]), "LOUDER");
}

// Here spot 11's script changes the state asked for on spot 12, since a script sees the changes of
// every spot. The request is 1 both times, so a result of 2 or 0 can only come from the script's
// value after clamping.
TEST_F(PlScripts, StateChangesAreClampedAfterTheScripts)
{
    LoadWith("", "state=99||");
    ASSERT_EQ(Spot(12)->highestState, 2);
    CwSetSpotState(m_record, 12, 1, false);
    // The script turns 1 into 99, which is cut to the highest state, 2.
    EXPECT_EQ(Spot(12)->currentState, 2);
    // All spot scripts go first, so that the one answering 99 can't take part in the second round.
    // Only spot 11 gets a new one, and its -3 ends as 0.
    chat::DeleteSpotScripts(m_record);
    (void)CwScPrepScript("Python", "Spot_11", "", "state=-3", &Spot(11)->preparedScript, m_window);
    CwSetSpotState(m_record, 12, 1, false);
    EXPECT_EQ(Spot(12)->currentState, 0);
}

TEST_F(PlScripts, AScriptThatStopsTheDrawingEndsItThere)
{
    LoadWith("", "||");
    Enter(2, "Bea");
    Say(2, "a balloon");
    ASSERT_NE(FirstBalloon(2), nullptr);
    // The balloon must exist before the drawing is stopped, so spot 12 starts with a harmless
    // script and gets the stopping one only now. The old script is deleted before its pointer is
    // overwritten.
    CwScDelete(&Spot(12)->preparedScript, m_window);
    ASSERT_EQ(CwScPrepScript("Python", "Spot_12", "", "stop=1", &Spot(12)->preparedScript, m_window), 0);
    chat::DirtyWholeView(m_record);
    ClearProbeLog();
    (void)cwRenderRoom(m_window);
    // Spot 12 lets layer 0 pass, so spot 13 still draws there. In layer 1 it stops the drawing,
    // and spot 13 gets no second call.
    EXPECT_EQ(ProbeLines("S "), (Lines { "S Spot_11 Render 0", "S Spot_12 Render 0", "S Spot_13 Render 0",
                                        "S Spot_11 Render 1", "S Spot_12 Render 1" }));
    EXPECT_EQ(FirstBalloon(2), nullptr) << "the balloons go when the drawing stops before them";
    // The probe leaves red behind when it stops; its caller's colour comes back.
    platform::GWorldSaver saver;
    SetGWorld(View(), nullptr);
    // Blue differs from the red the probe leaves, so a colour that was not restored would show in
    // both components checked below.
    RGBColor const blue { 0, 0, 0xFFFF };
    RGBForeColor(&blue);
    uint8_t stop = 0;
    GrafPtr port = nullptr;
    GetPort(&port);
    EXPECT_EQ(PlScriptRender(Spot(12)->preparedScript, 1, port, nullptr, m_window, &stop), 0);
    EXPECT_EQ(stop, 1);
    RGBColor now {};
    GetForeColor(&now);
    EXPECT_EQ(now.blue, 0xFFFF);
    EXPECT_EQ(now.red, 0);
}

TEST_F(PlScripts, AHandledEventStopsAtTheScriptThatTookIt)
{
    // Spot 12 takes mouse clicks and G1 takes keys. As G2 is called before G1, a key passes all
    // the spots and G2 before it is taken.
    LoadWith("c=1", "|handle=down|", "handle=key");
    // Point holds the vertical value first, so { 300, 500 } is logged as "500,300". The place lies
    // outside all three spots, yet their scripts get the event.
    chat::ClickRoom(m_record, Point { 300, 500 }, false);
    EXPECT_EQ(Calls(), (Lines { "S Spot_11 Event down 500,300 0", "S Spot_12 Event down 500,300 0" }));
    EXPECT_TRUE(Sent("UsMv").empty()) << "a handled click does not walk";
    ClearProbeLog();
    EventRecord e { keyDown, uintptr_t('a'), 0, {}, 0 };
    Boolean handled = false;
    (void)cwEvKeyDown(m_window, 0, &e, &handled);
    // The personal script is last in line for keys, so G1 handling the key keeps it from being
    // called.
    EXPECT_EQ(ProbeLines("S cyborg").size(), 0u);
    EXPECT_EQ(ProbeLines("S G1 Event").size(), 1u);
}

// Each case prepares a script of its own, outside the room's lists, that throws in one entry
// point. The exception must not leave the PlScript call: it becomes a line in the window's log and
// a result of 0.
TEST_F(PlScripts, AnExceptionInAScriptCallIsLoggedAndTheNextEventStillArrives)
{
    struct Case {
        char const* entry;
        char const* message;
        std::function<int32_t(PlPreppedScriptRec*, WindowRef)> call;
    } const cases[] = {
        { "Event", "Exception has occured sending event to script",
          [](PlPreppedScriptRec* s, WindowRef w) {
              EventRecord e { keyDown, 'a', 0, {}, 0 };
              uint8_t h = 0;
              return PlScriptEvent(s, &e, w, &h);
          } },
        { "SignOn", "Exception has occured sending signOn to script", [](auto s, auto w) { return PlScriptSignOn(s, w); } },
        { "Render", "Exception has occured sending Render to script",
          [](auto s, auto w) { uint8_t stop = 0; return PlScriptRender(s, 0, nullptr, nullptr, w, &stop); } },
        { "Enter", "Exception has occured sending Enter to script", [](auto s, auto w) { return PlScriptEnter(s, 3, w); } },
        { "Leave", "Exception has occured sending leave to script", [](auto s, auto w) { return PlScriptLeave(s, 3, w); } },
        { "InChat", "Exception has occured sending InChat to script",
          [](auto s, auto w) { char t[256] = "x"; return PlScriptInChat(s, 3, t, w); } },
        { "OutChat", "Exception has occured sending OutChat to script",
          [](auto s, auto w) { char t[256] = "x"; return PlScriptOutChat(s, t, w); } },
        { "SpotHit", "Exception has occured sending SpotHit to script", [](auto s, auto w) { return PlScriptSpotHit(s, 1, w); } },
        { "SpotHitEx", "Exception has occured sending SpotHitEx to script",
          [](auto s, auto w) { return PlScriptSpotHitEx(s, 1, w); } },
        { "StateChange", "Exception has occured sending StateChange to script",
          [](auto s, auto w) { int16_t st = 1; return PlScriptStateChange(s, 1, &st, w); } },
    };
    LoadWith("");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.entry);
        PlPreppedScriptRec* script = nullptr;
        ASSERT_EQ(PlPrepScript("Python", "t", "t", (std::string("throw=") + c.entry).c_str(), &script, m_window), 0);
        ASSERT_NE(script, nullptr);
        EXPECT_EQ(c.call(script, m_window), 0);
        // The second call shows that a script is not switched off after throwing.
        EXPECT_EQ(c.call(script, m_window), 0);
        EXPECT_EQ(ProbeLines(std::string("S t ") + c.entry).size(), 2u) << "still called after it threw";
        auto lines = LogLines(m_window);
        // The window's log is not cleared between cases. The count stays at 2 because each entry
        // point has its own message and whole lines are compared.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("*** ") + c.message), 2);
        EXPECT_EQ(PlScriptDelete(script, m_window), 0);
        // ProbeLines matches the start of a line, so "S t SpotHit" would also find SpotHitEx lines
        // if the log were carried over.
        ClearProbeLog();
    }
}

TEST_F(PlScripts, PreparingFindsThePluginOfTheLanguage)
{
    LoadWith("");
    // A pointer that is not null to begin with shows that a refused script sets it to null, while
    // the plugin's own code, here 7, is returned.
    PlPreppedScriptRec* script = reinterpret_cast<PlPreppedScriptRec*>(1);
    EXPECT_EQ(PlPrepScript("Python", "r", "r", "refuse=7", &script, m_window), 7);
    EXPECT_EQ(script, nullptr);
    // A language that no plugin runs is not an error: the result is 0 and the script null. Callers
    // therefore have to check the pointer as well as the result.
    EXPECT_EQ(PlPrepScript("Probe", "p", "p", "x=1", &script, m_window), 0) << "no plugin runs it";
    EXPECT_EQ(script, nullptr);
    EXPECT_EQ(PlPrepScript("python", "p", "p", "x=1", &script, m_window), 0) << "the language matches exactly";
    EXPECT_EQ(script, nullptr);
    // No window is passed here or to the delete below, and both still work: the script ends up
    // with the fixture's window and its Del line is logged.
    ASSERT_EQ(PlPrepScript("Python", "ok", "ok.py", "x=1", &script, nullptr), 0);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->window, m_window) << "a script keeps the window it was made in";
    EXPECT_STREQ(script->language, "Python");
    EXPECT_EQ(PlScriptDelete(script, nullptr), 0);
    EXPECT_EQ(ProbeLines("S ok"), (Lines { "S ok Prep ok.py x=1", "S ok Del" }));
}

// LoadWith is not called, so the window has no plugins. Preparing then fails with -50, unlike an
// unknown language with plugins loaded, which gives 0.
TEST_F(PlScripts, WithoutPluginsEveryScriptCallAnswersMinus50)
{
    PlPreppedScriptRec* script = nullptr;
    EXPECT_EQ(PlPrepScript("Python", "a", "a", "x", &script, m_window), -50);
    EXPECT_EQ(PlScriptSignOn(nullptr, m_window), -50);
    EXPECT_EQ(PlScriptEnter(nullptr, 1, m_window), -50);
    char text[256] = "x";
    EXPECT_EQ(PlScriptOutChat(nullptr, text, m_window), -50);
    EXPECT_EQ(PlScriptDelete(nullptr, m_window), -50);
}

TEST_F(PlScripts, TheWindowsScriptsEndBeforeItsTable)
{
    LoadWith("c=1");
    CwKillPluginRefs(m_window);
    Lines dels = ProbeLines("S ");
    // Only the set of deleted scripts matters here, not their order. Each of the six is deleted
    // once; capitals sort before small letters, so "S cyborg Del" comes last.
    std::sort(dels.begin(), dels.end());
    EXPECT_EQ(dels, (Lines { "S G1 Del", "S G2 Del", "S Spot_11 Del", "S Spot_12 Del", "S Spot_13 Del", "S cyborg Del" }));
    // The pointers must be cleared along with the scripts, or later events would reach deleted
    // ones.
    EXPECT_EQ((*m_record)->personalScript, nullptr);
    EXPECT_EQ((*m_record)->globalScripts, nullptr);
}

TEST_F(PlScripts, ASpotScriptSeesTheOwnUserEnterOnceTheRoomIsReady)
{
    LoadWith("", "||");
    (*m_record)->roomReady = kCwRoomDescLoaded;
    // The description alone is not enough. Only when the own user, number 1 here, has entered as
    // well do the spot scripts get their Enter.
    chat::ScriptsRoomReady(m_record);
    EXPECT_TRUE(ProbeLines("S Spot_11 Enter").empty()) << "no user entered yet";
    (*m_record)->roomReady |= kCwRoomUserEntered;
    chat::ScriptsRoomReady(m_record);
    EXPECT_EQ(ProbeLines("S Spot_1"), (Lines { "S Spot_11 Enter 1", "S Spot_12 Enter 1", "S Spot_13 Enter 1" }));
}

// Every OutChat call makes the script say "again", which starts another OutChat call inside the
// first, so one line would go on without end. Four calls run in all, counting the one for "first".
// The next say is refused with a single log line, and four Talks go out.
TEST_F(PlScripts, ScriptEventsStartedByScriptsStopAtFourDeep)
{
    LoadWith("say=again");
    Send("first");
    // The first line and four nested ones reach the personal script; the fifth say is dropped.
    EXPECT_EQ(ProbeLines("S cyborg OutChat").size(), 4u);
    auto lines = LogLines(m_window);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto const& l) { return l.find("nested too deeply") != std::string::npos; }),
              1);
    EXPECT_EQ(Talks().size(), 4u);
}

// The blocks depend on their order, as each starts from the files and the script the one before
// left behind.
TEST_F(PlScripts, ThePersonalScriptFile)
{
    namespace fs = std::filesystem;
    std::string const shipped = CwCyborgDefaultPath();
    {
        SCOPED_TRACE("neither file: no script and nothing said");
        LoadWith("");
        EXPECT_EQ((*m_record)->personalScript, nullptr);
        EXPECT_FALSE(fs::exists(CwCyborgPath()));
    }
    {
        SCOPED_TRACE("the first run copies the shipped script with one zero byte");
        fs::create_directories(fs::path(shipped).parent_path());
        std::ofstream(shipped) << "c=shipped";
        // With no personal file yet, loading copies the shipped one to CwCyborgPath() and then
        // prepares the script from it.
        ASSERT_EQ(CwLoadCyborg(m_window), noErr);
        EXPECT_EQ(ReadAll(CwCyborgPath()), std::string("c=shipped") + '\0');
        ASSERT_NE((*m_record)->personalScript, nullptr);
        EXPECT_EQ(ProbeLines("S cyborg Prep"), Lines { "S cyborg Prep cyborg.py c=shipped" });
        EXPECT_TRUE(Logged(m_window, "Cyborg loaded"));
    }
    {
        SCOPED_TRACE("the editor's save writes, then reloads");
        ClearProbeLog();
        ASSERT_EQ(cwCyborgOut("x=1", "Cyborg.py", m_window), noErr);
        EXPECT_EQ(ReadAll(CwCyborgPath()), std::string("x=1") + '\0');
        // The old script is deleted before the new one is prepared, so two personal scripts never
        // exist side by side.
        EXPECT_EQ(ProbeLines("S cyborg"), (Lines { "S cyborg Del", "S cyborg Prep cyborg.py x=1" }));
        auto lines = LogLines(m_window);
        // One of the two lines comes from the load in the block before.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cyborg loaded"), 2);
        EXPECT_STREQ(*(*m_record)->personalScriptText, "x=1");
    }
    {
        SCOPED_TRACE("a refused script leaves the text without a script");
        // The save and the reload count as successful even though the plugin refuses the script.
        // The text is kept in the file and in the record; only the script is null.
        ASSERT_EQ(cwCyborgOut("refuse=3", "Cyborg.py", m_window), noErr);
        EXPECT_EQ((*m_record)->personalScript, nullptr);
        EXPECT_STREQ(*(*m_record)->personalScriptText, "refuse=3");
    }
    {
        SCOPED_TRACE("a text too large to load again is not saved over the file");
        // The zero byte counts towards the limit: kCwCyborgMaxSize characters would make a file
        // one byte too large, so nothing is written and the previous text stays. One character
        // fewer fills the limit exactly and is accepted below.
        EXPECT_EQ(cwCyborgOut(std::string(kCwCyborgMaxSize, '#').c_str(), "Cyborg.py", m_window), paramErr);
        EXPECT_EQ(ReadAll(CwCyborgPath()), std::string("refuse=3") + '\0');
        EXPECT_EQ(cwCyborgSave(std::string(kCwCyborgMaxSize - 1, '#').c_str()), noErr);
        EXPECT_EQ(fs::file_size(CwCyborgPath()), kCwCyborgMaxSize);
    }
    {
        SCOPED_TRACE("a file too large is refused and said so, the old script gone");
        std::ofstream(CwCyborgPath()) << std::string(kCwCyborgMaxSize + 1, '#');
        EXPECT_NE(CwLoadCyborg(m_window), noErr);
        EXPECT_EQ((*m_record)->personalScript, nullptr);
    }
}

TEST_F(PlScripts, ANewPluginTableKeepsTheRoomsScripts)
{
    LoadWith("c=1");
    // Setting up the plugins again must not cost the room its scripts: spot 12 and the globals
    // still have theirs, and a hit still arrives.
    CwSetPluginRefs(m_window);
    ASSERT_NE(Spot(12)->preparedScript, nullptr);
    ASSERT_NE((*m_record)->globalScripts, nullptr);
    ClearProbeLog();
    chat::ScriptsSpotHit(m_record, 12);
    // The space after SpotHit keeps the SpotHitEx line, which the same click causes, out of the
    // comparison.
    EXPECT_EQ(ProbeLines("S Spot_12 SpotHit "), Lines { "S Spot_12 SpotHit 12" });
}
