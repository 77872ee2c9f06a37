// debug_log.h - the debug log: its switch, its line writers and the debug file.
//
// The log writes single lines to the debugger output, or to the debug file
// while one is open. It is off at load; a host program switches it on through
// the hidden module property "Debugging" (GetDebugging/SetDebugging). The
// writers never test the switch: every call site does, before composing
// anything, so that a switched-off log costs one byte test:
//
//     if (DebugLogEnabled()) DebugValues("pathlen", length);
//
// A composed line holds at most 4095 characters; longer ones are cut. Prefixed
// lines begin with kDebugPrefix. Nothing here takes a lock: the switch is one
// byte read and written with relaxed order, and OpenDebugFile/CloseDebugFile
// are for moments when no other thread writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/host_types.h"

#if defined(__MINGW32__)
#define VRX_PRINTF_LIKE(formatIndex, firstValue) \
    __attribute__((format(gnu_printf, formatIndex, firstValue)))
#elif defined(__GNUC__)
#define VRX_PRINTF_LIKE(formatIndex, firstValue) \
    __attribute__((format(printf, formatIndex, firstValue)))
#else
#define VRX_PRINTF_LIKE(formatIndex, firstValue)
#endif

namespace vrx {

namespace debug_detail {
/// The switch itself; read it through DebugLogEnabled, write it through SetDebugging.
extern std::atomic<bool> gDebugLogSwitch;
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free,
              "the switch is one plain byte");
}  // namespace debug_detail

/// The text every prefixed line begins with: eleven characters, the last a blank.
inline constexpr char kDebugPrefix[] = "VRX Debug: ";
static_assert(sizeof(kDebugPrefix) == 12, "the prefix is eleven characters");

/// Whether the log is on: the one test every call site makes before composing.
inline bool DebugLogEnabled() noexcept {
    return debug_detail::gDebugLogSwitch.load(std::memory_order_relaxed);
}

// The "Debugging" module property ---------------------------------------------

/// Getter of "Debugging", called by the host as `bool ()`: the switch.
bool GetDebugging() noexcept;
/// Setter of "Debugging", called by the host as `void (bool)`. The host's
/// Boolean byte is taken as it comes: any non-zero byte switches the log on.
/// On every setting to true, also when already on, writes the line
/// "VRX Debug: VRX debug logging enabled.". Setting false writes nothing.
void SetDebugging(uint8_t value) noexcept;

// Raw writers: no prefix, no test of the switch ---------------------------------

/// Composes `format` and its values, as printf would, in a zero-filled
/// 4096-byte stack buffer (output past 4095 characters is dropped) and writes
/// the result as one line: to the debug file with "\n" and a flush, else to
/// the debugger output unchanged. Needs no heap memory. nullptr writes "".
void DebugWriteFormatted(const char* format, ...) noexcept VRX_PRINTF_LIKE(1, 2);

/// Writes `text` unchanged as one line, like DebugWriteFormatted but without
/// composing it and without a length limit. nullptr writes nothing.
void DebugWriteLine(const char* text) noexcept;

// Prefixed writers ---------------------------------------------------------------
// A nullptr label, message or text value is written as "(null)".

/// Writes kDebugPrefix and `message` ("%s%s").
void DebugMessage(const char* message) noexcept;

/// Writes kDebugPrefix and the zero-terminated UTF-16 `message`. On Windows
/// the 8-bit line shows each character up to U+00FF as its byte and every
/// other one as "?"; elsewhere the text goes in as UTF-8. No character ends
/// the line early.
void DebugWideMessage(const char16_t* message) noexcept;

/// Writes kDebugPrefix, `label`, a blank and the handle, then ": " and the
/// value's UTF-8 text ("%s%s %p: %s"), or " and no text" ("%s%s %p and no
/// text") when the host gives no text data for it. Asks the host
/// ("PluginGetTextData") for every value, nullptr (the empty text) included,
/// and gives the data back ("PluginDisposeTextData").
void DebugHostText(const char* label, HostText value) noexcept;

/// The DebugValues line for one 16-bit text value: the prefix, `label`, a
/// blank and the text, rendered as DebugWideMessage renders its text. DebugValues picks it for char16_t texts.
void DebugWideValue(const char* label, const char16_t* value) noexcept;

namespace debug_detail {

template <size_t Size>
struct FormatText {
    char text[Size];
};

constexpr size_t TextLength(const char* text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

/// "%s%s " and `Count` copies of `conversion` joined by ", ", zero-terminated.
template <size_t ConversionLength, size_t Count>
constexpr FormatText<5 + Count * ConversionLength + (Count - 1) * 2 + 1> BuildValuesFormat(
    const char* conversion) {
    FormatText<5 + Count * ConversionLength + (Count - 1) * 2 + 1> format{};
    size_t at = 0;
    for (const char* c = "%s%s "; *c != 0; ++c) format.text[at++] = *c;
    for (size_t value = 0; value < Count; ++value) {
        if (value > 0) {
            format.text[at++] = ',';
            format.text[at++] = ' ';
        }
        for (size_t k = 0; k < ConversionLength; ++k) format.text[at++] = conversion[k];
    }
    format.text[at] = 0;
    return format;
}

inline const char* TextOrNull(const char* text) noexcept { return text != nullptr ? text : "(null)"; }

// One row per value kind: its conversion, the type handed to the format for
// it (so that the varargs type always agrees with the conversion), and how
// many values one line takes. The long forms take 32-bit values and pass them
// as long, which is 64-bit on Linux: the digits stay those of the plain twins.
struct TextKind {
    static constexpr char kConversion[] = "%s";
    static constexpr size_t kMaxCount = 10;
    static const char* Pass(const char* value) noexcept { return TextOrNull(value); }
};
struct Int32Kind {
    static constexpr char kConversion[] = "%d";
    static constexpr size_t kMaxCount = 10;
    static int Pass(int32_t value) noexcept { return value; }
};
struct UInt32Kind {
    static constexpr char kConversion[] = "%u";
    static constexpr size_t kMaxCount = 10;
    static unsigned Pass(uint32_t value) noexcept { return value; }
};
struct LongKind {
    static constexpr char kConversion[] = "%ld";
    static constexpr size_t kMaxCount = 10;
    static long Pass(int32_t value) noexcept { return value; }
};
struct ULongKind {
    static constexpr char kConversion[] = "%lu";
    static constexpr size_t kMaxCount = 10;
    static unsigned long Pass(uint32_t value) noexcept { return value; }
};
struct DoubleKind {
    static constexpr char kConversion[] = "%f";
    static constexpr size_t kMaxCount = 10;
    static double Pass(double value) noexcept { return value; }
};
struct AddressKind {
    static constexpr char kConversion[] = "%p";
    static constexpr size_t kMaxCount = 10;
    static const void* Pass(const volatile void* value) noexcept {
        return const_cast<const void*>(value);
    }
};
struct Int64Kind {
    static constexpr char kConversion[] = "%lld";
    static constexpr size_t kMaxCount = 10;
    static long long Pass(int64_t value) noexcept { return value; }
};
struct UInt64Kind {
    static constexpr char kConversion[] = "%llu";
    static constexpr size_t kMaxCount = 10;
    static unsigned long long Pass(uint64_t value) noexcept { return value; }
};
struct WideTextKind {
    static constexpr size_t kMaxCount = 1;
};
struct NoKind {};

/// The kind DebugValues uses for a value of type T: 8-bit and 16-bit texts by
/// their character type, other pointers as addresses, integers by width and
/// sign (so `long` picks the 32-bit member on Windows and the 64-bit one on
/// Linux), floating point as double. bool and character values have no kind.
template <class T>
constexpr auto KindOf() {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, std::nullptr_t>) {
        return AddressKind{};
    } else if constexpr (std::is_pointer_v<V>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<V>>;
        if constexpr (std::is_same_v<Pointee, char>) return TextKind{};
        else if constexpr (std::is_same_v<Pointee, char16_t>) return WideTextKind{};
        else return AddressKind{};
    } else if constexpr (std::is_floating_point_v<V>) {
        return DoubleKind{};
    } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool> &&
                         !std::is_same_v<V, char> && !std::is_same_v<V, signed char> &&
                         !std::is_same_v<V, unsigned char> && !std::is_same_v<V, char16_t> &&
                         !std::is_same_v<V, char32_t> && !std::is_same_v<V, wchar_t>) {
        if constexpr (sizeof(V) <= 4 && std::is_signed_v<V>) return Int32Kind{};
        else if constexpr (sizeof(V) <= 4) return UInt32Kind{};
        else if constexpr (sizeof(V) == 8 && std::is_signed_v<V>) return Int64Kind{};
        else if constexpr (sizeof(V) == 8) return UInt64Kind{};
        else return NoKind{};
    } else {
        return NoKind{};
    }
}

template <class T>
using KindOfT = decltype(KindOf<T>());

template <class Kind, size_t Count>
inline constexpr auto kValuesFormat =
    BuildValuesFormat<TextLength(Kind::kConversion), Count>(Kind::kConversion);

template <class Kind, class... Values>
void WriteValues(const char* label, Values... values) noexcept {
    static_assert(sizeof...(Values) >= 1 && sizeof...(Values) <= Kind::kMaxCount,
                  "a value line holds 1 to 10 values (one 16-bit text)");
    DebugWriteFormatted(kValuesFormat<Kind, sizeof...(Values)>.text, kDebugPrefix,
                        TextOrNull(label), Kind::Pass(values)...);
}

}  // namespace debug_detail

/// Writes kDebugPrefix, `label`, a blank and 1 to 10 values of one kind joined
/// by ", ": "%s" 8-bit texts, "%d"/"%u" 32-bit and "%lld"/"%llu" 64-bit
/// integers, "%f" doubles, "%p" addresses, and one 16-bit text as
/// DebugWideValue writes it.
/// Picked by the values' type; mixing kinds does not compile.
template <class First, class... Rest>
void DebugValues(const char* label, First first, Rest... rest) noexcept {
    using Kind = debug_detail::KindOfT<First>;
    static_assert(!std::is_same_v<Kind, debug_detail::NoKind>, "DebugValues has no member for this type");
    static_assert((std::is_same_v<Kind, debug_detail::KindOfT<Rest>> && ...),
                  "the values of one line are of one kind");
    if constexpr (std::is_same_v<Kind, debug_detail::WideTextKind>) {
        static_assert(sizeof...(Rest) == 0, "a value line holds one 16-bit text");
        DebugWideValue(label, first);
    } else {
        debug_detail::WriteValues<Kind>(label, first, rest...);
    }
}

/// The long-form members ("%ld"): 1 to 10 signed 32-bit values, printed with
/// the same digits as DebugValues prints them.
template <class... Values>
void DebugLongValues(const char* label, Values... values) noexcept {
    static_assert((std::is_same_v<debug_detail::KindOfT<Values>, debug_detail::Int32Kind> && ...),
                  "the long form takes signed 32-bit values");
    debug_detail::WriteValues<debug_detail::LongKind>(label, values...);
}

/// The unsigned long-form members ("%lu"): 1 to 10 unsigned 32-bit values.
template <class... Values>
void DebugULongValues(const char* label, Values... values) noexcept {
    static_assert((std::is_same_v<debug_detail::KindOfT<Values>, debug_detail::UInt32Kind> && ...),
                  "the unsigned long form takes unsigned 32-bit values");
    debug_detail::WriteValues<debug_detail::ULongKind>(label, values...);
}

// The debug file ---------------------------------------------------------------
// Not guarded against writers on other threads: use while no other thread writes.

/// Closes any open debug file, then opens the first of "/tmp/vrxdebug %s.txt",
/// "/var/tmp/vrxdebug %s.txt", "vrxdebug %s.txt", "/vrxdebug %s.txt" and
/// "~/vrxdebug %s.txt" (the plugin name for %s, the path used unchanged) that
/// opens in `mode` ("w" or "a") as a regular file of ours. When none does,
/// writes "Failed to open debug file: " and the last path tried, without
/// prefix and whether the switch is on or not; lines then go to the debugger.
void OpenDebugFile(const char* mode) noexcept;
/// OpenDebugFile("w"): the file is made new and empty.
void CreateDebugFile() noexcept;
/// OpenDebugFile("a"): lines are added behind what the file holds.
void AppendDebugFile() noexcept;
/// Closes the open debug file, if any; lines then go to the debugger output.
void CloseDebugFile() noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: the switch off and no debug file open, as at load.
void ResetDebugLogForTesting() noexcept;
/// Test builds only: whether a debug file is open.
bool DebugFileIsOpenForTesting() noexcept;
#endif

}  // namespace vrx
