// The download cache: its map, its references, its idle and its index file.

#include "net/ca_cache.h"

#include "net/ca_internal.h"
#include "platform/event/event.h"
#include "platform/files/file_write.h"
#include "platform/pstring.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <set>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

uint16_t gCaNumDwnlds = 0;
uint16_t gCaNumPending = 0;
void (*gCaErrorReporter)(long error) = nullptr;
void (*gCaZapListener)() = nullptr;

namespace {

constexpr char kCaIndexName[] = "cache.idx";
// Held (flock) by the one process that uses the folder; a private folder holds its own.
constexpr char kCaLockName[] = "cache.lock";
constexpr char kCaPrivatePrefix[] = "private-";
constexpr uint32_t kCaDefaultLimit = 10485760;
// Transfers of room content that may run at once, and of the other classes.
constexpr uint16_t kCaMaxRoomTransfers = 5;
constexpr uint16_t kCaMaxOtherTransfers = 3;
// An index larger than this is not read (a damaged one, not a real cache).
constexpr size_t kCaMaxIndexBytes = size_t(256) << 20;

std::map<std::string, cacheUrlObj*> gCaUrlMap;
std::string g_folder;
std::string g_indexPath;
int g_wakeFd = -1;
bool g_inited = false;
// Why the last CaInit found no folder (CaOpen then refuses with it, and says why once).
OSErr g_initError = noErr;
bool g_initErrorLogged = false;
// The shared folder's lock while this process holds it; or, when another process does, the
// private folder this run uses instead and that folder's own lock.
int g_lockFd = -1;
DVF_FldrRef g_privateRef {};
std::string g_privatePath;
// Nested calls that may be walking entries or calling clients: dropped entries wait in the
// graveyard until the outermost one ends, so that nothing a walk holds is freed under it.
int g_busy = 0;
std::vector<cacheUrlObj*> g_graveyard;
// A change the index does not show yet. While transfers keep finishing, the index is written at
// most once per interval (a room's hundred pictures would otherwise rewrite it a hundred times);
// it is written at once when the last transfer is delivered, and at the end.
bool g_indexChanged = false;
std::chrono::steady_clock::time_point g_lastIndexWrite;
constexpr auto kCaIndexInterval = std::chrono::seconds(1);

// ---- References ----------------------------------------------------------------------------------

constexpr unsigned kRefIndexBits = 18;
constexpr uint32_t kRefIndexMask = (1u << kRefIndexBits) - 1;
constexpr uint32_t kRefGenMax = (1u << (32 - kRefIndexBits)) - 1;

struct CaRefSlot {
    cacheUrlObj* entry = nullptr;
    int fd = -1;
    uint32_t gen = 1;
};
std::vector<CaRefSlot> g_slots;
std::vector<uint32_t> g_freeSlots;

CaRef caNewRef(cacheUrlObj* entry, int fd)
{
    uint32_t index;
    if (!g_freeSlots.empty()) {
        index = g_freeSlots.back();
        g_freeSlots.pop_back();
    } else {
        if (g_slots.size() >= kRefIndexMask)
            return 0;
        index = uint32_t(g_slots.size());
        g_slots.emplace_back();
    }
    CaRefSlot& slot = g_slots[index];
    slot.entry = entry;
    slot.fd = fd;
    return (slot.gen << kRefIndexBits) | (index + 1);
}

CaRefSlot* caSlot(CaRef ref)
{
    uint32_t index = (ref & kRefIndexMask);
    if (index == 0 || index > g_slots.size())
        return nullptr;
    CaRefSlot& slot = g_slots[index - 1];
    if (!slot.entry || slot.gen != (ref >> kRefIndexBits))
        return nullptr;
    return &slot;
}

void caFreeSlot(CaRefSlot* slot)
{
    if (slot->fd >= 0) {
        close(slot->fd);
        --slot->entry->openRefs;
    }
    slot->entry = nullptr;
    slot->fd = -1;
    slot->gen = slot->gen >= kRefGenMax ? 1 : slot->gen + 1;
    g_freeSlots.push_back(uint32_t(slot - g_slots.data()));
}

cacheUrlObj* caEntry(CaRef ref)
{
    CaRefSlot* slot = caSlot(ref);
    return slot ? slot->entry : nullptr;
}

// ---- Entries -------------------------------------------------------------------------------------

std::string caPath(std::string const& name)
{
    return g_folder + "/" + name;
}

void caFlushGraveyard()
{
    if (g_busy > 0)
        return;
    std::vector<cacheUrlObj*> dead;
    dead.swap(g_graveyard);
    for (cacheUrlObj* e : dead)
        delete e;
}

cacheUrlObj* caNewEntry(DlClass cls, char const* url, std::string const& key)
{
    auto* e = new cacheUrlObj(cls, url);
    e->key = key;
    e->id = caNewRef(e, -1);
    return e;
}

// Takes the entry out of the map, stops its transfer, closes its references and (withFile)
// deletes its file. The object itself goes now, or at the end of the outermost busy call.
void caDrop(cacheUrlObj* e, bool withFile)
{
    if (e->dropped)
        return;
    e->dropped = true;
    if (auto it = gCaUrlMap.find(e->key); it != gCaUrlMap.end() && it->second == e)
        gCaUrlMap.erase(it);
    e->stopDownload();
    if (e->openRefs > 0) {
        for (auto& slot : g_slots) {
            if (slot.entry == e && slot.fd >= 0)
                caFreeSlot(&slot);
        }
    }
    if (CaRefSlot* own = caSlot(e->id))
        caFreeSlot(own);
    if (withFile)
        e->deleteFiles();
    g_graveyard.push_back(e);
    caFlushGraveyard();
}

bool caValidText(char const* text)
{
    return text && *text && strnlen(text, kCaMaxKey + 1) <= kCaMaxKey;
}

// Writes the index whole and atomically: the old index stays until the new one is on the disk.
void caWriteIndex()
{
    g_indexChanged = false;
    g_lastIndexWrite = std::chrono::steady_clock::now();
    if (g_indexPath.empty())
        return;
    std::vector<net::CaIndexRec> records;
    records.reserve(gCaUrlMap.size());
    for (auto const& [key, e] : gCaUrlMap) {
        e->waitSemaphore();
        net::CaIndexRec rec;
        rec.fileName = e->getFileName();
        bool keep = !e->dontCache() && !rec.fileName.empty();
        if (keep) {
            rec.mimeType = e->getMimeType();
            rec.lastUse = e->getLastUse();
            rec.modTime = e->getModTime();
            rec.url = e->getURL();
            if (key != rec.url)
                rec.key = key;
        }
        e->releaseSemaphore();
        if (keep)
            records.push_back(std::move(rec));
    }
    std::vector<uint8_t> bytes = net::CaBuildIndex(records);
    // A failed write leaves the old index whole; the next change writes it again.
    if (OSErr err = platform::WriteFileAtomic(g_indexPath, bytes); err != noErr)
        std::fprintf(stderr, "writing %s: error %d\n", g_indexPath.c_str(), int(err));
}

void caDrainWake()
{
    if (g_wakeFd < 0)
        return;
    uint64_t count;
    (void)!read(g_wakeFd, &count, sizeof count);
}

// The folder below `parent` named `name`, made when missing.
OSErr caSubFolder(short vRefNum, long parent, char const* name, long* dirID)
{
    Str255 pname;
    platform::ToPascal(name, pname);
    FSSpec spec;
    OSErr err = FSMakeFSSpec(vRefNum, parent, pname, &spec);
    if (err == fnfErr)
        return FSpDirCreate(&spec, 0, dirID);
    if (err != noErr)
        return err;
    CatInfoRec info;
    if (err = FSpGetCatInfo(&spec, &info); err != noErr)
        return err;
    if (!info.isFolder)
        return dirNFErr;
    *dirID = info.dirID;
    return noErr;
}

uint32_t caSizeLimit()
{
    return maPrefs ? maPrefs->settings.cacheSizeLimit : kCaDefaultLimit;
}

// Keeps the files held under the preferences' limit during the run, as start-up does: while the
// total reaches the limit, the least recently used entries go with their files. Entries being
// fetched, or whose file a client holds open, are not touched. True when something went.
bool caKeepLimit()
{
    uint32_t limit = caSizeLimit();
    uint64_t total = 0;
    std::vector<cacheUrlObj*> idle;
    for (auto const& [key, e] : gCaUrlMap) {
        if (e->getFileName().empty())
            continue;
        total += e->getSize();
        if (e->getState() == kCaIdle && e->openRefs == 0)
            idle.push_back(e);
    }
    if (total < limit)
        return false;
    std::stable_sort(idle.begin(), idle.end(), [](cacheUrlObj* a, cacheUrlObj* b) { return a->getLastUse() < b->getLastUse(); });
    bool dropped = false;
    for (cacheUrlObj* e : idle) {
        if (total < limit)
            break;
        total -= std::min<uint64_t>(total, e->getSize());
        caDrop(e, true);
        dropped = true;
    }
    return dropped;
}

// Removes a folder this cache made for itself, with the files in it.
void caRemoveFolder(std::string const& path)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* d = readdir(dir)) {
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
                unlinkat(dirfd(dir), d->d_name, 0);
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Opens and locks (without waiting) the lock file in folder: the descriptor, or -1 with errno.
int caLockFolder(std::string const& folder)
{
    int fd = open((folder + "/" + kCaLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Private folders of copies that have ended (killed before they could remove them) go.
void caSweepPrivateFolders(std::string const& shared)
{
    DIR* dir = opendir(shared.c_str());
    if (!dir)
        return;
    std::vector<std::string> ended;
    size_t const prefix = std::strlen(kCaPrivatePrefix);
    while (dirent* d = readdir(dir)) {
        if (std::strncmp(d->d_name, kCaPrivatePrefix, prefix) != 0)
            continue;
        std::string path = shared + "/" + d->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (int fd = caLockFolder(path); fd >= 0) {
            close(fd);
            ended.push_back(path);
        }
    }
    closedir(dir);
    for (auto const& path : ended)
        caRemoveFolder(path);
}

// Takes the shared cache folder for this process. When another running copy holds it, this one
// makes a private folder inside it for the run: the two would otherwise delete each other's
// files (each unlinks what its own index names, and start-up deletes what its index does not).
void caTakeFolder(DVF_FldrRef const& shared, std::string const& sharedPath)
{
    g_folder = sharedPath;
    if (int fd = caLockFolder(sharedPath); fd >= 0) {
        g_lockFd = fd;
        caSweepPrivateFolders(sharedPath);
        return;
    }
    if (errno != EWOULDBLOCK) {
        // A file system without locks: shared as before, with the old risk.
        std::fprintf(stderr, "flock(%s/%s): %s\n", sharedPath.c_str(), kCaLockName, std::strerror(errno));
        return;
    }
    std::string path = sharedPath + "/" + kCaPrivatePrefix + "XXXXXX";
    long dirID = 0;
    Str255 leaf;
    if (!mkdtemp(path.data())) {
        std::fprintf(stderr, "mkdtemp(%s): %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    platform::ToPascal(path.substr(path.rfind('/') + 1), leaf);
    FSSpec spec;
    CatInfoRec info;
    if (FSMakeFSSpec(shared.vRefNum, shared.dirID, leaf, &spec) != noErr || FSpGetCatInfo(&spec, &info) != noErr
        || !info.isFolder) {
        rmdir(path.c_str());
        return;
    }
    dirID = info.dirID;
    g_lockFd = caLockFolder(path); // Keeps the holder's sweep away from it.
    g_privateRef.vRefNum = shared.vRefNum;
    g_privateRef.dirID = int32_t(dirID);
    g_privatePath = path;
    g_folder = path;
    std::fprintf(stderr, "Another copy of the program uses the download cache %s: this copy keeps its downloads in %s until it quits.\n",
        sharedPath.c_str(), path.c_str());
}

// Counts the entries that are queued or downloading, and starts queued ones: room content while
// fewer than five run, then any class while fewer than three run.
void caStartQueued()
{
    uint16_t running = 0, pending = 0;
    for (auto const& [key, e] : gCaUrlMap) {
        uint8_t st = e->getState();
        running += st == kCaDownloading || st == kCaFinished || st == kCaFailed;
        pending += st == kCaQueued;
    }
    for (int pass = 0; pass < 2 && pending > 0; ++pass) {
        uint16_t limit = pass == 0 ? kCaMaxRoomTransfers : kCaMaxOtherTransfers;
        for (auto const& [key, e] : gCaUrlMap) {
            if (running >= limit)
                break;
            if ((pass == 1 || e->getClass() == kDlRoomContent) && e->getState() == kCaQueued) {
                e->startDownload();
                ++running;
                --pending;
            }
        }
    }
    gCaNumDwnlds = running;
    gCaNumPending = pending;
}

}

// ---- Shared with the entries ---------------------------------------------------------------------

namespace net {

std::string const& CaFolderPath()
{
    return g_folder;
}

void CaSignalWake()
{
    if (g_wakeFd >= 0) {
        uint64_t one = 1;
        (void)!write(g_wakeFd, &one, sizeof one);
    }
}

CaRef CaOpenRef(cacheUrlObj* entry, int fd)
{
    CaRef ref = caNewRef(entry, fd);
    if (ref == 0)
        close(fd);
    else
        ++entry->openRefs;
    return ref;
}

}

// ---- Start and end -------------------------------------------------------------------------------

OSErr CaGetCacheFolder(DVF_FldrRef* folder)
{
    if (!g_privatePath.empty()) {
        *folder = g_privateRef;
        return noErr;
    }
    short vRefNum;
    long support, maker, cache;
    if (OSErr err = FindFolder(kOnSystemDisk, kApplicationSupportFolderType, kCreateFolder, &vRefNum, &support); err != noErr)
        return err;
    if (OSErr err = caSubFolder(vRefNum, support, "Drovana Software", &maker); err != noErr)
        return err;
    // "brelm cache" stands for a folder in the desktop's cache folder: that one must exist first.
    short cacheVRefNum;
    long cacheHome;
    if (OSErr err = FindFolder(kOnSystemDisk, kCachedDataFolderType, kCreateFolder, &cacheVRefNum, &cacheHome); err != noErr)
        return err;
    if (OSErr err = caSubFolder(vRefNum, maker, "brelm cache", &cache); err != noErr)
        return err;
    folder->vRefNum = vRefNum;
    folder->dirID = int32_t(cache);
    return noErr;
}

OSErr CaInit()
{
    if (g_inited)
        return noErr;
    static bool curlReady = false;
    if (!curlReady) {
        // Before any transfer thread, once: the library's global set-up is not thread-safe.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        curlReady = true;
    }
    gCaNumDwnlds = 0;
    gCaNumPending = 0;

    // Without a folder nothing is downloaded: files would otherwise be made relative to an
    // empty path (the root folder, or nowhere).
    DVF_FldrRef folder {};
    std::string path;
    OSErr err = CaGetCacheFolder(&folder);
    if (err == noErr)
        err = platform::DirIDToPath(folder.dirID, &path);
    if (err == noErr && path.empty())
        err = dirNFErr;
    g_initError = err;
    g_initErrorLogged = false;
    if (err != noErr)
        return err;
    caTakeFolder(folder, path);
    g_inited = true;
    g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_wakeFd >= 0)
        platform::WatchFd(g_wakeFd, POLLIN); // A finished transfer ends the event wait.

    std::string indexPath = caPath(kCaIndexName);
    std::vector<uint8_t> bytes;
    // A missing index is an empty cache; one past the bound is damaged and read as empty.
    if (OSErr err = platform::ReadFileBounded(indexPath, kCaMaxIndexBytes, &bytes);
        err != noErr && err != fnfErr && err != fsDataTooBigErr)
        return err;
    g_indexPath = indexPath;

    std::vector<net::CaIndexRec> records = net::CaParseIndex(bytes.data(), bytes.size());
    // Two records naming one file both go: neither can be trusted to own it.
    std::map<std::string, int> nameUses;
    for (auto const& rec : records)
        ++nameUses[rec.fileName];
    std::set<std::string> keepFiles;
    std::vector<std::pair<cacheUrlObj*, uint64_t>> loaded; // In map order below.
    uint64_t total = 0;
    for (auto const& rec : records) {
        if (nameUses[rec.fileName] > 1)
            continue;
        struct stat fst {};
        if (stat(caPath(rec.fileName).c_str(), &fst) != 0 || !S_ISREG(fst.st_mode))
            continue;
        uint32_t size = rec.size != 0 ? rec.size : uint32_t(std::min<uint64_t>(uint64_t(fst.st_size), UINT32_MAX));
        std::string const& key = rec.key.empty() ? rec.url : rec.key;
        if (key.size() > kCaMaxKey || rec.url.size() > kCaMaxKey)
            continue;
        if (gCaUrlMap.count(key)) {
            // Not entered; its file is left where it is.
            keepFiles.insert(rec.fileName);
            continue;
        }
        try {
            auto* e = new cacheUrlObj(kDlProp, rec.mimeType.c_str(), rec.lastUse, rec.modTime, int32_t(size),
                rec.fileName.c_str(), rec.url.c_str());
            e->key = key;
            e->id = caNewRef(e, -1);
            gCaUrlMap[key] = e;
            total += size;
        } catch (dv_exception const&) {
        }
    }

    uint32_t limit = caSizeLimit();
    if (total >= limit) {
        std::vector<cacheUrlObj*> byUse;
        for (auto const& [key, e] : gCaUrlMap)
            byUse.push_back(e);
        std::stable_sort(byUse.begin(), byUse.end(),
            [](cacheUrlObj* a, cacheUrlObj* b) { return a->getLastUse() < b->getLastUse(); });
        // Ends when the total is below the limit or nothing is left (a limit of 0 empties it).
        for (cacheUrlObj* e : byUse) {
            if (total < limit)
                break;
            total -= std::min<uint64_t>(total, e->getSize());
            caDrop(e, false);
        }
    }
    for (auto const& [key, e] : gCaUrlMap)
        keepFiles.insert(e->getFileName());
    caWriteIndex();

    // Stray cache files (of entries trimmed or forgotten, or of transfers cut short) go.
    if (DIR* dir = opendir(g_folder.c_str())) {
        while (dirent* d = readdir(dir)) {
            std::string name = d->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".chc") == 0 && !keepFiles.count(name))
                unlinkat(dirfd(dir), name.c_str(), 0);
        }
        closedir(dir);
    }
    return noErr;
}

void CaTerminate()
{
    if (!g_inited)
        return;
    // Deliveries the index does not show yet; marks of staleness are never written.
    if (g_indexChanged)
        caWriteIndex();
    ++g_busy;
    for (auto const& [key, e] : gCaUrlMap)
        e->requestStop();
    while (!gCaUrlMap.empty())
        caDrop(gCaUrlMap.begin()->second, false);
    --g_busy;
    caFlushGraveyard();
    net::CaStopTransferThreads();
    g_slots.clear();
    g_freeSlots.clear();
    if (g_wakeFd >= 0) {
        platform::UnwatchFd(g_wakeFd);
        close(g_wakeFd);
    }
    g_wakeFd = -1;
    g_indexPath.clear();
    // A private folder was this run's alone.
    if (!g_privatePath.empty())
        caRemoveFolder(g_privatePath);
    g_privatePath.clear();
    g_privateRef = {};
    if (g_lockFd >= 0)
        close(g_lockFd);
    g_lockFd = -1;
    g_folder.clear();
    gCaNumDwnlds = 0;
    gCaNumPending = 0;
    g_inited = false;
}

int CaWakeFd()
{
    return g_wakeFd;
}

// ---- Requests ------------------------------------------------------------------------------------

OSErr CaOpen(DlClass cls, char const* url, CaRef* outRef, CaCompletionProc completion, CaProgressProc progress,
    CaDataProc dataProc, uintptr_t refcon, char const* key, uint8_t* outPending, bool refresh, bool force, DlKind kind)
{
    if (outRef)
        *outRef = 0;
    if (outPending)
        *outPending = 0;
    if (!g_inited && g_initError != noErr) {
        if (!g_initErrorLogged)
            std::fprintf(stderr, "Nothing is downloaded: the download cache has no folder (error %d)\n", int(g_initError));
        g_initErrorLogged = true;
        return g_initError;
    }
    if (!g_inited || !caValidText(url) || (key && !caValidText(key)))
        return paramErr;
    uint32_t const ceiling = CaCeiling(cls, kind);
    std::string mapKey = key ? key : url;
    if (URLEncode(url).empty() || (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0))
        return paramErr;

    ++g_busy;
    struct Leave {
        ~Leave()
        {
            --g_busy;
            caFlushGraveyard();
        }
    } leave;

    cacheUrlObj* e = nullptr;
    bool found = false;
    if (auto it = gCaUrlMap.find(mapKey); it != gCaUrlMap.end()) {
        e = it->second;
        found = true;
        uint8_t st = e->getState();
        bool inTransfer = st == kCaDownloading || st == kCaFinished || st == kCaFailed;
        if (inTransfer && e->getFileName().empty())
            return kErrCacheNoFileYet;
        if (refresh)
            e->markDirty();
        if (e->dontCache() && st == kCaIdle) {
            caDrop(e, true);
            e = nullptr;
        } else if (st == kCaIdle && e->getSize() > ceiling) {
            // A copy larger than this request takes (kept from a run without ceilings) is not
            // handed out: it is fetched again, within the ceiling.
            caDrop(e, true);
            e = nullptr;
            found = false;
        }
    }
    if (!e) {
        try {
            e = caNewEntry(cls, url, mapKey);
        } catch (dv_exception const& ex) {
            return OSErr(ex.code);
        }
        gCaUrlMap[mapKey] = e;
    }
    e->tagUse();
    bool queuedHere = false;
    if ((e->isDirty() || force) && e->getState() == kCaIdle) {
        e->setCallbacks(completion, progress, dataProc, refcon);
        if (OSErr err = e->prepareDownload(cls, force, ceiling); err != noErr) {
            e->clearCallbacks();
            if (!found)
                caDrop(e, true);
            return err;
        }
        ++gCaNumPending;
        queuedHere = true;
    }
    // A completion asking for a URL whose transfer another request queued or runs joins it and
    // hears of its end (a held copy is handed out first, as below). Told "not done", a client
    // waits for a later call: it must come.
    auto join = [&] {
        if (!completion || queuedHere || outRef || e->dropped)
            return;
        uint8_t const st = e->getState();
        if (st == kCaQueued || st == kCaDownloading)
            e->addWaiter(completion, progress, refcon);
    };
    if (found && !refresh && !force && (outRef || completion)) {
        uint8_t st = e->getState();
        Boolean done = st != kCaQueued && st != kCaDownloading;
        OSErr err = noErr;
        int fd = e->openFile(&err);
        if (fd < 0) {
            if (!completion)
                return err;
            if (!done && !outRef) {
                join(); // Nothing held yet: the transfer's end is the first call.
                if (outPending)
                    *outPending = 1;
                return noErr;
            }
            (void)completion(0, refcon, done, false, err, nullptr); // Ignored: there is no file to declare bad.
            return noErr;
        }
        CaRef ref = net::CaOpenRef(e, fd);
        if (outRef) {
            *outRef = ref;
        } else if (completion(ref, refcon, done, false, 0, nullptr) != 0 && !e->dropped) {
            CaClose(ref);
            caDrop(e, true);
            return noErr;
        }
        if (e->dropped)
            return noErr;
        // A request that found the copy settled hears nothing more. A transfer finished but not
        // delivered keeps its clients: they were told "not done" and its delivery is theirs.
        if (!queuedHere && e->getState() == kCaIdle)
            e->clearCallbacks();
        join();
    } else {
        join();
    }
    if (outPending && !e->dropped) {
        uint8_t st = e->getState();
        *outPending = st == kCaQueued || st == kCaDownloading;
    }
    return noErr;
}

OSErr CaRead(CaRef ref, void* buffer, int32_t* length)
{
    CaRefSlot* slot = caSlot(ref);
    if (!slot || slot->fd < 0 || !length || *length < 0) {
        if (length)
            *length = 0;
        return rfNumErr;
    }
    size_t want = size_t(*length), done = 0;
    while (done < want) {
        ssize_t n = read(slot->fd, static_cast<char*>(buffer) + done, want - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *length = int32_t(done);
            return ioErr;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    *length = int32_t(done);
    return done < want ? eofErr : noErr;
}

uint32_t CaGetFileSize(CaRef ref)
{
    CaRefSlot* slot = caSlot(ref);
    struct stat st {};
    if (!slot || slot->fd < 0 || fstat(slot->fd, &st) != 0)
        return 0;
    return uint32_t(std::min<uint64_t>(uint64_t(st.st_size), UINT32_MAX));
}

OSErr CaGetMimeType(CaRef ref, Str255 out)
{
    out[0] = 0;
    if (cacheUrlObj* e = caEntry(ref))
        e->getMimeTypeAsPStr(out);
    return noErr;
}

uint32_t CaGetModTime(CaRef ref)
{
    cacheUrlObj* e = caEntry(ref);
    return e ? e->getModTime() : 0;
}

char* CaGetURL(CaRef ref, char* out)
{
    out[0] = 0;
    if (cacheUrlObj* e = caEntry(ref))
        std::snprintf(out, kCaMaxKey + 1, "%s", e->getUrlAsCStr());
    return out;
}

void CaClose(CaRef ref)
{
    CaRefSlot* slot = caSlot(ref);
    if (!slot || slot->fd < 0)
        return;
    cacheUrlObj* e = slot->entry;
    caFreeSlot(slot);
    if (e->dontCache() && e->getState() == kCaIdle) {
        ++g_busy;
        caDrop(e, true);
        --g_busy;
        caFlushGraveyard();
    }
}

// ---- The pump ------------------------------------------------------------------------------------

void CaIdle()
{
    if (!g_inited)
        return;
    // Drained even with nothing running: a signal left standing would keep every wait short.
    caDrainWake();
    if (gCaNumDwnlds == 0 && gCaNumPending == 0)
        return;
    ++g_busy;
    try {
        std::vector<cacheUrlObj*> walk;
        walk.reserve(gCaUrlMap.size());
        for (auto const& [key, e] : gCaUrlMap)
            walk.push_back(e);
        bool changed = false;
        for (cacheUrlObj* e : walk) {
            if (e->dropped || e->getState() == kCaIdle)
                continue;
            bool stepChanged = false;
            e->idle(&stepChanged);
            changed |= stepChanged;
            if (!e->dropped && e->getState() == kCaDrop)
                caDrop(e, true);
        }
        if (changed)
            changed |= caKeepLimit();
        g_indexChanged |= changed;
        caStartQueued();
        if (g_indexChanged
            && ((gCaNumDwnlds == 0 && gCaNumPending == 0)
                || std::chrono::steady_clock::now() - g_lastIndexWrite >= kCaIndexInterval))
            caWriteIndex();
        // Running transfers report their progress each tick; their ends signal the wake
        // descriptor. A changed index is written when its interval is up.
        if (gCaNumDwnlds > 0 || gCaNumPending > 0) {
            platform::WakeAtTick(TickCount() + 1);
            if (g_indexChanged)
                platform::WakeAt(g_lastIndexWrite + kCaIndexInterval);
        }
    } catch (std::exception const&) {
        if (gCaErrorReporter)
            gCaErrorReporter(paramErr);
        else
            std::fprintf(stderr, "Exception in the download cache's idle\n");
    }
    --g_busy;
    caFlushGraveyard();
}

void CaStopDownloads(DlClass cls)
{
    CaStopDownloads(cls, nullptr, 0);
}

void CaStopDownloads(DlClass cls, CaOwnerProc owns, uintptr_t owner)
{
    ++g_busy;
    std::vector<cacheUrlObj*> stop;
    for (auto const& [key, e] : gCaUrlMap) {
        uint8_t st = e->getState();
        if (e->getClass() <= cls && st != kCaIdle && (!owns || e->forgetOwnedClients(owns, owner))) {
            e->requestStop();
            stop.push_back(e);
        }
    }
    for (cacheUrlObj* e : stop)
        caDrop(e, true);
    --g_busy;
    caFlushGraveyard();
    // The stopped transfers signalled their end: nothing is left to deliver for them.
    caDrainWake();
    caStartQueued();
}

void CaMarkDirty(char const* keyOrURL)
{
    if (!keyOrURL)
        return;
    if (auto it = gCaUrlMap.find(keyOrURL); it != gCaUrlMap.end())
        it->second->markDirty();
}

void CaMarkAllDirty()
{
    for (auto const& [key, e] : gCaUrlMap)
        e->markDirty();
}

void CaMarkAllStale()
{
    for (auto const& [key, e] : gCaUrlMap)
        e->markStale();
}

bool CaCheckFile(char const* keyOrURL)
{
    return keyOrURL && gCaUrlMap.count(keyOrURL) > 0;
}

OSErr CaOpenHeld(char const* keyOrURL, CaRef* outRef)
{
    if (!outRef)
        return paramErr;
    *outRef = 0;
    if (!g_inited || !keyOrURL)
        return fnfErr;
    auto it = gCaUrlMap.find(keyOrURL);
    if (it == gCaUrlMap.end())
        return fnfErr;
    cacheUrlObj* e = it->second;
    // A transfer under way may be writing the file: only a settled copy is handed out.
    uint8_t st = e->getState();
    if (st != kCaIdle && st != kCaQueued)
        return fnfErr;
    OSErr err = noErr;
    int fd = e->openFile(&err);
    if (fd < 0)
        return err;
    e->tagUse();
    *outRef = net::CaOpenRef(e, fd);
    return *outRef ? noErr : memFullErr;
}

void CaZap()
{
    if (!g_inited)
        return;
    ++g_busy;
    for (auto const& [key, e] : gCaUrlMap)
        e->requestStop();
    while (!gCaUrlMap.empty())
        caDrop(gCaUrlMap.begin()->second, true);
    --g_busy;
    caFlushGraveyard();
    caDrainWake();
    gCaNumDwnlds = 0;
    gCaNumPending = 0;
    caWriteIndex();
    if (gCaZapListener)
        gCaZapListener();
}
