// debug_log.cpp - the debug switch, the line writers and the debug file.
//
// A line is composed on the stack and goes either to the open debug file,
// followed by "\n" and flushed at once so that the file is complete up to the
// last line, or unchanged to the platform's debugger output. Errors from
// writing or flushing are ignored: there is nowhere left to report them.
#include "diagnostics/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/host_services.h"
#include "core/plugin.h"
#include "platform/platform.h"

namespace vrx {

namespace debug_detail {
std::atomic<bool> gDebugLogSwitch{false};
}  // namespace debug_detail

namespace {

constexpr size_t kLineBufferSize = 4096;
// The path buffer is 260 bytes; formatting may use 258 of them, the zero included.
constexpr size_t kPathBufferSize = 260;
constexpr size_t kPathFormatLimit = 258;

// The places tried in order; the path is used as formatted ("~" is not
// expanded, the third is relative to the current directory).
constexpr const char* kDebugFilePatterns[] = {
    "/tmp/vrxdebug %s.txt",
    "/var/tmp/vrxdebug %s.txt",
    "vrxdebug %s.txt",
    "/vrxdebug %s.txt",
    "~/vrxdebug %s.txt",
};

// Where wchar_t is 16-bit (Windows) the 8-bit line is in the system's
// single-byte code page: a UTF-16 text goes into it a byte per character.
// Elsewhere the line is UTF-8, and so is the text.
constexpr bool kWideCharIsUtf16 = sizeof(wchar_t) == sizeof(char16_t);

std::atomic<std::FILE*> gDebugFile{nullptr};

// Steps 3 and 4 of every line: the file with a line end, or the debugger as is.
void WriteLineText(const char* text) noexcept {
    std::FILE* file = gDebugFile.load(std::memory_order_relaxed);
    if (file != nullptr) {
        std::fprintf(file, "%s\n", text);
        std::fflush(file);
    } else {
        platform::DebuggerOutput(text);
    }
}

// A prefixed line with one 16-bit text: the prefix, `label` unless nullptr,
// then the text in 8 bits through `narrowFormat` ("%s" for it).
void WriteWideLine(const char* narrowFormat, const char* label, const char16_t* text) noexcept {
    if (text == nullptr) {
        if (label != nullptr) {
            DebugWriteFormatted("%s%s %s", kDebugPrefix, label, "(null)");
        } else {
            DebugWriteFormatted("%s%s", kDebugPrefix, "(null)");
        }
        return;
    }
    if constexpr (kWideCharIsUtf16) {
        // The C library's "%ls" stops the whole line at the first character
        // the 8-bit output cannot hold; the characters up to U+00FF are
        // written as their byte, as it writes them, and every other one,
        // a surrogate pair counting as one, as "?".
        char narrow[kLineBufferSize];
        size_t used = 0;
        for (size_t i = 0; text[i] != 0 && used + 1 < sizeof narrow; ++i) {
            const char16_t unit = text[i];
            if (unit >= 0xD800 && unit < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
            narrow[used++] = unit <= 0xFF ? static_cast<char>(unit) : '?';
        }
        narrow[used] = 0;
        if (label != nullptr) {
            DebugWriteFormatted(narrowFormat, kDebugPrefix, label, narrow);
        } else {
            DebugWriteFormatted(narrowFormat, kDebugPrefix, narrow);
        }
    } else {
        // the line holds at most 4095 characters, so a longer conversion is cut anyway
        char utf8[kLineBufferSize];
        platform::Utf8FromUtf16(text, utf8, sizeof(utf8));
        if (label != nullptr) {
            DebugWriteFormatted(narrowFormat, kDebugPrefix, label, utf8);
        } else {
            DebugWriteFormatted(narrowFormat, kDebugPrefix, utf8);
        }
    }
}

}  // namespace

bool GetDebugging() noexcept { return DebugLogEnabled(); }

void SetDebugging(uint8_t value) noexcept {
    const bool on = value != 0;
    debug_detail::gDebugLogSwitch.store(on, std::memory_order_relaxed);
    if (on) DebugWriteFormatted("%s%s", kDebugPrefix, "VRX debug logging enabled.");
}

void DebugWriteFormatted(const char* format, ...) noexcept {
    char line[kLineBufferSize] = {};
    if (format != nullptr) {
        va_list values;
        va_start(values, format);
        std::vsnprintf(line, sizeof(line), format, values);
        va_end(values);
    }
    // a C library that does not terminate a cut line still leaves the last byte zero
    line[sizeof(line) - 1] = 0;
    WriteLineText(line);
}

void DebugWriteLine(const char* text) noexcept {
    if (text != nullptr) WriteLineText(text);
}

void DebugMessage(const char* message) noexcept {
    DebugWriteFormatted("%s%s", kDebugPrefix, debug_detail::TextOrNull(message));
}

void DebugWideMessage(const char16_t* message) noexcept {
    WriteWideLine("%s%s", nullptr, message);
}

void DebugWideValue(const char* label, const char16_t* value) noexcept {
    WriteWideLine("%s%s %s", debug_detail::TextOrNull(label), value);
}

void DebugHostText(const char* label, HostText value) noexcept {
    label = debug_detail::TextOrNull(label);
    const void* handle = value;
    // no value is the host's empty text, so the host is asked about it as about
    // any other: its answer alone decides which line is written
    void* record = PluginGetTextData(value, "utf-8", true);
    if (record == nullptr) {
        DebugWriteFormatted("%s%s %p and no text", kDebugPrefix, label, handle);
        return;
    }
    // the record's first eight bytes hold the text's address
    const char* text = nullptr;
    std::memcpy(&text, record, sizeof(text));
    DebugWriteFormatted("%s%s %p: %s", kDebugPrefix, label, handle, text != nullptr ? text : "");
    PluginDisposeTextData(record);
}

void OpenDebugFile(const char* mode) noexcept {
    CloseDebugFile();
    char path[kPathBufferSize];
    for (const char* pattern : kDebugFilePatterns) {
        std::memset(path, 0, sizeof(path));
        int length = std::snprintf(path, kPathFormatLimit, pattern, PluginName());
        // a cut path names some other file; try the next place instead
        if (length < 0 || static_cast<size_t>(length) >= kPathFormatLimit) continue;
        std::FILE* file = platform::OpenRegularFileStream(path, mode);
        if (file != nullptr) {
            gDebugFile.store(file, std::memory_order_relaxed);
            return;
        }
    }
    DebugWriteFormatted("Failed to open debug file: %s", path);
}

void CreateDebugFile() noexcept { OpenDebugFile("w"); }

void AppendDebugFile() noexcept { OpenDebugFile("a"); }

void CloseDebugFile() noexcept {
    std::FILE* file = gDebugFile.exchange(nullptr, std::memory_order_relaxed);
    if (file != nullptr) std::fclose(file);
}

#ifdef VRX_TEST_HOOKS
void ResetDebugLogForTesting() noexcept {
    debug_detail::gDebugLogSwitch.store(false, std::memory_order_relaxed);
    CloseDebugFile();
}

bool DebugFileIsOpenForTesting() noexcept {
    return gDebugFile.load(std::memory_order_relaxed) != nullptr;
}
#endif

}  // namespace vrx
