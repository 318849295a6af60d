// The resource manager: a chain of compiled resource tables, searched from the current one down
// to the application's. Tables are read through bounds-checked accessors only; nothing in them
// (counts, offsets, lengths) is trusted before it has been checked against the table's size.

#include "platform/resource/resource.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Finds resources in big-endian tables held in memory and hands out a shared handle for each.
// rsParse checks a table and builds its index; RegisterResourceData puts the application's table
// at the bottom of the chain, and OpenResourceData puts others on top and makes them current. A
// lookup walks rsSearchOrder, and rsLoad copies the bytes into a handle on first use. Table bytes
// are not copied at registration, so they must outlive their place in the chain. Work on the
// shared state is done under one recursive mutex, and lookups leave their result in a per-thread
// error.
uint32_t rsReadU32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t rsReadU16(uint8_t const* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// The offset and length locate the data from the start of the table; rsParse has checked that they
// stay inside it. The name is a copy, the data is not.
struct RsEntry {
    ResType type;
    int16_t id;
    std::string name; // Raw Mac Roman bytes, at most 255.
    uint32_t offset;
    uint32_t length;
};

struct RsFile {
    int16_t refNum;
    // Borrowed from the caller and never freed here; rsLoad still reads it long after parsing.
    uint8_t const* data;
    size_t size;
    std::vector<RsEntry> entries; // Index order.
    // Holds indices into entries, not pointers, so it stays right when entries grows or the RsFile
    // is moved within the chain.
    std::map<std::pair<ResType, int16_t>, size_t> byKey;
    std::map<std::pair<ResType, int16_t>, Handle> loaded; // The one shared handle per resource.
};

// The way back from a handle to its resource. Each record here has a partner in the loaded map of
// its file, and the two must be added and removed together.
struct RsLoadedInfo {
    int16_t refNum;
    ResType type;
    int16_t id;
};

constexpr int16_t kAppRefNum = 1;

struct RsState {
    // Recursive because calls nest: GetIndString holds it while GetResource takes it again.
    std::recursive_mutex mutex;
    std::vector<RsFile> files; // Chain: index 0 is the application's table; later ones sit on top.
    std::map<Handle, RsLoadedInfo> handles;
    // 0 means that no table is current; searches then find nothing.
    int16_t current = 0;
    int16_t nextRefNum = kAppRefNum + 1;
};

// The result of this thread's last Resource Manager call.
thread_local OSErr tResError = noErr;

RsState& rsState()
{
    static RsState* state = new RsState; // Never destroyed: resources may be read during exit.
    return *state;
}

// Parses a table into file; mapReadErr on any inconsistency.
OSErr rsParse(uint8_t const* data, size_t size, RsFile& file)
{
    using platform::kResourceEntrySize;
    using platform::kResourceHeaderSize;
    // The header must be whole before any field in it is read. A failure further down can leave
    // file half filled, so callers parse into a local record and drop it on error.
    if (!data || size < kResourceHeaderSize)
        return mapReadErr;
    if (rsReadU32(data) != platform::kResourceTableMagic || rsReadU16(data + 4) != platform::kResourceTableVersion)
        return mapReadErr;
    uint32_t count = rsReadU32(data + 8);
    if (count > platform::kMaxResourceEntries)
        return mapReadErr;
    // Dividing the room that is left avoids multiplying a count taken from the table. The
    // subtraction cannot go below zero, since size was checked above.
    if ((size - kResourceHeaderSize) / kResourceEntrySize < count)
        return mapReadErr;
    file.data = data;
    file.size = size;
    file.entries.clear();
    file.byKey.clear();
    file.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t const* e = data + kResourceHeaderSize + size_t(i) * kResourceEntrySize;
        RsEntry entry;
        entry.type = rsReadU32(e);
        // Ids are signed: the bytes FF FF give -1.
        entry.id = int16_t(rsReadU16(e + 4));
        uint8_t nameLength = e[6];
        uint32_t nameOffset = rsReadU32(e + 8);
        entry.offset = rsReadU32(e + 12);
        entry.length = rsReadU32(e + 16);
        // Written as a subtraction because a 32-bit sum could wrap: offset 0xFFFFFFF0 plus length
        // 0x20 would come out as 0x10 and seem to fit. The first test keeps size - nameOffset from
        // going below zero.
        if (nameOffset > size || nameLength > size - nameOffset)
            return mapReadErr;
        if (entry.offset > size || entry.length > size - entry.offset)
            return mapReadErr;
        // rsLoad passes this length to NewHandle as a Size, so one above the largest block is
        // refused now, not at load time.
        if (entry.length > uint32_t(kMaxBlockSize))
            return mapReadErr;
        entry.name.assign(reinterpret_cast<char const*>(data + nameOffset), nameLength);
        // A type and id that occur twice make the whole table invalid. The size before push_back
        // is the index this entry is about to get.
        if (!file.byKey.emplace(std::make_pair(entry.type, entry.id), file.entries.size()).second)
            return mapReadErr;
        file.entries.push_back(std::move(entry));
    }
    return noErr;
}

// The pointer leads into the files vector, so it holds only while the lock is held and no table is
// added or removed.
RsFile* rsFindFile(int16_t refNum)
{
    for (auto& f : rsState().files)
        if (f.refNum == refNum)
            return &f;
    return nullptr;
}

// The files to search: the current one and those below it, top first; only the current one
// when oneDeep is set.
std::vector<RsFile*> rsSearchOrder(bool oneDeep)
{
    // With tables 1, 2 and 3 opened in that order and 2 current, the order is 2, 1; table 3 is
    // skipped although it lies on top. With oneDeep it is 2 alone, and with no current table the
    // list is empty.
    auto& st = rsState();
    std::vector<RsFile*> order;
    int start = -1;
    for (int i = int(st.files.size()) - 1; i >= 0; --i)
        if (st.files[size_t(i)].refNum == st.current)
            start = i;
    for (int i = start; i >= 0; --i) {
        order.push_back(&st.files[size_t(i)]);
        if (oneDeep)
            break;
    }
    return order;
}

// Gives the same handle for every lookup until the resource is released or detached, or its table
// closed. The caller must hold the lock.
Handle rsLoad(RsFile& file, size_t index)
{
    auto& st = rsState();
    RsEntry const& e = file.entries[index];
    auto key = std::make_pair(e.type, e.id);
    if (auto it = file.loaded.find(key); it != file.loaded.end())
        return it->second;
    Handle h = NewHandle(Size(e.length));
    if (!h) {
        // Replaces the noErr the caller set before searching, so a failed allocation is not
        // reported as a missing resource.
        tResError = MemError();
        return nullptr;
    }
    // An empty resource still gets a handle; there is just nothing to copy.
    if (e.length)
        std::memcpy(*h, file.data + e.offset, e.length);
    file.loaded.emplace(key, h);
    st.handles.emplace(h, RsLoadedInfo { file.refNum, e.type, e.id });
    return h;
}

Handle rsGet(ResType type, int16_t id, bool oneDeep)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    tResError = noErr;
    // The first match wins, so a table higher up hides the same type and id in those below. If
    // loading that match fails, the search does not go on to a lower table.
    for (RsFile* f : rsSearchOrder(oneDeep)) {
        if (auto it = f->byKey.find({ type, id }); it != f->byKey.end()) {
            Handle h = rsLoad(*f, it->second);
            return h;
        }
    }
    tResError = resNotFound;
    return nullptr;
}

Handle rsGetNamed(ResType type, ConstStr255Param name, bool oneDeep)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    tResError = noErr;
    if (name) {
        // The first byte is the length, so the name may hold any byte, zero included. Names must
        // match byte for byte, upper and lower case apart.
        std::string wanted(reinterpret_cast<char const*>(name + 1), name[0]);
        for (RsFile* f : rsSearchOrder(oneDeep))
            for (size_t i = 0; i < f->entries.size(); ++i)
                if (f->entries[i].type == type && f->entries[i].name == wanted)
                    return rsLoad(*f, i);
    }
    tResError = resNotFound;
    return nullptr;
}

// The index starts at 1 and runs on through the tables: with three matches in the current one,
// index 4 is the first match in the next one down. rsCount walks the same order, so its result is
// the last valid index, up to its cap.
Handle rsGetInd(ResType type, int16_t index, bool oneDeep)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    tResError = noErr;
    if (index >= 1) {
        int n = 0;
        for (RsFile* f : rsSearchOrder(oneDeep))
            for (size_t i = 0; i < f->entries.size(); ++i)
                if (f->entries[i].type == type && ++n == index)
                    return rsLoad(*f, i);
    }
    tResError = resNotFound;
    return nullptr;
}

// A resource hidden by one of the same id higher up is counted as well, once for each table that
// holds it.
int16_t rsCount(ResType type, bool oneDeep)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    tResError = noErr;
    int n = 0;
    for (RsFile* f : rsSearchOrder(oneDeep))
        for (auto const& e : f->entries)
            n += e.type == type;
    return int16_t(std::min(n, 32767));
}

// Forgets a handle as a resource without disposing of it.
void rsForget(Handle h)
{
    auto& st = rsState();
    auto it = st.handles.find(h);
    if (it == st.handles.end())
        return;
    // The loaded entry goes first, because its key is read from the record that the last line
    // erases.
    if (RsFile* f = rsFindFile(it->second.refNum))
        f->loaded.erase({ it->second.type, it->second.id });
    st.handles.erase(it);
}

// Goes from the handle to its record, then to the file and its index entry. Null means the handle
// is not a loaded resource, as after DetachResource.
RsEntry const* rsEntryOf(Handle h)
{
    auto& st = rsState();
    auto it = st.handles.find(h);
    if (it == st.handles.end())
        return nullptr;
    RsFile* f = rsFindFile(it->second.refNum);
    if (!f)
        return nullptr;
    auto k = f->byKey.find({ it->second.type, it->second.id });
    return k == f->byKey.end() ? nullptr : &f->entries[k->second];
}

}

// The forms with a 1 in their name search the current table only; the others go on down to the
// application's.
Handle GetResource(ResType type, int16_t id) { return rsGet(type, id, false); }
Handle Get1Resource(ResType type, int16_t id) { return rsGet(type, id, true); }
Handle GetNamedResource(ResType type, ConstStr255Param name) { return rsGetNamed(type, name, false); }
Handle Get1NamedResource(ResType type, ConstStr255Param name) { return rsGetNamed(type, name, true); }
Handle GetIndResource(ResType type, int16_t index) { return rsGetInd(type, index, false); }
Handle Get1IndResource(ResType type, int16_t index) { return rsGetInd(type, index, true); }
int16_t CountResources(ResType type) { return rsCount(type, false); }
int16_t Count1Resources(ResType type) { return rsCount(type, true); }

// Each output may be null. On failure none of them is written.
void GetResInfo(Handle resource, int16_t* id, ResType* type, Str255 name)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    RsEntry const* e = rsEntryOf(resource);
    if (!e) {
        tResError = resNotFound;
        return;
    }
    tResError = noErr;
    if (id)
        *id = e->id;
    if (type)
        *type = e->type;
    if (name) {
        // Fits a Str255 because rsParse took the length from a single byte, so it is at most 255.
        name[0] = uint8_t(e->name.size());
        std::memcpy(name + 1, e->name.data(), e->name.size());
    }
}

void ReleaseResource(Handle resource)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    if (!st.handles.count(resource)) {
        tResError = resNotFound;
        return;
    }
    // Forgotten before it is disposed of, so that no lookup can return a dead handle. The handle
    // is shared: it goes for everyone who looked the resource up, and the next lookup loads a new
    // one.
    rsForget(resource);
    DisposeHandle(resource);
    tResError = noErr;
}

// The handle stays valid and now belongs to the caller, even after the table is closed. The next
// lookup of the same resource loads a fresh copy.
void DetachResource(Handle resource)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    if (!st.handles.count(resource)) {
        tResError = resNotFound;
        return;
    }
    rsForget(resource);
    tResError = noErr;
}

// Gives the length recorded in the table, which stays the same if the handle has been resized; -1
// if the handle is not a resource.
int32_t GetResourceSizeOnDisk(Handle resource)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    RsEntry const* e = rsEntryOf(resource);
    tResError = e ? noErr : resNotFound;
    return e ? int32_t(e->length) : -1;
}

OSErr ResError()
{
    return tResError;
}

int16_t CurResFile()
{
    std::lock_guard lock(rsState().mutex);
    return rsState().current;
}

void UseResFile(int16_t refNum)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    // An unknown number leaves the current table as it was.
    if (rsFindFile(refNum)) {
        st.current = refNum;
        tResError = noErr;
    } else {
        tResError = resFNotFound;
    }
}

void CloseResFile(int16_t refNum)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    auto it = std::find_if(st.files.begin(), st.files.end(), [&](RsFile const& f) { return f.refNum == refNum; });
    // The application's table cannot be closed; asking for it gives the same error as an unknown
    // number.
    if (it == st.files.end() || refNum == kAppRefNum) {
        tResError = resFNotFound;
        return;
    }
    // Handles still loaded from this table die with it, while detached ones have left the map and
    // survive.
    for (auto const& [key, h] : it->loaded) {
        st.handles.erase(h);
        DisposeHandle(h);
    }
    bool wasCurrent = st.current == refNum;
    st.files.erase(it);
    // Only closing the current table changes the current one: the topmost of those left takes
    // over.
    if (wasCurrent)
        st.current = st.files.empty() ? 0 : st.files.back().refNum;
    tResError = noErr;
}

void GetIndString(Str255 out, int16_t listID, int16_t index)
{
    // Set first, so that every failure below returns an empty string.
    out[0] = 0;
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    Handle h = GetResource(FourCC("STR#"), listID);
    if (!h)
        return;
    size_t size = size_t(GetHandleSize(h));
    auto const* p = reinterpret_cast<uint8_t const*>(*h);
    if (size < 2 || index < 1 || index > rsReadU16(p))
        return;
    size_t at = 2;
    // The strings lie end to end, each led by its length byte, so reaching one means stepping over
    // those before it. For the bytes 0 2, 3 a b c, 2 d e and index 2, at goes from 2 to 6, and
    // three bytes are copied from there.
    for (int i = 1; i <= index; ++i) {
        if (at >= size || p[at] > size - at - 1)
            return; // A count that runs past the data: treat as missing.
        if (i == index) {
            std::memcpy(out, p + at, size_t(p[at]) + 1);
            return;
        }
        at += size_t(p[at]) + 1;
    }
}

// Returns the shared resource handle itself, not a copy, so it lives and dies with the resource.
StringHandle GetString(int16_t id)
{
    Handle h = GetResource(FourCC("STR "), id);
    if (!h)
        return nullptr;
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    Size size = GetHandleSize(h);
    // The length byte may not claim more than the bytes after it; spare bytes at the end are
    // accepted. A lone zero byte is a valid empty string.
    if (size < 1 || uint8_t((*h)[0]) > size - 1) {
        tResError = mapReadErr;
        return nullptr;
    }
    return reinterpret_cast<StringHandle>(h);
}

namespace platform {

OSErr ValidateResourceData(uint8_t const* data, size_t size)
{
    // Parsed into a throwaway record, so neither the chain nor the thread's error changes and no
    // lock is needed.
    RsFile scratch {};
    return rsParse(data, size, scratch);
}

OSErr RegisterResourceData(uint8_t const* data, size_t size)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    // Registering the same table again succeeds and does nothing; a different one is refused.
    if (RsFile* app = rsFindFile(kAppRefNum))
        return (app->data == data && app->size == size) ? noErr : paramErr;
    RsFile file {};
    file.refNum = kAppRefNum;
    if (OSErr err = rsParse(data, size, file); err != noErr)
        return err;
    // Goes in at the bottom even when other tables are already open, and becomes current only if
    // none is.
    st.files.insert(st.files.begin(), std::move(file));
    if (st.current == 0)
        st.current = kAppRefNum;
    return noErr;
}

OSErr OpenResourceData(uint8_t const* data, size_t size, int16_t* refNum)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    RsFile file {};
    if (OSErr err = rsParse(data, size, file); err != noErr) {
        tResError = err;
        return err;
    }
    // Reference numbers of closed tables are used again, so a program (or a fuzzer) that opens
    // and closes tables for ever never runs out of them.
    int16_t free = 0;
    // The search starts after the last number given out and goes from 32767 back to 2, so a number
    // just closed comes round again only after the others. Counting in 32 bits keeps r + 1 from
    // overflowing.
    for (int32_t tries = 0, r = st.nextRefNum; tries < INT16_MAX; ++tries, r = r >= INT16_MAX ? kAppRefNum + 1 : r + 1)
        if (!rsFindFile(int16_t(r))) {
            free = int16_t(r);
            break;
        }
    if (free == 0) {
        tResError = tmfoErr;
        return tmfoErr;
    }
    st.nextRefNum = free == INT16_MAX ? int16_t(kAppRefNum + 1) : int16_t(free + 1);
    file.refNum = free;
    st.files.push_back(std::move(file));
    st.current = st.files.back().refNum;
    if (refNum)
        *refNum = st.current;
    tResError = noErr;
    return noErr;
}

// Reads the length from the index without loading anything. An empty resource gives 0 and a
// missing one -1.
int32_t ResourceDataSize(ResType type, int16_t id)
{
    auto& st = rsState();
    std::lock_guard lock(st.mutex);
    for (RsFile* f : rsSearchOrder(false))
        if (auto it = f->byKey.find({ type, id }); it != f->byKey.end()) {
            tResError = noErr;
            return int32_t(f->entries[it->second].length);
        }
    tResError = resNotFound;
    return -1;
}

}
