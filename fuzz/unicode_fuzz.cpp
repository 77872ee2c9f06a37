// unicode_fuzz.cpp - libFuzzer target for the UTF-8/16/32 converters.
//
// The input is read three ways: as UTF-8 bytes, as 16-bit units and as 32-bit
// units. For each, every path must give what the plain path gives, unit for
// unit up to and with the terminating zero (past it a fast path may leave
// zeros, and nothing else) in destinations sized exactly to the documented
// maximum, so that ASan sees any write past it; the output must be
// well-formed, and the forms must agree with one another.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "text/unicode.h"

namespace {

using vrx::unicode_detail::Path;

constexpr Path kPaths[] = {Path::kPlain, Path::kWord, Path::kSse2, Path::kSsse3, Path::kAvx2};

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// `out` holds what `plain` holds up to and with its zero at `count`, and past
// that what `plain` holds (the fill) or zeros.
template <class Unit>
void RequireSame(const std::vector<Unit>& out, const std::vector<Unit>& plain, uint64_t count) {
    Require(out.size() == plain.size() && count < out.size());
    Require(std::memcmp(out.data(), plain.data(), (count + 1) * sizeof(Unit)) == 0);
    for (uint64_t i = count + 1; i < out.size(); ++i) Require(out[i] == plain[i] || out[i] == 0);
}

// Well-formed UTF-16: surrogates only in high-low pairs.
void RequireValidUTF16(const char16_t* units, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = units[i];
        if (u >= 0xDC00 && u <= 0xDFFF) Require(false);
        if (u >= 0xD800 && u <= 0xDBFF) {
            Require(i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF);
            ++i;
        }
    }
}

// Well-formed UTF-32: no surrogate values, nothing above U+10FFFF.
void RequireValidUTF32(const char32_t* units, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Require(units[i] <= 0x10FFFF && !(units[i] >= 0xD800 && units[i] <= 0xDFFF));
    }
}

void CheckUTF8(const uint8_t* data, uint32_t count) {
    // exactly the documented capacity, so that one unit more is a heap overflow
    std::vector<char16_t> plain16(vrx::UTF16CapacityForUTF8(count), 0xFFFF);
    std::vector<char32_t> plain32(vrx::UTF32CapacityForUTF8(count), 0xFFFFFFFF);
    const uint32_t n16 = vrx::unicode_detail::UTF8ToUTF16On(Path::kPlain, data, count, plain16.data());
    const uint32_t n32 = vrx::unicode_detail::UTF8ToUTF32On(Path::kPlain, data, count, plain32.data());
    Require(n16 <= count && n32 <= count && n32 <= n16);
    Require(plain16[n16] == 0 && plain32[n32] == 0);
    RequireValidUTF16(plain16.data(), n16);
    RequireValidUTF32(plain32.data(), n32);
    for (uint32_t i = 0; i < n32; ++i) Require(plain32[i] != 0xFEFF && plain32[i] != 0xFFFE);
    for (Path path : kPaths) {
        if (!vrx::unicode_detail::PathAvailable(path)) continue;
        std::vector<char16_t> out16(plain16.size(), 0xFFFF);
        std::vector<char32_t> out32(plain32.size(), 0xFFFFFFFF);
        Require(vrx::unicode_detail::UTF8ToUTF16On(path, data, count, out16.data()) == n16);
        Require(vrx::unicode_detail::UTF8ToUTF32On(path, data, count, out32.data()) == n32);
        RequireSame(out16, plain16, n16);
        RequireSame(out32, plain32, n32);
        Require(vrx::unicode_detail::IsASCIIOn(path, data, count) ==
                vrx::unicode_detail::IsASCIIOn(Path::kPlain, data, count));
    }
    // the two decoders agree: UTF-32 re-encoded is the UTF-16, and back
    std::vector<char16_t> again16(vrx::UTF16CapacityForUTF32(n32), 0xFFFF);
    Require(vrx::UTF32ToUTF16(plain32.data(), n32, again16.data()) == n16);
    Require(std::memcmp(again16.data(), plain16.data(), (n16 + 1) * sizeof(char16_t)) == 0);
    std::vector<char32_t> again32(vrx::UTF32CapacityForUTF16(n16), 0xFFFFFFFF);
    Require(vrx::UTF16ToUTF32(plain16.data(), n16, again32.data()) == n32);
    Require(std::memcmp(again32.data(), plain32.data(), (n32 + 1) * sizeof(char32_t)) == 0);
    // an ASCII text decodes whole
    if (vrx::IsASCII(data, count)) Require(n32 == count);
}

void CheckUTF16(const char16_t* units, uint32_t count) {
    std::vector<char32_t> plain(vrx::UTF32CapacityForUTF16(count), 0xFFFFFFFF);
    const uint32_t n = vrx::unicode_detail::UTF16ToUTF32On(Path::kPlain, units, count, plain.data());
    Require(n <= count && plain[n] == 0);
    // a surrogate that is the last unit is kept as it stands; all else is well-formed
    const bool lastKept = count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDFFF &&
                          !(count > 1 && units[count - 2] >= 0xD800 && units[count - 2] <= 0xDBFF &&
                            units[count - 1] >= 0xDC00);
    if (lastKept) Require(n > 0 && plain[n - 1] == units[count - 1]);
    RequireValidUTF32(plain.data(), lastKept ? n - 1 : n);
    for (Path path : kPaths) {
        if (!vrx::unicode_detail::PathAvailable(path)) continue;
        std::vector<char32_t> out(plain.size(), 0xFFFFFFFF);
        Require(vrx::unicode_detail::UTF16ToUTF32On(path, units, count, out.data()) == n);
        RequireSame(out, plain, n);
    }
    // back to UTF-16 gives the input less its unpaired surrogates
    std::vector<char16_t> expected;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            expected.push_back(units[i]);
            expected.push_back(units[++i]);
        } else if (u < 0xD800 || u > 0xDFFF) {
            expected.push_back(units[i]);
        }
    }
    std::vector<char16_t> back(vrx::UTF16CapacityForUTF32(n), 0xFFFF);
    const uint64_t m = vrx::UTF32ToUTF16(plain.data(), n, back.data());
    Require(m == expected.size());
    Require(m == 0 || std::memcmp(back.data(), expected.data(), m * sizeof(char16_t)) == 0);
}

void CheckUTF32(const char32_t* units, uint32_t count) {
    std::vector<char16_t> plain(vrx::UTF16CapacityForUTF32(count), 0xFFFF);
    const uint64_t n = vrx::unicode_detail::UTF32ToUTF16On(Path::kPlain, units, count, plain.data());
    Require(n <= 2 * uint64_t{count} && plain[n] == 0);
    RequireValidUTF16(plain.data(), n);
    for (Path path : kPaths) {
        if (!vrx::unicode_detail::PathAvailable(path)) continue;
        std::vector<char16_t> out(plain.size(), 0xFFFF);
        Require(vrx::unicode_detail::UTF32ToUTF16On(path, units, count, out.data()) == n);
        RequireSame(out, plain, n);
    }
    // back to UTF-32 gives the input less surrogates, with U+FFFD above U+10FFFF
    std::vector<char32_t> expected;
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i] > 0x10FFFF) expected.push_back(0xFFFD);
        else if (units[i] < 0xD800 || units[i] > 0xDFFF) expected.push_back(units[i]);
    }
    std::vector<char32_t> back(vrx::UTF32CapacityForUTF16(n), 0xFFFFFFFF);
    const uint32_t m = vrx::UTF16ToUTF32(plain.data(), static_cast<uint32_t>(n), back.data());
    Require(m == expected.size());
    Require(m == 0 || std::memcmp(back.data(), expected.data(), m * sizeof(char32_t)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // exact copies: a read one past the input is a heap overflow
    std::vector<uint8_t> bytes(data, data + size);
    CheckUTF8(bytes.data(), static_cast<uint32_t>(size));
    std::vector<char16_t> units16(size / 2);
    if (!units16.empty()) std::memcpy(units16.data(), data, units16.size() * 2);
    CheckUTF16(units16.data(), static_cast<uint32_t>(units16.size()));
    std::vector<char32_t> units32(size / 4);
    if (!units32.empty()) std::memcpy(units32.data(), data, units32.size() * 4);
    CheckUTF32(units32.data(), static_cast<uint32_t>(units32.size()));
    // the byte-order rules on a copy in an own block and in foreign memory
    for (int width : {2, 4}) {
        const size_t count = size / static_cast<size_t>(width);
        std::vector<uint8_t> text(count * static_cast<size_t>(width) + 4, 0);
        if (count != 0) std::memcpy(text.data(), data, count * static_cast<size_t>(width));
        const void* at = text.data();
        int64_t n = static_cast<int64_t>(count);
        void* own = nullptr;
        vrx::NormalizeByteOrder(at, n, width, own);
        Require(n >= 0 && static_cast<size_t>(n) <= count);
        Require(std::memcmp(static_cast<const uint8_t*>(at) + n * width, "\0\0\0\0", static_cast<size_t>(width)) == 0);
        vrx::FreeBlock(own);
    }
    return 0;
}
