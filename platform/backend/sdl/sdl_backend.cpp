// The SDL backend: the whole screen framebuffer in one desktop window, shown through a
// streaming texture that is updated only where the screen changed; SDL input becomes raw
// input for the platform core (scancodes are USB HID usage ids already).

#include "platform/backend/backend.h"
#include "platform/identity/identity.h"

#include <SDL.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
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
        m_window = SDL_CreateWindow(ApplicationName().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
        if (m_window == nullptr) {
            std::fprintf(stderr, "SDL_CreateWindow(%dx%d): %s\n", w, h, SDL_GetError());
            return ioErr;
        }
        m_renderer = SDL_CreateRenderer(m_window, -1, 0);
        if (m_renderer == nullptr) {
            std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
            return ioErr;
        }
        // Bytes A, R, G, B in memory, whatever the machine's byte order.
        m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB32, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (m_texture == nullptr) {
            std::fprintf(stderr, "SDL_CreateTexture(%dx%d): %s\n", w, h, SDL_GetError());
            return ioErr;
        }
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_StartTextInput();
        return noErr;
    }

    void Close() override
    {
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
            uint8_t const* src = fb.pixels + sr.y * fb.rowBytes + sr.x * 4;
            SDL_UpdateTexture(m_texture, &sr, src, fb.rowBytes);
        }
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
    Uint32 m_wakeEvent { 0 };
    Point m_origin {};
    SDL_AudioDeviceID m_audio { 0 };
    AudioFillProc m_fill { nullptr };
    void* m_fillUser { nullptr };
};

}

std::unique_ptr<Backend> MakeSdlBackend() { return std::make_unique<SdlBackend>(); }

}
