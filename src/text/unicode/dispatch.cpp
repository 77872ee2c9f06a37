// dispatch.cpp - the choice among the forms of the converters, and the
// public routines of unicode.h that run the chosen one.
//
// The processor's features are read on first use; the fastest form it runs
// serves every public converter, and the unicode_detail entries let tests
// and fuzzers run each form the build has against the plain one.
#include "text/unicode/forms.h"

#if VRX_UNICODE_HAVE_SSSE3
#include <cpuid.h>

#include <atomic>
#endif

namespace vrx {

using namespace unicode_forms;

namespace {

#if VRX_UNICODE_HAVE_SSSE3
// What the processor (and, for AVX2 and AVX-512, the system, which must save
// the wide registers, and for AVX-512 the opmask ones) offers, read on first
// use: the library does no work of its own when it is loaded, so libgcc's
// feature probe, which runs then, is not used.
struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512 = false;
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
            const bool popcnt = (c & bit_POPCNT) != 0;
            __cpuid_count(7, 0, a, b, c, d);
            features.avx2 = (b & bit_AVX2) != 0;
            // the opmask and both halves of the 32 ZMM registers saved too
            constexpr unsigned kAvx512States = 0xE0;
            constexpr unsigned kAvx512Base = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
            constexpr unsigned kAvx512Bytes = bit_AVX512VBMI | bit_AVX512VBMI2;
            features.avx512 = features.avx2 && popcnt && (low & kAvx512States) == kAvx512States &&
                              (b & kAvx512Base) == kAvx512Base && (c & kAvx512Bytes) == kAvx512Bytes;
        }
    }
    return features;
}

// The features as bits of one byte, kFeaturesRead among them once they are
// read: every later check is one load, with no guard to take, and inline
// (the public decoders make one on every short text). Threads that find the
// byte unread read the same features and store the same byte.
constexpr uint8_t kFeaturesRead = 1, kSsse3Bit = 2, kAvx2Bit = 4, kAvx512Bit = 8;
std::atomic<uint8_t> gFeatureBits{0};

#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
uint8_t ReadFeatureBits() noexcept {
    const CpuFeatures features = ReadCpuFeatures();
    const auto bits = static_cast<uint8_t>(kFeaturesRead | (features.ssse3 ? kSsse3Bit : 0) |
                                           (features.avx2 ? kAvx2Bit : 0) | (features.avx512 ? kAvx512Bit : 0));
    gFeatureBits.store(bits, std::memory_order_relaxed);
    return bits;
}

#ifdef VRX_TEST_HOOKS
// The features the forms may use, LimitPathForTesting's: all but those above its form.
std::atomic<uint8_t> gFeatureLimit{0xFF};
#endif
inline bool CpuHas(uint8_t feature) noexcept {
    uint8_t bits = gFeatureBits.load(std::memory_order_relaxed);
    if (bits == 0) bits = ReadFeatureBits();
#ifdef VRX_TEST_HOOKS
    bits &= gFeatureLimit.load(std::memory_order_relaxed);
#endif
    return (bits & feature) != 0;
}

bool CpuHasSsse3() noexcept { return CpuHas(kSsse3Bit); }
#else
constexpr bool CpuHasSsse3() noexcept { return false; }
#endif

#if VRX_UNICODE_HAVE_AVX2
bool CpuHasAvx2() noexcept { return CpuHas(kAvx2Bit); }
#else
constexpr bool CpuHasAvx2() noexcept { return false; }
#endif

#if VRX_UNICODE_HAVE_AVX512
bool CpuHasAvx512() noexcept { return CpuHas(kAvx512Bit); }
#else
constexpr bool CpuHasAvx512() noexcept { return false; }
#endif

// The fastest form this processor runs.
unicode_detail::Path BestPath() noexcept {
    using unicode_detail::Path;
    if (CpuHasAvx512()) return Path::kAvx512;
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
        StoreUnit(destination, 0);
        result = 0;
        return true;
    }
    return false;
}

// --- short UTF-8 texts --------------------------------------------------------
// Short texts are most of what the public decoders get, and below a few
// hundred bytes the block forms' set-up is much of a call. Where the
// processor has AVX-512, a text of kShortAvx512From to kShortAvx512 bytes
// goes to the AVX-512 form's short-text entry (ASCII widened in 64-, 32- or
// 16-byte steps, other text of up to 64 bytes one masked block, of up to 128
// two blocks); below 16 bytes the ways here cost less. Any other
// text below kShortAscii bytes is widened here when it is all ASCII, in
// overlapping steps of 16 or 8 bytes, and below kShortUTF8 bytes a text
// that is not goes to the SSE2 form, whose first steps are single
// sequences; from there on the blocks pay. The units are those of every
// form.
#if VRX_UNICODE_HAVE_SSE2
constexpr uint32_t kShortUTF8 = 64;
constexpr uint32_t kShortAscii = 256;
#if VRX_UNICODE_HAVE_AVX512
constexpr uint32_t kShortAvx512From = 16;
constexpr uint32_t kShortAvx512 = 1024;
#else
constexpr uint32_t kShortAvx512 = 0;
#endif
// The longest text any short path takes.
constexpr uint32_t kShortTexts = kShortAvx512 > kShortAscii - 1 ? kShortAvx512 : kShortAscii - 1;

// The eight units of the bytes of `bytes`' low half at `out`.
template <class Unit>
inline void StoreWidened8(__m128i bytes, Unit* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i units = _mm_unpacklo_epi8(bytes, zero);
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(units, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(units, zero));
    }
}

// Widens the `count` bytes at `in`, 8 <= count < kShortAscii, when all are
// ASCII, and stores the zero; false otherwise, having written the units of
// the ASCII steps before the first that is not, which are the first units
// of the text's conversion (the form that takes it then writes them again).
// The steps overlap at the end, storing the same units twice there.
template <class Unit>
inline bool WidenShortAscii(const uint8_t* in, uint32_t count, Unit* out) {
    if (count < 16) {
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + count - 8));
        if (_mm_movemask_epi8(_mm_or_si128(first, last)) != 0) return false;
        StoreWidened8(first, out);
        StoreWidened8(last, out + count - 8);
    } else {
        const auto load = [in](uint32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)); };
        // the 16-byte steps from the start, the last one ending at the end
        const uint32_t lastAt = count - 16;
        const __m128i zero = _mm_setzero_si128();
        const auto widen = [&](uint32_t at) {
            const __m128i bytes = load(at);
            if (_mm_movemask_epi8(bytes) != 0) return false;
            StoreWidened8(bytes, out + at);
            StoreWidened8(_mm_unpackhi_epi64(bytes, zero), out + at + 8);
            return true;
        };
        for (uint32_t at = 0; at < lastAt; at += 16) {
            if (!widen(at)) return false;
        }
        if (!widen(lastAt)) return false;
    }
    StoreUnit(out + count, 0);
    return true;
}

// A text of 1 to kShortTexts bytes: true, with the result in `result`, when
// taken here.
template <class Unit>
inline bool DecodeShortUTF8(const uint8_t* source, uint32_t count, Unit* destination, uint32_t& result) noexcept {
#if VRX_UNICODE_HAVE_SSSE3
    // the features as read so far
    const uint8_t features = gFeatureBits.load(std::memory_order_relaxed);
#if VRX_UNICODE_HAVE_AVX512
    if ((features & kAvx512Bit) != 0 && count >= kShortAvx512From) {
        if (count > kShortAvx512) return false;
        if constexpr (sizeof(Unit) == 2) {
            result = UTF8ToUTF16ShortAvx512(source, count, destination);
        } else {
            result = UTF8ToUTF32ShortAvx512(source, count, destination);
        }
        return true;
    }
#endif
    // unread: this call goes the best form's way, which reads them
    if (features == 0) return false;
#endif
    if (count >= kShortAscii) return false;
    if (count >= 8 && WidenShortAscii(source, count, destination)) {
        result = count;
        return true;
    }
    if (count >= kShortUTF8) return false;
    if constexpr (sizeof(Unit) == 2) {
        result = UTF8ToUTF16Sse2(source, count, destination);
    } else {
        result = UTF8ToUTF32Sse2(source, count, destination);
    }
    return true;
}
#else
constexpr uint32_t kShortTexts = 0;

template <class Unit>
inline bool DecodeShortUTF8(const uint8_t*, uint32_t, Unit*, uint32_t&) noexcept {
    return false;
}
#endif

// Every other UTF-8 text, on the best form: out of line, so that the public
// decoders, which a short text leaves at once, keep no registers for it.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
uint32_t UTF8ToUTF16OnBest(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return unicode_detail::UTF8ToUTF16On(BestPath(), source, count, destination);
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
uint32_t UTF8ToUTF32OnBest(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return unicode_detail::UTF8ToUTF32On(BestPath(), source, count, destination);
}

}  // namespace

uint32_t UTF8ToUTF16(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    uint32_t result;
    if (count - 1 < kShortTexts && source != nullptr && destination != nullptr &&
        DecodeShortUTF8(source, count, destination, result)) {
        return result;
    }
    return UTF8ToUTF16OnBest(source, count, destination);
}

uint32_t UTF8ToUTF32(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    uint32_t result;
    if (count - 1 < kShortTexts && source != nullptr && destination != nullptr &&
        DecodeShortUTF8(source, count, destination, result)) {
        return result;
    }
    return UTF8ToUTF32OnBest(source, count, destination);
}

uint32_t UTF16ToUTF32(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    return unicode_detail::UTF16ToUTF32On(BestPath(), source, count, destination);
}

uint64_t UTF32ToUTF16(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    return unicode_detail::UTF32ToUTF16On(BestPath(), source, count, destination);
}

bool IsASCII(const void* bytes, int64_t count) noexcept {
    if (bytes == nullptr || count <= 0) return true;
    // the SSE2 form is the fastest IsASCII has, and needs no look at the processor
#if VRX_UNICODE_HAVE_SSE2
    return IsASCIISse2(static_cast<const uint8_t*>(bytes), static_cast<uint64_t>(count));
#else
    return IsASCIIWord(static_cast<const uint8_t*>(bytes), static_cast<uint64_t>(count));
#endif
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
        case Path::kAvx512:
            return CpuHasAvx512();
    }
    return false;
}

namespace {

// One converter's forms, by path; a form this build lacks is nullptr.
template <class Source, class Count, class Unit, class Result>
struct Forms {
    using Form = Result (*)(const Source*, Count, Unit*) noexcept;
    Form plain, word, sse2, ssse3, avx2, avx512;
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
#if VRX_UNICODE_HAVE_AVX512
#define VRX_AVX512_FORM(...) __VA_ARGS__
#else
#define VRX_AVX512_FORM(...) nullptr
#endif

constexpr Forms<uint8_t, uint32_t, char16_t, uint32_t> kUTF8ToUTF16Forms = {
    &UTF8ToUTF16Plain, &UTF8ToUTF16Word, VRX_SSE2_FORM(&UTF8ToUTF16Sse2), VRX_SSSE3_FORM(&UTF8ToUTF16Ssse3),
    VRX_AVX2_FORM(&UTF8ToUTF16Avx2), VRX_AVX512_FORM(&UTF8ToUTF16Avx512)};

constexpr Forms<uint8_t, uint32_t, char32_t, uint32_t> kUTF8ToUTF32Forms = {
    &UTF8ToUTF32Plain, &UTF8ToUTF32Word, VRX_SSE2_FORM(&UTF8ToUTF32Sse2), VRX_SSSE3_FORM(&UTF8ToUTF32Ssse3),
    VRX_AVX2_FORM(&UTF8ToUTF32Avx2), VRX_AVX512_FORM(&UTF8ToUTF32Avx512)};

constexpr Forms<char16_t, uint32_t, char32_t, uint32_t> kUTF16ToUTF32Forms = {
    &UTF16ToUTF32Plain, &UTF16ToUTF32Word, VRX_SSE2_FORM(&UTF16ToUTF32Sse2), VRX_SSSE3_FORM(&UTF16ToUTF32Ssse3),
    VRX_AVX2_FORM(&UTF16ToUTF32Avx2), VRX_AVX512_FORM(&UTF16ToUTF32Avx512)};

constexpr Forms<char32_t, uint64_t, char16_t, uint64_t> kUTF32ToUTF16Forms = {
    &UTF32ToUTF16Plain, &UTF32ToUTF16Word, VRX_SSE2_FORM(&UTF32ToUTF16Sse2), VRX_SSSE3_FORM(&UTF32ToUTF16Ssse3),
    VRX_AVX2_FORM(&UTF32ToUTF16Avx2), VRX_AVX512_FORM(&UTF32ToUTF16Avx512)};

#undef VRX_SSE2_FORM
#undef VRX_SSSE3_FORM
#undef VRX_AVX2_FORM
#undef VRX_AVX512_FORM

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
        case Path::kAvx512:
            if (forms.avx512 != nullptr && CpuHasAvx512()) form = forms.avx512;
            break;
    }
    return form(source, count, destination);
}

}  // namespace

uint32_t UTF8ToUTF16On(Path path, const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return RunOn(kUTF8ToUTF16Forms, path, source, count, destination);
}

uint32_t UTF8ToUTF32On(Path path, const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return RunOn(kUTF8ToUTF32Forms, path, source, count, destination);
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
            return IsASCIIWord(in, n);
#if VRX_UNICODE_HAVE_SSE2
        case Path::kSse2:
        case Path::kSsse3:
        case Path::kAvx2:
        case Path::kAvx512:  // no form of its own here
            return IsASCIISse2(in, n);
#endif
        default:
            return IsASCIIPlain(in, n);
    }
}

#ifdef VRX_TEST_HOOKS
void LimitPathForTesting(Path path) noexcept {
#if VRX_UNICODE_HAVE_SSSE3
    uint8_t limit = kFeaturesRead;
    if (path >= Path::kSsse3) limit |= kSsse3Bit;
    if (path >= Path::kAvx2) limit |= kAvx2Bit;
    if (path >= Path::kAvx512) limit |= kAvx512Bit;
    gFeatureLimit.store(limit, std::memory_order_relaxed);
#else
    (void)path;
#endif
}
#endif

}  // namespace unicode_detail

}  // namespace vrx
