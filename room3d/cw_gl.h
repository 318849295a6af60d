#pragma once
// The small GL kit under the 3-D room view: vectors and boxes, the six planes of the view volume,
// bitmap fonts in display lists with text drawn at the raster position, and the multi-line text
// field of a 3-D room's chat line. Everything runs on the main thread with a GL context current;
// nothing here owns a context.

#include "chat/cw_object.h"
#include "platform/gl/agl.h"
#include "platform/text/text.h"

#include <cstdint>

class CwGl_Vector {
public:
    CwGl_Vector() = default;
    CwGl_Vector(float x, float y, float z) : x(x), y(y), z(z) { }
    explicit CwGl_Vector(CwVectorRec const& v) : x(v.x), y(v.y), z(v.z) { }

    CwGl_Vector operator+(CwGl_Vector const& b) const { return { x + b.x, y + b.y, z + b.z }; }
    CwGl_Vector operator-(CwGl_Vector const& b) const { return { x - b.x, y - b.y, z - b.z }; }
    // The cross product.
    CwGl_Vector operator*(CwGl_Vector const& b) const
    {
        return { y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x };
    }
    CwGl_Vector operator*(float s) const { return { x * s, y * s, z * s }; }
    float length() const;
    // Divides by the length; a zero vector stays as it is.
    void normalize();
    float innerProduct(CwGl_Vector const& b) const { return x * b.x + y * b.y + z * b.z; }
    void set(CwVectorRec const& v) { x = v.x; y = v.y; z = v.z; }

    float x = 0;
    float y = 0;
    float z = 0;
};

// An axis-aligned box: the minimum corner, then the maximum one.
class CwGl_Cube {
public:
    CwGl_Cube() = default;
    explicit CwGl_Cube(CwCubeRec const& c) : min(c.min), max(c.max) { }
    // The box moved by the vector (both corners).
    CwGl_Cube operator+(CwVectorRec const& v) const;
    CwGl_Cube operator+(CwGl_Vector const& v) const;

    CwGl_Vector min;
    CwGl_Vector max;
};

bool CwGl_EqualVector(CwVectorRec const& a, CwVectorRec const& b);

// The view volume's planes (a, b, c, d), normals pointing inwards: near, far, bottom, top, left,
// right. Recomputed once per frame from the current projection and model-view matrices.
extern float cwgl_planeEqs[6][4];
void CwGl_InitViewVolumePlanes();
// result = b × a, through the GL matrix stack (the matrix mode must be the model-view mode).
void cwgl_MatrixConcatenate(float result[16], float const a[16], float const b[16]);
// Stores (a, b, c, d) divided by the length of (a, b, c); a degenerate plane (length 0) is stored
// as it is, rather than as NaNs.
void cwgl_setCoefficent(float plane[4], float a, float b, float c, float d);
// Every box counts as visible: nothing is culled.
bool CwGl_CubeIsVisible(CwGl_Cube const& box);

// Fonts: a block of 256 display lists, one per Mac Roman code. Returns the base, 0 on failure
// (drawing with base 0 calls lists that do not exist and draws nothing).
uint32_t CwObj_BuildFontGL(AGLContext context, int16_t family, bool bold, int16_t size);
extern uint32_t cwGL_curFont;
void CwGl_SetFont(uint32_t base);
void CwGl_MoveTo(double h, double v);
void CwGl_DrawString(ConstStr255Param s);
void CwGl_DrawCString(char const* s);
void CwGl_DrawText(void const* text, int32_t first, int32_t count);
void CwGl_RGBColor(RGBColor const* colour);

// True when the GL extension string lists "GL_ARB_multitexture".
bool CwGl_SetUpARB_multitexture();

// The text field of a 3-D room's chat line: caret only, no selection.
constexpr int32_t kCwGlTextMax = 16384;
constexpr int32_t kCwGlLinesMax = 16001;

struct CwGl_TERec {
    Rect destRect;
    Rect viewRect;             // Its width fixes the wrapping width.
    int16_t lineHeight;        // Ascent + descent + leading of the field's font.
    int16_t fontAscent;
    int16_t selStart;
    int16_t selEnd;            // Always equal to selStart.
    uint8_t active;
    int16_t teLength;
    Handle hText;              // kCwGlTextMax bytes, Mac Roman, carriage return between lines.
    platform::TextStyleRec style; // The font the field was made with; the GL font matches it.
    int16_t nLines;
    uint16_t lineStarts[kCwGlLinesMax + 1];
    int16_t advance[256];      // Each byte's width in the field's font.
};
using CwGl_TEHandle = CwGl_TERec**;

// A field in the current port's font; null when memory is short.
CwGl_TEHandle CwGl_TEStyleNew(Rect const* dest, Rect const* view);
// One typed key; redraws the field into its destination rectangle. A key that would make the
// text longer than kCwGlTextMax bytes is refused.
void CwGl_TEKey(int16_t key, CwGl_TEHandle field);
// Replaces the text (at most kCwGlTextMax bytes are kept), puts the caret at 0 and re-wraps.
void CwGl_TESetText(void const* text, int32_t length, CwGl_TEHandle field);
Handle CwGl_TEGetText(CwGl_TEHandle field);
// Draws the visible lines into the rectangle with the current GL font and colour.
void CwGl_TEUpdate(Rect const* rect, CwGl_TEHandle field);
void CwGl_TEDelete(CwGl_TEHandle field);

namespace room3d {

// Whether the space-separated list holds exactly the token name.
bool HasExtension(char const* list, char const* name);
// Line of the field that holds the offset: the last whose start is not after it.
int16_t TeLineOf(CwGl_TERec const& field, int32_t offset);
// The first line CwGl_TEUpdate shows in a rectangle of that height: 0 when all lines fit, else
// the one that puts the caret's line at the bottom.
int16_t TeFirstShownLine(CwGl_TERec const& field, int32_t height);
// Re-wraps the text into lines.
void TeCalcLineStarts(CwGl_TERec& field);

}
