// arrays.cpp - ExampleArraysVRX: host arrays read and made.
//
// The library reads and writes elements on one of two paths, and picks it
// itself: through the host's element procedures (the service path), or, once
// its one-time layout test (TestArray) has passed on the first access, in the
// array's own memory (the direct path). Members read the same either way.
// Every access checks its index: one outside the array raises
// OutOfBoundsException with the library's range message.
//
// References: an array argument stays the host's. A String element read
// comes with one reference of the caller's, given back (or handed on as the
// result). A new array carries one reference, which passes to the host as
// the member's result; strings appended to it are the caller's still, since
// the array takes its own.
#include <utility>

#include "core/definition_rows.h"
#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"
#include "example_classes.h"
#include "text/string_builders.h"
#include "values/arrays.h"
#include "values/string_reader.h"

namespace example {
namespace {

using namespace vrx;

constexpr const char* kNoArray = "ExampleArraysVRX: the host made no array.";

// Code points of a host string, by its UTF-32 view.
int64_t CodePointCount(HostString s) noexcept {
    rbText text(s);
    return text.UTF32Length();
}

// Sum(values() As Integer) As Integer
int64_t Sum(HostArray values) noexcept {
    if (values == nullptr) {
        RaiseRuntimeError("ExampleArraysVRX.Sum: values is Nil.");
        return 0;
    }
    const int64_t last = ArrayUBound(values);
    int64_t sum = 0;
    for (int64_t i = 0; i <= last; ++i) sum += REALGetArrayInt(values, i);
    if (DebugLogEnabled()) DebugValues("ExampleArraysVRX.Sum", last + 1, sum);
    return sum;
}

// Mean(values() As Double) As Double: 0.0 for no values.
double Mean(HostArray values) noexcept {
    if (values == nullptr) {
        RaiseRuntimeError("ExampleArraysVRX.Mean: values is Nil.");
        return 0.0;
    }
    const int64_t last = ArrayUBound(values);
    double sum = 0.0;
    for (int64_t i = 0; i <= last; ++i) {
        double value = 0.0;
        REALGetArrayValue(values, i, &value);
        sum += value;
    }
    const double mean = last < 0 ? 0.0 : sum / static_cast<double>(last + 1);
    if (DebugLogEnabled()) DebugValues("ExampleArraysVRX.Mean", mean);
    return mean;
}

// At(values() As Integer, index As Integer) As Integer: the library checks
// the index itself.
int64_t At(HostArray values, int64_t index) noexcept {
    if (values == nullptr) {
        RaiseRuntimeError("ExampleArraysVRX.At: values is Nil.");
        return 0;
    }
    if (DebugLogEnabled()) DebugValues("ExampleArraysVRX.At", index);
    return REALGetArrayInt(values, index);
}

// Longest(words() As String) As String: the first of the longest elements,
// by code points; the reference the read gave is handed on as the result.
HostString Longest(HostArray words) noexcept {
    if (words == nullptr) {
        RaiseRuntimeError("ExampleArraysVRX.Longest: words is Nil.");
        return nullptr;
    }
    HostString longest = nullptr;
    int64_t longestCount = -1;
    for (int64_t i = 0, last = ArrayUBound(words); i <= last; ++i) {
        HostString word = REALGetArrayString(words, i);
        const int64_t count = CodePointCount(word);
        if (count > longestCount) {
            std::swap(word, longest);  // keep this one, give back the one it replaces
            longestCount = count;
        }
        if (word != nullptr) REALUnlockString(word);
    }
    if (DebugLogEnabled()) DebugValues("ExampleArraysVRX.Longest", longestCount);
    return longest;
}

// Words(s As String) As String(): the UTF-8 view split on blanks.
HostArray Words(HostString s) noexcept {
    HostArray words = NewArray(ArrayElementType::kString, -1);
    if (words == nullptr) {
        RaiseOutOfMemory(kNoArray);
        return nullptr;
    }
    rbText text(s);
    const char* bytes = text.UTF8Data();
    const int64_t length = text.UTF8Length();
    int64_t start = 0;
    while (start < length) {
        int64_t end = start;
        while (end < length && bytes[end] != ' ') ++end;
        if (end > start) {
            HostString word = StringResult(REALBuildUnicodeString(bytes + start, end - start, kEncodingUTF8),
                                           end - start, "ExampleArraysVRX.Words");
            if (word == nullptr) {
                ReleaseArray(&words);
                return nullptr;
            }
            ArrayAppend(words, word);
            REALUnlockString(word);
        }
        start = end + 1;
    }
    if (DebugLogEnabled()) DebugValues("ExampleArraysVRX.Words", ArrayUBound(words) + 1);
    return words;
}

// Lengths(words() As String) As Integer(): each word's code points.
HostArray Lengths(HostArray words) noexcept {
    if (words == nullptr) {
        RaiseRuntimeError("ExampleArraysVRX.Lengths: words is Nil.");
        return nullptr;
    }
    const int64_t last = ArrayUBound(words);
    HostArray lengths = NewArray(ArrayElementType::kInteger, last);
    if (lengths == nullptr) {
        RaiseOutOfMemory(kNoArray);
        return nullptr;
    }
    for (int64_t i = 0; i <= last; ++i) {
        HostString word = REALGetArrayString(words, i);
        REALSetArrayValue(lengths, i, CodePointCount(word));
        if (word != nullptr) REALUnlockString(word);
    }
    if (DebugLogEnabled()) DebugValues("ExampleArraysVRX.Lengths", last + 1);
    return lengths;
}

MethodDefinition kArraysSharedMethods[] = {
    VRX_METHOD_ROW("Sum(values() As Integer) As Integer", kFlagCurrentForm, &Sum),
    VRX_METHOD_ROW("Mean(values() As Double) As Double", kFlagCurrentForm, &Mean),
    VRX_METHOD_ROW("At(values() As Integer, index As Integer) As Integer", kFlagCurrentForm, &At),
    VRX_METHOD_ROW("Longest(words() As String) As String", kFlagCurrentForm, &Longest),
    VRX_METHOD_ROW("Words(s As String) As String()", kFlagCurrentForm, &Words),
    VRX_METHOD_ROW("Lengths(words() As String) As Integer()", kFlagCurrentForm, &Lengths),
};

ClassDefinition kArraysClass = VRX_CLASS_ROW("ExampleArraysVRX", nullptr, 0, kFlagCurrentForm, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, kArraysSharedMethods);

}  // namespace

ClassDefinition& ArraysClass() noexcept { return kArraysClass; }

}  // namespace example
