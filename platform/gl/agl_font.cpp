// Bitmap fonts in display lists, from the same glyphs the text calls draw and measure, so GL
// text lines up with what TextWidth says.

#include "platform/gl/agl.h"

#include "platform/text/text.h"

#include <vector>

GLboolean aglUseFont(AGLContext context, GLint fontID, uint8_t face, GLint size, GLint first, GLint count, GLint base)
{
    if (first < 0 || count < 0 || first + count > 256 || base < 0 || size < 0 || size > 0x7FFF) {
        // Codes are bytes; other values would ask for glyphs that do not exist.
        return GL_FALSE;
    }
    AGLContext const previous = aglGetCurrentContext();
    if (context != previous && !aglSetCurrentContext(context))
        return GL_FALSE;
    while (glGetError() != GL_NO_ERROR) {
        // Errors of earlier calls are not this call's.
    }
    platform::TextStyleRec const style { int16_t(fontID), int16_t(size), int16_t(face) };
    GLint unpackAlign = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<GLubyte> bits;
    for (GLint i = 0; i < count; ++i) {
        auto const ch = uint8_t(first + i);
        // The advance first: the glyph's pixels are valid only until the next text call.
        auto const advance = GLfloat(platform::StyleTextWidth(style, &ch, 1));
        platform::GlyphImageRec glyph {};
        GLsizei width = 0, height = 0;
        GLfloat xorig = 0, yorig = 0;
        bits.clear();
        if (platform::StyleGlyph(style, ch, &glyph) && glyph.coverage && glyph.width > 0 && glyph.height > 0) {
            width = glyph.width;
            height = glyph.height;
            size_t const rowBytes = size_t(width + 7) / 8;
            bits.assign(rowBytes * size_t(height), 0);
            // Rows bottom first, most significant bit leftmost; covered at least half is set.
            for (GLsizei y = 0; y < height; ++y) {
                uint8_t const* src = glyph.coverage + ptrdiff_t(height - 1 - y) * glyph.pitch;
                GLubyte* dst = bits.data() + size_t(y) * rowBytes;
                for (GLsizei x = 0; x < width; ++x) {
                    if (src[x] >= 128)
                        dst[x / 8] |= GLubyte(0x80 >> (x % 8));
                }
            }
            xorig = GLfloat(-glyph.left);
            yorig = GLfloat(glyph.height - glyph.top);
        }
        if (bits.empty()) {
            // No pixels (a space, a control character): one clear bit only moves the raster
            // position; an empty bitmap in a list fails on some drivers.
            width = height = 1;
            bits.assign(1, 0);
        }
        glNewList(GLuint(base + i), GL_COMPILE);
        glBitmap(width, height, xorig, yorig, advance, 0, bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
    bool const ok = glGetError() == GL_NO_ERROR;
    if (context != previous)
        (void)aglSetCurrentContext(previous); // Ignored: it was current before the call.
    return ok ? GL_TRUE : GL_FALSE;
}
