// plugin_host_check_e2e_test.cpp - `plugin-host check` on small plugins with one fault each.
//
// Each fixture (check_fixtures/fixture.cpp, one library file per fault)
// registers a class and a module straight through the host's services. The
// table gives each its one finding: rule, registration, member and a phrase
// of the message, at every host version below `below` and at none above.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_file.h"
#include "tool_run.h"

namespace {

using vrx::e2e::RunTool;
using vrx::e2e::ToolRun;

// Infinity as the default for CheckCase::below makes v < below true for each listed version, so a
// finding that doesn't depend on the version needs no special case.
constexpr double kEvery = std::numeric_limits<double>::infinity();
// The versions a check without --host-version goes through, in the order the report lists them.
// Expected findings are derived from this list, so adding a version to the tool means adding it
// here and correcting the counts 11 and 13 in the text test.
const std::vector<double> kVersions = {2006.0,  2007.02, 2010.029, 2012.0,  2013.0,  2013.03, 2013.04,
                                       2014.0,  2018.02, 2020.02,  2021.0,  2021.03, 3000.0};

// The path is relative, so the suite must run from the build folder. It goes into command lines
// unquoted, which works as long as fault names and the suffix hold no spaces or shell characters.
std::string Fixture(const std::string& fault) { return "bin/check_fixture_" + fault + VRX_LIBRARY_SUFFIX; }

// registration and member must equal the report's text, with "" for a finding about the
// registration as a whole; phrase need only occur in the message.
struct CheckCase {
    const char* fault;
    const char* rule;          // none: no finding at all
    const char* registration;
    const char* member;
    const char* phrase;        // part of the message
    // The bound is exclusive: with 2021.03 the finding is expected at 2021.0 but no longer at
    // 2021.03 itself.
    double below = kEvery;     // the finding is there at the versions below this one
};

const char kClass[] = "class FixtureVRX";
const char kModule[] = "module ControlFixtureExtensionVRX";
const char kLayer[] = "method \"Layer(extends ref As Control) As FixtureVRX\"";

// The bounds follow from the fixture. version_field, for example, writes level 13, which is the
// right level from 2013.04 on, so the finding is due only at the six versions from 2006.0 to
// 2013.03. Each fault here needs a fixture library built with the same CHECK_FAULT name.
const CheckCase kCases[] = {
    {"clean", nullptr, "", "", ""},
    {"bad_declaration", "parse", kClass, "method \"Twice(x As Integer\"", "after parameter \"x\""},
    {"unreadable", "record", kClass, "property \"Handle\"", "getter is none"},
    {"unknown_type", "unknown-type", kClass, "shared method \"Make As CGPointVRX\"", "result type \"CGPointVRX\""},
    {"duplicate_method", "duplicate", kClass, "method \"twice(y as integer)\"",
     "the name and parameter types of method \"Twice(x As Integer) As Integer\""},
    {"duplicate_property", "duplicate", kClass, "property \"handle\"", "a second property named \"handle\""},
    {"duplicate_class", "duplicate", "class fixturevrx", "", "a second class or module named \"fixturevrx\""},
    {"host_class_name", "duplicate", "class FolderItem", "", "the host has a class of this name"},
    {"duplicate_module", "duplicate", kModule, "", "a second class or module"},
    {"older_flag_form", "flags", kClass, "method \"Twice(x As Integer) As Integer\"", "older form 0x308", 2020.02},
    {"legacy_flag", "flags", kClass, "property \"Handle\"", "older form 0x40000"},
    {"no_scope", "flags", kModule, "property \"Debugging\"", "none of the scope bits 0xF0"},
    {"module_flags_zero", "flags", kModule, "", "module flags are 0"},
    {"version_field", "version", kClass, "", "version field 13 is not the interface level", 2013.04},
    {"announced_level", "version", "REALPluginMain", "", "announced level 13", 2013.04},
    {"accessor_unaligned", "accessor", kClass, "property \"Handle\"", "offset 6, which is not a multiple of 4"},
    {"accessor_outside", "accessor", kClass, "property \"Handle\"", "outside the instance data of 16 bytes"},
    {"accessor_double", "accessor", kClass, "property \"Ratio\"", "Double property"},
    {"accessor_shared", "accessor", kClass, "shared property \"Count\"", "on a shared property"},
    {"accessor_module", "accessor", kModule, "property \"Debugging\"", "on a module property"},
    {"data_size", "accessor", kClass, "", "dataSize 24 is not a multiple of 16"},
    {"super_class", "super-class", kClass, "", "super class \"NowhereVRX\""},
    {"super_after", "super-class", "class FixtureChildVRX", "", "super class \"FixtureVRX\""},
    {"extends_missing", "extends", kModule, "method \"Layer As FixtureVRX\"", "no Extends parameter"},
    {"extends_not_first", "extends", kModule, "method \"Layer(x As Integer, extends ref As Control) As FixtureVRX\"",
     "not the first parameter"},
    {"extends_in_class", "extends", kClass, "method \"Grow(extends ref As Control)\"", "ordinary method of the class"},
    {"extends_unknown", "extends", kModule, "method \"Layer(extends ref As NowhereVRX) As FixtureVRX\"",
     "extends \"NowhereVRX\""},
    {"later_extension_module", "later-version", kModule,
     "method \"Layer(extends ref As DesktopControl) As FixtureVRX\"", "only from 2021.03", 2021.03},
    {"later_extension_record", "later-version", "extension DesktopControl", "",
     "a class this host does not have (hosts have it from 2021.03 on)", 2021.03},
    {"later_type", "later-version", kClass, "property \"Owner\"", "only from 2021.03", 2021.03},
    {"service", "service", "REALPluginMain", "service \"REALBuildStringWithEncoding\"", "only from 2012.0", 2012.0},
    {"bad_call", "call", "REALPluginMain", "RuntimeRaiseException", "raised none"},
};

// Besides the content of a finding, this compares the versions of all findings with those
// expected, which catches a missing, repeated or additional one, whatever its rule.
TEST(PluginHostCheck, EachFixtureGivesExactlyItsFinding) {
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.fault);
        const ToolRun run = RunTool("check --json " + Fixture(c.fault));
        nlohmann::json report;
        // Unlike a plain parse, this reports a failure with the start of the output, cut to 400
        // characters. It ends the test, so later fixtures are not run.
        ASSERT_NO_THROW(report = nlohmann::json::parse(run.out)) << run.out.substr(0, 400);
        EXPECT_EQ(report.at("command"), "check");
        // Doubles can be compared exactly here because both sides come from the same short
        // decimals.
        EXPECT_EQ(report.at("versions").get<std::vector<double>>(), kVersions);
        EXPECT_EQ(report.at("exitCode"), run.exitCode);
        EXPECT_EQ(run.exitCode, c.rule == nullptr ? 0 : 1);
        // one finding at each version it applies to, and nothing else
        std::vector<double> expected;
        // For later_type, with below at 2021.03, this gives the eleven versions up to 2021.0; for
        // clean it stays empty.
        if (c.rule != nullptr)
            for (double v : kVersions)
                if (v < c.below) expected.push_back(v);
        // Keeps the report's order, so the comparison after the loop also requires findings sorted
        // by version.
        std::vector<double> found;
        for (const auto& f : report.at("findings")) {
            // Must come before the skip for a null rule: this is how a finding in the clean
            // fixture ends up in found and fails against the empty list.
            found.push_back(f.at("version").get<double>());
            const std::string line = f.dump();
            // A row without a rule has nothing to compare with, and building a string from its
            // null pointer would be undefined behaviour.
            if (c.rule == nullptr) continue;
            EXPECT_EQ(f.at("rule"), c.rule) << line;
            EXPECT_EQ(f.at("registration"), c.registration) << line;
            EXPECT_EQ(f.at("member"), c.member) << line;
            EXPECT_NE(f.at("message").get<std::string>().find(c.phrase), std::string::npos) << line;
        }
        EXPECT_EQ(found, expected) << report.at("findings").dump();
    }
}

// Two runs, with and without the companion classes. The second shows that the clean result of the
// first depends on those options, and that the missing types cause findings of no other rule.
TEST(PluginHostCheck, OurPluginHasNoFindingAtAnyVersion) {
    // its declarations name the structure classes of a companion plugin
    const ToolRun run = RunTool(
        "check --json --companion-class NSExceptionVRX --companion-class CGRectVRX --companion-class CGSizeVRX "
        "--companion-class CGAffineTransformVRX \"" + vrx::e2e::PluginFilePath() + "\"");
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(run.exitCode, 0);
    // Makes sure the empty list of findings comes from a run over all the versions, not from one
    // that checked fewer.
    EXPECT_EQ(report.at("versions").size(), kVersions.size());
    EXPECT_TRUE(report.at("findings").empty()) << report.at("findings").dump(1);
    // without them, the types are unknown at every version
    const auto unknown = nlohmann::json::parse(RunTool("check --json \"" + vrx::e2e::PluginFilePath() + "\"").out);
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(unknown.at("findings").empty());
    for (const auto& f : unknown.at("findings")) EXPECT_EQ(f.at("rule"), "unknown-type") << f.dump();
}

// Fixes the layout people read: the whole output for one finding, then samples from longer ones.
TEST(PluginHostCheck, TextGivesOneAlignedLinePerFindingAndTheCount) {
    const ToolRun one = RunTool("check --host-version 2010.029 " + Fixture("service"));
    EXPECT_EQ(one.exitCode, 1);
    // The first column is ten characters wide, enough for "2010.029" and two spaces; the labels
    // "plugin" and "versions" are padded to the same width. The count is singular for one finding.
    EXPECT_EQ(one.out, "plugin    " + Fixture("service") +
                           "\n"
                           "versions  2010.029\n"
                           "\n"
                           "2010.029  REALPluginMain  service \"REALBuildStringWithEncoding\"  "
                           "service: asked for a service that hosts have only from 2012.0\n"
                           "\n"
                           "1 finding\n");
    const ToolRun many = RunTool("check " + Fixture("later_type"));
    // The shorter "2006.0" is padded with four spaces to the same ten columns. The leading newline
    // pins the match to the start of a line.
    EXPECT_NE(many.out.find("\n2006.0    class FixtureVRX  property \"Owner\"  later-version: "), std::string::npos)
        << many.out;
    EXPECT_NE(many.out.find("\n2021.0    class FixtureVRX"), std::string::npos) << many.out;
    // The fault applies below 2021.03, which leaves out the last two of the 13 versions.
    EXPECT_NE(many.out.find("\n11 findings\n"), std::string::npos) << many.out;
    const ToolRun clean = RunTool("check " + Fixture("clean"));
    EXPECT_EQ(clean.exitCode, 0);
    // The 13 is the length of kVersions.
    EXPECT_NE(clean.out.find("\nno findings at 13 host versions\n"), std::string::npos) << clean.out;
}

// The fixture stores to an unmapped address once the host version reaches 2021.03, so the eleven
// versions before it load normally. The tool has to outlive that fault, or at least report it, and
// still end with an exit code of its own.
TEST(PluginHostCheck, ACrashNamesTheVersionItHappenedAt) {
    // the fixture faults in REALPluginMain from 2021.03 on: the versions
    // before it are checked, and the report says where it ended
    const ToolRun run = RunTool("check " + Fixture("crash_later"), true);
    EXPECT_EQ(run.exitCode, 1);
    // The search stops at the parenthesis and resumes after it in the next check, so the test
    // leaves open how the crash itself is described.
    EXPECT_NE(run.out.find("plugin-host: crash ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(") in REALPluginMain at host version 2021.03\n"), std::string::npos) << run.out;
}

// Separates the codes that are easily mixed up: no plugin or two plugins on the command line give
// 2, while a single file that can't be loaded gives 3. In the row "finding", version 2013.0 calls
// for level 11 but the fixture's record says 13, hence 1.
TEST(PluginHostCheck, ExitCodes) {
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
    } cases[] = {
        {"one_version", "check --host-version 2013.04 " + Fixture("clean"), 0},
        {"finding", "check --host-version 2013.0 " + Fixture("version_field"), 1},
        {"no_plugin", "check", 2},
        {"two_plugins", "check " + Fixture("clean") + " " + Fixture("clean"), 2},
        {"companion_elsewhere", "describe --companion-class CGRectVRX " + Fixture("clean"), 2},
        {"not_loaded", "check no-such-plugin-file", 3},
    };
    // The row's name goes into the trace because the failure itself shows only two numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunTool(c.arguments).exitCode, c.exitCode);
    }
}

}  // namespace
