/*
 * Runs the platform without a display: input comes from a queue that callers fill, presenting just
 * counts rectangles, and sound is pulled by a test or by a clock thread. NextInput sleeps until
 * Inject or Wake signals it, with the queue and the wake flag under one mutex. A second mutex
 * guards the audio callback and the stop flag. The audio setting is read when the device opens, so
 * it has to be stored before then.
 */
#include "platform/backend/headless/headless_backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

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
    // Queued input, or a wake that came before this call, skips the wait; a timeout of 0 never
    // waits.
    if (m_queue.empty() && timeoutMs > 0 && !m_woken)
        m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty() || m_woken; });
    if (timeoutMs > 0)
        m_woken = false; // A poll leaves the wake to the wait it is meant for.
    if (m_queue.empty())
        return false;
    *out = m_queue.front();
    m_queue.pop_front();
    return true;
}

void HeadlessBackend::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_arrived.notify_one();
}

void HeadlessBackend::SetTitle(char const* utf8) { m_title = utf8 ? utf8 : ""; }

namespace {

struct HeadlessAudioSettingRec {
    HeadlessAudioMode mode { HeadlessAudioMode::Stepped };
    std::string path;
};

// The static outlives the backends, so a mode chosen before InitPlatform reaches the one created
// there.
HeadlessAudioSettingRec& AudioSetting()
{
    static HeadlessAudioSettingRec setting;
    return setting;
}

// The real rate's clock ticks this often; each tick pulls the frames that became due.
constexpr auto kAudioTick = std::chrono::milliseconds(10);

// Low byte first whatever the host's byte order, as WAV needs: 44100 (0xAC44) in 4 bytes becomes
// 44 AC 00 00.
void PutLE(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}

void SetHeadlessAudio(HeadlessAudioMode mode, std::string const& path)
{
    AudioSetting() = HeadlessAudioSettingRec { mode, path };
}

OSErr HeadlessBackend::OpenAudio(AudioSpecRec const& spec, AudioFillProc fill, void* user)
{
    // A second open must first join the old clock thread, because assigning over a joinable
    // std::thread ends the program.
    CloseAudio();
    if (!fill || spec.bitsPerSample != 16 || spec.channels != 2)
        return paramErr;
    m_audioMode = AudioSetting().mode;
    if (m_audioMode == HeadlessAudioMode::File) {
        m_wav = std::fopen(AudioSetting().path.c_str(), "wb");
        if (!m_wav) {
            std::fprintf(stderr, "fopen(%s): %s\n", AudioSetting().path.c_str(), std::strerror(errno));
            return ioErr;
        }
        m_wavBytes = 0;
        WriteWavHeader(0);
    }
    {
        std::lock_guard lock(m_audioMutex);
        m_fill = fill;
        m_fillUser = user;
        m_audioStop = false;
    }
    if (m_audioMode != HeadlessAudioMode::Stepped)
        m_audioThread = std::thread([this] { RunAudioClock(); });
    return noErr;
}

void HeadlessBackend::CloseAudio()
{
    {
        std::lock_guard lock(m_audioMutex);
        m_audioStop = true;
    }
    m_audioWake.notify_all();
    // Joined with the lock released, since the clock needs it back to leave its wait. Once it has
    // ended, the callback and the file can go.
    if (m_audioThread.joinable())
        m_audioThread.join();
    std::lock_guard lock(m_audioMutex);
    m_fill = nullptr;
    m_fillUser = nullptr;
    if (m_wav) {
        std::fclose(m_wav);
        m_wav = nullptr;
    }
}

// The 44-byte header of a 16-bit mono 44,100 Hz PCM file holding dataBytes of samples.
void HeadlessBackend::WriteWavHeader(uint32_t dataBytes)
{
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples.
    PutLE(h + 4, 36 + dataBytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLE(h + 16, 16, 4);
    PutLE(h + 20, 1, 2);
    PutLE(h + 22, 1, 2);
    PutLE(h + 24, 44100, 4);
    PutLE(h + 28, 44100 * 2, 4);
    PutLE(h + 32, 2, 2);
    PutLE(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLE(h + 40, dataBytes, 4);
    std::fseek(m_wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_wav);
    std::fseek(m_wav, 0, SEEK_END);
}

void HeadlessBackend::RunAudioClock()
{
    auto start = std::chrono::steady_clock::now();
    uint64_t pulled = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> mono;
    std::unique_lock lock(m_audioMutex);
    while (!m_audioStop) {
        m_audioWake.wait_for(lock, kAudioTick, [this] { return m_audioStop; });
        if (m_audioStop)
            break;
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // Counted from the start and not per tick, so late ticks and rounding do not add up: 25 ms
        // after the start, 1102 frames are due.
        uint64_t due = uint64_t(elapsed.count()) * 44100 / 1000000;
        if (due <= pulled)
            continue;
        // At most one second is pulled after a stall, and the rest is skipped because pulled then
        // jumps to due: 3 s behind, 44100 of 132300 frames are asked for.
        auto frames = int32_t(std::min<uint64_t>(due - pulled, 44100));
        buffer.resize(size_t(frames) * 4);
        m_fill(m_fillUser, buffer.data(), int32_t(buffer.size()));
        pulled = due;
        if (!m_wav)
            continue;
        // The file is mono: each frame's two channels, averaged (speech is the same on both).
        mono.resize(size_t(frames) * 2);
        for (size_t f = 0; f < size_t(frames); ++f) {
            int16_t left, right;
            std::memcpy(&left, buffer.data() + f * 4, 2);
            std::memcpy(&right, buffer.data() + f * 4 + 2, 2);
            // Summed in 32 bits: 30000 + 30000 does not fit in 16, but the mean does.
            auto both = int16_t((int32_t(left) + int32_t(right)) / 2);
            PutLE(mono.data() + f * 2, uint16_t(both), 2);
        }
        // Past 4 GiB a WAV header cannot count the data: the file stops growing there.
        if (m_wavBytes <= 0xFFFFFFFFu - 36 - mono.size()) {
            std::fwrite(mono.data(), 1, mono.size(), m_wav);
            m_wavBytes += uint32_t(mono.size());
            WriteWavHeader(m_wavBytes);
            std::fflush(m_wav);
        }
    }
}

// Calls fill on the caller's thread, so the sound advances by the frames asked for and not by the
// time passed: 441 frames give 882 samples.
std::vector<int16_t> HeadlessBackend::StepAudio(int32_t frames)
{
    std::lock_guard lock(m_audioMutex);
    if (!m_fill || m_audioMode != HeadlessAudioMode::Stepped || frames <= 0)
        return {};
    std::vector<int16_t> out(size_t(frames) * 2);
    m_fill(m_fillUser, reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size() * sizeof(int16_t)));
    return out;
}

void HeadlessBackend::Inject(InputRec const& input)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(input);
    }
    // Signalled after the lock is released, so the woken NextInput need not wait for this thread
    // to let go of it.
    m_arrived.notify_one();
}

int HeadlessBackend::Pending()
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

}
