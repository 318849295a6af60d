// The file manager over POSIX files: the directory-id table, the XDG folders, open files with their
// locks, the catalogue and the atomic head rewrite. See files.h for the model.

#include "platform/files/files.h"
#include "platform/files/file_write.h"
#include "platform/pstring.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kMaxDirIDs = 1 << 20;   // Folders one run may meet; more is a runaway walk.
// Checked in FSpOpenDF before a reference number is given out. With 512 files at most and 32668
// usable numbers (100 to 32767), the search there for a free number must end.
constexpr size_t kMaxOpenFiles = 512;
constexpr short kFirstRefNum = 100;
// Guards the record behind policyLocked. Code that already holds the file state's mutex may take
// this one too, as replaceFile does through typeAttr, so nothing may take them in the opposite
// order.
std::mutex g_policyLock;
// The reference is good only while g_policyLock is held. Readers outside SetFilePolicy and
// GetFilePolicy work on the copy that GetFilePolicy makes under the lock.
platform::FilePolicyRec& policyLocked()
{
    static platform::FilePolicyRec* policy = new platform::FilePolicyRec; // Read during exit too.
    return *policy;
}

std::string typeAttr() { return platform::GetFilePolicy().typeAttr; }

// One open file. The position lives in mark and not in the kernel's file offset, since reads and
// writes go through pread and pwrite; replaceFile can therefore swap fd for a new file and the
// position carries over. The path is the one used at opening, and replaceFile writes to it.
struct OpenFile {
    int fd { -1 };
    bool canWrite { false };
    bool locked { false };
    std::string path;
    off_t mark { 0 };
};

struct ListEntry {
    std::string macName; // Mac Roman, at most 63 bytes.
    std::string path;
    bool isFolder { false };
    int64_t size { 0 };
};

// The mutex guards every other field and is also held during the reads and writes of open files,
// so a file cannot be closed in the middle of a transfer. It is not recursive: code that holds it
// must use the functions ending in Locked, because dirIDFor or dirPath would lock it again.
struct FsState {
    std::mutex mutex;
    // Grows only at the end and in step with dirIDs, so an id stays good for the whole run. An id
    // stands for a path, not for a folder on disk: it outlives the folder's removal and names
    // whatever later takes that path.
    std::vector<std::string> dirPaths; // dirPaths[id - fsRtDirID]; "/" is fsRtDirID.
    std::unordered_map<std::string, int32_t> dirIDs;
    std::map<short, OpenFile> files;
    short nextRef { kFirstRefNum };
};

// Allocated once and never freed, so the table and the open files can still be used while static
// objects are being destroyed at exit.
FsState& fsState()
{
    static FsState* state = [] {
        auto* s = new FsState;
        s->dirPaths.push_back("/");
        s->dirIDs["/"] = fsRtDirID;
        return s;
    }();
    return *state;
}

OSErr fsErrno(int e, OSErr notFound = fnfErr)
{
    return platform::ErrnoToOSErr(e, notFound);
}

// Works on the text alone: links are not resolved and the disk is not asked. "/a/../b/" becomes
// "/b", and a relative or empty path gives an empty string, which callers take as a refusal.
// Dropping the trailing slash matters because paths are compared as strings in the id table and
// the aliases.
std::string normalPath(std::string p)
{
    if (p.empty() || p[0] != '/')
        return {};
    std::string n = std::filesystem::path(p).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so a climb through parents
// must test for "/" to stop.
std::string parentOf(std::string const& p)
{
    size_t slash = p.rfind('/');
    if (slash == 0 || slash == std::string::npos)
        return "/";
    return p.substr(0, slash);
}

// HOME comes first, so a changed environment moves each folder derived from it. A relative value
// is passed over in favour of the user database, and "/tmp" is the last resort.
std::string homeDir()
{
    if (char const* h = getenv("HOME"); h && h[0] == '/')
        return normalPath(h);
    if (passwd const* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return normalPath(pw->pw_dir);
    return "/tmp";
}

// The variable counts only when it holds an absolute path; if it is unset, empty or relative, the
// fallback under the home folder is used.
std::string xdgDir(char const* var, char const* fallback)
{
    if (char const* v = getenv(var); v && v[0] == '/')
        return normalPath(v);
    return normalPath(homeDir() + "/" + fallback);
}

std::string configHome() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
std::string dataHome() { return xdgDir("XDG_DATA_HOME", ".local/share"); }
std::string cacheHome() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

// A Mac name inside a folder that stands for another place on disk.
struct FolderAlias {
    std::string parent;
    std::string macName;
    std::string target;
};

// Built afresh from the policy and the environment at each call, so a change in either takes
// effect at once. With a dirName of "app" and a prefsFolder of "Prefs", the item "Prefs" in the
// config folder is "app" in that same folder on disk. The cache alias crosses trees: its parent is
// the program's own data folder while its target lies under the cache folder. An empty name in the
// policy turns its alias off.
std::vector<FolderAlias> folderAliases()
{
    platform::FilePolicyRec const p = platform::GetFilePolicy();
    std::string const data = dataHome();
    std::string const own = "/" + p.dirName;
    std::vector<FolderAlias> aliases;
    if (!p.prefsFolder.empty())
        aliases.push_back({ configHome(), p.prefsFolder, configHome() + own });
    if (!p.supportFolder.empty())
        aliases.push_back({ data, p.supportFolder, data + own });
    if (!p.cacheFolder.empty())
        aliases.push_back({ data + own, p.cacheFolder, cacheHome() + own });
    return aliases;
}

// Caller holds the state's mutex.
int32_t dirIDLocked(FsState& st, std::string const& path)
{
    if (auto it = st.dirIDs.find(path); it != st.dirIDs.end())
        return it->second;
    // Zero means the table is full. It is never a real id, so callers test for it and answer with
    // an error.
    if (st.dirPaths.size() >= kMaxDirIDs)
        return 0;
    // The id is the index the path is about to get, offset by fsRtDirID. "/" has index 0, so the
    // first folder met after it gets fsRtDirID + 1, and dirPath subtracts the same offset to find
    // it again.
    int32_t id = int32_t(st.dirPaths.size()) + fsRtDirID;
    st.dirPaths.push_back(path);
    st.dirIDs[path] = id;
    return id;
}

int32_t dirIDFor(std::string const& path)
{
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    return dirIDLocked(st, path);
}

OSErr dirPath(long dirID, std::string* path)
{
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    // The lower bound is tested first so that the subtraction cannot go negative and turn into a
    // huge index when cast to size_t.
    if (dirID < fsRtDirID || size_t(dirID - fsRtDirID) >= st.dirPaths.size())
        return dirNFErr;
    *path = st.dirPaths[size_t(dirID - fsRtDirID)];
    return noErr;
}

// The disk path of Mac name `macName` inside folder `parent`.
bool childPath(std::string const& parent, std::string const& macName, std::string* path)
{
    // Aliases are tried before the plain name, so an alias hides a disk item that has the same
    // name in that folder.
    for (auto const& a : folderAliases()) {
        if (a.parent == parent && a.macName == macName) {
            *path = a.target;
            return true;
        }
    }
    Str63 name;
    // Str63 has room for 63 characters after its length byte, so a longer name is refused rather
    // than shortened into the name of some other file.
    if (macName.size() > 63)
        return false;
    platform::ToPascal(macName, name, sizeof(Str63));
    std::string disk;
    if (!platform::MacNameToDisk(name, &disk))
        return false;
    *path = parent == "/" ? "/" + disk : parent + "/" + disk;
    return true;
}

// The Mac parent folder and Mac name of a disk path.
bool macItemOf(std::string const& path, std::string* parent, std::string* macName,
    std::vector<FolderAlias> const& aliases)
{
    if (path == "/") {
        *parent = {};
        macName->clear();
        return true;
    }
    // The reverse of the lookup in childPath. An alias target must be reported under its Mac
    // parent and name, or a path turned into a spec and back would show the folder under its disk
    // name.
    for (auto const& a : aliases) {
        if (a.target == path) {
            *parent = a.parent;
            *macName = a.macName;
            return true;
        }
    }
    Str63 name;
    std::string disk = path.substr(path.rfind('/') + 1);
    // Fails for a disk name with no exact Mac Roman form. Such an item cannot be named in a spec,
    // so listFolder leaves it out and catInfoOfPath answers bdNamErr.
    if (!platform::DiskNameToMac(disk, name))
        return false;
    *parent = parentOf(path);
    *macName = platform::FromPascal(name);
    return true;
}

// For single lookups. A loop over many paths should build the aliases once and pass them in, as
// listFolder does, since building them reads the policy and the environment.
bool macItemOf(std::string const& path, std::string* parent, std::string* macName)
{
    return macItemOf(path, parent, macName, folderAliases());
}

// Follows links, so a link to a folder counts as a folder here, although listFolder leaves such
// links out.
bool isDir(std::string const& path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Climbs until it meets a folder that exists, then creates the missing ones on the way back down,
// each open to the user alone. The test for "/" ends the climb, since the root is its own parent.
OSErr makeDirs(std::string const& path)
{
    if (isDir(path))
        return noErr;
    if (path != "/") {
        if (OSErr err = makeDirs(parentOf(path)); err != noErr)
            return err;
    }
    // EEXIST is let through because another process may have made the folder since the check
    // above. The last isDir then tells that case from a plain file sitting under the name.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fsErrno(errno, dirNFErr);
    return isDir(path) ? noErr : dirNFErr;
}

// The way from a spec to the disk for the calls that take one. A parent of fsRtParID means the
// root whatever the name says, and an empty name means the parent folder itself. Success says only
// that the path could be formed, not that anything exists there.
OSErr specPath(FSSpec const* spec, std::string* path)
{
    if (!spec || spec->name[0] > 63)
        return paramErr;
    std::string parent;
    if (spec->parID == fsRtParID) {
        *path = "/";
        return noErr;
    }
    if (OSErr err = dirPath(spec->parID, &parent); err != noErr)
        return err;
    if (spec->name[0] == 0) {
        *path = parent;
        return noErr;
    }
    if (!childPath(parent, platform::FromPascal(spec->name), path))
        return bdNamErr;
    // PATH_MAX counts the closing zero byte, so a path of exactly that length is already too long.
    if (path->size() >= PATH_MAX)
        return bdNamErr;
    return noErr;
}

OSType typeFromExtension(std::string const& path)
{
    static constexpr struct {
        char const* ext;
        OSType type;
    } kTypes[] = {
        { ".png", FourCC("PNGf") }, { ".jpg", FourCC("JPEG") }, { ".jpeg", FourCC("JPEG") },
        { ".gif", FourCC("GIFf") }, { ".txt", FourCC("TEXT") }, { ".wav", FourCC("WAVE") },
    };
    for (auto const& t : kTypes) {
        size_t n = strlen(t.ext);
        // Compares the end of the path without regard to case, so "/a/Photo.PNG" matches ".png"
        // and gives 'PNGf'.
        if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, t.ext) == 0)
            return t.type;
    }
    return FourCC("????");
}

void readFInfo(std::string const& path, OSType* type, OSType* creator)
{
    uint8_t b[8];
    if (getxattr(path.c_str(), typeAttr().c_str(), b, sizeof b) == ssize_t(sizeof b)) {
        *type = (OSType(b[0]) << 24) | (OSType(b[1]) << 16) | (OSType(b[2]) << 8) | b[3];
        *creator = (OSType(b[4]) << 24) | (OSType(b[5]) << 16) | (OSType(b[6]) << 8) | b[7];
        return;
    }
    *type = typeFromExtension(path);
    *creator = FourCC("????");
}

void writeFInfo(std::string const& path, OSType type, OSType creator)
{
    // The type's four bytes and then the creator's, highest byte first, so the stored form does
    // not depend on the machine's byte order. readFInfo puts them together in the same order, and
    // the two must change together.
    uint8_t b[8] = { uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type),
        uint8_t(creator >> 24), uint8_t(creator >> 16), uint8_t(creator >> 8), uint8_t(creator) };
    // Ignored: a file system without extended attributes keeps the type derived from the name.
    (void)setxattr(path.c_str(), typeAttr().c_str(), b, sizeof b, 0);
}

// Lists a folder in name order; symbolic links to folders and special files are left out.
// Without wantSize, entries whose kind the folder itself tells are not looked up one by one (their
// size is -1).
OSErr listFolder(std::string const& path, std::vector<ListEntry>* out, size_t maxItems = SIZE_MAX, bool wantSize = true)
{
    out->clear();
    DIR* d = opendir(path.c_str());
    if (!d)
        return fsErrno(errno, dirNFErr);
    std::vector<FolderAlias> const aliases = folderAliases();
    // The limit counts entries kept, not entries read. Sorting comes after the cut, so a limited
    // listing holds the first items the folder happened to return, in name order among themselves.
    while (out->size() < maxItems) {
        dirent* e = readdir(d);
        if (!e)
            break;
        std::string disk = e->d_name;
        if (disk == "." || disk == "..")
            continue;
        std::string full = path == "/" ? "/" + disk : path + "/" + disk;
        if (full.size() >= PATH_MAX)
            continue;
        bool isFolder = e->d_type == DT_DIR;
        int64_t size = -1;
        // d_type can also be DT_UNKNOWN, on file systems that do not report kinds, or DT_LNK. Both
        // need a look at the disk even when no size is wanted.
        if (wantSize || (e->d_type != DT_REG && e->d_type != DT_DIR)) {
            struct stat sb;
            if (lstat(full.c_str(), &sb) != 0)
                continue;
            if (S_ISLNK(sb.st_mode)) {
                // This stat overwrites sb with the link's target, so a link to a regular file is
                // listed as a file with the target's size. Dangling links fail here. Leaving out
                // links to folders keeps a recursive walk from circling back into a folder above.
                if (stat(full.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
                    continue;
            }
            if (!S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode))
                continue;
            isFolder = S_ISDIR(sb.st_mode);
            size = int64_t(sb.st_size);
        }
        std::string parent, macName;
        // The parent test drops entries that belong elsewhere in the Mac view. When the cache
        // folder itself is listed, the program's own subfolder maps to a parent under the data
        // folder, so it is skipped here.
        if (!macItemOf(full, &parent, &macName, aliases) || parent != path)
            continue;
        out->push_back({ macName, full, isFolder, size });
    }
    closedir(d);
    // Compares raw Mac Roman bytes, so "Z" sorts before "a" and accented letters come after plain
    // ones.
    std::sort(out->begin(), out->end(), [](ListEntry const& a, ListEntry const& b) { return a.macName < b.macName; });
    return noErr;
}

// Follows links, so a link to a file is described by its target's size. For a folder this reads
// the whole listing to count it, and the count matches the indexes FSGetCatInfo accepts because
// both come from listFolder. A folder that cannot be read keeps a count of 0 from the memset.
OSErr catInfoOfPath(std::string const& path, CatInfoRec* info)
{
    memset(info, 0, sizeof *info);
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        return fsErrno(errno);
    std::string parent, macName;
    if (!macItemOf(path, &parent, &macName))
        return bdNamErr;
    platform::ToPascal(macName, info->name, sizeof(Str63));
    info->parID = path == "/" ? fsRtParID : dirIDFor(parent);
    if (S_ISDIR(sb.st_mode)) {
        info->isFolder = true;
        info->dirID = dirIDFor(path);
        std::vector<ListEntry> items;
        if (listFolder(path, &items) == noErr)
            info->valence = int32_t(items.size());
    } else {
        info->dataLength = int64_t(sb.st_size);
        readFInfo(path, &info->fileType, &info->fileCreator);
    }
    return noErr;
}

// Caller holds the state's mutex.
OpenFile* openFileLocked(FsState& st, short refNum)
{
    auto it = st.files.find(refNum);
    return it == st.files.end() ? nullptr : &it->second;
}

}

// Fills in the spec even when it answers fnfErr, so a caller can hand the same spec to FSpCreate.
// A null or empty name makes a spec for the folder dirID itself, expressed through its parent and
// its Mac name.
OSErr FSMakeFSSpec(short vRefNum, long dirID, ConstStr255Param name, FSSpec* spec)
{
    if (!spec)
        return paramErr;
    memset(spec, 0, sizeof *spec);
    spec->vRefNum = kBrelmVRefNum;
    std::string folder;
    if (OSErr err = dirPath(dirID, &folder); err != noErr)
        return err;
    size_t len = name ? name[0] : 0;
    if (len > 63)
        return bdNamErr;
    std::string path;
    if (len == 0) {
        std::string parent, macName;
        if (!macItemOf(folder, &parent, &macName))
            return bdNamErr;
        spec->parID = folder == "/" ? fsRtParID : dirIDFor(parent);
        platform::ToPascal(macName, spec->name, sizeof(Str63));
        path = folder;
    } else {
        if (!childPath(folder, platform::FromPascal(name), &path))
            return bdNamErr;
        if (path.size() >= PATH_MAX)
            return bdNamErr;
        spec->parID = int32_t(dirID);
        memcpy(spec->name, name, len + 1);
    }
    // Reached with 0 when the parent folder could not get an id because the table is full.
    if (!spec->parID)
        return dirNFErr;
    struct stat sb;
    // lstat and not stat, so a link whose target is gone still counts as an existing item.
    if (lstat(path.c_str(), &sb) == 0)
        return noErr;
    if (errno != ENOENT)
        return fsErrno(errno);
    // Tells a free name from an impossible one: fnfErr means the parent folder is there and the
    // item could be created, dirNFErr that the parent itself is missing.
    return isDir(parentOf(path)) ? fnfErr : dirNFErr;
}

OSErr FSpCreate(FSSpec const* spec, OSType creator, OSType fileType, short)
{
    std::string path;
    if (OSErr err = specPath(spec, &path); err != noErr)
        return err;
    // O_EXCL makes the check and the creation one step, so an existing item is never opened or
    // emptied by mistake. The name is known to be missing at this point, so ENOENT can only mean a
    // missing folder and is reported as dirNFErr.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return fsErrno(errno, dirNFErr);
    close(fd);
    writeFInfo(path, fileType, creator);
    return noErr;
}

OSErr FSpDelete(FSSpec const* spec)
{
    std::string path;
    if (OSErr err = specPath(spec, &path); err != noErr)
        return err;
    struct stat sb;
    // The item itself is examined, not what a link points to, so deleting a link removes the link
    // and leaves its target.
    if (lstat(path.c_str(), &sb) != 0)
        return fsErrno(errno);
    // rmdir takes only an empty folder. POSIX lets it report a full one as either EEXIST or
    // ENOTEMPTY, so the two are folded into one before mapping.
    if (S_ISDIR(sb.st_mode) ? rmdir(path.c_str()) != 0 : unlink(path.c_str()) != 0)
        return fsErrno(errno == EEXIST ? ENOTEMPTY : errno);
    return noErr;
}

// Opens for reading without a lock, or for writing with an exclusive one. Under fsCurPerm a file
// that may not be written falls back to reading, and canWrite then records what was really
// obtained. Any other permission but fsRdPerm fails instead of falling back.
OSErr FSpOpenDF(FSSpec const* spec, int8_t permission, short* refNum)
{
    if (!refNum)
        return paramErr;
    *refNum = 0;
    std::string path;
    if (OSErr err = specPath(spec, &path); err != noErr)
        return err;
    bool wantWrite = permission != fsRdPerm;
    int fd = -1;
    // A writer that took the lock on a file that a concurrent save just renamed away holds a dead
    // file; it opens again until its lock is on the file the name names.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = open(path.c_str(), (wantWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0 && wantWrite && permission == fsCurPerm && (errno == EACCES || errno == EROFS)) {
            wantWrite = false;
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0)
            return fsErrno(errno);
        struct stat sb;
        // Opening a folder for reading succeeds on POSIX, so the kind has to be checked on the
        // descriptor.
        if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            close(fd);
            return fnfErr;
        }
        if (!wantWrite)
            break;
        // Does not wait: a second writer gets opWrErr at once. flock ties the lock to the opening
        // and not to the process, so this also holds between two opens within this program.
        // Readers never take the lock and are not held up by it.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            return e == EWOULDBLOCK ? OSErr(opWrErr) : fsErrno(e);
        }
        struct stat now;
        // The file behind fd stays allocated while fd is open, so its inode number cannot have
        // been reused. Equal inode and device therefore prove that the name still leads to the
        // locked file.
        if (stat(path.c_str(), &now) == 0 && now.st_ino == sb.st_ino && now.st_dev == sb.st_dev)
            break;
        close(fd);
        fd = -1;
    }
    // Eight tries in a row lost the race against saves, which is reported as the file being busy
    // with another writer.
    if (fd < 0)
        return opWrErr;
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    if (st.files.size() >= kMaxOpenFiles) {
        close(fd);
        return tmfoErr;
    }
    // Numbers are handed out in rising order and wrap from 32767 to 100, so a number just closed
    // is not reused at once and a stale one tends to give rfNumErr rather than reach another file.
    while (st.files.count(st.nextRef) || st.nextRef < kFirstRefNum)
        st.nextRef = st.nextRef >= INT16_MAX ? kFirstRefNum : short(st.nextRef + 1);
    short ref = st.nextRef;
    st.nextRef = st.nextRef >= INT16_MAX ? kFirstRefNum : short(st.nextRef + 1);
    st.files[ref] = { fd, wantWrite, wantWrite, path, 0 };
    *refNum = ref;
    return noErr;
}

// Loops because pread may return less than asked. The count and the mark always show what was
// really read, even on an error. With a 10-byte file and the mark at 6, a request for 8 bytes
// reads 4, sets the count to 4 and the mark to 10, and answers eofErr.
OSErr FSRead(short refNum, long* count, void* buffer)
{
    if (!count || *count < 0 || (*count > 0 && !buffer))
        return paramErr;
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    long want = *count;
    long got = 0;
    while (got < want) {
        ssize_t n = pread(f->fd, static_cast<char*>(buffer) + got, size_t(want - got), f->mark + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            f->mark += got;
            *count = got;
            return ioErr;
        }
        if (n == 0)
            break;
        got += n;
    }
    f->mark += got;
    *count = got;
    return got < want ? eofErr : noErr;
}

// Writes at the mark and lengthens the file when it passes the end. After a failure the count and
// the mark cover the bytes that did reach the file, so the caller can tell how far it got.
OSErr FSWrite(short refNum, long* count, void const* buffer)
{
    if (!count || *count < 0 || (*count > 0 && !buffer))
        return paramErr;
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    if (!f->canWrite) {
        *count = 0;
        return wrPermErr;
    }
    long want = *count;
    long done = 0;
    while (done < want) {
        ssize_t n = pwrite(f->fd, static_cast<char const*>(buffer) + done, size_t(want - done), f->mark + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that stores nothing without an error leaves errno unset, so it is treated as
            // a full disk; going on would loop forever.
            int e = n < 0 ? errno : ENOSPC;
            f->mark += done;
            *count = done;
            return fsErrno(e, ioErr);
        }
        done += n;
    }
    f->mark += done;
    *count = done;
    return noErr;
}

OSErr FSClose(short refNum)
{
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    auto it = st.files.find(refNum);
    if (it == st.files.end())
        return rfNumErr;
    close(it->second.fd); // Closing also drops the lock.
    st.files.erase(it);
    return noErr;
}

// Asks the disk each time, so it also sees a length changed through another descriptor.
OSErr GetEOF(short refNum, long* logEOF)
{
    if (!logEOF)
        return paramErr;
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    struct stat sb;
    if (fstat(f->fd, &sb) != 0)
        return ioErr;
    *logEOF = long(sb.st_size);
    return noErr;
}

OSErr SetEOF(short refNum, long logEOF)
{
    if (logEOF < 0)
        return posErr;
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    if (!f->canWrite)
        return wrPermErr;
    if (ftruncate(f->fd, off_t(logEOF)) != 0)
        return fsErrno(errno, ioErr);
    // Keeps the mark from lying beyond the end after the file is shortened; otherwise the next
    // write would leave a gap of zero bytes.
    f->mark = std::min<off_t>(f->mark, off_t(logEOF));
    return noErr;
}

OSErr GetFPos(short refNum, long* filePos)
{
    if (!filePos)
        return paramErr;
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    *filePos = long(f->mark);
    return noErr;
}

// Takes its base from the file's start, its end or the mark; fsAtMark ignores posOff. In a
// 100-byte file, fsFromLEOF with -10 gives 90, while fsFromStart with 150 stops at 100 and answers
// eofErr. A position before the start answers posErr and leaves the mark where it was.
OSErr SetFPos(short refNum, short posMode, long posOff)
{
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    struct stat sb;
    if (fstat(f->fd, &sb) != 0)
        return ioErr;
    long long pos;
    switch (posMode) {
    case fsFromStart: pos = posOff; break;
    case fsFromLEOF: pos = (long long)sb.st_size + posOff; break;
    case fsAtMark:
    case fsFromMark: pos = (long long)f->mark + (posMode == fsAtMark ? 0 : posOff); break;
    default: return paramErr;
    }
    if (pos < 0)
        return posErr;
    if (pos > sb.st_size) {
        f->mark = sb.st_size; // As the toolbox does: the mark stops at the end of the file.
        return eofErr;
    }
    f->mark = off_t(pos);
    return noErr;
}

// Makes a single level only, unlike makeDirs: a missing parent answers dirNFErr and an existing
// item is an error.
OSErr FSpDirCreate(FSSpec const* spec, short, long* createdDirID)
{
    std::string path;
    if (OSErr err = specPath(spec, &path); err != noErr)
        return err;
    if (mkdir(path.c_str(), 0700) != 0)
        return fsErrno(errno, dirNFErr);
    if (createdDirID)
        *createdDirID = dirIDFor(path);
    return noErr;
}

namespace {

// Removes the regular files of the temporary folder last changed more than a day ago.
void pruneTemporaryFolder(std::string const& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    time_t const limit = time(nullptr) - 24 * 60 * 60;
    while (dirent* entry = readdir(dir)) {
        std::string file = path + "/" + entry->d_name;
        struct stat sb;
        // lstat together with the regular-file test leaves links, subfolders and the "." and ".."
        // entries alone. The age is measured from the last change of content, so a file still
        // being written to is kept.
        if (lstat(file.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_mtime < limit)
            (void)unlink(file.c_str()); // Ignored: one left behind goes at a later start.
    }
    closedir(dir);
}

}

// Picks the path from the environment and the policy, creates it when asked and hands back an id
// for it. The outputs are zeroed first, so a failure never leaves an older id in the caller's
// variables.
OSErr FindFolder(short, OSType folderType, Boolean createFolder, short* foundVRefNum, long* foundDirID)
{
    if (foundVRefNum)
        *foundVRefNum = 0;
    if (foundDirID)
        *foundDirID = 0;
    std::string path;
    switch (folderType) {
    case kPreferencesFolderType: path = configHome(); break;
    case kApplicationSupportFolderType: path = dataHome(); break;
    case kCachedDataFolderType: path = cacheHome(); break;
    case kInternetPlugInFolderType: path = dataHome() + "/" + platform::GetFilePolicy().dirName + "/plugins"; break;
    // Creation is switched off here whatever the caller asked, as this folder belongs to the
    // system.
    case kSystemFolderType: path = "/etc"; createFolder = kFalse; break;
    case kTemporaryFolderType: path = cacheHome() + "/" + platform::GetFilePolicy().dirName + "/temp"; break;
    case kMusicDocumentsFolderType:
        // Three sources in order: the environment variable, the desktop's user-dirs file, then
        // "Music" in the home folder. The last applies only when the file gives no usable answer;
        // an empty path from the file is an answer too and is handled below.
        if (char const* m = getenv("XDG_MUSIC_DIR"); m && m[0] == '/')
            path = normalPath(m);
        else if (!platform::UserDirFromFile(configHome() + "/user-dirs.dirs", "XDG_MUSIC_DIR", homeDir(), &path))
            path = homeDir() + "/Music";
        if (path.empty())
            return fnfErr; // Turned off by the user ("$HOME/").
        break;
    default: return fnfErr;
    }
    if (path.empty() || path.size() >= PATH_MAX)
        return bdNamErr;
    if (!isDir(path)) {
        if (!createFolder)
            return fnfErr;
        if (OSErr err = makeDirs(path); err != noErr)
            return err;
    }
    if (folderType == kTemporaryFolderType) {
        // Once a run for each place (a test moves the home).
        static std::mutex lock;
        static std::vector<std::string> pruned;
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(pruned.begin(), pruned.end(), path) == pruned.end()) {
            // Noted before the pruning and under the lock, so two callers cannot prune the same
            // folder at once and a folder that cannot be read is not tried again.
            pruned.push_back(path);
            pruneTemporaryFolder(path);
        }
    }
    int32_t id = dirIDFor(path);
    if (!id)
        return dirFulErr;
    if (foundVRefNum)
        *foundVRefNum = kBrelmVRefNum;
    if (foundDirID)
        *foundDirID = id;
    return noErr;
}

OSErr FSpGetFInfo(FSSpec const* spec, FInfo* info)
{
    if (!info)
        return paramErr;
    std::string path;
    if (OSErr err = specPath(spec, &path); err != noErr)
        return err;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        return fsErrno(errno);
    if (!S_ISREG(sb.st_mode))
        return fnfErr;
    memset(info, 0, sizeof *info);
    readFInfo(path, &info->fdType, &info->fdCreator);
    return noErr;
}

// A negative index describes the folder itself, 1 and up its items in name order, and 0 is
// refused. A walk raises the index until fnfErr marks the end.
OSErr FSGetCatInfo(short, long dirID, short index, CatInfoRec* info)
{
    if (!info || index == 0)
        return paramErr;
    std::string folder;
    if (OSErr err = dirPath(dirID, &folder); err != noErr)
        return err;
    if (index < 0)
        return catInfoOfPath(folder, info);
    // A walk asks for items 1, 2, 3... of one folder: keep its listing while the folder is unchanged.
    static std::mutex cacheMutex;
    static std::string cachedPath;
    static timespec cachedTime {};
    static std::vector<ListEntry> cached;
    // Held through catInfoOfPath, which takes the state's mutex for its ids. The order is this
    // lock first, then the state's, and nothing that holds the state's mutex may call in here.
    std::lock_guard lock(cacheMutex);
    struct stat sb;
    // Read before the listing, so a change made while the folder is being listed gives a later
    // time and forces a new listing at the next call.
    if (stat(folder.c_str(), &sb) != 0)
        return fsErrno(errno, dirNFErr);
    // Index 1 starts a new walk and lists afresh even if the time is equal, since two changes
    // close together can carry the same timestamp.
    if (index == 1 || cachedPath != folder || cachedTime.tv_sec != sb.st_mtim.tv_sec || cachedTime.tv_nsec != sb.st_mtim.tv_nsec) {
        // Cleared first because listFolder empties the cached list before it can fail. With the
        // old path still in place, the next call could take that empty list for a valid one.
        cachedPath.clear();
        if (OSErr err = listFolder(folder, &cached); err != noErr)
            return err;
        cachedPath = folder;
        cachedTime = sb.st_mtim;
    }
    if (size_t(index) > cached.size())
        return fnfErr;
    return catInfoOfPath(cached[size_t(index) - 1].path, info);
}

OSErr FSpGetCatInfo(FSSpec const* spec, CatInfoRec* info)
{
    if (!info)
        return paramErr;
    std::string path;
    if (OSErr err = specPath(spec, &path); err != noErr)
        return err;
    return catInfoOfPath(path, info);
}

namespace platform {

OSErr SpecToPath(FSSpec const& spec, std::string* path)
{
    if (!path)
        return paramErr;
    path->clear();
    return specPath(&spec, path);
}

// The reverse of SpecToPath, for absolute paths. As with FSMakeFSSpec, the spec is complete even
// when the answer is fnfErr, so it can be used to create the item. Dots and trailing slashes are
// removed first, so different spellings of one path give the same spec.
OSErr PathToSpec(std::string const& rawPath, FSSpec* spec)
{
    if (!spec)
        return paramErr;
    memset(spec, 0, sizeof *spec);
    spec->vRefNum = kBrelmVRefNum;
    if (rawPath.size() >= PATH_MAX)
        return bdNamErr;
    std::string path = normalPath(rawPath);
    if (path.empty())
        return bdNamErr;
    std::string parent, macName;
    if (!macItemOf(path, &parent, &macName))
        return bdNamErr;
    spec->parID = path == "/" ? fsRtParID : dirIDFor(parent);
    if (!spec->parID)
        return dirFulErr;
    platform::ToPascal(macName, spec->name, sizeof(Str63));
    struct stat sb;
    if (lstat(path.c_str(), &sb) == 0)
        return noErr;
    return isDir(parentOf(path)) ? fnfErr : dirNFErr;
}

// Asks listFolder for no sizes, which spares a disk lookup for each entry whose kind the folder
// reports. Each subfolder found takes an id in the table for the rest of the run, and plain files
// get 0.
OSErr ListFolderItems(long dirID, std::vector<FolderItemRec>* items, size_t maxItems)
{
    if (!items)
        return paramErr;
    items->clear();
    std::string folder;
    if (OSErr err = dirPath(dirID, &folder); err != noErr)
        return err;
    std::vector<ListEntry> entries;
    if (OSErr err = listFolder(folder, &entries, maxItems, false); err != noErr)
        return err;
    items->resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        FolderItemRec& item = (*items)[i];
        platform::ToPascal(entries[i].macName, item.name, sizeof(Str63));
        item.isFolder = entries[i].isFolder;
        item.dirID = item.isFolder ? dirIDFor(entries[i].path) : 0;
        if (item.isFolder && !item.dirID)
            return dirFulErr;
    }
    return noErr;
}

// Reads shell-like lines such as XDG_MUSIC_DIR="$HOME/Music". True with an empty path means that
// the user turned the folder off; false means that no usable line was found, and path is then
// untouched.
bool UserDirFromFile(std::string const& file, char const* key, std::string const& home, std::string* path)
{
    FILE* f = fopen(file.c_str(), "re");
    if (!f)
        return false;
    bool found = false;
    char line[4096];
    std::string const want = std::string(key) + "=\"";
    while (fgets(line, sizeof line, f)) {
        std::string text = line;
        size_t start = text.find_first_not_of(" \t");
        // Comment lines fail here too, since "#" is then the first character after the blanks.
        if (start == std::string::npos || text.compare(start, want.size(), want) != 0)
            continue;
        size_t open = start + want.size();
        size_t close = text.find('"', open);
        if (close == std::string::npos)
            continue;
        std::string value = text.substr(open, close - open);
        if (value == "$HOME" || value == "$HOME/") {
            path->clear();
        } else if (value.rfind("$HOME/", 0) == 0) {
            *path = normalPath(home + value.substr(5));
        } else if (!value.empty() && value[0] == '/') {
            *path = normalPath(value);
        } else {
            // A relative value or another variable is not understood, so the line is passed over
            // and an earlier good one still stands.
            continue;
        }
        found = true; // The last line naming the key holds, as the desktop reads it.
    }
    fclose(f);
    return found;
}

OSErr DirIDToPath(long dirID, std::string* path)
{
    if (!path)
        return paramErr;
    return dirPath(dirID, path);
}

namespace {

// The one atomic rewrite behind ReplaceFileHead and ReplaceFileWhole: keepTail keeps the old file's
// bytes beyond size, mode (when not negative) replaces the old file's mode.
OSErr replaceFile(short refNum, void const* data, size_t size, bool keepTail, int mode)
{
    auto& st = fsState();
    std::lock_guard lock(st.mutex);
    OpenFile* f = openFileLocked(st, refNum);
    if (!f)
        return rfNumErr;
    if (!f->canWrite)
        return wrPermErr;
    // The new file keeps the old one's type and lock, and its mode unless one is given; with
    // keepTail, the old file's bytes beyond the new head stay, as an in-place write would have left them.
    platform::AtomicWriteRec how;
    how.keepMode = mode < 0;
    if (mode >= 0)
        how.mode = mode_t(mode);
    // The old descriptor stays open during the write, because the kept attribute and the tail are
    // read from it.
    how.oldFd = f->fd;
    how.keepTail = keepTail;
    how.keepAttr = typeAttr();
    how.lock = f->locked;
    int fd = -1;
    // On failure the entry still holds the old descriptor with its lock, so the caller can go on
    // using the open file.
    if (OSErr err = platform::WriteFileAtomic(f->path, data, size, how, &fd); err != noErr)
        return err;
    // Closed only now that the new file is in place and carries its own lock, so another writer
    // finds no moment without one. The mark is left as it was.
    close(f->fd);
    f->fd = fd;
    return noErr;
}

}

// For a file whose beginning changes while the rest must stay: replacing 16 bytes of a 100-byte
// file leaves 100 bytes. The mode is kept as well.
OSErr ReplaceFileHead(short refNum, void const* data, size_t size)
{
    return replaceFile(refNum, data, size, true, -1);
}

// The data becomes the entire file, so a longer old file ends up shorter, and the mode is set to
// 0600 whatever it was before.
OSErr ReplaceFileWhole(short refNum, void const* data, size_t size)
{
    return replaceFile(refNum, data, size, false, 0600);
}

bool MacNameToDisk(ConstStr255Param name, std::string* disk)
{
    if (!name || name[0] == 0 || name[0] > 63)
        return false;
    std::string mac(reinterpret_cast<char const*>(name + 1), name[0]);
    // Each of these is a legal byte sequence in a Mac name but not in a disk name: a slash would
    // step into another folder, a zero byte would cut the path short, and the two dot names stand
    // for folders.
    if (mac.find('/') != std::string::npos || mac.find('\0') != std::string::npos || mac == "." || mac == "..")
        return false;
    *disk = MacRomanToUtf8(mac);
    return true;
}

// Decodes UTF-8 strictly and accepts only names that MacNameToDisk would turn back into the same
// bytes. The bytes C3 A9 start as 3, become (3 << 6) | 0x29 = 0xE9, and are stored as the single
// Mac Roman byte for é.
bool DiskNameToMac(std::string const& disk, Str63 name)
{
    std::string mac;
    for (size_t i = 0; i < disk.size();) {
        auto c = uint8_t(disk[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // Checked before the loop below reads the following bytes, so a name cut off in the middle
        // of a character is refused.
        if (i + n > disk.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            auto cc = uint8_t(disk[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t kMin[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // kMin, indexed by sequence length, refuses characters written longer than needed: C0 AF
        // decodes to 0x2F, a slash, but is below 0x80. Without this, two different disk names
        // could share one Mac name.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
            return false;
        uint8_t m = UnicodeToMacRoman(cp, 0);
        if (m == 0 || MacRomanToUnicode(m) != cp) // Only names that come back the same way.
            return false;
        mac += char(m);
        i += n;
    }
    // The limit is on Mac Roman bytes, not disk bytes: 63 accented letters may take 126 bytes on
    // disk and still fit.
    if (mac.empty() || mac.size() > 63)
        return false;
    platform::ToPascal(mac, name, sizeof(Str63));
    return true;
}

}

void platform::SetFilePolicy(FilePolicyRec policy)
{
    std::lock_guard guard(g_policyLock);
    policyLocked() = std::move(policy);
}

// Returns a copy made under the lock, so a caller can go on using it while another thread sets a
// new policy.
platform::FilePolicyRec platform::GetFilePolicy()
{
    std::lock_guard guard(g_policyLock);
    return policyLocked();
}
