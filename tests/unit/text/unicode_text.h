// unicode_text.h - what the converter suites share to make their texts and
// to show units: encoders written out from the encoding forms (not from the
// code under test), ASCII runs, and units as hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vrx::test {

inline std::u16string EncodeUTF16(std::u32string_view codePoints) {
    std::u16string units;
    for (char32_t c : codePoints) {
        if (c < 0x10000) {
            units += static_cast<char16_t>(c);
        } else {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return units;
}

inline std::string EncodeUTF8(std::u32string_view codePoints) {
    std::string bytes;
    for (char32_t c : codePoints) {
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// `length` bytes of a to z, over and over.
inline std::string AsciiRun(size_t length) {
    std::string run;
    for (size_t i = 0; i < length; ++i) run += static_cast<char>('a' + i % 26);
    return run;
}

// The units as hex, each with the digits of its width and a space.
template <class Unit>
std::string Hex(const Unit* units, size_t count) {
    std::string shown;
    char text[16];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof(text), sizeof(Unit) == 1 ? "%02X " : sizeof(Unit) == 2 ? "%04X " : "%08X ",
                      static_cast<unsigned>(units[i]));
        shown += text;
    }
    return shown;
}
template <class Unit>
std::string Hex(std::basic_string_view<Unit> units) {
    return Hex(units.data(), units.size());
}
template <class Unit>
std::string Hex(const std::vector<Unit>& units) {
    return Hex(units.data(), units.size());
}

}  // namespace vrx::test
