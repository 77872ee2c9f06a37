// string_builders.h - new host strings from text in plugin memory.
//
// REALBuildUnicodeString picks the host services that suit the host's
// version: from 2012 the host builds a string in a given encoding in one
// call, older hosts build and then relabel. UTF-16 and UTF-32 text is always
// handed back as a UTF-8 host string. Every string returned carries one
// reference that the caller gives back ("REALUnlockString"); none is returned
// when nothing was built, so the empty text is always none.
#pragma once

#include <cstdint>

#include "core/host_types.h"

namespace vrx {

constexpr HostEncoding kEncodingUTF8 = 0x08000100;
constexpr HostEncoding kEncodingUTF16 = 0x0100;
constexpr HostEncoding kEncodingUTF32 = 0x0C000100;
constexpr HostEncoding kEncodingASCII = 0x0600;
constexpr HostEncoding kEncodingWindows1252 = 0x0500;
constexpr HostEncoding kEncodingISOLatin1 = 0x0201;
constexpr HostEncoding kEncodingMacRoman = 0x0000;
constexpr HostEncoding kEncodingUnspecified = 0xFFFF;

/// The largest byte count handed to the host.
constexpr int64_t kMaxBuildCount = 0x7FFFFFFF;

/// A host string of `count` bytes in `encoding`, or none. Single-byte and
/// unspecified text with no byte above 0x7F is labelled ASCII; UTF-16 and
/// UTF-32 text becomes UTF-8; an unknown code is logged and passed on. None,
/// without asking the host, for no bytes or a count <= 0; none (logged) for a
/// count above 0x7FFFFFFF. Nothing thrown escapes: it reaches the host
/// program as a host exception and the result is none.
[[nodiscard]] HostString REALBuildUnicodeString(const void* bytes, int64_t count, HostEncoding encoding) noexcept;
/// UTF-8 host string from `byteCount` bytes of UTF-16 units, or none. None,
/// without asking the host, for no units or a count <= 0 or above 0x7FFFFFFF.
[[nodiscard]] HostString REALBuildUnicodeStringUTF16(const void* units, int64_t byteCount) noexcept;
/// UTF-8 host string from `byteCount` bytes of UTF-32 units (a trailing part
/// unit is ignored on hosts before 2013), or none. None, without asking the
/// host, for no units or a count <= 0 or above 0x7FFFFFFF.
[[nodiscard]] HostString REALBuildUnicodeStringUTF32(const void* units, int64_t byteCount) noexcept;

/// Zero-terminated 8-bit `text` (none gives none) in `encoding`. With the log
/// on, ASCII text holding a byte above 0x7F is reported (the result stays).
[[nodiscard]] HostString BuildFromText(const char* text, HostEncoding encoding) noexcept;
/// The first BoundedTextLength(text, limit) bytes of `text` in `encoding`.
[[nodiscard]] HostString BuildFromBoundedText(const char* text, HostEncoding encoding, int64_t limit) noexcept;
/// Length-prefixed `text` (count in the first byte, up to 255 bytes follow).
[[nodiscard]] HostString BuildFromCountedText(const unsigned char* text, HostEncoding encoding) noexcept;
/// The four bytes of `code`, most significant first, as ASCII, or as Mac
/// Roman when one of them has its top bit set.
[[nodiscard]] HostString BuildFromFourCharCode(uint32_t code) noexcept;
/// UTF-8 host string from zero-terminated UTF-16 `text`, or none.
[[nodiscard]] HostString BuildFromUTF16Text(const char16_t* text) noexcept;

/// With the log on and `encoding` ASCII: reports the bytes when one of them
/// is above 0x7F. Changes nothing.
void CheckAsciiText(const void* bytes, int64_t count, HostEncoding encoding) noexcept;
/// The bytes of `text` before its first zero, or `limit` when that comes
/// first; a limit of 0 sets no bound.
[[nodiscard]] int64_t BoundedTextLength(const char* text, int64_t limit) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: the next REALBuildUnicodeString that reaches its guarded
/// building steps calls `fail` once, after the string is built and before it
/// is handed back, so that what `fail` throws meets the guard. nullptr disarms.
void FailBuildStepsForTesting(void (*fail)()) noexcept;
#endif

}  // namespace vrx
