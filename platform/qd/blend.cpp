// The row loops of the hot copies: the masked blend of an offscreen through an 8-bit mask and
// the plain opaque copy. pixman has no vectorised path for our byte order (A, R, G, B in
// memory), so these are ours: SSE2 where the machine has it, plain loops (which the compiler
// may vectorise) elsewhere. Both give the same bytes.

#include "platform/qd/qd_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace platform::qd {

namespace {

inline uint32_t qdBlendPixel(uint32_t s, uint32_t d, uint32_t m)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= uint32_t(MixCoverage((d >> shift) & 0xFF, (s >> shift) & 0xFF, m)) << shift;
    return out;
}

}

void BlendRowMask8(uint32_t const* src, uint8_t const* mask, uint32_t* dst, int32_t count)
{
    int32_t i = 0;
#if defined(__SSE2__)
    __m128i const zero = _mm_setzero_si128();
    __m128i const alpha = _mm_set1_epi32(int32_t(kAlphaMask));
    __m128i const c255 = _mm_set1_epi16(255);
    __m128i const c128 = _mm_set1_epi16(128);
    auto half = [&](__m128i s, __m128i d, __m128i m) {
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, m), _mm_mullo_epi16(d, _mm_sub_epi16(c255, m)));
        t = _mm_add_epi16(t, c128);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 4 <= count; i += 4) {
        uint32_t m4;
        std::memcpy(&m4, mask + i, 4);
        if (m4 == 0)
            continue;
        __m128i s = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(src + i)), alpha);
        if (m4 == 0xFFFFFFFFu) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
            continue;
        }
        __m128i d = _mm_loadu_si128(reinterpret_cast<__m128i const*>(dst + i));
        __m128i m = _mm_cvtsi32_si128(int32_t(m4));
        m = _mm_unpacklo_epi8(m, m);
        m = _mm_unpacklo_epi16(m, m); // Each mask byte four times: one per channel of its pixel.
        __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(m, zero));
        __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(m, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) {
        uint32_t m = mask[i];
        if (m == 0)
            continue;
        uint32_t s = src[i] | kAlphaMask;
        dst[i] = m == 255 ? s : qdBlendPixel(s, dst[i], m);
    }
}

// The opaque copies are bound by memory, not by the or: the widest stores the processor has keep
// them at about the speed of a plain memory copy, even between rows of different strides. The
// choice is made at the first copy (not by the loader, which runs before the sanitizers are up).
namespace {

template<bool Both>
inline void qdOpaqueLoop(uint32_t const* src, uint32_t* dst, uint32_t* screen, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint32_t p = src[i] | kAlphaMask;
        dst[i] = p;
        if constexpr (Both)
            screen[i] = p;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BRELM_WIDE_STORES 1

// Whole cache lines a load and a store; screen may be null.
__attribute__((target("avx512f"))) void qdOpaqueLines(uint32_t const* src, uint32_t* dst, uint32_t* screen,
    int32_t count)
{
    __m512i const alpha = _mm512_set1_epi32(int32_t(kAlphaMask));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m512i p = _mm512_or_si512(_mm512_loadu_si512(src + i), alpha);
        _mm512_storeu_si512(dst + i, p);
        if (screen)
            _mm512_storeu_si512(screen + i, p);
    }
    if (screen)
        qdOpaqueLoop<true>(src + i, dst + i, screen + i, count - i);
    else
        qdOpaqueLoop<false>(src + i, dst + i, nullptr, count - i);
}

// The same loops, vectorised 32 bytes wide.
__attribute__((target("avx2"))) void qdOpaqueHalfLines(uint32_t const* src, uint32_t* dst, uint32_t* screen,
    int32_t count)
{
    if (screen)
        qdOpaqueLoop<true>(src, dst, screen, count);
    else
        qdOpaqueLoop<false>(src, dst, nullptr, count);
}

using OpaqueRowFn = void (*)(uint32_t const*, uint32_t*, uint32_t*, int32_t);

// The widest of the copies above the processor runs; null for the plain loops.
OpaqueRowFn qdWideOpaque()
{
    static OpaqueRowFn const wide = __builtin_cpu_supports("avx512f") ? qdOpaqueLines
        : __builtin_cpu_supports("avx2")                               ? qdOpaqueHalfLines
                                                                       : nullptr;
    return wide;
}
#endif

}

void CopyRowOpaque(uint32_t const* src, uint32_t* dst, int32_t count)
{
#if defined(BRELM_WIDE_STORES)
    if (OpaqueRowFn wide = qdWideOpaque())
        return wide(src, dst, nullptr, count);
#endif
    qdOpaqueLoop<false>(src, dst, nullptr, count);
}

void CopyRowOpaque2(uint32_t const* src, uint32_t* dst, uint32_t* screen, int32_t count)
{
#if defined(BRELM_WIDE_STORES)
    if (OpaqueRowFn wide = qdWideOpaque())
        return wide(src, dst, screen, count);
#endif
    qdOpaqueLoop<true>(src, dst, screen, count);
}

void CopyRowColourised(uint32_t const* src, uint32_t* dst, int32_t count, uint32_t fore, uint32_t back)
{
    uint32_t const f = fore & kRgbMask;
    for (int32_t i = 0; i < count; ++i)
        dst[i] = (src[i] & back) | (~src[i] & f) | kAlphaMask;
}

uint32_t BlendPixel(uint32_t s, uint32_t d, uint32_t m)
{
    return qdBlendPixel(s, d, m);
}

}
