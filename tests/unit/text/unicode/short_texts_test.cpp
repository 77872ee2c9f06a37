// short_texts_test.cpp - the public UTF-8 decoders on short texts, where
// they choose their way by the length of the text (and, on AVX-512, take the
// short-text kernel up to 1024 bytes): against the plain form at every length
// around the lengths where a choice or a step changes, with a piece that is
// not ASCII, or not legal, at every place; from sources and into destinations
// of exactly the room the contract asks for (count + 1 units), at every
// offset, so that AddressSanitizer sees any read or write past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/debug_log.h"
#include "text/unicode.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"
#include "unit/text/unicode_text.h"

namespace vrx {
namespace {

using test::AsciiRun;
using test::CaptureDebuggerOutput;
using test::Hex;
using unicode_detail::Path;
using Lines = std::vector<std::string>;

// `bytes` bytes at `offset` bytes past a 64-byte boundary, the end of the
// allocation right after them.
class ExactBuffer {
public:
    ExactBuffer(size_t offset, size_t bytes)
        : offset_(offset),
          base_(static_cast<uint8_t*>(::operator new(offset + bytes + (offset + bytes == 0), std::align_val_t{64}))) {}
    ~ExactBuffer() { ::operator delete(base_, std::align_val_t{64}); }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    uint8_t* data() { return base_ + offset_; }

private:
    size_t offset_;
    uint8_t* base_;
};

template <class Unit>
uint32_t DecodePublic(const uint8_t* source, uint32_t count, Unit* destination) {
    if constexpr (sizeof(Unit) == 2) {
        return UTF8ToUTF16(source, count, destination);
    } else {
        return UTF8ToUTF32(source, count, destination);
    }
}

template <class Unit>
uint32_t DecodePlain(const uint8_t* source, uint32_t count, Unit* destination) {
    if constexpr (sizeof(Unit) == 2) {
        return unicode_detail::UTF8ToUTF16On(Path::kPlain, source, count, destination);
    } else {
        return unicode_detail::UTF8ToUTF32On(Path::kPlain, source, count, destination);
    }
}

// What a decoder gave: the count it returned and the count + 1 units of
// its destination.
template <class Unit>
struct Decoded {
    uint32_t count;
    std::vector<Unit> units;
};

template <class Unit>
Decoded<Unit> RunPlain(std::string_view text) {
    const auto count = static_cast<uint32_t>(text.size());
    Decoded<Unit> plain{0, std::vector<Unit>(count + 1)};
    plain.count = DecodePlain(reinterpret_cast<const uint8_t*>(text.data()), count, plain.units.data());
    return plain;
}

// The public decoder on `text` read from `sourceOffset` bytes past a 64-byte
// boundary, into count + 1 units filled with 0xFF bytes at
// `destinationOffset` bytes past one.
template <class Unit>
Decoded<Unit> RunPublic(std::string_view text, size_t sourceOffset, size_t destinationOffset) {
    const auto count = static_cast<uint32_t>(text.size());
    ExactBuffer source(sourceOffset, count);
    if (count != 0) std::memcpy(source.data(), text.data(), count);
    ExactBuffer destination(destinationOffset, (count + 1) * sizeof(Unit));
    std::memset(destination.data(), 0xFF, (count + 1) * sizeof(Unit));
    Decoded<Unit> got{0, std::vector<Unit>(count + 1)};
    got.count = DecodePublic(source.data(), count, reinterpret_cast<Unit*>(destination.data()));
    std::memcpy(got.units.data(), destination.data(), (count + 1) * sizeof(Unit));
    return got;
}

// The plain form's count and units, then the zero, then in every unit left
// either the fill or a zero.
template <class Unit>
::testing::AssertionResult SameAsPlain(const Decoded<Unit>& got, const Decoded<Unit>& plain) {
    const uint32_t n = plain.count;
    Unit fill;
    std::memset(&fill, 0xFF, sizeof(fill));
    bool good = got.count == n && std::equal(plain.units.begin(), plain.units.begin() + n, got.units.begin()) &&
                got.units[n] == 0;
    for (size_t i = n + 1; good && i < got.units.size(); ++i) good = got.units[i] == 0 || got.units[i] == fill;
    if (good) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sizeof(Unit) * 8 << "-bit units: returned " << got.count << ", expected "
                                         << n << "\n  expected: "
                                         << Hex(std::vector<Unit>(plain.units.begin(), plain.units.begin() + n))
                                         << "0000..\n  written:  " << Hex(got.units);
}

// Both public decoders against the plain form.
::testing::AssertionResult BothDecodeAsPlain(std::string_view text, size_t sourceOffset, size_t destinationOffset) {
    auto result = SameAsPlain(RunPublic<char16_t>(text, sourceOffset, destinationOffset), RunPlain<char16_t>(text));
    if (result) {
        result = SameAsPlain(RunPublic<char32_t>(text, sourceOffset, destinationOffset), RunPlain<char32_t>(text));
    }
    return result;
}

// Two-, three- and four-byte sequences among ASCII, cut to `length` bytes
// (which may cut the last sequence).
std::string MixedRun(size_t length) {
    static const std::string_view kCycle = "na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!\xD0\x96";
    std::string run;
    while (run.size() < length) run += kCycle;
    run.resize(length);
    return run;
}

struct Piece {
    const char* name;
    std::string_view bytes;
};

const Piece kPieces[] = {
    {"U+00E9 two bytes", "\xC3\xA9"},
    {"U+65E5 three bytes", "\xE6\x97\xA5"},
    {"U+1F600 four bytes", "\xF0\x9F\x98\x80"},
    {"U+FEFF dropped", "\xEF\xBB\xBF"},
    {"U+FFFE dropped", "\xEF\xBF\xBE"},
    {"byte 0xFF", "\xFF"},
    {"stray continuation", "\x80"},
    {"two-byte lead cut short", "\xC3"},
    {"three-byte lead cut short", "\xE6\x97"},
    {"four-byte lead cut short", "\xF0\x9F\x98"},
    {"overlong two bytes", "\xC1\xBF"},
    {"overlong three bytes", "\xE0\x9F\xBF"},
    {"encoded surrogate", "\xED\xA0\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
};

class ShortTextsTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetLibraryState(); }
    void TearDown() override { test::ResetLibraryState(); }
};

// Every length to 300 (each step of 4 to 64 bytes, each block and the
// 256-byte end of the SSE2 way) and those around 1024, where the AVX-512
// short way ends: all ASCII, and all mixed.
std::vector<size_t> Lengths() {
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (size_t length = 1016; length <= 1032; ++length) lengths.push_back(length);
    return lengths;
}

TEST_F(ShortTextsTest, PublicDecodersAgreeWithThePlainFormAtEveryLength) {
    for (const size_t length : Lengths()) {
        for (const bool ascii : {true, false}) {
            const std::string text = ascii ? AsciiRun(length) : MixedRun(length);
            SCOPED_TRACE((ascii ? "ascii, " : "mixed, ") + std::to_string(length) + " bytes");
            ASSERT_TRUE(BothDecodeAsPlain(text, 0, 0));
        }
    }
}

// A piece that is not ASCII, or not legal, at every place of every length
// (past 128 bytes, around each 64-byte block and the end), within ASCII and
// within mixed text, the piece perhaps cut by the end of the text: the plain
// form's units, and with the log on its lines.
TEST_F(ShortTextsTest, PublicDecodersAgreeWithThePlainFormWithAPieceAtEveryPlace) {
    for (const Piece& piece : kPieces) {
        for (const size_t length : Lengths()) {
            for (const bool ascii : {true, false}) {
                std::vector<std::string> texts;
                for (size_t at = 0; at < length; ++at) {
                    if (length > 128 && at % 64 > 4 && at % 64 < 60 && at + 8 < length) continue;
                    std::string text = ascii ? AsciiRun(length) : MixedRun(length);
                    text.replace(at, std::min(piece.bytes.size(), length - at), piece.bytes);
                    text.resize(length);
                    texts.push_back(std::move(text));
                }
                std::vector<Decoded<char16_t>> plain16, got16;
                std::vector<Decoded<char32_t>> plain32, got32;
                const auto runPlain = [&] {
                    for (const std::string& text : texts) {
                        plain16.push_back(RunPlain<char16_t>(text));
                        plain32.push_back(RunPlain<char32_t>(text));
                    }
                };
                const auto runPublic = [&] {
                    for (const std::string& text : texts) {
                        got16.push_back(RunPublic<char16_t>(text, 0, 0));
                        got32.push_back(RunPublic<char32_t>(text, 0, 0));
                    }
                };
                SCOPED_TRACE(std::string(piece.name) + " in " + std::to_string(length) +
                             (ascii ? " ascii bytes" : " mixed bytes"));
                // the lines where the ways differ most: one block, two, and the end of the short way
                if (length <= 130 || length > 300) {
                    const auto logged = [](const auto& run) {
                        return CaptureDebuggerOutput([&] {
                            SetDebugging(true);
                            run();
                            SetDebugging(false);
                        });
                    };
                    EXPECT_EQ(logged(runPublic), logged(runPlain));
                } else {
                    runPlain();
                    runPublic();
                }
                for (size_t k = 0; k < texts.size(); ++k) {
                    SCOPED_TRACE("text " + std::to_string(k));
                    ASSERT_TRUE(SameAsPlain(got16[k], plain16[k]));
                    ASSERT_TRUE(SameAsPlain(got32[k], plain32[k]));
                }
                if (HasFailure()) return;
            }
        }
    }
}

// Sources at every offset from a 64-byte boundary into destinations at
// every offset from a unit's width (and, from three of the sources, at
// every byte offset from a 64-byte boundary), for texts of each length
// where a step or a choice changes: all ASCII, mixed, and with an illegal
// byte or a cut sequence at the end.
TEST_F(ShortTextsTest, PublicDecodersAgreeWithThePlainFormAtEverySourceAndDestinationOffset) {
    const size_t kLengths[] = {1,  2,  3,  4,   5,   7,   8,   9,   15,  16,   17,   31,  32,
                               33, 63, 64, 65,  127, 128, 129, 255, 256, 1023, 1024, 1025};
    for (const size_t length : kLengths) {
        std::vector<std::string> texts = {AsciiRun(length), MixedRun(length)};
        std::string illegal = AsciiRun(length);
        illegal.back() = '\xFF';
        texts.push_back(illegal);
        std::string cut = MixedRun(length);
        cut.back() = '\xF0';
        texts.push_back(cut);
        for (size_t k = 0; k < texts.size(); ++k) {
            for (size_t sourceOffset = 0; sourceOffset < 64; ++sourceOffset) {
                const bool everyLine = sourceOffset == 0 || sourceOffset == 1 || sourceOffset == 63;
                for (size_t destinationOffset = 0; destinationOffset < (everyLine ? 64 : 8); ++destinationOffset) {
                    SCOPED_TRACE("text " + std::to_string(k) + " of " + std::to_string(length) + " bytes, source at " +
                                 std::to_string(sourceOffset) + ", destination at " +
                                 std::to_string(destinationOffset));
                    ASSERT_TRUE(BothDecodeAsPlain(texts[k], sourceOffset, destinationOffset));
                }
            }
        }
    }
}

}  // namespace
}  // namespace vrx
