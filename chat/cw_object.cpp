// The object list of a 3-D room.

#include "chat/cw_object.h"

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
        DisposePtr(reinterpret_cast<Ptr>(o));
    }
}
