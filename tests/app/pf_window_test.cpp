// The preferences window and the password prompt, run in-process over a headless screen with the
// program started, a test world on loopback and input injected as a user would give it.
#include "app/ma_main.h"
#include "app/ma_internal.h"
#include "app/pf_window.h"

#include "chat/cw_connect.h"
#include "chat/cw_window.h"
#include "chat/pw_prompt.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/text/text.h"
#include "resources/app_resources.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/ma_services.h"
#include "shell/win_tracking.h"
#include "support/headless_screen.h"
#include "support/local_http.h"
#include "support/program_prefs.h"
#include "support/temp_home.h"
#include "support/test_world.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempHome;
using testsupport::WorldCode;

namespace {

constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScEscape = 41;
constexpr uint16_t kScBackspace = 42;
constexpr uint16_t kScTab = 43;
constexpr uint16_t kScComma = 54;
constexpr uint16_t kScLeft = 80;
constexpr uint16_t kScLeftCtrl = 224;

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers each prompt as it comes up: the next action runs once a new modal window is in front,
// inside the prompt's own loop.
struct PromptAnswersRec {
    std::vector<std::function<void()>> actions;
    size_t next = 0;
    uint64_t answered = 0; // The prompt's loop last answered.
};
PromptAnswersRec g_answers;

void AnswerHook()
{
    // Prompts are told apart by their loop, not their window: a second prompt's window may stand
    // where the first one's stood.
    uint64_t up = platform::FrontModalWindowSerial();
    if (up == 0 || up == g_answers.answered || g_answers.next >= g_answers.actions.size())
        return;
    g_answers.answered = up;
    g_answers.actions[g_answers.next++]();
}

// The program started in-process, a test world and the headless screen.
class PfTest : public apptest::InProcessTest {
protected:
    PfTest()
        : InProcessTest("brelm-pf")
    {
    }
    void SetUp() override
    {
        StartWithWorld();
        if (HasFatalFailure())
            return;
        g_answers = PromptAnswersRec {};
        platform::SetWaitHook(AnswerHook);
        Passes(50);
    }

    std::string WorldURL() const { return "brelm://" + m_world.Address() + "/"; }

    WindowRef ConnectChat()
    {
        WindowRef chat = CwActive();
        EXPECT_NE(chat, nullptr);
        EXPECT_EQ(CwOpenConnection(chat, WorldURL().c_str()), noErr);
        EXPECT_TRUE(PassUntil([&] { return m_world.UserID(0) != 0; }));
        Passes(20);
        return chat;
    }

    // Ctrl-, opens the preferences window.
    WindowRef OpenPrefs()
    {
        m_screen.Key(kScComma, platform::kInputCtrl, nullptr);
        m_screen.KeyUp(kScLeftCtrl, 0); // Ctrl is let go before anything is typed.
        EXPECT_TRUE(PassUntil([] { return app::PfWindow() != nullptr; }, 200));
        Passes(10);
        return app::PfWindow();
    }

    // The page list's row (0 General, 1 Content).
    void ClickRow(WindowRef window, int row)
    {
        m_screen.Click(Global(window, Point { int16_t(12 + 16 * row + 8), 40 }));
        Passes(10);
    }

    // The page list's row shows selected: white text on black, seen right of the text.
    static bool RowSelected(WindowRef window, int row)
    {
        return HeadlessScreen::WindowPixel(window, 70, int16_t(12 + 16 * row + 1)) == HeadlessScreen::Rgb(0, 0, 0);
    }

    // Check boxes, at their top left corners (local): three on the General page, three on Content.
    static Point BoxAt(int box)
    {
        static constexpr Point kAt[6] = { { 104, 130 }, { 126, 130 }, { 148, 130 }, { 14, 130 }, { 36, 130 }, { 58, 130 } };
        return kAt[box];
    }
    // A checked box shows its green check mark where the mark's two strokes meet.
    static bool BoxShowsChecked(WindowRef window, int box)
    {
        uint32_t p = HeadlessScreen::WindowPixel(window, int16_t(BoxAt(box).h + 6), int16_t(BoxAt(box).v + 10));
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
        return g > r + 60;
    }
    void ClickBox(WindowRef window, int box)
    {
        m_screen.Click(Global(window, Point { int16_t(BoxAt(box).v + 7), int16_t(BoxAt(box).h + 7) }));
        Passes(10);
    }

    static ControlRef ControlByRef(WindowRef window, int16_t ref)
    {
        for (ControlRef c : platform::WindowControls(window))
            if (GetControlReference(c) == ref && KindOfControlIsPopUp(c))
                return c;
        return nullptr;
    }
    static bool KindOfControlIsPopUp(ControlRef c) { return GetControlPopupMenuHandle(c) != nullptr; }

    std::string PrefsPath() const { return m_home.Path("config/brelm/Brelm Preferences"); }

    size_t Received(uint32_t code, size_t client = 0) const
    {
        size_t n = 0;
        for (auto const& m : m_world.Received(client))
            n += m.code == code;
        return n;
    }

};

TEST_F(PfTest, OkSendsTheNewNameAndSavesCancelLeavesTheFileByteForByte)
{
    ConnectChat();
    ASSERT_EQ(maPrefs->Save(), 0);
    std::string before = ReadFile(PrefsPath());
    ASSERT_FALSE(before.empty());

    WindowRef prefs = OpenPrefs();
    ASSERT_NE(prefs, nullptr);
    m_screen.Text("bob");
    Passes(5);
    ClickButton("Cancel");
    EXPECT_EQ(app::PfWindow(), nullptr);
    Passes(20);
    EXPECT_EQ(Received(WorldCode("Name")), 0u);
    EXPECT_EQ(ReadFile(PrefsPath()), before);
    EXPECT_STREQ(maPrefs->settings.userName, "");

    // Ctrl-, again: the name field is active with its text selected.
    ASSERT_NE(OpenPrefs(), nullptr);
    EXPECT_EQ(OpenPrefs(), app::PfWindow()) << "one window at a time";
    m_screen.Text("ann");
    Passes(5);
    ClickButton("OK");
    EXPECT_EQ(app::PfWindow(), nullptr);
    ASSERT_TRUE(PassUntil([&] { return Received(WorldCode("Name")) == 1; }));
    for (auto const& m : m_world.Received(0))
        if (m.code == WorldCode("Name")) {
            EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), std::string("ann", 4));
        }
    EXPECT_STREQ(maPrefs->settings.userName, "ann");
    std::string after = ReadFile(PrefsPath());
    ASSERT_GE(after.size(), 4u + 580 + 4);
    EXPECT_EQ(after.substr(4 + 580, 4), std::string("ann\0", 4));
}

TEST_F(PfTest, CacheFieldTakesDigitsOnlyAndStoresMegabytesAtOffset700)
{
    WindowRef prefs = OpenPrefs();
    ASSERT_NE(prefs, nullptr);
    m_screen.Key(kScTab);
    m_screen.Key(kScTab);
    m_screen.Text("x2y5z");
    Passes(10);
    ClickButton("OK");
    EXPECT_EQ(maPrefs->settings.cacheSizeLimit, 26214400u);
    std::string file = ReadFile(PrefsPath());
    ASSERT_GE(file.size(), 4u + 704);
    EXPECT_EQ(file.substr(4 + 700, 4), std::string("\x01\x90\x00\x00", 4));
}

TEST(PfValuesTest, CacheMegabytesAreKeptWithinWhatTheLimitHolds)
{
    struct CaseRec {
        char const* typed;
        uint32_t mb;
    };
    for (CaseRec const& c : { CaseRec { "25", 25 }, CaseRec { "0", 1 }, CaseRec { "", 1 }, CaseRec { "4095", 4095 },
             CaseRec { "4096", 4095 }, CaseRec { "32768", 4095 }, CaseRec { "99999999999999999999", 4095 } })
        EXPECT_EQ(app::PfCacheMB(c.typed), c.mb) << c.typed;
}

TEST(PfValuesTest, PopUpItemsMapToSizesAndFonts)
{
    struct SizeRec {
        uint16_t size;
        int16_t item;
    };
    for (SizeRec const& c : { SizeRec { 10, 1 }, SizeRec { 12, 2 }, SizeRec { 14, 3 }, SizeRec { 16, 4 }, SizeRec { 18, 5 } }) {
        EXPECT_EQ(app::PfSizeItem(c.size), c.item) << c.size;
        EXPECT_EQ(app::PfItemSize(c.item), c.size) << c.item;
    }
    EXPECT_EQ(app::PfSizeItem(72), 5) << "a size past the menu shows its last item";

    MenuRef fonts = NewMenu(71, reinterpret_cast<ConstStr255Param>("\x04" "Font"));
    AppendResMenu(fonts, FourCC("FONT"));
    ASSERT_GT(CountMenuItems(fonts), 0);
    int16_t genevaItem = app::PfFontItem(fonts, applFont);
    Str255 text;
    GetMenuItemText(fonts, genevaItem, text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Geneva") << "font 1 shows as Geneva";
    EXPECT_EQ(app::PfItemFont(fonts, genevaItem), geneva);
    int16_t monacoItem = app::PfFontItem(fonts, monaco);
    EXPECT_EQ(app::PfItemFont(fonts, monacoItem), monaco);
    AppendMenuItemText(fonts, reinterpret_cast<ConstStr255Param>("\x07" "Unknown"));
    EXPECT_EQ(app::PfItemFont(fonts, CountMenuItems(fonts)), 1) << "an item naming no family";
    EXPECT_EQ(app::PfItemFont(fonts, 0), 1);
    DisposeMenu(fonts);
}

// The log size pop-up on its fourth item stores 16; the rating limits go in the block's order.
TEST_F(PfTest, PopUpsChosenWithTheMouseAreStoredByOk)
{
    WindowRef prefs = OpenPrefs();
    ASSERT_NE(prefs, nullptr);
    ControlRef logSize = ControlByRef(prefs, 4);
    ASSERT_NE(logSize, nullptr);
    auto choose = [&](ControlRef popUp, int16_t item) {
        Rect b;
        GetControlBounds(popUp, &b);
        Point at = Global(prefs, Point { int16_t(b.top + 8), int16_t(b.left + 20) });
        int16_t value = GetControlValue(popUp);
        // A click opens the menu and leaves it open; the second click chooses.
        m_screen.Click(at);
        m_screen.Click(Point { int16_t(at.v + (item - value) * 20 + 6), int16_t(at.h + 10) });
        Passes(8);
        EXPECT_EQ(GetControlValue(popUp), item);
    };
    choose(logSize, 4);
    ClickRow(prefs, 1);
    ASSERT_EQ(app::PfPage(prefs), 1);
    for (int k = 0; k < 4; ++k)
        choose(ControlByRef(prefs, int16_t(9 + k)), int16_t(k + 1));
    ClickButton("OK");
    EXPECT_EQ(maPrefs->settings.logTextSize, 16);
    PfContentSettingRec const& cs = maPrefs->contentSettings;
    EXPECT_EQ(cs.limitRating4, 1);
    EXPECT_EQ(cs.limitRating2, 2);
    EXPECT_EQ(cs.limitRating1, 3);
    EXPECT_EQ(cs.limitRating3, 4);
}

TEST_F(PfTest, CheckBoxesToggleWithEachClickAndOkStoresThem)
{
    PfGenSettingRec& s = maPrefs->settings;
    PfContentSettingRec& cs = maPrefs->contentSettings;
    s.showNameTags = 1;
    s.autoConnect = 0;
    s.logWinFloats = 1;
    cs.onlyBookmarked = 0;
    cs.ratingsEnforced = 1;
    cs.allowUnrated = 0;
    WindowRef prefs = OpenPrefs();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(RowSelected(prefs, 0));
    EXPECT_FALSE(RowSelected(prefs, 1));
    EXPECT_TRUE(BoxShowsChecked(prefs, 0));
    EXPECT_FALSE(BoxShowsChecked(prefs, 1));
    ClickBox(prefs, 0);
    ClickBox(prefs, 1);
    ClickBox(prefs, 2);
    ClickBox(prefs, 2); // Twice: back as it was.
    EXPECT_FALSE(BoxShowsChecked(prefs, 0));
    EXPECT_TRUE(BoxShowsChecked(prefs, 1));
    EXPECT_TRUE(BoxShowsChecked(prefs, 2));
    ClickRow(prefs, 1);
    ASSERT_EQ(app::PfPage(prefs), 1);
    EXPECT_TRUE(RowSelected(prefs, 1));
    EXPECT_FALSE(RowSelected(prefs, 0));
    EXPECT_TRUE(BoxShowsChecked(prefs, 4)) << "the Content page's boxes in their places";
    ClickBox(prefs, 3);
    ClickBox(prefs, 4);
    // A click on the General page's place of a box does nothing on this page.
    m_screen.Click(Global(prefs, Point { int16_t(BoxAt(0).v + 7), int16_t(BoxAt(0).h + 7) }));
    Passes(10);
    ClickButton("OK");
    EXPECT_EQ(app::PfWindow(), nullptr);
    EXPECT_EQ(s.showNameTags, 0);
    EXPECT_EQ(s.autoConnect, 1);
    EXPECT_EQ(s.logWinFloats, 1);
    EXPECT_EQ(cs.onlyBookmarked, 1);
    EXPECT_EQ(cs.ratingsEnforced, 0);
    EXPECT_EQ(cs.allowUnrated, 0);
    s.autoConnect = 0; // Not to reach for the default world when the test ends.
}

TEST_F(PfTest, ContentPageIsGuardedByItsPassword)
{
    struct CaseRec {
        char const* name;
        char const* set;      // The stored password.
        char const* typed;    // Null: the prompt is cancelled (no prompt when none is set).
        bool opens;
    };
    for (CaseRec const& c : { CaseRec { "none set", "", nullptr, true }, CaseRec { "right", "secret", "secret", true },
             CaseRec { "wrong", "secret", "secrex", false }, CaseRec { "cancelled", "secret", nullptr, false } }) {
        SCOPED_TRACE(c.name);
        std::strcpy(maPrefs->contentSettings.password, c.set);
        g_answers = PromptAnswersRec {};
        g_answers.actions.push_back([&] {
            if (c.typed) {
                m_screen.Text(c.typed);
                m_screen.Key(kScReturn);
            } else {
                m_screen.Key(kScEscape);
            }
        });
        WindowRef prefs = OpenPrefs();
        ASSERT_NE(prefs, nullptr);
        ClickRow(prefs, 1);
        EXPECT_EQ(g_answers.next, c.set[0] ? 1u : 0u) << "asked exactly when a password is set";
        EXPECT_EQ(app::PfPage(prefs) == 1, c.opens);
        EXPECT_EQ(IsControlVisible(ControlByRef(prefs, 9)), c.opens) << "the limits show only on the Content page";
        EXPECT_EQ(IsControlVisible(ControlByRef(prefs, 3)), !c.opens);
        // A refused page gives the selection back to the row of the page still shown.
        EXPECT_EQ(RowSelected(prefs, 1), c.opens);
        EXPECT_EQ(RowSelected(prefs, 0), !c.opens);
        ClickButton("Cancel");
    }
}

TEST_F(PfTest, SetPasswordTakesTwoEqualAnswersAtOnce)
{
    struct CaseRec {
        char const* name;
        std::vector<char const*> answers; // Null: cancelled.
        char const* stored;
    };
    std::string longTyped(40, 'k');
    for (CaseRec const& c : { CaseRec { "equal", { "abc", "abc" }, "abc" }, CaseRec { "different", { "abc", "abd" }, "old" },
             CaseRec { "first cancelled", { nullptr }, "old" }, CaseRec { "second cancelled", { "abc", nullptr }, "old" },
             CaseRec { "two empty answers remove it", { "", "" }, "" },
             CaseRec { "31 characters kept", { longTyped.c_str(), longTyped.c_str() }, "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk" } }) {
        SCOPED_TRACE(c.name);
        std::strcpy(maPrefs->contentSettings.password, "");
        WindowRef prefs = OpenPrefs();
        ASSERT_NE(prefs, nullptr);
        ClickRow(prefs, 1);
        ASSERT_EQ(app::PfPage(prefs), 1);
        std::strcpy(maPrefs->contentSettings.password, "old");
        g_answers = PromptAnswersRec {};
        for (char const* a : c.answers)
            g_answers.actions.push_back([this, a] {
                if (!a) {
                    m_screen.Key(kScEscape);
                    return;
                }
                m_screen.Text(a);
                m_screen.Key(kScReturn);
            });
        ClickButton("Set Password…");
        EXPECT_EQ(g_answers.next, c.answers.size());
        EXPECT_STREQ(maPrefs->contentSettings.password, c.stored) << "in effect at once, before OK or Cancel";
        ClickButton("Cancel");
        EXPECT_STREQ(maPrefs->contentSettings.password, c.stored) << "Cancel keeps a new password";
    }
    // Saved with the next save, and read back by a second reader of the store.
    std::strcpy(maPrefs->contentSettings.password, "kept");
    ASSERT_EQ(maPrefs->Save(), 0);
    PrefsCls reader;
    EXPECT_STREQ(reader.contentSettings.password, "kept");
}

// The prompt itself: bullets for what is typed, editing in the hidden text, terminated copies.
TEST_F(PfTest, PromptMasksThePasswordAndReturnsItTerminated)
{
    WindowRef chat = CwActive();
    ASSERT_NE(chat, nullptr);
    // "abc": three bullets on screen, "abc" back.
    int runs = -1;
    char password[33];
    char name[33];
    std::memset(password, 'x', sizeof password);
    struct ReadRec {
        int* runs;
        HeadlessScreen* screen;
    };
    static ReadRec s_read;
    s_read = { &runs, &m_screen };
    // The field's pixels are read while the prompt waits, then Return ends it.
    g_answers.actions.clear();
    g_answers.actions.push_back([&] { m_screen.Text("abc"); });
    platform::SetWaitHook([] {
        AnswerHook();
        WindowRef up = platform::FrontModalWindow();
        if (!up || *s_read.runs >= 0)
            return;
        if (platform::HeadlessPendingInput() > 0)
            return;
        EventRecord e;
        if (EventAvail(keyDownMask, &e))
            return;
        // Count the white marks across the password field (white text on the entry grey).
        int best = 0;
        for (int16_t v = 58; v < 69; ++v) {
            int count = 0;
            bool inMark = false;
            for (int16_t h = 71; h < 158; ++h) {
                uint32_t p = HeadlessScreen::WindowPixel(up, h, v);
                bool light = ((p >> 16) & 0xFF) > 0xC0;
                if (light && !inMark)
                    ++count;
                inMark = light;
            }
            best = std::max(best, count);
        }
        *s_read.runs = best;
        s_read.screen->Key(kScReturn);
    });
    ASSERT_EQ(PwOpen(Point { 300, 400 }, "Who are you?", nullptr, 0, password, sizeof password), noErr);
    platform::SetWaitHook(AnswerHook);
    EXPECT_EQ(runs, 3) << "one bullet a character";
    EXPECT_STREQ(password, "abc");

    // Backspace after one step left removes the "b"; the name field comes first, Tab moves on.
    g_answers = PromptAnswersRec {};
    g_answers.actions.push_back([&] {
        m_screen.Text("ann");
        m_screen.Key(kScTab);
        m_screen.Text("abc");
        m_screen.Key(kScLeft);
        m_screen.Key(kScBackspace);
        m_screen.Key(kScReturn);
    });
    ASSERT_EQ(PwOpen(Point { 300, 400 }, "Who are you?", name, sizeof name, password, sizeof password), noErr);
    EXPECT_STREQ(name, "ann");
    EXPECT_STREQ(password, "ac");

    // A password as long as the buffer comes back cut to fit with its terminator.
    g_answers = PromptAnswersRec {};
    g_answers.actions.push_back([&] {
        m_screen.Text(std::string(20, 'p').c_str());
        m_screen.Text(std::string(20, 'q').c_str());
        m_screen.Key(kScReturn);
    });
    char small[8];
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(PwOpen(Point { 300, 400 }, "Who are you?", nullptr, 0, small, sizeof small), noErr);
    EXPECT_STREQ(small, "ppppppp");

    // Escape cancels and copies nothing.
    g_answers = PromptAnswersRec {};
    g_answers.actions.push_back([&] {
        m_screen.Text("zz");
        m_screen.Key(kScEscape);
    });
    std::strcpy(password, "kept");
    EXPECT_EQ(PwOpen(Point { 300, 400 }, "Who are you?", nullptr, 0, password, sizeof password), userCanceledErr);
    EXPECT_STREQ(password, "kept");
    EXPECT_EQ(CwActive(), chat);
}

// A window brought to the front while the prompt runs (a world's message opening one, the desktop
// focusing another) does not leave the prompt behind, where its keys would be dropped: the prompt
// comes back to the front and takes the answer typed.
TEST_F(PfTest, PromptComesBackToTheFront)
{
    WindowRef chat = ConnectChat();
    ASSERT_NE(chat, nullptr);
    struct FrontRec {
        WindowRef chat;
        HeadlessScreen* screen;
        int stage;
        int calls;
        bool backInFront;
    };
    static FrontRec s_front;
    s_front = { chat, &m_screen, 0, 0, false };
    platform::SetWaitHook([] {
        WindowRef up = platform::FrontModalWindow();
        if (!up)
            return;
        ++s_front.calls;
        if (s_front.stage == 0 && FrontWindow() == up) {
            SelectWindow(s_front.chat);
            s_front.stage = 1;
            s_front.calls = 0;
        } else if (s_front.stage == 1 && s_front.calls > 20) {
            s_front.backInFront = FrontWindow() == up;
            s_front.screen->Text("ok");
            s_front.screen->Key(kScReturn);
            s_front.stage = 2;
            s_front.calls = 0;
        } else if (s_front.stage == 2 && s_front.calls > 200) {
            (void)platform::PressModalWindowButton("Cancel"); // Its keys were dropped: it would wait for good.
            s_front.stage = 3;
        }
    });
    char password[33] = "";
    OSErr answer = PwOpen(Point { 300, 400 }, "Who are you?", nullptr, 0, password, sizeof password);
    platform::SetWaitHook(AnswerHook);
    EXPECT_TRUE(s_front.backInFront);
    EXPECT_EQ(answer, noErr);
    EXPECT_STREQ(password, "ok");
}

// While the prompt runs, a click on another window's close box is dropped.
TEST_F(PfTest, PromptIsModalToTheUser)
{
    WindowRef chat = ConnectChat();
    Rect frame;
    ASSERT_EQ(GetWindowBounds(chat, kWindowStructureRgn, &frame), noErr);
    Point closeBox {};
    bool found = false;
    for (int16_t v = frame.top; v < frame.top + 30 && !found; ++v)
        for (int16_t h = frame.left; h < frame.left + 40 && !found; ++h) {
            WindowRef under = nullptr;
            if (FindWindow(Point { v, h }, &under) == inGoAway && under == chat) {
                closeBox = Point { v, h };
                found = true;
            }
        }
    ASSERT_TRUE(found);
    char password[33];
    g_answers.actions.push_back([&] {
        m_screen.Click(closeBox);
        m_screen.Text("x");
        m_screen.Key(kScReturn);
    });
    // Away from the chat window's close box.
    ASSERT_EQ(PwOpen(Point { 500, 900 }, "Who are you?", nullptr, 0, password, sizeof password), noErr);
    EXPECT_STREQ(password, "x");
    Passes(20);
    EXPECT_NE(chat::RecordOf(chat), nullptr) << "the chat window is still open";
    EXPECT_EQ(CwActive(), chat);
    EXPECT_FALSE(m_world.ClientGone(0)) << "its connection ran on under the prompt";
}

// A world that wants a name and password ('Kill' 5): the prompt from the main loop, then a new
// log-on that carries them as typed, even when they cannot ride in a URL.
TEST_F(PfTest, KillFiveAsksAndLogsOnAgainWithTheCredentials)
{
    ::testing::internal::CaptureStderr();
    m_world.RequireCredentials("ann", "p@ss:1");
    g_answers.actions.push_back([&] {
        m_screen.Text("ann");
        m_screen.Key(kScTab);
        m_screen.Text("p@ss:1");
        m_screen.Key(kScReturn);
    });
    WindowRef chat = CwActive();
    ASSERT_EQ(CwOpenConnection(chat, WorldURL().c_str()), noErr);
    ASSERT_TRUE(PassUntil([&] { return m_world.ClientCount() >= 2 && m_world.Logon(1) != nullptr; }));
    EXPECT_EQ(g_answers.next, 1u);
    testsupport::WorldLogonRec const* logon = m_world.Logon(1);
    EXPECT_EQ(logon->urlUser, "ann");
    EXPECT_EQ(logon->urlPassword, "p@ss:1");
    ASSERT_TRUE(PassUntil([&] { return m_world.UserID(1) != 0; }));
    EXPECT_STREQ((*chat::RecordOf(chat))->worldURL, WorldURL().c_str()) << "the world URL stays without them";
    // The password typed in the prompt reached no log window and no standard error.
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shell::LgAnyLogShows("p@ss:1"));
    EXPECT_EQ(err.find("p@ss:1"), std::string::npos) << err;
}

TEST(PfCredentialsTest, CredentialsRideInTheURLOnlyWhereTheySplitRight)
{
    struct CaseRec {
        char const* world;
        char const* name;
        char const* password;
        char const* url;
        bool direct;
    };
    for (CaseRec const& c : {
             CaseRec { "brelm://h:12005/3", "ann", "pw", "brelm://ann:pw@h:12005/3", false },
             CaseRec { "brelm://old:x@h:12005/", "ann", "pw", "brelm://ann:pw@h:12005/", false },
             CaseRec { "brelm://h", "ann", "a:b", "brelm://ann:a:b@h", false },
             CaseRec { "brelm://h/", "ann", "p@ss:1", "brelm://h/", true },
             CaseRec { "brelm://h/", "a/b", "pw", "brelm://h/", true },
             CaseRec { "brelm://h/", "a:b", "pw", "brelm://h/", true },
             CaseRec { "brelm://u@h/", "ann", "p/w", "brelm://h/", true },
             CaseRec { "brelm://h/%41", "a%20b", "pw", "brelm://a%20b:pw@h/%41", false },
         }) {
        bool direct = !c.direct;
        EXPECT_EQ(chat::CredentialURL(c.world, c.name, c.password, &direct), c.url) << c.world << " " << c.name;
        EXPECT_EQ(direct, c.direct) << c.name << " " << c.password;
        if (!direct) {
            chat::WorldLogonRec logon = chat::SplitWorldURL(c.url);
            EXPECT_STREQ(logon.user, c.name);
            EXPECT_STREQ(logon.password, c.password);
        }
    }
}

}
