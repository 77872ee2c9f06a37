// avx2.cpp - the AVX2 form of the converters, chosen at run time where the
// processor and the system have it.
//
// UTF-8 goes 32 bytes a block, the shape of the SSSE3 blocks over both
// 16-byte halves, with the SSSE3 blocks for the stretches a 32-byte block
// cannot vouch for. UTF-16 to UTF-32 looks at 32 units at a time and widens
// them at once where no surrogate is among them, sixteen with their pairs
// otherwise; UTF-32 to UTF-16 takes sixteen values a block, as single units
// or with their pairs, and the SSSE3 way where a surrogate value or a value
// above U+10FFFF is among them. The rare blocks are out of line, so that
// the loops keep their constants in registers.
#include "text/unicode/ssse3.h"
#include "text/unicode/sse2.h"
#include "text/unicode/stepwise.h"

#if VRX_UNICODE_HAVE_AVX2
namespace vrx {
namespace unicode_forms {

namespace {

// 32 bytes of `kValue`, read from memory where they are used: GCC otherwise
// makes each one anew from an immediate (three instructions) in every block,
// having too few registers to keep them all, where a load is folded into the
// instruction that takes it.
struct Splat32 {
    alignas(32) uint8_t bytes[32];
};
constexpr Splat32 MakeSplat32(int value) {
    Splat32 splat{};
    for (uint8_t& byte : splat.bytes) byte = static_cast<uint8_t>(value);
    return splat;
}
template <int kValue>
inline constexpr Splat32 kSplat32 = MakeSplat32(kValue);
template <int kValue>
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline __m256i Bytes32() {
    // the address laundered, so that the compiler reads the bytes rather
    // than folding them back into an immediate
    const uint8_t* at = kSplat32<kValue>.bytes;
    __asm__("" : "+r"(at));
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
VRX_TARGET_AVX2 inline __m256i Select32(__m256i mask, __m256i ifSet, __m256i ifClear) {
    return _mm256_or_si256(_mm256_and_si256(mask, ifSet), _mm256_andnot_si256(mask, ifClear));
}

// Widens the 32 bytes at `in` when all are ASCII; false, writing nothing, otherwise.
template <class Unit>
VRX_TARGET_AVX2 inline bool WidenAsciiAvx2(const uint8_t* in, Unit* out) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    if (_mm256_movemask_epi8(bytes) != 0) return false;
    auto* to = reinterpret_cast<__m256i*>(out);
    if constexpr (sizeof(Unit) == 2) {
        _mm256_storeu_si256(to, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
        _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    } else {
        for (int k = 0; k < 4; ++k) {
            const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * k));
            _mm256_storeu_si256(to + k, _mm256_cvtepu8_epi32(eight));
        }
    }
    return true;
}

// As WidenAsciiAvx2 for the 64 bytes at `in`, tested at once.
template <class Unit>
VRX_TARGET_AVX2 inline bool WidenAsciiPairAvx2(const uint8_t* in, Unit* out) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(first, second)) != 0) return false;
    WidenAsciiAvx2(in, out);
    WidenAsciiAvx2(in + 32, out + 32);
    return true;
}

// StorePacked, with UTF-32 widened in one step.
template <class Unit>
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline void StorePackedAvx2(__m128i lanes, uint32_t kept, Unit*& out) {
    if constexpr (sizeof(Unit) == 2) {
        StorePacked(lanes, kept, out);
    } else {
        const __m128i packed =
            _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[kept])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(packed));
        out += kPackTable.kept[kept];
    }
}

// DecodeBlockSsse3 over 32 bytes (reading 64), for the processors that have
// AVX2. Its byte shuffles work within each 16-byte half: the halves are
// packed as four runs of eight lanes, as the 16-byte form packs two.
template <class Unit>
VRX_TARGET_AVX2 inline bool DecodeBlockAvx2(const uint8_t* in, Carry& carry, Unit*& out) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i zero = _mm256_setzero_si256();
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(v0, Bytes32<0xEF>()), zero)) != -1) return false;
    const __m256i high = _mm256_cmpgt_epi8(zero, v0);
    const __m256i lead = _mm256_and_si256(high, _mm256_cmpgt_epi8(v0, Bytes32<-65>()));
    const __m256i three = _mm256_and_si256(high, _mm256_cmpgt_epi8(v0, Bytes32<-33>()));
    const uint64_t leadBits = static_cast<uint32_t>(_mm256_movemask_epi8(lead));
    const uint64_t threeBits = static_cast<uint32_t>(_mm256_movemask_epi8(three));
    const uint64_t continuation = static_cast<uint32_t>(_mm256_movemask_epi8(high)) & ~leadBits;
    const uint64_t expected = carry.continuation | (leadBits << 1) | (threeBits << 2);
    const uint64_t actual =
        continuation |
        (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(Bytes32<-64>(), next))) & 3)
         << 32);
    if (((actual ^ expected) & (0xFFFFFFFFull | expected)) != 0) return false;

    // the bytes one and two on, across the halves
    const __m256i across = _mm256_permute2x128_si256(v0, next, 0x21);
    const __m256i v1 = _mm256_alignr_epi8(across, v0, 1);
    const __m256i v2 = _mm256_alignr_epi8(across, v0, 2);
    const __m256i x = Select32(three, v1, v0);
    const __m256i y = Select32(three, v2, v1);
    const __m256i low = Select32(high,
                               _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), Bytes32<0xC0>()),
                                               _mm256_and_si256(y, Bytes32<0x3F>())),
                               v0);
    const __m256i top =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), Bytes32<0x0F>()),
                        _mm256_and_si256(three, _mm256_and_si256(_mm256_slli_epi16(v0, 4), Bytes32<0xF0>())));
    const __m256i highByte = _mm256_and_si256(high, top);
    const __m256i block = _mm256_and_si256(highByte, Bytes32<0xF8>());
    const __m256i refused = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(v0, Bytes32<0xFE>()), Bytes32<0xC0>()),
        _mm256_and_si256(three, _mm256_or_si256(_mm256_cmpeq_epi8(block, zero), _mm256_cmpeq_epi8(block, Bytes32<0xD8>()))));
    if (_mm256_movemask_epi8(refused) != 0) return false;
    const __m256i mark = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(highByte, low), Bytes32<0xFE>()),
                                          _mm256_cmpeq_epi8(_mm256_xor_si256(highByte, low), Bytes32<0x01>()));
    const auto kept =
        static_cast<uint32_t>(~(continuation | static_cast<uint32_t>(_mm256_movemask_epi8(mark))));

    // lanes of bytes 0-7 and 16-23, then of 8-15 and 24-31
    const __m256i first = _mm256_unpacklo_epi8(low, highByte);
    const __m256i second = _mm256_unpackhi_epi8(low, highByte);
    StorePackedAvx2(_mm256_castsi256_si128(first), kept & 0xFF, out);
    StorePackedAvx2(_mm256_castsi256_si128(second), (kept >> 8) & 0xFF, out);
    StorePackedAvx2(_mm256_extracti128_si256(first, 1), (kept >> 16) & 0xFF, out);
    StorePackedAvx2(_mm256_extracti128_si256(second, 1), kept >> 24, out);
    carry.continuation = static_cast<uint32_t>(expected >> 32);
    return true;
}

// Sixteen three-byte sequences, the 48 bytes at `in` (reading 52), where
// no sequence is open before them: each 16-byte half of a vector takes four
// sequences, twelve bytes, spread one to a 32-bit lane. False, writing
// nothing, where a lead or continuation byte is not where the sixteen want
// it, or a value is overlong, a surrogate or a dropped mark: the blocks then
// decide. CJK text is mostly such runs.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline __m256i Halves(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The values of three-byte sequences spread one to a lane as last byte,
// middle byte, lead (the shape already checked).
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline __m256i ThreeByteValues(__m256i lanes) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(lanes, _mm256_set1_epi32(0x3F)),
                                           _mm256_and_si256(_mm256_srli_epi32(lanes, 2), _mm256_set1_epi32(0xFC0))),
                           _mm256_and_si256(_mm256_srli_epi32(lanes, 4), _mm256_set1_epi32(0xF000)));
}

template <class Unit>
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool DecodeThreeByteRunAvx2(const uint8_t* in, Unit*& out) {
    const __m256i first = Halves(in, in + 12);
    const __m256i second = Halves(in + 24, in + 36);
    // a lane: last byte, middle byte, lead, zero
    const __m256i spread = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4,
                                            3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i a = _mm256_shuffle_epi8(first, spread);
    const __m256i b = _mm256_shuffle_epi8(second, spread);
    const __m256i shape = _mm256_set1_epi32(0x00F0C0C0);
    const __m256i lead3 = _mm256_set1_epi32(0x00E08080);
    const __m256i shaped = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(a, shape), lead3),
                                            _mm256_cmpeq_epi32(_mm256_and_si256(b, shape), lead3));
    const __m256i valuesA = ThreeByteValues(a);
    const __m256i valuesB = ThreeByteValues(b);
    // units 0-3 8-11 4-7 12-15, put in order
    const __m256i units = _mm256_permute4x64_epi64(_mm256_packus_epi32(valuesA, valuesB), 0xD8);
    const __m256i block = _mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xF800)));
    const __m256i refused = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(block, _mm256_setzero_si256()),
                        _mm256_cmpeq_epi16(block, _mm256_set1_epi16(static_cast<short>(0xD800)))),
        _mm256_or_si256(_mm256_cmpeq_epi16(units, _mm256_set1_epi16(static_cast<short>(kByteOrderMark))),
                        _mm256_cmpeq_epi16(units, _mm256_set1_epi16(static_cast<short>(kReversedMark)))));
    if (_mm256_movemask_epi8(_mm256_andnot_si256(refused, shaped)) != -1) return false;
    if constexpr (sizeof(Unit) == 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), units);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), valuesA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), valuesB);
    }
    out += 16;
    return true;
}

// The 32 bytes as one vector from the bytes `shift` on in the pair of
// vectors (first, second), across the halves.
template <int kShift>
VRX_TARGET_AVX2 inline __m256i BytesOn(__m256i first, __m256i second) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(first, second, 0x21), first, kShift);
}

// The classes of the 32 bytes of a block that may hold four-byte sequences,
// checked as ClassifyLongBlockSsse3 checks 16: false where the block
// needs the one-at-a-time code.
struct LongBlockAvx2 {
    __m256i v0, v1, v2, v3, high, three, four, threeOrFour;
    uint64_t continuation, expected;
    uint32_t fourBits;
};

VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool ClassifyLongBlockAvx2(const uint8_t* in, const Carry& carry,
                                                                     LongBlockAvx2& b) {
    b.v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i zero = _mm256_setzero_si256();
    // bytes 0xF5-0xFF: no sequence starts with them
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(b.v0, Bytes32<0xF4>()), zero)) != -1) return false;
    b.high = _mm256_cmpgt_epi8(zero, b.v0);
    const __m256i lead = _mm256_and_si256(b.high, _mm256_cmpgt_epi8(b.v0, Bytes32<-65>()));
    b.threeOrFour = _mm256_and_si256(b.high, _mm256_cmpgt_epi8(b.v0, Bytes32<-33>()));
    b.four = _mm256_and_si256(b.high, _mm256_cmpgt_epi8(b.v0, Bytes32<-17>()));
    b.three = _mm256_andnot_si256(b.four, b.threeOrFour);
    const uint64_t leadBits = static_cast<uint32_t>(_mm256_movemask_epi8(lead));
    const uint64_t longBits = static_cast<uint32_t>(_mm256_movemask_epi8(b.threeOrFour));
    b.fourBits = static_cast<uint32_t>(_mm256_movemask_epi8(b.four));
    b.continuation = static_cast<uint32_t>(_mm256_movemask_epi8(b.high)) & ~leadBits;
    // bits 32 to 34 lie in the next block
    b.expected = carry.continuation | (leadBits << 1) | (longBits << 2) | (uint64_t{b.fourBits} << 3);
    const uint64_t actual =
        b.continuation |
        (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(Bytes32<-64>(), next))) & 7)
         << 32);
    if (((actual ^ b.expected) & (0xFFFFFFFFull | b.expected)) != 0) return false;
    b.v1 = BytesOn<1>(b.v0, next);
    b.v2 = BytesOn<2>(b.v0, next);
    b.v3 = BytesOn<3>(b.v0, next);
    return true;
}

// Overlong two- and three-byte forms, encoded surrogates, overlong four-byte
// forms and values above U+10FFFF, given each lane's middle byte (for a
// three-byte lane the top of its value).
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool RefusedLongAvx2(const LongBlockAvx2& b, __m256i middle) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i block = _mm256_and_si256(middle, Bytes32<0xF8>());
    const __m256i refused = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(b.v0, Bytes32<0xFE>()), Bytes32<0xC0>()),
                        _mm256_and_si256(b.three, _mm256_or_si256(_mm256_cmpeq_epi8(block, zero),
                                                                  _mm256_cmpeq_epi8(block, Bytes32<0xD8>())))),
        _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(b.v0, Bytes32<0xF0>()), _mm256_cmpgt_epi8(Bytes32<-112>(), b.v1)),
            _mm256_and_si256(_mm256_cmpeq_epi8(b.v0, Bytes32<0xF4>()), _mm256_cmpgt_epi8(b.v1, Bytes32<-113>()))));
    return _mm256_movemask_epi8(refused) != 0;
}

// DecodeLongBlockSsse3 over 32 bytes (reading 64).
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool DecodeLongBlockAvx2(const uint8_t* in, Carry& carry, char16_t*& out) {
    LongBlockAvx2 b;
    if (!ClassifyLongBlockAvx2(in, carry, b)) return false;
    // the low surrogates' lanes: two on from a four-byte lead, or carried
    const __m256i shifted = _mm256_alignr_epi8(b.four, _mm256_permute2x128_si256(b.four, b.four, 0x08), 14);
    const __m256i lowSurrogate = _mm256_or_si256(
        shifted, _mm256_inserti128_si256(_mm256_setzero_si256(),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(
                                             kCarriedLowSurrogate[carry.lowSurrogate])),
                                         0));
    const __m256i x = Select32(b.three, b.v1, b.v0);
    const __m256i y = Select32(b.three, b.v2, b.v1);
    const __m256i fourLow = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b.v1, 2), Bytes32<0xFC>()),
                                            _mm256_and_si256(_mm256_srli_epi16(b.v2, 4), Bytes32<0x03>()));
    const __m256i shortLow = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), Bytes32<0xC0>()),
                                             _mm256_and_si256(y, Bytes32<0x3F>()));
    const __m256i low = Select32(b.high, Select32(b.four, fourLow, shortLow), b.v0);
    const __m256i shortTop =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), Bytes32<0x0F>()),
                        _mm256_and_si256(b.three, _mm256_and_si256(_mm256_slli_epi16(b.v0, 4), Bytes32<0xF0>())));
    const __m256i top = Select32(
        lowSurrogate, _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(b.v0, 2), Bytes32<0x03>()), Bytes32<0xDC>()),
        Select32(b.four, _mm256_and_si256(b.v0, Bytes32<0x07>()), shortTop));
    const __m256i highByte = _mm256_and_si256(b.high, top);
    if (RefusedLongAvx2(b, highByte)) return false;
    const __m256i mark = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(highByte, low), Bytes32<0xFE>()),
                                          _mm256_cmpeq_epi8(_mm256_xor_si256(highByte, low), Bytes32<0x01>()));
    const auto kept = static_cast<uint32_t>(
        (~(b.continuation | static_cast<uint32_t>(_mm256_movemask_epi8(mark)))) |
        static_cast<uint32_t>(_mm256_movemask_epi8(lowSurrogate)));
    const __m256i toHighSurrogate = _mm256_set1_epi16(static_cast<short>(0xD800 - 0x40));
    // lanes of bytes 0-7 and 16-23, then of 8-15 and 24-31
    const __m256i first = _mm256_add_epi16(_mm256_unpacklo_epi8(low, highByte),
                                           _mm256_and_si256(_mm256_unpacklo_epi8(b.four, b.four), toHighSurrogate));
    const __m256i second = _mm256_add_epi16(_mm256_unpackhi_epi8(low, highByte),
                                            _mm256_and_si256(_mm256_unpackhi_epi8(b.four, b.four), toHighSurrogate));
    StorePacked(_mm256_castsi256_si128(first), kept & 0xFF, out);
    StorePacked(_mm256_castsi256_si128(second), (kept >> 8) & 0xFF, out);
    StorePacked(_mm256_extracti128_si256(first, 1), (kept >> 16) & 0xFF, out);
    StorePacked(_mm256_extracti128_si256(second, 1), kept >> 24, out);
    carry.continuation = static_cast<uint32_t>(b.expected >> 32);
    carry.lowSurrogate = b.fourBits >> 30;
    return true;
}

// DecodeLongBlockSsse3 over 32 bytes (reading 64).
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool DecodeLongBlockAvx2(const uint8_t* in, Carry& carry, char32_t*& out) {
    LongBlockAvx2 b;
    if (!ClassifyLongBlockAvx2(in, carry, b)) return false;
    const __m256i x = Select32(b.four, b.v2, Select32(b.three, b.v1, b.v0));
    const __m256i y = Select32(b.four, b.v3, Select32(b.three, b.v2, b.v1));
    const __m256i p = Select32(b.four, b.v1, b.v0);
    const __m256i low = Select32(b.high,
                                 _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), Bytes32<0xC0>()),
                                                 _mm256_and_si256(y, Bytes32<0x3F>())),
                                 b.v0);
    const __m256i middle = _mm256_and_si256(
        b.high,
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), Bytes32<0x0F>()),
                        _mm256_and_si256(b.threeOrFour, _mm256_and_si256(_mm256_slli_epi16(p, 4), Bytes32<0xF0>()))));
    const __m256i plane =
        _mm256_and_si256(b.four, _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b.v0, 2), Bytes32<0x1C>()),
                                                 _mm256_and_si256(_mm256_srli_epi16(b.v1, 4), Bytes32<0x03>())));
    if (RefusedLongAvx2(b, middle)) return false;
    const __m256i mark =
        _mm256_and_si256(b.three, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(middle, low), Bytes32<0xFE>()),
                                                   _mm256_cmpeq_epi8(_mm256_xor_si256(middle, low), Bytes32<0x01>())));
    const auto kept =
        static_cast<uint32_t>(~(b.continuation | static_cast<uint32_t>(_mm256_movemask_epi8(mark))));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wordsLow = _mm256_unpacklo_epi8(low, middle);
    const __m256i wordsHigh = _mm256_unpackhi_epi8(low, middle);
    const __m256i planesLow = _mm256_unpacklo_epi8(plane, zero);
    const __m256i planesHigh = _mm256_unpackhi_epi8(plane, zero);
    // lanes of bytes 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31
    const __m256i q0 = _mm256_unpacklo_epi16(wordsLow, planesLow);
    const __m256i q1 = _mm256_unpackhi_epi16(wordsLow, planesLow);
    const __m256i q2 = _mm256_unpacklo_epi16(wordsHigh, planesHigh);
    const __m256i q3 = _mm256_unpackhi_epi16(wordsHigh, planesHigh);
    StorePacked32(_mm256_castsi256_si128(q0), kept & 0xF, out);
    StorePacked32(_mm256_castsi256_si128(q1), (kept >> 4) & 0xF, out);
    StorePacked32(_mm256_castsi256_si128(q2), (kept >> 8) & 0xF, out);
    StorePacked32(_mm256_castsi256_si128(q3), (kept >> 12) & 0xF, out);
    StorePacked32(_mm256_extracti128_si256(q0, 1), (kept >> 16) & 0xF, out);
    StorePacked32(_mm256_extracti128_si256(q1, 1), (kept >> 20) & 0xF, out);
    StorePacked32(_mm256_extracti128_si256(q2, 1), (kept >> 24) & 0xF, out);
    StorePacked32(_mm256_extracti128_si256(q3, 1), kept >> 28, out);
    carry.continuation = static_cast<uint32_t>(b.expected >> 32);
    return true;
}

template <class Unit>
VRX_TARGET_AVX2 uint32_t DecodeUTF8Avx2(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
    Unit* out = destination;
    uint32_t position = 0;
    Carry carry;
    // Once a block has needed the four-byte form, the next ones take it
    // first (as RunBlocksSsse3 does). A block that neither form takes, and
    // the 64 bytes after it, go the 16-byte way.
    constexpr uint32_t kBlocksWithLongFirst = 8;
    constexpr uint32_t kNarrowAfterMiss = 64;
    uint32_t longFirst = 0;
    // a block reads 64 bytes
    while (count - position >= 64) {
        if (carry.continuation == 0 && WidenAsciiAvx2(source + position, out)) {
            position += 32;
            out += 32;
            // long ASCII runs 64 bytes a step
            while (count - position >= 96 && WidenAsciiPairAvx2(source + position, out)) {
                position += 64;
                out += 64;
            }
            continue;
        }
        // the first and the last lead of a run looked at first: in mixed
        // text a three-byte lead seldom starts sixteen of them
        if (carry.continuation == 0 && (source[position] & source[position + 45] & 0xF0) == 0xE0 &&
            DecodeThreeByteRunAvx2(source + position, out)) {
            position += 48;
            continue;
        }
        if (longFirst == 0) {
            if (carry.lowSurrogate == 0 && DecodeBlockAvx2(source + position, carry, out)) {
                position += 32;
                continue;
            }
            longFirst = kBlocksWithLongFirst;
        }
        --longFirst;
        if (DecodeLongBlockAvx2(source + position, carry, out)) {
            position += 32;
            continue;
        }
        // through copies, so that the loop's own state stays in registers
        uint32_t at = position;
        Carry left = carry;
        Unit* end = out;
        const Run run = RunBlocksSsse3(source, count, at, left, end, position + kNarrowAfterMiss);
        position = at;
        carry = left;
        out = end;
        if (run == Run::kStopped) return static_cast<uint32_t>(out - destination);
    }
    // The end of ASCII text in one or two steps, the last one ending at the
    // end: the bytes it takes again before `position` are ASCII with no
    // sequence open, so the units it stores again for them are the last ones
    // written, the same.
    if (carry.continuation == 0 && carry.lowSurrogate == 0 && count >= 32 && position < count) {
        if (count - position > 32 && WidenAsciiAvx2(source + position, out)) {
            position += 32;
            out += 32;
        }
        if (count - position <= 32 && WidenAsciiAvx2(source + count - 32, out - (position - (count - 32)))) {
            out += count - position;
            StoreUnit(out, 0);
            return static_cast<uint32_t>(out - destination);
        }
    }
    return DecodeUTF8Ssse3(source, count, destination, position, carry, out);
}

// Sixteen UTF-16 units with no surrogate among them, widened; false,
// writing nothing, otherwise.
VRX_TARGET_AVX2 inline bool WidenUTF16Avx2(const char16_t* in, char32_t* out) {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i surrogate = _mm256_cmpeq_epi16(_mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xF800))),
                                                 _mm256_set1_epi16(static_cast<short>(0xD800)));
    if (_mm256_movemask_epi8(surrogate) != 0) return false;
    auto* to = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(to, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(units)));
    _mm256_storeu_si256(to + 1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(units, 1)));
    return true;
}

// The surrogates among the sixteen UTF-16 units `units`: all ones in their lanes.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline __m256i SurrogateLanes(__m256i units) {
    return _mm256_cmpeq_epi16(_mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xF800))),
                              _mm256_set1_epi16(static_cast<short>(0xD800)));
}

// Eight UTF-16 units at `in` widened into `out`, read as they are widened.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline void WidenEightUTF16(const char16_t* in, char32_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

// The kept lanes among the eight of `lanes` (bits of `kept`; the others
// zero) packed at `out`, zeros after them; `out` moves past the kept ones.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline void StoreCompacted32(__m256i lanes, uint32_t kept, char32_t*& out) {
    const __m256i from = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompactTable32.lane[kept])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(lanes, from));
    out += kCompactTable32.kept[kept];
}

// `value`, which the compiler then no longer knows: a constant made so
// before a loop stays in its register there, where the compiler would
// otherwise build it again at every block that uses it.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline __m256i Opaque(__m256i value) {
    __asm__("" : "+x"(value));
    return value;
}

// The constants of the 16-unit block with pairs.
struct PairConstants {
    __m256i tagMask, high, low, lowBits, topOffset;
};
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline PairConstants MakePairConstants() {
    return {Opaque(_mm256_set1_epi16(static_cast<short>(0xFC00))), Opaque(_mm256_set1_epi16(static_cast<short>(0xD800))),
            Opaque(_mm256_set1_epi16(static_cast<short>(0xDC00))), Opaque(_mm256_set1_epi16(0x3FF)),
            Opaque(_mm256_set1_epi16(static_cast<short>(1 - 0x360)))};
}

// The sixteen UTF-16 units at `in` (reading 17), where `carried` says that
// the first is the low surrogate of a pair taken before them: every other
// surrogate among them half of a pair, a high one in the last lane paired
// with the unit after the sixteen, which `carried` then marks. False,
// writing nothing and leaving `carried`, where one is not. Writes 16 units
// past `out` at most, zeros past those decoded.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool WidenUTF16PairsAvx2(const char16_t* in, uint32_t& carried,
                                                                   char32_t*& out, const PairConstants& c) {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
    const __m256i tagMask = c.tagMask;
    const __m256i tag = _mm256_and_si256(units, tagMask);
    const __m256i high = _mm256_cmpeq_epi16(tag, c.high);
    const __m256i low = _mm256_cmpeq_epi16(tag, c.low);
    // a low surrogate after each high one (the unit after the sixteen for the
    // last), and one before each low one (the pair carried for the first)
    const __m256i lowAfter = _mm256_cmpeq_epi16(_mm256_and_si256(after, tagMask), c.low);
    const __m256i highBefore =
        _mm256_or_si256(_mm256_alignr_epi8(high, _mm256_permute2x128_si256(high, high, 0x08), 14),
                        _mm256_setr_epi32(static_cast<int>((0u - carried) & 0xFFFF), 0, 0, 0, 0, 0, 0, 0));
    const __m256i unpaired = _mm256_or_si256(_mm256_andnot_si256(lowAfter, high), _mm256_andnot_si256(highBefore, low));
    if (!_mm256_testz_si256(unpaired, unpaired)) return false;
    // per half: eight low bits, then eight high bits
    const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(low, high)));
    const uint32_t last = bits >> 31;
    // each high surrogate's lane: its pair's code point as a low 16 bits (its
    // bits 0-5 above the low one's ten) and a top (its bits 6-9, plus one);
    // the low surrogates' lanes cleared
    const __m256i pairLow = _mm256_or_si256(_mm256_slli_epi16(units, 10),
                                            _mm256_and_si256(after, c.lowBits));
    const __m256i bottoms = _mm256_andnot_si256(low, _mm256_blendv_epi8(units, pairLow, high));
    const __m256i tops = _mm256_and_si256(
        high, _mm256_add_epi16(_mm256_srli_epi16(units, 6), c.topOffset));
    // units 0-3 8-11 4-7 12-15 as 64-bit quarters, so that the unpacks give 0-7 and 8-15
    const __m256i b = _mm256_permute4x64_epi64(bottoms, 0xD8);
    const __m256i t = _mm256_permute4x64_epi64(tops, 0xD8);
    const uint32_t kept = ~bits;
    StoreCompacted32(_mm256_unpacklo_epi16(b, t), kept & 0xFF, out);
    StoreCompacted32(_mm256_unpackhi_epi16(b, t), (kept >> 16) & 0xFF, out);
    carried = last;
    return true;
}

// Sixteen UTF-32 values each one UTF-16 unit as it stands, narrowed; false,
// writing nothing, otherwise.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool NarrowUTF32Avx2(const char32_t* in, char16_t* out) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8));
    // packed with saturation (values 0-3 8-11 4-7 12-15), put in order
    const __m256i units = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    // a value's high half, or a surrogate among the units (where a value
    // above 0xFFFF left its saturated unit, its high half is not zero)
    const __m256i refused = _mm256_or_si256(
        _mm256_and_si256(_mm256_or_si256(a, b), _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))),
        _mm256_cmpeq_epi16(_mm256_and_si256(units, _mm256_set1_epi16(static_cast<short>(0xF800))),
                           _mm256_set1_epi16(static_cast<short>(0xD800))));
    if (!_mm256_testz_si256(refused, refused)) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), units);
    return true;
}

// Eight UTF-32 values none of which is a surrogate value or above
// U+10FFFF (`values`), each as its unit or its pair, at `out`, which has
// room for 16 units; zeros past those written.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline void SpreadUTF32Avx2(__m256i values, char16_t*& out) {
    const __m256i supplementary = _mm256_cmpgt_epi32(values, _mm256_set1_epi32(0xFFFF));
    // the high surrogate 0xD800 + ((v - 0x10000) >> 10) below, the low one above
    const __m256i pairs = _mm256_or_si256(
        _mm256_add_epi32(_mm256_srli_epi32(values, 10), _mm256_set1_epi32(static_cast<int>(0xDC00D7C0u))),
        _mm256_slli_epi32(_mm256_and_si256(values, _mm256_set1_epi32(0x3FF)), 16));
    const auto two = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(supplementary)));
    const __m256i spread = Halves(kSpreadTable.shuffle[two & 0xF], kSpreadTable.shuffle[two >> 4]);
    const __m256i units = _mm256_shuffle_epi8(_mm256_blendv_epi8(values, pairs, supplementary), spread);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(units));
    out += kSpreadTable.units[two & 0xF];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(units, 1));
    out += kSpreadTable.units[two >> 4];
}

// NarrowUTF32Ssse3 over eight values: when none is a surrogate or above
// U+10FFFF, each gives its one unit or its pair; false, writing nothing,
// otherwise. Writes 16 units past `out` at most, zeros past those encoded.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool NarrowUTF32PairsAvx2(const char32_t* in, char16_t*& out) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i largest = _mm256_set1_epi32(static_cast<int>(kLargestCodePoint));
    const __m256i inRange = _mm256_cmpeq_epi32(_mm256_max_epu32(values, largest), largest);
    const __m256i surrogate = _mm256_cmpeq_epi32(_mm256_and_si256(values, _mm256_set1_epi32(static_cast<int>(0xFFFFF800u))),
                                                 _mm256_set1_epi32(0xD800));
    if (_mm256_movemask_epi8(_mm256_andnot_si256(surrogate, inRange)) != -1) return false;
    SpreadUTF32Avx2(values, out);
    return true;
}

// The sixteen units at `i` (reading 17) the 8-unit way where a surrogate
// among them is not half of a pair the 16-unit block can take: `carried`
// says that the first is the low surrogate of a pair taken before them.
// Out of line: unpaired surrogates are rare, and the loop that calls it
// keeps its registers.
VRX_TARGET_AVX2 __attribute__((noinline)) void WidenSixteenUTF16Slowly(const char16_t* source, uint32_t count,
                                                                       uint32_t& i, uint32_t& carried,
                                                                       char32_t*& out) {
    i += carried;
    carried = 0;
    const uint32_t end = i + 16;
    while (i < end && count - i >= 8) {
        if (const uint32_t taken = WidenUTF16PairsSsse3(source + i, out)) {
            i += taken;
            continue;
        }
        const uint32_t stop = i + 8 < count ? i + 8 : count - 1;
        WidenUTF16Stepwise(source, i, stop, out);
    }
}

// The sixteen units at `in` (reading 17) with their pairs, the 8-unit way
// where the block cannot take them; `in`, `carried` and `out` move on.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline void WidenSixteenUTF16Avx2(const char16_t* source, uint32_t count,
                                                                    const char16_t*& in, uint32_t& carried,
                                                                    char32_t*& out, const PairConstants& constants) {
    if (WidenUTF16PairsAvx2(in, carried, out, constants)) {
        in += 16;
        return;
    }
    // through copies, so that the loop's own state stays in registers
    auto at = static_cast<uint32_t>(in - source);
    uint32_t left = carried;
    char32_t* to = out;
    WidenSixteenUTF16Slowly(source, count, at, left, to);
    in = source + at;
    carried = left;
    out = to;
}

// Sixteen UTF-32 values at `in`, when none is a surrogate value or above
// U+10FFFF: each gives its one unit or its pair. False, writing nothing,
// otherwise. Writes 32 units past `out` at most, zeros past those encoded.
VRX_TARGET_AVX2 VRX_ALWAYS_INLINE inline bool NarrowSixteenUTF32PairsAvx2(const char32_t* in, char16_t*& out) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8));
    const __m256i largest = _mm256_set1_epi32(static_cast<int>(kLargestCodePoint));
    const __m256i surrogateMask = _mm256_set1_epi32(static_cast<int>(0xFFFFF800u));
    const __m256i surrogate = _mm256_set1_epi32(0xD800);
    // above U+10FFFF: the maximum is not U+10FFFF; a surrogate value: equal after the mask
    const __m256i refused = _mm256_or_si256(
        _mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(a, largest), largest),
                                         _mm256_set1_epi32(-1)),
                        _mm256_cmpeq_epi32(_mm256_and_si256(a, surrogateMask), surrogate)),
        _mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(b, largest), largest),
                                         _mm256_set1_epi32(-1)),
                        _mm256_cmpeq_epi32(_mm256_and_si256(b, surrogateMask), surrogate)));
    if (!_mm256_testz_si256(refused, refused)) return false;
    SpreadUTF32Avx2(a, out);
    SpreadUTF32Avx2(b, out);
    return true;
}

// The sixteen values at `in` eight at a time, four at a time where eight
// will not do. Out of line, so that the loop of single units keeps its
// constants in registers.
VRX_TARGET_AVX2 __attribute__((noinline)) char16_t* NarrowSixteenUTF32(const char32_t* in, char16_t* out) {
    for (uint32_t i = 0; i < 16;) {
        if (i <= 8 && NarrowUTF32PairsAvx2(in + i, out)) {
            i += 8;
            continue;
        }
        if (NarrowUTF32Ssse3(in + i, out)) {
            i += 4;
            continue;
        }
        for (const uint32_t four = i + 4; i < four; ++i) PutUTF16(LoadUnit(in + i), out);
    }
    return out;
}

}  // namespace

VRX_TARGET_AVX2 uint32_t UTF8ToUTF16Avx2(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return DecodeUTF8Avx2(source, count, destination);
}

VRX_TARGET_AVX2 uint32_t UTF8ToUTF32Avx2(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return DecodeUTF8Avx2(source, count, destination);
}

VRX_TARGET_AVX2 uint32_t UTF16ToUTF32Avx2(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    const char16_t* in = source;
    const char16_t* const end = source + count;
    // 1 where the unit at `in` is the low surrogate of a pair taken before
    // it. The blocks take sixteen units each whatever they hold, so that
    // where the next one starts never waits on what this one found; 32 units
    // are looked at together, and where neither half holds a surrogate
    // (nothing is carried then either) they are widened at once.
    uint32_t carried = 0;
    const PairConstants constants = MakePairConstants();
    if (count >= 33) {
        for (const char16_t* const last = end - 33; in <= last;) {
            const __m256i first = SurrogateLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
            const __m256i second = SurrogateLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16)));
            if (__builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(first, second)) == 0, 1)) {
                WidenEightUTF16(in, out);
                WidenEightUTF16(in + 8, out + 8);
                WidenEightUTF16(in + 16, out + 16);
                WidenEightUTF16(in + 24, out + 24);
                in += 32;
                out += 32;
                continue;
            }
            if (_mm256_movemask_epi8(first) == 0) {
                WidenEightUTF16(in, out);
                WidenEightUTF16(in + 8, out + 8);
                in += 16;
                out += 16;
            }
            WidenSixteenUTF16Avx2(source, count, in, carried, out, constants);
        }
    }
    while (end - in >= 17) {
        if (WidenUTF16Avx2(in, out)) {
            // (no surrogate at all: nothing carried either)
            in += 16;
            out += 16;
            continue;
        }
        WidenSixteenUTF16Avx2(source, count, in, carried, out, constants);
    }
    in += carried;
    const uint32_t written = static_cast<uint32_t>(out - destination);
    return written + UTF16ToUTF32Fast<Sse2Chunks>(in, static_cast<uint32_t>(end - in), out);
}

VRX_TARGET_AVX2 uint64_t UTF32ToUTF16Avx2(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    uint64_t i = 0;
    for (; count - i >= 16; i += 16) {
        if (NarrowUTF32Avx2(source + i, out)) {
            out += 16;
            continue;
        }
        if (NarrowSixteenUTF32PairsAvx2(source + i, out)) continue;
        out = NarrowSixteenUTF32(source + i, out);
    }
    const uint64_t written = static_cast<uint64_t>(out - destination);
    return written + UTF32ToUTF16Fast<Sse2Chunks>(source + i, count - i, out);
}

}  // namespace unicode_forms
}  // namespace vrx
#endif
