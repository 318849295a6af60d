// Vectors, boxes, view-volume planes, GL fonts and text, and the extension test.

#include "room3d/cw_gl.h"

#include <GL/glu.h>

#include <cmath>
#include <cstring>

float cwgl_planeEqs[6][4];
uint32_t cwGL_curFont = 0;

float CwGl_Vector::length() const
{
    return std::sqrt(x * x + y * y + z * z);
}

void CwGl_Vector::normalize()
{
    float const l = length();
    // A zero vector has no direction; it stays zero, since dividing by its length would give NaNs.
    if (l == 0)
        return;
    x /= l;
    y /= l;
    z /= l;
}

CwGl_Cube CwGl_Cube::operator+(CwVectorRec const& v) const
{
    return *this + CwGl_Vector(v);
}

CwGl_Cube CwGl_Cube::operator+(CwGl_Vector const& v) const
{
    CwGl_Cube moved;
    moved.min = min + v;
    moved.max = max + v;
    return moved;
}

bool CwGl_EqualVector(CwVectorRec const& a, CwVectorRec const& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Yields b times a, so a transformed point goes through a first, then b. GL's matrix stack does
// the arithmetic: the matrix mode must already be GL_MODELVIEW, or the read-back would miss the
// product.
void cwgl_MatrixConcatenate(float result[16], float const a[16], float const b[16])
{
    glPushMatrix();
    glLoadMatrixf(b);
    glMultMatrixf(a);
    glGetFloatv(GL_MODELVIEW_MATRIX, result);
    glPopMatrix();
}

void cwgl_setCoefficent(float plane[4], float a, float b, float c, float d)
{
    float const l = std::sqrt(a * a + b * b + c * c);
    // Scaling d along with the normal keeps the plane in place and makes its equation give true
    // distances: (0, 0, 2, 4) becomes (0, 0, 1, 2). A zero normal is left unscaled.
    float const k = l > 0 ? 1 / l : 1;
    plane[0] = a * k;
    plane[1] = b * k;
    plane[2] = c * k;
    plane[3] = d * k;
}

// The planes follow from the clip test -w <= z <= w, and likewise for y and x, so a point inside
// gives no negative value. They hold only for the matrices current now; call again after either
// changes.
void CwGl_InitViewVolumePlanes()
{
    float modelView[16];
    float projection[16];
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    GLint mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_MODELVIEW);
    cwgl_MatrixConcatenate(m, modelView, projection);
    glMatrixMode(GLenum(mode));
    // Row 3 of the combined matrix plus or minus rows 2, 1 and 0.
    cwgl_setCoefficent(cwgl_planeEqs[0], m[2] + m[3], m[6] + m[7], m[10] + m[11], m[14] + m[15]);
    cwgl_setCoefficent(cwgl_planeEqs[1], m[3] - m[2], m[7] - m[6], m[11] - m[10], m[15] - m[14]);
    cwgl_setCoefficent(cwgl_planeEqs[2], m[1] + m[3], m[5] + m[7], m[9] + m[11], m[13] + m[15]);
    cwgl_setCoefficent(cwgl_planeEqs[3], m[3] - m[1], m[7] - m[5], m[11] - m[9], m[15] - m[13]);
    cwgl_setCoefficent(cwgl_planeEqs[4], m[0] + m[3], m[4] + m[7], m[8] + m[11], m[12] + m[15]);
    cwgl_setCoefficent(cwgl_planeEqs[5], m[3] - m[0], m[7] - m[4], m[11] - m[8], m[15] - m[12]);
}

bool CwGl_CubeIsVisible(CwGl_Cube const&)
{
    return true;
}

uint32_t CwObj_BuildFontGL(AGLContext context, int16_t family, bool bold, int16_t size)
{
    // One list per byte value, in a row, so a character's list is base plus its code: with base
    // 257, 'A' (65) is list 322.
    GLuint base = glGenLists(256);
    if (base == 0)
        return 0;
    GLboolean ok = aglUseFont(context, family, bold ? uint8_t(bold) : uint8_t(0), size, 0, 256, GLint(base));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!ok) {
        glDeleteLists(base, 256);
        return 0;
    }
    return base;
}

void CwGl_SetFont(uint32_t base)
{
    cwGL_curFont = base;
}

// The point goes through the current matrices; if it is clipped, GL draws no bitmap text until a
// valid position is set.
void CwGl_MoveTo(double h, double v)
{
    glRasterPos3d(h, v, 0);
}

void CwGl_DrawText(void const* text, int32_t first, int32_t count)
{
    // Base 0 is a font that could not be made. Its codes would call lists 1-255, which may be
    // another font's (the first lists made get the lowest names).
    if (cwGL_curFont == 0)
        return;
    if (count <= 0)
        return;
    // One call for the whole run: GL draws a font's bitmaps called this way from one atlas, in
    // one go, where a call a glyph costs a draw each.
    GLint base = 0;
    // The list base is global GL state, so it is put back for other callers of glCallLists.
    glGetIntegerv(GL_LIST_BASE, &base);
    glListBase(cwGL_curFont);
    glCallLists(count, GL_UNSIGNED_BYTE, static_cast<uint8_t const*>(text) + first);
    glListBase(GLuint(base));
}

void CwGl_DrawString(ConstStr255Param s)
{
    CwGl_DrawText(s + 1, 0, s[0]);
}

void CwGl_DrawCString(char const* s)
{
    CwGl_DrawText(s, 0, int32_t(std::strlen(s)));
}

// GL latches the colour when the raster position is set, so for text call this before CwGl_MoveTo.
void CwGl_RGBColor(RGBColor const* colour)
{
    glColor4f(float(colour->red / 65535.0), float(colour->green / 65535.0), float(colour->blue / 65535.0), 1.0f);
}

bool room3d::HasExtension(char const* list, char const* name)
{
    if (!list)
        return false;
    size_t const want = std::strlen(name);
    for (char const* p = list; *p;) {
        while (*p == ' ')
            ++p;
        char const* end = p;
        while (*end && *end != ' ')
            ++end;
        // Comparing the length too keeps a name from matching as the mere prefix of a longer one.
        if (size_t(end - p) == want && std::memcmp(p, name, want) == 0)
            return true;
        p = end;
    }
    return false;
}

bool CwGl_SetUpARB_multitexture()
{
    // Needs a current GL context; without one glGetString may give null, which counts as not
    // supported.
    return room3d::HasExtension(reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS)), "GL_ARB_multitexture");
}
