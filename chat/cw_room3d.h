#pragma once
// The 3-D operations the chat window calls. The 3-D room code stands above the chat window, so
// the chat window calls it through this table, which the 3-D code fills at start-up. Unset, each
// call does what a client without 3-D would: no display lists, no textures, objects freed as
// plain records.

#include "chat/cw_object.h"

struct CwUserRec;

struct Cw3DTableRec {
    // Compiles a box of that size (tiles thsize across and tvsize up) into the object's display
    // list, with the window's GL context current.
    void (*buildCube)(CwInfoHdl record, CwObjRec* object, CwVectorRec size, float thsize, float tvsize);
    // Starts fetching the object's texture by its texture name.
    OSErr (*loadTexture)(CwInfoHdl record, CwObjRec* object);
    // Frees what the 3-D code holds for one object (its display list, its hold on its texture),
    // just before the record itself is freed.
    void (*releaseObject)(CwObjRec* object);
    // Makes the room's sky (the description's atmosphere element), replacing any.
    OSErr (*makeSky)(CwRoomRec** room);
    // A ground-plain file has arrived: it becomes the room's terrain (with the room's ground
    // texture), and the objects and the camera stand on it. noErr, or why the file was refused.
    OSErr (*groundPlainArrived)(CwInfoHdl record, Handle text);
    // Frees the room's sky and terrain.
    void (*freeTerrain)(CwRoomRec** room);
    // Shows the window's room in 3-D: a GL context on the window, which is sized for it. False
    // (logged) when GL cannot serve it. The caller holds the GL lock.
    bool (*setUpView)(CwInfoHdl record);
    // Ends the 3-D view (the caller holds the GL lock and lays the window out again).
    void (*tearDownView)(CwInfoHdl record);
    // One frame of the 3-D view into the window.
    void (*drawFrame)(CwInfoHdl record);
    // The user's shown avatar (160 by 160 RGBA texels, bottom row first) becomes the user's card
    // texture, made when the user has none; noErr, or why GL refused it.
    OSErr (*uploadAvatar)(CwInfoHdl record, CwUserRec* user, uint8_t const* rgba);
    // Frees the user's card texture.
    void (*freeAvatar)(CwUserRec* user);
    // The heartbeat's walk through the room at that tick; true when the view changed.
    bool (*navigate)(CwInfoHdl record, uint32_t now);
    // The status area in the frame being drawn.
    void (*drawStatus)(CwStatusRec* status);
    // The 3-D view's chat line: a typed key; its text (at most max bytes, the count returned);
    // emptied.
    void (*entryKey)(CwInfoHdl record, uint8_t key);
    size_t (*entryText)(CwInfoHdl record, uint8_t* out, size_t max);
    void (*entryClear)(CwInfoHdl record);
    // Fetches the object's model (its model URL) and builds it into the object when it comes.
    OSErr (*importObject)(CwInfoHdl record, CwObjRec* object);
};

// Installs the table (null: none). The table must outlive its use.
void CwSet3DTable(Cw3DTableRec const* table);

namespace chat {

// The calls through the table, each a no-op (0) when it is unset.
void BuildCube3D(CwInfoHdl record, CwObjRec* object, CwVectorRec size, float thsize, float tvsize);
OSErr LoadTexture3D(CwInfoHdl record, CwObjRec* object);
void ReleaseObject3D(CwObjRec* object);
OSErr MakeSky3D(CwRoomRec** room);
OSErr GroundPlainArrived3D(CwInfoHdl record, Handle text);
void FreeTerrain3D(CwRoomRec** room);
bool SetUpView3D(CwInfoHdl record);
void TearDownView3D(CwInfoHdl record);
void DrawFrame3D(CwInfoHdl record);
OSErr UploadAvatar3D(CwInfoHdl record, CwUserRec* user, uint8_t const* rgba);
void FreeAvatar3D(CwUserRec* user);
bool Navigate3D(CwInfoHdl record, uint32_t now);
void DrawStatus3D(CwStatusRec* status);
void EntryKey3D(CwInfoHdl record, uint8_t key);
size_t EntryText3D(CwInfoHdl record, uint8_t* out, size_t max);
void EntryClear3D(CwInfoHdl record);
OSErr ImportObject3D(CwInfoHdl record, CwObjRec* object);
// Something the 3-D view shows changed: the next heartbeat pass draws a frame (at most one a
// pass, and none while nothing changes).
void WantFrame3D(CwInfoHdl record);

}
