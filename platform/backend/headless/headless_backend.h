/*
 * Keeps in memory what callers hand over, so it can be read back: clipboard text returns through
 * GetClipboardText, and accessors expose the title and the rectangle count. Queue and audio have
 * separate mutexes and condition variables. The inline clipboard methods and accessors take
 * neither lock, so they must not run while another thread changes the same field.
 */
#pragma once
// The headless backend: no display. Input comes from a queue that tests and the script runner
// fill (platform::HeadlessInject); presenting only counts what was presented.

#include "platform/backend/backend.h"

#include <condition_variable>
#include <deque>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class HeadlessBackend final : public Backend {
public:
    char const* Name() const override { return "headless"; }
    [[nodiscard]] OSErr Open(FramebufferRec const& fb) override;
    void Close() override;
    void Present(FramebufferRec const& fb, Rect const* dirty, int count) override;
    bool NextInput(InputRec* out, int timeoutMs) override;
    void Wake() override;
    void SetTitle(char const* utf8) override;
    void ShowPointer(bool shown) override { (void)shown; }
    void SetClipboardText(std::string const& utf8) override
    {
        m_clipboard = utf8;
        // Set even for an empty string, so copied empty text still counts as clipboard content.
        m_hasClipboard = true;
    }
    bool GetClipboardText(std::string* utf8) override
    {
        // Before the first SetClipboardText the caller's string stays untouched and the result is
        // false.
        if (m_hasClipboard)
            *utf8 = m_clipboard;
        return m_hasClipboard;
    }
    [[nodiscard]] OSErr OpenAudio(AudioSpecRec const& spec, AudioFillProc fill, void* user) override;
    void CloseAudio() override;

    void Inject(InputRec const& input);
    int Pending();
    // A reference to the member, not a copy: it must not outlive the backend.
    std::string const& Title() const { return m_title; }
    uint64_t PresentedRects() const { return m_presentedRects; }
    // The stepped device's pull (empty when the device is not a stepped one).
    std::vector<int16_t> StepAudio(int32_t frames);

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<InputRec> m_queue;
    bool m_woken { false };
    std::string m_title;
    std::string m_clipboard;
    bool m_hasClipboard { false };
    uint64_t m_presentedRects { 0 };

    void RunAudioClock();
    void WriteWavHeader(uint32_t dataBytes);

    HeadlessAudioMode m_audioMode { HeadlessAudioMode::Stepped };
    AudioFillProc m_fill { nullptr };
    void* m_fillUser { nullptr };
    std::FILE* m_wav { nullptr };
    uint32_t m_wavBytes { 0 };
    // Must not be joinable when the backend is destroyed, since std::thread's destructor would
    // then terminate the program.
    std::thread m_audioThread;
    std::mutex m_audioMutex;
    std::condition_variable m_audioWake;
    bool m_audioStop { false };
};

}
