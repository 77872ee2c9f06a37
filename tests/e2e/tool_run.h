// tool_run.h - running the plugin-host tool beside the tests, as a person runs it.
#pragma once

#include <string>

namespace vrx::e2e {

/// What one run of the tool gave.
struct ToolRun {
    int exitCode = -1;  ///< -1 when it could not be started or did not exit
    std::string out;    ///< standard output (and standard error, when asked for)
};

/// Runs bin/plugin-host (of the build folder, where CTest runs the suite)
/// with `arguments`, a command line's words as the shell takes them, and
/// gives its output and exit code; standard error goes nowhere unless
/// `withErrors`, which puts it after standard output.
ToolRun RunTool(const std::string& arguments, bool withErrors = false);

}  // namespace vrx::e2e
