// debugger_capture.cpp - captures the real debugger output for tests.
#include "unit/platform/debugger_capture.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <mutex>

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vrx::test {

#ifdef _WIN32
namespace {

constexpr DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kWidePrintException = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

std::mutex gCaptureMutex;
// Points at the `lines` vector of the running CaptureDebuggerOutput call and is null outside one.
// gCaptureMutex guards it, since any thread may print.
std::vector<std::string>* gLines = nullptr;

// Converts in two passes: the first call, given no buffer, only returns the byte count, and the
// second fills a string of that size. Zero units return early because WideCharToMultiByte treats a
// length of zero as an error.
std::string Utf8FromWide(const wchar_t* text, size_t units) {
    if (units == 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), utf8.data(), bytes, nullptr, nullptr);
    }
    return utf8;
}

// The exception's first parameter is the length with the terminating zero,
// the second the text's address.
LONG CALLBACK TakeDebugPrint(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    DWORD code = record->ExceptionCode;
    // A vectored handler sees each exception raised in the process, so whatever is not a debug
    // print is passed on to the next handler.
    if ((code != kPrintException && code != kWidePrintException) || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    // For "wide line" the length is 10 with its zero, so 9 units remain; the bounded length search
    // below also stops at an earlier zero.
    if (length > 0) --length;
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    if (gLines != nullptr) {
        if (code == kPrintException) {
            const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            gLines->emplace_back(text, strnlen(text, length));
        } else {
            const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
            gLines->push_back(Utf8FromWide(text, wcsnlen(text, length)));
        }
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

std::vector<std::string> CaptureDebuggerOutput(const std::function<void()>& action) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(gCaptureMutex);
        // The target is set before the handler is installed and cleared after it is removed, so
        // the handler never finds a pointer to a finished call's vector.
        gLines = &lines;
    }
    PVOID handler = AddVectoredExceptionHandler(1, TakeDebugPrint);
    action();
    if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    gLines = nullptr;
    return lines;
}

#else

std::vector<std::string> CaptureDebuggerOutput(const std::function<void()>& action) {
    std::vector<std::string> lines;
    // a file, not a pipe: a long capture cannot fill it and block the writer
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) return lines;
    // Flushing on both sides of the action keeps earlier text out of the file and gets the
    // action's own text into it before standard error is restored.
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    action();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::string captured;
    // The redirected descriptor shares its file position with `sink`, so after the action it
    // stands at the end of the output.
    std::rewind(sink);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), sink)) > 0) captured.append(chunk, got);
    std::fclose(sink);

    // Splits at each "\n": "a\n\nb" gives "a", "" and "b". A final "\n" adds no empty line, while
    // text after the last one is kept as a line.
    size_t start = 0;
    for (size_t end = captured.find('\n'); end != std::string::npos; end = captured.find('\n', start)) {
        lines.push_back(captured.substr(start, end - start));
        start = end + 1;
    }
    if (start < captured.size()) lines.push_back(captured.substr(start));
    return lines;
}

#endif

}  // namespace vrx::test
