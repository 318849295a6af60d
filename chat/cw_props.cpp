// Worn lists, loose props and the prop messages of a chat window.

#include "chat/cw_props.h"

#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_users.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "shell/dvf_offscreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr OSErr kCaNoFileYetErr = -3215; // The download cache's "no copy yet": not worth a log line.

// Last window identifier handed out by chat::PropRefcon. It is incremented before use, so the
// first window that fetches gets 1 and 0 stays free to mean "no identifier yet".
uint32_t g_lastRefcon = 0;

// ---- Bytes ------------------------------------------------------------------------------------

void cwPut16(std::vector<uint8_t>& out, uint16_t v) { platform::AppendBE16(out, v); }
void cwPut32(std::vector<uint8_t>& out, uint32_t v) { platform::AppendBE32(out, v); }
void cwPutID(std::vector<uint8_t>& out, PmPropID const& id) { chat::PutPropID(out, id); }

PmPropID cwReadID(chat::PayloadReader& in)
{
    // Each read moves the reader on, so the order is the wire order: the creator words first, then
    // created. chat::PutPropID writes the same order, and the two must change together.
    PmPropID id;
    for (uint32_t& w : id.creator)
        w = in.U32();
    id.created = in.U32();
    return id;
}

// A file name of a prop reference: a 36-byte field whose zero byte must be there, so the name
// is never longer than an index entry holds (a cut name would fetch another file).
void cwReadName(chat::PayloadReader& in, char out[kPmMaxName + 1])
{
    // The whole field is consumed however short the name is, so the next read starts at a fixed
    // offset. For "hat" the zero is found at field + 3 and four bytes are copied; what follows the
    // zero is ignored.
    uint8_t field[kPmNameField];
    in.Bytes(field, sizeof field);
    auto const* nul = static_cast<uint8_t const*>(std::memchr(field, 0, sizeof field));
    if (!nul)
        throw chat::ProtocolError("prop file name without its end");
    std::memcpy(out, field, size_t(nul - field) + 1);
}

CwPropRefRec cwReadRef(chat::PayloadReader& in)
{
    CwPropRefRec ref {};
    ref.id = cwReadID(in);
    ref.version = in.U32();
    cwReadName(in, ref.fileName);
    return ref;
}

uint32_t cwVersionOf(PmPropID const& id)
{
    // Asking HeldProp rather than the sender's reference makes the number describe the copy this
    // client can show.
    chat::DecodedPropRec const* p = chat::HeldProp(id);
    return p ? p->header.version : 0;
}

// ---- Worn lists --------------------------------------------------------------------------------

CwPropLstRec* cwList(CwUserRec* user)
{
    // The result points into the handle's block, which a resize may move. Take it again after any
    // SetHandleSize instead of keeping it.
    return reinterpret_cast<CwPropLstRec*>(*user->wornProps);
}

// Replaces the user's list by ids (may point into the list itself); the head flag is recomputed
// from the props the store can give now, bottom up.
OSErr cwSetList(CwUserRec* user, uint16_t count, PmPropID const* ids)
{
    if (!chat::EnsureWornList(user))
        return memFullErr;
    // Copied before the resize, because SetHandleSize may move or shrink the very block ids points
    // into: CwPrp_DoffProp passes the user's own list with one id fewer.
    std::vector<PmPropID> copy(ids, ids + count);
    // The header size is added by hand because sizeof(CwPropLstRec) already contains one id. Three
    // props of 20 bytes need 4 + 60 = 64 bytes, and an empty list keeps just the header.
    SetHandleSize(user->wornProps, Size(kCwPropLstHeader + sizeof(PmPropID) * count));
    if (OSErr err = MemError(); err != noErr)
        return err;
    // The list is touched only after the resize succeeded, so a memory failure leaves the old
    // count and ids in place.
    CwPropLstRec* list = cwList(user);
    list->count = count;
    if (count)
        std::memcpy(list->ids, copy.data(), sizeof(PmPropID) * count);
    uint8_t head = 0;
    // One head prop settles the flag. A prop that is not held yet counts as no head here;
    // CwPrp_Received raises the flag when it arrives.
    for (PmPropID const& id : copy) {
        chat::DecodedPropRec const* p = chat::HeldProp(id);
        if (p && (p->header.flags & kPmFlagHead)) {
            head = 1;
            break;
        }
    }
    // The list pointer is derived afresh, so the write does not depend on the block having stayed
    // put during the HeldProp calls.
    cwList(user)->head = head;
    return noErr;
}

CwUserRec* cwOwnUser(CwInfoHdl record)
{
    // A null record and an own user missing from the room both give null, so the callers can test
    // the two cases at once.
    return record ? chat::FindUser(record, (*record)->ownID) : nullptr;
}

// Every change of the own list: the avatar composed again (its old and new regions dirtied) and
// the list sent.
OSErr cwOwnListChanged(CwInfoHdl record, CwUserRec* user)
{
    // Composed before sending, so the own avatar already shows the change when the send fails; the
    // result is the send's alone.
    cwPrp_RenderAll(record, user);
    return cwPrp_SendList(record);
}

OSErr cwSendIDs(CwInfoHdl record, uint16_t count, PmPropID const* ids)
{
    std::vector<uint8_t> payload;
    // Count and pad take 4 bytes, each entry 20 for the id and 4 for the version: two props make
    // 52 bytes.
    payload.reserve(4 + 24 * size_t(count));
    cwPut16(payload, count);
    cwPut16(payload, 0);
    for (uint16_t i = 0; i < count; ++i) {
        PmPropID const id = ids[i];
        cwPutID(payload, id);
        cwPut32(payload, cwVersionOf(id));
    }
    return cwSend(record, PrCode("Plst"), payload.data(), uint32_t(payload.size()), 1);
}

// ---- Loose props -------------------------------------------------------------------------------

void cwFreeLooseMaps(CwLsPropRec* node)
{
    if (node->image)
        DVF_DisposePixMap(node->image);
    if (node->mask)
        DVF_DisposePixMap(node->mask);
    // Cleared so that a second call does nothing and a null image again means "no picture", which
    // DrawLooseProps and cwPrp_AddLsProp test.
    node->image = node->mask = nullptr;
}

// Gives a loose prop its picture: new maps copied from the decoded prop, the rectangle of the
// prop's (possibly new) size centred on its point, the region moved there. Old and new places are
// dirtied. A memory failure leaves the node without picture.
void cwGiveLooseProp(CwInfoHdl record, CwLsPropRec* node, chat::DecodedPropRec const& p)
{
    WindowRef window = (*record)->window;
    cwFreeLooseMaps(node);
    // A region shows that a picture was on screen. Its old rectangle must be dirtied before rect
    // is overwritten below, or the old pixels would stay when the new size is smaller.
    if (node->region) {
        CwDirtyRect(window, &node->rect);
        DisposeRgn(node->region);
        node->region = nullptr;
    }
    int16_t const height = p.header.height, width = p.header.width;
    // Bottom and right are derived from top and left, so an odd size survives the halving: with v
    // 100 and height 45, top is 100 - 22 = 78 and bottom 123.
    node->rect.top = int16_t(node->v - height / 2);
    node->rect.left = int16_t(node->h - width / 2);
    node->rect.bottom = int16_t(node->rect.top + height);
    node->rect.right = int16_t(node->rect.left + width);
    CwDirtyRect(window, &node->rect);
    Rect size = { 0, 0, height, width };
    if (DVF_CreatePixMap(&node->image, &size, nullptr, 32) != noErr
        || DVF_CreatePixMap(&node->mask, &size, gGryClrTbl, 8) != noErr) {
        cwFreeLooseMaps(node);
        return;
    }
    // Copied row by row because source and target may pad their rows differently. The mask 0x3FFF
    // strips the two flag bits QuickDraw keeps at the top of rowBytes; a pixel takes 4 bytes in
    // the image and 1 in the mask.
    for (int y = 0; y < height; ++y) {
        std::memcpy(GetPixBaseAddr(node->image) + size_t(y) * size_t((*node->image)->rowBytes & 0x3FFF),
            GetPixBaseAddr(p.image) + size_t(y) * size_t((*p.image)->rowBytes & 0x3FFF), size_t(width) * 4);
        std::memcpy(GetPixBaseAddr(node->mask) + size_t(y) * size_t((*node->mask)->rowBytes & 0x3FFF),
            GetPixBaseAddr(p.mask) + size_t(y) * size_t((*p.mask)->rowBytes & 0x3FFF), size_t(width));
    }
    node->region = NewRgn();
    if (!node->region) {
        cwFreeLooseMaps(node);
        return;
    }
    // The decoded prop keeps its own region, which other nodes and wearers share, so a copy is
    // shifted. It starts in picture coordinates, and adding the rectangle's corner brings it to
    // the room.
    CopyRgn(p.region, node->region);
    OffsetRgn(node->region, node->rect.left, node->rect.top);
}

CwLsPropRec* cwLooseAt(CwInfoHdl record, uint16_t index)
{
    // Index 0 is the head. An index at or past the end runs the walk off the list and gives null,
    // which the callers take as "nothing to do".
    CwLsPropRec* node = (*record)->loosePropsHead;
    for (uint16_t i = 0; node && i < index; ++i)
        node = node->next;
    return node;
}

void cwFreeLoose(CwInfoHdl record, CwLsPropRec* node)
{
    // The rectangle must be read before the node goes. A node that never got a picture still has
    // the empty rectangle from calloc and leaves nothing to repaint.
    if (!EmptyRect(&node->rect))
        CwDirtyRect((*record)->window, &node->rect);
    cwFreeLooseMaps(node);
    if (node->region)
        DisposeRgn(node->region);
    // A missing neighbour means the node is an end of the list, so the record's head or tail moves
    // instead. For a single node both become null.
    if (node->previous)
        node->previous->next = node->next;
    else
        (*record)->loosePropsHead = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        (*record)->loosePropsTail = node->previous;
    std::free(node);
}

// ---- Handlers ----------------------------------------------------------------------------------

OSErr cwHandlePlst(CwInfoHdl record, chat::PayloadReader& in)
{
    uint32_t user = in.U32();
    uint16_t count = in.U16();
    in.Skip(2);
    // Checked before the vector is made, so its size comes from a count the payload can back: 2
    // references need 120 bytes.
    in.Need(count, kCwPropRefSize);
    std::vector<CwPropRefRec> refs(count);
    for (CwPropRefRec& r : refs)
        r = cwReadRef(in);
    props::PmCacheIndexBatch batch; // A list of thousands of new props writes the prop cache index once.
    return cwPrp_ChangeProp(record, user, count, refs.data());
}

OSErr cwHandlePAvl(CwInfoHdl record, chat::PayloadReader& in)
{
    PmPropID id = cwReadID(in);
    // Longer names are refused whole: cut, they would name another file.
    char name[kPmMaxName + 2];
    // The buffer holds one character more than the limit plus the zero, so a name of one character
    // too many can still be measured and refused below.
    in.CString(name, sizeof name);
    if (std::strlen(name) > kPmMaxName)
        throw chat::ProtocolError("prop file name too long");
    cwPrp_UpdateProp(record, id, name);
    return noErr;
}

OSErr cwHandleRPrp(CwInfoHdl record, chat::PayloadReader& in)
{
    cwPrp_SendProp(record, cwReadID(in));
    return noErr;
}

OSErr cwHandleLPrp(CwInfoHdl record, chat::PayloadReader& in)
{
    CwPropRefRec ref = cwReadRef(in);
    // Declarators are evaluated left to right, so h is read before v. As two arguments of one call
    // the reads would have no fixed order and could swap.
    int16_t h = in.I16(), v = in.I16();
    (void)cwPrp_AddLsProp(record, ref.id, ref.fileName, h, v); // Ignored: a prop still fetched shows later.
    return noErr;
}

OSErr cwHandleLpLs(CwInfoHdl record, chat::PayloadReader& in)
{
    uint16_t count = in.U16();
    in.Skip(2);
    in.Need(count, kCwLoosePropSize);
    props::PmCacheIndexBatch batch; // As for 'Plst'.
    // The message replaces the room's whole list, so the old props go first, but only after the
    // count was checked against the payload. Each entry has the layout of an 'LPrp' and goes
    // through that handler.
    cwPrp_ClearLsProps(record);
    for (uint16_t i = 0; i < count; ++i)
        (void)cwHandleLPrp(record, in); // Ignored: noErr.
    return noErr;
}

OSErr cwHandleMLPr(CwInfoHdl record, chat::PayloadReader& in)
{
    PmPropID id = cwReadID(in);
    uint16_t index = in.U16();
    int16_t h = in.I16(), v = in.I16();
    cwPrp_MvLsProp(record, id, index, h, v);
    return noErr;
}

OSErr cwHandleDlPr(CwInfoHdl record, chat::PayloadReader& in)
{
    PmPropID id = cwReadID(in);
    uint16_t index = in.U16();
    cwPrp_DlLsProp(record, id, index);
    return noErr;
}

}

void chat::PutPropID(std::vector<uint8_t>& out, PmPropID const& id)
{
    for (uint32_t w : id.creator)
        platform::AppendBE32(out, w);
    platform::AppendBE32(out, id.created);
}

// ---- Identifiers of fetches ------------------------------------------------------------------------

uintptr_t chat::PropRefcon(CwInfoHdl record)
{
    // Given on the first fetch and then kept, so all requests of one window carry the same number.
    if (!(*record)->propRefcon)
        (*record)->propRefcon = ++g_lastRefcon;
    return (*record)->propRefcon;
}

CwInfoHdl chat::RecordOfPropRefcon(uintptr_t refcon)
{
    // The open windows are searched each time, so a late answer never reaches a closed window's
    // record. The test for 0 is needed because windows that have not fetched yet hold 0 too.
    for (Handle h = gCwFirstWin; h; h = (*reinterpret_cast<CwInfoHdl>(h))->nextWindow) {
        auto record = reinterpret_cast<CwInfoHdl>(h);
        if (refcon && (*record)->propRefcon == refcon)
            return record;
    }
    return nullptr;
}

// ---- The own user's props -------------------------------------------------------------------------

OSErr CwPrp_DonProp(WindowRef window, PmPropID const& id)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwUserRec* user = cwOwnUser(record);
    if (!chat::EnsureWornList(user))
        return fnfErr;
    Handle prop = nullptr;
    // Read only to prove that the store can give the prop; the handle is dropped at once. No
    // server address, file name or window identifier goes along.
    if (OSErr err = PmGetPropByID(id, nullptr, nullptr, &prop, 0); err != noErr)
        return err;
    DisposeHandle(prop);
    uint16_t count = chat::WornCount(user);
    // One more than 65535 would wrap the 16-bit count to 0 and lose the list.
    if (count >= kCwMaxWornProps)
        return paramErr;
    // The new id goes to the end, which is the top. An id already worn is not looked for, so the
    // same prop can be worn twice.
    std::vector<PmPropID> ids(chat::WornIDs(user), chat::WornIDs(user) + count);
    ids.push_back(id);
    if (OSErr err = cwSetList(user, uint16_t(ids.size()), ids.data()); err != noErr)
        return err;
    return cwOwnListChanged(record, user);
}

OSErr CwPrp_RemoveProp(WindowRef window, PmPropID const& id)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwUserRec* user = cwOwnUser(record);
    if (!chat::EnsureWornList(user))
        return fnfErr;
    uint16_t count = chat::WornCount(user);
    std::vector<PmPropID> ids(chat::WornIDs(user), chat::WornIDs(user) + count);
    auto it = std::find(ids.begin(), ids.end(), id);
    // Nothing changed, so nothing is composed or sent.
    if (it == ids.end())
        return noErr;
    ids.erase(it);
    if (OSErr err = cwSetList(user, uint16_t(ids.size()), ids.data()); err != noErr)
        return err;
    return cwOwnListChanged(record, user);
}

void CwPrp_DoffProp(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwUserRec* user = cwOwnUser(record);
    uint16_t count = chat::WornCount(user);
    // Also keeps count - 1 below from wrapping to 65535.
    if (!count)
        return;
    // The top prop is the last entry, so keeping the first count - 1 ids takes off just that one.
    if (cwSetList(user, uint16_t(count - 1), chat::WornIDs(user)) == noErr)
        (void)cwOwnListChanged(record, user); // Ignored: a lost send is corrected by the next change.
}

void CwPrp_Naked(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwUserRec* user = cwOwnUser(record);
    if (!user || !user->wornProps)
        return;
    if (cwSetList(user, 0, nullptr) == noErr)
        (void)cwOwnListChanged(record, user); // Ignored: as above.
}

OSErr CwPrp_ToggleProp(WindowRef window, int index)
{
    Handle prop = nullptr;
    if (OSErr err = PmGetIdxProp(index, &prop); err != noErr)
        return err;
    PmPropRec header {};
    // The header is read only after the conversion to host order succeeded. The error is held in
    // err so that the single DisposeHandle below serves success and failure alike.
    OSErr err = PmPropToHost(prop);
    if (err == noErr && !PmReadHeader(prop, &header))
        err = paramErr;
    DisposeHandle(prop);
    if (err != noErr)
        return err;
    CwInfoHdl record = chat::RecordOf(window);
    CwUserRec* user = cwOwnUser(record);
    if (!user)
        return fnfErr;
    PmPropID const* ids = chat::WornIDs(user);
    if (ids && std::find(ids, ids + chat::WornCount(user), header.id) != ids + chat::WornCount(user))
        return CwPrp_RemoveProp(window, header.id);
    return CwPrp_DonProp(window, header.id);
}

OSErr CwPrp_Set(WindowRef window, uint16_t count, PmPropID const* ids)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    CwUserRec* user = cwOwnUser(record);
    if (!user) {
        // Not in the room yet: with nobody there at all, the world still learns what to show.
        if ((*record)->usersHead)
            return fnfErr;
        return cwSendIDs(record, count, ids);
    }
    if (OSErr err = cwSetList(user, count, ids); err != noErr)
        return err;
    return cwOwnListChanged(record, user);
}

uint16_t CwPrp_NumProps(WindowRef window)
{
    return chat::WornCount(cwOwnUser(chat::RecordOf(window)));
}

void CwPrp_TopProp(WindowRef window, PmPropID* out)
{
    *out = PmPropID {};
    CwUserRec* user = cwOwnUser(chat::RecordOf(window));
    if (uint16_t count = chat::WornCount(user))
        *out = chat::WornIDs(user)[count - 1];
}

OSErr CwPrp_RebuildAvatar(WindowRef window, uint32_t userID)
{
    CwInfoHdl record = chat::RecordOf(window);
    CwUserRec* user = record ? chat::FindUser(record, userID) : nullptr;
    if (!user)
        return fnfErr;
    // Composes from the list the user already has; nothing is changed or sent, so it works for
    // other users as well as the own one.
    cwPrp_RenderAll(record, user);
    return noErr;
}

// ---- Room and server ---------------------------------------------------------------------------

OSErr cwPrp_SendList(CwInfoHdl record)
{
    CwUserRec* user = cwOwnUser(record);
    if (!user)
        return fnfErr;
    // Sent from a copy, because cwSendIDs looks up versions between the ids and the list's block
    // could move meanwhile. An empty list is sent too, as a count of 0.
    std::vector<PmPropID> ids(chat::WornIDs(user), chat::WornIDs(user) + chat::WornCount(user));
    return cwSendIDs(record, uint16_t(ids.size()), ids.data());
}

OSErr cwPrp_ChangeProp(CwInfoHdl record, uint32_t userID, uint16_t count, CwPropRefRec const* refs)
{
    CwUserRec* user = chat::FindUser(record, userID);
    if (!chat::EnsureWornList(user))
        return fnfErr;
    // The place of the old avatar is dirtied while its region is still the old one.
    if (user->region)
        CwDirtyRegion((*record)->window, user->region);
    std::vector<PmPropID> ids(count);
    for (uint16_t i = 0; i < count; ++i)
        ids[i] = refs[i].id;
    // Stored before anything is requested, so a prop delivered during the requests below is found
    // in this list by CwPrp_Received.
    if (OSErr err = cwSetList(user, count, ids.data()); err != noErr)
        return err;
    // Asked again with where to fetch them: what is missing comes back through the arrival hook.
    OSErr result = noErr;
    uintptr_t const refcon = chat::PropRefcon(record);
    for (uint16_t i = 0; i < count; ++i) {
        Handle prop = nullptr;
        // An error does not end the loop, since the remaining props must still be requested; each
        // result replaces the one before.
        result = PmGetPropByID(refs[i].id, (*record)->propBaseURL, refs[i].fileName, &prop, refcon);
        if (prop)
            DisposeHandle(prop);
        // The request may have handed out a copy at once or dropped a stale one.
        user = chat::FindUser(record, userID);
        if (!user)
            return fnfErr;
    }
    user->reRender = 1;
    cwPrp_RenderAll(record, user);
    return result;
}

void cwPrp_SendProp(CwInfoHdl record, PmPropID const& id)
{
    Handle prop = nullptr;
    OSErr err = PmGetPropByID(id, nullptr, nullptr, &prop, 0);
    // The version is taken from bytes 24 to 27 below, so a record shorter than the smallest header
    // must not get that far.
    if (err == noErr && GetHandleSize(prop) < Size(kPmHeaderSize0))
        err = paramErr;
    if (err == noErr) {
        auto const* bytes = reinterpret_cast<uint8_t const*>(*prop);
        uint32_t const size = uint32_t(GetHandleSize(prop));
        std::vector<uint8_t> payload;
        // 20 bytes of id, 4 of version and 4 of size precede the record, which goes out in its
        // stored byte order: 1000 bytes make a message of 1028.
        payload.reserve(28 + size_t(size));
        cwPutID(payload, id);
        payload.insert(payload.end(), bytes + 24, bytes + 28); // The version, big-endian as stored.
        cwPut32(payload, size);
        payload.insert(payload.end(), bytes, bytes + size);
        err = cwSend(record, PrCode("PDta"), payload.data(), uint32_t(payload.size()), 1);
    }
    if (prop)
        DisposeHandle(prop);
    if (err != noErr)
        CwLogError((*record)->window, "sending prop to server", err);
}

void cwPrp_UpdateProp(CwInfoHdl record, PmPropID const& id, char const* fileName)
{
    OSErr err = PmUpdateProp(id, (*record)->propBaseURL, fileName, chat::PropRefcon(record));
    if (err != noErr && err != kCaNoFileYetErr)
        CwLogError((*record)->window, "fetching updated prop", err);
}

OSErr CwPrp_AddLsProp(WindowRef window, PmPropID const& id, char const* fileName, int16_t h, int16_t v)
{
    CwInfoHdl record = chat::RecordOf(window);
    return record ? cwPrp_AddLsProp(record, id, fileName, h, v) : OSErr(paramErr);
}

OSErr cwPrp_AddLsProp(CwInfoHdl record, PmPropID const& id, char const* fileName, int16_t h, int16_t v)
{
    // Zeroed memory is the "no picture yet" state: null maps and region and an empty rectangle,
    // which moving, drawing and deleting all test.
    auto* node = static_cast<CwLsPropRec*>(std::calloc(1, sizeof(CwLsPropRec)));
    if (!node)
        return memFullErr;
    node->id = id;
    node->h = h;
    node->v = v;
    // Linked before the fetch, so the prop takes its index even while its picture is missing and
    // CwPrp_Received can find it.
    node->previous = (*record)->loosePropsTail;
    if (node->previous)
        node->previous->next = node;
    else
        (*record)->loosePropsHead = node;
    (*record)->loosePropsTail = node;
    Handle prop = nullptr;
    OSErr err = PmGetPropByID(id, (*record)->propBaseURL, fileName, &prop, chat::PropRefcon(record));
    if (prop)
        DisposeHandle(prop);
    if (err != noErr)
        return err; // Pictureless until the prop arrives.
    // The node is looked for again: a copy handed out at once may have been delivered already.
    for (CwLsPropRec* n = (*record)->loosePropsHead; n; n = n->next)
        if (n == node && !n->image)
            if (chat::DecodedPropRec const* p = chat::HeldProp(id))
                cwGiveLooseProp(record, node, *p);
    return noErr;
}

void CwPrp_MvLsProp(WindowRef window, PmPropID const& id, uint16_t index, int16_t h, int16_t v)
{
    if (CwInfoHdl record = chat::RecordOf(window))
        cwPrp_MvLsProp(record, id, index, h, v);
}

void cwPrp_MvLsProp(CwInfoHdl record, PmPropID const& id, uint16_t index, int16_t h, int16_t v)
{
    WindowRef window = (*record)->window;
    CwLsPropRec* node = cwLooseAt(record, index);
    // Index and id must both agree, so an index that now belongs to another prop moves nothing.
    if (!node || !(node->id == id))
        return;
    // Taken before the point is overwritten: from h 100 to 130 gives 30. Rectangle and region
    // shift by the same amount, so the maps need no rebuilding.
    int16_t const dh = int16_t(h - node->h), dv = int16_t(v - node->v);
    node->h = h;
    node->v = v;
    if (EmptyRect(&node->rect))
        return; // No picture yet: it is placed when it arrives.
    CwDirtyRect(window, &node->rect);
    OffsetRect(&node->rect, dh, dv);
    if (node->region)
        OffsetRgn(node->region, dh, dv);
    CwDirtyRect(window, &node->rect);
}

void CwPrp_DlLsProp(WindowRef window, PmPropID const& id, uint16_t index)
{
    if (CwInfoHdl record = chat::RecordOf(window))
        cwPrp_DlLsProp(record, id, index);
}

void cwPrp_DlLsProp(CwInfoHdl record, PmPropID const&, uint16_t index)
{
    if (CwLsPropRec* node = cwLooseAt(record, index))
        cwFreeLoose(record, node);
}

void cwPrp_ClearLsProps(CwInfoHdl record)
{
    // cwFreeLoose moves the head on, so the head is read again each round and the freed node is
    // never followed.
    while (CwLsPropRec* node = (*record)->loosePropsHead)
        cwFreeLoose(record, node);
}

void CwPrp_Received(uintptr_t refcon, PmPropID const& id)
{
    CwInfoHdl record = chat::RecordOfPropRefcon(refcon);
    if (!record)
        return; // The window closed while the prop was fetched.
    // Must come before HeldProp, which could otherwise return the decoded copy of the version just
    // replaced.
    chat::ForgetHeldProp(id);
    chat::DecodedPropRec const* p = chat::HeldProp(id);
    if (!p)
        return;
    bool const head = (p->header.flags & kPmFlagHead) != 0;
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        PmPropID const* ids = chat::WornIDs(u);
        uint16_t const count = chat::WornCount(u);
        if (!ids || std::find(ids, ids + count, id) == ids + count)
            continue;
        u->reRender = 1;
        // Only raised here, since the other worn props have not been looked at; cwSetList works
        // the flag out from the whole list.
        if (head)
            cwList(u)->head = 1;
    }
    // Does not stop at the first match, because the same prop may lie in the room several times. A
    // node that already had a picture gets the new one.
    for (CwLsPropRec* n = (*record)->loosePropsHead; n; n = n->next)
        if (n->id == id)
            cwGiveLooseProp(record, n, *p);
}

OSErr CwPrp_SendLooseProp(WindowRef window, PmPropID const& id, int16_t h, int16_t v)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return paramErr;
    std::vector<uint8_t> payload;
    cwPutID(payload, id);
    cwPut32(payload, cwVersionOf(id));
    // The cast keeps the bits of a negative coordinate: -5 travels as 0xFFFB and is read back as
    // -5 by a signed read.
    cwPut16(payload, uint16_t(h));
    cwPut16(payload, uint16_t(v));
    return cwSend(record, PrCode("LPrp"), payload.data(), uint32_t(payload.size()), 1);
}

void CwPrp_ListClose(WindowRef window)
{
    if (CwInfoHdl record = chat::RecordOf(window))
        (*record)->propListWindow = nullptr;
}

void CwPrp_FaceClose(WindowRef window)
{
    if (CwInfoHdl record = chat::RecordOf(window))
        (*record)->facePickerWindow = nullptr;
}

// ---- Drawing and hit testing ---------------------------------------------------------------------

void chat::DrawLooseProps(CwInfoHdl record)
{
    GrafPtr port = nullptr;
    GetPort(&port);
    BitMap const* dst = GetPortBitMapForCopyBits(port);
    RgnHandle dirty = (*record)->dirtyRgn;
    // Drawn from head to tail, so later props cover earlier ones; LoosePropAt relies on the same
    // order.
    for (CwLsPropRec* n = (*record)->loosePropsHead; n; n = n->next) {
        // Props without a picture or wholly outside the dirty region are skipped. Without a dirty
        // region every prop that has its picture is drawn.
        if (!n->image || !n->mask || (dirty && !RectInRgn(&n->rect, dirty)))
            continue;
        Rect from = (*n->image)->bounds;
        CopyDeepMask(reinterpret_cast<BitMap const*>(*n->image), reinterpret_cast<BitMap const*>(*n->mask), dst, &from,
            &from, &n->rect, srcCopy, dirty);
    }
}

CwLsPropRec* chat::LoosePropAt(CwInfoHdl record, Point where, uint16_t* index)
{
    CwLsPropRec* hit = nullptr;
    uint16_t i = 0;
    // The search goes on after a hit, so the last match wins: the prop drawn on top. *index is
    // left alone when nothing is hit.
    for (CwLsPropRec* n = (*record)->loosePropsHead; n; n = n->next, ++i)
        if (n->region && PtInRgn(where, n->region)) {
            hit = n;
            if (index)
                *index = i;
        }
    return hit;
}

// ---- Registration --------------------------------------------------------------------------------

std::span<chat::HandlerRec const> chat::PropHandlers()
{
    // Static, because the returned span only refers to the table and must stay valid after the
    // call.
    static constexpr HandlerRec kTable[] = {
        { PrCode("Plst"), cwHandlePlst }, { PrCode("PAvl"), cwHandlePAvl }, { PrCode("RPrp"), cwHandleRPrp },
        { PrCode("LPrp"), cwHandleLPrp }, { PrCode("LpLs"), cwHandleLpLs }, { PrCode("MLPr"), cwHandleMLPr },
        { PrCode("DlPr"), cwHandleDlPr },
    };
    return kTable;
}
