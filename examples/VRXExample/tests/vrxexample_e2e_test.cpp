// vrxexample_e2e_test.cpp - the VRXExample plugin as a host program meets it.
//
// The built plugin file is loaded into the stand-in host, as the Xojo host
// loads it, and every member of every class is called with real arguments:
// host strings of every encoding the host knows (malformed ones included),
// arrays on both of the library's paths, dates in time zones, files at short
// and long paths, memory blocks. Each case checks the results, the
// exceptions raised (class and message), the lines written to the debug log
// and, when the host is dropped, that the plugin holds no reference and gave
// none back twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "standin_host.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using standin::CallResult;
using standin::Host;
using standin::HostOptions;
using standin::LoadedPlugin;
using standin::Value;

constexpr const char* kText = "ExampleTextVRX";
constexpr const char* kArrays = "ExampleArraysVRX";
constexpr const char* kDates = "ExampleDatesVRX";
constexpr const char* kFile = "ExampleFileVRX";
constexpr const char* kBytes = "ExampleBytesVRX";
constexpr const char* kDebugModule = "ExampleDebugVRX";

/// The plugin file: $VRXEXAMPLE_PLUGIN when set (an installed copy), else the build's.
std::string PluginFile() {
    if (const char* path = std::getenv("VRXEXAMPLE_PLUGIN"); path != nullptr && *path != '\0') return path;
    return VRXEXAMPLE_PLUGIN_FILE;
}

/// Bytes written out one by one, for UTF-16 and UTF-32 text.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

class ExampleTest : public ::testing::Test {
protected:
    // A fresh copy of the plugin in a host that plays `options`; the host
    // before it is checked and dropped.
    void Start(const HostOptions& options = HostOptions()) {
        Finish();
        host_ = std::make_unique<Host>(options);
        std::string error;
        plugin_ = LoadedPlugin::Load(PluginFile(), &error);
        ASSERT_NE(plugin_, nullptr) << error;
        plugin_->RunMain(*host_);
        ASSERT_NE(host_->FindModule(kDebugModule), nullptr);
    }

    // Gives back what the fixture holds, then checks what the plugin still
    // holds and what the host found wrong.
    void Finish() {
        if (host_ != nullptr) {
            for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) host_->Release(*it);
            EXPECT_TRUE(host_->Ledger().Clean()) << host_->Ledger().Describe();
            for (const auto& finding : host_->Findings()) ADD_FAILURE() << finding.ToString();
        }
        owned_.clear();
        plugin_.reset();
        host_.reset();
    }

    void TearDown() override { Finish(); }

    // A value the host holds, given back when the test ends.
    Value Keep(const Value& v) {
        if (v.kind == Value::Kind::Object || (v.kind == Value::Kind::String && v.handle != nullptr))
            owned_.push_back(v);
        return v;
    }
    Value String(const std::string& bytes, uint32_t encoding = standin::kEncodingUTF8) {
        return Keep(host_->NewString(bytes, encoding));
    }
    Value Array(int32_t code, const std::vector<Value>& elements) {
        Value array = Keep(host_->NewArray(code, static_cast<int64_t>(elements.size()) - 1));
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_TRUE(host_->SetArrayElement(array.handle, static_cast<int64_t>(i), elements[i]));
        return array;
    }
    // The elements of an array the plugin made, and its element type.
    std::vector<Value> Elements(const Value& array, int32_t code) {
        standin::ArrayInfo info;
        if (!host_->InspectArray(array.handle, &info)) {
            ADD_FAILURE() << "no array: " << array.ToString();
            return {};
        }
        EXPECT_EQ(info.elementType, code);
        std::vector<Value> out(static_cast<size_t>(info.upperBound + 1));
        for (size_t i = 0; i < out.size(); ++i) host_->ArrayElement(array.handle, static_cast<int64_t>(i), &out[i]);
        return out;
    }

    // An object a member answered is the host's now (a string the host has
    // read and let go already): given back at the end.
    void KeepResult(const CallResult& r) {
        if (r.result.kind == Value::Kind::Object) owned_.push_back(r.result);
    }

    // Calls a shared method.
    CallResult Shared(const char* className, const char* name, const std::vector<Value>& args) {
        CallResult r = host_->CallSharedMethod(className, name, args);
        EXPECT_TRUE(r.called) << className << "." << name << ": " << r.error;
        KeepResult(r);
        return r;
    }
    CallResult Method(const Value& instance, const char* name, const std::vector<Value>& args) {
        CallResult r = host_->CallMethod(instance, name, args);
        EXPECT_TRUE(r.called) << name << ": " << r.error;
        KeepResult(r);
        return r;
    }
    CallResult SetDebugging(bool on) {
        return host_->SetModuleProperty(*host_->FindModule(kDebugModule), "Debugging", Value::Bool(on));
    }

    std::unique_ptr<Host> host_;
    std::unique_ptr<LoadedPlugin> plugin_;
    std::vector<Value> owned_;
};

// Success when the call ran and raised nothing.
::testing::AssertionResult Ran(const CallResult& r) {
    if (!r.called) return ::testing::AssertionFailure() << "not called: " << r.error;
    if (!r.exceptions.empty())
        return ::testing::AssertionFailure() << "raised " << r.exceptions[0].className << " \""
                                             << r.exceptions[0].message << "\"";
    return ::testing::AssertionSuccess();
}

// Success when the call raised exactly one exception, of `className` with
// `message` and ErrorNumber 0.
::testing::AssertionResult Raised(const CallResult& r, const std::string& className, const std::string& message) {
    if (r.exceptions.size() != 1)
        return ::testing::AssertionFailure() << "raised " << r.exceptions.size() << " exceptions";
    const standin::RaisedException& e = r.exceptions[0];
    if (e.className != className || e.message != message || e.errorNumber != 0)
        return ::testing::AssertionFailure() << "raised " << e.className << " \"" << e.message << "\" ("
                                             << e.errorNumber << "), expected " << className << " \"" << message
                                             << "\"";
    return ::testing::AssertionSuccess();
}

// --- registration ---------------------------------------------------------------------

TEST_F(ExampleTest, RegistersTheDebuggingSwitchAndItsClasses) {
    for (double version : {2012.5, 2019.04, 2024.01}) {
        SCOPED_TRACE(version);
        HostOptions options;
        options.version = version;
        Start(options);
        const char* const kExpected[] = {kDebugModule, kText, kArrays, kDates, kFile, kBytes};
        ASSERT_EQ(host_->Registrations().size(), std::size(kExpected));
        for (size_t i = 0; i < std::size(kExpected); ++i) {
            const standin::Registration& r = host_->Registrations()[i];
            EXPECT_EQ(r.name, kExpected[i]);
            EXPECT_EQ(r.kind, i == 0 ? standin::Registration::Kind::Module : standin::Registration::Kind::Class);
            EXPECT_TRUE(r.readable);
            EXPECT_EQ(r.version, host_->AnnouncedLevel());
        }
        const standin::ModuleModel* debug = host_->FindModule(kDebugModule);
        ASSERT_EQ(debug->properties.size(), 1u);
        EXPECT_EQ(debug->properties[0].name, "Debugging");
        EXPECT_TRUE(debug->properties[0].Hidden());
        for (const char* name : {kText, kArrays, kDates, kFile, kBytes}) {
            const standin::ClassModel* cls = host_->FindClass(name);
            ASSERT_NE(cls, nullptr) << name;
            for (const auto& m : cls->methods) EXPECT_FALSE(m.declaration.name.empty()) << m.declarationText;
            for (const auto& m : cls->sharedMethods) EXPECT_FALSE(m.declaration.name.empty()) << m.declarationText;
        }
        const standin::ClassModel* file = host_->FindClass(kFile);
        EXPECT_EQ(file->dataSize, 16u);
        EXPECT_EQ(file->constructor, nullptr);
        EXPECT_NE(file->destructor, nullptr);
        ASSERT_EQ(file->properties.size(), 1u);
        EXPECT_EQ(file->properties[0].flags, 6u);
        EXPECT_FALSE(file->properties[0].Writable());
    }
}

// --- ExampleTextVRX -----------------------------------------------------------------------

// Aé😀z: LATIN SMALL LETTER E WITH ACUTE and GRINNING FACE, a surrogate pair in UTF-16.
const std::string kSample = "A\xC3\xA9\xF0\x9F\x98\x80z";
const std::string kSampleUpper = "A\xC3\xA9\xF0\x9F\x98\x80Z";
const std::string kSampleReversed = "z\xF0\x9F\x98\x80\xC3\xA9" "A";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD, what the host makes of what it cannot read

struct TextCase {
    const char* name;
    std::string bytes;
    uint32_t encoding;
    std::string upper;     // UpperASCII: the UTF-8 view
    std::string reversed;  // Reverse: the UTF-32 view
    int64_t codePoints;    // CodePoints: the UTF-16 view
};

// The UTF-8 view of a UTF-8 or ASCII string is the host's own bytes, as they
// are; its UTF-16 and UTF-32 views are decoded by the library, which ends
// them before the first malformed sequence and drops byte order marks. Text
// in any other encoding is converted by the host, which makes U+FFFD of what
// it cannot read (unpaired surrogates included); so does the host reading a
// result of malformed UTF-8.
const TextCase kTextCases[] = {
    {"utf8_ascii", "hello world", standin::kEncodingUTF8, "HELLO WORLD", "dlrow olleh", 11},
    {"utf8", kSample, standin::kEncodingUTF8, kSampleUpper, kSampleReversed, 4},
    {"utf8_stray_byte", "ab\xFF" "cd", standin::kEncodingUTF8, "AB" + kReplacement + "CD", "ba", 2},
    {"utf8_truncated", "ab\xC3", standin::kEncodingUTF8, "AB" + kReplacement, "ba", 2},
    {"utf8_encoded_surrogate", "x\xED\xA0\x80y", standin::kEncodingUTF8, "X" + kReplacement + "Y", "x", 1},
    {"utf8_byte_order_mark", "\xEF\xBB\xBFok", standin::kEncodingUTF8, "\xEF\xBB\xBFOK", "ko", 2},
    {"utf16", Bytes({0x41, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0}), standin::kEncodingUTF16, kSampleUpper,
     kSampleReversed, 4},
    {"utf16_unpaired_high_surrogate", Bytes({0x41, 0, 0x3D, 0xD8, 0x42, 0}), standin::kEncodingUTF16,
     "A" + kReplacement + "B", "B" + kReplacement + "A", 3},
    {"utf16_unpaired_low_surrogate_last", Bytes({0x41, 0, 0x00, 0xDC}), standin::kEncodingUTF16, "A" + kReplacement,
     kReplacement + "A", 2},
    {"utf16_big_endian", Bytes({0, 0x41, 0, 0xE9, 0xD8, 0x3D, 0xDE, 0x00, 0, 0x7A}), standin::kEncodingUTF16BE,
     kSampleUpper, kSampleReversed, 4},
    {"utf16_little_endian", Bytes({0x41, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0}), standin::kEncodingUTF16LE,
     kSampleUpper, kSampleReversed, 4},
    {"utf32", Bytes({0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0x00, 0xF6, 0x01, 0, 0x7A, 0, 0, 0}), standin::kEncodingUTF32,
     kSampleUpper, kSampleReversed, 4},
    {"utf32_big_endian", Bytes({0, 0, 0, 0x41, 0, 0, 0, 0xE9, 0, 0x01, 0xF6, 0x00, 0, 0, 0, 0x7A}),
     standin::kEncodingUTF32BE, kSampleUpper, kSampleReversed, 4},
    {"utf32_little_endian", Bytes({0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0x00, 0xF6, 0x01, 0, 0x7A, 0, 0, 0}),
     standin::kEncodingUTF32LE, kSampleUpper, kSampleReversed, 4},
    {"utf32_surrogate_value", Bytes({0x41, 0, 0, 0, 0x00, 0xD8, 0, 0}), standin::kEncodingUTF32,
     "A" + kReplacement, kReplacement + "A", 2},
    {"utf32_above_10FFFF", Bytes({0x00, 0x00, 0x11, 0x00, 0x62, 0, 0, 0}), standin::kEncodingUTF32,
     kReplacement + "B", "b" + kReplacement, 2},
    {"ascii", "abc", standin::kEncodingASCII, "ABC", "cba", 3},
    {"ascii_with_a_high_byte", "a\xE9z", standin::kEncodingASCII, "A" + kReplacement + "Z", "a", 1},
    {"windows_1252", "a\x80", standin::kEncodingWindows1252, "A\xE2\x82\xAC", "\xE2\x82\xAC" "a", 2},  // EURO SIGN
    {"iso_latin_1", "caf\xE9", standin::kEncodingISOLatin1, "CAF\xC3\xA9", "\xC3\xA9" "fac", 4},
    {"mac_roman", "caf\x8E", standin::kEncodingMacRoman, "CAF\xC3\xA9", "\xC3\xA9" "fac", 4},
    {"unspecified_ascii", "abc", standin::kEncodingUnspecified, "ABC", "cba", 3},
    // rebuilt by the library as Windows-1252
    {"unspecified_bytes", "a\xE9", standin::kEncodingUnspecified, "A\xC3\xA9", "\xC3\xA9" "a", 2},
    {"no_bytes", "", standin::kEncodingUTF8, "", "", 0},
};

TEST_F(ExampleTest, TextIsReadThroughEachViewOfEveryEncoding) {
    // the host's text as it comes, and at an address not aligned to its
    // units (rbText hands that on, and the members read it bytewise)
    for (bool misaligned : {false, true}) {
        SCOPED_TRACE(misaligned ? "misaligned" : "aligned");
        HostOptions options;
        if (misaligned) options.stringDataMisaligned = standin::EncodingSwitch::All();
        Start(options);
        for (const TextCase& c : kTextCases) {
            SCOPED_TRACE(c.name);
            const Value s = String(c.bytes, c.encoding);
            const CallResult upper = Shared(kText, "UpperASCII", {s});
            ASSERT_TRUE(Ran(upper));
            EXPECT_EQ(upper.result.text, c.upper);
            const CallResult reversed = Shared(kText, "Reverse", {s});
            ASSERT_TRUE(Ran(reversed));
            EXPECT_EQ(reversed.result.text, c.reversed);
            const CallResult count = Shared(kText, "CodePoints", {s});
            ASSERT_TRUE(Ran(count));
            EXPECT_EQ(count.result.integer, c.codePoints);
            // the empty text is no host string at all
            if (c.upper.empty()) {
                EXPECT_EQ(upper.result.handle, nullptr);
            }
            if (c.reversed.empty()) {
                EXPECT_EQ(reversed.result.handle, nullptr);
            }
            // the last code point, read on its own
            if (c.codePoints > 0) {
                const CallResult last = Shared(kText, "CodePointAt", {s, Value::Integer(c.codePoints - 1)});
                ASSERT_TRUE(Ran(last));
                EXPECT_FALSE(last.result.text.empty());
                EXPECT_EQ(c.reversed.rfind(last.result.text, 0), 0u) << last.result.text;
            }
        }
    }
    // the empty string, which the host passes as none
    EXPECT_EQ(Shared(kText, "UpperASCII", {Value::String("")}).result.handle, nullptr);
    EXPECT_EQ(Shared(kText, "Reverse", {Value::String("")}).result.handle, nullptr);
    EXPECT_EQ(Shared(kText, "CodePoints", {Value::String("")}).result.integer, 0);
}

TEST_F(ExampleTest, CodePointAtRaisesOutOfBoundsOutsideTheText) {
    Start();
    const Value sample = String(kSample);
    const struct { int64_t index; const char* answer; } kInside[] = {
        {0, "A"}, {1, "\xC3\xA9"}, {2, "\xF0\x9F\x98\x80"}, {3, "z"},
    };
    for (const auto& c : kInside) {
        SCOPED_TRACE(c.index);
        const CallResult r = Shared(kText, "CodePointAt", {sample, Value::Integer(c.index)});
        ASSERT_TRUE(Ran(r));
        EXPECT_EQ(r.result.text, c.answer);
    }
    const struct { const char* name; Value text; int64_t index; const char* message; } kOutside[] = {
        {"past_the_end", sample, 4,
         "The parameter index to method CodePointAt is too big. Range is 0 to 3, but value is 4."},
        {"negative", sample, -1,
         "The parameter index to method CodePointAt is too small. Range is 0 to 3, but value is -1."},
        {"empty_text", Value::String(""), 0,
         "The parameter index to method CodePointAt is too big. Range is 0 to -1, but value is 0."},
    };
    for (const auto& c : kOutside) {
        SCOPED_TRACE(c.name);
        const CallResult r = Shared(kText, "CodePointAt", {c.text, Value::Integer(c.index)});
        EXPECT_TRUE(Raised(r, "OutOfBoundsException", c.message));
        EXPECT_EQ(r.result.handle, nullptr);
    }
}

// --- ExampleArraysVRX ---------------------------------------------------------------------

struct PathCase {
    const char* name;
    standin::ArrayLayout layout;
    bool direct;  // the layout test passes: elements are read and written in the array's memory
};

const PathCase kPathCases[] = {
    {"direct_path", standin::ArrayLayout::Bound, true},
    {"service_path", standin::ArrayLayout::Foreign, false},
};

TEST_F(ExampleTest, ArraysReadAndWriteAlikeOnEitherPath) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.arrayLayout = c.layout;
        Start(options);
        const Value integers = Array(standin::kArrayInt64, {Value::Integer(5), Value::Integer(-2), Value::Integer(40)});
        const Value doubles = Array(standin::kArrayDouble, {Value::Double(1.5), Value::Double(2.5), Value::Double(5.0)});
        // länger (6 code points) is the longest; 😀😀 has 8 bytes but 2 code points
        const Value words = Array(standin::kArrayString, {Value::String("kurz"), Value::String("l\xC3\xA4nger"),
                                                          Value::String(""), Value::String("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")});
        // the first access runs the layout test, through the host's procedures
        SetDebugging(true);
        const CallResult first = Shared(kArrays, "At", {integers, Value::Integer(0)});
        SetDebugging(false);
        ASSERT_TRUE(Ran(first));
        EXPECT_EQ(first.result.integer, 5);
        int64_t tests = 0;
        for (const std::string& line : first.debugLines) tests += line.rfind("VRX Debug: TestArray ", 0) == 0;
        EXPECT_EQ(tests, 1) << ::testing::PrintToString(first.debugLines);
        host_->ClearLogs();

        const CallResult sum = Shared(kArrays, "Sum", {integers});
        ASSERT_TRUE(Ran(sum));
        EXPECT_EQ(sum.result.integer, 43);
        const CallResult at = Shared(kArrays, "At", {integers, Value::Integer(2)});
        ASSERT_TRUE(Ran(at));
        EXPECT_EQ(at.result.integer, 40);
        const CallResult mean = Shared(kArrays, "Mean", {doubles});
        ASSERT_TRUE(Ran(mean));
        EXPECT_EQ(mean.result.real, 3.0);
        const CallResult longest = Shared(kArrays, "Longest", {words});
        ASSERT_TRUE(Ran(longest));
        EXPECT_EQ(longest.result.text, "l\xC3\xA4nger");
        const CallResult lengths = Shared(kArrays, "Lengths", {words});
        ASSERT_TRUE(Ran(lengths));
        std::vector<int64_t> counts;
        for (const Value& v : Elements(lengths.result, standin::kArrayInt64)) counts.push_back(v.integer);
        EXPECT_EQ(counts, (std::vector<int64_t>{4, 6, 0, 2}));

        // the direct path asks the host for no element; the service path for every one
        const int64_t perElement = c.direct ? 0 : 1;
        EXPECT_EQ(host_->CallCount("PluginIntegerArrayGetProc function"), perElement * 4);  // Sum 3, At 1
        EXPECT_EQ(host_->CallCount("PluginDoubleArrayGetProc function"), perElement * 3);
        EXPECT_EQ(host_->CallCount("RuntimeDirectReadStringArray"), perElement * 8);  // Longest 4, Lengths 4
        EXPECT_EQ(host_->CallCount("PluginIntegerArraySetProc function"), perElement * 4);
    }
}

TEST_F(ExampleTest, WordsAreSplitOnBlanksIntoANewStringArray) {
    Start();
    const struct { const char* name; Value text; std::vector<std::string> words; } kCases[] = {
        {"blanks_around_and_between", String("  the quick  br\xC3\xBC" "cke fox "), {"the", "quick", "br\xC3\xBC" "cke", "fox"}},
        {"one_word", String("\xF0\x9F\x98\x80"), {"\xF0\x9F\x98\x80"}},
        {"utf16_text", String(Bytes({0x61, 0, 0x20, 0, 0xE9, 0}), standin::kEncodingUTF16), {"a", "\xC3\xA9"}},
        {"blanks_only", String("   "), {}},
        {"empty", Value::String(""), {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CallResult r = Shared(kArrays, "Words", {c.text});
        ASSERT_TRUE(Ran(r));
        std::vector<std::string> words;
        for (const Value& v : Elements(r.result, standin::kArrayString)) words.push_back(v.text);
        EXPECT_EQ(words, c.words);
    }
}

TEST_F(ExampleTest, EmptyArraysGiveNeutralAnswers) {
    Start();
    const Value integers = Array(standin::kArrayInt64, {});
    const Value doubles = Array(standin::kArrayDouble, {});
    const Value words = Array(standin::kArrayString, {});
    EXPECT_EQ(Shared(kArrays, "Sum", {integers}).result.integer, 0);
    EXPECT_EQ(Shared(kArrays, "Mean", {doubles}).result.real, 0.0);
    EXPECT_EQ(Shared(kArrays, "Longest", {words}).result.handle, nullptr);
    EXPECT_TRUE(Elements(Shared(kArrays, "Lengths", {words}).result, standin::kArrayInt64).empty());
}

TEST_F(ExampleTest, AnIndexOutsideAnArrayRaisesOutOfBounds) {
    Start();
    const Value integers = Array(standin::kArrayInt64, {Value::Integer(1), Value::Integer(2), Value::Integer(3)});
    const Value empty = Array(standin::kArrayInt64, {});
    // the library's own range check, which names no method
    const struct { const char* name; Value array; int64_t index; const char* message; } kCases[] = {
        {"past_the_end", integers, 3, "The parameter index  is too big. Range is 0 to 2, but value is 3."},
        {"negative", integers, -1, "The parameter index  is too small. Range is 0 to 2, but value is -1."},
        {"empty_array", empty, 0, "The parameter index  is too big. Range is 0 to -1, but value is 0."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CallResult r = Shared(kArrays, "At", {c.array, Value::Integer(c.index)});
        EXPECT_TRUE(Raised(r, "OutOfBoundsException", c.message));
        EXPECT_EQ(r.result.integer, 0);
    }
}

// --- ExampleDatesVRX ----------------------------------------------------------------------

TEST_F(ExampleTest, NextDayIsADayLaterInTheSameZone) {
    Start();
    const double kNow = 1706702400.0;  // 2024-01-31 12:00:00 GMT
    const struct { const char* name; int64_t zoneSeconds; bool gmt; int64_t hour; } kCases[] = {
        {"hosts_own_zone", 0, true, 12},
        {"gmt_plus_1_30", 5400, false, 13},
        {"gmt_minus_5", -18000, false, 7},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Value zone = c.gmt ? Value::Nil() : Keep(host_->NewTimeZone(c.zoneSeconds));
        const Value date = Keep(host_->NewDateTime(kNow, zone.handle));
        const CallResult next = Shared(kDates, "NextDay", {date});
        ASSERT_TRUE(Ran(next));
        ASSERT_EQ(host_->ClassNameOf(next.result.handle), "DateTime");
        EXPECT_EQ(host_->HostProperty(next.result.handle, "SecondsFrom1970").real, kNow + 86400.0);
        EXPECT_EQ(host_->HostProperty(next.result.handle, "Timezone").handle, zone.handle);
        EXPECT_EQ(host_->HostProperty(next.result.handle, "Month").integer, 2);
        EXPECT_EQ(host_->HostProperty(next.result.handle, "Day").integer, 1);
        EXPECT_EQ(host_->HostProperty(next.result.handle, "Hour").integer, c.hour);

        const CallResult seconds = Shared(kDates, "Seconds", {next.result});
        ASSERT_TRUE(Ran(seconds));
        EXPECT_EQ(seconds.result.real, kNow + 86400.0);
    }
}

TEST_F(ExampleTest, DescribeReadsADateInItsOwnTime) {
    Start();
    const struct { const char* name; Value date; const char* text; } kCases[] = {
        {"leap_day", Keep(host_->NewDate(2024, 2, 29, 13, 14, 15, 1.5)), "2024-02-29 13:14:15"},
        {"last_second_of_1999", Keep(host_->NewDate(1999, 12, 31, 23, 59, 59, -5.0)), "1999-12-31 23:59:59"},
        {"year_one", Keep(host_->NewDate(1, 1, 1, 0, 0, 0)), "0001-01-01 00:00:00"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CallResult r = Shared(kDates, "Describe", {c.date});
        ASSERT_TRUE(Ran(r));
        EXPECT_EQ(r.result.text, c.text);
    }
}

TEST_F(ExampleTest, WhatTheHostCannotGiveADateMemberRaises) {
    HostOptions options;
    options.missingMembers = {"DateTime.Constructor", "Date.Minute"};
    Start(options);
    const CallResult next = Shared(kDates, "NextDay", {Keep(host_->NewDateTime(0.0))});
    EXPECT_TRUE(Raised(next, "RuntimeException", "ExampleDatesVRX.NextDay: the host made no DateTime."));
    EXPECT_EQ(next.result.kind, Value::Kind::Nil);
    const CallResult text = Shared(kDates, "Describe", {Keep(host_->NewDate(2024, 1, 2, 3, 4, 5))});
    EXPECT_TRUE(Raised(text, "RuntimeException", "ExampleDatesVRX.Describe: d cannot be read."));
}

// --- ExampleFileVRX -----------------------------------------------------------------------

class FileTest : public ExampleTest {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vrxexample-e2e-" + std::to_string(ProcessId()));
        RemoveFolder();
        fs::create_directories(folder_);
    }
    void TearDown() override {
        ExampleTest::TearDown();
        RemoveFolder();
    }

    static long ProcessId() {
#ifdef _WIN32
        return static_cast<long>(::_getpid());
#else
        return static_cast<long>(::getpid());
#endif
    }

    // The folder and everything in it. The Windows C++ library's remove_all
    // does not reach past 260 units, so there the tree goes by hand, through
    // the long-path prefix.
    void RemoveFolder() {
#ifdef _WIN32
        RemoveTree(L"\\\\?\\" + folder_.wstring());
#else
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
#endif
    }
#ifdef _WIN32
    static void RemoveTree(const std::wstring& path) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(path + L"\\" + name);
                } else {
                    DeleteFileW((path + L"\\" + name).c_str());
                }
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }
#endif

    // A file of exactly `units` UTF-16 units in the folder: inside a folder,
    // made here, of up to 200 units when it is long.
    fs::path FileOfUnits(size_t units) {
        fs::path path = folder_;
        size_t left = units - path.u16string().size() - 1;
        if (left > 200) {
            path /= std::string(left - 201 < 200 ? left - 201 : 200, 'd');
            fs::create_directories(path);
            left = units - path.u16string().size() - 1;
        }
        return path / std::string(left, 'f');
    }

    // What the file holds, read without the plugin; "(none)" when it cannot be opened.
    static std::string Contents(const fs::path& path) {
#ifdef _WIN32
        std::FILE* file = _wfopen((L"\\\\?\\" + path.wstring()).c_str(), L"rb");
#else
        std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
        if (file == nullptr) return "(none)";
        std::string out;
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
        std::fclose(file);
        return out;
    }

    // A new ExampleFileVRX for the file at `path`.
    Value FileObject(const fs::path& path) {
        const Value item = Keep(host_->NewFolderItem(path.u8string()));
        const Value file = Keep(host_->NewInstance(kFile));
        EXPECT_TRUE(Ran(Method(file, "Constructor", {item})));
        return file;
    }

    fs::path folder_;
};

TEST_F(FileTest, LinesAreAppendedAndReadBackAtShortAndLongPaths) {
    const struct { const char* name; size_t units; } kCases[] = {
        {"short_path", 0},
        {"exactly_260_units", 260},
        {"long_path", 300},  // opened through the long-path prefix
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Start();
        const fs::path path = c.units == 0 ? folder_ / "lines.txt" : FileOfUnits(c.units);
        if (c.units != 0) {
            ASSERT_EQ(path.u16string().size(), c.units);
        }
        const Value file = FileObject(path);
        for (const char* line : {"first line", "zweite Zeile \xC3\xA9", ""})
            ASSERT_TRUE(Ran(Method(file, "AppendLine", {Value::String(line)})));
        // a line of another encoding is written as UTF-8
        ASSERT_TRUE(Ran(Method(file, "AppendLine", {String("\xE9t\xE9", standin::kEncodingISOLatin1)})));
        const std::string expected = "first line\nzweite Zeile \xC3\xA9\n\n\xC3\xA9t\xC3\xA9\n";
        EXPECT_EQ(Contents(path), expected);
        const CallResult all = Method(file, "ReadAll", {});
        ASSERT_TRUE(Ran(all));
        EXPECT_EQ(all.result.text, expected);
        EXPECT_EQ(host_->GetProperty(file, "LinesAppended").result.integer, 4);

        // another object appends behind what is there, and counts its own lines
        const Value again = FileObject(path);
        ASSERT_TRUE(Ran(Method(again, "AppendLine", {Value::String("more")})));
        EXPECT_EQ(Method(again, "ReadAll", {}).result.text, expected + "more\n");
        EXPECT_EQ(host_->GetProperty(again, "LinesAppended").result.integer, 1);
    }
}

TEST_F(FileTest, WhatCannotBeOpenedOrIsMissingRaisesRuntimeException) {
    Start();
    const Value line = Value::String("x");
    const Value missing = FileObject(folder_ / "missing.txt");
    EXPECT_TRUE(Raised(Method(missing, "ReadAll", {}), "RuntimeException", "ExampleFileVRX.ReadAll: the file cannot be opened."));
    const Value noFolder = FileObject(folder_ / "no folder" / "lines.txt");
    EXPECT_TRUE(Raised(Method(noFolder, "AppendLine", {line}), "RuntimeException",
                       "ExampleFileVRX.AppendLine: the file cannot be opened."));
    EXPECT_EQ(host_->GetProperty(noFolder, "LinesAppended").result.integer, 0);

    const Value file = Keep(host_->NewInstance(kFile));
    EXPECT_TRUE(Raised(Method(file, "Constructor", {Value::Nil()}), "RuntimeException",
                       "ExampleFileVRX.Constructor: f is Nil."));
    // an object whose Constructor took no FolderItem has no file
    EXPECT_TRUE(Raised(Method(file, "AppendLine", {line}), "RuntimeException",
                       "ExampleFileVRX.AppendLine: the object has no FolderItem."));
    EXPECT_TRUE(Raised(Method(file, "ReadAll", {}), "RuntimeException",
                       "ExampleFileVRX.ReadAll: the object has no FolderItem."));
}

// --- ExampleBytesVRX ----------------------------------------------------------------------

TEST_F(ExampleTest, MemoryBlocksHoldAStringsBytesAndGiveThemBack) {
    Start();
    const struct { const char* name; Value text; std::string bytes; } kCases[] = {
        {"utf8", String("caf\xC3\xA9"), "caf\xC3\xA9"},
        {"utf16_as_utf8", String(Bytes({0x63, 0, 0xE9, 0}), standin::kEncodingUTF16), "c\xC3\xA9"},
        {"malformed_utf8_as_it_is", String("a\xFF"), "a\xFF"},
        {"empty", Value::String(""), ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const CallResult block = Shared(kBytes, "FromString", {c.text});
        ASSERT_TRUE(Ran(block));
        standin::MemoryBlockInfo info;
        ASSERT_TRUE(host_->InspectMemoryBlock(block.result.handle, &info));
        EXPECT_EQ(info.bytes, c.bytes);
        EXPECT_EQ(Shared(kBytes, "Size", {block.result}).result.integer, static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(Shared(kBytes, "Contents", {block.result}).result.text, c.bytes);
    }
    // a block the host made: every byte comes back as it is, zeros included
    const std::string raw("\x00\x01\xFF" "abc", 6);
    const Value block = Keep(host_->NewMemoryBlock(raw));
    EXPECT_EQ(Shared(kBytes, "Size", {block}).result.integer, 6);
    EXPECT_EQ(Shared(kBytes, "Contents", {block}).result.text, raw);
}

TEST_F(ExampleTest, AHostWithoutMemoryBlocksGivesOutOfMemory) {
    HostOptions options;
    options.memoryBlocksUnavailable = true;
    Start(options);
    // the library raises for a block it cannot build
    const CallResult built = Shared(kBytes, "FromString", {Value::String("abc")});
    EXPECT_TRUE(Raised(built, "OutOfMemoryException", "Failed to allocate a memoryblock with 3 bytes in size."));
    EXPECT_EQ(built.result.kind, Value::Kind::Nil);
    EXPECT_TRUE(Raised(Shared(kBytes, "FromString", {Value::String("")}), "OutOfMemoryException",
                       "ExampleBytesVRX.FromString: the host made no MemoryBlock."));
}

// --- Nil where an object is needed ----------------------------------------------------------

TEST_F(ExampleTest, NilWhereAnObjectIsNeededRaisesRuntimeException) {
    Start();
    const Value nil = Value::Nil();
    const struct { const char* className; const char* member; std::vector<Value> args; const char* message; } kCases[] = {
        {kArrays, "Sum", {nil}, "ExampleArraysVRX.Sum: values is Nil."},
        {kArrays, "Mean", {nil}, "ExampleArraysVRX.Mean: values is Nil."},
        {kArrays, "At", {nil, Value::Integer(0)}, "ExampleArraysVRX.At: values is Nil."},
        {kArrays, "Longest", {nil}, "ExampleArraysVRX.Longest: words is Nil."},
        {kArrays, "Lengths", {nil}, "ExampleArraysVRX.Lengths: words is Nil."},
        {kDates, "NextDay", {nil}, "ExampleDatesVRX.NextDay: d is Nil."},
        {kDates, "Seconds", {nil}, "ExampleDatesVRX.Seconds: d is Nil."},
        {kDates, "Describe", {nil}, "ExampleDatesVRX.Describe: d is Nil."},
        {kBytes, "Size", {nil}, "ExampleBytesVRX.Size: m is Nil."},
        {kBytes, "Contents", {nil}, "ExampleBytesVRX.Contents: m is Nil."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.member);
        const CallResult r = Shared(c.className, c.member, c.args);
        EXPECT_TRUE(Raised(r, "RuntimeException", c.message));
        EXPECT_TRUE(r.debugLines.empty());
    }
}

// --- every member: the debug log, and what the host refuses -----------------------------------

// Every member once, with the line it writes while the log is on.
struct LoggedCall {
    std::string line;
    std::function<CallResult()> call;
};

class EveryMemberTest : public FileTest {
protected:
    std::vector<LoggedCall> EveryMember() {
        const Value sample = String(kSample);
        const Value integers = Array(standin::kArrayInt64, {Value::Integer(2), Value::Integer(3)});
        const Value doubles = Array(standin::kArrayDouble, {Value::Double(0.5), Value::Double(1.0)});
        const Value words = Array(standin::kArrayString, {Value::String("ab"), Value::String("abc")});
        const Value dateTime = Keep(host_->NewDateTime(86400.0));
        const Value date = Keep(host_->NewDate(2024, 2, 29, 13, 14, 15));
        const Value block = Keep(host_->NewMemoryBlock("four"));
        const fs::path path = folder_ / "log.txt";
        const Value item = Keep(host_->NewFolderItem(path.u8string()));
        const Value file = Keep(host_->NewInstance(kFile));
        auto shared = [this](const char* cls, const char* name, std::vector<Value> args) {
            return [this, cls, name, args] { return Shared(cls, name, args); };
        };
        auto method = [this, file](const char* name, std::vector<Value> args) {
            return [this, file, name, args] { return Method(file, name, args); };
        };
        return {
            {"ExampleTextVRX.UpperASCII bytes 8", shared(kText, "UpperASCII", {sample})},
            {"ExampleTextVRX.Reverse code points 4", shared(kText, "Reverse", {sample})},
            {"ExampleTextVRX.CodePoints 5, 4", shared(kText, "CodePoints", {sample})},
            {"ExampleTextVRX.CodePointAt 1, 4", shared(kText, "CodePointAt", {sample, Value::Integer(1)})},
            {"ExampleArraysVRX.Sum 2, 5", shared(kArrays, "Sum", {integers})},
            {"ExampleArraysVRX.Mean 0.750000", shared(kArrays, "Mean", {doubles})},
            {"ExampleArraysVRX.At 1", shared(kArrays, "At", {integers, Value::Integer(1)})},
            {"ExampleArraysVRX.Longest 3", shared(kArrays, "Longest", {words})},
            {"ExampleArraysVRX.Words 3", shared(kArrays, "Words", {String("a b c")})},
            {"ExampleArraysVRX.Lengths 2", shared(kArrays, "Lengths", {words})},
            {"ExampleDatesVRX.NextDay 172800.000000", shared(kDates, "NextDay", {dateTime})},
            {"ExampleDatesVRX.Seconds 86400.000000", shared(kDates, "Seconds", {dateTime})},
            {"ExampleDatesVRX.Describe 2024-02-29 13:14:15", shared(kDates, "Describe", {date})},
            {"ExampleFileVRX.Constructor " + path.u8string(), method("Constructor", {item})},
            {"ExampleFileVRX.AppendLine 4, 1", method("AppendLine", {Value::String("line")})},
            {"ExampleFileVRX.ReadAll 5", method("ReadAll", {})},
            {"ExampleFileVRX.LinesAppended 1", [this, file] { return host_->GetProperty(file, "LinesAppended"); }},
            {"ExampleBytesVRX.FromString 8", shared(kBytes, "FromString", {sample})},
            {"ExampleBytesVRX.Size 4", shared(kBytes, "Size", {block})},
            {"ExampleBytesVRX.Contents 4", shared(kBytes, "Contents", {block})},
        };
    }
};

TEST_F(EveryMemberTest, WithDebuggingOnEachMemberWritesItsLine) {
    Start();
    const CallResult on = SetDebugging(true);
    EXPECT_EQ(on.debugLines, std::vector<std::string>{"VRX Debug: VRX debug logging enabled."});
    for (const LoggedCall& c : EveryMember()) {
        SCOPED_TRACE(c.line);
        const CallResult r = c.call();
        ASSERT_TRUE(Ran(r));
        // the member's own line, once, among those the library writes
        const std::string own = "VRX Debug: " + c.line;
        const std::string label = own.substr(0, own.find(' ', 11) + 1);
        int64_t labelled = 0, exact = 0;
        for (const std::string& line : r.debugLines) {
            labelled += line.rfind(label, 0) == 0;
            exact += line == own;
        }
        EXPECT_EQ(labelled, 1) << ::testing::PrintToString(r.debugLines);
        EXPECT_EQ(exact, 1) << ::testing::PrintToString(r.debugLines);
    }
}

TEST_F(EveryMemberTest, WithDebuggingOffNothingIsWritten) {
    Start();
    EXPECT_TRUE(SetDebugging(false).debugLines.empty());
    for (const LoggedCall& c : EveryMember()) {
        SCOPED_TRACE(c.line);
        const CallResult r = c.call();
        ASSERT_TRUE(Ran(r));
        EXPECT_TRUE(r.debugLines.empty()) << ::testing::PrintToString(r.debugLines);
    }
}

// What a call answered, to compare runs: its result, an array by its
// elements, another object by its class.
std::string Answer(const Host& host, const CallResult& r) {
    if (r.result.kind != Value::Kind::Object) return r.result.ToString();
    standin::ArrayInfo info;
    if (!host.InspectArray(r.result.handle, &info)) return "object " + host.ClassNameOf(r.result.handle);
    std::string out = "array";
    for (int64_t i = 0; i <= info.upperBound; ++i) {
        Value element;
        host.ArrayElement(r.result.handle, i, &element);
        out += " " + element.ToString();
    }
    return out;
}

// The host refuses, in turn, each thing a member asks it to make (a string,
// an object, an array, a memory block, a path): the member either raises, or
// answers as it does when nothing is refused (the layout test's own array,
// say, only keeps the library on the host's procedures). Either way the
// plugin holds nothing afterwards (Finish checks the ledger).
TEST_F(EveryMemberTest, ACreationTheHostRefusesRaisesOrChangesNothing) {
    // what each member answers, and how many creations the calls before it ask for
    Start();
    std::vector<std::string> answers;
    std::vector<int64_t> before;
    for (const LoggedCall& c : EveryMember()) {
        before.push_back(host_->CreationsAsked());
        answers.push_back(Answer(*host_, c.call()));
    }
    before.push_back(host_->CreationsAsked());
    int64_t refused = 0;
    for (size_t j = 0; j + 1 < before.size(); ++j) {
        for (int64_t n = before[j] + 1; n <= before[j + 1]; ++n) {
            std::error_code ignored;
            fs::remove(folder_ / "log.txt", ignored);
            HostOptions options;
            options.failCreationAt = n;
            Start(options);
            std::vector<LoggedCall> calls = EveryMember();
            SCOPED_TRACE(calls[j].line + ", creation " + std::to_string(n) + " refused");
            for (size_t k = 0; k < j; ++k) ASSERT_TRUE(Ran(calls[k].call()));
            const CallResult r = calls[j].call();
            ASSERT_TRUE(r.called);
            if (r.exceptions.empty()) {
                EXPECT_EQ(Answer(*host_, r), answers[j]);
            }
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
