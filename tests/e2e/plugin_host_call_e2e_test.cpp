// plugin_host_call_e2e_test.cpp - `plugin-host call` on this plugin's library
// file: members found as a host program names them, arguments converted by
// their declared types, results, raised exceptions, usage errors and exit
// codes, all read back from the tool's JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_file.h"
#include "tool_run.h"

namespace {

using nlohmann::json;
using vrx::e2e::RunTool;
using vrx::e2e::ShellQuote;
using vrx::e2e::ToolRun;

// `plugin-host call --json OPTIONS PLUGIN MEMBER ARGUMENTS...`, its report parsed.
struct CallRun {
    // Stays -1 only until Call copies the tool's exit code in, so a CallRun built any other way
    // doesn't pass for a success.
    int exitCode = -1;
    // Holds a discarded value when the tool printed something other than JSON; at() on that would
    // throw, which is why the tests look at is_discarded() before they read fields.
    json report;
};

// Runs the tool once, in a process of its own, so nothing a member changes in the plugin carries
// over to the next call. Each entry of args is the JSON text of one argument: a string argument
// brings its own quotes, as in "\"key\"", while 0.25 or null stand bare.
CallRun Call(const std::string& options, const std::string& member, const std::vector<std::string>& args = {}) {
    // The options go in unquoted so that one string can hold several words, as "--set Handle=5"
    // does; an option value with a space or a shell character would be split or changed. The
    // member is quoted because assignments such as CALayerVRX.ClassName="x" contain quotes of
    // their own.
    std::string line = "call --json " + options + " " + ShellQuote(vrx::e2e::PluginFilePath()) + " " + ShellQuote(member);
    // Quoting one argument at a time keeps JSON with spaces and braces, such as {"new":
    // "Picture"}, a single word of the command line.
    for (const std::string& a : args) line += " " + ShellQuote(a);
    const ToolRun run = RunTool(line);
    CallRun out;
    out.exitCode = run.exitCode;
    // The third argument turns parse exceptions off: bad output gives a discarded value, and the
    // test can fail with its own trace instead of ending in an exception.
    out.report = json::parse(run.out, nullptr, false);
    return out;
}

// The roles of the report's steps, in order: "constructor set member".
std::string Roles(const json& report) {
    // A report without "steps", or a step without "role", makes at() throw, which fails the test
    // rather than yielding a shorter string that might match by chance.
    std::string out;
    // The separator depends on out being empty, so the first role gets none: the steps
    // constructor, member, read back give "constructor member read back". A role may itself
    // contain a space, so the result can't be split back into steps.
    for (const json& s : report.at("steps")) out += (out.empty() ? "" : " ") + s.at("role").get<std::string>();
    return out;
}

// One row of kCalls. The texts are compared for equality, letter case included, so declaration
// must be spelled as the plugin registers it ("opacity As double") even where member is written in
// another case, as in catransactionvrx.SETVALUE.
struct CallCase {
    const char* name;
    std::string options;
    std::string member;
    std::vector<std::string> args;
    const char* kind;         // member.kind in the report
    const char* declaration;  // the overload called
    const char* roles;        // the steps, in order
    json result;              // the report's "result" (null: no result)
};

// Every member answers its neutral value; what is checked is that the right
// member ran, on the right kind of target, with the arguments taken, and that
// the result is shown by its declared type.
const CallCase kCalls[] = {
    {"shared_boolean", "", "CATransactionVRX.available", {}, "shared method", "available as boolean", "member",
     {{"type", "boolean"}, {"value", false}}},
    {"shared_double_argument", "", "CATransactionVRX.setAnimationDuration", {"0.25"}, "shared method",
     "setAnimationDuration(value as double)", "member", nullptr},
    {"shared_string_result", "", "CATransactionVRX.kCATransactionDisableActions", {}, "shared method",
     "kCATransactionDisableActions as string", "member", {{"type", "string"}, {"value", ""}, {"encoding", nullptr}}},
    {"shared_variant_and_string", "", "catransactionvrx.SETVALUE", {"null", "\"key\""}, "shared method",
     "setValue(value as variant, key as string)", "member", nullptr},
    {"variant_result", "", "CATransactionVRX.valueForKey", {"\"opacity\""}, "shared method",
     "valueForKey(key as string) as variant", "member", {{"type", "variant"}, {"value", nullptr}}},
    {"property_read", "", "CALayerVRX.opacity", {}, "property", "opacity As double", "constructor member",
     {{"type", "double"}, {"value", 0.0}}},
    {"property_written_and_read_back", "", "CALayerVRX.opacity=0.5", {}, "property", "opacity As double",
     "constructor member read back", {{"type", "double"}, {"value", 0.0}}},
    {"standard_accessor_keeps_the_value", "", "CALayerVRX.Handle=42", {}, "property", "Handle As Integer",
     "constructor member read back", {{"type", "Integer"}, {"value", 42}}},
    {"boolean_property", "", "CALayerVRX.Hidden=true", {}, "property", "Hidden As boolean",
     "constructor member read back", {{"type", "boolean"}, {"value", false}}},
    {"inherited_property", "", "CATextLayerVRX.cornerRadius=2", {}, "property", "cornerRadius As double",
     "constructor member read back", {{"type", "double"}, {"value", 0.0}}},
    {"empty_array_result", "", "CALayerVRX.sublayers", {}, "method", "sublayers as CALayerVRX()",
     "constructor member", {{"type", "CALayerVRX()"}, {"upperBound", -1}, {"elements", json::array()}}},
    {"overload_by_type_integer", "", "CALayerVRX.layerFromHandle", {"5"}, "shared method",
     "layerFromHandle(Handle as Integer) as CALayerVRX", "member", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    {"overload_by_type_ptr", "", "CALayerVRX.layerFromHandle", {"null"}, "shared method",
     "layerFromHandle(Handle as Ptr) as CALayerVRX", "member", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    {"new_instance_argument", "", "CALayerVRX.addSublayer", {R"({"new": "CATextLayerVRX"})"}, "method",
     "addSublayer(layer as CALayerVRX)", "constructor constructor member", nullptr},
    {"host_object_argument", "", "CALayerVRX.renderInPicture", {R"({"new": "Picture"})"}, "method",
     "renderInPicture(Pic as Picture) as boolean", "constructor member", {{"type", "boolean"}, {"value", false}}},
    {"nil_object_argument", "", "CALayerVRX.setNeedsDisplayInRect", {"null"}, "method",
     "setNeedsDisplayInRect(r as CGRectVRX)", "constructor member", nullptr},
    {"extension_module_form", "", "Control.CALayerVRX", {}, "extension method (module form)",
     "CALayerVRX(extends ref as Control) as CALayerVRX", "member", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    {"extension_desktop_control", "", "DesktopControl.CALayerVRX", {}, "extension method (module form)",
     "CALayerVRX(extends ref as DesktopControl) as CALayerVRX", "member", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    {"extension_record_at_3000", "--host-version 3000", "Control.CALayerVRX", {}, "extension method",
     "CALayerVRX as CALayerVRX", "member", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    {"extension_record_below_2013", "--host-version 2012.05", "Control.CALayerVRX", {}, "extension method",
     "CALayerVRX as CALayerVRX", "member", {{"type", "CALayerVRX"}, {"value", nullptr}}},
    {"module_property", "", "ControlDudaDereroverExtensionVRX.Debugging=true", {}, "module property",
     "Debugging As Boolean", "member read back", {{"type", "Boolean"}, {"value", true}}},
};

// Checks a successful call from several sides: the kind and declaration show which overload was
// picked, the roles show whether an instance was constructed first, and the result shows the
// conversion back. A shared method has the single step "member", an instance property "constructor
// member", and an assignment adds "read back".
TEST(PluginHostCall, EveryKindOfMember) {
    for (const CallCase& c : kCalls) {
        // All rows share the same expectations, so a failure message would not tell them apart
        // without the row's name.
        SCOPED_TRACE(c.name);
        const CallRun run = Call(c.options, c.member, c.args);
        // An ASSERT leaves the whole test, not just this row: after output that is not JSON the
        // remaining rows are not run. The EXPECT checks below let the loop go on.
        ASSERT_FALSE(run.report.is_discarded());
        EXPECT_EQ(run.exitCode, 0) << run.report.dump(1);
        // The report repeats the exit code, and both must agree, since a caller may read either
        // one.
        EXPECT_EQ(run.report.at("exitCode"), run.exitCode);
        EXPECT_EQ(run.report.at("member").at("kind"), c.kind);
        EXPECT_EQ(run.report.at("member").at("declaration"), c.declaration);
        EXPECT_EQ(Roles(run.report), c.roles);
        // Whole values are compared, so an extra key in the result fails as well. A member without
        // a result must still report the key, as null: nullptr in the table becomes JSON null, and
        // at() throws if "result" is absent.
        EXPECT_EQ(run.report.at("result"), c.result);
        EXPECT_TRUE(run.report.at("exceptions").empty());
        EXPECT_TRUE(run.report.at("ledger").at("clean").get<bool>());
        EXPECT_TRUE(run.report.at("findings").empty());
    }
}

// The roles tell how the case comes about: the first Constructor runs normally, --set then makes
// Handle 5, and the member step calls Constructor again on that same instance. The last call
// leaves out --set, so a second Constructor with Handle still 0 passes with exit code 0; it is the
// handle that matters, not the number of calls.
TEST(PluginHostCall, ConstructorRaisesOnAnInstanceWhoseHandleIsSet) {
    // "Constructor" once more after --set Handle=5: the host program gets the exception, the tool exits 1
    for (const char* cls : {"CALayerVRX", "CATextLayerVRX", "CATransactionVRX"}) {
        // Names the class in a failure, as the three runs share their expectations.
        SCOPED_TRACE(cls);
        const CallRun run = Call("--set Handle=5", std::string(cls) + ".Constructor");
        ASSERT_FALSE(run.report.is_discarded());
        // Exit code 1 stands for a call that was made and raised, as opposed to 2 for a command
        // line that could not be carried out.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Roles(run.report), "constructor set member");
        // Has to be an ASSERT: the next line takes element 0, and indexing an empty const array is
        // undefined behaviour.
        ASSERT_EQ(run.report.at("exceptions").size(), 1u);
        const json& e = run.report.at("exceptions")[0];
        EXPECT_EQ(e.at("class"), "UnsupportedOperationException");
        EXPECT_EQ(e.at("message"), "Constructor called too often. Object is already initialized.");
        // Ties the exception to the second Constructor call; one raised by the first would carry
        // the role "constructor".
        EXPECT_EQ(e.at("role"), "member");
        // An exception does not excuse the call from leaving a clean ledger.
        EXPECT_TRUE(run.report.at("ledger").at("clean").get<bool>());
    }
    // with Handle 0 it does not
    EXPECT_EQ(Call("", "CALayerVRX.Constructor").exitCode, 0);
}

// Uses the Debugging property of the extension module because setting it makes the plugin write a
// line itself, so one call both turns logging on and yields text to look for.
TEST(PluginHostCall, DebugLinesOfTheMemberAreReported) {
    // the switch is on for this run only: the plugin writes its lines while it is
    const CallRun run = Call("", "DesktopControlDudaDereroverExtensionVRX.Debugging=true");
    ASSERT_FALSE(run.report.is_discarded());
    EXPECT_EQ(run.exitCode, 0);
    // The assignment is read back, so the result is the property's value after the write.
    EXPECT_EQ(run.report.at("result").at("value"), true);
    // The outer braces make an array and the inner ones its single object. The role "member"
    // places the line in the write, not in the read back that follows it.
    const json expected = {{{"text", "VRX Debug: VRX debug logging enabled."},
                            {"role", "member"},
                            {"what", "DesktopControlDudaDereroverExtensionVRX.Debugging set true"}}};
    // Comparing the whole array also rejects a second line, for instance one written during the
    // read back.
    EXPECT_EQ(run.report.at("debugLines"), expected);
}

// The key mixes UTF-8 sequences of two bytes (é and the Cyrillic letters), three (the CJK
// character) and four (the emoji, a surrogate pair in UTF-16), so a conversion that handles only
// some of these lengths shows up.
TEST(PluginHostCall, TextBeyondAsciiReachesTheTool) {
    // on Windows the command line is read as UTF-16 and made UTF-8: the ANSI code page would lose these
    const std::string key = "cl\xC3\xA9 \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xE9\x8D\xB5 \xF0\x9F\x94\x91";  // clé ключ 鍵 🔑
    const CallRun run = Call("", "CATransactionVRX.valueForKey", {json(key).dump()});
    ASSERT_FALSE(run.report.is_discarded());
    EXPECT_EQ(run.exitCode, 0);
    // The report echoes the arguments as the tool understood them, so equality here means the text
    // survived the way there and back.
    EXPECT_EQ(run.report.at("arguments"), json::array({key}));
}

// One row of kUsage: a command line the tool must refuse. The fields up to args go to Call just as
// those of CallCase do.
struct UsageCase {
    const char* name;
    std::string options;
    std::string member;
    std::vector<std::string> args;
    const char* message;  // a part of the error
};

// Messages are matched as substrings, so a row can stop where the text goes on with details, as
// "it has: " does before the list of members. Changing the wording of an error in the tool means
// changing its row here.
const UsageCase kUsage[] = {
    {"no_member", "", "CALayerVRX.frobnicate", {}, "no member frobnicate in CALayerVRX; it has: "},
    {"close_name", "", "CALayerVRX.opacty", {}, "no member opacty in CALayerVRX; did you mean opacity"},
    {"no_owner", "", "CAFooVRX.bar", {}, "no class, module or extended host class CAFooVRX"},
    {"no_dot", "", "CALayerVRX", {}, "MEMBER is Class.Member, Module.Member or HostClass.Method"},
    {"extension_not_registered_before_2021_03", "--host-version 2020.01", "DesktopControl.CALayerVRX", {},
     "no class, module or extended host class DesktopControl"},
    {"too_many_arguments", "", "CALayerVRX.renderInContext", {"1", "2"},
     "CALayerVRX.renderInContext takes 1 argument, given 2; it is renderInContext(CGContextHandle as Integer) as boolean"},
    {"too_few_arguments", "", "CATransactionVRX.setValue", {"null"}, "takes 2 arguments, given 1"},
    {"fraction_into_integer", "", "CALayerVRX.renderInContext", {"1.5"},
     "argument 1 (CGContextHandle As Integer): 1.5 does not fit Integer (-9223372036854775808 to 9223372036854775807)"},
    {"string_into_double", "", "CATransactionVRX.setAnimationDuration", {"\"fast\""},
     "argument 1 (value As double): a double is a number, not \"fast\""},
    {"number_into_string", "", "CATransactionVRX.valueForKey", {"5"}, "argument 1 (key As string): a string is a JSON string"},
    {"scalar_into_variant", "", "CATransactionVRX.setValue", {"1", "\"k\""}, "argument 1 (value As variant): a variant is null or a typed object"},
    {"wrong_class", "", "CALayerVRX.addSublayer", {R"({"new": "CATransactionVRX"})"},
     "argument 1 (layer As CALayerVRX): a CATransactionVRX does not fit CALayerVRX"},
    {"date_into_picture", "", "CALayerVRX.renderInPicture", {R"({"Date": "2024-02-29 12:30:00"})"}, "a Date does not fit Picture"},
    {"no_overload_fits", "", "CALayerVRX.layerFromHandle", {"\"x\""},
     "no CALayerVRX.layerFromHandle fits these arguments:\n  layerFromHandle(Handle as Integer) as CALayerVRX: argument 1"},
    {"not_json", "", "CALayerVRX.renderInContext", {"{"}, "argument 1: '{' is no JSON value"},
    {"property_with_arguments", "", "CALayerVRX.opacity", {"1"}, "CALayerVRX.opacity is a property: it takes no arguments"},
    {"read_only", "", "CALayerVRX.ClassName=\"x\"", {}, "CALayerVRX.ClassName is read-only"},
    {"boolean_into_integer", "", "CALayerVRX.Handle=true", {}, "an Integer is a whole number"},
    {"assign_a_method", "", "CALayerVRX.display=1", {}, "CALayerVRX.display is a method, not a property to assign"},
    {"construct_for_a_shared_member", "--construct []", "CATransactionVRX.available", {}, "--construct needs an instance member"},
    {"no_constructor_fits", "--construct [1]", "CALayerVRX.display", {}, "no Constructor of CALayerVRX fits [1]"},
    {"set_no_property", "--set Depth=1", "CALayerVRX.display", {}, "--set: CALayerVRX has no property Depth"},
};

// A refused command line still has to produce a JSON report, with the reason under "error", and
// exit code 2.
TEST(PluginHostCall, UsageErrorsSayWhatDoesNotFit) {
    for (const UsageCase& c : kUsage) {
        SCOPED_TRACE(c.name);
        const CallRun run = Call(c.options, c.member, c.args);
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_FALSE(run.report.is_discarded());
        // A missing "error" gives an empty string, in which no message is found, so the row fails
        // with a readable expectation instead of an exception from at().
        const std::string error = run.report.value("error", "");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Runs without --json, so the codes are shown to hold for text output too: 0 for a finished call,
// 1 for a raised exception, 2 for a wrong command line and 3 for a plugin file that can't be
// loaded.
TEST(PluginHostCall, ExitCodes) {
    const struct {
        const char* name;
        // The whole command line after the tool's name. These rows bypass Call, so they quote the
        // plugin path themselves.
        std::string arguments;
        int exitCode;
    } cases[] = {
        {"done", "call " + ShellQuote(vrx::e2e::PluginFilePath()) + " CALayerVRX.display", 0},
        {"raised", "call --set Handle=1 " + ShellQuote(vrx::e2e::PluginFilePath()) + " CALayerVRX.Constructor", 1},
        {"no_member_given", "call " + ShellQuote(vrx::e2e::PluginFilePath()), 2},
        {"unknown_member", "call " + ShellQuote(vrx::e2e::PluginFilePath()) + " CALayerVRX.nothing", 2},
        {"set_outside_call", "describe --set Handle=1 " + ShellQuote(vrx::e2e::PluginFilePath()), 2},
        {"no_plugin", "call no-such-plugin-file CALayerVRX.display", 3},
    };
    // Only EXPECT is used in the loop, so one wrong code does not hide the rows after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunTool(c.arguments).exitCode, c.exitCode);
    }
}

}  // namespace
