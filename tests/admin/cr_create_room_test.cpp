// The create-room dialog against the test world: the free-id request and its answer, the room
// record it sends, answers that come late, from another world or short; the room editor's
// record; the decoding of the server's room settings.
#include "admin/cr_create_room.h"

#include "chat/cw_fixture.h"
#include "platform/pstring.h"

#include <cstring>

namespace {

using testsupport::WorldCode;

// Drives the create-room dialog through its item hits while a test world plays the server on the
// other end of a real connection. SetUp connects one chat window. A typical test then opens the
// dialog with OpenDialog, lets SendId answer the free-id request, and has Create press OK and hand
// back the record the world received. Nothing moves unless it is pumped, so each step waits on
// what the world has received or what the dialog shows. The last tests leave the dialog aside and
// check how the room settings are decoded and how the editor's fields become a record.
class CrCreateRoomTest : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        CrInstall();
        ASSERT_TRUE(m_world.ok());
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        // CrOpen takes no window, so the active chat window must be named before a test opens a
        // dialog.
        gCwActiveWin = m_window;
    }
    void TearDown() override
    {
        // Dialogs a test left open go first, while the base fixture still has the chat window they
        // belong to.
        CrCloseAll();
        CwFixture::TearDown();
    }

    // The messages of a code the world received from its first client.
    std::vector<testsupport::WorldMessageRec> Got(uint32_t code, size_t client = 0)
    {
        std::vector<testsupport::WorldMessageRec> out;
        // A client that has not connected yet gives an empty list, so wait conditions can call
        // this at any time.
        if (m_world.ClientCount() > client) {
            for (auto const& m : m_world.Received(client))
                if (m.code == code)
                    out.push_back(m);
        }
        return out;
    }
    bool PumpUntil(std::function<bool()> pred) { return Pump(m_window, m_world, pred); }

    static std::string Item(DialogRef dialog, uint16_t item)
    {
        DialogItemType type;
        Handle h = nullptr;
        Rect box;
        GetDialogItem(dialog, item, &type, &h, &box);
        Str255 text;
        GetDialogItemText(h, text);
        return platform::FromPascal(text);
    }
    static void SetItem(DialogRef dialog, uint16_t item, std::string const& text)
    {
        DialogItemType type;
        Handle h = nullptr;
        Rect box;
        GetDialogItem(dialog, item, &type, &h, &box);
        Str255 p;
        platform::ToPascal(text, p);
        SetDialogItemText(h, p);
    }
    // Opens the dialog and waits for the world to have the request.
    DialogRef OpenDialog()
    {
        EXPECT_EQ(CrOpen(), noErr);
        // The count comes from the previous OpenDialog and not from the world at this point,
        // because the new request may already have arrived during CrOpen and would then be waited
        // for in vain. With one dialog opened earlier, before is 1 and the wait ends at the second
        // request.
        size_t before = m_requests;
        EXPECT_TRUE(PumpUntil([&] { return Got(WorldCode("ARmI")).size() > before; }));
        m_requests = Got(WorldCode("ARmI")).size();
        return gCrDlog;
    }
    // Presses OK and returns the record the world received.
    std::vector<uint8_t> Create(DialogRef dialog)
    {
        size_t before = Got(WorldCode("CrRm")).size();
        crItemHit(dialog, 1);
        // OK closes the dialog, so a test that calls Create may have no other dialog open: gCrDlog
        // would then name that one. The dialog reference must not be used afterwards.
        EXPECT_EQ(gCrDlog, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return Got(WorldCode("CrRm")).size() > before; }));
        auto all = Got(WorldCode("CrRm"));
        // After a timeout the result is empty, which is why callers check the size before they
        // index into it.
        if (all.size() <= before)
            return {};
        std::vector<uint8_t> p = all.back().payload;
        EXPECT_GE(p.size(), kPrCreateRmSize);
        // The frame may pad the payload, so the tail is cut off to let records be compared whole.
        p.resize(kPrCreateRmSize);
        return p;
    }
    void SendId(uint16_t id, size_t client = 0)
    {
        std::vector<uint8_t> p;
        testsupport::WorldPutU16(p, id);
        m_world.Send(WorldCode("ARmI"), p, client);
    }

    testsupport::TestWorld m_world;
    WindowRef m_window { nullptr };
    // Free-id requests the world had received when OpenDialog last returned.
    size_t m_requests { 0 };
};

TEST_F(CrCreateRoomTest, OpeningAsksForAFreeIdWhichFillsTheDialog)
{
    DialogRef dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    auto requests = Got(WorldCode("ARmI"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].frameLength, 16u) << "a bare header, padded to one block";
    EXPECT_EQ(Item(dialog, 3), "New Room");
    EXPECT_EQ(Item(dialog, 6), "512");
    EXPECT_EQ(Item(dialog, 7), "384");
    EXPECT_EQ(Item(dialog, 8), "16");
    // The largest 16-bit id shows that the dialog treats it as unsigned: signed text would read
    // -1.
    SendId(65535);
    ASSERT_TRUE(PumpUntil([&] { return Item(dialog, 4) == "65535"; }));
    EXPECT_EQ(Item(dialog, 5), "rm65535.rmd");

    std::vector<uint8_t> record = Create(dialog);
    // Every byte of the record, laid out independently of the writer.
    std::vector<uint8_t> expect(kPrCreateRmSize, 0);
    // Numbers are big-endian. The flags at 4 to 7 stay zero because no box was hit, and so does
    // the rest of each text field after its characters.
    expect[0] = 0xFF;
    expect[1] = 0xFF;
    std::memcpy(&expect[8], "New Room", 8);
    std::memcpy(&expect[73], "rm65535.rmd", 11);
    expect[586] = 0x02; // 512
    expect[588] = 0x01;
    expect[589] = 0x80; // 384
    expect[591] = 0x10; // 16
    EXPECT_EQ(record, expect);
}

TEST_F(CrCreateRoomTest, OkBeforeTheAnswerSendsWhatTheResourceHolds)
{
    DialogRef dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    std::vector<uint8_t> record = Create(dialog);
    ASSERT_EQ(record.size(), kPrCreateRmSize);
    // The id field is still empty at this point, and text without a number is sent as 0.
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[73], 0) << "the resource's file field is empty";
    // The id that comes after the dialog closed changes nothing.
    SendId(7);
    // The wait is meant to run out: it gives the late answer time to arrive and be handled.
    EXPECT_FALSE(PumpUntil([] { return gCrDlog != nullptr; }));
}

TEST_F(CrCreateRoomTest, TheBoxesSetTheirFlags)
{
    struct Case {
        char const* name;
        std::vector<uint16_t> checked;
        uint32_t flags;
    };
    // The boxes do not follow the order of their bits, so each is tried alone. All six together
    // give 0x10 + 0x8 + 0x1 + 0x20 + 0x4 + 0x2 = 0x3F.
    Case const cases[] = {
        { "none", {}, 0 },
        { "all", { 9, 10, 11, 12, 13, 14 }, 0x3F },
        { "9", { 9 }, 0x10 },
        { "10", { 10 }, 0x8 },
        { "11", { 11 }, 0x1 },
        { "12", { 12 }, 0x20 },
        { "13", { 13 }, 0x4 },
        { "14", { 14 }, 0x2 },
        { "twice is off", { 12, 12 }, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRef dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        for (uint16_t item : c.checked)
            crItemHit(dialog, item);
        std::vector<uint8_t> record = Create(dialog);
        ASSERT_EQ(record.size(), kPrCreateRmSize);
        EXPECT_EQ(platform::LoadBE32(&record[4]), c.flags);
    }
}

TEST_F(CrCreateRoomTest, TextsAreCutAndNumbersSaturateThenWrapTo16Bits)
{
    struct Case {
        char const* name;
        std::string name_, id, width;
        std::string sentName;
        uint16_t sentId, sentWidth;
    };
    // A number is first held to the signed 32-bit range, then its low 16 bits are sent. 70000
    // gives 70000 - 65536 = 4464; 99999999999 stops at 0x7FFFFFFF and gives 0xFFFF; -99999999999
    // stops at 0x80000000 and gives 0. Leading blanks and a sign are accepted, and reading stops
    // at the first other character.
    Case const cases[] = {
        { "long name", std::string(100, 'n'), "5", "512", std::string(64, 'n'), 5, 512 },
        { "70000", "a", "70000", "70000", "a", 4464, 4464 },
        { "not a number", "a", "abc", "x1", "a", 0, 0 },
        { "huge", "a", "99999999999", "-99999999999", "a", 0xFFFF, 0 },
        { "blanks and sign", "a", "  +42z", "-1", "a", 42, 0xFFFF },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRef dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        SetItem(dialog, 3, c.name_);
        SetItem(dialog, 4, c.id);
        SetItem(dialog, 6, c.width);
        std::vector<uint8_t> record = Create(dialog);
        ASSERT_EQ(record.size(), kPrCreateRmSize);
        // Reading up to the terminator also proves there is one: 64 characters from byte 8 leave
        // byte 72 for it, just before the file name at 73.
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(&record[8])), c.sentName);
        EXPECT_EQ(platform::LoadBE16(&record[0]), c.sentId);
        EXPECT_EQ(platform::LoadBE16(&record[586]), c.sentWidth);
    }
}

TEST_F(CrCreateRoomTest, ShortAndForeignAnswersFillNothing)
{
    DialogRef dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // One byte is no id (a compressed message carries its exact length).
    m_world.SendCompressed(WorldCode("ARmI"), { 0x12 });
    // Another chat window's world answers: not this dialog's.
    testsupport::TestWorld other;
    ASSERT_TRUE(other.ok());
    WindowRef second = Open();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Connect(second, other, true), noErr);
    // This id is whole and valid, so only the connection it came over can keep it out of the
    // dialog.
    std::vector<uint8_t> p;
    testsupport::WorldPutU16(p, 999);
    other.Send(WorldCode("ARmI"), p);
    // Nothing is expected to happen, so there is no condition to wait for. PumpUntil runs only the
    // first window and world; here both pairs must run, or the foreign answer might never be
    // delivered and the test would pass for nothing.
    for (int i = 0; i < 100; ++i) {
        m_world.Poll();
        other.Poll();
        (void)chat::Heartbeat(m_window);
        (void)chat::Heartbeat(second);
    }
    EXPECT_EQ(Item(dialog, 4), "");
    EXPECT_EQ(Item(dialog, 5), "");
    // The server's own answer still does.
    SendId(12);
    ASSERT_TRUE(PumpUntil([&] { return Item(dialog, 4) == "12"; }));
}

// Two dialogs open: closing either leaves the other to take the answer it waits for.
TEST_F(CrCreateRoomTest, ClosingOneDialogLeavesTheOtherItsAnswer)
{
    DialogRef older = OpenDialog();
    DialogRef newer = OpenDialog();
    ASSERT_TRUE(older && newer && older != newer);
    crItemHit(newer, 2); // Cancel.
    EXPECT_EQ(gCrDlog, older);
    // Both dialogs asked but only one answer is sent, so it must reach the dialog still open.
    SendId(9);
    ASSERT_TRUE(PumpUntil([&] { return Item(older, 4) == "9"; }));
    EXPECT_EQ(Item(older, 5), "rm9.rmd");

    DialogRef third = OpenDialog();
    ASSERT_NE(third, nullptr);
    crItemHit(older, 2); // Closing the older one leaves the newest named.
    EXPECT_EQ(gCrDlog, third);
    SendId(10);
    ASSERT_TRUE(PumpUntil([&] { return Item(third, 4) == "10"; }));
}

TEST_F(CrCreateRoomTest, TheDialogClosesWithItsChatWindow)
{
    DialogRef dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    (void)CwClose(m_window);
    m_window = nullptr;
    // The check comes after the dialog's next null event, so the test does not demand that it
    // close within CwClose itself.
    crEvNull(dialog, 0, Point {});
    EXPECT_EQ(gCrDlog, nullptr);
}

TEST_F(CrCreateRoomTest, TheServersRoomSettingsAreReadWithinTheirFields)
{
    // With no terminator in the data, each text must be cut by its field's size: 577 bytes from 8
    // give 576 characters, and 1,025 bytes from 585 give 1,024. The numbers follow at 1610.
    std::vector<uint8_t> payload(kPrEditInfoSize, 'x'); // No terminator anywhere.
    payload[0] = 0x12;
    payload[1] = 0x34;
    payload[4] = 0x00;
    payload[5] = 0x00;
    payload[6] = 0x07;
    payload[7] = 0xFF;
    payload[1610] = 0x02;
    payload[1611] = 0x00;
    payload[1612] = 0x01;
    payload[1613] = 0x80;
    payload[1614] = 0x00;
    payload[1615] = 0x10;
    PrSv_EditInfoRec info {};
    ASSERT_TRUE(ReDecodeEditInfo(payload.data(), uint32_t(payload.size()), &info));
    EXPECT_EQ(info.roomID, 0x1234);
    EXPECT_EQ(info.roomFlags, 0x7FFu);
    EXPECT_EQ(std::strlen(info.roomName), 576u);
    EXPECT_EQ(std::strlen(info.fileName), 1024u);
    EXPECT_EQ(info.width, 512);
    EXPECT_EQ(info.height, 384);
    EXPECT_EQ(info.third, 16);
    EXPECT_FALSE(ReDecodeEditInfo(payload.data(), kPrEditInfoSize - 1, &info));

    // Without a room editor the answer is dropped, short or whole, and the connection goes on.
    m_world.Send(WorldCode("REIn"), payload);
    // Sent compressed to keep its exact length, since padding could make up the missing byte.
    m_world.SendCompressed(WorldCode("REIn"), std::vector<uint8_t>(kPrEditInfoSize - 1, 0));
    // The Ping follows both answers on the same connection, so a Pong shows the client got past
    // them.
    m_world.Send(WorldCode("Ping"), {});
    EXPECT_TRUE(PumpUntil([&] { return !Got(WorldCode("Pong")).empty(); }));
}

TEST(ReBuildSrvrInfo, TheEditorsFieldsMakeTheRecord)
{
    struct Case {
        char const* name;
        char const* file;
        char const* id;
        char const* width;
        char const* height;
        bool allChecked;
        char const* sentFile;
        uint16_t sentWidth, sentHeight;
        uint32_t flags;
    };
    // Sizes under 132, or not numbers, become 132. 40000 as a signed 16-bit value is -25536, so it
    // becomes 132 too. A checked box means a clear bit: all checked gives 0, none gives the eleven
    // bits 0x7FF. The name "ab" is replaced by one made from the id as sent, 70000 - 65536 = 4464.
    Case const cases[] = {
        { "small and not numbers", "room.rmd", "3", "50", "x", true, "room.rmd", 132, 132, 0 },
        { "wraps below the minimum", "room.rmd", "3", "40000", "700", false, "room.rmd", 132, 700, 0x7FF },
        { "two-character file name", "ab", "70000", "512", "384", true, "rm4464.rmd", 512, 384, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ReSrvrFieldsRec fields {};
        std::strcpy(fields.name, "Editor");
        std::strcpy(fields.file, c.file);
        std::strcpy(fields.roomID, c.id);
        std::strcpy(fields.width, c.width);
        std::strcpy(fields.height, c.height);
        std::strcpy(fields.third, "16");
        for (bool& b : fields.checked)
            b = c.allChecked;
        uint8_t record[kPrCreateRmSize];
        // Filled with a non-zero pattern so that a byte the builder leaves unwritten shows up,
        // such as bytes 2 and 585, which lie between fields and must be 0.
        std::memset(record, 0xAA, sizeof record);
        bool replaced = false;
        reBuildSrvrInfo(&fields, record, &replaced);
        EXPECT_STREQ(reinterpret_cast<char const*>(record + 73), c.sentFile);
        EXPECT_STREQ(fields.file, c.sentFile) << "the editor's field shows what is sent";
        EXPECT_EQ(replaced, std::strcmp(c.file, c.sentFile) != 0);
        EXPECT_EQ(platform::LoadBE16(record + 586), c.sentWidth);
        EXPECT_EQ(platform::LoadBE16(record + 588), c.sentHeight);
        EXPECT_EQ(platform::LoadBE32(record + 4), c.flags);
        EXPECT_EQ(platform::LoadBE16(record + 590), 16);
        EXPECT_EQ(record[2], 0);
        EXPECT_EQ(record[585], 0);
    }
}

}
