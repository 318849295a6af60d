#pragma once
// The objects and textures of 3-D rooms: boxes compiled into display lists, textures fetched
// through the download cache and shared by name between every chat window, and the walk that
// draws object trees with transparent ones far to near.

#include "chat/cw_object.h"
#include "net/ca_entry.h"
#include "platform/gl/agl.h"
#include "platform/qd/qd.h"

#include <cstdint>
#include <vector>

// A texture, found again by name. Each holder (an object, a terrain, a material) counts in
// useCount; when the last hold goes, the entry goes with its GL name and its pictures.
struct CwTextureRec {
    CwTextureRec* next;
    CwTextureRec* previous;
    WindowRef window;          // The chat window that first asked: its log and its GL lock.
    uint8_t colourLoaded;
    uint8_t alphaLoaded;
    uint32_t useCount;
    GWorldPtr colourMap;       // The last decoded pictures, at most 512 pixels a side, kept so the
    GWorldPtr alphaMap;        // texture can be rebuilt when the other one arrives.
    char name[512];
    char alphaName[512];
    char colourURL[512];
    char alphaURL[512];
    GLuint glName;
    uint8_t hasAlpha;
    uint32_t serial;           // Carried by downloads, so a late completion finds nothing.
};

extern CwTextureRec* CwTextureList;

// Puts the 3-D calls into the chat window's table (at start-up).
void CwObj_Install();

// Frees the room's objects with their display lists and texture holds. The caller holds the
// window's GL lock.
void CwObj_ClearAll(CwRoomRec** room);
// Compiles a box of that size around the origin into *list (tiles of 0 or not finite count as 1).
void CwObj_BuildCube(GLuint* list, CwVectorRec position, CwVectorRec size, float thsize, float tvsize);
// The object's texture by its texture name.
OSErr CwObj_LoadTexture(CwInfoHdl record, CwObjRec* object);
OSErr CwObj_LoadWinTexture(WindowRef window, char const* name, CwTextureRec** texture);
// Finds the entry by name (one more hold) or makes it and requests its pictures. 0, or
// memFullErr (nothing requested); request errors are logged, not returned.
OSErr cwObj_LoadTextureURL(CwInfoHdl record, char const* name, char const* alphaName, CwTextureRec** texture);
// The cache's completion for a texture picture; refcon carries the entry's serial and the kind.
uint32_t cwObj_NewTexture(CaRef ref, uintptr_t refcon, Boolean done, Boolean replaced, int32_t error,
    char const* message);
// Drops one hold on the texture; the last frees it.
void CwObj_ReleaseTexture(CwTextureRec* texture);
// Draws object trees (see the frame): with d the transparent flag value drawn at once, follow
// whether siblings are walked, pass the transparent pass, out the far-to-near list.
void CwObj_Render(CwObjRec* list, CwInfoHdl record, uint8_t d, bool follow, bool pass, CwObjRec** out);
void CwObj_Normal(CwVectorRec const& a, CwVectorRec const& b, CwVectorRec const& c, CwVectorRec* normal);

namespace room3d {

// The camera position the render walk measures distances from.
extern CwVectorRec gRenderCamera;
// Called for each display list the walk draws (tests watch the order); null calls glCallList.
extern void (*gCallList)(GLuint list);

// One vertex of a box: texture coordinate, then position.
struct CubeVertexRec {
    float s, t;
    float x, y, z;
};
struct CubeFaceRec {
    float normal[3];
    CubeVertexRec v[4];
};
// The six faces CwObj_BuildCube compiles.
std::vector<CubeFaceRec> CubeFaces(CwVectorRec size, float thsize, float tvsize);

// The texture size for a picture: sides over 512 are brought down (see the .cpp).
void TextureSize(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight);
// Decodes PNG or JPEG data into a new 32-bit world of the texture size. noErr; paramErr for data
// of another kind or an empty picture; the decoder's or the memory error otherwise (nothing made).
OSErr DecodeTexturePicture(Handle data, GWorldPtr* out);
// RGBA rows bottom first from the kept pictures (either may be null, not both): colour from the
// colour picture (grey without one), alpha from its alpha or from the alpha picture's red, which
// is sampled at the colour picture's size. *hasAlpha when some alpha is below 255.
void AssembleRGBA(GWorldPtr colour, GWorldPtr alpha, std::vector<uint8_t>* rgba, int32_t* width, int32_t* height,
    bool* hasAlpha);

}
