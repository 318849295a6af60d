// A flood of talk: 10,000 'Talk' messages through the dispatcher into a chat window on the headless
// screen (log lines, balloons waiting and placed, the room drawn once every pass's worth of
// messages), beside the same 10,000 lines appended to the log window alone. The goal: at most 3
// times the log alone; talk_per_second reports the flood's own rate (the goal: at least 5,000).

#include "chat/chat_window_bench.h"
#include "platform/event/event.h"
#include "chat/cw_balloons.h"
#include "chat/cw_protocol.h"
#include "chat/cw_render.h"
#include "chat/cw_talk.h"
#include "chat/cw_users.h"
#include "shell/lg_log.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 10000;
constexpr uint32_t kSpeakers = 10;
uint32_t FixedClock() { return 1000; }

std::string LineText(int i)
{
    static char const* const kLines[] = { "hello there", ":thinking about it", "!HEY", "^For sale",
        "a longer line that has to wrap over a few lines of its balloon", "ok" };
    return std::string(kLines[i % 6]) + " " + std::to_string(i);
}

// A chat window with its log open and kSpeakers users in the room, drawn.
class TalkBench {
public:
    TalkBench()
    {
        m_record = m_window.record();
        if (!m_record)
            return;
        maPrefs->settings.smallTextSize = 10;
        maPrefs->settings.balloonTextSize = 10;
        maPrefs->settings.roomFont = 1;
        maPrefs->settings.showNameTags = 1;
        (*(*m_record)->room)->backgroundDrawn = 1;
        (*(*m_record)->room)->roomLight = 100;
        (*m_record)->connection = reinterpret_cast<NwCnctRec*>(this); // Connected, without a socket.
        platform::SetTestClock({ .ticks = FixedClock });
        chat::InstallHandlers(chat::UserHandlers());
        chat::InstallHandlers(chat::TalkHandlers());
        CwOpenLog((*m_record)->window);
        if (!(*m_record)->logWindow)
            return;
        for (uint32_t i = 0; i < kSpeakers; ++i) {
            std::string n = "User " + std::to_string(i);
            uint8_t name[34];
            name[0] = uint8_t(n.size());
            std::memcpy(name + 1, n.data(), n.size());
            Point p = { int16_t(120 + (i / 5) * 160), int16_t(50 + (i % 5) * 100) };
            (void)cwAddUser(m_record, i + 1, p, name, 0, 0x204080 * (i + 1), uint16_t(i), 0);
        }
        Pass();
        m_ok = true;
    }

    ~TalkBench()
    {
        platform::SetTestClock({});
        if (m_record)
            (*m_record)->connection = nullptr;
    }

    bool ok() const { return m_ok; }
    CwInfoHdl record() const { return m_record; }
    WindowRef log() const { return (*m_record)->logWindow; }

    // What a heartbeat does besides receiving: compose, draw what is dirty, time and place balloons.
    void Pass()
    {
        chat::RenderPendingUsers(m_record);
        platform::PortSaver saver;
        SetPortWindowPort((*m_record)->window);
        chat::DrawDirty(m_record);
        cwBalloonIdle((*m_record)->window);
    }

private:
    BenchChatWindow m_window { 512, 384 };
    bool m_ok = false;
    CwInfoHdl m_record = nullptr;
};

void BM_TalkFlood(benchmark::State& state)
{
    TalkBench bench;
    if (!bench.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The frames' bodies as the receive loop hands them over: speaker, length byte, text, padding.
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < kLines; ++i) {
        std::string text = LineText(i);
        uint32_t speaker = uint32_t(i) % kSpeakers + 1;
        std::vector<uint8_t> b = { uint8_t(speaker >> 24), uint8_t(speaker >> 16), uint8_t(speaker >> 8), uint8_t(speaker),
            uint8_t(text.size()) };
        b.insert(b.end(), text.begin(), text.end());
        b.resize((b.size() + 12 + 15) / 16 * 16 - 12, 0);
        bodies.push_back(std::move(b));
    }
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            PrHeaderRec header { kPrMagic, uint32_t(bodies[size_t(i)].size() + kPrHeaderSize), PrCode("Talk") };
            benchmark::DoNotOptimize(cwProcessMessage(header, bodies[size_t(i)].data(), bench.record()));
            if ((i + 1) % int(kCwMaxMessagesPerPass) == 0)
                bench.Pass();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
    state.counters["talk_per_second"] = benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TalkFlood)->Unit(benchmark::kMillisecond);

// The limit: the same lines, as the log shows them, appended to the log window alone.
void BM_LogAppend10000(benchmark::State& state)
{
    TalkBench bench;
    if (!bench.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back("User " + std::to_string(uint32_t(i) % kSpeakers) + ": " + LineText(i));
    for (auto _ : state) {
        for (std::string const& line : lines)
            LgLogString(bench.log(), "%s", line.c_str());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}
BENCHMARK(BM_LogAppend10000)->Unit(benchmark::kMillisecond);

}
