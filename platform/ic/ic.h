#pragma once
// Internet Config over a small key-value file, "ic.kv" in the program's folder (the preferences
// folder's prefsFolder of platform::FilePolicyRec). Keys are Pascal strings of raw
// bytes (Mac Roman or whatever the caller stored), values are bytes with a 32-bit attribute word.
//
// ICBegin loads the file under a lock ("ic.kv.lock": shared for reading, exclusive for writing, so
// that two running copies of the program take turns); ICEnd writes it back, whole and atomically
// (a temporary file, fsync, rename; mode 0600), when something changed. A call made outside
// ICBegin/ICEnd brackets itself. A file that does not parse is never overwritten: ICBegin answers
// icPrefDataErr until it is mended or removed.
//
// File layout (every number big-endian):
//   offset  size  field
//   0       4     magic "BrIC"
//   4       4     entry count (at most kICMaxEntries)
//   8       ...   entries, each: u8 key length (1-255), key bytes, u32 attributes,
//                 u32 value length (at most kICMaxValueSize), value bytes
// Nothing may follow the last entry, and a key may appear once.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

#include <map>
#include <string>
#include <vector>

using ICInstance = struct ICInstanceRec*;
using ICAttr = uint32_t;
using ICPerm = uint8_t;

// (The toolbox's icNoPerm, 0, is the name mac_errors.h gives to the permission error.)
enum : ICPerm {
    icReadOnlyPerm = 1,
    icReadWritePerm = 2,
};

constexpr ICAttr kICAttrNoChange = 0xFFFFFFFF;
constexpr size_t kICMaxEntries = 4096;
constexpr size_t kICMaxValueSize = 1 << 20;
constexpr size_t kICMaxFileSize = 16 << 20;

[[nodiscard]] OSStatus ICStart(ICInstance* inst, OSType signature);
OSStatus ICStop(ICInstance inst);
// paramErr when already begun; icPermErr when the lock cannot be had within about two seconds;
// icPrefDataErr for a malformed file; a file-manager error when the folder cannot be made.
[[nodiscard]] OSStatus ICBegin(ICInstance inst, ICPerm perm);
// Writes the changes (when begun for writing) and drops the lock; the write's error, if any.
OSStatus ICEnd(ICInstance inst);
// *size in: the buffer's size; out: the value's size. icTruncatedErr when the buffer was smaller
// (the part that fits is copied); icPrefNotFoundErr for a missing key. buf may be null to ask the size.
[[nodiscard]] OSStatus ICGetPref(ICInstance inst, ConstStr255Param key, ICAttr* attr, void* buf, long* size);
// icPermErr inside a read-only ICBegin; paramErr for an empty key or a value over kICMaxValueSize.
[[nodiscard]] OSStatus ICSetPref(ICInstance inst, ConstStr255Param key, ICAttr attr, void const* buf, long size);
[[nodiscard]] OSStatus ICDeletePref(ICInstance inst, ConstStr255Param key);
// The value into prefh (resized to fit).
[[nodiscard]] OSStatus ICFindPrefHandle(ICInstance inst, ConstStr255Param key, ICAttr* attr, Handle prefh);

// The program's instance, made at start-up (null before, after shutdown, or when it failed).
extern ICInstance gICInst;

// Hands the URL in data[*selStart, *selEnd) to the desktop's opener (xdg-open), without waiting for
// it. The hint is unused. paramErr for a null instance or an empty, over-long or control-character
// URL; the error of starting the opener otherwise. With a recorder set (tests), the URL goes to the
// recorder instead and nothing is started.
[[nodiscard]] OSStatus ICLaunchURL(ICInstance inst, ConstStr255Param hint, char const* data, long length,
    long* selStart, long* selEnd);

namespace platform {

struct ICEntryRec {
    ICAttr attr;
    std::vector<uint8_t> value;
};
using ICStoreMap = std::map<std::string, ICEntryRec>;

// Parses the key-value file. noErr, or icPrefDataErr for anything malformed (out is then empty).
[[nodiscard]] OSErr ParseICStore(uint8_t const* data, size_t size, ICStoreMap* out);
std::vector<uint8_t> SerializeICStore(ICStoreMap const& store);

// Records URLs given to ICLaunchURL instead of opening them (null: open them again).
using ICLaunchRecorder = void (*)(std::string const& url);
void SetICLaunchRecorder(ICLaunchRecorder recorder);

}
