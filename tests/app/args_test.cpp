// The command line: the painted screen's size for --desktop, and what is refused.

#include "app/ma_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the list by value, since the parser gets writable pointers into these strings.
bool Parse(std::vector<std::string> args, MaOptionsRec* out)
{
    // The program's name goes in before any pointer is taken, as an insertion may move the
    // strings.
    args.insert(args.begin(), "brelm");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return MaParseArgs(int(argv.size()), argv.data(), out);
}

TEST(ArgsTest, DesktopTakesAnOptionalSizeAndRefusesWhatCannotBe)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int16_t width;
        int16_t height;
        char const* url;
    };
    // The word after --desktop may be a size or already the URL, and without a size 1280 by 800
    // stands. A width of 99999 would not fit the 16-bit field, so it must be refused rather than
    // cut.
    Case const cases[] = {
        { {}, true, 1280, 800, "" },
        { { "--desktop" }, true, 1280, 800, "" },
        { { "--desktop", "1600x1000" }, true, 1600, 1000, "" },
        { { "--desktop", "brelm://127.0.0.1:9" }, true, 1280, 800, "brelm://127.0.0.1:9" },
        { { "--desktop", "1024x768", "brelm://127.0.0.1:9" }, true, 1024, 768, "brelm://127.0.0.1:9" },
        { { "--desktop", "100x100" }, false, 0, 0, "" },
        { { "--desktop", "99999x800" }, false, 0, 0, "" },
        { { "--desktop", "--headless" }, false, 0, 0, "" },
    };
    for (Case const& c : cases) {
        // Calling back() on an empty list is undefined, so the first case gets a name of its own.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        MaOptionsRec o;
        ASSERT_EQ(Parse(c.args, &o), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(o.desktopSize.width, c.width);
        EXPECT_EQ(o.desktopSize.height, c.height);
        EXPECT_EQ(o.url, c.url);
    }
}

}
