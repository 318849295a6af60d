// Internet Config over the key-value file; see ic.h for the layout and the locking.

#include "platform/ic/ic.h"
#include "platform/files/file_write.h"
#include "platform/files/files.h"
#include "platform/memory/memory.h"
#include "platform/pstring.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// One client's session with the store. From ICBegin to ICEnd perm is non-zero, lockFd holds the
// lock and store is the working copy of the file; outside that span perm is 0, lockFd is -1 and
// store is empty.
struct ICInstanceRec {
    OSType signature { 0 };
    ICPerm perm { 0 }; // 0 while not begun.
    // Set by each change to store, so that ICEnd rewrites the file only when there is something to
    // save.
    bool dirty { false };
    int lockFd { -1 };
    std::string path;
    platform::ICStoreMap store;
};

namespace {

constexpr uint8_t kICMagic[4] = { 'B', 'r', 'I', 'C' };
constexpr int kICLockTries = 200; // 10 ms apart.

uint32_t icGet32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void icPut32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Takes as many raw bytes as the length byte says, so a key may contain zero bytes.
std::string icKey(ConstStr255Param key)
{
    return key ? std::string(reinterpret_cast<char const*>(key + 1), key[0]) : std::string();
}

// The store's folder, made when missing: the program's folder in the preferences folder.
OSErr icFolder(std::string* folder)
{
    short vRef;
    long dirID;
    if (OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &vRef, &dirID); err != noErr)
        return err;
    FSSpec spec;
    Str255 folderName;
    platform::ToPascal(platform::GetFilePolicy().prefsFolder, folderName);
    OSErr err = FSMakeFSSpec(vRef, dirID, folderName, &spec);
    // fnfErr here means that only the last part of the path is missing; spec is filled in all the
    // same, and the directory can be made from it.
    if (err == fnfErr) {
        long created;
        err = FSpDirCreate(&spec, 0, &created);
    }
    if (err != noErr)
        return err;
    return platform::SpecToPath(spec, folder);
}

OSErr icReadFile(std::string const& path, std::vector<uint8_t>* data)
{
    OSErr err = platform::ReadFileBounded(path, kICMaxFileSize, data);
    // The access call tells a store that does not exist yet from a path that is there but cannot
    // be read as a file.
    if (err == fnfErr && access(path.c_str(), F_OK) != 0)
        return noErr; // No store yet: an empty one.
    if (err == fnfErr || err == fsDataTooBigErr)
        return icPrefDataErr; // Not a file, or larger than any store we write.
    return err;
}

OSErr icWriteFile(std::string const& path, std::vector<uint8_t> const& data)
{
    return platform::WriteFileAtomic(path, data);
}

// Brackets a call made outside ICBegin/ICEnd.
class ICAutoBegin {
public:
    ICAutoBegin(ICInstance inst, ICPerm perm)
        : m_inst(inst)
    {
        if (!inst) {
            m_err = paramErr;
        } else if (inst->perm == 0) {
            // Only a session opened here is ended here. Inside the caller's own ICBegin perm is
            // non-zero, so nothing is begun and the changes wait for the caller's ICEnd.
            m_err = ICBegin(inst, perm);
            m_began = m_err == noErr;
        }
    }
    ~ICAutoBegin()
    {
        if (m_began)
            (void)ICEnd(m_inst); // Ignored: the call's own result is what the caller needs.
    }
    ICAutoBegin(ICAutoBegin const&) = delete;
    ICAutoBegin& operator=(ICAutoBegin const&) = delete;
    OSStatus error() const { return m_err; }
    // Ends the session early so that a failed write reaches the caller. m_began is cleared first,
    // or the destructor would call ICEnd a second time.
    OSStatus end()
    {
        m_began = false;
        return ICEnd(m_inst);
    }
    bool began() const { return m_began; }

private:
    ICInstance m_inst;
    OSStatus m_err { noErr };
    bool m_began { false };
};

}

namespace platform {

// Checks each length against the bytes left before reading on; pos never passes size, so size -
// pos cannot wrap. An entry with a one-byte key and a two-byte value takes 1 + 1 + 4 + 4 + 2 = 12
// bytes, so a file with that entry alone has 20.
OSErr ParseICStore(uint8_t const* data, size_t size, ICStoreMap* out)
{
    out->clear();
    if (size == 0)
        return noErr; // An empty file is an empty store.
    auto malformed = [&] {
        out->clear();
        return OSErr(icPrefDataErr);
    };
    if (size < 8 || size > kICMaxFileSize || memcmp(data, kICMagic, 4) != 0)
        return malformed();
    uint32_t count = icGet32(data + 4);
    if (count > kICMaxEntries)
        return malformed();
    size_t pos = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < 1)
            return malformed();
        size_t keyLen = data[pos++];
        // The 8 covers the attribute word and the value length that follow the key, so both
        // icGet32 calls below stay within the data.
        if (keyLen == 0 || size - pos < keyLen + 8)
            return malformed();
        std::string key(reinterpret_cast<char const*>(data + pos), keyLen);
        pos += keyLen;
        ICAttr attr = icGet32(data + pos);
        uint32_t valueLen = icGet32(data + pos + 4);
        pos += 8;
        if (valueLen > kICMaxValueSize || size - pos < valueLen)
            return malformed();
        if (out->count(key))
            return malformed();
        (*out)[key] = { attr, std::vector<uint8_t>(data + pos, data + pos + valueLen) };
        pos += valueLen;
    }
    if (pos != size)
        return malformed();
    return noErr;
}

// The map keeps its keys sorted, so equal stores give equal bytes. One length byte is enough
// because keys come from Pascal strings or from a parsed file, both limited to 255 bytes.
std::vector<uint8_t> SerializeICStore(ICStoreMap const& store)
{
    std::vector<uint8_t> out(kICMagic, kICMagic + 4);
    icPut32(out, uint32_t(store.size()));
    for (auto const& [key, entry] : store) {
        out.push_back(uint8_t(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        icPut32(out, entry.attr);
        icPut32(out, uint32_t(entry.value.size()));
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    return out;
}

}

// The caller owns the new instance until ICStop deletes it. No file is touched before a session
// begins.
OSStatus ICStart(ICInstance* inst, OSType signature)
{
    if (!inst)
        return paramErr;
    *inst = new ICInstanceRec;
    (*inst)->signature = signature;
    return noErr;
}

// Ends a session still open first, so that its changes are written and its lock is dropped before
// the instance goes away.
OSStatus ICStop(ICInstance inst)
{
    if (!inst)
        return paramErr;
    if (inst->perm)
        (void)ICEnd(inst); // Ignored: stopping cannot report a failed write to anyone.
    delete inst;
    return noErr;
}

OSStatus ICBegin(ICInstance inst, ICPerm perm)
{
    if (!inst || inst->perm || (perm != icReadOnlyPerm && perm != icReadWritePerm))
        return paramErr;
    std::string folder;
    if (OSErr err = icFolder(&folder); err != noErr)
        return err;
    std::string path = folder + "/ic.kv";
    // The lock is on a file of its own because saving replaces ic.kv by a rename: a lock held on
    // the old ic.kv would not keep out a copy of the program that opens the new one.
    int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return ioErr;
    int how = perm == icReadWritePerm ? LOCK_EX : LOCK_SH;
    int tries = 0;
    // The lock is polled rather than waited for, so a stuck holder cannot hang the program. The
    // 200th failure gives up, after 199 pauses of 10 ms, or about two seconds.
    while (flock(lockFd, how | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || ++tries >= kICLockTries) {
            close(lockFd);
            return icPermErr;
        }
        timespec pause { 0, 10 * 1000 * 1000 };
        nanosleep(&pause, nullptr);
    }
    std::vector<uint8_t> data;
    OSErr err = icReadFile(path, &data);
    if (err == noErr)
        err = platform::ParseICStore(data.data(), data.size(), &inst->store);
    // perm is still 0 here, so no later ICEnd can write over the file that failed to load.
    if (err != noErr) {
        fprintf(stderr, "Internet Config: reading %s: the file is unreadable or malformed (%d); it is left as it is\n", path.c_str(), err);
        close(lockFd);
        inst->store.clear();
        return err == ioErr ? ioErr : icPrefDataErr;
    }
    inst->perm = perm;
    inst->dirty = false;
    inst->lockFd = lockFd;
    inst->path = path;
    return noErr;
}

OSStatus ICEnd(ICInstance inst)
{
    if (!inst || !inst->perm)
        return paramErr;
    OSErr err = noErr;
    if (inst->perm == icReadWritePerm && inst->dirty) {
        // The write comes before the close, which drops the lock, so another copy of the program
        // cannot read or write in between. After a failed write the session still ends and its
        // changes are gone.
        err = icWriteFile(inst->path, platform::SerializeICStore(inst->store));
        if (err != noErr)
            fprintf(stderr, "Internet Config: writing %s failed (%d)\n", inst->path.c_str(), err);
    }
    close(inst->lockFd);
    inst->lockFd = -1;
    inst->perm = 0;
    inst->dirty = false;
    inst->store.clear();
    return err;
}

OSStatus ICGetPref(ICInstance inst, ConstStr255Param key, ICAttr* attr, void* buf, long* size)
{
    if (!size || *size < 0 || !key || key[0] == 0)
        return paramErr;
    ICAutoBegin begin(inst, icReadOnlyPerm);
    if (begin.error() != noErr)
        return begin.error();
    auto it = inst->store.find(icKey(key));
    if (it == inst->store.end())
        return icPrefNotFoundErr;
    if (attr)
        *attr = it->second.attr;
    auto const& value = it->second.value;
    // The full size is reported even when the copy is cut short: with a 10-byte value and room for
    // 4, four bytes are copied, *size becomes 10 and the result is icTruncatedErr.
    long room = *size;
    *size = long(value.size());
    if (!buf)
        return noErr;
    size_t n = std::min(size_t(room), value.size());
    if (n)
        memcpy(buf, value.data(), n);
    return n < value.size() ? icTruncatedErr : noErr;
}

OSStatus ICSetPref(ICInstance inst, ConstStr255Param key, ICAttr attr, void const* buf, long size)
{
    if (!key || key[0] == 0 || size < 0 || size_t(size) > kICMaxValueSize || (size > 0 && !buf))
        return paramErr;
    ICAutoBegin begin(inst, icReadWritePerm);
    if (begin.error() != noErr)
        return begin.error();
    if (inst->perm != icReadWritePerm)
        return icPermErr;
    std::string k = icKey(key);
    auto it = inst->store.find(k);
    // A full store still takes a new value for a key it already has.
    if (it == inst->store.end() && inst->store.size() >= kICMaxEntries)
        return paramErr;
    // A new entry starts with attributes 0, and kICAttrNoChange leaves them so.
    auto& entry = inst->store[k];
    if (attr != kICAttrNoChange)
        entry.attr = attr;
    auto const* bytes = static_cast<uint8_t const*>(buf);
    entry.value.assign(bytes, bytes + size);
    inst->dirty = true;
    // In a session begun here the change goes to disk now and the write's result is returned; in
    // the caller's session noErr says only that the store in memory changed.
    return begin.began() ? begin.end() : noErr;
}

OSStatus ICDeletePref(ICInstance inst, ConstStr255Param key)
{
    if (!key || key[0] == 0)
        return paramErr;
    ICAutoBegin begin(inst, icReadWritePerm);
    if (begin.error() != noErr)
        return begin.error();
    if (inst->perm != icReadWritePerm)
        return icPermErr;
    // Nothing was changed, so dirty stays as it was and a session begun here ends without a write.
    if (inst->store.erase(icKey(key)) == 0)
        return icPrefNotFoundErr;
    inst->dirty = true;
    return begin.began() ? begin.end() : noErr;
}

OSStatus ICFindPrefHandle(ICInstance inst, ConstStr255Param key, ICAttr* attr, Handle prefh)
{
    if (!prefh)
        return paramErr;
    long size = 0;
    // One session spans both ICGetPref calls below, which find perm set and begin none of their
    // own. The value therefore cannot change between asking its size and copying it.
    ICAutoBegin begin(inst, icReadOnlyPerm);
    if (begin.error() != noErr)
        return begin.error();
    if (OSStatus err = ICGetPref(inst, key, attr, nullptr, &size); err != noErr)
        return err;
    SetHandleSize(prefh, Size(size));
    if (MemError() != noErr)
        return MemError();
    return ICGetPref(inst, key, attr, *prefh, &size);
}
