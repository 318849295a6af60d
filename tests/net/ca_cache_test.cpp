// The download cache against the in-process web server on loopback, with real files in a
// temporary home: first fetches, revalidation, stale entries, duplicate requests, failures,
// stops, limits, restarts with the index, and damaged indexes.

#include "net/ca_cache.h"
#include "platform/files/file_write.h"
#include "platform/files/files.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "support/cache_pump.h"
#include "support/local_http.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

using testsupport::HttpReplyRec;
using testsupport::LocalHttp;

constexpr uint32_t kRfcDate = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

// One call of a completion, with what the file held during the call.
struct CallRec {
    bool withRef = false;
    bool done = false;
    bool replaced = false;
    int32_t error = 0;
    std::string message;
    std::string body;
    uint32_t size = 0;
};

// A client: what its completion was called with; it reads and closes the file inside the call.
struct ClientRec {
    std::vector<CallRec> calls;
    uint32_t result = 0;                 // What the completion answers.
    std::function<void()> inside;        // Run inside the completion (after reading).
    std::vector<std::pair<uint32_t, uint32_t>> progress;
};

uint32_t Record(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error, char const* message)
{
    auto* client = reinterpret_cast<ClientRec*>(refcon);
    CallRec call;
    call.withRef = ref != 0;
    call.done = done;
    call.replaced = replaced;
    call.error = error;
    call.message = message ? message : "";
    if (ref) {
        call.size = CaGetFileSize(ref);
        call.body.resize(call.size);
        int32_t length = int32_t(call.size);
        EXPECT_EQ(CaRead(ref, call.body.data(), &length), noErr);
        CaClose(ref);
    }
    client->calls.push_back(call);
    if (client->inside)
        client->inside();
    return client->result;
}

void RecordProgress(uintptr_t refcon, uint32_t received, uint32_t expected)
{
    reinterpret_cast<ClientRec*>(refcon)->progress.emplace_back(received, expected);
}

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> FolderNames(std::string const& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] != '.')
                names.push_back(d->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> CacheFiles(std::string const& folder)
{
    std::vector<std::string> out;
    for (auto const& n : FolderNames(folder)) {
        if (net::CaIsCacheFileName(n))
            out.push_back(n);
    }
    return out;
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.Ok());
        ASSERT_EQ(CaInit(), noErr);
        folder = home.Path("cache/brelm");
    }
    void TearDown() override { CaTerminate(); }

    // Idles the cache, waiting on its descriptor between passes, until pred holds (10 s at most).
    bool PumpUntil(std::function<bool()> pred) { return testsupport::PumpCacheUntil(pred); }

    OSErr Open(std::string const& path, ClientRec* client, char const* key = nullptr, bool refresh = false,
        bool force = false, DlClass cls = kDlRoomContent, uint8_t* pending = nullptr)
    {
        std::string url = http.Url(path);
        return CaOpen(cls, url.c_str(), nullptr, Record, RecordProgress, nullptr, reinterpret_cast<uintptr_t>(client), key,
            pending, refresh, force);
    }

    // Fetches a path once and delivers it.
    void Fetch(std::string const& path, char const* key = nullptr)
    {
        ClientRec client;
        ASSERT_EQ(Open(path, &client, key), noErr);
        ASSERT_TRUE(PumpUntil([&] { return !client.calls.empty(); }));
        ASSERT_EQ(client.calls.back().error, 0);
    }

    void Restart()
    {
        CaTerminate();
        ASSERT_EQ(CaInit(), noErr);
    }

    std::vector<net::CaIndexRec> Index()
    {
        std::string bytes = ReadFile(folder + "/cache.idx");
        return net::CaParseIndex(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
    }

    testsupport::TempHome home { "brelm-cache" };
    LocalHttp http;
    std::string folder;
};

TEST_F(CacheTest, FirstFetchIsDeliveredFromIdleAndIndexedThenHandedOutAtOnce)
{
    std::strcpy(gUserAgent, "The Brelm/1.1 (X11; Linux)");
    http.ServeFile("/room.rmd", "room text", kRfcDate);
    ClientRec client;
    uint8_t pending = 0;
    ASSERT_EQ(Open("/room.rmd", &client, nullptr, false, false, kDlRoomContent, &pending), noErr);
    EXPECT_EQ(pending, 1);
    EXPECT_TRUE(client.calls.empty());
    // The transfer's end wakes a wait on the cache's descriptor; the delivering idle drains it.
    CaIdle();
    pollfd wake { CaWakeFd(), POLLIN, 0 };
    ASSERT_EQ(poll(&wake, 1, 10000), 1);
    CaIdle();
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(poll(&wake, 1, 0), 0);
    ASSERT_EQ(client.calls.size(), 1u);
    CallRec const& c = client.calls[0];
    EXPECT_TRUE(c.withRef && c.done && c.replaced);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.body, "room text");

    auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("If-Modified-Since"));
    EXPECT_EQ(requests[0].Header("User-Agent"), "The Brelm/1.1 (X11; Linux)");

    // "xIrB" on a little-endian host: the magic as a host-order word.
    std::string idx = ReadFile(folder + "/cache.idx");
    ASSERT_EQ(idx.size(), 8u + 624u);
    uint32_t magic;
    std::memcpy(&magic, idx.data(), 4);
    EXPECT_EQ(magic, kCaIndexMagic);
    auto index = Index();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].url, http.Url("/room.rmd"));
    EXPECT_EQ(index[0].modTime, kRfcDate);
    EXPECT_TRUE(index[0].key.empty());
    struct stat st {};
    ASSERT_EQ(stat((folder + "/" + index[0].fileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Held and fresh: inside the call, done, nothing asked of the server.
    ClientRec again;
    ASSERT_EQ(Open("/room.rmd", &again, nullptr, false, false, kDlRoomContent, &pending), noErr);
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(again.calls.size(), 1u);
    EXPECT_TRUE(again.calls[0].done && again.calls[0].withRef);
    EXPECT_FALSE(again.calls[0].replaced);
    EXPECT_EQ(again.calls[0].body, "room text");
    EXPECT_EQ(http.Requests().size(), 1u);

    // An out-reference gets the file at once and no call.
    CaRef ref = 0;
    std::string url = http.Url("/room.rmd");
    ASSERT_EQ(CaOpen(kDlRoomContent, url.c_str(), &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false), noErr);
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(CaGetFileSize(ref), 9u);
    char got[kCaMaxKey + 1];
    EXPECT_STREQ(CaGetURL(ref, got), url.c_str());
    EXPECT_EQ(CaGetModTime(ref), kRfcDate);
    CaClose(ref);
    // A closed reference is refused, not followed.
    int32_t length = 4;
    char buffer[4];
    EXPECT_EQ(CaRead(ref, buffer, &length), rfNumErr);
    EXPECT_EQ(CaGetFileSize(ref), 0u);

    // A reference held while its entry goes is refused too, and a new entry in the same place
    // does not answer to it.
    ASSERT_EQ(CaOpen(kDlRoomContent, url.c_str(), &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false), noErr);
    CaZap();
    Fetch("/room.rmd");
    length = 4;
    EXPECT_EQ(CaRead(ref, buffer, &length), rfNumErr);
    EXPECT_STREQ(CaGetURL(ref, got), "");
    EXPECT_EQ(CaGetModTime(ref), 0u);
    CaClose(ref); // Ignored, harmlessly.
}

// After a restart every entry is stale: the old copy comes at once (done clear), then the
// revalidation's answer from idle.
TEST_F(CacheTest, RevalidationAfterRestartHandsOutOldCopyThenAnswer)
{
    struct Case {
        char const* path;
        int64_t serverTime;   // The file's Last-Modified when revalidated.
        char const* newBody;
        bool replaced;
        bool bare304 = false; // The 304 comes without Last-Modified.
    };
    Case const cases[] = {
        { "/unchanged", kRfcDate, "old body", false },
        { "/changed", kRfcDate + 3600, "new body", true },
        { "/bare", kRfcDate, "old body", false, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        http.ServeFile(path, "old body", kRfcDate);
        Fetch(path);
        std::string oldFile = Index().back().fileName;
        Restart();
        HttpReplyRec reply;
        reply.body = c.newBody;
        reply.lastModified = c.serverTime;
        reply.bareNotModified = c.bare304;
        http.Serve(path, reply);
        http.ClearLog();

        ClientRec client;
        ASSERT_EQ(Open(path, &client), noErr);
        ASSERT_EQ(client.calls.size(), 1u);
        EXPECT_FALSE(client.calls[0].done);
        EXPECT_EQ(client.calls[0].body, "old body");
        ASSERT_TRUE(PumpUntil([&] { return client.calls.size() == 2; }));
        EXPECT_TRUE(client.calls[1].done);
        EXPECT_EQ(client.calls[1].replaced, c.replaced);
        EXPECT_EQ(client.calls[1].body, c.newBody);

        auto requests = http.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
        struct stat st {};
        EXPECT_EQ(stat((folder + "/" + oldFile).c_str(), &st) == 0, !c.replaced) << "the old file stays only on 304";
        // The next run asks with the file's time again: an answer that names none keeps it.
        Restart();
        ASSERT_EQ(Index().size(), 1u);
        EXPECT_EQ(Index()[0].modTime, uint32_t(c.serverTime));
        CaZap();
        EXPECT_TRUE(CacheFiles(folder).empty());
    }
}

// Stale for this run: a full fetch now, but the index keeps the time, so the next run
// revalidates.
TEST_F(CacheTest, MarkAllDirtyFetchesInFullButKeepsModificationTimeForNextRun)
{
    http.ServeFile("/a.gif", "picture", kRfcDate);
    Fetch("/a.gif");
    CaMarkAllDirty();
    http.ClearLog();

    ClientRec client;
    ASSERT_EQ(Open("/a.gif", &client), noErr);
    ASSERT_EQ(client.calls.size(), 1u) << "the old copy at once";
    EXPECT_FALSE(client.calls[0].done);
    ASSERT_TRUE(PumpUntil([&] { return client.calls.size() == 2; }));
    EXPECT_TRUE(client.calls[1].replaced);
    ASSERT_EQ(http.Requests().size(), 1u);
    EXPECT_FALSE(http.Requests()[0].HasHeader("If-Modified-Since"));

    CaMarkAllDirty();
    Restart();
    ASSERT_EQ(Index().size(), 1u);
    EXPECT_EQ(Index()[0].modTime, kRfcDate);
    http.ClearLog();
    ClientRec next;
    ASSERT_EQ(Open("/a.gif", &next), noErr);
    ASSERT_TRUE(PumpUntil([&] { return next.calls.size() == 2; }));
    EXPECT_FALSE(next.calls[1].replaced);
    EXPECT_EQ(http.Requests()[0].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Stale as at a new start: the next request asks whether the copy changed, and a 304 keeps it.
TEST_F(CacheTest, MarkAllStaleRevalidatesAndKeepsTheCopy)
{
    http.ServeFile("/a.gif", "picture", kRfcDate);
    Fetch("/a.gif");
    struct stat before {};
    ASSERT_EQ(stat((folder + "/cache.idx").c_str(), &before), 0);
    CaMarkAllStale();
    http.ClearLog();
    ClientRec client;
    ASSERT_EQ(Open("/a.gif", &client), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !client.calls.empty() && client.calls.back().done; }));
    EXPECT_FALSE(client.calls.back().replaced);
    ASSERT_EQ(http.Requests().size(), 1u);
    EXPECT_EQ(http.Requests()[0].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Nothing the index keeps changed: it is not written again (each write syncs the disk twice).
    struct stat after {};
    ASSERT_EQ(stat((folder + "/cache.idx").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Requests for a URL whose transfer is queued join it, whatever they ask (a plain request, a forced
// one): each hears its progress and gets a delivery of its own when it ends, after the first
// client. One made while it runs with no file yet is refused (-58) and calls nobody. One transfer
// serves them all.
TEST_F(CacheTest, SecondRequestsWhileQueuedJoinAndWhileRunningAreRefused)
{
    HttpReplyRec slow;
    slow.body = "slow body";
    slow.stallAfterBytes = 0;
    http.Serve("/slow", slow);
    ClientRec first, queued, forced, running;
    std::vector<ClientRec*> order;
    for (ClientRec* c : { &first, &queued, &forced })
        c->inside = [&order, c] { order.push_back(c); };
    ASSERT_EQ(Open("/slow", &first), noErr);
    uint8_t pending = 0;
    ASSERT_EQ(Open("/slow", &queued, nullptr, false, false, kDlRoomContent, &pending), noErr);
    EXPECT_EQ(pending, 1);
    ASSERT_EQ(Open("/slow", &forced, nullptr, false, true), noErr);
    EXPECT_TRUE(queued.calls.empty()) << "nothing is held yet: the transfer's end is the first call";
    EXPECT_TRUE(forced.calls.empty());

    CaIdle();
    ASSERT_TRUE(http.WaitForRequests(1, 10000));
    EXPECT_EQ(Open("/slow", &running), kErrCacheNoFileYet);
    EXPECT_TRUE(running.calls.empty());
    CaIdle();
    EXPECT_FALSE(queued.progress.empty());

    http.ReleaseStalls();
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<ClientRec*> { &first, &queued, &forced }));
    for (ClientRec const* c : { &first, &queued, &forced }) {
        ASSERT_EQ(c->calls.size(), 1u);
        EXPECT_TRUE(c->calls[0].withRef && c->calls[0].done && c->calls[0].replaced);
        EXPECT_EQ(c->calls[0].body, "slow body");
    }
    EXPECT_TRUE(running.calls.empty());
    EXPECT_EQ(http.RequestCount("/slow"), 1u);
}

// Every client that joined a transfer hears of its failure, with the server's answer.
TEST_F(CacheTest, AFailureReachesEveryClientOfTheTransfer)
{
    HttpReplyRec missing;
    missing.status = 404;
    missing.body = "gone";
    http.Serve("/missing", missing);
    ClientRec clients[2];
    for (ClientRec& c : clients)
        ASSERT_EQ(Open("/missing", &c), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !clients[1].calls.empty(); }));
    for (ClientRec const& c : clients) {
        ASSERT_EQ(c.calls.size(), 1u);
        EXPECT_FALSE(c.calls[0].withRef);
        EXPECT_TRUE(c.calls[0].done);
        EXPECT_EQ(c.calls[0].error, 404);
        EXPECT_EQ(c.calls[0].message, "HTTP Error 404 (Not Found)");
    }
    EXPECT_EQ(http.RequestCount("/missing"), 1u);
}

// A held copy being fetched again: a second request gets the old copy "not done" as the first
// did, then the new one; and a request between the transfer's end and its delivery takes the copy
// it finds without taking the waiting clients' delivery away.
TEST_F(CacheTest, ClientsToldNotDoneAlwaysGetTheirDelivery)
{
    http.ServeFile("/a", "old body", kRfcDate);
    Fetch("/a");
    http.ServeFile("/a", "new body", kRfcDate + 3600);
    CaMarkAllDirty();
    ClientRec first, second;
    ASSERT_EQ(Open("/a", &first), noErr);
    ASSERT_EQ(Open("/a", &second), noErr);
    for (ClientRec const* c : { &first, &second }) {
        ASSERT_EQ(c->calls.size(), 1u);
        EXPECT_FALSE(c->calls[0].done);
        EXPECT_EQ(c->calls[0].body, "old body");
    }
    // The transfer ends; nothing is delivered before the next idle.
    CaIdle();
    pollfd wake { CaWakeFd(), POLLIN, 0 };
    ASSERT_EQ(poll(&wake, 1, 10000), 1);
    ClientRec between;
    ASSERT_EQ(Open("/a", &between), noErr);
    ASSERT_EQ(between.calls.size(), 1u);
    EXPECT_TRUE(between.calls[0].done);
    ASSERT_TRUE(PumpUntil([&] { return first.calls.size() == 2 && second.calls.size() == 2; }));
    for (ClientRec const* c : { &first, &second }) {
        EXPECT_TRUE(c->calls[1].done && c->calls[1].replaced);
        EXPECT_EQ(c->calls[1].body, "new body");
    }
    EXPECT_EQ(between.calls.size(), 1u);
    EXPECT_EQ(http.RequestCount("/a"), 2u);
}

TEST_F(CacheTest, FailuresReachTheClientAndDropTheEntry)
{
    HttpReplyRec missing;
    missing.status = 404;
    missing.body = "<html>gone</html>";
    http.Serve("/missing.gif", missing);
    HttpReplyRec cut;
    cut.body = std::string(10000, 'x');
    cut.dropAfterBytes = 100;
    http.Serve("/cut", cut);
    HttpReplyRec loop;
    loop.status = 302;
    loop.location = "/loop";
    http.Serve("/loop", loop);
    HttpReplyRec offWeb;
    offWeb.status = 302;
    offWeb.location = "file:///etc/passwd";
    http.Serve("/off-web", offWeb);

    struct Case {
        char const* path;
        int32_t error;
        char const* message;
    };
    Case const cases[] = {
        { "/missing.gif", 404, "HTTP Error 404 (Not Found)" },
        { "/cut", fnfErr, "" },
        { "/loop", fnfErr, "" },
        { "/off-web", fnfErr, "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        ClientRec client;
        ASSERT_EQ(Open(c.path, &client), noErr);
        ASSERT_TRUE(PumpUntil([&] { return !client.calls.empty(); }));
        EXPECT_FALSE(client.calls[0].withRef);
        EXPECT_TRUE(client.calls[0].done);
        EXPECT_EQ(client.calls[0].error, c.error);
        EXPECT_EQ(client.calls[0].message, c.message);
        EXPECT_TRUE(CacheFiles(folder).empty()) << "no file, not even a partial one";
        EXPECT_TRUE(Index().empty());
        // The failed entry is dropped when next asked for, and fetched again.
        size_t before = http.Requests().size();
        ClientRec again;
        ASSERT_EQ(Open(c.path, &again), noErr);
        // Asked for as a held entry: first an immediate call without a file.
        ASSERT_TRUE(PumpUntil([&] { return !again.calls.empty() && again.calls.back().done; }));
        EXPECT_GT(http.Requests().size(), before);
    }

    // Nobody listening: a failure without a status.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    ClientRec refused;
    ASSERT_EQ(CaOpen(kDlProp, dead.c_str(), nullptr, Record, nullptr, nullptr, reinterpret_cast<uintptr_t>(&refused),
                  nullptr, nullptr, false, false),
        noErr);
    ASSERT_TRUE(PumpUntil([&] { return !refused.calls.empty(); }));
    EXPECT_EQ(refused.calls[0].error, fnfErr);
    EXPECT_EQ(refused.calls[0].message, "");
    close(s);
}

TEST_F(CacheTest, RedirectIsFollowedAndFileReplacedOnlyByFinalAnswer)
{
    http.ServeFile("/real.png", "the picture", 1000);
    HttpReplyRec moved;
    moved.status = 301;
    moved.location = http.Url("/real.png");
    moved.body = "moved page";
    http.Serve("/old.png", moved);
    ClientRec client;
    ASSERT_EQ(Open("/old.png", &client), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !client.calls.empty(); }));
    EXPECT_EQ(client.calls[0].error, 0);
    EXPECT_EQ(client.calls[0].body, "the picture");
    EXPECT_EQ(Index()[0].modTime, 1000u) << "the final answer's Last-Modified, not the redirect's";
}

TEST_F(CacheTest, RefusedRequestsAskNothingOfTheServer)
{
    ClientRec client;
    std::string longKey(kCaMaxKey + 1, 'k');
    std::string longUrl = http.Url("/" + std::string(kCaMaxKey, 'u'));
    struct Case {
        char const* name;
        std::string url;
        char const* key;
    };
    Case const cases[] = {
        { "not http", "ftp://127.0.0.1/file", nullptr },
        { "file", "file:///etc/passwd", nullptr },
        { "no scheme", "127.0.0.1/x", nullptr },
        { "empty", "", nullptr },
        { "long url", longUrl, nullptr },
        { "long key", http.Url("/x"), longKey.c_str() },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaOpen(kDlRoomContent, c.url.c_str(), nullptr, Record, nullptr, nullptr,
                      reinterpret_cast<uintptr_t>(&client), c.key, nullptr, false, false),
            paramErr);
    }
    CaIdle();
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(http.Requests().size(), 0u);
    EXPECT_FALSE(CaCheckFile(longKey.c_str()));
}

// Five stalled room transfers are stopped at once: no call, no entry, no file.
TEST_F(CacheTest, StopDuringStalledTransfersCallsNobodyAndLeavesNothing)
{
    HttpReplyRec stalled;
    stalled.body = std::string(5000, 's');
    stalled.stallAfterBytes = 1000;
    HttpReplyRec silent;
    silent.body = "never";
    silent.stallBeforeHeaders = true;
    std::vector<ClientRec> clients(6);
    for (int i = 0; i < 6; ++i) {
        std::string path = "/stall" + std::to_string(i);
        http.Serve(path, i % 2 ? stalled : silent);
        ASSERT_EQ(Open(path, &clients[size_t(i)]), noErr);
    }
    CaIdle();
    ASSERT_TRUE(http.WaitForRequests(5, 10000));
    ASSERT_TRUE(PumpUntil([&] { return http.Active() == 5; }));
    EXPECT_EQ(gCaNumDwnlds, 5);
    EXPECT_EQ(gCaNumPending, 1);
    CaStopDownloads(kDlRoomContent);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(CaCheckFile(http.Url("/stall" + std::to_string(i)).c_str()));
    for (auto& c : clients)
        EXPECT_TRUE(c.calls.empty());
    EXPECT_TRUE(CacheFiles(folder).empty());
    EXPECT_EQ(gCaNumDwnlds, 0);
}

TEST_F(CacheTest, TransferLimitsByClass)
{
    HttpReplyRec stalled;
    stalled.body = "x";
    stalled.stallBeforeHeaders = true;
    std::vector<ClientRec> clients(12);
    // Props first: at most three of them start.
    for (int i = 0; i < 4; ++i) {
        http.Serve("/prop" + std::to_string(i), stalled);
        ASSERT_EQ(Open("/prop" + std::to_string(i), &clients[size_t(i)], nullptr, false, false, kDlProp), noErr);
    }
    CaIdle();
    ASSERT_TRUE(PumpUntil([&] { return http.Active() == 3; }));
    // Room content goes up to five in all; further props wait while three or more run.
    for (int i = 0; i < 8; ++i) {
        http.Serve("/room" + std::to_string(i), stalled);
        ASSERT_EQ(Open("/room" + std::to_string(i), &clients[size_t(4 + i)]), noErr);
    }
    CaIdle();
    ASSERT_TRUE(PumpUntil([&] { return http.Active() == 5; }));
    CaIdle();
    EXPECT_EQ(gCaNumDwnlds, 5);
    EXPECT_EQ(gCaNumPending, 7);

    http.ReleaseStalls();
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& c : clients) {
            if (c.calls.empty())
                return false;
        }
        return true;
    }));
    EXPECT_EQ(http.PeakActive(), 5);
}

TEST_F(CacheTest, KeyedEntriesSurviveRestartUnderTheirKeys)
{
    http.ServeFile("/props/1.prp", "prop one", kRfcDate);
    Fetch("/props/1.prp", "prop:1");
    Fetch("/props/1.prp", "prop:1b");
    Fetch("/props/1.prp");
    Restart();
    EXPECT_TRUE(CaCheckFile("prop:1"));
    EXPECT_TRUE(CaCheckFile("prop:1b"));
    EXPECT_TRUE(CaCheckFile(http.Url("/props/1.prp").c_str()));
    EXPECT_EQ(CacheFiles(folder).size(), 3u);

    http.ClearLog();
    ClientRec client;
    ASSERT_EQ(Open("/props/1.prp", &client, "prop:1"), noErr);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].body, "prop one");
    ASSERT_TRUE(PumpUntil([&] { return client.calls.size() == 2; }));
    EXPECT_FALSE(client.calls[1].replaced);
    EXPECT_EQ(http.Requests()[0].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(CacheTest, AFailedIndexWriteKeepsTheOldIndexWhole)
{
    http.ServeFile("/a", "aaa", kRfcDate);
    http.ServeFile("/b", "bbb", kRfcDate);
    http.ServeFile("/c", "ccc", kRfcDate);
    Fetch("/a");
    std::string const before = ReadFile(folder + "/cache.idx");
    ASSERT_EQ(Index().size(), 1u);
    std::vector<std::string> const namesBefore = FolderNames(folder);

    struct Case {
        char const* name;
        platform::WriteFaultKind kind;
    };
    Case const kCases[] = {
        { "short write", platform::WriteFaultKind::shortWrite },
        { "full disk", platform::WriteFaultKind::noSpace },
        { "sync fails", platform::WriteFaultKind::syncFails },
        { "rename fails", platform::WriteFaultKind::renameFails },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Start-up writes the index it loaded.
        platform::InjectWriteFault(c.kind, 1);
        Restart();
        platform::InjectWriteFault(platform::WriteFaultKind::none, 0);
        EXPECT_EQ(ReadFile(folder + "/cache.idx"), before);
        // No temporary file is left beside it.
        EXPECT_EQ(FolderNames(folder), namesBefore);
        EXPECT_TRUE(CaCheckFile(http.Url("/a").c_str()));
    }

    // The next change writes the whole index again.
    Fetch("/b");
    Fetch("/c");
    EXPECT_EQ(Index().size(), 3u);
}

TEST_F(CacheTest, BadFileDeclaredByClientGoesWithItsEntry)
{
    http.ServeFile("/bad.jpg", "not a picture");
    ClientRec client;
    client.result = 1;
    ASSERT_EQ(Open("/bad.jpg", &client), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !client.calls.empty(); }));
    CaIdle();
    EXPECT_FALSE(CaCheckFile(http.Url("/bad.jpg").c_str()));
    EXPECT_TRUE(CacheFiles(folder).empty());
}

// A completion that idles the cache again and asks for more does not break the walk it is
// called from.
TEST_F(CacheTest, CompletionMayIdleAndRequestAgain)
{
    for (int i = 0; i < 4; ++i)
        http.ServeFile("/m" + std::to_string(i), "model " + std::to_string(i));
    http.ServeFile("/texture", "texture");
    ClientRec texture;
    std::vector<ClientRec> models(4);
    models[0].inside = [&] {
        ASSERT_EQ(Open("/texture", &texture), noErr);
        while (texture.calls.empty())
            CaIdle();
        CaZap();
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Open("/m" + std::to_string(i), &models[size_t(i)]), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !models[0].calls.empty(); }));
    EXPECT_EQ(texture.calls.size(), 1u);
    EXPECT_EQ(texture.calls[0].body, "texture");
    EXPECT_TRUE(CacheFiles(folder).empty());
}

TEST_F(CacheTest, ProgressOnMainThreadAndDataAsItArrives)
{
    HttpReplyRec slow;
    slow.body = std::string(40000, 'd');
    slow.chunkBytes = 4000;
    slow.delayMs = 5;
    http.Serve("/big", slow);
    struct DataRec {
        std::atomic<size_t> bytes { 0 };
        std::atomic<uint32_t> expected { 0 };
    } data;
    ClientRec client;
    std::string url = http.Url("/big");
    auto dataProc = [](CaRef, uintptr_t refcon, void const*, uint32_t length, uint32_t expected) {
        auto* d = reinterpret_cast<DataRec*>(refcon);
        d->bytes += length;
        d->expected = expected;
    };
    (void)client;
    ASSERT_EQ(CaOpen(kDlRoomContent, url.c_str(), nullptr, nullptr, nullptr, dataProc, reinterpret_cast<uintptr_t>(&data),
                  nullptr, nullptr, false, false),
        noErr);
    ASSERT_TRUE(PumpUntil([&] { return gCaNumDwnlds == 0 && gCaNumPending == 0; }));
    EXPECT_EQ(data.bytes.load(), 40000u);
    EXPECT_EQ(data.expected.load(), 40000u);

    ClientRec watched;
    HttpReplyRec slow2 = slow;
    http.Serve("/big2", slow2);
    ASSERT_EQ(Open("/big2", &watched), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !watched.calls.empty(); }));
    ASSERT_FALSE(watched.progress.empty());
    for (auto const& [received, expected] : watched.progress)
        EXPECT_LE(received, expected);
}

// ---- The index -----------------------------------------------------------------------------------

std::string Record624(std::string const& mime, uint32_t lastUse, uint32_t mod, uint32_t size, std::string const& name,
    std::string const& url, bool swap = false)
{
    std::string r(624, '\0');
    auto put = [&](size_t at, uint32_t v) {
        if (swap)
            v = __builtin_bswap32(v);
        std::memcpy(&r[at], &v, 4);
    };
    r[0] = char(mime.size());
    r.replace(1, mime.size(), mime);
    put(64, lastUse);
    put(68, mod);
    put(72, size);
    r[76] = char(name.size());
    r.replace(77, std::min<size_t>(name.size(), 32), name.substr(0, 32));
    r.replace(109, std::min<size_t>(url.size(), 515), url.substr(0, 515));
    return r;
}

std::string Header(bool swap = false)
{
    uint32_t magic = swap ? __builtin_bswap32(kCaIndexMagic) : kCaIndexMagic;
    std::string h(8, '\0');
    std::memcpy(&h[0], &magic, 4);
    return h;
}

TEST_F(CacheTest, IndexRecordsAreJudgedOneByOne)
{
    CaTerminate();
    WriteFile(home.Path("outside.chc"), "keep me");
    for (char const* n : { "a1.chc", "b2.chc", "c3.chc", "d4.chc", "e5.chc", "f6.chc" })
        WriteFile(folder + "/" + n, std::string("file ") + n);
    WriteFile(folder + "/stray.chc", "stray");
    WriteFile(folder + "/notes.txt", "not ours");
    std::string bad = Record624("text/plain", 1, 2, 0, "b2.chc", "http://h/b");
    bad[0] = char(200); // MIME length past its field.
    std::string unterminated = Record624("", 1, 2, 0, "c3.chc", std::string(515, 'u'));
    std::string longName = Record624("", 1, 2, 0, "d4.chc", "http://h/d");
    longName[76] = char(100);
    std::string index = Header() + Record624("text/plain", 5, 784111777, 0, "a1.chc", "http://h/a") + bad + unterminated
        + longName + Record624("", 1, 2, 0, "../outside.chc", "http://h/evil")
        + Record624("", 1, 2, 0, "notes.txt", "http://h/notes")
        + Record624("", 1, 2, 0, "e5.chc", "http://h/dup") + Record624("", 1, 2, 0, "f6.chc", "http://h/dup")
        + Record624("", 1, 2, 0, "9.chc", "http://h/missing") + std::string(100, '\x7f');
    WriteFile(folder + "/cache.idx", index);
    ASSERT_EQ(CaInit(), noErr);

    EXPECT_TRUE(CaCheckFile("http://h/a"));
    EXPECT_TRUE(CaCheckFile("http://h/dup"));
    for (char const* url : { "http://h/b", "http://h/d", "http://h/evil", "http://h/notes", "http://h/missing" })
        EXPECT_FALSE(CaCheckFile(url)) << url;
    EXPECT_EQ(ReadFile(home.Path("outside.chc")), "keep me");
    EXPECT_EQ(ReadFile(folder + "/notes.txt"), "not ours");
    // Kept: the two entries' files and the second duplicate URL's file; the rest were strays.
    EXPECT_EQ(CacheFiles(folder), (std::vector<std::string> { "a1.chc", "e5.chc", "f6.chc" }));
    auto rewritten = Index();
    ASSERT_EQ(rewritten.size(), 2u);
    EXPECT_EQ(rewritten[0].mimeType, "text/plain");
    EXPECT_EQ(rewritten[0].modTime, 784111777u);
}

TEST_F(CacheTest, IndexOfOtherByteOrderAndOlderFormatLoad)
{
    struct Case {
        char const* name;
        std::string bytes;
    };
    std::string old(560, '\0');
    uint32_t lastUse = 7, mod = 784111777;
    std::memcpy(&old[0], &lastUse, 4);
    std::memcpy(&old[4], &mod, 4);
    old[12] = 6;
    old.replace(13, 6, "ab.chc");
    old.replace(45, 22, "http://127.0.0.1:9/old");
    Case const cases[] = {
        { "swapped", Header(true) + Record624("image/gif", 7, 784111777, 0, "ab.chc", "http://127.0.0.1:9/old", true) },
        { "older", old },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CaTerminate();
        WriteFile(folder + "/ab.chc", "cached");
        WriteFile(folder + "/cache.idx", c.bytes);
        ASSERT_EQ(CaInit(), noErr);
        ASSERT_TRUE(CaCheckFile("http://127.0.0.1:9/old"));
        CaRef ref = 0;
        ASSERT_EQ(CaOpen(kDlProp, "http://127.0.0.1:9/old", &ref, nullptr, nullptr, nullptr, 0, nullptr, nullptr, false, false), noErr);
        EXPECT_EQ(CaGetModTime(ref), 784111777u);
        EXPECT_EQ(CaGetFileSize(ref), 6u);
        CaClose(ref);
        CaZap();
    }
}

TEST_F(CacheTest, StartupTrimsOldestFirstDownToTheLimit)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    maPrefs = new PrefsCls();
    struct Case {
        uint32_t limit;
        std::vector<std::string> kept;
    };
    Case const cases[] = { { 250, { "b.chc", "c.chc" } }, { 0, {} } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.limit);
        CaTerminate();
        maPrefs->settings.cacheSizeLimit = c.limit;
        WriteFile(folder + "/a.chc", std::string(100, 'a'));
        WriteFile(folder + "/b.chc", std::string(100, 'b'));
        WriteFile(folder + "/c.chc", std::string(100, 'c'));
        WriteFile(folder + "/cache.idx", Header() + Record624("", 30, 0, 0, "b.chc", "http://h/b")
                + Record624("", 10, 0, 0, "a.chc", "http://h/a") + Record624("", 20, 0, 0, "c.chc", "http://h/c"));
        ASSERT_EQ(CaInit(), noErr);
        EXPECT_EQ(CacheFiles(folder), c.kept);
        EXPECT_EQ(Index().size(), c.kept.size());
    }
    CaTerminate();
    delete maPrefs;
    maPrefs = nullptr;
    ASSERT_EQ(CaInit(), noErr);
}

// A full answer with an empty body says nothing about the file: the copy held stays, as after a
// 304. A first fetch of an empty file still delivers it, empty.
TEST_F(CacheTest, EmptyAnswerKeepsTheCopyHeld)
{
    http.ServeFile("/p.gif", "picture", kRfcDate);
    Fetch("/p.gif");
    std::string held = Index().at(0).fileName;
    CaMarkAllDirty();
    HttpReplyRec empty;
    empty.lastModified = kRfcDate + 60;
    http.Serve("/p.gif", empty);
    ClientRec client;
    ASSERT_EQ(Open("/p.gif", &client), noErr);
    ASSERT_TRUE(PumpUntil([&] { return client.calls.size() == 2; }));
    EXPECT_TRUE(client.calls[1].done && client.calls[1].withRef);
    EXPECT_FALSE(client.calls[1].replaced);
    EXPECT_EQ(client.calls[1].body, "picture");
    EXPECT_EQ(CacheFiles(folder), std::vector<std::string> { held });
    // The time of the copy held is the one asked with next run.
    Restart();
    EXPECT_EQ(Index().at(0).modTime, kRfcDate);

    http.ServeFile("/none.txt", "");
    ClientRec first;
    ASSERT_EQ(Open("/none.txt", &first), noErr);
    ASSERT_TRUE(PumpUntil([&] { return !first.calls.empty(); }));
    EXPECT_TRUE(first.calls[0].withRef && first.calls[0].done && first.calls[0].replaced);
    EXPECT_EQ(first.calls[0].body, "");
}

// A client that also counts the bytes handed to its data procedure on the download thread.
struct CountingClientRec {
    ClientRec client;
    std::atomic<uint64_t> bytes { 0 };
};

void CountBytes(CaRef, uintptr_t refcon, void const*, uint32_t length, uint32_t)
{
    reinterpret_cast<CountingClientRec*>(refcon)->bytes += length;
}

uint32_t RecordCounting(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error, char const* message)
{
    return Record(ref, reinterpret_cast<uintptr_t>(&reinterpret_cast<CountingClientRec*>(refcon)->client), done, replaced,
        error, message);
}

// Each kind of file has a ceiling: a body declared past it is refused before its first byte, one
// without a length (or that goes on past it) stops there; the partial file goes, and nothing
// larger than the ceiling was ever on disk.
TEST_F(CacheTest, BodiesStopAtTheirCeiling)
{
    uint32_t const ceiling = CaCeiling(kDlRoomContent, kDlRoomDesc);
    EXPECT_EQ(ceiling, 4u << 20);
    struct Case {
        char const* name;
        size_t size;
        bool noLength, endless;
        DlClass cls;
        DlKind kind;
        bool fits;
    };
    Case const cases[] = {
        { "declared past the ceiling", ceiling + 1, false, false, kDlRoomContent, kDlRoomDesc, false },
        { "no length, past the ceiling", ceiling + 1, true, false, kDlRoomContent, kDlRoomDesc, false },
        { "endless without a length", 65536, true, true, kDlProp, kDlAnyKind, false },
        { "exactly the ceiling", ceiling, true, false, kDlRoomContent, kDlRoomDesc, true },
        { "a picture may be larger", ceiling + 1, false, false, kDlRoomContent, kDlPicture, true },
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/big" + std::to_string(n++);
        HttpReplyRec reply;
        reply.body.assign(c.size, 'x');
        reply.noLength = c.noLength;
        reply.endless = c.endless;
        http.Serve(path, reply);
        CountingClientRec counting;
        std::string url = http.Url(path);
        ASSERT_EQ(CaOpen(c.cls, url.c_str(), nullptr, RecordCounting, nullptr, CountBytes,
                      reinterpret_cast<uintptr_t>(&counting), nullptr, nullptr, false, false, c.kind),
            noErr);
        ASSERT_TRUE(PumpUntil([&] { return !counting.client.calls.empty(); }));
        CallRec const& call = counting.client.calls[0];
        EXPECT_LE(counting.bytes.load(), CaCeiling(c.cls, c.kind)) << "never past the ceiling";
        if (c.fits) {
            EXPECT_EQ(call.error, 0);
            EXPECT_EQ(call.size, c.size);
            continue;
        }
        EXPECT_FALSE(call.withRef);
        if (!c.noLength) {
            EXPECT_EQ(counting.bytes.load(), 0u) << "refused by its length, before its first byte";
        }
        EXPECT_EQ(call.error, fsDataTooBigErr);
        EXPECT_EQ(call.message, "Too large (over 4 MB)");
        CaRef held = 0;
        EXPECT_NE(CaOpenHeld(url.c_str(), &held), noErr) << "no file is kept";
    }
    // Only the two that fit are held.
    EXPECT_EQ(CacheFiles(folder).size(), 2u);
}

// A copy kept by an older run past the ceiling of the kind asked for is fetched again, not read.
TEST_F(CacheTest, HeldCopyPastTheCeilingIsFetchedAgain)
{
    http.ServeFile("/old.rmd", "small now", kRfcDate);
    std::string url = http.Url("/old.rmd");
    CaTerminate();
    WriteFile(folder + "/a.chc", std::string((4u << 20) + 1, 'x'));
    WriteFile(folder + "/cache.idx", Header() + Record624("", 10, kRfcDate, 0, "a.chc", url));
    ASSERT_EQ(CaInit(), noErr);
    ASSERT_TRUE(CaCheckFile(url.c_str()));
    ClientRec client;
    ASSERT_EQ(CaOpen(kDlRoomContent, url.c_str(), nullptr, Record, nullptr, nullptr, reinterpret_cast<uintptr_t>(&client),
                  nullptr, nullptr, false, false, kDlRoomDesc),
        noErr);
    EXPECT_TRUE(client.calls.empty()) << "the large copy is not handed out";
    ASSERT_TRUE(PumpUntil([&] { return !client.calls.empty(); }));
    EXPECT_EQ(client.calls[0].body, "small now");
    EXPECT_FALSE(http.Requests().at(0).HasHeader("If-Modified-Since"));
    EXPECT_EQ(CacheFiles(folder).size(), 1u);
}

// The preferences' limit holds during the run too: as files arrive, the least recently used go.
TEST_F(CacheTest, SizeLimitIsKeptAsFilesArrive)
{
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    maPrefs = new PrefsCls();
    maPrefs->settings.cacheSizeLimit = 1000;
    for (char const* path : { "/a", "/b", "/c" }) {
        http.ServeFile(path, std::string(400, path[1]));
        Fetch(path);
    }
    uint64_t total = 0;
    for (auto const& name : CacheFiles(folder)) {
        struct stat st {};
        ASSERT_EQ(stat((folder + "/" + name).c_str(), &st), 0);
        total += uint64_t(st.st_size);
    }
    EXPECT_LT(total, 1000u);
    EXPECT_FALSE(CaCheckFile(http.Url("/a").c_str())) << "the oldest went";
    EXPECT_TRUE(CaCheckFile(http.Url("/b").c_str()));
    EXPECT_TRUE(CaCheckFile(http.Url("/c").c_str()));
    EXPECT_EQ(Index().size(), 2u);
    // A file a client holds open stays, whatever the limit.
    CaRef open = 0;
    ASSERT_EQ(CaOpenHeld(http.Url("/b").c_str(), &open), noErr);
    maPrefs->settings.cacheSizeLimit = 0;
    http.ServeFile("/d", "d");
    Fetch("/d");
    EXPECT_TRUE(CaCheckFile(http.Url("/b").c_str()));
    EXPECT_FALSE(CaCheckFile(http.Url("/c").c_str()));
    CaClose(open);
    delete maPrefs;
    maPrefs = nullptr;
}

// A room change stops the transfers of its own window: an owner's transfers stop, another's run on.
TEST_F(CacheTest, StopOfOneOwnerLeavesTheOthersRunning)
{
    HttpReplyRec stall;
    stall.body = "slow";
    stall.stallAfterBytes = 1;
    http.Serve("/mine", stall);
    http.Serve("/theirs", stall);
    ClientRec mine, theirs;
    ASSERT_EQ(Open("/mine", &mine), noErr);
    ASSERT_EQ(Open("/theirs", &theirs), noErr);
    CaIdle();
    ASSERT_TRUE(http.WaitForRequests(2, 10000));
    auto owns = [](uintptr_t refcon, uintptr_t owner) { return refcon == owner; };
    CaStopDownloads(kDlRoomContent, owns, reinterpret_cast<uintptr_t>(&mine));
    EXPECT_FALSE(CaCheckFile(http.Url("/mine").c_str()));
    EXPECT_TRUE(CaCheckFile(http.Url("/theirs").c_str()));
    http.ReleaseStalls();
    ASSERT_TRUE(PumpUntil([&] { return !theirs.calls.empty(); }));
    EXPECT_EQ(theirs.calls[0].body, "slow");
    EXPECT_TRUE(mine.calls.empty());
}

// A transfer two owners wait for runs on when one of them stops its own: the other still gets it.
TEST_F(CacheTest, StopOfOneOwnerLeavesATransferSharedWithAnother)
{
    HttpReplyRec stall;
    stall.body = "shared";
    stall.stallAfterBytes = 1;
    http.Serve("/shared", stall);
    for (bool mineFirst : { true, false }) {
        SCOPED_TRACE(mineFirst ? "the owner stopped asked first" : "the owner stopped joined");
        CaZap();
        http.ClearLog();
        ClientRec mine, theirs;
        ASSERT_EQ(Open("/shared", mineFirst ? &mine : &theirs), noErr);
        ASSERT_EQ(Open("/shared", mineFirst ? &theirs : &mine), noErr);
        CaIdle();
        ASSERT_TRUE(http.WaitForRequests(1, 10000));
        auto owns = [](uintptr_t refcon, uintptr_t owner) { return refcon == owner; };
        CaStopDownloads(kDlRoomContent, owns, reinterpret_cast<uintptr_t>(&mine));
        EXPECT_TRUE(CaCheckFile(http.Url("/shared").c_str()));
        http.ReleaseStalls();
        ASSERT_TRUE(PumpUntil([&] { return !theirs.calls.empty(); }));
        EXPECT_EQ(theirs.calls[0].body, "shared");
        EXPECT_TRUE(mine.calls.empty());
        EXPECT_EQ(http.RequestCount("/shared"), 1u);
        // Both owners stopped: the transfer goes.
        http.Serve("/shared", stall);
        CaZap();
        ASSERT_EQ(Open("/shared", &mine), noErr);
        ASSERT_EQ(Open("/shared", &mine), noErr);
        CaStopDownloads(kDlRoomContent, owns, reinterpret_cast<uintptr_t>(&mine));
        EXPECT_FALSE(CaCheckFile(http.Url("/shared").c_str()));
    }
}

// Two copies of the program on one home: the second finds the folder held and keeps its files in
// a private folder for its run, so neither deletes the other's files.
TEST_F(CacheTest, ASecondCopyKeepsItsFilesApart)
{
    CaTerminate();
    // The other copy: it holds the folder, and its index names this file.
    int other = open((folder + "/cache.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    WriteFile(folder + "/beef.chc", "the other copy's");
    testing::internal::CaptureStderr();
    ASSERT_EQ(CaInit(), noErr);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Another copy of the program uses the download cache"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(folder + "/beef.chc"), "the other copy's");
    DVF_FldrRef ref {};
    std::string mine;
    ASSERT_EQ(CaGetCacheFolder(&ref), noErr);
    ASSERT_EQ(platform::DirIDToPath(ref.dirID, &mine), noErr);
    EXPECT_EQ(mine.rfind(folder + "/private-", 0), 0u) << mine;
    http.ServeFile("/x", "mine");
    Fetch("/x");
    EXPECT_EQ(CacheFiles(folder), std::vector<std::string> { "beef.chc" });
    EXPECT_EQ(CacheFiles(mine).size(), 1u);
    CaZap();
    EXPECT_EQ(ReadFile(folder + "/beef.chc"), "the other copy's");
    CaTerminate();
    EXPECT_NE(access(mine.c_str(), F_OK), 0) << "the private folder goes with its run";

    // A copy killed before it could remove its folder: the holder's start-up removes it, but
    // not the folder of a copy still running.
    ASSERT_EQ(mkdir((folder + "/private-dead").c_str(), 0700), 0);
    WriteFile(folder + "/private-dead/1.chc", "left over");
    ASSERT_EQ(mkdir((folder + "/private-live").c_str(), 0700), 0);
    int live = open((folder + "/private-live/cache.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
    close(other);
    ASSERT_EQ(CaInit(), noErr);
    EXPECT_NE(access((folder + "/private-dead").c_str(), F_OK), 0);
    EXPECT_EQ(access((folder + "/private-live/cache.lock").c_str(), F_OK), 0);
    close(live);
}

// Without a folder the cache downloads nothing (files would be made relative to an empty path):
// every request is refused with the folder's error, said once.
TEST(CacheInit, NoFolderNoDownloads)
{
    testsupport::TempHome home { "brelm-cache" };
    LocalHttp http;
    ASSERT_TRUE(http.Ok());
    WriteFile(home.Path("cache"), "a file where the cache folder belongs");
    OSErr err = CaInit();
    ASSERT_NE(err, noErr);
    http.ServeFile("/a.gif", "picture");
    std::string url = http.Url("/a.gif");
    ClientRec client;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CaOpen(kDlRoomContent, url.c_str(), nullptr, Record, nullptr, nullptr,
                      reinterpret_cast<uintptr_t>(&client), nullptr, nullptr, false, false),
            err);
        CaIdle();
    }
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Nothing is downloaded: the download cache has no folder (error " + std::to_string(err) + ")\n");
    usleep(20000);
    EXPECT_EQ(http.Requests().size(), 0u);
    EXPECT_TRUE(client.calls.empty());
    CaTerminate();
}

// ---- Pieces ---------------------------------------------------------------------------------------

TEST(CacheUrl, EncodesUnsafePathCharacters)
{
    struct Case {
        char const* in;
        char const* out;
    };
    Case const cases[] = {
        { "http://h/a b#c.gif", "http://h/a%20b%23c.gif" },
        { "http://h:80/p/%41", "http://h:80/p/%2541" },
        { "http://h/$+,;\"<>{}|\\^~[]`", "http://h/%24%2B%2C%3B%22%3C%3E%7B%7D%7C%5C%5E%7E%5B%5D%60" },
        { "http://h a/", "http://h a/" },
        { "http://host", "http://host" },
        { "no-scheme/x y", "" },
        // Control bytes and bytes from 0x80 (Mac Roman letters of a world's file names) never go
        // out raw: a line break would end the request line early.
        { "http://h/a\r\nHost: x\t\x7F.gif", "http://h/a%0D%0AHost:%20x%09%7F.gif" },
        { "http://h/caf\x8E\xFF\x80.png", "http://h/caf%8E%FF%80.png" },
        { "http://h/\x01\x1F", "http://h/%01%1F" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(URLEncode(c.in), c.out) << c.in;
}

TEST(CacheUrl, HttpDatesBothWays)
{
    struct Case {
        char const* text;
        uint32_t seconds;
    };
    Case const cases[] = {
        { " Sun, 06 Nov 1994 08:49:37 GMT\r\n", 784111777 },
        { "Sun, 6 Nov 1994 08:49:37 GMT", 784111777 },
        { "Sun, 06 Foo 1994 08:49:37 GMT", 0 },
        { "Sun, 06 Nov 1994 25:49:37 GMT", 0 },
        { "Sunday, 06-Nov-94 08:49:37 GMT", 0 },
        { "Sun, 06 Nov 1994 08:49:37 PST", 0 },
        { "", 0 },
    };
    for (Case const& c : cases)
        EXPECT_EQ(net::CaParseHttpDate(c.text, std::strlen(c.text)), c.seconds) << c.text;
    EXPECT_EQ(net::CaHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(net::CaHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}
