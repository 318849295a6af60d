// Whole-file writes through a temporary file and rename, bounded reads, and errno to result codes.

#include "platform/files/file_write.h"

#include "platform/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Replaces a file in one step, so that opening it by name finds either the old contents or the
// complete new ones, and reads files up to a size limit. A write fills a temporary file beside the
// target, carries over what the caller wants kept from the old file, syncs it and renames it over
// the target. A failure up to the rename removes the temporary file and leaves the target as it
// was. A fault armed beforehand, shared under g_faultLock, makes a chosen step of a write fail.
std::mutex g_faultLock;
platform::WriteFaultKind g_fault = platform::WriteFaultKind::none;
int g_faultCount = 0;

// The fault armed for this call, if any; each call uses up one.
platform::WriteFaultKind takeFault()
{
    std::lock_guard guard(g_faultLock);
    if (g_faultCount <= 0)
        return platform::WriteFaultKind::none;
    --g_faultCount;
    return g_fault;
}

// Writes every byte; 0 or the errno that stopped it (ENOSPC for a write that stores nothing).
int writeAll(int fd, char const* p, size_t n, platform::WriteFaultKind fault)
{
    if (fault == platform::WriteFaultKind::noSpace && n > 0)
        return ENOSPC;
    while (n > 0) {
        size_t chunk = n;
        if (fault == platform::WriteFaultKind::shortWrite)
            chunk = n / 2; // Half goes out, then the disk takes nothing more.
        // With one byte left, a halved chunk is 0: write is not called and the loop ends below
        // with ENOSPC.
        ssize_t w = chunk ? write(fd, p, chunk) : 0;
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : ENOSPC;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

std::string folderOf(std::string const& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}

// ENOENT means different things to different callers, so they choose its code: a missing folder
// when the temporary file is created, an I/O error once it is open.
OSErr platform::ErrnoToOSErr(int e, OSErr notFound)
{
    switch (e) {
    case 0: return noErr;
    case ENOENT: return notFound;
    case ENOTDIR: return dirNFErr;
    case EACCES:
    case EPERM: return permErr;
    case EEXIST: return dupFNErr;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case ENAMETOOLONG: return bdNamErr;
    case EROFS: return wPrErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    case ENOTEMPTY: return fBsyErr;
    case EISDIR: return fnfErr;
    case ENOMEM: return memFullErr;
    default: return ioErr;
    }
}

OSErr platform::WriteFileAtomic(std::string const& path, void const* data, size_t size, AtomicWriteRec const& how,
                                int* newFd)
{
    if (newFd)
        *newFd = -1;
    if (path.empty() || (size > 0 && !data))
        return paramErr;
    WriteFaultKind const fault = takeFault();
    std::string target = path;
    // Follows symbolic links, so the rename replaces the file a link points to and not the link.
    // It fails for a file that does not exist yet, and the path is then used as given.
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    mode_t mode = how.mode & 07777;
    struct stat old {};
    bool const exists = stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return ErrnoToOSErr(EISDIR);
    if (exists && how.keepMode)
        mode = old.st_mode & 07777;
    // Same folder as the target, because rename cannot move a file between file systems.
    std::string tmpl = target + ".XXXXXX";
    if (tmpl.size() >= PATH_MAX)
        return bdNamErr;
    std::vector<char> tmpName(tmpl.begin(), tmpl.end());
    tmpName.push_back('\0');
    int tmp = mkostemp(tmpName.data(), O_CLOEXEC);
    if (tmp < 0)
        return ErrnoToOSErr(errno, dirNFErr);
    // The caller's errno arrives by value, before close and unlink can change it.
    auto fail = [&](int e) {
        close(tmp);
        unlink(tmpName.data());
        return ErrnoToOSErr(e, ioErr);
    };
    // mkostemp creates the file readable and writable by its owner only; fchmod sets the wanted
    // mode regardless of the umask.
    if (fchmod(tmp, mode) != 0)
        return fail(errno);
    // Locked before the rename, so nobody can open the new file under the target's name and lock
    // it first. The lock lasts while the descriptor stays open.
    if (how.lock && flock(tmp, LOCK_EX | LOCK_NB) != 0)
        return fail(errno);
    if (int e = writeAll(tmp, static_cast<char const*>(data), size, fault); e != 0)
        return fail(e);
    if (how.oldFd >= 0 && how.keepTail) {
        struct stat tail {};
        if (fstat(how.oldFd, &tail) != 0)
            return fail(errno);
        char buf[65536];
        // Appends what the old file holds beyond the new data: with size 100 and an old file of
        // 250 bytes, bytes 100 to 249 are copied. pread leaves the offset of oldFd alone.
        for (off_t pos = off_t(size); pos < tail.st_size;) {
            ssize_t n = pread(how.oldFd, buf, sizeof buf, pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errno);
            if (n == 0)
                break;
            if (int e = writeAll(tmp, buf, size_t(n), WriteFaultKind::none); e != 0)
                return fail(e);
            pos += n;
        }
    }
    if (how.oldFd >= 0 && !how.keepAttr.empty()) {
        uint8_t attr[64];
        // An attribute longer than 64 bytes makes this call fail and is not carried over.
        ssize_t n = fgetxattr(how.oldFd, how.keepAttr.c_str(), attr, sizeof attr);
        if (n > 0)
            (void)fsetxattr(tmp, how.keepAttr.c_str(), attr, size_t(n), 0); // Ignored: a hint only.
    }
    if (fault == WriteFaultKind::syncFails)
        return fail(EIO);
    // Must come before the rename; otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (fsync(tmp) != 0)
        return fail(errno);
    if (fault == WriteFaultKind::renameFails)
        return fail(EACCES);
    if (rename(tmpName.data(), target.c_str()) != 0)
        return fail(errno);
    if (how.syncFolder) {
        if (UniqueFd dir(open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
            (void)fsync(dir.get()); // Ignored: the rename is done; this only hurries it to the disk.
    }
    // The caller now owns the descriptor, with any lock on it; its offset stands at the end of the
    // file.
    if (newFd) {
        *newFd = tmp;
        return noErr;
    }
    // The data is on the disk already (synced above); a failing close cannot lose it.
    (void)close(tmp);
    return noErr;
}

OSErr platform::ReadFileBounded(std::string const& path, size_t maxBytes, std::vector<uint8_t>* out, bool* truncated)
{
    if (!out)
        return paramErr;
    out->clear();
    if (truncated)
        *truncated = false;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return ErrnoToOSErr(errno);
    struct stat sb {};
    if (fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode))
        return fnfErr;
    size_t want = size_t(sb.st_size);
    // Without a truncated flag an oversized file is refused before anything is read; with one, its
    // first maxBytes bytes are returned.
    if (want > maxBytes) {
        if (!truncated)
            return fsDataTooBigErr;
        want = maxBytes;
    }
    // The size may change under us; read what is there now, up to the bound, plus one byte to see
    // whether more lies beyond.
    out->resize(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd.get(), out->data() + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            out->clear();
            return ErrnoToOSErr(e, ioErr);
        }
        // The file shrank after fstat; the buffer is cut to the bytes that came.
        if (n == 0)
            break;
        got += size_t(n);
    }
    out->resize(got);
    char extra;
    ssize_t more;
    do
        more = read(fd.get(), &extra, 1);
    while (more < 0 && errno == EINTR);
    if (more > 0) {
        if (!truncated) {
            out->clear();
            return fsDataTooBigErr;
        }
        *truncated = true;
    }
    return noErr;
}

// Replaces any fault still armed. The count goes down with each WriteFileAtomic call that passes
// its argument check, even if that call fails before reaching the faulty step.
void platform::InjectWriteFault(WriteFaultKind kind, int count)
{
    std::lock_guard guard(g_faultLock);
    g_fault = kind;
    g_faultCount = kind == WriteFaultKind::none ? 0 : count;
}
