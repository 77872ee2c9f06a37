// string_builders_test.cpp - host strings built from plugin text, on hosts of
// every version path, against the stand-in host.
#include "text/string_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;

class StringBuildersTest : public test::HostTest {
protected:
    bool Asked(const char* name) const {
        const auto& names = host_->RequestedNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

struct EightBitCase {
    const char* name;
    std::string bytes;
    HostEncoding in;
    HostEncoding built;
};

const EightBitCase kEightBitCases[] = {
    {"ascii_windows_1252", "Hi", kEncodingWindows1252, kEncodingASCII},
    {"high_byte_windows_1252", "H\xE9", kEncodingWindows1252, kEncodingWindows1252},
    {"ascii_latin1", "abc", kEncodingISOLatin1, kEncodingASCII},
    {"ascii_mac_roman", "abc", kEncodingMacRoman, kEncodingASCII},
    {"high_byte_mac_roman", "\x8E", kEncodingMacRoman, kEncodingMacRoman},
    {"ascii_unspecified", "abc", kEncodingUnspecified, kEncodingASCII},
    {"utf8_never_relabelled", "abc", kEncodingUTF8, kEncodingUTF8},
    {"utf8_text", "caf\xC3\xA9", kEncodingUTF8, kEncodingUTF8},
    {"ascii", "abc", kEncodingASCII, kEncodingASCII},
};

TEST_F(StringBuildersTest, EightBitTextOnEveryVersionPath) {
    for (double version : {2011.9, 2012.0, 2024.01}) {
        for (const auto& c : kEightBitCases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(version));
            StartHost(version);
            HostString s = REALBuildUnicodeString(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.in);
            EXPECT_TRUE(TakeString(s, c.bytes, c.built));
            const bool oneCall = version >= 2012.0;
            EXPECT_EQ(Asked("REALBuildStringWithEncoding"), oneCall);
            EXPECT_EQ(Asked("REALBuildString"), !oneCall);
            EXPECT_EQ(Asked("REALSetStringEncoding"), !oneCall);
        }
    }
}

TEST_F(StringBuildersTest, NothingToBuildAsksNothing) {
    StartHost(2024.01);
    const char text[] = "abc";
    EXPECT_EQ(REALBuildUnicodeString(text, 0, kEncodingUTF8), nullptr);
    EXPECT_EQ(REALBuildUnicodeString(text, -1, kEncodingUTF8), nullptr);
    EXPECT_EQ(REALBuildUnicodeString(nullptr, 3, kEncodingUTF8), nullptr);
    EXPECT_EQ(BuildFromText("", kEncodingUTF8), nullptr);
    EXPECT_EQ(BuildFromText(nullptr, kEncodingUTF8), nullptr);
    EXPECT_FALSE(Asked("REALBuildStringWithEncoding"));
}

TEST_F(StringBuildersTest, RefusesCountsAboveTheHostLimit) {
    StartHost(2024.01);
    SetDebugging(true);
    const char text[] = "abc";
    std::vector<std::string> lines = CaptureDebuggerOutput(
        [&] { EXPECT_EQ(REALBuildUnicodeString(text, 0x80000000LL, kEncodingUTF8), nullptr); });
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Count too big for REALBuildUnicodeString."});
    EXPECT_FALSE(Asked("REALBuildStringWithEncoding"));
    SetDebugging(false);
}

TEST_F(StringBuildersTest, UnknownEncodingIsReportedAndPassedOn) {
    StartHost(2024.01);
    SetDebugging(true);
    HostString s = nullptr;
    const auto lines = CaptureDebuggerOutput([&] { s = REALBuildUnicodeString("ab", 2, 0x1234); });
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Unknown encoding in REALBuildUnicodeString 4660"});
    EXPECT_TRUE(TakeString(s, "ab", 0x1234));
    SetDebugging(false);
    // what the host makes of the code is the host's affair: this one notes it
    EXPECT_EQ(host_->Findings().size(), 1u);
    host_->ClearLogs();
    // switched off: the same build writes nothing
    EXPECT_TRUE(CaptureDebuggerOutput([&] { s = REALBuildUnicodeString("ab", 2, 0x1234); }).empty());
    EXPECT_TRUE(TakeString(s, "ab", 0x1234));
    host_->ClearLogs();
}

TEST_F(StringBuildersTest, UTF16BecomesUTF8) {
    const std::u16string text = u"Gr\u00FC\u00DFe \U0001F600";
    for (double version : {2011.9, 2012.0}) {
        SCOPED_TRACE(version);
        StartHost(version);
        HostString s = REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size() * 2), kEncodingUTF16);
        EXPECT_TRUE(TakeString(s, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", kEncodingUTF8));
        EXPECT_TRUE(Asked("REALConvertString"));
    }
    StartHost(2024.01);
    EXPECT_TRUE(TakeString(BuildFromUTF16Text(u"\u00E9t\u00E9"), "\xC3\xA9t\xC3\xA9", kEncodingUTF8));
    EXPECT_EQ(BuildFromUTF16Text(u""), nullptr);
}

TEST_F(StringBuildersTest, UTF16OnOldHostWithoutMemory) {
    StartHost(2011.9, {"REALBuildString"});
    SetDebugging(true);
    const std::u16string text = u"abc";
    const auto lines = CaptureDebuggerOutput([&] {
        EXPECT_EQ(REALBuildUnicodeString(text.data(), 6, kEncodingUTF16), nullptr);
    });
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Out of memory in REALBuildUnicodeStringUTF16."});
    SetDebugging(false);
}

TEST_F(StringBuildersTest, UTF32OnEveryVersionPath) {
    // 199 code points above U+FFFF fit the stack scratch area as 398 units;
    // 200 take a block from the heap
    for (size_t count : {size_t{1}, size_t{199}, size_t{200}, size_t{1000}}) {
        for (double version : {2011.9, 2012.5, 2013.0}) {
            SCOPED_TRACE(std::to_string(count) + " code points on " + std::to_string(version));
            StartHost(version);
            const std::u32string text(count, U'\U0001F600');
            std::string expected;
            for (size_t i = 0; i < count; ++i) expected += "\xF0\x9F\x98\x80";
            HostString s = REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size() * 4), kEncodingUTF32);
            EXPECT_TRUE(TakeString(s, expected, kEncodingUTF8));
        }
    }
}

TEST_F(StringBuildersTest, UTF32OnOldHostWithoutMemory) {
    StartHost(2012.5);
    SetDebugging(true);
    const std::u32string text(300, U'a');
    const auto lines = CaptureDebuggerOutput([&] {
        platform::FailAllocationAfterForTesting(1);
        EXPECT_EQ(REALBuildUnicodeString(text.data(), 1200, kEncodingUTF32), nullptr);
        platform::FailAllocationAfterForTesting(0);
    });
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Out of memory in REALBuildUnicodeStringUTF32."});
    SetDebugging(false);
}

TEST_F(StringBuildersTest, FrontEnds) {
    StartHost(2024.01);
    EXPECT_TRUE(TakeString(BuildFromText("hello", kEncodingUTF8), "hello", kEncodingUTF8));
    EXPECT_TRUE(TakeString(BuildFromBoundedText("0123456789", kEncodingASCII, 3), "012", kEncodingASCII));
    EXPECT_TRUE(TakeString(BuildFromBoundedText("0123456789", kEncodingASCII, 0), "0123456789", kEncodingASCII));
    const unsigned char counted[] = {3, 'a', 'b', 'c', 'd'};
    EXPECT_TRUE(TakeString(BuildFromCountedText(counted, kEncodingASCII), "abc", kEncodingASCII));
    EXPECT_TRUE(TakeString(BuildFromFourCharCode(0x54455854), "TEXT", kEncodingASCII));
    EXPECT_TRUE(TakeString(BuildFromFourCharCode(0x80000001), std::string("\x80\x00\x00\x01", 4), kEncodingMacRoman));
    EXPECT_EQ(BuildFromCountedText(nullptr, kEncodingASCII), nullptr);
    EXPECT_EQ(BuildFromBoundedText(nullptr, kEncodingASCII, 5), nullptr);
}

TEST_F(StringBuildersTest, BoundedTextLength) {
    EXPECT_EQ(BoundedTextLength("0123456789", 3), 3);
    EXPECT_EQ(BoundedTextLength("0123456789", 0), 10);
    EXPECT_EQ(BoundedTextLength("0123456789", 20), 10);
    EXPECT_EQ(BoundedTextLength("", 0), 0);
}

TEST_F(StringBuildersTest, AsciiWarningOnlyWithTheLogOn) {
    StartHost(2024.01);
    EXPECT_TRUE(CaptureDebuggerOutput([&] {
                    EXPECT_TRUE(TakeString(BuildFromText("caf\xC3\xA9", kEncodingASCII), "caf\xC3\xA9", kEncodingASCII));
                }).empty());
    SetDebugging(true);
    auto lines = CaptureDebuggerOutput([&] {
        EXPECT_TRUE(TakeString(BuildFromText("caf\xC3\xA9", kEncodingASCII), "caf\xC3\xA9", kEncodingASCII));
        EXPECT_TRUE(TakeString(BuildFromText("plain", kEncodingASCII), "plain", kEncodingASCII));
        const unsigned char counted[] = {2, 'x', 0xFF, 'z'};
        EXPECT_TRUE(TakeString(BuildFromCountedText(counted, kEncodingASCII), "x\xFF", kEncodingASCII));
        CheckAsciiText("\xFFqq", 1, kEncodingASCII);
        CheckAsciiText("\xFFqq", 3, kEncodingUTF8);
    });
    const std::vector<std::string> expected = {"VRX Debug: Error: text is not ascii caf\xC3\xA9",
                                               "VRX Debug: Error: text is not ascii x\xFF",
                                               "VRX Debug: Error: text is not ascii \xFF"};
    EXPECT_EQ(lines, expected);
    SetDebugging(false);
}

}  // namespace
}  // namespace vrx
