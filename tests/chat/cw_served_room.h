#pragma once
// A chat window whose world serves its rooms' files from a loopback web server under "/media/",
// with the real download cache: the test world answers log-on with that media URL. Tests serve
// the files they need and step client, cache and world together.

#include "chat/cw_fixture.h"

#include "chat/cw_render.h"
#include "net/ca_cache.h"
#include "platform/region/region.h"
#include "shell/ma_prefs.h"
#include "support/local_http.h"
#include "support/pixels.h"

#include <chrono>
#include <string>
#include <unistd.h>

class CwServedRoomFixture : public CwFixture {
protected:
    void SetUp() override
    {
        CwFixture::SetUp();
        maPrefs = new PrefsCls();
        ASSERT_TRUE(m_http.Ok());
        ASSERT_EQ(CaInit(), noErr);
        m_site.mediaURL = m_http.Url("/media/");
        ASSERT_TRUE(m_world.ok());
        m_world.ServeLogon(m_site);
        m_window = Open();
        ASSERT_NE(m_window, nullptr);
        m_record = chat::RecordOf(m_window);
    }

    void TearDown() override
    {
        CwFixture::TearDown();
        CaTerminate();
        delete maPrefs;
        maPrefs = nullptr;
    }

    // Client passes with the cache's idle, world steps, until pred holds (at most passes, and
    // at most 60 seconds: the downloads run on threads of their own, slow on a loaded machine).
    template<typename Pred>
    bool Run(Pred pred, int passes = 1000000)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < passes && std::chrono::steady_clock::now() < end; ++i) {
            if (pred())
                return true;
            m_world.Poll();
            CaIdle();
            (void)chat::Heartbeat(m_window); // Ignored: checked through its effects.
            usleep(200);
        }
        return pred();
    }

    CwRoomRec** Room() const { return (*m_record)->room; }

    bool LogHas(std::string const& part) const
    {
        for (std::string const& l : LogLines(m_window))
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    size_t LogCount(std::string const& part) const
    {
        size_t n = 0;
        for (std::string const& l : LogLines(m_window))
            n += l.find(part) != std::string::npos;
        return n;
    }

    uint32_t ViewPixel(int16_t h, int16_t v) const { return testsupport::PortPixel((*Room())->view, h, v); }

    // Recomposes the whole room view now (the heartbeat would also read the Option key).
    void Redraw()
    {
        chat::DirtyWholeView(m_record);
        (void)cwRenderRoom(m_window); // Ignored: no scripts.
        DisposeRgn((*m_record)->dirtyRgn);
        (*m_record)->dirtyRgn = nullptr;
    }

    testsupport::LocalHttp m_http;
    testsupport::WorldSiteRec m_site;
    testsupport::TestWorld m_world;
    WindowRef m_window = nullptr;
    CwInfoHdl m_record = nullptr;
};
