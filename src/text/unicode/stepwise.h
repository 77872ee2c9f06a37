// stepwise.h - the one-at-a-time steps of the fast forms, over a chunk
// policy.
//
// A chunk policy (WordChunks in word.cpp, Sse2Chunks in sse2.h) takes runs
// that need no decision whole: ASCII bytes, UTF-16 units without a
// surrogate, UTF-32 values of one UTF-16 unit each. The steps here decide
// everything between those runs, sequence by sequence, exactly as the plain
// form does; the block forms hand their last units and the blocks they
// cannot vouch for to them.
#pragma once

#include "text/unicode/forms.h"

namespace vrx {
namespace unicode_forms {

// ASCII bytes taken one at a time after a sequence before the chunks resume;
// measured: 1 to 16 differ by little, 8 is the best of them on accented text.
constexpr uint32_t kAsciiRunForChunks = 8;

enum class Step { kDecoded, kStop };

// Decodes the one sequence at `position` while at least four bytes are left,
// so that any sequence can be read without an end check. Each stop is a
// sequence the plain form refuses at the same offset: whether it is cut short
// or ill-formed does not change where. It is decoded first and its value
// range checked after, which refuses overlong forms and surrogates with one
// comparison each.
template <class Unit>
VRX_ALWAYS_INLINE inline Step DecodeSequenceFourLeft(const uint8_t* source, uint32_t& position, Unit*& out) {
    const uint32_t lead = source[position];
    if (lead < 0x80) {
        StoreUnit(out++, lead);
        ++position;
        return Step::kDecoded;
    }
    const uint32_t b1 = source[position + 1];
    if (lead < 0xE0) {
        if (lead < 0xC2 || !IsContinuation(b1)) return Step::kStop;
        StoreUnit(out++, ((lead & 0x1F) << 6) | (b1 & 0x3F));
        position += 2;
        return Step::kDecoded;
    }
    const uint32_t b2 = source[position + 2];
    if (lead < 0xF0) {
        const uint32_t codePoint = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        if ((((b1 & 0xC0) ^ 0x80) | ((b2 & 0xC0) ^ 0x80)) != 0 || codePoint < 0x800 || IsSurrogate(codePoint)) {
            return Step::kStop;
        }
        position += 3;
        if (lead != 0xEF || !IsDroppedMark(codePoint)) StoreUnit(out++, codePoint);
        return Step::kDecoded;
    }
    const uint32_t b3 = source[position + 3];
    const uint32_t codePoint = ((lead & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    if (lead > 0xF4 || (((b1 & 0xC0) ^ 0x80) | ((b2 & 0xC0) ^ 0x80) | ((b3 & 0xC0) ^ 0x80)) != 0 ||
        codePoint - 0x10000 >= 0x100000) {
        return Step::kStop;
    }
    position += 4;
    if constexpr (sizeof(Unit) == 4) {
        StoreUnit(out++, codePoint);
    } else {
        const uint32_t v = codePoint - 0x10000;
        StoreUnit(out, 0xD800 + (v >> 10));
        StoreUnit(out + 1, 0xDC00 + (v & 0x3FF));
        out += 2;
    }
    return Step::kDecoded;
}

// Decodes from `position` on, with `out` where the units so far end; the
// SSSE3 decoder hands its last bytes over this way.
template <class Chunks, class Unit>
uint32_t DecodeUTF8Fast(const uint8_t* source, uint32_t count, Unit* destination, uint32_t position,
                        Unit* out) noexcept {
    while (position < count) {
        while (count - position >= Chunks::kBytes) {
            const uint32_t n = Chunks::WidenAscii(source + position, out);
            position += n;
            out += n;
            if (n < Chunks::kBytes) break;
        }
        // One sequence at a time until the next run of ASCII, then chunks
        // again. Short ASCII runs between sequences (accented Latin text) are
        // cheaper taken here than through a chunk that ends early.
        bool ascii = false;
        uint32_t asciiRun = 0;
        while (count - position >= 4) {
            if (source[position] < 0x80) {
                StoreUnit(out++, source[position]);
                ++position;
                if (++asciiRun == kAsciiRunForChunks) {
                    ascii = true;
                    break;
                }
                continue;
            }
            asciiRun = 0;
            if (DecodeSequenceFourLeft(source, position, out) == Step::kStop) goto stop;
        }
        if (ascii) continue;
        // the last three bytes, with end checks
        while (position < count) {
            const uint32_t lead = source[position];
            const uint32_t left = count - position;
            if (lead < 0x80) {
                StoreUnit(out++, lead);
                ++position;
                break;
            }
            if (lead < 0xE0) {
                if (lead < 0xC2 || left < 2) goto stop;
                const uint32_t b1 = source[position + 1];
                if (!IsContinuation(b1)) goto stop;
                StoreUnit(out++, ((lead & 0x1F) << 6) | (b1 & 0x3F));
                position += 2;
                continue;
            }
            if (lead < 0xF0) {
                if (left < 3) goto stop;
                const uint32_t b1 = source[position + 1];
                const uint32_t b2 = source[position + 2];
                const uint32_t low = lead == 0xE0 ? 0xA0 : 0x80;
                const uint32_t high = lead == 0xED ? 0x9F : 0xBF;
                if (b1 < low || b1 > high || !IsContinuation(b2)) goto stop;
                const uint32_t codePoint = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
                position += 3;
                if (!IsDroppedMark(codePoint)) StoreUnit(out++, codePoint);
                continue;
            }
            // a four-byte sequence needs four bytes, and three at most are left
            goto stop;
        }
    }
    StoreUnit(out, 0);
    return static_cast<uint32_t>(out - destination);
stop:
    ReportIllegalSequence(position);
    StoreUnit(out, 0);
    return static_cast<uint32_t>(out - destination);
}

template <class Chunks, class Unit>
uint32_t DecodeUTF8Fast(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
    return DecodeUTF8Fast<Chunks>(source, count, destination, 0, destination);
}

// The one-at-a-time steps of the fast forms below are written without
// branches on the units, which in text that mixes pairs and single units
// (emoji between spaces and joiners) the processor cannot predict. So each
// stores more than it may keep: a unit where the next unit or the
// terminating zero goes, and from UTF-32 a zero after it; never beyond the
// capacity the caller gives.

// The UTF-16 units from `i` up to `end` one at a time, a unit always
// following (end < the count): each pair gives its code point, every other
// surrogate is dropped; `i` ends at `end`, or one past it where the last
// unit before it began a pair.
VRX_ALWAYS_INLINE inline void WidenUTF16Stepwise(const char16_t* source, uint32_t& i, uint32_t end, char32_t*& out) {
    while (i < end) {
        const uint32_t unit = LoadUnit(source + i);
        const uint32_t after = LoadUnit(source + i + 1);
        const bool pair = IsHighSurrogate(unit) && IsLowSurrogate(after);
        // written with & and | so that no branch is made of them
        const uint32_t keep = static_cast<uint32_t>(!IsSurrogate(unit)) | static_cast<uint32_t>(pair);
        StoreUnit(out, pair ? (unit << 10) + after - ((0xD800u << 10) + 0xDC00u - 0x10000u) : unit);
        out += keep;
        i += 1 + static_cast<uint32_t>(pair);
    }
}

template <class Chunks>
uint32_t UTF16ToUTF32Fast(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    uint32_t i = 0;
    while (i < count) {
        while (count - i >= Chunks::kUTF16Units && Chunks::WidenUTF16(source + i, out)) {
            i += Chunks::kUTF16Units;
            out += Chunks::kUTF16Units;
        }
        // a chunk's worth one unit (or pair) at a time while another unit
        // follows, then chunks again
        WidenUTF16Stepwise(source, i, count - i <= Chunks::kUTF16Units ? count - 1 : i + Chunks::kUTF16Units, out);
        if (i == count - 1) {
            // the last unit, with none after it to pair with: kept as it
            // stands, a surrogate too
            StoreUnit(out++, LoadUnit(source + i++));
        }
    }
    StoreUnit(out, 0);
    return static_cast<uint32_t>(out - destination);
}

template <class Chunks>
uint64_t UTF32ToUTF16Fast(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    uint64_t i = 0;
    while (i < count) {
        while (count - i >= Chunks::kUTF32Units && Chunks::NarrowUTF32(source + i, out)) {
            i += Chunks::kUTF32Units;
            out += Chunks::kUTF32Units;
        }
        // a chunk's worth one value at a time, then chunks again; as
        // AppendUTF16 does, with both units stored every time
        const uint64_t end = count - i < Chunks::kUTF32Units ? count : i + Chunks::kUTF32Units;
        for (; i < end; ++i) {
            const uint32_t value = LoadUnit(source + i);
            const uint32_t v = value - 0x10000;
            const bool single = value < 0x10000;
            const bool above = value > kLargestCodePoint;
            StoreUnit(out, single ? value : above ? kReplacement : 0xD800 + (v >> 10));
            const bool pair = !single && !above;
            StoreUnit(out + 1, pair ? 0xDC00 + (v & 0x3FF) : 0);
            out += single ? static_cast<uint32_t>(!IsSurrogate(value)) : above ? 1 : 2;
        }
    }
    StoreUnit(out, 0);
    return static_cast<uint64_t>(out - destination);
}

}  // namespace unicode_forms
}  // namespace vrx
