// The file manager: the XDG folders and their names, files and their locks, the catalogue, names
// and path limits, and the atomic head rewrite.

#include "platform/files/files.h"
#include "shell/dvf_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// HOME and the XDG folders in a fresh temporary folder; the old values come back afterwards.
class FilesTempHome : public ::testing::Test {
protected:
    // Without XDG_MUSIC_DIR the music folder is the default one under HOME; a test that sets it
    // has it put back with the rest.
    void SetUp() override { m_home.Unset("XDG_MUSIC_DIR"); }

    // Keeps the permission bits only: the file type and the set-id and sticky bits are masked off,
    // so a folder and a file both compare with a plain value such as 0700. stat follows a symbolic
    // link, so a link shows its target's mode.
    static int mode(std::string const& path)
    {
        // Zeroed first, so a path that cannot be read compares as mode 0 and not as stack
        // contents.
        struct stat sb {};
        stat(path.c_str(), &sb);
        return int(sb.st_mode & 0777);
    }

    // Builds the length-prefixed string the file calls take: "head" becomes the five bytes 4, 'h',
    // 'e', 'a', 'd', with no NUL after them. The length is one byte, so s must stay within 255
    // bytes. Callers pass data(), so the vector has to be a named variable that lives as long as
    // the pointer is used.
    static std::vector<unsigned char> pstr(std::string const& s)
    {
        std::vector<unsigned char> p(1, uint8_t(s.size()));
        p.insert(p.end(), s.begin(), s.end());
        return p;
    }

    // Uses EXPECT and not ASSERT because a gtest ASSERT can only return from a void function;
    // after a failure the test goes on with whatever is in path.
    static std::string specPath(FSSpec const& spec)
    {
        std::string path;
        EXPECT_EQ(platform::SpecToPath(spec, &path), noErr);
        return path;
    }

    // Finds a folder and makes it if it is missing. Tests lean on that side effect: several write
    // straight into config with a stream or a link after this call.
    long folder(OSType type)
    {
        short vRef;
        long dirID;
        EXPECT_EQ(FindFolder(kOnSystemDisk, type, kCreateFolder, &vRef, &dirID), noErr);
        return dirID;
    }

    // Built with the fixture, so it exists before SetUp unsets a variable through it; gtest makes
    // a fresh fixture for each test, and so a fresh home.
    testsupport::TempHome m_home { "brelm-files" };
};

// Each row looks a folder up three times: missing, made, then found again. The row order matters,
// since the first lookup must fail: data and cache come before the folders inside them, because
// making data/brelm/plugins first would also make data.
TEST_F(FilesTempHome, FindFolderMapsToTheXdgFoldersAndMakesThemPrivate)
{
    struct Case {
        OSType type;
        std::string path;
    } const cases[] = {
        { kPreferencesFolderType, m_home.Root() + "/config" },
        { kApplicationSupportFolderType, m_home.Root() + "/data" },
        { kCachedDataFolderType, m_home.Root() + "/cache" },
        { kMusicDocumentsFolderType, m_home.Root() + "/Music" },
        { kInternetPlugInFolderType, m_home.Root() + "/data/brelm/plugins" },
        { kTemporaryFolderType, m_home.Root() + "/cache/brelm/temp" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        short vRef = 0;
        long dirID = 0;
        EXPECT_EQ(FindFolder(kOnSystemDisk, c.type, kDontCreateFolder, &vRef, &dirID), fnfErr);
        // ASSERT, because the checks below mean nothing without a valid dirID.
        ASSERT_EQ(FindFolder(kOnSystemDisk, c.type, kCreateFolder, &vRef, &dirID), noErr);
        std::string path;
        ASSERT_EQ(platform::DirIDToPath(dirID, &path), noErr);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(mode(path), 0700);
        long again = 0;
        // Asks through the other domain constant and without leave to create: the same folder and
        // the same id must answer.
        ASSERT_EQ(FindFolder(kUserDomain, c.type, kDontCreateFolder, &vRef, &again), noErr);
        EXPECT_EQ(again, dirID) << "directory ids stay the same within a run";
    }
    // Set only after the table has used the default music folder; the next lookup must see the new
    // value, so an answer remembered from the table would fail here.
    m_home.Set("XDG_MUSIC_DIR", m_home.Root() + "/tunes");
    std::string path;
    ASSERT_EQ(platform::DirIDToPath(folder(kMusicDocumentsFolderType), &path), noErr);
    EXPECT_EQ(path, m_home.Root() + "/tunes");
    short vRef;
    long dirID;
    // An unknown type is refused even with kCreateFolder; there is no path to make for it.
    EXPECT_EQ(FindFolder(kOnSystemDisk, FourCC("zzzz"), kCreateFolder, &vRef, &dirID), fnfErr);
}

// The folder and its files are made by hand, since they have to be there before the first lookup
// does its clearing.
TEST_F(FilesTempHome, TheTemporaryFolderLosesFilesOlderThanADayWhenFirstFound)
{
    std::string const temp = m_home.Root() + "/cache/brelm/temp";
    std::filesystem::create_directories(temp);
    for (char const* name : { "/old.rmd", "/new.rmd" })
        std::ofstream(temp + name) << "x";
    // utimes takes the access time and then the modification time; both go back 172,800 s, twice
    // the one-day limit, so a slow run cannot blur the result.
    timeval const old[2] = { { time(nullptr) - 2 * 24 * 3600, 0 }, { time(nullptr) - 2 * 24 * 3600, 0 } };
    ASSERT_EQ(utimes((temp + "/old.rmd").c_str(), old), 0);
    // Called for its side effect alone; the id is not needed.
    folder(kTemporaryFolderType);
    EXPECT_FALSE(std::filesystem::exists(temp + "/old.rmd"));
    EXPECT_TRUE(std::filesystem::exists(temp + "/new.rmd"));
    // Only once a run: what grows old later waits for the next start.
    ASSERT_EQ(utimes((temp + "/new.rmd").c_str(), old), 0);
    // new.rmd is now as old as old.rmd was, yet this second lookup must leave it.
    folder(kTemporaryFolderType);
    EXPECT_TRUE(std::filesystem::exists(temp + "/new.rmd"));
}

// Each row writes a user-dirs.dirs, then looks the folder up while it is missing and again once it
// exists. The pair shows that the first failure came from the missing folder and not from a
// misread line.
TEST_F(FilesTempHome, TheMusicFolderIsTheOneTheDesktopNames)
{
    // "turned off" names the home folder itself, which counts as having no Music folder. "not
    // ours" has a longer key that merely starts with the right one, and a relative value; both are
    // passed over and the default is used.
    struct Case {
        char const* name;
        std::string userDirs; // Empty: no user-dirs.dirs.
        std::string folder;   // Empty: there is no Music folder.
    } const cases[] = {
        { "no file", "", m_home.Root() + "/Music" },
        { "below home", "# written by the desktop\nXDG_MUSIC_DIR=\"$HOME/Sound Files\"\n", m_home.Root() + "/Sound Files" },
        { "absolute", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"" + m_home.Root() + "/elsewhere\"\n",
            m_home.Root() + "/elsewhere" },
        { "turned off", "XDG_MUSIC_DIR=\"$HOME/\"\n", "" },
        { "not ours", "XDG_MUSIC_DIRS=\"$HOME/x\"\nXDG_MUSIC_DIR=relative\n", m_home.Root() + "/Music" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the user-dirs.dirs of the row before; remove_all does not mind a folder that
        // is not there.
        fs::remove_all(m_home.Path("config"));
        if (!c.userDirs.empty()) {
            fs::create_directories(m_home.Path("config"));
            std::ofstream(m_home.Path("config/user-dirs.dirs")) << c.userDirs;
        }
        short vRef = 0;
        long dirID = 0;
        if (c.folder.empty()) {
            // The home folder exists, so fnfErr here means that the entry was refused, not that
            // its path was missing.
            EXPECT_EQ(FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRef, &dirID), fnfErr);
            continue;
        }
        // Never made: the Music folder belongs to the desktop.
        EXPECT_EQ(FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRef, &dirID), fnfErr);
        EXPECT_FALSE(fs::exists(c.folder));
        fs::create_directories(c.folder);
        ASSERT_EQ(FindFolder(kOnSystemDisk, kMusicDocumentsFolderType, kDontCreateFolder, &vRef, &dirID), noErr);
        std::string path;
        ASSERT_EQ(platform::DirIDToPath(dirID, &path), noErr);
        EXPECT_EQ(path, c.folder);
        // Two rows share the default Music folder. Left in place by "no file", it would make the
        // first lookup of "not ours" succeed.
        fs::remove_all(c.folder);
    }
}

// Follows the mapped names in both directions: from catalogue name to disk path, and from an id or
// spec back to the catalogue name and parent.
TEST_F(FilesTempHome, ProgramFoldersHaveTheirDesktopNames)
{
    // "The Brelm" in the preferences folder is $XDG_CONFIG_HOME/brelm, both ways.
    short vRef;
    long prefsID;
    ASSERT_EQ(MaGetPrefsFolder(&vRef, &prefsID), noErr);
    std::string path;
    ASSERT_EQ(platform::DirIDToPath(prefsID, &path), noErr);
    EXPECT_EQ(path, m_home.Root() + "/config/brelm");
    EXPECT_EQ(mode(path), 0700);
    long again;
    ASSERT_EQ(MaGetPrefsFolder(&vRef, &again), noErr);
    EXPECT_EQ(again, prefsID);
    CatInfoRec info;
    // Index -1 asks about the folder prefsID itself; indexes from 1 up ask for the items inside
    // it.
    ASSERT_EQ(FSGetCatInfo(vRef, prefsID, -1, &info), noErr);
    // The name has its length in byte 0 and its text from byte 1.
    EXPECT_EQ(std::string((char*)info.name + 1, info.name[0]), "The Brelm");
    EXPECT_EQ(info.parID, folder(kPreferencesFolderType));

    // "brelm cache" inside "Drovana Software" is $XDG_CACHE_HOME/brelm; its parents read back.
    FSSpec drovana, cache, file;
    auto name = pstr("Drovana Software");
    // fnfErr still fills in the spec: the parent exists and only the item is missing. That is what
    // makes the spec usable for the create call below.
    ASSERT_EQ(FSMakeFSSpec(vRef, folder(kApplicationSupportFolderType), name.data(), &drovana), fnfErr);
    long drovanaID, cacheID;
    ASSERT_EQ(FSpDirCreate(&drovana, 0, &drovanaID), noErr);
    EXPECT_EQ(specPath(drovana), m_home.Root() + "/data/brelm");
    name = pstr("brelm cache");
    // On disk "brelm cache" goes under cache and not under data/brelm, its parent in the
    // catalogue, so making that parent has not prepared this place.
    fs::create_directories(m_home.Root() + "/cache");
    ASSERT_EQ(FSMakeFSSpec(vRef, drovanaID, name.data(), &cache), fnfErr);
    ASSERT_EQ(FSpDirCreate(&cache, 0, &cacheID), noErr);
    EXPECT_EQ(specPath(cache), m_home.Root() + "/cache/brelm");
    name = pstr("propcache.idx");
    ASSERT_EQ(FSMakeFSSpec(vRef, cacheID, name.data(), &file), fnfErr);
    FSSpec parent, grandparent;
    // propcache.idx is never created; its parent is worked out from the spec alone.
    ASSERT_EQ(get_folder_parent(&file, &parent), noErr);
    EXPECT_EQ(std::string((char*)parent.name + 1, parent.name[0]), "brelm cache");
    // The parent is the "Drovana Software" folder, although on disk the folder lies directly under
    // cache: walking up follows the catalogue and not the path.
    EXPECT_EQ(parent.parID, drovanaID);
    ASSERT_EQ(get_folder_parent(&parent, &grandparent), noErr);
    EXPECT_EQ(std::string((char*)grandparent.name + 1, grandparent.name[0]), "Drovana Software");
    // Room for the longest name, 63 bytes, and the closing NUL.
    char cname[64];
    DVF_GetSpecFName(&parent, cname);
    EXPECT_STREQ(cname, "brelm cache");
}

// The platform names no product: the program's places are what start-up gives it, and another
// program's policy maps its own names.
TEST_F(FilesTempHome, ProgramPlacesComeFromThePolicyGivenAtStartUp)
{
    // The policy belongs to the process and not to the fixture, so the test ends by giving the
    // program's own policy back; later tests in the same run depend on it.
    platform::FilePolicyRec other;
    other.dirName = "other";
    other.prefsFolder = "Other App";
    other.typeAttr = "user.other.finfo";
    platform::SetFilePolicy(other);
    short vRef = kOnSystemDisk;
    FSSpec mapped, plain;
    auto name = pstr("Other App");
    // The same preferences folder as before, but now "Other App" is the mapped name and lands in
    // the policy's dirName.
    ASSERT_EQ(FSMakeFSSpec(vRef, folder(kPreferencesFolderType), name.data(), &mapped), fnfErr);
    EXPECT_EQ(specPath(mapped), m_home.Root() + "/config/other");
    name = pstr("The Brelm");
    ASSERT_EQ(FSMakeFSSpec(vRef, folder(kPreferencesFolderType), name.data(), &plain), fnfErr);
    EXPECT_EQ(specPath(plain), m_home.Root() + "/config/The Brelm") << "no longer a place of the program";

    name = pstr("typed");
    FSSpec file;
    ASSERT_EQ(FSMakeFSSpec(vRef, folder(kPreferencesFolderType), name.data(), &file), fnfErr);
    ASSERT_EQ(FSpCreate(&file, FourCC("ttxt"), FourCC("TEXT"), 0), noErr);
    char value[16];
    // getxattr gives the size of the value, or -1 when the attribute is missing: the type is
    // stored under the new policy's attribute name and not under the program's. This needs a file
    // system that holds user attributes.
    EXPECT_GT(getxattr(specPath(file).c_str(), "user.other.finfo", value, sizeof value), 0);
    EXPECT_LT(getxattr(specPath(file).c_str(), "user.brelm.finfo", value, sizeof value), 0);
    platform::SetFilePolicy(shell::ProgramFilePolicy());
}

// One file goes through its whole life, and each step starts from the state the last one left: ten
// bytes written, the mark moved, a second opener refused, the file cut to three bytes, closed,
// reopened and deleted.
TEST_F(FilesTempHome, FilesReadWriteSeekAndLock)
{
    long dir = folder(kPreferencesFolderType);
    FSSpec spec;
    auto name = pstr("data file");
    ASSERT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, name.data(), &spec), fnfErr);
    ASSERT_EQ(FSpCreate(&spec, FourCC("DvBr"), FourCC("PREF"), 0), noErr);
    // Creating over an existing file is an error and not a silent replacement.
    EXPECT_EQ(FSpCreate(&spec, FourCC("DvBr"), FourCC("PREF"), 0), dupFNErr);
    EXPECT_EQ(mode(specPath(spec)), 0600);
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    // Type and creator live in an extended attribute where the file system has them.
    if (info.fdCreator == FourCC("DvBr")) {
        EXPECT_EQ(info.fdType, FourCC("PREF"));
    }

    short ref;
    ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
    // count goes in as the bytes asked for and comes back as the bytes moved, so it is set again
    // before each transfer.
    long count = 10;
    ASSERT_EQ(FSWrite(ref, &count, "0123456789"), noErr);
    long pos, eof;
    ASSERT_EQ(GetFPos(ref, &pos), noErr);
    EXPECT_EQ(pos, 10);
    ASSERT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 10);

    // The rows run in order on the ten-byte file, each from the mark before it: 0+2=2, 2+3=5,
    // 10-1=9. A seek before the start fails and leaves the mark at 9; a seek to 11 fails too, but
    // moves the mark to the end, 10.
    struct Seek {
        short mode;
        long off;
        OSErr err;
        long mark;
    } const seeks[] = {
        { fsFromStart, 2, noErr, 2 }, { fsFromMark, 3, noErr, 5 }, { fsFromLEOF, -1, noErr, 9 },
        { fsFromStart, -1, posErr, 9 }, { fsFromStart, 11, eofErr, 10 },
    };
    for (auto const& s : seeks) {
        SCOPED_TRACE(s.mark);
        EXPECT_EQ(SetFPos(ref, s.mode, s.off), s.err);
        ASSERT_EQ(GetFPos(ref, &pos), noErr);
        EXPECT_EQ(pos, s.mark);
    }
    ASSERT_EQ(SetFPos(ref, fsFromStart, 6), noErr);
    char buf[8] = {};
    // Eight bytes are asked for at offset 6 of 10, so four arrive. A short read reports eofErr,
    // yet count and the buffer are still good.
    count = 8;
    EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buf, 4), "6789");

    // A second writer is refused while the first holds the file; a reader is not.
    short second = 0;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &second), opWrErr);
    // A refused open must leave the caller's reference as it was.
    EXPECT_EQ(second, 0);
    short reader;
    ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &reader), noErr);
    count = 1;
    // Both ways of changing the file, writing and setting its length, are barred to a reference
    // opened for reading.
    EXPECT_EQ(FSWrite(reader, &count, "x"), wrPermErr);
    EXPECT_EQ(SetEOF(reader, 0), wrPermErr);
    EXPECT_EQ(FSClose(reader), noErr);

    ASSERT_EQ(SetEOF(ref, 3), noErr);
    ASSERT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 3);
    EXPECT_EQ(FSClose(ref), noErr);
    // A closed reference number is no longer valid; a second close reports that.
    EXPECT_EQ(FSClose(ref), rfNumErr);
    ASSERT_EQ(FSpOpenDF(&spec, fsWrPerm, &second), noErr) << "the lock goes with the close";
    EXPECT_EQ(FSClose(second), noErr);
    EXPECT_EQ(FSpDelete(&spec), noErr);
    EXPECT_EQ(FSpDelete(&spec), fnfErr);
    EXPECT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), fnfErr);
}

// The twelve-byte file gets a new eight-byte head while it is open and locked; the four bytes
// after the head, the mode, the lock and the open reference must all carry over.
TEST_F(FilesTempHome, ReplaceFileHeadKeepsTheTailTheModeAndTheLock)
{
    long dir = folder(kPreferencesFolderType);
    FSSpec spec;
    auto name = pstr("head");
    ASSERT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, name.data(), &spec), fnfErr);
    ASSERT_EQ(FSpCreate(&spec, FourCC("DvBr"), FourCC("PREF"), 0), noErr);
    std::string path = specPath(spec);
    // The stream truncates and fills the file that FSpCreate made, so its 0600 mode stays for the
    // check below.
    std::ofstream(path) << "AAAAAAAAtail";
    short ref;
    ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
    ASSERT_EQ(platform::ReplaceFileHead(ref, "BBBBBBBB", 8), noErr);
    // Read by path and not through ref, to see what the name on disk now leads to.
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "BBBBBBBBtail");
    EXPECT_EQ(mode(path), 0600);
    short second;
    EXPECT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &second), opWrErr) << "the new file is locked as the old one was";
    // Offset 8 is where the new head ends, so the next four bytes are the carried tail.
    ASSERT_EQ(SetFPos(ref, fsFromStart, 8), noErr);
    char buf[4];
    long count = 4;
    ASSERT_EQ(FSRead(ref, &count, buf), noErr) << "the reference now reads the new file";
    EXPECT_EQ(std::string(buf, 4), "tail");
    EXPECT_EQ(FSClose(ref), noErr);
    // The file itself is called "head", without a dot, so the search for "head." matches only
    // names made from it with something added.
    for (auto const& e : fs::directory_iterator(m_home.Root() + "/config"))
        EXPECT_EQ(e.path().filename().string().find("head."), std::string::npos) << "no temporary file is left";
}

// The rewrite has to change the linked file where it really lies; putting a new file in place of
// the link would leave the dotfiles copy stale.
TEST_F(FilesTempHome, ReplaceFileHeadWritesThroughASymbolicLink)
{
    // A preferences file kept elsewhere (a dotfiles folder) and linked into place.
    long dir = folder(kPreferencesFolderType);
    std::string real = m_home.Root() + "/dotfiles/prefs";
    fs::create_directories(m_home.Root() + "/dotfiles");
    std::ofstream(real) << "AAAAtail";
    std::string link = m_home.Root() + "/config/linked";
    fs::create_symlink(real, link);
    FSSpec spec;
    auto name = pstr("linked");
    // noErr and not fnfErr: the spec is made for the link, and the file it leads to exists.
    ASSERT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, name.data(), &spec), noErr);
    short ref;
    ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
    ASSERT_EQ(platform::ReplaceFileHead(ref, "BBBB", 4), noErr);
    EXPECT_EQ(FSClose(ref), noErr);
    EXPECT_TRUE(fs::is_symlink(link));
    std::ifstream in(real);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "BBBBtail");
    // Counts the folder of the real file, where prefs must be the only entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home.Root() + "/dotfiles"), {}), 1) << "no temporary file is left";
}

// Walks a small tree by index, as a caller of the catalogue would, and compares both the names and
// their order.
TEST_F(FilesTempHome, CatalogueListsFoldersInNameOrder)
{
    std::string base = m_home.Root() + "/config/walk";
    fs::create_directories(base + "/sub/deeper");
    for (char const* f : { "b.wav", "a.wav", "Caf\xC3\xA9.wav", "sub/c.wav", "sub/deeper/d.wav", "\xE6\x97\xA5.wav" })
        std::ofstream(base + "/" + f) << "x";
    // Points from sub back to walk: if it were listed as a folder, the recursive visit below would
    // never end. The link to a plain file beside it is harmless and is listed.
    fs::create_directory_symlink(base, base + "/sub/loop");
    fs::create_symlink(base + "/a.wav", base + "/z-link.wav");

    FSSpec walk;
    ASSERT_EQ(platform::PathToSpec(base, &walk), noErr);
    CatInfoRec info;
    ASSERT_EQ(FSpGetCatInfo(&walk, &info), noErr);
    ASSERT_TRUE(info.isFolder);
    // The name that Mac Roman cannot hold is not listed, nor the link that would loop.
    EXPECT_EQ(info.valence, 5);

    std::vector<std::string> found;
    // A std::function, so that the lambda can call itself. Items are numbered from 1 and fnfErr
    // marks the end; any other error fails the test but still ends the loop.
    std::function<void(long, std::string const&)> visit = [&](long dirID, std::string const& prefix) {
        for (short i = 1;; ++i) {
            CatInfoRec item;
            OSErr err = FSGetCatInfo(kBrelmVRefNum, dirID, i, &item);
            if (err != noErr) {
                EXPECT_EQ(err, fnfErr);
                break;
            }
            // Names stay in Mac Roman here, so the two UTF-8 bytes of the accented letter come
            // back as the single byte 0x8E.
            std::string n((char*)item.name + 1, item.name[0]);
            EXPECT_EQ(item.parID, dirID);
            if (item.isFolder)
                visit(item.dirID, prefix + n + "/");
            else
                found.push_back(prefix + n);
        }
    };
    visit(info.dirID, "");
    // Order goes by byte value, so 'C' (0x43) sorts before 'a' (0x61). A folder is entered at its
    // own place in the order, which puts the contents of sub between b.wav and z-link.wav.
    std::vector<std::string> const expected = { "Caf\x8E.wav", "a.wav", "b.wav", "sub/c.wav", "sub/deeper/d.wav", "z-link.wav" };
    EXPECT_EQ(found, expected);
}

TEST_F(FilesTempHome, NamesAndPathsAreBounded)
{
    long dir = folder(kPreferencesFolderType);
    FSSpec spec;
    // 64 bytes is one more than a name can hold; the 63-byte name further down is accepted, and
    // only the file is missing.
    auto longName = pstr(std::string(64, 'n'));
    EXPECT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, longName.data(), &spec), bdNamErr);
    auto slash = pstr("a/b");
    EXPECT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, slash.data(), &spec), bdNamErr);
    auto ok = pstr(std::string(63, 'n'));
    EXPECT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, ok.data(), &spec), fnfErr);
    // The name is good, so the error is about the directory id, which stands for no folder.
    EXPECT_EQ(FSMakeFSSpec(kBrelmVRefNum, 0x7FFFFF, ok.data(), &spec), dirNFErr);
    EXPECT_EQ(platform::PathToSpec(std::string(PATH_MAX + 10, 'p'), &spec), bdNamErr);
    // A folder whose path leaves no room for a name below it.
    std::string deep = "/" + std::string(PATH_MAX - 40, 'd');
    // The call fails but still gives parID for the folder. With a PATH_MAX of 4096 the folder's
    // path is 4,057 bytes: "/x" fits after it, but a slash and a 63-byte name make 4,121, so the
    // next call refuses the name.
    ASSERT_EQ(platform::PathToSpec(deep + "/x", &spec), dirNFErr);
    EXPECT_EQ(FSMakeFSSpec(kBrelmVRefNum, spec.parID, ok.data(), &spec), bdNamErr);

    // A name passes only if it fits 63 bytes and converts to Mac Roman and back to exactly the
    // same bytes; otherwise a file could be listed under a name that does not open it.
    struct NameCase {
        std::string disk;
        bool ok;
    } const names[] = {
        { "plain", true }, { "Caf\xC3\xA9", true }, { "\xE2\x80\xA2 bullet", true },
        { "\xC2\xA4", false },        // The currency sign: Mac Roman's 0xDB reads back as the euro.
        { "bad\xC3", false },         // Cut UTF-8.
        { "\xC0\xAF", false },        // Overlong form.
        { std::string(64, 'x'), false },
    };
    for (auto const& c : names) {
        SCOPED_TRACE(c.disk);
        Str63 mac;
        // Stops at the first wrong answer, since mac is read below only after a good conversion.
        ASSERT_EQ(platform::DiskNameToMac(c.disk, mac), c.ok);
        if (c.ok) {
            std::string back;
            ASSERT_TRUE(platform::MacNameToDisk(mac, &back));
            EXPECT_EQ(back, c.disk);
        }
    }
}

// The file is never created: the path comes from the spec alone.
TEST_F(FilesTempHome, GetFilePathGivesTheAbsolutePathWithinItsLimits)
{
    long dir = folder(kPreferencesFolderType);
    FSSpec spec;
    auto name = pstr("cookies.sqlite");
    ASSERT_EQ(FSMakeFSSpec(kBrelmVRefNum, dir, name.data(), &spec), fnfErr);
    std::string const expected = m_home.Root() + "/config/cookies.sqlite";
    char path[1100];
    ASSERT_EQ(GetFilePath(&spec, path, sizeof path), noErr);
    EXPECT_EQ(std::string(path), expected);

    // maxLen counts the closing NUL: the path's length plus one just fits, and one byte less
    // fails.
    struct Case {
        long maxLen;
        OSErr err;
    } const cases[] = {
        { long(expected.size()) + 1, noErr },
        { long(expected.size()), kErrPathTooLong },
        { long(name[0]) + 1, kErrPathTooLong }, // The name alone does not fit.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.maxLen);
        // Filled with 'x', so that an empty string afterwards can only have been put there by the
        // call.
        memset(path, 'x', sizeof path);
        EXPECT_EQ(GetFilePath(&spec, path, c.maxLen), c.err);
        if (c.err != noErr) {
            EXPECT_EQ(path[0], '\0') << "the path is emptied on failure";
        }
    }

    // A path over 1,024 bytes fails whatever the buffer.
    std::string deep = m_home.Root() + "/config";
    // Each step adds 61 bytes and stops at 1,100 or just above; the parts are 60 bytes long, so
    // the path as a whole is too long but no single name is.
    while (deep.size() < 1100)
        deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    ASSERT_EQ(platform::PathToSpec(deep + "/f", &spec), fnfErr);
    // Far larger than the path, so the buffer's size cannot be the cause of the error.
    std::vector<char> big(4096, 'x');
    EXPECT_EQ(GetFilePath(&spec, big.data(), long(big.size())), kErrPathTooLong);
    EXPECT_EQ(big[0], '\0');
}

}
