// unicode_test.cpp - the UTF-8/16/32 converters on every path, the legality
// test, the unit rules of 16- and 32-bit text and their debug lines.
//
// Each converter case runs on every path the build has (plain, word, SSE2,
// SSSE3, AVX2, AVX-512; the log names those the processor ran),
// behind ASCII prefixes that move it across chunk boundaries, with and without
// an ASCII tail, into destinations pre-filled with 0x00 and with 0xFF: the
// exact units, the stored zero and the untouched rest are all checked.
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"
#include "unit/text/unicode_text.h"

namespace vrx {
namespace {

using test::AsciiRun;
using test::CaptureDebuggerOutput;
using test::EncodeUTF16;
using test::EncodeUTF8;
using test::Hex;
using unicode_detail::Path;
using Lines = std::vector<std::string>;

// Literals that may hold zero units: the array's length, less its own zero.
template <class Char, size_t N>
constexpr std::basic_string_view<Char> Units(const Char (&text)[N]) {
    return std::basic_string_view<Char>(text, N - 1);
}

struct PathInfo {
    Path path;
    const char* name;
};
const PathInfo kPaths[] = {
    {Path::kPlain, "plain"},
    {Path::kWord, "word"},
    {Path::kSse2, "sse2"},
    {Path::kSsse3, "ssse3"},
    {Path::kAvx2, "avx2"},
    {Path::kAvx512, "avx512"},
};

std::vector<Path> AvailablePaths() {
    std::vector<Path> paths;
    for (const auto& p : kPaths) {
        if (unicode_detail::PathAvailable(p.path)) paths.push_back(p.path);
    }
    return paths;
}

const char* NameOf(Path path) {
    for (const auto& p : kPaths) {
        if (p.path == path) return p.name;
    }
    return "?";
}

// Names the forms this processor runs once, at the start of the run, so
// that a log shows which of them the converter tests covered.
class FormsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string names;
        for (const auto& p : kPaths) {
            if (unicode_detail::PathAvailable(p.path)) names += std::string(" ") + p.name;
        }
        std::printf("unicode forms run:%s\n", names.c_str());
    }
};
::testing::Environment* const kFormsEnvironment = ::testing::AddGlobalTestEnvironment(new FormsEnvironment);

// The destination holds `expected`, then one zero unit, then in every unit up
// to its end either `fill` or a zero: a fast path may clear units past the
// terminating zero, and write nothing else there.
template <class Unit>
::testing::AssertionResult WroteExactly(const std::vector<Unit>& destination, uint64_t returned,
                                        std::basic_string_view<Unit> expected, Unit fill) {
    bool good = returned == expected.size() && destination.size() > expected.size();
    for (size_t i = 0; good && i < expected.size(); ++i) good = destination[i] == expected[i];
    if (good) good = destination[expected.size()] == 0;
    for (size_t i = expected.size() + 1; good && i < destination.size(); ++i) {
        good = destination[i] == fill || destination[i] == 0;
    }
    if (good) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "returned " << returned << ", expected " << expected.size()
                                         << "\n  expected: " << Hex(expected) << "00.."
                                         << "\n  written:  " << Hex(destination.data(), destination.size());
}

template <class Unit>
Unit FillUnit(unsigned char byte) {
    Unit unit;
    std::memset(&unit, byte, sizeof(unit));
    return unit;
}

constexpr unsigned char kFills[] = {0x00, 0xFF};
// Prefix lengths that put a case at, before and after every chunk boundary.
constexpr size_t kPrefixes[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65};
constexpr std::string_view kTail = "tail of ascii 17";

// Switches the log on without letting its greeting line reach the test output.
void SwitchLogOn() {
    (void)CaptureDebuggerOutput([] { SetDebugging(true); });
}

class UnicodeTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetLibraryState(); }
    void TearDown() override { test::ResetLibraryState(); }
};

// --- UTF-8 decoding --------------------------------------------------------------

struct Utf8Case {
    const char* name;
    std::string_view in;
    std::u32string_view out;  // the code points written
    int64_t stop;             // offset of the refused sequence, or -1
};

const Utf8Case kUtf8Cases[] = {
    // first and last code point of each length
    {"U+0000_nul_is_text", Units("\x00"), Units(U"\x00"), -1},
    {"U+007F_last_one_byte", "\x7F", U"\x7F", -1},
    {"U+0080_first_two_byte", "\xC2\x80", U"\x80", -1},
    {"U+07FF_last_two_byte", "\xDF\xBF", U"\x7FF", -1},
    {"U+0283_esh", "\xCA\x83", U"\u0283", -1},
    {"U+0800_first_three_byte", "\xE0\xA0\x80", U"\u0800", -1},
    {"U+D7FF_before_surrogates", "\xED\x9F\xBF", U"\uD7FF", -1},
    {"U+E000_after_surrogates", "\xEE\x80\x80", U"\uE000", -1},
    {"U+FFFD_replacement", "\xEF\xBF\xBD", U"\uFFFD", -1},
    {"U+FFFF_last_three_byte", "\xEF\xBF\xBF", U"\uFFFF", -1},
    {"U+10000_first_four_byte", "\xF0\x90\x80\x80", U"\U00010000", -1},
    {"U+1F600_grinning_face", "\xF0\x9F\x98\x80", U"\U0001F600", -1},
    {"U+40000_plane_4", "\xF1\x80\x80\x80", U"\U00040000", -1},
    {"U+10FFFF_largest", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", -1},
    {"zero_inside_count_is_text", Units("A\x00" "B"), Units(U"A\x00" "B"), -1},
    {"mixed_lengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", U"a\u00E9\u20AC\U0001F600z", -1},
    // marks: dropped wherever they occur
    {"mark_at_start", "\xEF\xBB\xBF" "A", U"A", -1},
    {"mark_in_middle", "A\xEF\xBB\xBF" "B", U"AB", -1},
    {"mark_at_end", "A\xEF\xBB\xBF", U"A", -1},
    {"mark_only", "\xEF\xBB\xBF", U"", -1},
    {"reversed_mark_after_leading_mark", "\xEF\xBB\xBF\xEF\xBF\xBE" "A", U"A", -1},
    {"reversed_mark_in_middle", "A\xEF\xBF\xBE" "B", U"AB", -1},
    {"two_marks_in_a_row", "\xEF\xBB\xBF\xEF\xBB\xBF", U"", -1},
    {"neighbours_of_marks_kept", "\xEF\xBB\xBE\xEF\xBF\xBD", U"\uFEFE\uFFFD", -1},
    // stray continuation bytes and refused leads
    {"stray_continuation_first", "\x80" "A", U"", 0},
    {"stray_continuation_stops_walk", "A\x80" "B", U"A", 1},
    {"stray_continuation_last_kind", "A\xBF", U"A", 1},
    {"lead_C0_overlong_nul", "\xC0\x80", U"", 0},
    {"lead_C1_overlong", "\xC1\xBF", U"", 0},
    {"lead_F5", "\xF5\x80\x80\x80", U"", 0},
    {"lead_F8_five_byte", "\xF8\x88\x80\x80\x80", U"", 0},
    {"lead_FC_six_byte", "\xFC\x84\x80\x80\x80\x80", U"", 0},
    {"lead_FE", "A\xFE" "BCDEFG", U"A", 1},
    {"lead_FF", "AB\xFF", U"AB", 2},
    // overlong forms
    {"overlong_three_byte_nul", "\xE0\x80\x80", U"", 0},
    {"overlong_three_byte_last", "\xE0\x9F\xBF", U"", 0},
    {"overlong_four_byte_nul", "\xF0\x80\x80\x80", U"", 0},
    {"overlong_four_byte_last", "\xF0\x8F\xBF\xBF", U"", 0},
    // encoded surrogates
    {"surrogate_D800", "\xED\xA0\x80", U"", 0},
    {"surrogate_DFFF", "\xED\xBF\xBF", U"", 0},
    {"surrogate_pair_as_cesu", "x\xED\xA0\xBD\xED\xB8\x80", U"x", 1},
    // above U+10FFFF
    {"above_largest_110000", "\xF4\x90\x80\x80", U"", 0},
    {"above_largest_13FFFF", "\xF4\xBF\xBF\xBF", U"", 0},
    // a continuation byte missing or wrong in the middle
    {"two_byte_second_not_continuation", "\xC3" "A", U"", 0},
    {"three_byte_third_not_continuation", "\xE2\x82" "A", U"", 0},
    {"three_byte_second_too_high", "\xE2\xC0\x80", U"", 0},
    {"four_byte_fourth_not_continuation", "\xF0\x9F\x98" "A", U"", 0},
    {"four_byte_third_is_lead", "\xF0\x9F\xC3\xA9", U"", 0},
    {"new_lead_inside_sequence", "\xE2\xE2\x82\xAC", U"", 0},
    // truncated by the end of the input
    {"truncated_two_byte", "A\xC3", U"A", 1},
    {"truncated_three_byte_one_left", "A\xE2", U"A", 1},
    {"truncated_three_byte_two_left", "A\xE2\x82", U"A", 1},
    {"truncated_four_byte_three_left", "A\xF0\x9F\x98", U"A", 1},
    {"truncated_four_byte_alone", "\xF0\x9F", U"", 0},
    {"truncated_six_byte_lead", "\xFC\x84", U"", 0},
    {"empty", "", U"", -1},
};

TEST_F(UnicodeTest, UTF8DecodersWriteExactlyTheLegalPrefixOnEveryPath) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            for (size_t prefix : kPrefixes) {
                for (bool tail : {false, true}) {
                    SCOPED_TRACE("prefix " + std::to_string(prefix) + (tail ? " with tail" : ""));
                    std::string in = AsciiRun(prefix) + std::string(c.in);
                    if (tail) in += kTail;
                    // exactly sized, so that a read past the end shows under ASan
                    std::vector<uint8_t> bytes(in.begin(), in.end());
                    const std::string run = AsciiRun(prefix);
                    std::u32string expected(run.begin(), run.end());
                    expected += c.out;
                    if (tail && c.stop < 0) expected += std::u32string(kTail.begin(), kTail.end());
                    const std::u16string expected16 = EncodeUTF16(expected);
                    const auto count = static_cast<uint32_t>(bytes.size());
                    for (unsigned char fill : kFills) {
                        SCOPED_TRACE(fill == 0 ? "fill 00" : "fill FF");
                        std::vector<char16_t> out16(UTF16CapacityForUTF8(count), FillUnit<char16_t>(fill));
                        const uint32_t n16 = unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, out16.data());
                        EXPECT_TRUE(WroteExactly<char16_t>(out16, n16, expected16, FillUnit<char16_t>(fill)));
                        std::vector<char32_t> out32(UTF32CapacityForUTF8(count), FillUnit<char32_t>(fill));
                        const uint32_t n32 = unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, out32.data());
                        EXPECT_TRUE(WroteExactly<char32_t>(out32, n32, expected, FillUnit<char32_t>(fill)));
                    }
                }
            }
        }
    }
}

TEST_F(UnicodeTest, UTF8DecodersLogTheOffsetOfTheStopOnceAndOnlyWhenOn) {
    SwitchLogOn();
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            for (size_t prefix : {size_t{0}, size_t{17}}) {
                const std::string in = AsciiRun(prefix) + std::string(c.in) + std::string(kTail);
                std::vector<uint8_t> bytes(in.begin(), in.end());
                const auto count = static_cast<uint32_t>(bytes.size());
                Lines expected;
                if (c.stop >= 0) {
                    expected.push_back("VRX Debug: Illegal UTF-8 sequence! " +
                                       std::to_string(prefix + static_cast<size_t>(c.stop)));
                }
                std::vector<char16_t> out16(count + 1);
                std::vector<char32_t> out32(count + 1);
                EXPECT_EQ(CaptureDebuggerOutput([&] {
                              (void)unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, out16.data());
                          }),
                          expected);
                EXPECT_EQ(CaptureDebuggerOutput([&] {
                              (void)unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, out32.data());
                          }),
                          expected);
            }
        }
    }
    SetDebugging(false);
    const uint8_t illegal[] = {0x41, 0x80, 0x42};
    char16_t out[4];
    EXPECT_EQ(CaptureDebuggerOutput([&] { (void)UTF8ToUTF16(illegal, 3, out); }), Lines{});
}

// Decoders that take many bytes at once decide whole blocks of multi-byte
// text: every case must give the plain path's units, count and log line at
// every offset of such a block, its last bytes and the bytes it reads ahead
// included, in text of each sequence length.
TEST_F(UnicodeTest, UTF8DecodersAgreeWithThePlainPathAtEveryOffsetInMultiByteText) {
    SwitchLogOn();
    static const char* const kFillers[] = {"\xC3\xA9", "\xE6\x97\xA5", "a\xC3\xA9\xE6\x97\xA5",
                                           "\xD0\x96\xE2\x82\xAC" "b", "\xE6\x97\xA5\xF0\x9F\x98\x80"};
    for (const char* filler : kFillers) {
        std::string text;
        while (text.size() < 120) text += filler;
        for (const auto& c : kUtf8Cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + Hex(reinterpret_cast<const uint8_t*>(filler),
                                                              std::strlen(filler)));
            for (size_t at = 0; at <= 40; ++at) {
                // at character boundaries of the filler only
                if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
                const std::string in = text.substr(0, at) + std::string(c.in) + text.substr(at);
                std::vector<uint8_t> bytes(in.begin(), in.end());
                const auto count = static_cast<uint32_t>(bytes.size());
                std::vector<char16_t> plain16(count + 1, 0xFFFF);
                std::vector<char32_t> plain32(count + 1, 0xFFFFFFFF);
                uint32_t n16 = 0, n32 = 0;
                const Lines lines = CaptureDebuggerOutput([&] {
                    n16 = unicode_detail::UTF8ToUTF16On(Path::kPlain, bytes.data(), count, plain16.data());
                    n32 = unicode_detail::UTF8ToUTF32On(Path::kPlain, bytes.data(), count, plain32.data());
                });
                for (Path path : AvailablePaths()) {
                    SCOPED_TRACE(std::string(NameOf(path)) + " at " + std::to_string(at));
                    std::vector<char16_t> out16(count + 1, 0xFFFF);
                    std::vector<char32_t> out32(count + 1, 0xFFFFFFFF);
                    EXPECT_EQ(CaptureDebuggerOutput([&] {
                                  EXPECT_EQ(unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, out16.data()),
                                            n16);
                                  EXPECT_EQ(unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, out32.data()),
                                            n32);
                              }),
                              lines);
                    EXPECT_TRUE(WroteExactly<char16_t>(out16, n16, {plain16.data(), n16}, 0xFFFF));
                    EXPECT_TRUE(WroteExactly<char32_t>(out32, n32, {plain32.data(), n32}, 0xFFFFFFFF));
                }
                if (HasFailure()) return;
            }
        }
    }
}

// Every available path decodes `bytes` as the plain one does: the units, the
// count, the zero and the log line, into destinations of exactly the
// documented capacity pre-filled with 0xFF.
::testing::AssertionResult DecodersAgreeWithPlain(const std::vector<uint8_t>& bytes) {
    const auto count = static_cast<uint32_t>(bytes.size());
    std::vector<char16_t> plain16(UTF16CapacityForUTF8(count), 0xFFFF);
    std::vector<char32_t> plain32(UTF32CapacityForUTF8(count), 0xFFFFFFFF);
    uint32_t n16 = 0, n32 = 0;
    // both decoders' lines, in order
    const Lines lines = CaptureDebuggerOutput([&] {
        n16 = unicode_detail::UTF8ToUTF16On(Path::kPlain, bytes.data(), count, plain16.data());
        n32 = unicode_detail::UTF8ToUTF32On(Path::kPlain, bytes.data(), count, plain32.data());
    });
    for (Path path : AvailablePaths()) {
        std::vector<char16_t> out16(plain16.size(), 0xFFFF);
        std::vector<char32_t> out32(plain32.size(), 0xFFFFFFFF);
        uint32_t m16 = 0, m32 = 0;
        const Lines got = CaptureDebuggerOutput([&] {
            m16 = unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, out16.data());
            m32 = unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, out32.data());
        });
        auto failure = [&](const char* what) {
            return ::testing::AssertionFailure() << NameOf(path) << ": " << what << " on " << Hex(bytes.data(), count);
        };
        if (got != lines) return failure("another log line");
        if (auto r = WroteExactly<char16_t>(out16, m16, {plain16.data(), n16}, 0xFFFF); !r) return failure("UTF-16") << r.message();
        if (auto r = WroteExactly<char32_t>(out32, m32, {plain32.data(), n32}, 0xFFFFFFFF); !r) return failure("UTF-32") << r.message();
    }
    return ::testing::AssertionSuccess();
}

// The bytes that refuse a sequence, each of a class of its own: a stray
// continuation, leads no sequence has, overlong, surrogate and too-large
// second bytes after their leads, a lead cut short by ASCII.
const std::string_view kIllegalBytes[] = {"\x80", "\xBF", "\xC0\x80", "\xC1", "\xF5", "\xFF",
                                          "\xE0\x9F", "\xED\xA0", "\xF0\x8F", "\xF4\x90", "\xE2" "a",
                                          "\xF0\x9F\x98" "a"};

// Blocks of 64 bytes end before the first sequence they cut, and the last
// bytes of a text are a block read through a mask: every length cuts a text
// of each sequence length at each of the first 130 bytes (the end at every
// lane of two blocks and a bit), and an illegal sequence put over each of
// those bytes stops the walk there, or at the sequence it cuts.
TEST_F(UnicodeTest, UTF8DecodersAgreeWithThePlainPathWhereTheEndOrAnIllegalSequenceCutsABlockAtEveryLane) {
    SwitchLogOn();
    static const char* const kFillers[] = {"abcdefg", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                           "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xEF\xBB\xBF" "b\xEF\xBF\xBE",
                                           "\xF4\x8F\xBF\xBF\xE0\xA0\x80\xED\x9F\xBF\xC2\x80"};
    for (const char* filler : kFillers) {
        SCOPED_TRACE(Hex(reinterpret_cast<const uint8_t*>(filler), std::strlen(filler)));
        std::string text;
        while (text.size() < 200) text += filler;
        for (size_t at = 0; at <= 130; ++at) {
            EXPECT_TRUE(DecodersAgreeWithPlain(std::vector<uint8_t>(text.begin(), text.begin() + at)));
            for (std::string_view illegal : kIllegalBytes) {
                std::string damaged = text;
                damaged.replace(at, illegal.size(), illegal);
                EXPECT_TRUE(DecodersAgreeWithPlain(std::vector<uint8_t>(damaged.begin(), damaged.end())));
            }
            if (HasFailure()) return;
        }
    }
}

// Random bytes drawn mostly from those that start and continue sequences,
// and valid text with a few bytes changed at random: long enough for
// several blocks, with every kind of refusal somewhere in a block.
TEST_F(UnicodeTest, UTF8DecodersAgreeWithThePlainPathOnRandomAndDamagedBytes) {
    SwitchLogOn();
    std::mt19937 random(64);
    static const uint8_t kAlphabet[] = {'a', ' ', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBB, 0xBF, 0xBE, 0xC2, 0xC3,
                                        0xDF, 0xE0, 0xE6, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xC0, 0xFF, 0x00};
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> bytes(random() % 300);
        for (auto& b : bytes) b = kAlphabet[random() % std::size(kAlphabet)];
        EXPECT_TRUE(DecodersAgreeWithPlain(bytes));
        std::u32string codePoints;
        const int length = static_cast<int>(random() % 150);
        for (int i = 0; i < length; ++i) {
            static const uint32_t kLimits[] = {0x80, 0x800, 0x10000, 0x110000};
            char32_t c = random() % kLimits[random() % 4];
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFEFF;  // marks too
            codePoints += c;
        }
        const std::string valid = EncodeUTF8(codePoints);
        std::vector<uint8_t> damaged(valid.begin(), valid.end());
        EXPECT_TRUE(DecodersAgreeWithPlain(damaged));
        for (int changes = static_cast<int>(random() % 3); changes >= 0 && !damaged.empty(); --changes) {
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        }
        EXPECT_TRUE(DecodersAgreeWithPlain(damaged));
        if (HasFailure()) return;
    }
}

// Compares every path with the plain one on `bytes`: units, count, what lies
// past the zero, and the log line.
void ExpectEveryPathDecodesAsPlain(const std::vector<uint8_t>& bytes) {
    const auto count = static_cast<uint32_t>(bytes.size());
    std::vector<char16_t> plain16(count + 1, 0xFFFF);
    std::vector<char32_t> plain32(count + 1, 0xFFFFFFFF);
    uint32_t n16 = 0, n32 = 0;
    const Lines lines = CaptureDebuggerOutput([&] {
        n16 = unicode_detail::UTF8ToUTF16On(Path::kPlain, bytes.data(), count, plain16.data());
        n32 = unicode_detail::UTF8ToUTF32On(Path::kPlain, bytes.data(), count, plain32.data());
    });
    for (Path path : AvailablePaths()) {
        SCOPED_TRACE(NameOf(path));
        std::vector<char16_t> out16(count + 1, 0xFFFF);
        std::vector<char32_t> out32(count + 1, 0xFFFFFFFF);
        EXPECT_EQ(CaptureDebuggerOutput([&] {
                      EXPECT_EQ(unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, out16.data()), n16);
                      EXPECT_EQ(unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, out32.data()), n32);
                  }),
                  lines);
        EXPECT_TRUE(WroteExactly<char16_t>(out16, n16, {plain16.data(), n16}, 0xFFFF));
        EXPECT_TRUE(WroteExactly<char32_t>(out32, n32, {plain32.data(), n32}, 0xFFFFFFFF));
    }
}

// Text of three-byte sequences only goes sixteen sequences (48 bytes) a step
// on the AVX2 path: each case at every lane of the first four steps, and the
// text cut by the end at every length, inside a sequence too.
TEST_F(UnicodeTest, UTF8DecodersAgreeWithThePlainPathInRunsOfThreeByteText) {
    SwitchLogOn();
    // U+65E5, U+0800, U+FFFD, U+D7FF, U+E000, U+FFFF, U+FEFE: three-byte values near every refused range
    static const char* const kThree[] = {"\xE6\x97\xA5", "\xE0\xA0\x80", "\xEF\xBF\xBD", "\xED\x9F\xBF",
                                         "\xEE\x80\x80", "\xEF\xBF\xBF", "\xEF\xBB\xBE"};
    std::string text;
    for (size_t i = 0; text.size() < 240; ++i) text += kThree[i * 5 % std::size(kThree)];
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        for (size_t at = 0; at <= 4 * 48; at += 3) {
            SCOPED_TRACE("at " + std::to_string(at));
            const std::string in = text.substr(0, at) + std::string(c.in) + text.substr(at);
            ExpectEveryPathDecodesAsPlain(std::vector<uint8_t>(in.begin(), in.end()));
            if (HasFailure()) return;
        }
    }
    for (size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        ExpectEveryPathDecodesAsPlain(std::vector<uint8_t>(text.begin(), text.begin() + static_cast<ptrdiff_t>(length)));
        if (HasFailure()) return;
    }
}

// The public decoders take short texts their own way (ASCII widened in
// overlapping steps, the rest by a lean form): every length around those
// steps, with a non-ASCII or illegal piece at every offset, must give the
// plain form's units, count and log line, and write nothing past the zero
// but zeros.
TEST_F(UnicodeTest, PublicDecodersAgreeWithThePlainPathAtEveryShortLength) {
    SwitchLogOn();
    struct Piece {
        const char* name;
        std::string_view bytes;
    };
    static const Piece kPieces[] = {
        {"none", ""},
        {"U+00E9 two bytes", "\xC3\xA9"},
        {"U+65E5 three bytes", "\xE6\x97\xA5"},
        {"U+1F600 four bytes", "\xF0\x9F\x98\x80"},
        {"U+FEFF dropped", "\xEF\xBB\xBF"},
        {"byte 0xFF illegal", "\xFF"},
        {"stray continuation", "\x80"},
        {"lead cut short", "\xE6\x97"},
    };
    // every length to 100, and those around 256, where the short ASCII way ends
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 100; ++length) lengths.push_back(length);
    for (size_t length = 248; length <= 264; ++length) lengths.push_back(length);
    for (const Piece& piece : kPieces) {
        for (const size_t length : lengths) {
            for (size_t at = 0; at <= length; ++at) {
                if (piece.bytes.empty() && at > 0) break;
                SCOPED_TRACE(std::string(piece.name) + " at " + std::to_string(at) + " of " + std::to_string(length));
                std::string text = AsciiRun(length);
                text.insert(at, piece.bytes);
                text.resize(length);  // the piece may be cut by the end
                std::vector<uint8_t> bytes(text.begin(), text.end());
                const auto count = static_cast<uint32_t>(bytes.size());
                std::vector<char16_t> plain16(count + 1, 0xFFFF);
                std::vector<char32_t> plain32(count + 1, 0xFFFFFFFF);
                uint32_t n16 = 0, n32 = 0;
                const Lines lines = CaptureDebuggerOutput([&] {
                    n16 = unicode_detail::UTF8ToUTF16On(Path::kPlain, bytes.data(), count, plain16.data());
                    n32 = unicode_detail::UTF8ToUTF32On(Path::kPlain, bytes.data(), count, plain32.data());
                });
                std::vector<char16_t> out16(count + 1, 0xFFFF);
                std::vector<char32_t> out32(count + 1, 0xFFFFFFFF);
                EXPECT_EQ(CaptureDebuggerOutput([&] {
                              EXPECT_EQ(UTF8ToUTF16(bytes.data(), count, out16.data()), n16);
                              EXPECT_EQ(UTF8ToUTF32(bytes.data(), count, out32.data()), n32);
                          }),
                          lines);
                EXPECT_TRUE(WroteExactly<char16_t>(out16, n16, {plain16.data(), n16}, 0xFFFF));
                EXPECT_TRUE(WroteExactly<char32_t>(out32, n32, {plain32.data(), n32}, 0xFFFFFFFF));
                if (HasFailure()) return;
            }
        }
    }
}

TEST_F(UnicodeTest, UTF8DecodersWithNothingToReadStoreOnlyTheZero) {
    char16_t out16[2] = {0xFFFF, 0xFFFF};
    char32_t out32[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(UTF8ToUTF16("abc", 0, out16), 0u);
    EXPECT_EQ(out16[0], 0);
    EXPECT_EQ(out16[1], 0xFFFF);
    EXPECT_EQ(UTF8ToUTF32("abc", 0, out32), 0u);
    EXPECT_EQ(out32[0], 0u);
    EXPECT_EQ(out32[1], 0xFFFFFFFFu);
    // no destination is allowed for a count of 0 and refused quietly otherwise
    EXPECT_EQ(UTF8ToUTF16("abc", 0, nullptr), 0u);
    EXPECT_EQ(UTF8ToUTF32("abc", 3, nullptr), 0u);
    out16[0] = 0xFFFF;
    EXPECT_EQ(UTF8ToUTF16(static_cast<const uint8_t*>(nullptr), 5, out16), 0u);
    EXPECT_EQ(out16[0], 0);
}

// --- legality ------------------------------------------------------------------------

struct LegalCase {
    const char* name;
    std::string_view bytes;
    uint32_t length;
    bool legal;
};

const LegalCase kLegalCases[] = {
    {"ascii_nul", Units("\x00"), 1, true},
    {"ascii_last", "\x7F", 1, true},
    {"lone_lead_as_one_byte", "\xC3", 1, false},
    {"lone_four_byte_lead_as_one_byte", "\xF4", 1, false},
    {"continuation_as_one_byte", "\x80", 1, false},
    {"two_first", "\xC2\x80", 2, true},
    {"two_last", "\xDF\xBF", 2, true},
    {"two_overlong_C1", "\xC1\xBF", 2, false},
    {"two_bad_second", "\xC3\xC0", 2, false},
    {"three_byte_lead_as_two", "\xE1\x80", 2, false},
    {"ascii_lead_as_two", "A\x80", 2, false},
    {"three_E0_first", "\xE0\xA0\x80", 3, true},
    {"three_E0_overlong", "\xE0\x9F\xBF", 3, false},
    {"three_E1", "\xE1\x80\x80", 3, true},
    {"three_EC_last", "\xEC\xBF\xBF", 3, true},
    {"three_ED_last_below_surrogates", "\xED\x9F\xBF", 3, true},
    {"three_ED_surrogate", "\xED\xA0\x80", 3, false},
    {"three_EE", "\xEE\x80\x80", 3, true},
    {"three_EF_last", "\xEF\xBF\xBF", 3, true},
    {"three_bad_third", "\xE1\x80\x7F", 3, false},
    {"two_byte_lead_as_three", "\xC3\xA9\x80", 3, false},
    {"four_F0_first", "\xF0\x90\x80\x80", 4, true},
    {"four_F0_overlong", "\xF0\x8F\xBF\xBF", 4, false},
    {"four_F3_last", "\xF3\xBF\xBF\xBF", 4, true},
    {"four_F4_last", "\xF4\x8F\xBF\xBF", 4, true},
    {"four_F4_above", "\xF4\x90\x80\x80", 4, false},
    {"four_F5", "\xF5\x80\x80\x80", 4, false},
    {"four_bad_fourth", "\xF1\x80\x80\xC0", 4, false},
    {"three_byte_lead_as_four", "\xEF\xBF\xBF\x80", 4, false},
    {"five_bytes", "\xF8\x88\x80\x80\x80", 5, false},
    {"six_bytes", "\xFC\x84\x80\x80\x80\x80", 6, false},
    {"length_zero", "A", 0, false},
};

TEST_F(UnicodeTest, IsLegalUTF8SequenceAcceptsExactlyTheWellFormedSequences) {
    for (const auto& c : kLegalCases) {
        SCOPED_TRACE(c.name);
        // exactly the bytes the length names, so that a longer read shows under ASan
        // (for length 0, a block of no bytes at all)
        const std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.length]);
        std::memcpy(bytes.get(), c.bytes.data(), c.length);
        EXPECT_EQ(IsLegalUTF8Sequence(bytes.get(), c.length), c.legal) << Hex(bytes.get(), c.length);
    }
    EXPECT_FALSE(IsLegalUTF8Sequence(nullptr, 1));
}

TEST_F(UnicodeTest, IsLegalUTF8SequenceAgreesWithTheDecoderOnEveryTwoAndThreeByteForm) {
    // Every lead with every second byte (and a fixed good third): legal exactly
    // when the decoder takes the sequence whole.
    for (uint32_t lead = 0; lead < 256; ++lead) {
        for (uint32_t second = 0; second < 256; ++second) {
            if (lead < 0xC0 || lead >= 0xF0) continue;
            // a third byte of 0x80 never completes a mark, so a legal sequence always gives a unit
            const uint8_t bytes[3] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(second), 0x80};
            const uint32_t length = lead < 0xE0 ? 2 : 3;
            char32_t out[4];
            const bool decoded = UTF8ToUTF32(bytes, length, out) == 1;
            EXPECT_EQ(IsLegalUTF8Sequence(bytes, length), decoded) << Hex(bytes, length);
        }
    }
}

// --- UTF-16 to UTF-32 -------------------------------------------------------------------

struct Utf16Case {
    const char* name;
    std::u16string_view in;
    std::u32string_view out;
    // written when more text follows (a last surrogate is kept, a
    // surrogate before more text is not); null: the same as `out`
    const char32_t* outFollowed = nullptr;
};

const Utf16Case kUtf16Cases[] = {
    {"ascii", u"AB", U"AB"},
    {"nul_is_text", Units(u"A\x00" "B"), Units(U"A\x00" "B")},
    {"bmp_last_before_surrogates", u"\uD7FF", U"\uD7FF"},
    {"bmp_first_after_surrogates", u"\uE000\uFFFF", U"\uE000\uFFFF"},
    {"pair_grinning_face", u"\xD83D\xDE00", U"\U0001F600"},
    {"pair_first", u"\xD800\xDC00", U"\U00010000"},
    {"pair_last", u"\xDBFF\xDFFF", U"\U0010FFFF"},
    {"marks_pass_through", u"\xFEFF\xFFFE" "A", U"\uFEFF\uFFFE" "A"},
    // unpaired surrogates are dropped alone, save the last unit; their neighbours are kept
    {"high_then_ascii", u"\xD83D" "A", U"A"},
    {"low_then_ascii", u"\xDC00" "AB", U"AB"},
    {"high_last", u"A\xD83D", U"A\xD83D", U"A"},
    {"low_last", u"A\xDC00", U"A\xDC00", U"A"},
    {"high_alone", u"\xDBFF", U"\xDBFF", U""},
    {"high_high_low", u"\xD800\xD83D\xDE00", U"\U0001F600"},
    {"low_high_low", u"\xDC00\xD83D\xDE00", U"\U0001F600"},
    {"low_low", u"\xDC00\xDFFF", U"\xDFFF", U""},
    {"high_then_bmp", u"\xD800\u20AC", U"\u20AC"},
    {"reversed_pair", u"\xDE00\xD83D", U"\xD83D", U""},
    {"low_low_then_ascii", u"\xDC00\xDFFF" "A", U"A"},
    {"empty", u"", U""},
};

TEST_F(UnicodeTest, UTF16ToUTF32PairsSurrogatesAndDropsUnpairedOnesAlone) {
    for (const auto& c : kUtf16Cases) {
        SCOPED_TRACE(c.name);
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            for (size_t prefix : kPrefixes) {
                for (bool tail : {false, true}) {
                    SCOPED_TRACE("prefix " + std::to_string(prefix) + (tail ? " with tail" : ""));
                    const std::string run = AsciiRun(prefix);
                    std::vector<char16_t> in(run.begin(), run.end());
                    in.insert(in.end(), c.in.begin(), c.in.end());
                    std::u32string expected(run.begin(), run.end());
                    expected += tail && c.outFollowed != nullptr ? std::u32string_view(c.outFollowed) : c.out;
                    if (tail) {
                        in.insert(in.end(), kTail.begin(), kTail.end());
                        expected += std::u32string(kTail.begin(), kTail.end());
                    }
                    const auto count = static_cast<uint32_t>(in.size());
                    for (unsigned char fill : kFills) {
                        SCOPED_TRACE(fill == 0 ? "fill 00" : "fill FF");
                        std::vector<char32_t> out(UTF32CapacityForUTF16(count), FillUnit<char32_t>(fill));
                        const uint32_t n = unicode_detail::UTF16ToUTF32On(path, in.data(), count, out.data());
                        EXPECT_TRUE(WroteExactly<char32_t>(out, n, expected, FillUnit<char32_t>(fill)));
                    }
                }
            }
        }
    }
}

// Blocks of 32 units (and the last ones through a mask): every length up to
// 100 with each surrogate pattern at each lane, in text of single units
// (BMP, with and without pairs around), against the plain path.
TEST_F(UnicodeTest, UTF16ToUTF32AgreesWithThePlainPathWithSurrogatesAtEveryLane) {
    static const std::u16string_view kPatterns[] = {u"\xD83D\xDE00", u"\xD83D", u"\xDE00", u"\xDE00\xD83D",
                                                    u"\xD800\xD800\xDC00", u"\xDBFF\xDFFF\xDFFF"};
    static const std::u16string_view kFillers[] = {u"a", u"\u65E5\u672C", u"\xD83D\xDE00" "b"};
    for (std::u16string_view filler : kFillers) {
        for (size_t length = 1; length <= 100; ++length) {
            std::u16string text;
            while (text.size() < length) text += filler;
            text.resize(length);
            for (size_t at = 0; at < length; ++at) {
                for (std::u16string_view pattern : kPatterns) {
                    std::u16string in = text;
                    in.replace(at, pattern.size(), pattern);
                    in.resize(length);
                    const auto count = static_cast<uint32_t>(in.size());
                    std::vector<char32_t> plain(UTF32CapacityForUTF16(count), 0xFFFFFFFF);
                    const uint32_t n = unicode_detail::UTF16ToUTF32On(Path::kPlain, in.data(), count, plain.data());
                    for (Path path : AvailablePaths()) {
                        std::vector<char32_t> out(plain.size(), 0xFFFFFFFF);
                        const uint32_t m = unicode_detail::UTF16ToUTF32On(path, in.data(), count, out.data());
                        EXPECT_TRUE(WroteExactly<char32_t>(out, m, {plain.data(), n}, 0xFFFFFFFF))
                            << NameOf(path) << " on " << Hex(std::u16string_view(in));
                    }
                }
            }
            if (HasFailure()) return;
        }
    }
}

// --- UTF-32 to UTF-16 ------------------------------------------------------------------

// Text of pairs and single units, with a case placed at every offset of
// the first three 16-unit blocks (the AVX2 blocks take a pair cut by their
// end and carry its low surrogate into the next), and cut at every length:
// every path against the plain one.
TEST_F(UnicodeTest, UTF16ToUTF32AgreesWithThePlainPathAtEveryOffsetAmongPairs) {
    // U+1F600 as a pair, then single units, so that pairs fall on every lane
    static const char16_t kPattern[] = {0xD83D, 0xDE00, u'a', 0x4E2D, 0xD83D, 0xDE00, 0xD83D, 0xDE00, u' '};
    std::u16string text;
    while (text.size() < 90) text.append(kPattern, std::size(kPattern));
    static const std::u16string_view kPlaced[] = {
        {}, u"\xD83D", u"\xDC00", u"\xDBFF\xDFFF", u"\xDC00\xD800", u"\xD800\xD800", u"\xFEFF",
    };
    const auto check = [&](const std::u16string& in) {
        const auto count = static_cast<uint32_t>(in.size());
        std::vector<char32_t> plain(count + 1, 0xFFFFFFFF);
        const uint32_t n = unicode_detail::UTF16ToUTF32On(Path::kPlain, in.data(), count, plain.data());
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            std::vector<char32_t> out(count + 1, 0xFFFFFFFF);
            EXPECT_TRUE(WroteExactly<char32_t>(
                out, unicode_detail::UTF16ToUTF32On(path, in.data(), count, out.data()), {plain.data(), n}, 0xFFFFFFFF));
        }
    };
    for (const auto placed : kPlaced) {
        SCOPED_TRACE(Hex(placed));
        for (size_t at = 0; at <= 48; ++at) {
            SCOPED_TRACE("at " + std::to_string(at));
            std::u16string in = text;
            in.insert(at, placed);
            check(in);
            if (HasFailure()) return;
        }
    }
    for (size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        check(text.substr(0, length));
        if (HasFailure()) return;
    }
}

struct Utf32Case {
    const char* name;
    std::u32string_view in;
    std::u16string_view out;
};

const Utf32Case kUtf32Cases[] = {
    {"ascii", U"AB", u"AB"},
    {"nul_is_text", Units(U"A\x00" "B"), Units(u"A\x00" "B")},
    {"bmp_edges", U"\uD7FF\uE000\uFFFF", u"\uD7FF\uE000\uFFFF"},
    {"mark_passes_through", U"\uFEFF" "A", u"\uFEFF" "A"},
    {"first_supplementary", U"\U00010000", u"\xD800\xDC00"},
    {"grinning_face", U"\U0001F600", u"\xD83D\xDE00"},
    {"largest", U"\U0010FFFF", u"\xDBFF\xDFFF"},
    {"surrogate_values_dropped", Units(U"A\xD800\xDBFF\xDC00\xDFFF" "B"), u"AB"},
    {"above_largest", Units(U"\x110000"), u"\uFFFD"},
    {"largest_value", Units(U"\xFFFFFFFF" "A"), u"\uFFFD" "A"},
    {"top_bit_set_low_half_ascii", Units(U"\x80000041"), u"\uFFFD"},
    {"plane_above_bmp_low_half_ascii", Units(U"\x10041"), u"\xD800\xDC41"},
    {"empty", U"", u""},
};

TEST_F(UnicodeTest, UTF32ToUTF16EncodesEachValueAsAppendUTF16Does) {
    for (const auto& c : kUtf32Cases) {
        SCOPED_TRACE(c.name);
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            for (size_t prefix : kPrefixes) {
                for (bool tail : {false, true}) {
                    SCOPED_TRACE("prefix " + std::to_string(prefix) + (tail ? " with tail" : ""));
                    const std::string run = AsciiRun(prefix);
                    std::vector<char32_t> in(run.begin(), run.end());
                    in.insert(in.end(), c.in.begin(), c.in.end());
                    std::u16string expected(run.begin(), run.end());
                    expected += c.out;
                    if (tail) {
                        in.insert(in.end(), kTail.begin(), kTail.end());
                        expected += std::u16string(kTail.begin(), kTail.end());
                    }
                    for (unsigned char fill : kFills) {
                        SCOPED_TRACE(fill == 0 ? "fill 00" : "fill FF");
                        std::vector<char16_t> out(UTF16CapacityForUTF32(in.size()), FillUnit<char16_t>(fill));
                        const uint64_t n = unicode_detail::UTF32ToUTF16On(path, in.data(), in.size(), out.data());
                        EXPECT_TRUE(WroteExactly<char16_t>(out, n, expected, FillUnit<char16_t>(fill)));
                    }
                }
            }
        }
    }
}

// Blocks of 16 values (and the last ones through a mask): every length up
// to 50 with each kind of value at each lane, in text of one- and two-unit
// values, against the plain path.
TEST_F(UnicodeTest, UTF32ToUTF16AgreesWithThePlainPathWithEveryKindOfValueAtEveryLane) {
    static const char32_t kValues[] = {0x41, 0xFEFF, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, 0xD800, 0xDFFF,
                                       0x110000, 0xFFFFFFFF, 0x80000041};
    static const std::u32string_view kFillers[] = {U"a", U"\u65E5", U"\U0001F600" "b"};
    for (std::u32string_view filler : kFillers) {
        for (size_t length = 1; length <= 50; ++length) {
            std::u32string text;
            while (text.size() < length) text += filler;
            text.resize(length);
            for (size_t at = 0; at < length; ++at) {
                for (char32_t value : kValues) {
                    std::u32string in = text;
                    in[at] = value;
                    std::vector<char16_t> plain(UTF16CapacityForUTF32(in.size()), 0xFFFF);
                    const uint64_t n = unicode_detail::UTF32ToUTF16On(Path::kPlain, in.data(), in.size(), plain.data());
                    for (Path path : AvailablePaths()) {
                        std::vector<char16_t> out(plain.size(), 0xFFFF);
                        const uint64_t m = unicode_detail::UTF32ToUTF16On(path, in.data(), in.size(), out.data());
                        EXPECT_TRUE(WroteExactly<char16_t>(out, m, {plain.data(), n}, 0xFFFF))
                            << NameOf(path) << " on " << Hex(std::u32string_view(in));
                    }
                }
            }
            if (HasFailure()) return;
        }
    }
}

// Values of one unit and of two, with a case placed at every offset of the
// first three 16-value blocks (the AVX2 blocks take eight values a step
// where any needs a pair), and cut at every length: every path against the
// plain one.
TEST_F(UnicodeTest, UTF32ToUTF16AgreesWithThePlainPathAtEveryOffsetAmongPairs) {
    static const char32_t kPattern[] = {U'a', 0x1F600, 0x4E2D, U' ', 0x10000, 0xFFFF, 0x10FFFF, 0xE000, 0xD7FF};
    std::u32string text;
    while (text.size() < 90) text.append(kPattern, std::size(kPattern));
    static const std::u32string_view kPlaced[] = {
        {}, U"\xD800", U"\xDFFF", U"\x110000", U"\xFFFFFFFF", U"\x80000000", U"\xFEFF", U"\x1F600\x1F600",
    };
    const auto check = [&](const std::u32string& in) {
        std::vector<char16_t> plain(2 * in.size() + 1, 0xFFFF);
        const uint64_t n = unicode_detail::UTF32ToUTF16On(Path::kPlain, in.data(), in.size(), plain.data());
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            std::vector<char16_t> out(2 * in.size() + 1, 0xFFFF);
            EXPECT_TRUE(WroteExactly<char16_t>(out, unicode_detail::UTF32ToUTF16On(path, in.data(), in.size(), out.data()),
                                               {plain.data(), n}, 0xFFFF));
        }
    };
    for (const auto placed : kPlaced) {
        for (size_t at = 0; at <= 48; ++at) {
            SCOPED_TRACE("at " + std::to_string(at) + " of case " + std::to_string(&placed - kPlaced));
            std::u32string in = text;
            in.insert(at, placed);
            check(in);
            if (HasFailure()) return;
        }
    }
    for (size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        check(text.substr(0, length));
        if (HasFailure()) return;
    }
}

TEST_F(UnicodeTest, UTF32ToUTF16FillsTheWholeCapacityWhenEveryValueNeedsTwoUnits) {
    const std::vector<char32_t> in(199, U'\U0001F600');
    std::vector<char16_t> out(UTF16CapacityForUTF32(in.size()), 0xFFFF);
    ASSERT_EQ(UTF32ToUTF16(in.data(), in.size(), out.data()), 398u);
    EXPECT_EQ(out[396], 0xD83D);
    EXPECT_EQ(out[397], 0xDE00);
    EXPECT_EQ(out[398], 0);
}

// --- any alignment -----------------------------------------------------------------------

// A host record's text may start anywhere (a counted text one byte past its
// length byte): every converter on every path reads its source and writes
// its destination at an address its unit type does not align to, through
// the vector blocks, the one-at-a-time steps and the last units alike.
struct OffsetCase {
    const char* name;
    size_t sourceOffset;       // bytes past a 16-byte boundary
    size_t destinationOffset;  // likewise
};

const OffsetCase kOffsetCases[] = {
    {"source_one_byte_past", 1, 0},
    {"destination_one_byte_past", 0, 1},
    {"both_one_byte_past", 1, 1},
    {"source_three_destination_five", 3, 5},
    {"source_two_destination_six", 2, 6},  // 16-bit aligned, 32-bit not
    {"source_seven_destination_three", 7, 3},
};

// `bytes` at `offset` bytes past a 16-byte boundary inside `storage`.
uint8_t* PlaceAt(std::vector<uint8_t>& storage, size_t offset, size_t bytes) {
    storage.assign(bytes + offset + 16, 0);
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    return storage.data() + (16 - address % 16) % 16 + offset;
}

// Runs `convert` from `in` placed at the source offset into a destination of
// `capacity` units filled with 0xFF at the destination offset, and checks
// what it wrote against `expected`; units are copied in and out bytewise.
template <class In, class Out, class Convert>
::testing::AssertionResult ConvertsAtOffsets(const OffsetCase& c, std::basic_string_view<In> in, size_t capacity,
                                             std::basic_string_view<Out> expected, Convert convert) {
    std::vector<uint8_t> sourceStorage;
    std::vector<uint8_t> destinationStorage;
    uint8_t* source = PlaceAt(sourceStorage, c.sourceOffset, in.size() * sizeof(In));
    uint8_t* destination = PlaceAt(destinationStorage, c.destinationOffset, capacity * sizeof(Out));
    if (!in.empty()) std::memcpy(source, in.data(), in.size() * sizeof(In));
    std::memset(destination, 0xFF, capacity * sizeof(Out));
    const uint64_t n = convert(reinterpret_cast<const In*>(source), reinterpret_cast<Out*>(destination));
    std::vector<Out> written(capacity);
    std::memcpy(written.data(), destination, capacity * sizeof(Out));
    return WroteExactly<Out>(written, n, expected, FillUnit<Out>(0xFF));
}

TEST_F(UnicodeTest, ConvertersReadAndWriteUnitsAtAnyAlignment) {
    // ASCII runs long enough for every block size, sequences of each length
    // between them, and twice over so that the last units run too
    std::u32string text;
    for (int round = 0; round < 2; ++round) {
        text += U"plain ascii run that is long enough for two blocks of 32 bytes ";
        text += U"caf\u00E9 \u20AC\u65E5\u672C\U0001F600\U0001F44D \u00E9\u00E8 \U0010FFFF!";
    }
    text += U"\U0001F600";
    const std::string utf8 = EncodeUTF8(text);
    const std::u16string utf16 = EncodeUTF16(text);
    // unpaired surrogates and values no unit holds, dropped or replaced
    std::u16string oddUTF16 = utf16;
    oddUTF16.insert(40, u"\xD800");
    oddUTF16.insert(7, u"\xDC00");
    std::u32string oddUTF32 = text;
    oddUTF32.insert(40, U"\x110000");
    oddUTF32.insert(7, Units(U"\xD800"));
    std::u16string fromOddUTF32 = utf16;
    fromOddUTF32.insert(40, u"\uFFFD");  // within the first ASCII run
    const auto bytes = static_cast<uint32_t>(utf8.size());
    const auto units16 = static_cast<uint32_t>(oddUTF16.size());
    for (const auto& c : kOffsetCases) {
        SCOPED_TRACE(c.name);
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(NameOf(path));
            EXPECT_TRUE((ConvertsAtOffsets<uint8_t, char16_t>(
                c, {reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()}, UTF16CapacityForUTF8(bytes),
                std::u16string_view(utf16), [&](const uint8_t* in, char16_t* out) {
                    return unicode_detail::UTF8ToUTF16On(path, in, bytes, out);
                })));
            EXPECT_TRUE((ConvertsAtOffsets<uint8_t, char32_t>(
                c, {reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()}, UTF32CapacityForUTF8(bytes),
                std::u32string_view(text), [&](const uint8_t* in, char32_t* out) {
                    return unicode_detail::UTF8ToUTF32On(path, in, bytes, out);
                })));
            EXPECT_TRUE((ConvertsAtOffsets<char16_t, char32_t>(
                c, std::u16string_view(oddUTF16), UTF32CapacityForUTF16(units16), std::u32string_view(text),
                [&](const char16_t* in, char32_t* out) {
                    return unicode_detail::UTF16ToUTF32On(path, in, units16, out);
                })));
            EXPECT_TRUE((ConvertsAtOffsets<char32_t, char16_t>(
                c, std::u32string_view(oddUTF32), UTF16CapacityForUTF32(oddUTF32.size()),
                std::u16string_view(fromOddUTF32), [&](const char32_t* in, char16_t* out) {
                    return unicode_detail::UTF32ToUTF16On(path, in, oddUTF32.size(), out);
                })));
        }
    }
}

TEST_F(UnicodeTest, ConvertersWithoutSourceStoreOnlyTheZero) {
    char16_t out16[2] = {0xFFFF, 0xFFFF};
    char32_t out32[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(UTF16ToUTF32(nullptr, 3, out32), 0u);
    EXPECT_EQ(out32[0], 0u);
    EXPECT_EQ(UTF32ToUTF16(nullptr, 3, out16), 0u);
    EXPECT_EQ(out16[0], 0);
    EXPECT_EQ(UTF16ToUTF32(u"A", 0, out32 + 1), 0u);
    EXPECT_EQ(out32[1], 0u);
    EXPECT_EQ(UTF16ToUTF32(u"A", 1, nullptr), 0u);
    EXPECT_EQ(UTF32ToUTF16(U"A", 1, nullptr), 0u);
}

// --- AppendUTF16 -------------------------------------------------------------------------

struct AppendCase {
    const char* name;
    uint32_t codePoint;
    std::u16string_view units;
};

const AppendCase kAppendCases[] = {
    {"nul", 0, Units(u"\x00")},
    {"ascii", 0x41, u"A"},
    {"last_before_surrogates", 0xD7FF, u"\uD7FF"},
    {"first_high_surrogate", 0xD800, u""},
    {"last_low_surrogate", 0xDFFF, u""},
    {"first_after_surrogates", 0xE000, u"\uE000"},
    {"mark", 0xFEFF, u"\uFEFF"},
    {"last_bmp", 0xFFFF, u"\uFFFF"},
    {"first_supplementary", 0x10000, u"\xD800\xDC00"},
    {"grinning_face", 0x1F600, u"\xD83D\xDE00"},
    {"largest", 0x10FFFF, u"\xDBFF\xDFFF"},
    {"first_above_largest", 0x110000, u"\uFFFD"},
    {"largest_value", 0xFFFFFFFF, u"\uFFFD"},
};

TEST_F(UnicodeTest, AppendUTF16WritesZeroOneOrTwoUnitsAndAdvancesTheCursorPastThem) {
    for (const auto& c : kAppendCases) {
        SCOPED_TRACE(c.name);
        std::vector<char16_t> out(4, 0xAAAA);
        char16_t* cursor = out.data() + 1;
        AppendUTF16(c.codePoint, cursor);
        EXPECT_EQ(cursor - (out.data() + 1), static_cast<ptrdiff_t>(c.units.size()));
        std::u16string expected = u"\xAAAA";
        expected += c.units;
        expected.resize(4, 0xAAAA);  // no zero is stored after the units
        EXPECT_EQ(std::u16string(out.begin(), out.end()), expected) << Hex(out.data(), out.size());
    }
    char16_t* none = nullptr;
    AppendUTF16(0x41, none);
    EXPECT_EQ(none, nullptr);
}

// --- IsASCII and the lengths -------------------------------------------------------------

TEST_F(UnicodeTest, IsASCIIFindsAHighByteAtEveryPositionOnEveryPath) {
    for (Path path : AvailablePaths()) {
        SCOPED_TRACE(NameOf(path));
        for (size_t at = 0; at < 140; ++at) {
            for (uint8_t high : {uint8_t{0x80}, uint8_t{0xFF}}) {
                std::vector<uint8_t> bytes(140, 0x7F);
                bytes[at] = high;
                SCOPED_TRACE("high byte at " + std::to_string(at));
                EXPECT_TRUE(unicode_detail::IsASCIIOn(path, bytes.data(), static_cast<int64_t>(at)));
                EXPECT_FALSE(unicode_detail::IsASCIIOn(path, bytes.data(), static_cast<int64_t>(at + 1)));
                EXPECT_FALSE(unicode_detail::IsASCIIOn(path, bytes.data(), 140));
                // the count bounds the scan: a high byte just past it is not read
                std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
                EXPECT_TRUE(unicode_detail::IsASCIIOn(path, exact.data(), static_cast<int64_t>(exact.size())));
            }
        }
    }
    EXPECT_TRUE(IsASCII("\x80", 0));
    EXPECT_TRUE(IsASCII("\x80", -1));
    EXPECT_TRUE(IsASCII(nullptr, 5));
    EXPECT_TRUE(IsASCII(Units("\x00\x7F").data(), 2));
    EXPECT_FALSE(IsASCII("a\xC3\xA9", 3));
}

TEST_F(UnicodeTest, CountUnitsStopsAtTheFirstZeroUnit) {
    EXPECT_EQ(CountUTF16Units(u""), 0u);
    EXPECT_EQ(CountUTF16Units(u"\xD83D\xDE00" "A"), 3u);
    EXPECT_EQ(CountUTF16Units(Units(u"AB\x00" "C").data()), 2u);
    EXPECT_EQ(CountUTF16Units(u"\xFF00\x00FF"), 2u);  // neither byte alone ends the text
    EXPECT_EQ(CountUTF16Units(nullptr), 0u);
    EXPECT_EQ(CountUTF32Units(U""), 0u);
    EXPECT_EQ(CountUTF32Units(U"\U0001F600" "A"), 2u);
    EXPECT_EQ(CountUTF32Units(Units(U"A\x00" "B").data()), 1u);
    EXPECT_EQ(CountUTF32Units(Units(U"\x10000\xFF000000").data()), 2u);
    EXPECT_EQ(CountUTF32Units(nullptr), 0u);
}

// --- NormalizeByteOrder ----------------------------------------------------------------

template <class Unit>
struct OrderCase {
    const char* name;
    std::basic_string_view<Unit> in;   // the units as they lie in memory
    std::basic_string_view<Unit> out;  // the text afterwards
    bool swapped;
};

const OrderCase<char16_t> kOrderCases16[] = {
    {"plain_text", u"AB", u"AB", false},
    {"leading_mark_stripped", u"\xFEFF" "A", u"A", false},
    {"mark_then_reversed_mark_stripped", u"\xFEFF\xFFFE" "A", u"A", false},
    {"mark_only", u"\xFEFF", u"", false},
    {"mark_then_reversed_mark_only", u"\xFEFF\xFFFE", u"", false},
    {"second_mark_stays", u"\xFEFF\xFEFF" "A", u"\xFEFF" "A", false},
    {"reversed_mark_then_mark_is_swapped_order", u"\xFFFE\xFFFE\x4100", u"\xFEFF" "A", true},
    {"mark_in_middle_stays", u"A\xFEFF", u"A\xFEFF", false},
    {"reversed_order_swapped", u"\xFFFE\x4100", u"A", true},
    {"reversed_order_mark_only", u"\xFFFE", u"", true},
    {"reversed_order_then_reversed_mark", u"\xFFFE\xFEFF\x4100", u"A", true},
    {"reversed_order_two_units", u"\xFFFE\x4100\x3DD8\x00DE", u"A\xD83D\xDE00", true},
    {"empty", u"", u"", false},
};

const OrderCase<char32_t> kOrderCases32[] = {
    {"plain_text", U"AB", U"AB", false},
    {"leading_mark_stripped", U"\xFEFF" "A", U"A", false},
    {"mark_then_reversed_mark_stripped", U"\xFEFF\xFFFE" "A", U"A", false},
    {"mark_only", U"\xFEFF", U"", false},
    // 0x0000FFFE is not the 32-bit reversed mark: no swap, but the step over a
    // first U+FFFE takes it, with or without a mark before it
    {"u_fffe_first_is_stepped_over_unswapped", U"\xFFFE" "A", U"A", false},
    {"u_fffe_second_without_mark_stays", U"A\xFFFE", U"A\xFFFE", false},
    {"second_mark_stays", U"\xFEFF\xFEFF" "A", U"\xFEFF" "A", false},
    {"mark_in_middle_stays", U"A\xFEFF", U"A\xFEFF", false},
    {"reversed_order_swapped", U"\xFFFE0000\x41000000", U"A", true},
    {"reversed_order_mark_only", U"\xFFFE0000", U"", true},
    {"reversed_order_then_reversed_mark", U"\xFFFE0000\xFEFF0000\x41000000", U"A", true},
    {"reversed_order_supplementary", U"\xFFFE0000\x00F60100", U"\U0001F600", true},
    {"empty", U"", U"", false},
};

template <class Unit, size_t N>
void CheckNormalizeByteOrder(const OrderCase<Unit> (&cases)[N]) {
    for (const auto& c : cases) {
        for (bool owned : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (owned ? " in own block" : " in foreign memory"));
            const int64_t units = static_cast<int64_t>(c.in.size());
            std::vector<Unit> foreign(c.in.size() + 1, 0);
            void* block = owned ? AllocZeroed((units + 1) * static_cast<int64_t>(sizeof(Unit))) : nullptr;
            Unit* start = owned ? static_cast<Unit*>(block) : foreign.data();
            for (size_t i = 0; i < c.in.size(); ++i) start[i] = c.in[i];
            const Unit* text = start;
            int64_t count = units;
            void* ownBlock = block;
            Lines expectedLines;
            if (c.swapped) expectedLines.push_back("VRX Debug: String is Little Endian. Swap.");
            SwitchLogOn();
            const Lines lines = CaptureDebuggerOutput([&] { NormalizeByteOrder(text, count, ownBlock); });
            EXPECT_EQ(lines, expectedLines);
            ASSERT_EQ(count, static_cast<int64_t>(c.out.size()));
            EXPECT_EQ(Hex(text, c.out.size()), Hex(c.out));
            EXPECT_EQ(text[count], Unit{0}) << "the text stays zero-terminated";
            if (c.swapped) {
                // a new block of count * width + 4 bytes holds the swapped text
                ASSERT_NE(ownBlock, nullptr);
                EXPECT_NE(ownBlock, block);
                EXPECT_EQ(BlockSize(ownBlock), units * static_cast<int64_t>(sizeof(Unit)) + 4);
                const Unit* swappedStart = static_cast<const Unit*>(ownBlock);
                EXPECT_EQ(swappedStart[0], Unit{0xFEFF});
                EXPECT_EQ(text - swappedStart, units - count);
            } else {
                EXPECT_EQ(ownBlock, block);
                EXPECT_EQ(text - start, units - count);
            }
            // when swapped, the old block went back already: ASan would see a second free
            FreeBlock(ownBlock);
        }
    }
}

TEST_F(UnicodeTest, NormalizeByteOrderSwapsReversedTextAndStripsLeadingMarks16) {
    CheckNormalizeByteOrder(kOrderCases16);
}

TEST_F(UnicodeTest, NormalizeByteOrderSwapsReversedTextAndStripsLeadingMarks32) {
    CheckNormalizeByteOrder(kOrderCases32);
}

TEST_F(UnicodeTest, NormalizeByteOrderWithoutMemoryEmptiesTheTextAndReleasesTheBlock) {
    for (bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "own block" : "foreign memory");
        char16_t foreign[] = {0xFFFE, 0x4100, 0};
        void* block = nullptr;
        const char16_t* text = foreign;
        if (owned) {
            block = AllocZeroed(sizeof(foreign));
            std::memcpy(block, foreign, sizeof(foreign));
            text = static_cast<const char16_t*>(block);
        }
        int64_t count = 2;
        void* ownBlock = block;
        SwitchLogOn();
        platform::FailAllocationAfterForTesting(1);
        const Lines lines = CaptureDebuggerOutput([&] { NormalizeByteOrder(text, count, ownBlock); });
        platform::FailAllocationAfterForTesting(0);
        EXPECT_EQ(lines, (Lines{"VRX Debug: String is Little Endian. Swap.", "VRX Debug: Out of memory"}));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(text, kSharedEmptyUTF16);
        EXPECT_EQ(ownBlock, nullptr);  // released: LeakSanitizer reports it otherwise
    }
    char32_t foreign32[] = {0xFFFE0000u, 0x41000000u, 0};
    const char32_t* text32 = foreign32;
    int64_t count32 = 2;
    void* none = nullptr;
    platform::FailAllocationAfterForTesting(1);
    NormalizeByteOrder(text32, count32, none);
    EXPECT_EQ(text32, kSharedEmptyUTF32);
    EXPECT_EQ(count32, 0);
}

TEST_F(UnicodeTest, NormalizeByteOrderLeavesOddInputAlone) {
    char16_t units[] = {0xFEFF, 0x41, 0};
    const void* text = units;
    void* none = nullptr;
    int64_t count = 2;
    NormalizeByteOrder(text, count, 1, none);  // a width it does not know
    EXPECT_EQ(text, units);
    count = -1;
    NormalizeByteOrder(text, count, 2, none);
    EXPECT_EQ(text, units);
    EXPECT_EQ(count, -1);
    const void* missing = nullptr;
    count = 2;
    NormalizeByteOrder(missing, count, 2, none);  // a host that gave no address
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(count, 2);
    // nothing is logged unless the log is on
    char16_t reversed[] = {0xFFFE, 0x4100, 0};
    const char16_t* at = reversed;
    count = 2;
    EXPECT_EQ(CaptureDebuggerOutput([&] { NormalizeByteOrder(at, count, none); }), Lines{});
    EXPECT_EQ(count, 1);
    FreeBlock(none);
}

// --- every path against the plain one, and round trips -----------------------------------

// Random text built from pieces: ASCII runs, sequences of every length, marks,
// and now and then a piece that is not legal, so that long prefixes decode.
std::string RandomUTF8(std::mt19937& random) {
    static const char* const kPieces[] = {
        "abcdefghijklmnopqrstuvwxyz0123", "\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xE6\x97\xA5",
        "\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", " ", "\n",
    };
    static const char* const kBad[] = {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
                                       "\xFF"};
    std::string text;
    const int pieces = static_cast<int>(random() % 60);
    for (int i = 0; i < pieces; ++i) {
        const uint32_t pick = random() % 200;
        if (pick == 0) {
            text += kBad[random() % std::size(kBad)];
        } else {
            text += kPieces[pick % std::size(kPieces)];
        }
    }
    return text;
}

TEST_F(UnicodeTest, FastPathsWriteWhatThePlainPathWritesOnRandomText) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = RandomUTF8(random);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        const auto count = static_cast<uint32_t>(bytes.size());
        std::vector<char16_t> plain16(count + 1, 0xFFFF);
        std::vector<char32_t> plain32(count + 1, 0xFFFFFFFF);
        const uint32_t n16 = unicode_detail::UTF8ToUTF16On(Path::kPlain, bytes.data(), count, plain16.data());
        const uint32_t n32 = unicode_detail::UTF8ToUTF32On(Path::kPlain, bytes.data(), count, plain32.data());
        // the plain decoder's UTF-32 re-encoded is its UTF-16
        ASSERT_EQ(EncodeUTF16(std::u32string_view(plain32.data(), n32)), std::u16string(plain16.data(), n16));
        std::vector<char16_t> units16(plain16.begin(), plain16.begin() + n16);
        units16.push_back(0xD83D);  // unpaired surrogates for UTF16ToUTF32
        units16.insert(units16.begin() + static_cast<ptrdiff_t>(units16.size() / 2), 0xDC00);
        std::vector<char32_t> plainFrom16(units16.size() + 1, 0xFFFFFFFF);
        const uint32_t n16to32 = unicode_detail::UTF16ToUTF32On(
            Path::kPlain, units16.data(), static_cast<uint32_t>(units16.size()), plainFrom16.data());
        std::vector<char32_t> values32(plain32.begin(), plain32.begin() + n32);
        values32.push_back(0xD800 + random() % 0x800);
        values32.insert(values32.begin() + static_cast<ptrdiff_t>(values32.size() / 3), 0x110000 + random());
        std::vector<char16_t> plainFrom32(2 * values32.size() + 1, 0xFFFF);
        const uint64_t n32to16 =
            unicode_detail::UTF32ToUTF16On(Path::kPlain, values32.data(), values32.size(), plainFrom32.data());
        for (Path path : AvailablePaths()) {
            SCOPED_TRACE(std::string(NameOf(path)) + " on " + Hex(bytes.data(), bytes.size()));
            std::vector<char16_t> out16(count + 1, 0xFFFF);
            EXPECT_EQ(unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, out16.data()), n16);
            EXPECT_TRUE(WroteExactly<char16_t>(out16, n16, {plain16.data(), n16}, 0xFFFF));
            std::vector<char32_t> out32(count + 1, 0xFFFFFFFF);
            EXPECT_EQ(unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, out32.data()), n32);
            EXPECT_TRUE(WroteExactly<char32_t>(out32, n32, {plain32.data(), n32}, 0xFFFFFFFF));
            std::vector<char32_t> from16(units16.size() + 1, 0xFFFFFFFF);
            EXPECT_EQ(unicode_detail::UTF16ToUTF32On(path, units16.data(), static_cast<uint32_t>(units16.size()),
                                                     from16.data()),
                      n16to32);
            EXPECT_TRUE(WroteExactly<char32_t>(from16, n16to32, {plainFrom16.data(), n16to32}, 0xFFFFFFFF));
            std::vector<char16_t> from32(2 * values32.size() + 1, 0xFFFF);
            EXPECT_EQ(unicode_detail::UTF32ToUTF16On(path, values32.data(), values32.size(), from32.data()),
                      n32to16);
            EXPECT_TRUE(WroteExactly<char16_t>(from32, n32to16, {plainFrom32.data(), n32to16}, 0xFFFF));
            EXPECT_EQ(unicode_detail::IsASCIIOn(path, bytes.data(), count),
                      unicode_detail::IsASCIIOn(Path::kPlain, bytes.data(), count));
        }
        if (HasFailure()) return;
    }
}

TEST_F(UnicodeTest, ValidTextSurvivesEveryRoundTrip) {
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::u32string codePoints;
        const int length = static_cast<int>(random() % 100);
        for (int i = 0; i < length; ++i) {
            // every plane, weighted towards the ranges real text uses
            static const uint32_t kLimits[] = {0x80, 0x800, 0x10000, 0x110000};
            char32_t c = random() % kLimits[random() % 4];
            if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || c == 0xFFFE) c = 'x';
            codePoints += c;
        }
        const std::string utf8 = EncodeUTF8(codePoints);
        const std::u16string utf16 = EncodeUTF16(codePoints);
        const auto bytes = static_cast<uint32_t>(utf8.size());
        std::vector<char32_t> out32(bytes + 1);
        ASSERT_EQ(UTF8ToUTF32(utf8.data(), bytes, out32.data()), codePoints.size());
        EXPECT_EQ(std::u32string(out32.data()), std::u32string(codePoints.c_str()));
        std::vector<char16_t> out16(bytes + 1);
        ASSERT_EQ(UTF8ToUTF16(utf8.data(), bytes, out16.data()), utf16.size());
        EXPECT_EQ(std::u16string_view(out16.data(), utf16.size()), utf16);
        std::vector<char32_t> back32(utf16.size() + 1);
        ASSERT_EQ(UTF16ToUTF32(utf16.data(), static_cast<uint32_t>(utf16.size()), back32.data()),
                  codePoints.size());
        EXPECT_EQ(std::u32string_view(back32.data(), codePoints.size()), codePoints);
        std::vector<char16_t> back16(2 * codePoints.size() + 1);
        ASSERT_EQ(UTF32ToUTF16(codePoints.data(), codePoints.size(), back16.data()), utf16.size());
        EXPECT_EQ(std::u16string_view(back16.data(), utf16.size()), utf16);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vrx
