/*
 * Supplies the toolbox's pointer and handle blocks on top of the C heap, plus a figure for
 * available memory. A pointer block carries its size in a header just in front of it. A handle is
 * the address of a small master record that points to a separately allocated block, so the block
 * can move on a resize while the handle stays the same. Live master records sit in one
 * mutex-guarded set, which the handle calls consult before they read a record. Allocation and
 * sizing calls leave their result in a per-thread error code, so MemError must be read on the same
 * thread before the next such call.
 */
#include "platform/memory/memory.h"
#include "platform/verify.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

namespace {

thread_local OSErr tMemError = noErr;
// Bytes FreeMem reports instead of measuring; negative means no override.
std::atomic<long> gFreeMemOverride { -1 };

constexpr uint32_t kHandleTag = 0x48646c21; // "Hdl!"
constexpr uint32_t kDeadTag = 0x44656164;   // "Dead"
constexpr uint32_t kPtrTag = 0x50747221;    // "Ptr!"

// The master record of a handle. Its first field is the master pointer, so the handle (a pointer
// to the master pointer) is also a pointer to the record.
struct MasterRec {
    // Null for an emptied handle, which stays live; a zero-length block is non-null.
    char* block;
    Size size;
    uint32_t tag;
    SInt8 state;
};
// Master's cast and the &master->block returned by the allocators both rely on this offset being
// 0.
static_assert(offsetof(MasterRec, block) == 0);

// The header in front of every pointer block, aligned so the block itself stays max-aligned.
struct alignas(std::max_align_t) PtrHeader {
    Size size;
    uint32_t tag;
};

// As an SInt8 this is -128; sign extension leaves bit 7 as the lowest set bit, so masking state
// with it still tests the lock alone.
constexpr SInt8 kLockedBit = 0x80;
constexpr SInt8 kPurgeBit = 0x40;

// Zero and exactly kMaxBlockSize both pass.
OSErr CheckSize(Size size)
{
    if (size < 0)
        return paramErr;
    if (size > kMaxBlockSize)
        return memFullErr;
    return noErr;
}

// Only casts, so the handle must be checked as live before the result is dereferenced.
MasterRec* Master(Handle h)
{
    return reinterpret_cast<MasterRec*>(h);
}

// The master records that are alive. A handle is checked against this table before anything
// behind it is read, so a disposed or foreign handle is refused without touching freed memory
// (any thread may make and dispose handles).
struct LiveHandles {
    std::mutex lock;
    std::unordered_set<MasterRec const*> masters;
};

LiveHandles& Live()
{
    static LiveHandles* live = new LiveHandles; // Never destroyed: handles outlive static teardown.
    return *live;
}

void NoteBorn(MasterRec const* master)
{
    LiveHandles& live = Live();
    std::lock_guard guard(live.lock);
    live.masters.insert(master);
}

// Forgets a master record; false when it was not alive.
bool NoteDead(MasterRec const* master)
{
    LiveHandles& live = Live();
    std::lock_guard guard(live.lock);
    return live.masters.erase(master) == 1;
}

bool IsHandle(Handle h)
{
    if (!h)
        return false;
    LiveHandles& live = Live();
    std::lock_guard guard(live.lock);
    return live.masters.count(Master(h)) == 1;
}

PtrHeader* Header(Ptr p)
{
    return reinterpret_cast<PtrHeader*>(p) - 1;
}

// Returns the address just past the header; Header steps back by the same amount to find it again.
Ptr AllocPtr(Size size, bool clear)
{
    if (OSErr err = CheckSize(size); err != noErr) {
        tMemError = err;
        return nullptr;
    }
    void* raw = clear ? calloc(1, sizeof(PtrHeader) + size_t(size)) : malloc(sizeof(PtrHeader) + size_t(size));
    if (!raw) {
        tMemError = memFullErr;
        return nullptr;
    }
    auto* header = static_cast<PtrHeader*>(raw);
    header->size = size;
    header->tag = kPtrTag;
    tMemError = noErr;
    return reinterpret_cast<Ptr>(header + 1);
}

Handle AllocHandle(Size size, bool clear)
{
    if (OSErr err = CheckSize(size); err != noErr) {
        tMemError = err;
        return nullptr;
    }
    auto* master = static_cast<MasterRec*>(calloc(1, sizeof(MasterRec)));
    if (!master) {
        tMemError = memFullErr;
        return nullptr;
    }
    // The extra byte makes a zero-length request yield a real block, keeping it distinct from an
    // emptied handle.
    master->block = static_cast<char*>(clear ? calloc(1, size_t(size) + 1) : malloc(size_t(size) + 1));
    if (!master->block) {
        free(master);
        tMemError = memFullErr;
        return nullptr;
    }
    master->size = size;
    master->tag = kHandleTag;
    // Registered last, once every field is set, so a failed allocation leaves nothing in the set.
    NoteBorn(master);
    tMemError = noErr;
    return &master->block;
}

}

OSErr MemError()
{
    return tMemError;
}

Ptr NewPtr(Size size)
{
    return AllocPtr(size, false);
}

Ptr NewPtrClear(Size size)
{
    return AllocPtr(size, true);
}

// Null is accepted with noErr. Any other p must be the exact address NewPtr returned, because the
// tag is read from the bytes in front of it.
void DisposePtr(Ptr p)
{
    tMemError = noErr;
    if (!p)
        return;
    PtrHeader* header = Header(p);
    if (header->tag != kPtrTag) {
        tMemError = paramErr;
        return;
    }
    header->tag = kDeadTag;
    free(header);
}

Size GetPtrSize(Ptr p)
{
    if (!p || Header(p)->tag != kPtrTag) {
        tMemError = nilHandleErr;
        return 0;
    }
    tMemError = noErr;
    return Header(p)->size;
}

Handle NewHandle(Size size)
{
    return AllocHandle(size, false);
}

Handle NewHandleClear(Size size)
{
    return AllocHandle(size, true);
}

// Makes a master record with no block; SetHandleSize can give it one later.
Handle NewEmptyHandle()
{
    auto* master = static_cast<MasterRec*>(calloc(1, sizeof(MasterRec)));
    if (!master) {
        tMemError = memFullErr;
        return nullptr;
    }
    master->tag = kHandleTag;
    NoteBorn(master);
    tMemError = noErr;
    return &master->block;
}

void DisposeHandle(Handle h)
{
    tMemError = noErr;
    if (!h)
        return;
    MasterRec* master = Master(h);
    // Checking and removing happen under one lock, so if two threads dispose the same handle only
    // one goes on to free it. Removal also comes before the free: otherwise a new handle could
    // reuse the address and lose its entry.
    if (!BRELM_VERIFY(NoteDead(master), "DisposeHandle: not a live handle")) {
        tMemError = nilHandleErr;
        return;
    }
    free(master->block);
    master->block = nullptr;
    master->tag = kDeadTag;
    free(master);
}

Size GetHandleSize(Handle h)
{
    if (!IsHandle(h)) {
        tMemError = nilHandleErr;
        return 0;
    }
    tMemError = noErr;
    // An emptied handle reports 0 with noErr, whereas a handle that is not live reports 0 with
    // nilHandleErr.
    return Master(h)->block ? Master(h)->size : 0;
}

void SetHandleSize(Handle h, Size size)
{
    if (!IsHandle(h)) {
        tMemError = nilHandleErr;
        return;
    }
    if (OSErr err = CheckSize(size); err != noErr) {
        tMemError = err;
        return;
    }
    MasterRec* master = Master(h);
    Size old = master->block ? master->size : 0;
    // Only growth of an existing block is refused; a locked handle that has been emptied can still
    // be given a block.
    if (master->block && size != old && (master->state & kLockedBit) && size > old) {
        tMemError = memLockedErr; // A locked block may shrink but never move.
        return;
    }
    // With a null block, realloc allocates afresh. The extra byte also keeps a resize to 0 from
    // being a zero-size realloc. On failure the old block and size remain in force.
    auto* grown = static_cast<char*>(realloc(master->block, size_t(size) + 1));
    if (!grown) {
        tMemError = memFullErr;
        return;
    }
    // Growing from 10 to 16 bytes clears bytes 10 to 15.
    if (size > old)
        memset(grown + old, 0, size_t(size - old));
    master->block = grown;
    master->size = size;
    tMemError = noErr;
}

// Frees the block but keeps the handle live and its state bits unchanged, even when it is locked.
void EmptyHandle(Handle h)
{
    if (!IsHandle(h)) {
        tMemError = nilHandleErr;
        return;
    }
    free(Master(h)->block);
    Master(h)->block = nullptr;
    Master(h)->size = 0;
    tMemError = noErr;
}

// Locks are not counted: one HUnlock undoes several HLocks. Neither call changes MemError.
void HLock(Handle h)
{
    if (IsHandle(h))
        Master(h)->state |= kLockedBit;
}

void HUnlock(Handle h)
{
    if (IsHandle(h))
        Master(h)->state &= SInt8(~kLockedBit);
}

// Replaces *h with an unlocked copy and leaves the original for its other owners to dispose. On
// failure *h is unchanged.
OSErr HandToHand(Handle* h)
{
    if (!h || !IsHandle(*h))
        return tMemError = nilHandleErr;
    Size size = GetHandleSize(*h);
    Handle copy = NewHandle(size);
    if (!copy)
        return tMemError;
    if (size)
        memcpy(*copy, **h, size_t(size));
    *h = copy;
    return tMemError = noErr;
}

OSErr PtrToHand(void const* src, Handle* dst, Size size)
{
    Handle h = NewHandle(size);
    if (!h)
        return tMemError;
    if (size)
        memcpy(*h, src, size_t(size));
    *dst = h;
    return tMemError = noErr;
}

// Appends size bytes from src. The resize may move dst's block, so src must not point into it.
OSErr PtrAndHand(void const* src, Handle dst, Size size)
{
    if (!IsHandle(dst))
        return tMemError = nilHandleErr;
    if (OSErr err = CheckSize(size); err != noErr)
        return tMemError = err;
    Size old = GetHandleSize(dst);
    // Subtracting avoids overflowing Size, which old + size could do before the comparison.
    if (Size(kMaxBlockSize) - old < size)
        return tMemError = memFullErr;
    SetHandleSize(dst, old + size);
    if (tMemError != noErr)
        return tMemError;
    if (size)
        memcpy(*dst + old, src, size_t(size));
    return noErr;
}

OSErr HandAndHand(Handle src, Handle dst)
{
    if (!IsHandle(src))
        return tMemError = nilHandleErr;
    Size size = GetHandleSize(src);
    if (src == dst) {
        // Appending a handle to itself: copy first, the resize may move the block.
        platform::UniquePtr copy(NewPtr(size));
        if (!copy)
            return tMemError;
        memcpy(copy.get(), *src, size_t(size));
        return PtrAndHand(copy.get(), dst, size);
    }
    return PtrAndHand(*src, dst, size);
}

// Overlapping ranges are allowed; a zero or negative size does nothing.
void BlockMove(void const* src, void* dst, Size size)
{
    if (size > 0)
        memmove(dst, src, size_t(size));
}

void BlockMoveData(void const* src, void* dst, Size size)
{
    BlockMove(src, dst, size);
}

// Reads the system's available memory. The main loop asks on every pass (about a thousand times
// a second) and the figure moves slowly, so a reading serves for a quarter of a second.
long FreeMem()
{
    long pinned = gFreeMemOverride.load();
    if (pinned >= 0)
        return pinned;
    static std::atomic<long> cached { -1 };
    static std::atomic<int64_t> readAtMs { 0 };
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    // The initial -1 forces a first reading. A reading taken at 1000 ms serves through 1249 ms.
    if (long value = cached.load(); value >= 0 && now - readAtMs.load() < 250)
        return value;
    long long avail = 0;
    if (FILE* f = fopen("/proc/meminfo", "r")) {
        char line[128];
        while (fgets(line, sizeof line, f)) {
            long long kb;
            if (sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
                avail = kb * 1024;
                break;
            }
        }
        fclose(f);
    }
    // Falls back to the free physical pages when the file cannot be opened or has no matching
    // line.
    if (avail <= 0)
        avail = (long long)sysconf(_SC_AVPHYS_PAGES) * sysconf(_SC_PAGESIZE);
    // Capped at 2,147,483,647: 8,000,000 kB gives 8,192,000,000 bytes and is reported as the cap.
    long value = long(avail > 0x7fffffffLL ? 0x7fffffffLL : avail);
    cached.store(value);
    readAtMs.store(now);
    return value;
}

namespace platform {

// Zero or more pins FreeMem to that figure; a negative value returns it to measuring.
void SetFreeMemOverride(long bytes)
{
    gFreeMemOverride = bytes;
}

// True for an emptied handle as well, false for null.
bool IsValidHandle(Handle h)
{
    return IsHandle(h);
}

}
