#pragma once
// The objects of a 3-D room: boxes declared by the room description and models read later. The
// room keeps them in a list linked through next and previous; models hang sub-objects below
// them. The GL side (display lists, textures, drawing) belongs to the 3-D kit above the chat
// window; these records are what the room description and room loading fill.

#include "chat/cw_window.h"

#include <cstdint>

struct CwTextureRec; // A shared texture of 3-D rooms.

struct CwVectorRec {
    float x;
    float y;
    float z;
};

// An axis-aligned box: the minimum corner, then the maximum corner.
struct CwCubeRec {
    CwVectorRec min;
    CwVectorRec max;
};

// One object, a zero-filled pointer block.
struct CwObjRec {
    CwObjRec* next;
    CwObjRec* previous;
    CwObjRec* firstChild;
    CwObjRec* lastChild;
    CwObjRec* parent;
    CwObjRec* nextTransparent; // The far-to-near list of one frame.
    char name[32];
    char textureName[512];
    char modelURL[512];
    uint8_t hidden;
    uint8_t materialPending;
    uint8_t transparent;
    double distance;
    CwVectorRec position;
    CwCubeRec box;             // Relative to the position.
    CwVectorRec halfExtents;
    CwVectorRec centre;
    float scale;
    CwTextureRec* texture;
    uint32_t displayList;      // 0 while the object has none.
    // The object as its description gave it, written back so by the room's writer: the 3-D code
    // moves an object onto the ground and sizes a model's box as it reads the model.
    uint8_t descKind;          // kCwObjNoKind, kCwObjCube or kCwObjModel.
    CwVectorRec descCentre;
    CwVectorRec descSize;
    float descTiles[2];        // Texture tiling across and down a cube's faces.
};

// What a description's object element makes.
enum : uint8_t { kCwObjNoKind = 0, kCwObjCube = 1, kCwObjModel = 2 };

// Puts the object at the front of the room's top-level list. Returns 0.
OSErr CwObj_Add(CwRoomRec** room, CwObjRec* object);

namespace chat {

// Frees the room's objects (each with the objects below it, and what the 3-D code holds for
// each: display lists, texture holds) and empties its object list; its sky and terrain go too.
void FreeRoomObjects(CwRoomRec** room);
// Frees first, the objects after it and all their children (their 3-D parts through the table).
void FreeObjectTree(CwObjRec* first);

}
