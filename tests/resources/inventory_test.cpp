// The application's resource file: every type and number the program relies on exists and parses
// in its layout, and the bundle's files are there and decode.

#include "platform/be_reader.h"
#include "platform/memory/memory.h"
#include "platform/resource/resource.h"
#include "resources/app_resources.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The platform's bounded big-endian reader over a resource's bytes, with strings to compare.
struct Reader : platform::BeReader {
    // The reader works on the handle's block as it is now, so h must not be null, and the resource
    // has to stay loaded and in place while the reader is in use.
    explicit Reader(Handle h)
        : BeReader(reinterpret_cast<uint8_t const*>(*h), size_t(GetHandleSize(h)))
    {
    }
    Reader(uint8_t const* p, size_t n)
        : BeReader(p, n)
    {
    }
    // Sized for the longest Pascal string, one length byte and 255 characters. The result is built
    // from the length byte, so a zero inside the text does not cut it short.
    std::string pstr()
    {
        uint8_t s[256];
        PString(s);
        return std::string(reinterpret_cast<char const*>(s + 1), s[0]);
    }
};

// Both ends are included: Range(600, 604) gives five IDs. A from above to gives an empty list.
std::vector<int16_t> Range(int from, int to)
{
    std::vector<int16_t> v;
    for (int i = from; i <= to; ++i)
        v.push_back(int16_t(i));
    return v;
}

// Keeps the order of the parts and does not remove duplicates. In a call, { 1800 } is a list
// holding that one ID, not a length.
std::vector<int16_t> Join(std::initializer_list<std::vector<int16_t>> parts)
{
    std::vector<int16_t> v;
    for (auto const& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

class AppResources : public ::testing::Test {
protected:
    // A failed load is fatal here, so googletest skips the test body instead of running it without
    // resources. The file is made current only after the load.
    void SetUp() override
    {
        ASSERT_EQ(platform::LoadAppResources(), noErr);
        UseResFile(1);
    }
    // The array of five takes a four-character literal with its terminator, so a type of another
    // length does not compile. A missing resource is a nonfatal failure, and null still goes back
    // to the caller.
    static Handle Get(char const (&type)[5], int16_t id)
    {
        Handle h = GetResource(FourCC(type), id);
        EXPECT_NE(h, nullptr) << type << " " << id << " is missing";
        return h;
    }
};

// The WIND, CNTL, CURS, cicn and PICT rows also drive the layout and decoding tests below, so an
// ID added there must pass those as well. Those tests use at(), which throws if the row is gone.
// Keys are four characters long, trailing spaces included.
std::map<std::string, std::vector<int16_t>> const kInventory {
    { "WIND", { 600, 1200, 1400, 1500, 1501, 1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400, 2500, 2700, 2800, 2900, 2950, 3000 } },
    { "DLOG", { 700, 800, 1100, 1400, 2200 } },
    { "ALRT", { 135, 10500 } },
    { "CNTL", Join({ Range(600, 604), Range(1201, 1202), { 1500, 1600 }, Range(1700, 1705), { 1800 }, Range(1900, 1904), { 1915, 1923 }, Range(2100, 2101), { 2200 }, Range(2300, 2312), Range(2400, 2405), Range(2700, 2702), Range(2800, 2803), Range(2900, 2901), Range(2950, 2956) }) },
    { "STR#", { 600, 1400, 1410, 1900, 1910, 2300, 2330, 2400, 2450, 2703, 2800, 2820, 2840, 2900, 2950, 10500 } },
    { "STR ", { 10550, 10560, 10562 } },
    { "ERTX", { 10500 } },
    { "cicn", Join({ Range(1400, 1403), Range(1900, 1905), Range(1908, 1911), Range(1950, 1952) }) },
    { "CURS", Join({ Range(128, 133), Range(1900, 1909) }) },
    { "PICT", { 2000, 2500 } },
    { "snd ", { 1400 } },
    { "Face", { 1400 } },
    { "clut", { 128, 1800 } },
};

TEST_F(AppResources, EveryListedResourceExists)
{
    for (auto const& [type, ids] : kInventory)
        for (int16_t id : ids) {
            // Four characters and the terminator, which gives FourCC an array of the same size as
            // a literal.
            char t[5];
            std::memcpy(t, type.c_str(), 5);
            // Only existence is asked for here: a resource of zero length passes.
            EXPECT_GE(platform::ResourceDataSize(FourCC(t), id), 0) << "'" << type << "' " << id;
        }
    EXPECT_GE(CountResources(FourCC("prop")), 1) << "built-in props";
}

TEST_F(AppResources, WindowsHaveSaneBoundsKnownProcsAndTitles)
{
    std::set<int16_t> const procs { 0, 4, 8, 1057, 1059, 3200, 3201, 3202, 3203, 3204, 3205, 3206 };
    for (int16_t id : kInventory.at("WIND")) {
        SCOPED_TRACE(id);
        Handle h = Get("WIND", id);
        if (!h)
            continue;
        // The fields must be read in the order of the layout, since each read moves the position.
        // The title starts after 8 + 2 + 2 + 2 + 4 = 18 bytes.
        Reader r(h);
        Rect b = r.ReadRect();
        int16_t proc = r.I16();
        r.Skip(2); // visible + pad
        r.Skip(2); // go-away + pad
        r.U32();   // refCon
        std::string title = r.pstr();
        EXPECT_TRUE(r.ok());
        // The title is the last field, so a leftover byte means the layout was read wrongly or the
        // resource carries extra data.
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_GT(b.bottom - b.top, 40);
        EXPECT_GT(b.right - b.left, 40);
        EXPECT_GE(b.top, 20) << "below the menu bar";
        EXPECT_TRUE(procs.count(proc)) << proc;
        EXPECT_FALSE(title.empty());
    }
    // The log window: document 1500, floating 1501.
    Reader doc(Get("WIND", 1500)), flt(Get("WIND", 1501));
    // The bounds are read only to bring each reader to the proc number behind them.
    doc.ReadRect();
    flt.ReadRect();
    EXPECT_EQ(doc.I16(), 3200);
    EXPECT_EQ(flt.I16(), 3204);
}

TEST_F(AppResources, MenusOfTheBarHaveACommandPerItem)
{
    std::set<int16_t> menuIDs;
    int16_t count = CountResources(FourCC("MENU"));
    ASSERT_GT(count, 0);
    // The lowest 16-bit value, so that the first menu has something smaller to be compared with.
    int16_t previous = -32768;
    for (int16_t i = 1; i <= count; ++i) {
        Handle menu = GetIndResource(FourCC("MENU"), i);
        ASSERT_NE(menu, nullptr);
        int16_t resID = 0;
        GetResInfo(menu, &resID, nullptr, nullptr);
        SCOPED_TRACE(resID);
        EXPECT_GT(resID, previous) << "index order is ascending";
        previous = resID;
        Reader r(menu);
        // The menu ID comes from the data and is separate from the resource number. It is
        // collected before submenus leave the loop, so the list checked at the end may name either
        // kind.
        int16_t menuID = r.I16();
        menuIDs.insert(menuID);
        r.Skip(8); // width, height, proc, filler
        r.U32();   // enable flags
        std::string title = r.pstr();
        EXPECT_FALSE(title.empty());
        int items = 0;
        // Items up to the zero length byte that ends them.
        for (size_t n = r.U8(); r.ok() && n != 0; n = r.U8()) {
            // The length byte is already read, leaving n bytes of text and four attribute bytes: a
            // five-letter item moves on by 9. A truncated menu ends the loop through ok().
            r.Skip(n + 4);
            ++items;
        }
        EXPECT_TRUE(r.ok());
        // The command table is looked up under the menu's resource number, not its menu ID.
        Handle mndf = GetResource(FourCC("MNDF"), resID);
        if (resID < 128) {
            EXPECT_EQ(mndf, nullptr) << "submenus have no command table";
            continue;
        }
        ASSERT_NE(mndf, nullptr) << "every menu of the bar has its command table";
        Reader m(mndf);
        EXPECT_EQ(m.U16(), 0) << "kind 0";
        EXPECT_EQ(m.U16(), items) << "one command per item";
        // The kind and the count are already read, so what is left is one 16-bit command per item:
        // six items leave 12 bytes.
        EXPECT_EQ(m.remaining(), size_t(items) * 2);
    }
    for (int16_t id : { 4, 5, 7, 10, 11, 67, 68, 69, 70, 71, 72, 128 })
        EXPECT_TRUE(menuIDs.count(id)) << "menu ID " << id;
}

TEST_F(AppResources, CommandsOfTheApplicationAreInTheMenus)
{
    std::set<uint16_t> commands;
    for (int16_t i = 1; i <= CountResources(FourCC("MNDF")); ++i) {
        Reader m(GetIndResource(FourCC("MNDF"), i));
        // Steps over the kind, which the menu test compares with 0.
        m.U16();
        for (uint16_t n = m.U16(); n > 0; --n)
            commands.insert(m.U16());
    }
    // Checked in one direction only: a command in the tables that is not listed here does not fail
    // the test.
    for (uint16_t c : { 1, 3, 15, 16, 17, 18, 19, 30, 32, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 54, 55, 56, 62, 63, 64 })
        EXPECT_TRUE(commands.count(c)) << "command " << c;
}

TEST_F(AppResources, StringsTheProgramCountsOn)
{
    StringHandle name = GetString(10550);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(*name) + 1, (*name)[0]), "Brelm Preferences");

    // The items are minimums, so a list may grow without a change here, but losing a string below
    // its minimum fails.
    struct Need {
        int16_t list;
        int items;
    } const needs[] = {
        { 600, 2 }, { 1400, 4 }, { 1410, 4 }, { 1900, 4 }, { 1910, 3 }, { 2300, 21 }, { 2330, 27 }, { 2400, 12 },
        { 2450, 10 }, { 2703, 1 }, { 2800, 3 }, { 2820, 6 }, { 2840, 4 }, { 2950, 6 }, { 10500, 1 },
    };
    for (auto const& n : needs) {
        SCOPED_TRACE(n.list);
        Reader r(Get("STR#", n.list));
        uint16_t count = r.U16();
        EXPECT_GE(count, n.items);
        // Walks as many strings as the list claims. Ending exactly at the last byte then shows
        // that the count and the data agree.
        for (uint16_t i = 0; i < count; ++i)
            r.pstr();
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
    }
    Str255 fmt;
    GetIndString(fmt, 10500, 1);
    EXPECT_NE(std::string(reinterpret_cast<char*>(fmt) + 1, fmt[0]).find("%s"), std::string::npos)
        << "the default error format takes the error's text";
}

TEST_F(AppResources, ErrorTextsParseInHostOrder)
{
    Handle h = Get("ERTX", 10500);
    ASSERT_NE(h, nullptr);
    auto const* p = reinterpret_cast<uint8_t const*>(*h);
    size_t size = size_t(GetHandleSize(h));
    // Read by hand because Reader would take the numbers as big-endian. Entries have odd lengths,
    // so a number may be unaligned and is copied out with memcpy.
    uint16_t count;
    std::memcpy(&count, p, 2);
    size_t at = 2;
    std::set<int16_t> codes;
    for (uint16_t i = 0; i < count; ++i) {
        // Both bounds are fatal checks made before the bytes are touched. An entry is a two-byte
        // code, a length byte and the text: at offset 2 with 10 characters, the next one starts at
        // 15.
        ASSERT_LE(at + 3, size);
        uint16_t code;
        std::memcpy(&code, p + at, 2);
        size_t len = p[at + 2];
        ASSERT_LE(at + 3 + len, size);
        EXPECT_GT(len, 0u);
        // Codes are stored as 16 bits and compared as signed numbers: 0xFFD5 becomes -43.
        codes.insert(int16_t(code));
        at += 3 + len;
    }
    EXPECT_EQ(at, size);
    for (int16_t c : { -43, -50, -108, -192, -1410 })
        EXPECT_TRUE(codes.count(c)) << c;
}

TEST_F(AppResources, DialogsAlertsAndControlsParse)
{
    // Walks a dialog item list to its end and returns the number of items. The stored count is one
    // less than the real one, so 3 means four items.
    auto ditlItems = [](Handle h) {
        Reader r(h);
        int n = r.U16() + 1;
        for (int i = 0; i < n; ++i) {
            r.U32();
            r.ReadRect();
            // The top bit is a flag beside the type and is masked off before the type is tested.
            uint8_t type = r.U8() & 0x7F;
            size_t len = r.U8();
            // Types with bit 4, 8 or 16 are padded to an even length: type 8 with 5 bytes skips 6,
            // with 4 bytes it skips 4. Other types move on by len alone. A wrong step here would
            // misread all the items that follow.
            r.Skip(len + ((type & (4 | 8 | 16)) && (len & 1) ? 1 : 0));
        }
        // Nonfatal checks, because the fatal ones return without a value and cannot be used in a
        // lambda that returns a count.
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
        return n;
    };
    struct Need {
        int16_t dlog;
        int items;
    } const dialogs[] = { { 700, 4 }, { 800, 4 }, { 1100, 5 }, { 1400, 3 }, { 2200, 14 } };
    for (auto const& d : dialogs) {
        SCOPED_TRACE(d.dlog);
        Reader r(Get("DLOG", d.dlog));
        r.ReadRect();
        r.Skip(2 + 2 + 2 + 4);
        // The dialog names its own item list, whose number need not be the dialog's.
        int16_t items = r.I16();
        r.pstr();
        EXPECT_TRUE(r.ok());
        Handle ditl = Get("DITL", items);
        if (ditl) {
            EXPECT_GE(ditlItems(ditl), d.items);
        }
    }
    for (int16_t alrt : { 135, 10500 }) {
        SCOPED_TRACE(alrt);
        Reader r(Get("ALRT", alrt));
        r.ReadRect();
        int16_t items = r.I16();
        // The last word of the alert. With the bounds and the item list number it makes up the
        // whole 12 bytes.
        r.U16();
        EXPECT_EQ(r.remaining(), 0u);
        Handle ditl = Get("DITL", items);
        if (ditl) {
            EXPECT_GE(ditlItems(ditl), 2);
        }
    }
    for (int16_t id : kInventory.at("CNTL")) {
        SCOPED_TRACE(id);
        Reader r(Get("CNTL", id));
        Rect b = r.ReadRect();
        r.Skip(2 + 2);
        // The maximum is stored before the minimum, and the two declarations are evaluated from
        // left to right, so swapping them would swap the values.
        int16_t max = r.I16(), min = r.I16();
        r.Skip(2 + 4);
        r.pstr();
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_GT(b.bottom - b.top, 0);
        EXPECT_GT(b.right - b.left, 0);
        EXPECT_LE(min, max);
    }
}

TEST_F(AppResources, ColourTablesAndCursors)
{
    Reader grey(Get("clut", 128));
    grey.U32();
    grey.U16();
    // The stored number is the last index, one less than the count. It is fatal because the loop
    // below reads 256 entries regardless.
    ASSERT_EQ(grey.I16(), 255) << "256 entries";
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(grey.I16(), i) << "index = opacity";
        uint16_t r = grey.U16(), g = grey.U16(), b = grey.U16();
        EXPECT_TRUE(r == g && g == b);
    }
    Reader asset(Get("clut", 1800));
    asset.U32();
    asset.U16();
    EXPECT_EQ(asset.I16(), 255);
    // Each entry is an index and three colour parts of 16 bits, 8 bytes in all, so the entries
    // take 2048 bytes.
    asset.Skip(256 * 8);
    EXPECT_TRUE(asset.ok());
    EXPECT_EQ(asset.remaining(), 0u);

    for (int16_t id : kInventory.at("CURS")) {
        SCOPED_TRACE(id);
        Handle h = Get("CURS", id);
        // 16 rows of two bytes for the image, the same for the mask, and two 16-bit coordinates:
        // 32 + 32 + 4 = 68.
        ASSERT_EQ(GetHandleSize(h), 68) << "16 rows of image, 16 of mask, hot spot";
        Reader r(h);
        r.Skip(64);
        // The vertical coordinate comes first. Both must fall inside the 16 x 16 image.
        int16_t v = r.I16(), hh = r.I16();
        EXPECT_TRUE(v >= 0 && v < 16 && hh >= 0 && hh < 16);
    }
}

// Decodes a PNG held in memory; returns false when libpng refuses it.
bool DecodePng(uint8_t const* data, size_t size, int* width, int* height)
{
    png_image image;
    // libpng's simplified interface requires the structure to be zeroed and its version set before
    // the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return false;
    // The format has to be set before the buffer is sized, because PNG_IMAGE_SIZE works from it:
    // 92 x 114 pixels of four bytes need 41952 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // Reading all the pixels finds damage that the header alone would not show. A row stride of 0
    // means closely packed rows.
    bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    *width = int(image.width);
    *height = int(image.height);
    png_image_free(&image);
    return ok;
}

TEST_F(AppResources, PicturesAndIconsDecode)
{
    int w = 0, h = 0;
    for (auto const& [type, ids] : std::map<std::string, std::vector<int16_t>> { { "cicn", kInventory.at("cicn") }, { "PICT", kInventory.at("PICT") } })
        for (int16_t id : ids) {
            SCOPED_TRACE(type + " " + std::to_string(id));
            char t[5];
            std::memcpy(t, type.c_str(), 5);
            Handle res = GetResource(FourCC(t), id);
            ASSERT_NE(res, nullptr);
            EXPECT_TRUE(DecodePng(reinterpret_cast<uint8_t*>(*res), size_t(GetHandleSize(res)), &w, &h));
            EXPECT_GT(w, 0);
        }
    Handle palette = Get("PICT", 2000);
    ASSERT_TRUE(DecodePng(reinterpret_cast<uint8_t*>(*palette), size_t(GetHandleSize(palette)), &w, &h));
    // 4 x 23 = 92 across, and 4 x 23 + 22 = 114 down.
    EXPECT_EQ(w, 92) << "four faces a row in 23-pixel cells";
    EXPECT_EQ(h, 114) << "four rows of faces over a 22-pixel colour bar";
}

// Checks a big-endian prop record header (format 1) against its data.
void CheckPropRecord(Handle h)
{
    Reader r(h);
    EXPECT_EQ(r.U16(), 1) << "format";
    r.U16();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.U32(), 0u) << "built-in: zero creator part";
    r.U32();
    r.U32();
    r.I16();
    r.I16();
    // Height is stored before width.
    int16_t height = r.I16(), width = r.I16();
    EXPECT_GT(height, 0);
    EXPECT_GT(width, 0);
    EXPECT_LE(height, 160);
    EXPECT_LE(width, 160);
    r.Skip(12 + 16 + 4 + 28 + 4 + 12);
    uint32_t flags = r.U32();
    // Only the low six bits may be set.
    EXPECT_LT(flags, 64u);
    r.U32();
    uint32_t imageBytes = r.U32(), maskBytes = r.U32();
    // The header ends here at 136 bytes: 36 before the long skip, 76 in it and 24 from the flags
    // on. The picture and the mask follow directly.
    r.Skip(8);
    EXPECT_TRUE(r.ok());
    // Four bytes a pixel, so the largest prop allowed, 160 x 160, holds 102400 image bytes. The
    // mask has at least one byte a pixel and may be longer.
    EXPECT_EQ(imageBytes, uint32_t(width) * uint32_t(height) * 4);
    EXPECT_GE(maskBytes, uint32_t(width) * uint32_t(height));
    EXPECT_EQ(r.remaining(), size_t(imageBytes) + maskBytes);
}

TEST_F(AppResources, FacesAndPropsAreBigEndianPropRecords)
{
    int faces = 0;
    // The inventory lists only face 1400, so the other fifteen are looked for here. A gap is
    // passed over and shows up in the count after the loop.
    for (int16_t id = 1400; id < 1400 + 16; ++id) {
        Handle h = GetResource(FourCC("Face"), id);
        if (!h)
            continue;
        SCOPED_TRACE(id);
        ++faces;
        CheckPropRecord(h);
    }
    EXPECT_EQ(faces, 16) << "faces 0 to 15";
    for (int16_t i = 1; i <= CountResources(FourCC("prop")); ++i) {
        Handle h = GetIndResource(FourCC("prop"), i);
        int16_t id = 0;
        GetResInfo(h, &id, nullptr, nullptr);
        SCOPED_TRACE(id);
        CheckPropRecord(h);
        // A built-in prop's identifier names its resource: 1399 + the low half of word 4.
        Reader r(h);
        // A new reader starts at the front again: four bytes of format and the word after it, then
        // the 16-byte creator part.
        r.Skip(4 + 16);
        // The first built-in prop, with 1 in that word, is resource 1400.
        EXPECT_EQ(1399 + int(r.U32() & 0xFFFF), id);
    }
}

// Checks a RIFF WAVE file's header and that its data chunk fits.
void CheckWav(std::vector<uint8_t> const& bytes)
{
    // Fatal, since the checks below read fixed offsets up to byte 43. They expect the data chunk
    // straight after a 16-byte format chunk.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    // WAVE numbers are little-endian, so Reader does not fit: the bytes 0x44 0xAC give 44100.
    auto le16 = [&](size_t at) { return uint16_t(bytes[at] | (bytes[at + 1] << 8)); };
    auto le32 = [&](size_t at) { return uint32_t(le16(at) | (uint32_t(le16(at + 2)) << 16)); };
    EXPECT_EQ(le16(20), 1) << "PCM";
    EXPECT_GE(le16(22), 1);
    uint32_t rate = le32(24);
    EXPECT_TRUE(rate >= 8000 && rate <= 48000);
    EXPECT_TRUE(le16(34) == 8 || le16(34) == 16);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    // The samples must run exactly to the end of the file, so a chunk after them fails as well.
    EXPECT_EQ(le32(40), bytes.size() - 44);
    EXPECT_GT(le32(40), 0u);
}

TEST_F(AppResources, SoundResourceIsAWaveFile)
{
    Handle h = Get("snd ", 1400);
    ASSERT_NE(h, nullptr);
    CheckWav(std::vector<uint8_t>(*h, *h + GetHandleSize(h)));
}

// A file that cannot be opened gives an empty vector, which the callers' size checks turn into a
// failure.
std::vector<uint8_t> ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(AppBundle, FilesExistAndDecode)
{
    // The files are read from the source tree, and no resource file is loaded, so this test needs
    // no fixture.
    std::string dir = std::string(BRELM_SOURCE_DIR) + "/resources/bundle/";
    int w = 0, h = 0;
    auto splash = ReadFile(dir + "splash.png");
    ASSERT_FALSE(splash.empty());
    ASSERT_TRUE(DecodePng(splash.data(), splash.size(), &w, &h));
    EXPECT_EQ(w, 750);
    EXPECT_EQ(h, 384);
    for (char const* name : { "widgred", "widgcls", "widgylw", "widgmin", "widggrn", "widgmax", "widggry", "widgdis" }) {
        SCOPED_TRACE(name);
        auto png = ReadFile(dir + name + ".png");
        ASSERT_FALSE(png.empty());
        ASSERT_TRUE(DecodePng(png.data(), png.size(), &w, &h));
        EXPECT_LE(w, 11) << "fits the smallest widget box";
        EXPECT_LE(h, 11);
    }
    CheckWav(ReadFile(dir + "cosmicl.wav"));
}

}
