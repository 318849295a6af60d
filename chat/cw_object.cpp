// The object list of a 3-D room.

#include "chat/cw_object.h"
#include "chat/cw_room3d.h"

#include "platform/event/event.h"
#include "platform/memory/memory.h"

#include <vector>

// The newest object comes first: adding A and then B leaves the list as B, A. The object's own
// next and previous are overwritten here, so one that is still linked elsewhere must be unlinked
// there first. Neither argument is checked for null.
OSErr CwObj_Add(CwRoomRec** room, CwObjRec* object)
{
    CwObjRec* head = (*room)->objects;
    object->previous = nullptr;
    object->next = head;
    if (head)
        head->previous = object;
    (*room)->objects = object;
    return noErr;
}

// A popped object's next goes on the stack before its first child, so children are freed ahead of
// later siblings: A with child C and next sibling B goes as A, C, B. A null first leaves the stack
// empty and frees nothing.
void chat::FreeObjectTree(CwObjRec* first)
{
    // Iterative, so a model's tree of any depth is freed without recursion.
    std::vector<CwObjRec*> pending;
    if (first)
        pending.push_back(first);
    while (!pending.empty()) {
        CwObjRec* o = pending.back();
        pending.pop_back();
        // Both links must be read before the block is disposed of below.
        if (o->next)
            pending.push_back(o->next);
        if (o->firstChild)
            pending.push_back(o->firstChild);
        // The 3-D code still needs the record, so this precedes DisposePtr. By now the object's
        // parent and previous may point to freed blocks and must not be followed.
        chat::ReleaseObject3D(o);
        DisposePtr(reinterpret_cast<Ptr>(o));
    }
}

void chat::FreeRoomObjects(CwRoomRec** room)
{
    if (!room)
        return;
    chat::FreeTerrain3D(room);
    // The list is detached before it is freed, so code reached through the 3-D table finds the
    // room empty and not holding dying objects.
    CwObjRec* first = (*room)->objects;
    (*room)->objects = nullptr;
    FreeObjectTree(first);
}

namespace {

// Null until CwSet3DTable is called. Only the pointer is kept, so the table must outlive its use;
// calls through it test the entry too, so a table may be partly filled.
Cw3DTableRec const* g_3d = nullptr;

}

void CwSet3DTable(Cw3DTableRec const* table)
{
    g_3d = table;
}

void chat::BuildCube3D(CwInfoHdl record, CwObjRec* object, CwVectorRec size, float thsize, float tvsize)
{
    if (g_3d && g_3d->buildCube)
        g_3d->buildCube(record, object, size, thsize, tvsize);
}

// noErr also comes back when nothing is installed, so it does not prove that a texture was loaded.
OSErr chat::LoadTexture3D(CwInfoHdl record, CwObjRec* object)
{
    if (g_3d && g_3d->loadTexture)
        return g_3d->loadTexture(record, object);
    return noErr;
}

void chat::ReleaseObject3D(CwObjRec* object)
{
    if (g_3d && g_3d->releaseObject)
        g_3d->releaseObject(object);
}

OSErr chat::MakeSky3D(CwRoomRec** room)
{
    if (g_3d && g_3d->makeSky)
        return g_3d->makeSky(room);
    return noErr;
}

OSErr chat::GroundPlainArrived3D(CwInfoHdl record, Handle text)
{
    if (g_3d && g_3d->groundPlainArrived)
        return g_3d->groundPlainArrived(record, text);
    return noErr;
}

void chat::FreeTerrain3D(CwRoomRec** room)
{
    if (g_3d && g_3d->freeTerrain)
        g_3d->freeTerrain(room);
}

bool chat::SetUpView3D(CwInfoHdl record)
{
    return g_3d && g_3d->setUpView && g_3d->setUpView(record);
}

void chat::TearDownView3D(CwInfoHdl record)
{
    if (g_3d && g_3d->tearDownView)
        g_3d->tearDownView(record);
}

void chat::DrawFrame3D(CwInfoHdl record)
{
    if (g_3d && g_3d->drawFrame)
        g_3d->drawFrame(record);
}

bool chat::Navigate3D(CwInfoHdl record, uint32_t now)
{
    return g_3d && g_3d->navigate && g_3d->navigate(record, now);
}

void chat::DrawStatus3D(CwStatusRec* status)
{
    if (g_3d && g_3d->drawStatus)
        g_3d->drawStatus(status);
}

// Draws nothing itself: it marks the record and wakes the event loop. A record without a GL
// context is ignored.
void chat::WantFrame3D(CwInfoHdl record)
{
    if (!record || !(*record)->glContext)
        return;
    (*record)->glFrameWanted = 1;
    platform::WakeSoon();
}

OSErr chat::UploadAvatar3D(CwInfoHdl record, CwUserRec* user, uint8_t const* rgba)
{
    return g_3d && g_3d->uploadAvatar ? g_3d->uploadAvatar(record, user, rgba) : OSErr(noErr);
}

void chat::FreeAvatar3D(CwUserRec* user)
{
    if (g_3d && g_3d->freeAvatar)
        g_3d->freeAvatar(user);
}

void chat::EntryKey3D(CwInfoHdl record, uint8_t key)
{
    if (g_3d && g_3d->entryKey)
        g_3d->entryKey(record, key);
}

// Without an entry the result is 0 and out is left unwritten.
size_t chat::EntryText3D(CwInfoHdl record, uint8_t* out, size_t max)
{
    return g_3d && g_3d->entryText ? g_3d->entryText(record, out, max) : 0;
}

void chat::EntryClear3D(CwInfoHdl record)
{
    if (g_3d && g_3d->entryClear)
        g_3d->entryClear(record);
}

OSErr chat::ImportObject3D(CwInfoHdl record, CwObjRec* object)
{
    if (g_3d && g_3d->importObject)
        return g_3d->importObject(record, object);
    return noErr;
}
