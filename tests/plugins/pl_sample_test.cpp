// The real program, headless in a fresh home, with the sample plugin it installs on its first run:
// the plugin loads, takes its status space and draws the room's user count there, and the program
// quits cleanly.

#include "support/program_prefs.h"
#include "support/temp_home.h"
#include "support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
