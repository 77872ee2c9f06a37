// word.cpp - the word-at-a-time form of the converters: runs that need no
// decision (ASCII, surrogate-free UTF-16, BMP UTF-32) eight bytes at a time
// in portable C++, the one-at-a-time steps between them.
#include <cstring>

#include "text/unicode/forms.h"
#include "text/unicode/stepwise.h"

namespace vrx {
namespace unicode_forms {

namespace {

// Index of the first byte with its top bit set, given the word's top bits.
inline uint32_t FirstHighByte(uint64_t highBits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<uint32_t>(__builtin_clzll(highBits)) / 8;
#else
    return static_cast<uint32_t>(__builtin_ctzll(highBits)) / 8;
#endif
}

// One 64-bit word at a time, in portable C++.
struct WordChunks {
    static constexpr uint32_t kBytes = 8;
    static constexpr uint32_t kUTF16Units = 4;
    static constexpr uint32_t kUTF32Units = 4;

    // Widens the ASCII bytes that lead the 8 at `in`; returns how many (8: all).
    template <class Unit>
    static uint32_t WidenAscii(const uint8_t* in, Unit* out) {
        uint64_t word;
        std::memcpy(&word, in, sizeof(word));
        const uint64_t high = word & 0x8080808080808080ull;
        const uint32_t n = high == 0 ? 8 : FirstHighByte(high);
        for (uint32_t k = 0; k < n; ++k) StoreUnit(out + k, in[k]);
        return n;
    }

    // Widens 4 UTF-16 units when none is a surrogate.
    static bool WidenUTF16(const char16_t* in, char32_t* out) {
        uint64_t word;
        std::memcpy(&word, in, sizeof(word));
        // a lane is zero exactly where the unit is a surrogate
        const uint64_t lanes = (word & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
        if (((lanes - 0x0001000100010001ull) & ~lanes & 0x8000800080008000ull) != 0) return false;
        // all four read before any is stored: a store may not be taken for
        // one that changes the units still to be read
        uint32_t units[4];
        for (uint32_t k = 0; k < 4; ++k) units[k] = LoadUnit(in + k);
        for (uint32_t k = 0; k < 4; ++k) StoreUnit(out + k, units[k]);
        return true;
    }

    // Narrows 4 UTF-32 values when each is one UTF-16 unit as it stands.
    static bool NarrowUTF32(const char32_t* in, char16_t* out) {
        const uint32_t a = LoadUnit(in), b = LoadUnit(in + 1), c = LoadUnit(in + 2), d = LoadUnit(in + 3);
        if (((a | b | c | d) >> 16) != 0 || IsSurrogate(a) || IsSurrogate(b) || IsSurrogate(c) ||
            IsSurrogate(d)) {
            return false;
        }
        StoreUnit(out, a);
        StoreUnit(out + 1, b);
        StoreUnit(out + 2, c);
        StoreUnit(out + 3, d);
        return true;
    }

    static bool AllAscii(const uint8_t* in, uint64_t count) {
        uint64_t i = 0;
        for (; count - i >= 32; i += 32) {
            uint64_t w[4];
            std::memcpy(w, in + i, sizeof(w));
            if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) return false;
        }
        for (; count - i >= 8; i += 8) {
            uint64_t w;
            std::memcpy(&w, in + i, sizeof(w));
            if ((w & 0x8080808080808080ull) != 0) return false;
        }
        return IsASCIIPlain(in + i, count - i);
    }
};

}  // namespace

uint32_t UTF8ToUTF16Word(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return DecodeUTF8Fast<WordChunks>(source, count, destination);
}

uint32_t UTF8ToUTF32Word(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return DecodeUTF8Fast<WordChunks>(source, count, destination);
}

uint32_t UTF16ToUTF32Word(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    return UTF16ToUTF32Fast<WordChunks>(source, count, destination);
}

uint64_t UTF32ToUTF16Word(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    return UTF32ToUTF16Fast<WordChunks>(source, count, destination);
}

bool IsASCIIWord(const uint8_t* bytes, uint64_t count) noexcept { return WordChunks::AllAscii(bytes, count); }

}  // namespace unicode_forms
}  // namespace vrx
