#pragma once
// Chat windows with probe plugins installed as bundles in the temporary home's plugins folder.
// Each test copies the probes afresh, so every test loads new copies with their own state.

#include "chat/cw_fixture.h"
#include "chat/cw_talk_fixture.h"
#include "chat/cw_plugins.h"
#include "plugins/pl_modules.h"

#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

struct ProbeControlRec {
    int32_t initResult;
    int32_t idleResult;
    uint8_t consumeCode;
    char throwOn[32];
    uint16_t statWidth;
    char rewrite[600];
    uint8_t setHandled;
    uint8_t redPen;
    uint8_t writeInChat;
};

template<typename Base>
class PlFixtureOf : public Base {
protected:
    using Base::m_home;

    void SetUp() override
    {
        Base::SetUp();
        m_home.Set("PROBE_LOG", m_home.Path("probe.log"));
    }

    void TearDown() override
    {
        while (gCwFirstWin)
            (void)CwClose((*reinterpret_cast<CwInfoHdl>(gCwFirstWin))->window); // Ignored: teardown.
        plugins::PlTerminate();
        plugins::PlResetForTest();
        Base::TearDown();
    }

    std::string Folder() const { return m_dataHome + "/brelm/plugins"; }

    // Moves the data folder (XDG_DATA_HOME) elsewhere.
    void SetDataHome(std::string const& path)
    {
        std::filesystem::create_directories(path);
        m_dataHome = path;
        m_home.Set("XDG_DATA_HOME", path);
    }

    std::string m_dataHome { this->m_home.Path("data") };

    // Installs probe (a shared object of the build) as bundle NAME.bundle. plist replaces the
    // default Info.plist body when given.
    std::string Install(std::string const& bundle, std::string const& probe, std::string const& plist = {})
    {
        namespace fs = std::filesystem;
        std::string const root = Folder() + "/" + bundle + ".bundle";
        fs::create_directories(root + "/Contents/Linux");
        for (auto const& d : { m_dataHome, m_dataHome + "/brelm", Folder(), root, root + "/Contents",
                               root + "/Contents/Linux" })
            chmod(d.c_str(), 0700);
        std::string const body = !plist.empty() ? plist
            : "<key>CFBundleName</key><string>" + bundle + "</string><key>CFBundleExecutable</key><string>" + probe
                + "</string><key>BrelmPlugin</key><integer>1</integer>";
        std::ofstream(root + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body << "</dict></plist>\n";
        std::string const so = root + "/Contents/Linux/" + probe + ".so";
        fs::copy_file(std::string(BRELM_PROBE_DIR) + "/" + probe + ".so", so, fs::copy_options::overwrite_existing);
        chmod((root + "/Contents/Info.plist").c_str(), 0600);
        chmod(so.c_str(), 0700);
        return so;
    }

    // The loaded probe's control block (after PlInit), found through the loader.
    static ProbeControlRec* Control(std::string const& so)
    {
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        return h ? static_cast<ProbeControlRec*>(dlsym(h, "ProbeControl")) : nullptr;
    }

    // The n-th service object a loaded probe was given.
    static brelm_api* Api(std::string const& so, int n)
    {
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto f = h ? reinterpret_cast<brelm_api* (*)(int)>(dlsym(h, "ProbeApi")) : nullptr;
        return f ? f(n) : nullptr;
    }

    std::vector<std::string> ProbeLog() const
    {
        std::ifstream in(m_home.Path("probe.log"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    void ClearProbeLog() const { std::ofstream(m_home.Path("probe.log"), std::ios::trunc); }

    // The lines of the probe log that start with prefix.
    std::vector<std::string> ProbeLines(std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (auto const& l : ProbeLog())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    static plugins::PlRefconsRec* Table(WindowRef window)
    {
        Handle h = CwGetPiRefcons(window);
        return h ? reinterpret_cast<plugins::PlRefconsRec*>(*h) : nullptr;
    }
};

class PlFixture : public PlFixtureOf<CwFixture> { };

// One chat window connected to the test world, its log open, and plugins loaded the way start-up
// loads them: after the window exists.
class PlTalk : public PlFixtureOf<CwTalkFixture> {
protected:
    void Load()
    {
        ASSERT_EQ(plugins::PlInit(), noErr);
        CwSetPluginRefs(m_window);
        ClearProbeLog();
    }
};
