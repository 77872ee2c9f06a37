// dates.h - the host's dates: "Date", "DateTime" and its "TimeZone", built and read.
//
// Everything here goes through the host's object services: an instance is
// made by class name ("PluginNewInstance"), one of its constructors is looked
// up by the exact text of its declaration ("REALLoadObjectMethod") and called
// with the new instance first and then its declared arguments, and fields are
// read and set by property name. No host version is tested: which way an
// object is built depends only on the constructors the host offers. The two
// parameterised NewDate forms set the fields one by one where the host lacks
// their constructors; every other builder gives none then.
//
// References: every object a builder hands back carries one reference that
// passes to the caller, who gives it back with "REALUnlockObject". An object
// passed in (a zone, a date to read) stays the caller's. An instance made
// before its constructor turned out to be missing is given back before none
// is returned.
//
// Failures: nothing here raises a host exception. A failure gives none,
// false or 0.0 and, while the debug log is on, one line naming what failed.
// Every line here is written only while the log is on.
//
// The zone of offset 0 is made once and kept for the process, with a
// reference of its own (ZeroOffsetTimeZone): every later request for offset 0
// hands out that same object with one more reference. A host without
// "REALLockObject" can give the cache no reference of its own: nothing is
// cached there, and each request for offset 0 makes a zone. The cache is an
// atomic pointer; two threads making the first such zone at once both make
// one, the first to store it wins, and the other keeps its own zone for its
// caller.
#pragma once

#include <cstdint>

#include "core/host_types.h"

namespace vrx {

// Builders ------------------------------------------------------------------

/// A "Date" made by "Constructor()" (the host's current time), or none: when
/// the host makes no instance, or lacks the constructor ("Date Constructor 1
/// missing!?").
[[nodiscard]] HostObject NewDate() noexcept;

/// A "Date" at this local time. Logs "NewDate" with the six values. Made by
/// the constructor with GMTOffset, called with -10000.0 for it, or else by
/// the one without ("f1" and "f2" log the addresses found, none included).
/// On a host with neither, the new instance gets "Day" set to 3 and then
/// "Year", "Month", "Day", "Hour", "Minute" and "Second" set to the values
/// ("Date Constructor 3 missing!?"). None only when the host makes no
/// instance.
[[nodiscard]] HostObject NewDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                 int64_t second) noexcept;

/// A "Date" at this time and offset (hours from GMT). Logs "NewDate" with the
/// six values and "GMTOffsetHours" with the offset. Made by the constructor
/// with GMTOffset; on a host without it, the new instance gets "Day" set to
/// 3, then "GMTOffset", "Year", "Month", "Day", "Hour", "Minute" and "Second"
/// ("Date Constructor 2 missing!?"). None only when the host makes no
/// instance.
[[nodiscard]] HostObject NewDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                 int64_t second, double gmtOffsetHours) noexcept;

/// A "Date" made by "Constructor()" with "TotalSeconds" then set through
/// SetDateTotalSeconds. Logs "NewDateWithTotalSeconds" with the value. None
/// when the host makes no instance or lacks the constructor ("Date
/// Constructor 1 missing!?"); a failed set still gives the date.
[[nodiscard]] HostObject NewDateWithTotalSeconds(double totalSeconds) noexcept;

/// A "DateTime" made by "Constructor()" (now), or none: when the host makes
/// no instance, or lacks the constructor ("DateTime Constructor missing!?").
[[nodiscard]] HostObject NewDateTime() noexcept;

/// A "DateTime" made by the eight-argument constructor with these fields and
/// `timezone` (none: the host's own zone), which stays the caller's. Logs
/// "NewDateTime" with the seven values and "timezone" with the zone's
/// address. None when the host makes no instance or lacks the constructor
/// ("Failed to get constructor for DateTime.").
[[nodiscard]] HostObject NewDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                     int64_t second, int64_t nanoseconds, HostObject timezone) noexcept;

/// The same with no zone; logs "NewDateTime" with the first six values first.
[[nodiscard]] HostObject NewDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                     int64_t second, int64_t nanoseconds) noexcept;

/// The same with the zone NewTimeZone makes for `gmtOffsetHours`; logs
/// "NewDateTime" with the seven values and "GMTOffsetHours" with the offset
/// first. A zone that cannot be made is none: the "DateTime" is then built
/// without one. The zone's reference is given back before this returns.
[[nodiscard]] HostObject NewDateTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                     int64_t second, int64_t nanoseconds, double gmtOffsetHours) noexcept;

/// A "DateTime" `seconds` after the start of 1970 in `timezone` (none: the
/// host's own zone; the zone stays the caller's). Logs
/// "NewDateWithSecondsFrom1970" with the seconds. None when the host makes no
/// instance or lacks the constructor ("Failed to get constructor for
/// DateTime.").
[[nodiscard]] HostObject NewDateWithSecondsFrom1970(double seconds, HostObject timezone = nullptr) noexcept;

/// A "TimeZone" `gmtOffsetHours` from GMT: the hours times 3600 rounded to
/// the nearest second, a half upwards. Offset 0 (also any offset under half a
/// second) gives the cached ZeroOffsetTimeZone with one more reference, made
/// and cached on the first such request (made afresh every time on a host
/// without "REALLockObject"). None when the offset is not a finite
/// number ("NewTimeZone: offset is not a finite number") or its seconds do
/// not fit in 64 bits ("NewTimeZone: offset in seconds does not fit in 64
/// bits"), when the host makes no instance ("Failed to create TimeZone
/// object.") or lacks the constructor ("Failed to get constructor for
/// TimeZone.").
[[nodiscard]] HostObject NewTimeZone(double gmtOffsetHours) noexcept;

// Readers and setters ---------------------------------------------------------
// The object read or written stays the caller's. None is never handed to
// the host: it reads as a failure.

/// Reads the "Date"'s "Year", "Month" and "Day" in that order. All three
/// outputs are set to 0 first; reading stops at the first property the host
/// cannot read, and outputs read before it keep their values. False for none
/// ("Date is nil for GetDate()") and on a failed read ("Failed to read date
/// properties").
[[nodiscard]] bool GetDate(HostObject date, int64_t& year, int64_t& month, int64_t& day) noexcept;

/// GetDate for "Hour", "Minute" and "Second" ("Date is nil for GetTime()",
/// "Failed to read time properties").
[[nodiscard]] bool GetTime(HostObject date, int64_t& hour, int64_t& minute, int64_t& second) noexcept;

/// GetDate for a "DateTime" ("DateTime is nil for GetDate()", "Failed to read
/// DateTime date properties").
[[nodiscard]] bool GetDateTimeDate(HostObject dateTime, int64_t& year, int64_t& month, int64_t& day) noexcept;

/// GetTime for a "DateTime" ("DateTime is nil for GetTime()", "Failed to read
/// DateTime time properties").
[[nodiscard]] bool GetDateTimeTime(HostObject dateTime, int64_t& hour, int64_t& minute,
                                   int64_t& second) noexcept;

/// The "Date"'s "TotalSeconds"; 0.0 for none and when it cannot be read.
/// Logs "GetDateTotalSeconds" with the result.
[[nodiscard]] double GetDateTotalSeconds(HostObject date) noexcept;

/// GetDateTotalSeconds without a log line.
[[nodiscard]] double GetDateTotalSecondsQuiet(HostObject date) noexcept;

/// The "DateTime"'s "SecondsFrom1970"; 0.0 for none and when it cannot be
/// read ("Failed to read SecondsFrom1970 property.").
[[nodiscard]] double GetDateTimeSecondsFrom1970(HostObject dateTime) noexcept;

/// Sets the "Date"'s "TotalSeconds"; logs "SetDateTotalSeconds" with the
/// value. True when the host set it; false for none.
bool SetDateTotalSeconds(HostObject date, double seconds) noexcept;

/// Sets the "DateTime"'s "SecondsFrom1970"; logs "SetDateTimeSecondsFrom1970"
/// with the value, and "Failed to set SecondsFrom1970 property." when the
/// host did not set it (also for none).
void SetDateTimeSecondsFrom1970(HostObject dateTime, double seconds) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: empties ZeroOffsetTimeZone, as a fresh process would,
/// and returns the zone it held (none when empty). The cache's reference
/// passes to the caller: give it back while its host lives, or drop it with
/// a host that is gone.
HostObject ResetZeroOffsetTimeZoneForTesting() noexcept;
/// Test builds only: the next NewTimeZone that made a zone of offset 0 calls
/// `hook` (none: nothing) once, before it stores its zone in the cache, so
/// that a test can fill the cache first, as a second thread could.
void BeforeCachingZeroOffsetZoneForTesting(void (*hook)()) noexcept;
#endif

}  // namespace vrx
