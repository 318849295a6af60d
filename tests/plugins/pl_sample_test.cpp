// The real program, headless in a fresh home, with the sample plugin it installs on its first run:
// the plugin loads, takes its status space and draws the room's user count there, and the program
// quits cleanly; it shows the world's clock, and with a second program in the room the round trip
// of a peer channel between the two.

#include "support/peer_room.h"
#include "support/program_prefs.h"
#include "support/program_runs.h"
#include "support/temp_home.h"
#include "support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <png.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with args in home while the world answers it; its exit status.
int RunWithWorld(testsupport::TempHome const& home, std::vector<std::string> const& args,
    testsupport::TestWorld& world, std::string const& errPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(errPath.c_str(), "w", stderr);
        (void)f;
        if (chdir(home.Root().c_str()) != 0)
            _exit(126);
        setenv("BRELM_WEB_BASE", "http://127.0.0.1:1", 1);
        setenv("BRELM_COMMUNITY", "none", 1);
        std::string program = std::string(BRELM_BINARY_DIR) + "/brelm";
        std::vector<char*> argv { program.data() };
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        world.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

TEST(PlSampleProgram, TheSampleLoadsAndShowsTheUserCountInTheStatusBar)
{
    testsupport::TempHome home;
    testsupport::WritePrefsWithoutAutoConnect();
    testsupport::TestWorld world;
    ASSERT_TRUE(world.ok());
    world.ServeLogon(testsupport::WorldSiteRec {});
    // The load is logged; the count is only drawn, so the run gives the log-on time to finish.
    std::ofstream(home.Path("s")) << "wait-log Loaded Status Sample\nsleep 1500\nscreenshot out.png\nquit\n";
    std::string const err = home.Path("stderr");
    int status = RunWithWorld(home, { "--headless", "--script", "s", "brelm://" + world.Address() + "/" }, world, err);
    EXPECT_EQ(status, 0) << ReadAll(err);
    // The run that made the plugins folder put the sample there.
    EXPECT_EQ(access(home.Path("data/brelm/plugins/status.bundle/Contents/Info.plist").c_str(), R_OK), 0);

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, home.Path("out.png").c_str())) << ReadAll(err);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    // The sample's box: its light fill, framed, with dark text inside.
    int fill = 0, top = -1, bottom = -1, left = -1, right = -1;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t const* p = &rgb[(y * image.width + x) * 3];
            if (p[0] == 232 && p[1] == 232 && p[2] == 224) {
                ++fill;
                if (top < 0)
                    top = int(y), left = int(x);
                bottom = int(y);
                right = std::max(right, int(x));
            }
        }
    ASSERT_GT(fill, 78 * 6) << "no status box";
    EXPECT_GE(right - left, 70);
    int dark = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            uint8_t const* p = &rgb[(size_t(y) * image.width + size_t(x)) * 3];
            dark += p[0] < 80 && p[1] < 80 && p[2] < 80;
        }
    EXPECT_GT(dark, 10) << "no count drawn in the box";
}

namespace {

// The sample's box in a screenshot: its bounds (by its light fill) and the columns its dark text
// spans. The pixels of the box are kept, to tell two pictures apart.
struct SampleBoxRec {
    bool found = false;
    int left = -1, right = -1, top = -1, bottom = -1;
    int textLeft = -1, textRight = -1;
    std::vector<uint8_t> pixels;
};

SampleBoxRec ReadSampleBox(std::string const& path)
{
    SampleBoxRec box;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return box;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return box;
    auto at = [&](int x, int y) { return &rgb[(size_t(y) * image.width + size_t(x)) * 3]; };
    int fill = 0;
    for (int y = 0; y < int(image.height); ++y)
        for (int x = 0; x < int(image.width); ++x) {
            uint8_t const* p = at(x, y);
            if (p[0] == 232 && p[1] == 232 && p[2] == 224) {
                ++fill;
                if (box.top < 0)
                    box.top = y, box.left = x;
                box.bottom = y;
                box.right = std::max(box.right, x);
            }
        }
    if (fill < 6 * 78)
        return box;
    box.found = true;
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            uint8_t const* p = at(x, y);
            box.pixels.insert(box.pixels.end(), p, p + 3);
            if (p[0] < 80 && p[1] < 80 && p[2] < 80) {
                box.textLeft = box.textLeft < 0 ? x : std::min(box.textLeft, x);
                box.textRight = std::max(box.textRight, x);
            }
        }
    return box;
}

std::vector<uint8_t> Text(char const* s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s) + 1);
}

}

TEST(PlSampleProgram, TheSampleShowsTheWorldsClockAndKeepsItRunning)
{
    testsupport::TempHome home;
    testsupport::WritePrefsWithoutAutoConnect();
    testsupport::PeerRoomWorld w;
    ASSERT_TRUE(w.ok());
    w.peer->SetPostReplies("clock", { { 0, Text("12:34:56") } });
    // Two pictures a few seconds apart: the program draws nothing new meanwhile, the clock does.
    std::ofstream(home.Path("s")) << "wait-log World clock: 12:34:56\nsleep 1200\nscreenshot a.png\nsleep 2200\n"
                                     "screenshot b.png\nquit\n";
    testsupport::ProgramRunRec run { home.Root(),
        { "--headless", "--wait-ms", "20000", "--script", "s", "brelm://" + w.world.Address() + "/" }, {} };
    std::vector<int> const status = testsupport::RunPrograms({ run }, [&] { w.Step(); });
    std::string const err = testsupport::ReadWholeFile(home.Path("stderr"));
    ASSERT_EQ(status[0], 0) << err;
    // It asked with the post "clock", without data, once (the next question is half a minute on).
    ASSERT_EQ(w.peer->Posts().size(), 1u);
    EXPECT_EQ(w.peer->Posts()[0].name, "clock");
    EXPECT_TRUE(w.peer->Posts()[0].data.empty());

    SampleBoxRec const a = ReadSampleBox(home.Path("a.png"));
    SampleBoxRec const b = ReadSampleBox(home.Path("b.png"));
    ASSERT_TRUE(a.found && b.found) << "no status box";
    // "1 user" alone spans some 30 pixels; with the clock beside it, over twice that.
    EXPECT_GT(a.textRight - a.textLeft, 70) << "no clock in the box";
    EXPECT_LE(a.textRight, a.right);
    EXPECT_TRUE(a.pixels != b.pixels) << "the clock stood still";
}

TEST(PlSampleProgram, TwoSamplesInOneRoomOpenAChannelAndShowTheRoundTrip)
{
    testsupport::TempHome first("brelm-sample-a");
    testsupport::WritePrefsWithoutAutoConnect();
    testsupport::TempHome second("brelm-sample-b");
    testsupport::WritePrefsWithoutAutoConnect();
    testsupport::PeerRoomWorld w;
    ASSERT_TRUE(w.ok());
    w.peer->SetPostReplies("clock", { { 0, Text("08:00:00") } });
    std::vector<testsupport::ProgramRunRec> runs;
    for (testsupport::TempHome const* home : { &first, &second }) {
        // The picture soon after the first round trip, while the other program is surely there
        // (its leaving takes the round trip off); then each stays while the other measures too.
        std::ofstream(home->Path("s")) << "wait-log Round trip to\nsleep 800\nscreenshot rtt.png\nsleep 6000\nquit\n";
        runs.push_back({ home->Root(),
            { "--headless", "--wait-ms", "30000", "--script", "s", "brelm://" + w.world.Address() + "/" }, {} });
    }
    std::vector<int> const status = testsupport::RunPrograms(runs, [&] { w.Step(); });
    EXPECT_EQ(status[0], 0) << testsupport::ReadWholeFile(first.Path("stderr"));
    EXPECT_EQ(status[1], 0) << testsupport::ReadWholeFile(second.Path("stderr"));
    // One side asked, the lower id of the two, and the other accepted.
    ASSERT_GE(w.DataOfType("DVBR_ReqPeer"), 1u);
    EXPECT_EQ(w.DataOfType("DVBR_PeerAcpt"), 1u);
    EXPECT_EQ(w.DataOfType("DVBR_PeerRejct"), 0u);
    for (testsupport::WorldDataRec const& d : w.peer->Data()) {
        if (d.type == "DVBR_ReqPeer") {
            ASSERT_EQ(d.recipients.size(), 1u);
            EXPECT_LT(w.world.UserID(d.client), d.recipients[0]);
        }
    }
    // Both boxes show the clock and the round trip: wider than the clock alone.
    for (testsupport::TempHome const* home : { &first, &second }) {
        SampleBoxRec const box = ReadSampleBox(home->Path("rtt.png"));
        ASSERT_TRUE(box.found) << home->Root();
        EXPECT_GT(box.textRight - box.textLeft, 120) << "no round trip in the box";
    }
}
