// Sounds, files and pictures for plugins: fetches through the real download cache from the
// loopback web server, sounds into the headless audio channel, pictures through the real
// decoders. Completions are what a plugin would see: when, with what, and how often.

#include "plugins/pl_fixture.h"

#include "chat/cw_status.h"
#include "net/ca_cache.h"
#include "platform/memory/memory.h"
#include "plugins/pl_api.h"
#include "plugins/pl_internal.h"
#include "plugins/pl_media.h"
#include "shell/dvf_offscreen.h"
#include "shell/lg_log.h"
#include "shell/ma_sound.h"
#include "support/cache_pump.h"
#include "support/local_http.h"
#include "support/picture_files.h"
#include "support/pixels.h"
#include "support/wave_maker.h"

#include <png.h>

using namespace plugins;
using testsupport::HttpReplyRec;

namespace {

// What the plugin's procedures received.
struct GotRec {
    // The counter is what shows a completion that came twice or not at all. The size starts at -1
    // so that a reported size of 0 differs from no report.
    int calls = 0;
    bool null = false;
    int32_t size = -1;
    std::string bytes;
    BrmRefCon refcon = 0;
};
// The procedures are plain function pointers that get nothing but a reference constant, so what
// they receive is kept in a global. Tests reset it before each new expectation; otherwise a wait
// for one call would be met by the previous one.
GotRec g_got;

// The block belongs to the procedure once it is handed over, so it is copied into the record and
// then freed. A failed fetch passes null with size 0, and then there is nothing to free.
uint32_t GotData(void* data, int32_t size, BrmRefCon refcon)
{
    ++g_got.calls;
    g_got.null = data == nullptr;
    g_got.size = size;
    g_got.refcon = refcon;
    g_got.bytes = data ? std::string(static_cast<char*>(data), size_t(size)) : std::string();
    if (data)
        DisposePtr(static_cast<Ptr>(data));
    return 0;
}

// Only the counter and the reference constant change here, so after a mix of fetches the bytes in
// the record are still those of the latest data completion.
uint32_t GotSound(BrmRefCon refcon)
{
    ++g_got.calls;
    g_got.refcon = refcon;
    return 0;
}

bool Playing()
{
    for (int16_t slot = 0; slot < kSndSlotCount; ++slot)
        if (shell::SndSlotState(slot) == 2)
            return true;
    return false;
}

// Adding 7 for each byte runs through all 256 values before repeating, so lost, doubled or shifted
// bytes show up in a comparison. The seed makes bodies for different fetches differ from their
// first byte.
std::string Bytes(size_t n, char seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7);
    return s;
}

// The sound is 2000 one-byte samples at 22050 a second, about 0.09 seconds. It is returned as a
// string because that is what the test server is given to serve.
std::string Wave()
{
    std::vector<uint8_t> w = testsupport::PcmWave(1, 22050, 8, std::vector<uint8_t>(2000, 0xC0));
    return std::string(w.begin(), w.end());
}

class PlMedia : public PlTalk {
protected:
    // The base comes first because the steps after it need the window and its record. No plugin is
    // loaded here: the service object is built directly on the window, so the thread allowed to
    // call it is noted by hand.
    void SetUp() override
    {
        PlTalk::SetUp();
        ASSERT_TRUE(m_http.Ok());
        ASSERT_EQ(CaInit(), noErr);
        // The base ends in a slash and plugin names are added to it, so a.bin is requested as
        // /media/a.bin on the loopback server.
        std::snprintf((*m_record)->mediaBaseURL, sizeof (*m_record)->mediaBaseURL, "%s", m_http.Url("/media/").c_str());
        NotePluginThread();
        m_api = std::make_unique<PlService>(m_window);
        g_got = GotRec {};
    }

    // Sounds stop first. The base then closes the windows while the cache still exists, and only
    // after that is the cache shut down. The service object, which was built on the window, goes
    // last.
    void TearDown() override
    {
        StopSounds();
        PlTalk::TearDown();
        CaTerminate();
        m_api.reset();
    }

    // Cache passes until nothing is queued or under way.
    static bool Settle()
    {
        return testsupport::PumpCacheUntil([] { return gCaNumDwnlds == 0 && gCaNumPending == 0; });
    }

    std::string Status() const { return chat::StatusLine3Text(&(*m_record)->statusLine); }

    // Matching a part is enough, because the tests fix only the telling words of a failure line
    // and not its whole text.
    static bool LogHas(WindowRef window, std::string const& part)
    {
        for (std::string const& l : LogLines(window))
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    testsupport::LocalHttp m_http;
    std::unique_ptr<PlService> m_api;
};

}

// ---- Fetches ------------------------------------------------------------------------------------

TEST_F(PlMedia, FetchDataCompletesWithTheWholeFileAtTheRightTime)
{
    std::string const body = Bytes(3000, 'a');
    m_http.ServeFile("/media/a.bin", body, 1700000000);

    // Not cached: under way, and the procedure runs from the cache's idle.
    EXPECT_EQ(m_api->DVBR_FetchData("a.bin", GotData, 41, 0), noErr);
    // No cache pass has run since the request, so a call counted here would mean the procedure ran
    // inside the fetch.
    EXPECT_EQ(g_got.calls, 0);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_EQ(g_got.bytes, body);
    EXPECT_EQ(g_got.refcon, 41u);

    // Cached: handed over before the call returns, without asking the server.
    g_got = GotRec {};
    // The count is taken before the second fetch, so the checks below can tell an answer from the
    // cache from a new request.
    size_t const asked = m_http.RequestCount("/media/a.bin");
    EXPECT_EQ(m_api->DVBR_FetchData("a.bin", GotData, 42, 0), noErr);
    // There is no pumping before this check, which is what proves that a cached file is delivered
    // inside the call.
    EXPECT_EQ(g_got.calls, 1);
    EXPECT_EQ(g_got.bytes, body);
    EXPECT_EQ(g_got.refcon, 42u);
    EXPECT_EQ(m_http.RequestCount("/media/a.bin"), asked);

    // Reload: fetched again although cached, the new content delivered.
    g_got = GotRec {};
    // The new body is shorter, 1200 bytes against 3000, so leftovers of the cached copy would show
    // as well as unchanged content.
    std::string const changed = Bytes(1200, 'q');
    m_http.ServeFile("/media/a.bin", changed, 1700000100);
    EXPECT_EQ(m_api->DVBR_FetchData("a.bin", GotData, 43, 1), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_EQ(m_http.RequestCount("/media/a.bin"), asked + 1);
    EXPECT_EQ(g_got.bytes, changed);

    // A full URL is used as it stands.
    g_got = GotRec {};
    // The path lies outside /media/, so the fetch can succeed only if the media base is not put in
    // front of it.
    m_http.ServeFile("/elsewhere/b.bin", "bee", 1700000000);
    EXPECT_EQ(m_api->DVBR_FetchData(m_http.Url("/elsewhere/b.bin").c_str(), GotData, 44, 0), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_EQ(g_got.bytes, "bee");
    EXPECT_TRUE(Settle());
}

TEST_F(PlMedia, AFailedFetchStillCallsBackAndIsLogged)
{
    // Data: null and 0.
    EXPECT_EQ(m_api->DVBR_FetchData("missing.bin", GotData, 7, 0), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_TRUE(g_got.null);
    EXPECT_EQ(g_got.size, 0);
    EXPECT_EQ(g_got.refcon, 7u);
    EXPECT_TRUE(LogHas(m_window, "*** Error")) << "the failure is logged";
    EXPECT_TRUE(LogHas(m_window, "Downloading"));

    // Sound: the refcon alone, and its own log line.
    g_got = GotRec {};
    // A sound procedure is told nothing about success: it gets the same call for a missing file as
    // for one that arrived, and only the log shows the difference.
    EXPECT_EQ(m_api->DVBR_FetchSound("missing.wav", GotSound, 8), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_EQ(g_got.refcon, 8u);
    EXPECT_TRUE(LogHas(m_window, "Downloading file"));

    // A sound that arrives: the same call, nothing logged.
    g_got = GotRec {};
    m_http.ServeFile("/media/ok.wav", Wave(), 1700000000);
    EXPECT_EQ(m_api->DVBR_FetchSound("ok.wav", GotSound, 9), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_EQ(g_got.refcon, 9u);
    EXPECT_TRUE(Settle());
}

TEST_F(PlMedia, BadRequestsAreRefusedWithoutACall)
{
    struct Case {
        std::string name;
        int32_t result;
    };
    Case const cases[] = {
        { "", paramErr },
        { std::string(600, 'x'), paramErr },                              // Longer than any URL taken: never cut.
        { "http://127.0.0.1:1/" + std::string(500, 'y'), paramErr },   // 519 characters.
    };
    // The three calls share the same length rule, so each name goes through all of them. The size
    // is printed on failure because the names are too long to read.
    for (Case const& c : cases) {
        EXPECT_EQ(m_api->DVBR_FetchData(c.name.c_str(), GotData, 1, 0), c.result) << c.name.size();
        EXPECT_EQ(m_api->DVBR_FetchSound(c.name.c_str(), GotSound, 1), c.result) << c.name.size();
        EXPECT_EQ(m_api->DVBR_PlaySound(c.name.c_str()), c.result) << c.name.size();
    }
    EXPECT_EQ(m_api->DVBR_FetchData(nullptr, GotData, 1, 0), paramErr);
    EXPECT_EQ(m_api->DVBR_FetchData("a.bin", nullptr, 1, 0), paramErr);
    // Before the world names its media base a name makes no URL the cache takes: the refusal is
    // logged, answers 0, and calls nobody.
    (*m_record)->mediaBaseURL[0] = 0;
    EXPECT_EQ(m_api->DVBR_FetchData("a.bin", GotData, 1, 0), 0);
    EXPECT_TRUE(LogHas(m_window, "Requesting file"));
    EXPECT_EQ(m_api->DVBR_FetchSound("a.wav", GotSound, 1), 0);
    EXPECT_TRUE(LogHas(m_window, "Requesting sound file"));
    EXPECT_TRUE(Settle());
    EXPECT_EQ(g_got.calls, 0);
    // The server saw no request at all, so the refusals happened before anything reached the
    // network.
    EXPECT_EQ(m_http.Requests().size(), 0u);
}

TEST_F(PlMedia, ASecondFetchWhileTheFirstRunsIsRefused)
{
    HttpReplyRec slow;
    slow.body = Bytes(2048, 's');
    // Holding back the headers keeps the first transfer under way for as long as the test needs
    // it.
    slow.stallBeforeHeaders = true;
    m_http.Serve("/media/slow.bin", slow);
    EXPECT_EQ(m_api->DVBR_FetchData("slow.bin", GotData, 1, 0), noErr);
    // Waiting for the request to arrive makes sure the transfer is running and not merely queued.
    // A file that is still queued accepts further fetches, as the next test shows.
    ASSERT_TRUE(testsupport::PumpCacheUntil([&] { return m_http.RequestCount("/media/slow.bin") == 1; }));
    // The error result is the whole answer to a refused fetch: its procedure is not called later,
    // which the single call counted below confirms.
    EXPECT_EQ(m_api->DVBR_FetchData("slow.bin", GotData, 2, 0), kErrCacheNoFileYet);
    EXPECT_EQ(m_api->DVBR_FetchSound("slow.bin", GotSound, 3), kErrCacheNoFileYet);
    m_http.ReleaseStalls();
    EXPECT_TRUE(Settle());
    EXPECT_EQ(g_got.calls, 1) << "only the first request is answered";
    EXPECT_EQ(g_got.refcon, 1u);
}

// Fetches of a file that another fetch has queued are each answered when its one transfer ends.
TEST_F(PlMedia, FetchesOfAFileStillQueuedAreEachAnswered)
{
    m_http.ServeFile("/media/shared.bin", Bytes(300, 'q'));
    // No cache pass runs between the three requests, so the file is still waiting in the queue
    // when the second and third ask for it.
    EXPECT_EQ(m_api->DVBR_FetchData("shared.bin", GotData, 1, 0), noErr);
    EXPECT_EQ(m_api->DVBR_FetchSound("shared.bin", GotSound, 2), noErr);
    EXPECT_EQ(m_api->DVBR_FetchData("shared.bin", GotData, 3, 0), noErr);
    EXPECT_EQ(g_got.calls, 0);
    EXPECT_TRUE(Settle());
    EXPECT_EQ(g_got.calls, 3);
    // The record keeps the latest call, so a constant of 3 means the third request was answered
    // last. That was a data fetch, so the bytes are its own.
    EXPECT_EQ(g_got.refcon, 3u);
    EXPECT_EQ(g_got.bytes, Bytes(300, 'q'));
    EXPECT_EQ(m_http.RequestCount("/media/shared.bin"), 1u);
    EXPECT_FALSE(LogHas(m_window, "Downloading"));
}

// The window goes before its fetch ends: the plugin's reference constant went with the window's
// table, so nobody may be called with it.
TEST_F(PlMedia, AFetchWhoseWindowClosedCallsNobody)
{
    HttpReplyRec slow;
    slow.body = Bytes(2048, 's');
    slow.stallBeforeHeaders = true;
    m_http.Serve("/media/slow.bin", slow);
    m_http.Serve("/media/slow.wav", slow);
    EXPECT_EQ(m_api->DVBR_FetchData("slow.bin", GotData, 1, 0), noErr);
    EXPECT_EQ(m_api->DVBR_FetchSound("slow.wav", GotSound, 2), noErr);
    // Both transfers must have reached the server before the window closes; otherwise the test
    // would cover requests that never started.
    ASSERT_TRUE(testsupport::PumpCacheUntil([&] { return m_http.Requests().size() == 2; }));
    // Another window opens in the same place in memory as often as not.
    (void)CwClose(m_window); // Ignored: the test world's connection just ends.
    // A check on the window's address alone could take this new window for the old one and call
    // the procedures with a constant that no longer means anything.
    m_window = Open();
    // The replies are released only now, so both transfers end after their window has gone.
    m_http.ReleaseStalls();
    EXPECT_TRUE(Settle());
    EXPECT_EQ(g_got.calls, 0);
}

TEST_F(PlMedia, ProgressShowsOnTheStatusLineUnloggedUntilTheEnd)
{
    HttpReplyRec held;
    held.body = Bytes(2048, 'p');
    // The body stops at 1024 of its 2048 bytes, which holds the progress text at 1.0K of 2.0K long
    // enough to be seen.
    held.stallAfterBytes = 1024;
    m_http.Serve("/media/held.bin", held);
    EXPECT_EQ(m_api->DVBR_FetchData("held.bin", GotData, 1, 0), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([&] { return Status() == "Downloading: 1.0K of 2.0K"; }));
    // The text must be on the status line only; progress that was also logged would fill the log
    // with a line for each step.
    EXPECT_FALSE(shell::LgAnyLogShows("Downloading: 1.0K of 2.0K"));
    m_http.ReleaseStalls();
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    EXPECT_EQ(g_got.size, 2048);
    // The progress text must not stay behind once the transfer is complete.
    EXPECT_EQ(Status().find("Downloading"), std::string::npos) << Status();
}

// A block the size of the file cannot be had: the plugin hears of it as of any failure.
TEST_F(PlMedia, ADataBlockThatCannotBeMadeCallsBackWithNothing)
{
    m_http.ServeFile("/media/big.bin", Bytes(4096, 'b'), 1700000000);
    // This first fetch puts the file in the cache, so that the calls under the memory limit fail
    // at making the block and not at downloading.
    EXPECT_EQ(m_api->DVBR_FetchData("big.bin", GotData, 5, 0), noErr);
    ASSERT_TRUE(testsupport::PumpCacheUntil([] { return g_got.calls == 1; }));
    g_got = GotRec {};
    // With 1000 bytes reported free, a block for the 4096-byte file cannot be made. The override
    // is lifted before the checks, so it covers only the two calls.
    platform::SetFreeMemOverride(1000);
    // The fetch itself answers noErr because the failure goes to the procedure. PlaySound has no
    // procedure to tell, so it returns memFullErr.
    EXPECT_EQ(m_api->DVBR_FetchData("big.bin", GotData, 6, 0), noErr);
    EXPECT_EQ(m_api->DVBR_PlaySound("big.bin"), memFullErr);
    platform::SetFreeMemOverride(-1);
    EXPECT_EQ(g_got.calls, 1);
    EXPECT_TRUE(g_got.null);
    EXPECT_EQ(g_got.size, 0);
    EXPECT_EQ(g_got.refcon, 6u);
    EXPECT_TRUE(LogHas(m_window, "Trying to load sound"));
    EXPECT_TRUE(LogHas(m_window, "Trying to play sound"));
}

// ---- Sounds -------------------------------------------------------------------------------------

TEST_F(PlMedia, PlaySoundStartsTheDownloadThenPlaysTheCachedFile)
{
    m_http.ServeFile("/media/ding.wav", Wave(), 1700000000);
    EXPECT_EQ(m_api->DVBR_PlaySound("ding.wav"), noErr);
    EXPECT_FALSE(Playing()) << "nothing to play yet";
    EXPECT_TRUE(Settle());
    EXPECT_EQ(m_http.RequestCount("/media/ding.wav"), 1u);
    // The arrival of the file does not start the sound; the plugin has to ask again once it is
    // cached.
    EXPECT_FALSE(Playing());
    EXPECT_EQ(m_api->DVBR_PlaySound("ding.wav"), noErr);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(m_http.RequestCount("/media/ding.wav"), 1u);
    // A cached file that is no wave plays nothing and says so.
    m_http.ServeFile("/media/text.wav", "not a wave at all", 1700000000);
    EXPECT_EQ(m_api->DVBR_PlaySound("text.wav"), noErr);
    EXPECT_TRUE(Settle());
    // The ding may still be playing, and it would make the check below fail for the wrong reason.
    StopSounds();
    EXPECT_NE(m_api->DVBR_PlaySound("text.wav"), noErr);
    EXPECT_FALSE(Playing());
}

TEST_F(PlMedia, SoundDataPlaysOnlyAWaveItsHeaderVouchesFor)
{
    std::string const wave = Wave();
    // The call takes no length, so the size of the block can come only from the wave's own header.
    EXPECT_EQ(m_api->DVBR_PlaySoundData(wave.data(), 0, 1), noErr);
    EXPECT_TRUE(Playing());
    m_api->DVBR_StopSounds();
    EXPECT_FALSE(Playing());

    // Blocks no bigger than their header: nothing past the first eight bytes may be read.
    struct Case {
        char const* what;
        std::vector<uint8_t> block;
    };
    // These eight bytes are the RIFF mark and a 32-bit size, low byte first. That size leaves out
    // the eight bytes themselves.
    std::vector<uint8_t> riffx(wave.begin(), wave.begin() + 8);
    riffx[3] = 'X';
    // Adding those eight bytes matters in the last two cases. 0xFFFFFFF8 + 8 wraps to 0 in 32
    // bits, so a limit checked after the sum would let it pass. 0x03FFFFF9 + 8 is 67108865, one
    // byte more than 64 MiB.
    Case const cases[] = {
        { "not RIFF", riffx },
        { "too large", { 'R', 'I', 'F', 'F', 0xF8, 0xFF, 0xFF, 0xFF } },
        { "past the cap", { 'R', 'I', 'F', 'F', 0xF9, 0xFF, 0xFF, 0x03 } },
    };
    for (Case const& c : cases) {
        // The block is allocated at its exact size, so a memory checker can catch a read of the
        // ninth byte.
        auto* block = new uint8_t[c.block.size()];
        std::memcpy(block, c.block.data(), c.block.size());
        EXPECT_EQ(m_api->DVBR_PlaySoundData(block, 1, 0), paramErr) << c.what;
        delete[] block;
    }
    EXPECT_EQ(m_api->DVBR_PlaySoundData(nullptr, 1, 0), paramErr);
    EXPECT_FALSE(Playing());
}

// ---- Pictures -----------------------------------------------------------------------------------

namespace {

// The colours depend on the position, so swapped axes or channels show up: the pixel at 2,1 has
// red 80, green 60, blue 200 and, with alpha, alpha 170. RenderedPixelsAndMaskMatchThePicture
// repeats these formulas, so the two must change together.
std::vector<uint8_t> Png(int width, int height, bool alpha)
{
    testsupport::PngSpec spec { width, height, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            spec.rows.push_back(uint8_t(40 * x));
            spec.rows.push_back(uint8_t(60 * y));
            spec.rows.push_back(200);
            if (alpha)
                spec.rows.push_back(uint8_t(x * 80 + y * 10));
        }
    return testsupport::EncodePNG(spec);
}

// The PNG with the size in its header changed (its checksum no longer matches).
std::vector<uint8_t> Resized(std::vector<uint8_t> png, uint32_t width, uint32_t height)
{
    // A PNG starts with an 8-byte signature, a 4-byte length and a 4-byte chunk type, so the width
    // is at byte 16 and the height at byte 20, both high byte first.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = uint8_t(width >> (24 - 8 * i));
        png[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    return png;
}

// The caller owns the handle and must dispose of it; rendering only reads from it.
Handle ToHandle(std::vector<uint8_t> const& bytes)
{
    Handle h = NewHandle(Size(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

}

TEST_F(PlMedia, RenderImageGivesPixelsAndAMaskOrAClearRefusal)
{
    std::vector<uint8_t> const jpeg = testsupport::EncodeJPEG(8, 4, 3, std::vector<uint8_t>(8 * 4 * 3, 0x80));
    // Half the file keeps the header, so the size can still be read and the failure comes from
    // decoding: -1, not memFullErr.
    std::vector<uint8_t> truncated = Png(40, 40, true);
    truncated.resize(truncated.size() / 2);
    std::vector<uint8_t> const gif = testsupport::EncodeGIF(2, 2, { 0, 0, 0, 255, 255, 255 }, { { 0, 0, 2, 2, { 0, 1, 1, 0 } } });
    struct Case {
        char const* what;
        std::vector<uint8_t> file;
        int32_t result;
        Rect frame;
        bool image;
        bool mask;
    };
    // Frames are written top, left, bottom, right, so a picture 3 wide and 2 high gives 0, 0, 2,
    // 3. A GIF answers noErr without an image, so a plugin must look at the image and not only at
    // the result. The last PNG is narrower than the one 5000 wide but asks for 4000 x 4001 =
    // 16004000 pixels. Its data is that of a single pixel, so memFullErr shows that the size is
    // judged before decoding.
    Case const cases[] = {
        { "PNG with alpha", Png(3, 2, true), noErr, { 0, 0, 2, 3 }, true, true },
        { "opaque PNG", Png(3, 2, false), noErr, { 0, 0, 2, 3 }, true, true }, // Opaque alpha is a mask too.
        { "JPEG", jpeg, noErr, { 0, 0, 4, 8 }, true, false },
        { "GIF", gif, noErr, {}, false, false },
        { "truncated PNG", truncated, -1, {}, false, false },
        { "PNG too wide", Png(5000, 10, false), memFullErr, {}, false, false },
        { "JPEG too wide", testsupport::EncodeJPEG(5000, 2, 1, std::vector<uint8_t>(10000, 0x40)), memFullErr, {}, false, false },
        { "PNG too large", Resized(Png(1, 1, false), 4000, 4001), memFullErr, {}, false, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Handle file = ToHandle(c.file);
        Rect frame { 1, 1, 1, 1 };
        // The outputs start as invalid pointers, so a refusal has to set them to null itself. If
        // it did not, the disposal below would be given a bad handle.
        PixMapHandle image = reinterpret_cast<PixMapHandle>(1), mask = reinterpret_cast<PixMapHandle>(1);
        int32_t const err = m_api->DVBR_RenderImage(file, &frame, &image, &mask);
        EXPECT_EQ(err, c.result);
        EXPECT_EQ(image != nullptr, c.image);
        EXPECT_EQ(mask != nullptr, c.mask);
        // The frame is compared only when there is an image; in the other cases its content is not
        // checked.
        if (err == noErr && c.image) {
            EXPECT_EQ(frame, c.frame);
        }
        if (image) {
            EXPECT_EQ((*image)->pixelSize, 32);
        }
        if (mask) {
            EXPECT_EQ((*mask)->pixelSize, 8);
        }
        // The plugin frees them through the service object.
        m_api->DVF_DisposePixMap(image);
        // In the refused cases both handles are null, so disposing of null has to do nothing.
        m_api->DVF_DisposePixMap(mask);
        DisposeHandle(file);
    }
    EXPECT_TRUE(LogHas(m_window, "*** Could not load file"));
}

TEST_F(PlMedia, RenderedPixelsAndMaskMatchThePicture)
{
    Handle file = ToHandle(Png(3, 2, true));
    Rect frame {};
    PixMapHandle image = nullptr, mask = nullptr;
    ASSERT_EQ(m_api->DVBR_RenderImage(file, &frame, &image, &mask), noErr);
    for (int16_t y = 0; y < 2; ++y)
        for (int16_t x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            uint32_t const argb = testsupport::PixMapPixel(image, x, y);
            // The high byte is masked off, so only the colour is compared: the pixel at 2,1 is
            // 0x503CC8. Colours are not scaled by alpha, since the pixel at 0,0 has alpha 0 and
            // must still have blue 200.
            EXPECT_EQ(argb & 0xFFFFFF, uint32_t(40 * x) << 16 | uint32_t(60 * y) << 8 | 200);
            // The mask holds the alpha value unchanged, 170 for the pixel at 2,1.
            EXPECT_EQ(testsupport::PixMapIndex(mask, x, y), uint8_t(x * 80 + y * 10));
        }
    m_api->DVF_DisposePixMap(image);
    m_api->DVF_DisposePixMap(mask);
    DisposeHandle(file);

    // Bad arguments leave nothing behind.
    EXPECT_EQ(m_api->DVBR_RenderImage(nullptr, &frame, &image, &mask), paramErr);
    // Both variables still hold the handles disposed of above, so null here proves that the
    // refused call cleared them.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(mask, nullptr);
}

TEST(PlMediaSizes, HeadersAreReadInFull)
{
    struct Case {
        char const* what;
        std::vector<uint8_t> bytes;
        bool known;
        uint32_t width, height;
    };
    // 65541 is 65536 + 5, so a reader that kept only 16 bits would take this picture for one 5
    // pixels wide and let it past a width limit.
    std::vector<uint8_t> const wide = Resized(Png(1, 1, false), 65541, 1); // 5 in 16 bits.
    Case const cases[] = {
        { "PNG", Png(7, 3, true), true, 7, 3 },
        { "PNG past 16 bits", wide, true, 65541, 1 },
        { "JPEG", testsupport::EncodeJPEG(9, 5, 1, std::vector<uint8_t>(45, 0)), true, 9, 5 },
        { "JPEG cut before its frame", { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F' }, false, 0, 0 },
        { "neither", { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0 }, false, 0, 0 },
        { "empty", {}, false, 0, 0 },
    };
    for (Case const& c : cases) {
        // The sizes start at 0 and the unknown cases expect 0, so a header that cannot be read
        // must not leave a partial size behind.
        uint32_t w = 0, h = 0;
        EXPECT_EQ(PlPictureSize(c.bytes.data(), c.bytes.size(), &w, &h), c.known) << c.what;
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
    }
}
