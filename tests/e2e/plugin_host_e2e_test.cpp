// plugin_host_e2e_test.cpp - the plugin-host tool run as a person runs it:
// its JSON read back by a JSON parser, its exit codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin_file.h"
#include "tool_run.h"

namespace {

using vrx::e2e::RunTool;
using vrx::e2e::ToolRun;

// Quoted by hand so that a path with blanks stays one argument; double quotes are taken that way
// by sh and by cmd.exe alike.
std::string Plugin() { return "\"" + vrx::e2e::PluginFilePath() + "\""; }

TEST(PluginHostTool, JsonIsJsonForEveryHostVersion) {
    // versions that are no finite number are written as null
    const struct {
        const char* name;
        const char* version;
        // Decides how the report must show the version: as a number equal to what strtod makes of
        // the text, or as null, since JSON has no way to write nan or an infinity.
        bool finite;
    } cases[] = {
        {"current", "2024.01", true}, {"old", "2012.05", true}, {"zero", "0", true},    {"negative", "-1", true},
        {"nan", "nan", false},        {"inf", "inf", false},    {"minus_inf", "-inf", false},
    };
    for (const auto& c : cases) {
        for (const char* command : {"describe", "exercise"}) {
            SCOPED_TRACE(std::string(c.name) + " " + command);
            const ToolRun run = RunTool(std::string(command) + " --json --host-version " + c.version + " " + Plugin());
            nlohmann::json report;
            // A fatal check, because the lookups below would throw on a report that was not
            // parsed. The first 400 characters show what the tool printed instead.
            ASSERT_NO_THROW(report = nlohmann::json::parse(run.out)) << run.out.substr(0, 400);
            EXPECT_EQ(report.at("command"), command);
            // No fixed code is asked for, as an odd version may well end in another one; the
            // report and the process only have to agree.
            EXPECT_EQ(report.at("exitCode"), run.exitCode);
            const auto& version = report.at("host").at("version");
            if (c.finite) {
                EXPECT_DOUBLE_EQ(version.get<double>(), std::strtod(c.version, nullptr));
            } else {
                EXPECT_TRUE(version.is_null());
            }
            EXPECT_FALSE(report.at("requested").empty());
        }
    }
}

TEST(PluginHostTool, ExerciseOnACurrentHostIsClean) {
    const ToolRun run = RunTool("exercise --json " + Plugin());
    // Comes before the parse, which would throw and hide the exit code if the tool had printed no
    // JSON.
    ASSERT_EQ(run.exitCode, 0) << run.out.substr(0, 400);
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report.at("registrations").size(), 5u);
    EXPECT_TRUE(report.at("findings").empty());
    EXPECT_TRUE(report.at("ledger").at("clean").get<bool>());
    EXPECT_FALSE(report.at("calls").empty());
}

TEST(PluginHostTool, ExitCodes) {
    const struct {
        const char* name;
        std::string arguments;
        // Separates the ways to fail: 2 for a command line that cannot be understood, 3 for a
        // plugin file that is not there.
        int exitCode;
    } cases[] = {
        {"help", "--help", 0},
        {"describe", "describe " + Plugin(), 0},
        {"unknown_option", "describe --frobnicate " + Plugin(), 2},
        {"no_command", "", 2},
        {"version_not_a_number", "describe --host-version soon " + Plugin(), 2},
        {"no_such_plugin", "describe no-such-plugin-file", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunTool(c.arguments).exitCode, c.exitCode);
    }
}

}  // namespace
