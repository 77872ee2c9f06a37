// unicode.h - conversion between UTF-8, UTF-16 and UTF-32, and the unit rules
// of 16- and 32-bit text (byte order, marks, lengths, a unit read at any
// alignment).
//
// The converters work in one pass on memory the caller owns; they never
// allocate and never check the destination's capacity. Units are char16_t and
// char32_t in the machine's byte order (little-endian on the target): distinct
// types, so that a 16-bit text cannot be passed where a 32-bit one is meant,
// and the same width as the host's units. UTF-8 bytes are unsigned; a const
// char* overload is given for convenience.
//
// Alignment: a text may start at any address. Every routine here, on every
// path, reads and writes 16- and 32-bit units as bytes are copied, never
// through a unit pointer, so a source or destination (or a text counted or
// normalised below) need not lie on a multiple of its unit's width: a host
// record's text may start one byte past a length byte. The pointer types
// still say which width is meant; nothing else is asked of the address.
//
// Each form of the converters has a file of its own under text/unicode/,
// beside the dispatch that chooses among them; this header is the contract
// of them all.
//
// Rules for bad input, the same on every path (the AVX-512, AVX2, SSSE3 and
// SSE2 ones, the word-at-a-time and the plain one):
//   - UTF-8: a walk decodes well-formed sequences of one to four bytes and
//     stops at the first sequence that is illegal (stray continuation byte,
//     lead 0xC0, 0xC1 or 0xF5-0xFF, overlong form, encoded surrogate, value
//     above U+10FFFF) or truncated by the end of the input. The units written
//     so far stay, zero-terminated; with the debug log on the line
//     "Illegal UTF-8 sequence! <offset>" names the byte offset of the stop.
//     U+FEFF and U+FFFE are dropped wherever they occur. A zero byte within
//     the count is text.
//   - UTF-16 to UTF-32: a high surrogate followed by a low one gives one code
//     point. Every other surrogate is dropped on its own, save one that is the
//     last unit, which is written as it stands; the unit after a dropped one
//     is read as a unit of its own, so no well-formed text is lost around it.
//   - UTF-32 to UTF-16: surrogate values are dropped, values above U+10FFFF
//     become U+FFFD. Marks pass through.
//   - Every converter stores a zero unit after what it wrote; the count it
//     returns leaves that zero out. Past that zero, within the capacity
//     below, a fast path may have stored further zero units (its stores run
//     ahead of the text); it stores nothing else there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrx {

// Capacity each converter needs at its destination, in units, for an input of
// `count` units (the terminating zero included).
/// UTF8ToUTF16: a four-byte sequence gives two units, so never more than one per byte.
constexpr uint64_t UTF16CapacityForUTF8(uint64_t byteCount) { return byteCount + 1; }
/// UTF8ToUTF32: at most one unit per byte.
constexpr uint64_t UTF32CapacityForUTF8(uint64_t byteCount) { return byteCount + 1; }
/// UTF16ToUTF32: at most one unit per unit.
constexpr uint64_t UTF32CapacityForUTF16(uint64_t unitCount) { return unitCount + 1; }
/// UTF32ToUTF16: at most two units per code point.
constexpr uint64_t UTF16CapacityForUTF32(uint64_t unitCount) { return 2 * unitCount + 1; }

/// Shared empty texts, one per unit width: constant, zero-filled, never freed.
/// An empty view points at the one of its width.
inline constexpr char kSharedEmptyBytes[4] = {};
inline constexpr char16_t kSharedEmptyUTF16[4] = {};
inline constexpr char32_t kSharedEmptyUTF32[4] = {};

/// Decodes `count` UTF-8 bytes into `destination`, which must hold count + 1
/// units, and returns the number of units written before the zero it stores.
/// Stops quietly at the first illegal or truncated sequence (see the rules
/// above). A count of 0 stores the zero only when `destination` is given;
/// a missing source or destination writes nothing else and gives 0.
uint32_t UTF8ToUTF16(const uint8_t* source, uint32_t count, char16_t* destination) noexcept;

/// As UTF8ToUTF16, one 32-bit unit per code point; `destination` must hold
/// count + 1 units.
uint32_t UTF8ToUTF32(const uint8_t* source, uint32_t count, char32_t* destination) noexcept;

inline uint32_t UTF8ToUTF16(const char* source, uint32_t count, char16_t* destination) noexcept {
    return UTF8ToUTF16(reinterpret_cast<const uint8_t*>(source), count, destination);
}
inline uint32_t UTF8ToUTF32(const char* source, uint32_t count, char32_t* destination) noexcept {
    return UTF8ToUTF32(reinterpret_cast<const uint8_t*>(source), count, destination);
}

/// Converts `count` UTF-16 units into `destination` (count + 1 units) and
/// returns the number of units written before the stored zero. Unpaired
/// surrogates are dropped. A missing destination writes nothing and gives 0;
/// a missing source stores the zero only.
uint32_t UTF16ToUTF32(const char16_t* source, uint32_t count, char32_t* destination) noexcept;

/// Converts `count` UTF-32 units into `destination` (2 * count + 1 units) as
/// AppendUTF16 does each, and returns the number of units written before the
/// stored zero. A missing destination writes nothing and gives 0; a missing
/// source stores the zero only.
uint64_t UTF32ToUTF16(const char32_t* source, uint64_t count, char16_t* destination) noexcept;

/// Widens each of the `count` bytes at `bytes` into one unit of
/// `destination`, zero-extended (the bytes read as Latin-1; no UTF-8 rule
/// applies), and stores no zero after them. `destination` holds `count`
/// units. Nothing for a missing address.
void WidenBytes(const uint8_t* bytes, uint64_t count, char16_t* destination) noexcept;
/// As above, into 32-bit units.
void WidenBytes(const uint8_t* bytes, uint64_t count, char32_t* destination) noexcept;

/// WidenBytes while the bytes are ASCII, in the same pass as the test that
/// they are: true when all `count` were; false at the first byte of 0x80 or
/// above, with the units before it written and the rest of `destination`
/// as it was. True for a count of 0 or a missing source; false, writing
/// nothing, for a missing destination with bytes to widen. `widened`, when
/// given, receives the number of units written (all `count` when true;
/// none past the first byte that is not ASCII when false).
[[nodiscard]] bool WidenAsciiBytes(const uint8_t* bytes, uint64_t count, char16_t* destination,
                                   uint64_t* widened = nullptr) noexcept;
/// As above, into 32-bit units.
[[nodiscard]] bool WidenAsciiBytes(const uint8_t* bytes, uint64_t count, char32_t* destination,
                                   uint64_t* widened = nullptr) noexcept;

/// Writes `codePoint` at `cursor` and moves the cursor past it: one unit below
/// U+10000, nothing for a surrogate value, a surrogate pair up to U+10FFFF,
/// U+FFFD above. No zero is stored. A null cursor writes nothing.
void AppendUTF16(uint32_t codePoint, char16_t*& cursor) noexcept;

/// Whether the `length` bytes at `source` are one well-formed UTF-8 sequence
/// (one to four bytes; any other length is illegal). Reads exactly `length`
/// bytes when length is 1 to 4; false for a null source.
[[nodiscard]] bool IsLegalUTF8Sequence(const uint8_t* source, uint32_t length) noexcept;

/// True when none of the `count` bytes is 0x80 or above; true for a count of
/// 0 or less and for a null address.
[[nodiscard]] bool IsASCII(const void* bytes, int64_t count) noexcept;

/// The unit at `index` of a text of units of `unitWidth` bytes (1, 2 or 4;
/// any other width reads as 4), zero-extended. Read as bytes are copied: the
/// text need not be aligned to its unit.
[[nodiscard]] uint32_t UnitAt(const void* text, int64_t index, int unitWidth) noexcept;

/// Number of units before the first zero unit; 0 for nullptr.
[[nodiscard]] uint64_t CountUTF16Units(const char16_t* text) noexcept;
/// Number of units before the first zero unit; 0 for nullptr.
[[nodiscard]] uint64_t CountUTF32Units(const char32_t* text) noexcept;

/// Byte order and mark rules for a zero-terminated 16-bit (unitWidth 2) or
/// 32-bit (unitWidth 4) text at `text` with `count` units. `ownBlock` is the
/// caller's block holding the text, or nullptr when the text lies in memory
/// the caller does not own.
///  1. A first unit equal to the byte-reversed mark (0xFFFE, 0xFFFE0000) means
///     the opposite byte order: "String is Little Endian. Swap." is logged and
///     the units are stored byte-reversed into a new zero-filled block of
///     count * unitWidth + 4 bytes, which becomes `ownBlock` and `text`; the
///     previous own block is released. Without memory, "Out of memory" is
///     logged, the previous own block released, `ownBlock` cleared and the
///     text becomes the shared empty text of that width with count 0.
///  2. A leading U+FEFF is stepped over, and then a U+FFFE now first: `text`
///     advances a unit and `count` drops by one each time. `ownBlock` keeps
///     the block's start for releasing it.
/// Other widths and counts of 0 or less are left as they are.
void NormalizeByteOrder(const void*& text, int64_t& count, int unitWidth, void*& ownBlock) noexcept;

/// NormalizeByteOrder for 16-bit text.
inline void NormalizeByteOrder(const char16_t*& text, int64_t& count, void*& ownBlock) noexcept {
    const void* at = text;
    NormalizeByteOrder(at, count, 2, ownBlock);
    text = static_cast<const char16_t*>(at);
}
/// NormalizeByteOrder for 32-bit text.
inline void NormalizeByteOrder(const char32_t*& text, int64_t& count, void*& ownBlock) noexcept {
    const void* at = text;
    NormalizeByteOrder(at, count, 4, ownBlock);
    text = static_cast<const char32_t*>(at);
}

namespace unicode_detail {

/// The ways each converter can run. The public routines use the fastest the
/// build has; tests and fuzzers run every available one against kPlain, the
/// byte-at-a-time form that follows the rules literally.
/// kSsse3 differs from kSse2 in the converters, kAvx2 from kSsse3 and
/// kAvx512 from kAvx2 too; IsASCII is the same on the four.
enum class Path { kPlain, kWord, kSse2, kSsse3, kAvx2, kAvx512 };

/// Whether this build has `path` (kSse2 only where SSE2 is baseline, kSsse3,
/// kAvx2 and kAvx512 where the processor and the system have them).
bool PathAvailable(Path path) noexcept;

uint32_t UTF8ToUTF16On(Path path, const uint8_t* source, uint32_t count, char16_t* destination) noexcept;
uint32_t UTF8ToUTF32On(Path path, const uint8_t* source, uint32_t count, char32_t* destination) noexcept;
uint32_t UTF16ToUTF32On(Path path, const char16_t* source, uint32_t count, char32_t* destination) noexcept;
uint64_t UTF32ToUTF16On(Path path, const char32_t* source, uint64_t count, char16_t* destination) noexcept;
bool IsASCIIOn(Path path, const void* bytes, int64_t count) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: from now on no routine here (the public ones, and
/// PathAvailable) uses a form above `path`, as on a processor without the
/// features of those above it; kAvx512 lifts the limit. Forms below SSE2
/// cannot be forced this way: where the build has SSE2, the public routines
/// always may use it.
void LimitPathForTesting(Path path) noexcept;
#endif

}  // namespace unicode_detail

}  // namespace vrx
