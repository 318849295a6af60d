// Avatars: the face (a face picture, else the built-in face tinted with the face colour) and the
// worn props, bottom up, in a 160 x 160 cell with an 8-bit mask, and the name tag. Animation
// frames (props with the animation flag) are kept apart and laid over the composite one at a time
// to make the shown avatar. Decoded props are kept by identifier, so that composing a room reads
// no prop file twice.

#include "chat/cw_props.h"
#include "chat/cw_plugins.h"
#include "chat/cw_render.h"
#include "chat/cw_room3d.h"
#include "chat/cw_users.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr ResType kFaceType = FourCC("Face");
constexpr int16_t kFirstFace = 1400;

uint8_t* cwRow(PixMapHandle pm, int v)
{
    return reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm)) + size_t(v - (*pm)->bounds.top) * size_t((*pm)->rowBytes & 0x3FFF);
}

void cwClearMap(PixMapHandle pm)
{
    Rect b = (*pm)->bounds;
    for (int v = b.top; v < b.bottom; ++v)
        std::memset(cwRow(pm, v), 0, size_t((*pm)->rowBytes & 0x3FFF));
}

void cwCopyMap(PixMapHandle from, PixMapHandle to)
{
    Rect b = (*to)->bounds;
    size_t n = std::min<size_t>((*from)->rowBytes & 0x3FFF, (*to)->rowBytes & 0x3FFF);
    for (int v = b.top; v < b.bottom; ++v)
        std::memcpy(cwRow(to, v), cwRow(from, v), n);
}

RGBColor const kBlack = { 0, 0, 0 };
RGBColor const kWhite = { 0xFFFF, 0xFFFF, 0xFFFF };

// The built-in face n tinted with colour into the composite at the record's own place: white
// parts take the colour, black stays black; the mask is OR-ed in. False when no face resource.
bool cwDrawBuiltinFace(CwUserRec* user)
{
    Handle res = GetResource(kFaceType, int16_t(kFirstFace + user->face));
    if (!res)
        res = GetResource(kFaceType, kFirstFace);
    if (!res)
        return false;
    Handle copy = res;
    if (HandToHand(&copy) != noErr)
        return false;
    bool drawn = false;
    PmPropRec header {};
    if (PmPropToHost(copy) == noErr && PmReadHeader(copy, &header)) {
        Rect size = { 0, 0, header.height, header.width };
        PixMapHandle image = nullptr, mask = nullptr;
        if (DVF_CreatePixMap(&image, &size, nullptr, 32) == noErr
            && DVF_CreatePixMap(&mask, &size, gGryClrTbl, 8) == noErr && PmPropToPixmap(copy, image, mask) == noErr) {
            RGBColor const k = user->faceColor;
            for (int y = 0; y < header.height; ++y) {
                int cy = header.v + y;
                if (cy < 0 || cy >= kCwCellSize)
                    continue;
                uint8_t const* src = cwRow(image, y);
                uint8_t const* m = cwRow(mask, y);
                uint8_t* dst = cwRow(user->compositeImage, cy);
                uint8_t* dm = cwRow(user->compositeMask, cy);
                for (int x = 0; x < header.width; ++x) {
                    int cx = header.h + x;
                    if (cx < 0 || cx >= kCwCellSize || !m[x])
                        continue;
                    uint8_t const* s = src + 4 * x;
                    uint8_t* d = dst + 4 * cx;
                    uint32_t a = m[x];
                    uint8_t tinted[3] = { uint8_t(s[1] * (k.red >> 8) / 255), uint8_t(s[2] * (k.green >> 8) / 255),
                        uint8_t(s[3] * (k.blue >> 8) / 255) };
                    d[0] = 0xFF;
                    for (int c = 0; c < 3; ++c)
                        d[1 + c] = uint8_t((tinted[c] * a + d[1 + c] * (255 - a)) / 255);
                    dm[cx] = std::max(dm[cx], m[x]);
                }
            }
            drawn = true;
        }
        if (image)
            DVF_DisposePixMap(image);
        if (mask)
            DVF_DisposePixMap(mask);
    }
    DisposeHandle(copy);
    return drawn;
}

}

// ---- Decoded props ----------------------------------------------------------------------------

namespace {

using PropKey = std::array<uint32_t, 5>;
PropKey cwKey(PmPropID const& id) { return { id.creator[0], id.creator[1], id.creator[2], id.creator[3], id.created }; }

// Kept while the store stays open; a bounded number, dropped together when full.
constexpr size_t kHeldPropLimit = 512;
std::map<PropKey, chat::DecodedPropRec> g_held;
uint32_t g_heldEpoch = 0;

void cwFreeDecoded(chat::DecodedPropRec& p)
{
    if (p.image)
        DVF_DisposePixMap(p.image);
    if (p.mask)
        DVF_DisposePixMap(p.mask);
    if (p.region)
        DisposeRgn(p.region);
    p = {};
}

// Decodes a big-endian record (the handle is turned to host order). noErr, or the record's,
// the decoder's or the memory error with nothing kept.
OSErr cwDecode(Handle record, chat::DecodedPropRec* out)
{
    *out = {};
    if (OSErr err = PmPropToHost(record); err != noErr)
        return err;
    if (!PmReadHeader(record, &out->header))
        return paramErr;
    Rect size = { 0, 0, out->header.height, out->header.width };
    OSErr err = DVF_CreatePixMap(&out->image, &size, nullptr, 32);
    if (err == noErr)
        err = DVF_CreatePixMap(&out->mask, &size, gGryClrTbl, 8);
    if (err == noErr)
        err = PmPropToPixmap(record, out->image, out->mask);
    if (err == noErr) {
        out->region = NewRgn();
        err = out->region ? BitMapToRegion(out->region, reinterpret_cast<BitMap const*>(*out->mask)) : OSErr(memFullErr);
    }
    if (err != noErr)
        cwFreeDecoded(*out);
    return err;
}

}

chat::DecodedPropRec const* chat::HeldProp(PmPropID const& id)
{
    if (g_heldEpoch != props::PmStoreEpoch()) {
        ForgetHeldProps();
        g_heldEpoch = props::PmStoreEpoch();
    }
    PropKey key = cwKey(id);
    if (auto it = g_held.find(key); it != g_held.end())
        return &it->second;
    Handle record = nullptr;
    if (PmGetPropByID(id, nullptr, nullptr, &record, 0) != noErr || !record)
        return nullptr;
    DecodedPropRec decoded;
    OSErr err = cwDecode(record, &decoded);
    DisposeHandle(record);
    // A record whose identifier is not the one asked for is another prop: never kept under this one.
    if (err != noErr || !(decoded.header.id == id)) {
        cwFreeDecoded(decoded);
        return nullptr;
    }
    if (g_held.size() >= kHeldPropLimit)
        ForgetHeldProps();
    return &(g_held[key] = decoded);
}

void chat::ForgetHeldProp(PmPropID const& id)
{
    if (auto it = g_held.find(cwKey(id)); it != g_held.end()) {
        cwFreeDecoded(it->second);
        g_held.erase(it);
    }
}

void chat::ForgetHeldProps()
{
    for (auto& [key, p] : g_held)
        cwFreeDecoded(p);
    g_held.clear();
}

// ---- Worn lists --------------------------------------------------------------------------------

uint16_t chat::WornCount(CwUserRec const* user)
{
    return user && user->wornProps ? reinterpret_cast<CwPropLstRec const*>(*user->wornProps)->count : 0;
}

PmPropID const* chat::WornIDs(CwUserRec const* user)
{
    return user && user->wornProps ? reinterpret_cast<CwPropLstRec const*>(*user->wornProps)->ids : nullptr;
}

bool chat::WornHead(CwUserRec const* user)
{
    return user && user->wornProps && reinterpret_cast<CwPropLstRec const*>(*user->wornProps)->head;
}

// ---- Composing --------------------------------------------------------------------------------

namespace {

// Copies between the avatar maps run with the room's offscreen current and black on white (so
// nothing is tinted); the port, device and colours are restored on every way out.
class RoomDrawing {
public:
    explicit RoomDrawing(CwInfoHdl record)
    {
        CwRoomRec** room = (*record)->room;
        if (room && (*room)->view)
            SetGWorld((*room)->view, nullptr);
        GetForeColor(&m_fore);
        GetBackColor(&m_back);
        RGBForeColor(&kBlack);
        RGBBackColor(&kWhite);
    }
    ~RoomDrawing()
    {
        RGBForeColor(&m_fore);
        RGBBackColor(&m_back);
    }
    RoomDrawing(RoomDrawing const&) = delete;
    RoomDrawing& operator=(RoomDrawing const&) = delete;

private:
    platform::GWorldSaver m_saver; // Constructed first, so it restores last.
    RGBColor m_fore {}, m_back {};
};

void cwFreeFrames(CwUserRec* user)
{
    for (int i = 0; i < kCwMaxFrames; ++i) {
        if (user->frameImages[i])
            DVF_DisposePixMap(user->frameImages[i]);
        if (user->frameMasks[i])
            DVF_DisposePixMap(user->frameMasks[i]);
        user->frameImages[i] = user->frameMasks[i] = nullptr;
    }
    user->frameCount = 0;
    user->frameIndex = 0;
}

// Copies image through mask (both of the same bounds) into the cell maps with the picture's
// top-left at `at` (cell coordinates), clipped to the cell: the image blended by the mask, the
// mask OR-ed in. The current port's colours must be black on white.
void cwLayer(PixMapHandle image, PixMapHandle mask, Point at, PixMapHandle dstImage, PixMapHandle dstMask)
{
    Rect const src = (*image)->bounds;
    Rect to = { at.v, at.h, int16_t(at.v + src.bottom - src.top), int16_t(at.h + src.right - src.left) };
    Rect const cell = { 0, 0, kCwCellSize, kCwCellSize };
    Rect clipped;
    if (!SectRect(&to, &cell, &clipped))
        return;
    Rect from = clipped;
    OffsetRect(&from, int16_t(src.left - to.left), int16_t(src.top - to.top));
    CopyDeepMask(reinterpret_cast<BitMap const*>(*image), reinterpret_cast<BitMap const*>(*mask),
        reinterpret_cast<BitMap const*>(*dstImage), &from, &from, &clipped, srcCopy, nullptr);
    int const w = clipped.right - clipped.left;
    for (int y = 0; y < clipped.bottom - clipped.top; ++y) {
        uint8_t const* m = cwRow(mask, from.top + y) + (from.left - src.left);
        uint8_t* d = cwRow(dstMask, clipped.top + y) + clipped.left;
        for (int x = 0; x < w; ++x)
            d[x] |= m[x];
    }
}

// A copy of a decoded picture whose bounds are its place in the cell, for an animation frame.
bool cwMakeFrame(chat::DecodedPropRec const& p, PixMapHandle* image, PixMapHandle* mask)
{
    Rect place = { p.header.v, p.header.h, int16_t(p.header.v + p.header.height), int16_t(p.header.h + p.header.width) };
    *image = *mask = nullptr;
    if (DVF_CreatePixMap(image, &place, nullptr, 32) != noErr || DVF_CreatePixMap(mask, &place, gGryClrTbl, 8) != noErr) {
        if (*image)
            DVF_DisposePixMap(*image);
        *image = nullptr;
        return false;
    }
    for (int y = 0; y < p.header.height; ++y) {
        std::memcpy(cwRow(*image, place.top + y), cwRow(p.image, y), size_t(p.header.width) * 4);
        std::memcpy(cwRow(*mask, place.top + y), cwRow(p.mask, y), size_t(p.header.width));
    }
    return true;
}

void cwSetAnchors(CwUserRec* user, PmPropRec const& header)
{
    for (int i = 0; i < 3; ++i) {
        user->anchors[i][0] = header.anchors[i].h;
        user->anchors[i][1] = header.anchors[i].v;
    }
}

}

OSErr cwPrp_CreatePropLst(CwInfoHdl, CwUserRec* user)
{
    // Nothing is made yet: the worn list comes with the first props the user wears, and the cell
    // maps (about 256 KB a user) when the user is first composed inside the view, so a room full
    // of users costs memory only for those shown.
    user->reRender = 1;
    return noErr;
}

bool chat::EnsureWornList(CwUserRec* user)
{
    if (!user)
        return false;
    if (!user->wornProps)
        user->wornProps = NewHandleClear(Size(kCwPropLstHeader));
    return user->wornProps != nullptr;
}

namespace {

void cwFreeMaps(CwUserRec* user)
{
    for (PixMapHandle* m : { &user->compositeImage, &user->compositeMask, &user->shownImage, &user->shownMask })
        if (*m) {
            DVF_DisposePixMap(*m);
            *m = nullptr;
        }
    cwFreeFrames(user);
}

// The four cell maps of a user about to be composed; false (none kept) when memory is short.
bool cwEnsureMaps(CwUserRec* user)
{
    if (user->compositeImage && user->compositeMask && user->shownImage && user->shownMask)
        return true;
    cwFreeMaps(user);
    Rect cell = { 0, 0, kCwCellSize, kCwCellSize };
    PixMapHandle maps[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (DVF_CreatePixMap(&maps[i], &cell, i % 2 ? gGryClrTbl : nullptr, int16_t(i % 2 ? 8 : 32)) != noErr) {
            for (PixMapHandle m : maps)
                if (m)
                    DVF_DisposePixMap(m);
            return false;
        }
    }
    user->compositeImage = maps[0];
    user->compositeMask = maps[1];
    user->shownImage = maps[2];
    user->shownMask = maps[3];
    return true;
}

}

OSErr cwPrp_RenderFace(CwInfoHdl record, CwUserRec* user)
{
    (void)record;
    Point p = user->position;
    if (ImageObject* picture = user->facePicture) {
        Rect b = picture->Bounds();
        int16_t w = int16_t(b.right - b.left), h = int16_t(b.bottom - b.top);
        Rect place = { int16_t(80 - h / 2), int16_t(80 - w / 2), 0, 0 };
        place.bottom = int16_t(place.top + h);
        place.right = int16_t(place.left + w);
        picture->RenderInPixMap(user->compositeImage, &place, nullptr);
        // An animated picture has just drawn its current frame: its mask is that frame's.
        PixMapHandle mask = picture->GetMaskMap();
        if (auto* gif = dynamic_cast<GifImageObject*>(picture); gif && gif->FrameCount())
            mask = gif->Frame(gif->CurrentFrame()).mask;
        Rect cell = { 0, 0, kCwCellSize, kCwCellSize };
        Rect clipped;
        if (SectRect(&place, &cell, &clipped)) {
            if (mask) {
                Rect from = clipped;
                OffsetRect(&from, int16_t(-place.left), int16_t(-place.top));
                CopyBits(reinterpret_cast<BitMap const*>(*mask), reinterpret_cast<BitMap const*>(*user->compositeMask),
                    &from, &clipped, srcCopy, nullptr);
            } else {
                for (int v = clipped.top; v < clipped.bottom; ++v)
                    std::memset(cwRow(user->compositeMask, v) + clipped.left, 0xFF, size_t(clipped.right - clipped.left));
            }
        }
        SetRectRgn(user->region, int16_t(p.h - kCwCellOriginH), int16_t(p.v - kCwCellOriginV),
            int16_t(p.h + kCwCellSize - kCwCellOriginH), int16_t(p.v + kCwCellSize - kCwCellOriginV));
        return noErr;
    }
    if (!cwDrawBuiltinFace(user))
        return -1;
    SetRectRgn(user->region, int16_t(p.h - 30), int16_t(p.v - 60), int16_t(p.h + 30), int16_t(p.v + 8));
    return noErr;
}

void cwPrp_RenderAll(CwInfoHdl record, CwUserRec* user)
{
    WindowRef window = (*record)->window;
    if (user->region)
        CwDirtyRegion(window, user->region);
    user->reRender = 0;
    if (!user->region)
        user->region = NewRgn();
    if (!user->region)
        return;
    // A user whose cell lies wholly outside the room is never drawn: its maps go, and its region
    // is the cell alone, so that moving back in dirties nothing stale.
    {
        Point const p = user->position;
        Rect const cell = { int16_t(p.v - kCwCellOriginV), int16_t(p.h - kCwCellOriginH),
            int16_t(p.v + kCwCellSize - kCwCellOriginV), int16_t(p.h + kCwCellSize - kCwCellOriginH) };
        Rect const roomRect = { 0, 0, (*record)->roomHeight, (*record)->roomWidth };
        Rect common;
        if (!SectRect(&cell, &roomRect, &common)) {
            cwFreeMaps(user);
            RectRgn(user->region, &cell);
            return;
        }
    }
    if (!cwEnsureMaps(user)) {
        CwLogError(window, "adding user to room", memFullErr);
        return;
    }
    RoomDrawing drawing(record);

    cwClearMap(user->compositeImage);
    cwClearMap(user->compositeMask);
    cwClearMap(user->shownImage);
    cwClearMap(user->shownMask);
    cwFreeFrames(user);
    std::memset(user->anchors, 0, sizeof user->anchors);
    if (!user->region)
        user->region = NewRgn();
    SetEmptyRgn(user->region);
    // Plugins may add to the new hit region and draw the face or the props themselves.
    uint8_t faceDrawn = 0, propsDrawn = 0;
    (void)CwPiAvatarBG((*record)->window, user->id, user->region, user->position, &faceDrawn,
        &propsDrawn); // Ignored: only the flags count.

    // The face, unless a head prop hides it; drawn at most once (an animated face advances a frame
    // with every drawing).
    bool const faceTried = !chat::WornHead(user) || faceDrawn;
    if (faceTried && !faceDrawn)
        (void)cwPrp_RenderFace(record, user); // Ignored: without a face only the props and tag show.

    Point const pos = user->position;
    Rect const cellInRoom = { int16_t(pos.v - kCwCellOriginV), int16_t(pos.h - kCwCellOriginH),
        int16_t(pos.v + kCwCellSize - kCwCellOriginV), int16_t(pos.h + kCwCellSize - kCwCellOriginH) };
    platform::UniqueRgn cellRgn;
    RectRgn(cellRgn, &cellInRoom);
    platform::UniqueRgn work;
    int drawn = 0;
    bool frameHead = false;
    PmPropRec firstFrame {};
    uint16_t const count = propsDrawn ? 0 : chat::WornCount(user);
    for (uint16_t i = 0; i < count; ++i) {
        PmPropID const id = chat::WornIDs(user)[i]; // Copied: nothing below may move the list.
        chat::DecodedPropRec const* p = chat::HeldProp(id);
        if (!p)
            continue; // Not held yet: its arrival composes the user again.
        PmPropRec const& hdr = p->header;
        CopyRgn(p->region, work);
        OffsetRgn(work, int16_t(hdr.h + cellInRoom.left), int16_t(hdr.v + cellInRoom.top));
        SectRgn(work, cellRgn, work);
        InsetRgn(work, -1, -1);
        UnionRgn(user->region, work, user->region);
        if (hdr.flags & kPmFlagAnimated) {
            if (user->frameCount >= kCwMaxFrames)
                continue;
            PixMapHandle image = nullptr, mask = nullptr;
            if (!cwMakeFrame(*p, &image, &mask))
                break;
            if (user->frameCount == 0 && (hdr.flags & kPmFlagHead)) {
                frameHead = true;
                firstFrame = hdr;
            }
            user->frameImages[user->frameCount] = image;
            user->frameMasks[user->frameCount] = mask;
            ++user->frameCount;
            ++drawn;
            continue;
        }
        cwLayer(p->image, p->mask, Point { hdr.v, hdr.h }, user->compositeImage, user->compositeMask);
        if (hdr.flags & kPmFlagHead)
            cwSetAnchors(user, hdr);
        ++drawn;
    }
    // Nothing could be drawn (props still being fetched): the face shows meanwhile.
    if (!drawn && !faceTried)
        (void)cwPrp_RenderFace(record, user); // Ignored: as above.

    Rect tag = chat::NameTagRect(record, user->position, user->name);
    platform::UniqueRgn tagRgn;
    RectRgn(tagRgn, &tag);
    UnionRgn(user->region, tagRgn, user->region);
    if (frameHead)
        cwSetAnchors(user, firstFrame);
    CwDirtyRegion(window, user->region);
    (void)cwPrp_UpdateCurrAV(record, user);
}

int cwPrp_UpdateCurrAV(CwInfoHdl record, CwUserRec* user)
{
    if (!user->compositeImage || !user->compositeMask || !user->shownImage || !user->shownMask)
        return 0;
    cwCopyMap(user->compositeImage, user->shownImage);
    cwCopyMap(user->compositeMask, user->shownMask);
    if (user->frameCount) {
        uint16_t i = uint16_t(user->frameIndex % user->frameCount);
        PixMapHandle image = user->frameImages[i], mask = user->frameMasks[i];
        if (image && mask) {
            RoomDrawing drawing(record);
            Rect const b = (*image)->bounds;
            cwLayer(image, mask, Point { b.top, b.left }, user->shownImage, user->shownMask);
        }
    }
    // In a 3-D room the card shows what the room would.
    if ((*record)->glContext)
        (void)cwPrp_texture(record, user); // Ignored: a refused texture is logged; the card stays blank.
    return 1;
}

int cwPrp_texture(CwInfoHdl record, CwUserRec* user)
{
    if (!user->shownImage || !user->shownMask)
        return paramErr;
    // GL wants the bottom row first; colour from the image's R, G, B bytes, alpha from the mask.
    std::vector<uint8_t> rgba(size_t(kCwCellSize) * kCwCellSize * 4);
    for (int y = 0; y < kCwCellSize; ++y) {
        uint8_t const* image = cwRow(user->shownImage, y);
        uint8_t const* mask = cwRow(user->shownMask, y);
        uint8_t* out = rgba.data() + size_t(kCwCellSize - 1 - y) * kCwCellSize * 4;
        for (int x = 0; x < kCwCellSize; ++x, out += 4) {
            out[0] = image[x * 4 + 1];
            out[1] = image[x * 4 + 2];
            out[2] = image[x * 4 + 3];
            out[3] = mask[x];
        }
    }
    return chat::UploadAvatar3D(record, user, rgba.data());
}

void cwPrp_DisposePropLst(CwInfoHdl, CwUserRec* user)
{
    cwFreeMaps(user);
    chat::FreeAvatar3D(user);
    if (user->wornProps) {
        DisposeHandle(user->wornProps);
        user->wornProps = nullptr;
    }
}

void chat::AdvanceFrames(CwInfoHdl record)
{
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        if (u->frameCount == 0)
            continue;
        u->frameIndex = uint16_t((u->frameIndex + 1) % u->frameCount);
        if (cwPrp_UpdateCurrAV(record, u) && u->region)
            CwDirtyRegion((*record)->window, u->region);
    }
}

void cwDrawAvatars(WindowRef window, bool drawNames)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    RgnHandle dirty = (*record)->dirtyRgn;
    GrafPtr port = nullptr;
    GetPort(&port);
    BitMap const* dst = GetPortBitMapForCopyBits(port);
    Rect cell = { 0, 0, kCwCellSize, kCwCellSize };
    PixMapHandle work = nullptr;
    (void)DVF_CreatePixMap(&work, &cell, gGryClrTbl, 8); // Ignored: without it the mask is used as it is.
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next) {
        if (!u->shownImage || !u->region || (dirty && !RectInRgn(&(*u->region)->rgnBBox, dirty)))
            continue;
        PixMapHandle mask = u->shownMask;
        bool faded = (*record)->whisperMode && !(u->marks & kCwUserWhisperTarget) && u->id != (*record)->ownID;
        if (faded && work) {
            cwCopyMap(u->shownMask, work);
            for (int v = 0; v < kCwCellSize; ++v) {
                uint8_t* row = cwRow(work, v);
                for (int h = 0; h < kCwCellSize; ++h)
                    row[h] = uint8_t(row[h] / 2);
            }
            mask = work;
        }
        Point p = u->position;
        // A plugin may draw the avatar itself; the port's pen and colours come back as they were.
        uint8_t handled = 0;
        (void)CwPiAvatarRender(u->id, p, window, port, &handled); // Ignored: only the flag counts.
        if (handled)
            continue;
        Rect to = { int16_t(p.v - kCwCellOriginV), int16_t(p.h - kCwCellOriginH),
            int16_t(p.v + kCwCellSize - kCwCellOriginV), int16_t(p.h + kCwCellSize - kCwCellOriginH) };
        CopyDeepMask(reinterpret_cast<BitMap const*>(*u->shownImage), reinterpret_cast<BitMap const*>(*mask), dst,
            &cell, &cell, &to, srcCopy, dirty);
    }
    if (work)
        DVF_DisposePixMap(work);
    if (drawNames)
        for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
            cwDrawName(window, u);
}

void cwDrawName(WindowRef window, CwUserRec* user)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    Rect tag = chat::NameTagRect(record, user->position, user->name);
    RgnHandle dirty = (*record)->dirtyRgn;
    if (dirty && !RectInRgn(&tag, dirty))
        return;
    chat::UseLabelFont();
    FontInfo info;
    GetFontInfo(&info);
    char text[40];
    std::snprintf(text, sizeof text, " %.*s ", int(user->name[0]), reinterpret_cast<char const*>(user->name + 1));
    // The tag's rectangle starts a pixel left of the text.
    Point where = { int16_t(user->position.v + info.ascent - 3), int16_t(tag.left + 1) };
    chat::DrawOutlinedText(text, where, (user->flags & kCwUserBadge) ? (*record)->pulseColor : kWhite);
}
