#pragma once
// A chat window connected to the in-process test world, with its log open, a test clock for the
// balloons and the room's users brought in by real 'RmEn' messages: what the balloon and talk
// tests stand on.

#include "chat/cw_balloons.h"
#include "platform/event/event.h"
#include "chat/cw_room.h"
#include "chat/cw_users.h"
#include "cw_fixture.h"

#include "platform/qd/qd.h"
#include "shell/ma_prefs.h"
#include "support/pixels.h"
#include "support/world_occupants.h"

#include <string>
#include <vector>

class CwTalkFixture : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        maPrefs->settings.smallTextSize = 10;
        maPrefs->settings.balloonTextSize = 10;
        maPrefs->settings.roomFont = 1;
        maPrefs->settings.showNameTags = 1;
        ASSERT_TRUE(m_world.ok());
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
        ASSERT_EQ(Connect(m_window, m_world, true), noErr);
        (*m_record)->ownID = 1;
        gCwActiveWin = m_window;
        s_now = 1000;
        platform::SetTestClock({ .ticks = [] { return UInt32(s_now); } });
        CwOpenLog(m_window);
    }

    void TearDown() override
    {
        platform::SetTestClock({});
        CwFixture::TearDown();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // Sends one message and pumps until the world has written it and the client handled it.
    void Deliver(char const (&code)[5], std::vector<uint8_t> const& payload)
    {
        m_world.Send(testsupport::WorldCode(code), payload);
        Passes();
    }

    void Passes(int n = 20)
    {
        for (int i = 0; i < n; ++i) {
            m_world.Poll();
            (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
        }
    }

    void Enter(uint32_t id, std::string const& name, int16_t h = 200, int16_t v = 200, uint32_t colour = 0x808080)
    {
        Deliver("RmEn", testsupport::WorldUserRecord(id, h, v, name, 0, 0, colour, 0));
    }

    void Say(uint32_t speaker, std::string const& text, bool whisper = false)
    {
        Deliver(whisper ? "xTlk" : "Talk", TalkPayload(speaker, text));
    }

    static std::vector<uint8_t> TalkPayload(uint32_t speaker, std::string const& text)
    {
        std::vector<uint8_t> out;
        testsupport::WorldPutU32(out, speaker);
        out.push_back(uint8_t(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }

    static std::vector<uint8_t> IdPayload(uint32_t id)
    {
        std::vector<uint8_t> out;
        testsupport::WorldPutU32(out, id);
        return out;
    }

    // Every message of that code the world has received so far, after a few passes.
    std::vector<testsupport::WorldMessageRec> Sent(char const (&code)[5])
    {
        Passes();
        std::vector<testsupport::WorldMessageRec> out;
        for (testsupport::WorldMessageRec const& m : m_world.Received())
            if (m.code == testsupport::WorldCode(code))
                out.push_back(m);
        return out;
    }

    // A server sign over the rectangle (room coordinates), already placed: nothing else fits there.
    void Block(Rect r)
    {
        cwChatRec* wall = CwNewBalloon();
        ASSERT_NE(wall, nullptr);
        wall->style = kCwSign;
        wall->fixedPos = wall->placed = wall->dispComputed = wall->started = 1;
        wall->balloonRect = wall->dispRect = r;
        CwAppendBalloon(m_record, nullptr, wall);
    }

    void Unblock()
    {
        CwFreeBalloonList(m_record, &(*m_record)->freeBalloonsHead, &(*m_record)->freeBalloonsTail, true);
    }

    CwUserRec* User(uint32_t id) { return chat::FindUser(m_record, id); }
    cwChatRec* FirstBalloon(uint32_t id) { return User(id) ? User(id)->balloonsHead : nullptr; }
    GWorldPtr View() { return (*(*m_record)->room)->view; }
    uint32_t ViewPixel(int16_t h, int16_t v) { return testsupport::PortPixel(View(), h, v) & 0xFFFFFF; }
    int16_t RoomWidth() const { return int16_t((*m_record)->viewRect.right - (*m_record)->viewRect.left); }
    int16_t RoomHeight() const { return int16_t((*m_record)->viewRect.bottom - (*m_record)->viewRect.top); }

    static inline uint32_t s_now = 1000;
    testsupport::TestWorld m_world;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};
