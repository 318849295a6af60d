#pragma once
// Whole-file writes and bounded reads by disk path, and the one mapping of errno to result codes.
// Every file the program keeps (preferences, bookmarks, indexes, the key-value store) is written
// through WriteFileAtomic, so a crash or a full disk at any moment leaves either the old file whole
// or the new one whole, never a mixture.

#include "platform/mac_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The result code for an errno value; ENOENT answers notFound (fnfErr unless a caller knows the
// missing piece is a folder).
[[nodiscard]] OSErr ErrnoToOSErr(int e, OSErr notFound = fnfErr);

struct AtomicWriteRec {
    // The new file's mode. With keepMode an existing file keeps its own mode instead.
    mode_t mode { 0600 };
    bool keepMode { false };
    // The old file, open, when not -1: its extended attribute named by keepAttr is carried over, and
    // with keepTail the new file also holds what it holds beyond the new data's size (a head
    // rewritten in place would have left that tail).
    int oldFd { -1 };
    bool keepTail { false };
    std::string keepAttr;
    // Take an exclusive lock (flock) on the new file before it is renamed in, so that a file the
    // caller holds locked never shows unlocked under its name.
    bool lock { false };
    // Sync the folder after the rename, which makes the new name itself durable. A caller that
    // writes several files into one folder may leave it to the last write, whose folder sync then
    // makes every rename before it durable too.
    bool syncFolder { true };
};

// Writes a whole file atomically: a uniquely named temporary file in the same folder, every byte
// written, synced, renamed over the target, then the folder synced. A symbolic link is written
// through (its target is replaced, the link stays). On any failure the old file is left whole, the
// temporary file is gone and the result names the failure (dskFulErr for a full disk, permErr, ...).
// With newFd, the new file stays open (read and write) and its descriptor is returned there; the
// caller closes it.
[[nodiscard]] OSErr WriteFileAtomic(std::string const& path, void const* data, size_t size,
                                    AtomicWriteRec const& how = {}, int* newFd = nullptr);
[[nodiscard]] inline OSErr WriteFileAtomic(std::string const& path, std::vector<uint8_t> const& data,
                                           AtomicWriteRec const& how = {})
{
    return WriteFileAtomic(path, data.data(), data.size(), how);
}
[[nodiscard]] inline OSErr WriteFileAtomic(std::string const& path, std::string const& data,
                                           AtomicWriteRec const& how = {})
{
    return WriteFileAtomic(path, data.data(), data.size(), how);
}

// Reads a regular file whole into *out when it holds at most maxBytes. A longer file answers
// fsDataTooBigErr with *out empty; with truncated given, the first maxBytes are read instead and
// *truncated says whether more was there. Anything but a regular file answers fnfErr.
[[nodiscard]] OSErr ReadFileBounded(std::string const& path, size_t maxBytes, std::vector<uint8_t>* out,
                                    bool* truncated = nullptr);

// Test seam: makes the next WriteFileAtomic calls fail at one point, as a real disk can.
enum class WriteFaultKind {
    none,
    shortWrite,   // a write stores nothing more (reported as a full disk)
    noSpace,      // a write fails with ENOSPC
    syncFails,    // fsync fails with EIO
    renameFails,  // rename fails with EACCES
};
void InjectWriteFault(WriteFaultKind kind, int count = 1);

}
