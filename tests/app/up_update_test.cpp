// The update notice: how it is read, and the dialog's answers, run in-process over a headless
// screen with the program started and the dialog answered as a user would.
#include "app/up_update.h"

#include "chat/cw_window.h"
#include "shell/lg_log.h"
#include "platform/control/control.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScEscape = 41;

TEST(UpNoticeTest, ReadsVersionsAddressAndMessage)
{
    // A null notice marks a row whose address is generated in the loop; its src is then only a
    // marker, "511" or empty, and not the expected text.
    struct Case {
        char const* name;
        char const* notice;
        uint32_t minver;
        uint32_t curver;
        char const* src;
        char const* message;
    };
    // Versions are hexadecimal with or without 0x: "1010044" reads as 0x1010044. More than eight
    // digits, a sign or a stray letter gives 0, not a partial value. CR and LF each become a
    // return, so CR LF yields two, and a final return is added only where the text lacks one. A
    // later module replaces the version and message, but an attribute it omits, such as src, keeps
    // its earlier value.
    Case const cases[] = {
        { "plain", "<module minver=\"1000000\" curver=\"1010044\" src=\"http://h/p\">new</module>", 0x1000000, 0x1010044, "http://h/p", "new\r" },
        { "0x and upper case", "<module curver=\"0X0101ABCD\" minver=\"0xff\">m</module>", 0xFF, 0x0101ABCD, "", "m\r" },
        { "largest", "<module curver=\"ffffffff\">m</module>", 0, 0xFFFFFFFF, "", "m\r" },
        { "nine digits are ignored", "<module curver=\"1ffffffff\">m</module>", 0, 0, "", "m\r" },
        { "not hexadecimal", "<module curver=\"12g\" minver=\"-1\">m</module>", 0, 0, "", "m\r" },
        { "CR LF leaves an empty line", "<module curver=\"1\">a\r\nb</module>", 0, 1, "", "a\r\rb\r" },
        { "LF alone", "<module curver=\"1\">a\nb\n</module>", 0, 1, "", "a\rb\r" },
        { "later modules override", "<module curver=\"5\" src=\"http://a/\">one</module><module curver=\"6\">two</module>", 0, 6, "http://a/", "two\r" },
        { "other elements pass by", "<other curver=\"9\">x</other><module curver=\"2\">m</module>", 0, 2, "", "m\r" },
        { "no module", "nothing at all", 0, 0, "", "" },
        { "unterminated", "<module curver=\"7\">never closed", 0, 0, "", "" },
        { "address of 511 characters", nullptr, 0, 1, "511", "m\r" },
        { "address of 512 characters", nullptr, 0, 1, "", "m\r" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string notice = c.notice ? c.notice : "";
        std::string src;
        if (!c.notice) {
            size_t n = std::string(c.src) == "511" ? 511 : 512;
            src = "http://" + std::string(n - 7, 'a');
            notice = "<module curver=\"1\" src=\"" + src + "\">m</module>";
        }
        UpNoticeRec r = UpReadNotice(notice.c_str());
        EXPECT_EQ(r.minver, c.minver);
        EXPECT_EQ(r.curver, c.curver);
        EXPECT_EQ(r.src, c.notice ? std::string(c.src) : (std::string(c.src) == "511" ? src : std::string()));
        EXPECT_EQ(r.message, c.message);
    }
}

// What the dialog showed, answered by the user's step.
struct SeenRec {
    // The defaults stand for a dialog that never came up, which is what the rows with nothing
    // newer expect.
    bool shown = false;
    bool laterEnabled = false;
    std::string message;
};
SeenRec g_seen;
std::function<void()> g_answer;

void AnswerHook()
{
    DialogRef d = platform::FrontModalDialog();
    // Without an answer set the hook does nothing, so later waits of the same dialog do not
    // overwrite what was recorded.
    if (!d || !g_answer)
        return;
    g_seen.shown = true;
    ControlRef later = nullptr;
    // Item 2 is Later. A highlight of 255 is how the Control Manager marks a dimmed control.
    if (GetDialogItemAsControl(d, 2, &later) == noErr && later)
        g_seen.laterEnabled = IsControlActive(later) && (**later).contrlHilite != 255;
    DialogItemType type = 0;
    Handle item = nullptr;
    Rect box {};
    GetDialogItem(d, 4, &type, &item, &box);
    Str255 text;
    GetDialogItemText(item, text);
    // A Pascal string holds its length in byte 0, so at most 255 characters can be seen here.
    g_seen.message.assign(reinterpret_cast<char const*>(text + 1), text[0]);
    // The answer is taken out and the global cleared before the call, because an answer may
    // install its successor. Clearing afterwards would wipe that successor out.
    auto answer = std::move(g_answer);
    g_answer = nullptr;
    answer();
}

class UpOpenTest : public apptest::InProcessTest {
protected:
    UpOpenTest()
        : InProcessTest("brelm-up")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        apptest::StartInProcess(m_home, m_web, &m_status);
        platform::SetWaitHook(AnswerHook);
        // m_launchError is read at each launch, so a test can change it after SetUp. The launcher
        // captures the fixture and is therefore removed first in TearDown.
        UpSetLauncher([this](std::string const& url) {
            m_launched.push_back(url);
            return m_launchError;
        });
    }
    void TearDown() override
    {
        UpSetLauncher(nullptr);
        g_answer = nullptr;
        InProcessTest::TearDown();
    }
    int16_t Open(std::string const& text)
    {
        // One byte more than the text, for the terminating NUL. The handle still belongs to this
        // helper after UpOpen, which disposes of it.
        Handle h = NewHandle(Size(text.size() + 1));
        std::memcpy(*h, text.c_str(), text.size() + 1);
        g_seen = SeenRec {};
        int16_t r = UpOpen(h);
        DisposeHandle(h);
        return r;
    }

    std::vector<std::string> m_launched;
    OSStatus m_launchError = noErr;
};

TEST_F(UpOpenTest, AnswersForEachVersionAndButton)
{
    struct Case {
        char const* name;
        char const* notice;
        std::function<void(HeadlessScreen&)> answer;
        int16_t result;
        bool shown;
        bool laterEnabled;
        int launches;
    };
    auto button = [](char const* title) { return [title](HeadlessScreen&) { ASSERT_TRUE(platform::ClickDialogButton(title)) << title; }; };
    auto key = [](uint16_t code) { return [code](HeadlessScreen& s) { s.Key(code); }; };
    // The running version is 0x1010043: an equal curver shows no dialog, even with the highest
    // minver. A minver above the running version dims Later. Download quits after a successful
    // launch. A file: address never reaches the launcher, and the program then goes on if the
    // update is optional but quits if it is required.
    Case const cases[] = {
        { "newer, later", "<module curver=\"1010044\" minver=\"1000000\" src=\"http://h/\">m</module>", button("Later"), kUpGoOn, true, true, 0 },
        { "newer, escape", "<module curver=\"1010044\" src=\"http://h/\">m</module>", key(kScEscape), kUpGoOn, true, true, 0 },
        { "newer, quit", "<module curver=\"1010044\">m</module>", button("Quit"), kUpQuit, true, true, 0 },
        { "newer, download", "<module curver=\"1010044\" src=\"https://h/get\">m</module>", button("Download"), kUpQuit, true, true, 1 },
        { "newer, return downloads", "<module curver=\"1010044\" src=\"http://h/get\">m</module>", key(kScReturn), kUpQuit, true, true, 1 },
        { "required: later dimmed, quit", "<module curver=\"1010044\" minver=\"1010044\">m</module>", button("Quit"), kUpQuit, true, false, 0 },
        { "running version", "<module curver=\"1010043\" minver=\"ffffffff\">m</module>", nullptr, kUpNothingNewer, false, false, 0 },
        { "older", "<module curver=\"1000000\">m</module>", nullptr, kUpNothingNewer, false, false, 0 },
        { "unreadable", "<module curver=\"zz\">m</module>", nullptr, kUpNothingNewer, false, false, 0 },
        { "file: is no page", "<module curver=\"1010044\" src=\"file:///etc/passwd\">m</module>", button("Download"), kUpGoOn, true, true, 0 },
        { "file: when required", "<module curver=\"1010044\" minver=\"1010044\" src=\"file:///x\">m</module>", button("Download"), kUpQuit, true, false, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        m_launched.clear();
        // Rows without a dialog leave the answer empty. Capturing the row by reference is sound
        // because Open finishes within this pass of the loop.
        g_answer = c.answer ? std::function<void()>([this, &c] { c.answer(m_screen); }) : nullptr;
        EXPECT_EQ(Open(c.notice), c.result);
        EXPECT_EQ(g_seen.shown, c.shown);
        if (c.shown) {
            EXPECT_EQ(g_seen.laterEnabled, c.laterEnabled);
        }
        EXPECT_EQ(int(m_launched.size()), c.launches);
    }
}

// Escape while Later is dimmed does nothing; the dialog waits for another answer.
TEST_F(UpOpenTest, EscapeDoesNothingWhileLaterIsDimmed)
{
    // The second answer can run only if the dialog is still waiting after Escape. Had Escape
    // counted as Later, the result would be kUpGoOn.
    g_answer = [this] {
        m_screen.Key(kScEscape);
        g_answer = [] { ASSERT_TRUE(platform::ClickDialogButton("Quit")); };
    };
    EXPECT_EQ(Open("<module curver=\"1010044\" minver=\"2000000\">m</module>"), kUpQuit);
}

TEST_F(UpOpenTest, TheMessageIsShownCutAndAFailedLaunchIsLogged)
{
    std::string const long_(300, 'x');
    g_answer = [] { ASSERT_TRUE(platform::ClickDialogButton("Later")); };
    EXPECT_EQ(Open("<module curver=\"1010044\">a\r\nb" + long_ + "</module>"), kUpGoOn);
    // The line break and letters before the x's take 4 characters, so 251 of the 300 x's fit into
    // the 255 shown.
    EXPECT_EQ(g_seen.message, ("a\r\rb" + long_).substr(0, 255));

    // With a failing launcher the attempt is still made once and logged, but an optional update
    // lets the program go on.
    m_launchError = -43;
    g_answer = [] { ASSERT_TRUE(platform::ClickDialogButton("Download")); };
    EXPECT_EQ(Open("<module curver=\"1010044\" src=\"http://h/\">m</module>"), kUpGoOn);
    EXPECT_EQ(m_launched.size(), 1u);
    EXPECT_TRUE(shell::LgAnyLogShows("updating software"));
    // The same failure with a minver above the running version must still quit.
    g_answer = [] { ASSERT_TRUE(platform::ClickDialogButton("Download")); };
    EXPECT_EQ(Open("<module curver=\"1010044\" minver=\"1010044\" src=\"http://h/\">m</module>"), kUpQuit) << "required";
}

}
