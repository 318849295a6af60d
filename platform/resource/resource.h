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

#include "platform/mac_types.h"
#include "platform/mac_errors.h"

using StringHandle = unsigned char**;

Handle GetResource(ResType type, int16_t id);
Handle Get1Resource(ResType type, int16_t id);
Handle GetNamedResource(ResType type, ConstStr255Param name);
Handle GetIndResource(ResType type, int16_t index); // 1-based, in resource index order.
Handle Get1IndResource(ResType type, int16_t index);
int16_t CountResources(ResType type);
int16_t Count1Resources(ResType type);
void GetResInfo(Handle resource, int16_t* id, ResType* type, Str255 name);
void ReleaseResource(Handle resource);
void DetachResource(Handle resource);
void LoadResource(Handle resource);
Size GetResourceSizeOnDisk(Handle resource);
OSErr ResError();
int16_t CurResFile();
void UseResFile(int16_t refNum);

// String n (1-based) of 'STR#' listID as a Pascal string; empty when missing.
void GetIndString(Str255 out, int16_t listID, int16_t index);
StringHandle GetString(int16_t id);

namespace platform {

// Registers the compiled resource table (done once, before start-up, by the resources library).
// A malformed table is refused with mapReadErr and nothing is registered.
[[nodiscard]] OSErr RegisterResourceData(uint8_t const* data, size_t size);

}
