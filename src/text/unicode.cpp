// unicode.cpp - the UTF-8, UTF-16 and UTF-32 converters, in a plain form and
// in fast forms that take many units at a time.
//
// The plain form (Path::kPlain) follows the rules of unicode.h literally: a
// table lookup of the sequence length on the lead byte, the legality test,
// then the decode. The fast forms give the same units, the same count and
// the same debug line on every input. The word-at-a-time and SSE2 forms take
// runs that need no decision whole (ASCII, surrogate-free UTF-16, BMP
// UTF-32) and decode one sequence at a time between them. The SSSE3 and AVX2
// forms, chosen at run time, decode whole blocks of multi-byte text and
// surrogate pairs with byte shuffles; a block they cannot vouch for goes to
// the one-at-a-time code, which decides it as the plain form does. Block
// stores run ahead of the text: past the terminating zero they may leave
// zero units, within the capacity the caller gives, and nothing else.
#include "text/unicode.h"

#include <cstring>
#include <limits>

#include "diagnostics/debug_log.h"
#include "values/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VRX_UNICODE_HAVE_SSE2 1
#else
#define VRX_UNICODE_HAVE_SSE2 0
#endif

// SSSE3 is not baseline on x86-64: its forms are compiled for it alone and
// chosen at run time, when the processor reports it.
#if VRX_UNICODE_HAVE_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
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

#if defined(__GNUC__) || defined(__clang__)
#define VRX_ALWAYS_INLINE __attribute__((always_inline))
#else
#define VRX_ALWAYS_INLINE
#endif

namespace vrx {
namespace {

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

// Out of line: the log line is the rare case and should not weigh on the loops.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
void ReportIllegalSequence(uint32_t offset) noexcept {
    if (DebugLogEnabled()) DebugValues("Illegal UTF-8 sequence!", offset);
}

template <class Unit>
inline void PutCodePoint(uint32_t codePoint, Unit*& out) {
    if constexpr (sizeof(Unit) == 4) {
        *out++ = static_cast<Unit>(codePoint);
    } else {
        AppendUTF16(codePoint, out);
    }
}

// --- the plain form -----------------------------------------------------------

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
uint32_t DecodeUTF8Plain(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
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
    *out = 0;
    return static_cast<uint32_t>(out - destination);
}

uint32_t UTF16ToUTF32Plain(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t unit = source[i++];
        if (!IsSurrogate(unit)) {
            *out++ = unit;
            continue;
        }
        if (i == count) {
            // a surrogate that is the last unit is kept as it stands
            *out++ = unit;
        } else if (IsHighSurrogate(unit) && IsLowSurrogate(source[i])) {
            *out++ = ((unit - 0xD800) << 10) + (source[i] - 0xDC00u) + 0x10000;
            ++i;
        }
        // any other surrogate is dropped alone; the unit after it is read on its own
    }
    *out = 0;
    return static_cast<uint32_t>(out - destination);
}

uint64_t UTF32ToUTF16Plain(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    for (uint64_t i = 0; i < count; ++i) AppendUTF16(source[i], out);
    *out = 0;
    return static_cast<uint64_t>(out - destination);
}

bool IsASCIIPlain(const uint8_t* bytes, uint64_t count) noexcept {
    for (uint64_t i = 0; i < count; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// --- chunk policies of the fast forms -------------------------------------------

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
        for (uint32_t k = 0; k < n; ++k) out[k] = in[k];
        return n;
    }

    // Widens 4 UTF-16 units when none is a surrogate.
    static bool WidenUTF16(const char16_t* in, char32_t* out) {
        uint64_t word;
        std::memcpy(&word, in, sizeof(word));
        // a lane is zero exactly where the unit is a surrogate
        const uint64_t lanes = (word & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
        if (((lanes - 0x0001000100010001ull) & ~lanes & 0x8000800080008000ull) != 0) return false;
        for (uint32_t k = 0; k < 4; ++k) out[k] = in[k];
        return true;
    }

    // Narrows 4 UTF-32 values when each is one UTF-16 unit as it stands.
    static bool NarrowUTF32(const char32_t* in, char16_t* out) {
        const uint32_t a = in[0], b = in[1], c = in[2], d = in[3];
        if (((a | b | c | d) >> 16) != 0 || IsSurrogate(a) || IsSurrogate(b) || IsSurrogate(c) ||
            IsSurrogate(d)) {
            return false;
        }
        out[0] = static_cast<char16_t>(a);
        out[1] = static_cast<char16_t>(b);
        out[2] = static_cast<char16_t>(c);
        out[3] = static_cast<char16_t>(d);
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

#if VRX_UNICODE_HAVE_SSE2
// 128-bit SSE2 vectors: baseline on x86-64 for every compiler we build with.
struct Sse2Chunks {
    static constexpr uint32_t kBytes = 16;
    static constexpr uint32_t kUTF16Units = 8;
    static constexpr uint32_t kUTF32Units = 8;

    static __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
    static void Store(void* at, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(at), v); }

    template <class Unit>
    static uint32_t WidenAscii(const uint8_t* in, Unit* out) {
        const int high = _mm_movemask_epi8(Load(in));
        if (high != 0) {
            const uint32_t n = static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(high)));
            for (uint32_t k = 0; k < n; ++k) out[k] = in[k];
            return n;
        }
        WidenWholeAscii(in, out);
        return 16;
    }

    // Widens the 16 bytes at `in` when all are ASCII; false, writing nothing, otherwise.
    template <class Unit>
    static bool WidenWholeAscii(const uint8_t* in, Unit* out) {
        const __m128i bytes = Load(in);
        if (_mm_movemask_epi8(bytes) != 0) return false;
        const __m128i zero = _mm_setzero_si128();
        const __m128i low8 = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high8 = _mm_unpackhi_epi8(bytes, zero);
        if constexpr (sizeof(Unit) == 2) {
            Store(out, low8);
            Store(out + 8, high8);
        } else {
            Store(out, _mm_unpacklo_epi16(low8, zero));
            Store(out + 4, _mm_unpackhi_epi16(low8, zero));
            Store(out + 8, _mm_unpacklo_epi16(high8, zero));
            Store(out + 12, _mm_unpackhi_epi16(high8, zero));
        }
        return true;
    }

    // As WidenWholeAscii for the 32 bytes at `in`, tested at once.
    template <class Unit>
    static bool WidenWholeAsciiPair(const uint8_t* in, Unit* out) {
        if (_mm_movemask_epi8(_mm_or_si128(Load(in), Load(in + 16))) != 0) return false;
        WidenWholeAscii(in, out);
        WidenWholeAscii(in + 16, out + 16);
        return true;
    }

    static bool WidenUTF16(const char16_t* in, char32_t* out) {
        const __m128i units = Load(in);
        const __m128i surrogate =
            _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))),
                            _mm_set1_epi16(static_cast<short>(0xD800)));
        if (_mm_movemask_epi8(surrogate) != 0) return false;
        const __m128i zero = _mm_setzero_si128();
        Store(out, _mm_unpacklo_epi16(units, zero));
        Store(out + 4, _mm_unpackhi_epi16(units, zero));
        return true;
    }

    static bool NarrowUTF32(const char32_t* in, char16_t* out) {
        const __m128i a = Load(in);
        const __m128i b = Load(in + 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i above = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
        const __m128i surrogateMask = _mm_set1_epi32(static_cast<int>(0xFFFFF800u));
        const __m128i surrogate = _mm_set1_epi32(0xD800);
        const __m128i bmp = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(a, above), zero),
                                          _mm_cmpeq_epi32(_mm_and_si128(b, above), zero));
        const __m128i sur = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, surrogateMask), surrogate),
                                         _mm_cmpeq_epi32(_mm_and_si128(b, surrogateMask), surrogate));
        if (_mm_movemask_epi8(_mm_andnot_si128(sur, bmp)) != 0xFFFF) return false;
        // sign-extend each low half so that the signed pack keeps it exactly
        const __m128i sa = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i sb = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        Store(out, _mm_packs_epi32(sa, sb));
        return true;
    }

    static bool AllAscii(const uint8_t* in, uint64_t count) {
        uint64_t i = 0;
        for (; count - i >= 64; i += 64) {
            const __m128i any = _mm_or_si128(_mm_or_si128(Load(in + i), Load(in + i + 16)),
                                             _mm_or_si128(Load(in + i + 32), Load(in + i + 48)));
            if (_mm_movemask_epi8(any) != 0) return false;
        }
        for (; count - i >= 16; i += 16) {
            if (_mm_movemask_epi8(Load(in + i)) != 0) return false;
        }
        return IsASCIIPlain(in + i, count - i);
    }
};
#endif

// --- the fast forms -------------------------------------------------------------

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
        *out++ = static_cast<Unit>(lead);
        ++position;
        return Step::kDecoded;
    }
    const uint32_t b1 = source[position + 1];
    if (lead < 0xE0) {
        if (lead < 0xC2 || !IsContinuation(b1)) return Step::kStop;
        *out++ = static_cast<Unit>(((lead & 0x1F) << 6) | (b1 & 0x3F));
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
        if (lead != 0xEF || !IsDroppedMark(codePoint)) *out++ = static_cast<Unit>(codePoint);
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
        *out++ = static_cast<Unit>(codePoint);
    } else {
        const uint32_t v = codePoint - 0x10000;
        out[0] = static_cast<Unit>(0xD800 + (v >> 10));
        out[1] = static_cast<Unit>(0xDC00 + (v & 0x3FF));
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
                *out++ = static_cast<Unit>(source[position]);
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
                *out++ = static_cast<Unit>(lead);
                ++position;
                break;
            }
            if (lead < 0xE0) {
                if (lead < 0xC2 || left < 2) goto stop;
                const uint32_t b1 = source[position + 1];
                if (!IsContinuation(b1)) goto stop;
                *out++ = static_cast<Unit>(((lead & 0x1F) << 6) | (b1 & 0x3F));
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
                if (!IsDroppedMark(codePoint)) *out++ = static_cast<Unit>(codePoint);
                continue;
            }
            // a four-byte sequence needs four bytes, and three at most are left
            goto stop;
        }
    }
    *out = 0;
    return static_cast<uint32_t>(out - destination);
stop:
    ReportIllegalSequence(position);
    *out = 0;
    return static_cast<uint32_t>(out - destination);
}

template <class Chunks, class Unit>
uint32_t DecodeUTF8Fast(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
    return DecodeUTF8Fast<Chunks>(source, count, destination, 0, destination);
}

#if VRX_UNICODE_HAVE_SSSE3
// Sixteen bytes of one-, two- and three-byte sequences at a time. Each byte
// that starts a sequence gets a 16-bit lane holding the code point decoded
// from it and the two bytes after it; continuation bytes and the two marks
// get none, and a byte shuffle chosen by which lanes are kept packs the rest
// together. Anything else in the block (a four-byte sequence, a byte no
// sequence starts with, a sequence that is not well-formed) leaves it to the
// one-at-a-time code, which decides it exactly as the plain form does.

// For each set of kept lanes among eight, the shuffle that packs them
// together, and how many there are.
struct PackTable {
    uint8_t shuffle[256][16];
    uint8_t kept[256];
};
constexpr PackTable MakePackTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int k = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask & (1 << lane)) == 0) continue;
            table.shuffle[mask][2 * k] = static_cast<uint8_t>(2 * lane);
            table.shuffle[mask][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
            ++k;
        }
        for (int j = 2 * k; j < 16; ++j) table.shuffle[mask][j] = 0x80;  // zero
        table.kept[mask] = static_cast<uint8_t>(k);
    }
    return table;
}
alignas(16) constexpr PackTable kPackTable = MakePackTable();

// The same for four lanes of 32 bits.
struct PackTable32 {
    uint8_t shuffle[16][16];
    uint8_t kept[16];
};
constexpr PackTable32 MakePackTable32() {
    PackTable32 table{};
    for (int mask = 0; mask < 16; ++mask) {
        int k = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if ((mask & (1 << lane)) == 0) continue;
            for (int b = 0; b < 4; ++b) table.shuffle[mask][4 * k + b] = static_cast<uint8_t>(4 * lane + b);
            ++k;
        }
        for (int j = 4 * k; j < 16; ++j) table.shuffle[mask][j] = 0x80;  // zero
        table.kept[mask] = static_cast<uint8_t>(k);
    }
    return table;
}
alignas(16) constexpr PackTable32 kPackTable32 = MakePackTable32();

VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline void StorePacked32(__m128i lanes, uint32_t kept, char32_t*& out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable32.shuffle[kept]))));
    out += kPackTable32.kept[kept];
}

inline __m128i Bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

template <class Unit>
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline void StorePacked(__m128i lanes, uint32_t kept, Unit*& out) {
    const __m128i packed =
        _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[kept])));
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(packed, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(packed, zero));
    }
    out += kPackTable.kept[kept];
}

// What one block hands the next: the bytes at its start that continue the
// last sequence before it (already decoded and checked there), as bits from
// the first byte on; and, for UTF-16, which of those bytes stand where a
// four-byte sequence's low surrogate goes.
struct Carry {
    uint32_t continuation = 0;
    uint32_t lowSurrogate = 0;
};

// Steps over the carried bytes, writing the low surrogate that one of them
// stands for, where the next block is not decoded as a block.
template <class Unit>
VRX_ALWAYS_INLINE inline void SettleCarry(const uint8_t* source, uint32_t& position, Carry& carry, Unit*& out) {
    if (carry.lowSurrogate != 0) {
        const uint32_t at = position + (carry.lowSurrogate == 1 ? 0 : 1);
        *out++ = static_cast<Unit>(0xDC00 | ((source[at] & 0x0F) << 6) | (source[at + 1] & 0x3F));
    }
    position += (carry.continuation & 1) + ((carry.continuation >> 1) & 1) + ((carry.continuation >> 2) & 1);
    carry = Carry{};
}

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

// The bytes of a block that a carried low surrogate stands on.
alignas(16) constexpr uint8_t kCarriedLowSurrogate[4][16] = {
    {}, {0xFF}, {0, 0xFF}, {0xFF, 0xFF}};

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

// Where a run of blocks ends: at a stop, the illegal sequence is logged and
// the zero stored, and the decoder is done.
enum class Run { kGoOn, kStopped };

// Decodes 16-byte blocks from `position` on while it is below `limit` and a
// block's 32 bytes are left, where the units so far end at `out` and the
// block before left `carry`. Kept out of line: the AVX2 decoder hands its
// unclean stretches over to it, and inlined there it would share registers
// with that decoder's constants.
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
                *out = 0;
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

// Decodes from `position` on, where the units so far end at `out` and the
// block before left `carry`.
template <class Unit>
VRX_TARGET_SSSE3 uint32_t DecodeUTF8Ssse3(const uint8_t* source, uint32_t count, Unit* destination, uint32_t position,
                                          Carry carry, Unit* out) noexcept {
    if (RunBlocksSsse3(source, count, position, carry, out, count) == Run::kStopped) {
        return static_cast<uint32_t>(out - destination);
    }
    SettleCarry(source, position, carry, out);
    return DecodeUTF8Fast<Sse2Chunks>(source, count, destination, position, out);
}

template <class Unit>
VRX_TARGET_SSSE3 uint32_t DecodeUTF8Ssse3(const uint8_t* source, uint32_t count, Unit* destination) noexcept {
    return DecodeUTF8Ssse3(source, count, destination, 0, Carry{}, destination);
}

#if VRX_UNICODE_HAVE_AVX2
VRX_TARGET_AVX2 inline __m256i Bytes32(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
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
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(v0, Bytes32(0xEF)), zero)) != -1) return false;
    const __m256i high = _mm256_cmpgt_epi8(zero, v0);
    const __m256i lead = _mm256_and_si256(high, _mm256_cmpgt_epi8(v0, Bytes32(-65)));
    const __m256i three = _mm256_and_si256(high, _mm256_cmpgt_epi8(v0, Bytes32(-33)));
    const uint64_t leadBits = static_cast<uint32_t>(_mm256_movemask_epi8(lead));
    const uint64_t threeBits = static_cast<uint32_t>(_mm256_movemask_epi8(three));
    const uint64_t continuation = static_cast<uint32_t>(_mm256_movemask_epi8(high)) & ~leadBits;
    const uint64_t expected = carry.continuation | (leadBits << 1) | (threeBits << 2);
    const uint64_t actual =
        continuation |
        (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(Bytes32(-64), next))) & 3)
         << 32);
    if (((actual ^ expected) & (0xFFFFFFFFull | expected)) != 0) return false;

    // the bytes one and two on, across the halves
    const __m256i across = _mm256_permute2x128_si256(v0, next, 0x21);
    const __m256i v1 = _mm256_alignr_epi8(across, v0, 1);
    const __m256i v2 = _mm256_alignr_epi8(across, v0, 2);
    const __m256i x = Select32(three, v1, v0);
    const __m256i y = Select32(three, v2, v1);
    const __m256i low = Select32(high,
                               _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), Bytes32(0xC0)),
                                               _mm256_and_si256(y, Bytes32(0x3F))),
                               v0);
    const __m256i top =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), Bytes32(0x0F)),
                        _mm256_and_si256(three, _mm256_and_si256(_mm256_slli_epi16(v0, 4), Bytes32(0xF0))));
    const __m256i highByte = _mm256_and_si256(high, top);
    const __m256i block = _mm256_and_si256(highByte, Bytes32(0xF8));
    const __m256i refused = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(v0, Bytes32(0xFE)), Bytes32(0xC0)),
        _mm256_and_si256(three, _mm256_or_si256(_mm256_cmpeq_epi8(block, zero), _mm256_cmpeq_epi8(block, Bytes32(0xD8)))));
    if (_mm256_movemask_epi8(refused) != 0) return false;
    const __m256i mark = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(highByte, low), Bytes32(0xFE)),
                                          _mm256_cmpeq_epi8(_mm256_xor_si256(highByte, low), Bytes32(0x01)));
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
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(b.v0, Bytes32(0xF4)), zero)) != -1) return false;
    b.high = _mm256_cmpgt_epi8(zero, b.v0);
    const __m256i lead = _mm256_and_si256(b.high, _mm256_cmpgt_epi8(b.v0, Bytes32(-65)));
    b.threeOrFour = _mm256_and_si256(b.high, _mm256_cmpgt_epi8(b.v0, Bytes32(-33)));
    b.four = _mm256_and_si256(b.high, _mm256_cmpgt_epi8(b.v0, Bytes32(-17)));
    b.three = _mm256_andnot_si256(b.four, b.threeOrFour);
    const uint64_t leadBits = static_cast<uint32_t>(_mm256_movemask_epi8(lead));
    const uint64_t longBits = static_cast<uint32_t>(_mm256_movemask_epi8(b.threeOrFour));
    b.fourBits = static_cast<uint32_t>(_mm256_movemask_epi8(b.four));
    b.continuation = static_cast<uint32_t>(_mm256_movemask_epi8(b.high)) & ~leadBits;
    // bits 32 to 34 lie in the next block
    b.expected = carry.continuation | (leadBits << 1) | (longBits << 2) | (uint64_t{b.fourBits} << 3);
    const uint64_t actual =
        b.continuation |
        (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(Bytes32(-64), next))) & 7)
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
    const __m256i block = _mm256_and_si256(middle, Bytes32(0xF8));
    const __m256i refused = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(b.v0, Bytes32(0xFE)), Bytes32(0xC0)),
                        _mm256_and_si256(b.three, _mm256_or_si256(_mm256_cmpeq_epi8(block, zero),
                                                                  _mm256_cmpeq_epi8(block, Bytes32(0xD8))))),
        _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(b.v0, Bytes32(0xF0)), _mm256_cmpgt_epi8(Bytes32(-112), b.v1)),
            _mm256_and_si256(_mm256_cmpeq_epi8(b.v0, Bytes32(0xF4)), _mm256_cmpgt_epi8(b.v1, Bytes32(-113)))));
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
    const __m256i fourLow = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b.v1, 2), Bytes32(0xFC)),
                                            _mm256_and_si256(_mm256_srli_epi16(b.v2, 4), Bytes32(0x03)));
    const __m256i shortLow = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), Bytes32(0xC0)),
                                             _mm256_and_si256(y, Bytes32(0x3F)));
    const __m256i low = Select32(b.high, Select32(b.four, fourLow, shortLow), b.v0);
    const __m256i shortTop =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), Bytes32(0x0F)),
                        _mm256_and_si256(b.three, _mm256_and_si256(_mm256_slli_epi16(b.v0, 4), Bytes32(0xF0))));
    const __m256i top = Select32(
        lowSurrogate, _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(b.v0, 2), Bytes32(0x03)), Bytes32(0xDC)),
        Select32(b.four, _mm256_and_si256(b.v0, Bytes32(0x07)), shortTop));
    const __m256i highByte = _mm256_and_si256(b.high, top);
    if (RefusedLongAvx2(b, highByte)) return false;
    const __m256i mark = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(highByte, low), Bytes32(0xFE)),
                                          _mm256_cmpeq_epi8(_mm256_xor_si256(highByte, low), Bytes32(0x01)));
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
                                 _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 6), Bytes32(0xC0)),
                                                 _mm256_and_si256(y, Bytes32(0x3F))),
                                 b.v0);
    const __m256i middle = _mm256_and_si256(
        b.high,
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 2), Bytes32(0x0F)),
                        _mm256_and_si256(b.threeOrFour, _mm256_and_si256(_mm256_slli_epi16(p, 4), Bytes32(0xF0)))));
    const __m256i plane =
        _mm256_and_si256(b.four, _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b.v0, 2), Bytes32(0x1C)),
                                                 _mm256_and_si256(_mm256_srli_epi16(b.v1, 4), Bytes32(0x03))));
    if (RefusedLongAvx2(b, middle)) return false;
    const __m256i mark =
        _mm256_and_si256(b.three, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(middle, low), Bytes32(0xFE)),
                                                   _mm256_cmpeq_epi8(_mm256_xor_si256(middle, low), Bytes32(0x01))));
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
    return DecodeUTF8Ssse3(source, count, destination, position, carry, out);
}
#endif
#endif

// The one-at-a-time steps of the fast forms below are written without
// branches on the units, which in text that mixes pairs and single units
// (emoji between spaces and joiners) the processor cannot predict. So each
// stores more than it may keep: a unit where the next unit or the
// terminating zero goes, and from UTF-32 a zero after it; never beyond the
// capacity the caller gives.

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
        const uint32_t end = count - i <= Chunks::kUTF16Units ? count - 1 : i + Chunks::kUTF16Units;
        while (i < end) {
            const uint32_t unit = source[i];
            const uint32_t after = source[i + 1];
            const bool pair = IsHighSurrogate(unit) && IsLowSurrogate(after);
            // written with & and | so that no branch is made of them
            const uint32_t keep = static_cast<uint32_t>(!IsSurrogate(unit)) | static_cast<uint32_t>(pair);
            *out = pair ? (unit << 10) + after - ((0xD800u << 10) + 0xDC00u - 0x10000u) : unit;
            out += keep;
            i += 1 + static_cast<uint32_t>(pair);
        }
        if (i == count - 1) {
            // the last unit, with none after it to pair with: kept as it
            // stands, a surrogate too
            *out++ = source[i++];
        }
    }
    *out = 0;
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
            const uint32_t value = source[i];
            const uint32_t v = value - 0x10000;
            const bool single = value < 0x10000;
            const bool above = value > kLargestCodePoint;
            out[0] = static_cast<char16_t>(single ? value : above ? kReplacement : 0xD800 + (v >> 10));
            const bool pair = !single && !above;
            out[1] = static_cast<char16_t>(pair ? 0xDC00 + (v & 0x3FF) : 0);
            out += single ? static_cast<uint32_t>(!IsSurrogate(value)) : above ? 1 : 2;
        }
    }
    *out = 0;
    return static_cast<uint64_t>(out - destination);
}

#if VRX_UNICODE_HAVE_SSSE3
// For each set of values among four that need two units, the shuffle that
// lays out one unit (the low half) or two (the whole lane) per value.
struct SpreadTable {
    uint8_t shuffle[16][16];
    uint8_t units[16];
};
constexpr SpreadTable MakeSpreadTable() {
    SpreadTable table{};
    for (int mask = 0; mask < 16; ++mask) {
        int k = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const int bytes = (mask & (1 << lane)) != 0 ? 4 : 2;
            for (int b = 0; b < bytes; ++b) table.shuffle[mask][k++] = static_cast<uint8_t>(4 * lane + b);
        }
        for (int j = k; j < 16; ++j) table.shuffle[mask][j] = 0x80;  // zero
        table.units[mask] = static_cast<uint8_t>(k / 2);
    }
    return table;
}
alignas(16) constexpr SpreadTable kSpreadTable = MakeSpreadTable();

inline __m128i Dwords(uint32_t value) { return _mm_set1_epi32(static_cast<int>(value)); }

// Unsigned a < b on 32-bit lanes, from the signed comparison SSE2 has.
inline __m128i LessUnsigned32(__m128i a, __m128i b) {
    return _mm_cmplt_epi32(_mm_xor_si128(a, Dwords(0x80000000u)), _mm_xor_si128(b, Dwords(0x80000000u)));
}

// The eight UTF-16 units at `in`, when every surrogate among them is half of
// a pair inside them: each high surrogate's lane gets the code point, its low
// surrogate's lane is dropped, and a shuffle per four lanes packs the rest.
// A high surrogate in the last lane, whose pair the block cuts, is left for
// the next block. Gives the units taken, 8 or 7; 0, writing nothing, where
// the block has a surrogate that is not half of a pair. Writes 8 units past
// `out` at most, zeros past those decoded.
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline uint32_t WidenUTF16PairsSsse3(const char16_t* in, char32_t*& out) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i tag = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFC00)));
    const __m128i high = _mm_cmpeq_epi16(tag, _mm_set1_epi16(static_cast<short>(0xD800)));
    const __m128i low = _mm_cmpeq_epi16(tag, _mm_set1_epi16(static_cast<short>(0xDC00)));
    const auto highBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(high, high))) & 0xFF;
    const auto lowBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, low))) & 0xFF;
    // a low surrogate right after each high one, and only there
    if (lowBits != ((highBits << 1) & 0xFF)) return 0;
    const uint32_t cut = highBits >> 7;
    const __m128i zero = _mm_setzero_si128();
    const __m128i after = _mm_srli_si128(units, 2);
    const __m128i offset = Dwords((0xD800u << 10) + 0xDC00u - 0x10000u);
    const __m128i unitsLow = _mm_unpacklo_epi16(units, zero);
    const __m128i unitsHigh = _mm_unpackhi_epi16(units, zero);
    const __m128i pairsLow =
        _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(unitsLow, 10), _mm_unpacklo_epi16(after, zero)), offset);
    const __m128i pairsHigh =
        _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(unitsHigh, 10), _mm_unpackhi_epi16(after, zero)), offset);
    const uint32_t kept = ~lowBits & ~(cut << 7) & 0xFF;
    StorePacked32(Select(_mm_unpacklo_epi16(high, high), pairsLow, unitsLow), kept & 0xF, out);
    StorePacked32(Select(_mm_unpackhi_epi16(high, high), pairsHigh, unitsHigh), kept >> 4, out);
    return 8 - cut;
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
        while (i < end) {
            const uint32_t unit = source[i];
            const uint32_t after = source[i + 1];
            const bool pair = IsHighSurrogate(unit) && IsLowSurrogate(after);
            *out = pair ? (unit << 10) + after - ((0xD800u << 10) + 0xDC00u - 0x10000u) : unit;
            out += static_cast<uint32_t>(!IsSurrogate(unit)) | static_cast<uint32_t>(pair);
            i += 1 + static_cast<uint32_t>(pair);
        }
    }
last:
    // the last units the way the SSE2 form takes them, from where this one is
    const uint32_t written = static_cast<uint32_t>(out - destination);
    return written + UTF16ToUTF32Fast<Sse2Chunks>(source + i, count - i, out);
}

// Four UTF-32 values, when none is a surrogate or above U+10FFFF: each gives
// its one unit or its pair. False, writing nothing, otherwise. Writes 8 units
// past `out` at most, zeros past those encoded.
VRX_TARGET_SSSE3 VRX_ALWAYS_INLINE inline bool NarrowUTF32Ssse3(const char32_t* in, char16_t*& out) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i supplementary = LessUnsigned32(_mm_sub_epi32(values, Dwords(0x10000)), Dwords(0x100000));
    const __m128i single = _mm_andnot_si128(
        _mm_cmpeq_epi32(_mm_and_si128(values, Dwords(0xFFFFF800u)), Dwords(0xD800)),
        LessUnsigned32(values, Dwords(0x10000)));
    if (_mm_movemask_epi8(_mm_or_si128(single, supplementary)) != 0xFFFF) return false;
    const __m128i v = _mm_sub_epi32(values, Dwords(0x10000));
    const __m128i pairs = _mm_or_si128(_mm_add_epi32(_mm_srli_epi32(v, 10), Dwords(0xD800)),
                                       _mm_slli_epi32(_mm_add_epi32(_mm_and_si128(v, Dwords(0x3FF)), Dwords(0xDC00)), 16));
    const auto two = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(supplementary)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(Select(supplementary, pairs, values),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadTable.shuffle[two]))));
    out += kSpreadTable.units[two];
    return true;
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
        for (const uint64_t end = i + 4; i < end; ++i) AppendUTF16(source[i], out);
    }
last:
    const uint64_t written = static_cast<uint64_t>(out - destination);
    return written + UTF32ToUTF16Fast<Sse2Chunks>(source + i, count - i, out);
}

#if VRX_UNICODE_HAVE_AVX2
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

VRX_TARGET_AVX2 uint32_t UTF16ToUTF32Avx2(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    char32_t* out = destination;
    uint32_t i = 0;
    while (count - i >= 16) {
        if (WidenUTF16Avx2(source + i, out)) {
            i += 16;
            out += 16;
            continue;
        }
        // sixteen units the 8-unit way
        const uint32_t end = i + 16;
        while (i < end && count - i >= 8) {
            if (const uint32_t taken = WidenUTF16PairsSsse3(source + i, out)) {
                i += taken;
                continue;
            }
            const uint32_t stop = i + 8 < count ? i + 8 : count - 1;
            while (i < stop) {
                const uint32_t unit = source[i];
                const uint32_t after = source[i + 1];
                const bool pair = IsHighSurrogate(unit) && IsLowSurrogate(after);
                *out = pair ? (unit << 10) + after - ((0xD800u << 10) + 0xDC00u - 0x10000u) : unit;
                out += static_cast<uint32_t>(!IsSurrogate(unit)) | static_cast<uint32_t>(pair);
                i += 1 + static_cast<uint32_t>(pair);
            }
        }
    }
    const uint32_t written = static_cast<uint32_t>(out - destination);
    return written + UTF16ToUTF32Fast<Sse2Chunks>(source + i, count - i, out);
}

// Sixteen UTF-32 values each one UTF-16 unit as it stands, narrowed; false,
// writing nothing, otherwise.
VRX_TARGET_AVX2 inline bool NarrowUTF32Avx2(const char32_t* in, char16_t* out) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8));
    const __m256i above = _mm256_or_si256(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
    const __m256i surrogateMask = _mm256_set1_epi32(static_cast<int>(0xFFFFF800u));
    const __m256i surrogate = _mm256_set1_epi32(0xD800);
    const __m256i anySurrogate = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(a, surrogateMask), surrogate),
                                                 _mm256_cmpeq_epi32(_mm256_and_si256(b, surrogateMask), surrogate));
    if (!_mm256_testz_si256(above, above) || _mm256_movemask_epi8(anySurrogate) != 0) return false;
    // the pack works within halves: a0-3 b0-3 a4-7 b4-7, put in order
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    return true;
}

VRX_TARGET_AVX2 uint64_t UTF32ToUTF16Avx2(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    char16_t* out = destination;
    uint64_t i = 0;
    while (count - i >= 16) {
        if (NarrowUTF32Avx2(source + i, out)) {
            i += 16;
            out += 16;
            continue;
        }
        // sixteen values the 4-value way
        for (const uint64_t end = i + 16; i < end;) {
            if (NarrowUTF32Ssse3(source + i, out)) {
                i += 4;
                continue;
            }
            for (const uint64_t four = i + 4; i < four; ++i) AppendUTF16(source[i], out);
        }
    }
    const uint64_t written = static_cast<uint64_t>(out - destination);
    return written + UTF32ToUTF16Fast<Sse2Chunks>(source + i, count - i, out);
}
#endif
#endif

// --- dispatch -------------------------------------------------------------------

#if VRX_UNICODE_HAVE_SSE2
using BestChunks = Sse2Chunks;
#else
using BestChunks = WordChunks;
#endif

#if VRX_UNICODE_HAVE_SSSE3
// What the processor (and, for AVX2, the system, which must save the wide
// registers) offers, read on first use: the library does no work of its own
// when it is loaded, so libgcc's feature probe, which runs then, is not used.
struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
};

CpuFeatures ReadCpuFeatures() noexcept {
    CpuFeatures features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return features;
    features.ssse3 = (c & bit_SSSE3) != 0;
    const bool systemSavesWideRegisters = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0;
    if (systemSavesWideRegisters && __get_cpuid_max(0, nullptr) >= 7) {
        unsigned low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // the SSE and AVX register states both saved
        if ((low & 6) == 6) {
            __cpuid_count(7, 0, a, b, c, d);
            features.avx2 = (b & bit_AVX2) != 0;
        }
    }
    return features;
}

const CpuFeatures& Cpu() noexcept {
    static const CpuFeatures features = ReadCpuFeatures();
    return features;
}

bool CpuHasSsse3() noexcept { return Cpu().ssse3; }
#else
constexpr bool CpuHasSsse3() noexcept { return false; }
#endif

#if VRX_UNICODE_HAVE_AVX2
bool CpuHasAvx2() noexcept { return Cpu().avx2; }
#else
constexpr bool CpuHasAvx2() noexcept { return false; }
#endif

// The fastest form this processor runs.
unicode_detail::Path BestPath() noexcept {
    using unicode_detail::Path;
    if (CpuHasAvx2()) return Path::kAvx2;
    if (CpuHasSsse3()) return Path::kSsse3;
    return VRX_UNICODE_HAVE_SSE2 ? Path::kSse2 : Path::kWord;
}

// The cases every converter settles before it looks at the text.
template <class Unit>
inline bool SettleTrivial(const void* source, uint64_t count, Unit* destination, uint64_t& result) {
    if (destination == nullptr) {
        result = 0;
        return true;
    }
    if (count == 0 || source == nullptr) {
        *destination = 0;
        result = 0;
        return true;
    }
    return false;
}

}  // namespace

// --- public routines --------------------------------------------------------------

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

void AppendUTF16(uint32_t codePoint, char16_t*& cursor) noexcept {
    if (cursor == nullptr) return;
    if (codePoint < 0x10000) {
        if (!IsSurrogate(codePoint)) *cursor++ = static_cast<char16_t>(codePoint);
    } else if (codePoint <= kLargestCodePoint) {
        const uint32_t v = codePoint - 0x10000;
        cursor[0] = static_cast<char16_t>(0xD800 + (v >> 10));
        cursor[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        cursor += 2;
    } else {
        *cursor++ = static_cast<char16_t>(kReplacement);
    }
}

uint32_t UTF8ToUTF16(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return unicode_detail::UTF8ToUTF16On(BestPath(), source, count, destination);
}

uint32_t UTF8ToUTF32(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return unicode_detail::UTF8ToUTF32On(BestPath(), source, count, destination);
}

uint32_t UTF16ToUTF32(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    return unicode_detail::UTF16ToUTF32On(BestPath(), source, count, destination);
}

uint64_t UTF32ToUTF16(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    return unicode_detail::UTF32ToUTF16On(BestPath(), source, count, destination);
}

bool IsASCII(const void* bytes, int64_t count) noexcept {
    if (bytes == nullptr || count <= 0) return true;
    return BestChunks::AllAscii(static_cast<const uint8_t*>(bytes), static_cast<uint64_t>(count));
}

uint64_t CountUTF16Units(const char16_t* text) noexcept {
    if (text == nullptr) return 0;
    const char16_t* at = text;
    while (*at != 0) ++at;
    return static_cast<uint64_t>(at - text);
}

uint64_t CountUTF32Units(const char32_t* text) noexcept {
    if (text == nullptr) return 0;
    const char32_t* at = text;
    while (*at != 0) ++at;
    return static_cast<uint64_t>(at - text);
}

namespace {

// Units are read and written through memcpy: a host record's text need not
// be aligned to its unit.
uint32_t UnitAt(const void* text, int64_t index, int unitWidth) {
    const auto* at = static_cast<const unsigned char*>(text) + index * unitWidth;
    if (unitWidth == 2) {
        uint16_t unit;
        std::memcpy(&unit, at, sizeof(unit));
        return unit;
    }
    uint32_t unit;
    std::memcpy(&unit, at, sizeof(unit));
    return unit;
}

void StoreSwapped(const void* text, int64_t count, int unitWidth, void* block) {
    const auto* in = static_cast<const unsigned char*>(text);
    auto* out = static_cast<unsigned char*>(block);
    if (unitWidth == 2) {
        for (int64_t i = 0; i < count; ++i) {
            uint16_t unit;
            std::memcpy(&unit, in + 2 * i, sizeof(unit));
            unit = static_cast<uint16_t>((unit >> 8) | (unit << 8));
            std::memcpy(out + 2 * i, &unit, sizeof(unit));
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            uint32_t unit;
            std::memcpy(&unit, in + 4 * i, sizeof(unit));
            unit = (unit >> 24) | ((unit >> 8) & 0xFF00u) | ((unit << 8) & 0xFF0000u) | (unit << 24);
            std::memcpy(out + 4 * i, &unit, sizeof(unit));
        }
    }
}

}  // namespace

void NormalizeByteOrder(const void*& text, int64_t& count, int unitWidth, void*& ownBlock) noexcept {
    if (unitWidth != 2 && unitWidth != 4) return;
    if (text == nullptr || count <= 0) return;
    const uint32_t reversedMark = unitWidth == 2 ? 0xFFFEu : 0xFFFE0000u;
    if (UnitAt(text, 0, unitWidth) == reversedMark) {
        if (DebugLogEnabled()) DebugMessage("String is Little Endian. Swap.");
        void* block = nullptr;
        // a count this large cannot be held anyway: treat it as no memory
        if (count <= (std::numeric_limits<int64_t>::max() - 4) / unitWidth) {
            block = AllocZeroed(count * unitWidth + 4);
        }
        if (block == nullptr) {
            if (DebugLogEnabled()) DebugMessage("Out of memory");
            FreeBlock(ownBlock);
            ownBlock = nullptr;
            text = unitWidth == 2 ? static_cast<const void*>(kSharedEmptyUTF16)
                                  : static_cast<const void*>(kSharedEmptyUTF32);
            count = 0;
            return;
        }
        StoreSwapped(text, count, unitWidth, block);
        // the text may live in the old block: release it only after the copy
        FreeBlock(ownBlock);
        ownBlock = block;
        text = block;
    }
    if (count > 0 && UnitAt(text, 0, unitWidth) == kByteOrderMark) {
        text = static_cast<const unsigned char*>(text) + unitWidth;
        --count;
    }
    if (count > 0 && UnitAt(text, 0, unitWidth) == kReversedMark) {
        text = static_cast<const unsigned char*>(text) + unitWidth;
        --count;
    }
}

// --- every path, for tests and fuzzers ------------------------------------------------

namespace unicode_detail {

bool PathAvailable(Path path) noexcept {
    switch (path) {
        case Path::kPlain:
        case Path::kWord:
            return true;
        case Path::kSse2:
            return VRX_UNICODE_HAVE_SSE2 != 0;
        case Path::kSsse3:
            return CpuHasSsse3();
        case Path::kAvx2:
            return CpuHasAvx2();
    }
    return false;
}

// One converter's forms, by path; a form this build lacks is nullptr.
template <class Source, class Count, class Unit, class Result>
struct Forms {
    using Form = Result (*)(const Source*, Count, Unit*) noexcept;
    Form plain, word, sse2, ssse3, avx2;
};

#if VRX_UNICODE_HAVE_SSE2
#define VRX_SSE2_FORM(...) __VA_ARGS__
#else
#define VRX_SSE2_FORM(...) nullptr
#endif
#if VRX_UNICODE_HAVE_SSSE3
#define VRX_SSSE3_FORM(...) __VA_ARGS__
#else
#define VRX_SSSE3_FORM(...) nullptr
#endif
#if VRX_UNICODE_HAVE_AVX2
#define VRX_AVX2_FORM(...) __VA_ARGS__
#else
#define VRX_AVX2_FORM(...) nullptr
#endif

template <class Unit>
constexpr Forms<uint8_t, uint32_t, Unit, uint32_t> kDecodeUTF8Forms = {
    &DecodeUTF8Plain<Unit>, &DecodeUTF8Fast<WordChunks, Unit>, VRX_SSE2_FORM(&DecodeUTF8Fast<Sse2Chunks, Unit>),
    VRX_SSSE3_FORM(&DecodeUTF8Ssse3<Unit>), VRX_AVX2_FORM(&DecodeUTF8Avx2<Unit>)};

constexpr Forms<char16_t, uint32_t, char32_t, uint32_t> kUTF16ToUTF32Forms = {
    &UTF16ToUTF32Plain, &UTF16ToUTF32Fast<WordChunks>, VRX_SSE2_FORM(&UTF16ToUTF32Fast<Sse2Chunks>),
    VRX_SSSE3_FORM(&UTF16ToUTF32Ssse3), VRX_AVX2_FORM(&UTF16ToUTF32Avx2)};

constexpr Forms<char32_t, uint64_t, char16_t, uint64_t> kUTF32ToUTF16Forms = {
    &UTF32ToUTF16Plain, &UTF32ToUTF16Fast<WordChunks>, VRX_SSE2_FORM(&UTF32ToUTF16Fast<Sse2Chunks>),
    VRX_SSSE3_FORM(&UTF32ToUTF16Ssse3), VRX_AVX2_FORM(&UTF32ToUTF16Avx2)};

#undef VRX_SSE2_FORM
#undef VRX_SSSE3_FORM
#undef VRX_AVX2_FORM

// Runs the form of `path`, after the cases every converter settles first. An
// unavailable path runs the plain form, so that a caller never gets nothing.
template <class Source, class Count, class Unit, class Result>
Result RunOn(const Forms<Source, Count, Unit, Result>& forms, Path path, const Source* source, Count count,
             Unit* destination) noexcept {
    uint64_t trivial;
    if (SettleTrivial(source, count, destination, trivial)) return static_cast<Result>(trivial);
    auto form = forms.plain;
    switch (path) {
        case Path::kPlain:
            break;
        case Path::kWord:
            form = forms.word;
            break;
        case Path::kSse2:
            if (forms.sse2 != nullptr) form = forms.sse2;
            break;
        case Path::kSsse3:
            if (forms.ssse3 != nullptr && CpuHasSsse3()) form = forms.ssse3;
            break;
        case Path::kAvx2:
            if (forms.avx2 != nullptr && CpuHasAvx2()) form = forms.avx2;
            break;
    }
    return form(source, count, destination);
}

uint32_t UTF8ToUTF16On(Path path, const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return RunOn(kDecodeUTF8Forms<char16_t>, path, source, count, destination);
}

uint32_t UTF8ToUTF32On(Path path, const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return RunOn(kDecodeUTF8Forms<char32_t>, path, source, count, destination);
}

uint32_t UTF16ToUTF32On(Path path, const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    return RunOn(kUTF16ToUTF32Forms, path, source, count, destination);
}

uint64_t UTF32ToUTF16On(Path path, const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    return RunOn(kUTF32ToUTF16Forms, path, source, count, destination);
}

bool IsASCIIOn(Path path, const void* bytes, int64_t count) noexcept {
    if (bytes == nullptr || count <= 0) return true;
    const auto* in = static_cast<const uint8_t*>(bytes);
    const auto n = static_cast<uint64_t>(count);
    switch (path) {
        case Path::kWord:
            return WordChunks::AllAscii(in, n);
#if VRX_UNICODE_HAVE_SSE2
        case Path::kSse2:
        case Path::kSsse3:
        case Path::kAvx2:  // no form of its own here
            return Sse2Chunks::AllAscii(in, n);
#endif
        default:
            return IsASCIIPlain(in, n);
    }
}

}  // namespace unicode_detail

}  // namespace vrx
