// widen_test.cpp - bytes widened into units, one per byte, zero-extended.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace vrx {
namespace {

// Every byte value, at every length around the 16-byte steps, from a source
// at an odd address; nothing is written past the last unit.
template <class Unit>
void CheckWidening() {
    for (size_t count : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{256}, size_t{300}}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> storage(count + 1);
        for (size_t i = 0; i < count; ++i) storage[i + 1] = static_cast<uint8_t>(0xFF - i);
        std::vector<Unit> out(count + 2, static_cast<Unit>(0xFFFF));
        WidenBytes(storage.data() + 1, count, out.data());
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], static_cast<Unit>(static_cast<uint8_t>(0xFF - i))) << i;
        EXPECT_EQ(out[count], static_cast<Unit>(0xFFFF));
        EXPECT_EQ(out[count + 1], static_cast<Unit>(0xFFFF));
    }
}

TEST(WidenBytes, EveryByteBecomesOneUnit) {
    CheckWidening<char16_t>();
    CheckWidening<char32_t>();
}

TEST(WidenBytes, NothingForAMissingAddress) {
    char16_t out[2] = {u'x', u'y'};
    WidenBytes(nullptr, 2, out);
    EXPECT_EQ(out[0], u'x');
    const uint8_t bytes[2] = {'a', 'b'};
    WidenBytes(bytes, 2, static_cast<char16_t*>(nullptr));
}

}  // namespace
}  // namespace vrx

namespace vrx {
namespace {

TEST(WidenAsciiBytes, StopsAtTheFirstByteThatIsNotAscii) {
    // the first byte of 0x80 or above at every place around the 16-byte steps
    for (size_t count : {size_t{1}, size_t{16}, size_t{40}}) {
        for (size_t high = 0; high <= count; ++high) {
            SCOPED_TRACE(std::to_string(count) + " bytes, the high one at " + std::to_string(high));
            std::vector<uint8_t> bytes(count, 'a');
            if (high < count) bytes[high] = 0x80;
            std::vector<char16_t> out(count + 1, u'\xFFFF');
            EXPECT_EQ(WidenAsciiBytes(bytes.data(), count, out.data()), high == count);
            if (high == count) {
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], u'a');
                EXPECT_EQ(out[count], u'\xFFFF');
            }
            std::vector<char32_t> wide(count + 1, U'\xFFFF');
            EXPECT_EQ(WidenAsciiBytes(bytes.data(), count, wide.data()), high == count);
        }
    }
    char16_t none[1] = {u'x'};
    EXPECT_TRUE(WidenAsciiBytes(nullptr, 3, none));
    const uint8_t ab[2] = {'a', 'b'};
    EXPECT_FALSE(WidenAsciiBytes(ab, 2, static_cast<char16_t*>(nullptr)));
    EXPECT_TRUE(WidenAsciiBytes(ab, 0, static_cast<char16_t*>(nullptr)));
}

}  // namespace
}  // namespace vrx
