// Prop import: pictures made by the real encoders into props, and asset files made by a small
// writer here, read and converted, including damaged ones.

#include "props/pi_import.h"

#include "platform/event/event.h"
#include "platform/memory/memory.h"
#include "platform/qd/qd.h"
#include "platform/resource/resource.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "support/picture_files.h"
#include "support/headless_screen.h"
#include "support/temp_home.h"
#include "shell/cm_colors.h"
#include "shell/win_tracking.h"
#include "props/pm_store.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;
using props::AsAsset;

void PutLE32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutLE16(Bytes& out, int16_t v)
{
    out.push_back(uint8_t(uint16_t(v)));
    out.push_back(uint8_t(uint16_t(v) >> 8));
}

uint32_t Code(char const (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// An asset prop's data: header and coded pixels.
Bytes AssetProp(int16_t width, int16_t height, int16_t h, int16_t v, int16_t flags, Bytes const& coded)
{
    Bytes out;
    for (int16_t x : { width, height, h, v, int16_t(0), flags })
        PutLE16(out, x);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

struct AssetPropSpec {
    uint32_t id;
    uint32_t check;
    Bytes data;
};

// An asset file: header, the props' data, the favourites, then the map. Without fave or props
// their type is left out.
Bytes AssetFile(std::vector<AssetPropSpec> const& props, std::vector<std::pair<uint32_t, uint32_t>> const& faves,
    bool withFave = true, bool withProps = true, uint32_t dataBase = 16)
{
    Bytes data;
    std::vector<std::pair<uint32_t, uint32_t>> where; // Offset from the data base, length.
    for (AssetPropSpec const& p : props) {
        where.push_back({ uint32_t(data.size()), uint32_t(p.data.size()) });
        data.insert(data.end(), p.data.begin(), p.data.end());
    }
    uint32_t const favePos = 16 + uint32_t(data.size());
    Bytes faveData;
    for (auto const& [id, check] : faves) {
        PutLE32(faveData, id);
        PutLE32(faveData, check);
    }
    // The map: header, type list, reference list.
    std::vector<std::pair<uint32_t, std::pair<int32_t, int32_t>>> types;
    Bytes refs;
    auto ref = [&](uint32_t id, uint32_t offset, uint32_t length, uint32_t check) {
        PutLE32(refs, id);
        PutLE32(refs, 0);
        PutLE32(refs, offset);
        PutLE32(refs, length);
        for (int i = 0; i < 3; ++i)
            PutLE32(refs, 0);
        PutLE32(refs, check);
    };
    int32_t n = 0;
    if (withFave) {
        types.push_back({ Code("Fave"), { 1, n } });
        ref(128, favePos, uint32_t(faveData.size()), 0);
        ++n;
    }
    if (withProps) {
        types.push_back({ Code("Prop"), { int32_t(props.size()), n } });
        for (size_t i = 0; i < props.size(); ++i)
            ref(props[i].id, where[i].first + (16 - dataBase), where[i].second, props[i].check);
    }
    Bytes map;
    PutLE32(map, uint32_t(types.size()));
    PutLE32(map, 0);
    PutLE32(map, 0);
    PutLE32(map, 20);
    PutLE32(map, 20 + 12 * uint32_t(types.size()));
    for (auto const& [code, cr] : types) {
        PutLE32(map, code);
        PutLE32(map, uint32_t(cr.first));
        PutLE32(map, uint32_t(cr.second));
    }
    map.insert(map.end(), refs.begin(), refs.end());

    Bytes file;
    uint32_t const mapPos = favePos + uint32_t(faveData.size());
    PutLE32(file, dataBase);
    PutLE32(file, 0);
    PutLE32(file, mapPos);
    PutLE32(file, uint32_t(map.size()));
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), faveData.begin(), faveData.end());
    file.insert(file.end(), map.begin(), map.end());
    return file;
}

// A 2 x 2 prop: row 0 one transparent pixel then index 5; row 1 indices 7 and 9.
Bytes SmallProp(int16_t h = 0, int16_t v = 0, int16_t flags = 0)
{
    return AssetProp(2, 2, h, v, flags, { 0x11, 5, 0x02, 7, 9 });
}

class PiImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        maPrefs = new PrefsCls();
        for (int i = 0; i < 16; ++i)
            maPrefs->settings.installID[i] = uint8_t(0xA0 + i);
        // 3,600,000,000 seconds after 1904.
        platform::SetTestClock({ .unixSeconds = [] { return int64_t(3600000000u) - 2082844800; } });
    }
    void TearDown() override
    {
        platform::SetTestClock({});
        delete maPrefs;
        maPrefs = nullptr;
    }

    static Handle ToHandle(Bytes const& bytes)
    {
        Handle h = NewHandle(Size(bytes.size()));
        if (!bytes.empty())
            std::memcpy(*h, bytes.data(), bytes.size());
        return h;
    }

    // Decodes a host-order record into maps of its size; pixel and mask readers.
    struct Decoded {
        PmPropRec header {};
        PixMapHandle image = nullptr, mask = nullptr;
        ~Decoded()
        {
            if (image)
                DVF_DisposePixMap(image);
            if (mask)
                DVF_DisposePixMap(mask);
        }
        uint32_t Pixel(int x, int y) const
        {
            uint8_t const* p = reinterpret_cast<uint8_t const*>(GetPixBaseAddr(image)) + y * ((*image)->rowBytes & 0x3FFF) + x * 4;
            return uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        uint8_t Mask(int x, int y) const
        {
            return reinterpret_cast<uint8_t const*>(GetPixBaseAddr(mask))[y * ((*mask)->rowBytes & 0x3FFF) + x];
        }
    };
    static void Decode(Handle record, Decoded* d)
    {
        ASSERT_TRUE(PmReadHeader(record, &d->header));
        Rect size { 0, 0, d->header.height, d->header.width };
        ASSERT_EQ(DVF_CreatePixMap(&d->image, &size, nullptr, 32), noErr);
        ASSERT_EQ(DVF_CreatePixMap(&d->mask, &size, gGryClrTbl, 8), noErr);
        ASSERT_EQ(PmPropToPixmap(record, d->image, d->mask), noErr);
    }

    testsupport::TempHome m_home { "brelm-pi" };
};

TEST_F(PiImportTest, PicturesBecomeOnePropScaledAndCentred)
{
    struct Case {
        char const* name;
        int width, height;
        int16_t h, v, propWidth, propHeight;
    };
    Case const kCases[] = {
        { "wide, scaled down", 320, 200, 0, 30, 160, 100 },
        { "small, kept", 100, 50, 30, 55, 100, 50 },
        { "extreme shape", 1000, 1, 0, 80, 160, 1 },
        { "tall", 10, 400, 78, 0, 4, 160 },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        // Opaque RGB PNG: red left half, blue right half.
        testsupport::PngSpec spec { c.width, c.height, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {} };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                bool const left = x < c.width / 2;
                spec.rows.insert(spec.rows.end(), { uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255) });
            }
        Handle data = ToHandle(testsupport::EncodePNG(spec));
        Handle record = nullptr;
        char const* text = nullptr;
        ASSERT_EQ(props::PiImportPicture(data, &record, &text), noErr);
        DisposeHandle(data);
        Decoded d;
        Decode(record, &d);
        EXPECT_EQ(d.header.h, c.h);
        EXPECT_EQ(d.header.v, c.v);
        EXPECT_EQ(d.header.width, c.propWidth);
        EXPECT_EQ(d.header.height, c.propHeight);
        EXPECT_EQ(d.header.version, 3600000000u);
        EXPECT_EQ(d.header.flags, 0u);
        EXPECT_EQ(uint8_t((*record)[48]), 0xA0); // The importer's install identifier.
        EXPECT_EQ(uint8_t((*record)[63]), 0xAF);
        EXPECT_EQ(d.Mask(0, 0), 255);           // No mask: opaque.
        EXPECT_EQ(d.Pixel(0, 0), 0xFF0000u);
        EXPECT_EQ(d.Pixel(c.propWidth - 1, c.propHeight - 1), c.propWidth > 1 ? 0x0000FFu : 0xFF0000u);
        DisposeHandle(record);
    }
}

TEST_F(PiImportTest, TransparencyIsKeptJpegIsOpaqueGarbageIsRefused)
{
    // RGBA PNG: left column clear, the rest opaque green.
    testsupport::PngSpec spec { 4, 2, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {} };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            spec.rows.insert(spec.rows.end(), { 0, 200, 0, uint8_t(x == 0 ? 0 : 255) });
    Handle png = ToHandle(testsupport::EncodePNG(spec));
    Handle record = nullptr;
    char const* text = nullptr;
    ASSERT_EQ(props::PiImportPicture(png, &record, &text), noErr);
    {
        Decoded d;
        Decode(record, &d);
        EXPECT_EQ(d.Mask(0, 0), 0);
        EXPECT_EQ(d.Mask(1, 0), 255);
        EXPECT_EQ(d.Pixel(1, 1), 0x00C800u);
    }
    DisposeHandle(record);
    DisposeHandle(png);

    Bytes samples(8 * 8 * 3, 128);
    Handle jpeg = ToHandle(testsupport::EncodeJPEG(8, 8, 3, samples));
    ASSERT_EQ(props::PiImportPicture(jpeg, &record, &text), noErr);
    {
        Decoded d;
        Decode(record, &d);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(d.Mask(x, y), 255);
    }
    DisposeHandle(record);
    DisposeHandle(jpeg);

    for (Bytes const& bad : { Bytes {}, Bytes { 'G', 'I', 'F', '8' }, Bytes(100, 0x42) }) {
        Handle h = ToHandle(bad);
        EXPECT_NE(props::PiImportPicture(h, &record, &text), noErr);
        EXPECT_EQ(record, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "Could not load file");
        DisposeHandle(h);
    }
}

TEST_F(PiImportTest, AssetFavouritesInOrderByCheckValue)
{
    std::vector<AssetPropSpec> propsList = {
        { 10, 111, SmallProp(1) },
        { 20, 222, SmallProp(2) },
        { 20, 333, SmallProp(3) },
        { 30, 444, SmallProp(4) },
    };
    // 20/333 picks the second prop with id 20; 10/0 the first with id 10; 30/999 matches none.
    Bytes file = AssetFile(propsList, { { 20, 333 }, { 10, 0 }, { 30, 999 }, { 20, 222 } });
    AsAsset asset = nullptr;
    ASSERT_EQ(props::AsOpenBytes(file, &asset), noErr);
    ASSERT_EQ(props::AsNumProps(asset), 3);
    int16_t const expected[] = { 3, 1, 2 };
    for (int n = 0; n < 3; ++n) {
        props::AsPropRec const* p = props::AsGetProp(asset, n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->h, expected[n]);
        props::AsReleaseProp(asset, n);
    }
    EXPECT_EQ(props::AsGetProp(asset, 3), nullptr);
    EXPECT_EQ(props::AsGetProp(asset, -1), nullptr);
    props::AsClose(asset);

    AsAsset none = nullptr;
    EXPECT_EQ(props::AsOpenBytes(AssetFile(propsList, { { 10, 0 } }, false, true), &none), fnfErr);
    EXPECT_EQ(props::AsOpenBytes(AssetFile(propsList, { { 10, 0 } }, true, false), &none), fnfErr);
    EXPECT_EQ(none, nullptr);
}

TEST_F(PiImportTest, AssetPixelsDecodeThroughTheirRuns)
{
    props::AsPropRec prop { 2, 2, 0, 0, 0, 0, { 0x11, 5, 0x02, 7, 9 } };
    uint8_t image[44 * 44] = {}, mask[44 * 44];
    std::memset(mask, 0xEE, sizeof mask);
    props::piConvertProp(image, mask, prop);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 255);
    EXPECT_EQ(image[1], 5);
    EXPECT_EQ(mask[44], 255);
    EXPECT_EQ(image[44], 7);
    EXPECT_EQ(image[45], 9);
    EXPECT_EQ(mask[2], 0); // Cleared beyond the prop.
    prop.flags = 4;
    props::piConvertProp(image, mask, prop);
    EXPECT_EQ(mask[1], 116); // Translucent.

    // Larger than 44 a side, and runs past the data: nothing is written beyond the maps (ASan).
    props::AsPropRec big { 200, 200, 0, 0, 0, 0, Bytes(400, 0xFF) };
    props::piConvertProp(image, mask, big);
    EXPECT_EQ(mask[20], 255);
    EXPECT_EQ(mask[10], 0);
    props::AsPropRec zeros { 10, 10, 0, 0, 0, 0, Bytes(50, 0) };
    props::piConvertProp(image, mask, zeros); // Zero counts end with the data.
    EXPECT_EQ(mask[0], 0);
}

TEST_F(PiImportTest, AssetPropsConvertWithOffsetsAndFlags)
{
    struct Case {
        char const* name;
        int16_t h, v, flags;
        int16_t propH, propV;
        uint32_t propFlags;
    };
    Case const kCases[] = {
        { "v above 87", 0, 90, 0, 44, 88, 0 },
        { "h below -44", -50, 0, 2, 0, 44, kPmFlagHead },
        { "h at 87", 87, -44, 4, 131, 0, kPmFlagTranslucent },
        { "frame", 10, 20, 16 | 2 | 4, 54, 64, kPmFlagAnimated | kPmFlagHead | kPmFlagTranslucent },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        AsAsset asset = nullptr;
        ASSERT_EQ(props::AsOpenBytes(AssetFile({ { 1, 0, SmallProp(c.h, c.v, c.flags) } }, { { 1, 0 } }), &asset), noErr);
        Handle record = nullptr;
        ASSERT_EQ(props::piConvertToBrelm(asset, 0, &record), noErr);
        Decoded d;
        Decode(record, &d);
        EXPECT_EQ(d.header.h, c.propH);
        EXPECT_EQ(d.header.v, c.propV);
        EXPECT_EQ(d.header.width, 44);
        EXPECT_EQ(d.header.height, 44);
        EXPECT_EQ(d.header.flags, c.propFlags);
        EXPECT_EQ(d.header.version, 3600000000u);
        EXPECT_EQ(uint8_t((*record)[48]), 0xA0);
        // The colour of index 5 through the asset colour table; transparent stays clear.
        CTabHandle colours = GetCTable(1800);
        ASSERT_NE(colours, nullptr);
        RGBColor const five = (*colours)->ctTable[5].rgb;
        DisposeCTable(colours);
        EXPECT_EQ(d.Pixel(1, 0), uint32_t(five.red >> 8) << 16 | uint32_t(five.green >> 8) << 8 | (five.blue >> 8));
        EXPECT_EQ(d.Mask(0, 0), 0);
        EXPECT_EQ(d.Mask(1, 0), (c.flags & 4) ? 116 : 255);
        DisposeHandle(record);
        props::AsClose(asset);
    }
}

TEST_F(PiImportTest, DamagedAssetFilesAreRefusedOrKeepTheirOtherProps)
{
    std::vector<AssetPropSpec> propsList = { { 1, 0, SmallProp(1) }, { 2, 0, SmallProp(2) } };
    Bytes good = AssetFile(propsList, { { 1, 0 }, { 2, 0 } });
    AsAsset asset = nullptr;

    struct Case {
        char const* name;
        size_t offset;   // A little-endian word replaced, or the file cut at offset when cut.
        uint32_t value;
        bool cut;
        OSErr expect;
    };
    size_t const mapPos = size_t(good[8] | good[9] << 8 | good[10] << 16 | good[11] << 24);
    Case const kCases[] = {
        { "too short for its header", 10, 0, true, memFullErr },
        { "map past the file", 8, 0xFFFFFFF0u, false, memFullErr },
        { "map length wraps past the file", 12, 0xFFFFFFFFu, false, memFullErr },
        { "map too short", 12, 8, false, -1 },
        { "negative type count", mapPos, 0x80000000u, false, -1 },
        { "type list past the map", mapPos + 12, 0x7FFFFFF0u, false, fnfErr },
        { "reference list past the map", mapPos + 16, 0xFFFFFF00u, false, fnfErr },
        { "cut in the map", mapPos + 30, 0, true, memFullErr },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        if (c.cut) {
            bad.resize(c.offset);
        } else {
            for (int i = 0; i < 4; ++i)
                bad[c.offset + size_t(i)] = uint8_t(c.value >> (8 * i));
        }
        EXPECT_EQ(props::AsOpenBytes(bad, &asset), c.expect);
        EXPECT_EQ(asset, nullptr);
    }

    // A data base that would wrap to a good position in 32 bits lies past the file in 64.
    Bytes far = AssetFile(propsList, { { 1, 0 }, { 2, 0 } }, true, true, 0x7FFFFFF0u);
    ASSERT_EQ(props::AsOpenBytes(far, &asset), noErr);
    ASSERT_EQ(props::AsNumProps(asset), 2);
    EXPECT_EQ(props::AsGetProp(asset, 0), nullptr);
    EXPECT_EQ(props::AsGetProp(asset, 1), nullptr);
    props::AsClose(asset);

    // One prop's length past the end of the file: it keeps its place, gives nothing and -1 when
    // converted; the other still converts.
    Bytes longer = good;
    size_t const firstPropLength = mapPos + 20 + 2 * 12 + 32 + 12;
    for (int i = 0; i < 4; ++i)
        longer[firstPropLength + size_t(i)] = 0xFF;
    ASSERT_EQ(props::AsOpenBytes(longer, &asset), noErr);
    ASSERT_EQ(props::AsNumProps(asset), 2);
    EXPECT_EQ(props::AsGetProp(asset, 0), nullptr);
    Handle record = nullptr;
    EXPECT_EQ(props::piConvertToBrelm(asset, 0, &record), -1);
    EXPECT_EQ(record, nullptr);
    ASSERT_EQ(props::piConvertToBrelm(asset, 1, &record), noErr);
    DisposeHandle(record);
    props::AsClose(asset);

    EXPECT_EQ(props::AsOpen(m_home.Path("missing.ast"), &asset), fnfErr);
}


// ---- The import window ------------------------------------------------------------------------

TEST(PiLayout, ScrollRangeRoundsUpAndNeverGoesBelowZero)
{
    props::PiLayoutRec l = props::PiLayout(136, 324, 10);
    EXPECT_EQ(l.columns, 2);
    EXPECT_EQ(l.rows, 7);
    EXPECT_EQ(l.scrollMax, 0);               // 5 rows of 2 fit in 7.
    EXPECT_EQ(props::PiLayout(136, 88, 5).scrollMax, 1); // 3 rows (rounded up) in 2.
    EXPECT_EQ(props::PiLayout(136, 324, 0).scrollMax, 0);
    EXPECT_EQ(props::PiLayout(5, 10, 3).scrollMax, 3);   // No whole column: one a row.
}

std::vector<Handle> g_imported;
std::vector<uintptr_t> g_closed;
std::vector<std::string> g_logged;

class PiWindowTest : public PiImportTest {
protected:
    void SetUp() override
    {
        m_screen = std::make_unique<HeadlessScreen>(1024, 768);
        ASSERT_TRUE(m_screen->ok());
        PiImportTest::SetUp();
        gWinTracking = new WinTrackingCls();
        g_imported.clear();
        g_closed.clear();
        g_logged.clear();
        gPmLogError = [](char const* text) { g_logged.push_back(text); };
    }
    void TearDown() override
    {
        for (Handle h : g_imported)
            DisposeHandle(h);
        g_imported.clear();
        gPmLogError = nullptr;
        delete gWinTracking;
        gWinTracking = nullptr;
        PiImportTest::TearDown();
        m_screen.reset();
    }
    static void Imported(Handle record, uintptr_t refcon, int flag)
    {
        EXPECT_EQ(refcon, 77u);
        EXPECT_EQ(flag, 1);
        g_imported.push_back(record);
    }
    static void Closed(uintptr_t refcon) { g_closed.push_back(refcon); }

    std::string Write(std::string const& name, Bytes const& bytes)
    {
        std::string path = m_home.Path(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    std::unique_ptr<HeadlessScreen> m_screen;
};

TEST_F(PiWindowTest, AssetCellsClickIntoPropsAndDamagedOnesStayBlank)
{
    // Favourite 1 has its length past the file: its cell stays blank and a click gives -1.
    std::vector<AssetPropSpec> list = { { 1, 0, SmallProp(10, 20) }, { 2, 0, SmallProp(30, 40) }, { 3, 0, SmallProp(5, 6) } };
    Bytes file = AssetFile(list, { { 1, 0 }, { 2, 0 }, { 3, 0 } });
    size_t const mapPos = size_t(file[8] | file[9] << 8 | file[10] << 16 | file[11] << 24);
    size_t const secondLength = mapPos + 20 + 2 * 12 + 32 + 32 + 12;
    for (int i = 0; i < 4; ++i)
        file[secondLength + size_t(i)] = 0xFF;
    WindowRef window = props::PiOpenFile(nullptr, Imported, Closed, 77, Write("old.ast", file));
    ASSERT_NE(window, nullptr);
    props::PiInfoHdl r = props::PiRecordOf(window);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)->columns, 2);

    uint32_t const back = 0xFF000000u | uint32_t(CMVBackClr.red >> 8) << 16 | uint32_t(CMVBackClr.green >> 8) << 8
        | (CMVBackClr.blue >> 8);
    EXPECT_NE(HeadlessScreen::WindowPixel(window, 1, 0), back); // Index 5 drawn in cell 0.
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 44 + 1, 0), back); // Cell 1 blank.
    EXPECT_NE(HeadlessScreen::WindowPixel(window, 1, 44), back); // The third in its own cell.

    EXPECT_EQ(props::PiClick(r, Point { 10, 10 }), noErr);
    EXPECT_EQ(props::PiClick(r, Point { 10, 50 }), -1);
    EXPECT_EQ(props::PiClick(r, Point { 50, 10 }), noErr);
    EXPECT_EQ(props::PiClick(r, Point { 100, 10 }), -1); // An empty cell.
    ASSERT_EQ(g_imported.size(), 2u);
    PmPropRec first {}, third {};
    ASSERT_TRUE(PmReadHeader(g_imported[0], &first));
    ASSERT_TRUE(PmReadHeader(g_imported[1], &third));
    EXPECT_EQ(first.h, 10 + 44);
    EXPECT_EQ(third.h, 5 + 44);

    props::PiClose(window);
    EXPECT_EQ(g_closed, std::vector<uintptr_t> { 77 });
}

TEST_F(PiWindowTest, FilesArePicturesByContentElseAssetsElseRefused)
{
    testsupport::PngSpec spec { 20, 10, PNG_COLOR_TYPE_RGB, 8, false, Bytes(20 * 10 * 3, 90), {}, {} };
    EXPECT_EQ(props::PiOpenFile(nullptr, Imported, Closed, 77, Write("a.prp", testsupport::EncodePNG(spec))), nullptr);
    ASSERT_EQ(g_imported.size(), 1u); // A picture whatever its name: one prop, no window.
    EXPECT_TRUE(g_logged.empty());

    EXPECT_EQ(props::PiOpenFile(nullptr, Imported, Closed, 77, Write("b.png", Bytes(64, 7))), nullptr);
    EXPECT_EQ(props::PiOpenFile(nullptr, Imported, Closed, 77, m_home.Path("none.png")), nullptr);
    EXPECT_EQ(g_logged, (std::vector<std::string> { "Could not load file", "Importing image" }));
    EXPECT_EQ(g_imported.size(), 1u);
    EXPECT_TRUE(g_closed.empty());
}

TEST(PiLayout, GrowSizesFitTheCells)
{
    struct Case {
        char const* name;
        int16_t width, height, fitWidth, fitHeight;
    };
    Case const kCases[] = {
        { "larger", 250, 450, 231, 440 },
        { "the grow minimum", 100, 100, 99, 88 },
        { "on the grid", 187, 176, 187, 176 },
        { "below one cell", 10, 10, 55, 44 },
    };
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        Point fit = props::PiFitSize(c.width, c.height);
        EXPECT_EQ(fit.h, c.fitWidth);
        EXPECT_EQ(fit.v, c.fitHeight);
    }
}

// The grow box, driven through the event loop as a user drags it.
class PiGrowTest : public PiWindowTest {
protected:
    void SetUp() override
    {
        PiWindowTest::SetUp();
        std::vector<AssetPropSpec> list;
        std::vector<std::pair<uint32_t, uint32_t>> faves;
        for (uint32_t i = 1; i <= 12; ++i) {
            list.push_back({ i, 0, SmallProp() });
            faves.push_back({ i, 0 });
        }
        m_path = Write("twelve.ast", AssetFile(list, faves));
        std::string name = "The Brelm Prefs";
        if (StringHandle h = GetString(10550); h && (*h)[0])
            name.assign(reinterpret_cast<char*>(*h) + 1, (*h)[0]);
        m_prefsPath = m_home.Path("config/brelm/" + name);
    }

    // Opened, and its first update served, so that a grow's own update is what shows next.
    WindowRef OpenWindow()
    {
        WindowRef window = props::PiOpenFile(nullptr, Imported, Closed, 77, m_path);
        Pump();
        return window;
    }

    void Pump()
    {
        EventRecord e;
        for (int k = 0; k < 50 && GetNextEvent(everyEvent, &e); ++k) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    }

    // Drags the grow box by (dh, dv) and lets the window handle it and its update.
    void Grow(WindowRef window, int dh, int dv)
    {
        Rect box = HeadlessScreen::WindowBounds(window, kWindowGrowRgn);
        ASSERT_FALSE(EmptyRect(&box));
        Point from { int16_t((box.top + box.bottom) / 2), int16_t((box.left + box.right) / 2) };
        m_screen->Drag(from, Point { int16_t(from.v + dv), int16_t(from.h + dh) });
        Pump();
    }

    static Point PortSize(WindowRef window)
    {
        Rect port;
        GetWindowPortBounds(window, &port);
        return Point { int16_t(port.bottom - port.top), int16_t(port.right - port.left) };
    }

    // The size as the preferences file holds it (big-endian v, h after the record's length word).
    Point SavedSize() const
    {
        std::ifstream in(m_prefsPath, std::ios::binary);
        Bytes f((std::istreambuf_iterator<char>(in)), {});
        if (f.size() < 4 + 644)
            return Point { -1, -1 };
        return Point { int16_t(f[644] << 8 | f[645]), int16_t(f[646] << 8 | f[647]) };
    }

    static uint32_t Back()
    {
        return 0xFF000000u | uint32_t(CMVBackClr.red >> 8) << 16 | uint32_t(CMVBackClr.green >> 8) << 8
            | (CMVBackClr.blue >> 8);
    }

    std::string m_path, m_prefsPath;
};

TEST_F(PiGrowTest, GrowBoxResizesLaysOutAndTheNextOpeningUsesTheSize)
{
    WindowRef window = OpenWindow();
    ASSERT_NE(window, nullptr);
    props::PiInfoHdl r = props::PiRecordOf(window);
    EXPECT_EQ(PortSize(window), (Point { 324, 136 }));
    EXPECT_EQ((*r)->columns, 2);
    WindowAttributes attrs = 0;
    ASSERT_EQ(GetWindowAttributes(window, &attrs), noErr);
    EXPECT_NE(attrs & kWindowResizableAttribute, 0u);
    EXPECT_EQ(attrs & kWindowFullZoomAttribute, 0u); // No ideal size: no zoom box.
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 2 * 44 + 1, 0), Back()); // No third column yet.
    EXPECT_NE(HeadlessScreen::WindowPixel(window, 1, 3 * 44), Back());     // The seventh prop.

    // Dragged to 250 x 450: fitted to 231 x 440, five columns of ten rows.
    Grow(window, 250 - 136, 450 - 324);
    EXPECT_EQ(PortSize(window), (Point { 440, 231 }));
    EXPECT_EQ((*r)->columns, 5);
    EXPECT_EQ((*r)->rows, 10);
    EXPECT_EQ(GetControlMaximum((*r)->scrollBar), 0);
    Rect bar;
    GetControlBounds((*r)->scrollBar, &bar);
    EXPECT_EQ(bar, (Rect { -1, 221, 431, 232 }));
    // Drawn again in the new columns: the third prop moved up into the first row, and the fourth
    // row, now past the last prop, is blank.
    EXPECT_NE(HeadlessScreen::WindowPixel(window, 2 * 44 + 1, 0), Back());
    EXPECT_EQ(HeadlessScreen::WindowPixel(window, 1, 3 * 44), Back());
    EXPECT_EQ(maPrefs->settings.propImportSize, (Point { 440, 231 }));
    EXPECT_EQ(SavedSize(), (Point { 440, 231 }));
    props::PiClose(window);

    // Read back from the file at the next opening.
    delete maPrefs;
    maPrefs = new PrefsCls();
    window = OpenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(PortSize(window), (Point { 440, 231 }));
    EXPECT_EQ((*props::PiRecordOf(window))->columns, 5);
    props::PiClose(window);
}

TEST_F(PiGrowTest, GrowingStopsAtItsLimitsAndAlwaysLaysOut)
{
    WindowRef window = OpenWindow();
    ASSERT_NE(window, nullptr);
    props::PiInfoHdl r = props::PiRecordOf(window);
    // Far up and left: the grow stops at 100 x 100, fitted to 99 x 88; the twelve props need six
    // rows of two, two show.
    Grow(window, -500, -500);
    EXPECT_EQ(PortSize(window), (Point { 88, 99 }));
    EXPECT_EQ((*r)->columns, 2);
    EXPECT_EQ((*r)->rows, 2);
    EXPECT_EQ(GetControlMaximum((*r)->scrollBar), 4);
    Rect bar;
    GetControlBounds((*r)->scrollBar, &bar);
    EXPECT_EQ(bar, (Rect { -1, 89, 79, 100 }));
    EXPECT_EQ(SavedSize(), (Point { 88, 99 }));
    props::PiClose(window);

    // Opening raises the saved size to the opening minimum; growing back to the saved size lays
    // the window out for it even so.
    window = OpenWindow();
    ASSERT_NE(window, nullptr);
    r = props::PiRecordOf(window);
    EXPECT_EQ(PortSize(window), (Point { 324, 136 }));
    Grow(window, 99 - 136, 88 - 324);
    EXPECT_EQ(PortSize(window), (Point { 88, 99 }));
    EXPECT_EQ((*r)->rows, 2);
    EXPECT_EQ(GetControlMaximum((*r)->scrollBar), 4);
    props::PiClose(window);
}

TEST_F(PiGrowTest, DraggingOrMovingTheWindowSavesItsPlace)
{
    WindowRef window = OpenWindow();
    ASSERT_NE(window, nullptr);
    Rect before = HeadlessScreen::WindowBounds(window, kWindowContentRgn);
    Rect frame = HeadlessScreen::WindowBounds(window, kWindowStructureRgn);
    Point grab { int16_t(frame.top + 4), int16_t((frame.left + frame.right) / 2 + 20) };
    m_screen->Drag(grab, Point { int16_t(grab.v + 30), int16_t(grab.h + 50) });
    Pump();
    Point const dragged { int16_t(before.top + 30), int16_t(before.left + 50) };
    EXPECT_EQ(maPrefs->settings.propImportPos, dragged);

    // Moved by the desktop, which tells the window through its move handler.
    MoveWindow(window, 300, 200, false);
    auto* funcs = reinterpret_cast<WinFuncRec*>(*gWinTracking->GetWindowFuncs(window));
    ASSERT_NE(funcs->move, nullptr);
    funcs->move(window, 300, 200);
    Rect content = HeadlessScreen::WindowBounds(window, kWindowContentRgn);
    EXPECT_EQ(maPrefs->settings.propImportPos, (Point { content.top, content.left }));
    EXPECT_NE(maPrefs->settings.propImportPos, dragged);
    props::PiClose(window);
}

}
