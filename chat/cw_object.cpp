// The object list of a 3-D room.

#include "chat/cw_object.h"
#include "chat/cw_room3d.h"

#include "platform/memory/memory.h"

#include <vector>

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

void chat::FreeRoomObjects(CwRoomRec** room)
{
    if (!room)
        return;
    chat::FreeTerrain3D(room);
    // Iterative, so a model's tree of any depth is freed without recursion.
    std::vector<CwObjRec*> pending;
    if ((*room)->objects)
        pending.push_back((*room)->objects);
    (*room)->objects = nullptr;
    while (!pending.empty()) {
        CwObjRec* o = pending.back();
        pending.pop_back();
        if (o->next)
            pending.push_back(o->next);
        if (o->firstChild)
            pending.push_back(o->firstChild);
        chat::ReleaseObject3D(o);
        DisposePtr(reinterpret_cast<Ptr>(o));
    }
}

namespace {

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
