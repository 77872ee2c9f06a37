// utf16_utf32_blocks_test.cpp - the vector blocks of UTF16ToUTF32 and
// UTF32ToUTF16 (AVX2: 16 units or values a block, 32 units at a time where
// none is a surrogate; AVX-512: 32 units, 16 values) against the plain form.
//
// Every case runs on each fast path (skipped where the processor lacks it)
// into a destination of exactly the documented capacity, filled with 0xFF,
// at source and destination addresses 0 to 7 bytes past a 64-byte boundary:
// the units, the count, the stored zero and what lies past it (0xFF or zeros
// only) must be the plain form's. The destination ends where the capacity
// ends, so that the sanitizer builds see a store beyond it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "text/unicode.h"
#include "unit/text/unicode_text.h"

namespace vrx {
namespace {

using test::Hex;
using unicode_detail::Path;

// What a converter left in its destination: every unit of the capacity.
template <class Unit>
struct Written {
    uint64_t count = 0;
    std::vector<Unit> units;
};

// Storage of exactly `bytes` bytes from `offset` bytes past a 64-byte
// boundary, the offset's bytes before it belonging to the same block: the
// block ends where the storage ends.
struct Placed {
    explicit Placed(size_t bytes, size_t offset)
        : block(static_cast<uint8_t*>(::operator new(offset + bytes, std::align_val_t{64}))), at(block + offset) {}
    ~Placed() { ::operator delete(block, std::align_val_t{64}); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    uint8_t* block;
    uint8_t* at;
};

// Copies `in` to `sourceOffset` bytes past a 64-byte boundary, runs
// `convert` into `capacity` units of 0xFF at `destinationOffset` bytes past
// one, in storage that ends with the capacity, and copies the units back.
template <class In, class Out, class Convert>
Written<Out> Run(const std::vector<In>& in, size_t sourceOffset, size_t capacity, size_t destinationOffset,
                 Convert convert) {
    const Placed source(in.size() * sizeof(In), sourceOffset);
    if (!in.empty()) std::memcpy(source.at, in.data(), in.size() * sizeof(In));
    const size_t bytes = capacity * sizeof(Out);
    const Placed destination(bytes, destinationOffset);
    std::memset(destination.at, 0xFF, bytes);
    Written<Out> written;
    written.count = convert(reinterpret_cast<const In*>(source.at), static_cast<uint64_t>(in.size()),
                            reinterpret_cast<Out*>(destination.at));
    written.units.resize(capacity);
    std::memcpy(written.units.data(), destination.at, bytes);
    return written;
}

Written<char32_t> RunUTF16ToUTF32(Path path, const std::vector<char16_t>& in, size_t sourceOffset,
                                  size_t destinationOffset) {
    return Run<char16_t, char32_t>(in, sourceOffset, UTF32CapacityForUTF16(in.size()), destinationOffset,
                                   [path](const char16_t* from, uint64_t count, char32_t* to) -> uint64_t {
                                       return unicode_detail::UTF16ToUTF32On(path, from, static_cast<uint32_t>(count), to);
                                   });
}

Written<char16_t> RunUTF32ToUTF16(Path path, const std::vector<char32_t>& in, size_t sourceOffset,
                                  size_t destinationOffset) {
    return Run<char32_t, char16_t>(in, sourceOffset, UTF16CapacityForUTF32(in.size()), destinationOffset,
                                   [path](const char32_t* from, uint64_t count, char16_t* to) -> uint64_t {
                                       return unicode_detail::UTF32ToUTF16On(path, from, count, to);
                                   });
}

// `written` holds what `plain` holds up to its zero, the zero, and past it
// 0xFF or zeros only.
template <class Unit>
::testing::AssertionResult SameAsPlain(const Written<Unit>& plain, const Written<Unit>& written) {
    bool good = written.count == plain.count && written.units.size() == plain.units.size();
    for (size_t i = 0; good && i <= plain.count; ++i) good = written.units[i] == plain.units[i];
    for (size_t i = plain.count + 1; good && i < written.units.size(); ++i) {
        good = written.units[i] == 0 || written.units[i] == static_cast<Unit>(~Unit{0});
    }
    if (good) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "returned " << written.count << ", plain " << plain.count
                                         << "\n  plain:   " << Hex(plain.units) << "\n  written: " << Hex(written.units);
}

// Runs `path` on `in` at the offsets against the plain path.
void ExpectUTF16ToUTF32AsPlain(Path path, const std::vector<char16_t>& in, size_t sourceOffset,
                               size_t destinationOffset) {
    EXPECT_TRUE(SameAsPlain(RunUTF16ToUTF32(Path::kPlain, in, 0, 0),
                            RunUTF16ToUTF32(path, in, sourceOffset, destinationOffset)))
        << "source +" << sourceOffset << ", destination +" << destinationOffset << ", input " << Hex(in);
}

void ExpectUTF32ToUTF16AsPlain(Path path, const std::vector<char32_t>& in, size_t sourceOffset,
                               size_t destinationOffset) {
    EXPECT_TRUE(SameAsPlain(RunUTF32ToUTF16(Path::kPlain, in, 0, 0),
                            RunUTF32ToUTF16(path, in, sourceOffset, destinationOffset)))
        << "source +" << sourceOffset << ", destination +" << destinationOffset << ", input " << Hex(in);
}

// Each case on one path; skipped where the processor lacks it.
class Blocks : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!unicode_detail::PathAvailable(GetParam())) GTEST_SKIP() << "the processor lacks this path";
    }
};

// --- UTF-16 to UTF-32 --------------------------------------------------------------------

// The units the kernels tell apart: BMP units below the surrogates, at and
// above them (0xE000-0xFFFF, which a careless range test takes for
// surrogates), zero, pairs, and surrogates that are no half of a pair.
std::vector<char16_t> Units16(std::mt19937& random, size_t length, unsigned pairShare) {
    std::vector<char16_t> units;
    while (units.size() < length) {
        const unsigned kind = random() % 100;
        if (kind < pairShare) {
            units.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
            units.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
        } else if (kind < pairShare + 4) {
            units.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));  // a high one alone
        } else if (kind < pairShare + 8) {
            units.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));  // a low one alone
        } else if (kind < pairShare + 12) {
            static const char16_t kEdges[] = {0x0000, 0xD7FF, 0xE000, 0xFEFF, 0xFFFE, 0xFFFF, 0xFF0C, 0x3002};
            units.push_back(kEdges[random() % std::size(kEdges)]);
        } else if (kind % 2 == 0) {
            units.push_back(static_cast<char16_t>('a' + random() % 26));
        } else {
            units.push_back(static_cast<char16_t>(0x4E00 + random() % 0x5000));
        }
    }
    units.resize(length);  // a pair may be cut: its high half is then the last unit
    return units;
}

// Texts of every length from 1 to 100 with pairs and lone surrogates
// anywhere, few or many, at every source and destination offset in turn;
// and the lengths around the block sizes at every pair of offsets.
TEST_P(Blocks, UTF16ToUTF32AgreesWithThePlainFormAtEveryLengthAndOffset) {
    std::mt19937 random(16);
    for (unsigned pairShare : {5u, 40u, 88u}) {
        SCOPED_TRACE("pairs " + std::to_string(pairShare) + "%");
        for (size_t length = 1; length <= 100; ++length) {
            ExpectUTF16ToUTF32AsPlain(GetParam(), Units16(random, length, pairShare), length % 8, (length / 8) % 8);
            if (HasFailure()) return;
        }
        for (size_t length : {15, 16, 17, 31, 32, 33, 34, 47, 48, 49, 63, 64, 65, 66, 96, 97}) {
            const std::vector<char16_t> in = Units16(random, length, pairShare);
            for (size_t sourceOffset = 0; sourceOffset < 8; ++sourceOffset) {
                for (size_t destinationOffset = 0; destinationOffset < 8; ++destinationOffset) {
                    ExpectUTF16ToUTF32AsPlain(GetParam(), in, sourceOffset, destinationOffset);
                }
            }
            if (HasFailure()) return;
        }
    }
}

// Every unit a pair: behind a prefix of one unit each pair straddles the
// blocks' ends, its high surrogate in the last lane and its low one first
// in the next block; a lone surrogate at every place of such text; the
// text cut after any unit, so that a high surrogate is the last unit.
TEST_P(Blocks, UTF16ToUTF32PairsCutByTheEndOfEveryBlock) {
    for (size_t prefix = 0; prefix < 2; ++prefix) {
        std::vector<char16_t> text(prefix, u'x');
        for (int k = 0; text.size() < 100; ++k) {
            text.push_back(static_cast<char16_t>(0xD800 + k * 37 % 0x400));
            text.push_back(static_cast<char16_t>(0xDC00 + k * 91 % 0x400));
        }
        for (size_t length = 1; length <= text.size(); ++length) {
            SCOPED_TRACE("prefix " + std::to_string(prefix) + ", length " + std::to_string(length));
            ExpectUTF16ToUTF32AsPlain(GetParam(), std::vector<char16_t>(text.begin(), text.begin() + length), prefix, 3);
            if (HasFailure()) return;
        }
        for (size_t at = 0; at < text.size(); ++at) {
            for (char16_t lone : {u'\xD83D', u'\xDE00', u'\x4E2D'}) {
                SCOPED_TRACE("prefix " + std::to_string(prefix) + ", " + std::to_string(lone) + " at " +
                             std::to_string(at));
                std::vector<char16_t> in = text;
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), lone);
                ExpectUTF16ToUTF32AsPlain(GetParam(), in, 1, 0);
                in.resize(at + 1);  // the placed unit last
                ExpectUTF16ToUTF32AsPlain(GetParam(), in, 2, 5);
                if (HasFailure()) return;
            }
        }
    }
}

// A surrogate of each kind in each lane of the first three 32-unit blocks,
// among units of one kind each, in text that ends in every lane of the
// block after it.
TEST_P(Blocks, UTF16ToUTF32SurrogatesAtEveryLaneAmongSingleUnits) {
    static const std::vector<char16_t> kPlaced[] = {
        {0xD83D, 0xDE00}, {0xD83D}, {0xDE00}, {0xDBFF, 0xDBFF, 0xDFFF}, {0xDFFF, 0xDFFF}, {0xD800, 0x0041},
    };
    for (char16_t filler : {u'a', u'\xFFFF', u'\xE000', u'\x0000'}) {
        for (const auto& placed : kPlaced) {
            for (size_t at = 0; at < 96; ++at) {
                SCOPED_TRACE("filler " + std::to_string(filler) + ", at " + std::to_string(at));
                std::vector<char16_t> in(at, filler);
                in.insert(in.end(), placed.begin(), placed.end());
                in.resize(at + placed.size() + (at * 7) % 33, filler);
                ExpectUTF16ToUTF32AsPlain(GetParam(), in, at % 8, (at / 3) % 8);
                if (HasFailure()) return;
            }
        }
    }
}

// --- UTF-32 to UTF-16 --------------------------------------------------------------------

// Values of every kind the kernels tell apart: BMP ones either side of the
// surrogates, U+FFFF, supplementary ones (some whose low 16 bits look like a
// surrogate, 0xFFFF or zero), surrogate values, and values above U+10FFFF
// (some whose low half is ASCII or a surrogate, or whose top half is all ones).
std::vector<char32_t> Values32(std::mt19937& random, size_t length, unsigned supplementaryShare) {
    static const char32_t kOdd[] = {0xD800,     0xDBFF,     0xDC00,     0xDFFF,     0x110000,   0x11D800,
                                    0x1FFFFF,   0xFFFFFFFF, 0xFFFF0041, 0x8000D800, 0x0001D800, 0x0010DFFF,
                                    0x0001FFFF, 0x00020000, 0x0010FFFF, 0x00010000, 0xFFFF,     0xFEFF,
                                    0xE000,     0xD7FF,     0x0000,     0x7FFFFFFF};
    std::vector<char32_t> values;
    while (values.size() < length) {
        const unsigned kind = random() % 100;
        if (kind < supplementaryShare) {
            values.push_back(static_cast<char32_t>(0x10000 + random() % 0x100000));
        } else if (kind < supplementaryShare + 8) {
            values.push_back(kOdd[random() % std::size(kOdd)]);
        } else if (kind % 2 == 0) {
            values.push_back(static_cast<char32_t>('a' + random() % 26));
        } else {
            values.push_back(static_cast<char32_t>(0x4E00 + random() % 0x5000));
        }
    }
    return values;
}

TEST_P(Blocks, UTF32ToUTF16AgreesWithThePlainFormAtEveryLengthAndOffset) {
    std::mt19937 random(32);
    for (unsigned supplementaryShare : {5u, 50u, 92u}) {
        SCOPED_TRACE("supplementary " + std::to_string(supplementaryShare) + "%");
        for (size_t length = 1; length <= 100; ++length) {
            ExpectUTF32ToUTF16AsPlain(GetParam(), Values32(random, length, supplementaryShare), length % 8, (length / 8) % 8);
            if (HasFailure()) return;
        }
        for (size_t length : {7, 8, 9, 15, 16, 17, 31, 32, 33, 48, 49, 64, 65}) {
            const std::vector<char32_t> in = Values32(random, length, supplementaryShare);
            for (size_t sourceOffset = 0; sourceOffset < 8; ++sourceOffset) {
                for (size_t destinationOffset = 0; destinationOffset < 8; ++destinationOffset) {
                    ExpectUTF32ToUTF16AsPlain(GetParam(), in, sourceOffset, destinationOffset);
                }
            }
            if (HasFailure()) return;
        }
    }
}

// Each value that needs a decision, in each lane of the first three 16-value
// blocks, among BMP values, among supplementary ones (every unit stored is a
// pair's, so the destination fills to its last unit) and among both; the
// text ends in every lane of the block after it.
TEST_P(Blocks, UTF32ToUTF16EveryKindOfValueAtEveryLane) {
    static const char32_t kPlaced[] = {0xD800,     0xDFFF,   0x110000, 0xFFFFFFFF, 0x8000D800, 0x0001D800,
                                       0x0010DFFF, 0x1FFFF,  0x10FFFF, 0x10000,    0xFFFF,     0xE000};
    static const std::vector<char32_t> kFillers[] = {{U'a'}, {0x1F600}, {0xFF0C, 0x10437}, {0x1D800}};
    for (const auto& filler : kFillers) {
        for (char32_t value : kPlaced) {
            for (size_t at = 0; at < 48; ++at) {
                SCOPED_TRACE("value " + std::to_string(value) + ", at " + std::to_string(at));
                std::vector<char32_t> in;
                const size_t length = at + 1 + (at * 5) % 17;
                while (in.size() < length) in.insert(in.end(), filler.begin(), filler.end());
                in.resize(length);
                in[at] = value;
                ExpectUTF32ToUTF16AsPlain(GetParam(), in, at % 8, (at / 2) % 8);
                if (HasFailure()) return;
            }
        }
    }
}

// Long texts of each mix, so that blocks of every kind follow one another.
TEST_P(Blocks, BothDirectionsAgreeOnLongTextsOfEachMix) {
    std::mt19937 random(3216);
    for (unsigned share : {0u, 2u, 30u, 66u, 100u}) {
        SCOPED_TRACE("supplementary " + std::to_string(share) + "%");
        for (int round = 0; round < 20; ++round) {
            ExpectUTF32ToUTF16AsPlain(GetParam(), Values32(random, 200 + random() % 500, share), round % 8, (round / 2) % 8);
            ExpectUTF16ToUTF32AsPlain(GetParam(), Units16(random, 200 + random() % 500, share * 9 / 10), (round / 3) % 8, round % 8);
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Blocks,
                         ::testing::Values(Path::kWord, Path::kSse2, Path::kSsse3, Path::kAvx2, Path::kAvx512),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             switch (info.param) {
                                 case Path::kWord: return "word";
                                 case Path::kSse2: return "sse2";
                                 case Path::kSsse3: return "ssse3";
                                 case Path::kAvx2: return "avx2";
                                 case Path::kAvx512: return "avx512";
                                 default: return "plain";
                             }
                         });

}  // namespace
}  // namespace vrx
