// Client requests and uploads, against the test world on loopback.

#include "chat/cw_fixture.h"

#include "chat/cw_connect.h"
#include "chat/cw_requests.h"
#include "chat/cw_upload.h"
#include "platform/files/files.h"
#include "platform/pstring.h"

#include <fstream>
#include <functional>

using testsupport::TestWorld;
using testsupport::WorldCode;
using testsupport::WorldSiteRec;
using testsupport::WorldUploadRec;

namespace {

// Drives uploads and room requests through a client window connected to a test world on loopback,
// then compares what the world received with what was asked for. SetUp logs the window on. A test
// starts an upload or sends a request, and Pump is given both ends with a condition to wait for.
// Where a test needs an acknowledgement at an exact moment, it delays the world's own and calls
// cwUploadAck itself, followed by a heartbeat. The world's records, the record's upload list and
// the files in the "up" folder then show the result.
class CwUploadTest : public CwFixture {
protected:
    // The order matters: the world has its logon and upload answers ready before the window
    // connects. Waiting for a nonzero ownID means a test starts logged on, not merely connected.
    // The "up" folder must exist before MakeFile opens a stream in it.
    void SetUp() override
    {
        CwFixture::SetUp();
        ASSERT_TRUE(m_world.ok());
        m_world.ServeLogon(WorldSiteRec {});
        m_world.ServeUploads();
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Pump(m_window, m_world, [&] { return (*m_record)->ownID != 0; }));
        std::filesystem::create_directories(m_home.Path("up"));
    }

    // A file of size bytes (a pattern that shows misplaced segments) and its specification.
    FSSpec MakeFile(std::string const& name, size_t size, std::vector<uint8_t>* bytes = nullptr)
    {
        std::vector<uint8_t> data(size);
        // Multiplying by 7 alone repeats after 256 bytes, so all full segments would look alike.
        // Adding i / 1024 tells them apart: byte 0 is 0, while byte 1024 is 7168 + 1, which is 1
        // in its low eight bits.
        for (size_t i = 0; i < size; ++i)
            data[i] = uint8_t((i * 7 + i / 1024) & 0xFF);
        std::string path = m_home.Path("up/" + name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its specification is made and an upload opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(data.data()), std::streamsize(size));
        FSSpec spec {};
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function returns a specification.
        EXPECT_EQ(platform::PathToSpec(path, &spec), noErr);
        if (bytes)
            *bytes = data;
        return spec;
    }

    bool Exists(std::string const& name) const { return std::filesystem::exists(m_home.Path("up/" + name)); }

    std::string Status() const { return platform::FromPascal((*m_record)->statusLine.statusText); }

    // Both ends must be done: the world has the whole file and owes no acknowledgement, and the
    // client's upload list is empty. The world has no entry for the name until it hears of the
    // upload, so a null result counts as not finished yet.
    bool Finished(std::string const& name)
    {
        WorldUploadRec const* u = m_world.Upload(name);
        return u && u->complete && m_world.PendingAcks() == 0 && !(*m_record)->uploads;
    }

    TestWorld m_world;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};

// A segment shorter than 1024 bytes ends a file. 2500 bytes go out as 1024, 1024 and 452, but 2048
// bytes need an empty third segment, since two full ones do not say that nothing follows. An empty
// file is one empty segment for the same reason.
TEST_F(CwUploadTest, FilesArriveWholeInSegmentsOf1024)
{
    struct Case {
        size_t size;
        std::vector<uint32_t> segments;
        // Length of the last segment's whole frame, a multiple of 16: an empty segment takes 64
        // bytes, one of 452 takes 512 and one of 1023 takes 1088.
        uint32_t lastFrame;
    };
    std::vector<Case> const cases {
        { 0, { 0 }, 64 },
        { 1023, { 1023 }, 1088 },
        { 1024, { 1024, 0 }, 64 },
        { 2048, { 1024, 1024, 0 }, 64 },
        { 2500, { 1024, 1024, 452 }, 512 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        std::string name = "file" + std::to_string(c.size) + ".bin";
        std::vector<uint8_t> data;
        FSSpec spec = MakeFile(name, c.size, &data);
        ASSERT_EQ(CwUpload(m_window, &spec, name.c_str(), 0, 0), noErr);
        ASSERT_TRUE(Pump(m_window, m_world, [&] { return Finished(name); }));
        WorldUploadRec const* u = m_world.Upload(name);
        EXPECT_FALSE(u->faulty);
        EXPECT_EQ(u->data, data);
        EXPECT_EQ(u->segmentSizes, c.segments);
        EXPECT_EQ(u->frameLengths.back(), c.lastFrame);
        EXPECT_TRUE(Exists(name)); // Kept: not asked to delete it.
        EXPECT_EQ(Status(), "");   // Cleared by the last acknowledgement.
    }
}

// 5000 bytes make four full segments and one of 904, five in all. The 1 passed after the name asks
// for the file to be deleted after sending, which the last check confirms.
TEST_F(CwUploadTest, OneSegmentWaitsForEachAcknowledgement)
{
    m_world.SetAckDelay(5);
    FSSpec spec = MakeFile("slow.bin", 5000);
    ASSERT_EQ(CwUpload(m_window, &spec, "slow.bin", 1, 0), noErr);
    size_t maxOutstanding = 0;
    auto segments = [&] {
        size_t n = 0;
        for (auto const& m : m_world.Received())
            n += m.code == WorldCode("fSeg");
        return n;
    };
    ASSERT_TRUE(Pump(m_window, m_world, [&] {
        WorldUploadRec const* u = m_world.Upload("slow.bin");
        // The difference is the number of segments received but not yet entered in the upload's
        // record. It is taken on each turn of the pump, because a second segment sent too early
        // would no longer show at the end. The subtraction is unsigned, so a negative result would
        // wrap to a huge value and fail the check.
        if (u)
            maxOutstanding = std::max(maxOutstanding, segments() - u->segmentSizes.size());
        return Finished("slow.bin");
    }, 2000));
    EXPECT_EQ(m_world.Upload("slow.bin")->segmentSizes.size(), 5u);
    EXPECT_LE(maxOutstanding, 1u);
    EXPECT_FALSE(Exists("slow.bin")); // Deleted once the world had it all.
}

// The status line adds up all running uploads and cuts to one decimal instead of rounding. The
// total is 3500 bytes, 3.41K, shown as 3.4K. After one acknowledgement each, 1024 + 1000 = 2024
// bytes are out, 1.97K, shown as 1.9K.
TEST_F(CwUploadTest, TwoUploadsShowTheirSum)
{
    m_world.SetAckDelay(1000); // The world says nothing yet.
    FSSpec a = MakeFile("a.bin", 2500);
    FSSpec b = MakeFile("b.bin", 1000);
    ASSERT_EQ(CwUpload(m_window, &a, "a.bin", 0, 0), noErr);
    ASSERT_EQ(CwUpload(m_window, &b, "b.bin", 0, 0), noErr);
    (void)chat::Heartbeat(m_window);
    EXPECT_EQ(Status(), "Uploading: 0 of 3.4K");
    m_world.SetAckDelay(0);
    // Called directly in place of the world's message, so exactly one segment of each upload is
    // released before the next heartbeat. Until an upload has its first acknowledgement it counts
    // as 0 bytes sent.
    cwUploadAck(m_record, "a.bin");
    cwUploadAck(m_record, "b.bin");
    (void)chat::Heartbeat(m_window);
    EXPECT_EQ(Status(), "Uploading: 1.9K of 3.4K"); // 1024 of a, all 1000 of b.
}

// A name may have 1 to 31 characters and must not belong to a running upload. The second call with
// 31 characters fails only because the first is still in the list: nothing is pumped here, so it
// cannot finish in between.
TEST_F(CwUploadTest, BadNamesAreRefused)
{
    FSSpec spec = MakeFile("x.bin", 10);
    std::string const longName(32, 'n');
    EXPECT_EQ(CwUpload(m_window, &spec, longName.c_str(), 0, 0), paramErr);
    EXPECT_EQ(CwUpload(m_window, &spec, "", 0, 0), paramErr);
    EXPECT_EQ(CwUpload(m_window, &spec, std::string(31, 'n').c_str(), 0, 0), noErr);
    EXPECT_EQ(CwUpload(m_window, &spec, std::string(31, 'n').c_str(), 0, 0), paramErr); // Already running.
    // Copying the specification keeps the folder and changes just the name, so the error comes
    // from the absent file and not from a bad folder.
    FSSpec missing = spec;
    platform::ToPascal("missing.bin", missing.name, sizeof missing.name);
    EXPECT_EQ(CwUpload(m_window, &missing, "missing.bin", 0, 0), fnfErr);
    // An unknown name's acknowledgement changes nothing.
    cwUploadAck(m_record, "nobody");
    EXPECT_NE((*m_record)->uploads, nullptr);
}

// The file would go out as 1024, 1024 and 952 bytes. The world closes after the first, so deletion
// was asked for but the condition for it, everything sent, is not met. Losing the connection
// empties the upload list without touching the file.
TEST_F(CwUploadTest, UploadsEndWithTheirWorld)
{
    m_world.SetAckDelay(1000);
    FSSpec spec = MakeFile("keep.bin", 3000);
    ASSERT_EQ(CwUpload(m_window, &spec, "keep.bin", 1, 0), noErr);
    cwUploadAck(m_record, "keep.bin");
    (void)chat::Heartbeat(m_window); // One segment out.
    m_world.Close();
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return (*m_record)->connection == nullptr; }));
    EXPECT_EQ((*m_record)->uploads, nullptr);
    EXPECT_TRUE(Exists("keep.bin")); // Not all sent: never deleted.

    // A later world naming the same file resumes nothing.
    TestWorld second;
    second.ServeLogon(WorldSiteRec {});
    ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + second.Address() + "/").c_str()), noErr);
    ASSERT_TRUE(Pump(m_window, second, [&] { return (*m_record)->ownID != 0; }));
    second.Send(WorldCode("FAck"), testsupport::WorldCString("keep.bin"));
    // Messages are handled in the order they arrive, so the answering Pong proves that the
    // acknowledgement sent before it was already handled. Without it, the check for no segments
    // could pass just because the client had not read that far.
    second.Send(WorldCode("Ping"), {});
    ASSERT_TRUE(Pump(m_window, second, [&] {
        for (auto const& m : second.Received())
            if (m.code == WorldCode("Pong"))
                return true;
        return false;
    }));
    for (auto const& m : second.Received())
        EXPECT_NE(m.code, WorldCode("fSeg"));
}

TEST_F(CwUploadTest, AReadErrorEndsTheUploadAsAFailure)
{
    FSSpec spec = MakeFile("broken.bin", 3000);
    ASSERT_EQ(CwUpload(m_window, &spec, "broken.bin", 1, 0), noErr);
    // The file goes away under the upload (its reference no longer reads).
    (void)FSClose((*m_record)->uploads->fileRef);
    // The acknowledgement asks for the next segment, and the read for it fails on the closed
    // reference. The upload must leave the list here with a log line. A read that yields nothing
    // must not become an empty segment, as that would mark the end of the file.
    cwUploadAck(m_record, "broken.bin");
    (void)chat::Heartbeat(m_window);
    EXPECT_EQ((*m_record)->uploads, nullptr);
    bool logged = false;
    for (std::string const& line : LogLines(m_window))
        logged |= line.find("reading the upload \"broken.bin\"") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(Exists("broken.bin")); // Never taken for sent and deleted.
    for (auto const& m : m_world.Received())
        EXPECT_NE(m.code, WorldCode("fSeg")); // No empty "last" segment passes it off as whole.
}

// A file too large for the segment counts is refused before the world hears of it: no 'sUpl',
// no upload, the room's description name kept.
TEST_F(CwUploadTest, AFileTooLargeIsRefusedBeforeAnythingIsSent)
{
    FSSpec huge = MakeFile("huge.rmd", 0);
    // One byte more than 32 bits can count: cut to 32 bits the size would be 1 and would look like
    // a tiny file.
    std::filesystem::resize_file(m_home.Path("up/huge.rmd"), (uint64_t(1) << 32) + 1); // Sparse.
    // Copied before the call, since the last argument 1 makes an accepted upload write its own
    // name into this field.
    std::string const descName = (*m_record)->roomDescName;
    EXPECT_EQ(CwUpload(m_window, &huge, "huge.rmd", 0, 1), paramErr);
    EXPECT_EQ((*m_record)->uploads, nullptr);
    EXPECT_EQ(std::string((*m_record)->roomDescName), descName);
    // A later upload's 'sUpl' is the only one the world receives.
    FSSpec small = MakeFile("small.bin", 10);
    ASSERT_EQ(CwUpload(m_window, &small, "small.bin", 0, 0), noErr);
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Finished("small.bin"); }));
    size_t starts = 0;
    for (auto const& m : m_world.Received())
        starts += m.code == WorldCode("sUpl");
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(m_world.Upload("huge.rmd"), nullptr);
}

// The last argument 1 marks the file as the room's description. Its name is in the record as soon
// as CwUpload returns, before the world has received the file.
TEST_F(CwUploadTest, RoomDescriptionUploadNamesTheRoomsDescription)
{
    FSSpec spec = MakeFile("room7.rmd", 100);
    ASSERT_EQ(CwUpload(m_window, &spec, "room7.rmd", 0, 1), noErr);
    EXPECT_STREQ((*m_record)->roomDescName, "room7.rmd");
    ASSERT_TRUE(Pump(m_window, m_world, [&] { return Finished("room7.rmd"); }));
}

// ---- Requests ------------------------------------------------------------------------------------

TEST_F(CwUploadTest, RequestsSendTheirCodeAndPayload)
{
    std::vector<uint8_t> create(kCwCreateRoomSize);
    std::vector<uint8_t> dir(kCwDirInfoSize);
    for (size_t i = 0; i < create.size(); ++i)
        create[i] = uint8_t(i);
    for (size_t i = 0; i < dir.size(); ++i)
        dir[i] = uint8_t(i * 3);
    std::vector<uint8_t> const small { 1, 2, 3, 4, 5 };
    struct Case {
        char const* code;
        std::function<OSErr(WindowRef)> call;
        std::vector<uint8_t> payload;
    };
    // Numbers go out with the high byte first, so 0x1234 is sent as 0x12, 0x34. The room message
    // keeps its Pascal length byte. The lambdas that use create, dir and small hold references, so
    // those vectors must outlive the table.
    std::vector<Case> const cases {
        { "RmRq", [](WindowRef w) { return CwRequestRoom(w, 0x1234); }, { 0x12, 0x34 } },
        { "RmMs", [](WindowRef w) { return CwSendRmMsg(w, reinterpret_cast<ConstStr255Param>("\x02hi")); }, { 2, 'h', 'i' } },
        { "Rmls", [](WindowRef w) { return CwRequestRoomList(w); }, {} },
        { "RlSt", [](WindowRef w) { return CwKillRoomList(w); }, {} },
        { "Ulls", [](WindowRef w) { return CwRequestUserList(w); }, {} },
        { "UlSt", [](WindowRef w) { return CwKillUserList(w); }, {} },
        { "REIn", [](WindowRef w) { return CwReqRoomEditInfo(w); }, {} },
        { "CrRm", [&](WindowRef w) { return CwReqRoomCreate(w, create.data()); }, create },
        { "ARmI", [](WindowRef w) { return CwReqAvailRoomID(w); }, {} },
        { "DrIn", [&](WindowRef w) { return CwSendDirInfo(w, dir.data()); }, dir },
        { "Rtng", [&](WindowRef w) { return CwSendRatings(w, small.data(), 5); }, small },
        { "SdLs", [&](WindowRef w) { return CwSendSoundList(w, small.data(), 5); }, small },
        { "AuLs", [&](WindowRef w) { return CwSendAuthList(w, small.data(), 5); }, small },
        { "GrLs", [&](WindowRef w) { return CwSendGroupList(w, small.data(), 5); }, small },
        { "BnLs", [&](WindowRef w) { return CwSendBanList(w, small.data(), 5); }, small },
        { "REAu", [](WindowRef w) { return CwSendAuthListReq(w); }, {} },
        { "REGl", [](WindowRef w) { return CwSendGrpListReq(w); }, {} },
        { "REPm", [](WindowRef w) { return CwSendPermListReq(w); }, {} },
        { "RECm", [](WindowRef w) { return CwSendCmndListReq(w); }, {} },
        { "REBl", [](WindowRef w) { return CwSendBanListReq(w); }, {} },
        { "REDI", [](WindowRef w) { return CwSendDirInfoReq(w); }, {} },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        // Packs the four characters with the first in the highest byte: "RmRq" becomes 0x526D5271.
        uint32_t want = 0;
        for (int i = 0; i < 4; ++i)
            want = (want << 8) | uint8_t(c.code[i]);
        // Taken before the call, so the pump waits for a new message and the last one received is
        // the answer to this call, not to the previous case.
        size_t before = m_world.Received().size();
        ASSERT_EQ(c.call(m_window), noErr);
        ASSERT_TRUE(Pump(m_window, m_world, [&] { return m_world.Received().size() > before; }));
        auto const& m = m_world.Received().back();
        EXPECT_EQ(m.code, want);
        // The received payload may be longer than what was asked for, so the length is a lower
        // bound and only the leading bytes are compared.
        ASSERT_GE(m.payload.size(), c.payload.size());
        EXPECT_EQ(std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + c.payload.size()), c.payload);
        EXPECT_EQ(m.payload.size() >= c.payload.size() && c.payload.size() > 1500, m.compressed);
        if (!m.compressed) {
            // A frame is a 12-byte header and the payload, rounded up to 16: an empty request
            // takes 16 bytes and a payload of 5 takes 32. Compressed frames are left out because
            // their length depends on the packed data.
            EXPECT_EQ(m.frameLength, (12 + c.payload.size() + 15) / 16 * 16);
        }
    }
    // Both bits are still set although CwKillRoomList and CwKillUserList ran after the matching
    // requests: stopping a list does not clear its mark.
    EXPECT_EQ((*m_record)->listRequests, kCwRoomListRequested | kCwUserListRequested);

    // Without a connection each says so and sends nothing.
    chat::CwDropConnection(m_record);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.call(m_window), paramErr);
    }
}

}
