// sse2.h - the SSE2 chunk policy: 16 bytes of ASCII, 8 surrogate-free
// UTF-16 units or 8 BMP UTF-32 values at a time.
//
// The SSE2 form runs the one-at-a-time steps of stepwise.h over it; the
// SSSE3 and AVX2 forms take their ASCII runs and their last units with it.
#pragma once

#include "text/unicode/forms.h"

#if VRX_UNICODE_HAVE_SSE2
namespace vrx {
namespace unicode_forms {

// 128-bit SSE2 vectors: baseline on x86-64 for every compiler we build with.
struct Sse2Chunks {
    static constexpr uint32_t kBytes = 16;
    static constexpr uint32_t kUTF16Units = 8;
    static constexpr uint32_t kUTF32Units = 8;

    static __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
    static void Store(void* at, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(at), v); }

    template <class Unit>
    static uint32_t WidenAscii(const uint8_t* in, Unit* out) {
        const int high = _mm_movemask_epi8(Load(in));
        if (high != 0) {
            const uint32_t n = static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(high)));
            for (uint32_t k = 0; k < n; ++k) StoreUnit(out + k, in[k]);
            return n;
        }
        WidenWholeAscii(in, out);
        return 16;
    }

    // Widens the 16 bytes at `in` when all are ASCII; false, writing nothing, otherwise.
    template <class Unit>
    static bool WidenWholeAscii(const uint8_t* in, Unit* out) {
        const __m128i bytes = Load(in);
        if (_mm_movemask_epi8(bytes) != 0) return false;
        const __m128i zero = _mm_setzero_si128();
        const __m128i low8 = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high8 = _mm_unpackhi_epi8(bytes, zero);
        if constexpr (sizeof(Unit) == 2) {
            Store(out, low8);
            Store(out + 8, high8);
        } else {
            Store(out, _mm_unpacklo_epi16(low8, zero));
            Store(out + 4, _mm_unpackhi_epi16(low8, zero));
            Store(out + 8, _mm_unpacklo_epi16(high8, zero));
            Store(out + 12, _mm_unpackhi_epi16(high8, zero));
        }
        return true;
    }

    // As WidenWholeAscii for the 32 bytes at `in`, tested at once.
    template <class Unit>
    static bool WidenWholeAsciiPair(const uint8_t* in, Unit* out) {
        if (_mm_movemask_epi8(_mm_or_si128(Load(in), Load(in + 16))) != 0) return false;
        WidenWholeAscii(in, out);
        WidenWholeAscii(in + 16, out + 16);
        return true;
    }

    static bool WidenUTF16(const char16_t* in, char32_t* out) {
        const __m128i units = Load(in);
        const __m128i surrogate =
            _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))),
                            _mm_set1_epi16(static_cast<short>(0xD800)));
        if (_mm_movemask_epi8(surrogate) != 0) return false;
        const __m128i zero = _mm_setzero_si128();
        Store(out, _mm_unpacklo_epi16(units, zero));
        Store(out + 4, _mm_unpackhi_epi16(units, zero));
        return true;
    }

    static bool NarrowUTF32(const char32_t* in, char16_t* out) {
        const __m128i a = Load(in);
        const __m128i b = Load(in + 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i above = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
        const __m128i surrogateMask = _mm_set1_epi32(static_cast<int>(0xFFFFF800u));
        const __m128i surrogate = _mm_set1_epi32(0xD800);
        const __m128i bmp = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(a, above), zero),
                                          _mm_cmpeq_epi32(_mm_and_si128(b, above), zero));
        const __m128i sur = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, surrogateMask), surrogate),
                                         _mm_cmpeq_epi32(_mm_and_si128(b, surrogateMask), surrogate));
        if (_mm_movemask_epi8(_mm_andnot_si128(sur, bmp)) != 0xFFFF) return false;
        // sign-extend each low half so that the signed pack keeps it exactly
        const __m128i sa = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i sb = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        Store(out, _mm_packs_epi32(sa, sb));
        return true;
    }

    static bool AllAscii(const uint8_t* in, uint64_t count) {
        uint64_t i = 0;
        for (; count - i >= 64; i += 64) {
            const __m128i any = _mm_or_si128(_mm_or_si128(Load(in + i), Load(in + i + 16)),
                                             _mm_or_si128(Load(in + i + 32), Load(in + i + 48)));
            if (_mm_movemask_epi8(any) != 0) return false;
        }
        for (; count - i >= 16; i += 16) {
            if (_mm_movemask_epi8(Load(in + i)) != 0) return false;
        }
        return IsASCIIPlain(in + i, count - i);
    }
};

}  // namespace unicode_forms
}  // namespace vrx
#endif
