// The SDL backend, in one of two ways. Painted screen: the whole screen framebuffer in one
// resizable desktop window, shown through a streaming texture of SDL's software renderer, in its
// own pixel format, that is updated and copied to the window only where the screen changed (our
// byte order is swizzled there, row by row, on the changed rectangles alone); SDL
// input becomes raw input for the platform core (scancodes are USB HID usage ids already). On a
// scaled display the screen shows at an integer scale with nearest-pixel sampling, and mouse
// positions come back in screen pixels.
// Desktop windows: each visible window (and each open menu) is a borderless desktop window of
// its own showing its part of the framebuffer; global coordinates are the desktop's (divided by
// the scale), and the desktop's moves, resizes, focus changes and close requests come back as
// input. The desktop moves and resizes the windows itself, through SDL's hit test. Where the
// desktop has shaped windows, a window is only its strip and its frame's structure: the rest of
// its box shows, and takes the clicks of, whatever lies below it.

#include "platform/backend/backend.h"
#include "platform/backend/sdl/sdl_pointer.h"
#include "platform/backend/sdl/sdl_shape.h"
#include "platform/backend/sdl/sdl_x11_clipboard.h"
#include "platform/identity/identity.h"
#include "platform/qd/qd.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace platform {

namespace {

uint16_t InputMods(uint16_t sdl)
{
    uint16_t m = 0;
    if (sdl & KMOD_SHIFT)
        m |= kInputShift;
    if (sdl & KMOD_CTRL)
        m |= kInputCtrl;
    if (sdl & KMOD_ALT)
        m |= kInputAlt;
    if (sdl & KMOD_CAPS)
        m |= kInputCaps;
    if (sdl & KMOD_GUI)
        m |= kInputGui;
    return m;
}

// Sound libraries probing a machine without a sound card print a page of errors of their own;
// while they probe, standard error points at /dev/null, and the outcome is one line of ours.
template<typename F>
auto QuietlyProbe(F probe)
{
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    auto result = probe();
    std::fflush(stderr);
    if (saved >= 0 && null >= 0)
        dup2(saved, STDERR_FILENO);
    if (null >= 0)
        close(null);
    if (saved >= 0)
        close(saved);
    return result;
}

}

// One row of our pixels (bytes A, R, G, B in memory) in the texture's format. Both formats are
// read as native words: ARGB8888 is ours byte-reversed on a little-endian machine.
void SwizzleRow(uint32_t const* src, uint32_t* dst, int count, uint32_t format)
{
    bool rgbOrder = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_XRGB8888;
    for (int i = 0; i < count; ++i) {
        uint32_t p = src[i];
        // As a big-endian word: A R G B, i.e. the ARGB8888 value.
        uint32_t argb = std::endian::native == std::endian::little ? __builtin_bswap32(p) : p;
        argb |= 0xFF000000u;
        dst[i] = rgbOrder ? argb : ((argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16));
    }
}

namespace {

// One desktop window of the desktop-windows mode.
struct ShownRec {
    DesktopWindowRec rec;           // As last asked for.
    SDL_Window* window { nullptr };
    SDL_Renderer* renderer { nullptr };
    SDL_Texture* texture { nullptr };
    int width { 0 };                // Its pixels (global units): the strip above the frame.
    int height { 0 };
    int stripHeight { 0 };
    Point desktopAt {};             // Where the desktop last said it is (global units).
    Point reportedAt { -32768, -32768 }; // The frame top-left last reported as a move.
    int reportedW { -1 };           // The frame size last reported as a resize.
    int reportedH { -1 };
};

class SdlBackend final : public Backend {
public:
    explicit SdlBackend(bool windows)
        : m_windows(windows)
        , m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~SdlBackend() override
    {
        Close();
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }

    char const* Name() const override { return "sdl"; }
    bool ShowsWindowsApart() const override { return m_windows; }

    OSErr Open(FramebufferRec const& fb) override
    {
        if (!VideoUp())
            return ioErr;
        m_fb = &fb;
        m_wakeEvent = SDL_RegisterEvents(1);
        if (m_wakeEvent == Uint32(-1))
            m_wakeEvent = 0;
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        // The pixels are ours, made in memory: they are shown by the software renderer through
        // the window's own surface (shared memory with the X server), never through OpenGL,
        // whose driver would start its rendering threads and tens of megabytes for nothing.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (m_windows) {
            // Closing a desktop window is a request to the program, never a quit of its own.
            SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
            // The press that gives one of our windows the focus acts as well (a menu opens
            // from the strip of a window behind), instead of being dropped by SDL.
            SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
            SDL_StartTextInput();
            return noErr;
        }
        int w = fb.bounds.right - fb.bounds.left;
        int h = fb.bounds.bottom - fb.bounds.top;
        m_origin = Point { fb.bounds.top, fb.bounds.left };
        m_scale = DisplayScale(w, h);
        m_window = SDL_CreateWindow(ApplicationName().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
            w * m_scale, h * m_scale, SDL_WINDOW_RESIZABLE);
        if (m_window == nullptr) {
            std::fprintf(stderr, "SDL_CreateWindow(%dx%d): %s\n", w, h, SDL_GetError());
            return ioErr;
        }
        m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
        if (m_renderer == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
            return ioErr;
        }
        SDL_SetWindowMinimumSize(m_window, 640 * m_scale, 480 * m_scale);
        m_format = NativeFormat();
        if (!MakeScreenTexture(w, h))
            return ioErr;
        SDL_StartTextInput();
        return noErr;
    }

    // The screen keeps its pixel size inside the window: integer steps, nearest sampling, and
    // SDL hands mouse positions back in screen pixels.
    bool MakeScreenTexture(int w, int h)
    {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        SDL_RenderSetLogicalSize(m_renderer, w, h);
        SDL_RenderSetIntegerScale(m_renderer, SDL_TRUE);
        m_texture = SDL_CreateTexture(m_renderer, m_format, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (m_texture == nullptr) {
            std::fprintf(stderr, "SDL_CreateTexture(%dx%d): %s\n", w, h, SDL_GetError());
            return false;
        }
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeNearest);
        m_screenW = w;
        m_screenH = h;
        return true;
    }

    void ScreenResized(FramebufferRec const& fb) override
    {
        m_fb = &fb;
        if (!m_windows && m_renderer != nullptr)
            (void)MakeScreenTexture(fb.bounds.right - fb.bounds.left, fb.bounds.bottom - fb.bounds.top); // Ignored: logged.
    }

    void Close() override
    {
        if (m_pointer)
            SDL_FreeCursor(m_pointer);
        m_pointer = nullptr;
        while (!m_shown.empty()) {
            DestroyShown(m_shown.back());
            m_shown.pop_back();
        }
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        if (m_renderer)
            SDL_DestroyRenderer(m_renderer);
        if (m_window)
            SDL_DestroyWindow(m_window);
        m_texture = nullptr;
        m_renderer = nullptr;
        m_window = nullptr;
        m_clipboardPicture.reset();
        if (m_videoUp)
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        m_videoUp = false;
        m_displayFd.store(-1);
    }

    void Present(FramebufferRec const& fb, Rect const* dirty, int count) override
    {
        if (m_windows) {
            PresentWindows(fb, dirty, count);
            return;
        }
        if (m_texture == nullptr || count <= 0)
            return;
        m_parts.clear();
        for (int i = 0; i < count; ++i)
            (void)Upload(m_texture, fb, dirty[i], Point { fb.bounds.top, fb.bounds.left }, &m_parts);
        RenderParts(m_renderer, m_texture, m_parts);
    }

    // The wait sleeps in poll on the X connection and the wake descriptor, not in SDL's own
    // wait: SDL ends its wait for an event pushed from another thread by sending an X message to
    // one of the program's windows from that thread, on a connection of its own, and a window
    // destroyed on the main thread meanwhile (a floating window closed at quit) makes that an X
    // error that ends the program. Nothing here lets another thread reach a window.
    bool NextInput(InputRec* out, int timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        SDL_Event e;
        while (true) {
            if (!m_pending.empty()) {
                *out = m_pending.front();
                m_pending.pop_front();
                return true;
            }
            if (SDL_PollEvent(&e)) {
                if (m_windows ? TranslateWindows(e, out) : Translate(e, out))
                    return true;
                continue; // Not input: take what else is waiting.
            }
            // SDL_PollEvent can end a round without reading the connection again; whatever the
            // handling of the last events read into the X library's queue is taken now, before
            // the descriptor alone is watched.
            SDL_PumpEvents();
            if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
                continue;
            if (TakeWake())
                return false;
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return false;
            int display = DisplayFd();
            if (display < 0) {
                // Another video driver (or no window yet): SDL's own wait, which Wake ends with
                // a pushed event.
                if (!SDL_WaitEventTimeout(&e, int(left)))
                    return false;
                if (m_windows ? TranslateWindows(e, out) : Translate(e, out))
                    return true;
                continue;
            }
            pollfd fds[2] { { display, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
            (void)poll(fds, m_wakeFd >= 0 ? 2 : 1, int(left)); // Ignored: EINTR is one more round.
        }
    }

    // Wake may come from any thread: it only counts on the wake descriptor. Only while the wait
    // is still SDL's own (no X connection known) does it push an event as well.
    void Wake() override
    {
        if (m_wakeFd >= 0) {
            uint64_t one = 1;
            (void)!write(m_wakeFd, &one, sizeof one); // A full counter still reads as ready.
        }
        if (m_displayFd.load() >= 0 || m_wakeEvent == 0)
            return;
        SDL_Event e {};
        e.type = m_wakeEvent;
        (void)SDL_PushEvent(&e); // Ignored: a full queue ends the wait as well.
    }

    void SetTitle(char const* utf8) override
    {
        // Desktop windows carry their own windows' titles.
        if (m_window)
            SDL_SetWindowTitle(m_window, utf8);
    }

    void SetClipboardText(std::string const& utf8) override
    {
        if (SDL_SetClipboardText(utf8.c_str()) != 0)
            std::fprintf(stderr, "SDL_SetClipboardText: %s\n", SDL_GetError());
    }

    bool GetClipboardText(std::string* utf8) override
    {
        if (!SDL_HasClipboardText())
            return false;
        char* text = SDL_GetClipboardText(); // Never null; empty on failure.
        bool got = text != nullptr && *text != '\0';
        if (got)
            utf8->assign(text);
        SDL_free(text);
        return got;
    }

    bool GetClipboardPicture(std::string* png) override
    {
        char const* driver = m_videoUp ? SDL_GetCurrentVideoDriver() : nullptr;
        if (driver == nullptr || std::strcmp(driver, "x11") != 0)
            return false;
        if (!m_clipboardPicture) {
            auto reader = std::make_unique<X11ClipboardReader>();
            if (!reader->Open())
                return false;
            m_clipboardPicture = std::move(reader);
        }
        // SDL's own window may hold the clipboard (text the program copied): it answers, with a
        // refusal, only while its events are pumped.
        X11ClipboardRead const result = m_clipboardPicture->ReadPng(png, [](void*) { SDL_PumpEvents(); }, nullptr);
        if (result == X11ClipboardRead::Got)
            return true;
        if (result != X11ClipboardRead::Empty && result != X11ClipboardRead::Refused)
            std::fprintf(stderr, "Clipboard picture not pasted: %s\n", X11ClipboardReader::Describe(result));
        return false;
    }

    void ShowPointer(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

    void SetPointerShape(Cursor const& shape) override
    {
        SDL_Cursor* made = m_videoUp ? MakeSdlPointer(shape) : nullptr;
        if (!made)
            return; // The desktop's own pointer stays.
        SDL_SetCursor(made);
        if (m_pointer)
            SDL_FreeCursor(m_pointer);
        m_pointer = made;
    }

    OSErr OpenAudio(AudioSpecRec const& spec, AudioFillProc fill, void* user) override
    {
        CloseAudio();
        m_fill = fill;
        m_fillUser = user;
        SDL_AudioSpec& want = m_audioWant;
        want = SDL_AudioSpec {};
        want.freq = spec.sampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = uint8_t(spec.channels);
        want.samples = 1024;
        // No changes allowed: SDL converts to whatever the hardware takes, the mixer always
        // makes its own format.
        want.callback = [](void* self, Uint8* stream, int len) {
            auto* b = static_cast<SdlBackend*>(self);
            b->m_fill(b->m_fillUser, stream, len);
        };
        want.userdata = this;
        m_audio = QuietlyProbe([&]() -> SDL_AudioDeviceID {
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                return 0;
            SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
            if (device == 0)
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return device;
        });
        if (m_audio == 0) {
            std::fprintf(stderr, "Sound: no sound device (%s); the program runs without sound\n", SDL_GetError());
            return ioErr;
        }
        SDL_PauseAudioDevice(m_audio, 0);
        return noErr;
    }

    void CloseAudio() override
    {
        std::lock_guard lock(m_audioLock);
        if (m_audio != 0) {
            SDL_CloseAudioDevice(m_audio);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        } else if (m_audioResting) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        m_audio = 0;
        m_audioResting = false;
    }

    // SDL's paused device still runs its thread and the sound server's stream, feeding silence:
    // a resting device is closed instead (the audio subsystem stays up), and opened again as
    // it was for the next sound.
    void RestAudio(bool rest) override
    {
        std::lock_guard lock(m_audioLock);
        if (rest && m_audio != 0) {
            SDL_CloseAudioDevice(m_audio);
            m_audio = 0;
            m_audioResting = true;
        } else if (!rest && m_audioResting) {
            m_audio = SDL_OpenAudioDevice(nullptr, 0, &m_audioWant, nullptr, 0);
            if (m_audio == 0) {
                std::fprintf(stderr, "Sound: the sound device did not open again (%s)\n", SDL_GetError());
                return; // Still resting: the next sound tries again.
            }
            m_audioResting = false;
            SDL_PauseAudioDevice(m_audio, 0);
        }
    }


private:
    // True when a Wake came since the last wait: the count is taken, so it ends one wait.
    bool TakeWake()
    {
        uint64_t count = 0;
        return m_wakeFd >= 0 && read(m_wakeFd, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
    }

    // The X connection's descriptor, once a window of ours tells it; -1 before, or under
    // another video driver.
    int DisplayFd()
    {
        if (m_displayFd.load() >= 0)
            return m_displayFd.load();
        SDL_Window* any = m_window;
        for (ShownRec const& sh : m_shown)
            if (any == nullptr)
                any = sh.window;
        if (any != nullptr)
            m_displayFd.store(SdlDisplayFd(any));
        return m_displayFd.load();
    }

    // The texture format the renderer takes without converting: its first listed one when that is
    // a 32-bit one we can swizzle into, else ARGB8888 (what every SDL renderer lists).
    uint32_t NativeFormat() const { return NativeFormatOf(m_renderer); }
    static uint32_t NativeFormatOf(SDL_Renderer* renderer)
    {
        SDL_RendererInfo info {};
        if (SDL_GetRendererInfo(renderer, &info) == 0) {
            for (uint32_t i = 0; i < info.num_texture_formats; ++i) {
                uint32_t f = info.texture_formats[i];
                if (f == SDL_PIXELFORMAT_ARGB8888 || f == SDL_PIXELFORMAT_XRGB8888 || f == SDL_PIXELFORMAT_ABGR8888
                    || f == SDL_PIXELFORMAT_XBGR8888)
                    return f;
            }
        }
        return SDL_PIXELFORMAT_ARGB8888;
    }

    // The desktop's scale for a screen of w x h: BRELM_SCALE when set, else GDK_SCALE, else the
    // main display's DPI in steps of 96; never so large that the window leaves the display.
    static int DisplayScale(int w, int h)
    {
        auto fromEnv = [](char const* name) {
            char const* v = std::getenv(name);
            if (v == nullptr || *v == 0)
                return 0;
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            return (end && *end == 0 && n >= 1 && n <= 8) ? int(n) : 0;
        };
        int scale = fromEnv("BRELM_SCALE");
        if (scale == 0)
            scale = fromEnv("GDK_SCALE");
        if (scale == 0) {
            float ddpi = 0;
            if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi >= 144.0f)
                scale = int(ddpi / 96.0f + 0.25f);
        }
        scale = std::max(scale, 1);
        SDL_Rect usable {};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
            while (scale > 1 && (w * scale > usable.w || h * scale > usable.h))
                --scale;
        return scale;
    }

    // The global point of the mouse at (x, y) of the window windowID.
    bool Where(Uint32 windowID, int x, int y, Point* out)
    {
        if (m_windows)
            return MouseToGlobal(windowID, x, y, out);
        *out = Point { int16_t(y + m_origin.v), int16_t(x + m_origin.h) };
        return true;
    }

    bool Translate(SDL_Event const& e, InputRec* out)
    {
        *out = InputRec {};
        out->mods = InputMods(uint16_t(SDL_GetModState()));
        switch (e.type) {
        case SDL_QUIT:
            out->kind = InputKind::Quit;
            return true;
        case SDL_MOUSEMOTION:
            out->kind = InputKind::MouseMove;
            return Where(e.motion.windowID, e.motion.x, e.motion.y, &out->where);
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out->kind = e.type == SDL_MOUSEBUTTONDOWN ? InputKind::MouseDown : InputKind::MouseUp;
            out->button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 3;
            return Where(e.button.windowID, e.button.x, e.button.y, &out->where);
        case SDL_MOUSEWHEEL: {
            int x = 0;
            int y = 0;
            SDL_GetMouseState(&x, &y); // Window pixels: desktop windows scale them themselves.
            out->kind = InputKind::Wheel;
            int sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            out->wheelX = e.wheel.x * sign;
            out->wheelY = e.wheel.y * sign;
            return m_windows ? Where(e.wheel.windowID, x / m_scale, y / m_scale, &out->where)
                             : Where(e.wheel.windowID, x, y, &out->where);
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out->kind = e.type == SDL_KEYDOWN ? InputKind::KeyDown : InputKind::KeyUp;
            out->scancode = uint16_t(e.key.keysym.scancode);
            out->mods = InputMods(e.key.keysym.mod);
            out->repeat = e.key.repeat != 0;
            return true;
        case SDL_TEXTINPUT:
            out->kind = InputKind::Text;
            std::snprintf(out->text, sizeof out->text, "%s", e.text.text);
            return true;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                out->kind = InputKind::FocusIn;
                return true;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                out->kind = InputKind::FocusOut;
                return true;
            case SDL_WINDOWEVENT_SIZE_CHANGED: {
                // The screen grows (or shrinks) with its window, in whole screen pixels.
                int w = e.window.data1 / m_scale;
                int h = e.window.data2 / m_scale;
                if (w != m_screenW || h != m_screenH) {
                    out->kind = InputKind::ScreenSized;
                    out->wheelX = w;
                    out->wheelY = h;
                    return true;
                }
                out->kind = InputKind::Expose;
                return true;
            }
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESTORED:
                out->kind = InputKind::Expose;
                return true;
            default:
                return false;
            }
        default:
            return false;
        }
    }

    // Copies the global rectangle r of fb into texture, whose pixel (0, 0) is global origin;
    // false when nothing of r lies in the texture.
    bool Upload(SDL_Texture* texture, FramebufferRec const& fb, Rect r, Point origin, std::vector<SDL_Rect>* parts = nullptr)
    {
        int tw = 0;
        int th = 0;
        if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0)
            return false;
        Rect tex { origin.v, origin.h, int16_t(origin.v + th), int16_t(origin.h + tw) };
        if (!SectRect(&r, &tex, &r) || !SectRect(&r, &fb.bounds, &r))
            return false;
        SDL_Rect sr { r.left - origin.h, r.top - origin.v, r.right - r.left, r.bottom - r.top };
        void* texels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, &sr, &texels, &pitch) != 0)
            return false;
        for (int y = 0; y < sr.h; ++y) {
            auto const* src = reinterpret_cast<uint32_t const*>(
                                  fb.pixels + (r.top - fb.bounds.top + y) * fb.rowBytes)
                + (r.left - fb.bounds.left);
            auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(texels) + y * pitch);
            SwizzleRow(src, dst, sr.w, m_format);
        }
        SDL_UnlockTexture(texture);
        if (parts != nullptr)
            parts->push_back(sr);
        return true;
    }

    // Shows the parts of texture just uploaded (texture pixels). The software renderer draws
    // into the window's own pixels, which keep what they showed, so only the parts are copied;
    // a part that is the whole texture shows it anew, the margins around it cleared.
    static void RenderParts(SDL_Renderer* renderer, SDL_Texture* texture, std::vector<SDL_Rect> const& parts)
    {
        if (parts.empty() || texture == nullptr)
            return;
        int tw = 0;
        int th = 0;
        (void)SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th); // Ignored: then no part is whole.
        bool whole = std::any_of(parts.begin(), parts.end(), [&](SDL_Rect const& p) { return p.w >= tw && p.h >= th; });
        if (whole) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        } else {
            for (SDL_Rect const& p : parts)
                SDL_RenderCopy(renderer, texture, &p, &p);
        }
        SDL_RenderPresent(renderer);
    }

    // Desktop windows.

    bool VideoUp()
    {
        if (!m_videoUp && SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            std::fprintf(stderr, "SDL_InitSubSystem(video): %s\n", SDL_GetError());
            return false;
        }
        m_videoUp = true;
        return true;
    }

    bool DesktopDisplays(std::vector<Rect>* usable) override
    {
        if (!m_windows || !VideoUp())
            return false;
        m_scale = DisplayScale(1, 1);
        int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i) {
            SDL_Rect r {};
            if (SDL_GetDisplayUsableBounds(i, &r) != 0 && SDL_GetDisplayBounds(i, &r) != 0)
                continue;
            int s = m_scale;
            usable->push_back(Rect { int16_t(r.y / s), int16_t(r.x / s), int16_t((r.y + r.h) / s), int16_t((r.x + r.w) / s) });
        }
        return !usable->empty();
    }

    void SetDesktopHitTest(DesktopHitProc proc) override { m_hitProc = proc; }

    bool MinimizeDesktopWindow(uintptr_t id) override
    {
        for (ShownRec& sh : m_shown) {
            if (sh.rec.id == id && sh.window != nullptr) {
                SDL_MinimizeWindow(sh.window);
                return true;
            }
        }
        return false;
    }

    void RaiseDesktopWindows() override
    {
        if (m_window != nullptr)
            SDL_RaiseWindow(m_window);
        // Back to front: each raise puts one above the one raised before, the front one last.
        for (size_t i = m_shown.size(); i-- > 0;)
            if (m_shown[i].window != nullptr && m_shown[i].rec.kind != DesktopWindowKind::Popup)
                SDL_RaiseWindow(m_shown[i].window);
    }

    static void SizeOf(DesktopWindowRec const& rec, int* width, int* height, int* strip)
    {
        *strip = EmptyRect(&rec.strip) ? 0 : rec.strip.bottom - rec.strip.top;
        int frameW = EmptyRect(&rec.frame) ? 0 : rec.frame.right - rec.frame.left;
        int frameH = EmptyRect(&rec.frame) ? 0 : rec.frame.bottom - rec.frame.top;
        *width = std::max(frameW, EmptyRect(&rec.strip) ? 0 : rec.strip.right - rec.strip.left);
        *height = *strip + frameH;
    }

    ShownRec* FindShown(Uint32 windowID)
    {
        for (ShownRec& sh : m_shown)
            if (sh.window != nullptr && SDL_GetWindowID(sh.window) == windowID)
                return &sh;
        return nullptr;
    }

    // The global point of the pixel at (x, y) of a desktop window (its own pixels, unscaled).
    static Point MapLocal(ShownRec const& sh, int x, int y)
    {
        if (y < sh.stripHeight)
            return Point { int16_t(sh.rec.strip.top + y), int16_t(sh.rec.strip.left + x) };
        return Point { int16_t(sh.rec.frame.top + y - sh.stripHeight), int16_t(sh.rec.frame.left + x) };
    }

    // The global point under the mouse at (x, y) of the window the desktop reported it in: an
    // open menu lying over that place on the desktop takes it (a press on the strip drags into
    // the menu below it); elsewhere the window's own pixels, continued past its edges.
    bool MouseToGlobal(Uint32 windowID, int x, int y, Point* out)
    {
        ShownRec* sh = FindShown(windowID);
        if (sh == nullptr)
            return false;
        int dh = sh->desktopAt.h + x;
        int dv = sh->desktopAt.v + y;
        for (ShownRec const& p : m_shown) {
            if (p.rec.kind != DesktopWindowKind::Popup || &p == sh)
                continue;
            if (dh >= p.desktopAt.h && dh < p.desktopAt.h + p.width && dv >= p.desktopAt.v && dv < p.desktopAt.v + p.height) {
                *out = MapLocal(p, dh - p.desktopAt.h, dv - p.desktopAt.v);
                return true;
            }
        }
        *out = MapLocal(*sh, x, y);
        return true;
    }

    static SDL_HitTestResult HitTest(SDL_Window* win, SDL_Point const* area, void* data)
    {
        auto* self = static_cast<SdlBackend*>(data);
        ShownRec* sh = self->FindShown(SDL_GetWindowID(win));
        if (sh == nullptr || self->m_hitProc == nullptr || sh->rec.kind == DesktopWindowKind::Popup
            || sh->rec.kind == DesktopWindowKind::Bar)
            return SDL_HITTEST_NORMAL;
        int x = area->x / self->m_scale;
        int y = area->y / self->m_scale;
        if (y < sh->stripHeight)
            return SDL_HITTEST_NORMAL;
        switch (self->m_hitProc(sh->rec.id, MapLocal(*sh, x, y))) {
        case DesktopHit::Drag:
            return SDL_HITTEST_DRAGGABLE;
        case DesktopHit::Grow:
            return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        default:
            return SDL_HITTEST_NORMAL;
        }
    }

    void DestroyShown(ShownRec& sh)
    {
        if (sh.texture)
            SDL_DestroyTexture(sh.texture);
        if (sh.renderer)
            SDL_DestroyRenderer(sh.renderer);
        if (sh.window)
            SDL_DestroyWindow(sh.window);
        sh = ShownRec {};
    }

    // (Re)makes the texture at the window's size and shows all of its pixels.
    bool Refill(ShownRec& sh)
    {
        if (sh.texture)
            SDL_DestroyTexture(sh.texture);
        sh.texture = nullptr;
        if (sh.width <= 0 || sh.height <= 0)
            return false;
        SDL_RenderSetLogicalSize(sh.renderer, sh.width, sh.height);
        SDL_RenderSetIntegerScale(sh.renderer, SDL_TRUE);
        sh.texture = SDL_CreateTexture(sh.renderer, m_format, SDL_TEXTUREACCESS_STREAMING, sh.width, sh.height);
        if (sh.texture == nullptr) {
            std::fprintf(stderr, "SDL_CreateTexture(%dx%d): %s\n", sh.width, sh.height, SDL_GetError());
            return false;
        }
        SDL_SetTextureBlendMode(sh.texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(sh.texture, SDL_ScaleModeNearest);
        // What neither the strip nor the frame covers (below a strip wider than the frame) is
        // black where the desktop cannot cut it away, never what the texture held before.
        void* texels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(sh.texture, nullptr, &texels, &pitch) == 0) {
            std::memset(texels, 0, size_t(pitch) * size_t(sh.height));
            SDL_UnlockTexture(sh.texture);
        }
        if (m_fb != nullptr)
            (void)UploadShown(sh, m_fb->bounds); // Ignored: a window off the framebuffer stays black.
        Render(sh);
        return true;
    }

    bool UploadShown(ShownRec& sh, Rect const& r, std::vector<SDL_Rect>* parts = nullptr)
    {
        if (sh.texture == nullptr || m_fb == nullptr)
            return false;
        bool any = false;
        Rect part;
        if (sh.stripHeight > 0 && SectRect(&r, &sh.rec.strip, &part))
            any = Upload(sh.texture, *m_fb, part, Point { sh.rec.strip.top, sh.rec.strip.left }, parts) || any;
        if (SectRect(&r, &sh.rec.frame, &part))
            any = Upload(sh.texture, *m_fb, part, Point { int16_t(sh.rec.frame.top - sh.stripHeight), sh.rec.frame.left },
                      parts)
                || any;
        return any;
    }

    static void Render(ShownRec& sh)
    {
        if (sh.texture == nullptr)
            return;
        SDL_SetRenderDrawColor(sh.renderer, 0, 0, 0, 255);
        SDL_RenderClear(sh.renderer);
        SDL_RenderCopy(sh.renderer, sh.texture, nullptr, nullptr);
        SDL_RenderPresent(sh.renderer);
    }

    bool MakeShown(ShownRec& sh)
    {
        SizeOf(sh.rec, &sh.width, &sh.height, &sh.stripHeight);
        Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
        switch (sh.rec.kind) {
        case DesktopWindowKind::Popup:
            flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR;
            break;
        case DesktopWindowKind::Floating:
            flags |= SDL_WINDOW_UTILITY | SDL_WINDOW_ALWAYS_ON_TOP;
            break;
        default:
            break;
        }
        if (sh.rec.resizable)
            flags |= SDL_WINDOW_RESIZABLE;
        int s = m_scale;
        sh.window = SDL_CreateWindow(sh.rec.title.empty() ? ApplicationName().c_str() : sh.rec.title.c_str(),
            sh.rec.desktop.h * s, sh.rec.desktop.v * s, std::max(sh.width, 1) * s, std::max(sh.height, 1) * s, flags);
        if (sh.window == nullptr) {
            std::fprintf(stderr, "SDL_CreateWindow(%dx%d): %s\n", sh.width, sh.height, SDL_GetError());
            return false;
        }
        sh.renderer = SDL_CreateRenderer(sh.window, -1, SDL_RENDERER_SOFTWARE);
        if (sh.renderer == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
            return false;
        }
        if (m_format == 0)
            m_format = NativeFormatOf(sh.renderer);
        sh.desktopAt = sh.rec.desktop;
        SDL_SetWindowHitTest(sh.window, HitTest, this);
        if (sh.rec.kind != DesktopWindowKind::Popup)
            SDL_SetWindowMinimumSize(sh.window, 64 * s, 32 * s);
        // Shaped before it is shown, so the desktop never shows the box around it.
        if (!sh.rec.shape.empty())
            (void)SetSdlWindowShape(sh.window, sh.rec.shape, s); // Ignored: no shapes here, the box shows.
        SDL_ShowWindow(sh.window);
        return Refill(sh);
    }

    // Brings a window to what rec asks; what the desktop itself just did is not asked back.
    void UpdateShown(ShownRec& sh, DesktopWindowRec const& rec)
    {
        int width = 0;
        int height = 0;
        int strip = 0;
        SizeOf(rec, &width, &height, &strip);
        if (rec.title != sh.rec.title)
            SDL_SetWindowTitle(sh.window, rec.title.empty() ? ApplicationName().c_str() : rec.title.c_str());
        int s = m_scale;
        if (!(rec.desktop == sh.rec.desktop) && !(rec.desktop == sh.desktopAt)) {
            SDL_SetWindowPosition(sh.window, rec.desktop.h * s, rec.desktop.v * s);
            sh.desktopAt = rec.desktop;
        }
        bool resized = width != sh.width || height != sh.height;
        bool moved = !(rec.frame == sh.rec.frame) || !(rec.strip == sh.rec.strip);
        // Reshaped only when the outline changes: never on a frame's new pixels.
        if (rec.shape != sh.rec.shape)
            (void)SetSdlWindowShape(sh.window, rec.shape, s); // Ignored: no shapes here, the box shows.
        sh.rec = rec;
        sh.stripHeight = strip;
        if (resized) {
            int shownW = 0;
            int shownH = 0;
            SDL_GetWindowSize(sh.window, &shownW, &shownH);
            if (shownW != width * s || shownH != height * s)
                SDL_SetWindowSize(sh.window, width * s, height * s);
            sh.width = width;
            sh.height = height;
            (void)Refill(sh); // Ignored: logged; the window shows black until the next change.
        } else if (moved && m_fb != nullptr && UploadShown(sh, m_fb->bounds)) {
            Render(sh);
        }
    }

    void SetDesktopWindows(std::vector<DesktopWindowRec> const& frontToBack) override
    {
        if (!m_windows)
            return;
        auto wanted = [&](uintptr_t id) {
            return std::any_of(frontToBack.begin(), frontToBack.end(), [&](auto const& r) { return r.id == id; });
        };
        for (size_t i = m_shown.size(); i-- > 0;) {
            if (!wanted(m_shown[i].rec.id)) {
                DestroyShown(m_shown[i]);
                m_shown.erase(m_shown.begin() + std::ptrdiff_t(i));
            }
        }
        // Back to front: a window made later lies above those made before it.
        std::vector<ShownRec> ordered;
        ordered.reserve(frontToBack.size());
        for (size_t i = frontToBack.size(); i-- > 0;) {
            DesktopWindowRec const& rec = frontToBack[i];
            auto it = std::find_if(m_shown.begin(), m_shown.end(), [&](ShownRec const& sh) { return sh.rec.id == rec.id; });
            // An id is the address of a window's record: one freed in this update (a menu closed
            // by the command that opens a tool window) can pass its id to a new window at once.
            // What a desktop window is (a menu the window manager never manages, a floating
            // one, a document; whether it can be resized) is fixed when it is made, so a window
            // of another kind is made anew.
            if (it != m_shown.end() && (it->rec.kind != rec.kind || it->rec.resizable != rec.resizable)) {
                DestroyShown(*it);
                m_shown.erase(it);
                it = m_shown.end();
            }
            if (it != m_shown.end()) {
                UpdateShown(*it, rec);
                ordered.push_back(std::move(*it));
                m_shown.erase(it);
                continue;
            }
            ShownRec sh;
            sh.rec = rec;
            if (!MakeShown(sh)) {
                DestroyShown(sh);
                continue;
            }
            ordered.push_back(std::move(sh));
        }
        std::reverse(ordered.begin(), ordered.end());
        m_shown = std::move(ordered);
        // The front window of the program is the desktop's active one; a modal one stays above
        // the document it belongs to.
        ShownRec* front = nullptr;
        ShownRec* document = nullptr;
        for (ShownRec& sh : m_shown) {
            if (front == nullptr && sh.rec.kind != DesktopWindowKind::Popup && sh.rec.kind != DesktopWindowKind::Floating)
                front = &sh;
            if (document == nullptr && sh.rec.kind == DesktopWindowKind::Document)
                document = &sh;
        }
        for (ShownRec& sh : m_shown)
            if (sh.rec.kind == DesktopWindowKind::Modal && document != nullptr)
                (void)SDL_SetWindowModalFor(sh.window, document->window); // Ignored: the stacking below still holds.
        if (front != nullptr && front->rec.id != m_raisedFront) {
            m_raisedFront = front->rec.id;
            SDL_RaiseWindow(front->window);
        }
    }

    void PresentWindows(FramebufferRec const& fb, Rect const* dirty, int count)
    {
        m_fb = &fb;
        for (ShownRec& sh : m_shown) {
            m_parts.clear();
            for (int i = 0; i < count; ++i)
                (void)UploadShown(sh, dirty[i], &m_parts);
            RenderParts(sh.renderer, sh.texture, m_parts);
        }
    }

    // Another of our windows takes the focus in the events already waiting: the focus moves
    // within the program, which is no suspend.
    bool FocusStaysInside()
    {
        SDL_PumpEvents();
        SDL_Event waiting[64];
        int n = SDL_PeepEvents(waiting, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
        for (int i = 0; i < n; ++i)
            if (waiting[i].window.event == SDL_WINDOWEVENT_FOCUS_GAINED && FindShown(waiting[i].window.windowID))
                return true;
        return false;
    }

    bool TranslateWindows(SDL_Event const& e, InputRec* out)
    {
        if (e.type != SDL_WINDOWEVENT) {
            if (!Translate(e, out))
                return false;
            // A press on a window behind the front one brings it forward first, whenever the
            // desktop's own focus change comes: the press (a menu from its strip) acts on it.
            ShownRec* sh = e.type == SDL_MOUSEBUTTONDOWN ? FindShown(e.button.windowID) : nullptr;
            if (sh != nullptr && (sh->rec.kind == DesktopWindowKind::Document || sh->rec.kind == DesktopWindowKind::Modal)
                && sh->rec.id != m_raisedFront) {
                m_raisedFront = sh->rec.id;
                m_pending.push_back(*out);
                *out = InputRec {};
                out->kind = InputKind::WindowFocus;
                out->window = sh->rec.id;
            }
            return true;
        }
        *out = InputRec {};
        ShownRec* sh = FindShown(e.window.windowID);
        if (sh == nullptr)
            return false;
        out->window = sh->rec.id;
        bool framed = sh->rec.kind != DesktopWindowKind::Popup && sh->rec.kind != DesktopWindowKind::Bar;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_MOVED: {
            sh->desktopAt = Point { int16_t(e.window.data2 / m_scale), int16_t(e.window.data1 / m_scale) };
            Point frameAt { int16_t(sh->desktopAt.v + sh->stripHeight), sh->desktopAt.h };
            if (!framed || (frameAt.v == sh->rec.frame.top && frameAt.h == sh->rec.frame.left) || frameAt == sh->reportedAt)
                return false;
            sh->reportedAt = frameAt;
            out->kind = InputKind::WindowMoved;
            out->where = frameAt;
            return true;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // The desktop window is as wide as the wider of frame and strip: what it gained or
            // lost is the frame's.
            int shownW = 0;
            int shownH = 0;
            int strip = 0;
            SizeOf(sh->rec, &shownW, &shownH, &strip);
            int w = sh->rec.frame.right - sh->rec.frame.left + (e.window.data1 / m_scale - shownW);
            int h = e.window.data2 / m_scale - sh->stripHeight;
            if (!framed || h <= 0 || (w == sh->rec.frame.right - sh->rec.frame.left && h == sh->rec.frame.bottom - sh->rec.frame.top)
                || (w == sh->reportedW && h == sh->reportedH))
                return false;
            sh->reportedW = w;
            sh->reportedH = h;
            out->kind = InputKind::WindowSized;
            out->wheelX = w;
            out->wheelY = h;
            return true;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out->kind = InputKind::WindowFocus;
            if (!m_programFocused) {
                m_programFocused = true;
                m_pending.push_back(*out);
                *out = InputRec {};
                out->kind = InputKind::FocusIn;
            }
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (!m_programFocused || FocusStaysInside())
                return false;
            m_programFocused = false;
            out->kind = InputKind::FocusOut;
            return true;
        case SDL_WINDOWEVENT_CLOSE:
            out->kind = InputKind::WindowClose;
            return true;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            Render(*sh);
            return false;
        default:
            return false;
        }
    }

    bool m_windows { false };
    std::vector<ShownRec> m_shown;          // Front to back.
    std::deque<InputRec> m_pending;         // Input made of one SDL event beyond the first.
    DesktopHitProc m_hitProc { nullptr };
    FramebufferRec const* m_fb { nullptr };
    bool m_programFocused { false };
    uintptr_t m_raisedFront { 0 };
    SDL_Window* m_window { nullptr };
    SDL_Renderer* m_renderer { nullptr };
    SDL_Texture* m_texture { nullptr };
    bool m_videoUp { false };
    std::unique_ptr<X11ClipboardReader> m_clipboardPicture; // Opened at the first paste of a picture.
    SDL_Cursor* m_pointer { nullptr };
    int m_scale { 1 };
    int m_screenW { 0 };     // The painted screen's size in its texture.
    int m_screenH { 0 };
    uint32_t m_format { 0 }; // The texture format; set with the first renderer.
    std::vector<SDL_Rect> m_parts; // The texture parts of the present under way.
    Uint32 m_wakeEvent { 0 };
    int m_wakeFd { -1 };                    // Counts the wakes (eventfd); -1 when none could be made.
    std::atomic<int> m_displayFd { -1 };    // The X connection the wait polls.
    Point m_origin {};
    SDL_AudioDeviceID m_audio { 0 };
    SDL_AudioSpec m_audioWant {};   // What the device was opened with, for opening it again.
    bool m_audioResting { false };  // Closed for a rest; opened again for the next sound.
    std::mutex m_audioLock;
    AudioFillProc m_fill { nullptr };
    void* m_fillUser { nullptr };
};

}

std::unique_ptr<Backend> MakeSdlBackend(bool windows) { return std::make_unique<SdlBackend>(windows); }

}
