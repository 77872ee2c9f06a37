// ssse3.cpp - the SSSE3 form of the converters, chosen at run time where
// the processor has it.
//
// Sixteen bytes of one-, two- and three-byte sequences at a time. Each byte
// that starts a sequence gets a 16-bit lane holding the code point decoded
// from it and the two bytes after it; continuation bytes and the two marks
// get none, and a byte shuffle chosen by which lanes are kept packs the rest
// together. Anything else in the block (a four-byte sequence, a byte no
// sequence starts with, a sequence that is not well-formed) leaves it to the
// one-at-a-time code, which decides it exactly as the plain form does.
//
// UTF-16 and UTF-32 go eight units (four values) at a time, surrogate pairs
// included, with the SSE2 chunks for the runs without them.
#include "text/unicode/ssse3.h"
#include "text/unicode/sse2.h"
#include "text/unicode/stepwise.h"

#if VRX_UNICODE_HAVE_SSSE3
namespace vrx {
namespace unicode_forms {

namespace {

// Decodes the sequences that start in the 16 bytes at `in` (reading 32):
// one-, two- and three-byte ones. The next block always starts 16 bytes on,
// so no load waits for a length found here; `carry` tells it what of its
// start this block took. False, with `out` and `carry` as they were, where
// the block needs the four-byte form or the one-at-a-time code. Writes at
// most 8 units past `out` per half, all within the capacity the caller gives
// for the input; the units past those decoded are written as zeros.
template <class Unit>
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool DecodeBlockSsse3(const uint8_t* in, Carry& carry, Unit*& out) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i zero = _mm_setzero_si128();
    // bytes 0xF0-0xFF: four-byte leads and bytes no sequence starts with
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v0, Bytes(0xEF)), zero)) != 0xFFFF) return false;
    // as signed bytes: continuation -128..-65, leads -64..-17, ASCII 0..127
    const __m128i high = _mm_cmplt_epi8(v0, zero);
    const __m128i lead = _mm_and_si128(high, _mm_cmpgt_epi8(v0, Bytes(-65)));
    const __m128i three = _mm_and_si128(high, _mm_cmpgt_epi8(v0, Bytes(-33)));
    const auto leadBits = static_cast<uint32_t>(_mm_movemask_epi8(lead));
    const auto threeBits = static_cast<uint32_t>(_mm_movemask_epi8(three));
    const uint32_t continuation = static_cast<uint32_t>(_mm_movemask_epi8(high)) & ~leadBits;
    // where continuation bytes must be: the carried ones, one after each
    // lead, a second after each three-byte lead; bits 16 and 17 lie in the
    // next block
    const uint32_t expected = carry.continuation | (leadBits << 1) | (threeBits << 2);
    const uint32_t actual =
        continuation | ((static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(next, Bytes(-64)))) & 3) << 16);
    if (((actual ^ expected) & (0xFFFF | expected)) != 0) return false;

    // Each lane's code point as a high and a low byte. The low byte is the
    // last byte's six bits under two bits of the one before; the high byte
    // the rest: for two bytes (110abcde 10fghijk) 00000abc and de fghijk,
    // for three (1110abcd 10efghij 10klmnop) abcdefgh and ij klmnop. ASCII
    // lanes keep their byte; continuation lanes are computed and dropped.
    const __m128i v1 = _mm_alignr_epi8(next, v0, 1);
    const __m128i v2 = _mm_alignr_epi8(next, v0, 2);
    const __m128i x = Select(three, v1, v0);
    const __m128i y = Select(three, v2, v1);
    const __m128i low = Select(high,
                               _mm_or_si128(_mm_and_si128(_mm_slli_epi16(x, 6), Bytes(0xC0)),
                                            _mm_and_si128(y, Bytes(0x3F))),
                               v0);
    const __m128i top =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), Bytes(0x0F)),
                     _mm_and_si128(three, _mm_and_si128(_mm_slli_epi16(v0, 4), Bytes(0xF0))));
    const __m128i highByte = _mm_and_si128(high, top);
    // refused: leads 0xC0 and 0xC1 (overlong), three-byte values below
    // U+0800 (overlong) and in U+D800-U+DFFF (surrogates)
    const __m128i block = _mm_and_si128(highByte, Bytes(0xF8));
    const __m128i refused = _mm_or_si128(
        _mm_cmpeq_epi8(_mm_and_si128(v0, Bytes(0xFE)), Bytes(0xC0)),
        _mm_and_si128(three, _mm_or_si128(_mm_cmpeq_epi8(block, zero), _mm_cmpeq_epi8(block, Bytes(0xD8)))));
    if (_mm_movemask_epi8(refused) != 0) return false;
    // U+FEFF and U+FFFE, the only values whose bytes are FE and FF in some
    // order, are dropped like continuations
    const __m128i mark = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(highByte, low), Bytes(0xFE)),
                                       _mm_cmpeq_epi8(_mm_xor_si128(highByte, low), Bytes(0x01)));
    const uint32_t kept = ~(continuation | static_cast<uint32_t>(_mm_movemask_epi8(mark))) & 0xFFFF;

    StorePacked(_mm_unpacklo_epi8(low, highByte), kept & 0xFF, out);
    StorePacked(_mm_unpackhi_epi8(low, highByte), kept >> 8, out);
    carry.continuation = expected >> 16;
    return true;
}

// The classes of the 16 bytes of a block that may hold four-byte sequences,
// and the bytes one to three on: false where the block needs the
// one-at-a-time code.
struct LongBlockSsse3 {
    __m128i v0, v1, v2, v3, high, three, four, threeOrFour;
    uint32_t continuation, expected, fourBits;
};

VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool ClassifyLongBlockSsse3(const uint8_t* in, const Carry& carry,
                                                                       LongBlockSsse3& b) {
    b.v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i zero = _mm_setzero_si128();
    // bytes 0xF5-0xFF: no sequence starts with them
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(b.v0, Bytes(0xF4)), zero)) != 0xFFFF) return false;
    // as signed bytes: continuation -128..-65, leads -64..-12, ASCII 0..127
    b.high = _mm_cmplt_epi8(b.v0, zero);
    const __m128i lead = _mm_and_si128(b.high, _mm_cmpgt_epi8(b.v0, Bytes(-65)));
    b.threeOrFour = _mm_and_si128(b.high, _mm_cmpgt_epi8(b.v0, Bytes(-33)));
    b.four = _mm_and_si128(b.high, _mm_cmpgt_epi8(b.v0, Bytes(-17)));
    b.three = _mm_andnot_si128(b.four, b.threeOrFour);
    const auto leadBits = static_cast<uint32_t>(_mm_movemask_epi8(lead));
    const auto longBits = static_cast<uint32_t>(_mm_movemask_epi8(b.threeOrFour));
    b.fourBits = static_cast<uint32_t>(_mm_movemask_epi8(b.four));
    b.continuation = static_cast<uint32_t>(_mm_movemask_epi8(b.high)) & ~leadBits;
    // bits 16 to 18 lie in the next block
    b.expected = carry.continuation | (leadBits << 1) | (longBits << 2) | (b.fourBits << 3);
    const uint32_t actual =
        b.continuation | ((static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(next, Bytes(-64)))) & 7) << 16);
    if (((actual ^ b.expected) & (0xFFFF | b.expected)) != 0) return false;
    b.v1 = _mm_alignr_epi8(next, b.v0, 1);
    b.v2 = _mm_alignr_epi8(next, b.v0, 2);
    b.v3 = _mm_alignr_epi8(next, b.v0, 3);
    return true;
}

// Refused as in DecodeBlockSsse3, and 0xF0 before 0x80-0x8F (overlong), 0xF4
// before 0x90-0xBF (above U+10FFFF), given each lane's middle byte (for a
// three-byte lane the top of its value).
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool RefusedLongSsse3(const LongBlockSsse3& b, __m128i middle) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i block = _mm_and_si128(middle, Bytes(0xF8));
    const __m128i refused = _mm_or_si128(
        _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(b.v0, Bytes(0xFE)), Bytes(0xC0)),
            _mm_and_si128(b.three, _mm_or_si128(_mm_cmpeq_epi8(block, zero), _mm_cmpeq_epi8(block, Bytes(0xD8))))),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b.v0, Bytes(0xF0)), _mm_cmplt_epi8(b.v1, Bytes(-112))),
                     _mm_and_si128(_mm_cmpeq_epi8(b.v0, Bytes(0xF4)), _mm_cmpgt_epi8(b.v1, Bytes(-113)))));
    return _mm_movemask_epi8(refused) != 0;
}

// As DecodeBlockSsse3, for UTF-16 and with four-byte sequences too. A
// four-byte sequence gives two units: its lead's lane holds the high
// surrogate, and the lane of its third byte, which with the fourth holds
// the low ten bits, the low surrogate (this block's or the next one's).
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool DecodeLongBlockSsse3(const uint8_t* in, Carry& carry, char16_t*& out) {
    LongBlockSsse3 b;
    if (!ClassifyLongBlockSsse3(in, carry, b)) return false;
    // the low surrogates' lanes: two on from a four-byte lead, or carried
    const __m128i lowSurrogate = _mm_or_si128(
        _mm_slli_si128(b.four, 2),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kCarriedLowSurrogate[carry.lowSurrogate])));
    const __m128i x = Select(b.three, b.v1, b.v0);
    const __m128i y = Select(b.three, b.v2, b.v1);
    // a four-byte lead (11110abc 10defghi 10jk....) gives 00000abc
    // defghijk, the plane and top bits of the high surrogate less 0x40 of
    // 0xD800; a low surrogate's lane (10..lmno 10pqrstu) gives 110111mn
    // opqrstu, as two bytes do with 0xDC for their first
    const __m128i fourLow = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b.v1, 2), Bytes(0xFC)),
                                         _mm_and_si128(_mm_srli_epi16(b.v2, 4), Bytes(0x03)));
    const __m128i shortLow = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(x, 6), Bytes(0xC0)),
                                          _mm_and_si128(y, Bytes(0x3F)));
    const __m128i low = Select(b.high, Select(b.four, fourLow, shortLow), b.v0);
    const __m128i shortTop =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), Bytes(0x0F)),
                     _mm_and_si128(b.three, _mm_and_si128(_mm_slli_epi16(b.v0, 4), Bytes(0xF0))));
    const __m128i top = Select(
        lowSurrogate, _mm_or_si128(_mm_and_si128(_mm_srli_epi16(b.v0, 2), Bytes(0x03)), Bytes(0xDC)),
        Select(b.four, _mm_and_si128(b.v0, Bytes(0x07)), shortTop));
    const __m128i highByte = _mm_and_si128(b.high, top);
    if (RefusedLongSsse3(b, highByte)) return false;
    // the marks, as in DecodeBlockSsse3: no other lane has bytes FE and FF
    const __m128i mark = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(highByte, low), Bytes(0xFE)),
                                       _mm_cmpeq_epi8(_mm_xor_si128(highByte, low), Bytes(0x01)));
    const uint32_t kept = (~(b.continuation | static_cast<uint32_t>(_mm_movemask_epi8(mark))) |
                           static_cast<uint32_t>(_mm_movemask_epi8(lowSurrogate))) &
                          0xFFFF;
    // the high surrogates: 0xD800 + the value less 0x40
    const __m128i toHighSurrogate = _mm_set1_epi16(static_cast<short>(0xD800 - 0x40));
    const __m128i lanesLow = _mm_unpacklo_epi8(low, highByte);
    const __m128i lanesHigh = _mm_unpackhi_epi8(low, highByte);
    StorePacked(_mm_add_epi16(lanesLow, _mm_and_si128(_mm_unpacklo_epi8(b.four, b.four), toHighSurrogate)),
                kept & 0xFF, out);
    StorePacked(_mm_add_epi16(lanesHigh, _mm_and_si128(_mm_unpackhi_epi8(b.four, b.four), toHighSurrogate)),
                kept >> 8, out);
    carry.continuation = b.expected >> 16;
    carry.lowSurrogate = b.fourBits >> 14;
    return true;
}

// As DecodeBlockSsse3, for UTF-32 and with four-byte sequences too: each
// lane's code point is put together from three bytes, the third holding the
// plane, and a shuffle per four lanes packs them.
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool DecodeLongBlockSsse3(const uint8_t* in, Carry& carry, char32_t*& out) {
    LongBlockSsse3 b;
    if (!ClassifyLongBlockSsse3(in, carry, b)) return false;
    // The low byte is the last byte's six bits under two of the one before,
    // the middle byte the rest of those two bytes under four bits of the one
    // before them, the plane byte what a four-byte lead and its next byte add:
    // x and y are the sequence's last two bytes, p the one before x.
    const __m128i x = Select(b.four, b.v2, Select(b.three, b.v1, b.v0));
    const __m128i y = Select(b.four, b.v3, Select(b.three, b.v2, b.v1));
    const __m128i p = Select(b.four, b.v1, b.v0);
    const __m128i low = Select(b.high,
                               _mm_or_si128(_mm_and_si128(_mm_slli_epi16(x, 6), Bytes(0xC0)),
                                            _mm_and_si128(y, Bytes(0x3F))),
                               b.v0);
    const __m128i middle = _mm_and_si128(
        b.high, _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), Bytes(0x0F)),
                             _mm_and_si128(b.threeOrFour, _mm_and_si128(_mm_slli_epi16(p, 4), Bytes(0xF0)))));
    const __m128i plane =
        _mm_and_si128(b.four, _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b.v0, 2), Bytes(0x1C)),
                                           _mm_and_si128(_mm_srli_epi16(b.v1, 4), Bytes(0x03))));
    if (RefusedLongSsse3(b, middle)) return false;
    // the marks, among three-byte values only (a plane's value may end FEFF)
    const __m128i mark =
        _mm_and_si128(b.three, _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(middle, low), Bytes(0xFE)),
                                             _mm_cmpeq_epi8(_mm_xor_si128(middle, low), Bytes(0x01))));
    const uint32_t kept = ~(b.continuation | static_cast<uint32_t>(_mm_movemask_epi8(mark))) & 0xFFFF;

    const __m128i zero = _mm_setzero_si128();
    const __m128i wordsLow = _mm_unpacklo_epi8(low, middle);
    const __m128i wordsHigh = _mm_unpackhi_epi8(low, middle);
    const __m128i planesLow = _mm_unpacklo_epi8(plane, zero);
    const __m128i planesHigh = _mm_unpackhi_epi8(plane, zero);
    StorePacked32(_mm_unpacklo_epi16(wordsLow, planesLow), kept & 0xF, out);
    StorePacked32(_mm_unpackhi_epi16(wordsLow, planesLow), (kept >> 4) & 0xF, out);
    StorePacked32(_mm_unpacklo_epi16(wordsHigh, planesHigh), (kept >> 8) & 0xF, out);
    StorePacked32(_mm_unpackhi_epi16(wordsHigh, planesHigh), kept >> 12, out);
    carry.continuation = b.expected >> 16;
    return true;
}

}  // namespace

template <class Unit>
VRX_TARGET_SSSE3 __attribute__((noinline)) Run RunBlocksSsse3(const uint8_t* source, uint32_t count,
                                                               uint32_t& position_, Carry& carry_, Unit*& out_,
                                                               uint32_t limit) noexcept {
    uint32_t position = position_;
    Carry carry = carry_;
    Unit* out = out_;
    Run result = Run::kGoOn;
    // Once a block has needed the four-byte form, the next ones take it
    // first: in text that mixes emoji with shorter characters, which form a
    // block needs cannot be foreseen, and a wrong guess at every block costs
    // more than the longer form.
    constexpr uint32_t kBlocksWithPairsFirst = 16;
    uint32_t pairsFirst = 0;
    while (position < limit && count - position >= 32) {
        if (carry.continuation == 0 && Sse2Chunks::WidenWholeAscii(source + position, out)) {
            position += 16;
            out += 16;
            // long ASCII runs 32 bytes a step
            while (count - position >= 48 && Sse2Chunks::WidenWholeAsciiPair(source + position, out)) {
                position += 32;
                out += 32;
            }
            continue;
        }
        if (pairsFirst == 0) {
            if (carry.lowSurrogate == 0 && DecodeBlockSsse3(source + position, carry, out)) {
                position += 16;
                continue;
            }
            pairsFirst = kBlocksWithPairsFirst;
        }
        --pairsFirst;
        if (DecodeLongBlockSsse3(source + position, carry, out)) {
            position += 16;
            continue;
        }
        // sixteen bytes' worth one sequence at a time, then blocks again
        SettleCarry(source, position, carry, out);
        const uint32_t end = position + 16;
        while (position < end) {
            if (DecodeSequenceFourLeft(source, position, out) == Step::kStop) {
                ReportIllegalSequence(position);
                StoreUnit(out, 0);
                result = Run::kStopped;
                goto done;
            }
        }
    }
done:
    position_ = position;
    carry_ = carry;
    out_ = out;
    return result;
}

template <class Unit>
VRX_TARGET_SSSE3 uint32_t DecodeUTF8Ssse3(const uint8_t* source, uint32_t count, Unit* destination, uint32_t position,
                                          Carry carry, Unit* out) noexcept {
    if (RunBlocksSsse3(source, count, position, carry, out, count) == Run::kStopped) {
        return static_cast<uint32_t>(out - destination);
    }
    SettleCarry(source, position, carry, out);
    return DecodeUTF8Fast<Sse2Chunks>(source, count, destination, position, out);
}

template Run RunBlocksSsse3<char16_t>(const uint8_t*, uint32_t, uint32_t&, Carry&, char16_t*&, uint32_t) noexcept;
template Run RunBlocksSsse3<char32_t>(const uint8_t*, uint32_t, uint32_t&, Carry&, char32_t*&, uint32_t) noexcept;
template uint32_t DecodeUTF8Ssse3<char16_t>(const uint8_t*, uint32_t, char16_t*, uint32_t, Carry, char16_t*) noexcept;
template uint32_t DecodeUTF8Ssse3<char32_t>(const uint8_t*, uint32_t, char32_t*, uint32_t, Carry, char32_t*) noexcept;

VRX_TARGET_SSSE3 uint32_t UTF8ToUTF16Ssse3(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return DecodeUTF8Ssse3(source, count, destination, 0, Carry{}, destination);
}

VRX_TARGET_SSSE3 uint32_t UTF8ToUTF32Ssse3(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return DecodeUTF8Ssse3(source, count, destination, 0, Carry{}, destination);
}

VRX_TARGET_SSSE3 uint32_t UTF16ToUTF32Ssse3(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    uint32_t i = 0;
    while (count - i >= 8) {
        while (Sse2Chunks::WidenUTF16(source + i, out)) {
            i += 8;
            out += 8;
            if (count - i < 8) goto last;
        }
        if (const uint32_t taken = WidenUTF16PairsSsse3(source + i, out)) {
            i += taken;
            continue;
        }
        // the unpaired surrogate, one unit at a time
        const uint32_t end = i + 8 < count ? i + 8 : count - 1;
        WidenUTF16Stepwise(source, i, end, out);
    }
last:
    // the last units the way the SSE2 form takes them, from where this one is
    const uint32_t written = static_cast<uint32_t>(out - destination);
    return written + UTF16ToUTF32Fast<Sse2Chunks>(source + i, count - i, out);
}

VRX_TARGET_SSSE3 uint64_t UTF32ToUTF16Ssse3(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    uint64_t i = 0;
    while (count - i >= 8) {
        while (Sse2Chunks::NarrowUTF32(source + i, out)) {
            i += 8;
            out += 8;
            if (count - i < 8) goto last;
        }
        if (NarrowUTF32Ssse3(source + i, out)) {
            i += 4;
            continue;
        }
        // a surrogate value or one above U+10FFFF among the four
        for (const uint64_t end = i + 4; i < end; ++i) PutUTF16(LoadUnit(source + i), out);
    }
last:
    const uint64_t written = static_cast<uint64_t>(out - destination);
    return written + UTF32ToUTF16Fast<Sse2Chunks>(source + i, count - i, out);
}

}  // namespace unicode_forms
}  // namespace vrx
#endif
