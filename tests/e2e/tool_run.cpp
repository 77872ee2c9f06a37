// tool_run.cpp - running plugin-host through the system's shell.
#include "tool_run.h"

#include <cstdio>

#ifdef _WIN32
#include <stdlib.h>
#define VRX_POPEN _popen
#define VRX_PCLOSE _pclose
#else
#include <sys/wait.h>
#define VRX_POPEN popen
#define VRX_PCLOSE pclose
#endif

namespace vrx::e2e {

ToolRun RunTool(const std::string& arguments, bool withErrors) {
#ifdef _WIN32
    const std::string command =
        std::string("bin\\") + VRX_PLUGIN_HOST_FILE_NAME + " " + arguments + (withErrors ? " 2>&1" : " 2>NUL");
#else
    const std::string command =
        std::string("bin/") + VRX_PLUGIN_HOST_FILE_NAME + " " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
#endif
    ToolRun run;
    std::FILE* pipe = VRX_POPEN(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    const int status = VRX_PCLOSE(pipe);
#ifdef _WIN32
    run.exitCode = status;
#else
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

}  // namespace vrx::e2e
