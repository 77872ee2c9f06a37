// sse2.cpp - the SSE2 form of the converters: the chunk policy of sse2.h
// under the one-at-a-time steps, baseline on x86-64.
#include "text/unicode/sse2.h"
#include "text/unicode/stepwise.h"

#if VRX_UNICODE_HAVE_SSE2
namespace vrx {
namespace unicode_forms {

uint32_t UTF8ToUTF16Sse2(const uint8_t* source, uint32_t count, char16_t* destination) noexcept {
    return DecodeUTF8Fast<Sse2Chunks>(source, count, destination);
}

uint32_t UTF8ToUTF32Sse2(const uint8_t* source, uint32_t count, char32_t* destination) noexcept {
    return DecodeUTF8Fast<Sse2Chunks>(source, count, destination);
}

uint32_t UTF16ToUTF32Sse2(const char16_t* source, uint32_t count, char32_t* destination) noexcept {
    return UTF16ToUTF32Fast<Sse2Chunks>(source, count, destination);
}

uint64_t UTF32ToUTF16Sse2(const char32_t* source, uint64_t count, char16_t* destination) noexcept {
    return UTF32ToUTF16Fast<Sse2Chunks>(source, count, destination);
}

bool IsASCIISse2(const uint8_t* bytes, uint64_t count) noexcept { return Sse2Chunks::AllAscii(bytes, count); }

}  // namespace unicode_forms
}  // namespace vrx
#endif
