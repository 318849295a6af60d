#pragma once
// The text module's inside: FreeType faces, one size object ("strike") per font, size and face,
// and each strike's glyphs, rendered once and kept. Everything here runs under TextLock().

#include "platform/text/text.h"

#include <array>
#include <bitset>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct CachedGlyphRec {
    int16_t advance { 0 };
    int16_t left { 0 };
    int16_t top { 0 };
    int16_t width { 0 };
    int16_t height { 0 };
    std::vector<uint8_t> coverage; // width x height, rows packed (pitch = width).
};

class FontStrike {
public:
    virtual ~FontStrike() = default;
    FontInfo const& info() const { return m_info; }
    bool underline() const { return m_underline; }
    // The glyph of a Mac Roman byte, loaded on first use.
    CachedGlyphRec const& glyph(uint8_t ch)
    {
        if (!m_loaded.test(ch))
            load(ch);
        return m_glyphs[ch];
    }
    int16_t advance(uint8_t ch) { return glyph(ch).advance; }
    // Sum of the advances of count bytes.
    int32_t width(uint8_t const* text, int32_t count)
    {
        int32_t w = 0;
        for (int32_t i = 0; i < count; ++i)
            w += advance(text[i]);
        return w;
    }

protected:
    virtual void load(uint8_t ch) = 0;

    FontInfo m_info {};
    bool m_underline { false };
    std::bitset<256> m_loaded;
    std::array<CachedGlyphRec, 256> m_glyphs;
};

// The mutex every text call holds while it uses the cache.
std::unique_lock<std::mutex> TextLock();

// The strike for a style (font numbers resolved, size 0 taken as 12, sizes clamped to 1-512).
// Never null: when no font file can be opened, a strike of empty glyphs with plausible metrics
// stands in. The pointer is valid until the next FindStrike or FreeTextCaches. Caller holds
// TextLock().
FontStrike* FindStrike(TextStyleRec const& style);

// The pixel size a style draws at.
int16_t EffectiveSize(int16_t size);

}
