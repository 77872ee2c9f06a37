// vrxexample_call_test.cpp - every member of the VRXExample plugin called
// through `plugin-host call`, as a plugin author tries one from the command
// line: real arguments written as JSON, the tool's JSON report read back and
// its result, exceptions, debug lines and ledger checked.
//
// The tool is the package's (VRX::plugin-host); on Windows this program and
// the tool run under wine, and the command line reaches the tool as UTF-16.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The environment variable wins over the path compiled in, so one test program can be pointed at
// another plugin file. A variable that is set but empty counts as unset.
std::string PluginFile() {
    if (const char* path = std::getenv("VRXEXAMPLE_PLUGIN"); path != nullptr && *path != '\0') return path;
    return VRXEXAMPLE_PLUGIN_FILE;
}

// `text` as one argument: single quotes for sh; for cmd.exe and the C
// runtime, double quotes with the quotes inside escaped by a backslash (and
// the backslashes before them doubled).
std::string Quote(const std::string& text) {
#ifdef _WIN32
    std::string out = "\"";
    // Backslashes are counted and held back, because how many to write depends on the character
    // that follows them.
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1: the doubled ones read back as n and the odd
        // one escapes the quote. Before other characters they stay as they are. So C:\dir is
        // unchanged, while a\"b becomes a\\\"b.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    return out.append(2 * backslashes, '\\') + "\"";
#else
    std::string out = "'";
    // Nothing can be escaped inside single quotes in sh, so a quote in the text closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// What one run of the tool left behind. The exit code stays -1 when the pipe could not be opened
// or the shell did not exit normally. The report stays null without a pipe, and is a discarded
// value when the output was not JSON.
struct ToolRun {
    int exitCode = -1;
    json report;
};

// `command` run by the shell, its standard error discarded.
ToolRun RunOnce(std::string command) {
    ToolRun run;
#ifdef _WIN32
    // cmd.exe takes a command line that starts with a quote as a whole only inside another pair
    command = "\"" + command + " 2>NUL\"";
    // The first call only measures. With a length of -1 the count includes the terminating zero,
    // so the second call has room to write it, and c_str() below ends there.
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    // Binary mode hands over the tool's bytes untouched, without the C runtime's line-end
    // translation.
    std::FILE* pipe = _wpopen(wide.c_str(), L"rb");
#else
    std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
#endif
    if (pipe == nullptr) return run;
    // The output is read to its end before the pipe is closed. Closing it early could cut the tool
    // off in the middle of its report and change its exit code.
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
#ifdef _WIN32
    run.exitCode = _pclose(pipe);
#else
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 2 typically arrives as 512, and
    // WEXITSTATUS takes the 2 out of it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    // With false as the last argument, text that is no JSON, empty output included, gives a
    // discarded value and throws nothing. Callers must test is_discarded() before they look up a
    // key.
    run.report = json::parse(out, nullptr, false);
    return run;
}

// plugin-host call --json OPTIONS... PLUGIN MEMBER ARGUMENTS...
ToolRun Call(const std::vector<std::string>& options, const std::string& member, const std::vector<std::string>& args) {
    std::string tool = VRX_PLUGIN_HOST;
#ifdef _WIN32
    for (char& c : tool)
        if (c == '/') c = '\\';  // a root-relative path under wine: the drive of the current folder
#endif
    // Options have to come before the plugin and the member, since what follows the member is
    // taken as its arguments. Each variable part is quoted on its own, because the JSON holds
    // spaces, quotes and brackets that the shell would otherwise interpret.
    std::string command = Quote(tool) + " call --json";
    for (const std::string& o : options) command += " " + Quote(o);
    command += " " + Quote(PluginFile()) + " " + Quote(member);
    for (const std::string& a : args) command += " " + Quote(a);
    ToolRun run = RunOnce(command);
#ifdef _WIN32
    // Under wine, cmd.exe now and then fails to start a program that is
    // there and answers 9009 ("not recognized") with no output: such a run
    // is made again, twice at the most, while the tool's file exists.
    constexpr int kCommandNotFound = 9009;
    // Only the code for a program that never started leads to another run. Repeating a call that
    // did run would repeat its effect: AppendLine would add its line twice and the check of the
    // file's contents would fail.
    for (int again = 0; again < 2 && run.exitCode == kCommandNotFound &&
                        GetFileAttributesA(tool.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++again) {
        run = RunOnce(command);
    }
#endif
    return run;
}

// True when every key of `expected` is in `actual` with the same value
// (objects compared so, recursively; arrays element by element).
::testing::AssertionResult Contains(const json& actual, const json& expected, const std::string& at = "") {
    // The expected value steers the comparison: further keys in the actual object are ignored, so
    // a case names just the keys it cares about. `at` grows into the path shown on failure, such
    // as .properties.Timezone.SecondsFromGMT.
    if (expected.is_object()) {
        if (!actual.is_object()) return ::testing::AssertionFailure() << at << ": " << actual.dump() << " is no object";
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // Checked first because at() throws on a missing key, which would end the test without
            // saying where the key was expected.
            if (!actual.contains(it.key())) return ::testing::AssertionFailure() << at << "." << it.key() << " is missing";
            auto r = Contains(actual.at(it.key()), it.value(), at + "." + it.key());
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Arrays must have the same length. Those that differ in length fall through to the plain
    // comparison below, which fails and prints both whole. An expected empty array therefore
    // matches nothing but an empty array.
    if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
        for (size_t i = 0; i < expected.size(); ++i) {
            auto r = Contains(actual[i], expected[i], at + "[" + std::to_string(i) + "]");
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Numbers compare by value across JSON's integer and floating types, so an expected 0.0 also
    // accepts a reported 0. Doubles get no tolerance: the mean of 1.5, 2.5 and 3 must read back as
    // exactly 2.3333333333333335.
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << ": " << actual.dump() << ", expected " << expected.dump();
}

// The expected list for exactly one exception: as Contains compares array lengths, a second
// exception fails the case. json::array keeps the outer list an array whatever its element looks
// like.
json Raised(const char* cls, const char* message) { return json::array({{{"class", cls}, {"message", message}}}); }

// One call and what its report must hold. In the cases below, exit code 0 goes with an empty
// exception list and 1 with a raised exception; usage errors, which give 2, have their own test.
struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string member;
    std::vector<std::string> args;
    int exitCode;
    json result;      // held against the report's "result" (see Contains); null: no result
    json exceptions;  // held against the report's "exceptions"
};

// Files for ExampleFileVRX, in a folder of this run's own.
class Files {
public:
    Files() {
#ifdef _WIN32
        const int id = _getpid();
#else
        const int id = getpid();
#endif
        // The process id keeps test programs that run at the same time out of each other's files.
        folder_ = fs::temp_directory_path() / ("vrxexample-call-" + std::to_string(id));
        fs::create_directories(folder_);
        // Binary mode keeps the line feeds single on Windows, as the read_all case compares the
        // text exactly. The temporary stream closes at the end of this statement, so the file is
        // complete before the tool opens it.
        std::ofstream(folder_ / "two lines.txt", std::ios::binary) << "line one\nl\xC3\xADnea dos\n";
    }
    ~Files() {
        // The overload with an error code does not report a failed removal by throwing; an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // --construct with a FolderItem for `name` in the folder
    std::vector<std::string> Construct(const std::string& name) const {
        // The option's value is a JSON array of the constructor's arguments, here one FolderItem,
        // like [{"FolderItem":"/tmp/vrxexample-call-123/two lines.txt"}]. The path goes in as
        // UTF-8, which dump() requires, and dump() escapes the backslashes of a Windows path.
        return {"--construct", json::array({{{"FolderItem", Path(name).u8string()}}}).dump()};
    }
    // u8path reads the name as UTF-8 on every platform. Taken as a narrow string on Windows, it
    // would go through the code page and the accented and Cyrillic names would come out wrong.
    fs::path Path(const std::string& name) const { return folder_ / fs::u8path(name); }

private:
    fs::path folder_;
};

TEST(ExampleCall, EveryMemberWithRealArguments) {
    // Declared first, so destroyed last: the streams opened at the end of this test close before
    // the folder is removed, and Windows does not normally delete open files.
    const Files files;
    const json none = json::array();
    std::vector<Case> cases = {
        // ExampleTextVRX: strings of every kind the host holds
        {"upper_utf8", {}, "ExampleTextVRX.UpperASCII", {R"("h\u00e9llo w\u00f6rld")"}, 0,
         {{"type", "String"}, {"value", "H\xC3\xA9LLO W\xC3\xB6RLD"}, {"encoding", "UTF-8"}}, none},
        {"upper_utf16le", {}, "ExampleTextVRX.UpperASCII", {R"({"String": "abc", "encoding": "UTF-16LE"})"}, 0,
         {{"value", "ABC"}, {"encoding", "UTF-8"}}, none},
        {"upper_keeps_malformed_bytes", {}, "ExampleTextVRX.UpperASCII", {R"({"String": {"hex": "61ff62"}, "encoding": "utf-8"})"}, 0,
         {{"hex", "41ff42"}}, none},
        {"upper_no_string", {}, "ExampleTextVRX.UpperASCII", {"null"}, 0, {{"value", ""}, {"encoding", nullptr}}, none},
        {"reverse_emoji", {}, "ExampleTextVRX.Reverse", {R"("a\u00f1\ud83d\ude42")"}, 0,
         {{"value", "\xF0\x9F\x99\x82\xC3\xB1" "a"}, {"encoding", "UTF-8"}}, none},
        {"reverse_utf8_as_written", {}, "ExampleTextVRX.Reverse", {"\"a\xC3\xB1\xF0\x9F\x99\x82\""}, 0,
         {{"value", "\xF0\x9F\x99\x82\xC3\xB1" "a"}, {"encoding", "UTF-8"}}, none},
        {"reverse_windows_1252", {}, "ExampleTextVRX.Reverse", {R"({"String": "Gr\u00fc\u00dfe", "encoding": "Windows-1252"})"}, 0,
         {{"value", "e\xC3\x9F\xC3\xBCrG"}}, none},
        {"code_points_surrogate_pair", {}, "ExampleTextVRX.CodePoints", {R"("a\ud83d\ude42b")"}, 0, {{"type", "Integer"}, {"value", 3}}, none},
        {"code_points_utf32be", {}, "ExampleTextVRX.CodePoints", {R"({"String": "\u00e9\ud83d\ude42", "encoding": "UTF-32BE"})"}, 0,
         {{"value", 2}}, none},
        {"code_point_at", {}, "ExampleTextVRX.CodePointAt", {R"("a\u00f1b")", "1"}, 0, {{"value", "\xC3\xB1"}}, none},
        {"code_point_at_outside", {}, "ExampleTextVRX.CodePointAt", {R"("ab")", "2"}, 1, {{"value", ""}},
         Raised("OutOfBoundsException", "The parameter index to method CodePointAt is too big. Range is 0 to 1, but value is 2.")},
        // ExampleArraysVRX: arrays made from JSON arrays, and arrays given back
        {"sum", {}, "ExampleArraysVRX.Sum", {"[1, 2, 3, -10]"}, 0, {{"type", "Integer"}, {"value", -4}}, none},
        {"sum_of_nil", {}, "ExampleArraysVRX.Sum", {"null"}, 1, {{"value", 0}},
         Raised("RuntimeException", "ExampleArraysVRX.Sum: values is Nil.")},
        {"mean", {}, "ExampleArraysVRX.Mean", {"[1.5, 2.5, 3]"}, 0, {{"type", "Double"}, {"value", 2.3333333333333335}}, none},
        {"mean_of_none", {}, "ExampleArraysVRX.Mean", {"[]"}, 0, {{"value", 0.0}}, none},
        {"at", {}, "ExampleArraysVRX.At", {"[10, 20, 30]", "2"}, 0, {{"value", 30}}, none},
        {"at_outside", {}, "ExampleArraysVRX.At", {"[10]", "1"}, 1, {{"value", 0}},
         json::array({{{"class", "OutOfBoundsException"}}})},
        {"longest", {}, "ExampleArraysVRX.Longest", {R"(["ab", "\u00f1\u00f1\u00f1", "xyz"])"}, 0, {{"value", "\xC3\xB1\xC3\xB1\xC3\xB1"}}, none},
        {"words", {}, "ExampleArraysVRX.Words", {R"("one two  three")"}, 0,
         {{"type", "String()"}, {"upperBound", 2}, {"elements", {{{"value", "one"}}, {{"value", "two"}}, {{"value", "three"}}}}}, none},
        {"lengths", {}, "ExampleArraysVRX.Lengths", {R"(["a\u00f1", "", "\ud83d\ude42\ud83d\ude42\ud83d\ude42"])"}, 0,
         {{"type", "Integer()"}, {"elements", {{{"value", 2}}, {{"value", 0}}, {{"value", 3}}}}}, none},
        // ExampleDatesVRX: DateTime in a zone, Date in its own time
        {"next_day_keeps_the_zone", {}, "ExampleDatesVRX.NextDay", {R"({"DateTime": "2024-02-28T23:30:00-05:00"})"}, 0,
         {{"type", "DateTime"}, {"class", "DateTime"},
          {"properties", {{"Year", 2024}, {"Month", 2}, {"Day", 29}, {"Hour", 23}, {"Minute", 30}, {"Second", 0},
                          {"SecondsFrom1970", 1709267400.0}, {"Timezone", {{"SecondsFromGMT", -18000}}}}}}, none},
        {"seconds", {}, "ExampleDatesVRX.Seconds", {R"({"DateTime": "1970-01-02T01:00:00+01:00"})"}, 0, {{"value", 86400.0}}, none},
        {"describe", {}, "ExampleDatesVRX.Describe", {R"({"Date": "2024-02-29 12:30:05 +02:00"})"}, 0,
         {{"value", "2024-02-29 12:30:05"}, {"encoding", "ASCII"}}, none},
        {"next_day_of_nil", {}, "ExampleDatesVRX.NextDay", {"null"}, 1, {{"value", nullptr}},
         Raised("RuntimeException", "ExampleDatesVRX.NextDay: d is Nil.")},
        // ExampleBytesVRX: memory blocks both ways
        {"from_string", {}, "ExampleBytesVRX.FromString", {R"("h\u00e9")"}, 0,
         {{"class", "MemoryBlock"}, {"properties", {{"Size", 3}, {"bytes", "68c3a9"}}}}, none},
        {"from_no_string", {}, "ExampleBytesVRX.FromString", {R"("")"}, 0, {{"properties", {{"Size", 0}}}}, none},
        {"size_hex", {}, "ExampleBytesVRX.Size", {R"({"MemoryBlock": {"hex": "00 01 02 03"}})"}, 0, {{"value", 4}}, none},
        {"size_base64", {}, "ExampleBytesVRX.Size", {R"({"MemoryBlock": {"base64": "AAECAwQ="}})"}, 0, {{"value", 5}}, none},
        {"contents", {}, "ExampleBytesVRX.Contents", {R"({"MemoryBlock": {"hex": "41ff"}})"}, 0,
         {{"hex", "41ff"}, {"encoding", "unspecified"}}, none},
        // the debug switch
        {"debugging", {}, "ExampleDebugVRX.Debugging=true", {}, 0, {{"type", "Boolean"}, {"value", true}}, none},
    };
    // Each case is a process with a new object, so lines_appended expects 0 even though
    // append_line has already written to the same file: the count belongs to the object.
    // AppendLine returns nothing, hence its null result.
    std::vector<Case> fileCases = {
        {"read_all", files.Construct("two lines.txt"), "ExampleFileVRX.ReadAll", {}, 0,
         {{"value", "line one\nl\xC3\xADnea dos\n"}}, none},
        {"append_line", files.Construct("appended.txt"), "ExampleFileVRX.AppendLine", {R"("\u00e9t\u00e9")"}, 0, nullptr, none},
        {"append_line_beyond_ascii", files.Construct("\xC3\xA9t\xC3\xA9 \xD0\xBB\xD0\xB5\xD1\x82\xD0\xBE.txt"),
         "ExampleFileVRX.AppendLine", {"\"\xE5\xA4\x8F\""}, 0, nullptr, none},
        {"lines_appended", files.Construct("appended.txt"), "ExampleFileVRX.LinesAppended", {}, 0, {{"value", 0}}, none},
        {"read_all_of_no_file", files.Construct("missing.txt"), "ExampleFileVRX.ReadAll", {}, 1, {{"value", ""}},
         Raised("RuntimeException", "ExampleFileVRX.ReadAll: the file cannot be opened.")},
        // New ExampleFileVRX(Nil) raises: the member is never reached
        {"constructor_of_nil", {"--construct", "[null]"}, "ExampleFileVRX.ReadAll", {}, 1, nullptr,
         Raised("RuntimeException", "ExampleFileVRX.Constructor: f is Nil.")},
    };
    cases.insert(cases.end(), fileCases.begin(), fileCases.end());
    for (const Case& c : cases) {
        // Adds the case's name to failures reported inside this pass, which would otherwise all
        // point at the same lines.
        SCOPED_TRACE(c.name);
        const ToolRun run = Call(c.options, c.member, c.args);
        // An ASSERT, since the lookups below would throw on a discarded value. It leaves the whole
        // test, so later cases do not run.
        ASSERT_FALSE(run.report.is_discarded()) << "no JSON report";
        EXPECT_EQ(run.exitCode, c.exitCode) << run.report.dump(1);
        // The tool states its exit code in the report as well, and the two must agree.
        EXPECT_EQ(run.report.at("exitCode"), run.exitCode);
        if (c.result.is_null())
            EXPECT_TRUE(run.report.at("result").is_null()) << run.report.at("result").dump();
        else
            EXPECT_TRUE(Contains(run.report.at("result"), c.result));
        EXPECT_TRUE(Contains(run.report.at("exceptions"), c.exceptions));
        // The ledger and the findings are checked for raising cases too, so the early returns
        // after an exception are held to the same standard as successful calls.
        EXPECT_TRUE(run.report.at("ledger").at("clean").get<bool>()) << run.report.at("ledger").dump();
        EXPECT_TRUE(run.report.at("findings").empty()) << run.report.at("findings").dump();
    }
    // Read after the loop, when the one case that appends to this file has run. A file that is
    // missing reads as an empty string and fails the comparison.
    std::ifstream appended(files.Path("appended.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(appended), {}), "\xC3\xA9t\xC3\xA9\n");
    // Opening the file by its accented and Cyrillic name shows that the name reached the plugin
    // intact, not only that some file was written.
    std::ifstream beyond(files.Path("\xC3\xA9t\xC3\xA9 \xD0\xBB\xD0\xB5\xD1\x82\xD0\xBE.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(beyond), {}), "\xE5\xA4\x8F\n");
}

TEST(ExampleCall, WithTheSwitchOnTheMemberWritesItsLine) {
    // --set switches debugging on in the same process before the member is called; a switch set by
    // a separate run would be gone by then.
    const ToolRun run = Call({"--set", "ExampleDebugVRX.Debugging=true"}, "ExampleArraysVRX.Sum", {"[1, 2]"});
    ASSERT_FALSE(run.report.is_discarded());
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> memberLines;
    // The report can hold debug lines of other roles, so only the member's own are collected.
    for (const json& line : run.report.at("debugLines"))
        if (line.at("role") == "member") memberLines.push_back(line.at("text"));
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(memberLines.empty());
    EXPECT_EQ(memberLines.back(), "VRX Debug: ExampleArraysVRX.Sum 2, 3");
}

TEST(ExampleCall, ArgumentsThatDoNotFitAreUsageErrors) {
    // Arguments refused before the member runs. `message` is a fragment looked for anywhere in the
    // error, so a case can give just the telling part. 2023-02-29 fails because 2023 is no leap
    // year, while the describe case above accepts 2024-02-29; the hex "abc" has three digits,
    // which is one and a half bytes.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string member;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"double_into_integer_array", {}, "ExampleArraysVRX.Sum", {"[1, 2.5]"},
         "ExampleArraysVRX.Sum: argument 1 (values As Integer()), element 1: 2.5 does not fit Integer"},
        {"date_into_datetime", {}, "ExampleDatesVRX.Seconds", {R"({"Date": "2024-02-29 12:30:00"})"}, "a Date does not fit DateTime"},
        {"datetime_without_offset", {}, "ExampleDatesVRX.Seconds", {R"({"DateTime": "2024-02-29T12:30:00"})"},
         "is no DateTime: \"2024-02-29T12:30:00+01:00\""},
        {"no_such_day", {}, "ExampleDatesVRX.Describe", {R"({"Date": "2023-02-29 00:00:00"})"}, "is no Date"},
        {"unknown_encoding", {}, "ExampleTextVRX.Reverse", {R"({"String": "x", "encoding": "EBCDIC"})"},
         "\"EBCDIC\" is no encoding the host knows"},
        {"text_the_encoding_cannot_hold", {}, "ExampleTextVRX.Reverse", {R"({"String": "\u0416", "encoding": "ASCII"})"},
         "cannot be written in ASCII"},
        {"odd_hex", {}, "ExampleBytesVRX.Size", {R"({"MemoryBlock": {"hex": "abc"}})"}, "is no hex"},
        {"only_parameterised_constructors", {}, "ExampleFileVRX.ReadAll", {},
         "ExampleFileVRX has only constructors with parameters (Constructor(f As FolderItem))"},
        {"wrong_constructor_argument", {"--construct", R"("path")"}, "ExampleFileVRX.ReadAll", {},
         "no Constructor of ExampleFileVRX fits [\"path\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Call(c.options, c.member, c.args);
        // Exit code 2 sets a call that could not be made apart from one whose member raised an
        // exception, which gives 1.
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_FALSE(run.report.is_discarded());
        // A report without an "error" key gives an empty string here, so the search below fails
        // and is reported, where at() would throw.
        const std::string error = run.report.value("error", "");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
