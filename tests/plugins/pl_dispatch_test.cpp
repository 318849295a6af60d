// The chat window's events as plugins receive them: results, guards, the window a line belongs
// to, and what a plugin may and may not change.

#include "plugins/pl_fixture.h"

#include "platform/event/event_wait.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"

#include <algorithm>

using namespace plugins;

namespace {

std::string TalkText(testsupport::WorldMessageRec const& m)
{
    return m.payload.empty() ? std::string() : std::string(m.payload.begin() + 1, m.payload.begin() + 1 + m.payload[0]);
}

}

TEST_F(PlTalk, ResultsFollowEachHooksRule)
{
    std::string const a = Install("a", "probe_a");
    Install("b", "probe_b");
    Load();
    Enter(2, "Bea");
    Handle table = CwGetPiRefcons(m_window);
    ASSERT_NE(table, nullptr);

    {
        SCOPED_TRACE("an incoming line consumed by the first");
        Control(a)->consumeCode = kBrmEventInChat;
        ClearProbeLog();
        Say(2, "secret words");
        EXPECT_EQ(ProbeLines("Probe A InChat"), std::vector<std::string> { "Probe A InChat 0 2 secret words" });
        EXPECT_TRUE(ProbeLines("Probe B InChat").empty());
        auto lines = LogLines(m_window);
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](auto const& l) { return l.find("secret words") != std::string::npos; }));
        EXPECT_EQ(PlInChat(m_window, 2, "more"), -128);
        Control(a)->consumeCode = 255;
    }
    {
        SCOPED_TRACE("idle answered 5 by the first");
        Control(a)->idleResult = 5;
        ClearProbeLog();
        EXPECT_EQ(PlNullEvent(m_window), 5);
        EXPECT_EQ(ProbeLines("Probe A Idle").size(), 1u);
        EXPECT_TRUE(ProbeLines("Probe B Idle").empty());
        Control(a)->idleResult = 0;
        ClearProbeLog();
        EXPECT_EQ(PlNullEvent(m_window), 0);
        EXPECT_EQ(ProbeLines("Probe B Idle").size(), 1u);
    }
    {
        SCOPED_TRACE("avatar drawn by the first");
        Control(a)->setHandled = 1;
        ClearProbeLog();
        uint8_t handled = 0;
        GrafPtr port = nullptr;
        GetPort(&port);
        PlAvatarRender(2, Point { 200, 200 }, m_window, port, &handled);
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(ProbeLines("Probe B AvatarRender").size(), 1u);
        // The room renderer leaves a handled avatar to the plugin.
        Control(a)->setHandled = 0;
    }
    {
        SCOPED_TRACE("status space");
        ClearProbeLog();
        EXPECT_EQ(PlDrawStatus(m_window), 0);
        EXPECT_TRUE(ProbeLog().empty());
        Rect r { 10, 300, 22, 340 };
        EXPECT_EQ(PlSetStatRect(m_window, 1, &r), 0);
        EXPECT_EQ(PlSetStatRect(m_window, 2, &r), 0); // Past the count: ignored.
        EXPECT_EQ(PlDrawStatus(m_window), 0);
        EXPECT_EQ(ProbeLog(), std::vector<std::string> { "Probe B DrawStatus 1 40" });
    }
    {
        SCOPED_TRACE("room change, enter and leave reach both");
        ClearProbeLog();
        EXPECT_EQ(PlChangeRoom(m_window), 0);
        Enter(3, "Cy");
        Deliver("RmLv", IdPayload(3));
        std::vector<std::string> room;
        for (auto const& l : ProbeLog())
            if (l.find("Idle") == std::string::npos && l.find("AvatarRender") == std::string::npos
                && l.find("DrawStatus") == std::string::npos)
                room.push_back(l);
        EXPECT_EQ(room, (std::vector<std::string> { "Probe A ChangeRoom 0", "Probe B ChangeRoom 1", "Probe A Enter 0 3",
                                                    "Probe B Enter 1 3", "Probe A Leave 0 3", "Probe B Leave 1 3" }));
    }
}

TEST_F(PlTalk, AnIdleHookThatThrowsIsDisabledInEveryWindow)
{
    struct Case {
        char const* event;
        char const* text;
    };
    Case const cases[] = {
        { "Idle", "null even" },
        { "DrawStatus", "status display" },
        { "AvatarRender", "avatar render" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.event);
        // A bundle of its own each time: a path loaded once stays loaded, with its state.
        std::string const a = Install(std::string("a") + c.event, "probe_a");
        Load();
        WindowRef other = Open();
        gCwActiveWin = m_window;
        std::strcpy(Control(a)->throwOn, c.event);
        Rect r { 10, 300, 22, 340 };
        (void)PlSetStatRect(m_window, 0, &r);
        (void)PlSetStatRect(other, 0, &r);
        uint8_t handled = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (WindowRef w : { m_window, other }) {
                (void)PlNullEvent(w);
                (void)PlDrawStatus(w);
                (void)PlAvatarRender(2, Point { 100, 100 }, w, nullptr, &handled);
            }
        }
        std::string const line = std::string("*** Probe A threw exception during plugin ") + c.text
            + " processing. Disabling status display for plugin.";
        auto lines = LogLines(m_window);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(ProbeLines(std::string("Probe A ") + c.event).size(), 1u);
        if (std::strcmp(c.event, "Idle") == 0) {
            // The plugin loses its chat events with its idle time, in every window.
            ClearProbeLog();
            EXPECT_EQ(PlInChat(other, 2, "hello"), 0);
            EXPECT_TRUE(ProbeLog().empty());
        }
        // Its other entry points still work.
        ClearProbeLog();
        (void)PlEnter(5, other);
        EXPECT_EQ(ProbeLog(), std::vector<std::string> { "Probe A Enter 256 5" });
        (void)CwClose(other);
        PlTerminate();
        PlResetForTest();
        std::filesystem::remove_all(Folder());
        CwSetPluginRefs(m_window);
    }
}

TEST_F(PlTalk, RoomEventsThatThrowAreLoggedEachTime)
{
    std::string const a = Install("a", "probe_a");
    Load();
    std::strcpy(Control(a)->throwOn, "Enter");
    for (uint32_t id = 2; id <= 4; ++id)
        Enter(id, "U" + std::to_string(id));
    auto lines = LogLines(m_window);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** Exception has occured sending user enter to plugin"), 3);
    EXPECT_EQ(ProbeLines("Probe A Enter").size(), 3u);
    EXPECT_NE(User(4), nullptr);
}

TEST_F(PlTalk, OutgoingLinesMayBeRewrittenOrDropped)
{
    std::string const a = Install("a", "probe_a");
    Load();
    std::strcpy(Control(a)->rewrite, "HELLO");
    ASSERT_EQ(CwSendChat(m_window, reinterpret_cast<uint8_t const*>("\x05hello"), true), noErr);
    auto talk = Sent("Talk");
    ASSERT_EQ(talk.size(), 1u);
    EXPECT_EQ(TalkText(talk[0]), "HELLO");
    EXPECT_EQ(ProbeLines("Probe A OutChat"), std::vector<std::string> { "Probe A OutChat 0 hello" });

    // An emptied line is not sent.
    std::strcpy(Control(a)->rewrite, "-");
    ASSERT_EQ(CwSendChat(m_window, reinterpret_cast<uint8_t const*>("\x05hello"), true), noErr);
    EXPECT_EQ(Sent("Talk").size(), 1u);

    // A rewrite past 255 characters (within the 512 bytes a plugin is given) reaches the world
    // cut to 255, and harms nothing.
    std::memset(Control(a)->rewrite, 'w', 511);
    Control(a)->rewrite[511] = 0;
    ASSERT_EQ(CwSendChat(m_window, reinterpret_cast<uint8_t const*>("\x02hi"), true), noErr);
    talk = Sent("Talk");
    ASSERT_EQ(talk.size(), 2u);
    EXPECT_EQ(TalkText(talk[1]), std::string(255, 'w'));

    // A plugin's own line passes the plugins too, and goes out as talk.
    Control(a)->rewrite[0] = 0;
    ClearProbeLog();
    EXPECT_EQ(Api(a, 0)->DVBR_Say(std::string(300, 's').c_str()), noErr);
    talk = Sent("Talk");
    ASSERT_EQ(talk.size(), 3u);
    EXPECT_EQ(TalkText(talk[2]), std::string(255, 's'));
    EXPECT_EQ(ProbeLines("Probe A OutChat").size(), 1u);

    // A plugin that throws loses the line; the exception reaches the caller's guard.
    std::strcpy(Control(a)->throwOn, "OutChat");
    EXPECT_ANY_THROW((void)CwSendChat(m_window, reinterpret_cast<uint8_t const*>("\x03" "bye"), true));
    EXPECT_EQ(Sent("Talk").size(), 3u);
}

TEST_F(PlTalk, IncomingLinesReachPluginsWithTheirOwnWindow)
{
    std::string const a = Install("a", "probe_a");
    Load();
    WindowRef other = Open();
    gCwActiveWin = m_window;
    // A plugin that scribbles over the whole block it was given harms no one.
    Control(a)->writeInChat = 1;
    ClearProbeLog();
    EXPECT_EQ(PlInChat(other, 9, std::string(600, 'q').c_str()), 0);
    EXPECT_EQ(ProbeLog(), std::vector<std::string> { "Probe A InChat 256 9 " + std::string(511, 'q') });
    ClearProbeLog();
    Say(0, "from the world");
    EXPECT_EQ(ProbeLines("Probe A InChat"), std::vector<std::string> { "Probe A InChat 0 0 from the world" });
    EXPECT_TRUE(Logged(m_window, "from the world"));
}

TEST_F(PlTalk, APluginsPenAndColoursDoNotOutliveItsCall)
{
    std::string const a = Install("a", "probe_a");
    Load();
    Control(a)->redPen = 1;
    platform::GWorldSaver saver;
    SetGWorld(View(), nullptr);
    RGBColor const blue { 0, 0, 0xFFFF };
    RGBForeColor(&blue);
    PenSize(1, 1);
    uint8_t handled = 0;
    GrafPtr port = nullptr;
    GetPort(&port);
    (void)PlAvatarRender(2, Point { 100, 100 }, m_window, port, &handled);
    RGBColor fore {};
    GetForeColor(&fore);
    PenState pen {};
    GetPenState(&pen);
    EXPECT_EQ(fore, blue);
    EXPECT_EQ(pen.pnSize.h, 1);
    EXPECT_EQ(ProbeLines("Probe A AvatarRender").size(), 1u);
}

TEST_F(PlTalk, ADamagedListDisablesEveryPlugin)
{
    Install("a", "probe_a");
    Install("b", "probe_b");
    Load();
    // The second record's handle is lost.
    PlModuleHdl& slot = reinterpret_cast<PlModuleHdl*>(*gPlModuleList + std::max(sizeof(uint32_t), alignof(PlModuleHdl)))[1];
    std::unique_ptr<char*, void (*)(Handle)> lost(reinterpret_cast<Handle>(slot), DisposeHandle);
    slot = nullptr;
    EXPECT_EQ(PlNullEvent(m_window), 0);
    EXPECT_EQ(PlNullEvent(m_window), 0);
    auto lines = LogLines(m_window);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** Plugin tracking record corrupted.  Disabling plugins."), 1);
    EXPECT_EQ(PlCount(), 0u);
    EXPECT_EQ(ProbeLog(), std::vector<std::string> { "Probe A Idle 0" });
    ClearProbeLog();
    (void)PlEnter(2, m_window);
    (void)PlDrawStatus(m_window);
    EXPECT_TRUE(ProbeLog().empty());
}

// The idle pass finds the window's table once and keeps it only while no table is made or
// released: a rebuilt table is the one told next, and a released one is never read again.
TEST_F(PlTalk, IdlePassesFollowTheWindowsTableAcrossRebuildsAndRelease)
{
    Install("a", "probe_a");
    Load();
    EXPECT_EQ(plugins::PlNullEvent(m_window), 0);
    EXPECT_EQ(ProbeLines("Probe A Idle"), (std::vector<std::string> { "Probe A Idle 0" }));
    CwSetPluginRefs(m_window);
    ClearProbeLog();
    EXPECT_EQ(plugins::PlNullEvent(m_window), 0);
    EXPECT_EQ(ProbeLines("Probe A Idle"), (std::vector<std::string> { "Probe A Idle 256" }));
    CwKillPluginRefs(m_window);
    ClearProbeLog();
    EXPECT_EQ(plugins::PlNullEvent(m_window), 0);
    EXPECT_TRUE(ProbeLines("Probe A Idle").empty());
}

// A plugin cannot say when it next needs its idle call: while one takes them, the loop's waits
// stay short; with no plugins left they may last as long as the rest of the program allows.
TEST_F(PlTalk, PluginsTakingIdleCallsKeepTheWaitsShort)
{
    Install("a", "probe_a");
    Load();
    (void)plugins::PlNullEvent(m_window);
    bool bounded = false;
    EXPECT_LE(platform::EvBoundWait(60000, &bounded), 250);
    EXPECT_TRUE(bounded);
    plugins::PlTerminate();
    plugins::PlResetForTest();
    (void)plugins::PlNullEvent(m_window);
    EXPECT_EQ(platform::EvBoundWait(60000, &bounded), 60000);
}
