#pragma once
// The resource manager over the program's companion resource file. The file is written in a
// readable form (resources/), compiled at build time into a byte table that is linked into the
// program and registered at start-up. Resources whose layout the program's code reads itself
// ('WIND', 'MNDF', 'STR#', 'STR ', 'ERTX', 'ALRT', 'DITL', 'DLOG', 'MENU', 'CNTL', 'clut') hold the
// toolbox's byte layouts; the others ('cicn', 'PICT', 'CURS', 'snd ', 'Face', 'prop') hold the
// platform's own encodings, read only through the platform's calls.
//
// GetResource hands out one shared handle per resource: ReleaseResource frees it, DetachResource
// gives it to the caller (who then disposes it). ResError reports the last call's result:
// resNotFound when a resource is missing, mapReadErr when the compiled table is malformed.
//
// Compiled table layout (all numbers big-endian; offsets from the start of the table):
//   offset size field
//   0      4    magic 'BRSC'
//   4      2    version (1)
//   6      2    reserved (0)
//   8      4    entry count N (at most kMaxResourceEntries)
//   12     20*N entries: u32 type, i16 id, u8 name length, u8 attributes,
//                        u32 name offset, u32 data offset, u32 data length
//   ...         names and data, anywhere inside the table
// Every offset and length is checked against the table's size before it is used; a (type, id)
// pair may appear only once.

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

using StringHandle = unsigned char**;

Handle GetResource(ResType type, int16_t id);
Handle Get1Resource(ResType type, int16_t id);
Handle GetNamedResource(ResType type, ConstStr255Param name);
Handle Get1NamedResource(ResType type, ConstStr255Param name);
Handle GetIndResource(ResType type, int16_t index); // 1-based, in resource index order.
Handle Get1IndResource(ResType type, int16_t index);
int16_t CountResources(ResType type);
int16_t Count1Resources(ResType type);
void GetResInfo(Handle resource, int16_t* id, ResType* type, Str255 name);
void ReleaseResource(Handle resource);
void DetachResource(Handle resource);
int32_t GetResourceSizeOnDisk(Handle resource);
OSErr ResError();
int16_t CurResFile();
void UseResFile(int16_t refNum);
// Closes a resource table opened by platform::OpenResourceData and disposes of the handles of its
// resources (detached ones are their holders' and stay). Closing the application's table is
// refused with resFNotFound.
void CloseResFile(int16_t refNum);

// String n (1-based) of 'STR#' listID as a Pascal string; empty when missing.
void GetIndString(Str255 out, int16_t listID, int16_t index);
StringHandle GetString(int16_t id);

namespace platform {

constexpr uint32_t kResourceTableMagic = 0x42525343; // 'BRSC'
constexpr uint16_t kResourceTableVersion = 1;
constexpr uint32_t kMaxResourceEntries = 32767;
constexpr size_t kResourceHeaderSize = 12;
constexpr size_t kResourceEntrySize = 20;

// Registers the compiled resource table (done once, before start-up, by the resources library)
// as the application's resource file; it becomes the current file. A malformed table is refused
// with mapReadErr and nothing is registered. A second call replaces nothing and returns noErr
// when the same table is given again, paramErr for another table. The bytes are not copied: they
// must outlive the program (a static table) or the registration.
[[nodiscard]] OSErr RegisterResourceData(uint8_t const* data, size_t size);

// Opens another compiled table (a plugin's resources, a test's table) on top of the chain and
// makes it current; *refNum names it for UseResFile and CloseResFile. The bytes are not copied
// and must outlive the registration. A malformed table gives mapReadErr and opens nothing.
[[nodiscard]] OSErr OpenResourceData(uint8_t const* data, size_t size, int16_t* refNum);

// Checks a compiled table without registering it: noErr or mapReadErr.
[[nodiscard]] OSErr ValidateResourceData(uint8_t const* data, size_t size);

// The size of a resource's data without loading it; -1 when missing (ResError says why).
int32_t ResourceDataSize(ResType type, int16_t id);

}
