// The prop store: the local index and its prop files, the built-in props, and the prop cache index
// with the fetches through the download cache.

#include "props/pm_store.h"

#include "net/dv_community.h"

#include "net/ca_cache.h"
#include "platform/event/event.h"
#include "platform/files/file_write.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "platform/verify.h"
#include "shell/dvf_files.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <deque>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

void (*gPmPropReceived)(uintptr_t refcon, PmPropID const& id) = nullptr;
void (*gPmLogError)(char const* text) = nullptr;

namespace {

constexpr ResType kPropType = FourCC("prop");
constexpr char kLocalIndexName[] = "props.idx";
constexpr char kCacheIndexName[] = "propcache.idx";

struct pmIDHash {
    size_t operator()(PmPropID const& id) const noexcept
    {
        uint64_t h = 0x9E3779B97F4A7C15u;
        for (uint32_t w : { id.creator[0], id.creator[1], id.creator[2], id.creator[3], id.created })
            h = (h ^ w) * 0x100000001B3u;
        return size_t(h ^ (h >> 29));
    }
};

// The in-memory indexes (newest first in the local one, oldest first in the cache one) and where
// their files are. A world names other users' props by the thousand, so the cache index is found
// through a table of identifiers: each entry has a serial number, the front's being
// g_cacheFirstSerial, and the table maps an identifier to its entry's serial.
std::vector<PmIndexRec> pmIndex;
std::deque<PmIndexRec> pmCacheIndex;
std::unordered_map<PmPropID, uint64_t, pmIDHash> g_cacheSlots;
uint64_t g_cacheFirstSerial = 0;
bool g_cacheDirty = false;    // Changes of the cache index not yet in its file.
int g_cacheBatchDepth = 0;    // Open PmCacheIndexBatch scopes.
uint32_t g_cacheWrites = 0;   // Writes of propcache.idx, for tests.
std::string g_propsFolder;
std::string g_cacheIndexPath;
bool g_inited = false;
uint32_t g_epoch = 0; // Counts openings and closings of the store.

uint32_t g_lastTickUsed = 0; // The tick of the last prop file made this run.
uint32_t pmDateTime() { return net::CaMacNow(); }
uint32_t pmTicks() { return uint32_t(TickCount()); }

// The user's community identity hash, which owner-bound props are checked against: 0 while
// nobody is logged in to the community.
uint32_t pmIdentityHash()
{
    dvCommunity* community = MaGetCommunity();
    return community && community->IsLoggedIn() ? community->GetIdHash() : 0;
}

// ---- Files ---------------------------------------------------------------------------------------

// The largest prop file or index read whole: far past any real one, so only a damaged file meets it.
constexpr size_t kPmMaxFileBytes = size_t(64) << 20;

// ---- Entries -------------------------------------------------------------------------------------

// The file name of a local entry; empty for a built-in prop or a name that cannot be a file of the
// Props folder (a damaged index must not reach outside it).
std::string pmLocalName(PmIndexRec const& e)
{
    size_t n = e.name[0];
    if (n == 0 || n > kPmMaxName)
        return {};
    std::string name(reinterpret_cast<char const*>(e.name + 1), n);
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    return name;
}

std::string pmCacheName(PmIndexRec const& e)
{
    auto const* p = reinterpret_cast<char const*>(e.name);
    return std::string(p, strnlen(p, kPmNameField));
}

void pmSetLocalName(PmIndexRec* e, std::string const& name)
{
    std::memset(e->name, 0, sizeof e->name);
    e->name[0] = uint8_t(name.size());
    std::memcpy(e->name + 1, name.data(), name.size());
}

void pmSetCacheName(PmIndexRec* e, std::string const& name)
{
    std::memset(e->name, 0, sizeof e->name);
    std::memcpy(e->name, name.data(), name.size());
}

std::string pmPropPath(std::string const& name) { return g_propsFolder + "/" + name; }

// An index file's bytes: the big-endian count and the entries, at least minEntries entries long.
template<typename Entries>
std::vector<uint8_t> pmIndexBytes(Entries const& entries, size_t minEntries)
{
    size_t const n = std::max(entries.size(), minEntries);
    std::vector<uint8_t> bytes(4 + n * kPmIndexRecSize, 0);
    uint32_t count = __builtin_bswap32(uint32_t(entries.size()));
    std::memcpy(bytes.data(), &count, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* p = bytes.data() + 4 + i * kPmIndexRecSize;
        PmPropID id = entries[i].id;
        PmHostToID(&id);
        std::memcpy(p, &id, sizeof id);
        std::memcpy(p + sizeof id, entries[i].name, kPmNameField);
    }
    return bytes;
}

// Parses an index file. False when it is damaged: shorter than its count, or than the count's
// entries. A count above 0xFFFF is damage too unless keepNewest is set: then only the last 0xFFFF
// entries are taken (an index that outgrew the count loses its oldest entries, not all of them).
bool pmParseIndex(std::vector<uint8_t> const& bytes, std::vector<PmIndexRec>* out, bool keepNewest = false)
{
    out->clear();
    if (bytes.size() < 4)
        return false;
    uint32_t count;
    std::memcpy(&count, bytes.data(), 4);
    count = __builtin_bswap32(count);
    if (count > (bytes.size() - 4) / kPmIndexRecSize || (count > 0xFFFF && !keepNewest))
        return false;
    uint32_t const first = count > 0xFFFF ? count - 0xFFFF : 0;
    out->resize(count - first);
    for (uint32_t i = 0; i < count - first; ++i) {
        uint8_t const* p = bytes.data() + 4 + size_t(first + i) * kPmIndexRecSize;
        PmIndexRec& e = (*out)[i];
        std::memcpy(&e.id, p, sizeof e.id);
        PmIDToHost(&e.id);
        std::memcpy(e.name, p + sizeof e.id, kPmNameField);
    }
    return true;
}

OSErr pmSaveIndex()
{
    if (g_propsFolder.empty())
        return fnfErr;
    std::vector<uint8_t> bytes = pmIndexBytes(pmIndex, 0);
    return platform::WriteFileAtomic(pmPropPath(kLocalIndexName), bytes);
}

OSErr pmSaveCacheIndex()
{
    if (g_cacheIndexPath.empty())
        return fnfErr;
    std::vector<uint8_t> bytes = pmIndexBytes(pmCacheIndex, 1);
    ++g_cacheWrites;
    OSErr err = platform::WriteFileAtomic(g_cacheIndexPath, bytes);
    if (err == noErr)
        g_cacheDirty = false;
    return err;
}

// Records a change of the cache index: written now, or when the open batch ends. An entry without
// a name is worth no write of its own: the next start drops it, so a crash before the next write
// loses nothing.
void pmCacheChanged(bool nameless)
{
    g_cacheDirty = true;
    if (g_cacheBatchDepth == 0 && !nameless)
        (void)pmSaveCacheIndex(); // Ignored: the index in memory is right; the next write tries again.
}

// Makes the identifier table again after entries were dropped from anywhere but the front. Of
// entries sharing an identifier only the first could ever be found: the others are dropped.
void pmRebuildCacheSlots()
{
    g_cacheSlots.clear();
    g_cacheFirstSerial = 0;
    std::deque<PmIndexRec> kept;
    for (PmIndexRec const& e : pmCacheIndex) {
        if (g_cacheSlots.try_emplace(e.id, kept.size()).second)
            kept.push_back(e);
    }
    pmCacheIndex.swap(kept);
}

PmIndexRec* pmFindCacheEntry(PmPropID const& id)
{
    auto it = g_cacheSlots.find(id);
    return it == g_cacheSlots.end() ? nullptr : &pmCacheIndex[size_t(it->second - g_cacheFirstSerial)];
}

// Appends an entry, dropping the oldest when the index is full. The result stays valid until an
// entry is dropped.
PmIndexRec* pmAppendCacheEntry(PmIndexRec const& e)
{
    if (pmCacheIndex.size() >= kPmMaxCacheEntries) {
        auto it = g_cacheSlots.find(pmCacheIndex.front().id);
        if (it != g_cacheSlots.end() && it->second == g_cacheFirstSerial)
            g_cacheSlots.erase(it);
        pmCacheIndex.pop_front();
        ++g_cacheFirstSerial;
    }
    pmCacheIndex.push_back(e);
    g_cacheSlots[e.id] = g_cacheFirstSerial + pmCacheIndex.size() - 1;
    return &pmCacheIndex.back();
}

// The identifier a record holds in its (big-endian) header, in host order; false when the bytes
// are too short to hold one.
bool pmRecordID(uint8_t const* bytes, size_t size, PmPropID* id)
{
    if (size < 4 + sizeof(PmPropID))
        return false;
    std::memcpy(id, bytes + 4, sizeof *id);
    PmIDToHost(id);
    return true;
}

Handle pmHandleOf(std::vector<uint8_t> const& bytes)
{
    Handle h = NewHandle(Size(bytes.size()));
    if (h && !bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// ---- Start-up ------------------------------------------------------------------------------------

// Checks every entry against its file. Zero identifiers are dropped; an entry takes the identifier
// its file holds. False when an entry of a stored prop has no name or no readable file.
bool pmVerifyIndex(bool* changed)
{
    *changed = false;
    for (size_t i = 0; i < pmIndex.size();) {
        PmIndexRec& e = pmIndex[i];
        if (PmIsBuiltInID(e.id) && e.id.created == 0) {
            pmIndex.erase(pmIndex.begin() + long(i));
            *changed = true;
            continue;
        }
        if (!PmIsBuiltInID(e.id)) {
            std::string name = pmLocalName(e);
            if (name.empty())
                return false;
            std::vector<uint8_t> head;
            if (bool more = false; platform::ReadFileBounded(pmPropPath(name), kPmHeaderSize, &head, &more) != noErr)
                return false;
            PmPropID fileID;
            if (head.size() < kPmHeaderSize0 || !pmRecordID(head.data(), head.size(), &fileID))
                return false;
            if (!(fileID == e.id)) {
                e.id = fileID;
                *changed = true;
            }
        }
        ++i;
    }
    return true;
}

// Makes the local index again from the prop files of the folder (in name order), leaving out every
// file that is no valid record and every owner-bound prop of another community identity.
void pmRebuildIndex()
{
    uint32_t const identity = pmIdentityHash();
    pmIndex.clear();
    std::vector<std::string> names;
    if (DIR* dir = opendir(g_propsFolder.c_str())) {
        while (dirent* d = readdir(dir)) {
            std::string name = d->d_name;
            if (name.size() > 4 && name.size() <= kPmMaxName && name.compare(name.size() - 4, 4, ".prp") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (std::string const& name : names) {
        std::vector<uint8_t> bytes;
        if (platform::ReadFileBounded(pmPropPath(name), kPmMaxFileBytes, &bytes) != noErr)
            continue;
        Handle h = pmHandleOf(bytes);
        if (!h)
            break;
        PmPropRec rec;
        bool const ok = PmPropToHost(h) == noErr && PmReadHeader(h, &rec);
        DisposeHandle(h);
        if (!ok)
            continue;
        if ((rec.flags & kPmFlagOwnerBound) && rec.creatorHash != identity && rec.ownerHash != identity)
            continue;
        PmIndexRec e {};
        e.id = rec.id;
        pmSetLocalName(&e, name);
        pmIndex.push_back(e);
    }
}

// Appends an entry for each 'prop' resource not yet in the index, in resource order.
void pmAddBuiltIns()
{
    int16_t const n = CountResources(kPropType);
    for (int16_t i = 1; i <= n; ++i) {
        Handle res = GetIndResource(kPropType, i);
        if (!res)
            continue;
        Handle copy = res;
        OSErr err = HandToHand(&copy);
        ReleaseResource(res);
        if (err != noErr || !copy)
            continue;
        PmPropRec rec;
        bool const ok = PmPropToHost(copy) == noErr && PmReadHeader(copy, &rec);
        DisposeHandle(copy);
        if (!ok || PmHavePrp(rec.id))
            continue;
        PmIndexRec e {};
        e.id = rec.id;
        pmIndex.push_back(e);
    }
}

void pmOpenLocalIndex()
{
    DVF_FldrRef prefs {};
    std::string prefsPath;
    if (DVF_GetPrefsFolder(&prefs) != noErr || platform::DirIDToPath(prefs.dirID, &prefsPath) != noErr)
        return;
    std::string folder = prefsPath + "/Props";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "mkdir(%s): %s\n", folder.c_str(), std::strerror(errno));
        return;
    }
    g_propsFolder = folder;

    bool rebuilt = false;
    bool repaired = false;
    std::vector<uint8_t> bytes;
    OSErr err = platform::ReadFileBounded(pmPropPath(kLocalIndexName), kPmMaxFileBytes, &bytes);
    if (err == noErr && pmParseIndex(bytes, &pmIndex) && pmVerifyIndex(&repaired)) {
        // The index stands.
    } else if (err == noErr || err == fnfErr || err == ioErr || err == fsDataTooBigErr) {
        pmRebuildIndex();
        rebuilt = true;
    } else {
        pmIndex.clear();
        g_propsFolder.clear();
        return;
    }

    bool const imported = maPrefs && maPrefs->settings.builtinPropsImported;
    if (!imported || rebuilt) {
        pmAddBuiltIns();
        if (pmSaveIndex() == noErr && maPrefs && !imported) {
            maPrefs->settings.builtinPropsImported = 1;
            (void)maPrefs->Save(); // Ignored: the built-ins are never added twice anyway.
        }
    } else if (repaired) {
        (void)pmSaveIndex(); // Ignored: the index in memory is right; the next write tries again.
    }
}

void pmOpenCacheIndex()
{
    DVF_FldrRef cache {};
    std::string cachePath;
    if (CaGetCacheFolder(&cache) != noErr || platform::DirIDToPath(cache.dirID, &cachePath) != noErr)
        return;
    g_cacheIndexPath = cachePath + "/" + kCacheIndexName;
    std::vector<uint8_t> bytes;
    std::vector<PmIndexRec> entries;
    OSErr err = platform::ReadFileBounded(g_cacheIndexPath, kPmMaxFileBytes, &bytes);
    if (err == noErr && pmParseIndex(bytes, &entries, true)) {
        pmCacheIndex.assign(entries.begin(), entries.end());
        pmRebuildCacheSlots();
        if (pmCacheIndex.empty() && bytes.size() == 4 + kPmIndexRecSize)
            return;
        PmCacheReconcile();
        return;
    }
    if (err != noErr && err != fnfErr) {
        g_cacheIndexPath.clear();
        return;
    }
    pmCacheIndex.clear();
    pmRebuildCacheSlots();
    (void)pmSaveCacheIndex(); // Ignored: written again at its next change.
}

// ---- Fetching ------------------------------------------------------------------------------------

// What a fetch's completion needs: the identifier it asked for (entry numbers move) and the
// caller's refcon. The cache's refcon is a token into this table, so a late completion finds
// nothing rather than freed memory.
struct PmFetchRec {
    PmPropID id;
    uintptr_t refcon;
};
std::map<uintptr_t, PmFetchRec> g_fetches;
uintptr_t g_nextToken = 1;

// Set while PmGetPropByID asks the cache: a copy handed out at once is read into it.
Handle* g_atOnce = nullptr;
uintptr_t g_atOnceToken = 0;
bool g_atOnceEmpty = false;

uint32_t pmReceiveProp(CaRef ref, uintptr_t token, Boolean done, Boolean, int32_t error, char const* message)
{
    auto it = g_fetches.find(token);
    bool const atOnce = g_atOnce != nullptr && token == g_atOnceToken;
    if (error != 0 || !ref) {
        if (error != 0 && error != fnfErr && error != 404 && gPmLogError) {
            char text[600];
            if (message && *message)
                std::snprintf(text, sizeof text, "(%s) Downloading prop", message);
            else
                std::snprintf(text, sizeof text, "Downloading prop");
            gPmLogError(text);
        }
        if (done && it != g_fetches.end())
            g_fetches.erase(it);
        CaClose(ref);
        return 0;
    }
    if (it == g_fetches.end()) {
        CaClose(ref);
        return 0;
    }
    PmFetchRec const fetch = it->second;
    if (done)
        g_fetches.erase(it);

    uint32_t const size = CaGetFileSize(ref);
    std::vector<uint8_t> bytes(atOnce ? size : std::min<uint32_t>(size, uint32_t(kPmHeaderSize)));
    int32_t length = int32_t(bytes.size());
    OSErr readErr = bytes.empty() ? OSErr(noErr) : CaRead(ref, bytes.data(), &length);
    bytes.resize(size_t(std::max(length, 0)));
    CaClose(ref);
    if (atOnce && bytes.empty()) {
        g_atOnceEmpty = true;
        return 0;
    }
    PmPropID fileID;
    if (readErr != noErr || !pmRecordID(bytes.data(), bytes.size(), &fileID) || !(fileID == fetch.id))
        return uint32_t(-1); // Another prop's file (or none): the cache drops it.
    if (atOnce) {
        *g_atOnce = pmHandleOf(bytes);
        return 0;
    }
    if (gPmPropReceived)
        gPmPropReceived(fetch.refcon, fetch.id);
    return 0;
}

// The copy the download cache holds under name, read without asking any server (callers that
// only draw what is there): noErr with a new handle, fnfErr when none is held or it is another
// prop's file.
OSErr pmReadHeld(PmPropID const& id, std::string const& name, Handle* out)
{
    CaRef ref = 0;
    if (OSErr err = CaOpenHeld(name.c_str(), &ref); err != noErr)
        return fnfErr;
    std::vector<uint8_t> bytes(CaGetFileSize(ref));
    int32_t length = int32_t(bytes.size());
    OSErr readErr = bytes.empty() ? OSErr(noErr) : CaRead(ref, bytes.data(), &length);
    CaClose(ref);
    bytes.resize(size_t(std::max(length, 0)));
    PmPropID fileID;
    if (readErr != noErr || !pmRecordID(bytes.data(), bytes.size(), &fileID) || !(fileID == id))
        return fnfErr;
    *out = pmHandleOf(bytes);
    return *out ? noErr : memFullErr;
}

// Asks the download cache for a prop file under its name. With out, a copy handed out at once is
// read into *out.
OSErr pmFetch(PmPropID const& id, char const* baseURL, std::string const& name, uintptr_t refcon, bool refresh,
    Handle* out)
{
    if (!baseURL || !*baseURL)
        return out ? pmReadHeld(id, name, out) : OSErr(fnfErr);
    std::string url = std::string(baseURL) + name;
    uintptr_t const token = g_nextToken++;
    g_fetches[token] = PmFetchRec { id, refcon };
    uint8_t pending = 0;
    g_atOnce = out;
    g_atOnceToken = token;
    g_atOnceEmpty = false;
    OSErr err = CaOpen(kDlProp, url.c_str(), nullptr, pmReceiveProp, nullptr, nullptr, token, name.c_str(), &pending,
        refresh, false);
    g_atOnce = nullptr;
    g_atOnceToken = 0;
    if (err != noErr || !pending)
        g_fetches.erase(token);
    if (err != noErr || !out)
        return err;
    if (*out)
        return noErr;
    if (g_atOnceEmpty)
        return paramErr;
    return fnfErr;
}

}

// ---- The interface -------------------------------------------------------------------------------

OSErr PmInit()
{
    if (g_inited)
        return noErr;
    g_inited = true;
    ++g_epoch;
    g_lastTickUsed = 0;
    pmOpenLocalIndex();
    pmOpenCacheIndex();
    gCaZapListener = PmCacheReconcile;
    return noErr;
}

void PmTerminate()
{
    ++g_epoch;
    if (gCaZapListener == PmCacheReconcile)
        gCaZapListener = nullptr;
    if (g_cacheDirty)
        (void)pmSaveCacheIndex(); // Ignored: nothing is left to try again; entries are only lost.
    g_cacheDirty = false;
    pmIndex.clear();
    pmIndex.shrink_to_fit();
    pmCacheIndex.clear();
    pmCacheIndex.shrink_to_fit();
    g_cacheSlots.clear();
    g_cacheFirstSerial = 0;
    g_fetches.clear();
    g_propsFolder.clear();
    g_cacheIndexPath.clear();
    g_inited = false;
}

uint16_t PmNumFaves() { return uint16_t(pmIndex.size()); }

OSErr PmGetIdxProp(int index, Handle* out)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    if (index < 0 || size_t(index) >= pmIndex.size())
        return paramErr;
    PmIndexRec const& e = pmIndex[size_t(index)];
    if (PmIsBuiltInID(e.id)) {
        Handle res = GetResource(kPropType, int16_t(kPmFirstBuiltIn + int(e.id.created & 0xFFFF)));
        if (!res)
            return ResError() != noErr ? ResError() : OSErr(fnfErr);
        Handle copy = res;
        OSErr err = HandToHand(&copy);
        ReleaseResource(res);
        if (err != noErr)
            return err;
        *out = copy;
        return noErr;
    }
    std::string name = pmLocalName(e);
    if (name.empty())
        return fnfErr;
    std::vector<uint8_t> bytes;
    if (OSErr err = platform::ReadFileBounded(pmPropPath(name), kPmMaxFileBytes, &bytes); err != noErr)
        return err;
    if (bytes.empty())
        return fnfErr;
    *out = pmHandleOf(bytes);
    return *out ? noErr : memFullErr;
}

bool PmIsIdxMemPrp(int index)
{
    return index >= 0 && size_t(index) < pmIndex.size() && !PmIsBuiltInID(pmIndex[size_t(index)].id);
}

bool PmIsIdxEditable(int index)
{
    Handle h = nullptr;
    if (PmGetIdxProp(index, &h) != noErr)
        return false;
    PmPropRec rec;
    bool const ok = PmPropToHost(h) == noErr && PmReadHeader(h, &rec);
    DisposeHandle(h);
    return ok && !((rec.flags & kPmFlagOwnerBound) && rec.ownerHash != 0);
}

bool PmHavePrp(PmPropID const& id)
{
    return std::any_of(pmIndex.begin(), pmIndex.end(), [&](PmIndexRec const& e) { return e.id == id; });
}

bool PmIsFave(PmPropID const& id)
{
    for (size_t i = 0; i < pmIndex.size(); ++i) {
        Handle h = nullptr;
        if (PmGetIdxProp(int(i), &h) != noErr)
            continue;
        PmPropID fileID;
        bool const same = pmRecordID(reinterpret_cast<uint8_t*>(*h), size_t(GetHandleSize(h)), &fileID) && fileID == id;
        DisposeHandle(h);
        if (same)
            return true;
    }
    return false;
}

namespace {

// A new identifier: this installation's creator part and the first second from now that no entry
// of the local index has (advanced, never waited for).
PmPropID pmNewID()
{
    PmPropID id {};
    if (maPrefs)
        std::memcpy(id.creator, maPrefs->settings.installID, sizeof id.creator);
    id.created = pmDateTime();
    while (PmHavePrp(id))
        ++id.created;
    return id;
}

void pmSetRecordID(Handle record, PmPropID const& id)
{
    std::memcpy(reinterpret_cast<uint8_t*>(*record) + 4, &id, sizeof id);
}

}

OSErr PmNewProp(Handle record, bool force)
{
    if (!record || !*record)
        return paramErr;
    if (OSErr err = PmCheckRecord(reinterpret_cast<uint8_t*>(*record), size_t(GetHandleSize(record)), true); err != noErr)
        return err;
    if (g_propsFolder.empty())
        return fnfErr;
    PmPropRec rec;
    (void)PmReadHeader(record, &rec); // Checked above.
    if (force || PmIsFave(rec.id))
        pmSetRecordID(record, pmNewID());
    (void)PmReadHeader(record, &rec);

    // The file's name comes from the tick count; a name already taken (two props in one tick, or
    // an earlier run's file) takes the next value.
    uint32_t tick = pmTicks();
    if (g_lastTickUsed && tick - g_lastTickUsed - 1 > 0x7FFFFFFFu)
        tick = g_lastTickUsed + 1; // Names of this tick are taken already: skip past them at once.
    std::string name;
    int fd = -1;
    for (int tries = 0; tries < 1000 && fd < 0; ++tries, ++tick) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%lx.prp", static_cast<unsigned long>(tick));
        name = buf;
        fd = open(pmPropPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return platform::ErrnoToOSErr(errno);
    }
    if (fd < 0)
        return dupFNErr;
    close(fd);
    g_lastTickUsed = tick - 1;

    PmHostToProp(record);
    // The prop file and the index share the folder: the index's write syncs it once for both
    // renames, so neither returns before both names are on the disk.
    platform::AtomicWriteRec how;
    how.syncFolder = false;
    OSErr err = platform::WriteFileAtomic(pmPropPath(name), *record, size_t(GetHandleSize(record)), how);
    if (err != noErr) {
        unlink(pmPropPath(name).c_str());
        return err;
    }
    PmIndexRec e {};
    e.id = rec.id;
    pmSetLocalName(&e, name);
    pmIndex.insert(pmIndex.begin(), e);
    return pmSaveIndex();
}

OSErr PmSaveProp(int index, Handle record)
{
    if (!record || !*record || index < 0 || size_t(index) >= pmIndex.size())
        return paramErr;
    if (OSErr err = PmCheckRecord(reinterpret_cast<uint8_t*>(*record), size_t(GetHandleSize(record)), true); err != noErr)
        return err;
    std::string name = pmLocalName(pmIndex[size_t(index)]);
    if (name.empty())
        return paramErr; // A built-in prop has no file to replace.
    PmPropID id = pmNewID();
    pmSetRecordID(record, id);
    pmIndex[size_t(index)].id = id;
    PmHostToProp(record);
    return platform::WriteFileAtomic(pmPropPath(name), *record, size_t(GetHandleSize(record)));
}

OSErr PmDelete(int index)
{
    if (pmIndex.empty())
        return noErr;
    if (index < 0 || size_t(index) >= pmIndex.size())
        return paramErr;
    std::string name = pmLocalName(pmIndex[size_t(index)]);
    if (!name.empty())
        (void)unlink(pmPropPath(name).c_str()); // Ignored: a file already gone is what was wanted.
    pmIndex.erase(pmIndex.begin() + index);
    return pmSaveIndex();
}

OSErr PmGetPropByID(PmPropID const& id, char const* baseURL, char const* fileName, Handle* out, uintptr_t refcon)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    // Built-in props come from the resource file.
    if (PmIsBuiltInID(id)) {
        Handle res = GetResource(kPropType, int16_t(kPmFirstBuiltIn + int(id.created & 0xFFFF)));
        if (!res)
            return ResError() != noErr ? ResError() : OSErr(fnfErr);
        Handle copy = res;
        OSErr err = HandToHand(&copy);
        ReleaseResource(res);
        if (err == noErr)
            *out = copy;
        return err;
    }
    // The user's own.
    for (size_t i = 0; i < pmIndex.size(); ++i) {
        if (pmIndex[i].id == id && PmGetIdxProp(int(i), out) == noErr)
            return noErr;
    }
    // A name that does not fit an entry would be cut into another file's name.
    std::string const given = fileName ? fileName : "";
    if (given.size() > kPmMaxName)
        return fnfErr;
    // Another user's, already known.
    if (PmIndexRec* e = pmFindCacheEntry(id)) {
        if (pmCacheName(*e).empty() && !given.empty()) {
            pmSetCacheName(e, given);
            pmCacheChanged(false);
        }
        std::string name = pmCacheName(*e);
        if (name.empty())
            return fnfErr;
        return pmFetch(id, baseURL, name, refcon, false, out);
    }
    // Not known yet.
    PmIndexRec e {};
    e.id = id;
    pmSetCacheName(&e, given);
    (void)pmAppendCacheEntry(e);
    pmCacheChanged(given.empty());
    if (!baseURL || !*baseURL || given.empty())
        return fnfErr;
    return pmFetch(id, baseURL, given, refcon, false, out);
}

OSErr PmUpdateProp(PmPropID const& id, char const* baseURL, char const* fileName, uintptr_t refcon)
{
    std::string const given = fileName ? fileName : "";
    if (given.size() > kPmMaxName)
        return fnfErr;
    PmIndexRec* e = pmFindCacheEntry(id);
    if (e && !given.empty()) {
        pmSetCacheName(e, given);
        pmCacheChanged(false);
    } else if (!e) {
        PmIndexRec rec {};
        rec.id = id;
        pmSetCacheName(&rec, given);
        e = pmAppendCacheEntry(rec);
        pmCacheChanged(given.empty());
    }
    std::string name = pmCacheName(*e);
    if (name.empty())
        return fnfErr;
    return pmFetch(id, baseURL, name, refcon, true, nullptr);
}

void PmCacheReconcile()
{
    // One pass keeping the order: dropping entries one by one would move the rest each time.
    std::erase_if(pmCacheIndex, [](PmIndexRec const& e) {
        std::string name = pmCacheName(e);
        return name.empty() || !CaCheckFile(name.c_str());
    });
    pmRebuildCacheSlots();
    pmCacheChanged(false);
}

namespace props {

uint32_t PmStoreEpoch()
{
    return g_epoch;
}

PmIndexRec const* PmLocalIndex(uint16_t* count)
{
    *count = uint16_t(pmIndex.size());
    return pmIndex.data();
}

std::vector<PmIndexRec> PmCacheIndex()
{
    return std::vector<PmIndexRec>(pmCacheIndex.begin(), pmCacheIndex.end());
}

uint32_t PmCacheIndexWrites()
{
    return g_cacheWrites;
}

PmCacheIndexBatch::PmCacheIndexBatch()
{
    ++g_cacheBatchDepth;
}

PmCacheIndexBatch::~PmCacheIndexBatch()
{
    // Batches nest as scopes do: more ends than beginnings would write the index inside a batch.
    if (!BRELM_VERIFY(g_cacheBatchDepth > 0, "PmCacheIndexBatch: ended more often than begun"))
        return;
    if (--g_cacheBatchDepth == 0 && g_cacheDirty)
        (void)pmSaveCacheIndex(); // Ignored: the index in memory is right; the next write tries again.
}

uint32_t PmDateTime()
{
    return pmDateTime();
}

}
