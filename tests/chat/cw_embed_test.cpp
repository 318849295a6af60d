// A spot state's embedded object and the chat window: what the window asks of a browser-plugin
// host that does give an instance (a small host of the test's own, installed the way the plugin
// manager installs the real one), and that without an instance nothing is asked but the start.

#include "chat/cw_served_room.h"

#include "chat/cw_connect.h"
#include "chat/cw_plugins.h"
#include "chat/cw_render.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "platform/event/event.h"

#include <string>
#include <vector>

namespace {

constexpr char const* kEmbedRoom =
    "<roomdesc width=512 height=384>\r"
    "<spot id=1 nomove toggle trgt=1 poly=10,10:110,10:110,90:10,90>"
    "<state id=0><embed src=movie.bin type=application/x-anything>"
    "<param name=loop val=yes></param></embed></state>\r"
    "<state id=1></state>\r</spot>\r"
    "</roomdesc>\r";

// What the test's host was asked.
struct HostRec {
    bool give = true;        // Whether npNew makes an instance.
    bool takeClick = false;
    int32_t keyAnswer = 0;
    std::vector<std::string> calls;
    std::string mime, base, src;
    Rect frame {};
    std::vector<std::string> params;
    Rect box {};
    Point origin {};
};
HostRec g_host;
int g_instance;

void* HostNew(char const* mime, char const* base, char const* src, Rect const* frame, uint16_t count,
    char const* const* names, char const* const* values)
{
    g_host.calls.push_back("new");
    g_host.mime = mime;
    g_host.base = base;
    g_host.src = src;
    g_host.frame = *frame;
    for (uint16_t i = 0; i < count; ++i)
        g_host.params.push_back(std::string(names[i]) + "=" + values[i]);
    return g_host.give ? &g_instance : nullptr;
}

void HostEnd(void* instance)
{
    g_host.calls.push_back(instance == &g_instance ? "end" : "end?");
}

void HostRender(void* instance, GrafPtr, Rect const* r, RgnHandle)
{
    g_host.calls.push_back(instance == &g_instance ? "render" : "render?");
    g_host.box = *r;
}

bool HostMouseDown(void*, Point)
{
    g_host.calls.push_back("down");
    return g_host.takeClick;
}

int32_t HostMouseUp(void*, EventRecord const*)
{
    g_host.calls.push_back("up");
    return 0;
}

int32_t HostKeyDown(void*, EventRecord const*)
{
    g_host.calls.push_back("key");
    return g_host.keyAnswer;
}

void HostUpdate(void*, int16_t h, int16_t v)
{
    g_host.calls.push_back("update");
    g_host.origin = Point { v, h };
}

void HostNull(void*, int16_t, Point, Rect const* r, int16_t, int16_t)
{
    g_host.calls.push_back("null");
    g_host.box = *r;
}

CwNpCallsRec const kHost { HostNew, HostEnd, HostRender, HostMouseDown, HostMouseUp, HostKeyDown, HostUpdate, HostNull };

size_t Count(std::string const& call)
{
    size_t n = 0;
    for (std::string const& c : g_host.calls)
        n += c == call;
    return n;
}

class CwEmbedTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        m_http.ServeFile("/media/np.rmd", kEmbedRoom, 1700000000);
        CwOpenLog(m_window);
        g_host = HostRec {};
        CwSetNpCalls(&kHost);
    }

    void TearDown() override
    {
        CwServedRoomFixture::TearDown();
        CwSetNpCalls(nullptr);
    }

    void LogOn()
    {
        m_world.ServeRooms({ { 1, 512, 384, "Objects", "np.rmd", 0 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && Spot() && Count("new") == 1; }));
        Run([] { return false; }, 20);
    }

    CwSpotRec* Spot() const { return chat::FindSpot(m_record, 1); }

    EventRecord At(int16_t what, int16_t h, int16_t v)
    {
        platform::PortSaver saver;
        SetPortWindowPort(m_window);
        Rect view = (*m_record)->viewRect;
        EventRecord event {};
        event.what = what;
        event.where = { int16_t(view.top + v), int16_t(view.left + h) };
        LocalToGlobal(&event.where);
        return event;
    }
};

}

TEST_F(CwEmbedTest, AnInstanceHearsOfEverythingThatConcernsIt)
{
    LogOn();
    Rect const view = (*m_record)->viewRect;
    EXPECT_EQ(g_host.mime, "application/x-anything");
    EXPECT_EQ(g_host.base, m_http.Url("/media/"));
    EXPECT_EQ(g_host.src, m_http.Url("/media/movie.bin"));
    EXPECT_EQ(g_host.frame, (Rect { int16_t(view.top + 10), int16_t(view.left + 10), int16_t(view.top + 90), int16_t(view.left + 110) }));
    EXPECT_EQ(g_host.params, (std::vector<std::string> { "loop=yes", "height=80", "width=100", "src=movie.bin" }));
    EXPECT_EQ(LogCount("Plugin failed"), 0u);

    // Idle time, drawing into the room and the window's update.
    g_host.calls.clear();
    (void)chat::Heartbeat(m_window); // Ignored: checked through the host.
    EXPECT_EQ(Count("null"), 1u);
    EXPECT_EQ(g_host.box, (Rect { 10, 10, 90, 110 }));
    chat::DirtyWholeView(m_record);
    chat::DrawDirty(m_record);
    EXPECT_EQ(Count("render"), 1u);
    cwDrawWindow(m_window);
    EXPECT_EQ(Count("update"), 1u);
    EXPECT_EQ(g_host.origin, (Point { view.top, view.left }));

    // Keys while the entry is inactive: one the instance takes goes no further.
    (*m_record)->entryActive = 0;
    EventRecord key = At(keyDown, 0, 0);
    key.message = 'a';
    Boolean handled = false;
    g_host.keyAnswer = 1;
    (void)cwEvKeyDown(m_window, 0, &key, &handled); // Ignored: always noErr.
    EXPECT_EQ(Count("key"), 1u);
    EXPECT_FALSE((*m_record)->entryActive);
    g_host.keyAnswer = 0;
    (void)cwEvKeyDown(m_window, 0, &key, &handled); // Ignored: always noErr.
    EXPECT_EQ(Count("key"), 2u);
    EXPECT_TRUE((*m_record)->entryActive) << "a key nobody took activates the entry";

    // A click the instance takes leaves the spot alone; the mouse-up reaches it as well.
    g_host.takeClick = true;
    EventRecord down = At(mouseDown, 50, 50);
    (void)cwEvMouseDown(m_window, inContent, &down, &handled); // Ignored: always noErr.
    EventRecord up = At(mouseUp, 50, 50);
    (void)cwEvMouseUp(m_window, inContent, &up, &handled); // Ignored: always noErr.
    EXPECT_EQ(Count("down"), 1u);
    EXPECT_EQ(Count("up"), 1u);
    Run([] { return false; }, 40);
    EXPECT_EQ(Spot()->currentState, 0);

    // A click it leaves works the spot: the next state has no object, so the instance ends.
    g_host.takeClick = false;
    (void)cwEvMouseDown(m_window, inContent, &down, &handled); // Ignored: always noErr.
    ASSERT_TRUE(Run([&] { return Spot()->currentState == 1; }));
    EXPECT_EQ(Count("end"), 1u);
    EXPECT_EQ(Spot()->states->pluginInstance, nullptr);
}

TEST_F(CwEmbedTest, WithoutAnInstanceThePluginFailedAndNothingElseIsAsked)
{
    g_host.give = false;
    LogOn();
    EXPECT_EQ(LogCount("Plugin failed"), 1u);
    EXPECT_TRUE(LogHas("*** Error -50"));
    g_host.calls.clear();
    (void)chat::Heartbeat(m_window); // Ignored: checked through the host.
    chat::DirtyWholeView(m_record);
    chat::DrawDirty(m_record);
    cwDrawWindow(m_window);
    Boolean handled = false;
    EventRecord down = At(mouseDown, 50, 50);
    (void)cwEvMouseDown(m_window, inContent, &down, &handled); // Ignored: always noErr.
    ASSERT_TRUE(Run([&] { return Spot()->currentState == 1; }));
    EXPECT_EQ(g_host.calls, std::vector<std::string> {}) << "only an instance is asked";
}
