// plain.cpp - the plain form of the converters: the rules of unicode.h
// followed literally, one unit or sequence at a time, and the legality test
// of one UTF-8 sequence that it is built on.
//
// It is the reference: every other form gives the same units, the same
// count and the same debug line on every input, and the tests and fuzzers
// hold each of them against this one.
#include "text/unicode/forms.h"

namespace vrx {
namespace unicode_forms {

namespace {

// Continuation bytes that follow each lead byte, as the reference conversion
// code gives them (0xF8-0xFF claim 4 and 5; the legality test refuses those).
struct TrailingTable {
    uint8_t count[256];
};
constexpr TrailingTable MakeTrailingTable() {
    TrailingTable table{};
    for (int b = 0; b < 256; ++b) {
        table.count[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
    }
    return table;
}
constexpr TrailingTable kTrailingBytes = MakeTrailingTable();

// What the six-bits-at-a-time accumulation leaves above the code point, per length.
constexpr uint32_t kOffsetsFromUTF8[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                          0x03C82080u, 0xFA082080u, 0x82082080u};

template <class Unit>
uint32_t DecodeUTF8(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
    Unit* out = destination;
    uint32_t position = 0;
    while (position < count) {
        const uint32_t trailing = kTrailingBytes.count[source[position]];
        // 64-bit sum: position + 5 may not fit 32 bits near the largest count
        if (uint64_t{position} + trailing >= count ||
            !IsLegalUTF8Sequence(source + position, trailing + 1)) {
            ReportIllegalSequence(position);
            break;
        }
        uint32_t codePoint = 0;
        for (uint32_t k = 0; k <= trailing; ++k) {
            codePoint = (codePoint << 6) + source[position + k];
        }
        codePoint -= kOffsetsFromUTF8[trailing];
        position += trailing + 1;
        if (IsDroppedMark(codePoint)) continue;
        PutCodePoint(codePoint, out);
    }
    StoreUnit(out, 0);
    return static_cast<uint32_t>(out - destination);
}

}  // namespace

uint32_t UTF8ToUTF16Plain(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return DecodeUTF8(source, count, destination);
}

uint32_t UTF8ToUTF32Plain(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return DecodeUTF8(source, count, destination);
}

uint32_t UTF16ToUTF32Plain(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t unit = LoadUnit(source + i++);
        if (!IsSurrogate(unit)) {
            StoreUnit(out++, unit);
            continue;
        }
        if (i == count) {
            // a surrogate that is the last unit is kept as it stands
            StoreUnit(out++, unit);
        } else if (const uint32_t after = LoadUnit(source + i); IsHighSurrogate(unit) && IsLowSurrogate(after)) {
            StoreUnit(out++, ((unit - 0xD800) << 10) + (after - 0xDC00u) + 0x10000);
            ++i;
        }
        // any other surrogate is dropped alone; the unit after it is read on its own
    }
    StoreUnit(out, 0);
    return static_cast<uint32_t>(out - destination);
}

uint64_t UTF32ToUTF16Plain(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    for (uint64_t i = 0; i < count; ++i) PutUTF16(LoadUnit(source + i), out);
    StoreUnit(out, 0);
    return static_cast<uint64_t>(out - destination);
}

}  // namespace unicode_forms

using namespace unicode_forms;

bool IsLegalUTF8Sequence(const uint8_t* source, uint32_t length) noexcept {
    // nothing is read for a length no sequence has
    if (source == nullptr || length == 0 || length > 4) return false;
    const uint32_t lead = source[0];
    switch (length) {
        case 1:
            return lead <= 0x7F;
        case 2:
            return lead >= 0xC2 && lead <= 0xDF && IsContinuation(source[1]);
        case 3: {
            const uint32_t b1 = source[1];
            bool second;
            if (lead == 0xE0) second = b1 >= 0xA0 && b1 <= 0xBF;
            else if (lead == 0xED) second = b1 >= 0x80 && b1 <= 0x9F;
            else if (lead >= 0xE1 && lead <= 0xEF) second = IsContinuation(b1);
            else return false;
            return second && IsContinuation(source[2]);
        }
        case 4: {
            const uint32_t b1 = source[1];
            bool second;
            if (lead == 0xF0) second = b1 >= 0x90 && b1 <= 0xBF;
            else if (lead == 0xF4) second = b1 >= 0x80 && b1 <= 0x8F;
            else if (lead >= 0xF1 && lead <= 0xF3) second = IsContinuation(b1);
            else return false;
            return second && IsContinuation(source[2]) && IsContinuation(source[3]);
        }
        default:
            return false;
    }
}

}  // namespace vrx
