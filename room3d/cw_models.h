#pragma once
// Model files of 3-D rooms read into meshes: Wavefront OBJ text with its MTL material library,
// and binary 3DS chunk files. The readers only turn bytes into a tree of meshes (no GL), so the
// files of a world can be read, checked and refused before anything is built; the builder in
// cw_models_build.cpp compiles the tree into display lists.

#include "platform/mac_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CwTextureRec;

namespace room3d {

// What a world's model may hold. Past any of these the model is refused whole.
constexpr size_t kModelMaxFileBytes = size_t(32) << 20;
constexpr size_t kModelMaxEntries = 1'000'000; // Vertices, texture coordinates, normals, faces.
constexpr size_t kModelMaxParts = 4'096;
constexpr size_t kModelMaxMaterials = 1'024;
constexpr int kModelMaxDepth = 32;             // Nested 3DS chunks.

constexpr uint16_t kModelTriangles = 4; // GL_TRIANGLES
constexpr uint16_t kModelQuads = 7;     // GL_QUADS
constexpr uint32_t kModelNone = UINT32_MAX;

struct ModelFaceRec {
    uint32_t material; // Index into the tree's material names; 0 is none.
    uint32_t v[4];
    uint32_t t[4]; // kModelNone: no texture coordinate.
    uint32_t n[4]; // kModelNone: no normal.
};

struct ModelMaterialRec {
    char name[32];
    float ambient[3];
    float diffuse[3];
    float specular[3];
    float shininess;
    float d;
    char textureMap[256];
    char alphaMap[256];
    CwTextureRec* texture; // Set by the builder (one hold), released with the tree.
};

// The vertex, texture coordinate and normal tables faces index: OBJ keeps one set for the whole
// file, 3DS one per named object.
struct ModelTablesRec {
    std::vector<float> vertices;  // x, y, z
    std::vector<float> texCoords; // u, v
    std::vector<float> normals;   // x, y, z
};

// One display list to be: the object being filled (part 0) or a sub-object below it.
struct ModelPartRec {
    char name[20];
    uint16_t primitive;
    int32_t parent;                // Index of the parent part; -1 for part 0.
    std::vector<int32_t> children; // In order.
    uint32_t tables;               // Index into the tree's tables.
    std::vector<ModelFaceRec> faces;
};

struct ModelBoxRec {
    float min[3];
    float max[3];
};

struct ModelTreeRec {
    std::vector<ModelPartRec> parts; // Part 0 is the object being filled; flush order.
    std::vector<ModelTablesRec> tables;
    std::vector<ModelMaterialRec> materials; // Newest last: a name finds the newest.
    std::vector<std::string> materialNames;  // The names faces give, [0] empty; each at most 31 bytes.
    std::string materialLibrary;             // An OBJ's "mtllib" argument, empty without one.
};

// Why a model was refused: a code for the log and its text.
struct ModelErrorRec {
    OSErr code = noErr;
    char const* text = nullptr;
};

// Reads an OBJ text; vertices are multiplied by scale. noErr, or the model is refused (the tree
// is then emptied).
ModelErrorRec ReadOBJ(std::string_view text, float scale, ModelTreeRec* tree);
// Reads an MTL text into the tree's materials (lines before the first "newmtl" are ignored).
ModelErrorRec ReadMTL(std::string_view text, ModelTreeRec* tree);
// Reads a 3DS file; vertices are multiplied by the master scale, 0.01 and scale.
ModelErrorRec Read3DS(std::string_view bytes, float scale, ModelTreeRec* tree);
// True when the bytes look like a 3DS file (its main chunk's id).
bool Is3DS(std::string_view bytes);

// The material a face names: the newest of that name, or null (the grey default).
ModelMaterialRec const* FindMaterial(ModelTreeRec const& tree, char const* name);
// The name of the material a face gives ("" for none).
inline char const* FaceMaterial(ModelTreeRec const& tree, ModelFaceRec const& face)
{
    return tree.materialNames[face.material].c_str();
}
// The box of a part's vertices; false (box untouched) for a part without faces.
bool PartBox(ModelTreeRec const& tree, ModelPartRec const& part, ModelBoxRec* box);
// Reads a number as C's "%f" does, in any locale; false when there is none.
bool ReadFloat(std::string_view* text, float* out);

}
