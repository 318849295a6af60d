// The server console against the test world: opening and its requests, panes and Tab, the
// masked password, the world's replies (refused, replaced, out of order), Save and what it sends,
// deleting entries under a focus field, ratings, and closing with the connection.
#include "admin/sc_console.h"
#include "admin/sc_internal.h"

#include "chat/cw_connect.h"
#include "chat/cw_fixture.h"
#include "chat/cw_sounds.h"
#include "platform/files/files.h"
#include "platform/textedit/textedit.h"
#include "shell/lg_log.h"
#include "shell/ma_prefs.h"
#include "shell/ma_soundlist.h"
#include "support/world_console.h"

#include <cstring>
#include <fstream>

namespace {

using testsupport::WorldCode;

class ScConsoleTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        ScInstall();
        ASSERT_TRUE(m_world.ok());
        m_world.SetMessageHook([this](testsupport::TestWorld& w, size_t c, testsupport::WorldMessageRec const& m) {
            if (m_answer)
                m_lists.OnMessage(w, c, m);
        });
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        gCwActiveWin = m_window;
    }
    void TearDown() override
    {
        gSounds = m_savedSounds;
        CwFixture::TearDown();
    }

    std::vector<testsupport::WorldMessageRec> Got(uint32_t code)
    {
        std::vector<testsupport::WorldMessageRec> out;
        if (m_world.ClientCount() > 0)
            for (auto const& m : m_world.Received(0))
                if (m.code == code)
                    out.push_back(m);
        return out;
    }
    bool PumpUntil(std::function<bool()> pred) { return Pump(m_window, m_world, pred); }
    void Settle() { (void)PumpUntil([] { return false; }); }

    // Opens the console and waits for the six replies.
    ScInfoRec* OpenConsole()
    {
        CwSrvrConsol(m_window);
        CwInfoHdl record = chat::RecordOf(m_window);
        ScInfoRec* info = ScGetInfo((*record)->serverConsoleWindow);
        if (!info)
            return nullptr;
        if (m_answer) {
            EXPECT_TRUE(PumpUntil([&] {
                return info->dir.name[0] && info->bans.size() == m_lists.bans.size()
                    && info->commands.size() == m_lists.commands.size()
                    && info->permissions.size() == m_lists.permissions.size()
                    && info->groups.size() == m_lists.groups.size() && info->users.size() == m_lists.users.size();
            }));
        }
        return info;
    }
    void Key(ScInfoRec* info, uint8_t ch)
    {
        EventRecord e {};
        e.what = keyDown;
        e.message = ch;
        Boolean handled = false;
        scEvKeyDown(info->window, 0, &e, &handled);
    }
    void Type(ScInfoRec* info, std::string const& text)
    {
        for (char c : text)
            Key(info, uint8_t(c));
    }
    std::string Field(ScInfoRec* info, int f)
    {
        char text[1024];
        chat::GetTextFieldText(&info->fields[f].field, text, sizeof text);
        return text;
    }
    // Saves and returns the payloads of the codes the world then received, in order.
    std::vector<testsupport::WorldMessageRec> Save(ScInfoRec* info)
    {
        size_t before = m_world.Received(0).size();
        scControlHit(info, kScSave);
        Settle();
        auto const& all = m_world.Received(0);
        return std::vector<testsupport::WorldMessageRec>(all.begin() + long(before), all.end());
    }

    testsupport::TestWorld m_world;
    testsupport::WorldConsole m_lists;
    bool m_answer { true };
    WindowRef m_window { nullptr };
    MaSndFileRec* m_savedSounds { gSounds };
};

TEST_F(ScConsoleTest, OpeningAsksForTheSixListsAndShowsGeneral)
{
    // Two world sounds and one own file: the console lists the world's two.
    MaSndFileRec own {};
    std::strcpy(own.name, "mine");
    gSounds = &own;
    CwSndRec world[2] {};
    std::strcpy(world[0].name, "bell");
    std::strcpy(world[1].name, "horn");
    ASSERT_EQ(chat::ReplaceSoundTable(chat::RecordOf(m_window), world, 2), noErr);
    ASSERT_EQ((*chat::RecordOf(m_window))->soundCount, 3u);

    m_answer = false;
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Got(WorldCode("REAu")).size() == 1; }));
    std::vector<uint32_t> codes;
    for (auto const& m : m_world.Received(0))
        if ((m.code >> 24) == 'R' && ((m.code >> 16) & 0xFF) == 'E')
            codes.push_back(m.code);
    EXPECT_EQ(codes, (std::vector<uint32_t> { WorldCode("REDI"), WorldCode("REBl"), WorldCode("RECm"), WorldCode("REPm"),
                  WorldCode("REGl"), WorldCode("REAu") }));
    EXPECT_EQ(info->pane, kScGeneral);
    EXPECT_EQ(info->currentField, 0);
    ASSERT_EQ(info->sounds.size(), 2u);
    EXPECT_EQ(LRowCount(info->lists[kScListSounds]), 2);
    EXPECT_STREQ(info->sounds[1].name, "horn");
    // Opening again brings the same console forward.
    CwSrvrConsol(m_window);
    EXPECT_EQ(ScGetInfo((*chat::RecordOf(m_window))->serverConsoleWindow), info);
}

TEST_F(ScConsoleTest, PanesSetTheirFocusAndTabCyclesWithinThem)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    struct Case {
        uint8_t pane;
        int16_t focus;
        std::vector<int16_t> tabs; // The focus after each Tab.
    };
    Case const cases[] = {
        { kScGeneral, 0, { 2, 3, 4, 0 } },
        { kScGroups, 5, { 6, 5 } },
        { kScUsers, 7, { 8, 9, 7 } },
        { kScModeration, kScNoField, { kScNoField } },
        { kScSounds, 10, { 11, 10 } },
        { kScRatings, kScNoField, { kScNoField } },
    };
    // The pane of each control (-1: every pane).
    static constexpr int kPane[kScControlCount] = { -1, -1, 0, 0, 1, 1, 2, 2, 4, 4, 4, 4, 5, 5, 5, 5 };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.pane));
        scShowPane(info, c.pane);
        EXPECT_EQ(info->pane, c.pane);
        EXPECT_EQ(info->currentField, c.focus);
        for (int16_t want : c.tabs) {
            Key(info, 9);
            EXPECT_EQ(info->currentField, want);
        }
        for (int ref = 0; ref < kScControlCount; ++ref)
            EXPECT_EQ(IsControlVisible(info->controls[ref]) != 0, kPane[ref] < 0 || kPane[ref] == c.pane) << "control " << ref;
    }
    // Leaving Users applies the focused user field first.
    scShowPane(info, kScUsers);
    chat::SetTextFieldText(&info->fields[7].field, "renamed");
    scShowPane(info, kScSounds);
    EXPECT_STREQ(info->users[0].name, "renamed");
    EXPECT_TRUE(info->usersDirty);
}

TEST_F(ScConsoleTest, PasswordFieldEditsItsHiddenText)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScUsers);
    Key(info, 9); // To the password field.
    ASSERT_EQ(info->currentField, kScPasswordField);
    ScFieldRec& pw = info->fields[kScPasswordField];
    EXPECT_EQ(Field(info, 8), std::string(8, char(0xA5))) << "the received password's length, as bullets";
    EXPECT_STREQ(pw.hidden, "");
    Type(info, "abc");
    EXPECT_STREQ(pw.hidden, "abc");
    EXPECT_EQ(Field(info, 8), std::string(3, char(0xA5)));
    TESetSelect(1, 3, pw.field.te);
    Key(info, 'x');
    EXPECT_STREQ(pw.hidden, "ax");
    Key(info, 8);
    EXPECT_STREQ(pw.hidden, "a");
    // Keys that are no characters do not type.
    for (uint8_t ch : { uint8_t(127), uint8_t(1), uint8_t(4), uint8_t(11), uint8_t(12) })
        Key(info, ch);
    EXPECT_STREQ(pw.hidden, "a");
    Type(info, std::string(40, 'z'));
    EXPECT_EQ(std::strlen(pw.hidden), kScPasswordMax);
    // Escape cancels the edit: the received password stays.
    Key(info, 27);
    EXPECT_STREQ(pw.hidden, "");
    EXPECT_EQ(Field(info, 8), "");
    Key(info, 9);
    EXPECT_STREQ(info->users[0].password, "operator");
    EXPECT_EQ(info->users[0].changed, 0);
    EXPECT_FALSE(info->usersDirty);
}

// Paste goes into the hidden text as bullets; cut and copy never let a password out.
TEST_F(ScConsoleTest, PastingIntoThePasswordFieldTypesIt)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScUsers);
    Key(info, 9);
    ASSERT_EQ(info->currentField, kScPasswordField);
    Rect r { 0, 0, 20, 200 };
    TEHandle te = TENew(&r, &r);
    TESetText("pa\x01st", 5, te);
    TESetSelect(0, 5, te);
    TECopy(te);
    ASSERT_EQ(TEToScrap(), noErr);
    EXPECT_TRUE(scMenuHandler(info->window, 19));
    ScFieldRec& pw = info->fields[kScPasswordField];
    EXPECT_STREQ(pw.hidden, "past") << "printable characters only";
    EXPECT_EQ(Field(info, 8), std::string(4, char(0xA5)));
    TESetSelect(0, 4, pw.field.te);
    EXPECT_TRUE(scMenuHandler(info->window, 18));
    EXPECT_TRUE(scMenuHandler(info->window, 17));
    EXPECT_STREQ(pw.hidden, "past") << "cut leaves the password";
    ASSERT_EQ(TEFromScrap(), noErr);
    EXPECT_EQ(TEGetScrapLength(), 5) << "the scrap still holds what was copied before";
    TEDispose(te);
    Key(info, 9);
    EXPECT_STREQ(info->users[0].password, "past");
    EXPECT_EQ(info->users[0].changed, 1);
}

TEST_F(ScConsoleTest, SaveSendsTheTypedPasswordAloneAsChanged)
{
    ::testing::internal::CaptureStderr();
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScUsers);
    Key(info, 9);
    Type(info, "n3w");
    scSelectAuth(info, 1);
    // The focus stays in the password field: tabbing out of the second user's changes nothing.
    ASSERT_EQ(info->currentField, kScPasswordField);
    Key(info, 9);
    ASSERT_EQ(info->currentField, 9);
    auto sent = Save(info);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, WorldCode("AuLs"));
    std::vector<testsupport::WorldAccountRec> users;
    std::vector<uint8_t> changed;
    ASSERT_TRUE(testsupport::WorldReadAuthList(sent[0].payload, &users, &changed));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].password, "n3w");
    EXPECT_EQ(changed, (std::vector<uint8_t> { 1, 0 }));
    EXPECT_EQ(users[1].password, "welcome");
    EXPECT_EQ(users[1].group, 3);
    // The typed and the received passwords reach no log and no standard error.
    Settle();
    std::string const err = ::testing::internal::GetCapturedStderr();
    for (char const* secret : { "n3w", "welcome" }) {
        EXPECT_FALSE(shell::LgAnyLogShows(secret)) << secret;
        EXPECT_EQ(err.find(secret), std::string::npos) << err;
    }
}

TEST_F(ScConsoleTest, SaveSendsWhatIsDirtyInOrder)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(Save(info).empty()) << "nothing changed";
    // A checked command row for the selected group: 'GrLs' with its bit, on each Save.
    scShowPane(info, kScGroups);
    scSelectGroup(info, 1);
    scToggleMaskRow(info, kScListCmds, 3);
    for (int round = 0; round < 2; ++round) {
        auto sent = Save(info);
        ASSERT_EQ(sent.size(), 1u);
        std::vector<testsupport::WorldGroupRec> groups;
        ASSERT_TRUE(testsupport::WorldReadGroupList(sent[0].payload, &groups));
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_EQ(groups[1].cmdMask, 0x8u);
        EXPECT_EQ(groups[0].cmdMask, 0xFu);
    }
    // The directory goes once; a world URL comes back as it came unless the address changed.
    scShowPane(info, kScGeneral);
    EXPECT_EQ(Field(info, 2), "127.0.0.1:12005");
    scToggleBox(info, 1);
    scShowPane(info, kScModeration);
    scSelectModeration(info, 0);
    scToggleBox(info, 8); // Banned: bit 0x80000000 set when unchecked.
    scShowPane(info, kScRatings);
    scToggleBox(info, 9);
    auto sent = Save(info);
    std::vector<uint32_t> codes;
    for (auto const& m : sent)
        codes.push_back(m.code);
    EXPECT_EQ(codes, (std::vector<uint32_t> { WorldCode("DrIn"), WorldCode("BnLs"), WorldCode("GrLs"), WorldCode("Rtng") }));
    testsupport::WorldDirectoryRec dir;
    ASSERT_TRUE(testsupport::WorldReadDirInfo(sent[0].payload, &dir));
    EXPECT_EQ(dir.worldURL, "brelm://127.0.0.1:12005");
    EXPECT_EQ(dir.flags[1], 1) << "box 1 unchecked sets flag 2";
    std::vector<testsupport::WorldBanRec> bans;
    ASSERT_TRUE(testsupport::WorldReadBanList(sent[1].payload, &bans));
    EXPECT_EQ(bans[0].values[8], 0x80000001u);
    // The world is unrated here: box 9 was checked and is now unchecked.
    EXPECT_EQ(sent[3].payload[0], 1);
    codes.clear();
    for (auto const& m : Save(info))
        codes.push_back(m.code);
    EXPECT_EQ(codes, (std::vector<uint32_t> { WorldCode("BnLs"), WorldCode("GrLs"), WorldCode("Rtng") }));
}

TEST_F(ScConsoleTest, DirectoryUrlsRoundTrip)
{
    struct Case {
        char const* world;
        char const* shown;
        char const* typed;  // null: untouched.
        char const* sent;
    };
    Case const cases[] = {
        { "brelm://host:1234", "host:1234", nullptr, "brelm://host:1234" },
        { "other://x", "other://x", nullptr, "other://x" },
        { "brelm:", "brelm:", nullptr, "brelm:" },
        { "other://x", "other://x", "h:1", "brelm://h:1" },
    };
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.world);
        m_lists.directory.worldURL = c.world;
        m_lists.directory.pictureURL = "http://elsewhere/a/b/pic.png";
        m_world.Send(WorldCode("DrIn"), testsupport::WorldDirInfoPayload(m_lists.directory));
        ASSERT_TRUE(PumpUntil([&] { return Field(info, 2) == c.shown; }));
        EXPECT_EQ(Field(info, 3), "pic.png");
        scShowPane(info, kScRatings);
        scShowPane(info, kScGeneral);
        if (c.typed) {
            Key(info, 9);
            chat::SetTextFieldText(&info->fields[2].field, c.typed);
        }
        scToggleBox(info, 0);
        auto sent = Save(info);
        ASSERT_FALSE(sent.empty());
        testsupport::WorldDirectoryRec dir;
        ASSERT_TRUE(testsupport::WorldReadDirInfo(sent[0].payload, &dir));
        EXPECT_EQ(dir.worldURL, c.sent);
        EXPECT_EQ(dir.pictureURL, "http://elsewhere/a/b/pic.png") << "the picture field did not change";
    }
}

// A file name longer than an upload may carry is refused, not cut: no list names a file never sent.
TEST_F(ScConsoleTest, UploadNamesOverTheLimitAreRefused)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    std::string const longName = std::string(32, 'p') + ".png";
    chat::SetTextFieldText(&info->fields[3].field, longName.c_str());
    Key(info, 9);
    Key(info, 9);
    ASSERT_EQ(info->currentField, 3);
    Key(info, 9);
    EXPECT_STREQ(info->dir.pictureURL, "");
    EXPECT_FALSE(info->dirDirty);
    EXPECT_EQ(Field(info, 3), "");
    // An upload under such a name does not start.
    info->pictureChosen = 1;
    chat::SetTextFieldText(&info->fields[3].field, longName.c_str());
    scControlHit(info, kScUploadPicture);
    Settle();
    EXPECT_TRUE(Got(WorldCode("sUpl")).empty());

    scShowPane(info, kScSounds);
    scControlHit(info, kScAddSound);
    Key(info, 9);
    chat::SetTextFieldText(&info->fields[11].field, (std::string(32, 's') + ".wav").c_str());
    Key(info, 9);
    EXPECT_STREQ(info->sounds[0].fileName, "");
}

TEST_F(ScConsoleTest, RepliesTheConsoleCannotHoldAreRefused)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    CwOpenLog(m_window);
    std::vector<uint8_t> lying;
    testsupport::WorldPutU16(lying, 1000);
    lying.resize(2 + 70, 0);
    m_world.Send(WorldCode("AuLs"), lying);
    m_world.Send(WorldCode("DrIn"), std::vector<uint8_t>(10, 'x'));
    ASSERT_TRUE(PumpUntil([&] {
        auto lines = LogLines(m_window);
        return std::count_if(lines.begin(), lines.end(), [](std::string const& l) { return l.find(kScListText) != std::string::npos; }) == 2;
    }));
    EXPECT_EQ(info->users.size(), 2u);
    EXPECT_STREQ(info->dir.name, "The Demo World");
}

TEST_F(ScConsoleTest, RepliesReplacingListsClearTheirSelection)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScGroups);
    scSelectGroup(info, 2);
    // Fewer groups while the last is selected and its name has the focus.
    m_lists.groups.resize(1);
    m_world.Send(WorldCode("GrLs"), testsupport::WorldGroupListPayload(1, m_lists.groups));
    ASSERT_TRUE(PumpUntil([&] { return info->groups.size() == 1; }));
    EXPECT_EQ(info->selectedGroup, 0);
    EXPECT_STREQ(info->groups[0].name, "Operators");
    // Commands after the groups check the selected group's rows.
    m_world.Send(WorldCode("CmLs"), testsupport::WorldMaskListPayload(m_lists.commands));
    Settle();
    char cell[65];
    int16_t length = sizeof cell;
    LGetCell(cell, &length, Cell { 0, 0 }, info->lists[kScListCmds]);
    EXPECT_EQ(cell[0], 1) << "Operators have command 0x1";
    // An empty ban list while a ban is selected disables the boxes.
    scSelectModeration(info, 1);
    EXPECT_TRUE(info->boxes[3]->enabled);
    m_world.Send(WorldCode("BnLs"), testsupport::WorldBanListPayload({}));
    ASSERT_TRUE(PumpUntil([&] { return info->bans.empty(); }));
    EXPECT_EQ(info->selectedBan, -1);
    EXPECT_FALSE(info->boxes[3]->enabled);
    scToggleBox(info, 3);
    EXPECT_FALSE(info->bansDirty);
}

TEST_F(ScConsoleTest, AddingAndDeletingGroups)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScGroups);
    scControlHit(info, kScAddGroup);
    ASSERT_EQ(info->groups.size(), 4u);
    EXPECT_STREQ(info->groups[3].name, "New Group");
    EXPECT_EQ(info->groups[3].rank, 1);
    EXPECT_EQ(info->groups[3].cmdMask, 0xFu) << "the first group's masks";
    EXPECT_EQ(info->selectedGroup, 3);
    EXPECT_EQ((**info->controls[kScDeleteGroup]).contrlHilite, kControlNoPart);
    scSelectGroup(info, 2);
    EXPECT_EQ((**info->controls[kScDeleteGroup]).contrlHilite, kControlInactivePart) << "the first three stay";
    scControlHit(info, kScDeleteGroup);
    EXPECT_EQ(info->groups.size(), 4u);

    // Deleting with the name field focused does not rename the group after it.
    scControlHit(info, kScAddGroup);
    ASSERT_EQ(info->currentField, 5);
    chat::SetTextFieldText(&info->fields[5].field, "Fifth");
    scSelectGroup(info, 3);
    ASSERT_STREQ(info->groups[4].name, "Fifth");
    chat::SetTextFieldText(&info->fields[5].field, "Typed");
    scControlHit(info, kScDeleteGroup);
    ASSERT_EQ(info->groups.size(), 4u);
    EXPECT_STREQ(info->groups[3].name, "Fifth");
    EXPECT_EQ(info->selectedGroup, 3);

    // Users follow their groups by position.
    info->users[1].group = 4;
    info->users[0].group = 3;
    scControlHit(info, kScDeleteGroup);
    EXPECT_EQ(info->users[1].group, 0) << "a member of the deleted group has none";
    EXPECT_EQ(info->users[0].group, 3);
    EXPECT_TRUE(info->usersDirty);

    // No first group: the new one has no masks. Without the world's leave, nothing is added.
    m_world.Send(WorldCode("GrLs"), testsupport::WorldGroupListPayload(1, {}));
    ASSERT_TRUE(PumpUntil([&] { return info->groups.empty(); }));
    scControlHit(info, kScAddGroup);
    ASSERT_EQ(info->groups.size(), 1u);
    EXPECT_EQ(info->groups[0].cmdMask, 0u);
    m_world.Send(WorldCode("GrLs"), testsupport::WorldGroupListPayload(0, {}));
    ASSERT_TRUE(PumpUntil([&] { return info->groups.empty(); }));
    scControlHit(info, kScAddGroup);
    EXPECT_TRUE(info->groups.empty());
}

TEST_F(ScConsoleTest, DeletingTheLastUserOrSoundUnderItsFocusField)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScUsers);
    scSelectAuth(info, 1);
    scControlHit(info, kScDeleteUser);
    ASSERT_EQ(info->users.size(), 1u);
    EXPECT_STREQ(info->users[0].name, "operator");
    EXPECT_EQ(info->selectedUser, 0);
    scShowPane(info, kScSounds);
    scControlHit(info, kScAddSound);
    ASSERT_EQ(info->sounds.size(), 1u);
    scControlHit(info, kScDeleteSound);
    EXPECT_TRUE(info->sounds.empty());
    EXPECT_EQ(info->selectedSound, -1);
}

TEST_F(ScConsoleTest, RatingsComeBackUnlessChosen)
{
    // The world's ratings: 9 cannot show in a menu of four.
    std::vector<uint8_t> rtng;
    for (uint16_t r : { 1, 2, 9, 3 })
        testsupport::WorldPutU16(rtng, r);
    m_world.Send(WorldCode("Rtng"), rtng);
    ASSERT_TRUE(PumpUntil([&] { return (*chat::RecordOf(m_window))->siteRating.rated == 1; }));
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    // Menus 67 to 70 show the fourth, second, first and third rating, item n being rating n - 1.
    EXPECT_EQ(GetControlValue(info->controls[kScRating67]), 4);
    EXPECT_EQ(GetControlValue(info->controls[kScRating67 + 1]), 3);
    EXPECT_EQ(GetControlValue(info->controls[kScRating67 + 2]), 2);
    EXPECT_EQ(info->boxes[9]->state, 1) << "rated: unchecked";
    scChooseRating(info, 0, 1); // Menu 67, "None".
    scShowPane(info, kScRatings);
    scToggleBox(info, 9);
    auto sent = Save(info);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].payload.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].payload.begin(), sent[0].payload.begin() + 10),
        (std::vector<uint8_t> { 0, 0, 0, 1, 0, 2, 0, 9, 0, 0 }));
}

// What a console saves, the world keeps: a console opened again shows it.
TEST_F(ScConsoleTest, SavedListsComeBackToTheNextConsole)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScUsers);
    scControlHit(info, kScAddUser);
    chat::SetTextFieldText(&info->fields[7].field, "carol");
    Key(info, 9);
    Type(info, "s3cret");
    Key(info, 9);
    chat::SetTextFieldText(&info->fields[9].field, "Members");
    scShowPane(info, kScGroups);
    scSelectGroup(info, 2);
    scToggleMaskRow(info, kScListCmds, 1);
    auto sent = Save(info);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, WorldCode("GrLs"));
    EXPECT_EQ(sent[1].code, WorldCode("AuLs"));
    scControlHit(info, kScClose);
    EXPECT_EQ((*chat::RecordOf(m_window))->serverConsoleWindow, nullptr);

    info = OpenConsole();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->users.size(), 3u);
    EXPECT_STREQ(info->users[2].name, "carol");
    EXPECT_STREQ(info->users[2].password, "s3cret");
    EXPECT_EQ(info->users[2].group, 2);
    EXPECT_EQ(info->groups[2].cmdMask, 0x2u);
}

TEST_F(ScConsoleTest, TheConsoleClosesWithItsConnection)
{
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    scShowPane(info, kScUsers);
    scControlHit(info, kScAddUser);
    WindowRef console = info->window;
    (void)CwKillConnection(chat::RecordOf(m_window)); // Always noErr.
    EXPECT_EQ((*chat::RecordOf(m_window))->serverConsoleWindow, nullptr);
    EXPECT_EQ(ScGetInfo(console), nullptr);
}

}

namespace {

// The console as a user works it: real clicks, wheel turns and drags through the event loop.
class ScConsoleInputTest : public ScConsoleTest {
protected:
    void SetUp() override
    {
        maPrefs = new PrefsCls();
        ScConsoleTest::SetUp();
    }
    void TearDown() override
    {
        ScConsoleTest::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }
    static void Events()
    {
        EventRecord e;
        for (int i = 0; i < 200 && GetNextEvent(everyEvent, &e); ++i) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled); // Ignored: checked through the effects.
        }
    }
    static Point Global(WindowRef window, Point local)
    {
        platform::PortSaver saver;
        SetPortWindowPort(window);
        LocalToGlobal(&local);
        return local;
    }
    // A wheel turn over a point of the window, taken from the queue as the main loop takes it.
    void Wheel(WindowRef window, Point local, int32_t dy)
    {
        m_screen->Wheel(Global(window, local), dy);
        EventRef ref = nullptr;
        for (int i = 0; i < 20 && ReceiveNextEvent(0, nullptr, 0.05, true, &ref) == noErr && ref; ++i) {
            bool const wheel = GetEventClass(ref) == kEventClassMouse && GetEventKind(ref) == kEventMouseWheelMoved;
            Boolean handled = false;
            if (wheel)
                (void)gWinTracking->ProcessEventRef(ref, &handled); // Ignored: checked through the effects.
            ReleaseEvent(ref);
            ref = nullptr;
            if (wheel)
                return;
        }
        ADD_FAILURE() << "no wheel event came";
    }
    static Point Centre(Rect r) { return Point { int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2) }; }
};

}

TEST_F(ScConsoleInputTest, ClicksTheWheelAndDragsWorkThroughTheEventLoop)
{
    for (int i = 0; i < 40; ++i)
        m_lists.users.push_back({ "member" + std::to_string(i), "pw", 1, 0 });
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    SelectWindow(info->window);
    Events();

    // A click on the pane list shows the pane; a wheel turn over the users scrolls them, not the panes.
    ListHandle panes = info->lists[kScListPanes];
    Rect cell;
    ASSERT_TRUE(LRect(&cell, Cell { kScUsers, 0 }, panes));
    m_screen->Click(Global(info->window, Centre(cell)));
    Events();
    ASSERT_EQ(info->pane, kScUsers);
    ListHandle users = info->lists[kScListUsers];
    int16_t const top = (**users).visible.top;
    int16_t const panesTop = (**panes).visible.top;
    Wheel(info->window, Centre((**users).rView), -3); // Towards the user: down the list.
    EXPECT_EQ((**users).visible.top, top + 3);
    EXPECT_EQ((**panes).visible.top, panesTop);
    Wheel(info->window, Centre((**users).rView), 3);
    EXPECT_EQ((**users).visible.top, top);

    // A click in a field of the pane gives it the focus; what is typed then goes there.
    m_screen->Click(Global(info->window, Centre(info->fields[9].field.frame)));
    Events();
    ASSERT_EQ(info->currentField, 9);
    Type(info, "abc");
    EXPECT_EQ(Field(info, 9), "abc");

    // A drag by the title bar moves the console and keeps the place in the preferences.
    Rect const before = HeadlessScreen::WindowBounds(info->window, kWindowContentRgn);
    Point const grab { int16_t(before.top - 8), int16_t(before.left + 80) };
    m_screen->Drag(grab, Point { int16_t(grab.v + 25), int16_t(grab.h + 35) });
    Events();
    Rect const after = HeadlessScreen::WindowBounds(info->window, kWindowContentRgn);
    EXPECT_EQ(after.top, before.top + 25);
    EXPECT_EQ(after.left, before.left + 35);
    ASSERT_NE(maPrefs, nullptr);
    EXPECT_EQ(maPrefs->settings.serverConsolePos.v, after.top);
    EXPECT_EQ(maPrefs->settings.serverConsolePos.h, after.left);
}

// A directory picture chosen in the console goes to the world whole, under the name in its field.
TEST_F(ScConsoleTest, AChosenPictureIsUploadedWhole)
{
    m_world.ServeUploads();
    ScInfoRec* info = OpenConsole();
    ASSERT_NE(info, nullptr);
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) >> 3);
    std::string const path = m_home.Path("front.png");
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    ASSERT_EQ(platform::PathToSpec(path, &info->pictureFile), noErr);
    info->pictureChosen = 1;
    ScSetField(info, 3, "front.png");
    scControlHit(info, kScUploadPicture);
    std::vector<testsupport::WorldConsole::UploadRec> got;
    EXPECT_TRUE(PumpUntil([&] {
        for (auto& u : m_lists.TakeUploads(m_world))
            got.push_back(std::move(u));
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "front.png");
    EXPECT_TRUE(got[0].body == bytes);
}
