// tool_run.h - the plugin-host tool run as a person runs it, from the e2e suite.
#pragma once

#include <string>

namespace vrx::e2e {

/// What one run of the tool gave.
struct ToolRun {
    int exitCode = -1;  ///< -1 when it could not be started or did not exit
    std::string out;    ///< its standard output (and standard error, when asked for)
};

/// Runs the tool beside the tests (bin/ of the build folder) with
/// `arguments`, UTF-8 text already quoted for the shell (see ShellQuote).
/// Standard error goes nowhere unless `withErrors`, which puts it after
/// standard output. On Windows the command line travels as UTF-16
/// (_wpopen), so that text beyond ASCII reaches the tool as it is.
ToolRun RunTool(const std::string& arguments, bool withErrors = false);

/// `text` as one argument of the shell RunTool starts: in single quotes for
/// sh; for cmd.exe and the C runtime's parsing, in double quotes with the
/// quotes inside escaped by a backslash (and the backslashes before them doubled).
std::string ShellQuote(const std::string& text);

}  // namespace vrx::e2e
