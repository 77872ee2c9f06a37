// bench_text.h - what both benchmark programs make their corpora with: a
// small reference coder for text made here and a seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

// --- a small reference coder ---------------------------------------------------------
// Only for text made here, which is well-formed by construction.

inline size_t UTF8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Reserves four bytes a character, the longest form, so appending never reallocates. The branches
// use the same limits as UTF8Length, so its sums give this output's size.
inline std::string EncodeUTF8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size() * 4);
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte takes the bits above the low six: U+00E9 gives 0xC3, then 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::u16string EncodeUTF16(const std::u32string& text) {
    std::u16string out;
    out.reserve(text.size() * 2);
    for (const char32_t c : text) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // The low ten bits need no subtraction, since 0x10000 is a multiple of 0x400: U+1F600
            // gives 0xD83D, 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

// The code points of the string literals below.
inline std::u32string DecodeUTF8(const char* text) {
    std::u32string out;
    // Read as unsigned, so that bytes from 0x80 up don't compare as negative. The zero ends the
    // text, so U+0000 can't be part of it.
    for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != 0;) {
        const int length = *at < 0x80 ? 1 : *at < 0xE0 ? 2 : *at < 0xF0 ? 3 : 4;
        // The shifted mask strips the length marker: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E7 9A
        // 84 goes 0x7, 0x1DA, 0x7684.
        char32_t value = length == 1 ? *at : *at & (0x7F >> length);
        for (int i = 1; i < length; ++i) value = (value << 6) | (at[i] & 0x3F);
        out += value;
        at += length;
    }
    return out;
}


// splitmix64: fixed seeds, so every run sees the same corpora.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // Every draw advances the state, so an added or reordered call changes all text made after
        // it.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0, so Pick needs a non-empty vector.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    // The top 53 bits, scaled exactly into [0, 1): p = 0 never holds, p = 1 always does.
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
    template <class T>
    const T& Pick(const std::vector<T>& from) { return from[Below(from.size())]; }

private:
    uint64_t state_;
};

// Keeps the order given, which matters because Pick chooses by index.
inline std::vector<std::u32string> Words(std::initializer_list<const char*> words) {
    std::vector<std::u32string> out;
    for (const char* word : words) out.push_back(DecodeUTF8(word));
    return out;
}

// Takes every --form=NAME out of the arguments, handing NAME to `take`;
// false when `take` refused one (it says why), the others taken all the same.
inline bool TakeFormArguments(int& argc, char** argv, const std::function<bool(const std::string&)>& take) {
    int kept = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--form=", 0) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        if (!take(argument.substr(7))) ok = false;
    }
    argc = kept;
    argv[argc] = nullptr;
    return ok;
}

}  // namespace bench
