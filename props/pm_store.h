#pragma once
// The prop store: the user's own props, the built-in props of the resource file, and the index of
// other users' props fetched through the download cache. Main thread only.
//
// Files:
//   Props/ in the preferences folder ($XDG_CONFIG_HOME/brelm/Props), made when missing
//   Props/props.idx     the local index: u32 big-endian count, then count entries
//   Props/<hex>.prp     one big-endian prop record, the whole file; named "%lx" of the tick count
//   propcache.idx       in the cache folder: u32 big-endian count, then the entries; an empty index
//                       keeps one zeroed entry's room (60 bytes)
// An index entry (56 bytes):
//   offset size field
//   0      20   PmPropID, big-endian
//   20     36   name: in props.idx a length byte and at most 35 characters (the file in Props/,
//               empty for a built-in prop); in propcache.idx a C string (the file's name on the
//               world's prop server, also its key in the download cache)
// Both indexes are written whole and atomically. Entries past the file's length are never read:
// a damaged props.idx is rebuilt from the folder, a damaged propcache.idx emptied.
//
// propcache.idx holds at most kPmMaxCacheEntries entries (what the in-memory count can say): a new
// entry past that drops the oldest, and a longer file keeps its newest entries. A world can name
// thousands of new props in one message, so its changes are written once per batch (one message),
// not once per entry; an entry without a name (dropped at the next start anyway) waits for the
// next write, and PmTerminate writes what is pending.
//
// Results are the Mac codes: noErr, fnfErr (not found, or a download pending), paramErr (bad index
// or record), memFullErr, file errors.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"
#include "props/pm_propid.h"
#include "props/pm_record.h"

#include <cstdint>
#include <functional>
#include <vector>

constexpr size_t kPmIndexRecSize = 56;
constexpr size_t kPmNameField = 36;
constexpr size_t kPmMaxName = 35;
constexpr int16_t kPmFirstBuiltIn = 1399; // 'prop' resource number of built-in prop 0.
constexpr size_t kPmMaxCacheEntries = 0xFFFF;

// One entry of either index, in memory (identifier in host order). The name is the field's raw
// bytes: a Pascal string in the local index, a C string in the prop cache index.
struct PmIndexRec {
    PmPropID id;
    uint8_t name[kPmNameField];
};

// Opens both indexes: verifies props.idx (rebuilding it from the folder when it is missing,
// damaged or names a missing file), appends the built-in props once, and drops the prop cache
// entries the download cache no longer holds. Call after CaInit. Always noErr; a store that cannot
// be opened stays empty.
[[nodiscard]] OSErr PmInit();
void PmTerminate();

uint16_t PmNumFaves();
// A new handle (the caller's) with the big-endian record of local prop index (from its file or,
// for a built-in prop, its resource). paramErr out of range; fnfErr when nothing was read.
[[nodiscard]] OSErr PmGetIdxProp(int index, Handle* out);
// Whether local prop index has a file (false for built-in props and indexes out of range).
bool PmIsIdxMemPrp(int index);
// False when the prop cannot be read or is owner-bound with an owner set.
bool PmIsIdxEditable(int index);
// Whether the local index has an entry with this identifier.
bool PmHavePrp(PmPropID const& id);
// Whether a local prop, as read from its file or resource, has this identifier.
bool PmIsFave(PmPropID const& id);

// Adds a host-order record to the store, newest first. It takes a new identifier (this
// installation's creator part, the first free second from now) when force is set or its
// identifier is already stored. Once its file is written the handle holds the record big-endian
// (paramErr for a bad record leaves it untouched). Result: the file's or the index's.
[[nodiscard]] OSErr PmNewProp(Handle record, bool force);
// Replaces local prop index (which must have a file) by a host-order record under a new
// identifier; the index file is repaired by the next index write or start-up.
[[nodiscard]] OSErr PmSaveProp(int index, Handle record);
// Deletes local prop index with its file. noErr at once for an empty store; paramErr out of range.
[[nodiscard]] OSErr PmDelete(int index);

// Finds any prop: a built-in one, a local one, or another user's through the download cache
// (class 2, URL baseURL + fileName, keyed by the file name). noErr with a new big-endian record
// in *out; fnfErr while it is fetched (the arrival calls the received hook with refcon) or when
// there is nothing to fetch; the cache's error otherwise. A file name over 35 characters is
// neither stored nor fetched. Without a base URL no server is asked: another user's prop is read
// from the copy the cache holds (fnfErr when there is none).
[[nodiscard]] OSErr PmGetPropByID(PmPropID const& id, char const* baseURL, char const* fileName, Handle* out,
    uintptr_t refcon);
// Fetches another user's prop again in full (a newer version); the arrival calls the received
// hook. fnfErr when the prop has no name to fetch by.
[[nodiscard]] OSErr PmUpdateProp(PmPropID const& id, char const* baseURL, char const* fileName, uintptr_t refcon);
// Drops the prop cache entries whose key the download cache no longer holds, and rewrites the file.
void PmCacheReconcile();

// Told of each fetched record whose identifier matched (the worn props set it).
extern void (*gPmPropReceived)(uintptr_t refcon, PmPropID const& id);
// Logs a download error to the active chat window (start-up sets it).
extern void (*gPmLogError)(char const* text);

namespace props {

// Changes whenever the store is opened or closed: what a caller kept of its props (decoded
// pictures) is stale once it differs.
uint32_t PmStoreEpoch();

// Holds the writes of propcache.idx while it lives: the changes made meanwhile are written once,
// when the outermost batch ends (a message that names many props costs one write). Main thread.
class PmCacheIndexBatch {
public:
    PmCacheIndexBatch();
    ~PmCacheIndexBatch();
    PmCacheIndexBatch(PmCacheIndexBatch const&) = delete;
    PmCacheIndexBatch& operator=(PmCacheIndexBatch const&) = delete;
};

// The entries in memory, for tests and benchmarks.
PmIndexRec const* PmLocalIndex(uint16_t* count);
std::vector<PmIndexRec> PmCacheIndex();
// How often propcache.idx has been written in this process.
uint32_t PmCacheIndexWrites();
// Seconds since 1904 by the store's clock (the program's one clock, which tests set).
uint32_t PmDateTime();

}
