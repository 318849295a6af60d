// Chat balloons: timing, clean-up, placing and drawing.

#include "chat/cw_balloons.h"

#include "chat/cw_render.h"
#include "chat/cw_users.h"

#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "platform/region/region.h"
#include "platform/text/text.h"
#include "shell/ma_prefs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps queues of chat balloons, one for the window and one for each user, and takes each balloon
// from waiting through placed and drawn to freed. CwAppendBalloon queues a balloon; cwBalloonIdle
// first drops finished ones, then looks for free room for those waiting; drawing a placed balloon
// for the first time starts its display time, which cwBlnCleanup later checks. The lists own their
// records and free them. The window record's balloonRgn carries the room still free from one
// placement to the next, and its dirtyRgn limits what is redrawn.
constexpr double kTailDistance = 800.0 / 33.0;

// Holds the addresses of the owner's head and tail fields, not copies, so that unlinking through
// it changes the real list.
struct BalloonList {
    cwChatRec** head;
    cwChatRec** tail;
    CwUserRec* user; // Null: the free balloons.
};

// Every balloon list of the window: the free balloons first, then each user's.
template<typename F>
void cwForEachList(CwInfoHdl record, F f)
{
    // The order is also the order of placing: free balloons claim room before those of users, and
    // users do so in list order. The next user is read after f returns, so f must not free the
    // user it is given.
    f(BalloonList { &(*record)->freeBalloonsHead, &(*record)->freeBalloonsTail, nullptr });
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
        f(BalloonList { &u->balloonsHead, &u->balloonsTail, u });
}

uint16_t cwAdd(uint16_t c, int d)
{
    // Saturates instead of wrapping, which the shading below relies on: 60000 + 16448 gives 65535,
    // not a dark 10912.
    return uint16_t(std::clamp(int(c) + d, 0, 65535));
}

RGBColor cwShift(RGBColor k, int d)
{
    return { cwAdd(k.red, d), cwAdd(k.green, d), cwAdd(k.blue, d) };
}

void cwBalloonFont(bool whisper)
{
    // Sets the font of the current port, so the right port must be current first. Without
    // preferences it falls back to the application font at 10 points.
    TextFont(maPrefs ? int16_t(maPrefs->settings.roomFont) : int16_t(applFont));
    TextSize(maPrefs ? int16_t(maPrefs->settings.balloonTextSize) : 10);
    TextFace(whisper ? italic : normal);
}

// How long a balloon is shown once drawn, and how long it may wait for a place.
uint32_t cwShownTicks(cwChatRec const* b)
{
    // Eleven ticks a character with a floor of 180: 10 characters give 180 ticks, 20 give 220, and
    // the longest text of 255 gives 2805.
    return uint32_t(std::max(11 * int(b->text[0]), 180));
}

// Whether tick a lies after tick b, across the tick count's wrap.
bool cwAfter(uint32_t a, uint32_t b)
{
    // The unsigned difference is read as signed, which holds while the ticks lie less than 2^31
    // apart: a = 5 and b = 0xFFFFFFFE differ by 7, so a is later.
    return int32_t(a - b) > 0;
}

int16_t cwLineHeight()
{
    // Measures whatever font the current port has, so cwBalloonFont must run first.
    FontInfo info;
    GetFontInfo(&info);
    return int16_t(info.ascent + info.descent + info.leading);
}

// The anchor of a balloon: its fixed point, else its speaker's position and anchor offset, else
// (0, 0) for a free balloon.
Point cwAnchor(CwUserRec const* user, cwChatRec const* b)
{
    if (b->fixedPos)
        return { b->anchorV, b->anchorH };
    if (!user)
        return { 0, 0 };
    // Picks the row of the speaker's anchor table: 1 for a thought, 2 for a sign, 0 for the other
    // styles. Column 0 is the horizontal offset and column 1 the vertical.
    int kind = b->style == kCwThought ? 1 : b->style == kCwSign ? 2 : 0;
    return { int16_t(user->position.v + user->anchors[kind][1]), int16_t(user->position.h + user->anchors[kind][0]) };
}

struct TailRec {
    Point corner; // The base corner, 8 pixels inside both edges.
    Point side;   // The base point on the side, `inset` pixels inside the side edge.
    Point tip;
    bool left;    // The tail leaves from the left edge.
    bool below;   // The tail leaves from the bottom edge.
};

// Finds the tail's triangle from where the anchor lies relative to the body. With r from (100,
// 100) to (200, 150), h first, an anchor at h 80, v 180 and inset 3, the tail leaves below and
// left: corner h 108, v 142, side h 103, v 142, tip h 90, v 170. An anchor within the body's width
// counts as right, and one not below the bottom uses the top.
TailRec cwTail(Rect const& r, Point anchor, int inset)
{
    TailRec t {};
    t.below = anchor.v > r.bottom;
    t.left = anchor.h < r.left;
    int16_t v = t.below ? int16_t(r.bottom - 8) : int16_t(r.top + 8);
    t.corner = { v, t.left ? int16_t(r.left + 8) : int16_t(r.right - 8) };
    t.side = { v, t.left ? int16_t(r.left + inset) : int16_t(r.right - inset) };
    t.tip = { int16_t(anchor.v - 10), t.left ? int16_t(anchor.h + 10) : int16_t(anchor.h - 10) };
    return t;
}

void cwGrowToPoint(Rect* r, Point p)
{
    r->left = std::min(r->left, p.h);
    // Right and bottom edges are exclusive, so covering a point at h 90 needs a right edge of at
    // least 91.
    r->right = std::max(r->right, int16_t(p.h + 1));
    r->top = std::min(r->top, p.v);
    r->bottom = std::max(r->bottom, int16_t(p.v + 1));
}

// The three beads of a thought, first to last.
void cwBeads(Rect const& r, Point anchor, Rect beads[3])
{
    TailRec t = cwTail(r, anchor, 3);
    // The box 3 to 8 pixels inside the corner facing the anchor, both ways.
    Rect box;
    box.left = t.left ? int16_t(r.left + 3) : int16_t(r.right - 8);
    box.right = int16_t(box.left + 5);
    box.top = t.below ? int16_t(r.bottom - 8) : int16_t(r.top + 3);
    box.bottom = int16_t(box.top + 5);
    // The 5 pixel square becomes 11 pixels wide, its outer sides flush with the body's edges: for
    // a left tail, left + 3 moves out to left.
    InsetRect(&box, -3, -3);
    for (int i = 0; i < 3; ++i) {
        beads[i] = box;
        // The direction is chosen again for each bead from the current box, so the beads step
        // towards the tip. Each is 2 pixels smaller than the one before: 11, 9, then 7 across.
        int16_t dh = t.tip.h < box.left ? -3 : 3;
        int16_t dv = box.top > t.tip.v ? -2 : 2;
        OffsetRect(&box, dh, dv);
        InsetRect(&box, 1, 1);
    }
}

// What a balloon of the style with body r and anchor covers: body, tail or beads, outline.
Rect cwDisplayRect(Rect const& r, Point anchor, uint8_t style)
{
    Rect out = r;
    switch (style) {
    case kCwTalk:
        // Only the tip is used here, and it does not depend on the inset, so this agrees with the
        // tail drawn with another inset.
        cwGrowToPoint(&out, cwTail(r, anchor, 2).tip);
        break;
    case kCwThought: {
        Rect beads[3];
        cwBeads(r, anchor, beads);
        for (Rect const& bead : beads)
            UnionRect(&out, &bead, &out);
        break;
    }
    case kCwShout:
        // Must match the 16 pixels by which ExcitedRegion grows the body, or the spikes would
        // reach past the area that is tested and redrawn.
        InsetRect(&out, -16, -16);
        break;
    default:
        break;
    }
    InsetRect(&out, -1, -1);
    return out;
}

bool cwRectInRgn(Rect const& r, RgnHandle free)
{
    if (!free)
        return false;
    platform::UniqueRgn test;
    RectRgn(test, &r);
    // The rectangle lies inside when nothing of it is left after the free part is taken away. A
    // null region counts as having no room.
    DiffRgn(test, free, test);
    bool inside = EmptyRgn(test);
    return inside;
}

// Unlinks b (whose predecessor is prev, null at the head) from a list.
void cwUnlink(BalloonList const& list, cwChatRec* prev, cwChatRec* b)
{
    // Only relinks; the caller still owns b and must free it. When b is the sole entry, prev is
    // null and both head and tail become null.
    if (prev)
        prev->next = b->next;
    else
        *list.head = b->next;
    if (*list.tail == b)
        *list.tail = prev;
}

bool cwFinished(cwChatRec const* b, uint32_t now, bool userList, bool speechOn)
{
    if (!b->started) // A balloon placed but not drawn yet has found its place: it no longer waits.
        return !b->placed && b->waiting && cwAfter(now, b->waitUntil);
    if (b->style != kCwSign) {
        if (now <= b->expiry)
            return false;
    } else {
        // A sign has no time limit: it stays until another balloon is queued behind it in the same
        // list.
        if (!b->next)
            return false;
        // A sign at a fixed point also tolerates other fixed signs behind it, so several can stand
        // together. Any other kind of balloon later in the list ends it.
        if (b->fixedPos) {
            bool other = false;
            for (cwChatRec const* n = b->next; n; n = n->next)
                other = other || !(n->fixedPos && n->style == kCwSign);
            if (!other)
                return false;
        }
    }
    // Only balloons in a user's list are held up by speech, and only while speech is switched on.
    if (userList && speechOn && b->speaking)
        return false;
    return true;
}

void cwFrameTalkBalloon(RgnHandle body, Rect const& r, RGBColor k)
{
    // Measures how far the colour is from white: 65535 for black, 0 for white. It scales the
    // highlight, so a white balloon gets none.
    int const intensity = 65535 - (k.red + k.green + k.blue) / 3;
    PenNormal();
    // The caller has clipped to the body, so a shifted outline shows only where it falls inside,
    // and each shift shades one edge. Every pass must bring the region back to its start, here 8
    // down and then eight times 1 up, because the caller takes its bounds afterwards.
    OffsetRgn(body, 0, 8);
    for (int i = 0; i < 8; ++i) {
        RGBColor c = cwShift(k, -i * 4112);
        RGBForeColor(&c);
        FrameRgn(body);
        OffsetRgn(body, 0, -1);
    }
    // Eight rows lighten towards the top. For a grey of 32768 the step is 32767 / 5 = 6553: row 7
    // gets 39321, while row 0 would get 85192 and saturates at 65535.
    for (int j = 0; j < 8; ++j) {
        RGBColor c = cwShift(k, (8 - j) * (intensity / 5));
        RGBForeColor(&c);
        MoveTo(int16_t(r.left + 8), int16_t(r.top + j));
        LineTo(int16_t(r.right - 9), int16_t(r.top + j));
    }
    static int const kSide[4] = { 21588, 16191, 10794, 5397 };
    // Moving right shades the left edge and moving left the right edge, darkest in the outermost
    // pixel and fading over four.
    for (int dir : { 1, -1 }) {
        for (int i = 0; i < 4; ++i) {
            RGBColor c = cwShift(k, -kSide[i]);
            RGBForeColor(&c);
            OffsetRgn(body, int16_t(dir), 0);
            FrameRgn(body);
        }
        OffsetRgn(body, int16_t(-4 * dir), 0);
    }
    // Moving up shows the lower edge inside the clip, lightest next to the border (+16448) and
    // fading to +2056 eight pixels in.
    for (int i = 0; i < 8; ++i) {
        RGBColor c = cwShift(k, 16448 - i * 2056);
        RGBForeColor(&c);
        OffsetRgn(body, 0, -1);
        FrameRgn(body);
    }
    OffsetRgn(body, 0, 8);
    RGBColor c = cwShift(k, -21588);
    RGBForeColor(&c);
    FrameRgn(body);
}

void cwDrawBead(Rect const& box, RGBColor k)
{
    int const intensity = 65535 - (k.red + k.green + k.blue) / 3;
    platform::UniqueRgn oval;
    OpenRgn();
    FrameOval(&box);
    CloseRgn(oval);
    platform::UniqueRgn saved;
    GetClip(saved);
    platform::UniqueRgn clip;
    // A bead lies partly outside the body and so needs its own clip. Intersecting with the old one
    // keeps it within what the caller allows.
    SectRgn(saved, oval, clip);
    SetClip(clip);
    RGBForeColor(&k);
    PaintOval(&box);
    OffsetRgn(oval, 0, 3);
    for (int i = 0; i < 3; ++i) {
        RGBColor c = cwShift(k, -i * 1285);
        RGBForeColor(&c);
        FrameRgn(oval);
        OffsetRgn(oval, 0, -1);
    }
    for (int j = 0; j < 3; ++j) {
        RGBColor c = cwShift(k, (3 - j) * (intensity / 3));
        RGBForeColor(&c);
        MoveTo(int16_t(box.left + 8), int16_t(box.top + j));
        LineTo(int16_t(box.right - 9), int16_t(box.top + j));
    }
    static int const kSide[3] = { 12336, 8224, 4112 };
    for (int dir : { 1, -1 }) {
        for (int i = 0; i < 3; ++i) {
            RGBColor c = cwShift(k, -kSide[i]);
            RGBForeColor(&c);
            OffsetRgn(oval, int16_t(dir), 0);
            FrameRgn(oval);
        }
        // Three steps out are undone before the other side is shaded; an offset left over would
        // shift everything drawn after it.
        OffsetRgn(oval, int16_t(-3 * dir), 0);
    }
    for (int i = 0; i < 3; ++i) {
        RGBColor c = cwShift(k, kSide[i]);
        RGBForeColor(&c);
        OffsetRgn(oval, 0, -1);
        FrameRgn(oval);
    }
    OffsetRgn(oval, 0, 3);
    RGBColor c = cwShift(k, -12336);
    RGBForeColor(&c);
    FrameRgn(oval);
    SetClip(saved);
}

// Draws three nested rings, strongest outside (12336) and weakest inside (4112), with a light top
// and the other sides dark. The rectangle is passed by value, so shrinking it leaves the balloon's
// own body as it was.
void cwFrameSignBalloon(Rect r, RGBColor k)
{
    static int const kDepth[3] = { 12336, 8224, 4112 };
    PenNormal();
    for (int d : kDepth) {
        RGBColor light = cwShift(k, d), dark = cwShift(k, -d);
        RGBForeColor(&light);
        MoveTo(r.left, r.top);
        // The pen draws below and to the right of its point, so the last pixel inside the
        // rectangle is at right - 1.
        LineTo(int16_t(r.right - 1), r.top);
        RGBForeColor(&dark);
        LineTo(int16_t(r.right - 1), int16_t(r.bottom - 1));
        LineTo(r.left, int16_t(r.bottom - 1));
        LineTo(r.left, r.top);
        InsetRect(&r, 1, 1);
    }
}

void cwDrawBalloonText(cwChatRec const* b, uint16_t brightness, int inset)
{
    Rect text = b->balloonRect;
    InsetRect(&text, int16_t(inset), int16_t(inset));
    // Whatever the text does (a glyph wider than the field, an italic overhang), it stays inside
    // its balloon: pixels outside the display rectangle would never be redrawn when it goes.
    platform::UniqueRgn saved;
    GetClip(saved);
    platform::UniqueRgn clip;
    RectRgn(clip, &b->balloonRect);
    SectRgn(clip, saved, clip);
    SetClip(clip);
    TextMode(srcOr);
    // The font must be set before the metrics are read and the text wrapped, since both measure
    // the current port.
    cwBalloonFont(b->whisper != 0);
    RGBColor const colour = brightness < kCwLightThreshold ? RGBColor { 0xFFFF, 0xFFFF, 0xFFFF } : RGBColor { 0, 0, 0 };
    RGBForeColor(&colour);
    FontInfo info;
    GetFontInfo(&info);
    int const lineHeight = info.ascent + info.descent + info.leading;
    int starts[kCwMaxBalloonLines + 1];
    int lines = chat::WrapBalloonText(b->text, starts);
    for (int i = 0; i < lines; ++i) {
        int const baseline = text.top + info.ascent + i * lineHeight + 1;
        if (baseline - info.ascent >= b->balloonRect.bottom)
            break; // The rest lies below the balloon.
        // Both are 1-based positions in the Pascal string; the entry after the last line is the
        // length plus 1, so starts[i + 1] is valid for the last line too.
        int from = starts[i], end = starts[i + 1];
        while (end > from && b->text[end - 1] == ' ')
            --end; // Spaces at a line's end are not drawn.
        MoveTo(int16_t(text.left + 1), int16_t(baseline));
        // DrawText counts from 0 and gets a pointer past the length byte, hence from - 1.
        DrawText(b->text + 1, int16_t(from - 1), int16_t(end - from));
    }
    TextFace(normal);
    SetClip(saved);
}

// Draws one placed balloon into the current port; its colour is k.
void cwDrawOne(CwInfoHdl record, CwUserRec const* user, cwChatRec* b, RGBColor k, int inset)
{
    uint32_t now = chat::BalloonNow();
    // The display time starts at the first draw, not at placing, and later draws leave it alone. A
    // sign gets the largest expiry, as its end is decided by the list and not by the clock.
    if (b->style == kCwSign) {
        b->expiry = 0xFFFFFFFF;
        b->started = 1;
    } else if (!b->started) {
        b->expiry = now + cwShownTicks(b);
        b->started = 1;
    }
    RgnHandle dirty = (*record)->dirtyRgn;
    if (dirty && !RectInRgn(&b->dispRect, dirty))
        return; // Nothing of it changed: its pixels stand.
    // Worked out anew at each draw, so the tail points at the speaker's present position while the
    // body stays where it was placed.
    Point anchor = cwAnchor(user, b);
    uint16_t const brightness = chat::BalloonBrightness(k);
    Rect const& r = b->balloonRect;
    platform::UniqueRgn saved;
    GetClip(saved);
    PenNormal();
    switch (b->style) {
    case kCwTalk:
    case kCwThought: {
        platform::UniqueRgn body;
        OpenRgn();
        FrameRoundRect(&r, 24, 24);
        CloseRgn(body);
        if (b->style == kCwTalk) {
            TailRec t = cwTail(r, anchor, 3);
            platform::UniqueRgn tail;
            OpenRgn();
            MoveTo(t.corner.h, t.corner.v);
            LineTo(t.tip.h, t.tip.v);
            LineTo(t.side.h, t.side.v);
            LineTo(t.corner.h, t.corner.v);
            CloseRgn(tail);
            // Joining tail and body into one region lets them be painted and framed without an
            // edge between them.
            UnionRgn(body, tail, body);
        }
        platform::UniqueRgn clip;
        SectRgn(saved, body, clip);
        // With nothing visible the painting is skipped, but the covered area below is still
        // brought up to date.
        if (!EmptyRgn(clip)) {
            SetClip(clip);
            RGBForeColor(&k);
            PaintRgn(body);
            cwFrameTalkBalloon(body, r, k);
            cwDrawBalloonText(b, brightness, inset);
            SetClip(saved);
        }
        Rect box;
        GetRegionBounds(body, &box);
        // Runs after the old clip is back, because the beads reach outside the body.
        if (b->style == kCwThought) {
            Rect beads[3];
            cwBeads(r, anchor, beads);
            for (Rect const& bead : beads) {
                cwDrawBead(bead, k);
                UnionRect(&box, &bead, &box);
            }
        }
        InsetRect(&box, -1, -1);
        // Replaces the rectangle estimated at placing with what this draw covers. Cleaning up
        // dirties this area, so a tail that has followed its speaker is erased too.
        b->dispRect = box;
        break;
    }
    case kCwShout: {
        // The region belongs to this branch and is disposed at its end.
        RgnHandle body = chat::ExcitedRegion(r);
        RGBForeColor(&k);
        PaintRgn(body);
        // The outline contrasts with the fill: lighter on a dark colour, darker on a light one.
        RGBColor edge = cwShift(k, brightness < kCwLightThreshold ? 20560 : -20560);
        RGBForeColor(&edge);
        FrameRgn(body);
        cwDrawBalloonText(b, brightness, inset);
        Rect box;
        GetRegionBounds(body, &box);
        InsetRect(&box, -1, -1);
        b->dispRect = box;
        DisposeRgn(body);
        break;
    }
    default: {
        // EraseRect fills with the background colour, so that is set to the balloon's colour for
        // the moment and put back to white below.
        RGBBackColor(&k);
        EraseRect(&r);
        cwFrameSignBalloon(r, k);
        cwDrawBalloonText(b, brightness, inset);
        RGBColor const white = { 0xFFFF, 0xFFFF, 0xFFFF };
        RGBBackColor(&white);
        break;
    }
    }
    SetClip(saved);
}

}

// ---- Helpers ------------------------------------------------------------------------------------

uint32_t chat::BalloonNow()
{
    return TickCount();
}

uint16_t chat::BalloonBrightness(RGBColor const& c)
{
    // Blue counts half, as it looks darker than red or green. White gives 54612, pure red 21845
    // and pure blue 10922; the sum is 32 bits wide, so it cannot overflow.
    return uint16_t((uint32_t(c.red) + c.green + c.blue / 2) / 3);
}

// Fills starts with the 1-based first character of each line plus a closing entry, and returns the
// number of lines. If five equal characters fit, "aaa bbb" overflows at position 6, breaks after
// the space at 4 and gives 1, 5, 8. "abcdefg" has no space, is cut at 6 and gives 1, 6, 8.
int chat::WrapBalloonText(uint8_t const* text, int starts[kCwMaxBalloonLines + 1])
{
    int const n = text[0];
    int lines = 0;
    int pos = 1;
    // Every line takes at least one character, so the lines never outnumber kCwMaxBalloonLines.
    while (pos <= n) {
        starts[lines++] = pos;
        int lastBreak = 0;
        int end = pos;
        while (end <= n) {
            int16_t w = TextWidth(text + 1, int16_t(pos - 1), int16_t(end - pos + 1));
            // The first character is accepted however wide it is; otherwise the position would not
            // advance and the loop would not end.
            if (w > kCwBalloonLayoutWidth && end > pos)
                break;
            if (text[end] == ' ')
                lastBreak = end;
            ++end;
        }
        if (end > n)
            pos = n + 1;
        else if (lastBreak >= pos)
            pos = lastBreak + 1; // The line ends after its last space.
        else
            pos = end; // A word longer than the line is cut where it overflows.
    }
    if (lines == 0)
        starts[lines++] = 1; // An empty text is one empty line.
    starts[lines] = n + 1;
    return lines;
}

// Traces a spiked outline clockwise, alternating between valleys on r and peaks on r grown by 16
// pixels. The caller must dispose of the returned region.
RgnHandle chat::ExcitedRegion(Rect const& r)
{
    Rect g = r;
    InsetRect(&g, -16, -16);
    int const width = r.right - r.left, height = r.bottom - r.top;
    // At least two divisions a side and a step of at least 1 keep small bodies free of division by
    // zero. A width of 120 gives n = 10 and s = 12: the first valley is at left + 6 and the last
    // at left + 114.
    int const n = std::max(2, width / 12), s = std::max(1, width / n);
    int const m = std::max(2, height / 12), t = std::max(1, height / m);
    // A point of R's edge at parameter x mapped onto G's edge proportionally.
    auto mapH = [&](int h) { return int16_t(g.left + (h - r.left) * (g.right - g.left) / std::max(1, width)); };
    auto mapV = [&](int v) { return int16_t(g.top + (v - r.top) * (g.bottom - g.top) / std::max(1, height)); };
    RgnHandle out = NewRgn();
    OpenRgn();
    MoveTo(g.left, g.top);
    int h = r.left + s / 2;
    LineTo(int16_t(h), r.top);
    for (int i = 0; i < n - 1; ++i) {
        // A peak lies halfway between two valleys, scaled to the larger rectangle: for a width of
        // 120, left + 12 becomes g.left + 12 * 152 / 120 = g.left + 15.
        LineTo(mapH(h + s / 2), g.top);
        h += s;
        LineTo(int16_t(h), r.top);
    }
    LineTo(g.right, g.top);
    int v = r.top + t / 2;
    LineTo(r.right, int16_t(v));
    for (int i = 0; i < m - 1; ++i) {
        LineTo(g.right, mapV(v + t / 2));
        v += t;
        LineTo(r.right, int16_t(v));
    }
    LineTo(g.right, g.bottom);
    // The bottom runs right to left and the left side upwards, so the path closes as a single
    // loop.
    h = r.right - s / 2;
    LineTo(int16_t(h), r.bottom);
    for (int i = 0; i < n - 1; ++i) {
        LineTo(mapH(h - s / 2), g.bottom);
        h -= s;
        LineTo(int16_t(h), r.bottom);
    }
    LineTo(g.left, g.bottom);
    v = r.bottom - t / 2;
    LineTo(r.left, int16_t(v));
    for (int i = 0; i < m - 1; ++i) {
        LineTo(g.left, mapV(v - t / 2));
        v -= t;
        LineTo(r.left, int16_t(v));
    }
    LineTo(g.left, g.top);
    CloseRgn(out);
    return out;
}

// ---- Lists --------------------------------------------------------------------------------------

cwChatRec* CwNewBalloon()
{
    // Zeroed memory is the starting state: unplaced, not started, not waiting. The lists release
    // records with std::free, so balloons must come from the matching allocator. Returns null when
    // memory is short.
    return static_cast<cwChatRec*>(std::calloc(1, sizeof(cwChatRec)));
}

// The list takes ownership of the balloon, which must not be null.
void CwAppendBalloon(CwInfoHdl record, CwUserRec* user, cwChatRec* balloon)
{
    cwChatRec** head = user ? &user->balloonsHead : &(*record)->freeBalloonsHead;
    cwChatRec** tail = user ? &user->balloonsTail : &(*record)->freeBalloonsTail;
    // A flood of lines must not grow a list without end: the oldest waiting one goes (the log
    // keeps every line).
    int waiting = 0;
    for (cwChatRec* b = *head; b; b = b->next)
        waiting += b->placed ? 0 : 1;
    // One removal is enough, since each call adds one balloon. Placed balloons are passed over,
    // and a waiting one has no pixels on screen, so nothing needs redrawing.
    if (waiting >= kCwMaxWaitingBalloons) {
        cwChatRec* prev = nullptr;
        for (cwChatRec* b = *head; b; prev = b, b = b->next)
            if (!b->placed) {
                cwUnlink(BalloonList { head, tail, user }, prev, b);
                std::free(b);
                break;
            }
    }
    balloon->next = nullptr;
    if (*tail)
        (*tail)->next = balloon;
    else
        *head = balloon;
    *tail = balloon;
}

void CwFreeBalloonList(CwInfoHdl record, cwChatRec** head, cwChatRec** tail, bool dirty)
{
    while (cwChatRec* b = *head) {
        *head = b->next;
        // Only a placed balloon has a computed display rectangle to redraw.
        if (dirty && b->placed)
            CwDirtyRect((*record)->window, &b->dispRect);
        std::free(b);
    }
    *tail = nullptr;
}

void cwKillBlns(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    // Nothing is marked dirty here, so the pixels of shown balloons stay until something else has
    // the view redrawn.
    cwForEachList(record, [&](BalloonList const& l) { CwFreeBalloonList(record, l.head, l.tail, false); });
}

// ---- Timing and placing ----------------------------------------------------------------------------

// How often a balloon kept up by its speech looks whether the speech has ended: the speech
// channel tells nobody when it falls silent.
constexpr uint32_t kCwSpeechPollTicks = 10;

// The loop sleeps while nothing happens: a kept balloon asks for its idle call when its time is
// up (its wait for a place, or its showing) and, while its speech goes on, every few ticks.
void cwWakeForBalloon(cwChatRec const* b, uint32_t now, bool speechKeepsIt)
{
    if (!b->started) {
        // One tick past the limit, because cwFinished asks for a time strictly after it. A balloon
        // placed but not yet drawn needs no wake-up, having no expiry yet.
        if (!b->placed && b->waiting)
            platform::WakeAtTick(b->waitUntil + 1);
        return;
    }
    if (b->style != kCwSign)
        platform::WakeAtTick(b->expiry + 1);
    if (speechKeepsIt && b->speaking)
        platform::WakeAtTick(now + kCwSpeechPollTicks);
}

void cwBlnCleanup(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    uint32_t const now = chat::BalloonNow();
    bool const speechOn = maPrefs && maPrefs->settings.speechOn;
    cwForEachList(record, [&](BalloonList const& l) {
        cwChatRec* prev = nullptr;
        for (cwChatRec* b = *l.head; b;) {
            // The flag is refreshed before cwFinished reads it, from the shared channel or the
            // user's own, whichever the balloon speaks through.
            if (l.user && b->speaking) {
                SpeechChannel channel = b->sharedChannel ? chat::AppSpeechChannel() : l.user->speech;
                b->speaking = chat::ChannelSpeaking(channel) ? 1 : 0;
            }
            // Read before b may be freed. After a removal prev stays as it is, since the next
            // balloon then has the same predecessor.
            cwChatRec* next = b->next;
            if (cwFinished(b, now, l.user != nullptr, speechOn)) {
                if (b->placed)
                    CwDirtyRect(window, &b->dispRect);
                cwUnlink(l, prev, b);
                std::free(b);
            } else {
                cwWakeForBalloon(b, now, l.user != nullptr && speechOn);
                prev = b;
            }
            b = next;
        }
    });
}

void cwBalloonIdle(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    // Cleaning up first lets balloons that end now give their room to waiting ones in the same
    // call.
    cwBlnCleanup(window);
    uint32_t const now = chat::BalloonNow();
    // The free region starts as the whole view; each placed balloon takes its part.
    if (!(*record)->balloonRgn)
        (*record)->balloonRgn = NewRgn();
    // This is the record's own region, which cwCalcBlnDispRect reads again from the record. Taking
    // each new balloon out of it below keeps the next from being placed on top.
    RgnHandle free = (*record)->balloonRgn;
    Rect view = { 0, 0, int16_t((*record)->viewRect.bottom - (*record)->viewRect.top),
        int16_t((*record)->viewRect.right - (*record)->viewRect.left) };
    RectRgn(free, &view);
    platform::UniqueRgn one;
    cwForEachList(record, [&](BalloonList const& l) {
        for (cwChatRec* b = *l.head; b; b = b->next)
            if (b->placed) {
                RectRgn(one, &b->dispRect);
                DiffRgn(free, one, free);
            }
    });
    cwForEachList(record, [&](BalloonList const& l) {
        bool firstSeen = false;
        for (cwChatRec* b = *l.head; b; b = b->next) {
            // Of the balloons without a fixed point, only the first in each list is considered,
            // even if it is already placed. A speaker's lines therefore appear one at a time and
            // in order, while fixed ones are all tried.
            if (!b->fixedPos) {
                if (firstSeen)
                    continue;
                firstSeen = true;
            }
            if (b->placed)
                continue;
            if (cwCalcBlnDispRect(window, l.user, b)) {
                CwDirtyRect(window, &b->dispRect);
                RectRgn(one, &b->dispRect);
                DiffRgn(free, one, free);
            } else {
                b->expiry = 0;
                b->started = 0;
                // The limit is set at the first failure only, so later tries do not extend it.
                // Balloons queued behind the first have not begun to wait and do not time out.
                if (!b->waiting) {
                    b->waiting = 1;
                    b->waitUntil = now + cwShownTicks(b);
                }
            }
        }
    });
}

bool cwCalcBlnDispRect(WindowRef window, CwUserRec* user, cwChatRec* b)
{
    CwInfoHdl record = chat::RecordOf(window);
    // A place once found is kept, even if the speaker moves. A failed search stores nothing, so
    // the next idle call tries again.
    if (!record || b->dispComputed)
        return b->placed != 0;
    Point anchor = cwAnchor(user, b);
    Rect r;
    if (!cwCalcBalloonRect(window, b->text, anchor, (*record)->balloonRgn, &r, b->style))
        return false;
    b->balloonRect = r;
    b->dispRect = cwDisplayRect(r, anchor, b->style);
    b->placed = 1;
    b->dispComputed = 1;
    return true;
}

bool cwCalcBalloonRect(WindowRef window, uint8_t const* text, Point anchor, RgnHandle free, Rect* out, int style)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return false;
    // Measuring changes the current port, which the saver puts back on every return.
    platform::PortSaver saver;
    CwRoomRec** room = (*record)->room;
    if (room && (*room)->view)
        SetGWorld((*room)->view, nullptr);
    cwBalloonFont(false);
    int starts[kCwMaxBalloonLines + 1];
    int lines = chat::WrapBalloonText(text, starts);
    // A single line is as wide as its text plus 18, so 100 pixels give 118; several lines take the
    // full layout width plus 16. With 13 pixel lines, three lines are 3 * 13 + 16 = 55 high.
    int width = lines == 1 ? TextWidth(text + 1, 0, text[0]) + 18 : kCwBalloonLayoutWidth + 16;
    int height = lines * cwLineHeight() + 16;
    int const roomW = (*record)->viewRect.right - (*record)->viewRect.left;
    int const roomH = (*record)->viewRect.bottom - (*record)->viewRect.top;
    double const d = kTailDistance;
    auto make = [&](double left, double top) {
        Rect r;
        r.left = int16_t(int(left));
        r.top = int16_t(int(top));
        r.right = int16_t(r.left + width);
        r.bottom = int16_t(r.top + height);
        return r;
    };
    auto clampTop = [&](Rect r) {
        if (r.top < 0)
            OffsetRect(&r, 0, int16_t(-r.top));
        return r;
    };
    auto clampBottom = [&](Rect r) {
        if (r.bottom > roomH)
            OffsetRect(&r, 0, int16_t(roomH - r.bottom));
        return r;
    };
    // The candidates go in order of preference: above right, above left, below right, below left.
    // For an anchor at h 300, v 200 and a 118 by 29 body they start at h 324 or 157 and at v 146
    // or 207. Only the vertical position is clamped; a body past a side edge fails the test, as
    // the free region ends at the view.
    Rect first = clampTop(make(anchor.h + d, anchor.v - d - height));
    Rect const candidates[4] = {
        first,
        clampBottom(make(anchor.h - d - width, first.top)),
        clampBottom(make(anchor.h + d, anchor.v + 7)),
        clampTop(make(anchor.h - d - width, anchor.v + 7)),
    };
    Rect const roomRect = { 0, 0, int16_t(roomH), int16_t(roomW) };
    auto fits = [&](Rect const& r) {
        if (!cwRectInRgn(r, free))
            return false;
        // A negative style asks for the body alone to be tested, without tail or outline.
        if (style < 0)
            return true;
        // A tail or outline reaching past the room's edge (a speaker at its top, a balloon fixed
        // there) is cut off when drawn; only the part inside must be free.
        Rect const display = cwDisplayRect(r, anchor, uint8_t(style));
        Rect shown;
        return !SectRect(&roomRect, &display, &shown) || cwRectInRgn(shown, free);
    };
    for (Rect const& r : candidates)
        if (fits(r)) {
            *out = r;
            return true;
        }
    // A balloon larger than the room would never fit and would block its list for good: it takes
    // the first position moved into the room.
    if (width > roomW || height > roomH) {
        Rect r = first;
        // This position is not tested against the free region, so it may cover other balloons. The
        // top moves to 0; a body 200 wide at left 324 in a room 500 wide moves to 300, and one
        // wider than the room starts at 0.
        OffsetRect(&r, int16_t(std::max(0, std::min<int>(r.left, roomW - width)) - r.left), int16_t(-r.top));
        if (r.left < 0)
            OffsetRect(&r, int16_t(-r.left), 0);
        *out = r;
        return true;
    }
    return false;
}

// ---- Drawing -----------------------------------------------------------------------------------------

void cwDrawSysBalloons(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    // These balloons carry their own colour, having no user to take one from.
    for (cwChatRec* b = (*record)->freeBalloonsHead; b; b = b->next)
        if (b->placed)
            cwDrawOne(record, nullptr, b, b->colour, 7);
}

void cwDrawBalloons(WindowRef window)
{
    CwInfoHdl record = chat::RecordOf(window);
    if (!record)
        return;
    // Drawn first, so that users' balloons lie on top where they overlap.
    cwDrawSysBalloons(window);
    for (CwUserRec* u = (*record)->usersHead; u; u = u->next)
        for (cwChatRec* b = u->balloonsHead; b; b = b->next)
            if (b->placed)
                cwDrawOne(record, u, b, u->faceColor, 8);
    // Drawing leaves balloon colours in the port; QuickDraw tints later copies with them unless
    // they are black on white.
    RGBColor const black = { 0, 0, 0 }, white = { 0xFFFF, 0xFFFF, 0xFFFF };
    RGBForeColor(&black);
    RGBBackColor(&white);
}
