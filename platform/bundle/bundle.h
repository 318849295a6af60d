#pragma once
// Code bundles: a folder NAME.bundle/ holding Contents/Info.plist (an XML property list) and the
// shared object Contents/Linux/<CFBundleExecutable>.so. A bundle is only read here; its code is
// loaded by BundleLoadExecutable with dlopen (RTLD_NOW | RTLD_LOCAL) and never unloaded, since
// code that ran may have left threads or handlers behind. Bundle records live until the process
// ends.
//
// Only bundles the user alone controls are opened: the bundle folder, its Contents and Linux
// folders, the plist and the shared object must be owned by the user and writable by nobody else,
// or another account could put its code into the program.

#include "platform/mac_errors.h"
#include "platform/mac_types.h"

#include <string>
#include <vector>

namespace platform {

constexpr size_t kMaxBundlePath = 511;           // Longer paths are skipped.
constexpr size_t kMaxInfoPlistBytes = 64 * 1024; // A larger Info.plist is not read.
constexpr size_t kMaxResourceMapBytes = 16 * 1024 * 1024; // Nor a larger resource map.

// What the loader reads from Info.plist: the top-level dictionary's string values and our
// integer key.
struct BundleInfoRec {
    std::string name;           // CFBundleName, as written (UTF-8).
    std::string webDescription; // WebPluginDescription.
    std::string executable;     // CFBundleExecutable: a plain file name, no '/'.
    std::string version;        // CFBundleVersion.
    bool hasKey { false };      // The integer key was present...
    long long keyValue { 0 };   // ...with this value.
};

// Reads Info.plist bytes. The document is parsed with no network access, no external DTD and no
// entity expansion; a document declaring entities is refused. noErr, or paramErr for text that
// is not such a property list (out is then left empty).
[[nodiscard]] OSErr ParseInfoPlist(uint8_t const* data, size_t size, char const* key, BundleInfoRec* out);

// The paths of the folders named *.bundle in folder, sorted by name. Paths over kMaxBundlePath
// bytes are left out. fnfErr when the folder does not exist, ioErr when it cannot be read.
[[nodiscard]] OSErr ListBundles(std::string const& folder, std::vector<std::string>* out);

// Whether path is owned by the user running the program and writable by no group or other user.
bool OnlyUserCanWrite(std::string const& path);

enum class BundleStatus : uint8_t {
    Ok,
    NoInfo,      // No readable Info.plist, or not a property list.
    NotOurs,     // The key is missing or is not the integer 1.
    Unsafe,      // Another user owns or can write a part of it.
    NoExecutable // CFBundleExecutable missing, not a plain name, or its .so is missing.
};

struct BundleRec;
using BundleRef = BundleRec*;

// Reads a bundle's Info.plist and checks it and its files; nothing is loaded. key names the
// integer that marks the program's own bundles. On Ok *out is a record that lives until the
// process ends; otherwise *out is null.
BundleStatus OpenBundle(std::string const& path, char const* key, BundleRef* out);

BundleInfoRec const& BundleInfo(BundleRef bundle);
std::string const& BundlePath(BundleRef bundle);

// Loads the bundle's shared object once (later calls return the first result). noErr, or
// fnfErr with the loader's message in *why.
[[nodiscard]] OSErr BundleLoadExecutable(BundleRef bundle, std::string* why = nullptr);

// Opens the bundle's resource map, Contents/Resources/Resources.brsc (a compiled table, as
// tools/rezc --bin writes it), on top of the resource chain and makes it current. The bytes are
// read once and kept with the bundle record, which outlives the registration. noErr with
// *refNum 0 when the bundle has no map; otherwise *refNum names it for UseResFile and CloseResFile.
// A map another user can write gives permErr, an unreadable one ioErr, a damaged or larger one
// than kMaxResourceMapBytes mapReadErr; *refNum is 0 and nothing is opened.
[[nodiscard]] OSErr BundleOpenResourceMap(BundleRef bundle, int16_t* refNum);

// An exported function of a loaded bundle, or null.
void* BundleGetFunction(BundleRef bundle, char const* name);

}
