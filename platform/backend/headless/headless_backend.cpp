#include "platform/backend/headless/headless_backend.h"

#include <chrono>

namespace platform {

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

OSErr HeadlessBackend::Open(FramebufferRec const& fb)
{
    (void)fb;
    return noErr;
}

void HeadlessBackend::Close()
{
    std::lock_guard lock(m_mutex);
    m_queue.clear();
}

void HeadlessBackend::Present(FramebufferRec const& fb, Rect const* dirty, int count)
{
    (void)fb;
    (void)dirty;
    m_presentedRects += uint64_t(count);
}

bool HeadlessBackend::NextInput(InputRec* out, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (m_queue.empty() && timeoutMs > 0)
        m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); });
    if (m_queue.empty())
        return false;
    *out = m_queue.front();
    m_queue.pop_front();
    return true;
}

void HeadlessBackend::SetTitle(char const* utf8) { m_title = utf8 ? utf8 : ""; }

OSErr HeadlessBackend::OpenAudio(AudioSpecRec const& spec, AudioFillProc fill, void* user)
{
    (void)spec;
    (void)fill;
    (void)user;
    return unimpErr; // No audio device without a display; the sound module plays nothing.
}

void HeadlessBackend::Inject(InputRec const& input)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(input);
    }
    m_arrived.notify_one();
}

int HeadlessBackend::Pending()
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

}
