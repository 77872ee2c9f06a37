// encoding_test.cpp - the host's own conversions between its encoding codes.
#include <gtest/gtest.h>

#include <cstdio>

#include "standin_host.h"

namespace {

// Spells bytes as two hex digits and a space each, so a mismatch in unprintable text can be read.
// The trailing space is why the failure message in Converts can put "got" straight after the
// expected bytes.
std::string Hex(const std::string& bytes) {
    std::string out;
    // Room for two digits, the space and the terminating zero.
    char buf[4];
    // The loop variable has to be unsigned: where char is signed, 0xE9 would be widened to a
    // negative int and print as FFFFFFE9, cut short by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

::testing::AssertionResult Converts(const std::string& in, uint32_t from, uint32_t to, const std::string& expected) {
    // Starts from junk, so a conversion that appended to the output instead of replacing it would
    // fail the comparison.
    std::string out = "\xEE\xEE";
    if (!standin::ConvertText(in, from, to, &out)) return ::testing::AssertionFailure() << "conversion refused";
    if (out == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << Hex(expected) << "got " << Hex(out);
}

// The texts are std::string because UTF-16 and UTF-32 contain zero bytes. A row such as
// e_acute_utf16 passes an explicit length, since building from a bare literal stops at the first
// zero.
struct ConversionCase {
    const char* name;
    std::string in;
    uint32_t from;
    uint32_t to;
    std::string out;
};

using namespace standin;

// The codes without a byte order, kEncodingUTF16 and kEncodingUTF32, expect little-endian bytes
// here. A character the target set lacks becomes "?", while malformed input becomes U+FFFD, which
// is EF BF BD in UTF-8. For the surrogate pair, 0x1F600 less 0x10000 is 0xF600; its upper ten
// bits, 0x3D, give D83D and its lower ten, 0x200, give DE00, hence 3D D8 00 DE. The literal before
// "A" is split because a hex escape would otherwise take in the A as another digit.
const ConversionCase kConversionCases[] = {
    // U+00E9 LATIN SMALL LETTER E WITH ACUTE in every form
    {"e_acute_utf16", "\xC3\xA9", kEncodingUTF8, kEncodingUTF16, std::string("\xE9\x00", 2)},
    {"e_acute_utf16le", "\xC3\xA9", kEncodingUTF8, kEncodingUTF16LE, std::string("\xE9\x00", 2)},
    {"e_acute_utf16be", "\xC3\xA9", kEncodingUTF8, kEncodingUTF16BE, std::string("\x00\xE9", 2)},
    {"e_acute_utf32", "\xC3\xA9", kEncodingUTF8, kEncodingUTF32, std::string("\xE9\x00\x00\x00", 4)},
    {"e_acute_utf32be", "\xC3\xA9", kEncodingUTF8, kEncodingUTF32BE, std::string("\x00\x00\x00\xE9", 4)},
    {"e_acute_latin1", "\xC3\xA9", kEncodingUTF8, kEncodingISOLatin1, "\xE9"},
    {"e_acute_1252", "\xC3\xA9", kEncodingUTF8, kEncodingWindows1252, "\xE9"},
    {"e_acute_macroman", "\xC3\xA9", kEncodingUTF8, kEncodingMacRoman, "\x8E"},
    {"e_acute_ascii", "\xC3\xA9", kEncodingUTF8, kEncodingASCII, "?"},
    // U+20AC EURO SIGN: 0x80 in Windows-1252, 0xDB in Mac Roman, absent from Latin-1
    {"euro_from_1252", "\x80", kEncodingWindows1252, kEncodingUTF8, "\xE2\x82\xAC"},
    {"euro_from_macroman", "\xDB", kEncodingMacRoman, kEncodingUTF8, "\xE2\x82\xAC"},
    {"euro_to_latin1", "\xE2\x82\xAC", kEncodingUTF8, kEncodingISOLatin1, "?"},
    {"latin1_0x80_is_c1", "\x80", kEncodingISOLatin1, kEncodingUTF8, "\xC2\x80"},
    {"1252_unassigned_0x81", "\x81", kEncodingWindows1252, kEncodingUTF8, "\xC2\x81"},
    // U+1F600 GRINNING FACE: a surrogate pair in UTF-16
    {"astral_utf16", "\xF0\x9F\x98\x80", kEncodingUTF8, kEncodingUTF16LE, std::string("\x3D\xD8\x00\xDE", 4)},
    {"astral_back", std::string("\xD8\x3D\xDE\x00", 4), kEncodingUTF16BE, kEncodingUTF8, "\xF0\x9F\x98\x80"},
    {"astral_utf32be", "\xF0\x9F\x98\x80", kEncodingUTF8, kEncodingUTF32BE, std::string("\x00\x01\xF6\x00", 4)},
    // malformed input
    {"lone_high_surrogate", std::string("\x3D\xD8\x41\x00", 4), kEncodingUTF16LE, kEncodingUTF8, "\xEF\xBF\xBD" "A"},
    {"odd_utf16_length", std::string("\x41\x00\x42", 3), kEncodingUTF16LE, kEncodingUTF8, "A\xEF\xBF\xBD"},
    {"utf32_above_max", std::string("\x00\x00\x11\x00", 4), kEncodingUTF32LE, kEncodingUTF8, "\xEF\xBF\xBD"},
    {"utf8_truncated", "\xE2\x82", kEncodingUTF8, kEncodingUTF16LE, std::string("\xFD\xFF", 2)},
    {"utf8_overlong_slash", "\xC0\xAF", kEncodingUTF8, kEncodingUTF8, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"utf8_surrogate", "\xED\xA0\x80", kEncodingUTF8, kEncodingUTF8, "\xEF\xBF\xBD"},
    {"ascii_high_byte", "\xC8", kEncodingASCII, kEncodingUTF8, "\xEF\xBF\xBD"},
    // bytes of no known encoding are relabelled, not converted
    {"unspecified_kept", "\xFF\x00\x80", kEncodingUnspecified, kEncodingUTF8, "\xFF\x00\x80"},
};

TEST(TextConversion, ConvertsBetweenCodes) {
    for (const ConversionCase& c : kConversionCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Converts(c.in, c.from, c.to, c.out));
    }
}

// Passes if each byte decodes to a character that encodes back to the same byte. That covers
// unassigned positions too: 0x81 in Windows-1252 becomes U+0081 and must return as 0x81.
TEST(TextConversion, SingleByteSetsRoundTripEveryByte) {
    // ASCII is left out because its high bytes turn into U+FFFD, which cannot be turned back.
    const uint32_t kSets[] = {kEncodingWindows1252, kEncodingISOLatin1, kEncodingMacRoman};
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (uint32_t set : kSets) {
        SCOPED_TRACE(EncodingName(set));
        std::string utf8, back;
        ASSERT_TRUE(ConvertText(all, set, kEncodingUTF8, &utf8));
        ASSERT_TRUE(ConvertText(utf8, kEncodingUTF8, set, &back));
        EXPECT_EQ(Hex(back), Hex(all));
    }
}

// Tries the unknown code once as the source and once as the target, with one shared output, so a
// write by either refused call would show in the final check.
TEST(TextConversion, RefusesUnknownCodeAndLeavesOutput) {
    std::string out = "kept";
    EXPECT_FALSE(ConvertText("a", 0x1234, kEncodingUTF8, &out));
    EXPECT_FALSE(ConvertText("a", kEncodingUTF8, 0x1234, &out));
    EXPECT_EQ(out, "kept");
}

}  // namespace
