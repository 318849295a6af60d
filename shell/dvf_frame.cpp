// The bevelled frame drawn around fields, lists and canvases.

#include "shell/dvf_framework.h"
#include "platform/qd/qd.h"
#include "shell/cm_colors.h"

RGBColor const LightGrayColor = CMFrameLightClr;
RGBColor const DarkGrayColor = CMFrameDarkClr;

namespace {

struct dvfColor {
    // A divided or stepped channel may leave 0..0xFFFF on the way; only rgb() clamps it, so every
    // step works on the unclamped value.
    int32_t r, g, b; // Signed: a white back colour makes light - back negative.
    RGBColor rgb() const
    {
        auto clamp = [](int32_t v) { return uint16_t(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); };
        return { clamp(r), clamp(g), clamp(b) };
    }
};

dvfColor dvfOf(RGBColor c) { return { c.red, c.green, c.blue }; }

void dvfEdge(int16_t h1, int16_t v1, int16_t h2, int16_t v2, dvfColor c)
{
    RGBColor rgb = c.rgb();
    RGBForeColor(&rgb);
    MoveTo(h1, v1);
    LineTo(h2, v2);
}

}

void DVF_Frame3d(Rect const* r, int16_t depth)
{
    PenSize(1, 1);
    if (depth == 0) {
        Rect ring = *r;
        // With r spanning 10 to 20 across, the light frame takes columns 9 and 20. The dark one,
        // moved by -1, takes 8 and 19, so its right and bottom edges lie on the last column and
        // row of r itself.
        InsetRect(&ring, -1, -1);
        RGBForeColor(&LightGrayColor);
        FrameRect(&ring);
        OffsetRect(&ring, -1, -1);
        RGBForeColor(&DarkGrayColor);
        FrameRect(&ring);
    } else {
        int32_t n = depth < 0 ? -depth : depth;
        RGBColor backRgb;
        // The bevel fades into the port's back colour, so the caller must have set that before the
        // call.
        GetBackColor(&backRgb);
        dvfColor back = dvfOf(backRgb), dark = dvfOf(DarkGrayColor), light = dvfOf(LightGrayColor);
        // Integer division drops the remainder: a difference of 10 over 4 rings gives steps of 2,
        // so the rings are offset from dark by 0, 2, 4 and 6.
        dvfColor darkStep { (back.r - dark.r) / n, (back.g - dark.g) / n, (back.b - dark.b) / n };
        dvfColor lightStep { (light.r - back.r) / n, (light.g - back.g) / n, (light.b - back.b) / n };
        dvfColor d = dark, l = light;
        // Here dark deepens outward: the innermost ring is one step from the back colour and the
        // outermost about DarkGrayColor. With a positive depth it starts dark and fades outward.
        if (depth < 0)
            d = { back.r - darkStep.r, back.g - darkStep.g, back.b - darkStep.b };
        for (int32_t k = 1; k <= n; ++k) {
            Rect ring = *r;
            InsetRect(&ring, int16_t(-k), int16_t(-k));
            // The pen hangs right of and below its coordinates, hence the - 1. For r from 10 to 20
            // and k = 1 the ring is 9 to 21, so the lines run in columns 9 and 20, just outside r.
            int16_t left = ring.left, top = ring.top, right = int16_t(ring.right - 1), bottom = int16_t(ring.bottom - 1);
            if (depth > 0) {
                dvfEdge(left, bottom, left, top, d);
                dvfEdge(left, top, right, top, d);
                dvfEdge(right, top, right, bottom, d);
                // Drawn last, so both bottom corner pixels are light.
                dvfEdge(left, bottom, right, bottom, l);
                d = { d.r + darkStep.r, d.g + darkStep.g, d.b + darkStep.b };
            } else {
                // Drawn first, so the dark sides that follow take both top corners.
                dvfEdge(left, top, right, top, l);
                dvfEdge(right, top, right, bottom, d);
                dvfEdge(right, bottom, left, bottom, d);
                dvfEdge(left, bottom, left, top, d);
                d = { d.r - darkStep.r, d.g - darkStep.g, d.b - darkStep.b };
            }
            l = { l.r - lightStep.r, l.g - lightStep.g, l.b - lightStep.b };
        }
    }
    RGBColor black { 0, 0, 0 };
    RGBForeColor(&black);
}
