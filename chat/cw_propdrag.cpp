// Props taken with the mouse: the drag feedback loop, and what a drop of a loose prop or of the
// own top prop does (move, copy, wear, store). Also the props a spot stores or a state dresses the
// own user in.

#include "chat/cw_props.h"

#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_users.h"

#include "net/dv_community.h"
#include "platform/control/control.h"
#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "props/pl_list.h"
#include "shell/dvf_offscreen.h"
#include "shell/dvf_framework.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

RGBColor const kBlack = { 0, 0, 0 };
RGBColor const kWhite = { 0xFFFF, 0xFFFF, 0xFFFF };

std::vector<uint8_t> cwIDBytes(PmPropID const& id)
{
    std::vector<uint8_t> out;
    chat::PutPropID(out, id);
    return out;
}

OSErr cwSendMove(CwInfoHdl record, PmPropID const& id, uint16_t index, Point where)
{
    std::vector<uint8_t> payload = cwIDBytes(id);
    platform::AppendBE16(payload, index);
    platform::AppendBE16(payload, uint16_t(where.h));
    platform::AppendBE16(payload, uint16_t(where.v));
    platform::AppendBE16(payload, 0);
    return cwSend(record, PrCode("MLPr"), payload.data(), uint32_t(payload.size()), 1);
}

OSErr cwSendDelete(CwInfoHdl record, PmPropID const& id, uint16_t index)
{
    std::vector<uint8_t> payload = cwIDBytes(id);
    platform::AppendBE16(payload, index);
    platform::AppendBE16(payload, 0);
    return cwSend(record, PrCode("DlPr"), payload.data(), uint32_t(payload.size()), 1);
}

bool cwOptionHeld(bool atClick)
{
    return atClick || (GetCurrentKeyModifiers() & optionKey) != 0;
}

int16_t cwControlRef(ControlRef control)
{
    return control ? int16_t(GetControlReference(control)) : 0;
}

bool cwOnOwnUser(CwInfoHdl record, Point where)
{
    CwUserRec* user = chat::UserAt(record, where);
    return user && user->id == (*record)->ownID && (*record)->ownID;
}

// Shows the room offscreen over `area` (room coordinates) with the prop at `at` on top, straight
// in the window: the offscreen itself is never drawn into.
void cwShowDragged(CwInfoHdl record, PixMapHandle work, chat::DecodedPropRec const& p, Rect area, Rect at)
{
    CwRoomRec** room = (*record)->room;
    Rect const roomBounds = (*work)->bounds;
    if (!SectRect(&area, &roomBounds, &area))
        return;
    BitMap const* view = GetPortBitMapForCopyBits((*room)->view);
    BitMap const* bits = reinterpret_cast<BitMap const*>(*work);
    CopyBits(view, bits, &area, &area, srcCopy, nullptr);
    Rect from = (*p.image)->bounds;
    CopyDeepMask(reinterpret_cast<BitMap const*>(*p.image), reinterpret_cast<BitMap const*>(*p.mask), bits, &from,
        &from, &at, srcCopy, nullptr);
    Rect const viewRect = (*record)->viewRect;
    Rect to = area;
    OffsetRect(&to, viewRect.left, viewRect.top);
    CopyBits(bits, GetPortBitMapForCopyBits(GetWindowPort((*record)->window)), &area, &to, srcCopy, nullptr);
}

}

OSErr CwPrp_DragDrop(CwInfoHdl record, PmPropID const& id, Point* where, ControlRef* control)
{
    *control = nullptr;
    CwRoomRec** room = (*record)->room;
    chat::DecodedPropRec const* held = chat::HeldProp(id);
    if (!held || !room || !(*room)->view)
        return paramErr;
    chat::DecodedPropRec const p = *held; // Nothing below changes the store while the button is held.
    WindowRef window = (*record)->window;
    platform::PortSaver saver;
    SetPortWindowPort(window);
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    Rect const viewRect = (*record)->viewRect;
    Rect const roomBounds = { 0, 0, int16_t(viewRect.bottom - viewRect.top), int16_t(viewRect.right - viewRect.left) };
    PixMapHandle work = nullptr;
    Rect workBounds = roomBounds;
    if (OSErr err = DVF_CreatePixMap(&work, &workBounds, nullptr, 32); err != noErr) {
        RGBForeColor(&fore);
        RGBBackColor(&back);
        return err;
    }
    auto toRoom = [&](Point local) { return Point { int16_t(local.v - viewRect.top), int16_t(local.h - viewRect.left) }; };
    auto centred = [&](Point at) {
        Rect r = { int16_t(at.v - p.header.height / 2), int16_t(at.h - p.header.width / 2), 0, 0 };
        r.bottom = int16_t(r.top + p.header.height);
        r.right = int16_t(r.left + p.header.width);
        return r;
    };
    Point mouse;
    GetMouse(&mouse);
    Point last = toRoom(mouse);
    last.h = std::clamp<int16_t>(last.h, 0, roomBounds.right);
    last.v = std::clamp<int16_t>(last.v, 0, roomBounds.bottom);
    Rect shown = {};
    bool drawn = false;
    ControlRef lit = nullptr;
    // The mouse is read once more after the release: the last move before it counts.
    for (;;) {
        bool down = StillDown();
        GetMouse(&mouse);
        if (PtInRect(mouse, &viewRect)) {
            if (lit) {
                HiliteControl(lit, kControlNoPart);
                lit = nullptr;
            }
            Point now = toRoom(mouse);
            if (!drawn || now.h != last.h || now.v != last.v) {
                Rect next = centred(now);
                Rect area = next;
                if (drawn)
                    UnionRect(&shown, &next, &area);
                cwShowDragged(record, work, p, area, next);
                shown = next;
                drawn = true;
                last = now;
            }
        } else {
            ControlRef under = nullptr;
            (void)FindControl(mouse, window, &under); // Ignored: under stays null off any control.
            int16_t ref = cwControlRef(under);
            if (under != lit) {
                if (lit)
                    HiliteControl(lit, kControlNoPart);
                lit = (ref == kCwPropsButton || ref == kCwSpareButton) ? under : nullptr;
                if (lit)
                    HiliteControl(lit, 7);
            }
        }
        if (!down || platform::QuitSignalled())
            break;
    }
    *where = last;
    *control = lit;
    if (drawn)
        CwDirtyRect(window, &shown);
    DVF_DisposePixMap(work);
    RGBForeColor(&fore);
    RGBBackColor(&back);
    return noErr;
}

// ---- Drops -----------------------------------------------------------------------------------------

void chat::DragLooseProp(CwInfoHdl record, CwLsPropRec* prop, uint16_t index, bool option)
{
    PmPropID const id = prop->id;
    Point where;
    ControlRef control = nullptr;
    if (CwPrp_DragDrop(record, id, &where, &control) != noErr)
        return;
    bool const copy = cwOptionHeld(option);
    WindowRef window = (*record)->window;
    if (control) {
        HiliteControl(control, kControlNoPart);
        // Only a prop that went into the chest leaves the room: a refused one stays where it lay.
        if (cwControlRef(control) == kCwPropsButton && StorePropInChest(record, id) == noErr && !copy)
            (void)cwSendDelete(record, id, index); // Ignored: the world's echo removes it.
        return;
    }
    if (cwOnOwnUser(record, where)) {
        if (!copy)
            (void)cwSendDelete(record, id, index); // Ignored: as above.
        (void)CwPrp_DonProp(window, id); // Ignored: a prop that cannot be read is not worn.
        return;
    }
    if (copy) {
        Handle held = nullptr;
        if (PmGetPropByID(id, nullptr, nullptr, &held, 0) == noErr)
            (void)CwPrp_SendLooseProp(window, id, where.h, where.v); // Ignored: the world's echo shows it.
        if (held)
            DisposeHandle(held);
        return;
    }
    (void)cwSendMove(record, id, index, where); // Ignored: the world's echo moves it.
}

void chat::DragWornProp(CwInfoHdl record, bool option)
{
    WindowRef window = (*record)->window;
    PmPropID id;
    CwPrp_TopProp(window, &id);
    if (!CwPrp_NumProps(window))
        return;
    Point where;
    ControlRef control = nullptr;
    if (CwPrp_DragDrop(record, id, &where, &control) != noErr)
        return;
    if (control) {
        HiliteControl(control, kControlNoPart);
        if (cwControlRef(control) == kCwPropsButton)
            (void)StorePropInChest(record, id); // Ignored: a refusal is logged.
    } else if (cwOnOwnUser(record, where)) {
        return; // Put back where it was.
    } else {
        (void)CwPrp_SendLooseProp(window, id, where.h, where.v); // Ignored: the world's echo shows it.
    }
    if (!cwOptionHeld(option))
        CwPrp_DoffProp(window);
}

OSErr chat::StorePropInChest(CwInfoHdl record, PmPropID const& id)
{
    Handle prop = nullptr;
    if (OSErr err = PmGetPropByID(id, nullptr, nullptr, &prop, 0); err != noErr)
        return err;
    PmPropRec header {};
    OSErr err = PmPropToHost(prop);
    if (err == noErr && !PmReadHeader(prop, &header))
        err = paramErr;
    if (err == noErr && (header.flags & kPmFlagOwnerBound)) {
        dvCommunity* community = MaGetCommunity();
        uint32_t const identity = community && community->IsLoggedIn() ? community->GetIdHash() : 0;
        if (header.ownerHash != 0 || identity == 0) {
            err = kCwPropChestErr;
            WindowRef active = CwActive() ? CwActive() : (*record)->window;
            CwLogError(active, "placing prop in propchest", err);
        } else {
            header.ownerHash = identity;
            PmWriteHeader(prop, header);
        }
    }
    if (err == noErr)
        err = PmNewProp(prop, false);
    DisposeHandle(prop);
    if (err == noErr && (*record)->propListWindow)
        props::PlUpdateList((*record)->propListWindow);
    return err;
}

void chat::StoreWornProps(CwInfoHdl record)
{
    CwUserRec* user = FindUser(record, (*record)->ownID);
    std::vector<PmPropID> ids(WornIDs(user), WornIDs(user) + WornCount(user));
    for (PmPropID const& id : ids)
        (void)StorePropInChest(record, id); // Ignored: each refusal is logged; the others are stored.
}

void chat::WearStateProps(CwInfoHdl record, PmPropID const* ids, uint16_t count)
{
    if (count)
        (void)CwPrp_Set((*record)->window, count, ids); // Ignored: not in the room yet, the state waits.
    else
        CwPrp_Naked((*record)->window);
}
