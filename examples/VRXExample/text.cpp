// text.cpp - ExampleTextVRX: host strings read as UTF-8, UTF-16 and UTF-32.
//
// Every member reads its String argument through an rbText on the stack: it
// takes a lock of its own on the string, computes the view asked for on first
// use, and gives everything back when it goes out of scope. The argument
// stays the host's. What a view holds for text the host delivers is rbText's
// rule (values/string_reader.h): the UTF-8 view of a UTF-8 string is the
// host's own bytes, malformed ones included; its UTF-16 and UTF-32 views end
// before the first malformed sequence; text in any other encoding is
// converted by the host. Results are new host strings from the builders;
// their one reference passes to the host as the member's result, and the
// empty text is none.
#include <cstring>

#include "core/definition_rows.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"
#include "example_classes.h"
#include "text/string_builders.h"
#include "values/string_reader.h"

namespace example {
namespace {

using namespace vrx;

constexpr const char* kNoMemory = "ExampleTextVRX: out of memory.";

// Unit `i` of a UTF-16 or UTF-32 view. Text the host delivers may lie at an
// address not aligned to its unit, where rbText leaves it: read it bytewise.
template <class Unit>
Unit UnitAt(const Unit* units, int64_t i) noexcept {
    Unit unit;
    std::memcpy(&unit, reinterpret_cast<const char*>(units) + i * static_cast<int64_t>(sizeof unit), sizeof unit);
    return unit;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UpperASCII(s As String) As String: the UTF-8 view, a to z upper-cased,
// every other byte as it is, built again as UTF-8 (REALBuildUnicodeString).
HostString UpperASCII(HostString s) noexcept {
    rbText text(s);
    const int64_t length = text.UTF8Length();
    if (DebugLogEnabled()) DebugValues("ExampleTextVRX.UpperASCII bytes", length);
    char* upper = static_cast<char*>(AllocZeroed(length + 1));
    FreeBlockSlot<char> release(upper);
    if (upper == nullptr) {
        RaiseOutOfMemory(kNoMemory);
        return nullptr;
    }
    const char* bytes = text.UTF8Data();
    for (int64_t i = 0; i < length; ++i)
        upper[i] = bytes[i] >= 'a' && bytes[i] <= 'z' ? static_cast<char>(bytes[i] - 'a' + 'A') : bytes[i];
    return StringResult(REALBuildUnicodeString(upper, length, kEncodingUTF8), length, "ExampleTextVRX.UpperASCII");
}

// Reverse(s As String) As String: the UTF-32 view, one unit per code point,
// in reverse order, built with REALBuildUnicodeStringUTF32 (a UTF-8 result).
HostString Reverse(HostString s) noexcept {
    rbText text(s);
    const int64_t count = text.UTF32Length();
    if (DebugLogEnabled()) DebugValues("ExampleTextVRX.Reverse code points", count);
    char32_t* reversed = static_cast<char32_t*>(AllocZeroed((count + 1) * 4));
    FreeBlockSlot<char32_t> release(reversed);
    if (reversed == nullptr) {
        RaiseOutOfMemory(kNoMemory);
        return nullptr;
    }
    const char32_t* units = text.UTF32Data();
    for (int64_t i = 0; i < count; ++i) reversed[i] = UnitAt(units, count - 1 - i);
    return StringResult(REALBuildUnicodeStringUTF32(reversed, count * 4), count, "ExampleTextVRX.Reverse");
}

// CodePoints(s As String) As Integer: counted on the UTF-16 view, where a
// surrogate pair is one code point and every other unit one.
int64_t CodePoints(HostString s) noexcept {
    rbText text(s);
    const char16_t* units = text.UTF16Data();
    const int64_t length = text.UTF16Length();
    int64_t count = 0;
    for (int64_t i = 0; i < length; ++i)
        if (i == 0 || !IsLowSurrogate(UnitAt(units, i)) || !IsHighSurrogate(UnitAt(units, i - 1))) ++count;
    if (DebugLogEnabled()) DebugValues("ExampleTextVRX.CodePoints", length, count);
    return count;
}

// CodePointAt(s As String, index As Integer) As String: code point `index`
// of the UTF-32 view. An index outside 0 to the count - 1 raises
// OutOfBoundsException with the library's range message.
HostString CodePointAt(HostString s, int64_t index) noexcept {
    rbText text(s);
    const int64_t count = text.UTF32Length();
    if (DebugLogEnabled()) DebugValues("ExampleTextVRX.CodePointAt", index, count);
    if (index < 0 || index >= count) {
        RaiseParameterOutOfRange(index, 0, count, "index", "CodePointAt");
        return nullptr;
    }
    const char32_t unit = UnitAt(text.UTF32Data(), index);
    return StringResult(REALBuildUnicodeStringUTF32(&unit, sizeof unit), 1, "ExampleTextVRX.CodePointAt");
}

MethodDefinition kTextSharedMethods[] = {
    VRX_METHOD_ROW("UpperASCII(s As String) As String", kFlagCurrentForm, &UpperASCII),
    VRX_METHOD_ROW("Reverse(s As String) As String", kFlagCurrentForm, &Reverse),
    VRX_METHOD_ROW("CodePoints(s As String) As Integer", kFlagCurrentForm, &CodePoints),
    VRX_METHOD_ROW("CodePointAt(s As String, index As Integer) As String", kFlagCurrentForm, &CodePointAt),
};

ClassDefinition kTextClass = VRX_CLASS_ROW("ExampleTextVRX", nullptr, 0, kFlagCurrentForm, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, kTextSharedMethods);

}  // namespace

ClassDefinition& TextClass() noexcept { return kTextClass; }

}  // namespace example
