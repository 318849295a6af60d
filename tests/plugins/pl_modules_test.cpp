// Loading plugins and the per-window plugin tables.

#include "plugins/pl_fixture.h"

#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"

#include <algorithm>
#include <iterator>

using namespace plugins;

namespace {

std::string Name(uint32_t i)
{
    PlModuleHdl m = PlModule(i);
    return m ? std::string((*m)->name) : std::string("<none>");
}

// A compiled resource table holding one resource: 'BRSC', version 1, the count, one 20-byte
// entry, then the data.
std::vector<uint8_t> OneResourceTable(uint32_t type, int16_t id, std::string const& data)
{
    std::vector<uint8_t> out;
    // Pushes the highest byte first, so the table is big-endian whatever the host: 0x50547374
    // becomes 50 54 73 74.
    auto u32 = [&](uint32_t x) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(x >> s));
    };
    u32(platform::kResourceTableMagic);
    out.insert(out.end(), { 0, 1, 0, 0 });
    u32(1);
    u32(type);
    // The id goes through uint16_t so that a negative one is split by its bit pattern. 128 gives
    // the bytes 0 and 128.
    out.insert(out.end(), { uint8_t(uint16_t(id) >> 8), uint8_t(id), 0, 0 });
    u32(0);
    // Where the data starts: the 12 header bytes (magic, version word, count) plus the one 20-byte
    // entry, so 32.
    u32(12 + 20);
    u32(uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Takes the path of the shared object, as Install returns it, and cuts it at its last "/Linux/" to
// put a Resources folder beside that one.
void WriteMap(std::string const& so, std::vector<uint8_t> const& bytes, mode_t mode = 0600)
{
    std::string const dir = so.substr(0, so.rfind("/Linux/")) + "/Resources";
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), 0700);
    std::string const map = dir + "/Resources.brsc";
    std::ofstream(map, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    // Set after writing, because the mode a new file gets is narrowed by the umask. With chmod, a
    // requested 0666 really is 0666.
    chmod(map.c_str(), mode);
}

// A missing line gives lines.size(), not an error, so a caller has to compare the result with the
// size before trusting it.
size_t IndexOf(std::vector<std::string> const& lines, std::string const& line)
{
    return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

}

TEST_F(PlFixture, LoaderKeepsAcceptedPluginsInOrderAndTellsEach)
{
    Install("a", "probe_a");
    Install("b", "probe_init_only");
    Install("c", "probe_refuse");
    Install("d", "probe_long");
    // These keys lack BrelmPlugin, so the bundle is passed over although its shared object is the
    // same one that loads from bundle a.
    Install("e", "probe_a",
            "<key>CFBundleName</key><string>e</string><key>CFBundleExecutable</key><string>probe_a</string>");
    Install("f", "probe_no_init");
    Install("g", "probe_c");
    // Has BrelmPlugin but no CFBundleName.
    Install("h", "probe_a",
            "<key>CFBundleExecutable</key><string>probe_a</string><key>BrelmPlugin</key><integer>1</integer>");
    Install("i", "probe_b");
    // Complete except that BrelmPlugin is 2 where bundle h has 1; this value keeps the bundle out
    // too.
    Install("j", "probe_b",
            "<key>CFBundleName</key><string>j</string><key>CFBundleExecutable</key><string>probe_b</string>"
            "<key>BrelmPlugin</key><integer>2</integer>");
    // Opened before PlInit so that there is a window whose log can show the "Loaded" lines.
    WindowRef w = Open();
    ASSERT_EQ(PlInit(), noErr);
    // The window opened while there was no plugin list, so its table has to be built now. Windows
    // opened after PlInit get theirs without this call.
    CwSetPluginRefs(w);

    // Refused, keyless, nameless and entry-less bundles leave no record.
    ASSERT_EQ(PlCount(), 5u);
    // This is 33 characters long; the record keeps 32, so the expected name ends in "Chara".
    // Rejected bundles use up no index: a, b, d, g and i become 0 to 4.
    std::string const longName = "Probe With A Name Of Forty Charac";
    EXPECT_EQ(Name(0), "Probe A");
    EXPECT_EQ(Name(1), "Init Only");
    EXPECT_EQ(Name(2), longName.substr(0, 32));
    EXPECT_EQ(Name(3), "C Probe");
    EXPECT_EQ(Name(4), "Probe B");
    EXPECT_STREQ((*PlModule(3))->language, "None");
    EXPECT_STREQ((*PlModule(0))->peerType, "probe");
    // The init-only plugin is kept with no entry point.
    EXPECT_EQ((*PlModule(1))->getRefCon, nullptr);
    EXPECT_EQ((*PlModule(1))->brelmEvent, nullptr);
    // The refusing plugin ran its BRM_Init; the one without a key never ran.
    EXPECT_EQ(ProbeLines("Refuser Init").size(), 1u);
    // probe_a is installed three times, as a, e and h. A single line shows that the code of e and
    // h was not run.
    EXPECT_EQ(ProbeLines("Probe A Init").size(), 1u);

    auto lines = LogLines(w);
    size_t a = IndexOf(lines, "Loaded Probe A");
    size_t i = IndexOf(lines, "Loaded Init Only");
    size_t l = IndexOf(lines, "Loaded " + longName.substr(0, 32));
    size_t c = IndexOf(lines, "Loaded C Probe");
    size_t b = IndexOf(lines, "Loaded Probe B");
    // Checking the last index is enough. The comparisons below chain the others under it, so a
    // missing line, whose index equals the size, breaks one of them.
    ASSERT_LT(b, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_LT(a, i);
    EXPECT_LT(i, l);
    EXPECT_LT(l, c);
    EXPECT_LT(c, b);
    // rfind from position 0 is a prefix test. The count rules out a second line for a kept plugin
    // and a line for a rejected one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& s) { return s.rfind("Loaded ", 0) == 0; }), 5);

    // The window's table: each plugin's own index and reference constant.
    PlRefconsRec* t = Table(w);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->api, nullptr);
    EXPECT_EQ(ProbeLines("Probe B GetRefCon"), std::vector<std::string> { "Probe B GetRefCon 4 4" });
    EXPECT_EQ(t->entries[4].refcon, 4u);
    EXPECT_EQ(t->entries[0].refcon, 0u);
    // The C plugin answers 77, not its index 3, so the entry must hold what the plugin returned.
    EXPECT_EQ(t->entries[3].refcon, 77u);
    // The C plugin asked for space from inside BRM_GetRefCon and logged through the C table.
    EXPECT_EQ(t->entries[3].statRect.right - t->entries[3].statRect.left, 30);
    EXPECT_TRUE(Logged(w, "C probe got its table"));
}

TEST_F(PlFixture, PathsOverTheLimitAreSkipped)
{
    // A deep data folder, so that a bundle name within the file system's limit makes a path of
    // 512 bytes.
    SetDataHome(m_home.Path(std::string(200, 'q') + "/" + std::string(100, 'r')));
    // The longest name that still fits: the limit less the folder, the slash and the suffix. A
    // name of room + 1 makes a path one byte too long, and dropping its first letter makes one
    // exactly at the limit.
    size_t const room = platform::kMaxBundlePath - Folder().size() - std::string("/.bundle").size();
    std::string const name(room + 1, 'p');
    Install(name, "probe_a");
    Install(name.substr(1), "probe_b");
    WindowRef w = Open();
    ASSERT_EQ(PlInit(), noErr);
    CwSetPluginRefs(w);
    ASSERT_EQ(PlCount(), 1u);
    EXPECT_EQ(Name(0), "Probe B");
    // The number in the probe's line equals the limit, so the longest permitted path is accepted,
    // not just shorter ones.
    EXPECT_EQ(ProbeLines("Probe B Init"), std::vector<std::string> { "Probe B Init " + std::to_string(platform::kMaxBundlePath) });
}

TEST_F(PlFixture, BundlesOthersCanWriteAreRefused)
{
    struct Case {
        char const* name;
        // Null in the folder row, where the choice of target below never reads it.
        char const* below; // Made group- or other-writable, below the bundle.
        bool folder;       // The plugins folder itself.
    };
    Case const cases[] = {
        { "bundle folder", "", false },
        { "contents", "/Contents", false },
        { "plist", "/Contents/Info.plist", false },
        { "linux folder", "/Contents/Linux", false },
        { "shared object", "/Contents/Linux/probe_a.so", false },
        { "plugins folder", nullptr, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Install("a", "probe_a");
        Install("b", "probe_b");
        std::string const target = c.folder ? Folder() : Folder() + "/a.bundle" + c.below;
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions, then one write bit is
        // added: 0700 would become 0720 for a group, or 0702 for the plugins folder.
        ASSERT_EQ(chmod(target.c_str(), (st.st_mode & 07777) | (c.folder ? S_IWOTH : S_IWGRP)), 0);
        WindowRef w = Open();
        // A writable plugins folder fails the whole start, while a writable bundle costs only
        // itself and PlInit still succeeds.
        EXPECT_EQ(PlInit(), c.folder ? permErr : noErr);
        if (c.folder) {
            EXPECT_EQ(PlCount(), 0u);
            EXPECT_TRUE(Logged(w, "*** Plugin " + Folder() + " refused: other users can write it"));
        } else {
            ASSERT_EQ(PlCount(), 1u);
            // Bundle b moves up to index 0 because the refused one before it takes no place.
            EXPECT_EQ(Name(0), "Probe B");
            EXPECT_TRUE(Logged(w, "*** Plugin a.bundle refused: other users can write it"));
        }
        chmod(target.c_str(), st.st_mode & 07777);
        (void)CwClose(w);
        // Comes after the window has closed, since closing calls KillRefCon in the loaded plugins.
        // The next case then starts with no list and, after the removal below, no bundles.
        PlResetForTest();
        std::filesystem::remove_all(Folder());
    }
}

TEST_F(PlFixture, WithoutAPluginListEveryCallAnswersNothing)
{
    // The data folder cannot be made: a file stands where it should be.
    std::ofstream(m_home.Path("blocker")) << "x";
    // A path below an ordinary file cannot be created, so PlInit fails whatever rights the user
    // running the test has.
    m_home.Set("XDG_DATA_HOME", m_home.Path("blocker"));
    WindowRef w = Open();
    EXPECT_NE(PlInit(), noErr);
    EXPECT_EQ(gPlModuleList, nullptr);
    CwSetPluginRefs(w);
    EXPECT_EQ(CwGetPiRefcons(w), nullptr);
    char line[256] = "hello";
    // Start at 1 so that the zero sum below proves the calls cleared them. Unsigned bytes cannot
    // cancel out, so the sum is zero only if each one is.
    uint8_t handled = 1, face = 1, props = 1;
    EXPECT_EQ(CwPiNullEvent(w), 0);
    EXPECT_EQ(CwPiDrawStatus(w), 0);
    EXPECT_EQ(CwPiAvatarRender(1, Point {}, w, nullptr, &handled), 0);
    EXPECT_EQ(CwPiAvatarBG(w, 1, nullptr, Point {}, &face, &props), 0);
    EXPECT_EQ(handled + face + props, 0);
    EXPECT_EQ(CwPiInChat(w, 1, line), 0);
    EXPECT_EQ(CwPiOutChat(w, line), 0);
    EXPECT_STREQ(line, "hello");
    EXPECT_EQ(CwPiEnter(1, w), 0);
    EXPECT_EQ(CwPiLeave(1, w), 0);
    EXPECT_EQ(CwPiChangeRoom(w), 0);
    Rect r { 0, 0, 10, 10 };
    EXPECT_EQ(PlSetStatRect(w, 0, &r), 0);
}

TEST_F(PlFixture, EachWindowHasItsOwnServiceObjectUntilItCloses)
{
    std::string const a = Install("a", "probe_a");
    Install("b", "probe_b");
    ASSERT_EQ(PlInit(), noErr);
    // Set between PlInit and the first Open: the plugin must be loaded to have a control block,
    // and it asks for this width while a window's table is being built.
    Control(a)->statWidth = 40;
    WindowRef w1 = Open();
    WindowRef w2 = Open();
    PlRefconsRec* t1 = Table(w1);
    PlRefconsRec* t2 = Table(w2);
    ASSERT_TRUE(t1 && t2);
    EXPECT_NE(t1->api, t2->api);
    // The second argument counts the service objects in the order the plugin received them, so 0
    // belongs to the first window and 1 to the second.
    EXPECT_EQ(Api(a, 0), t1->api);
    EXPECT_EQ(Api(a, 1), t2->api);
    // Space asked for from inside BRM_GetRefCon lands in the table being built.
    EXPECT_EQ(t1->entries[0].statRect.right - t1->entries[0].statRect.left, 40);
    EXPECT_EQ(ProbeLines("Probe A StatSpace"), (std::vector<std::string> { "Probe A StatSpace 1 40", "Probe A StatSpace 1 40" }));
    // Probe B asked for no space, so its rectangle has no width.
    EXPECT_EQ(t1->entries[1].statRect.right, t1->entries[1].statRect.left);
    // The probes answer their index for the first table and 0x100 plus the index for the second,
    // which shows whose table an entry came from.
    EXPECT_EQ(t2->entries[1].refcon, 0x101u);
    EXPECT_EQ(t2->entries[0].refcon, 0x100u);

    // Closing one window releases its table at once, while the other stays open.
    ClearProbeLog();
    // Fetched before closing and called afterwards, so the object has to outlive its window.
    brelm_api* dead = Api(a, 0);
    ASSERT_EQ(CwClose(w1), noErr);
    EXPECT_EQ(ProbeLog(), (std::vector<std::string> { "Probe A KillRefCon 0", "Probe B KillRefCon 1" }));
    // Its object answers -50 and does nothing; the other window's still serves.
    EXPECT_EQ(dead->DVBR_GetRoomUserCount(), paramErr);
    EXPECT_EQ(dead->DVBR_Say("hello"), paramErr);
    EXPECT_EQ(dead->DVF_NewHandleClear(16), nullptr);
    dead->DVBR_LogStr("never");
    // A live window answers a real count, here 0, which differs from the paramErr of the closed
    // one.
    EXPECT_EQ(Api(a, 1)->DVBR_GetRoomUserCount(), 0);
    Api(a, 1)->DVBR_LogStr("from the plugin");
    EXPECT_TRUE(Logged(w2, "from the plugin"));
    EXPECT_FALSE(Logged(w2, "never"));
}

TEST_F(PlFixture, RebuildingATableReleasesTheOldOneFirst)
{
    Install("a", "probe_a");
    ASSERT_EQ(PlInit(), noErr);
    WindowRef w = Open();
    Handle first = CwGetPiRefcons(w);
    ASSERT_NE(first, nullptr);
    ClearProbeLog();
    CwSetPluginRefs(w);
    // The whole log is compared, so order counts: the old constant 0 is released, then index 0
    // gets the new one, 256, which is 0x100.
    EXPECT_EQ(ProbeLog(), (std::vector<std::string> { "Probe A KillRefCon 0", "Probe A GetRefCon 0 256" }));
    EXPECT_NE(CwGetPiRefcons(w), nullptr);
}

TEST_F(PlFixture, AtQuitEveryTableGoesBeforeAnyPluginEnds)
{
    std::string const a = Install("a", "probe_a");
    Install("b", "probe_b");
    ASSERT_EQ(PlInit(), noErr);
    Open();
    Open();
    // Kept now because the exception message is looked for in this window's log after the
    // shutdown.
    WindowRef active = CwActive();
    Control(a)->throwOn[0] = 0;
    // Names the callback in which Probe A throws, here its ending.
    std::strcpy(Control(a)->throwOn, "Terminate");
    ClearProbeLog();
    // The order of the program's shutdown.
    CwKillAllPluginRefs();
    PlTerminate();
    auto const log = ProbeLog();
    // Two windows with two plugins each give four KillRefCon lines, and the two plugins then end
    // once each.
    ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(log[i].find("KillRefCon"), std::string::npos) << log[i];
    EXPECT_EQ(log[4], "Probe A Terminate");
    // A plugin that throws while ending is logged; the next still ends.
    EXPECT_EQ(log[5], "Probe B Terminate");
    EXPECT_TRUE(Logged(active, "*** Exception has occured terminating plugins"));
    // Closing the windows afterwards calls no plugin.
    ClearProbeLog();
    // Takes the head of the list each time; the loop ends because closing a window removes it from
    // there.
    while (gCwFirstWin)
        (void)CwClose((*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window);
    EXPECT_TRUE(ProbeLog().empty());
}

TEST_F(PlFixture, ABundlesResourceMapIsOpenedForItAndClosedAtTheEnd)
{
    constexpr uint32_t kType = 0x50547374; // 'PTst'
    WriteMap(Install("a", "probe_a"), OneResourceTable(kType, 128, "hello"));
    // A valid header that announces nine entries, but the file stops after its 12 bytes.
    WriteMap(Install("b", "probe_b"), { 'B', 'R', 'S', 'C', 0, 1, 0, 0, 0, 0, 0, 9 });
    // The table itself is well formed, so only the 0666 mode can be why it is not opened.
    WriteMap(Install("c", "probe_c"), OneResourceTable(kType, 129, "shared"), 0666);
    WindowRef w = Open();
    ASSERT_NE(w, nullptr);
    int16_t const before = CurResFile();
    ASSERT_EQ(PlInit(), noErr);
    ASSERT_EQ(PlCount(), 3u);
    // The map is current only while the plugin starts.
    EXPECT_EQ(CurResFile(), before);
    int16_t const ref = (*PlModule(0))->resRefNum;
    ASSERT_NE(ref, 0);
    // Get1Resource searches only the current file, so the plugin's map has to be made current
    // first.
    UseResFile(ref);
    Handle h = Get1Resource(kType, 128);
    ASSERT_NE(h, nullptr);
    // The length comes from the handle because the resource data has no terminating zero.
    EXPECT_EQ(std::string(*h, size_t(GetHandleSize(h))), "hello");
    UseResFile(before);
    // A damaged map, or one another user can write, leaves its plugin loaded without one.
    EXPECT_EQ((*PlModule(1))->resRefNum, 0);
    EXPECT_EQ((*PlModule(2))->resRefNum, 0);
    EXPECT_EQ(Name(1), "Probe B");

    PlTerminate();
    // The record outlives PlTerminate but gives up its reference number. The local copy is what
    // lets the next lines show that the file is closed.
    EXPECT_EQ((*PlModule(0))->resRefNum, 0);
    UseResFile(ref);
    EXPECT_NE(ResError(), noErr);
    UseResFile(before);
}

TEST_F(PlFixture, AShippedPluginOfAnotherVersionIsReplacedAndARemovedOneStaysAway)
{
    namespace fs = std::filesystem;
    platform::SetBundleResourceFolder(fs::path(BRELM_PYTHON_BUNDLE).parent_path().parent_path().string());
    // Restores the setting in a destructor, so that it also happens when an ASSERT leaves the test
    // early and later tests do not see this folder.
    struct FolderReset {
        ~FolderReset() { platform::SetBundleResourceFolder({}); }
    } reset;
    auto slurp = [](std::string const& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Stands for quitting and starting again within one process: end the plugins, drop the list,
    // load anew.
    auto restart = [] {
        plugins::PlTerminate();
        plugins::PlResetForTest();
        ASSERT_EQ(plugins::PlInit(), noErr);
    };
    // The run that makes the folder installs what ships.
    fs::create_directories(m_dataHome);
    chmod(m_dataHome.c_str(), 0700);
    ASSERT_EQ(plugins::PlInit(), noErr);
    std::string const python = Folder() + "/python.bundle";
    std::string const plist = python + "/Contents/Info.plist";
    std::string const marker = python + "/Contents/marker";
    std::string const shipped = slurp(plist);
    // The edit of the version further down searches for this key, so the test stops here if it is
    // absent.
    ASSERT_NE(shipped.find("<key>CFBundleVersion</key>"), std::string::npos);
    {
        SCOPED_TRACE("the same version is left as it is");
        std::ofstream(marker) << "mine";
        restart();
        EXPECT_TRUE(fs::exists(marker));
    }
    {
        SCOPED_TRACE("another version is replaced whole");
        std::string older = shipped;
        // Finds the value that follows the version key. Adding 8, the length of "<string>", puts
        // "0." in front of it, so 1.2 would become 0.1.2.
        size_t const at = older.find("<string>", older.find("CFBundleVersion"));
        older.insert(at + 8, "0.");
        std::ofstream(plist, std::ios::trunc) << older;
        restart();
        EXPECT_EQ(slurp(plist), shipped);
        // The marker is not part of what ships, so its absence shows that the old folder was
        // replaced, not copied over.
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(python + ".old"));
        EXPECT_FALSE(fs::exists(python + ".new"));
        struct stat st {};
        ASSERT_EQ(stat((python + "/Contents/Linux/brelm-script-host").c_str(), &st), 0);
        // The script host must stay executable for its owner, while the plist gets no execute bit;
        // neither is open to other users.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(plist.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // And it loads.
        bool loaded = false;
        // Searches by name, so the test does not depend on the index the plugin gets.
        for (uint32_t i = 0; i < plugins::PlCount(); ++i)
            loaded = loaded || std::string((*plugins::PlModule(i))->name) == "Python Scripting";
        EXPECT_TRUE(loaded);
    }
    {
        SCOPED_TRACE("one the user removed stays away");
        // Only the bundle goes. The plugins folder remains, so the next start is not the one that
        // makes the folder and installs nothing in its place.
        fs::remove_all(python);
        restart();
        EXPECT_FALSE(fs::exists(python));
    }
}
