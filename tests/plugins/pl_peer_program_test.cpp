// Two runs of the real program, headless, each with the transfer probe in a home of its own, in
// one room of the test world: the probes open a peer channel through the world (request, accept,
// the address handshake) and one sends the other a 64 KiB message over UDP, which must arrive
// whole. Without the world's relay no channel is ever made, and both runs end with their
// script's failure instead of waiting on.

#include "support/peer_room.h"
#include "support/program_prefs.h"
#include "support/program_runs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using testsupport::ProgramRunRec;

constexpr uint32_t kSize = 65536;

// The probe's message and its hash, made as the probe makes them.
std::string Message()
{
    std::string m(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i)
        m[i] = char(uint8_t(i * 31 + (i >> 9) + 7));
    return m;
}

uint32_t Fnv1a(std::string const& bytes)
{
    uint32_t h = 2166136261u;
    for (char c : bytes)
        h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

// A home whose plugins folder holds the transfer probe alone (the folder is there already, so the
// program installs none of its own) and whose preferences do not connect on their own.
class ProbeHome {
public:
    explicit ProbeHome(char const* prefix)
        : m_home(prefix)
    {
        namespace fs = std::filesystem;
        testsupport::WritePrefsWithoutAutoConnect();
        std::string const plugins = m_home.Path("data/brelm/plugins");
        std::string const bundle = plugins + "/transfer.bundle";
        fs::create_directories(bundle + "/Contents/Linux");
        for (auto const& d : { m_home.Path("data"), m_home.Path("data/brelm"), plugins, bundle, bundle + "/Contents",
                 bundle + "/Contents/Linux" })
            chmod(d.c_str(), 0700);
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>transfer</string><key>CFBundleExecutable</key>"
               "<string>probe_transfer</string><key>BrelmPlugin</key><integer>1</integer></dict></plist>\n";
        std::string const so = bundle + "/Contents/Linux/probe_transfer.so";
        fs::copy_file(std::string(BRELM_PROBE_DIR) + "/probe_transfer.so", so, fs::copy_options::overwrite_existing);
        chmod((bundle + "/Contents/Info.plist").c_str(), 0600);
        chmod(so.c_str(), 0700);
    }

    std::string Path(std::string const& below) const { return m_home.Path(below); }

    ProgramRunRec Run(std::string const& script, std::string const& world, bool asker, int waitMs) const
    {
        std::ofstream(Path("script")) << script;
        return ProgramRunRec { m_home.Root(),
            { "--headless", "--wait-ms", std::to_string(waitMs), "--script", "script", "brelm://" + world + "/" },
            { { "BRELM_PROBE_ASK", asker ? "1" : "0" }, { "BRELM_PROBE_SIZE", std::to_string(kSize) },
                { "BRELM_PROBE_OUT", Path("received.bin") } } };
    }

    std::string Err() const { return testsupport::ReadWholeFile(Path("stderr")); }

private:
    testsupport::TempHome m_home;
};

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(v));
    return text;
}

}

TEST(PlPeerProgram, TwoProgramsSendA64KiBMessageOverAPeerChannel)
{
    ProbeHome sender("brelm-peer-send");
    ProbeHome receiver("brelm-peer-recv");
    testsupport::PeerRoomWorld w;
    ASSERT_TRUE(w.ok());
    std::string const message = Message();
    std::string const sum = std::to_string(kSize) + " bytes, checksum " + Hex(Fnv1a(message));
    // The receiver stays a little after its message, while its acknowledgement goes out.
    std::vector<ProgramRunRec> runs {
        sender.Run("wait-log probe: the peer has " + sum + "\nquit\n", w.world.Address(), true, 30000),
        receiver.Run("wait-log probe: received " + sum + "\nsleep 2000\nquit\n", w.world.Address(), false, 30000),
    };
    std::vector<int> const statuses = testsupport::RunPrograms(runs, [&] { w.Step(); });
    EXPECT_EQ(statuses[0], 0) << sender.Err();
    EXPECT_EQ(statuses[1], 0) << receiver.Err();
    // Byte for byte, as sent.
    std::string const got = testsupport::ReadWholeFile(receiver.Path("received.bin"));
    EXPECT_EQ(got.size(), message.size());
    EXPECT_TRUE(got == message) << "the message arrived changed";
    // The channel was agreed through the world, and each side learnt its address from it.
    EXPECT_GE(w.DataOfType("DVBR_ReqPeer"), 1u);
    EXPECT_GE(w.DataOfType("DVBR_PeerAcpt"), 1u);
    EXPECT_EQ(w.DataOfType("DVBR_PeerRejct"), 0u);
    EXPECT_GE(w.peer->Pings(), 2);
}

TEST(PlPeerProgram, NoChannelEndsBothRunsWithTheirScriptsFailure)
{
    ProbeHome sender("brelm-peer-send");
    ProbeHome receiver("brelm-peer-recv");
    testsupport::PeerRoomWorld w;
    ASSERT_TRUE(w.ok());
    w.peer->SetRelay(false); // Requests reach nobody.
    std::string const sum = std::to_string(kSize) + " bytes, checksum " + Hex(Fnv1a(Message()));
    std::vector<ProgramRunRec> runs {
        sender.Run("wait-log probe: the peer has " + sum + "\nquit\n", w.world.Address(), true, 6000),
        receiver.Run("wait-log probe: received " + sum + "\nquit\n", w.world.Address(), false, 6000),
    };
    std::vector<int> const statuses = testsupport::RunPrograms(runs, [&] { w.Step(); });
    EXPECT_EQ(statuses[0], 1) << sender.Err();
    EXPECT_EQ(statuses[1], 1) << receiver.Err();
    EXPECT_NE(sender.Err().find("wait-log timed out"), std::string::npos) << sender.Err();
    // The sender did ask, a bounded number of times.
    size_t const asks = w.DataOfType("DVBR_ReqPeer");
    EXPECT_GE(asks, 1u);
    EXPECT_LE(asks, 4u);
    EXPECT_FALSE(std::filesystem::exists(receiver.Path("received.bin")));
}
