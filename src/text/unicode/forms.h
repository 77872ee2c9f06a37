// forms.h - what every form of the converters shares: the build's forms,
// the unit rules as small predicates, and each form's entry points.
//
// Each form of the converters lives in a file of its own beside this one:
// plain.cpp (the rules followed literally, the reference for every other),
// word.cpp (64-bit words in portable C++), sse2.cpp, ssse3.cpp, avx2.cpp and
// avx512.cpp.
// dispatch.cpp chooses among them and serves the public routines of
// unicode.h, whose contract every form keeps; units.cpp holds the rules of
// single units (AppendUTF16, lengths, byte order). The headers beside this one
// hold what several forms build on: stepwise.h the one-at-a-time steps over
// a chunk policy, sse2.h the SSE2 chunk policy, ssse3.h the SSSE3 pieces the
// AVX2 form reuses, tables.h the shuffle tables.
#pragma once

#include <cstdint>
#include <cstring>

#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VRX_UNICODE_HAVE_SSE2 1
#else
#define VRX_UNICODE_HAVE_SSE2 0
#endif

// SSSE3 is not baseline on x86-64: its forms are compiled for it alone and
// chosen at run time, when the processor reports it.
#if VRX_UNICODE_HAVE_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define VRX_UNICODE_HAVE_SSSE3 1
#define VRX_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define VRX_UNICODE_HAVE_SSSE3 0
#endif

// AVX2 likewise. In the Windows build the compiler may keep 32-byte values
// in stack slots that the Windows calling convention aligns to 16 bytes
// only, and an aligned move faults on such a slot: the build has the
// assembler make every vector move an unaligned one (VRX_UNALIGNED_VECTOR_MOVES,
// and the exports check finds none aligned in the DLL); without that the
// AVX2 decoder is left out.
#if VRX_UNICODE_HAVE_SSSE3 && (!defined(_WIN32) || defined(VRX_UNALIGNED_VECTOR_MOVES))
#include <immintrin.h>
#define VRX_UNICODE_HAVE_AVX2 1
#define VRX_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VRX_UNICODE_HAVE_AVX2 0
#endif

// AVX-512 likewise, with the byte and word instructions (BW), the 128- and
// 256-bit forms (VL), the byte permutes (VBMI) and the byte and word
// compresses (VBMI2) it uses, and POPCNT; its 64-byte values need the same
// unaligned moves in the Windows build.
#if VRX_UNICODE_HAVE_AVX2
#define VRX_UNICODE_HAVE_AVX512 1
#define VRX_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")))
#else
#define VRX_UNICODE_HAVE_AVX512 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VRX_ALWAYS_INLINE __attribute__((always_inline))
#else
#define VRX_ALWAYS_INLINE
#endif

namespace vrx {
namespace unicode_forms {

constexpr uint32_t kByteOrderMark = 0xFEFF;
constexpr uint32_t kReversedMark = 0xFFFE;
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kLargestCodePoint = 0x10FFFF;

inline bool IsContinuation(uint32_t byte) { return (byte & 0xC0) == 0x80; }
inline bool IsSurrogate(uint32_t unit) { return unit - 0xD800 < 0x800; }
inline bool IsHighSurrogate(uint32_t unit) { return unit - 0xD800 < 0x400; }
inline bool IsLowSurrogate(uint32_t unit) { return unit - 0xDC00 < 0x400; }
inline bool IsDroppedMark(uint32_t codePoint) {
    return codePoint == kByteOrderMark || codePoint == kReversedMark;
}

// Every 16- and 32-bit unit is read and written through these: a text may
// start at any address (a host record's does), where a unit pointer must not
// be dereferenced. The compilers make each copy one move.
template <class Unit>
VRX_ALWAYS_INLINE inline uint32_t LoadUnit(const Unit* at) {
    Unit unit;
    std::memcpy(&unit, at, sizeof(unit));
    return static_cast<uint32_t>(unit);
}
template <class Unit>
struct UnitOf {
    using Type = Unit;
};
// The value converts to the unit at the call, as in an assignment.
template <class Unit>
VRX_ALWAYS_INLINE inline void StoreUnit(Unit* at, typename UnitOf<Unit>::Type value) {
    std::memcpy(at, &value, sizeof(value));
}

/// Writes the line for an illegal sequence at byte `offset` when the debug
/// log is on. Out of line: the rare case should not weigh on the loops.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
void ReportIllegalSequence(uint32_t offset) noexcept;

/// AppendUTF16 for a cursor that is never none; inline, so that the loops
/// of every form take it without a call.
inline void PutUTF16(uint32_t codePoint, char16_t*& cursor) noexcept {
    if (codePoint < 0x10000) {
        if (!IsSurrogate(codePoint)) StoreUnit(cursor++, codePoint);
    } else if (codePoint <= kLargestCodePoint) {
        const uint32_t v = codePoint - 0x10000;
        StoreUnit(cursor, 0xD800 + (v >> 10));
        StoreUnit(cursor + 1, 0xDC00 + (v & 0x3FF));
        cursor += 2;
    } else {
        StoreUnit(cursor++, kReplacement);
    }
}

template <class Unit>
inline void PutCodePoint(uint32_t codePoint, Unit*& out) {
    if constexpr (sizeof(Unit) == 4) {
        StoreUnit(out++, codePoint);
    } else {
        PutUTF16(codePoint, out);
    }
}

/// The byte loop of IsASCII, which every form ends with.
inline bool IsASCIIPlain(const uint8_t* bytes, uint64_t count) noexcept {
    for (uint64_t i = 0; i < count; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// Each form's entry points. They take the cases the dispatch has not
// settled: a source, a destination and a count above 0. A form the build
// lacks has no entry points (see the macros above).

/// plain.cpp
uint32_t UTF8ToUTF16Plain(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
uint32_t UTF8ToUTF32Plain(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
uint32_t UTF16ToUTF32Plain(const char16_t* source, uint32_t count, char32_t* destination) noexcept;
uint64_t UTF32ToUTF16Plain(const char32_t* source, uint64_t count, char16_t* destination) noexcept;

/// word.cpp
uint32_t UTF8ToUTF16Word(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
uint32_t UTF8ToUTF32Word(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
uint32_t UTF16ToUTF32Word(const char16_t* source, uint32_t count, char32_t* destination) noexcept;
uint64_t UTF32ToUTF16Word(const char32_t* source, uint64_t count, char16_t* destination) noexcept;
bool IsASCIIWord(const uint8_t* bytes, uint64_t count) noexcept;

#if VRX_UNICODE_HAVE_SSE2
/// sse2.cpp
uint32_t UTF8ToUTF16Sse2(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
uint32_t UTF8ToUTF32Sse2(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
uint32_t UTF16ToUTF32Sse2(const char16_t* source, uint32_t count, char32_t* destination) noexcept;
uint64_t UTF32ToUTF16Sse2(const char32_t* source, uint64_t count, char16_t* destination) noexcept;
bool IsASCIISse2(const uint8_t* bytes, uint64_t count) noexcept;
#endif

#if VRX_UNICODE_HAVE_SSSE3
/// ssse3.cpp; run only where the processor has SSSE3. IsASCII has no SSSE3 form.
VRX_TARGET_SSSE3 uint32_t UTF8ToUTF16Ssse3(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
VRX_TARGET_SSSE3 uint32_t UTF8ToUTF32Ssse3(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
VRX_TARGET_SSSE3 uint32_t UTF16ToUTF32Ssse3(const char16_t* source, uint32_t count, char32_t* destination) noexcept;
VRX_TARGET_SSSE3 uint64_t UTF32ToUTF16Ssse3(const char32_t* source, uint64_t count, char16_t* destination) noexcept;
#endif

#if VRX_UNICODE_HAVE_AVX2
/// avx2.cpp; run only where the processor and the system have AVX2.
VRX_TARGET_AVX2 uint32_t UTF8ToUTF16Avx2(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
VRX_TARGET_AVX2 uint32_t UTF8ToUTF32Avx2(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
VRX_TARGET_AVX2 uint32_t UTF16ToUTF32Avx2(const char16_t* source, uint32_t count, char32_t* destination) noexcept;
VRX_TARGET_AVX2 uint64_t UTF32ToUTF16Avx2(const char32_t* source, uint64_t count, char16_t* destination) noexcept;
#endif

#if VRX_UNICODE_HAVE_AVX512
/// avx512.cpp; run only where the processor and the system have AVX-512 F,
/// BW, VL, VBMI and VBMI2, and POPCNT.
VRX_TARGET_AVX512 uint32_t UTF8ToUTF16Avx512(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
VRX_TARGET_AVX512 uint32_t UTF8ToUTF32Avx512(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
VRX_TARGET_AVX512 uint32_t UTF16ToUTF32Avx512(const char16_t* source, uint32_t count, char32_t* destination) noexcept;
VRX_TARGET_AVX512 uint64_t UTF32ToUTF16Avx512(const char32_t* source, uint64_t count, char16_t* destination) noexcept;
/// The public decoders' form for short texts (they give it 16 to 1024 bytes;
/// it takes any count above 0): the same units, stop and report as the others.
VRX_TARGET_AVX512 uint32_t UTF8ToUTF16ShortAvx512(const uint8_t* source, uint32_t count,
                                                  char16_t* destination) noexcept;
VRX_TARGET_AVX512 uint32_t UTF8ToUTF32ShortAvx512(const uint8_t* source, uint32_t count,
                                                  char32_t* destination) noexcept;
#endif

}  // namespace unicode_forms
}  // namespace vrx
