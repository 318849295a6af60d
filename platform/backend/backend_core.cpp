// The platform core's screen: the framebuffer, the running backend, presenting, reading pixels
// back and screenshots.

#include "platform/backend/backend.h"
#include "platform/cursor/cursor.h"
#include "platform/identity/identity.h"

#include "platform/backend/headless/headless_backend.h"
#include "platform/event/event.h"
#include "platform/event/event_wait.h"
#include "platform/menu/menu.h"
#include "platform/qd/qd.h"
#include "platform/sound/sound.h"
#include "platform/window/wm_internal.h"

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct PlatformState {
    std::unique_ptr<Backend> backend;
    BackendKind kind { BackendKind::Headless };
    FramebufferRec fb;
    std::vector<uint8_t> pixels;
    std::string shownTitle;
    std::chrono::steady_clock::time_point flushedAt {}; // The event calls' last flush.
    Point flushedMouse {};
};

PlatformState* g_platform = nullptr;

// The audio device rests after this much silence: long enough that the tail of a sound still in
// the device's buffers plays out, and that a run of sounds does not stop and start it each time.
constexpr auto kAudioRestAfter = std::chrono::seconds(2);
std::mutex g_audioRestLock; // Resting and waking come from the main thread and from speech.
bool g_audioResting = false;

void WakeAudioForSound()
{
    std::lock_guard lock(g_audioRestLock);
    if (!g_audioResting || g_platform == nullptr)
        return;
    g_audioResting = false;
    g_platform->backend->RestAudio(false);
}

}

namespace {

// The screens side by side from their sizes; false for a bad size.
bool LayOutScreens(std::vector<ScreenSizeRec> const& screens, std::vector<Rect>* rects)
{
    if (screens.empty() || screens.size() > 8)
        return false;
    int32_t width = 0;
    for (auto const& s : screens) {
        if (s.width < 64 || s.height < 64 || s.width > 4096 || s.height > 4096)
            return false;
        rects->push_back(Rect { 0, int16_t(width), s.height, int16_t(width + s.width) });
        width += s.width;
    }
    return width <= 8192;
}

// The desktop's displays as screens: each one's usable bounds, in the desktop's coordinates. The
// menu bar, and the menus it drops, lie in a stretch of the framebuffer right of every display:
// no window is ever placed there, so what a menu covers is no window's pixels (each document
// window shows the bar as its strip, each open menu is a desktop window of its own).
constexpr int16_t kMenuAreaWidth = 1280;
constexpr int16_t kMenuAreaHeight = 800;

bool DesktopScreens(Backend* backend, std::vector<Rect>* rects, Rect* bar, Rect* menuArea)
{
    std::vector<Rect> usable;
    if (!backend->DesktopDisplays(&usable) || usable.empty())
        return false;
    for (Rect const& r : usable) {
        if (r.right - r.left >= 64 && r.bottom - r.top >= 64 && r.right - r.left <= 4096 && r.bottom - r.top <= 4096)
            rects->push_back(r);
        if (rects->size() == 8)
            break;
    }
    if (rects->empty())
        return false;
    Rect all = rects->front();
    for (Rect const& r : *rects)
        UnionRect(&all, &r, &all);
    *menuArea = Rect { all.top, all.right, int16_t(all.top + kMenuAreaHeight), int16_t(all.right + kMenuAreaWidth) };
    *bar = Rect { all.top, all.right, int16_t(all.top + kMenuBarHeight), int16_t(all.right + kMenuAreaWidth) };
    return true;
}

}

OSErr InitPlatform(BackendKind kind, std::vector<ScreenSizeRec> const& screens)
{
    if (g_platform != nullptr)
        ShutdownPlatform();
    auto state = std::make_unique<PlatformState>();
    state->kind = kind;
    state->backend = kind == BackendKind::Headless ? MakeHeadlessBackend() : MakeSdlBackend(kind == BackendKind::SdlWindows);
    std::vector<Rect> rects;
    Rect bar {};
    Rect menuArea {};
    if (kind == BackendKind::SdlWindows) {
        if (!DesktopScreens(state->backend.get(), &rects, &bar, &menuArea)) {
            std::fprintf(stderr, "InitPlatform: the desktop tells no usable display\n");
            return ioErr;
        }
    } else if (!LayOutScreens(screens, &rects)) {
        return paramErr;
    }
    Rect bounds = menuArea;
    for (Rect const& r : rects)
        UnionRect(&bounds, &r, &bounds);
    int32_t width = bounds.right - bounds.left;
    int32_t height = bounds.bottom - bounds.top;
    if (width > 8192 || height > 8192)
        return paramErr;
    state->fb.bounds = bounds;
    state->fb.rowBytes = width * 4;
    state->fb.screens = rects;
    state->fb.menuBar = bar;
    state->pixels.assign(size_t(width) * size_t(height) * 4, 0);
    state->fb.pixels = state->pixels.data();
    if (OSErr err = state->backend->Open(state->fb); err != noErr) {
        std::fprintf(stderr, "InitPlatform: opening the %s display failed (%d)\n", state->backend->Name(), err);
        return err;
    }
    g_platform = state.release();
    // A cursor set before the display opened (the watch of start-up) shows from the start.
    g_platform->backend->SetPointerShape(CurrentCursor());
    EvSetBackend(g_platform->backend.get());
    // Every sound and speech channel plays through the mixer, which the backend's device pulls.
    AudioSpecRec spec { kMixerRate, kMixerChannels, 16 };
    auto pull = [](void*, uint8_t* stream, int32_t bytes) { MixAudio(reinterpret_cast<int16_t*>(stream), bytes / 4); };
    (void)g_platform->backend->OpenAudio(spec, pull, nullptr); // Ignored: without a device sounds stay unheard.
    SetSoundQueuedProc(WakeAudioForSound);
    SetScreenDevices(rects);
    EvReset();
    WmInit(&g_platform->fb);
    FlushScreen();
    return noErr;
}

void RestAudioIfIdle()
{
    if (g_platform == nullptr)
        return;
    std::lock_guard lock(g_audioRestLock);
    if (g_audioResting)
        return;
    auto idle = MixerIdleFor();
    if (idle >= kAudioRestAfter) {
        g_audioResting = true;
        g_platform->backend->RestAudio(true);
    } else {
        // Playing (idle zero): looked at again a while from now, whatever the loop does. The
        // moment is rounded up to a whole second, so the waits of one second ask for one wake.
        auto when = std::chrono::steady_clock::now() + (kAudioRestAfter - idle);
        WakeAt(std::chrono::ceil<std::chrono::seconds>(when));
    }
}

void ShutdownPlatform()
{
    if (g_platform == nullptr)
        return;
    WmShutdown();
    EvReset();
    EvSetBackend(nullptr);
    EvStopWatcher(); // It may wake the backend: it ends before the backend closes.
    SetSoundQueuedProc(nullptr);
    {
        std::lock_guard lock(g_audioRestLock);
        g_audioResting = false;
    }
    g_platform->backend->CloseAudio();
    g_platform->backend->Close();
    delete g_platform;
    g_platform = nullptr;
}

void ResizeScreen(int16_t width, int16_t height)
{
    if (g_platform == nullptr || g_platform->fb.screens.size() != 1 || g_platform->kind == BackendKind::SdlWindows)
        return;
    FramebufferRec& fb = g_platform->fb;
    if (width < 64 || height < 64 || width > 4096 || height > 4096
        || (width == fb.bounds.right - fb.bounds.left && height == fb.bounds.bottom - fb.bounds.top))
        return;
    Rect screen { fb.bounds.top, fb.bounds.left, int16_t(fb.bounds.top + height), int16_t(fb.bounds.left + width) };
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
    WmFreeScreenImage(); // It points into the old pixels.
    g_platform->pixels.swap(pixels);
    fb.pixels = g_platform->pixels.data();
    fb.rowBytes = int32_t(width) * 4;
    fb.bounds = screen;
    fb.screens = { screen };
    SetScreenDevices(fb.screens);
    g_platform->backend->ScreenResized(fb);
    WmScreenChanged();
    FlushScreen();
}

bool PlatformRunning() { return g_platform != nullptr; }
BackendKind CurrentBackendKind() { return g_platform ? g_platform->kind : BackendKind::Headless; }
Backend* CurrentBackend() { return g_platform ? g_platform->backend.get() : nullptr; }
FramebufferRec const* Framebuffer() { return g_platform ? &g_platform->fb : nullptr; }

void FlushScreen()
{
    if (g_platform == nullptr)
        return;
    WmFlush();
    std::string title = WmDesktopTitle();
    if (title != g_platform->shownTitle) {
        g_platform->shownTitle = title;
        g_platform->backend->SetTitle(title.empty() ? ApplicationName().c_str() : title.c_str());
    }
}

void FlushScreenAtPoll(bool passEnd)
{
    if (g_platform == nullptr)
        return;
    auto now = std::chrono::steady_clock::now();
    Point mouse = EvGlobalMouse();
    if (!passEnd && mouse.h == g_platform->flushedMouse.h && mouse.v == g_platform->flushedMouse.v
        && now - g_platform->flushedAt < std::chrono::milliseconds(16))
        return;
    g_platform->flushedAt = now;
    g_platform->flushedMouse = mouse;
    FlushScreen();
}

uint32_t GetScreenPixel32(int16_t h, int16_t v)
{
    if (g_platform == nullptr)
        return 0;
    FlushScreen();
    FramebufferRec const& fb = g_platform->fb;
    bool onScreen = false;
    for (Rect const& r : fb.screens)
        onScreen = onScreen || PtInRect(Point { v, h }, &r);
    if (!onScreen)
        return 0xFF000000;
    uint8_t const* p = fb.pixels + (v - fb.bounds.top) * fb.rowBytes + (h - fb.bounds.left) * 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

RGBColor GetScreenPixel(int16_t h, int16_t v)
{
    uint32_t px = GetScreenPixel32(h, v);
    auto wide = [](uint32_t c) { return uint16_t((c & 0xFF) * 0x0101); };
    return RGBColor { wide(px >> 16), wide(px >> 8), wide(px) };
}

OSErr WriteScreenPNG(char const* path, Rect const* part)
{
    if (g_platform == nullptr || path == nullptr)
        return paramErr;
    FlushScreen();
    FramebufferRec const& fb = g_platform->fb;
    Rect r = fb.bounds;
    if (part != nullptr && !SectRect(part, &fb.bounds, &r))
        return paramErr;
    int width = r.right - r.left;
    int height = r.bottom - r.top;
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "fopen(%s): %s\n", path, std::strerror(errno));
        return ioErr;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return memFullErr;
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return ioErr;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        uint8_t const* src = fb.pixels + (r.top - fb.bounds.top + y) * fb.rowBytes + (r.left - fb.bounds.left) * 4;
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3 + 0] = src[x * 4 + 1];
            row[size_t(x) * 3 + 1] = src[x * 4 + 2];
            row[size_t(x) * 3 + 2] = src[x * 4 + 3];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0)
        return ioErr;
    return noErr;
}

bool HeadlessInject(InputRec const& input)
{
    if (g_platform == nullptr || g_platform->kind != BackendKind::Headless)
        return false;
    static_cast<HeadlessBackend*>(g_platform->backend.get())->Inject(input);
    return true;
}

int HeadlessPendingInput()
{
    if (g_platform == nullptr || g_platform->kind != BackendKind::Headless)
        return 0;
    return static_cast<HeadlessBackend*>(g_platform->backend.get())->Pending();
}

std::vector<int16_t> HeadlessStepAudio(int32_t frames)
{
    if (g_platform == nullptr || g_platform->kind != BackendKind::Headless)
        return {};
    return static_cast<HeadlessBackend*>(g_platform->backend.get())->StepAudio(frames);
}

}
