// The scrap's text is the desktop's clipboard: Mac Roman and CR line ends inside, UTF-8 and LF on
// the desktop. The headless backend's clipboard stands in for the desktop's.

#include "support/headless_screen.h"

#include "platform/backend/backend.h"
#include "platform/textedit/textedit.h"

#include <gtest/gtest.h>

namespace {

// Each row is converted both ways, so a pair belongs here only if nothing is lost in either
// direction. Conversions that lose something are checked after the loop.
TEST(ScrapTextTest, ConvertsCharactersAndLineEndsAtTheEdge)
{
    struct Case {
        char const* name;
        std::string roman;
        std::string utf8;
    } const cases[] = {
        { "plain", "brelm://127.0.0.1:12005/3", "brelm://127.0.0.1:12005/3" },
        { "accents and symbols", "caf\x8E \xA5 \xDB", "caf\xC3\xA9 \xE2\x80\xA2 \xE2\x82\xAC" },
        { "line ends", "one\rtwo\r", "one\ntwo\n" },
        { "empty", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ScrapTextToUtf8(c.roman), c.utf8);
        EXPECT_EQ(platform::ScrapTextFromUtf8(c.utf8), c.roman);
    }
    // From the desktop: CR LF is one line end; what Mac Roman lacks becomes '?'.
    EXPECT_EQ(platform::ScrapTextFromUtf8("a\r\nb"), "a\rb");
    // The bytes E4 B8 AD are a single character, so one '?' comes out and not three.
    EXPECT_EQ(platform::ScrapTextFromUtf8("\xE4\xB8\xAD x"), "? x");
}

class ScrapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(screen.ok());
        ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
        ASSERT_EQ(ClearCurrentScrap(), noErr);
    }
    std::string ScrapText()
    {
        int32_t size = 0;
        if (GetScrapFlavorSize(scrap, FourCC("TEXT"), &size) != noErr)
            return "<none>";
        std::string s(size_t(size), '\0');
        EXPECT_EQ(GetScrapFlavorData(scrap, FourCC("TEXT"), &size, s.data()), noErr);
        s.resize(size_t(size));
        return s;
    }
    HeadlessScreen screen { 320, 240 };
    ScrapRef scrap {};
};

TEST_F(ScrapTest, TextPutOnTheScrapReachesTheDesktopAndComesBack)
{
    std::string const roman = "caf\x8E\rline two";
    ASSERT_EQ(PutScrapFlavor(scrap, FourCC("TEXT"), 0, int32_t(roman.size()), roman.data()), noErr);
    std::string desktop;
    ASSERT_TRUE(platform::CurrentBackend()->GetClipboardText(&desktop));
    // Read from the backend and not through the scrap: 8E has become C3 A9, and CR has become LF.
    EXPECT_EQ(desktop, "caf\xC3\xA9\nline two");
    EXPECT_EQ(ScrapText(), roman);
}

TEST_F(ScrapTest, TextAnotherProgramCopiedReplacesTheWholeScrap)
{
    std::string const own = "ours";
    ASSERT_EQ(PutScrapFlavor(scrap, FourCC("TEXT"), 0, 4, own.data()), noErr);
    ASSERT_EQ(PutScrapFlavor(scrap, FourCC("PICT"), 0, 3, "pic"), noErr);
    // Writing straight to the backend goes round the scrap calls, as another program's copy would.
    platform::CurrentBackend()->SetClipboardText("brelm://127.0.0.1:12005/\xE2\x80\xA2");
    EXPECT_EQ(ScrapText(), "brelm://127.0.0.1:12005/\xA5");
    int32_t size = 0;
    // The desktop offered only text, yet the picture is gone too: old flavors must not survive
    // beside new text.
    EXPECT_EQ(GetScrapFlavorSize(scrap, FourCC("PICT"), &size), noTypeErr);
}

TEST_F(ScrapTest, AClearedScrapStaysEmptyWhileTheDesktopKeepsOurOldText)
{
    std::string const own = "old";
    ASSERT_EQ(PutScrapFlavor(scrap, FourCC("TEXT"), 0, 3, own.data()), noErr);
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    // If the scrap took the desktop's text as news here, "old" would come back after the clear.
    EXPECT_EQ(ScrapText(), "<none>");
}

}
