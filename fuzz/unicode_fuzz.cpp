// unicode_fuzz.cpp - libFuzzer target for the UTF-8/16/32 converters.
//
// The first input byte places the texts: its low three bits put the source
// that many bytes past an aligned address, the next three bits the
// destination; the rest is the text. It is read three ways: as UTF-8 bytes,
// as 16-bit units and as 32-bit units. For each, every path (the plain one
// too) at those offsets must give what the plain path gives on aligned
// memory, unit for unit up to and with the terminating zero (past it a fast
// path may leave zeros, and nothing else), in destinations sized exactly to
// the documented maximum, so that ASan sees any write past it; the output
// must be well-formed, and the forms must agree with one another; the public
// UTF-8 decoders, which choose by length, likewise. Built with
// UBSan, a unit read or written at an address its type does not allow traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/memory.h"
#include "text/unicode.h"

namespace {

using vrx::unicode_detail::Path;

constexpr Path kPaths[] = {Path::kPlain, Path::kWord, Path::kSse2, Path::kSsse3, Path::kAvx2, Path::kAvx512};

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// `size` bytes that start `offset` bytes past a 16-byte boundary and end
// where their allocation ends, so that ASan sees a step past them.
class Placed {
public:
    Placed(size_t offset, size_t size)
        : base_(static_cast<uint8_t*>(::operator new(offset + size, std::align_val_t{16}))), offset_(offset) {}
    ~Placed() { ::operator delete(base_, std::align_val_t{16}); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    uint8_t* Bytes() const { return base_ + offset_; }
    // the units as the converters take them: at the offset, whatever it is
    template <class Unit>
    Unit* As() const {
        return reinterpret_cast<Unit*>(Bytes());
    }

private:
    uint8_t* base_;
    size_t offset_;
};

// Where the sources and destinations of the unaligned runs lie.
struct Offsets {
    size_t source = 0;
    size_t destination = 0;
};

// `units` placed at `offset`, and back: the copies go through memcpy, never
// through a unit pointer at the offset.
template <class Unit>
void PlaceUnits(const Placed& at, const std::vector<Unit>& units) {
    if (!units.empty()) std::memcpy(at.Bytes(), units.data(), units.size() * sizeof(Unit));
}
template <class Unit>
std::vector<Unit> UnitsOf(const Placed& at, size_t count) {
    std::vector<Unit> units(count);
    if (count != 0) std::memcpy(units.data(), at.Bytes(), count * sizeof(Unit));
    return units;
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

void CheckUTF8(const uint8_t* data, uint32_t count, Offsets offsets) {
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
    Placed source(offsets.source, count);
    if (count != 0) std::memcpy(source.Bytes(), data, count);
    for (Path path : kPaths) {
        if (!vrx::unicode_detail::PathAvailable(path)) continue;
        Placed to16(offsets.destination, plain16.size() * sizeof(char16_t));
        Placed to32(offsets.destination, plain32.size() * sizeof(char32_t));
        PlaceUnits(to16, std::vector<char16_t>(plain16.size(), 0xFFFF));
        PlaceUnits(to32, std::vector<char32_t>(plain32.size(), 0xFFFFFFFF));
        Require(vrx::unicode_detail::UTF8ToUTF16On(path, source.Bytes(), count, to16.As<char16_t>()) == n16);
        Require(vrx::unicode_detail::UTF8ToUTF32On(path, source.Bytes(), count, to32.As<char32_t>()) == n32);
        RequireSame(UnitsOf<char16_t>(to16, plain16.size()), plain16, n16);
        RequireSame(UnitsOf<char32_t>(to32, plain32.size()), plain32, n32);
        Require(vrx::unicode_detail::IsASCIIOn(path, data, count) ==
                vrx::unicode_detail::IsASCIIOn(Path::kPlain, data, count));
    }
    // the public decoders, which take short texts their own way, at the same offsets
    {
        Placed to16(offsets.destination, plain16.size() * sizeof(char16_t));
        Placed to32(offsets.destination, plain32.size() * sizeof(char32_t));
        PlaceUnits(to16, std::vector<char16_t>(plain16.size(), 0xFFFF));
        PlaceUnits(to32, std::vector<char32_t>(plain32.size(), 0xFFFFFFFF));
        Require(vrx::UTF8ToUTF16(source.Bytes(), count, to16.As<char16_t>()) == n16);
        Require(vrx::UTF8ToUTF32(source.Bytes(), count, to32.As<char32_t>()) == n32);
        RequireSame(UnitsOf<char16_t>(to16, plain16.size()), plain16, n16);
        RequireSame(UnitsOf<char32_t>(to32, plain32.size()), plain32, n32);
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

void CheckUTF16(const char16_t* units, uint32_t count, Offsets offsets) {
    std::vector<char32_t> plain(vrx::UTF32CapacityForUTF16(count), 0xFFFFFFFF);
    const uint32_t n = vrx::unicode_detail::UTF16ToUTF32On(Path::kPlain, units, count, plain.data());
    Require(n <= count && plain[n] == 0);
    // a surrogate that is the last unit is kept as it stands; all else is well-formed
    const bool lastKept = count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDFFF &&
                          !(count > 1 && units[count - 2] >= 0xD800 && units[count - 2] <= 0xDBFF &&
                            units[count - 1] >= 0xDC00);
    if (lastKept) Require(n > 0 && plain[n - 1] == units[count - 1]);
    RequireValidUTF32(plain.data(), lastKept ? n - 1 : n);
    Placed source(offsets.source, count * sizeof(char16_t));
    PlaceUnits(source, std::vector<char16_t>(units, units + count));
    for (Path path : kPaths) {
        if (!vrx::unicode_detail::PathAvailable(path)) continue;
        Placed to(offsets.destination, plain.size() * sizeof(char32_t));
        PlaceUnits(to, std::vector<char32_t>(plain.size(), 0xFFFFFFFF));
        Require(vrx::unicode_detail::UTF16ToUTF32On(path, source.As<const char16_t>(), count, to.As<char32_t>()) == n);
        RequireSame(UnitsOf<char32_t>(to, plain.size()), plain, n);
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

void CheckUTF32(const char32_t* units, uint32_t count, Offsets offsets) {
    std::vector<char16_t> plain(vrx::UTF16CapacityForUTF32(count), 0xFFFF);
    const uint64_t n = vrx::unicode_detail::UTF32ToUTF16On(Path::kPlain, units, count, plain.data());
    Require(n <= 2 * uint64_t{count} && plain[n] == 0);
    RequireValidUTF16(plain.data(), n);
    Placed source(offsets.source, count * sizeof(char32_t));
    PlaceUnits(source, std::vector<char32_t>(units, units + count));
    for (Path path : kPaths) {
        if (!vrx::unicode_detail::PathAvailable(path)) continue;
        Placed to(offsets.destination, plain.size() * sizeof(char16_t));
        PlaceUnits(to, std::vector<char16_t>(plain.size(), 0xFFFF));
        Require(vrx::unicode_detail::UTF32ToUTF16On(path, source.As<const char32_t>(), count, to.As<char16_t>()) == n);
        RequireSame(UnitsOf<char16_t>(to, plain.size()), plain, n);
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
    Offsets offsets;
    if (size > 0) {
        offsets.source = data[0] & 7;
        offsets.destination = (data[0] >> 3) & 7;
        ++data;
        --size;
    }
    // exact copies: a read one past the input is a heap overflow
    std::vector<uint8_t> bytes(data, data + size);
    CheckUTF8(bytes.data(), static_cast<uint32_t>(size), offsets);
    std::vector<char16_t> units16(size / 2);
    if (!units16.empty()) std::memcpy(units16.data(), data, units16.size() * 2);
    CheckUTF16(units16.data(), static_cast<uint32_t>(units16.size()), offsets);
    std::vector<char32_t> units32(size / 4);
    if (!units32.empty()) std::memcpy(units32.data(), data, units32.size() * 4);
    CheckUTF32(units32.data(), static_cast<uint32_t>(units32.size()), offsets);
    // the byte-order rules on a copy in an own block and in foreign memory,
    // at the source offset
    for (int width : {2, 4}) {
        const size_t count = size / static_cast<size_t>(width);
        Placed text(offsets.source, count * static_cast<size_t>(width) + 4);
        std::memset(text.Bytes(), 0, count * static_cast<size_t>(width) + 4);
        if (count != 0) std::memcpy(text.Bytes(), data, count * static_cast<size_t>(width));
        const void* at = text.Bytes();
        int64_t n = static_cast<int64_t>(count);
        void* own = nullptr;
        vrx::NormalizeByteOrder(at, n, width, own);
        Require(n >= 0 && static_cast<size_t>(n) <= count);
        Require(std::memcmp(static_cast<const uint8_t*>(at) + n * width, "\0\0\0\0", static_cast<size_t>(width)) == 0);
        vrx::FreeBlock(own);
    }
    return 0;
}
