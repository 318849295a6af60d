// Font files, faces and the glyph cache over FreeType.
//
// One FT_Library per process; one FT_Face per font file, opened on first use; one FT_Size per
// strike (font file, pixel size, synthesised styles), activated before each glyph load. A strike
// keeps the 256 glyphs of Mac Roman, each rendered once, so measuring a line is a table look-up
// per byte. The fonts come from /usr/share/fonts/truetype/dejavu, or from the folder named by
// BRELM_FONT_DIR (read when the cache starts).

#include "platform/text/font_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_SIZES_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

namespace platform {

namespace {

constexpr char const* kDefaultFontDir = "/usr/share/fonts/truetype/dejavu";
constexpr int16_t kMaxPixelSize = 512;
// Strikes kept before the cache is emptied; the program uses a handful of sizes and faces.
constexpr size_t kMaxStrikes = 64;
// Width factors of faces that have no file of their own.
constexpr double kSynthCondense = 0.86;
constexpr double kExtend = 1.15;

enum class Family : uint8_t { Sans, Mono, Serif };

Family FamilyOf(int16_t font)
{
    switch (font) {
    case monaco:
    case courier:
        return Family::Mono;
    case newYork:
    case times:
        return Family::Serif;
    default:
        return Family::Sans;
    }
}

// The file of a family in a face, or "" when the family has no such file at all.
std::string FileName(Family family, bool bold, bool italic, bool condensed)
{
    std::string base;
    char const* slant = "Oblique";
    switch (family) {
    case Family::Sans:
        base = condensed ? "DejaVuSansCondensed" : "DejaVuSans";
        break;
    case Family::Mono:
        if (condensed)
            return "";
        base = "DejaVuSansMono";
        break;
    case Family::Serif:
        base = condensed ? "DejaVuSerifCondensed" : "DejaVuSerif";
        slant = "Italic";
        break;
    }
    if (bold && italic)
        return base + "-Bold" + slant + ".ttf";
    if (bold)
        return base + "-Bold.ttf";
    if (italic)
        return base + "-" + slant + ".ttf";
    return base + ".ttf";
}

bool FileExists(std::string const& path)
{
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

int16_t Round26_6(FT_Pos v)
{
    return int16_t(std::clamp<FT_Pos>((v + 32) >> 6, -32768, 32767));
}

struct StrikeKey {
    std::string path;
    int16_t size;
    bool synthBold;
    bool synthItalic;
    int widthPercent;
    bool underline;
    auto tie() const { return std::tie(path, size, synthBold, synthItalic, widthPercent, underline); }
    bool operator<(StrikeKey const& o) const { return tie() < o.tie(); }
};

class FtStrike final : public FontStrike {
public:
    FtStrike(FT_Face face, StrikeKey const& key)
        : m_face(face)
        , m_synthBold(key.synthBold)
        , m_synthItalic(key.synthItalic)
    {
        m_underline = key.underline;
        if (FT_New_Size(face, &m_size) != 0) {
            m_size = nullptr;
            FallbackMetrics(key.size);
            return;
        }
        FT_Activate_Size(m_size);
        FT_F26Dot6 height = FT_F26Dot6(key.size) * 64;
        FT_F26Dot6 width = height * key.widthPercent / 100;
        if (FT_Set_Char_Size(face, width, height, 72, 72) != 0) {
            FT_Done_Size(m_size);
            m_size = nullptr;
            FallbackMetrics(key.size);
            return;
        }
        FT_Size_Metrics const& m = face->size->metrics;
        m_info.ascent = std::max<int16_t>(1, int16_t((m.ascender + 63) >> 6));
        m_info.descent = std::max<int16_t>(1, int16_t((-m.descender + 63) >> 6));
        int16_t lineHeight = Round26_6(m.height);
        m_info.leading = std::max<int16_t>(0, int16_t(lineHeight - m_info.ascent - m_info.descent));
        m_info.widMax = Round26_6(m.max_advance);
        if (m_synthBold)
            m_info.widMax = int16_t(m_info.widMax + 1);
    }
    ~FtStrike() override
    {
        if (m_size)
            FT_Done_Size(m_size);
    }
    FtStrike(FtStrike const&) = delete;
    FtStrike& operator=(FtStrike const&) = delete;

private:
    void FallbackMetrics(int16_t size)
    {
        m_info.ascent = int16_t(std::max(1, size * 4 / 5));
        m_info.descent = int16_t(std::max(1, size / 4));
        m_info.leading = 0;
        m_info.widMax = size;
    }

    void load(uint8_t ch) override
    {
        m_loaded.set(ch);
        CachedGlyphRec& g = m_glyphs[ch];
        g = {};
        if (ch < 0x20 || ch == 0x7F || !m_size)
            return;
        FT_Activate_Size(m_size);
        FT_UInt index = FT_Get_Char_Index(m_face, FT_ULong(MacRomanToUnicode(ch)));
        if (FT_Load_Glyph(m_face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
            return;
        FT_GlyphSlot slot = m_face->glyph;
        if (m_synthItalic)
            FT_GlyphSlot_Oblique(slot);
        if (m_synthBold)
            FT_GlyphSlot_Embolden(slot);
        g.advance = Round26_6(slot->advance.x);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return;
        FT_Bitmap const& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0)
            return;
        g.left = int16_t(slot->bitmap_left);
        g.top = int16_t(slot->bitmap_top);
        g.width = int16_t(bm.width);
        g.height = int16_t(bm.rows);
        g.coverage.resize(size_t(bm.width) * bm.rows);
        for (unsigned row = 0; row < bm.rows; ++row) {
            uint8_t const* src = bm.buffer + ptrdiff_t(row) * bm.pitch;
            std::copy(src, src + bm.width, g.coverage.begin() + ptrdiff_t(row) * bm.width);
        }
    }

    FT_Face m_face;
    FT_Size m_size { nullptr };
    bool m_synthBold;
    bool m_synthItalic;
};

// Stands in when no font file opens: nothing draws, and widths follow the size.
class EmptyStrike final : public FontStrike {
public:
    EmptyStrike(int16_t size, bool underlined)
        : m_size(size)
    {
        m_underline = underlined;
        m_info.ascent = int16_t(std::max(1, size * 4 / 5));
        m_info.descent = int16_t(std::max(1, size / 4));
        m_info.widMax = size;
    }

private:
    void load(uint8_t ch) override
    {
        m_loaded.set(ch);
        m_glyphs[ch] = {};
        if (ch >= 0x20 && ch != 0x7F)
            m_glyphs[ch].advance = int16_t(std::max(1, m_size / 2));
    }
    int16_t m_size;
};

struct TextCache {
    std::mutex mutex;
    FT_Library library { nullptr };
    bool libraryFailed { false };
    std::string fontDir;
    std::map<std::string, FT_Face> faces; // Null entries: files that failed to open.
    std::map<StrikeKey, std::unique_ptr<FontStrike>> strikes;
    // Styles already resolved to a strike, so a call in a known style skips the file search.
    std::map<std::tuple<int16_t, int16_t, int16_t>, FontStrike*> byStyle;
    std::tuple<int16_t, int16_t, int16_t> lastStyle {};
    FontStrike* last { nullptr };

    void ClearStrikes()
    {
        last = nullptr;
        byStyle.clear();
        strikes.clear();
    }

    void Free()
    {
        ClearStrikes();
        for (auto& [path, face] : faces)
            if (face)
                FT_Done_Face(face);
        faces.clear();
        if (library)
            FT_Done_FreeType(library);
        library = nullptr;
        libraryFailed = false;
        fontDir.clear();
    }

    bool Start()
    {
        if (library)
            return true;
        if (libraryFailed)
            return false;
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            libraryFailed = true;
            std::fprintf(stderr, "FT_Init_FreeType failed: no text can be drawn\n");
            return false;
        }
        char const* dir = std::getenv("BRELM_FONT_DIR");
        fontDir = dir && *dir ? dir : kDefaultFontDir;
        return true;
    }

    FT_Face Face(std::string const& path)
    {
        auto it = faces.find(path);
        if (it != faces.end())
            return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
            std::fprintf(stderr, "FT_New_Face(%s) failed\n", path.c_str());
            face = nullptr;
        } else if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
            std::fprintf(stderr, "FT_Select_Charmap(%s): no Unicode map\n", path.c_str());
            FT_Done_Face(face);
            face = nullptr;
        }
        faces.emplace(path, face);
        return face;
    }
};

// The cache itself is never destroyed, so text calls made by other static destructors still find
// a working (if restarted) cache; its contents are freed at exit by the reaper below.
TextCache& Cache()
{
    static TextCache* cache = new TextCache;
    return *cache;
}

struct TextCacheReaper {
    TextCacheReaper() { (void)Cache(); }
    ~TextCacheReaper() { FreeTextCaches(); }
};
TextCacheReaper gTextCacheReaper;

}

std::unique_lock<std::mutex> TextLock()
{
    return std::unique_lock<std::mutex>(Cache().mutex);
}

int16_t EffectiveSize(int16_t size)
{
    if (size == 0)
        return 12;
    return std::clamp<int16_t>(size, 1, kMaxPixelSize);
}

FontStrike* FindStrike(TextStyleRec const& style)
{
    TextCache& cache = Cache();
    int16_t size = EffectiveSize(style.size);
    auto const styleKey = std::make_tuple(style.font, size, style.face);
    if (cache.last && cache.lastStyle == styleKey)
        return cache.last;
    if (auto known = cache.byStyle.find(styleKey); known != cache.byStyle.end()) {
        cache.last = known->second;
        cache.lastStyle = styleKey;
        return known->second;
    }
    bool bold = style.face & ::bold;
    bool italic = style.face & ::italic;
    bool condensed = style.face & condense;
    bool extended = !condensed && (style.face & extend);
    bool underlined = style.face & underline;

    StrikeKey key { "", size, false, false, 100, underlined };
    if (!cache.Start()) {
        key.path = "";
    } else {
        // The nearest file: drop condensed, then italic, then bold (each then synthesised), then
        // fall back to the sans family.
        Family family = FamilyOf(style.font);
        bool found = false;
        for (Family f : { family, Family::Sans }) {
            for (int drop = 0; drop < 4 && !found; ++drop) {
                bool c = condensed && drop < 1;
                bool i = italic && drop < 2;
                bool b = bold && drop < 3;
                std::string name = FileName(f, b, i, c);
                if (name.empty())
                    continue;
                std::string path = cache.fontDir + "/" + name;
                if (!cache.faces.count(path) && !FileExists(path))
                    continue;
                if (!cache.Face(path))
                    continue;
                key.path = path;
                key.synthBold = bold && !b;
                key.synthItalic = italic && !i;
                if (condensed && !c)
                    key.widthPercent = int(kSynthCondense * 100);
                found = true;
            }
            if (found)
                break;
        }
    }
    if (extended)
        key.widthPercent = int(kExtend * 100);

    FontStrike* found = nullptr;
    if (auto it = cache.strikes.find(key); it != cache.strikes.end()) {
        found = it->second.get();
    } else {
        if (cache.strikes.size() >= kMaxStrikes)
            cache.ClearStrikes();
        std::unique_ptr<FontStrike> strike;
        if (key.path.empty())
            strike = std::make_unique<EmptyStrike>(size, underlined);
        else
            strike = std::make_unique<FtStrike>(cache.faces[key.path], key);
        found = cache.strikes.emplace(key, std::move(strike)).first->second.get();
    }
    if (cache.byStyle.size() >= 1024) // Plugins may name any font number: keep the memo bounded.
        cache.byStyle.clear();
    cache.byStyle[styleKey] = found;
    cache.last = found;
    cache.lastStyle = styleKey;
    return found;
}

void FreeTextCaches()
{
    auto lock = TextLock();
    Cache().Free();
}

}
