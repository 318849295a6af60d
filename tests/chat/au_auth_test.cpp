// The authentication dialog on the headless screen, connected to the test world: what OK sends,
// Cancel, the password shown as bullets and kept out of the log and the files, and its command
// enabled only while connected.

#include "chat/cw_fixture.h"

#include "chat/au_auth.h"
#include "platform/dialog/dialog.h"
#include "platform/menu/menu.h"
#include "platform/pstring.h"
#include "shell/ma_prefs.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using testsupport::WorldCode;

// Runs the authentication dialog against a connected test world and checks what is sent, shown and
// stored. Most tests queue all the keys first and then call AuOpen, which consumes them and
// returns when the dialog closes; the bullet test needs a wait hook to look at the fields while
// the dialog is up. Sending is only seen after Pump or a Poll and Heartbeat loop has moved the
// data. The last test leaves the dialog out and checks the menu command against the connection
// state.
constexpr uint16_t kScReturn = 40;
constexpr uint16_t kScEscape = 41;
constexpr uint16_t kScTab = 43;
constexpr uint16_t kCmdAuthenticate = 46;

class AuAuthTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        m_chat = Open();
        ASSERT_NE(m_chat, nullptr);
        ASSERT_TRUE(m_world.ok());
        // The logon reply is prepared before connecting. The log is opened last, for the tests
        // that look for the world's answer in it.
        m_world.ServeLogon(testsupport::WorldSiteRec {});
        ASSERT_EQ(Connect(m_chat, m_world, true), noErr);
        CwOpenLog(m_chat);
    }

    void TearDown() override
    {
        // The hook goes first so that no wait during teardown calls it. The preferences are
        // deleted only after the base class has finished.
        platform::SetWaitHook(nullptr);
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // Types the name, Tab, the password and the closing key; the dialog reads them when it runs.
    void Answer(char const* name, char const* password, uint16_t closing)
    {
        m_screen->Text(name);
        m_screen->Key(kScTab);
        m_screen->Text(password);
        m_screen->Key(closing);
    }

    testsupport::TestWorld m_world;
    WindowRef m_chat = nullptr;
};

TEST_F(AuAuthTest, OKSendsTheNameAndPasswordAndTheWorldsAnswerIsLogged)
{
    Answer("bob", "pw", kScReturn);
    EXPECT_EQ(AuOpen(), noErr);
    ASSERT_TRUE(Pump(m_chat, m_world, [&] { return Logged(m_chat, "Signed in as bob"); }));
    ASSERT_EQ(Count(m_world.Received(), WorldCode("auth")), 1u);
    std::vector<uint8_t> const& p = m_world.Received().back().payload;
    // The length is given because the text contains NULs: 3 + 1 + 2 + 1 = 7 bytes. Without it the
    // string would end after "bob".
    std::string const expect("bob\0pw\0", 7);
    // The payload may be longer than the two strings; only its first 7 bytes are compared.
    ASSERT_GE(p.size(), expect.size());
    EXPECT_EQ(std::string(p.begin(), p.begin() + 7), expect);
    EXPECT_EQ(platform::FrontModalDialog(), nullptr) << "closed";

    // The password is in no log line and no file of the home (preferences, logs) afterwards.
    ASSERT_EQ(maPrefs->Save(), 0);
    // An unusual password, so that a match in a log or file cannot be chance, as it could be with
    // "pw".
    Answer("ann", "zq7Secret", kScReturn);
    EXPECT_EQ(AuOpen(), noErr);
    ASSERT_TRUE(Pump(m_chat, m_world, [&] { return Logged(m_chat, "Signed in as ann"); }));
    // Saved again after signing in, so the search covers preferences written when the password had
    // already been used.
    ASSERT_EQ(maPrefs->Save(), 0);
    for (std::string const& line : LogLines(m_chat))
        EXPECT_EQ(line.find("zq7Secret"), std::string::npos) << line;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(m_home.Path(""))) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(body.find("zq7Secret"), std::string::npos) << entry.path();
    }
}

TEST_F(AuAuthTest, CancelSendsNothing)
{
    Answer("bob", "pw", kScEscape);
    EXPECT_EQ(AuOpen(), noErr);
    EXPECT_EQ(platform::FrontModalDialog(), nullptr);
    // Both sides get 20 turns, so that a message wrongly sent would have time to arrive before the
    // count.
    for (int i = 0; i < 20; ++i) {
        m_world.Poll();
        (void)chat::Heartbeat(m_chat);
    }
    EXPECT_EQ(Count(m_world.Received(), WorldCode("auth")), 0u);
}

// The pixels of an item's rectangle in the dialog up now, row after row.
std::vector<uint32_t> ItemPixels(DialogRef dialog, DialogItemIndex item)
{
    DialogItemType type = 0;
    Handle handle = nullptr;
    Rect box {};
    GetDialogItem(dialog, item, &type, &handle, &box);
    std::vector<uint32_t> pixels;
    // The right and bottom edges are excluded, as usual for a Rect. The fixed row order lets two
    // captures be compared element by element.
    for (int16_t v = box.top; v < box.bottom; ++v)
        for (int16_t h = box.left; h < box.right; ++h)
            pixels.push_back(HeadlessScreen::WindowPixel(GetDialogWindow(dialog), h, v));
    return pixels;
}

// One capture of both fields. The flag read stops the hook from capturing or pressing Return
// twice, and tells the test that the capture took place.
struct FieldsSeenRec {
    HeadlessScreen* screen;
    std::vector<uint32_t> name;
    std::vector<uint32_t> password;
    bool read;
};
FieldsSeenRec* g_seen = nullptr;

// Reads both fields once everything typed has arrived, then presses OK.
void ReadFields()
{
    DialogRef up = platform::FrontModalDialog();
    if (!g_seen || g_seen->read || !up || platform::HeadlessPendingInput() > 0)
        return;
    EventRecord e;
    // EventAvail only looks and leaves the event queued. While a key is still waiting, the fields
    // do not yet show everything typed.
    if (EventAvail(keyDownMask, &e))
        return;
    // Items 3 and 4 are the name and password fields. Return is pressed only after both are
    // captured, since it closes the dialog.
    g_seen->name = ItemPixels(up, 3);
    g_seen->password = ItemPixels(up, 4);
    g_seen->read = true;
    g_seen->screen->Key(kScReturn);
}

// "WWW" and "iii" look nothing alike as names and exactly alike as passwords: three bullets.
TEST_F(AuAuthTest, ThePasswordShowsAsBullets)
{
    FieldsSeenRec seen[2] {};
    char const* texts[2] = { "WWW", "iii" };
    for (int i = 0; i < 2; ++i) {
        seen[i].screen = m_screen.get();
        g_seen = &seen[i];
        platform::SetWaitHook(ReadFields);
        m_screen->Text(texts[i]);
        m_screen->Key(kScTab);
        m_screen->Text(texts[i]);
        EXPECT_EQ(AuOpen(), noErr);
        platform::SetWaitHook(nullptr);
        g_seen = nullptr;
        ASSERT_TRUE(seen[i].read);
    }
    EXPECT_NE(seen[0].name, seen[1].name);
    EXPECT_EQ(seen[0].password, seen[1].password);
    // A blank field for comparison, filled with the first pixel's colour. Without this check, two
    // passwords that drew nothing would also pass as equal.
    std::vector<uint32_t> empty(seen[0].password.size(), seen[0].password.front());
    EXPECT_NE(seen[0].password, empty) << "something shows";
    ASSERT_TRUE(Pump(m_chat, m_world, [&] { return Count(m_world.Received(), WorldCode("auth")) == 2; }));
    std::vector<uint8_t> const& p = m_world.Received().back().payload;
    // Again an explicit length, 3 + 1 + 3 + 1 = 8. The last message is from the second round, and
    // it carries the letters, not bullets.
    EXPECT_EQ(std::string(p.begin(), p.begin() + 8), std::string("iii\0iii\0", 8)) << "the text itself as typed";
}

TEST_F(AuAuthTest, TheCommandIsEnabledOnlyWhileConnected)
{
    Str255 title, item;
    platform::ToPascal("Commands", title);
    platform::ToPascal("Authenticate", item);
    MenuRef menu = NewMenu(231, title);
    AppendMenu(menu, item);
    ASSERT_EQ(SetMenuItemCommandID(menu, 1, kCmdAuthenticate), noErr);
    InsertMenu(menu, 0);
    // Takes the menu down however the test ends, removing it from the menu bar before disposing of
    // it.
    struct MenuGone {
        MenuRef m;
        ~MenuGone()
        {
            DeleteMenu(231);
            DisposeMenu(m);
        }
    } gone { menu };
    CwUpdateMenus(m_chat);
    EXPECT_TRUE(IsMenuItemEnabled(menu, 1));
    // Only the connection goes; the window stays open. The item's state is renewed by
    // CwUpdateMenus, hence the second call.
    chat::CwDropConnection(chat::RecordOf(m_chat));
    CwUpdateMenus(m_chat);
    EXPECT_FALSE(IsMenuItemEnabled(menu, 1));
}

}
