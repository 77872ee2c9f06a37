// avx512_utf8_test.cpp - the AVX-512 form's UTF-8 decoders against the plain
// form, where its kernels decide: runs of 32 three-byte sequences, whole
// blocks of 64 bytes (with and without four-byte sequences, with more than 32
// characters), whole ASCII blocks, and the blocks the end of the text or an
// illegal sequence cuts.
//
// Every case converts into destinations of exactly the documented capacity
// (so that AddressSanitizer sees a write past it) pre-filled with 0xFF, from
// sources of exactly their length, and must give the plain form's units,
// count and stored zero, only zeros or the fill past that zero, and the same
// debug line for the stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/debug_log.h"
#include "text/unicode.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"
#include "unit/text/unicode_text.h"

namespace vrx {
namespace {

using unicode_detail::Path;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

std::string Utf8(char32_t c) { return test::EncodeUTF8(std::u32string_view(&c, 1)); }

struct Decoded {
    std::vector<char16_t> utf16;
    std::vector<char32_t> utf32;
    uint32_t units16 = 0;
    uint32_t units32 = 0;
};

// Both decoders of `path` on `bytes`, into exactly the documented capacity filled with 0xFF.
Decoded Decode(Path path, const Bytes& bytes) {
    const auto count = static_cast<uint32_t>(bytes.size());
    Decoded d;
    d.utf16.assign(UTF16CapacityForUTF8(count), 0xFFFF);
    d.utf32.assign(UTF32CapacityForUTF8(count), 0xFFFFFFFF);
    d.units16 = unicode_detail::UTF8ToUTF16On(path, bytes.data(), count, d.utf16.data());
    d.units32 = unicode_detail::UTF8ToUTF32On(path, bytes.data(), count, d.utf32.data());
    return d;
}

// `got` holds `want`'s units and zero, and past the zero only the fill or zeros.
template <class Unit>
bool SameUnits(const std::vector<Unit>& got, uint32_t gotCount, const std::vector<Unit>& want, uint32_t wantCount,
               Unit fill, std::string& why) {
    if (gotCount != wantCount) {
        why = std::to_string(gotCount) + " units for " + std::to_string(wantCount);
        return false;
    }
    for (uint32_t i = 0; i <= wantCount; ++i) {
        if (got[i] != want[i]) {
            why = "unit " + std::to_string(i) + " differs";
            return false;
        }
    }
    for (size_t i = wantCount + 1; i < got.size(); ++i) {
        if (got[i] != fill && got[i] != 0) {
            why = "unit " + std::to_string(i) + " past the zero written";
            return false;
        }
    }
    return true;
}

::testing::AssertionResult SameAsPlain(const Bytes& bytes, const Decoded& plain, const Decoded& avx512) {
    std::string why;
    if (!SameUnits<char16_t>(avx512.utf16, avx512.units16, plain.utf16, plain.units16, 0xFFFF, why)) {
        return ::testing::AssertionFailure() << "UTF-16: " << why << " on " << test::Hex(bytes);
    }
    if (!SameUnits<char32_t>(avx512.utf32, avx512.units32, plain.utf32, plain.units32, 0xFFFFFFFF, why)) {
        return ::testing::AssertionFailure() << "UTF-32: " << why << " on " << test::Hex(bytes);
    }
    return ::testing::AssertionSuccess();
}

class Avx512Utf8Test : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetLibraryState();
        if (!unicode_detail::PathAvailable(Path::kAvx512)) GTEST_SKIP() << "no AVX-512 form on this processor";
    }
    void TearDown() override { test::ResetLibraryState(); }

    // Every text decoded by both forms, the log on: the units of each, and the
    // debug lines of all of them in order (one capture per form, not per text).
    void ExpectSameAsPlain(const std::vector<Bytes>& texts) {
        (void)test::CaptureDebuggerOutput([] { SetDebugging(true); });
        std::vector<Decoded> plain, avx512;
        const Lines plainLines = test::CaptureDebuggerOutput([&] {
            for (const Bytes& bytes : texts) plain.push_back(Decode(Path::kPlain, bytes));
        });
        const Lines avx512Lines = test::CaptureDebuggerOutput([&] {
            for (const Bytes& bytes : texts) avx512.push_back(Decode(Path::kAvx512, bytes));
        });
        SetDebugging(false);
        for (size_t i = 0; i < texts.size(); ++i) {
            ASSERT_TRUE(SameAsPlain(texts[i], plain[i], avx512[i])) << "text " << i;
        }
        EXPECT_EQ(avx512Lines, plainLines);
    }
};

// --- texts ------------------------------------------------------------------------

// Code points of each kind the kernels take apart.
char32_t Cjk(std::mt19937& random) {
    static const char32_t kPunctuation[] = {0x3001, 0x3002, 0xFF0C, 0xFF01, 0xFF1F, 0x300C, 0x300D};
    if (random() % 10 == 0) return kPunctuation[random() % std::size(kPunctuation)];
    return 0x4E00 + random() % 0x5000;
}
char32_t Accented(std::mt19937& random) {
    static const char32_t kLetters[] = {0xE9, 0xE8, 0xE0, 0xF4, 0xFC, 0xDF, 0xF1, 0x153, 0xE7, 0x80, 0x7FF};
    return kLetters[random() % std::size(kLetters)];
}
char32_t Emoji(std::mt19937& random) { return 0x1F300 + random() % 0x700; }

// Text of one kind, about `bytes` long, ending on a character.
std::string Text(const std::string& kind, size_t bytes, std::mt19937& random) {
    std::string text;
    while (text.size() < bytes) {
        if (kind == "cjk") {
            text += random() % 100 == 0 ? "\n" : Utf8(Cjk(random));
        } else if (kind == "latin") {
            text += random() % 10 == 0 ? Utf8(Accented(random)) : std::string(1, static_cast<char>('a' + random() % 26));
            if (random() % 6 == 0) text += ' ';
        } else if (kind == "cyrillic") {
            text += random() % 5 == 0 ? std::string(" ") : Utf8(0x430 + random() % 32);
        } else if (kind == "emoji") {
            switch (random() % 8) {
                case 0: text += ' '; break;
                case 1: text += Utf8(0x200D); break;  // a joiner
                case 2: text += Utf8(0x2764) + Utf8(0xFE0F); break;
                default: text += Utf8(Emoji(random)); break;
            }
        } else if (kind == "dense-four") {
            // ASCII with a four-byte sequence here and there: blocks of more than 32 characters
            text += random() % 9 == 0 ? Utf8(0x10000 + random() % 0x100000) : std::string(1, 'a' + random() % 26);
        } else if (kind == "four") {
            text += Utf8(0x10000 + random() % 0x100000);
        } else if (kind == "edges") {
            static const char32_t kEdges[] = {0x7F,   0x80,   0x7FF,  0x800,   0xFFF,   0x1000,   0xD7FF,
                                              0xE000, 0xFEFE, 0xFF00, 0xFFFD, 0xFFFF,  0x10000, 0x10FFFF,
                                              0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x0,    0x20};
            text += Utf8(kEdges[random() % std::size(kEdges)]);
        } else {  // mixed, a kind a run
            static const char* const kKinds[] = {"cjk", "latin", "cyrillic", "emoji", "four", "edges"};
            text += Text(kKinds[random() % std::size(kKinds)], 1 + random() % 40, random);
        }
    }
    return text;
}

const char* const kKinds[] = {"cjk", "latin", "cyrillic", "emoji", "dense-four", "four", "edges", "mixed"};

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The bytes that refuse a sequence (those of unicode_test.cpp, each of a
// class of its own, and the second bytes around the refused ranges).
const std::string kIllegal[] = {"\x80", "\xBF", "\xC0\x80", "\xC1", "\xF5", "\xFF", "\xE0\x9F", "\xED\xA0",
                                "\xF0\x8F", "\xF4\x90", "\xE2" "a", "\xF0\x9F\x98" "a", "\xE0\x80\x80",
                                "\xED\xBF\xBF", "\xF4\xBF\xBF\xBF", "\xC2" "a", "\xF8\x88\x80\x80\x80"};

// --- the cases --------------------------------------------------------------------

// Long texts of each kind from every start offset (a continuation byte
// first too) to the end, and cut by the end at every length of the first
// blocks.
TEST_F(Avx512Utf8Test, AgreesWithThePlainFormAtEveryOffsetAndLengthOfLongTexts) {
    std::mt19937 random(1);
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const Bytes text = BytesOf(Text(kind, 700, random));
        std::vector<Bytes> texts;
        for (size_t start = 0; start <= 200; ++start) texts.emplace_back(text.begin() + start, text.end());
        for (size_t length = 0; length <= 300; ++length) texts.emplace_back(text.begin(), text.begin() + length);
        // behind ASCII of every length, so that the blocks start at every lane
        for (size_t prefix = 0; prefix <= 70; ++prefix) {
            Bytes shifted(prefix, 'p');
            shifted.insert(shifted.end(), text.begin(), text.end());
            texts.push_back(shifted);
        }
        ExpectSameAsPlain(texts);
        if (HasFailure()) return;
    }
}

// An illegal sequence over each of the first 131 bytes (every lane of two
// blocks and a bit, and of the first run of 32 three-byte sequences and
// the one after it) of a text of each kind, at every ASCII prefix of a few
// lengths.
TEST_F(Avx512Utf8Test, AgreesWithThePlainFormWhereAnIllegalSequenceCutsABlockAtEveryLane) {
    std::mt19937 random(2);
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const std::string text = Text(kind, 400, random);
        for (size_t prefix : {size_t{0}, size_t{2}, size_t{5}}) {
            std::vector<Bytes> texts;
            for (size_t at = 0; at <= 200; ++at) {
                for (const std::string& illegal : kIllegal) {
                    std::string damaged = std::string(prefix, 'p') + text;
                    damaged.replace(prefix + at, illegal.size(), illegal);
                    texts.push_back(BytesOf(damaged));
                }
            }
            ExpectSameAsPlain(texts);
            if (HasFailure()) return;
        }
    }
}

// Runs of three-byte sequences (CJK) with one sequence changed at each of the
// first 70 places: overlong (E0 80-9F), encoded surrogates (ED A0-BF), the
// marks U+FEFF and U+FFFE that are dropped, their neighbours that are not,
// the values around the refused ranges, a two- or four-byte sequence, ASCII,
// a lead or a continuation byte missing.
TEST_F(Avx512Utf8Test, AgreesWithThePlainFormOnRunsOfThreeByteSequencesChangedAtEveryPlace) {
    std::mt19937 random(3);
    std::string run;
    while (run.size() < 420) run += Utf8(0x4E00 + random() % 0x5000);
    const std::string kChanges[] = {"\xE0\x80\x80", "\xE0\x9F\xBF", "\xE0\xA0\x80", "\xED\xA0\x80", "\xED\xBF\xBF",
                                    "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xEF\xBB\xBE",
                                    "\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xC3\xA9", "\xF0\x9F\x98\x80", "a", "\n",
                                    "\xE6\x97", "\x97\xA5", "\xE6\x97\xA5\xA5", "\xE6\xC3\xA5", "\xE6\x97\xC3"};
    std::vector<Bytes> texts;
    for (size_t at = 0; at < 3 * 70; at += 3) {
        for (const std::string& change : kChanges) {
            std::string changed = run;
            changed.replace(at, 3, change);
            texts.push_back(BytesOf(changed));
            // and a run that starts one character later, so that the change falls at each lane of the next run
            texts.push_back(BytesOf("x" + changed));
        }
    }
    ExpectSameAsPlain(texts);
}

// The marks in blocks of every kind: dropped wherever they fall, also as the
// first and the last sequence of a block, and next to four-byte sequences.
TEST_F(Avx512Utf8Test, DropsTheMarksAtEveryPlaceOfEveryKindOfBlock) {
    std::mt19937 random(4);
    std::vector<Bytes> texts;
    for (const char* kind : kKinds) {
        const std::string text = Text(kind, 300, random);
        for (size_t at = 0; at <= 140; ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
            for (const char* mark : {"\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xEF\xBB\xBF\xEF\xBF\xBE"}) {
                texts.push_back(BytesOf(text.substr(0, at) + mark + text.substr(at)));
            }
        }
    }
    ExpectSameAsPlain(texts);
}

// Text that is all four-byte sequences gives two UTF-16 units a sequence:
// the destination's whole capacity but the zero's unit, which must be enough.
TEST_F(Avx512Utf8Test, FillsTheWholeCapacityWithFourByteSequences) {
    std::mt19937 random(5);
    std::vector<Bytes> texts;
    for (size_t characters = 0; characters <= 80; ++characters) {
        std::string text;
        for (size_t i = 0; i < characters; ++i) text += Utf8(0x10000 + random() % 0x100000);
        texts.push_back(BytesOf(text));
        texts.push_back(BytesOf("a" + text));
        texts.push_back(BytesOf("ab" + text + "\xEF\xBB\xBF"));
    }
    ExpectSameAsPlain(texts);
}

// Random texts drawn from pieces of every kind, and damaged: a few bytes
// changed at random, a byte dropped or doubled.
TEST_F(Avx512Utf8Test, AgreesWithThePlainFormOnRandomAndDamagedTexts) {
    std::mt19937 random(6);
    std::vector<Bytes> texts;
    for (int round = 0; round < 1500; ++round) {
        const char* kind = kKinds[random() % std::size(kKinds)];
        Bytes text = BytesOf(Text(kind, random() % 500, random));
        texts.push_back(text);
        if (text.empty()) continue;
        Bytes damaged = text;
        for (int changes = static_cast<int>(random() % 3); changes >= 0; --changes) {
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        }
        texts.push_back(damaged);
        Bytes shortened = text;
        shortened.erase(shortened.begin() + static_cast<ptrdiff_t>(random() % shortened.size()));
        texts.push_back(shortened);
        Bytes doubled = text;
        const size_t at = random() % doubled.size();
        doubled.insert(doubled.begin() + static_cast<ptrdiff_t>(at), doubled[at]);
        texts.push_back(doubled);
        if (texts.size() >= 600) {
            ExpectSameAsPlain(texts);
            if (HasFailure()) return;
            texts.clear();
        }
    }
    ExpectSameAsPlain(texts);
}

// Random bytes from those that start and continue sequences, which every
// check refuses somewhere.
TEST_F(Avx512Utf8Test, AgreesWithThePlainFormOnRandomBytes) {
    std::mt19937 random(7);
    static const uint8_t kAlphabet[] = {'a', ' ', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBB, 0xBF, 0xBE, 0xC2, 0xC3,
                                        0xDF, 0xE0, 0xE6, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xC0, 0xFF, 0x00};
    std::vector<Bytes> texts;
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(random() % 300);
        for (auto& b : bytes) b = kAlphabet[random() % std::size(kAlphabet)];
        texts.push_back(bytes);
    }
    ExpectSameAsPlain(texts);
}

// Whole ASCII blocks, and ASCII texts of every length around them, with one
// byte of 0x80 or above at every place of the first blocks.
TEST_F(Avx512Utf8Test, AgreesWithThePlainFormOnAsciiBlocks) {
    std::vector<Bytes> texts;
    for (size_t length = 0; length <= 300; ++length) {
        Bytes text(length);
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<uint8_t>(' ' + i % 95);
        texts.push_back(text);
    }
    for (size_t at = 0; at < 200; ++at) {
        for (const char* piece : {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\x80", "\xFF"}) {
            std::string text(256, 'a');
            text.replace(at, std::string(piece).size(), piece);
            texts.push_back(BytesOf(text));
        }
    }
    ExpectSameAsPlain(texts);
}

}  // namespace
}  // namespace vrx
