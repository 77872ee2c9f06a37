// dates.cpp - building "Date", "DateTime" and "TimeZone" objects by constructor, and reading their fields.
#include "values/dates.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"

namespace vrx {
namespace {

constexpr const char* kDateClass = "Date";
constexpr const char* kDateTimeClass = "DateTime";
constexpr const char* kTimeZoneClass = "TimeZone";

// The declarations as the host knows them, letter for letter.
constexpr const char* kDateConstructor = "Constructor()";
constexpr const char* kDateWithOffsetConstructor =
    "Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, Minute as Integer, "
    "Second as Integer, GMTOffset as Double)";
constexpr const char* kDateLocalConstructor =
    "Constructor(Year as Integer, Month as Integer, Day as Integer, hour as Integer, minute as Integer, "
    "second as Integer)";
constexpr const char* kDateTimeConstructor = "Constructor()";
constexpr const char* kDateTimeFieldsConstructor =
    "Constructor(year As integer, month As integer, day As integer, hour As integer = 0, minute As integer = 0, "
    "second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)";
constexpr const char* kDateTimeSecondsConstructor = "Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)";
constexpr const char* kTimeZoneConstructor = "Constructor(gmtOffsetInSeconds As Integer)";

constexpr const char* kDateConstructorMissing = "Date Constructor 1 missing!?";
constexpr const char* kDateTimeConstructorMissing = "DateTime Constructor missing!?";
constexpr const char* kDateTimeFieldsMissing = "Failed to get constructor for DateTime.";
constexpr const char* kTimeZoneNotCreated = "Failed to create TimeZone object.";
constexpr const char* kTimeZoneConstructorMissing = "Failed to get constructor for TimeZone.";
constexpr const char* kOffsetNotFinite = "NewTimeZone: offset is not a finite number";
constexpr const char* kOffsetTooLarge = "NewTimeZone: offset in seconds does not fit in 64 bits";

// The GMTOffset the six-value NewDate hands the constructor with an offset.
constexpr double kNoGmtOffset = -10000.0;

// ZeroOffsetTimeZone: none, or the zone of offset 0 with a reference of the
// cache's own. Filled once, never emptied (outside tests), so a zone read from
// it stays alive however the threads interleave.
std::atomic<HostObject> gZeroOffsetTimeZone{nullptr};

#ifdef VRX_TEST_HOOKS
std::atomic<void (*)()> gBeforeCachingZeroOffsetZone{nullptr};
#endif

void LogMessage(const char* message) noexcept {
    if (DebugLogEnabled()) DebugMessage(message);
}

// Calls a constructor the host gave for its declaration with the instance
// first and then the declared arguments, each in the host's type for it.
template <class... Args>
void CallConstructor(void* constructor, HostObject instance, Args... args) noexcept {
    static_assert(((std::is_same_v<Args, int64_t> || std::is_same_v<Args, double> ||
                    std::is_same_v<Args, HostObject>) && ...),
                  "constructor arguments are Integer (int64_t), Double (double) or an object");
    reinterpret_cast<void (*)(HostObject, Args...)>(constructor)(instance, args...);
}

// A new instance of `className` built by the constructor `declaration` with
// `args`. None when the host makes no instance (`notCreated` is logged, when
// given) or lacks the constructor (`missing` is logged, and the instance
// given back).
template <class... Args>
HostObject Construct(const char* className, const char* declaration, const char* notCreated, const char* missing,
                     Args... args) noexcept {
    HostObject instance = PluginNewInstance(className);
    if (instance == nullptr) {
        if (notCreated != nullptr) LogMessage(notCreated);
        return nullptr;
    }
    HostRefHolder release(&instance, nullptr);
    void* constructor = REALLoadObjectMethod(instance, declaration);
    if (constructor == nullptr) {
        LogMessage(missing);
        return nullptr;
    }
    CallConstructor(constructor, instance, args...);
    return std::exchange(instance, nullptr);
}

struct IntegerField {
    const char* property;
    int64_t value;
};

// Sets the fields in order. "Day" goes to 3 first: with the old day kept
// while the year and the month change, a 31st would spill into the month
// after a short one; every month has a 3rd.
void SetDateFieldsOneByOne(HostObject date, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                           int64_t second, const double* gmtOffsetHours) noexcept {
    (void)REALSetPropValueInteger(date, "Day", 3);
    if (gmtOffsetHours != nullptr) (void)REALSetPropValueDouble(date, "GMTOffset", *gmtOffsetHours);
    const IntegerField fields[] = {{"Year", year}, {"Month", month},   {"Day", day},
                                   {"Hour", hour}, {"Minute", minute}, {"Second", second}};
    for (const IntegerField& field : fields) (void)REALSetPropValueInteger(date, field.property, field.value);
}

// Offsets in hours to whole seconds, rounded to the nearest, a half upwards:
//   - a NaN or an infinity gives false: no conversion is defined for it;
//   - seconds outside the signed 64-bit range give false, also where the
//     hours are finite but times 3600 are not;
//   - every other offset gives true and its seconds in `*seconds`.
bool TryOffsetSeconds(double gmtOffsetHours, int64_t* seconds) noexcept {
    if (!std::isfinite(gmtOffsetHours)) {
        LogMessage(kOffsetNotFinite);
        return false;
    }
    const double rounded = std::floor(gmtOffsetHours * 3600.0 + 0.5);
    // both bounds are powers of two, exact as doubles: -2^63 fits, 2^63 does not
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        LogMessage(kOffsetTooLarge);
        return false;
    }
    *seconds = static_cast<int64_t>(rounded);
    return true;
}

// Stores `zone`, a zone of offset 0, in ZeroOffsetTimeZone with a reference
// of the cache's own, unless another thread stored its zone first: that one
// stays cached and the reference taken here goes back. A host that cannot
// give the cache its reference gets nothing cached. `zone` and its
// reference stay the caller's either way.
void CacheZeroOffsetZone(HostObject zone) noexcept {
#ifdef VRX_TEST_HOOKS
    if (auto hook = gBeforeCachingZeroOffsetZone.exchange(nullptr, std::memory_order_relaxed)) hook();
#endif
    // without a reference of its own the cache would keep a zone that its
    // caller's last give-back destroys: a host without the lock gets none kept
    if (!TryLockObject(zone)) return;
    HostObject empty = nullptr;
    if (!gZeroOffsetTimeZone.compare_exchange_strong(empty, zone, std::memory_order_acq_rel,
                                                     std::memory_order_acquire)) {
        REALUnlockObject(zone);
    }
}

// How GetDate and GetTime read their three fields, per form.
struct FieldReading {
    const char* nilMessage;
    const char* readMessage;
    const char* properties[3];
};

constexpr FieldReading kDateOfDate = {
    "Date is nil for GetDate()", "Failed to read date properties", {"Year", "Month", "Day"}};
constexpr FieldReading kTimeOfDate = {
    "Date is nil for GetTime()", "Failed to read time properties", {"Hour", "Minute", "Second"}};
constexpr FieldReading kDateOfDateTime = {
    "DateTime is nil for GetDate()", "Failed to read DateTime date properties", {"Year", "Month", "Day"}};
constexpr FieldReading kTimeOfDateTime = {
    "DateTime is nil for GetTime()", "Failed to read DateTime time properties", {"Hour", "Minute", "Second"}};

bool ReadFields(HostObject object, const FieldReading& reading, int64_t& first, int64_t& second,
                int64_t& third) noexcept {
    first = 0;
    second = 0;
    third = 0;
    if (object == nullptr) {
        LogMessage(reading.nilMessage);
        return false;
    }
    int64_t* const outputs[] = {&first, &second, &third};
    for (size_t i = 0; i < 3; ++i) {
        // read into a local: the output of a failed read stays 0, whatever the host left
        int64_t value = 0;
        if (!REALGetPropValueInteger(object, reading.properties[i], &value)) {
            LogMessage(reading.readMessage);
            return false;
        }
        *outputs[i] = value;
    }
    return true;
}

// A Double property, or 0.0 for none and when the host cannot read it.
double ReadDouble(HostObject object, const char* property, bool* read) noexcept {
    double value = 0.0;
    *read = object != nullptr && REALGetPropValueDouble(object, property, &value);
    return *read ? value : 0.0;
}

}  // namespace

// Builders ------------------------------------------------------------------

HostObject NewDate() noexcept {
    return Construct(kDateClass, kDateConstructor, nullptr, kDateConstructorMissing);
}

HostObject NewDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                   int64_t second) noexcept {
    if (DebugLogEnabled()) DebugValues("NewDate", year, month, day, hour, minute, second);
    HostObject date = PluginNewInstance(kDateClass);
    if (date == nullptr) return nullptr;
    void* withOffset = REALLoadObjectMethod(date, kDateWithOffsetConstructor);
    if (DebugLogEnabled()) DebugValues("f1", withOffset);
    if (withOffset != nullptr) {
        CallConstructor(withOffset, date, year, month, day, hour, minute, second, kNoGmtOffset);
        return date;
    }
    void* local = REALLoadObjectMethod(date, kDateLocalConstructor);
    if (DebugLogEnabled()) DebugValues("f2", local);
    if (local != nullptr) {
        CallConstructor(local, date, year, month, day, hour, minute, second);
        return date;
    }
    LogMessage("Date Constructor 3 missing!?");
    SetDateFieldsOneByOne(date, year, month, day, hour, minute, second, nullptr);
    return date;
}

HostObject NewDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                   double gmtOffsetHours) noexcept {
    if (DebugLogEnabled()) {
        DebugValues("NewDate", year, month, day, hour, minute, second);
        DebugValues("GMTOffsetHours", gmtOffsetHours);
    }
    HostObject date = PluginNewInstance(kDateClass);
    if (date == nullptr) return nullptr;
    void* withOffset = REALLoadObjectMethod(date, kDateWithOffsetConstructor);
    if (withOffset != nullptr) {
        CallConstructor(withOffset, date, year, month, day, hour, minute, second, gmtOffsetHours);
        return date;
    }
    LogMessage("Date Constructor 2 missing!?");
    SetDateFieldsOneByOne(date, year, month, day, hour, minute, second, &gmtOffsetHours);
    return date;
}

HostObject NewDateWithTotalSeconds(double totalSeconds) noexcept {
    if (DebugLogEnabled()) DebugValues("NewDateWithTotalSeconds", totalSeconds);
    HostObject date = Construct(kDateClass, kDateConstructor, nullptr, kDateConstructorMissing);
    if (date == nullptr) return nullptr;
    (void)SetDateTotalSeconds(date, totalSeconds);
    return date;
}

HostObject NewDateTime() noexcept {
    return Construct(kDateTimeClass, kDateTimeConstructor, nullptr, kDateTimeConstructorMissing);
}

HostObject NewDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                       int64_t nanoseconds, HostObject timezone) noexcept {
    if (DebugLogEnabled()) {
        DebugValues("NewDateTime", year, month, day, hour, minute, second, nanoseconds);
        DebugValues("timezone", timezone);
    }
    return Construct(kDateTimeClass, kDateTimeFieldsConstructor, nullptr, kDateTimeFieldsMissing, year, month, day,
                     hour, minute, second, nanoseconds, timezone);
}

HostObject NewDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                       int64_t nanoseconds) noexcept {
    if (DebugLogEnabled()) DebugValues("NewDateTime", year, month, day, hour, minute, second);
    return NewDateTime(year, month, day, hour, minute, second, nanoseconds, HostObject{nullptr});
}

HostObject NewDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                       int64_t nanoseconds, double gmtOffsetHours) noexcept {
    if (DebugLogEnabled()) {
        DebugValues("NewDateTime", year, month, day, hour, minute, second, nanoseconds);
        DebugValues("GMTOffsetHours", gmtOffsetHours);
    }
    HostObject zone = NewTimeZone(gmtOffsetHours);  // none: the DateTime is built without a zone
    HostRefHolder release(&zone, nullptr);
    return NewDateTime(year, month, day, hour, minute, second, nanoseconds, zone);
}

HostObject NewDateWithSecondsFrom1970(double seconds, HostObject timezone) noexcept {
    if (DebugLogEnabled()) DebugValues("NewDateWithSecondsFrom1970", seconds);
    return Construct(kDateTimeClass, kDateTimeSecondsConstructor, nullptr, kDateTimeFieldsMissing, seconds,
                     timezone);
}

HostObject NewTimeZone(double gmtOffsetHours) noexcept {
    int64_t seconds = 0;
    if (!TryOffsetSeconds(gmtOffsetHours, &seconds)) return nullptr;
    if (seconds == 0) {
        HostObject cached = gZeroOffsetTimeZone.load(std::memory_order_acquire);
        // handed out only with a reference of the caller's
        if (cached != nullptr && TryLockObject(cached)) return cached;
    }
    HostObject zone = Construct(kTimeZoneClass, kTimeZoneConstructor, kTimeZoneNotCreated,
                                kTimeZoneConstructorMissing, seconds);
    if (zone != nullptr && seconds == 0) CacheZeroOffsetZone(zone);
    return zone;
}

// Readers and setters ---------------------------------------------------------

bool GetDate(HostObject date, int64_t& year, int64_t& month, int64_t& day) noexcept {
    return ReadFields(date, kDateOfDate, year, month, day);
}

bool GetTime(HostObject date, int64_t& hour, int64_t& minute, int64_t& second) noexcept {
    return ReadFields(date, kTimeOfDate, hour, minute, second);
}

bool GetDateTimeDate(HostObject dateTime, int64_t& year, int64_t& month, int64_t& day) noexcept {
    return ReadFields(dateTime, kDateOfDateTime, year, month, day);
}

bool GetDateTimeTime(HostObject dateTime, int64_t& hour, int64_t& minute, int64_t& second) noexcept {
    return ReadFields(dateTime, kTimeOfDateTime, hour, minute, second);
}

double GetDateTotalSeconds(HostObject date) noexcept {
    const double seconds = GetDateTotalSecondsQuiet(date);
    if (DebugLogEnabled()) DebugValues("GetDateTotalSeconds", seconds);
    return seconds;
}

double GetDateTotalSecondsQuiet(HostObject date) noexcept {
    bool read = false;
    return ReadDouble(date, "TotalSeconds", &read);
}

double GetDateTimeSecondsFrom1970(HostObject dateTime) noexcept {
    bool read = false;
    const double seconds = ReadDouble(dateTime, "SecondsFrom1970", &read);
    if (!read) LogMessage("Failed to read SecondsFrom1970 property.");
    return seconds;
}

bool SetDateTotalSeconds(HostObject date, double seconds) noexcept {
    if (DebugLogEnabled()) DebugValues("SetDateTotalSeconds", seconds);
    return date != nullptr && REALSetPropValueDouble(date, "TotalSeconds", seconds);
}

void SetDateTimeSecondsFrom1970(HostObject dateTime, double seconds) noexcept {
    if (DebugLogEnabled()) DebugValues("SetDateTimeSecondsFrom1970", seconds);
    if (dateTime == nullptr || !REALSetPropValueDouble(dateTime, "SecondsFrom1970", seconds)) {
        LogMessage("Failed to set SecondsFrom1970 property.");
    }
}

#ifdef VRX_TEST_HOOKS
HostObject ResetZeroOffsetTimeZoneForTesting() noexcept {
    gBeforeCachingZeroOffsetZone.store(nullptr, std::memory_order_relaxed);
    return gZeroOffsetTimeZone.exchange(nullptr, std::memory_order_acq_rel);
}

void BeforeCachingZeroOffsetZoneForTesting(void (*hook)()) noexcept {
    gBeforeCachingZeroOffsetZone.store(hook, std::memory_order_relaxed);
}
#endif

}  // namespace vrx
