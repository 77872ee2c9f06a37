// debugger_capture.h - what reached the real debugger output during a call.
//
// Tests see the debugger output the way a debugger would: on Linux standard
// error is pointed at a temporary file for the span of the call; on Windows a
// vectored exception handler takes the debug-print exceptions that
// OutputDebugStringA/W raise and lets the program go on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vrx::test {

/// Runs `action` and returns each debugger output line it produced, in order,
/// without line ends; 16-bit output is given as UTF-8. Capture calls do not
/// nest. On Linux one line is one "\n"-ended piece of standard error.
std::vector<std::string> CaptureDebuggerOutput(const std::function<void()>& action);

}  // namespace vrx::test
