#pragma once
// AGL as the 3-D rooms call it, over EGL with Mesa: no display server, a compatibility-profile
// context per chat window, each drawing into a pbuffer of its port's size. Every context shares
// its objects (textures, display lists) with one root context that lives until GlShutdown, so a
// texture or a font made in one window serves every window and outlives the context it was made
// in. aglSwapBuffers reads the finished frame back into the port's pixels, so the desktop and
// the headless screen show the same frame.
//
// EGL starts at the first call that needs it (a pixel format, a context, GlMakeRootCurrent), not
// at program start. Only this folder and the 3-D room code include GL headers.
//
// Main thread only. Failures set the error that aglGetError answers (and clears).

#include "platform/qd/qd_types.h"

#include <GL/gl.h>

#include <cstdint>

struct AGLPrivatePixelFormat;
struct AGLPrivateContext;
using AGLPixelFormat = AGLPrivatePixelFormat*;
using AGLContext = AGLPrivateContext*;
using AGLDrawable = CGrafPtr;
using AGLDevice = GDHandle;

// Attributes of aglChoosePixelFormat (a list ended by AGL_NONE; those with a value are followed
// by it). Others are refused with AGL_BAD_ATTRIBUTE.
enum : GLint {
    AGL_NONE = 0,
    AGL_RGBA = 4,
    AGL_DOUBLEBUFFER = 5,
    AGL_DEPTH_SIZE = 12, // Followed by the bits asked for; at least 24 are given.
};
// Parameters of aglSetInteger.
enum : GLenum {
    AGL_SWAP_INTERVAL = 222, // Accepted: frames are read back, never shown by the GPU.
};
// Error codes of aglGetError.
enum : GLenum {
    AGL_NO_ERROR = 0,
    AGL_BAD_ATTRIBUTE = 10000,
    AGL_BAD_PROPERTY = 10001,
    AGL_BAD_PIXELFMT = 10002,
    AGL_BAD_CONTEXT = 10004,
    AGL_BAD_DRAWABLE = 10005,
    AGL_BAD_MATCH = 10011,
    AGL_BAD_ALLOC = 10016,
    AGL_BAD_VALUE = 10017,
    AGL_NO_DISPLAY = 10020, // Ours: EGL could not start (no driver).
};

// A pixel format: RGB, no alpha, depth of at least 24 bits, pbuffers. Null on failure. The
// devices are ignored (there is one renderer).
AGLPixelFormat aglChoosePixelFormat(AGLDevice const* devices, GLint count, GLint const* attributes);
void aglDestroyPixelFormat(AGLPixelFormat format);
// A context sharing objects with the root context (the share argument is accepted, and the
// root shared anyway). Null on failure.
AGLContext aglCreateContext(AGLPixelFormat format, AGLContext share);
// Attaches the context to a port: a pbuffer of the port's size (null detaches). GL_TRUE on
// success. A context made current without a drawable draws nowhere.
GLboolean aglSetDrawable(AGLContext context, AGLDrawable drawable);
AGLDrawable aglGetDrawable(AGLContext context);
// Makes the context current (null: the root context, surfaceless, so GL calls between frames
// still have a context to act on).
GLboolean aglSetCurrentContext(AGLContext context);
AGLContext aglGetCurrentContext();
GLint aglGetVirtualScreen(AGLContext context); // Always 0.
GLboolean aglSetInteger(AGLContext context, GLenum parameter, GLint const* value);
// glFinish, then the frame read into the drawable port's pixels (rows flipped, alpha 255)
// through CopyBits, so the window shows it as any drawing.
void aglSwapBuffers(AGLContext context);
// Frees the context and its pbuffer; objects stay with the root. When it was current, the root
// becomes current.
GLboolean aglDestroyContext(AGLContext context);
GLenum aglGetError();
GLubyte const* aglErrorString(GLenum code);
// Display lists base + 0 .. base + count - 1 for the characters first .. first + count - 1 of
// the font (family, style bits, size in pixels) that platform::StyleTextWidth measures: each a
// glBitmap of the glyph's coverage >= 128, moving the raster position by the glyph's width.
// Made in the context given (made current for the call, the previous one restored).
GLboolean aglUseFont(AGLContext context, GLint fontID, uint8_t face, GLint size, GLint first, GLint count, GLint base);

namespace platform {

// Makes the root context current, surfaceless (starting EGL when needed): for GL work outside a
// window's frame when no window context is at hand. False when GL cannot start.
bool GlMakeRootCurrent();
// Whether EGL has been started.
bool GlStarted();
// Destroys every context, the root one last; GL starts again at the next call that needs it.
void GlShutdown();

}
