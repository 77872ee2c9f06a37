// avx512.cpp - the AVX-512 form of the converters, chosen at run time where
// the processor and the system have AVX-512 F, BW, VL, VBMI and VBMI2.
//
// UTF-8 goes 64 bytes a block. A block ends before the first sequence that
// it cuts (or the end of the input cuts), so the next block starts on a
// sequence of its own and nothing is carried from one to the next. Where 68
// bytes or more are left, whole ASCII blocks are widened in a loop whose
// next load waits on no byte, runs of 32 three-byte sequences (96 bytes, most
// of CJK text) are decoded with two byte gathers, and every other block ends
// where the three bytes before byte 64 say (one 32-bit load): its structure
// (continuation bytes exactly where the leads want them, byte 64 included)
// is checked on 64-bit words, each lead's second byte against its range
// (overlong forms, surrogates, values above U+10FFFF, leads no sequence has)
// through two byte lookups. Without four-byte sequences, and into UTF-16
// with them, each unit's low and high bytes are made in the lane of its lead
// (a low surrogate in the lane of the third byte) and packed by two byte
// compresses; into UTF-32 the starts are packed and each gathers its four
// bytes into a 32-bit lane, sixteen at a time. A block that fails a check
// goes to the one-at-a-time code, which decides it exactly as the plain form
// does. The last bytes of a text are a block read through a mask, so short
// texts stay vectors.
//
// UTF-16 to UTF-32 takes 32 units at a time, pairs included; UTF-32 to
// UTF-16 16 values, any values: every rule of those two is a lane mask, and
// the last units are masked blocks as well. Their lane classes are made by
// arithmetic on the units, with few mask registers written (see below).
#include "text/unicode/sse2.h"
#include "text/unicode/stepwise.h"

#if VRX_UNICODE_HAVE_AVX512
// GCC 12's AVX-512 headers start many intrinsics from an undefined value,
// which it then warns of as maybe uninitialised in every caller
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vrx {
namespace unicode_forms {

namespace {

// The lanes below `n` of 64 (n from 0 to 64).
inline uint64_t LanesBelow(uint32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }
// The lanes from `n` on (n may be negative: all).
inline uint64_t LanesFrom(int32_t n) {
    return n <= 0 ? ~uint64_t{0} : n >= 64 ? 0 : ~uint64_t{0} << n;
}

VRX_TARGET_AVX512 inline __m512i Bytes64(int value) { return _mm512_set1_epi8(static_cast<char>(value)); }
VRX_TARGET_AVX512 inline __m512i Dwords64(uint32_t value) { return _mm512_set1_epi32(static_cast<int>(value)); }

// The 16-bit units of a UTF-16 encoding of sixteen code points, none a
// surrogate value nor above U+10FFFF, each lane's one unit or pair stored
// packed at `out` for the lanes in `kept`; `out` moves past them. Stores
// exactly the units written. Pairs are likely among them (the UTF-8 blocks
// with four-byte sequences, the UTF-32 blocks the fast ways refuse), and
// whether they are is not tested: a branch the processor would miss.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void StoreUTF16(__m512i values, __mmask16 kept, char16_t*& out) {
    const __mmask16 supplementary = _mm512_mask_cmpge_epu32_mask(kept, values, Dwords64(0x10000));
    const __m512i v = _mm512_sub_epi32(values, Dwords64(0x10000));
    const __m512i high = _mm512_add_epi32(_mm512_srli_epi32(v, 10), Dwords64(0xD800));
    const __m512i low = _mm512_add_epi32(_mm512_and_si512(v, Dwords64(0x3FF)), Dwords64(0xDC00));
    const __m512i units = _mm512_mask_or_epi32(values, supplementary, high, _mm512_slli_epi32(low, 16));
    // the units kept: the low one of each kept lane, the high one of each pair
    const __m512i flags =
        _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(kept, Dwords64(0xFFFF)), supplementary, Dwords64(0xFFFFFFFFu));
    const __mmask32 words = _mm512_test_epi16_mask(flags, flags);
    const auto n = static_cast<uint32_t>(__builtin_popcount(words));
    _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(LanesBelow(n)), _mm512_maskz_compress_epi16(words, units));
    out += n;
}

template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void StoreCodePoints(__m512i values, __mmask16 valid, Unit*& out) {
    // U+FEFF and U+FFFE are dropped
    const __mmask16 marks = _mm512_mask_cmpeq_epi32_mask(valid, values, Dwords64(kByteOrderMark)) |
                            _mm512_mask_cmpeq_epi32_mask(valid, values, Dwords64(kReversedMark));
    const auto kept = static_cast<__mmask16>(valid & ~marks);
    if constexpr (sizeof(Unit) == 4) {
        const __m512i packed = marks == 0 ? values : _mm512_maskz_compress_epi32(kept, values);
        const auto n = static_cast<uint32_t>(__builtin_popcount(kept));
        _mm512_mask_storeu_epi32(out, static_cast<__mmask16>((1u << n) - 1), packed);
        out += n;
    } else {
        StoreUTF16(values, kept, out);
    }
}

// Widens the `n` ASCII bytes of `bytes` (n up to 64) into units at `out`.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void WidenAsciiAvx512(__m512i bytes, uint32_t n, Unit* out) {
    const uint64_t lanes = LanesBelow(n);
    if constexpr (sizeof(Unit) == 2) {
        _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(lanes),
                                 _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes)));
        _mm512_mask_storeu_epi16(out + 32, static_cast<__mmask32>(lanes >> 32),
                                 _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1)));
    } else {
        _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(lanes), _mm512_cvtepu8_epi32(_mm512_castsi512_si128(bytes)));
        _mm512_mask_storeu_epi32(out + 16, static_cast<__mmask16>(lanes >> 16),
                                 _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 1)));
        _mm512_mask_storeu_epi32(out + 32, static_cast<__mmask16>(lanes >> 32),
                                 _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 2)));
        _mm512_mask_storeu_epi32(out + 48, static_cast<__mmask16>(lanes >> 48),
                                 _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 3)));
    }
}

// 64 whole ASCII bytes, widened with unmasked stores.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void WidenWholeAsciiAvx512(__m512i bytes, Unit* out) {
    if constexpr (sizeof(Unit) == 2) {
        _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes)));
        _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1)));
    } else {
        _mm512_storeu_si512(out, _mm512_cvtepu8_epi32(_mm512_castsi512_si128(bytes)));
        _mm512_storeu_si512(out + 16, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 1)));
        _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 2)));
        _mm512_storeu_si512(out + 48, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 3)));
    }
}

// Byte indexes 0 to 63, and for each of sixteen 32-bit lanes the index of
// its four bytes' position (a byte of the packed positions, repeated).
struct DecodeTables {
    uint8_t iota[64];
    uint8_t spread[64];
    uint8_t within[64];
};
constexpr DecodeTables MakeDecodeTables() {
    DecodeTables t{};
    for (int i = 0; i < 64; ++i) {
        t.iota[i] = static_cast<uint8_t>(i);
        t.spread[i] = static_cast<uint8_t>(i / 4);
        t.within[i] = static_cast<uint8_t>(i % 4);
    }
    return t;
}
alignas(64) constexpr DecodeTables kDecodeTables = MakeDecodeTables();

// Per high nibble of a lead, within each 16-byte lane: the bits of the lead
// kept, and how far the four-byte sum is shifted down for its length.
alignas(16) constexpr uint8_t kLeadBits[16] = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                                               0,    0,    0,    0,    0x1F, 0x1F, 0x0F, 0x07};
alignas(16) constexpr uint8_t kLengthShift[16] = {18, 18, 18, 18, 18, 18, 18, 18, 0, 0, 0, 0, 12, 12, 6, 0};

enum class Block { kDecoded, kRefused };

// The sequences that start in one half of a block without four-byte ones
// (32 byte lanes, bits of `starts`, `two` and `three` for its lanes), each
// lane's code point put together in 16 bits from its byte and the two after
// it, packed and stored at `out`; `whole`: the block's 64 bytes all lie
// before the end of the input, and with them the room for 32 units a half.
template <bool kThree, class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void DecodeHalfBmp(__m256i b0, __m256i b1, __m256i b2, uint32_t starts,
                                                             uint32_t two, uint32_t three, bool whole, Unit*& out) {
    const __m512i w0 = _mm512_cvtepu8_epi16(b0);
    const __m512i low6 = _mm512_set1_epi16(0x3F);
    // 110abcde 10fghijk: abcdefghijk; 1110abcd 10efghij 10klmnop: abcdefghijklmnop
    const __m512i second = _mm512_and_si512(_mm512_cvtepu8_epi16(b1), low6);
    __m512i values = _mm512_mask_mov_epi16(
        w0, two, _mm512_ternarylogic_epi32(_mm512_slli_epi16(w0, 6), _mm512_set1_epi16(0x07C0), second, 0xEA));
    __mmask32 kept = starts;
    if constexpr (kThree) {
        const __m512i three16 = _mm512_ternarylogic_epi32(_mm512_slli_epi16(w0, 12), _mm512_slli_epi16(second, 6),
                                                          _mm512_and_si512(_mm512_cvtepu8_epi16(b2), low6), 0xFE);
        values = _mm512_mask_mov_epi16(values, three, three16);
        // U+FEFF and U+FFFE are dropped
        kept &= ~(_mm512_mask_cmpeq_epi16_mask(three, values, _mm512_set1_epi16(static_cast<short>(kByteOrderMark))) |
                  _mm512_mask_cmpeq_epi16_mask(three, values, _mm512_set1_epi16(static_cast<short>(kReversedMark))));
    }
    const __m512i packed = _mm512_maskz_compress_epi16(kept, values);
    const auto n = static_cast<uint32_t>(__builtin_popcount(kept));
    if constexpr (sizeof(Unit) == 2) {
        if (whole) {
            _mm512_storeu_si512(out, packed);
        } else {
            _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(LanesBelow(n)), packed);
        }
    } else {
        const __m512i first = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(packed));
        const __m512i second = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(packed, 1));
        if (whole) {
            _mm512_storeu_si512(out, first);
            _mm512_storeu_si512(out + 16, second);
        } else {
            const uint64_t lanes = LanesBelow(n);
            _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(lanes), first);
            _mm512_mask_storeu_epi32(out + 16, static_cast<__mmask16>(lanes >> 16), second);
        }
    }
    out += n;
}

// Decodes the sequences of the `n` bytes at `in` (1 to 64; exactly those are
// read) up to the first that the block or the input cuts, and gives in
// `taken` the bytes decoded; kRefused, writing nothing, where a sequence is
// not well-formed or one is cut at the very start. A whole block (n of 64)
// comes with `taken` set to where its last sequence starts when it does not
// end within it (its bytes from 61 on). Writes only the units it decodes,
// and for a whole block zeros up to 32 units a half past them.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline Block DecodeBlockAvx512(const uint8_t* in, uint32_t n, Unit*& out,
                                                                  uint32_t& taken) {
    const uint64_t lanes = LanesBelow(n);
    const __m512i v = n == 64 ? _mm512_loadu_si512(in) : _mm512_maskz_loadu_epi8(lanes, in);
    const uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) {
        if (n == 64) {
            WidenWholeAsciiAvx512(v, out);
        } else {
            WidenAsciiAvx512(v, n, out);
        }
        out += n;
        taken = n;
        return Block::kDecoded;
    }
    // as signed bytes: continuation -128..-65
    const uint64_t continuation = _mm512_cmplt_epi8_mask(v, Bytes64(-64));
    const uint64_t leads = high & ~continuation;
    const uint64_t threeOrFour = _mm512_cmpge_epu8_mask(v, Bytes64(0xE0));
    const uint64_t four = _mm512_cmpge_epu8_mask(v, Bytes64(0xF0));
    // the first sequence that does not end within the n bytes ends the
    // block; where a byte follows them, the caller has found it already
    uint32_t length = taken;
    if (n < 64 || length == 0) {
        const auto end = static_cast<int32_t>(n);
        const uint64_t cut = ((leads & LanesFrom(end - 1)) | (threeOrFour & LanesFrom(end - 2)) |
                              (four & LanesFrom(end - 3))) & lanes;
        length = cut == 0 ? n : static_cast<uint32_t>(__builtin_ctzll(cut));
    }
    const uint64_t block = LanesBelow(length);
    // leads 0xC2-0xF4 only; continuation bytes exactly where the leads in
    // the block want them (and so none first)
    const uint64_t legalLeads = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, Bytes64(0xC2)), Bytes64(0x33));
    const uint64_t expected = ((leads & block) << 1) | ((threeOrFour & block) << 2) | ((four & block) << 3);
    // and none past the 64 lanes (the bits the shifts above lose)
    const uint64_t beyond = ((leads & block) >> 63) | ((threeOrFour & block) >> 62) | ((four & block) >> 61);
    if (length == 0 || ((leads & ~legalLeads) & block) != 0 || (expected ^ (continuation & block)) != 0 ||
        beyond != 0) {
        return Block::kRefused;
    }
    // the bytes one on: the second byte of every sequence lies in the block
    const __m512i iota = _mm512_load_si512(kDecodeTables.iota);
    const __m512i v1 = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, Bytes64(1)), v);
    if ((threeOrFour & block) != 0) {
        // overlong three- and four-byte forms, encoded surrogates, values above U+10FFFF
        uint64_t refused =
            _mm512_mask_cmplt_epu8_mask(_mm512_cmpeq_epi8_mask(v, Bytes64(0xE0)), v1, Bytes64(0xA0)) |
            _mm512_mask_cmpgt_epu8_mask(_mm512_cmpeq_epi8_mask(v, Bytes64(0xED)), v1, Bytes64(0x9F));
        if ((four & block) != 0) {
            refused |= _mm512_mask_cmplt_epu8_mask(_mm512_cmpeq_epi8_mask(v, Bytes64(0xF0)), v1, Bytes64(0x90)) |
                       _mm512_mask_cmpgt_epu8_mask(_mm512_cmpeq_epi8_mask(v, Bytes64(0xF4)), v1, Bytes64(0x8F));
        }
        if ((refused & block) != 0) return Block::kRefused;
    }

    const uint64_t starts = block & ~continuation;
    if ((four & block) == 0) {
        // no four-byte sequence: 16 bits a code point, a lane a byte
        const uint64_t two = leads & ~threeOrFour;
        const bool whole = n == 64;
        const __m512i v2 = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, Bytes64(2)), v);
        const __m256i low0 = _mm512_castsi512_si256(v), low1 = _mm512_castsi512_si256(v1),
                      low2 = _mm512_castsi512_si256(v2);
        const __m256i high0 = _mm512_extracti64x4_epi64(v, 1), high1 = _mm512_extracti64x4_epi64(v1, 1),
                      high2 = _mm512_extracti64x4_epi64(v2, 1);
        if ((threeOrFour & block) == 0) {
            DecodeHalfBmp<false>(low0, low1, low2, static_cast<uint32_t>(starts), static_cast<uint32_t>(two), 0,
                                 whole, out);
            if (length > 32) {
                DecodeHalfBmp<false>(high0, high1, high2, static_cast<uint32_t>(starts >> 32),
                                     static_cast<uint32_t>(two >> 32), 0, whole, out);
            }
        } else {
            const uint64_t three = threeOrFour & block;
            DecodeHalfBmp<true>(low0, low1, low2, static_cast<uint32_t>(starts), static_cast<uint32_t>(two),
                                static_cast<uint32_t>(three), whole, out);
            if (length > 32) {
                DecodeHalfBmp<true>(high0, high1, high2, static_cast<uint32_t>(starts >> 32),
                                    static_cast<uint32_t>(two >> 32), static_cast<uint32_t>(three >> 32), whole, out);
            }
        }
        taken = length;
        return Block::kDecoded;
    }

    // the start of every sequence, packed; sixteen at a time, each lane
    // gathers its four bytes (past the block: never used) and is decoded
    const __m512i positions = _mm512_maskz_compress_epi8(starts, iota);
    const uint32_t characters = static_cast<uint32_t>(__builtin_popcountll(starts));
    const __m512i spread = _mm512_load_si512(kDecodeTables.spread);
    const __m512i within = _mm512_load_si512(kDecodeTables.within);
    const __m512i leadBits = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kLeadBits)));
    const __m512i lengthShift =
        _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kLengthShift)));
    const __m512i weights8 = _mm512_set1_epi16(0x0140);          // bytes 64, 1
    const __m512i weights16 = _mm512_set1_epi32(0x00011000);     // words 4096, 1
    // two groups of sixteen always (a block with four-byte sequences has at
    // most 52 characters, mostly fewer than 33): a trip count that varies
    // from block to block is a branch the processor misses
    for (uint32_t first = 0; first < 32 || first < characters; first += 16) {
        const __m512i at = _mm512_add_epi8(
            _mm512_permutexvar_epi8(_mm512_add_epi8(spread, Bytes64(static_cast<int>(first))), positions), within);
        const __m512i sequence = _mm512_permutexvar_epi8(at, v);
        // the nibble of the lead in the low byte, no index (zero) above it
        const __m512i nibble = _mm512_ternarylogic_epi32(_mm512_srli_epi32(sequence, 4), Dwords64(0x0F),
                                                         Dwords64(0x80808000u), 0xEA);
        const __m512i bits = _mm512_or_si512(_mm512_shuffle_epi8(leadBits, nibble), Dwords64(0x3F3F3F00u));
        const __m512i sum =
            _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_and_si512(sequence, bits), weights8), weights16);
        const __m512i values = _mm512_srlv_epi32(sum, _mm512_shuffle_epi8(lengthShift, nibble));
        const uint32_t left = characters > first ? characters - first : 0;
        StoreCodePoints(values, static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1u << left) - 1), out);
    }
    taken = length;
    return Block::kDecoded;
}

// --- whole blocks --------------------------------------------------------------
// Where 68 bytes or more are left, a block reads the 64 bytes at `in` and the
// bytes up to in[65], and ends where WholeBlockEnd says; the checks and the
// decoding keep their masks in 64-bit words (a mask register's own logic is
// slow on some processors) and their constants in registers or on the stack,
// made once for the whole loop.

// Per-position tables of a run of 32 three-byte sequences (96 bytes): for
// each byte, what it must be from (0xE0 at a lead, 0x80 elsewhere) and how
// many values above that it may take (16, 64), for bytes 0-63 and 64-95; and
// the byte indexes (into the 128 bytes of two vectors) that gather each
// sequence's continuation bytes into a 16-bit lane (third byte low, second
// high) and its lead (low byte; the high one is shifted out).
struct ThreeByteRunTables {
    uint8_t from[2][64];
    uint8_t span[2][64];
    uint8_t continuations[64];
    uint8_t leads[64];
};
constexpr ThreeByteRunTables MakeThreeByteRunTables() {
    ThreeByteRunTables t{};
    for (int i = 0; i < 128; ++i) {
        const bool lead = i % 3 == 0;
        t.from[i / 64][i % 64] = static_cast<uint8_t>(lead ? 0xE0 : 0x80);
        t.span[i / 64][i % 64] = static_cast<uint8_t>(lead ? 0x10 : 0x40);
    }
    for (int j = 0; j < 32; ++j) {
        t.continuations[2 * j] = static_cast<uint8_t>(3 * j + 2);
        t.continuations[2 * j + 1] = static_cast<uint8_t>(3 * j + 1);
        t.leads[2 * j] = static_cast<uint8_t>(3 * j);
        t.leads[2 * j + 1] = static_cast<uint8_t>(3 * j);
    }
    return t;
}
alignas(64) constexpr ThreeByteRunTables kThreeByteRun = MakeThreeByteRunTables();

// For each lead byte 0xC0-0xFF (by its low six bits), the range its second
// byte must lie in: from `from`, `span` values (none for the bytes that lead
// no sequence); the byte indexes that lay two vectors of 64 bytes, the low
// and the high bytes of the units, out as units: 0-31 and 32-63 for UTF-16,
// 0-15 to 48-63 for UTF-32 (the upper half of each 32-bit lane zeroed by its
// mask); and for the groups of sixteen sequences from the 16th on, the byte
// of the packed starts each byte lane takes.
struct WholeBlockTables {
    uint8_t from[64];
    uint8_t span[64];
    uint8_t units16[2][64];
    uint8_t units32[4][64];
    uint8_t spread16[64];
    uint8_t leadBits[64];
    uint8_t lengthShift[64];
};
constexpr WholeBlockTables MakeWholeBlockTables() {
    WholeBlockTables t{};
    for (int i = 0; i < 64; ++i) {
        const int lead = 0xC0 + i;
        int from = 0x80, to = 0xBF;
        if (lead == 0xE0) from = 0xA0;
        if (lead == 0xED) to = 0x9F;
        if (lead == 0xF0) from = 0x90;
        if (lead == 0xF4) to = 0x8F;
        const bool legal = lead >= 0xC2 && lead <= 0xF4;
        t.from[i] = static_cast<uint8_t>(from);
        t.span[i] = static_cast<uint8_t>(legal ? to - from + 1 : 0);
        t.spread16[i] = static_cast<uint8_t>(16 + i / 4);
        t.leadBits[i] = kLeadBits[i % 16];
        t.lengthShift[i] = kLengthShift[i % 16];
    }
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 32; ++j) {
            t.units16[half][2 * j] = static_cast<uint8_t>(32 * half + j);
            t.units16[half][2 * j + 1] = static_cast<uint8_t>(64 + 32 * half + j);
        }
    }
    for (int quarter = 0; quarter < 4; ++quarter) {
        for (int j = 0; j < 16; ++j) {
            t.units32[quarter][4 * j] = static_cast<uint8_t>(16 * quarter + j);
            t.units32[quarter][4 * j + 1] = static_cast<uint8_t>(64 + 16 * quarter + j);
        }
    }
    return t;
}
alignas(64) constexpr WholeBlockTables kWholeBlock = MakeWholeBlockTables();

// A value the compiler may not see through: made once, then kept in a
// register or on the stack, not built again from an immediate where it is used.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline __m512i Opaque(__m512i value) {
    __asm__("" : "+v"(value));
    return value;
}
// A mask taken into a 64-bit word, so that what is made of it is made there.
VRX_ALWAYS_INLINE inline uint64_t Word(uint64_t mask) {
    __asm__("" : "+r"(mask));
    return mask;
}
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline __m512i Table(const uint8_t (&bytes)[64]) {
    return Opaque(_mm512_load_si512(bytes));
}

// Everything the whole blocks compare with, shift by and look up (a form
// leaves out what it does not use).
struct WholeBlockConstants {
    __m512i c0, e0, f0, from, span;                        // the checks
    __m512i low6, low4, ones, units[4];                    // blocks without four-byte sequences
    // with them, into UTF-32
    __m512i ef, bf, four, past, iota, spread0, spread16, within, leadBits, lengthShift, nibbleLow, noIndex,
        continuationBits, weights8, weights16;
    __m512i b30, b1c, b3c, b01, b03, d8, dc;               // and into UTF-16, the surrogates lane by lane

    template <class Unit>
    VRX_TARGET_AVX512 VRX_ALWAYS_INLINE static WholeBlockConstants Make() {
        WholeBlockConstants k;
        k.c0 = Opaque(Bytes64(0xC0));
        k.e0 = Opaque(Bytes64(0xE0));
        k.f0 = Opaque(Bytes64(0xF0));
        k.from = Table(kWholeBlock.from);
        k.span = Table(kWholeBlock.span);
        k.low6 = Opaque(Bytes64(0x3F));
        k.low4 = Opaque(Bytes64(0x0F));
        k.ones = Opaque(Bytes64(0xFF));
        for (int i = 0; i < 4; ++i) {
            k.units[i] = sizeof(Unit) == 2 ? Table(kWholeBlock.units16[i & 1]) : Table(kWholeBlock.units32[i]);
        }
        k.ef = Opaque(Bytes64(0xEF));
        k.bf = Opaque(Bytes64(0xBF));
        k.four = Opaque(Bytes64(0x04));
        k.past = Opaque(Bytes64(0x40));
        k.iota = Table(kDecodeTables.iota);
        k.spread0 = Table(kDecodeTables.spread);
        k.spread16 = Table(kWholeBlock.spread16);
        k.within = Table(kDecodeTables.within);
        k.leadBits = Table(kWholeBlock.leadBits);
        k.lengthShift = Table(kWholeBlock.lengthShift);
        k.nibbleLow = Opaque(Dwords64(0x0F));
        k.noIndex = Opaque(Dwords64(0x80808000u));
        k.continuationBits = Opaque(Dwords64(0x3F3F3F00u));
        k.weights8 = Opaque(_mm512_set1_epi16(0x0140));   // bytes 64, 1
        k.weights16 = Opaque(Dwords64(0x00011000));       // words 4096, 1
        k.b30 = Opaque(Bytes64(0x30));
        k.b1c = Opaque(Bytes64(0x1C));
        k.b3c = Opaque(Bytes64(0x3C));
        k.b01 = Opaque(Bytes64(0x01));
        k.d8 = Opaque(Bytes64(0xD8));
        k.dc = Opaque(Bytes64(0xDC));
        k.b03 = Opaque(Bytes64(0x03));
        return k;
    }
};

// Thirty-two three-byte sequences, the 96 bytes at `in` (exactly those are
// read), where no sequence is open before them: each gives one unit. False,
// writing nothing, where a byte is not what the 32 sequences want, or a
// value is overlong, a surrogate or a dropped mark: the blocks then decide.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline bool DecodeThreeByteRunAvx512(const uint8_t* in, Unit*& out) {
    const __m512i first = _mm512_loadu_si512(in);
    const __m512i second = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64)));
    const uint64_t shaped0 = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(first, _mm512_load_si512(kThreeByteRun.from[0])), _mm512_load_si512(kThreeByteRun.span[0]));
    const uint32_t shaped1 = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(second, _mm512_load_si512(kThreeByteRun.from[1])), _mm512_load_si512(kThreeByteRun.span[1]));
    // 1110abcd 10efghij 10klmnop: abcdefghijklmnop
    const __m512i continuations = _mm512_permutex2var_epi8(first, _mm512_load_si512(kThreeByteRun.continuations), second);
    const __m512i leads = _mm512_permutex2var_epi8(first, _mm512_load_si512(kThreeByteRun.leads), second);
    const __m512i low = _mm512_maddubs_epi16(_mm512_and_si512(continuations, _mm512_set1_epi16(0x3F3F)), _mm512_set1_epi16(0x4001));
    const __m512i values = _mm512_or_si512(_mm512_slli_epi16(leads, 12), low);
    // overlong, surrogate and dropped values refused
    __mmask32 good = _mm512_cmpge_epu16_mask(values, _mm512_set1_epi16(0x800));
    good = _mm512_mask_cmpneq_epi16_mask(good, _mm512_and_si512(values, _mm512_set1_epi16(static_cast<short>(0xF800))), _mm512_set1_epi16(static_cast<short>(0xD800)));
    good = _mm512_mask_cmpneq_epi16_mask(good, values, _mm512_set1_epi16(static_cast<short>(kByteOrderMark)));
    good = _mm512_mask_cmpneq_epi16_mask(good, values, _mm512_set1_epi16(static_cast<short>(kReversedMark)));
    if ((~Word(shaped0) | (~Word(shaped1 & _cvtmask32_u32(good)) & 0xFFFFFFFFu)) != 0) return false;
    if constexpr (sizeof(Unit) == 2) {
        _mm512_storeu_si512(out, values);
    } else {
        _mm512_storeu_si512(out, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(values)));
        _mm512_storeu_si512(out + 16, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(values, 1)));
    }
    out += 32;
    return true;
}

inline bool IsThreeByteLead(uint32_t byte) { return (byte & 0xF0) == 0xE0; }

// Where a whole block of the 64 bytes at `in` ends, the byte after them read:
// before the sequence that byte 64 continues (from 61 on), or at 64. From one
// 32-bit load of bytes 61-64, so that the next block's loads wait on little:
// the top bit of each byte that is not a continuation byte, byte 61's in any
// case, and the highest of them.
inline uint32_t WholeBlockEnd(const uint8_t* in) {
    uint32_t last;
    std::memcpy(&last, in + 61, sizeof(last));
    const uint32_t heads = ((~last | (last << 1)) & 0x80808080u) | 0x80u;
    return 61 + ((31 ^ static_cast<uint32_t>(__builtin_clz(heads))) >> 3);
}

// As LanesBelow, without a branch.
inline uint64_t LanesBelowAnyway(uint32_t n) {
    return ((uint64_t{1} << (n & 63)) - 1) | (uint64_t{0} - static_cast<uint64_t>(n >> 6));
}

// The code points of sixteen sequences whose starts are the bytes of the
// packed `positions` that `spread` picks (0x40 past the last), each lane's
// four bytes gathered (zeros past the last sequence, and from the bytes
// after a short one, which are never used).
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline __m512i GatherCodePoints(const WholeBlockConstants& k, __m512i v,
                                                                    __m512i positions, __m512i spread) {
    const __m512i at = _mm512_add_epi8(_mm512_permutexvar_epi8(spread, positions), k.within);
    const __m512i sequence = _mm512_permutex2var_epi8(v, at, _mm512_setzero_si512());
    // the nibble of the lead in the low byte, no index (zero) above it
    const __m512i nibble = _mm512_ternarylogic_epi32(_mm512_srli_epi32(sequence, 4), k.nibbleLow, k.noIndex, 0xEA);
    const __m512i bits = _mm512_or_si512(_mm512_shuffle_epi8(k.leadBits, nibble), k.continuationBits);
    const __m512i sum = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_and_si512(sequence, bits), k.weights8),
                                          k.weights16);
    return _mm512_srlv_epi32(sum, _mm512_shuffle_epi8(k.lengthShift, nibble));
}

// Stores the units whose low and high bytes lie in the lanes `kept` of `low`
// and `high`, packed, unmasked: up to 64 units past `out`, zeros past those
// kept; `out` moves past them.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void StoreUnitBytes(const WholeBlockConstants& k, __m512i low,
                                                               __m512i high, uint64_t kept, Unit*& out) {
    const __m512i lows = _mm512_maskz_compress_epi8(_cvtu64_mask64(kept), low);
    const __m512i highs = _mm512_maskz_compress_epi8(_cvtu64_mask64(kept), high);
    if constexpr (sizeof(Unit) == 2) {
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(lows, k.units[0], highs));
        _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi8(lows, k.units[1], highs));
    } else {
        constexpr __mmask64 kUnitBytes = 0x3333333333333333ull;
        for (int quarter = 0; quarter < 4; ++quarter) {
            _mm512_storeu_si512(out + 16 * quarter,
                                _mm512_maskz_permutex2var_epi8(kUnitBytes, lows, k.units[quarter], highs));
        }
    }
    out += __builtin_popcountll(kept);
}

// The code points of a whole block with four-byte sequences (its bytes `v`,
// those one and two on, and where its sequences start), one to a 32-bit unit.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline bool DecodeFourByteBlockUTF32(const WholeBlockConstants& k, __m512i v,
                                                                         __m512i v1, __m512i v2, uint64_t starts,
                                                                         char32_t*& out) {
    // U+FEFF (EF BB BF) and U+FFFE (EF BF BE) are dropped before the starts
    // are packed: where a lead EF has a second byte BB or BF, which few do
    uint64_t kept = starts;
    const __mmask64 maybe = _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(_cvtu64_mask64(starts), v, k.ef),
                                                        _mm512_or_si512(v1, k.four), k.bf);
    if (!_kortestz_mask64_u8(maybe, maybe)) {
        const __mmask64 marks =
            _mm512_mask_cmpeq_epi8_mask(maybe, _mm512_add_epi8(v2, _mm512_and_si512(_mm512_srli_epi16(v1, 2), k.low6)),
                                        Bytes64(0xED));  // BB BF and BF BE: 0x2E + 0xBF, 0x2F + 0xBE
        kept &= ~Word(marks);
    }
    // the start of every sequence, packed (0x40, past the bytes, after them);
    // sixteen at a time, each lane gathers its four bytes and is decoded
    const __m512i positions = _mm512_mask_compress_epi8(k.past, _cvtu64_mask64(kept), k.iota);
    const auto characters = static_cast<uint32_t>(__builtin_popcountll(kept));
    // UTF-32: a block with four-byte sequences has at most 52 characters, mostly fewer than 33
    const __m512i first = GatherCodePoints(k, v, positions, k.spread0);
    const __m512i second = GatherCodePoints(k, v, positions, k.spread16);
    _mm512_storeu_si512(out, first);
    _mm512_storeu_si512(out + 16, second);
    if (characters > 32) {
        _mm512_storeu_si512(out + 32, GatherCodePoints(k, v, positions, _mm512_add_epi8(k.spread16, Bytes64(16))));
        _mm512_storeu_si512(out + 48, GatherCodePoints(k, v, positions, _mm512_add_epi8(k.spread16, Bytes64(32))));
    }
    out += characters;
    return true;
}

// Decodes the sequences of the 64 bytes `v` at `in` that start before
// `taken` (from WholeBlockEnd), where bytes up to in[65] may be read and a
// sequence ends right before `in`. False, writing nothing, where byte 0 is a
// continuation byte, a continuation byte among bytes 1-64 is not where a lead
// wants one or one is missing there, or a second byte is out of its lead's
// range (overlong forms, surrogates, values above U+10FFFF, and the bytes
// that lead no sequence, whose range is empty); otherwise the sequences
// that start before `taken` all end before it. Writes up to 64 units past
// `out`, zeros past those decoded.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline bool DecodeWholeBlockAvx512(const WholeBlockConstants& k,
                                                                       const uint8_t* in, __m512i v, uint32_t taken,
                                                                       Unit*& out) {
    const __m512i v1 = _mm512_loadu_si512(in + 1);
    const __mmask64 leads = _mm512_cmpge_epu8_mask(v, k.c0);
    const __mmask64 three = _mm512_cmpge_epu8_mask(v, k.e0);
    const uint64_t fourAll = Word(_mm512_cmpge_epu8_mask(v, k.f0));
    const uint64_t continuations = Word(_mm512_cmplt_epi8_mask(v, k.c0));
    // lane i: whether byte i + 1 continues a sequence, as the leads before it want and as it is
    const uint64_t wanted = Word(leads) | (Word(three) << 1) | (fourAll << 2);
    const uint64_t continues = Word(_mm512_cmplt_epi8_mask(v1, k.c0));
    const __m512i from = _mm512_permutexvar_epi8(v, k.from);
    const __m512i span = _mm512_permutexvar_epi8(v, k.span);
    const uint64_t outOfRange = Word(_mm512_mask_cmpge_epu8_mask(leads, _mm512_sub_epi8(v1, from), span));
    if (((wanted ^ continues) | outOfRange | (continuations & 1)) != 0) return false;
    const uint64_t block = LanesBelowAnyway(taken);
    const uint64_t starts = block & ~continuations;
    const __m512i v2 = _mm512_loadu_si512(in + 2);
    if ((fourAll & block) == 0) {
        if (Word(three) == 0) {
            // two-byte sequences and ASCII only (accented Latin, Cyrillic, Greek):
            // 110abcde 10fghijk: 00000abc defghijk, and no mark among them
            const __m512i low = _mm512_mask_mov_epi8(
                v, leads, _mm512_ternarylogic_epi32(_mm512_slli_epi16(v, 6), v1, k.low6, 0xD8));
            const __m512i high = _mm512_maskz_mov_epi8(leads, _mm512_and_si512(_mm512_srli_epi16(v, 2), k.low4));
            StoreUnitBytes(k, low, high, starts, out);
            return true;
        }
        // 16 bits a code point, the low and the high bytes of each a lane of
        // the lead: x the byte with its top bits, y the byte with its low six
        const __m512i x = _mm512_mask_blend_epi8(three, v, v1);
        const __m512i y = _mm512_mask_blend_epi8(three, v1, v2);
        // 110abcde 10fghijk: 00000abc defghijk; 1110abcd 10efghij 10klmnop: abcdefgh ijklmnop
        const __m512i low =
            _mm512_mask_mov_epi8(v, leads, _mm512_ternarylogic_epi32(_mm512_slli_epi16(x, 6), y, k.low6, 0xD8));
        const __m512i high = _mm512_maskz_mov_epi8(
            leads, _mm512_ternarylogic_epi32(_mm512_srli_epi16(x, 2),
                                             _mm512_maskz_mov_epi8(three, _mm512_slli_epi16(v, 4)), k.low4, 0xE4));
        // U+FEFF and U+FFFE are dropped: bytes FE FF either way round
        const uint64_t marks = Word(_mm512_mask_cmpneq_epi8_mask(
            _mm512_cmpeq_epi8_mask(_mm512_avg_epu8(low, high), k.ones), low, high));
        StoreUnitBytes(k, low, high, starts & ~marks, out);
        return true;
    }
    if constexpr (sizeof(Unit) == 2) {
        // each unit in a lane, as without four-byte sequences: a lead's, and
        // the low surrogate of a four-byte sequence two lanes on, at its third byte
        const uint64_t lowSurrogates = (fourAll & block) << 2;
        const __mmask64 four = _mm512_cmpge_epu8_mask(v, k.f0);
        const __mmask64 withUnits = _cvtu64_mask64(Word(_cvtmask64_u64(leads) | lowSurrogates));
        const __m512i x = _mm512_mask_blend_epi8(three, v, v1);
        const __m512i y = _mm512_mask_blend_epi8(three, v1, v2);
        __m512i low = _mm512_mask_mov_epi8(v, withUnits,
                                           _mm512_ternarylogic_epi32(_mm512_slli_epi16(x, 6), y, k.low6, 0xD8));
        __m512i high = _mm512_maskz_mov_epi8(
            withUnits, _mm512_ternarylogic_epi32(_mm512_srli_epi16(x, 2),
                                                 _mm512_maskz_mov_epi8(three, _mm512_slli_epi16(v, 4)), k.low4, 0xE4));
        // the low surrogate 110111gh ijklmnop of the third and fourth bytes 10efghij 10klmnop
        high = _mm512_mask_mov_epi8(high, _cvtu64_mask64(lowSurrogates),
                                    _mm512_ternarylogic_epi32(_mm512_srli_epi16(v, 2), k.dc, k.b03, 0xEC));
        // the high surrogate 110110ww wwefghij of 11110abc 10defghi 10jklmnop: wwww the plane abcde less one
        const __m512i plane = _mm512_ternarylogic_epi32(
            _mm512_slli_epi16(v, 2), _mm512_srli_epi16(_mm512_and_si512(v1, k.b30), 4), k.b1c, 0xE4);
        const __m512i less = _mm512_sub_epi8(plane, k.b01);
        const __m512i middle = _mm512_ternarylogic_epi32(
            _mm512_slli_epi16(v1, 2), _mm512_srli_epi16(_mm512_and_si512(v2, k.b30), 4), k.b3c, 0xE4);
        low = _mm512_mask_mov_epi8(low, four, _mm512_ternarylogic_epi32(_mm512_slli_epi16(less, 6), middle, k.low6, 0xD8));
        // (the bits the shift brings from the next byte fall on the two top bits, which 0xD8 has)
        high = _mm512_mask_mov_epi8(high, four, _mm512_or_si512(_mm512_srli_epi16(less, 2), k.d8));
        const uint64_t marks = Word(_mm512_mask_cmpneq_epi8_mask(
            _mm512_cmpeq_epi8_mask(_mm512_avg_epu8(low, high), k.ones), low, high));
        StoreUnitBytes(k, low, high, Word((starts | lowSurrogates) & ~marks), out);
        return true;
    } else {
        return DecodeFourByteBlockUTF32(k, v, v1, v2, starts, out);
    }
}

// Widens whole ASCII blocks from `position` on while 64 bytes or more are
// left, the first of them `bytes` (found ASCII); where the next one starts
// waits on no byte, only on a branch.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void WidenAsciiBlocksAvx512(const uint8_t* source, uint32_t count,
                                                                       __m512i bytes, uint32_t& position, Unit*& out) {
    do {
        WidenWholeAsciiAvx512(bytes, out);
        out += 64;
        position += 64;
        if (count - position < 64) break;
        bytes = _mm512_loadu_si512(source + position);
    } while (_mm512_movepi8_mask(bytes) == 0);
}

// Whole blocks from `position` on while 68 bytes or more are left: whole
// ASCII blocks in a loop of their own, whose next load waits on no byte;
// runs of three-byte sequences where the first and the last lead of one are
// three-byte leads; and every other block. False where a block is refused
// (`position` at it); `position` and `out` move past what is decoded.
template <class Unit>
VRX_TARGET_AVX512 __attribute__((noinline)) bool DecodeWholeBlocksAvx512(const uint8_t* source, uint32_t count,
                                                                         uint32_t& position, Unit*& out) {
    const WholeBlockConstants k = WholeBlockConstants::Make<Unit>();
    uint32_t at = position;
    Unit* to = out;
    bool decoded = true;
    while (count - at >= 68) {
        const uint8_t* in = source + at;
        __m512i v = _mm512_loadu_si512(in);
        if (_mm512_movepi8_mask(v) == 0) {
            WidenAsciiBlocksAvx512(source, count, v, at, to);
            continue;
        }
        if (count - at >= 96 && IsThreeByteLead(in[0]) && IsThreeByteLead(in[93]) &&
            DecodeThreeByteRunAvx512(in, to)) {
            at += 96;
            while (count - at >= 96 && DecodeThreeByteRunAvx512(source + at, to)) at += 96;
            continue;
        }
        const uint32_t taken = WholeBlockEnd(in);
        if (!DecodeWholeBlockAvx512(k, in, v, taken, to)) {
            decoded = false;
            break;
        }
        at += taken;
    }
    position = at;
    out = to;
    return decoded;
}

template <class Unit>
VRX_TARGET_AVX512 uint32_t DecodeUTF8Avx512(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
    Unit* out = destination;
    uint32_t position = 0;
    while (position < count) {
        const uint32_t left = count - position;
        if (left >= 64) {
            // whole ASCII blocks: where the next one starts does not wait on this one's bytes
            const __m512i bytes = _mm512_loadu_si512(source + position);
            if (_mm512_movepi8_mask(bytes) == 0) {
                WidenAsciiBlocksAvx512(source, count, bytes, position, out);
                continue;
            }
        }
        if (left >= 68) {
            if (DecodeWholeBlocksAvx512(source, count, position, out)) continue;
            // the refused block's bytes one sequence at a time, then blocks again
            for (const uint32_t end = position + 64; position < end;) {
                if (DecodeSequenceFourLeft(source, position, out) == Step::kStop) {
                    ReportIllegalSequence(position);
                    StoreUnit(out, 0);
                    return static_cast<uint32_t>(out - destination);
                }
            }
            continue;
        }
        // the last bytes (fewer than 68), a block read through a mask, or one whole block and the rest
        const uint32_t n = left < 64 ? left : 64;
        uint32_t taken = 64;
        if (left > 64) {
            // where the block ends: before the sequence that the byte after it continues
            taken = WholeBlockEnd(source + position);
        } else if (left == 64) {
            taken = 0;  // found from the lanes
        }
        if (DecodeBlockAvx512(source + position, n, out, taken) == Block::kDecoded) {
            position += taken;
            // a sequence the end of the input cuts: the one-at-a-time code reports it
            if (taken < n && n < 64) break;
            continue;
        }
        break;
    }
    return DecodeUTF8Fast<Sse2Chunks>(source, count, destination, position, out);
}

// The 16-bit units of UTF-16 to UTF-32 and back are decided with as few
// mask registers written as can be: on the processors measured, every
// compare into a mask, every mask operation and every compress costs about
// as much as several vector operations, so lane classes are made with
// arithmetic on the units and turned into one mask where a mask is needed.

// For a pair's code point in two 16-bit halves: output unit 2k takes the
// low half of packed lane k, unit 2k + 1 its top (lanes 32 on, the second
// table of vpermt2w), for the first sixteen lanes and for the next sixteen.
struct InterleaveTables {
    uint16_t first[32];
    uint16_t second[32];
};
constexpr InterleaveTables MakeInterleaveTables() {
    InterleaveTables t{};
    for (int k = 0; k < 16; ++k) {
        t.first[2 * k] = static_cast<uint16_t>(k);
        t.first[2 * k + 1] = static_cast<uint16_t>(32 + k);
        t.second[2 * k] = static_cast<uint16_t>(16 + k);
        t.second[2 * k + 1] = static_cast<uint16_t>(48 + k);
    }
    return t;
}
alignas(64) constexpr InterleaveTables kInterleaveTables = MakeInterleaveTables();

VRX_TARGET_AVX512 inline __m512i Words64(uint32_t value) { return _mm512_set1_epi16(static_cast<short>(value)); }

// The 32 UTF-16 units at `in` (reading 33): each pair gives its code point,
// every other surrogate is dropped. A high surrogate in the last lane pairs
// with the unit after the block, whose own block then drops it as a low
// surrogate: every block takes its 32 units, so that no load waits on what
// a block before found. Stores 32 units at `out` whatever it keeps, zeros
// past those kept.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void WidenUTF16Avx512(const char16_t* in, char32_t*& out,
                                                                 __m512i firstHalves, __m512i secondHalves) {
    // surrogates are the units below 0x800 once 0xD800 is taken off
    const __m512i offset = _mm512_sub_epi16(_mm512_loadu_si512(in), Words64(0xD800));
    if (_cvtmask32_u32(_mm512_cmplt_epu16_mask(offset, Words64(0x800))) == 0) {
        _mm512_storeu_si512(out, _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))));
        _mm512_storeu_si512(out + 16,
                            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16))));
        out += 32;
        return;
    }
    const __m512i units = _mm512_loadu_si512(in);
    const __m512i after = _mm512_loadu_si512(in + 1);
    // a high surrogate (top six bits 0x36) before a low one (0x37)
    const __mmask32 high = _mm512_cmpeq_epi16_mask(_mm512_srli_epi16(units, 10), Words64(0x36));
    const __mmask32 pairs = _mm512_mask_cmpeq_epi16_mask(high, _mm512_srli_epi16(after, 10), Words64(0x37));
    const __mmask32 kept = _kor_mask32(_mm512_cmpge_epu16_mask(offset, Words64(0x800)), pairs);
    // in a high surrogate's lane, its pair's code point: the low 16 bits
    // (the high surrogate's bits 0-5 above the low one's ten) and the top
    // five (the high surrogate's bits 6-9, plus one); elsewhere the unit
    // and zero
    const __m512i low16 = _mm512_ternarylogic_epi32(_mm512_slli_epi16(units, 10), after, Words64(0x3FF), 0xF8);
    const __m512i lows = _mm512_mask_mov_epi16(units, pairs, low16);
    const __m512i tops =
        _mm512_maskz_add_epi16(pairs, _mm512_srli_epi16(units, 6), Words64(static_cast<uint16_t>(1 - 0x360)));
    const __m512i packedLows = _mm512_maskz_compress_epi16(kept, lows);
    const __m512i packedTops = _mm512_maskz_compress_epi16(kept, tops);
    const auto n = static_cast<uint32_t>(__builtin_popcount(_cvtmask32_u32(kept)));
    _mm512_storeu_si512(out, _mm512_permutex2var_epi16(packedLows, firstHalves, packedTops));
    _mm512_storeu_si512(out + 16, _mm512_permutex2var_epi16(packedLows, secondHalves, packedTops));
    out += n;
}

// The text's last `n` units at `in` (1 to 32; exactly those are read), as
// above, save that a surrogate that is the text's last unit and not half of
// a pair stays; `carried`: the first is the low surrogate of a pair taken
// before them. Stores exactly the units written.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void WidenLastUTF16Avx512(const char16_t* in, uint32_t n, uint32_t carried,
                                                                     char32_t*& out) {
    const auto lanes = static_cast<__mmask32>(LanesBelow(n));
    const __m512i units = _mm512_maskz_loadu_epi16(lanes, in);
    const uint32_t surrogates = _cvtmask32_u32(
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, Words64(0xF800)), Words64(0xD800)));
    if (surrogates == 0) {
        _mm512_mask_storeu_epi32(out, static_cast<__mmask16>(lanes),
                                 _mm512_cvtepu16_epi32(_mm512_castsi512_si256(units)));
        _mm512_mask_storeu_epi32(out + 16, static_cast<__mmask16>(lanes >> 16),
                                 _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(units, 1)));
        out += n;
        return;
    }
    const __m512i tags = _mm512_and_si512(units, Words64(0xFC00));
    const uint32_t high = _mm512_cmpeq_epi16_mask(tags, Words64(0xD800));
    const uint32_t low = _mm512_cmpeq_epi16_mask(tags, Words64(0xDC00));
    // the unit after each, within the block
    const __m512i after = _mm512_permutexvar_epi16(
        _mm512_add_epi16(
            _mm512_cvtepu8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(kDecodeTables.iota))),
            Words64(1)),
        units);
    const uint32_t pairs = high & (low >> 1);
    const uint32_t taken = ((high << 1) & low) | carried;
    uint32_t kept = ~surrogates & ~carried;
    if (((surrogates & ~taken) >> (n - 1)) & 1) {
        kept |= 1u << (n - 1);  // a surrogate that is the last unit, not half of a pair, stays
    }
    // a high surrogate followed by a low one: the pair's code point in the high one's lane
    kept = (kept | pairs) & static_cast<uint32_t>(lanes);
    const __m512i offset = Dwords64((0xD800u << 10) + 0xDC00u - 0x10000u);
    for (int half = 0; half < 2; ++half) {
        const __m512i u = _mm512_cvtepu16_epi32(half == 0 ? _mm512_castsi512_si256(units)
                                                          : _mm512_extracti64x4_epi64(units, 1));
        const __m512i a = _mm512_cvtepu16_epi32(half == 0 ? _mm512_castsi512_si256(after)
                                                          : _mm512_extracti64x4_epi64(after, 1));
        const auto pairHalf = static_cast<__mmask16>(pairs >> (16 * half));
        const auto keptHalf = static_cast<__mmask16>(kept >> (16 * half));
        const __m512i values =
            _mm512_mask_sub_epi32(u, pairHalf, _mm512_add_epi32(_mm512_slli_epi32(u, 10), a), offset);
        const auto k = static_cast<uint32_t>(__builtin_popcount(keptHalf));
        _mm512_mask_storeu_epi32(out, static_cast<__mmask16>((1u << k) - 1), _mm512_maskz_compress_epi32(keptHalf, values));
        out += k;
    }
}

// Sixteen UTF-32 values of any kind (the lanes in `lanes`), each given its
// one unit, its pair or nothing, stored packed at `out`, exactly those
// written; `out` moves past them.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void NarrowAnyUTF32Avx512(__m512i values, __mmask16 lanes, char16_t*& out) {
    // values above U+10FFFF become U+FFFD; surrogate values are dropped
    const __mmask16 surrogates =
        _mm512_mask_cmpeq_epi32_mask(lanes, _mm512_and_si512(values, Dwords64(0xFFFFF800u)), Dwords64(0xD800));
    const __mmask16 above = _mm512_mask_cmpgt_epu32_mask(lanes, values, Dwords64(kLargestCodePoint));
    const __m512i v = _mm512_mask_mov_epi32(values, above, Dwords64(kReplacement));
    StoreUTF16(v, static_cast<__mmask16>(lanes & ~surrogates), out);
}

// The sixteen UTF-32 values at `in`, stored as UTF-16 at `out`, which has
// room for 32 units: one unit each where all are BMP values that are not
// surrogates, a unit or a pair each where none is a surrogate value or
// above U+10FFFF (then 32 units are stored, zeros past those written), the
// rules one lane at a time otherwise.
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline void NarrowUTF32Avx512(const char32_t* in, char16_t*& out) {
    const __m512i v = _mm512_loadu_si512(in);
    // as 16-bit halves, 0xD800 taken off the low one and 1 off the top one:
    // a low half below 0x800 is a surrogate, a top one not 0xFFFF is above the BMP
    const __m512i halves = _mm512_sub_epi16(v, Dwords64(0x0001D800u));
    const uint32_t notBmp = _cvtmask32_u32(_mm512_cmplt_epu16_mask(halves, Dwords64(0xFFFF0800u)));
    if (notBmp == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(v));
        out += 16;
        return;
    }
    if ((notBmp & 0x55555555u) != 0 ||
        _cvtmask16_u32(_mm512_cmpgt_epu32_mask(v, Dwords64(kLargestCodePoint))) != 0) {
        NarrowAnyUTF32Avx512(v, 0xFFFF, out);
        return;
    }
    // a pair as one 32-bit lane, its high surrogate first:
    // 0xD800 + ((v - 0x10000) >> 10) below, 0xDC00 + (v & 0x3FF) above
    const __m512i pair = _mm512_ternarylogic_epi32(_mm512_add_epi32(_mm512_srli_epi32(v, 10), Dwords64(0xDC00D7C0u)),
                                                   _mm512_slli_epi32(v, 16), Dwords64(0x03FF0000u), 0xF8);
    // all ones in the lanes of U+10000 and above (none is above U+10FFFF here)
    const __m512i wide = _mm512_srai_epi32(_mm512_add_epi32(v, Dwords64(0x7FFF0000u)), 31);
    const __m512i units = _mm512_ternarylogic_epi32(wide, pair, v, 0xCA);
    // kept: every low half (none is 0xD800 less 0xD800 here), a top one where it is a unit
    const __mmask32 words = _mm512_cmpneq_epu16_mask(halves, Dwords64(0xFFFF0000u));
    const auto n = static_cast<uint32_t>(__builtin_popcount(_cvtmask32_u32(words)));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(words, units));
    out += n;
}

}  // namespace

VRX_TARGET_AVX512 uint32_t UTF8ToUTF16Avx512(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return DecodeUTF8Avx512(source, count, destination);
}

VRX_TARGET_AVX512 uint32_t UTF8ToUTF32Avx512(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return DecodeUTF8Avx512(source, count, destination);
}

VRX_TARGET_AVX512 uint32_t UTF16ToUTF32Avx512(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    const __m512i firstHalves = _mm512_load_si512(kInterleaveTables.first);
    const __m512i secondHalves = _mm512_load_si512(kInterleaveTables.second);
    const char16_t* in = source;
    for (const char16_t* const end = source + count; end - in > 32; in += 32) {
        WidenUTF16Avx512(in, out, firstHalves, secondHalves);
    }
    const auto i = static_cast<uint32_t>(in - source);
    // a high surrogate before these units pairs with the first of them (it is not a low half itself)
    const uint32_t carried =
        i > 0 && IsHighSurrogate(LoadUnit(source + i - 1)) && IsLowSurrogate(LoadUnit(source + i)) ? 1 : 0;
    WidenLastUTF16Avx512(source + i, count - i, carried, out);
    StoreUnit(out, 0);
    return static_cast<uint32_t>(out - destination);
}

VRX_TARGET_AVX512 uint64_t UTF32ToUTF16Avx512(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    uint64_t i = 0;
    for (; count - i >= 16; i += 16) NarrowUTF32Avx512(source + i, out);
    if (i < count) {
        const auto lanes = static_cast<__mmask16>((1u << (count - i)) - 1);
        NarrowAnyUTF32Avx512(_mm512_maskz_loadu_epi32(lanes, source + i), lanes, out);
    }
    StoreUnit(out, 0);
    return static_cast<uint64_t>(out - destination);
}

// --- short texts --------------------------------------------------------------
// What the public decoders run for a text of 16 bytes to a few hundred,
// where the block loop's set-up is much of a call. ASCII is widened without
// masks: from 64 bytes on 64 bytes a step, the last step ending at the end
// (it overlaps the one before, storing the same units twice there); below
// that in two steps of 32 or 16 bytes, the first from the start and the
// second ending at the end. Each step is tested before it is stored, so that
// a text that is not all ASCII leaves only units of its own conversion
// behind. Such a text of up to 64 bytes is then one masked block, one of up
// to 128 bytes two blocks, and a longer one goes to the block loop, each
// from the start of the text (the ASCII steps before written again).
namespace {

// Steps of 32 and 16 ASCII bytes: each loads its bytes, tells whether any
// of them (or of two steps' bytes together) is not ASCII, and stores their
// units.
struct AsciiStep32 {
    static constexpr uint32_t kBytes = 32;
    using Bytes = __m256i;
    VRX_TARGET_AVX512 static Bytes Load(const uint8_t* in) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    }
    VRX_TARGET_AVX512 static bool AnyHigh(Bytes a, Bytes b) {
        return _mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0;
    }
    template <class Unit>
    VRX_TARGET_AVX512 static void Store(Bytes bytes, Unit* at) {
        if constexpr (sizeof(Unit) == 4) {
            _mm512_storeu_si512(at, _mm512_cvtepu8_epi32(_mm256_castsi256_si128(bytes)));
            _mm512_storeu_si512(at + 16, _mm512_cvtepu8_epi32(_mm256_extracti128_si256(bytes, 1)));
        } else {
            _mm512_storeu_si512(at, _mm512_cvtepu8_epi16(bytes));
        }
    }
};
struct AsciiStep16 {
    static constexpr uint32_t kBytes = 16;
    using Bytes = __m128i;
    VRX_TARGET_AVX512 static Bytes Load(const uint8_t* in) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    }
    VRX_TARGET_AVX512 static bool AnyHigh(Bytes a, Bytes b) { return _mm_movemask_epi8(_mm_or_si128(a, b)) != 0; }
    template <class Unit>
    VRX_TARGET_AVX512 static void Store(Bytes bytes, Unit* at) {
        if constexpr (sizeof(Unit) == 4) {
            _mm512_storeu_si512(at, _mm512_cvtepu8_epi32(bytes));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_cvtepu8_epi16(bytes));
        }
    }
};
// Two steps over the `count` bytes at `in` (Step::kBytes to twice that), the
// first from the start, the second ending at the end: their units at `out`
// when all are ASCII; false, writing nothing, otherwise.
template <class Step, class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline bool WidenTwoAsciiSteps(const uint8_t* in, uint32_t count, Unit* out) {
    const auto first = Step::Load(in);
    const auto last = Step::Load(in + count - Step::kBytes);
    if (Step::AnyHigh(first, last)) return false;
    Step::Store(first, out);
    Step::Store(last, out + count - Step::kBytes);
    return true;
}

// A text of 65 to 128 bytes as two blocks: a whole one, which ends before
// the sequence that its byte 64 continues, and the rest, whole again where
// it is longer (then the few bytes past it are left over). What is left
// over, a block that is refused and a sequence that the end of the text
// cuts go one sequence at a time, which decides them as the plain form does
// and reports the stop.
template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline uint32_t DecodeTwoBlocksAvx512(const uint8_t* source, uint32_t count,
                                                                         Unit* destination) {
    Unit* out = destination;
    uint32_t taken = WholeBlockEnd(source);
    if (DecodeBlockAvx512(source, 64, out, taken) == Block::kRefused) {
        return DecodeUTF8Fast<Sse2Chunks>(source, count, destination);
    }
    uint32_t position = taken;
    const uint32_t left = count - position;
    // a whole second block finds its end from its lanes
    taken = 0;
    if (DecodeBlockAvx512(source + position, left < 64 ? left : 64, out, taken) == Block::kDecoded) {
        position += taken;
    }
    return DecodeUTF8Fast<Sse2Chunks>(source, count, destination, position, out);
}

// A text of more than 64 bytes that is not all ASCII: two blocks, or the block loop.
template <class Unit>
VRX_TARGET_AVX512 uint32_t DecodeLongerAvx512(const uint8_t* source, uint32_t count, Unit* destination) {
    return count <= 128 ? DecodeTwoBlocksAvx512(source, count, destination)
                        : DecodeUTF8Avx512(source, count, destination);
}

template <class Unit>
VRX_TARGET_AVX512 VRX_ALWAYS_INLINE inline uint32_t DecodeShortUTF8Avx512(const uint8_t* source, uint32_t count,
                                                                         Unit* destination) {
    if (count <= 64) {
        // the public decoders take a text of less than 16 bytes the SSE2
        // form's way, and so does this
        if (count < 16) {
            if constexpr (sizeof(Unit) == 2) {
                return UTF8ToUTF16Sse2(source, count, destination);
            } else {
                return UTF8ToUTF32Sse2(source, count, destination);
            }
        }
        if (count >= 32 ? WidenTwoAsciiSteps<AsciiStep32>(source, count, destination)
                        : WidenTwoAsciiSteps<AsciiStep16>(source, count, destination)) {
            StoreUnit(destination + count, 0);
            return count;
        }
        // one block; a sequence that it refuses, or that the end of the text
        // cuts, is decided by the one-at-a-time code, which reports it
        Unit* out = destination;
        uint32_t taken = 0;
        if (DecodeBlockAvx512(source, count, out, taken) == Block::kRefused) {
            return DecodeUTF8Fast<Sse2Chunks>(source, count, destination);
        }
        if (taken < count) return DecodeUTF8Fast<Sse2Chunks>(source, count, destination, taken, out);
        StoreUnit(out, 0);
        return static_cast<uint32_t>(out - destination);
    }
    for (uint32_t position = 0; count - position > 64; position += 64) {
        const __m512i v = _mm512_loadu_si512(source + position);
        if (_mm512_movepi8_mask(v) != 0) return DecodeLongerAvx512(source, count, destination);
        WidenWholeAsciiAvx512(v, destination + position);
    }
    // the last step ends at the end
    const __m512i last = _mm512_loadu_si512(source + count - 64);
    if (_mm512_movepi8_mask(last) != 0) return DecodeLongerAvx512(source, count, destination);
    WidenWholeAsciiAvx512(last, destination + count - 64);
    StoreUnit(destination + count, 0);
    return count;
}

}  // namespace

VRX_TARGET_AVX512 uint32_t UTF8ToUTF16ShortAvx512(const uint8_t* source, uint32_t count,
                                                  char16_t* destination) noexcept {
    return DecodeShortUTF8Avx512(source, count, destination);
}

VRX_TARGET_AVX512 uint32_t UTF8ToUTF32ShortAvx512(const uint8_t* source, uint32_t count,
                                                  char32_t* destination) noexcept {
    return DecodeShortUTF8Avx512(source, count, destination);
}

}  // namespace unicode_forms
}  // namespace vrx
#endif
