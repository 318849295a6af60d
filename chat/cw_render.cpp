// Dirty regions and the composition of the room view.

#include "chat/cw_props.h"
#include "chat/cw_scripts.h"
#include "chat/cw_render.h"

#include "chat/cw_balloons.h"
#include "chat/cw_roomdesc.h"
#include "chat/cw_plugins.h"
#include "chat/cw_spots.h"
#include "platform/event/event.h"
#include "chat/cw_users.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "props/image_object.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

RGBColor const kBlack = { 0, 0, 0 };
RGBColor const kWhite = { 0xFFFF, 0xFFFF, 0xFFFF };

Rect cwViewBounds(CwInfoHdl record)
{
    Rect r {};
    CwRoomRec** room = (*record)->room;
    if (room && (*room)->view)
        GetPortBounds((*room)->view, &r);
    return r;
}

void cwAddDirty(CwInfoHdl record, RgnHandle add)
{
    platform::SemaphoreLock lock((*record)->dirtyMutex);
    platform::WakeSoon(); // The next pass draws it.
    Rect bounds = cwViewBounds(record);
    RgnHandle clip = NewRgn();
    RectRgn(clip, &bounds);
    SectRgn(add, clip, clip);
    if (!EmptyRgn(clip)) {
        if (!(*record)->dirtyRgn) {
            (*record)->dirtyRgn = clip;
            return;
        }
        UnionRgn((*record)->dirtyRgn, clip, (*record)->dirtyRgn);
    }
    DisposeRgn(clip);
}

// The picture's place: centred on the spot's bounding box, then moved by the state's offsets.
Rect cwPicturePlace(CwSpotRec const* spot, CwStateRec const* state, Rect const& picture)
{
    Rect box {};
    if (spot->region)
        GetRegionBounds(spot->region, &box);
    int16_t w = int16_t(picture.right - picture.left);
    int16_t h = int16_t(picture.bottom - picture.top);
    Rect r;
    r.left = int16_t(box.left + (box.right - box.left - w) / 2 + state->xOffset);
    r.top = int16_t(box.top + (box.bottom - box.top - h) / 2 + state->yOffset);
    r.right = int16_t(r.left + w);
    r.bottom = int16_t(r.top + h);
    return r;
}

}

Rect chat::SpotPictureRect(CwSpotRec const* spot, CwStateRec const* state, Rect const& picture)
{
    return cwPicturePlace(spot, state, picture);
}

namespace {

CwStateRec* cwCurrentState(CwSpotRec* spot)
{
    for (CwStateRec* s = spot->states; s; s = s->next)
        if (s->id == spot->currentState)
            return s;
    return nullptr;
}

// Writes the pixels of src's rect `from` to dst's rect of the same size at `to` (32-bit maps, their
// own coordinates; src may be dst), their colour scaled by the room light and alpha kept: two
// channels at a time in each 32-bit word. Rows and columns outside either map are skipped.
void cwDimPixels(PixMapHandle src, Rect const& from, PixMapHandle dst, Point to, int light)
{
    uint32_t const scale = uint32_t(chat::RoomLightGrey(light).red >> 8);
    uint32_t const s = scale + (scale >> 7); // 0..256: multiply, then shift by 8.
    // Bytes A, R, G, B in memory: where the alpha byte sits in a word depends on the byte order.
    constexpr uint32_t kAlpha = std::endian::native == std::endian::little ? 0x000000FFu : 0xFF000000u;
    Rect const sb = (*src)->bounds, db = (*dst)->bounds;
    int const dh = to.h - from.left, dv = to.v - from.top;
    int const left = std::max({ int(from.left), int(sb.left), db.left - dh });
    int const right = std::min({ int(from.right), int(sb.right), db.right - dh });
    int const top = std::max({ int(from.top), int(sb.top), db.top - dv });
    int const bottom = std::min({ int(from.bottom), int(sb.bottom), db.bottom - dv });
    size_t const srcRowBytes = size_t((*src)->rowBytes & 0x3FFF), dstRowBytes = size_t((*dst)->rowBytes & 0x3FFF);
    auto const* srcBase = reinterpret_cast<uint8_t const*>(GetPixBaseAddr(src));
    auto* dstBase = reinterpret_cast<uint8_t*>(GetPixBaseAddr(dst));
#if defined(__SSE2__)
    // Four pixels at a time, each channel in a 16-bit lane: channel · s is at most 65,280, so the
    // lanes give the same bytes as the word loop below.
    __m128i const zero = _mm_setzero_si128();
    __m128i const factor = _mm_set1_epi16(int16_t(s));
    __m128i const alpha = _mm_set1_epi32(int32_t(kAlpha));
#endif
    for (int v = top; v < bottom; ++v) {
        uint8_t const* in = srcBase + size_t(v - sb.top) * srcRowBytes + size_t(left - sb.left) * 4;
        uint8_t* out = dstBase + size_t(v + dv - db.top) * dstRowBytes + size_t(left + dh - db.left) * 4;
        int h = left;
#if defined(__SSE2__)
        for (; h + 4 <= right; h += 4, in += 16, out += 16) {
            __m128i w = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in));
            __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(w, zero), factor), 8);
            __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(w, zero), factor), 8);
            __m128i lit = _mm_packus_epi16(lo, hi);
            lit = _mm_or_si128(_mm_andnot_si128(alpha, lit), _mm_and_si128(w, alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lit);
        }
#endif
        for (; h < right; ++h, in += 4, out += 4) {
            uint32_t w;
            std::memcpy(&w, in, 4);
            uint32_t lo = (((w & 0x00FF00FFu) * s) >> 8) & 0x00FF00FFu;
            uint32_t hi = (((w >> 8) & 0x00FF00FFu) * s) & 0xFF00FF00u;
            w = ((lo | hi) & ~kAlpha) | (w & kAlpha);
            std::memcpy(out, &w, 4);
        }
    }
}

// A 32-bit pixel map of at least the given size, kept for the dimmed copies of one redraw after
// another (main thread only); null when memory runs out.
PixMapHandle cwScratchPixMap(int16_t height, int16_t width)
{
    static PixMapHandle scratch = nullptr;
    if (scratch) {
        Rect const b = (*scratch)->bounds;
        if (b.bottom - b.top >= height && b.right - b.left >= width)
            return scratch;
        height = std::max<int16_t>(height, int16_t(b.bottom - b.top));
        width = std::max<int16_t>(width, int16_t(b.right - b.left));
        DVF_DisposePixMap(scratch);
        scratch = nullptr;
    }
    Rect size = { 0, 0, height, width };
    if (DVF_CreatePixMap(&scratch, &size, nullptr, 32) != noErr)
        scratch = nullptr;
    return scratch;
}

// Copies src (its rect from) onto the current port's dst rect through mask (null: opaque) and the
// clip region, its colours scaled by the room light. Light 100 copies as it stands.
void cwCopyLit(PixMapHandle src, PixMapHandle mask, Rect const& from, Rect const& to, RgnHandle clip, int light)
{
    GrafPtr port = nullptr;
    GetPort(&port);
    BitMap const* dst = GetPortBitMapForCopyBits(port);
    Rect size = { 0, 0, int16_t(from.bottom - from.top), int16_t(from.right - from.left) };
    PixMapHandle lit = light < 100 ? cwScratchPixMap(size.bottom, size.right) : nullptr;
    if (lit) {
        // The scratch map may be larger: only its top-left part of the source's size is used.
        Rect const saved = (*lit)->bounds;
        cwDimPixels(src, from, lit, { 0, 0 }, light);
        (*lit)->bounds = size;
        BitMap const* pixels = reinterpret_cast<BitMap const*>(*lit);
        if (mask)
            CopyDeepMask(pixels, reinterpret_cast<BitMap const*>(*mask), dst, &size, &from, &to, srcCopy, clip);
        else
            CopyBits(pixels, dst, &size, &to, srcCopy, clip);
        (*lit)->bounds = saved;
        return;
    }
    BitMap const* pixels = reinterpret_cast<BitMap const*>(*src);
    if (mask)
        CopyDeepMask(pixels, reinterpret_cast<BitMap const*>(*mask), dst, &from, &from, &to, srcCopy, clip);
    else
        CopyBits(pixels, dst, &from, &to, srcCopy, clip);
}

// A spot's picture at the room light: the current frame's pixels and mask.
void cwDrawPicture(ImageObject* picture, Rect const& place, RgnHandle clip, int light)
{
    if (light >= 100) {
        GrafPtr port = nullptr;
        GetPort(&port);
        picture->RenderInPixMap(GetGWorldPixMap(port), &place, clip);
        return;
    }
    PixMapHandle pixels = picture->GetPixMap();
    PixMapHandle mask = picture->GetMaskMap();
    if (auto* gif = dynamic_cast<GifImageObject*>(picture); gif && gif->FrameCount()) {
        pixels = gif->Frame(gif->CurrentFrame()).pixels;
        mask = gif->Frame(gif->CurrentFrame()).mask;
    }
    if (!pixels)
        return;
    cwCopyLit(pixels, mask, picture->Bounds(), place, clip, light);
}

}

void chat::UseLabelFont()
{
    TextFont(applFont);
    TextFace(0);
    TextSize(maPrefs ? int16_t(maPrefs->settings.smallTextSize) : 10);
}

RGBColor chat::RoomLightGrey(int light)
{
    light = std::clamp(light, 0, 100);
    uint16_t v = uint16_t((255 * light / 100) << 8);
    return { v, v, v };
}

int16_t chat::ClampTextLeft(int16_t centre, int16_t width, int16_t roomWidth)
{
    int left = centre - width / 2;
    left = std::min(left, roomWidth - width);
    return int16_t(std::max(left, 0));
}

void chat::DrawOutlinedText(char const* text, Point where, RGBColor const& colour)
{
    int16_t n = int16_t(std::min<size_t>(std::strlen(text), 255));
    TextMode(srcOr);
    RGBForeColor(&kBlack);
    // The eight neighbours in rows from the top left, drawn as eight DrawText calls would be.
    static Point const kAround[] = { { -1, -1 }, { -1, 0 }, { -1, 1 }, { 0, -1 }, { 0, 1 }, { 1, -1 }, { 1, 0 }, { 1, 1 } };
    MoveTo(where.h, where.v);
    GrafPtr port = nullptr;
    GetPort(&port);
    platform::DrawTextInPortAt(port, text, n, kAround, 8);
    RGBForeColor(&colour);
    MoveTo(where.h, where.v);
    DrawText(text, 0, n);
}

void chat::DirtyChangedPictures(CwInfoHdl record)
{
    CwRoomRec** room = (*record)->room;
    if (!room || (*room)->editedSpot)
        return;
    for (CwSpotRec* spot = (*room)->spots; spot; spot = spot->next) {
        CwStateRec* state = cwCurrentState(spot);
        if (!state || !state->picture || !state->picture->NeedsUpdate())
            continue;
        Rect place = cwPicturePlace(spot, state, state->picture->Bounds());
        CwDirtyRect((*record)->window, &place);
    }
}

void chat::DrawDirty(CwInfoHdl record)
{
    platform::SemaphoreLock lock((*record)->dirtyMutex);
    if (!(*record)->dirtyRgn)
        return;
    if ((*record)->connection)
        (void)cwRenderRoom((*record)->window); // Ignored: only scripts give it a meaning.
    RgnHandle dirty = (*record)->dirtyRgn;
    (*record)->dirtyRgn = nullptr;
    CwRoomRec** room = (*record)->room;
    Rect view = (*record)->viewRect;
    if (room && (*room)->view) {
        OffsetRgn(dirty, view.left, view.top);
        DVF_DisplayOffscreen((*room)->view, &view, dirty, nullptr, nullptr);
    }
    DisposeRgn(dirty);
    if ((*record)->roomEditorWindow) {
        cwDrawEditSpot((*record)->window);
        SetOrigin(0, 0);
    }
}

void CwDirtyRect(WindowRef window, Rect const* rect)
{
    if (!rect)
        return;
    platform::UniqueRgn add;
    RectRgn(add, rect);
    CwDirtyRegion(window, add);
}

void CwDirtyRegion(WindowRef window, RgnHandle region)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (record && region)
        cwAddDirty(record, region);
}

// Frames a spot's region as far as the room and a margin of two pixels: the frame drawn inside
// the region stays out of view where the spot leaves the room, and a spot reaching far out costs
// no more to frame than one that fits.
namespace {

void cwFrameSpot(RgnHandle region, int16_t roomWidth, int16_t roomHeight)
{
    Rect const room = { -2, -2, int16_t(std::min(roomHeight + 2, 32767)), int16_t(std::min(roomWidth + 2, 32767)) };
    platform::UniqueRgn clipped;
    RectRgn(clipped, &room);
    SectRgn(region, clipped, clipped);
    FrameRgn(clipped);
}

}

void cwDrawSpots(WindowRef window, bool showSpots)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    CwRoomRec** room = (*record)->room;
    RgnHandle dirty = (*record)->dirtyRgn;
    int const light = (*room)->roomLight;
    int16_t const roomWidth = (*room)->width;
    int16_t const roomHeight = (*room)->height;
    chat::UseLabelFont();
    FontInfo info;
    GetFontInfo(&info);
    CwSpotRec* edited = (*room)->editedSpot;
    for (CwSpotRec* spot = (*room)->spots; spot; spot = spot->next) {
        // Outside the room editor, a spot's current state shows its picture.
        if (!edited && spot->states) {
            CwStateRec* state = cwCurrentState(spot);
            if (state && state->picture) {
                RGBForeColor(&kBlack);
                RGBBackColor(&kWhite);
                Rect place = cwPicturePlace(spot, state, state->picture->Bounds());
                if (!dirty || RectInRgn(&place, dirty))
                    cwDrawPicture(state->picture, place, dirty, light);
            }
            if (state && state->pluginInstance) {
                Rect const box = chat::SpotBounds(spot);
                GrafPtr port = nullptr;
                GetPort(&port);
                CwNpRender(state->pluginInstance, port, &box, dirty);
            }
        }
        if (!spot->region)
            continue;
        // The label: the spot's title, else (spots shown) the name of the room it leads to.
        char label[300] = "";
        if (spot->title[0])
            std::snprintf(label, sizeof label, " %s ", spot->title);
        else if (showSpots && spot->destRoom && spot->destRoomName[0])
            std::snprintf(label, sizeof label, " %s ", spot->destRoomName);
        // In the room editor the spots are outlined, the edited one apart.
        if (edited) {
            if (spot != edited) {
                RGBColor const green = { 0, 0xCCCC, 0 };
                RGBForeColor(&green);
                cwFrameSpot(spot->region, roomWidth, roomHeight);
            }
            continue;
        }
        if (!spot->destRoom && !label[0])
            continue;
        Rect box;
        GetRegionBounds(spot->region, &box);
        if (showSpots && (!dirty || RectInRgn(&box, dirty))) {
            RGBForeColor(&kWhite);
            PenMode(patCopy);
            cwFrameSpot(spot->region, roomWidth, roomHeight);
        }
        if (label[0]) {
            int16_t baseline = int16_t((box.top + box.bottom) / 2 + info.ascent - 3);
            // The outline reaches a pixel beyond the text on every side. The band across the
            // room is tested before the text is measured.
            Rect area = { int16_t(baseline - info.ascent - 1), 0, int16_t(baseline + info.descent + 1), roomWidth };
            if (dirty && !RectInRgn(&area, dirty))
                continue;
            int16_t width = TextWidth(label, 0, int16_t(std::strlen(label)));
            int16_t left = chat::ClampTextLeft(int16_t((box.left + box.right) / 2), width, roomWidth);
            area.left = int16_t(left - 1);
            area.right = int16_t(left + width + 1);
            if (!dirty || RectInRgn(&area, dirty))
                chat::DrawOutlinedText(label, { baseline, left }, kWhite);
        }
    }
}

OSStatus cwRenderRoom(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return noErr;
    CwRoomRec** room = (*record)->room;
    RgnHandle dirty = (*record)->dirtyRgn;
    if (!room || !(*room)->view || !(*room)->background || !dirty)
        return noErr;
    GWorldPtr view = (*room)->view;
    platform::GWorldSaver saver;
    bool locked = DVF_LockOffScreen(view);
    SetGWorld(view, nullptr);
    Rect whole;
    GetPortBounds(view, &whole);
    platform::UniqueRgn savedClip;
    SetClip(dirty);
    // The spot scripts are offered four layers; one that stops the drawing ends it there, and
    // before the balloons are drawn the window's balloons go, as nothing shows them.
    int32_t scriptResult = 0;
    auto layer = [&](int32_t n) {
        if (!chat::ScriptsRender(record, n, view, (*room)->viewDevice, &scriptResult))
            return false;
        if (n < 3)
            cwKillBlns(window);
        RectRgn(savedClip, &whole);
        SetClip(savedClip);
        RGBForeColor(&kBlack);
        RGBBackColor(&kWhite);
        if (locked)
            DVF_UnlockOffScreen(view);
        return true;
    };
    if (layer(0))
        return scriptResult;
    // Background, at the room light: only the dirty part is lit and copied.
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    Rect part;
    GetRegionBounds(dirty, &part);
    SectRect(&part, &whole, &part);
    if ((*room)->roomLight < 100 && IsRegionRectangular(dirty)) {
        // The usual case (the whole room, or one change): copied, then dimmed where it lies.
        CopyBits(GetPortBitMapForCopyBits((*room)->background), GetPortBitMapForCopyBits(view), &part, &part,
            srcCopy, dirty);
        cwDimPixels(GetGWorldPixMap(view), part, GetGWorldPixMap(view), { part.top, part.left }, (*room)->roomLight);
    } else {
        cwCopyLit(GetGWorldPixMap((*room)->background), nullptr, part, part, dirty, (*room)->roomLight);
    }
    if (layer(1))
        return scriptResult;
    // Spots.
    cwDrawSpots(window, !(*room)->backgroundDrawn || (*room)->showSpots);
    if (layer(2))
        return scriptResult;
    chat::DrawLooseProps(record);
    bool const showNames = maPrefs ? maPrefs->settings.showNameTags != 0 : true;
    bool const showSpots = (*room)->showSpots != 0;
    cwDrawAvatars(window, showSpots != showNames);
    RectRgn(savedClip, &whole);
    SetClip(savedClip);
    cwDrawBalloons(window);
    if (layer(3))
        return scriptResult;
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    if (locked)
        DVF_UnlockOffScreen(view);
    return scriptResult;
}

void cwDrawEditSpot(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    CwRoomRec** room = (*record)->room;
    CwSpotRec* spot = room ? (*room)->editedSpot : nullptr;
    if (!spot)
        return;
    Rect view = (*record)->viewRect;
    CwStateRec* state = nullptr;
    for (CwStateRec* s = spot->states; s; s = s->next)
        if (s->id == int16_t(spot->editorState))
            state = s;
    if (state && state->picture && (*room)->view) {
        Rect place = cwPicturePlace(spot, state, state->picture->Bounds());
        Rect size = { 0, 0, int16_t(place.bottom - place.top), int16_t(place.right - place.left) };
        PixMapHandle under = nullptr;
        if (DVF_CreatePixMap(&under, &size, nullptr, 32) == noErr) {
            Rect src = place;
            Rect roomBounds;
            GetPortBounds((*room)->view, &roomBounds);
            SectRect(&src, &roomBounds, &src);
            Rect dst = src;
            OffsetRect(&dst, int16_t(-place.left), int16_t(-place.top));
            CopyBits(GetPortBitMapForCopyBits((*room)->view), reinterpret_cast<BitMap const*>(*under), &src, &dst,
                srcCopy, nullptr);
            state->picture->RenderInPixMap(under, &size, nullptr);
            Rect target = place;
            OffsetRect(&target, view.left, view.top);
            DVF_DisplayPixmap(under, &target, nullptr, nullptr, nullptr);
            DVF_DisposePixMap(under);
        }
    }
    if (spot->pointCount == 0)
        return;
    RGBForeColor(&kWhite);
    auto handle = [&](Point p) {
        Rect r = { int16_t(p.v - 2), int16_t(p.h - 2), int16_t(p.v + 2), int16_t(p.h + 2) };
        PaintRect(&r);
    };
    auto at = [&](int i) { return Point { int16_t(spot->points[i].v + view.top), int16_t(spot->points[i].h + view.left) }; };
    MoveTo(at(0).h, at(0).v);
    for (int i = 1; i < spot->pointCount; ++i) {
        LineTo(at(i).h, at(i).v);
        handle(at(i));
    }
    LineTo(at(0).h, at(0).v);
    handle(at(0));
}
