// The community login dialog, run in-process over a headless screen with the program started and
// the community test server on loopback, answered by input injected as a user gives it.
#include "app/cm_login.h"

#include "net/dv_community.h"
#include "platform/dialog/dialog.h"
#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "support/community_server.h"
#include "tests/app/in_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScEscape = 41;

// One step of a user: run when the dialog is up, its input taken, and ready says so.
struct StepRec {
    // May be left empty, in which case the step runs as soon as the dialog can take it.
    std::function<bool()> ready;
    std::function<void()> act;
};

struct DriveRec {
    testsupport::TestCommunity* community = nullptr;
    std::vector<StepRec> steps;
    size_t next = 0;
};
// Global because the wait hook is a plain function without an argument. SetUp and TearDown both
// reset it, so no test inherits another's steps.
DriveRec g_drive;

// Runs while the program waits for events, and so acts inside CmLoginOpen, which doesn't return
// until the dialog ends. A call performs one step at most.
void DriveHook()
{
    // The server is served first, before the early returns, so a reply still gets through when no
    // dialog is up or no step is left.
    if (g_drive.community)
        g_drive.community->Poll();
    if (!platform::FrontModalWindow() || g_drive.next >= g_drive.steps.size())
        return;
    EventRecord e;
    // Input may still be queued at the screen or, already turned into an event, be waiting for the
    // dialog. EventAvail looks without removing. Going on too early could let a button press
    // overtake the text typed before it.
    if (platform::HeadlessPendingInput() > 0 || EventAvail(mDownMask | mUpMask | keyDownMask, &e))
        return;
    StepRec& step = g_drive.steps[g_drive.next];
    if (step.ready && !step.ready())
        return;
    // Advanced before the step runs: if its action leads to another wait, the hook is entered
    // again and must not repeat the same step.
    ++g_drive.next;
    step.act();
}

// A file that can't be opened reads as empty, which is why the remember test checks the size
// before it looks at offsets.
std::string ReadAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads a fixed-size text field up to its first zero, or whole if it has none. The body must hold
// at + size bytes.
std::string BodyText(testsupport::CommunityMessageRec const& m, size_t at, size_t size)
{
    std::string s(m.body.begin() + long(at), m.body.begin() + long(at + size));
    return s.substr(0, s.find('\0'));
}

class CmLoginTest : public apptest::InProcessTest {
protected:
    CmLoginTest()
        : InProcessTest("brelm-cm")
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ok());
        apptest::StartInProcess(m_home, m_web, &m_status);
        // An ASSERT that fails inside StartInProcess returns from that helper alone, so the
        // failure has to be asked for here before the program is used.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_community.ok());
        m_community.AddAccount("ann", "secret", 42, "tok42");
        MaGetCommunity()->SetServer("127.0.0.1", m_community.Port());
        g_drive = DriveRec {};
        g_drive.community = &m_community;
        platform::SetWaitHook(DriveHook);
    }
    // The drive record points at this fixture's server, and its steps capture the fixture. It is
    // emptied first, so a wait during the base class's shutdown finds nothing to poll or run.
    void TearDown() override
    {
        g_drive = DriveRec {};
        InProcessTest::TearDown();
    }

public:
    // The dialog's window, placed at (100, 100).
    static Point At(int16_t h, int16_t v)
    {
        // Needs the dialog on screen, so the steps call it when they run and not when they are
        // built. Point takes the vertical value first, hence the swap.
        WindowRef w = platform::FrontModalWindow();
        return Global(w, Point { v, h });
    }
    // Steps of a user.
    StepRec Field(int row, char const* text)
    {
        // Rows are 51 pixels apart from 82 down, so row 2 is clicked at v = 82 + 102 = 184. An
        // empty text only gives the field the focus.
        return { nullptr, [this, row, text] {
                    m_screen.Click(At(200, int16_t(82 + 51 * row)));
                    if (*text)
                        m_screen.Text(text);
                } };
    }
    StepRec Button(char const* title)
    {
        // The ASSERT leaves just this lambda. If the button isn't found the failure is recorded,
        // but the following steps still run.
        return { nullptr, [title] { ASSERT_TRUE(platform::ClickDialogButton(title)) << title; } };
    }
    StepRec Key(uint16_t scancode)
    {
        return { nullptr, [this, scancode] { m_screen.Key(scancode); } };
    }
    StepRec Click(int16_t h, int16_t v)
    {
        return { nullptr, [this, h, v] { m_screen.Click(At(h, v)); } };
    }
    // Waits for a status text, then ends the dialog as a guest, keeping the text.
    StepRec StatusThenEscape(std::string* seen)
    {
        // The text is copied before Escape is sent, while the dialog is still up. The string
        // behind seen must live until Run returns.
        return { [] { return !CmLoginStatusText().empty(); }, [this, seen] {
                    *seen = CmLoginStatusText();
                    m_screen.Key(kScEscape);
                } };
    }
protected:
    // Replaces the steps and starts from the first, but keeps the server pointer that SetUp
    // stored. It has to come before Run, which blocks until the dialog is done.
    static void Drive(std::vector<StepRec> steps)
    {
        g_drive.steps = std::move(steps);
        g_drive.next = 0;
    }
    OSErr Run(char* name = nullptr, char* password = nullptr)
    {
        // Tests that don't look at the texts share these buffers. They are static, so what one
        // call leaves in them is there for the next.
        static char n[33];
        static char p[33];
        return CmLoginOpen(Point { 100, 100 }, "Enter your community login", name ? name : n, 33, password ? password : p, 33);
    }

    testsupport::TestCommunity m_community;
};

// What the status line says and what the server got, for each way the user goes.
TEST_F(CmLoginTest, StatusTextAndWhatTheServerGot)
{
    struct Case {
        char const* name;
        // A function and not a ready list, because the steps need the running fixture and the
        // address of the string that the loop makes for each case.
        std::function<std::vector<StepRec>(CmLoginTest*, std::string*)> steps;
        char const* status;
        OSErr result;
        int messages; // CmId messages the server got.
    };
    using V = std::vector<StepRec>;
    // Mistakes the dialog can find itself must send nothing, so their count is 0; a name taken or
    // a login refused costs one message, and the case with both costs two. That case waits for the
    // first refusal with a step that does nothing before it fills in the fields again.
    Case const cases[] = {
        { "empty name, clicked", [](CmLoginTest* t, std::string* s) { return V { t->Field(1, "pw"), t->Button("Log In"), t->StatusThenEscape(s) }; },
            kCmUsernameRequired, userCanceledErr, 0 },
        { "empty password, Return", [](CmLoginTest* t, std::string* s) { return V { t->Field(0, "ann"), t->Key(kScReturn), t->StatusThenEscape(s) }; },
            kCmPasswordRequired, userCanceledErr, 0 },
        { "join: passwords differ", [](CmLoginTest* t, std::string* s) {
             return V { t->Button("Join"), t->Field(0, "bob"), t->Field(1, "one"), t->Field(2, "two"), t->Button("Submit"), t->StatusThenEscape(s) }; },
            kCmPasswordsDiffer, userCanceledErr, 0 },
        { "join: empty password, Return", [](CmLoginTest* t, std::string* s) {
             return V { t->Button("Join"), t->Field(0, "bob"), t->Key(kScReturn), t->StatusThenEscape(s) }; },
            kCmPasswordRequired, userCanceledErr, 0 },
        { "join: name taken", [](CmLoginTest* t, std::string* s) {
             return V { t->Button("Join"), t->Field(0, "ann"), t->Field(1, "x"), t->Field(2, "x"), t->Key(kScReturn), t->StatusThenEscape(s) }; },
            "That name is taken", userCanceledErr, 1 },
        { "refused", [](CmLoginTest* t, std::string* s) { return V { t->Field(0, "ann"), t->Field(1, "wrong"), t->Key(kScReturn), t->StatusThenEscape(s) }; },
            kCmNotFound, userCanceledErr, 1 },
        { "refused join, then refused login", [](CmLoginTest* t, std::string* s) {
             auto seen = std::make_shared<std::string>();
             return V { t->Button("Join"), t->Field(0, "ann"), t->Field(1, "x"), t->Field(2, "x"), t->Key(kScReturn),
                 { [] { return !CmLoginStatusText().empty(); }, [] {} }, t->Field(0, "ann"), t->Field(1, "wrong"),
                 t->Key(kScReturn), t->StatusThenEscape(s) }; },
            kCmNotFound, userCanceledErr, 2 },
        { "guest", [](CmLoginTest* t, std::string*) { return V { t->Field(0, "ann"), t->Button("As Guest") }; }, "", userCanceledErr, 0 },
        { "escape", [](CmLoginTest* t, std::string*) { return V { t->Field(0, "ann"), t->Key(kScEscape) }; }, "", userCanceledErr, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps the clients of earlier cases, so only those from this index on belong
        // to the present one.
        size_t const before = m_community.ClientCount();
        std::string seen;
        g_drive.steps = c.steps(this, &seen);
        g_drive.next = 0;
        char name[33] = "kept";
        char password[33] = "kept";
        EXPECT_EQ(Run(name, password), c.result);
        EXPECT_EQ(seen, c.status);
        int got = 0;
        // Goes through all new clients, since the case with two attempts may have used more than
        // one connection. Other message types are left out of the count.
        for (size_t i = before; i < m_community.ClientCount(); ++i)
            for (auto const& m : m_community.Received(i))
                got += m.type == testsupport::CommunityType("CmId");
        EXPECT_EQ(got, c.messages);
        EXPECT_STREQ(name, "kept") << "nothing copied out";
        EXPECT_STREQ(password, "kept");
    }
}

TEST_F(CmLoginTest, AcceptedLoginAndJoinCopyOutTerminatedTexts)
{
    Drive({ Field(0, "ann"), Field(1, "secret"), Key(kScReturn) });
    char name[33];
    char password[33];
    // The buffers are filled with 'x', so a text copied without its terminator would read on into
    // these and fail the comparison.
    std::memset(name, 'x', sizeof name);
    std::memset(password, 'x', sizeof password);
    ASSERT_EQ(Run(name, password), noErr);
    EXPECT_STREQ(name, "ann");
    EXPECT_STREQ(password, "secret");
    EXPECT_TRUE(MaGetCommunity()->IsLoggedIn());
    // The user's name in worlds was empty: it became the login name.
    EXPECT_STREQ(maPrefs->settings.userName, "ann");

    size_t const before = m_community.ClientCount();
    // The last step is never ready, so it does nothing: the dialog has to end by itself once the
    // server accepts the join.
    g_drive = DriveRec { &m_community, { Button("Join"), Field(0, "carl"), Field(1, "pw"), Field(2, "pw"), Field(3, "carl@example.org"), Button("Submit"),
                                           { [] { return false; }, [] {} } },
        0 };
    // The join is accepted: the dialog ends with the login page's (empty) fields.
    char n2[33];
    char p2[33];
    EXPECT_EQ(Run(n2, p2), noErr);
    ASSERT_GT(m_community.ClientCount(), before);
    // The join made the newest connection, and its identification is the first message on it.
    auto const& m = m_community.Received(m_community.ClientCount() - 1).at(0);
    EXPECT_EQ(m.type, testsupport::CommunityType("CmId"));
    // The login name has 33 bytes, the password 16 bytes from 33, and the address 256 from 82. The
    // byte right after them, at 82 + 256 = 338, must be 1 here.
    EXPECT_EQ(BodyText(m, 0, 33), "carl");
    EXPECT_EQ(BodyText(m, 33, 16), "pw");
    EXPECT_EQ(BodyText(m, 82, 256), "carl@example.org");
    EXPECT_EQ(m.body.at(338), 1);
}

TEST_F(CmLoginTest, ADeadServerIsNamedInTheStatus)
{
    // Nothing is expected to listen on loopback port 1, so the connection is refused at once and
    // the test need not wait for a timeout.
    MaGetCommunity()->SetServer("127.0.0.1", 1);
    std::string seen;
    Drive({ Field(0, "ann"), Field(1, "secret"), Key(kScReturn), StatusThenEscape(&seen) });
    EXPECT_EQ(Run(), userCanceledErr);
    EXPECT_EQ(seen, "Failed to open community connection: Connection refused");
}

// Remember: the file holds the name at 740, the password at 868 (masked) and the flag at 901; the
// next start shows them and logs in with the same identification; unchecking clears them.
TEST_F(CmLoginTest, RememberedLoginIsMaskedShownAgainAndClearedWhenUnchecked)
{
    std::string const path = m_home.Path("config/brelm/Brelm Preferences");
    ASSERT_GE(ReadAll(path).size(), 4u + 904u);
    ::testing::internal::CaptureStderr();

    // The click sets the remember box and comes before Return, which sends the login.
    Drive({ Field(0, "ann"), Field(1, "secret"), Click(60, 158), Key(kScReturn) });
    ASSERT_EQ(Run(), noErr);
    std::string bytes = ReadAll(path);
    ASSERT_GE(bytes.size(), 4u + 904u);
    // The length is given because a string built from the literal alone would stop before the zero
    // byte.
    EXPECT_EQ(bytes.substr(4 + 740, 4), std::string("ann\0", 4));
    EXPECT_EQ(bytes.at(4 + 901), 1);
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << "the password is not in clear";
    // Nowhere else either.
    for (auto const& e : std::filesystem::recursive_directory_iterator(m_home.Root())) {
        if (!e.is_regular_file())
            continue;
        EXPECT_EQ(ReadAll(e.path()).find("secret"), std::string::npos) << e.path();
    }
    // A copy and not a reference, because the second login below adds to the server's lists.
    auto const first = m_community.Received(m_community.ClientCount() - 1).at(0);

    // The next start reads the file again: the name and six bullets show, Return logs in alike.
    delete maPrefs;
    // Building the object anew reads the file again, so what the dialog shows next can't come from
    // memory.
    maPrefs = new PrefsCls();
    ASSERT_TRUE(maPrefs->getRememberLogin());
    int bullets = -1;
    // Counts calls of the ready function, which lets the dialog draw before its pixels are read:
    // the sixth call is the first to pass. The count is shared because the lambda holds its
    // captures as constants.
    auto passes = std::make_shared<int>(0);
    Drive({ { [passes] { return ++*passes > 5; }, [this, &bullets] {
                           if (std::getenv("CM_SHOT"))
                               m_screen.SaveScreenshot(std::getenv("CM_SHOT"));
                           WindowRef w = platform::FrontModalWindow();
                           int best = 0;
                           // Counts the dark runs along each row of the password field and keeps
                           // the highest count. A row through the middle of six separate bullets
                           // gives 6, one above them 0, so the exact height of the bullets doesn't
                           // matter.
                           for (int16_t v = 127; v < 140; ++v) {
                               int count = 0;
                               bool in = false;
                               for (int16_t h = 59; h < 346; ++h) {
                                   uint32_t p = HeadlessScreen::WindowPixel(w, h, v);
                                   bool dark = ((p >> 16) & 0xFF) < 0x40;
                                   // A run counts at its first dark pixel; the pixels after it
                                   // find in already set.
                                   if (dark && !in)
                                       ++count;
                                   in = dark;
                               }
                               best = std::max(best, count);
                           }
                           bullets = best;
                       } },
        Key(kScReturn) });
    ASSERT_EQ(Run(), noErr);
    EXPECT_EQ(bullets, 6);
    auto const second = m_community.Received(m_community.ClientCount() - 1).at(0);
    // Nothing was typed this time, so equal bodies show that the stored password was unmasked
    // correctly and that the bullets were not sent in its place.
    EXPECT_EQ(second.body, first.body) << "the same identification";

    // Unchecked: cleared from the file at once.
    Drive({ Click(60, 158), Key(kScEscape) });
    // The dialog is cancelled, yet the file must be cleared: the click on the box does it, not a
    // login.
    EXPECT_EQ(Run(), userCanceledErr);
    bytes = ReadAll(path);
    EXPECT_EQ(bytes.at(4 + 901), 0);
    EXPECT_EQ(bytes.substr(4 + 740, 4), std::string(4, '\0'));
    // A second object read from the file shows what a later start would find, whatever maPrefs
    // still holds.
    PrefsCls reread;
    EXPECT_EQ(reread.getLoginPassword(), "");
    EXPECT_FALSE(reread.getRememberLogin());
    // Typed, remembered and sent again: the password reached no log window and no standard error.
    std::string const err = ::testing::internal::GetCapturedStderr();
    // The capture began before the first login, so it covers typing, saving, the second login and
    // the clearing.
    EXPECT_FALSE(shell::LgAnyLogShows("secret"));
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

}
