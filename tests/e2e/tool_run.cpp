// tool_run.cpp - running plugin-host from the e2e suite.
#include "tool_run.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace vrx::e2e {

std::string ShellQuote(const std::string& text) {
#ifdef _WIN32
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // backslashes before a quote are doubled, and the quote escaped; others stay as they are
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
#else
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

namespace {

ToolRun RunOnce(const std::string& arguments, bool withErrors) {
    ToolRun run;
#ifdef _WIN32
    const std::string command = std::string("bin\\") + VRX_PLUGIN_HOST_FILE_NAME + " " + arguments + (withErrors ? " 2>&1" : " 2>NUL");
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    std::FILE* pipe = _wpopen(wide.c_str(), L"rb");
#else
    const std::string command = std::string("bin/") + VRX_PLUGIN_HOST_FILE_NAME + " " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
    std::FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
#ifdef _WIN32
    // read in binary, so that no byte of the output is taken for the end of
    // the file; the console's line ends become "\n" as on Linux
    std::string lines;
    for (size_t i = 0; i < run.out.size(); ++i)
        if (!(run.out[i] == '\r' && i + 1 < run.out.size() && run.out[i + 1] == '\n')) lines += run.out[i];
    run.out = lines;
    run.exitCode = _pclose(pipe);
#else
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

}  // namespace

ToolRun RunTool(const std::string& arguments, bool withErrors) {
#ifdef _WIN32
    // Under wine, cmd.exe now and then fails to start a program that is
    // there, and answers 9009 ("not recognized"), with nothing on standard
    // output: seen about once in a few thousand runs while another suite
    // runs beside this one. Where the tool's file exists such an answer is
    // that failure, not the tool's, and the run is made again.
    const std::string file = std::string("bin\\") + VRX_PLUGIN_HOST_FILE_NAME;
    constexpr int kCommandNotFound = 9009;
    ToolRun run = RunOnce(arguments, withErrors);
    for (int again = 0; again < 2 && run.exitCode == kCommandNotFound &&
                        GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++again) {
        run = RunOnce(arguments, withErrors);
    }
    return run;
#else
    return RunOnce(arguments, withErrors);
#endif
}

}  // namespace vrx::e2e
