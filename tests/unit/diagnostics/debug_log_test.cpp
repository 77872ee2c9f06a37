// debug_log_test.cpp - the debug switch, the line formats and the debug file.
#include "diagnostics/debug_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/plugin.h"
#include "standin_host.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vrx {
namespace {

using vrx::test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;

// 11 characters long, the last one a space; the length limits tested below are worked out from
// this.
const std::string kPrefix = "VRX Debug: ";

// Used in file names, so that test runs going on at the same time do not share files. The cast
// gives both platforms one return type.
long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// What "%p" prints is left to the C library, for null too, so expected lines are built with the
// same conversion instead of fixed text.
std::string Address(const void* address) {
    char text[64];
    std::snprintf(text, sizeof(text), "%p", address);
    return text;
}

// Read as a text stream: the debug file is one (on Windows its "\n" is "\r\n" on disk).
std::string ReadFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    // Keeps a file that is not there apart from one that is empty, which reads as "".
    if (file == nullptr) return "<missing>";
    std::string content;
    char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) content.append(chunk, got);
    std::fclose(file);
    return content;
}

// --- a stand-in for the two text-data services ---------------------------------

struct FakeTextRecord {
    const char* text;  // first eight bytes: the text's address
    char hostPart[32];
};
// The only record the fake ever hands out, so its address is enough to tell whether the right one
// was given back.
FakeTextRecord gRecord;
// The one value the fake host gives text data for, and that text; any other
// value, none included, gets no record.
const void* gAnsweredValue = nullptr;
// Null means that no record is given, even for the value above.
const char* gAnsweredText = nullptr;
std::vector<std::string> gTextCalls;

void* FakeGetTextData(HostText text, const char* encodingName, bool nullTerminate) {
    // Logged before the answer is decided, so a request that gets no record is counted too.
    gTextCalls.push_back(std::string("get ") + encodingName + (nullTerminate ? " terminated" : ""));
    if (gAnsweredText == nullptr || text != gAnsweredValue) return nullptr;
    gRecord.text = gAnsweredText;
    return &gRecord;
}

void FakeDisposeTextData(void* data) {
    // Any address other than that of the fake's own record is logged as "dispose other", which no
    // expected list contains.
    gTextCalls.push_back(data == &gRecord ? "dispose record" : "dispose other");
}

void* FakeResolver(const char* name) {
    if (std::strcmp(name, "PluginGetTextData") == 0) return reinterpret_cast<void*>(&FakeGetTextData);
    if (std::strcmp(name, "PluginDisposeTextData") == 0) return reinterpret_cast<void*>(&FakeDisposeTextData);
    return nullptr;
}

// The debug switch, the open file and the service table are shared by the whole program, so they
// are reset both before and after each test. Tests may then leave the switch on or a file open.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDebugLogForTesting();
        savedResolver_ = GetHostResolver();
        ResetHostServiceTableForTesting();
        SetHostResolver(&FakeResolver);
        gTextCalls.clear();
    }
    void TearDown() override {
        ResetDebugLogForTesting();
        // The table is reset before the saved resolver returns, so that the fake text services are
        // not found by later tests.
        ResetHostServiceTableForTesting();
        SetHostResolver(savedResolver_);
    }
    HostResolverFn savedResolver_ = nullptr;
};

// --- the switch ------------------------------------------------------------------

TEST_F(DebugLogTest, OffAtStart) {
    EXPECT_FALSE(DebugLogEnabled());
    EXPECT_FALSE(GetDebugging());
}

TEST_F(DebugLogTest, EverySettingToTrueWritesTheLineAndFalseWritesNothing) {
    const std::string enabled = kPrefix + "VRX debug logging enabled.";
    // The line comes from the setter itself and not from a change of state, which is why setting
    // true a second time must write it again.
    Lines lines = CaptureDebuggerOutput([] { SetDebugging(true); });
    EXPECT_EQ(lines, Lines{enabled});
    EXPECT_TRUE(GetDebugging());
    EXPECT_TRUE(DebugLogEnabled());

    lines = CaptureDebuggerOutput([] { SetDebugging(true); });
    EXPECT_EQ(lines, Lines{enabled}) << "also when it was already on";

    lines = CaptureDebuggerOutput([] { SetDebugging(false); });
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(GetDebugging());
    EXPECT_FALSE(DebugLogEnabled());
}

TEST_F(DebugLogTest, AccessorsHaveTheHostsPropertySignatures) {
    // the host calls them through plain pointers: a Boolean travels as one byte
    bool (*getter)() = &GetDebugging;
    // The assignment compiles only while the setter has exactly this parameter type, so changing
    // it to bool would already fail the build.
    void (*setter)(uint8_t) = &SetDebugging;
    // An exception must not travel into the host's frames, so both accessors have to stay
    // noexcept.
    static_assert(noexcept(GetDebugging()) && noexcept(SetDebugging(true)), "called by the host");
    Lines lines = CaptureDebuggerOutput([&] { setter(1); });
    EXPECT_TRUE(getter());
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(DebugLogTest, AnyNonZeroByteSwitchesTheLogOn) {
    const std::string enabled = kPrefix + "VRX debug logging enabled.";
    for (uint8_t byte : {uint8_t{2}, uint8_t{128}, uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(byte));
        // Switched off first, so that each byte is tested on the way from off to on and not on a
        // log that is already on.
        SetDebugging(0);
        EXPECT_EQ(CaptureDebuggerOutput([&] { SetDebugging(byte); }), Lines{enabled});
        // the switch holds exactly true, whatever byte turned it on
        EXPECT_EQ(GetDebugging(), true);
        EXPECT_TRUE(DebugLogEnabled());
    }
    SetDebugging(0);
    EXPECT_FALSE(GetDebugging());
}

// --- the value formats -------------------------------------------------------------

struct FormatCase {
    const char* name;
    const char* format;
    const char* expected;
};

TEST(DebugValuesFormat, IsThePrefixLabelAndNConversionsJoinedByCommas) {
    using namespace debug_detail;
    // The first two conversions take the prefix and the label. No space stands between them
    // because the prefix ends in its own; one space follows the label, and ", " comes only between
    // values.
    static const FormatCase kCases[] = {
        {"text_1", kValuesFormat<TextKind, 1>.text, "%s%s %s"},
        {"text_2", kValuesFormat<TextKind, 2>.text, "%s%s %s, %s"},
        {"int32_1", kValuesFormat<Int32Kind, 1>.text, "%s%s %d"},
        {"int32_10", kValuesFormat<Int32Kind, 10>.text, "%s%s %d, %d, %d, %d, %d, %d, %d, %d, %d, %d"},
        {"uint32_2", kValuesFormat<UInt32Kind, 2>.text, "%s%s %u, %u"},
        {"long_2", kValuesFormat<LongKind, 2>.text, "%s%s %ld, %ld"},
        {"ulong_2", kValuesFormat<ULongKind, 2>.text, "%s%s %lu, %lu"},
        {"double_2", kValuesFormat<DoubleKind, 2>.text, "%s%s %f, %f"},
        {"address_2", kValuesFormat<AddressKind, 2>.text, "%s%s %p, %p"},
        {"int64_2", kValuesFormat<Int64Kind, 2>.text, "%s%s %lld, %lld"},
        {"uint64_10", kValuesFormat<UInt64Kind, 10>.text,
         "%s%s %llu, %llu, %llu, %llu, %llu, %llu, %llu, %llu, %llu, %llu"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.format, c.expected);
    }
}

// --- the lines written -------------------------------------------------------------

struct LineCase {
    const char* name;
    // The call is stored, not made, so that it runs inside the capture and nothing is written
    // while the table is built.
    std::function<void()> write;
    // The value tests leave the prefix out here and add it when comparing; the message tests give
    // the whole line, since some writers add no prefix.
    std::string expected;
};

TEST_F(DebugLogTest, ValueLinesPerKindAndCount) {
    // The limits catch a conversion of the wrong width or sign: the largest uint32_t printed as
    // signed would read -1, and the smallest int64_t cut to 32 bits would read 0.
    const int32_t i32min = std::numeric_limits<int32_t>::min();
    const int32_t i32max = std::numeric_limits<int32_t>::max();
    const uint32_t u32max = std::numeric_limits<uint32_t>::max();
    const int64_t i64min = std::numeric_limits<int64_t>::min();
    const uint64_t u64max = std::numeric_limits<uint64_t>::max();
    // Made-up addresses: they are printed and never followed.
    const void* a = reinterpret_cast<const void*>(uintptr_t{0x10});
    const void* b = reinterpret_cast<const void*>(uintptr_t{0xABCDEF});
    // The casts on the null values give them a text type, so that the 8-bit or the 16-bit writer
    // is chosen; a bare nullptr carries no such type. A null text or label is shown as "(null)".
    const LineCase kCases[] = {
        {"text_1", [] { DebugValues("name", "value"); }, "name value"},
        {"text_10", [] { DebugValues("t", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"); },
         "t a, b, c, d, e, f, g, h, i, j"},
        {"text_null", [] { DebugValues("t", static_cast<const char*>(nullptr)); }, "t (null)"},
        {"int32_two_signs", [] { DebugValues("label", 1, -2); }, "label 1, -2"},
        {"int32_10_limits",
         [&] { DebugValues("i", i32min, i32max, 0, -1, 1, 2, 3, 4, 5, 6); },
         "i -2147483648, 2147483647, 0, -1, 1, 2, 3, 4, 5, 6"},
        {"uint32_1", [&] { DebugValues("u", u32max); }, "u 4294967295"},
        {"long_1", [] { DebugLongValues("l", int32_t{-7}); }, "l -7"},
        {"long_10_limits",
         [&] { DebugLongValues("l", i32min, i32max, 0, -1, 1, 2, 3, 4, 5, 6); },
         "l -2147483648, 2147483647, 0, -1, 1, 2, 3, 4, 5, 6"},
        {"ulong_1", [&] { DebugULongValues("ul", u32max); }, "ul 4294967295"},
        {"ulong_10", [] { DebugULongValues("ul", 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u); },
         "ul 0, 1, 2, 3, 4, 5, 6, 7, 8, 9"},
        {"double_six_decimals", [] { DebugValues("d", 0.5); }, "d 0.500000"},
        {"double_3", [] { DebugValues("d", -1.25, 1e6, 1.0 / 3.0); }, "d -1.250000, 1000000.000000, 0.333333"},
        {"address_1", [&] { DebugValues("p", a); }, "p " + Address(a)},
        {"address_2", [&] { DebugValues("p", a, b); }, "p " + Address(a) + ", " + Address(b)},
        {"int64_1", [&] { DebugValues("ll", i64min); }, "ll -9223372036854775808"},
        {"int64_10", [] { DebugValues("ll", int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5},
                                      int64_t{6}, int64_t{7}, int64_t{8}, int64_t{9}, int64_t{-10}); },
         "ll 1, 2, 3, 4, 5, 6, 7, 8, 9, -10"},
        {"uint64_pathlen", [] { DebugValues("pathlen", uint64_t{12}); }, "pathlen 12"},
        {"uint64_max", [&] { DebugValues("llu", u64max); }, "llu 18446744073709551615"},
        {"size_t_is_64_bit", [] { DebugValues("n", sizeof(int64_t)); }, "n 8"},
        {"wide_1", [] { DebugValues("w", u"wide text"); }, "w wide text"},
        {"wide_null", [] { DebugValues("w", static_cast<const char16_t*>(nullptr)); }, "w (null)"},
        {"label_null", [] { DebugValues(nullptr, 3); }, "(null) 3"},
    };
    SetDebugging(false);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // the writers do not look at the switch: off here, and still written
        Lines lines = CaptureDebuggerOutput(c.write);
        // Comparing the whole list also proves that each call writes exactly one line.
        EXPECT_EQ(lines, Lines{kPrefix + c.expected});
    }
}

TEST_F(DebugLogTest, MessageLines) {
    // The message writers put the prefix in front, while DebugWriteFormatted and DebugWriteLine
    // write just what they are given.
    const LineCase kCases[] = {
        {"message", [] { DebugMessage("Out of memory"); }, kPrefix + "Out of memory"},
        {"message_null", [] { DebugMessage(nullptr); }, kPrefix + "(null)"},
        {"wide_message", [] { DebugWideMessage(u"Illegal UTF-16"); }, kPrefix + "Illegal UTF-16"},
        {"wide_message_null", [] { DebugWideMessage(nullptr); }, kPrefix + "(null)"},
        {"formatted_no_prefix", [] { DebugWriteFormatted("%s=%d", "x", 4); }, "x=4"},
        {"line_unchanged", [] { DebugWriteLine("Error: as it is"); }, "Error: as it is"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureDebuggerOutput(c.write), Lines{c.expected});
    }
    // Here null writes no line at all, unlike DebugMessage, which shows it as "(null)".
    EXPECT_TRUE(CaptureDebuggerOutput([] { DebugWriteLine(nullptr); }).empty());
}

#ifndef _WIN32
// Where wchar_t is 32-bit the 16-bit text goes into the line as UTF-8.
TEST_F(DebugLogTest, WideTextIsWrittenAsUtf8OnPosix) {
    Lines lines = CaptureDebuggerOutput([] {
        // The second character takes two 16-bit units and must come out as one four-byte sequence,
        // F0 9F 98 80, not as two separate ones.
        DebugWideMessage(u"\u00E9\U0001F600");  // LATIN SMALL LETTER E WITH ACUTE, GRINNING FACE
        DebugValues("w", u"x\xDC00y");          // lone low surrogate
    });
    EXPECT_EQ(lines, (Lines{kPrefix + "\xC3\xA9\xF0\x9F\x98\x80", kPrefix + "w x\xEF\xBF\xBDy"}));
}
#else
// The 8-bit line shows the characters up to U+00FF as their byte and every
// other one as "?": the rest of the line is never lost.
TEST_F(DebugLogTest, WideTextKeepsEveryCharacterOnWindows) {
    Lines lines = CaptureDebuggerOutput([] {
        DebugWideMessage(u"abc\u00E9\u2603def");  // LATIN SMALL LETTER E WITH ACUTE, SNOWMAN
        // The surrogate pair counts as one character and gives a single "?", and so does the
        // unpaired unit, hence "x?y?z".
        DebugValues("w", u"x\U0001F600y\xDC00z");  // GRINNING FACE, a lone low surrogate
    });
    EXPECT_EQ(lines, (Lines{kPrefix + "abc\xE9?def", kPrefix + "w x?y?z"}));
}
#endif

TEST_F(DebugLogTest, ComposedLinesStopAt4095Characters) {
    // Longer than the limit by itself, so the cut falls inside this text whatever stands before
    // it.
    const std::string message5000(5000, 'm');
    const std::u16string wide5000(5000, u'w');
    std::string line;

    // at(0) throws if no line was captured, which fails the test instead of reading past the end
    // of an empty list.
    line = CaptureDebuggerOutput([&] { DebugMessage(message5000.c_str()); }).at(0);
    EXPECT_EQ(line.size(), 4095u);
    // The limit covers the prefix as well: 11 + 4084 = 4095.
    EXPECT_EQ(line, kPrefix + std::string(4084, 'm'));

    line = CaptureDebuggerOutput([&] { DebugWideMessage(wide5000.c_str()); }).at(0);
    EXPECT_EQ(line, kPrefix + std::string(4084, 'w'));

    line = CaptureDebuggerOutput([&] { DebugValues("label", message5000.c_str(), "tail"); }).at(0);
    // The prefix and "label " take 11 + 6 = 17 characters, which leaves 4078 for the first value.
    // The comma and "tail" are lost altogether.
    EXPECT_EQ(line, kPrefix + "label " + std::string(4095 - 17, 'm'));

    // Prefix and text make exactly 4095 characters here, the longest line that loses nothing; a
    // limit that is off by one would drop the last letter.
    const std::string fits = std::string(4084, 'f');
    line = CaptureDebuggerOutput([&] { DebugMessage(fits.c_str()); }).at(0);
    EXPECT_EQ(line, kPrefix + fits) << "4095 characters are kept whole";

    line = CaptureDebuggerOutput([&] { DebugWriteLine(message5000.c_str()); }).at(0);
    EXPECT_EQ(line, message5000) << "DebugWriteLine has no limit";
}

// --- host text values ---------------------------------------------------------------

struct HostTextCase {
    const char* name;
    const void* value;
    // An empty text and no record are different answers: the first ends the line with ": ", the
    // second with " and no text".
    const char* answer;  // the text the host gives for the value, or nullptr for no record
    std::string tail;    // what follows the handle on the line
    std::vector<std::string> calls;
};

// A record that was received must be given back exactly once. These two lists have to stay above
// the table that copies them, because such objects are initialised in the order of their
// definition.
const std::vector<std::string> kAskedAndGivenBack = {"get utf-8 terminated", "dispose record"};
// Without a record there is nothing to give back, so no dispose call may appear.
const std::vector<std::string> kAskedOnly = {"get utf-8 terminated"};

// The host is asked about every value, none (the empty text) included, and its
// answer alone decides the line.
const HostTextCase kHostTextCases[] = {
    {"text", reinterpret_cast<const void*>(uintptr_t{0x1230}), "caf\xC3\xA9", ": caf\xC3\xA9", kAskedAndGivenBack},
    {"no_record", reinterpret_cast<const void*>(uintptr_t{0x4560}), nullptr, " and no text", kAskedOnly},
    {"none_given_an_empty_text", nullptr, "", ": ", kAskedAndGivenBack},
    {"none_given_no_record", nullptr, nullptr, " and no text", kAskedOnly},
};

TEST_F(DebugLogTest, HostTextLineIsTheHostsAnswer) {
    for (const HostTextCase& c : kHostTextCases) {
        SCOPED_TRACE(c.name);
        gTextCalls.clear();
        gAnsweredValue = c.value;
        gAnsweredText = c.answer;
        // The handle type is not const, so the const of the table has to be cast away. The fake
        // only compares the value and never follows it.
        auto value = reinterpret_cast<HostText>(const_cast<void*>(c.value));
        const Lines lines = CaptureDebuggerOutput([&] { DebugHostText("title", value); });
        EXPECT_EQ(lines, Lines{kPrefix + "title " + Address(c.value) + c.tail});
        EXPECT_EQ(gTextCalls, c.calls);
    }
    // Leaves the fake without an answer, so that a later test does not get a record by accident.
    gAnsweredText = nullptr;
}

// Against the stand-in host, which gives none the data of the empty text as
// any host does; the fixture's ledger shows every record given back.
class DebugHostTextTest : public test::HostTest {};

TEST_F(DebugHostTextTest, NoneIsShownAsTheEmptyText) {
    StartHost(2024.01);
    // The text is stored with é as the single byte E9 and expected in the line as C3 A9, so the
    // case fails if the bytes are copied without asking for UTF-8.
    const standin::Value text = host_->NewString("caf\xE9", standin::kEncodingWindows1252);
    const Lines lines = CaptureDebuggerOutput([&] {
        DebugHostText("title", static_cast<HostText>(text.handle));
        // A null handle still goes to the host, whose empty text gives a line ending in ": " and
        // not in " and no text".
        DebugHostText("title", nullptr);
    });
    EXPECT_EQ(lines, (Lines{kPrefix + "title " + Address(text.handle) + ": caf\xC3\xA9",
                            kPrefix + "title " + Address(nullptr) + ": "}));
    host_->Release(text);
}

// A line as every call site writes it, `if (DebugLogEnabled()) Writer(...)`,
// with arguments that ask the host: with the log off the host is asked
// nothing, no argument is computed and nothing is written; with it on, each
// line is written and asks (so that the case sees what it says is not done).
TEST_F(DebugHostTextTest, ALineWithTheLogOffComputesNothingAndAsksTheHostNothing) {
    StartHost(2024.01);
    const standin::Value text = host_->NewString("caf\xE9", standin::kEncodingWindows1252);
    const auto string = static_cast<HostString>(text.handle);
    // Raised by each of the lambdas below, so it tells whether an argument was evaluated even when
    // nothing was written.
    int computed = 0;
    const auto byteCount = [&] {
        ++computed;
        int64_t count = 0;
        (void)GetCStringWithLength(string, &count);
        return count;
    };
    const auto encoding = [&] {
        ++computed;
        return REALGetStringEncoding(string);
    };
    // Computes without the host, which separates "no argument was computed" from "the host was not
    // asked".
    const auto half = [&](double value) {
        ++computed;
        return value / 2;
    };
    struct Case {
        const char* name;
        std::function<void()> line;
        // Whether the line reaches the host when the log is on; the check with the log off is the
        // same for every case.
        bool asksTheHost;
    };
    // The guard is part of each stored line. Without it the arguments would be evaluated before
    // the writer is entered, whatever the writer then did.
    const Case cases[] = {
        {"host text", [&] { if (DebugLogEnabled()) DebugHostText("text", static_cast<HostText>(text.handle)); }, true},
        {"byte count", [&] { if (DebugLogEnabled()) DebugValues("bytes", byteCount()); }, true},
        {"encoding", [&] { if (DebugLogEnabled()) DebugValues("encoding", encoding()); }, true},
        {"doubles", [&] { if (DebugLogEnabled()) DebugValues("doubles", half(1.0), half(3.0)); }, false},
        {"wide text", [&] { if (DebugLogEnabled()) DebugWideMessage(u"\u65e5\u672c"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDebugging(false);
        // Cleared after the switch is set, so that only calls made by the line itself are counted.
        host_->ClearLogs();
        computed = 0;
        EXPECT_TRUE(CaptureDebuggerOutput(c.line).empty());
        EXPECT_EQ(computed, 0);
        EXPECT_EQ(host_->TotalCallCount(), 0) << "the host was asked with the log off";

        (void)CaptureDebuggerOutput([] { SetDebugging(true); });
        // Cleared once more, now that the log is on. The line announcing the switch went into a
        // capture of its own, so the count of one below belongs to the case alone.
        host_->ClearLogs();
        EXPECT_EQ(CaptureDebuggerOutput(c.line).size(), 1u);
        // Compared in both directions: a case marked as not asking the host must make no call even
        // while its line is written.
        EXPECT_EQ(host_->TotalCallCount() > 0, c.asksTheHost);
    }
    SetDebugging(false);
    host_->Release(text);
}

// --- the debug file ------------------------------------------------------------------

// Gives the plugin a name of this test program's own, so that the candidate
// paths are nobody else's, and removes every candidate file at the end.
class DebugFileTest : public DebugLogTest {
protected:
    void SetUp() override {
        // The base runs first and resets the log, so no earlier file is open when the name
        // changes.
        DebugLogTest::SetUp();
        saved_ = GetPluginIdentity();
        UseName("DudaDererTest" + std::to_string(ProcessId()));
    }
    void TearDown() override {
        // The log is reset before the candidate files are removed, and the saved identity returns
        // last. RemoveCandidates works from name_, so it does not depend on the identity in force.
        DebugLogTest::TearDown();
        RemoveCandidates();
        SetPluginIdentity(saved_.name, saved_.banner);
    }
    void UseName(const std::string& name) {
        // Has to come before name_ changes, because the paths of the files to remove are built
        // from the old name.
        RemoveCandidates();
        name_ = name;
        SetPluginIdentity(name_.c_str(), "test");
    }
    // With the name "A" and the folder "/tmp/" this gives "/tmp/vrxdebug A.txt". An empty folder
    // means the current directory. The inner parentheses are needed, since two plain C strings
    // cannot be added.
    std::string Candidate(const char* folder) const { return folder + ("vrxdebug " + name_ + ".txt"); }
    void RemoveCandidates() const {
        // True on the first call from SetUp, when no name has been set and there is nothing to
        // remove.
        if (name_.empty()) return;
        // Removing a file that does not exist simply fails, and that result is ignored.
        for (const char* folder : {"/tmp/", "/var/tmp/", "", "/", "~/"}) std::remove(Candidate(folder).c_str());
    }
    PluginIdentity saved_{};
    std::string name_;
};

TEST_F(DebugFileTest, TheFirstCandidateOpensAndGetsEveryLineWithALineEnd) {
    Lines lines = CaptureDebuggerOutput([] {
        CreateDebugFile();
        DebugValues("pathlen", uint64_t{12});
        DebugWriteLine("raw line");
        // Even an empty line gets its line end, which is the second "\n" in the expected content.
        DebugWriteFormatted("%s", "");
    });
    EXPECT_TRUE(lines.empty()) << "nothing reaches the debugger while the file is open";
    EXPECT_TRUE(DebugFileIsOpenForTesting());
    // every line is flushed: the file is complete before it is closed
    EXPECT_EQ(ReadFile(Candidate("/tmp/")), kPrefix + "pathlen 12\nraw line\n\n");
    CloseDebugFile();
    EXPECT_FALSE(DebugFileIsOpenForTesting());

    // Closing sends the output back to the debugger, so later lines are not lost.
    lines = CaptureDebuggerOutput([] { DebugMessage("after close"); });
    EXPECT_EQ(lines, Lines{kPrefix + "after close"});
}

TEST_F(DebugFileTest, AppendKeepsTheContentAndCreateEmptiesIt) {
    CreateDebugFile();
    DebugMessage("one");
    // Called while the file is still open: "one" has to survive being closed and opened again.
    AppendDebugFile();
    DebugMessage("two");
    CloseDebugFile();
    EXPECT_EQ(ReadFile(Candidate("/tmp/")), kPrefix + "one\n" + kPrefix + "two\n");
    // Creating empties the file by itself, without any line being written. The expected "" also
    // shows that the file exists, since a missing one would read "<missing>".
    CreateDebugFile();
    CloseDebugFile();
    EXPECT_EQ(ReadFile(Candidate("/tmp/")), "");
}

TEST_F(DebugFileTest, NoCandidateOpensGivesOneUnprefixedLineEvenWithTheSwitchOff) {
    // "/" in the name makes every candidate's folder one that does not exist
    UseName("DudaDererTest" + std::to_string(ProcessId()) + "/none");
    // Makes sure that the switch is off, so the failure line below is shown to be written
    // regardless of it.
    ASSERT_FALSE(DebugLogEnabled());
    Lines lines = CaptureDebuggerOutput([] { CreateDebugFile(); });
    // The message names the last candidate tried, which is the one in "~/".
    EXPECT_EQ(lines, Lines{"Failed to open debug file: " + Candidate("~/")});
    EXPECT_FALSE(DebugFileIsOpenForTesting());
}

TEST_F(DebugFileTest, AModeThatIsNeitherWriteNorAppendOpensNothing) {
    Lines lines = CaptureDebuggerOutput([] { OpenDebugFile("r"); });
    EXPECT_EQ(lines, Lines{"Failed to open debug file: " + Candidate("~/")});
    EXPECT_FALSE(DebugFileIsOpenForTesting());
    // The refused mode must not create an empty file on the way either; UseName has already
    // removed any older one.
    EXPECT_FALSE(std::filesystem::exists(Candidate("/tmp/")));
}

TEST_F(DebugFileTest, OpeningAgainClosesTheOpenFileFirstAlsoWhenTheNewOpenFails) {
    // Kept in a variable because Candidate follows name_, which changes below.
    const std::string first = Candidate("/tmp/");
    CreateDebugFile();
    DebugMessage("before");
    // a name under which nothing opens; the first file stays on disk
    name_ = "DudaDererTest" + std::to_string(ProcessId()) + "/none";
    // name_ is set directly and not through UseName, which would delete the first file before its
    // content could be checked.
    SetPluginIdentity(name_.c_str(), "test");
    Lines lines = CaptureDebuggerOutput([] {
        OpenDebugFile("a");
        DebugMessage("after");
    });
    // "after" reaches the debugger because the old file was closed before the new open was tried.
    // Had it stayed open, the line would have gone into it.
    EXPECT_EQ(lines, (Lines{"Failed to open debug file: " + Candidate("~/"), kPrefix + "after"}));
    EXPECT_FALSE(DebugFileIsOpenForTesting());
    EXPECT_EQ(ReadFile(first), kPrefix + "before\n");
    // Removed here because TearDown knows only the new name.
    std::remove(first.c_str());
}

TEST_F(DebugFileTest, CloseWithNoFileOpenDoesNothing) {
    // Closed twice, so that neither a log without a file nor one that was just closed causes
    // output or a failure.
    Lines lines = CaptureDebuggerOutput([] {
        CloseDebugFile();
        CloseDebugFile();
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(DebugFileIsOpenForTesting());
}

TEST_F(DebugFileTest, ACandidateCutByThePathBufferIsNotOpened) {
    // every candidate is longer than the 257 characters the buffer holds
    UseName(std::string(300, 'n'));
    Lines lines = CaptureDebuggerOutput([] { CreateDebugFile(); });
    // This path has 11 + 300 + 4 = 315 characters, and the message shows its first 257. Opening
    // the cut path would create a file under a wrong name without ".txt", so it must be skipped.
    const std::string fifth = "~/vrxdebug " + name_ + ".txt";
    EXPECT_EQ(lines, Lines{"Failed to open debug file: " + fifth.substr(0, 257)});
    EXPECT_FALSE(DebugFileIsOpenForTesting());
}

#ifndef _WIN32
// /tmp is writable by everyone: a link planted under the candidate's name
// must not lead the log into another file.
TEST_F(DebugFileTest, ASymbolicLinkPlantedInTmpIsNotFollowed) {
    const std::string planted = Candidate("/tmp/");
    const std::string target = "/tmp/vrxdebug-target-" + std::to_string(ProcessId());
    {
        std::FILE* file = std::fopen(target.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The target has content from the start, so both emptying it and appending to it would be
        // noticed.
        std::fputs("keep", file);
        std::fclose(file);
    }
    // The link stands where the first candidate would be created, so an ordinary open for writing
    // would follow it and empty the target.
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);

    Lines lines = CaptureDebuggerOutput([] {
        CreateDebugFile();
        DebugMessage("secret");
    });
    CloseDebugFile();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(ReadFile(target), "keep") << "the link's target is untouched";
    // Refusing the first candidate is not an error: the search moves on to the next folder and no
    // failure line is written.
    EXPECT_EQ(ReadFile(Candidate("/var/tmp/")), kPrefix + "secret\n") << "the next candidate took the log";
    struct stat info {};
    // lstat looks at the link itself, where stat would describe its target. This shows that the
    // link was neither removed nor replaced by a file.
    EXPECT_EQ(::lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    std::remove(planted.c_str());
    // The target's name is not a candidate path, so TearDown would leave it on disk.
    std::remove(target.c_str());
}
#endif

}  // namespace
}  // namespace vrx
