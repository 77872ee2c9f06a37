// dates.cpp - ExampleDatesVRX: a DateTime in its time zone, and a Date.
//
// The library builds and reads dates through the host's own classes: it makes
// an instance by class name, finds a constructor by its declaration and reads
// fields by property name (values/dates.h). It raises nothing itself: a
// failure gives none, false or 0.0, and the members here raise for it.
//
// References: a date argument stays the host's. The zone read from a
// DateTime's "Timezone" comes with one reference of ours, given back when the
// member ends; the new DateTime's one reference passes to the host as the
// member's result.
#include <cstdio>

#include "core/definition_rows.h"
#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"
#include "example_classes.h"
#include "text/string_builders.h"
#include "values/dates.h"

namespace example {
namespace {

using namespace vrx;

constexpr double kSecondsPerDay = 86400.0;

// NextDay(d As DateTime) As DateTime: 24 hours after d, in d's time zone
// (the same time of day, in a zone of a fixed offset).
HostObject NextDay(HostObject d) noexcept {
    if (d == nullptr) {
        RaiseRuntimeError("ExampleDatesVRX.NextDay: d is Nil.");
        return nullptr;
    }
    HostObject zone = nullptr;
    HostRefHolder release(&zone, nullptr);
    if (!REALGetPropValueObject(d, "Timezone", &zone)) zone = nullptr;  // none: the host's own zone
    const double seconds = GetDateTimeSecondsFrom1970(d) + kSecondsPerDay;
    if (DebugLogEnabled()) DebugValues("ExampleDatesVRX.NextDay", seconds);
    HostObject next = NewDateWithSecondsFrom1970(seconds, zone);
    if (next == nullptr) RaiseRuntimeError("ExampleDatesVRX.NextDay: the host made no DateTime.");
    return next;
}

// Seconds(d As DateTime) As Double: d's SecondsFrom1970.
double Seconds(HostObject d) noexcept {
    if (d == nullptr) {
        RaiseRuntimeError("ExampleDatesVRX.Seconds: d is Nil.");
        return 0.0;
    }
    const double seconds = GetDateTimeSecondsFrom1970(d);
    if (DebugLogEnabled()) DebugValues("ExampleDatesVRX.Seconds", seconds);
    return seconds;
}

// Describe(d As Date) As String: "2024-01-31 12:00:00", in d's own time.
HostString Describe(HostObject d) noexcept {
    if (d == nullptr) {
        RaiseRuntimeError("ExampleDatesVRX.Describe: d is Nil.");
        return nullptr;
    }
    int64_t year, month, day, hour, minute, second;
    if (!GetDate(d, year, month, day) || !GetTime(d, hour, minute, second)) {
        RaiseRuntimeError("ExampleDatesVRX.Describe: d cannot be read.");
        return nullptr;
    }
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
                  static_cast<long long>(minute), static_cast<long long>(second));
    if (DebugLogEnabled()) DebugValues("ExampleDatesVRX.Describe", static_cast<const char*>(text));
    return StringResult(BuildFromText(text, kEncodingASCII), 1, "ExampleDatesVRX.Describe");
}

MethodDefinition kDatesSharedMethods[] = {
    VRX_METHOD_ROW("NextDay(d As DateTime) As DateTime", kFlagCurrentForm, &NextDay),
    VRX_METHOD_ROW("Seconds(d As DateTime) As Double", kFlagCurrentForm, &Seconds),
    VRX_METHOD_ROW("Describe(d As Date) As String", kFlagCurrentForm, &Describe),
};

ClassDefinition kDatesClass = VRX_CLASS_ROW("ExampleDatesVRX", nullptr, 0, kFlagCurrentForm, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, kDatesSharedMethods);

}  // namespace

ClassDefinition& DatesClass() noexcept { return kDatesClass; }

}  // namespace example
