// ssse3.h - the pieces of the SSSE3 form that the AVX2 form builds on: the
// packing stores, the carry from block to block, the 8-unit UTF-16 and
// 4-value UTF-32 blocks, and the runs of 16-byte UTF-8 blocks that take the
// stretches the 32-byte blocks cannot.
#pragma once

#include "text/unicode/forms.h"
#include "text/unicode/tables.h"

#if VRX_UNICODE_HAVE_SSSE3
namespace vrx {
namespace unicode_forms {

// Stores the kept 32-bit lanes among four (bits of `kept`) packed together at
// `out`, zeros after them, and moves `out` past the kept ones.
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline void StorePacked32(__m128i lanes, uint32_t kept, char32_t*& out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable32.shuffle[kept]))));
    out += kPackTable32.kept[kept];
}

inline __m128i Bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// The same for the kept 16-bit lanes among eight, widened for UTF-32.
template <class Unit>
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline void StorePacked(__m128i lanes, uint32_t kept, Unit*& out) {
    const __m128i packed =
        _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[kept])));
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(packed, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(packed, zero));
    }
    out += kPackTable.kept[kept];
}

// What one block hands the next: the bytes at its start that continue the
// last sequence before it (already decoded and checked there), as bits from
// the first byte on; and, for UTF-16, which of those bytes stand where a
// four-byte sequence's low surrogate goes.
struct Carry {
    uint32_t continuation = 0;
    uint32_t lowSurrogate = 0;
};

// Steps over the carried bytes, writing the low surrogate that one of them
// stands for, where the next block is not decoded as a block.
template <class Unit>
VRX_ALWAYS_INLINE inline void SettleCarry(const uint8_t* source, uint32_t& position, Carry& carry, Unit*& out) {
    if (carry.lowSurrogate != 0) {
        const uint32_t at = position + (carry.lowSurrogate == 1 ? 0 : 1);
        StoreUnit(out++, 0xDC00 | ((source[at] & 0x0F) << 6) | (source[at + 1] & 0x3F));
    }
    position += (carry.continuation & 1) + ((carry.continuation >> 1) & 1) + ((carry.continuation >> 2) & 1);
    carry = Carry{};
}

// Where a run of blocks ends: at a stop, the illegal sequence is logged and
// the zero stored, and the decoder is done.
enum class Run { kGoOn, kStopped };

// Decodes 16-byte blocks from `position` on while it is below `limit` and a
// block's 32 bytes are left, where the units so far end at `out` and the
// block before left `carry`. Kept out of line: the AVX2 decoder hands its
// unclean stretches over to it, and inlined there it would share registers
// with that decoder's constants.
template <class Unit>
VRX_TARGET_SSSE3 __attribute__((noinline)) Run RunBlocksSsse3(const uint8_t* source, uint32_t count,
                                                               uint32_t& position, Carry& carry, Unit*& out,
                                                               uint32_t limit) noexcept;

// Decodes from `position` on, where the units so far end at `out` and the
// block before left `carry`.
template <class Unit>
VRX_TARGET_SSSE3 uint32_t DecodeUTF8Ssse3(const uint8_t* source, uint32_t count, Unit* destination, uint32_t position,
                                          Carry carry, Unit* out) noexcept;

inline __m128i Dwords(uint32_t value) { return _mm_set1_epi32(static_cast<int>(value)); }

// Unsigned a < b on 32-bit lanes, from the signed comparison SSE2 has.
inline __m128i LessUnsigned32(__m128i a, __m128i b) {
    return _mm_cmplt_epi32(_mm_xor_si128(a, Dwords(0x80000000u)), _mm_xor_si128(b, Dwords(0x80000000u)));
}

// The eight UTF-16 units at `in`, when every surrogate among them is half of
// a pair inside them: each high surrogate's lane gets the code point, its low
// surrogate's lane is dropped, and a shuffle per four lanes packs the rest.
// A high surrogate in the last lane, whose pair the block cuts, is left for
// the next block. Gives the units taken, 8 or 7; 0, writing nothing, where
// the block has a surrogate that is not half of a pair. Writes 8 units past
// `out` at most, zeros past those decoded.
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline uint32_t WidenUTF16PairsSsse3(const char16_t* in, char32_t*& out) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i tag = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFC00)));
    const __m128i high = _mm_cmpeq_epi16(tag, _mm_set1_epi16(static_cast<short>(0xD800)));
    const __m128i low = _mm_cmpeq_epi16(tag, _mm_set1_epi16(static_cast<short>(0xDC00)));
    const auto highBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(high, high))) & 0xFF;
    const auto lowBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, low))) & 0xFF;
    // a low surrogate right after each high one, and only there
    if (lowBits != ((highBits << 1) & 0xFF)) return 0;
    const uint32_t cut = highBits >> 7;
    const __m128i zero = _mm_setzero_si128();
    const __m128i after = _mm_srli_si128(units, 2);
    const __m128i offset = Dwords((0xD800u << 10) + 0xDC00u - 0x10000u);
    const __m128i unitsLow = _mm_unpacklo_epi16(units, zero);
    const __m128i unitsHigh = _mm_unpackhi_epi16(units, zero);
    const __m128i pairsLow =
        _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(unitsLow, 10), _mm_unpacklo_epi16(after, zero)), offset);
    const __m128i pairsHigh =
        _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(unitsHigh, 10), _mm_unpackhi_epi16(after, zero)), offset);
    const uint32_t kept = ~lowBits & ~(cut << 7) & 0xFF;
    StorePacked32(Select(_mm_unpacklo_epi16(high, high), pairsLow, unitsLow), kept & 0xF, out);
    StorePacked32(Select(_mm_unpackhi_epi16(high, high), pairsHigh, unitsHigh), kept >> 4, out);
    return 8 - cut;
}

// Four UTF-32 values, when none is a surrogate or above U+10FFFF: each gives
// its one unit or its pair. False, writing nothing, otherwise. Writes 8 units
// past `out` at most, zeros past those encoded.
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool NarrowUTF32Ssse3(const char32_t* in, char16_t*& out) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i supplementary = LessUnsigned32(_mm_sub_epi32(values, Dwords(0x10000)), Dwords(0x100000));
    const __m128i single = _mm_andnot_si128(
        _mm_cmpeq_epi32(_mm_and_si128(values, Dwords(0xFFFFF800u)), Dwords(0xD800)),
        LessUnsigned32(values, Dwords(0x10000)));
    if (_mm_movemask_epi8(_mm_or_si128(single, supplementary)) != 0xFFFF) return false;
    const __m128i v = _mm_sub_epi32(values, Dwords(0x10000));
    const __m128i pairs = _mm_or_si128(_mm_add_epi32(_mm_srli_epi32(v, 10), Dwords(0xD800)),
                                       _mm_slli_epi32(_mm_add_epi32(_mm_and_si128(v, Dwords(0x3FF)), Dwords(0xDC00)), 16));
    const auto two = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(supplementary)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(Select(supplementary, pairs, values),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadTable.shuffle[two]))));
    out += kSpreadTable.units[two];
    return true;
}

}  // namespace unicode_forms
}  // namespace vrx
#endif
