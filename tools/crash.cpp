// crash.cpp - plugin-host: reporting a crash of plugin code, and loading the plugin.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin_host.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VRX_TOOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VRX_TOOL_ASAN 1
#endif
#endif
#ifdef VRX_TOOL_ASAN
// Built with AddressSanitizer, the tool still reports a crash of plugin code
// itself: the sanitizer's own report would go where standard error points
// during the call, into the pipe that captures the plugin's debug lines.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }
#endif

namespace plugin_host {
namespace {

int gReportFd = 2;  // a copy of the original standard error; the host redirects fd 2 during calls
char gCopyPath[4096];  // the loaded copy of the plugin, deleted also after a crash
char gContext[128];    // what the report adds after the step; set before the crash, read in the handler

void ReportCrash(const char* what) {
    const standin::Host* host = standin::Host::Current();
    const char* step = host != nullptr ? host->CurrentStep() : "";
    std::string line = std::string("plugin-host: crash (") + what + ") in " + (*step != '\0' ? step : "the host") +
                       (gContext[0] != '\0' ? " " : "") + gContext + "\n";
#ifdef _WIN32
    _write(gReportFd, line.data(), static_cast<unsigned>(line.size()));
#else
    ssize_t ignored = write(gReportFd, line.data(), line.size());
    (void)ignored;
    if (gCopyPath[0] != '\0') unlink(gCopyPath);
#endif
}

#ifdef _WIN32
LONG CALLBACK CrashHandler(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const char* what = nullptr;
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: what = "access violation"; break;
        case EXCEPTION_ILLEGAL_INSTRUCTION: what = "illegal instruction"; break;
        case EXCEPTION_INT_DIVIDE_BY_ZERO: what = "division by zero"; break;
        case EXCEPTION_STACK_OVERFLOW: what = "stack overflow"; break;
        case EXCEPTION_IN_PAGE_ERROR: what = "page error"; break;
        default: return EXCEPTION_CONTINUE_SEARCH;
    }
    ReportCrash(what);
    ExitProcess(kExitFindings);
}

void InstallHandlers() {
    gReportFd = _dup(2);
    AddVectoredExceptionHandler(0, &CrashHandler);
}
#else
extern "C" void CrashSignal(int signal) {
    ReportCrash(signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS" : signal == SIGILL ? "SIGILL" : "SIGFPE");
    _exit(kExitFindings);
}

void InstallHandlers() {
    gReportFd = dup(2);
    if (gReportFd < 0) gReportFd = 2;
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) std::signal(s, &CrashSignal);
}
#endif

}  // namespace

void InstallCrashHandlers() { InstallHandlers(); }

void SetCopyPath(const std::string& path) { std::snprintf(gCopyPath, sizeof gCopyPath, "%s", path.c_str()); }

void SetCrashContext(const std::string& context) { std::snprintf(gContext, sizeof gContext, "%s", context.c_str()); }

std::unique_ptr<standin::LoadedPlugin> LoadAndStart(const Options& o, standin::Host& host) {
    std::string error;
    std::unique_ptr<standin::LoadedPlugin> plugin = standin::LoadedPlugin::Load(o.plugin, &error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "plugin-host: %s\n", error.c_str());
        return nullptr;
    }
    SetCopyPath(plugin->CopyPath());
    plugin->RunMain(host);
    return plugin;
}

}  // namespace plugin_host
