#pragma once
// Models of 3-D rooms fetched and built: each object with a model URL asks for its file, which
// is read (cw_models.h) and compiled into display lists on the object and on sub-objects below
// it. An OBJ with a material library is parked with its request until the library arrives,
// fails, or has been waited for 10 seconds; the window goes on meanwhile.

#include "chat/cw_object.h"
#include "net/ca_entry.h"
#include "room3d/cw_models.h"

#include <cstdint>

// Fetches the object's model. noErr, or the request's error (logged "Requesting object").
OSErr CwObj_ImportObject(CwInfoHdl record, CwObjRec* object);
// The cache's completions of a model and of its material library.
uint32_t cwObj_ImportedObj(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message);
uint32_t cwObj_ImportMtl(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message);
// Compiles one part of the tree into the object's display list (none for a part without faces),
// with its name, box, half extents and centre; the materials' textures are requested first. The
// caller holds the window's GL lock with a context current.
void cwObj_buildPolylist(CwInfoHdl record, room3d::ModelTreeRec& tree, room3d::ModelPartRec const& part,
    CwObjRec* object);

namespace room3d {

// Builds the whole tree into object (part 0) and new sub-objects below it; the object's box
// grows to hold theirs, and it is transparent when any of them is.
void BuildModel(CwInfoHdl record, ModelTreeRec& tree, CwObjRec* object);
// Drops the texture holds a model's object keeps for its materials.
void ReleaseModelHolds(CwObjRec const* object);
// Builds the window's parked models whose library has been waited for long enough (ticks).
void ExpireParkedModels(CwInfoHdl record, uint32_t now);
// Models requested and not yet built or dropped (tests watch them go).
size_t PendingModelRequests();
// How long a model waits for its library, in ticks.
constexpr uint32_t kMaterialWaitTicks = 600;

}
