// Avatars of users wearing nothing: the face (a face picture, else the built-in face tinted with
// the face colour) in a 160 x 160 cell with an 8-bit mask, and the name tag. The composite is kept
// apart from the shown avatar so that worn props and animation frames can be laid over it.

#include "chat/cw_render.h"
#include "chat/cw_users.h"

#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/resource/resource.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "props/pm_record.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

OSErr cwPrp_CreatePropLst(CwInfoHdl record, CwUserRec* user)
{
    Rect cell = { 0, 0, kCwCellSize, kCwCellSize };
    PixMapHandle maps[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (OSErr err = DVF_CreatePixMap(&maps[i], &cell, i % 2 ? gGryClrTbl : nullptr, int16_t(i % 2 ? 8 : 32));
            err != noErr) {
            for (PixMapHandle m : maps)
                if (m)
                    DVF_DisposePixMap(m);
            return err;
        }
    }
    user->compositeImage = maps[0];
    user->compositeMask = maps[1];
    user->shownImage = maps[2];
    user->shownMask = maps[3];
    // FIXME: the worn-prop list comes with worn props.
    cwPrp_RenderAll(record, user);
    return noErr;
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
        if (PixMapHandle mask = picture->GetMaskMap()) {
            CopyBits(reinterpret_cast<BitMap const*>(*mask), reinterpret_cast<BitMap const*>(*user->compositeMask), &b,
                &place, srcCopy, nullptr);
        } else {
            Rect cell = { 0, 0, kCwCellSize, kCwCellSize };
            SectRect(&place, &cell, &place);
            for (int v = place.top; v < place.bottom; ++v)
                std::memset(cwRow(user->compositeMask, v) + place.left, 0xFF, size_t(place.right - place.left));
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
    if (!user->compositeImage)
        return;
    cwClearMap(user->compositeImage);
    cwClearMap(user->compositeMask);
    std::memset(user->anchors, 0, sizeof user->anchors);
    if (!user->region)
        user->region = NewRgn();
    SetEmptyRgn(user->region);
    // FIXME: plugins drawing behind the avatar, and worn props over the face, come with them.
    (void)cwPrp_RenderFace(record, user); // Ignored: without a face only the tag shows.
    Rect tag = chat::NameTagRect(record, user->position, user->name);
    RgnHandle tagRgn = NewRgn();
    RectRgn(tagRgn, &tag);
    UnionRgn(user->region, tagRgn, user->region);
    DisposeRgn(tagRgn);
    CwDirtyRegion(window, user->region);
    (void)cwPrp_UpdateCurrAV(record, user);
}

int cwPrp_UpdateCurrAV(CwInfoHdl, CwUserRec* user)
{
    if (!user->compositeImage || !user->compositeMask || !user->shownImage || !user->shownMask)
        return 0;
    cwCopyMap(user->compositeImage, user->shownImage);
    cwCopyMap(user->compositeMask, user->shownMask);
    // FIXME: animation frames and the 3-D texture come with worn props and 3-D rooms.
    return 1;
}

void cwPrp_DisposePropLst(CwInfoHdl, CwUserRec* user)
{
    for (PixMapHandle* m : { &user->compositeImage, &user->compositeMask, &user->shownImage, &user->shownMask })
        if (*m) {
            DVF_DisposePixMap(*m);
            *m = nullptr;
        }
    user->frameCount = 0;
    user->frameIndex = 0;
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
