// One heartbeat pass of a busy room: a 512 x 384 room with 10 users, 10 balloons shown (every
// kind, some wrapped) and 20 waiting, one user stepping a pixel: the move, the avatar composed
// again, the dirty part drawn with its balloons and the balloon timing and placing. The goal is a
// sixteenth of a 60 Hz frame; frame_share reports the pass against that. (Speaking a line is
// measured in bench/platform/speech_bench.cpp.)

#include "chat/chat_window_bench.h"
#include "platform/event/event.h"
#include "chat/cw_balloons.h"
#include "chat/cw_render.h"
#include "chat/cw_room.h"
#include "chat/cw_talk.h"
#include "chat/cw_users.h"
#include "chat/cw_window.h"
#include "platform/backend/backend.h"
#include "platform/qd/qd.h"
#include "resources/app_resources.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

constexpr int16_t kRoomW = 512;
constexpr int16_t kRoomH = 384;
uint32_t FixedClock() { return 1000; }

class BalloonBench {
public:
    BalloonBench()
    {
        m_record = m_window.record();
        if (!m_record)
            return;
        maPrefs->settings.smallTextSize = 10;
        maPrefs->settings.balloonTextSize = 10;
        maPrefs->settings.roomFont = 1;
        maPrefs->settings.showNameTags = 1;
        (*(*m_record)->room)->roomLight = 100;
        (*(*m_record)->room)->backgroundDrawn = 1;
        (*m_record)->connection = reinterpret_cast<NwCnctRec*>(this); // Connected, without a socket.
        platform::SetTestClock({ .ticks = FixedClock });
        static char const* const kLines[] = { "hello there", ":thinking about it", "!HEY", "^For sale",
            "a longer line that has to wrap over a few lines" };
        for (uint32_t i = 0; i < 10; ++i) {
            uint8_t name[34];
            std::string n = "User " + std::to_string(i);
            name[0] = uint8_t(n.size());
            std::memcpy(name + 1, n.data(), n.size());
            Point p = { int16_t(120 + (i / 5) * 160), int16_t(50 + (i % 5) * 100) };
            (void)cwAddUser(m_record, i + 1, p, name, 0, 0x204080 * (i + 1), uint16_t(i), 0);
            for (int k = 0; k < 3; ++k) { // One shown, two waiting.
                std::string line = kLines[(i + uint32_t(k)) % 5];
                uint8_t text[256];
                text[0] = uint8_t(line.size());
                std::memcpy(text + 1, line.data(), line.size());
                (void)cwUserTalk(m_record, i + 1, text, i % 3 == 0, nullptr, nullptr);
            }
        }
        // Place and draw what fits, so the timed passes start from a shown room.
        for (int i = 0; i < 3; ++i)
            Pass(0);
        m_ok = true;
    }

    ~BalloonBench() { platform::SetTestClock({}); }

    bool ok() const { return m_ok; }

    int Shown() const
    {
        int n = 0;
        for (CwUserRec* u = (*m_record)->usersHead; u; u = u->next)
            for (cwChatRec* b = u->balloonsHead; b; b = b->next)
                n += b->placed;
        return n;
    }

    // One heartbeat pass with user 1 stepping dh pixels.
    void Pass(int16_t dh)
    {
        if (dh) {
            CwUserRec* u = chat::FindUser(m_record, 1);
            cwMoveUser(m_record, 1, { u->position.v, int16_t(u->position.h + dh) });
        }
        chat::RenderPendingUsers(m_record);
        platform::PortSaver saver;
        SetPortWindowPort((*m_record)->window);
        chat::DrawDirty(m_record);
        cwBalloonIdle((*m_record)->window);
    }

private:
    testsupport::TempHome m_home { "brelm-bench-balloons" };
    BenchChatWindow m_window { kRoomW, kRoomH };
    bool m_ok = false;
    CwInfoHdl m_record = nullptr;
};

void BM_BalloonPass(benchmark::State& state)
{
    BalloonBench bench;
    if (!bench.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    int16_t step = 1;
    for (auto _ : state) {
        bench.Pass(step);
        step = int16_t(-step);
        benchmark::ClobberMemory();
    }
    state.counters["shown"] = bench.Shown();
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) / 60.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BalloonPass)->Unit(benchmark::kMicrosecond);

}
