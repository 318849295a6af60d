// Pictures another program copied, read from the X clipboard: a separate process owns CLIPBOARD on
// a virtual display and answers (or does not) as real programs do; the program's reader, its SDL
// backend's scrap and the prop editor's paste take what it offers.

#include "net/ca_cache.h"
#include "platform/backend/backend.h"
#include "platform/backend/sdl/sdl_x11_clipboard.h"
#include "platform/qd/qd.h"
#include "platform/textedit/scrap.h"
#include "platform/textedit/textedit.h"
#include "props/pe_editor.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"
#include "support/clipboard_owner.h"
#include "support/picture_files.h"
#include "support/temp_home.h"
#include "support/virtual_display.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using platform::X11ClipboardRead;
using platform::X11ClipboardReader;
using testsupport::OwnerAnswer;
using testsupport::ClipboardOwner;
using testsupport::OwnerSpec;

std::string AsString(Bytes const& b) { return std::string(b.begin(), b.end()); }

// An RGBA picture whose every pixel differs from its neighbours (so it hardly compresses).
Bytes PatternPng(int width, int height)
{
    Bytes rgba(size_t(width) * size_t(height) * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        rgba[i] = uint8_t(seed >> 24);
        rgba[i + 1] = uint8_t(seed >> 16);
        rgba[i + 2] = uint8_t(seed >> 8);
        rgba[i + 3] = 255;
    }
    testsupport::PngSpec spec { width, height, PNG_COLOR_TYPE_RGBA, 8, false, rgba, {}, {} };
    return testsupport::EncodePNG(spec);
}

Bytes OpaquePng(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    Bytes rgb;
    for (int i = 0; i < width * height; ++i)
        rgb.insert(rgb.end(), { r, g, b });
    testsupport::PngSpec spec { width, height, PNG_COLOR_TYPE_RGB, 8, false, rgb, {}, {} };
    return testsupport::EncodePNG(spec);
}

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (m_display.name().empty())
            GTEST_SKIP() << "no X display: Xvfb did not start";
    }
    // The platform on the SDL backend, on the virtual display.
    void StartPlatform()
    {
        m_home.Set("DISPLAY", m_display.name());
        m_home.Set("SDL_VIDEODRIVER", "x11");
        ASSERT_EQ(platform::InitPlatform(platform::BackendKind::Sdl, { { 640, 480 } }), noErr);
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started)
            platform::ShutdownPlatform();
    }

    static std::string ScrapFlavor(ScrapFlavorType type, OSStatus* status)
    {
        ScrapRef scrap = nullptr;
        EXPECT_EQ(GetCurrentScrap(&scrap), noErr);
        int32_t size = 0;
        *status = GetScrapFlavorSize(scrap, type, &size);
        if (*status != noErr)
            return {};
        std::string bytes(size_t(size), '\0');
        *status = GetScrapFlavorData(scrap, type, &size, bytes.data());
        bytes.resize(size_t(size));
        return bytes;
    }
    static void PutScrap(ScrapFlavorType type, std::string const& bytes)
    {
        ScrapRef scrap = nullptr;
        ASSERT_EQ(GetCurrentScrap(&scrap), noErr);
        ASSERT_EQ(PutScrapFlavor(scrap, type, 0, int32_t(bytes.size()), bytes.data()), noErr);
    }

    testsupport::VirtualDisplay m_display;
    testsupport::TempHome m_home { "brelm-clip" };
    bool m_started { false };
};

// What the reader makes of each kind of answer, with a short wait and a small cap.
TEST_F(X11ClipboardTest, ReaderTakesWholeAndPieceByPieceRepliesAndRefusesTheRest)
{
    std::string const small = AsString(PatternPng(20, 12));
    std::string const large = AsString(PatternPng(150, 120)); // Far over one piece.
    ASSERT_GT(large.size(), 40000u);
    std::string overCap = AsString(PatternPng(300, 300));
    ASSERT_GT(overCap.size(), 200000u);
    struct Case {
        char const* name;
        std::optional<OwnerSpec> owner; // None: no program owns the clipboard.
        X11ClipboardRead expected;
        std::string const* got;
    } const cases[] = {
        { "no owner", std::nullopt, X11ClipboardRead::Empty, nullptr },
        { "whole", OwnerSpec { OwnerAnswer::Whole, small }, X11ClipboardRead::Got, &small },
        { "refused", OwnerSpec { OwnerAnswer::Refuse, small }, X11ClipboardRead::Refused, nullptr },
        { "silent", OwnerSpec { OwnerAnswer::Silent, small }, X11ClipboardRead::TimedOut, nullptr },
        { "pieces", OwnerSpec { OwnerAnswer::Pieces, large, 8192 }, X11ClipboardRead::Got, &large },
        { "pieces that stop part way", OwnerSpec { OwnerAnswer::Pieces, large, 8192, 0, 2 }, X11ClipboardRead::TimedOut,
            nullptr },
        { "whole over the cap", OwnerSpec { OwnerAnswer::Whole, overCap }, X11ClipboardRead::TooLarge, nullptr },
        { "bound over the cap", OwnerSpec { OwnerAnswer::Pieces, overCap, 8192, 0, 0 }, X11ClipboardRead::TooLarge,
            nullptr }, // Refused on the bound alone: no piece ever comes.
        { "pieces past a false bound", OwnerSpec { OwnerAnswer::Pieces, overCap, 8192, 1000 }, X11ClipboardRead::TooLarge,
            nullptr },
        { "not a PNG", OwnerSpec { OwnerAnswer::Whole, "GIF89a and the rest" }, X11ClipboardRead::NotPng, nullptr },
        { "pieces, not a PNG", OwnerSpec { OwnerAnswer::Pieces, std::string(20000, 'x'), 4096 }, X11ClipboardRead::NotPng,
            nullptr },
        { "whole after all that", OwnerSpec { OwnerAnswer::Whole, small }, X11ClipboardRead::Got, &small },
    };
    X11ClipboardReader reader(platform::X11ClipboardLimitsRec { .waitMs = 400, .maxBytes = 200000 });
    ASSERT_TRUE(reader.Open(m_display.name().c_str()));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ClipboardOwner> owner;
        if (c.owner) {
            owner.emplace(m_display.name(), *c.owner);
            ASSERT_TRUE(owner->ready());
        }
        std::string png = "left alone";
        X11ClipboardRead const result = reader.ReadPng(&png);
        EXPECT_EQ(result, c.expected) << X11ClipboardReader::Describe(result);
        std::string const& want = c.got ? *c.got : std::string("left alone");
        EXPECT_TRUE(png == want) << png.size() << " bytes, not the " << want.size() << " expected";
    }

    // An answer that comes after the reader gave up is never taken for the next request's.
    ClipboardOwner late(m_display.name(), OwnerSpec { .answer = OwnerAnswer::LateOnce, .bytes = small, .lateMs = 700 });
    ASSERT_TRUE(late.ready());
    std::string png = "left alone";
    EXPECT_EQ(reader.ReadPng(&png), X11ClipboardRead::TimedOut);
    EXPECT_EQ(reader.ReadPng(&png), X11ClipboardRead::TimedOut);
    EXPECT_EQ(png, "left alone");
}

// The scrap on the SDL backend: a picture another program copied is its picture flavour; what
// cannot be taken is logged and leaves the scrap as it was; the program's own text still goes
// through the desktop, and a paste while it holds the clipboard is answered at once.
TEST_F(X11ClipboardTest, ScrapTakesAnotherProgramsPictureAndKeepsItsOwnOnABadOne)
{
    StartPlatform();
    OSStatus status = noErr;

    ASSERT_EQ(ClearCurrentScrap(), noErr);
    PutScrap(FourCC("TEXT"), "ours\r");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ScrapFlavor(kScrapPictureFlavor, &status), "");
    EXPECT_EQ(status, noTypeErr);
    EXPECT_EQ(ScrapFlavor(FourCC("TEXT"), &status), "ours\r");
    std::string desktop;
    ASSERT_TRUE(platform::CurrentBackend()->GetClipboardText(&desktop));
    EXPECT_EQ(desktop, "ours\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // Our own window answered in time.

    std::string const png = AsString(PatternPng(30, 20));
    {
        ClipboardOwner owner(m_display.name(), OwnerSpec { OwnerAnswer::Whole, png });
        ASSERT_TRUE(owner.ready());
        EXPECT_EQ(ScrapFlavor(kScrapPictureFlavor, &status), png);
        EXPECT_EQ(status, noErr);
        EXPECT_EQ(ScrapFlavor(FourCC("TEXT"), &status), ""); // Copied before the picture: gone.
        EXPECT_EQ(status, noTypeErr);
    }
    {
        // A program offering text with its picture: the two stand side by side.
        ClipboardOwner owner(m_display.name(), OwnerSpec { .answer = OwnerAnswer::Whole, .bytes = png, .text = "both" });
        ASSERT_TRUE(owner.ready());
        EXPECT_EQ(ScrapFlavor(kScrapPictureFlavor, &status), png);
        EXPECT_EQ(ScrapFlavor(FourCC("TEXT"), &status), "both");
    }

    std::string const own = AsString(OpaquePng(4, 4, 1, 2, 3));
    ASSERT_EQ(ClearCurrentScrap(), noErr);
    PutScrap(kScrapPictureFlavor, own);
    struct Bad {
        OwnerSpec owner;
        char const* logged;
    } const bad[] = {
        { OwnerSpec { OwnerAnswer::Whole, "not a picture at all" }, "not a PNG file" },
        { OwnerSpec { OwnerAnswer::Silent, png }, "did not answer in time" },
    };
    for (Bad const& b : bad) {
        SCOPED_TRACE(b.logged);
        ClipboardOwner owner(m_display.name(), b.owner);
        ASSERT_TRUE(owner.ready());
        testing::internal::CaptureStderr();
        EXPECT_EQ(ScrapFlavor(kScrapPictureFlavor, &status), own);
        std::string const log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(b.logged), std::string::npos) << log;
    }
}

// Paste in the prop editor on the SDL backend: the picture another program copied floats on the
// canvas, scaled to fit and centred.
TEST_F(X11ClipboardTest, PropEditorPastesAPictureAnotherProgramCopied)
{
    StartPlatform();
    ASSERT_EQ(platform::LoadAppResources(), noErr);
    gGryClrTbl = GetCTable(128);
    maPrefs = new PrefsCls();
    maPrefs->settings.propEditorPos = Point { 60, 40 };
    gWinTracking = new WinTrackingCls();
    ASSERT_EQ(CaInit(), noErr);
    ASSERT_EQ(PmInit(), noErr);
    WindowRef w = props::PeOpen(nullptr, true);
    ASSERT_NE(w, nullptr);
    props::PeInfoHdl r = props::PeRecordOf(w);

    ClipboardOwner owner(m_display.name(), OwnerSpec { OwnerAnswer::Whole, AsString(OpaquePng(320, 200, 200, 100, 50)) });
    ASSERT_TRUE(owner.ready());
    props::PePaste(w);
    ASSERT_NE((*r)->selection, nullptr);
    Rect const box = (**(*r)->selection).rgnBBox;
    EXPECT_EQ(box.top, 30);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.bottom, 130);
    EXPECT_EQ(box.right, 160);
    props::PeSetTool(r, props::kPePencil); // Merges the floating picture into the prop.
    PixMapHandle image = GetGWorldPixMap((*r)->image);
    PixMapHandle mask = GetGWorldPixMap((*r)->mask);
    auto pixel = [&](int h, int v) {
        auto const* p = reinterpret_cast<uint8_t const*>((**image).baseAddr + v * ((**image).rowBytes & 0x3FFF)) + h * 4;
        return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; // A, R, G, B in memory.
    };
    auto opacity = [&](int h, int v) { return uint8_t((**mask).baseAddr[v * ((**mask).rowBytes & 0x3FFF) + h]); };
    EXPECT_EQ(pixel(80, 80), 0xC86432u);
    EXPECT_EQ(opacity(80, 80), 255);
    EXPECT_EQ(opacity(80, 20), 0);

    props::PeClose(w);
    PmTerminate();
    CaTerminate();
    delete gWinTracking;
    gWinTracking = nullptr;
    delete maPrefs;
    maPrefs = nullptr;
    DisposeCTable(gGryClrTbl);
    gGryClrTbl = nullptr;
}

}
