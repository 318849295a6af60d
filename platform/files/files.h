#pragma once
// The file manager over POSIX files. A file is named, as on the desktop toolbox, by a volume, the
// directory id of its folder and a leaf name of at most 63 Mac Roman bytes (FSSpec). There is one
// volume (kBrelmVRefNum, the root of the file system). Directory ids are ours: a table gives each
// folder the program meets an id that stays the same for the whole run (fsRtDirID is "/").
//
// Names are Mac Roman inside and UTF-8 on disk; the conversion happens here. A disk name that has
// no Mac Roman form, or whose Mac Roman form is longer than 63 bytes, is not listed by the
// catalogue. A name holding "/" or NUL, a name over 63 bytes and a path over PATH_MAX fail with
// bdNamErr.
//
// The program's own folders live under the XDG folders (FindFolder below). Inside them the three
// names the application gives at start-up (platform::FilePolicyRec) stand for other places on disk:
//   prefsFolder in the preferences folder            -> $XDG_CONFIG_HOME/<dirName>
//   supportFolder in Application Support             -> $XDG_DATA_HOME/<dirName>
//   cacheFolder inside supportFolder                 -> $XDG_CACHE_HOME/<dirName>
// and the catalogue shows those folders under those names.
//
// Files are made with mode 0600 and folders with mode 0700. Opening a file for writing takes an
// exclusive lock (flock) on it; a file that another open (in this process or another) holds for
// writing answers opWrErr (-49). File type and creator are kept in the policy's extended attribute
// (8 bytes, big-endian type then creator); where the file system has no
// extended attributes they are derived from the name's extension.
//
// All calls are safe from any thread; each open reference number belongs to one thread at a time.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

#include <string>
#include <vector>

struct FSSpec {
    int16_t vRefNum;
    int32_t parID;
    Str63 name;
};
using FSSpecPtr = FSSpec*;

struct FInfo {
    OSType fdType;
    OSType fdCreator;
    uint16_t fdFlags;
    Point fdLocation;
    int16_t fdFldr;
};

// One item of a folder, as the catalogue reports it.
struct CatInfoRec {
    Str63 name;          // Mac Roman, Pascal string.
    bool isFolder;
    int32_t dirID;       // A folder's own directory id; 0 for a file.
    int32_t parID;       // The folder that holds the item.
    int32_t valence;     // Items in a folder (as the catalogue lists them).
    int64_t dataLength;  // A file's data size.
    OSType fileType;
    OSType fileCreator;
};

enum : int8_t {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
};

enum : int16_t {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
};

// Volume selectors of FindFolder; all of them mean our one volume.
constexpr short kOnSystemDisk = -32768;
constexpr short kUserDomain = -32763;
constexpr short kLocalDomain = -32764;
constexpr int16_t kBrelmVRefNum = -1;
constexpr int32_t fsRtParID = 1;
constexpr int32_t fsRtDirID = 2;
constexpr Boolean kCreateFolder = 1;
constexpr Boolean kDontCreateFolder = 0;

constexpr OSType kPreferencesFolderType = FourCC("pref");       // $XDG_CONFIG_HOME
constexpr OSType kApplicationSupportFolderType = FourCC("asup"); // $XDG_DATA_HOME
constexpr OSType kCachedDataFolderType = FourCC("cach");        // $XDG_CACHE_HOME
constexpr OSType kMusicDocumentsFolderType = 0xB5646F63;        // 'µdoc': $XDG_MUSIC_DIR, else ~/Music
constexpr OSType kInternetPlugInFolderType = 0xC46E6574;        // 'ƒnet': $XDG_DATA_HOME/<dirName>/plugins
constexpr OSType kSystemFolderType = FourCC("macs");            // /etc (never created)
// $XDG_CACHE_HOME/<dirName>/temp: files the program writes only to hand them on (an upload); the
// first time a run finds it, files in it older than a day are removed (left by a run that ended
// before it could).
constexpr OSType kTemporaryFolderType = FourCC("temp");

// Fills spec for `name` (a Pascal leaf name; empty names the folder dirID itself) in folder
// dirID. noErr when the item exists, fnfErr when it does not (spec is still filled, ready for
// FSpCreate or FSpDirCreate), dirNFErr when the folder is unknown or gone, bdNamErr for a bad name.
[[nodiscard]] OSErr FSMakeFSSpec(short vRefNum, long dirID, ConstStr255Param name, FSSpec* spec);
// Makes an empty file (mode 0600) with the given type and creator. dupFNErr when it exists.
[[nodiscard]] OSErr FSpCreate(FSSpec const* spec, OSType creator, OSType fileType, short scriptTag);
// Removes a file or an empty folder. fBsyErr for a folder that is not empty.
[[nodiscard]] OSErr FSpDelete(FSSpec const* spec);
// Opens the data of a file. With fsWrPerm or fsRdWrPerm the file is locked; opWrErr when another
// open holds it for writing.
[[nodiscard]] OSErr FSpOpenDF(FSSpec const* spec, int8_t permission, short* refNum);
// Reads *count bytes at the mark; eofErr (with *count the bytes read) when the file ends first.
[[nodiscard]] OSErr FSRead(short refNum, long* count, void* buffer);
[[nodiscard]] OSErr FSWrite(short refNum, long* count, void const* buffer);
OSErr FSClose(short refNum);
[[nodiscard]] OSErr GetEOF(short refNum, long* logEOF);
[[nodiscard]] OSErr SetEOF(short refNum, long logEOF);
[[nodiscard]] OSErr GetFPos(short refNum, long* filePos);
// posErr for a position before the start; past the end the mark stops at the end, with eofErr.
[[nodiscard]] OSErr SetFPos(short refNum, short posMode, long posOff);
// Makes a folder (mode 0700) and gives its directory id.
[[nodiscard]] OSErr FSpDirCreate(FSSpec const* spec, short scriptTag, long* createdDirID);
// Finds (and with createFolder makes, mode 0700, with the folders above it) one of the folders
// named by the k...FolderType constants. fnfErr for an unknown type or a missing folder.
[[nodiscard]] OSErr FindFolder(short vRefNum, OSType folderType, Boolean createFolder, short* foundVRefNum, long* foundDirID);
[[nodiscard]] OSErr FSpGetFInfo(FSSpec const* spec, FInfo* info);
// The item `index` (1-based, in name order) of folder dirID, or the folder itself for index < 0.
// fnfErr past the last item. A symbolic link to a folder is not listed (walks never loop).
[[nodiscard]] OSErr FSGetCatInfo(short vRefNum, long dirID, short index, CatInfoRec* info);
// The item that spec names.
[[nodiscard]] OSErr FSpGetCatInfo(FSSpec const* spec, CatInfoRec* info);

namespace platform {

// The program's own places, given by the application at start-up so that the platform names no
// product. Each Mac folder name stands for a folder of the program's under an XDG base folder:
// prefsFolder in the preferences folder is $XDG_CONFIG_HOME/<dirName>, supportFolder in
// Application Support is $XDG_DATA_HOME/<dirName>, cacheFolder inside that is
// $XDG_CACHE_HOME/<dirName>. An empty Mac name maps nothing. typeAttr is the extended attribute
// that keeps a file's type and creator.
struct FilePolicyRec {
    std::string dirName { "app" };
    std::string prefsFolder;
    std::string supportFolder;
    std::string cacheFolder;
    std::string typeAttr { "user.app.finfo" };
};
void SetFilePolicy(FilePolicyRec policy);
FilePolicyRec GetFilePolicy();

// The absolute disk path (UTF-8) of the item spec names. bdNamErr past PATH_MAX.
[[nodiscard]] OSErr SpecToPath(FSSpec const& spec, std::string* path);
// The file specification of an absolute disk path; the item itself need not exist (fnfErr then, spec filled).
[[nodiscard]] OSErr PathToSpec(std::string const& path, FSSpec* spec);
// The absolute disk path of a folder by its directory id; dirNFErr when unknown.
[[nodiscard]] OSErr DirIDToPath(long dirID, std::string* path);

// Rewrites the head of an open file atomically: the new file holds `data` followed by whatever the
// old file held beyond data's size. It is written beside the old one, synced and renamed over it,
// with the old file's mode and lock; refNum then refers to the new file. On failure the old file is
// left as it was. wrPermErr when refNum is not open for writing.
[[nodiscard]] OSErr ReplaceFileHead(short refNum, void const* data, size_t size);
// The same, for a file whose bytes are all its own: the new file holds `data` only (nothing of the
// old one survives, not even in a tail) and has mode 0600 whatever the old one had.
[[nodiscard]] OSErr ReplaceFileWhole(short refNum, void const* data, size_t size);

// The items of folder dirID in FSGetCatInfo's order, read in one pass of the folder (a walk that
// asks FSGetCatInfo item by item lists the folder again after every subfolder). At most maxItems
// entries of the folder are looked at. A folder's dirID is 0 for files.
struct FolderItemRec {
    Str63 name;
    bool isFolder;
    int32_t dirID;
};
[[nodiscard]] OSErr ListFolderItems(long dirID, std::vector<FolderItemRec>* items, size_t maxItems);

// The folder that `key` (e.g. "XDG_MUSIC_DIR") names in a user-dirs.dirs file: "$HOME/..." or an
// absolute path. False when the file or the key is missing; true with an empty path when the
// user turned the folder off ("$HOME/").
bool UserDirFromFile(std::string const& file, char const* key, std::string const& home, std::string* path);

// Leaf-name conversion at the disk edge. MacNameToDisk fails (false) for "/", NUL or an empty
// name; DiskNameToMac fails for bytes that are not UTF-8, characters Mac Roman lacks, or a result
// over 63 bytes.
bool MacNameToDisk(ConstStr255Param name, std::string* disk);
bool DiskNameToMac(std::string const& disk, Str63 name);

// The absolute disk path of the running program; empty when it cannot be told.
std::string GetProgramPath();

// The disk path of a file among the program's bundle resources: the folder "Resources" beside
// the program, where the build copies them. noErr when the file exists; fnfErr when it does not;
// bdNamErr for an empty name or one holding "/". SetBundleResourceFolder names another folder
// (an empty string goes back to the one beside the program).
[[nodiscard]] OSErr GetBundleResourcePath(char const* name, std::string* path);
void SetBundleResourceFolder(std::string const& folder);

}
