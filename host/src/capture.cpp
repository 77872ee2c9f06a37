// capture.cpp - capturing what the plugin writes to the debugger output, as the real thing.
//
// Linux: the plugin's debugger output is standard error, one line per call
// ended by a newline. For the span of a step the host points fd 2 at a pipe
// that a reader thread drains (so a large output cannot block the writer),
// then puts fd 2 back and splits what arrived into lines. Where a sanitizer
// is linked in and ends the process during a step, its report went into the
// pipe too: the sanitizer's death callback puts fd 2 back and writes what
// the step captured, report included, to the host's standard error.
//
// Windows: OutputDebugStringA/W raise the debug-print exceptions
// DBG_PRINTEXCEPTION_C (0x40010006: information[0] = length with the zero,
// [1] = char*) and DBG_PRINTEXCEPTION_WIDE_C (0x4001000A: [1] = wchar_t*)
// inside their own handler. A vectored handler runs before that one, takes
// the text while a capture is active and continues execution. Each call is
// one line, taken exactly as sent (no line end is added or removed).
#include <atomic>
#include <cstdio>

#include "host_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#include <unistd.h>
#endif

namespace standin {
namespace {

std::atomic<int> gDepth{0};

#ifdef _WIN32

constexpr DWORD kDbgPrint = 0x40010006;
constexpr DWORD kDbgPrintWide = 0x4001000A;

std::atomic<Host::State*> gSink{nullptr};
std::string gLastWide;  // a wide print some systems repeat as an 8-bit one; guarded by the log mutex

LONG CALLBACK DebugPrintHandler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    if (rec->ExceptionCode != kDbgPrint && rec->ExceptionCode != kDbgPrintWide) return EXCEPTION_CONTINUE_SEARCH;
    Host::State* sink = gSink.load();
    if (sink == nullptr || rec->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    try {
        std::string text;
        if (rec->ExceptionCode == kDbgPrint) {
            const auto* p = reinterpret_cast<const char*>(rec->ExceptionInformation[1]);
            size_t n = static_cast<size_t>(rec->ExceptionInformation[0]);
            if (p != nullptr && n > 0) text.assign(p, n - 1);
            if (!gLastWide.empty() && text == gLastWide) {
                gLastWide.clear();
                return EXCEPTION_CONTINUE_EXECUTION;
            }
            gLastWide.clear();
        } else {
            const auto* w = reinterpret_cast<const wchar_t*>(rec->ExceptionInformation[1]);
            size_t n = static_cast<size_t>(rec->ExceptionInformation[0]);
            std::string utf16;
            for (size_t i = 0; w != nullptr && i + 1 < n; ++i) {
                const auto unit = static_cast<uint16_t>(w[i]);
                utf16.push_back(static_cast<char>(unit & 0xFF));
                utf16.push_back(static_cast<char>(unit >> 8));
            }
            ConvertText(utf16, kEncodingUTF16LE, kEncodingUTF8, &text);
            gLastWide = text;
        }
        sink->AppendDebugText(text);
    } catch (...) {
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

void* gHandler = nullptr;

#endif

}  // namespace

#ifdef _WIN32

CaptureScope::CaptureScope(Host::State& state) : state_(state) {
    if (gDepth.fetch_add(1) != 0) return;
    outermost_ = true;
    if (gHandler == nullptr) gHandler = AddVectoredExceptionHandler(1, &DebugPrintHandler);
    gSink.store(&state_);
}

CaptureScope::~CaptureScope() {
    gDepth.fetch_sub(1);
    if (!outermost_) return;
    gSink.store(nullptr);
    gLastWide.clear();
}

#else

namespace {

struct PipeCapture {
    int saved = -1;
    int readEnd = -1;
    std::string data;
    std::thread reader;
};

std::atomic<PipeCapture*> gActive{nullptr};

}  // namespace
}  // namespace standin

// Present only where a sanitizer's runtime is linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace standin {
namespace {

// The process is ending inside a step: hand what the step wrote, the
// sanitizer's report last, to the standard error the step took over.
void FlushCaptureAtDeath() {
    PipeCapture* cap = gActive.exchange(nullptr);
    if (cap == nullptr) return;
    dup2(cap->saved, 2);  // the pipe's last write end closes: the reader drains it and ends
    if (cap->reader.joinable()) cap->reader.join();
    static const char kHeading[] = "stand-in host: what the step wrote before the process ended:\n";
    (void)!write(2, kHeading, sizeof kHeading - 1);
    for (size_t at = 0; at < cap->data.size();) {
        const ssize_t n = write(2, cap->data.data() + at, cap->data.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

}  // namespace

CaptureScope::CaptureScope(Host::State& state) : state_(state) {
    if (gDepth.fetch_add(1) != 0) return;
    outermost_ = true;
    auto* cap = new PipeCapture;
    int fds[2];
    std::fflush(stderr);
    if (pipe(fds) != 0) {
        delete cap;
        return;
    }
    cap->saved = dup(2);
    if (cap->saved < 0 || dup2(fds[1], 2) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (cap->saved >= 0) close(cap->saved);
        delete cap;
        return;
    }
    close(fds[1]);  // fd 2 is now the only write end: restoring it ends the reader
    cap->readEnd = fds[0];
    cap->reader = std::thread([cap] {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(cap->readEnd, buf, sizeof buf);
            if (n <= 0) break;
            cap->data.append(buf, static_cast<size_t>(n));
        }
    });
    static const bool registered = [] {
        if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(&FlushCaptureAtDeath);
        return true;
    }();
    (void)registered;
    gActive.store(cap);
}

CaptureScope::~CaptureScope() {
    gDepth.fetch_sub(1);
    if (!outermost_) return;
    PipeCapture* cap = gActive.exchange(nullptr);
    if (cap == nullptr) return;
    std::fflush(stderr);
    dup2(cap->saved, 2);
    close(cap->saved);
    cap->reader.join();
    close(cap->readEnd);
    size_t start = 0;
    while (start < cap->data.size()) {
        size_t end = cap->data.find('\n', start);
        if (end == std::string::npos) end = cap->data.size();  // a last line without its newline
        state_.AppendDebugText(cap->data.substr(start, end - start));
        start = end + 1;
    }
    delete cap;
}

#endif

}  // namespace standin
