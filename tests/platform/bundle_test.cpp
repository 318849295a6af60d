// Reading bundles: Info.plist as outside input, and the checks before any code is loaded.

#include "platform/bundle/bundle.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using platform::BundleInfoRec;
using platform::BundleStatus;

namespace {

// Checks how property lists are parsed and how bundle folders are opened and listed, mostly
// through tables with one row per case. The first test hands bytes straight to ParseInfoPlist,
// taking some from the fuzz corpus and wrapping the others in a minimal plist header. The second
// writes real bundle folders below a temporary home, calls OpenBundle on each, and ends with
// ListBundles. Rows do not depend on one another, because each gets its own record or its own
// folder.
std::string Plist(std::string const& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// A file that cannot be opened yields an empty string, not an error, so a missing corpus file
// shows up as a mismatch in the rows that expect noErr.
std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}

TEST(BundleInfo, PlistTable)
{
    struct Case {
        char const* name;
        std::string text;
        OSErr expect;
        char const* bundleName;
        char const* web;
        char const* executable;
        bool hasKey;
        long long key;
    };
    // The fuzzer's corpus files double as test input here, so editing one can change what its row
    // must expect.
    std::string const corpus = std::string(BRELM_SOURCE_DIR) + "/fuzz/corpus/info_plist/";
    // A key of the wrong type does not fail the parse: the row keeps noErr with hasKey false and
    // keyValue 0. An integer of 2 is reported as it stands, since judging the value is left to the
    // caller. The truncated row keeps 60 characters: 39 for the XML line with its newline and 21
    // for the plist tag, so the text stops just before the dict.
    Case const cases[] = {
        { "plain", ReadFile(corpus + "plain"), noErr, "Status Sample", "", "status", true, 1 },
        { "web description, nested dict ignored", ReadFile(corpus + "web"), noErr, "", "A web plugin", "", true, 1 },
        { "external DTD not fetched, huge key dropped", ReadFile(corpus + "external"), noErr, "", "", "../../evil", false, 0 },
        { "entities refused", ReadFile(corpus + "entities"), paramErr, "", "", "", false, 0 },
        { "key as boolean", Plist("<key>BrelmPlugin</key><true/>"), noErr, "", "", "", false, 0 },
        { "key as string", Plist("<key>BrelmPlugin</key><string>1</string>"), noErr, "", "", "", false, 0 },
        { "key as text", Plist("<key>BrelmPlugin</key><integer>1x</integer>"), noErr, "", "", "", false, 0 },
        { "key of 2", Plist("<key>BrelmPlugin</key><integer>2</integer>"), noErr, "", "", "", true, 2 },
        { "value without key", Plist("<string>x</string>"), paramErr, "", "", "", false, 0 },
        { "key without value", Plist("<key>CFBundleName</key>"), paramErr, "", "", "", false, 0 },
        { "root not plist", "<dict><key>CFBundleName</key><string>x</string></dict>", paramErr, "", "", "", false, 0 },
        { "plist without dict", "<plist><array/></plist>", paramErr, "", "", "", false, 0 },
        { "not XML", "CFBundleName=x", paramErr, "", "", "", false, 0 },
        { "truncated", Plist("<key>CFBundleName</key><string>x</string>").substr(0, 60), paramErr, "", "", "", false, 0 },
        { "empty", "", paramErr, "", "", "", false, 0 },
        { "over the size limit", Plist("<key>CFBundleName</key><string>" + std::string(70000, 'n') + "</string>"), paramErr,
          "", "", "", false, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BundleInfoRec info;
        // Rows that expect an empty name prove that the parser clears old contents, even when it
        // returns paramErr.
        info.name = "stale";
        EXPECT_EQ(platform::ParseInfoPlist(reinterpret_cast<uint8_t const*>(c.text.data()), c.text.size(), "BrelmPlugin", &info),
                  c.expect);
        EXPECT_EQ(info.name, c.bundleName);
        EXPECT_EQ(info.webDescription, c.web);
        EXPECT_EQ(info.executable, c.executable);
        EXPECT_EQ(info.hasKey, c.hasKey);
        EXPECT_EQ(info.keyValue, c.key);
    }
}

TEST(BundleInfo, OpenChecksBeforeLoading)
{
    testsupport::TempHome home("brelm-bundle");
    namespace fs = std::filesystem;
    struct Case {
        char const* name;
        std::string plist;
        bool makeSo;
        BundleStatus expect;
    };
    // Lacks the BrelmPlugin key on purpose, so each row can add its own value or leave it out. The
    // executable "code" stands for the file Contents/Linux/code.so.
    std::string const ok = "<key>CFBundleName</key><string>x</string><key>CFBundleExecutable</key><string>code</string>";
    Case const cases[] = {
        { "ours", ok + "<key>BrelmPlugin</key><integer>1</integer>", true, BundleStatus::Ok },
        { "no key", ok, true, BundleStatus::NotOurs },
        { "key of 0", ok + "<key>BrelmPlugin</key><integer>0</integer>", true, BundleStatus::NotOurs },
        { "executable missing", ok + "<key>BrelmPlugin</key><integer>1</integer>", false, BundleStatus::NoExecutable },
        { "executable outside the bundle",
          "<key>CFBundleExecutable</key><string>../../code</string><key>BrelmPlugin</key><integer>1</integer>", true,
          BundleStatus::NoExecutable },
        { "no executable named", "<key>BrelmPlugin</key><integer>1</integer>", true, BundleStatus::NoExecutable },
        { "not a plist", "", true, BundleStatus::NoInfo },
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per row keeps one row's files from satisfying another: "executable missing"
        // gets b3.bundle, which has no code.so although b0.bundle has one.
        std::string const root = home.Path("b" + std::to_string(n++) + ".bundle");
        fs::create_directories(root + "/Contents/Linux");
        // An empty plist field means the raw text "junk", written without the plist wrapper.
        std::ofstream(root + "/Contents/Info.plist") << (c.plist.empty() ? std::string("junk") : Plist(c.plist));
        if (c.makeSo) {
            // Plain text is no shared library, so an Ok result also shows that OpenBundle has not
            // tried to load it.
            std::ofstream(root + "/Contents/Linux/code.so") << "not loaded";
            std::ofstream(home.Path("code.so")) << "outside";
        }
        // Sets the modes explicitly so that the umask of whoever runs the test does not decide
        // them; with 002 the new folders would be group-writable.
        for (auto const& p : { root, root + "/Contents", root + "/Contents/Linux" })
            chmod(p.c_str(), 0700);
        chmod((root + "/Contents/Info.plist").c_str(), 0600);
        // Starts as a non-null dummy so that the failing rows prove OpenBundle stores null.
        platform::BundleRef bundle = reinterpret_cast<platform::BundleRef>(1);
        EXPECT_EQ(platform::OpenBundle(root, "BrelmPlugin", &bundle), c.expect);
        EXPECT_EQ(bundle != nullptr, c.expect == BundleStatus::Ok);
    }
    // A missing bundle folder has no Info.plist.
    platform::BundleRef bundle = nullptr;
    EXPECT_EQ(platform::OpenBundle(home.Path("none.bundle"), "BrelmPlugin", &bundle), BundleStatus::NoInfo);
    // A bundle found is listed; other names and plain files are not.
    fs::create_directories(home.Path("list/z.bundle"));
    // Created after z.bundle but expected before it, so the list has to come back sorted.
    fs::create_directories(home.Path("list/a.bundle"));
    fs::create_directories(home.Path("list/other"));
    // Has the right suffix but is no folder, so the name alone must not get it listed.
    std::ofstream(home.Path("list/file.bundle")) << "x";
    std::vector<std::string> found;
    EXPECT_EQ(platform::ListBundles(home.Path("list"), &found), noErr);
    EXPECT_EQ(found, (std::vector<std::string> { home.Path("list/a.bundle"), home.Path("list/z.bundle") }));
    // A folder that does not exist is an error, not an empty list.
    EXPECT_EQ(platform::ListBundles(home.Path("missing"), &found), fnfErr);
}
