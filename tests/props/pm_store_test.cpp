// The prop store in a temporary home with the real download cache and a web server on loopback:
// the index and prop file bytes, new identifiers, deletion, restarts, the start-up repairs of
// damaged or stale indexes, and fetching other users' props.

#include "props/pm_store.h"
#include "platform/event/event.h"

#include "net/ca_cache.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "support/cache_pump.h"
#include "support/local_http.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::LocalHttp;

constexpr uint32_t kNow = 3900000000u; // Seconds since 1904.
constexpr int kBuiltIns = 4;           // 'prop' resources of the resource file.

Bytes ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(std::string const& path, Bytes const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(bytes.data()), long(bytes.size()));
}

bool Exists(std::string const& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// A host-order 1 x 1 raw record.
Handle HostRecord(PmPropID id, uint32_t flags = 0, uint32_t creatorHash = 0, uint32_t ownerHash = 0)
{
    Handle h = NewHandleClear(136 + 5);
    PmPropRec rec {};
    rec.format = 1;
    rec.id = id;
    rec.height = 1;
    rec.width = 1;
    rec.flags = flags;
    rec.creatorHash = creatorHash;
    rec.ownerHash = ownerHash;
    rec.imageBytes = 4;
    rec.maskBytes = 1;
    PmWriteHeader(h, rec);
    reinterpret_cast<uint8_t*>(*h)[136] = uint8_t(id.created);
    return h;
}

// The same record big-endian, as a file holds it.
Bytes FileRecord(PmPropID id, uint32_t flags = 0, uint32_t creatorHash = 0, uint32_t ownerHash = 0)
{
    Handle h = HostRecord(id, flags, creatorHash, ownerHash);
    PmHostToProp(h);
    Bytes b(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
    DisposeHandle(h);
    return b;
}

// One index entry's bytes: the big-endian identifier and the name field.
Bytes Entry(PmPropID id, std::string const& name, bool pascal = true)
{
    Bytes b(56, 0);
    uint32_t const words[5] = { id.creator[0], id.creator[1], id.creator[2], id.creator[3], id.created };
    for (int i = 0; i < 5; ++i)
        Put32(b.data() + 4 * i, words[i]);
    if (pascal) {
        b[20] = uint8_t(name.size());
        std::memcpy(b.data() + 21, name.data(), name.size());
    } else {
        std::memcpy(b.data() + 20, name.data(), name.size());
    }
    return b;
}

Bytes Index(std::vector<Bytes> const& entries, uint32_t count)
{
    Bytes b(4, 0);
    Put32(b.data(), count);
    for (Bytes const& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}

Bytes Index(std::vector<Bytes> const& entries) { return Index(entries, uint32_t(entries.size())); }

PmPropID Other(uint32_t created) { return PmPropID { { 0x11, 0x22, 0x33, 0x44 }, created }; }
PmPropID BuiltIn(uint32_t n) { return PmPropID { { 0, 0, 0, 0 }, n }; }

std::vector<Bytes> BuiltInEntries()
{
    std::vector<Bytes> out;
    for (uint32_t n = 1; n <= kBuiltIns; ++n)
        out.push_back(Entry(BuiltIn(n), ""));
    return out;
}

std::vector<PmIndexRec> LocalEntries()
{
    uint16_t n = 0;
    PmIndexRec const* p = props::PmLocalIndex(&n);
    return std::vector<PmIndexRec>(p, p + n);
}

std::vector<PmIndexRec> CacheEntries() { return props::PmCacheIndex(); }

std::string CName(PmIndexRec const& e) { return std::string(reinterpret_cast<char const*>(e.name), strnlen(reinterpret_cast<char const*>(e.name), 36)); }

struct ReceivedRec {
    uintptr_t refcon;
    PmPropID id;
};
std::vector<ReceivedRec> g_received;
std::vector<std::string> g_logged;

class PmStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.Ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        maPrefs = new PrefsCls();
        std::memcpy(maPrefs->settings.installID, kInstall, 16);
        // Dates are kept in seconds since 1904; the clock's calendar counts from 1970.
        platform::SetTestClock({ .ticks = [this] { return UInt32(ticks); },
            .unixSeconds = [this] { return int64_t(now) - int64_t(2082844800); } });
        gPmPropReceived = [](uintptr_t refcon, PmPropID const& id) { g_received.push_back({ refcon, id }); };
        gPmLogError = [](char const* text) { g_logged.push_back(text); };
        g_received.clear();
        g_logged.clear();
        props = home.Path("config/brelm/Props");
        cacheIdx = home.Path("cache/brelm/propcache.idx");
    }
    void TearDown() override
    {
        Stop();
        platform::SetTestClock({});
        gPmPropReceived = nullptr;
        gPmLogError = nullptr;
        delete maPrefs;
        maPrefs = nullptr;
    }

    void Start()
    {
        ASSERT_EQ(CaInit(), noErr);
        ASSERT_EQ(PmInit(), noErr);
    }
    void Stop()
    {
        PmTerminate();
        CaTerminate();
    }
    void Restart()
    {
        Stop();
        Start();
    }
    // A Props folder and index laid out before the store starts.
    void Lay(Bytes const& index, std::vector<std::pair<std::string, Bytes>> const& files)
    {
        mkdir(home.Path("config").c_str(), 0700);
        mkdir(home.Path("config/brelm").c_str(), 0700);
        mkdir(props.c_str(), 0700);
        WriteFile(props + "/props.idx", index);
        for (auto const& [name, bytes] : files)
            WriteFile(props + "/" + name, bytes);
    }

    void ClearProps()
    {
        if (DIR* dir = opendir(props.c_str())) {
            while (dirent* d = readdir(dir)) {
                if (d->d_name[0] != '.')
                    unlink((props + "/" + d->d_name).c_str());
            }
            closedir(dir);
        }
    }

    // Pumps until the server has answered n requests and the cache has delivered them.
    void Settle(size_t n)
    {
        ASSERT_TRUE(testsupport::PumpCacheUntil([&] { return http.Requests().size() >= n && gCaNumDwnlds == 0 && gCaNumPending == 0; }));
    }

    std::string Base() const { return http.Url("/props/"); }

    static constexpr uint8_t kInstall[16] = { 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4 };
    PmPropID Ours(uint32_t created) const
    {
        PmPropID id;
        std::memcpy(id.creator, kInstall, 16);
        id.created = created;
        return id;
    }

    testsupport::TempHome home { "brelm-props" };
    LocalHttp http;
    std::string props, cacheIdx;
    uint32_t now = kNow;
    uint32_t ticks = 0x1a2b;
};

}

// A fresh home: the built-in props once, an empty prop cache index of one entry's room; the same
// bytes after a restart.
TEST_F(PmStoreTest, FreshHomeHasTheBuiltInPropsAndEmptyCacheIndex)
{
    Start();
    EXPECT_EQ(ReadFile(props + "/props.idx"), Index(BuiltInEntries()));
    EXPECT_EQ(ReadFile(cacheIdx), Bytes(60, 0));
    EXPECT_TRUE(maPrefs->settings.builtinPropsImported);
    for (int i = 0; i < kBuiltIns; ++i) {
        EXPECT_FALSE(PmIsIdxMemPrp(i));
        Handle h = nullptr;
        ASSERT_EQ(PmGetIdxProp(i, &h), noErr);
        ASSERT_EQ(PmPropToHost(h), noErr);
        PmPropRec rec;
        ASSERT_TRUE(PmReadHeader(h, &rec));
        EXPECT_EQ(rec.id, BuiltIn(uint32_t(i + 1)));
        DisposeHandle(h);
    }
    Restart();
    EXPECT_EQ(ReadFile(props + "/props.idx"), Index(BuiltInEntries()));
    EXPECT_EQ(ReadFile(cacheIdx), Bytes(60, 0));
    EXPECT_EQ(PmNumFaves(), kBuiltIns);
}

// Stored props: big-endian files named by the tick count, entries newest first with Pascal names,
// the same after a restart; a copy of a stored prop gets a new identifier a second on, unwaited;
// a second prop in the same tick takes the next name.
TEST_F(PmStoreTest, NewPropsAreWrittenNewestFirstWithUniqueIdentifiers)
{
    Start();
    Handle a = HostRecord(Other(7));
    ASSERT_EQ(PmNewProp(a, false), noErr);
    EXPECT_EQ(ReadFile(props + "/1a2b.prp"), FileRecord(Other(7))) << "kept its identifier";
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(*a), reinterpret_cast<uint8_t*>(*a) + 141), FileRecord(Other(7)));
    DisposeHandle(a);

    Handle again = HostRecord(Other(7));
    ASSERT_EQ(PmNewProp(again, false), noErr);
    DisposeHandle(again);
    Handle forced = HostRecord(Other(9));
    ASSERT_EQ(PmNewProp(forced, true), noErr);
    DisposeHandle(forced);

    std::vector<PmIndexRec> entries = LocalEntries();
    ASSERT_EQ(entries.size(), size_t(3 + kBuiltIns));
    EXPECT_EQ(entries[0].id, Ours(kNow + 1)) << "the same second is taken";
    EXPECT_EQ(entries[1].id, Ours(kNow));
    EXPECT_EQ(entries[2].id, Other(7));
    std::vector<Bytes> want { Entry(Ours(kNow + 1), "1a2d.prp"), Entry(Ours(kNow), "1a2c.prp"), Entry(Other(7), "1a2b.prp") };
    for (Bytes const& b : BuiltInEntries())
        want.push_back(b);
    EXPECT_EQ(ReadFile(props + "/props.idx"), Index(want));
    Bytes second = FileRecord(Ours(kNow));
    second[136] = 7; // The picture stays the original's.
    EXPECT_EQ(ReadFile(props + "/1a2c.prp"), second);

    EXPECT_TRUE(PmHavePrp(Other(7)));
    EXPECT_TRUE(PmIsFave(Ours(kNow)));
    EXPECT_TRUE(PmIsIdxMemPrp(0));
    EXPECT_TRUE(PmIsIdxEditable(0));
    Restart();
    EXPECT_EQ(ReadFile(props + "/props.idx"), Index(want));
    EXPECT_EQ(LocalEntries().size(), want.size());
}

TEST_F(PmStoreTest, SaveTakesNewIdentifierRepairedAtNextStartAndDeleteRemovesFile)
{
    Start();
    Handle a = HostRecord(Other(7));
    ASSERT_EQ(PmNewProp(a, false), noErr);
    DisposeHandle(a);
    Bytes indexBefore = ReadFile(props + "/props.idx");

    now += 100;
    Handle edited = HostRecord(Other(7));
    ASSERT_EQ(PmSaveProp(0, edited), noErr);
    DisposeHandle(edited);
    EXPECT_EQ(LocalEntries()[0].id, Ours(kNow + 100));
    Bytes file = FileRecord(Ours(kNow + 100));
    file[136] = 7;
    EXPECT_EQ(ReadFile(props + "/1a2b.prp"), file);
    EXPECT_EQ(ReadFile(props + "/props.idx"), indexBefore) << "the index waits for its next write";

    Restart();
    EXPECT_EQ(LocalEntries()[0].id, Ours(kNow + 100)) << "the entry takes its file's identifier";
    Handle builtIn = HostRecord(Other(1));
    EXPECT_EQ(PmSaveProp(1, builtIn), paramErr) << "a built-in prop has no file";
    DisposeHandle(builtIn);

    ASSERT_EQ(PmDelete(0), noErr);
    EXPECT_FALSE(Exists(props + "/1a2b.prp"));
    EXPECT_EQ(ReadFile(props + "/props.idx"), Index(BuiltInEntries()));
    EXPECT_EQ(PmDelete(99), paramErr);
    EXPECT_EQ(PmNumFaves(), kBuiltIns);
}

// Start-up over laid-out homes: what the local index holds afterwards.
TEST_F(PmStoreTest, StartUpVerifiesOrRebuildsTheIndex)
{
    PmPropID const a = Other(1), b = Other(2);
    Bytes const fileA = FileRecord(a), fileB = FileRecord(b);
    Bytes const foreign = FileRecord(Other(3), kPmFlagOwnerBound, 5, 6);
    Bytes const unowned = FileRecord(Other(4), kPmFlagOwnerBound, 5, 0);
    std::vector<Bytes> const builtIns = BuiltInEntries();
    struct Case {
        char const* name;
        Bytes index;
        std::vector<std::pair<std::string, Bytes>> files;
        bool imported; // The preferences flag before the start.
        std::vector<PmPropID> want;
    };
    std::vector<Case> const cases = {
        { "zero identifier dropped", Index({ Entry(PmPropID {}, "x.prp"), Entry(a, "a.prp") }), { { "a.prp", fileA } }, true, { a } },
        { "file's identifier taken", Index({ Entry(b, "a.prp") }), { { "a.prp", fileA } }, true, { a } },
        { "missing file rebuilds", Index({ Entry(a, "gone.prp") }), { { "b.prp", fileB } }, true,
            { b, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "empty name rebuilds", Index({ Entry(a, "") }), { { "a.prp", fileA } }, true,
            { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "name leaving the folder rebuilds", Index({ Entry(a, "../a.prp") }), { { "a.prp", fileA } }, true,
            { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "another identity's props left out", Bytes {}, { { "f.prp", foreign }, { "u.prp", unowned }, { "a.prp", fileA } }, true,
            { a, Other(4), BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "no record, no entry", Index({}, 5), { { "a.prp", fileA }, { "bad.prp", Bytes(20, 1) }, { "b.txt", fileB } }, true,
            { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "built-ins once", Index({ Entry(a, "a.prp"), builtIns[0] }), { { "a.prp", fileA } }, false,
            { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "short index", Bytes { 0, 0 }, { { "a.prp", fileA } }, true, { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "huge count", Index({ Entry(a, "a.prp") }, 0xFFFFFFFF), { { "a.prp", fileA } }, true,
            { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
        { "garbage", Bytes(300, 0xA5), { { "a.prp", fileA } }, true, { a, BuiltIn(1), BuiltIn(2), BuiltIn(3), BuiltIn(4) } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ClearProps();
        Lay(c.index, c.files);
        if (c.index.empty())
            unlink((props + "/props.idx").c_str());
        maPrefs->settings.builtinPropsImported = c.imported;
        Start();
        std::vector<PmPropID> got;
        for (PmIndexRec const& e : LocalEntries())
            got.push_back(e.id);
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(maPrefs->settings.builtinPropsImported);
        Bytes written = ReadFile(props + "/props.idx");
        Restart();
        EXPECT_EQ(ReadFile(props + "/props.idx"), written) << "a second start changes nothing";
        EXPECT_EQ(LocalEntries().size(), got.size());
        Stop();
    }
}

// A miss asks the server once for base URL + name; the arrival reaches the refcon; the next ask
// has it at once.
TEST_F(PmStoreTest, FetchedPropArrivesAndIsThenHandedOutAtOnce)
{
    Start();
    PmPropID const id = Other(50);
    Bytes const file = FileRecord(id);
    http.ServeFile("/props/p50.prp", std::string(file.begin(), file.end()), 784111777);
    Handle h = nullptr;
    EXPECT_EQ(PmGetPropByID(id, Base().c_str(), "p50.prp", &h, 77), fnfErr);
    EXPECT_EQ(h, nullptr);
    Settle(1);
    EXPECT_EQ(http.RequestCount("/props/p50.prp"), 1u);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].refcon, 77u);
    EXPECT_EQ(g_received[0].id, id);
    EXPECT_EQ(ReadFile(cacheIdx), Index({ Entry(id, "p50.prp", false) }));

    ASSERT_EQ(PmGetPropByID(id, Base().c_str(), "p50.prp", &h, 78), noErr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h)), FileRecord(id));
    DisposeHandle(h);
    EXPECT_EQ(http.RequestCount("/props/p50.prp"), 1u);

    // Without a base URL the held copy is read and nobody is asked; a prop not held is not found.
    ASSERT_EQ(PmGetPropByID(id, nullptr, nullptr, &h, 0), noErr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h)), FileRecord(id));
    DisposeHandle(h);
    EXPECT_EQ(PmGetPropByID(Other(51), nullptr, "p51.prp", &h, 0), fnfErr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(http.RequestCount("/props/p50.prp"), 1u);
    EXPECT_EQ(http.Requests().size(), 1u);

    // Our own props and built-in ones never reach the cache.
    ASSERT_EQ(PmGetPropByID(BuiltIn(2), Base().c_str(), "x.prp", &h, 0), noErr);
    DisposeHandle(h);
    EXPECT_EQ(g_logged, std::vector<std::string> {});
}

TEST_F(PmStoreTest, FileOfAnotherIdentifierIsDroppedAndFetchedAgain)
{
    Start();
    PmPropID const id = Other(60);
    Bytes wrong = FileRecord(Other(61));
    http.ServeFile("/props/p60.prp", std::string(wrong.begin(), wrong.end()));
    Handle h = nullptr;
    EXPECT_EQ(PmGetPropByID(id, Base().c_str(), "p60.prp", &h, 1), fnfErr);
    Settle(1);
    EXPECT_TRUE(g_received.empty());
    EXPECT_FALSE(CaCheckFile("p60.prp"));

    Bytes right = FileRecord(id);
    http.ServeFile("/props/p60.prp", std::string(right.begin(), right.end()));
    EXPECT_EQ(PmGetPropByID(id, Base().c_str(), "p60.prp", &h, 2), fnfErr);
    Settle(2);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].refcon, 2u);
}

TEST_F(PmStoreTest, FailedDownloadsAreLoggedExceptNotFound)
{
    Start();
    testsupport::HttpReplyRec broken;
    broken.status = 500;
    http.Serve("/props/bad.prp", broken);
    Handle h = nullptr;
    EXPECT_EQ(PmGetPropByID(Other(70), Base().c_str(), "missing.prp", &h, 1), fnfErr);
    EXPECT_EQ(PmGetPropByID(Other(71), Base().c_str(), "bad.prp", &h, 1), fnfErr);
    Settle(2);
    EXPECT_EQ(g_logged, std::vector<std::string> { "(HTTP Error 500 (Internal Server Error)) Downloading prop" });
    EXPECT_TRUE(g_received.empty());
}

// Nothing is asked for without a name, or with one that an entry cannot hold.
TEST_F(PmStoreTest, NoNameNoRequest)
{
    Start();
    Handle h = nullptr;
    EXPECT_EQ(PmGetPropByID(Other(80), Base().c_str(), nullptr, &h, 1), fnfErr);
    EXPECT_EQ(PmGetPropByID(Other(81), "", "p81.prp", &h, 1), fnfErr);
    EXPECT_EQ(PmGetPropByID(Other(82), Base().c_str(), std::string(36, 'x').c_str(), &h, 1), fnfErr);
    EXPECT_EQ(PmUpdateProp(Other(80), Base().c_str(), "", 1), fnfErr);
    EXPECT_TRUE(http.Requests().empty());
    ASSERT_EQ(CacheEntries().size(), 2u);
    EXPECT_EQ(CName(CacheEntries()[0]), "");
    EXPECT_EQ(CName(CacheEntries()[1]), "p81.prp");
    PmCacheReconcile();
    EXPECT_TRUE(CacheEntries().empty());
    EXPECT_EQ(ReadFile(cacheIdx), Bytes(60, 0));
}

// An update fetches in full (no revalidation) and reaches the refcon again.
TEST_F(PmStoreTest, UpdateFetchesAgainInFull)
{
    Start();
    PmPropID const id = Other(90);
    Bytes file = FileRecord(id);
    http.ServeFile("/props/p90.prp", std::string(file.begin(), file.end()), 784111777);
    Handle h = nullptr;
    EXPECT_EQ(PmGetPropByID(id, Base().c_str(), "p90.prp", &h, 1), fnfErr);
    Settle(1);
    ASSERT_EQ(PmUpdateProp(id, Base().c_str(), nullptr, 5), noErr);
    Settle(2);
    ASSERT_EQ(http.Requests().size(), 2u);
    EXPECT_FALSE(http.Requests()[1].HasHeader("If-Modified-Since"));
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[1].refcon, 5u);
}

// A prop fetched in one run keeps its entry and is revalidated in the next; entries the cache
// lost are dropped at start-up, and all of them when the cache is emptied.
TEST_F(PmStoreTest, SecondRunRevalidatesAndLostEntriesAreDropped)
{
    Start();
    PmPropID const id = Other(100);
    Bytes file = FileRecord(id);
    http.ServeFile("/props/p100.prp", std::string(file.begin(), file.end()), 784111777);
    Handle h = nullptr;
    EXPECT_EQ(PmGetPropByID(id, Base().c_str(), "p100.prp", &h, 1), fnfErr);
    Settle(1);
    Stop();
    Bytes stale = ReadFile(cacheIdx);
    Bytes lost = Entry(Other(101), "lost.prp", false);
    stale.insert(stale.end(), lost.begin(), lost.end());
    stale[3] = 2;
    WriteFile(cacheIdx, stale);

    Start();
    ASSERT_EQ(CacheEntries().size(), 1u);
    EXPECT_EQ(ReadFile(cacheIdx), Index({ Entry(id, "p100.prp", false) }));
    ASSERT_EQ(PmGetPropByID(id, Base().c_str(), "p100.prp", &h, 3), noErr) << "the old copy at once";
    DisposeHandle(h);
    Settle(2);
    EXPECT_EQ(http.Requests()[1].Header("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_EQ(g_received.size(), 2u) << "the revalidated copy arrives too";

    CaZap();
    EXPECT_TRUE(CacheEntries().empty());
    EXPECT_EQ(ReadFile(cacheIdx), Bytes(60, 0));

    // A damaged prop cache index is emptied.
    Stop();
    WriteFile(cacheIdx, Bytes { 0, 0, 0, 9, 1, 2 });
    Start();
    EXPECT_EQ(ReadFile(cacheIdx), Bytes(60, 0));
}

// Changes made inside a batch (a message naming many new props) are written once, when the
// outermost batch ends; an entry without a name waits for the next write, and the store's closing
// writes what is pending.
TEST_F(PmStoreTest, CacheIndexChangesInABatchAreWrittenOnce)
{
    Start();
    uint32_t const before = props::PmCacheIndexWrites();
    Handle h = nullptr;
    {
        props::PmCacheIndexBatch batch;
        for (uint32_t i = 0; i < 500; ++i) {
            props::PmCacheIndexBatch inner;
            EXPECT_EQ(PmGetPropByID(Other(1000 + i), nullptr, ("n" + std::to_string(i) + ".prp").c_str(), &h, 0), fnfErr);
        }
        EXPECT_EQ(props::PmCacheIndexWrites(), before) << "nothing written while the batch is open";
        EXPECT_EQ(ReadFile(cacheIdx), Bytes(60, 0));
    }
    EXPECT_EQ(props::PmCacheIndexWrites(), before + 1);
    Bytes file = ReadFile(cacheIdx);
    ASSERT_EQ(file.size(), 4 + 500 * 56u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4 + 2 * 56), Index({ Entry(Other(1000), "n0.prp", false), Entry(Other(1001), "n1.prp", false) }, 500));

    // Known identifiers change nothing; a nameless one waits, and is written with the next change.
    EXPECT_EQ(PmGetPropByID(Other(1000), nullptr, "n0.prp", &h, 0), fnfErr);
    EXPECT_EQ(PmGetPropByID(Other(2000), Base().c_str(), nullptr, &h, 0), fnfErr);
    EXPECT_EQ(props::PmCacheIndexWrites(), before + 1);
    EXPECT_EQ(PmGetPropByID(Other(2000), nullptr, "late.prp", &h, 0), fnfErr);
    EXPECT_EQ(props::PmCacheIndexWrites(), before + 2);
    EXPECT_EQ(ReadFile(cacheIdx).size(), 4 + 501 * 56u);
    EXPECT_EQ(PmGetPropByID(Other(2001), nullptr, nullptr, &h, 0), fnfErr);
    EXPECT_EQ(ReadFile(cacheIdx).size(), 4 + 501 * 56u);
    PmTerminate();
    EXPECT_EQ(ReadFile(cacheIdx).size(), 4 + 502 * 56u) << "written at the store's closing";
    EXPECT_TRUE(http.Requests().empty());
}

// The index holds what its count can say: each new entry past that drops the oldest, and an
// identifier dropped is a new one when it comes again.
TEST_F(PmStoreTest, AFullCacheIndexDropsItsOldestEntries)
{
    Start();
    Handle h = nullptr;
    uint32_t const total = uint32_t(kPmMaxCacheEntries) + 3;
    {
        props::PmCacheIndexBatch batch;
        for (uint32_t i = 1; i <= total; ++i)
            (void)PmGetPropByID(Other(i), nullptr, ("x" + std::to_string(i)).c_str(), &h, 0); // Ignored: fnfErr.
    }
    std::vector<PmIndexRec> entries = CacheEntries();
    ASSERT_EQ(entries.size(), kPmMaxCacheEntries);
    EXPECT_EQ(entries.front().id, Other(4));
    EXPECT_EQ(CName(entries.front()), "x4");
    EXPECT_EQ(entries.back().id, Other(total));
    Bytes file = ReadFile(cacheIdx);
    ASSERT_EQ(file.size(), 4 + kPmMaxCacheEntries * 56);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes { 0, 0, 0xFF, 0xFF }));

    // Still known: no new entry. Dropped: appended again, and the oldest goes.
    EXPECT_EQ(PmGetPropByID(Other(4), nullptr, "x4", &h, 0), fnfErr);
    EXPECT_EQ(CacheEntries().back().id, Other(total));
    EXPECT_EQ(PmGetPropByID(Other(1), nullptr, "x1", &h, 0), fnfErr);
    entries = CacheEntries();
    ASSERT_EQ(entries.size(), kPmMaxCacheEntries);
    EXPECT_EQ(entries.front().id, Other(5));
    EXPECT_EQ(entries.back().id, Other(1));
    EXPECT_EQ(CName(entries.back()), "x1");
}

// A file of more entries than the count can say (written by a client without the limit) keeps its
// newest entries at start-up rather than being emptied as damaged.
TEST_F(PmStoreTest, AnIndexPastTheCountLimitKeepsItsNewestEntries)
{
    Start();
    for (uint32_t n : { 1u, 2u }) {
        Bytes file = FileRecord(Other(n));
        http.ServeFile("/props/p" + std::to_string(n) + ".prp", std::string(file.begin(), file.end()), 784111777);
        Handle h = nullptr;
        EXPECT_EQ(PmGetPropByID(Other(n), Base().c_str(), ("p" + std::to_string(n) + ".prp").c_str(), &h, 1), fnfErr);
    }
    Settle(2);
    Stop();
    uint32_t const count = uint32_t(kPmMaxCacheEntries) + 4;
    std::vector<Bytes> entries { Entry(Other(1), "p1.prp", false) };
    for (uint32_t i = 0; i + 2 < count; ++i)
        entries.push_back(Entry(Other(100 + i), "f" + std::to_string(i), false));
    entries.push_back(Entry(Other(2), "p2.prp", false));
    WriteFile(cacheIdx, Index(entries));

    Start();
    std::vector<PmIndexRec> kept = CacheEntries();
    ASSERT_EQ(kept.size(), 1u) << "the oldest went with the entries the cache does not hold";
    EXPECT_EQ(kept[0].id, Other(2));
    EXPECT_EQ(ReadFile(cacheIdx), Index({ Entry(Other(2), "p2.prp", false) }));
}
