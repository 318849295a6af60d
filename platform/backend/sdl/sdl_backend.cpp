// The SDL backend: the whole screen framebuffer in one resizable desktop window, shown through a
// streaming texture in the renderer's own pixel format that is updated only where the screen
// changed (our byte order is swizzled there, row by row, on the changed rectangles alone); SDL
// input becomes raw input for the platform core (scancodes are USB HID usage ids already). On a
// scaled display the screen shows at an integer scale with nearest-pixel sampling, and mouse
// positions come back in screen pixels.

#include "platform/backend/backend.h"
#include "platform/backend/sdl/sdl_pointer.h"
#include "platform/identity/identity.h"

#include <SDL.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

class SdlBackend final : public Backend {
public:
    ~SdlBackend() override { Close(); }

    char const* Name() const override { return "sdl"; }

    OSErr Open(FramebufferRec const& fb) override
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            std::fprintf(stderr, "SDL_InitSubSystem(video): %s\n", SDL_GetError());
            return ioErr;
        }
        m_videoUp = true;
        m_wakeEvent = SDL_RegisterEvents(1);
        if (m_wakeEvent == Uint32(-1))
            m_wakeEvent = 0;
        int w = fb.bounds.right - fb.bounds.left;
        int h = fb.bounds.bottom - fb.bounds.top;
        m_origin = Point { fb.bounds.top, fb.bounds.left };
        m_scale = DisplayScale(w, h);
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        m_window = SDL_CreateWindow(ApplicationName().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
            w * m_scale, h * m_scale, SDL_WINDOW_RESIZABLE);
        if (m_window == nullptr) {
            std::fprintf(stderr, "SDL_CreateWindow(%dx%d): %s\n", w, h, SDL_GetError());
            return ioErr;
        }
        m_renderer = SDL_CreateRenderer(m_window, -1, 0);
        if (m_renderer == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
            return ioErr;
        }
        // The screen keeps its pixel size inside the window whatever the window's size: integer
        // steps, nearest sampling, and SDL hands mouse positions back in screen pixels.
        SDL_RenderSetLogicalSize(m_renderer, w, h);
        SDL_RenderSetIntegerScale(m_renderer, SDL_TRUE);
        m_format = NativeFormat();
        m_texture = SDL_CreateTexture(m_renderer, m_format, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (m_texture == nullptr) {
            std::fprintf(stderr, "SDL_CreateTexture(%dx%d): %s\n", w, h, SDL_GetError());
            return ioErr;
        }
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeNearest);
        SDL_StartTextInput();
        return noErr;
    }

    void Close() override
    {
        if (m_pointer)
            SDL_FreeCursor(m_pointer);
        m_pointer = nullptr;
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        if (m_renderer)
            SDL_DestroyRenderer(m_renderer);
        if (m_window)
            SDL_DestroyWindow(m_window);
        m_texture = nullptr;
        m_renderer = nullptr;
        m_window = nullptr;
        if (m_videoUp)
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        m_videoUp = false;
    }

    void Present(FramebufferRec const& fb, Rect const* dirty, int count) override
    {
        if (m_texture == nullptr || count <= 0)
            return;
        for (int i = 0; i < count; ++i) {
            Rect const& r = dirty[i];
            SDL_Rect sr { r.left - fb.bounds.left, r.top - fb.bounds.top, r.right - r.left, r.bottom - r.top };
            if (sr.w <= 0 || sr.h <= 0)
                continue;
            void* texels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(m_texture, &sr, &texels, &pitch) != 0)
                continue;
            for (int y = 0; y < sr.h; ++y) {
                auto const* src = reinterpret_cast<uint32_t const*>(fb.pixels + (sr.y + y) * fb.rowBytes + sr.x * 4);
                auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(texels) + y * pitch);
                SwizzleRow(src, dst, sr.w, m_format);
            }
            SDL_UnlockTexture(m_texture);
        }
        SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
        SDL_RenderClear(m_renderer);
        SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
        SDL_RenderPresent(m_renderer);
    }

    bool NextInput(InputRec* out, int timeoutMs) override
    {
        SDL_Event e;
        while (true) {
            int got = timeoutMs > 0 ? SDL_WaitEventTimeout(&e, timeoutMs) : SDL_PollEvent(&e);
            if (!got)
                return false;
            if (Translate(e, out))
                return true;
            timeoutMs = 0; // Something came that is not input; take only what is waiting now.
        }
    }

    // SDL wakes its own wait for an event pushed from another thread; the event itself is no
    // input and is dropped by Translate.
    void Wake() override
    {
        SDL_Event e {};
        e.type = m_wakeEvent;
        if (m_wakeEvent != 0)
            (void)SDL_PushEvent(&e); // Ignored: a full queue ends the wait as well.
    }

    void SetTitle(char const* utf8) override
    {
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
        SDL_AudioSpec want {};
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
        if (m_audio != 0) {
            SDL_CloseAudioDevice(m_audio);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        m_audio = 0;
    }


private:
    // The texture format the renderer takes without converting: its first listed one when that is
    // a 32-bit one we can swizzle into, else ARGB8888 (what every SDL renderer lists).
    uint32_t NativeFormat() const
    {
        SDL_RendererInfo info {};
        if (SDL_GetRendererInfo(m_renderer, &info) == 0) {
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

    Point Global(int x, int y) const { return Point { int16_t(y + m_origin.v), int16_t(x + m_origin.h) }; }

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
            out->where = Global(e.motion.x, e.motion.y);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out->kind = e.type == SDL_MOUSEBUTTONDOWN ? InputKind::MouseDown : InputKind::MouseUp;
            out->where = Global(e.button.x, e.button.y);
            out->button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 3;
            return true;
        case SDL_MOUSEWHEEL: {
            int x = 0;
            int y = 0;
            SDL_GetMouseState(&x, &y);
            out->kind = InputKind::Wheel;
            out->where = Global(x, y);
            int sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            out->wheelX = e.wheel.x * sign;
            out->wheelY = e.wheel.y * sign;
            return true;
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
            std::strncpy(out->text, e.text.text, sizeof out->text - 1);
            return true;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                out->kind = InputKind::FocusIn;
                return true;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                out->kind = InputKind::FocusOut;
                return true;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                out->kind = InputKind::Expose;
                return true;
            default:
                return false;
            }
        default:
            return false;
        }
    }

    SDL_Window* m_window { nullptr };
    SDL_Renderer* m_renderer { nullptr };
    SDL_Texture* m_texture { nullptr };
    bool m_videoUp { false };
    SDL_Cursor* m_pointer { nullptr };
    int m_scale { 1 };
    uint32_t m_format { SDL_PIXELFORMAT_ARGB8888 };
    Uint32 m_wakeEvent { 0 };
    Point m_origin {};
    SDL_AudioDeviceID m_audio { 0 };
    AudioFillProc m_fill { nullptr };
    void* m_fillUser { nullptr };
};

}

std::unique_ptr<Backend> MakeSdlBackend() { return std::make_unique<SdlBackend>(); }

}
