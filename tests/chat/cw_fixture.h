#pragma once
// A headless program with chat windows: temporary XDG folders, the headless screen, the
// resources, the window tracker and the transport. Chat windows left open are closed at the end.

#include "chat/cw_protocol.h"
#include "chat/cw_window.h"
#include "net/nw_transport.h"
#include "resources/app_resources.h"
#include "shell/lg_log.h"
#include "shell/ma_sound.h"
#include "shell/win_tracking.h"
#include "support/headless_screen.h"
#include "support/temp_home.h"
#include "support/test_world.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// How many of the messages carry code.
inline size_t Count(std::vector<testsupport::WorldMessageRec> const& messages, uint32_t code)
{
    size_t n = 0;
    for (auto const& m : messages)
        n += m.code == code;
    return n;
}

class CwFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_screen = std::make_unique<HeadlessScreen>(1024, 768);
        ASSERT_TRUE(m_screen->ok());
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        gWinTracking = new WinTrackingCls();
        ASSERT_EQ(NwInit(), noErr);
    }

    void TearDown() override
    {
        while (gCwFirstWin)
            (void)CwClose((*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window); // Ignored: teardown.
        delete gWinTracking;
        gWinTracking = nullptr;
        (void)NwTerminate(); // Ignored: teardown.
        shell::SndShutdown(); // A world's acceptance plays the log-on chime.
        shell::SetBundleFolder({});
        m_screen.reset();
    }

    // Opens a chat window and returns it (the newest is at the head of the list).
    WindowRef Open()
    {
        EXPECT_EQ(CwOpen(), noErr);
        return gCwFirstWin ? (*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window : nullptr;
    }

    // Connects the window to a world the way log-on will: the transport opens the connection and
    // hands it to the window.
    static OSStatus Connect(WindowRef window, testsupport::TestWorld& world, bool encipher)
    {
        CwInfoHdl record = chat::RecordOf(window);
        OSStatus err = NwOpenEx("127.0.0.1", htons(world.Port()), encipher, chat::CwTakeConnection,
            chat::CwConnectionGone, NwRefCon(record));
        world.Poll(); // Accepts it.
        return err;
    }

    // Client passes and world steps until pred holds (at most passes times).
    template<typename Pred>
    static bool Pump(WindowRef window, testsupport::TestWorld& world, Pred pred, int passes = 400)
    {
        for (int i = 0; i < passes; ++i) {
            if (pred())
                return true;
            world.Poll();
            (void)chat::Heartbeat(window); // Ignored: results are checked through their effects.
        }
        return pred();
    }

    static std::vector<std::string> LogLines(WindowRef window)
    {
        CwInfoHdl record = chat::RecordOf(window);
        if (!record || !(*record)->logWindow)
            return {};
        return shell::LgStoredLines((*record)->logWindow);
    }

    static bool Logged(WindowRef window, std::string const& line)
    {
        for (std::string const& l : LogLines(window))
            if (l == line)
                return true;
        return false;
    }

    testsupport::TempHome m_home { "brelm-cw" };
    std::unique_ptr<HeadlessScreen> m_screen;
};

// Swaps a handler into the dispatcher's table for the life of a test.
class HandlerSwap {
public:
    HandlerSwap(uint32_t code, chat::MessageHandler handler)
        : m_code(code)
        , m_previous(chat::SetMessageHandler(code, handler))
    {
    }
    ~HandlerSwap() { chat::SetMessageHandler(m_code, m_previous); }
    HandlerSwap(HandlerSwap const&) = delete;
    HandlerSwap& operator=(HandlerSwap const&) = delete;

private:
    uint32_t m_code;
    chat::MessageHandler m_previous;
};
