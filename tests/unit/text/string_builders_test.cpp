// string_builders_test.cpp - host strings built from plugin text, on hosts of
// every version path, against the stand-in host.
#include "text/string_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "standin_host_testing.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;

class StringBuildersTest : public test::HostTest {
protected:
    // Searches the names requested, not the calls made, so a false answer shows that a build was
    // refused before its service was even looked up. The list has to start afresh with each
    // StartHost: names left from a 2011.9 round would fail the checks of a 2012.0 round.
    bool Asked(const char* name) const {
        const auto& names = host_->RequestedNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // One entry per string service call the host received: the service, a
    // build's byte count, the code given, and "of none" for a relabel or a
    // conversion that was given no string.
    std::vector<std::string> StringTrail() const {
        std::vector<std::string> trail;
        for (const standin::StringCall& call : host_->StringCalls()) {
            // The two build services are told apart from relabel and conversion because only their
            // entries show a byte count, and only the others are given an existing string that can
            // be none.
            const bool build = call.service == "REALBuildString" || call.service == "REALBuildStringWithEncoding";
            std::string entry = call.service;
            if (build) entry += " " + std::to_string(call.count);
            // REALBuildString takes no encoding, so its entry ends with the count, as in
            // "REALBuildString 796"; the label follows in a separate REALSetStringEncoding entry.
            if (call.service != "REALBuildString") entry += " " + standin::EncodingName(call.encoding);
            if (!build && call.string == nullptr) entry += " of none";
            trail.push_back(entry);
        }
        return trail;
    }
    // Whether any build or relabel handed the host `code`.
    bool HostReceived(HostEncoding code) const {
        // Conversions are left out because their code is the target: a conversion to UTF-8 says
        // nothing about the encoding the text was handed over in.
        for (const standin::StringCall& call : host_->StringCalls())
            if (call.service != "REALConvertString" && call.encoding == code) return true;
        return false;
    }
};

using Trail = std::vector<std::string>;

struct EightBitCase {
    const char* name;
    std::string bytes;
    // The code passed in by the caller.
    HostEncoding in;
    // The code the finished string must carry; the bytes themselves stay the same in both.
    HostEncoding built;
};

// Text with no byte above 0x7F is labelled ASCII whatever eight-bit code came in, and one high
// byte keeps the caller's code: "Hi" in Windows-1252 becomes ASCII, "H\xE9" stays Windows-1252.
// UTF-8 is the exception and keeps its label even for "abc".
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
    // 2011.9 lies just below the boundary and 2012.0 exactly on it, so a comparison that is off by
    // one step shows up here.
    for (double version : {2011.9, 2012.0, 2024.01}) {
        for (const auto& c : kEightBitCases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(version));
            StartHost(version);
            HostString s = REALBuildUnicodeString(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.in);
            EXPECT_TRUE(TakeString(s, c.bytes, c.built));
            // From 2012.0 on, one service builds and labels in a single call. Older hosts need a
            // build followed by a relabel, and neither path may request the services of the other.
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
    // A positive count does not make up for a missing pointer; the null must be caught before any
    // byte is read.
    EXPECT_EQ(REALBuildUnicodeString(nullptr, 3, kEncodingUTF8), nullptr);
    EXPECT_EQ(BuildFromText("", kEncodingUTF8), nullptr);
    EXPECT_EQ(BuildFromText(nullptr, kEncodingUTF8), nullptr);
    // All five calls above must return before the build service is looked up, not merely before it
    // is called.
    EXPECT_FALSE(Asked("REALBuildStringWithEncoding"));
}

TEST_F(StringBuildersTest, RefusesCountsAboveTheHostLimit) {
    StartHost(2024.01);
    // Switched on outside the capture, so that the captured lines hold only what the build itself
    // writes.
    SetDebugging(true);
    // Only four bytes stand behind a claimed count of 2147483648, one more than 0x7FFFFFFF, so the
    // refusal has to come before the text is read.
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
    // The code is reported in decimal: 0x1234 is 4660. The report is a warning only, and the build
    // goes on with the code unchanged.
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Unknown encoding in REALBuildUnicodeString 4660"});
    EXPECT_TRUE(TakeString(s, "ab", 0x1234));
    SetDebugging(false);
    // what the host makes of the code is the host's affair: this one notes it
    EXPECT_EQ(host_->Findings().size(), 1u);
    // Empties the host's record of the finding just counted before the second build adds its own.
    host_->ClearLogs();
    // switched off: the same build writes nothing
    EXPECT_TRUE(CaptureDebuggerOutput([&] { s = REALBuildUnicodeString("ab", 2, 0x1234); }).empty());
    EXPECT_TRUE(TakeString(s, "ab", 0x1234));
    host_->ClearLogs();
}

TEST_F(StringBuildersTest, UTF16BecomesUTF8) {
    // Eight UTF-16 units, because the last character lies above U+FFFF and takes a surrogate pair;
    // the byte count passed below is therefore 16.
    const std::u16string text = u"Gr\u00FC\u00DFe \U0001F600";
    for (double version : {2011.9, 2012.0}) {
        SCOPED_TRACE(version);
        StartHost(version);
        HostString s = REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size() * 2), kEncodingUTF16);
        // The literal is split after \x9F because a hex escape takes every hex digit that follows,
        // and the letter e is one.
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
        // Six bytes are the three units of the text: the count is in bytes, not units.
        EXPECT_EQ(REALBuildUnicodeString(text.data(), 6, kEncodingUTF16), nullptr);
    });
    // The line names the UTF-16 form although the call went in through REALBuildUnicodeString,
    // which shows that the UTF-16 code is dispatched to that form.
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Out of memory in REALBuildUnicodeStringUTF16."});
    SetDebugging(false);
}

TEST_F(StringBuildersTest, UTF32OnEveryVersionPath) {
    // 199 code points above U+FFFF fit the stack scratch area as 398 units;
    // 200 take a block from the heap
    for (size_t count : {size_t{1}, size_t{199}, size_t{200}, size_t{1000}}) {
        // One version for each way of handling UTF-32: build, relabel and convert UTF-16; build
        // labelled UTF-16 and convert; hand over the UTF-32 itself.
        for (double version : {2011.9, 2012.5, 2013.0}) {
            SCOPED_TRACE(std::to_string(count) + " code points on " + std::to_string(version));
            StartHost(version);
            const std::u32string text(count, U'\U0001F600');
            // Each code point of the text takes four bytes in UTF-8, so 1000 of them must come
            // back as 4000 bytes.
            std::string expected;
            for (size_t i = 0; i < count; ++i) expected += "\xF0\x9F\x98\x80";
            HostString s = REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size() * 4), kEncodingUTF32);
            EXPECT_TRUE(TakeString(s, expected, kEncodingUTF8));
            // hosts before 2013 cannot convert UTF-32 and are never handed it
            EXPECT_EQ(HostReceived(kEncodingUTF32), version >= 2013.0);
        }
    }
}

TEST_F(StringBuildersTest, UTF32AtAnyAddressOnHostsBefore2013) {
    // Older hosts get UTF-16 converted here: the units must be read whatever
    // the alignment of the bytes (a counted text starts one byte past its
    // length byte). The sanitizer build fails on a misaligned unit read.
    for (size_t offset : {size_t{1}, size_t{2}, size_t{3}}) {
        for (size_t count : {size_t{1}, size_t{199}, size_t{200}}) {
            SCOPED_TRACE(std::to_string(count) + " code points at offset " + std::to_string(offset));
            StartHost(2012.5);
            const std::u32string text(count, U'\U0001F600');
            // The extra bytes in front push the units off a four-byte boundary. Offsets 1 and 3
            // are odd, while offset 2 would still suit a two-byte read but not a four-byte one.
            std::vector<unsigned char> storage(offset + text.size() * 4);
            // Copied as bytes, since storing through a char32_t pointer at this address would
            // itself be a misaligned access.
            std::memcpy(storage.data() + offset, text.data(), text.size() * 4);
            std::string expected;
            for (size_t i = 0; i < count; ++i) expected += "\xF0\x9F\x98\x80";
            HostString s = REALBuildUnicodeString(storage.data() + offset, static_cast<int64_t>(text.size() * 4),
                                                  kEncodingUTF32);
            EXPECT_TRUE(TakeString(s, expected, kEncodingUTF8));
        }
    }
    // a counted text of two code points, in UTF-32
    StartHost(2012.5);
    // The first byte is the length in bytes, not characters: 8 covers two code points of four
    // bytes each, 0x41 and 0xE9, low byte first. The units thus start at offset 1.
    const unsigned char counted[] = {8, 0x41, 0, 0, 0, 0xE9, 0, 0, 0};
    EXPECT_TRUE(TakeString(BuildFromCountedText(counted, kEncodingUTF32), "A\xC3\xA9", kEncodingUTF8));
}

TEST_F(StringBuildersTest, UTF32ReachesTheHostAsUTF16Before2013) {
    // 199 code points above U+FFFF: 398 UTF-16 units, 796 bytes
    struct Case {
        double version;
        Trail trail;
    };
    // The count cannot tell the two forms apart: 199 code points are 199 * 4 = 796 bytes in UTF-32
    // and 398 * 2 = 796 in UTF-16. Only the encoding name in the trail shows which one the host
    // was given.
    const Case kCases[] = {
        {2011.9, {"REALBuildString 796", "REALSetStringEncoding UTF-16", "REALConvertString UTF-8"}},
        {2012.0, {"REALBuildStringWithEncoding 796 UTF-16", "REALConvertString UTF-8"}},
        {2012.9, {"REALBuildStringWithEncoding 796 UTF-16", "REALConvertString UTF-8"}},
        {2013.0, {"REALBuildStringWithEncoding 796 UTF-32", "REALConvertString UTF-8"}},
        {2024.01, {"REALBuildStringWithEncoding 796 UTF-32", "REALConvertString UTF-8"}},
    };
    const std::u32string text(199, U'\U0001F600');
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) expected += "\xF0\x9F\x98\x80";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        StartHost(c.version);
        HostString s = REALBuildUnicodeString(text.data(), 796, kEncodingUTF32);
        // Read before TakeString, so that the trail is compared with nothing in it but the calls
        // of the build.
        EXPECT_EQ(StringTrail(), c.trail);
        EXPECT_TRUE(TakeString(s, expected, kEncodingUTF8));
    }
}

TEST_F(StringBuildersTest, UTF32BelowTwoHundredCodePointsTakesNoBlock) {
    // every block allocation fails: only the stack scratch area is left
    struct Case {
        double version;
        size_t codePoints;
        // Whether a string is expected although no block can be had.
        bool built;
    };
    const Case kCases[] = {
        {2012.5, 1, true},
        {2012.5, 199, true},
        {2012.5, 200, false},
        {2013.0, 200, true},  // the host converts: no scratch area at all
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.codePoints) + " code points on " + std::to_string(c.version));
        StartHost(c.version);
        const std::u32string text(c.codePoints, U'\U0001F600');
        std::string expected;
        for (size_t i = 0; i < c.codePoints; ++i) expected += "\xF0\x9F\x98\x80";
        // Armed only around the one call, after the text and the expected bytes are made, and
        // switched off before anything is checked.
        platform::FailAllocationAfterForTesting(1);
        HostString s = REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size() * 4), kEncodingUTF32);
        platform::FailAllocationAfterForTesting(0);
        if (c.built) {
            EXPECT_TRUE(TakeString(s, expected, kEncodingUTF8));
        } else {
            EXPECT_EQ(s, nullptr);
            // The scratch block is needed before the host is called, so a failed allocation must
            // leave no string behind in the host.
            EXPECT_TRUE(host_->StringCalls().empty());
        }
    }
}

// The host may build nothing (here: it has no room for more than 4 bytes).
// The count is still handed over whole up to 0x7FFFFFFF, which this host
// refuses without reading a byte, and from 2012 on the conversion to UTF-8
// is asked for even then.
TEST_F(StringBuildersTest, WhenTheHostBuildsNothing) {
    // The same 16 bytes serve every encoding in the table. Read as UTF-32, 12 bytes are three code
    // points, which turn into three UTF-16 units, hence the 6 in the trail of the 2012.5 case.
    const char32_t units[4] = {U'a', U'b', U'c', 0};
    struct Case {
        const char* name;
        double version;
        int64_t count;
        HostEncoding code;
        Trail trail;
        const char* line;  // debug line, or nullptr for none
    };
    // The largest count goes only to paths where the host is handed the caller's bytes directly.
    // UTF-32 before 2013 is converted by the library first, which would read far past these 16
    // bytes, so that case uses a true count.
    const Case kCases[] = {
        {"utf8_largest_count", 2024.01, 0x7FFFFFFF, kEncodingUTF8, {"REALBuildStringWithEncoding 2147483647 UTF-8"},
         nullptr},
        {"utf8_largest_count_old_host", 2011.9, 0x7FFFFFFF, kEncodingUTF8, {"REALBuildString 2147483647"}, nullptr},
        {"utf16_largest_count", 2012.0, 0x7FFFFFFF, kEncodingUTF16,
         {"REALBuildStringWithEncoding 2147483647 UTF-16", "REALConvertString UTF-8 of none"}, nullptr},
        {"utf16", 2012.0, 6, kEncodingUTF16, {"REALBuildStringWithEncoding 6 UTF-16", "REALConvertString UTF-8 of none"},
         nullptr},
        {"utf16_old_host", 2011.9, 6, kEncodingUTF16, {"REALBuildString 6"},
         "VRX Debug: Out of memory in REALBuildUnicodeStringUTF16."},
        {"utf32_largest_count", 2013.0, 0x7FFFFFFF, kEncodingUTF32,
         {"REALBuildStringWithEncoding 2147483647 UTF-32", "REALConvertString UTF-8 of none"}, nullptr},
        {"utf32", 2013.0, 12, kEncodingUTF32, {"REALBuildStringWithEncoding 12 UTF-32", "REALConvertString UTF-8 of none"},
         nullptr},
        {"utf32_as_utf16", 2012.5, 12, kEncodingUTF32,
         {"REALBuildStringWithEncoding 6 UTF-16", "REALConvertString UTF-8 of none"}, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options;
        options.version = c.version;
        // Below the smallest true count in the table, 6 bytes, so each build in it comes back with
        // nothing.
        options.maxStringBytes = 4;
        StartHost(options);
        SetDebugging(true);
        // Starts as a value that is not null, so the null checked below can only have come from
        // the call.
        HostString s = reinterpret_cast<HostString>(uintptr_t{1});
        const auto lines = CaptureDebuggerOutput([&] { s = REALBuildUnicodeString(units, c.count, c.code); });
        SetDebugging(false);
        EXPECT_EQ(s, nullptr);
        // From 2012 on the conversion is still requested with no string, shown as "of none". The
        // old UTF-16 path stops after the failed build, before any relabel, and is the one case
        // that writes a debug line.
        EXPECT_EQ(StringTrail(), c.trail);
        EXPECT_EQ(lines, c.line != nullptr ? Trail{c.line} : Trail{});
    }
}

TEST_F(StringBuildersTest, UnicodeFormsRefuseWhatTheyCannotHandOn) {
    const char32_t units[4] = {U'a', U'b', U'c', 0};
    struct Case {
        const char* name;
        const void* units;
        int64_t byteCount;
    };
    // 0x100000008 would become 8, a plausible count of two code points, if it were cut to 32 bits
    // before the range check. The check must therefore be made on the full 64-bit value.
    const Case kCases[] = {
        {"no_units", nullptr, 8},
        {"zero", units, 0},
        {"minus_one", units, -1},
        {"minus_four", units, -4},
        {"most_negative", units, std::numeric_limits<int64_t>::min()},
        {"one_above_the_largest", units, 0x80000000LL},
        {"wraps_to_a_small_count", units, 0x100000008LL},
        {"most_positive", units, std::numeric_limits<int64_t>::max()},
    };
    for (double version : {2011.9, 2012.5, 2024.01}) {
        // One host serves all the cases of a version, because none of them may reach it; a single
        // stray call would also show in the trail of every case after it.
        StartHost(version);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(version));
            // Both forms are called directly, so each must refuse on its own and cannot lean on
            // the checks in REALBuildUnicodeString.
            EXPECT_EQ(REALBuildUnicodeStringUTF16(c.units, c.byteCount), nullptr);
            EXPECT_EQ(REALBuildUnicodeStringUTF32(c.units, c.byteCount), nullptr);
            EXPECT_EQ(StringTrail(), Trail{});
        }
    }
}

// A failure thrown inside the guarded building steps, after the host built
// the string: the host program receives the matching host exception, the
// result is none, and the string is given back.
TEST_F(StringBuildersTest, FailureInTheBuildingStepsBecomesAHostException) {
    struct Failure {
        const char* name;
        // A plain function pointer, which the lambdas in the table can convert to because they
        // capture nothing.
        void (*fail)();
        const char* className;
        std::string message;
    };
    // The what() texts of bad_alloc and bad_cast differ between standard libraries, so those
    // messages are put together at run time. A thrown integer has no text at all and gets the
    // fixed message.
    const Failure kFailures[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "OutOfMemoryException",
         std::string("Failed to allocate memory: ") + std::bad_alloc().what()},
        {"out_of_range", [] { throw std::out_of_range("index"); }, "OutOfBoundsException",
         "C++ reports range error: index"},
        {"bad_cast", [] { throw std::bad_cast(); }, "IllegalCastException",
         std::string("C++ Illegal Cast Exception: ") + std::bad_cast().what()},
        {"runtime_error", [] { throw std::runtime_error("lost"); }, "RuntimeException", "C++ Exception: lost"},
        {"integer", [] { throw 42; }, "RuntimeException", "Sorry, but there was an unnamed C++ Exception."},
    };
    struct Path {
        const char* name;
        double version;
        HostEncoding code;
        std::string bytes;
    };
    const std::u16string utf16 = u"ab";
    const std::u32string utf32 = U"ab";
    // One entry for each route through the builders, so that the guard is shown to cover each of
    // them. The UTF-16 and UTF-32 texts are kept as raw bytes, 4 and 8 of them for two characters.
    const Path kPaths[] = {
        {"utf8", 2024.01, kEncodingUTF8, "ab"},
        {"relabelled_old_host", 2011.9, kEncodingWindows1252, "ab"},
        {"utf16", 2012.0, kEncodingUTF16, std::string(reinterpret_cast<const char*>(utf16.data()), 4)},
        {"utf16_old_host", 2011.9, kEncodingUTF16, std::string(reinterpret_cast<const char*>(utf16.data()), 4)},
        {"utf32_on_the_stack", 2012.5, kEncodingUTF32, std::string(reinterpret_cast<const char*>(utf32.data()), 8)},
        {"utf32", 2013.0, kEncodingUTF32, std::string(reinterpret_cast<const char*>(utf32.data()), 8)},
    };
    for (const Path& p : kPaths) {
        for (const Failure& f : kFailures) {
            SCOPED_TRACE(std::string(f.name) + " on the " + p.name + " path");
            StartHost(p.version);
            // Armed after the host is up and cleared straight after the build, so that the failure
            // cannot reach another step.
            FailBuildStepsForTesting(f.fail);
            EXPECT_EQ(REALBuildUnicodeString(p.bytes.data(), static_cast<int64_t>(p.bytes.size()), p.code), nullptr);
            FailBuildStepsForTesting(nullptr);
            // Stops the test here if nothing was recorded, since the next line reads the first
            // entry.
            ASSERT_FALSE(host_->StringCalls().empty());
            // The first recorded call is the build itself. Its string must exist, or the ledger
            // check below would prove nothing about giving it back.
            EXPECT_NE(host_->StringCalls()[0].result, nullptr) << "the failure came after the build";
            ASSERT_EQ(host_->Exceptions().size(), 1u);
            EXPECT_EQ(host_->Exceptions()[0].className, f.className);
            EXPECT_EQ(host_->Exceptions()[0].message, f.message);
            EXPECT_EQ(host_->Exceptions()[0].errorNumber, 0);
            EXPECT_TRUE(standin::LedgerIsClean(*host_));
        }
    }
    // the failure came once: the next build hands its string back
    StartHost(2024.01);
    // Not cleared by hand this time: the first build uses the failure up, and the second must
    // succeed with the exception count still at one.
    FailBuildStepsForTesting([] { throw 1; });
    EXPECT_EQ(REALBuildUnicodeString("ab", 2, kEncodingUTF8), nullptr);
    EXPECT_TRUE(TakeString(REALBuildUnicodeString("ab", 2, kEncodingUTF8), "ab", kEncodingUTF8));
    EXPECT_EQ(host_->Exceptions().size(), 1u);
}

TEST_F(StringBuildersTest, UTF32OnOldHostWithoutMemory) {
    StartHost(2012.5);
    SetDebugging(true);
    // These 300 letters need just 300 UTF-16 units, fewer than the 398 that fit on the stack for
    // 199 code points. A block is taken all the same, so the choice rests on the number of code
    // points, with two units allowed for each, and not on the content.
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
    // A bound of 0 means no bound, not an empty text.
    EXPECT_TRUE(TakeString(BuildFromBoundedText("0123456789", kEncodingASCII, 0), "0123456789", kEncodingASCII));
    // The length byte of 3 ends the text before the d; no terminator is looked for.
    const unsigned char counted[] = {3, 'a', 'b', 'c', 'd'};
    EXPECT_TRUE(TakeString(BuildFromCountedText(counted, kEncodingASCII), "abc", kEncodingASCII));
    // The code is spelled from its highest byte down, whatever the byte order of the machine:
    // 0x54, 0x45, 0x58, 0x54 give T, E, X, T.
    EXPECT_TRUE(TakeString(BuildFromFourCharCode(0x54455854), "TEXT", kEncodingASCII));
    // One byte above 0x7F moves the label from ASCII to Mac Roman. The expected text needs its
    // explicit length of 4 because it contains zero bytes.
    EXPECT_TRUE(TakeString(BuildFromFourCharCode(0x80000001), std::string("\x80\x00\x00\x01", 4), kEncodingMacRoman));
    EXPECT_EQ(BuildFromCountedText(nullptr, kEncodingASCII), nullptr);
    EXPECT_EQ(BuildFromBoundedText(nullptr, kEncodingASCII, 5), nullptr);
}

TEST_F(StringBuildersTest, BoundedTextLength) {
    EXPECT_EQ(BoundedTextLength("0123456789", 3), 3);
    EXPECT_EQ(BoundedTextLength("0123456789", 0), 10);
    // The bound is an upper limit only: the terminator at 10 comes before 20 and wins.
    EXPECT_EQ(BoundedTextLength("0123456789", 20), 10);
    EXPECT_EQ(BoundedTextLength("", 0), 0);
}

TEST_F(StringBuildersTest, AsciiWarningOnlyWithTheLogOn) {
    StartHost(2024.01);
    // With the log off the text is built just the same, with its high bytes and its ASCII label
    // untouched; the check reports and never alters or refuses.
    EXPECT_TRUE(CaptureDebuggerOutput([&] {
                    EXPECT_TRUE(TakeString(BuildFromText("caf\xC3\xA9", kEncodingASCII), "caf\xC3\xA9", kEncodingASCII));
                }).empty());
    SetDebugging(true);
    auto lines = CaptureDebuggerOutput([&] {
        EXPECT_TRUE(TakeString(BuildFromText("caf\xC3\xA9", kEncodingASCII), "caf\xC3\xA9", kEncodingASCII));
        EXPECT_TRUE(TakeString(BuildFromText("plain", kEncodingASCII), "plain", kEncodingASCII));
        // The length byte of 2 leaves out the z, so the line shows only x and 0xFF.
        const unsigned char counted[] = {2, 'x', 0xFF, 'z'};
        EXPECT_TRUE(TakeString(BuildFromCountedText(counted, kEncodingASCII), "x\xFF", kEncodingASCII));
        // Only the counted byte is shown, not the two letters after it. The next call passes
        // UTF-8, where high bytes are expected, and writes nothing.
        CheckAsciiText("\xFFqq", 1, kEncodingASCII);
        CheckAsciiText("\xFFqq", 3, kEncodingUTF8);
        // a zero byte does not end what is shown: every byte appears, the zero as \0
        const unsigned char zeroFirst[] = {3, 0, 0xE9, 'a'};
        EXPECT_TRUE(TakeString(BuildFromCountedText(zeroFirst, kEncodingASCII), std::string("\0\xE9" "a", 3),
                               kEncodingASCII));
        CheckAsciiText("ab\0\xFF", 4, kEncodingASCII);
    });
    // Five lines for seven texts: the plain ASCII one and the UTF-8 one stay silent. A zero byte
    // is shown as two characters, a backslash and the digit 0.
    const std::vector<std::string> expected = {"VRX Debug: Error: text is not ascii caf\xC3\xA9",
                                               "VRX Debug: Error: text is not ascii x\xFF",
                                               "VRX Debug: Error: text is not ascii \xFF",
                                               "VRX Debug: Error: text is not ascii \\0\xE9" "a",
                                               "VRX Debug: Error: text is not ascii ab\\0\xFF"};
    EXPECT_EQ(lines, expected);
    SetDebugging(false);
}

}  // namespace
}  // namespace vrx
