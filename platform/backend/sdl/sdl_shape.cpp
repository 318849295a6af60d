// Shaped desktop windows through the X shape extension, on the X connection SDL keeps for the
// window, and that connection's descriptor for the backend's wait. Kept apart from the backend:
// the X headers' macros (None, Bool, Status...) stay here.

#include "platform/backend/sdl/sdl_shape.h"

#if BRELM_XSHAPE
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

namespace platform {

bool SetSdlWindowShape(SDL_Window* window, std::vector<Rect> const& rects, int scale)
{
#if BRELM_XSHAPE && defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* display = info.info.x11.display;
    ::Window xwindow = info.info.x11.window;
    int eventBase = 0;
    int errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase))
        return false;
    // The bounding shape is what shows; the input the window takes is cut by it as well.
    if (rects.empty()) {
        XShapeCombineMask(display, xwindow, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> xrects;
        xrects.reserve(rects.size());
        for (Rect const& r : rects) {
            if (r.right <= r.left || r.bottom <= r.top)
                continue;
            xrects.push_back(XRectangle { short(r.left * scale), short(r.top * scale),
                static_cast<unsigned short>((r.right - r.left) * scale),
                static_cast<unsigned short>((r.bottom - r.top) * scale) });
        }
        XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, xrects.data(), int(xrects.size()), ShapeSet,
            Unsorted);
    }
    XFlush(display);
    return true;
#else
    (void)window;
    (void)rects;
    (void)scale;
    return false;
#endif
}

int SdlDisplayFd(SDL_Window* window)
{
#if BRELM_XSHAPE && defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return -1;
    return ConnectionNumber(info.info.x11.display);
#else
    (void)window;
    return -1;
#endif
}

}
