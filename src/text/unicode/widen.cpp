// widen.cpp - bytes widened into 16- or 32-bit units, one unit per byte.
//
// No rule of UTF-8 applies here: each byte is zero-extended, as Latin-1
// text is. The reader of host strings widens pure-ASCII text this way, and
// shared bytes that nobody has examined. SSE2 takes 16 bytes a step where
// the build has it.
#include "text/unicode/forms.h"

namespace vrx {
namespace {

template <class Unit>
void WidenPlain(const uint8_t* bytes, uint64_t count, Unit* destination) noexcept {
    for (uint64_t i = 0; i < count; ++i) destination[i] = static_cast<Unit>(bytes[i]);
}

#if VRX_UNICODE_HAVE_SSE2
// The 16 bytes `in`, each zero-extended, stored as 16 units at `out`.
template <class Unit>
inline void StoreWidened(__m128i in, Unit* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(in, zero);
    const __m128i high = _mm_unpackhi_epi8(in, zero);
    auto* to = reinterpret_cast<__m128i*>(out);
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(to, low);
        _mm_storeu_si128(to + 1, high);
    } else {
        _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
    }
}
#endif

template <class Unit>
void Widen(const uint8_t* bytes, uint64_t count, Unit* destination) noexcept {
    if (bytes == nullptr || destination == nullptr) return;
    uint64_t i = 0;
#if VRX_UNICODE_HAVE_SSE2
    for (; count - i >= 16; i += 16) {
        StoreWidened(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), destination + i);
    }
#endif
    WidenPlain(bytes + i, count - i, destination + i);
}

// As Widen while every byte is ASCII; false at the first one that is not,
// with what came before it written. `widened` is the units written.
template <class Unit>
bool WidenWhileAscii(const uint8_t* bytes, uint64_t count, Unit* destination, uint64_t& widened) noexcept {
    widened = 0;
    if (bytes == nullptr || destination == nullptr) return count == 0 || bytes == nullptr;
    uint64_t i = 0;
    bool ascii = true;
#if VRX_UNICODE_HAVE_SSE2
    for (; count - i >= 16; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(in) != 0) {
            ascii = false;
            break;
        }
        StoreWidened(in, destination + i);
    }
#endif
    for (; ascii && i < count; ++i) {
        if (bytes[i] >= 0x80) {
            ascii = false;
            break;
        }
        destination[i] = static_cast<Unit>(bytes[i]);
    }
    widened = i;
    return ascii;
}

}  // namespace

bool WidenAsciiBytes(const uint8_t* bytes, uint64_t count, char16_t* destination, uint64_t* widened) noexcept {
    uint64_t units = 0;
    const bool ascii = WidenWhileAscii(bytes, count, destination, units);
    if (widened != nullptr) *widened = units;
    return ascii;
}

bool WidenAsciiBytes(const uint8_t* bytes, uint64_t count, char32_t* destination, uint64_t* widened) noexcept {
    uint64_t units = 0;
    const bool ascii = WidenWhileAscii(bytes, count, destination, units);
    if (widened != nullptr) *widened = units;
    return ascii;
}

void WidenBytes(const uint8_t* bytes, uint64_t count, char16_t* destination) noexcept {
    Widen(bytes, count, destination);
}

void WidenBytes(const uint8_t* bytes, uint64_t count, char32_t* destination) noexcept {
    Widen(bytes, count, destination);
}

}  // namespace vrx
