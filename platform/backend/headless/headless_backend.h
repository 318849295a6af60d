#pragma once
// The headless backend: no display. Input comes from a queue that tests and the script runner
// fill (platform::HeadlessInject); presenting only counts what was presented.

#include "platform/backend/backend.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {

class HeadlessBackend final : public Backend {
public:
    char const* Name() const override { return "headless"; }
    [[nodiscard]] OSErr Open(FramebufferRec const& fb) override;
    void Close() override;
    void Present(FramebufferRec const& fb, Rect const* dirty, int count) override;
    bool NextInput(InputRec* out, int timeoutMs) override;
    void SetTitle(char const* utf8) override;
    void ShowPointer(bool shown) override { (void)shown; }
    [[nodiscard]] OSErr OpenAudio(AudioSpecRec const& spec, AudioFillProc fill, void* user) override;
    void CloseAudio() override { }

    void Inject(InputRec const& input);
    int Pending();
    std::string const& Title() const { return m_title; }
    uint64_t PresentedRects() const { return m_presentedRects; }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<InputRec> m_queue;
    std::string m_title;
    uint64_t m_presentedRects { 0 };
};

}
