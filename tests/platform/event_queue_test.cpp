// Events from injected input: key codes and Mac Roman characters, auto-key, modifiers, the wait
// hook, the wheel ref, suspend and resume, high-level events.

#include "support/headless_screen.h"

#include <gtest/gtest.h>

namespace {

// USB HID usage ids (SDL scancodes).
constexpr uint16_t kScA = 4;
constexpr uint16_t kScE = 8;
constexpr uint16_t kScQ = 20;
constexpr uint16_t kScPeriod = 55;
constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScLeft = 80;
constexpr uint16_t kScKeypadEnter = 88;
constexpr uint16_t kScF1 = 58;
constexpr uint16_t kScLCtrl = 224;

class EventTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running without a screen.
    void SetUp() override { ASSERT_TRUE(screen.ok()); }
    HeadlessScreen screen { 320, 240 };
};

TEST_F(EventTest, KeysGiveVirtualKeyCodesAndMacRomanCharacters)
{
    // One key press and the event it should give. The key code is expected in bits 8 to 15 of the
    // message and the character in the low byte, so the left arrow's message carries 0x7B and
    // 0x1C.
    struct Case {
        char const* name;
        uint16_t scancode;
        uint16_t mods;
        char const* text;
        uint8_t keyCode;
        uint8_t ch;
        EventModifiers modifiers;
    } cases[] = {
        { "letter", kScA, 0, "a", 0x00, 'a', 0 },
        { "shifted letter", kScA, platform::kInputShift, "A", 0x00, 'A', shiftKey },
        { "accented text", kScE, 0, "\xC3\xA9", 0x0E, 0x8E, 0 },
        { "Return", kScReturn, 0, nullptr, 0x24, 0x0D, 0 },
        { "keypad Enter", kScKeypadEnter, 0, nullptr, 0x4C, 0x03, 0 },
        { "left arrow", kScLeft, 0, nullptr, 0x7B, 0x1C, 0 },
        { "function key", kScF1, 0, nullptr, 0x7A, 0x10, 0 },
        // Ctrl is Command: the unshifted letter, and the text the desktop also sends is dropped.
        { "Command-Q", kScQ, platform::kInputCtrl, "q", 0x0C, 'q', cmdKey },
        { "Command-period", kScPeriod, platform::kInputCtrl, nullptr, 0x2F, '.', cmdKey },
        { "Option-A", kScA, platform::kInputAlt, "a", 0x00, 'a', optionKey },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        screen.Key(c.scancode, c.mods, c.text);
        // Auto-key events are collected too, so a press wrongly reported as a repeat would fail
        // the count or the kind check below.
        auto events = screen.TakeEvents(keyDownMask | autoKeyMask);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].what, keyDown);
        EXPECT_EQ((events[0].message & keyCodeMask) >> 8, c.keyCode);
        EXPECT_EQ(events[0].message & charCodeMask, c.ch);
        // Other modifier bits are masked off; btnState, for one, is set while the mouse button is
        // up.
        EXPECT_EQ(events[0].modifiers & (cmdKey | shiftKey | optionKey), c.modifiers);
        screen.TakeEvents(); // The key-up.
    }

    // Text without a key (an input method): one key-down per Mac Roman byte; a character Mac
    // Roman lacks becomes '?'.
    screen.Text("\xC3\xBC" "b\xE2\x82\xAC" "\xF0\x9F\x98\x80");
    // Ten UTF-8 bytes went in as four characters of 2, 1, 3 and 4 bytes, and each gives one event.
    auto events = screen.TakeEvents(keyDownMask);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].message & charCodeMask, 0x9F); // ü
    EXPECT_EQ(events[1].message & charCodeMask, 'b');
    // The "b" has a key on the keyboard, so its code is filled in although no key was pressed.
    EXPECT_EQ((events[1].message & keyCodeMask) >> 8, 0x0B);
    EXPECT_EQ(events[2].message & charCodeMask, 0xDB); // €
    EXPECT_EQ(events[3].message & charCodeMask, '?');
}

TEST_F(EventTest, AHeldKeyRepeatsAsAutoKeyAndShowsInGetKeys)
{
    screen.KeyDown(kScLCtrl, platform::kInputCtrl);
    screen.KeyDown(kScA, platform::kInputCtrl);
    // The last argument marks the press as a repeat, with no key-up in between.
    screen.KeyDown(kScA, platform::kInputCtrl, true);
    screen.KeyDown(kScA, platform::kInputCtrl, true);
    auto events = screen.TakeEvents(keyDownMask | autoKeyMask);
    // Four presses went in but three events come out: Ctrl on its own changes only the modifiers
    // and the key map.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, keyDown);
    EXPECT_EQ(events[1].what, autoKey);
    EXPECT_EQ(events[2].what, autoKey);
    EXPECT_EQ(events[2].message & charCodeMask, 'a');

    KeyMap keys;
    GetKeys(keys);
    // The key map is one bit a key: byte code / 8, bit code % 8. Command, code 0x37, is bit 7 of
    // byte 6. The lambda reads keys by reference, so it sees each new GetKeys result.
    auto held = [&](uint8_t code) { return (reinterpret_cast<uint8_t*>(keys)[code >> 3] >> (code & 7)) & 1; };
    // The held Ctrl key is reported as Command, just as it is in the event modifiers.
    EXPECT_EQ(held(kVK_Command), 1);
    EXPECT_EQ(held(kVK_ANSI_A), 1);
    EXPECT_EQ(held(kVK_Option), 0);
    screen.KeyUp(kScA);
    screen.KeyUp(kScLCtrl);
    GetKeys(keys);
    EXPECT_EQ(held(kVK_ANSI_A), 0);
    EXPECT_EQ(held(kVK_Command), 0);
}

// At file scope because the hook that counts captures nothing.
int g_hookCalls = 0;

TEST_F(EventTest, TheWaitHookRunsOnEveryWaitAndItsInputIsSeenAtOnce)
{
    g_hookCalls = 0;
    platform::SetWaitHook([] { ++g_hookCalls; });
    EventRecord ev;
    KeyMap keys;
    EventRef ref = nullptr;
    // Wraps calls with different parameters in one signature, so that a single loop can run them
    // all; each wrapper uses just the arguments it needs.
    struct Step {
        char const* name;
        void (*call)(EventRecord*, KeyMap, EventRef*);
    } steps[] = {
        { "WaitNextEvent", [](EventRecord* e, KeyMap, EventRef*) { WaitNextEvent(everyEvent, e, 0, nullptr); } },
        { "GetNextEvent", [](EventRecord* e, KeyMap, EventRef*) { GetNextEvent(everyEvent, e); } },
        { "EventAvail", [](EventRecord* e, KeyMap, EventRef*) { EventAvail(everyEvent, e); } },
        { "Button", [](EventRecord*, KeyMap, EventRef*) { Button(); } },
        { "StillDown", [](EventRecord*, KeyMap, EventRef*) { StillDown(); } },
        { "WaitMouseUp", [](EventRecord*, KeyMap, EventRef*) { WaitMouseUp(); } },
        { "GetKeys", [](EventRecord*, KeyMap k, EventRef*) { GetKeys(k); } },
        { "ReceiveNextEvent", [](EventRecord*, KeyMap, EventRef* r) {
             // Nothing is queued, so the short wait has to end in a timeout rather than an event.
             EXPECT_EQ(ReceiveNextEvent(0, nullptr, 0.001, true, r), eventLoopTimedOutErr); } },
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.name);
        int before = g_hookCalls;
        s.call(&ev, keys, &ref);
        // Exactly one run a call: a hook that ran twice would make a script take two steps for one
        // wait.
        EXPECT_EQ(g_hookCalls, before + 1);
    }

    // A hook that injects a click (as the script runner does) has it taken by the same call.
    platform::SetWaitHook([] {
        platform::InputRec in;
        in.kind = platform::InputKind::MouseDown;
        in.where = Point { 100, 120 };
        (void)platform::HeadlessInject(in);
        // The hook removes itself after one click; otherwise the later Button call would inject a
        // second press.
        platform::SetWaitHook(nullptr);
    });
    // Nothing was queued before this call, so it succeeds only if the hook runs before the queue
    // is searched.
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    EXPECT_EQ(ev.where, (Point { 100, 120 }));
    // The bit means the button is up, so a press has it clear.
    EXPECT_EQ(ev.modifiers & btnState, 0);
    // No release was injected, so the button still counts as held after its press has been taken.
    EXPECT_TRUE(Button());
}

TEST_F(EventTest, StillDownEndsAtTheQueuedMouseUp)
{
    screen.MouseDown(Point { 50, 50 });
    EventRecord ev;
    ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
    // The press has been taken and no release is queued, so the button counts as still down;
    // moving the mouse doesn't change that.
    EXPECT_TRUE(StillDown());
    screen.MoveMouse(Point { 60, 70 });
    EXPECT_TRUE(WaitMouseUp());
    Point p;
    GetMouse(&p); // No port window: global.
    EXPECT_EQ(p, (Point { 60, 70 }));
    screen.MouseUp(Point { 60, 70 });
    // StillDown only looks at the queued release and leaves it there. WaitMouseUp then removes it,
    // which is why the two must be called in this order for the last check to hold.
    EXPECT_FALSE(StillDown());
    EXPECT_FALSE(WaitMouseUp());
    EXPECT_FALSE(GetNextEvent(mUpMask, &ev)) << "WaitMouseUp took the mouse-up";
}

TEST_F(EventTest, TheWheelArrivesAsACarbonRefWithItsParameters)
{
    WindowRef w = nullptr;
    Rect bounds { 60, 60, 160, 260 };
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &w), noErr);
    ShowWindow(w);
    // Showing the window queues events of its own. They are cleared and the updates served, so the
    // wheel is the next thing to arrive.
    screen.TakeEvents();
    screen.ServeUpdates();
    // The first point lies inside the window's bounds, rows 60 to 160 and columns 60 to 260; the
    // second lies outside them.
    screen.Wheel(Point { 100, 100 }, -3);
    screen.Wheel(Point { 200, 300 }, 2);

    EventRef ref = nullptr;
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, 0.001, true, &ref), noErr);
    EXPECT_EQ(GetEventClass(ref), kEventClassMouse);
    EXPECT_EQ(GetEventKind(ref), kEventMouseWheelMoved);
    WindowRef got = nullptr;
    Point where {};
    // Starts at a value other than the expected axis, so the check passes only if the call wrote
    // it.
    EventMouseWheelAxis axis = 99;
    SInt32 delta = 0;
    EXPECT_EQ(GetEventParameter(ref, kEventParamWindowRef, typeWindowRef, nullptr, sizeof got, nullptr, &got), noErr);
    EXPECT_EQ(got, w);
    EXPECT_EQ(GetEventParameter(ref, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr, &where), noErr);
    EXPECT_EQ(where, (Point { 100, 100 }));
    EXPECT_EQ(GetEventParameter(ref, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof axis, nullptr, &axis), noErr);
    EXPECT_EQ(axis, kEventMouseWheelAxisY);
    EXPECT_EQ(GetEventParameter(ref, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof delta, nullptr, &delta), noErr);
    EXPECT_EQ(delta, -3);
    // Two bytes are too few for the four-byte delta, so the call reports an error instead of
    // giving part of the value.
    EXPECT_EQ(GetEventParameter(ref, kEventParamMouseWheelDelta, typeSInt32, nullptr, 2, nullptr, &delta), paramErr);
    EventRecord rec;
    // The wheel has no classic event to stand for it, so the conversion fails and leaves a null
    // event in the record.
    EXPECT_FALSE(ConvertEventRefToEventRecord(ref, &rec));
    EXPECT_EQ(rec.what, nullEvent);
    // The event was pulled off the queue by the true argument, so the caller owns it and must
    // release it.
    ReleaseEvent(ref);

    // Over the desk there is no window parameter.
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, 0.001, true, &ref), noErr);
    EXPECT_EQ(GetEventParameter(ref, kEventParamWindowRef, typeWindowRef, nullptr, sizeof got, nullptr, &got),
        eventParameterNotFoundErr);
    ReleaseEvent(ref);
    EXPECT_EQ(ReceiveNextEvent(0, nullptr, 0.001, true, &ref), eventLoopTimedOutErr);
}

TEST_F(EventTest, FocusBecomesSuspendAndResumeAndQuitBecomesACommand)
{
    // Pressed and never released, so that the key map check below has a stuck key to find.
    screen.KeyDown(kScLCtrl, platform::kInputCtrl);
    screen.Focus(false);
    screen.Focus(true);
    auto events = screen.TakeEvents(osMask);
    ASSERT_EQ(events.size(), 2u);
    // The top byte tells what kind of operating system event it is; the resume flag in the low
    // bits tells coming back from going away.
    EXPECT_EQ(events[0].message >> 24, suspendResumeMessage);
    EXPECT_EQ(events[0].message & resumeFlag, 0u);
    EXPECT_EQ(events[1].message & resumeFlag, uintptr_t(resumeFlag));
    KeyMap keys;
    GetKeys(keys);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(keys)[kVK_Command >> 3] & (1 << (kVK_Command & 7)), 0)
        << "keys held when the focus went are not stuck down";

    platform::InputRec quit;
    quit.kind = platform::InputKind::Quit;
    screen.Inject(quit);
    EventRef ref = nullptr;
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, 0.001, true, &ref), noErr);
    EXPECT_EQ(GetEventClass(ref), kEventClassCommand);
    HICommand cmd {};
    // The command travels as a whole HICommand record in the direct object parameter, and the id
    // is read from that.
    ASSERT_EQ(GetEventParameter(ref, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd), noErr);
    EXPECT_EQ(cmd.commandID, FourCC("quit"));
    ReleaseEvent(ref);
}

TEST_F(EventTest, HighLevelAndPostedEventsKeepTheirOrder)
{
    platform::PostHighLevelEvent(41);
    ASSERT_EQ(PostEvent(keyDown, 'x'), noErr);
    platform::PostHighLevelEvent(42);
    // Update events can't be posted by hand. The refusal leaves nothing behind, so the count below
    // stays at three.
    EXPECT_NE(PostEvent(updateEvt, 0), noErr);
    // The posted key comes out between the two high-level events, in the order the calls were
    // made.
    auto events = screen.TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, kHighLevelEvent);
    EXPECT_EQ(events[0].message, 41u);
    EXPECT_EQ(events[1].what, keyDown);
    EXPECT_EQ(events[2].message, 42u);

    platform::PostHighLevelEvent(43);
    // Takes 43 off before anything reads it, so the search below comes back empty.
    platform::FlushHighLevelEvents();
    EventRecord ev;
    EXPECT_FALSE(GetNextEvent(highLevelEventMask, &ev));
}

}

namespace {

// The SDL backend under SDL's dummy video driver (as every test runs): it opens, presents and
// gives no input; the same window code runs above it.
TEST(SdlBackend, OpensPresentsAndComposesUnderTheDummyDriver)
{
    // Starts the platform itself instead of using HeadlessScreen, since that would start the
    // headless backend. For the same reason the test must also shut it down.
    if (platform::InitPlatform(platform::BackendKind::Sdl, { { 200, 150 } }) != noErr)
        GTEST_SKIP() << "no SDL video driver here";
    EXPECT_EQ(platform::CurrentBackendKind(), platform::BackendKind::Sdl);
    EXPECT_FALSE(platform::HeadlessInject(platform::InputRec {})) << "injection is headless only";
    WindowRef w = nullptr;
    Rect bounds { 60, 20, 100, 120 };
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &w), noErr);
    ShowWindow(w);
    EventRecord ev;
    EXPECT_TRUE(GetNextEvent(updateMask, &ev));
    // The point is given across, then down: 50 is between the content's columns 20 and 120, and 80
    // between its rows 60 and 100.
    EXPECT_EQ(platform::GetScreenPixel32(50, 80), 0xFFFFFFFFu) << "a new window's content is white";
    platform::ShutdownPlatform();
    EXPECT_FALSE(platform::PlatformRunning());
}

}
