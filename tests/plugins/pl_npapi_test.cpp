// The browser-plugin host: embedded objects in a served room report that they cannot run while
// the room goes on working, and the browser-side table, called directly, answers as a browser
// would.

#include "plugins/pl_fixture.h"

#include "chat/cw_served_room.h"

#include "chat/cw_connect.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_spots.h"
#include "net/ca_entry.h"
#include "plugins/pl_npapi.h"
#include "support/picture_files.h"

#include <cstddef>

using namespace plugins;

namespace {

// Spot 1 covers h 10 to 110, v 10 to 90, and both its states hold an object, each of another type,
// so a click on it brings up an object not tried before. Spot 2 covers h 200 to 260, v 10 to 70,
// and its two states are empty, so a click there changes a state with no object involved. The
// points the test clicks, (50, 50) and (230, 40), lie inside these squares.
constexpr char const* kEmbedRoom =
    "<roomdesc width=512 height=384>\r"
    "<spot id=1 nomove toggle trgt=1 poly=10,10:110,10:110,90:10,90>"
    "<state id=0><embed src=movie.bin type=application/x-anything>"
    "<param name=loop val=yes></param></embed></state>\r"
    "<state id=1><embed src=other.bin type=video/x-other></embed></state>\r</spot>\r"
    "<spot id=2 nomove toggle trgt=2 poly=200,10:260,10:260,70:200,70>"
    "<state id=0></state>\r<state id=1></state>\r</spot>\r"
    "</roomdesc>\r";

class PlEmbed : public PlFixtureOf<CwServedRoomFixture> {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the next lines use the web server and the window.
        PlFixtureOf<CwServedRoomFixture>::SetUp();
        m_http.ServeFile("/media/np.rmd", kEmbedRoom, 1700000000);
        CwOpenLog(m_window);
    }

    // Returns void because the ASSERT macros leave the function with a bare return.
    void LogOn()
    {
        m_world.ServeRooms({ { 1, 512, 384, "Objects", "np.rmd", 0 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        // Opening the connection only starts the logon; the user id and the spots appear during
        // later passes, so the wait asks for all three.
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && Spot(1) && Spot(2); }))
            << ::testing::PrintToString(LogLines(m_window));
        // A predicate that never holds makes Run use up its limit of 40, which leaves time for a
        // late or repeated failure to reach the log before the test counts lines.
        Run([] { return false; }, 40);
    }

    CwSpotRec* Spot(int16_t id) const { return chat::FindSpot(m_record, id); }
    // A missing spot gives -99, which equals neither state 0 nor 1, so a wait on it fails by
    // running out and not by following a null pointer.
    int16_t State(int16_t id) const { return Spot(id) ? Spot(id)->currentState : -99; }

    // Takes h and v measured from the top left corner of the room's view. With a view whose top is
    // 20 and left is 0, Click(230, 40) makes the local point v 60, h 230.
    void Click(int16_t h, int16_t v)
    {
        platform::PortSaver saver;
        // LocalToGlobal converts through the current port, so the window's port has to be set
        // before it is called.
        SetPortWindowPort(m_window);
        Rect view = (*m_record)->viewRect;
        EventRecord event {};
        event.what = mouseDown;
        // A Point holds v before h, the reverse of this method's parameters.
        event.where = { int16_t(view.top + v), int16_t(view.left + h) };
        LocalToGlobal(&event.where);
        Boolean handled = false;
        (void)cwEvMouseDown(m_window, inContent, &event, &handled); // Ignored: always noErr.
    }
};

}

TEST_F(PlEmbed, AnEmbeddedObjectFailsOnceAndTheSpotStillWorks)
{
    Install("a", "probe_a");
    ASSERT_EQ(PlInit(), noErr);
    LogOn();
    // One line, although the room names two objects: the one in state 1 is not tried until that
    // state is shown.
    EXPECT_EQ(LogCount("Plugin failed"), 1u) << ::testing::PrintToString(LogLines(m_window));
    EXPECT_TRUE(LogHas("*** Error -50"));
    EXPECT_EQ(Spot(1)->states->pluginInstance, nullptr);

    // The spot does what it is for; its next state's object fails in its turn.
    Click(50, 50);
    ASSERT_TRUE(Run([&] { return State(1) == 1; }));
    // Run on past the state change, so that the count below would also catch a second report of
    // the same object.
    Run([] { return false; }, 40);
    EXPECT_EQ(LogCount("Plugin failed"), 2u);
    // The other spot and the room's drawing go on.
    Click(230, 40);
    ASSERT_TRUE(Run([&] { return State(2) == 1; }));
    // Still 2: spot 2 has no objects, and its change of state does not make spot 1 try its own
    // again.
    EXPECT_EQ(LogCount("Plugin failed"), 2u);
}

// ---- The browser-side table -------------------------------------------------------------------

class PlNpTable : public PlFixture { };

TEST_F(PlNpTable, TheTableIsLaidOutAsPublished)
{
    PlNpInit();
    // 42 functions behind the size and the version: 172 bytes with 4-byte pointers.
    size_t const slots = (sizeof(PlNpFuncsRec) - offsetof(PlNpFuncsRec, getURL)) / sizeof(void*);
    // Counting from getURL leaves the size, the version and any padding after them out of the sum,
    // so 42 holds for 4-byte and 8-byte pointers alike.
    EXPECT_EQ(slots, 42u);
    EXPECT_EQ(npnFuncs.size, sizeof(PlNpFuncsRec));
    EXPECT_EQ(npnFuncs.version, 16);
    // A plug-in reaches these functions by their offset, so the order matters as much as the
    // count. Counting from 0, getURLNotify is slot 14 and popPopupsEnabledState is slot 41, the
    // last one.
    EXPECT_EQ(offsetof(PlNpFuncsRec, getURLNotify), offsetof(PlNpFuncsRec, getURL) + 14 * sizeof(void*));
    EXPECT_EQ(offsetof(PlNpFuncsRec, popPopupsEnabledState), offsetof(PlNpFuncsRec, getURL) + 41 * sizeof(void*));
    // Reads the members as a plain array of pointers, so that a slot left unfilled is reported by
    // its index.
    auto const* functions = reinterpret_cast<void* const*>(reinterpret_cast<char const*>(&npnFuncs) + offsetof(PlNpFuncsRec, getURL));
    for (size_t i = 0; i < slots; ++i)
        EXPECT_NE(functions[i], nullptr) << i;
    for (void* v : gVectorTable)
        EXPECT_EQ(v, nullptr);

    // Starting at -1 shows that the two zeros are really written; variables that began at 0 would
    // pass untouched.
    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(NPN_Version(&a, &b, &c, &d), kNpNoError);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 16);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 11);
}

TEST_F(PlNpTable, TheBrowserFunctionsAnswerAsWritten)
{
    PlNpInit();
    EXPECT_STREQ(npnFuncs.userAgent(nullptr), gUserAgent);
    EXPECT_EQ(npnFuncs.getURL(nullptr, "http://127.0.0.1:1/", nullptr), kNpNoError);

    // Scripts are never run for a plug-in.
    EXPECT_EQ(npnFuncs.getURLNotify(nullptr, "javascript:alert(1)", nullptr, nullptr), kNpGenericError);
    // The scheme is matched without regard to case.
    EXPECT_EQ(npnFuncs.getURLNotify(nullptr, "JavaScript:x", nullptr, nullptr), kNpGenericError);

    // Get value: the window object for 15; 17 is written but fails; anything else fails.
    PlNpObjectRec* window = nullptr;
    EXPECT_EQ(npnFuncs.getValue(nullptr, 15, &window), kNpNoError);
    ASSERT_NE(window, nullptr);
    // The caller's reference is the single one, so the release at the end of the test frees the
    // object.
    EXPECT_EQ(window->referenceCount, 1u);
    bool yes = false;
    EXPECT_EQ(npnFuncs.getValue(nullptr, 17, &yes), kNpGenericError);
    EXPECT_TRUE(yes);
    int32_t other = 5;
    EXPECT_EQ(npnFuncs.getValue(nullptr, 16, &other), kNpGenericError);
    EXPECT_EQ(other, 5);

    // Identifiers: one per string.
    PlNpIdentifier title = npnFuncs.getStringIdentifier("title");
    // The same string gives the same pointer, which lets callers compare identifiers without
    // reading them. Case counts: "Title" is another identifier.
    EXPECT_EQ(npnFuncs.getStringIdentifier("title"), title);
    EXPECT_NE(npnFuncs.getStringIdentifier("Title"), title);
    EXPECT_TRUE(npnFuncs.identifierIsString(title));
    // The address of a local variable was never handed out as an identifier, and the answer must
    // be false for it.
    EXPECT_FALSE(npnFuncs.identifierIsString(&other));
    EXPECT_EQ(npnFuncs.getIntIdentifier(3), nullptr);
    // The name comes back in memory the caller owns and has to give back through memFree.
    char* name = npnFuncs.utf8FromIdentifier(title);
    EXPECT_STREQ(name, "title");
    npnFuncs.memFree(name);

    // The window object keeps what is set on it; a copy is answered.
    PlNpVariantRec value {};
    value.type = kNpString;
    value.value.stringValue = { "Hello", 5 };
    EXPECT_TRUE(npnFuncs.setProperty(nullptr, window, title, &value));
    EXPECT_TRUE(npnFuncs.hasProperty(nullptr, window, title));
    PlNpVariantRec got {};
    ASSERT_TRUE(npnFuncs.getProperty(nullptr, window, title, &got));
    EXPECT_EQ(got.type, kNpString);
    // Built from pointer and length, since the characters of such a string need not end in a zero.
    EXPECT_EQ(std::string(got.value.stringValue.utf8Characters, got.value.stringValue.utf8Length), "Hello");
    npnFuncs.releaseVariantValue(&got);
    // The property exists but holds a string, so it can be neither called nor reported as a
    // method.
    EXPECT_FALSE(npnFuncs.invoke(nullptr, window, title, nullptr, 0, &got));
    EXPECT_FALSE(npnFuncs.hasMethod(nullptr, window, title));
    EXPECT_TRUE(npnFuncs.removeProperty(nullptr, window, title));
    EXPECT_FALSE(npnFuncs.getProperty(nullptr, window, title, &got));

    // The element object starts with its source as "href"; objects are counted.
    PlNpObjectRec* element = PlNpNewElementObject(nullptr, "http://127.0.0.1:1/movie.bin");
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(npnFuncs.getProperty(nullptr, element, npnFuncs.getStringIdentifier("href"), &got));
    EXPECT_EQ(std::string(got.value.stringValue.utf8Characters, got.value.stringValue.utf8Length),
        "http://127.0.0.1:1/movie.bin");
    npnFuncs.releaseVariantValue(&got);
    // An object held as a property is retained by its holder.
    PlNpVariantRec held {};
    held.type = kNpObject;
    held.value.objectValue = element;
    EXPECT_TRUE(npnFuncs.setProperty(nullptr, window, title, &held));
    // One reference from the element's creation and one from the window's property.
    EXPECT_EQ(element->referenceCount, 2u);
    EXPECT_EQ(npnFuncs.retainObject(element), element);
    EXPECT_EQ(element->referenceCount, 3u);
    // The two releases give back the retain above and the creation's reference, 3 to 1. What is
    // left belongs to the window's property, so the element must not be used once the window is
    // freed.
    npnFuncs.releaseObject(element);
    npnFuncs.releaseObject(element);
    EXPECT_EQ(element->referenceCount, 1u);
    npnFuncs.releaseObject(window); // Frees both: the sanitizer sees any leak or double free.
}

TEST_F(PlNpTable, InvalidationDirtiesTheActiveChatWindow)
{
    PlNpInit();
    WindowRef window = Open();
    ASSERT_NE(window, nullptr);
    // The call below passes no instance, so the active window is what decides where the rectangle
    // goes.
    gCwActiveWin = window;
    CwInfoHdl record = chat::RecordOf(window);
    // Emptied first so that the bounds read later come from the one call. The region may not exist
    // yet, in which case the call has to make it.
    if ((*record)->dirtyRgn)
        SetEmptyRgn((*record)->dirtyRgn);
    // Top, left, bottom, right, as in Rect. The four values differ, so a mix-up of left and top
    // would show as 30, 20, 70, 40.
    PlNpRectRec r { 20, 30, 40, 70 };
    npnFuncs.invalidateRect(nullptr, &r);
    ASSERT_NE((*record)->dirtyRgn, nullptr);
    Rect bounds {};
    GetRegionBounds((*record)->dirtyRgn, &bounds);
    EXPECT_EQ(bounds, (Rect { 20, 30, 40, 70 }));
}

TEST_F(PlNpTable, NoInstanceIsEverMadeAndEveryCallTakesNone)
{
    PlNpInit();
    Rect frame { 0, 0, 10, 10 };
    char const* names[] = { "src" };
    char const* values[] = { "x" };
    // A complete set of arguments gives null just as the all-null call below does, so the calls
    // after it are made with the value that callers really get.
    EXPECT_EQ(PlNpNew("application/x-anything", "http://127.0.0.1:1/", "http://127.0.0.1:1/x", &frame, 1, names, values),
        nullptr);
    EXPECT_EQ(PlNpNew(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    PlNpEnd(nullptr);
    EXPECT_EQ(PlNp_GetBounds(nullptr), Rect {});
    EXPECT_EQ(PlNp_GetWindowObj(nullptr), nullptr);
    PlNpRender(nullptr, nullptr, &frame, nullptr);
    EXPECT_FALSE(PlNpMouseDownEvent(nullptr, Point {}));
    EXPECT_EQ(PlNpMouseUpEvent(nullptr, nullptr), 0);
    EXPECT_EQ(PlNpKeyDownEvent(nullptr, nullptr), 0);
    PlNpUpdateEvent(nullptr, 0, 0);
    PlNpNullEvent(nullptr, 0, Point {}, &frame, 0, 0);
    EXPECT_EQ(PlNpWin_Open(nullptr), nullptr);
    PlNpWin_Close(nullptr);
}
