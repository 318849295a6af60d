// AGL over EGL: the root context, window contexts with their pbuffers, and the frame read back
// into the window's port.

#include "platform/gl/agl.h"

#include "platform/qd/qd.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Keeps one process-wide EGL state and hands out contexts that are drawn offscreen and copied into
// QuickDraw ports. The first call that needs GL runs aglStart, which picks one configuration and
// makes the root context; later contexts are created from that configuration and share the root's
// objects. A caller makes a context, attaches a port with aglSetDrawable, makes it current, draws,
// then calls aglSwapBuffers, which reads the pixels into an offscreen world, flips them and copies
// them to the port. Calls that take a context check it against the list of live ones first, and
// failures go into a single error slot that aglGetError empties.
struct AGLPrivatePixelFormat {
    EGLConfig config;
};

// The port is borrowed, while the EGL context, the surface and the frame belong to this record and
// are released by aglDropSurface and aglDestroyContext. Width and height are the port's size when
// it was attached, not its size now.
struct AGLPrivateContext {
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    CGrafPtr port = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    GWorldPtr frame = nullptr; // The read-back frame, kept between swaps.
};

namespace {

// A root other than EGL_NO_CONTEXT means the start succeeded, because it is set last. A null
// current stands for the root context, or for nothing bound yet.
struct GlState {
    bool tried = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext root = EGL_NO_CONTEXT;
    AGLContext current = nullptr;
    std::vector<AGLContext> contexts;
};

GlState g_gl;
// Holds only the latest failure: a second one before aglGetError overwrites the first, and a
// successful call does not clear it.
GLenum g_error = AGL_NO_ERROR;

void aglSetError(GLenum code)
{
    g_error = code;
}

// Maps the EGL error of the last call to the AGL code that says the same.
void aglSetEglError(GLenum fallback)
{
    // eglGetError also resets EGL's error, so it is read once. EGL_SUCCESS means no EGL call
    // failed, and the caller's fallback then names the failure.
    switch (eglGetError()) {
    case EGL_SUCCESS: aglSetError(fallback); break;
    case EGL_BAD_ALLOC: aglSetError(AGL_BAD_ALLOC); break;
    case EGL_BAD_ATTRIBUTE: aglSetError(AGL_BAD_ATTRIBUTE); break;
    case EGL_BAD_CONFIG: aglSetError(AGL_BAD_PIXELFMT); break;
    case EGL_BAD_CONTEXT: aglSetError(AGL_BAD_CONTEXT); break;
    case EGL_BAD_SURFACE: aglSetError(AGL_BAD_DRAWABLE); break;
    case EGL_BAD_MATCH: aglSetError(AGL_BAD_MATCH); break;
    case EGL_BAD_PARAMETER: aglSetError(AGL_BAD_VALUE); break;
    default: aglSetError(fallback); break;
    }
}

// The compatibility profile keeps display lists and glBitmap, which a core profile lacks. The new
// context shares objects with the one passed; EGL_NO_CONTEXT makes a context that stands alone, as
// the root does.
EGLContext aglNewEglContext(EGLContext share)
{
    EGLint const attributes[] = {
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE,
    };
    return eglCreateContext(g_gl.display, g_gl.config, share, attributes);
}

// Starts EGL once: the surfaceless display, the one configuration every context uses (so all
// can share objects), and the root context. A failed start is not retried.
bool aglStart()
{
    if (g_gl.root != EGL_NO_CONTEXT)
        return true;
    if (g_gl.tried)
        return false;
    g_gl.tried = true;
    g_gl.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Each failing path below puts the display back to EGL_NO_DISPLAY, so GlShutdown makes no EGL
    // calls after a failed start.
    if (g_gl.display == EGL_NO_DISPLAY || !eglInitialize(g_gl.display, nullptr, nullptr)) {
        std::fprintf(stderr, "eglInitialize(surfaceless): error 0x%x\n", unsigned(eglGetError()));
        g_gl.display = EGL_NO_DISPLAY;
        return false;
    }
    EGLint const wanted[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
        EGL_DEPTH_SIZE, 24,
        EGL_NONE,
    };
    EGLint found = 0;
    // The API must be bound before eglCreateContext, which otherwise makes an OpenGL ES context.
    // Only one configuration is asked for, so the first match is taken.
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(g_gl.display, wanted, &g_gl.config, 1, &found) || found < 1) {
        std::fprintf(stderr, "eglChooseConfig(RGB, depth 24, pbuffer): none (0x%x)\n", unsigned(eglGetError()));
        eglTerminate(g_gl.display);
        g_gl.display = EGL_NO_DISPLAY;
        return false;
    }
    g_gl.root = aglNewEglContext(EGL_NO_CONTEXT);
    if (g_gl.root == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "eglCreateContext(compatibility): error 0x%x\n", unsigned(eglGetError()));
        eglTerminate(g_gl.display);
        g_gl.display = EGL_NO_DISPLAY;
        return false;
    }
    return true;
}

// Compares pointers without following them, so a pointer to a context already destroyed can be
// tested. Null is unknown.
bool aglKnown(AGLContext context)
{
    return context && std::find(g_gl.contexts.begin(), g_gl.contexts.end(), context) != g_gl.contexts.end();
}

// Sets no AGL error itself; callers that report one do so after a false result. The current
// context is recorded only on success, so after a failure g_gl.current still names the earlier
// one.
bool aglMakeCurrent(AGLContext context)
{
    if (!aglStart())
        return false;
    bool ok = context ? eglMakeCurrent(g_gl.display, context->surface, context->surface, context->context)
                      : eglMakeCurrent(g_gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_gl.root);
    if (ok)
        g_gl.current = context;
    return ok;
}

// Returns the context to its detached state and may be called when nothing is attached. The frame
// goes too, because its size follows the old port.
void aglDropSurface(AGLContext context)
{
    if (context->surface != EGL_NO_SURFACE) {
        // EGL puts off destroying a surface that is still current, so the context is first bound
        // again without one. It stays current, and g_gl.current needs no change.
        if (g_gl.current == context)
            eglMakeCurrent(g_gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context);
        eglDestroySurface(g_gl.display, context->surface);
        context->surface = EGL_NO_SURFACE;
    }
    if (context->frame) {
        DisposeGWorld(context->frame);
        context->frame = nullptr;
    }
    context->port = nullptr;
    context->width = context->height = 0;
}

}

// The list is checked before EGL starts, so a bad attribute costs no start-up. The depth is only
// checked for range; every format carries the same shared configuration.
AGLPixelFormat aglChoosePixelFormat(AGLDevice const*, GLint, GLint const* attributes)
{
    for (GLint const* a = attributes; a && *a != AGL_NONE; ++a) {
        switch (*a) {
        case AGL_RGBA:
        case AGL_DOUBLEBUFFER:
            break;
        case AGL_DEPTH_SIZE:
            if (a[1] < 0 || a[1] > 32) {
                aglSetError(AGL_BAD_VALUE);
                return nullptr;
            }
            // Steps over the value so that it is not read as an attribute. In the list 4, 12, 24,
            // 0 the 24 is checked here, the loop moves on to 0 and ends; without the step 24 would
            // be refused.
            ++a;
            break;
        default:
            aglSetError(AGL_BAD_ATTRIBUTE);
            return nullptr;
        }
    }
    if (!aglStart()) {
        aglSetError(AGL_NO_DISPLAY);
        return nullptr;
    }
    return new AGLPrivatePixelFormat { g_gl.config };
}

// Contexts keep no pointer to their format, so it can be freed once they are made. Null does
// nothing.
void aglDestroyPixelFormat(AGLPixelFormat format)
{
    delete format;
}

AGLContext aglCreateContext(AGLPixelFormat format, AGLContext)
{
    if (!format) {
        aglSetError(AGL_BAD_PIXELFMT);
        return nullptr;
    }
    if (!aglStart()) {
        aglSetError(AGL_NO_DISPLAY);
        return nullptr;
    }
    // Sharing goes through the root whatever share context the caller passed. The new context is
    // not made current and has no surface yet.
    EGLContext egl = aglNewEglContext(g_gl.root);
    if (egl == EGL_NO_CONTEXT) {
        aglSetEglError(AGL_BAD_CONTEXT);
        return nullptr;
    }
    auto* context = new AGLPrivateContext;
    context->context = egl;
    g_gl.contexts.push_back(context);
    return context;
}

GLboolean aglSetDrawable(AGLContext context, AGLDrawable drawable)
{
    if (!aglKnown(context)) {
        aglSetError(AGL_BAD_CONTEXT);
        return GL_FALSE;
    }
    // The old drawable goes first, so when attaching the new one fails the context does not fall
    // back to it.
    aglDropSurface(context);
    if (!drawable)
        return GL_TRUE;
    Rect bounds;
    GetPortBounds(drawable, &bounds);
    // The bounds need not start at zero: left 10 and right 330 give a width of 320.
    int32_t width = bounds.right - bounds.left;
    int32_t height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) {
        aglSetError(AGL_BAD_DRAWABLE);
        return GL_FALSE;
    }
    EGLint const size[] = { EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE };
    context->surface = eglCreatePbufferSurface(g_gl.display, g_gl.config, size);
    if (context->surface == EGL_NO_SURFACE) {
        aglSetEglError(AGL_BAD_ALLOC);
        return GL_FALSE;
    }
    context->port = drawable;
    context->width = width;
    context->height = height;
    // aglDropSurface left a current context bound without a surface. It must be bound again here,
    // or its drawing would not reach the new pbuffer.
    if (g_gl.current == context && !aglMakeCurrent(context)) {
        aglSetEglError(AGL_BAD_DRAWABLE);
        return GL_FALSE;
    }
    return GL_TRUE;
}

AGLDrawable aglGetDrawable(AGLContext context)
{
    return aglKnown(context) ? context->port : nullptr;
}

GLboolean aglSetCurrentContext(AGLContext context)
{
    if (context && !aglKnown(context)) {
        aglSetError(AGL_BAD_CONTEXT);
        return GL_FALSE;
    }
    if (!aglMakeCurrent(context)) {
        aglSetEglError(AGL_BAD_CONTEXT);
        return GL_FALSE;
    }
    return GL_TRUE;
}

AGLContext aglGetCurrentContext()
{
    return g_gl.current;
}

GLint aglGetVirtualScreen(AGLContext)
{
    return 0;
}

GLboolean aglSetInteger(AGLContext context, GLenum parameter, GLint const* value)
{
    if (!aglKnown(context)) {
        aglSetError(AGL_BAD_CONTEXT);
        return GL_FALSE;
    }
    if (parameter != AGL_SWAP_INTERVAL) {
        aglSetError(AGL_BAD_PROPERTY);
        return GL_FALSE;
    }
    if (!value) {
        aglSetError(AGL_BAD_VALUE);
        return GL_FALSE;
    }
    return GL_TRUE;
}

void aglSwapBuffers(AGLContext context)
{
    if (!aglKnown(context)) {
        aglSetError(AGL_BAD_CONTEXT);
        return;
    }
    // The context only borrows the port, which may have been disposed of since it was attached, so
    // it is checked before use.
    if (!context->port || !platform::IsLivePort(context->port)) {
        aglSetError(AGL_BAD_DRAWABLE);
        return;
    }
    AGLContext const previous = g_gl.current;
    if (previous != context && !aglMakeCurrent(context)) {
        aglSetEglError(AGL_BAD_CONTEXT);
        return;
    }
    Rect const frameRect { 0, 0, int16_t(context->height), int16_t(context->width) };
    // Made at the first swap and reused until the drawable changes. A failure still reaches the
    // end of the method, where the previous context is restored.
    if (!context->frame && NewGWorld(&context->frame, 32, &frameRect, nullptr, nullptr, 0) != noErr) {
        context->frame = nullptr;
        aglSetError(AGL_BAD_ALLOC);
    } else {
        PixMapHandle pm = GetGWorldPixMap(context->frame);
        auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm));
        int32_t const rowBytes = GetPixRowBytes(pm);
        glFinish();
        GLint packRow = 0, packAlign = 0;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &packRow);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);
        // GL counts the row length in pixels, so a row of 1296 bytes is 324 pixels. This makes GL
        // step over any padding at the end of each row. The context's own pack settings are put
        // back after the read.
        glPixelStorei(GL_PACK_ROW_LENGTH, rowBytes / 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // BGRA packed 8-8-8-8 puts B in the high byte: in memory A, R, G, B, as our pixels are.
        glReadPixels(0, 0, context->width, context->height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, base);
        glPixelStorei(GL_PACK_ROW_LENGTH, packRow);
        glPixelStorei(GL_PACK_ALIGNMENT, packAlign);
        // GL's first row is the bottom one.
        std::vector<uint8_t> swap(size_t(context->width) * 4);
        // Swaps rows from the outside in. With height 5, rows 0 and 4 then 1 and 3 change places,
        // and row 2 stays.
        for (int32_t top = 0, bottom = context->height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = base + int64_t(top) * rowBytes;
            uint8_t* b = base + int64_t(bottom) * rowBytes;
            std::memcpy(swap.data(), a, swap.size());
            std::memcpy(a, b, swap.size());
            std::memcpy(b, swap.data(), swap.size());
        }
        // Into the port as any copy is drawn: clipped by the port, the window told what changed.
        platform::PortSaver saver;
        SetPort(context->port);
        RGBColor foreSaved, backSaved;
        GetForeColor(&foreSaved);
        GetBackColor(&backSaved);
        RGBColor const black { 0, 0, 0 }, white { 0xFFFF, 0xFFFF, 0xFFFF };
        // CopyBits tints what it copies with the port's fore and back colours; black on white
        // leaves the pixels unchanged.
        RGBForeColor(&black);
        RGBBackColor(&white);
        Rect portRect;
        GetPortBounds(context->port, &portRect);
        // The copy keeps the size of the frame and starts at the port's top left, so a port
        // resized since it was attached gets no scaling.
        Rect dst { portRect.top, portRect.left, int16_t(portRect.top + context->height),
            int16_t(portRect.left + context->width) };
        CopyBits(reinterpret_cast<BitMap const*>(*pm), GetPortBitMapForCopyBits(context->port), &frameRect, &dst,
            srcCopy, nullptr);
        RGBForeColor(&foreSaved);
        RGBBackColor(&backSaved);
    }
    if (previous != context)
        (void)aglMakeCurrent(previous); // Ignored: the previous context was current a moment ago.
}

GLboolean aglDestroyContext(AGLContext context)
{
    if (!aglKnown(context)) {
        aglSetError(AGL_BAD_CONTEXT);
        return GL_FALSE;
    }
    // The root takes over before the context is destroyed, so GL calls made afterwards still have
    // a context and g_gl.current does not point to freed memory.
    if (g_gl.current == context)
        (void)aglMakeCurrent(nullptr); // Ignored: the root was made when EGL started.
    aglDropSurface(context);
    eglDestroyContext(g_gl.display, context->context);
    std::erase(g_gl.contexts, context);
    delete context;
    return GL_TRUE;
}

GLenum aglGetError()
{
    GLenum code = g_error;
    g_error = AGL_NO_ERROR;
    return code;
}

GLubyte const* aglErrorString(GLenum code)
{
    // A code outside the list keeps this text. The strings are literals, so the caller must not
    // free them.
    char const* text = "unknown error";
    switch (code) {
    case AGL_NO_ERROR: text = "no error"; break;
    case AGL_BAD_ATTRIBUTE: text = "invalid pixel format attribute"; break;
    case AGL_BAD_PROPERTY: text = "invalid renderer property"; break;
    case AGL_BAD_PIXELFMT: text = "invalid pixel format"; break;
    case AGL_BAD_CONTEXT: text = "invalid context"; break;
    case AGL_BAD_DRAWABLE: text = "invalid drawable"; break;
    case AGL_BAD_MATCH: text = "invalid share context"; break;
    case AGL_BAD_ALLOC: text = "memory allocation failure"; break;
    case AGL_BAD_VALUE: text = "invalid numeric value"; break;
    case AGL_NO_DISPLAY: text = "no OpenGL driver"; break;
    }
    return reinterpret_cast<GLubyte const*>(text);
}

// A failure shows only in the result; the error that aglGetError gives is left as it was.
bool platform::GlMakeRootCurrent()
{
    return aglMakeCurrent(nullptr);
}

bool platform::GlStarted()
{
    return g_gl.root != EGL_NO_CONTEXT;
}

void platform::GlShutdown()
{
    // Ends because aglDestroyContext removes each context from the list. The root must still exist
    // here, as it becomes current when the current context is destroyed.
    while (!g_gl.contexts.empty())
        (void)aglDestroyContext(g_gl.contexts.back()); // Ignored: the context is known.
    if (g_gl.display != EGL_NO_DISPLAY) {
        eglMakeCurrent(g_gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (g_gl.root != EGL_NO_CONTEXT)
            eglDestroyContext(g_gl.display, g_gl.root);
        // The display stays initialised until the process ends: terminating it unloads the
        // driver, and the driver's own caches would then show as leaks nobody can name.
        eglReleaseThread();
    }
    // Clears the tried flag as well, so the next call that needs GL starts again, even after a
    // failed start.
    g_gl = GlState {};
}
