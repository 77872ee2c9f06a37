// dates_test.cpp - "Date", "DateTime" and "TimeZone" as the plugin meets them: constructors
// found by declaration, each taken away on its own, called with their arguments on record;
// properties read and written by name, every write in order; the calendar the fields and
// seconds keep; zones held by the dates that use them; and what the host finds wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Host;
using standin::HostOptions;
using standin::Value;

using VoidFn = void (*)(void*);
using NewFn = void* (*)(const char*);
using LoadFn = void* (*)(void*, const char*);
using GetIntegerFn = bool (*)(void*, const char*, int64_t*);
using SetIntegerFn = bool (*)(void*, const char*, int64_t);
using GetDoubleFn = bool (*)(void*, const char*, double*);
using SetDoubleFn = bool (*)(void*, const char*, double);
using GetObjectFn = bool (*)(void*, const char*, void**);
using DateFn = void (*)(void*);
using DateSevenFn = void (*)(void*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, double);
using DateSixFn = void (*)(void*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);
using DateTimeFieldsFn = void (*)(void*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, void*);
using DateTimeSecondsFn = void (*)(void*, double, void*);
using TimeZoneFn = void (*)(void*, int64_t);

// The declarations as the plugin looks them up.
constexpr char kDateEmpty[] = "Constructor()";
// Six Integers and a Double. The type of the last one matters: the same list with an Integer
// offset is not found.
constexpr char kDateSeven[] =
    "Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, Minute as Integer, "
    "Second as Integer, GMTOffset as Double)";
constexpr char kDateSix[] =
    "Constructor(Year as Integer, Month as Integer, Day as Integer, hour as Integer, minute as Integer, "
    "second as Integer)";
// The default values are part of the text only. A lookup may leave them out, but not the
// parameters they belong to.
constexpr char kDateTimeFields[] =
    "Constructor(year As integer, month As integer, day As integer, hour As integer = 0, minute As integer = 0, "
    "second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)";
constexpr char kDateTimeSeconds[] = "Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)";
constexpr char kTimeZone[] = "Constructor(gmtOffsetInSeconds As Integer)";

// The new object comes with one reference that belongs to the caller; every New needs its Unlock,
// or the ledger shows the object as still held.
void* New(const char* className) { return fake::Service<NewFn>("PluginNewInstance")(className); }
void Unlock(void* object) { fake::Service<VoidFn>("REALUnlockObject")(object); }
// Null when the class has no method with such a declaration, or when the host was told to leave it
// out. A failed lookup is no finding.
void* Load(void* object, const char* declaration) {
    return fake::Service<LoadFn>("REALLoadObjectMethod")(object, declaration);
}
// Casts without a check, so F has to match the declaration parameter by parameter: an int64_t for
// each Integer, a double for a Double, a pointer for an object, after the instance. Meant for
// declarations known to be found, as the result is called at once.
template <typename F>
F Constructor(void* object, const char* declaration) {
    return reinterpret_cast<F>(Load(object, declaration));
}
bool GetInteger(void* object, const char* name, int64_t* out) {
    return fake::Service<GetIntegerFn>("REALGetPropValueInteger")(object, name, out);
}
// False means refused, as for a name the class doesn't have. Accepted or refused, the write enters
// the host's record.
bool SetInteger(void* object, const char* name, int64_t value) {
    return fake::Service<SetIntegerFn>("REALSetPropValueInteger")(object, name, value);
}
// False leaves *out as it was, which the tests use by filling it beforehand with a value they
// would recognise.
bool GetDouble(void* object, const char* name, double* out) {
    return fake::Service<GetDoubleFn>("REALGetPropValueDouble")(object, name, out);
}
// The service has to fit the property's type: writing "Year", an Integer, through this one is
// refused and not converted.
bool SetDouble(void* object, const char* name, double value) {
    return fake::Service<SetDoubleFn>("REALSetPropValueDouble")(object, name, value);
}
// A true result with a null object means that the property holds none. Any other object comes with
// a reference the caller has to unlock.
bool GetObject(void* object, const char* name, void** out) {
    return fake::Service<GetObjectFn>("REALGetPropValueObject")(object, name, out);
}

/// The six calendar fields of a date as the plugin reads them, "2024-02-29 13:14:15";
/// "unreadable" when a read fails.
std::string Calendar(void* date) {
    int64_t v[6];
    const char* names[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};
    // Stops at the first field that fails, so no element of v is printed without having been read.
    for (int i = 0; i < 6; ++i)
        if (!GetInteger(date, names[i], &v[i])) return "unreadable";
    // An ordinary date takes 19 characters; snprintf cuts off anything that would not fit.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(v[0]),
                  static_cast<long long>(v[1]), static_cast<long long>(v[2]), static_cast<long long>(v[3]),
                  static_cast<long long>(v[4]), static_cast<long long>(v[5]));
    return buf;
}

double ReadDouble(void* object, const char* name) {
    // What the caller gets when the read fails, since the expectation below records the failure
    // and lets the test go on.
    double v = -1.0;
    EXPECT_TRUE(GetDouble(object, name, &v)) << name;
    return v;
}

// Joins the values as the host prints them: a Double keeps its decimal point, so "-10000.0"
// differs from an Integer "-10000", and a missing object is "nil". No arguments give an empty
// string.
std::string Arguments(const standin::HostMemberCall& call) {
    std::string out;
    for (const Value& v : call.arguments) out += (out.empty() ? "" : ", ") + v.ToString();
    return out;
}

class DatesTest : public standin::HostLedgerTest {
protected:
    // Gives the test a host with these options, and may be called again for another one. Handles
    // from the host before it are of no use afterwards, so they are unlocked first.
    void Start(const HostOptions& options = HostOptions()) {
        // The framework calls TearDown once, after the test body, and would see only the last
        // host. Each earlier one gets the same treatment here before it is replaced.
        if (host != nullptr) HostLedgerTest::TearDown();
        host = std::make_unique<Host>(options);
        // The base class works through its own plain pointer, which has to follow every change of
        // host.
        host_ = host.get();
        fake::gResolver = Host::Resolver();
    }
    // Owns the host. Members are destroyed after TearDown has run, so host_ still points to a live
    // host there.
    std::unique_ptr<Host> host;
};

// --- constructors by declaration ---------------------------------------------------------

struct LookupCase {
    const char* name;
    const char* className;
    const char* declaration;
    // Class name, dot and the host's own declaration. The same key takes the member away through
    // missingMembers and counts its calls through CallCount.
    const char* member;  // the key of the constructor found, or none
};

// The first seven rows hold the exact declarations, and the tests below pick them by index, so new
// rows belong after them. The rest show what a lookup compares: number and types of the
// parameters, in order. Names, letter case, blanks and defaults don't count, so "constructor(
// SECONDS as INTEGER )" finds the TimeZone's. Seven Integers without the zone find nothing,
// although the declaration has a default for the eighth parameter.
const LookupCase kLookupCases[] = {
    {"date_empty", "Date", kDateEmpty, "Date.Constructor()"},
    {"date_with_offset", "Date", kDateSeven, "Date.Constructor(Year as Integer, Month as Integer, Day as Integer, "
                                             "Hour as Integer, Minute as Integer, Second as Integer, GMTOffset as Double)"},
    {"date_local", "Date", kDateSix, "Date.Constructor(Year as Integer, Month as Integer, Day as Integer, hour as "
                                     "Integer, minute as Integer, second as Integer)"},
    {"date_time_empty", "DateTime", kDateEmpty, "DateTime.Constructor()"},
    {"date_time_fields", "DateTime", kDateTimeFields,
     "DateTime.Constructor(year As integer, month As integer, day As integer, hour As integer = 0, minute As integer "
     "= 0, second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)"},
    {"date_time_seconds", "DateTime", kDateTimeSeconds,
     "DateTime.Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)"},
    {"time_zone", "TimeZone", kTimeZone, "TimeZone.Constructor(gmtOffsetInSeconds As Integer)"},
    {"defaults_left_out", "DateTime", "Constructor(y as Integer, m as Integer, d as Integer, h as Integer, "
                                      "mi as Integer, s as Integer, ns as Integer, tz as TimeZone)",
     "DateTime.Constructor(year As integer, month As integer, day As integer, hour As integer = 0, minute As integer "
     "= 0, second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)"},
    {"case_and_blanks_free", "TimeZone", "constructor( SECONDS as INTEGER )",
     "TimeZone.Constructor(gmtOffsetInSeconds As Integer)"},
    {"seconds_as_an_integer", "DateTime", "Constructor(secondsFrom1970 As Integer, timezone As TimeZone = Nil)", nullptr},
    {"offset_as_an_integer", "Date", "Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, "
                                     "Minute as Integer, Second as Integer, GMTOffset as Integer)", nullptr},
    {"seven_fields_without_zone", "DateTime", "Constructor(year As integer, month As integer, day As integer, hour "
                                              "As integer, minute As integer, second As integer, nanoseconds As Integer)",
     nullptr},
    {"a_date_constructor_on_a_date_time", "DateTime", kDateSeven, nullptr},
    {"a_zone_from_hours", "TimeZone", "Constructor(hours As Double)", nullptr},
};

TEST_F(DatesTest, ConstructorsAreFoundByTheirDeclarations) {
    Start();
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(c.name);
        void* instance = New(c.className);
        ASSERT_NE(instance, nullptr);
        void* found = Load(instance, c.declaration);
        // Compares two yes-or-no answers, so a row without a member fails if anything at all is
        // found.
        EXPECT_EQ(found != nullptr, c.member != nullptr);
        if (c.member != nullptr) {
            // the same function the host's own declaration finds
            const std::string own = std::string(c.member).substr(std::string(c.member).find('.') + 1);
            // The part after the first dot is the host's own wording. The same address for both
            // shows that a reworded declaration reaches this very constructor and not another
            // overload.
            EXPECT_EQ(found, Load(instance, own.c_str()));
            // Looking a constructor up is not calling it, so the count has to stay at zero.
            EXPECT_EQ(host->CallCount(c.member), 0);
        }
        Unlock(instance);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(DatesTest, EachConstructorCanBeTakenAwayOnItsOwn) {
    // Just the rows with exact declarations. The reworded ones lead to the same members, so they
    // would vanish along with a row they are not, and the comparison by address below would fail.
    const LookupCase* exact[] = {&kLookupCases[0], &kLookupCases[1], &kLookupCases[2], &kLookupCases[3],
                                 &kLookupCases[4], &kLookupCases[5], &kLookupCases[6]};
    for (const LookupCase* away : exact) {
        SCOPED_TRACE(away->member);
        HostOptions options;
        // The full declaration in the key limits the loss to one overload; the two others of a
        // Date or a DateTime stay.
        options.missingMembers = {away->member};
        Start(options);
        for (const LookupCase* c : exact) {
            void* instance = New(c->className);
            EXPECT_EQ(Load(instance, c->declaration) != nullptr, c != away) << c->member;
            Unlock(instance);
        }
    }
    // a bare name takes all of one class's, and no other's
    HostOptions options;
    // Removes the three Date rows and leaves the other four. "DateTime" begins with "Date", so
    // this also shows that the class name is compared whole and not as a prefix.
    options.missingMembers = {"Date.Constructor"};
    Start(options);
    for (const LookupCase* c : exact) {
        void* instance = New(c->className);
        EXPECT_EQ(Load(instance, c->declaration) != nullptr, std::string(c->className) != "Date") << c->member;
        Unlock(instance);
    }
}

struct ConstructCase {
    const char* name;
    const char* className;
    // The lambdas capture nothing, which lets them convert to a plain function pointer. The zone
    // is passed to every row, and those that have no use for it ignore it.
    void (*construct)(void* instance, void* zone);  // zone: a TimeZone of 5400 seconds
    const char* member;                             // the key of the member called
    const char* arguments;                          // as it received them, after the instance
    const char* calendar;                           // the fields afterwards
    // Depends on the class: a Date counts from 1904, a DateTime from 1970.
    const char* seconds;                            // "TotalSeconds" or "SecondsFrom1970"
    double value;                                   // ... afterwards
};

// 1904 lies 2082844800 seconds before 1970, so the clock's 1706702400 reads 3789547200 on a Date.
// The first row shows that TotalSeconds follows the fields alone: 2024-02-29 13:14:15 gives
// 3792057255 in spite of the offset of -10000. A DateTime counts in GMT instead, so -5400 seconds
// in a zone 5400 ahead show midnight of 1970-01-01.
const ConstructCase kConstructCases[] = {
    {"date_with_offset", "Date",
     [](void* d, void*) { Constructor<DateSevenFn>(d, kDateSeven)(d, 2024, 2, 29, 13, 14, 15, -10000.0); },
     kLookupCases[1].member, "2024, 2, 29, 13, 14, 15, -10000.0", "2024-02-29 13:14:15", "TotalSeconds",
     3792057255.0},
    {"date_local", "Date", [](void* d, void*) { Constructor<DateSixFn>(d, kDateSix)(d, 2023, 12, 31, 23, 59, 59); },
     kLookupCases[2].member, "2023, 12, 31, 23, 59, 59", "2023-12-31 23:59:59", "TotalSeconds", 3786911999.0},
    {"date_at_the_clock", "Date", [](void* d, void*) { Constructor<DateFn>(d, kDateEmpty)(d); },
     kLookupCases[0].member, "", "2024-01-31 12:00:00", "TotalSeconds", 3789547200.0},
    {"date_time_at_the_epoch", "DateTime",
     [](void* d, void*) { Constructor<DateTimeFieldsFn>(d, kDateTimeFields)(d, 1970, 1, 1, 0, 0, 0, 0, nullptr); },
     kLookupCases[4].member, "1970, 1, 1, 0, 0, 0, 0, nil", "1970-01-01 00:00:00", "SecondsFrom1970", 0.0},
    {"date_time_in_a_zone", "DateTime",
     [](void* d, void* z) {
         // 13:30 in a zone 5400 seconds ahead is 12:00 GMT, 1706702400 seconds, and 500000000
         // nanoseconds add the .5.
         Constructor<DateTimeFieldsFn>(d, kDateTimeFields)(d, 2024, 1, 31, 13, 30, 0, 500000000, z);
     },
     kLookupCases[4].member, "2024, 1, 31, 13, 30, 0, 500000000, zone", "2024-01-31 13:30:00", "SecondsFrom1970",
     1706702400.5},
    {"date_time_from_seconds", "DateTime",
     [](void* d, void*) { Constructor<DateTimeSecondsFn>(d, kDateTimeSeconds)(d, 1234567890.125, nullptr); },
     kLookupCases[5].member, "1234567890.125, nil", "2009-02-13 23:31:30", "SecondsFrom1970", 1234567890.125},
    {"date_time_from_seconds_in_a_zone", "DateTime",
     [](void* d, void* z) { Constructor<DateTimeSecondsFn>(d, kDateTimeSeconds)(d, -5400.0, z); },
     kLookupCases[5].member, "-5400.0, zone", "1970-01-01 00:00:00", "SecondsFrom1970", -5400.0},
    {"date_time_at_the_clock", "DateTime", [](void* d, void*) { Constructor<DateFn>(d, kDateEmpty)(d); },
     kLookupCases[3].member, "", "2024-01-31 12:00:00", "SecondsFrom1970", 1706702400.0},
};

TEST_F(DatesTest, ConstructorsSetTheDateAndAreCalledOnRecord) {
    for (const ConstructCase& c : kConstructCases) {
        SCOPED_TRACE(c.name);
        // A new host for each row, so that neither call counts nor references carry over from the
        // row before.
        Start();
        void* zone = New("TimeZone");
        Constructor<TimeZoneFn>(zone, kTimeZone)(zone, 5400);
        void* date = New(c.className);
        // Making the zone was a constructor call too. Clearing here, after it and before the call
        // under test, leaves exactly one entry to look at.
        host->ClearLogs();
        c.construct(date, zone);
        ASSERT_EQ(host->MemberCalls().size(), 1u);
        const standin::HostMemberCall& call = host->MemberCalls()[0];
        EXPECT_EQ(call.member, c.member);
        // The instance is recorded apart from the arguments, which is why the expected texts don't
        // mention it.
        EXPECT_EQ(call.instance, date);
        std::string arguments = Arguments(call);
        char zoneText[48];
        // The zone's address changes from run to run, so its printed form is replaced by "zone"
        // before comparing. This text has to match the way the host prints an object.
        std::snprintf(zoneText, sizeof zoneText, "object %p", zone);
        const size_t at = arguments.find(zoneText);
        // Rows that pass no zone have no such text and are compared as they are.
        if (at != std::string::npos) arguments.replace(at, std::string(zoneText).size(), "zone");
        EXPECT_EQ(arguments, c.arguments);
        EXPECT_EQ(host->CallCount(c.member), 1);
        EXPECT_EQ(Calendar(date), c.calendar);
        // Compared exactly, which works because the values are whole or end in .5 or .125,
        // fractions a double holds without rounding.
        EXPECT_EQ(ReadDouble(date, c.seconds), c.value);
        Unlock(date);
        Unlock(zone);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(DatesTest, TimeZonesCountTheirSecondsAndTheDatesInThemHoldThem) {
    Start();
    // One zone ahead of GMT, one behind and GMT itself; zero also shows that a zone without offset
    // is still an object that is held and counted.
    for (int64_t seconds : {int64_t{5400}, int64_t{-18000}, int64_t{0}}) {
        SCOPED_TRACE(seconds);
        void* zone = New("TimeZone");
        Constructor<TimeZoneFn>(zone, kTimeZone)(zone, seconds);
        int64_t read = -1;
        ASSERT_TRUE(GetInteger(zone, "SecondsFromGMT", &read));
        EXPECT_EQ(read, seconds);
        // Reading a property is not a member call, so the last entry is still the constructor's.
        EXPECT_EQ(host->MemberCalls().back().arguments[0].integer, seconds);

        // a DateTime keeps its zone alive after the plugin lets go of it
        void* date = New("DateTime");
        Constructor<DateTimeSecondsFn>(date, kDateTimeSeconds)(date, 0.0, zone);
        Unlock(zone);
        // New gave the plugin one reference and the DateTime took its own. After the Unlock only
        // the latter is left, and it keeps the handle usable in the next lines.
        EXPECT_EQ(host->RefCount(zone), 1);
        EXPECT_EQ(host->HostProperty(date, "Timezone").handle, zone);
        int64_t hour = -1;
        ASSERT_TRUE(GetInteger(date, "Hour", &hour));
        // C++ keeps the sign in a remainder, so 24 is added: -18000 gives -5, then 19, the hour of
        // the evening before. The second remainder turns 24 back into 0 for the zone at GMT; 5400
        // gives 1, the half hour being dropped.
        EXPECT_EQ(hour, ((seconds / 3600) % 24 + 24) % 24);
        Unlock(date);
        // The DateTime lets go of its zone when it is itself destroyed. The host still answers for
        // a handle whose object is gone, with zero.
        EXPECT_EQ(host->RefCount(zone), 0);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

// --- properties ----------------------------------------------------------------------------

TEST_F(DatesTest, EveryPropertyWriteIsOnRecordInOrder) {
    Start();
    void* date = New("Date");  // at the clock: the 31st of January
    // The rest depends on starting at the 31st, the day on which writing the month first would run
    // over.
    ASSERT_EQ(Calendar(date), "2024-01-31 12:00:00");
    // a date set day first, as a host without the constructors needs
    EXPECT_TRUE(SetInteger(date, "Day", 3));
    // The offset is a number of hours and may have a fraction. It is read back after all fields
    // are written, to show that they leave it alone.
    EXPECT_TRUE(SetDouble(date, "GMTOffset", -5.5));
    // Month comes before Day: the day is 3 by now, which February has, and 29 is written only once
    // the month is February of a leap year.
    const struct { const char* name; int64_t value; } kFields[] = {
        {"Year", 2024}, {"Month", 2}, {"Day", 29}, {"Hour", 1}, {"Minute", 2}, {"Second", 3}};
    for (const auto& f : kFields) EXPECT_TRUE(SetInteger(date, f.name, f.value));
    EXPECT_EQ(Calendar(date), "2024-02-29 01:02:03");
    EXPECT_EQ(ReadDouble(date, "GMTOffset"), -5.5);
    // writes the host refuses are on record too
    EXPECT_FALSE(SetDouble(date, "Year", 2024.0));
    // A Date has no such property, so it is the name that is refused here, where the line before
    // fails on the type.
    EXPECT_FALSE(SetInteger(date, "Era", 1));

    const std::vector<standin::PropertyWrite>& writes = host->PropertyWrites();
    // Service, property, value and outcome. The value is printed by its type, so "2024.0" shows
    // that a Double was offered for the year.
    const char* kExpected[] = {"REALSetPropValueInteger Day 3 accepted",
                               "REALSetPropValueDouble GMTOffset -5.5 accepted",
                               "REALSetPropValueInteger Year 2024 accepted",
                               "REALSetPropValueInteger Month 2 accepted",
                               "REALSetPropValueInteger Day 29 accepted",
                               "REALSetPropValueInteger Hour 1 accepted",
                               "REALSetPropValueInteger Minute 2 accepted",
                               "REALSetPropValueInteger Second 3 accepted",
                               "REALSetPropValueDouble Year 2024.0 refused",
                               "REALSetPropValueInteger Era 1 refused"};
    // Fatal, as the loop runs over the writes and would otherwise read past the end of kExpected
    // if there were more.
    ASSERT_EQ(writes.size(), std::size(kExpected));
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].service + " " + writes[i].property + " " + writes[i].value.ToString() +
                      (writes[i].accepted ? " accepted" : " refused"),
                  kExpected[i]);
        EXPECT_EQ(writes[i].object, date);
        EXPECT_EQ(writes[i].className, "Date");
    }
    Unlock(date);
    EXPECT_TRUE(standin::NoFindings(*host));
}

struct CalendarCase {
    const char* name;
    const char* className;
    // The order is part of the case: the host puts the date right after each single write, so the
    // same writes in another order may end on another day.
    std::vector<std::pair<const char*, int64_t>> writes;  // in order, from the clock's 2024-01-31 12:00:00
    const char* calendar;
};

// February 2024 has 29 days, so Month 2 on the 31st lands two days on, at the 2nd of March.
// Writing Day 3 first avoids that. 2024-02-29 moved to 2023 becomes the 1st of March. Month 0 is
// the December before, day 0 the last day of the month before, and 1440 minutes are one whole day
// with the hour kept. 1600 is a leap year as a multiple of 400; 1900, a multiple of 100 only, is
// not.
const CalendarCase kCalendarCases[] = {
    {"month_first_runs_over_from_the_31st", "Date", {{"Month", 2}}, "2024-03-02 12:00:00"},
    {"day_first_does_not", "Date", {{"Day", 3}, {"Month", 2}, {"Day", 29}}, "2024-02-29 12:00:00"},
    {"not_a_leap_year", "Date", {{"Day", 29}, {"Month", 2}, {"Year", 2023}}, "2023-03-01 12:00:00"},
    {"month_13", "Date", {{"Month", 13}}, "2025-01-31 12:00:00"},
    {"month_0", "DateTime", {{"Month", 0}}, "2023-12-31 12:00:00"},
    {"day_0", "DateTime", {{"Day", 0}}, "2023-12-31 12:00:00"},
    {"second_60", "Date", {{"Second", 60}}, "2024-01-31 12:01:00"},
    {"hour_minus_one", "DateTime", {{"Hour", -1}}, "2024-01-30 23:00:00"},
    {"minute_1440", "Date", {{"Minute", 1440}}, "2024-02-01 12:00:00"},
    {"year_1600_leap", "DateTime", {{"Day", 1}, {"Year", 1600}, {"Month", 2}, {"Day", 29}}, "1600-02-29 12:00:00"},
    {"year_1900_not", "Date", {{"Day", 1}, {"Year", 1900}, {"Month", 2}, {"Day", 29}}, "1900-03-01 12:00:00"},
};

TEST_F(DatesTest, WrittenFieldsRunOverAsTheCalendarDoes) {
    Start();
    for (const CalendarCase& c : kCalendarCases) {
        SCOPED_TRACE(c.name);
        // A new object starts at the clock again, so one host serves all rows without one
        // affecting the next.
        void* date = New(c.className);
        // A value outside the field's usual range is accepted and carried over, not refused.
        for (const auto& w : c.writes) EXPECT_TRUE(SetInteger(date, w.first, w.second)) << w.first;
        EXPECT_EQ(Calendar(date), c.calendar);
        Unlock(date);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

struct SecondsCase {
    const char* name;
    const char* className;
    // Written and read under the same name; each class has its own property and its own epoch.
    const char* property;
    double seconds;
    const char* calendar;
};

// The fields round down and not towards zero: -1.5 is 23:59:58.5 of the day before and shows
// second 58, and -86400.75 shows second 59 of the 30th of December. The last row is the last
// second with a year of four digits.
const SecondsCase kSecondsCases[] = {
    {"date_at_its_epoch", "Date", "TotalSeconds", 0.0, "1904-01-01 00:00:00"},
    {"date_before_its_epoch", "Date", "TotalSeconds", -1.5, "1903-12-31 23:59:58"},
    {"date_at_1970", "Date", "TotalSeconds", 2082844800.0, "1970-01-01 00:00:00"},
    {"date_with_a_fraction", "Date", "TotalSeconds", 3792057255.1, "2024-02-29 13:14:15"},
    {"date_time_at_its_epoch", "DateTime", "SecondsFrom1970", 0.0, "1970-01-01 00:00:00"},
    {"date_time_with_a_fraction", "DateTime", "SecondsFrom1970", 1234567890.125, "2009-02-13 23:31:30"},
    {"date_time_before_1970", "DateTime", "SecondsFrom1970", -86400.75, "1969-12-30 23:59:59"},
    {"date_time_far_out", "DateTime", "SecondsFrom1970", 253402300799.0, "9999-12-31 23:59:59"},
};

TEST_F(DatesTest, WrittenSecondsReadBackExactlyAndMoveTheFields) {
    Start();
    for (const SecondsCase& c : kSecondsCases) {
        SCOPED_TRACE(c.name);
        void* date = New(c.className);
        ASSERT_TRUE(SetDouble(date, c.property, c.seconds));
        // Exact even for 3792057255.1, which has no exact binary form: the double written has to
        // come back equal, without loss on the way through the fields.
        EXPECT_EQ(ReadDouble(date, c.property), c.seconds);
        EXPECT_EQ(Calendar(date), c.calendar);
        // writing a field keeps the fraction of a second
        ASSERT_TRUE(SetInteger(date, "Minute", 0));
        const double moved = ReadDouble(date, c.property);
        // The cast cuts towards zero, so a negative time has a negative fraction: -1.5 becomes
        // -3541.5 with minute 0, and both leave -0.5. Near 3.8e9 neighbouring doubles lie about
        // 4.8e-7 apart, so .1 may shift a little when the sum is made again; 1e-6 allows for that.
        EXPECT_NEAR(moved - static_cast<double>(static_cast<int64_t>(moved)),
                    c.seconds - static_cast<double>(static_cast<int64_t>(c.seconds)), 1e-6);
        Unlock(date);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(DatesTest, APropertyCanBeTakenAway) {
    // What is kept is a Double in the first row and an Integer in the second, which is why it is
    // read in two ways below.
    const struct { const char* className; const char* away; const char* kept; } kCases[] = {
        {"Date", "TotalSeconds", "GMTOffset"},
        {"DateTime", "SecondsFrom1970", "Year"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.away);
        HostOptions options;
        // Properties are taken away through the same list as constructors, by class and name.
        options.missingMembers = {std::string(c.className) + "." + c.away};
        Start(options);
        void* date = New(c.className);
        double seconds = -1.0;
        EXPECT_FALSE(GetDouble(date, c.away, &seconds));
        // The failed read has not touched the variable.
        EXPECT_EQ(seconds, -1.0);
        EXPECT_FALSE(SetDouble(date, c.away, 1.0));
        // the others stay, and so does the date
        EXPECT_EQ(Calendar(date), "2024-01-31 12:00:00");
        double kept = -1.0;
        int64_t keptInteger = -1;
        // Only one of the two services fits the type. For "Year" the Double read fails first and
        // the Integer one then succeeds.
        EXPECT_TRUE(GetDouble(date, c.kept, &kept) || GetInteger(date, c.kept, &keptInteger));
        ASSERT_TRUE(SetInteger(date, "Day", 2));
        // The fields can still be written and carried over without the seconds property: the date
        // works the same, just one way to reach it is gone.
        EXPECT_EQ(Calendar(date), "2024-01-02 12:00:00");
        Unlock(date);
        // Asking for a property that isn't there is allowed to a plugin and leaves no finding
        // behind.
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(DatesTest, ADateTimesZoneIsReadWithAReferenceForTheCaller) {
    // Both rounds run the same reads, so the closing checks also hold for a host without the
    // property.
    for (bool away : {false, true}) {
        SCOPED_TRACE(away ? "without Timezone" : "with Timezone");
        HostOptions options;
        if (away) options.missingMembers = {"DateTime.Timezone"};
        Start(options);
        Value zone = host->NewTimeZone(5400);
        Value inZone = host->NewDateTime(0.0, zone.handle);
        Value inGMT = host->NewDateTime(0.0);
        // An address that is neither null nor any object's, and is only compared. It tells "left
        // alone" from "set to null", which a null start could not.
        void* read = reinterpret_cast<void*>(1);
        EXPECT_EQ(GetObject(inZone.handle, "Timezone", &read), !away);
        if (!away) {
            EXPECT_EQ(read, zone.handle);
            // The references the test got from NewTimeZone and NewDateTime are not counted here;
            // the one entry comes from the read just made.
            EXPECT_EQ(host->Ledger().held.size(), 1u);  // the caller's reference
            // Without this the read's reference would stay in the ledger and the check at the end
            // would report it.
            Unlock(read);
            // a DateTime in the host's own zone holds none
            read = reinterpret_cast<void*>(1);
            // Success with null: the property exists and has nothing in it. A caller has to look
            // at both the result and the pointer.
            EXPECT_TRUE(GetObject(inGMT.handle, "Timezone", &read));
            EXPECT_EQ(read, nullptr);
        } else {
            EXPECT_EQ(read, reinterpret_cast<void*>(1));  // untouched
        }
        // no object property of that name, or one of another type: false, untouched
        read = reinterpret_cast<void*>(1);
        EXPECT_FALSE(GetObject(inZone.handle, "Nowhere", &read));
        EXPECT_FALSE(GetObject(inZone.handle, "SecondsFrom1970", &read));
        EXPECT_FALSE(GetObject(zone.handle, "Abbreviation", &read));
        EXPECT_EQ(read, reinterpret_cast<void*>(1));
        for (const Value& v : {inZone, inGMT, zone}) host->Release(v);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(DatesTest, TheClockIsTheTestsToSet) {
    HostOptions options;
    // Objects made without arguments take their time from here and not from the machine, which
    // keeps the expected texts fixed. This day is a leap day because 2000 is a multiple of 400.
    options.clockSecondsFrom1970 = 951782400.0;  // 2000-02-29 00:00:00
    Start(options);
    void* date = New("Date");
    void* dateTime = New("DateTime");
    EXPECT_EQ(Calendar(date), "2000-02-29 00:00:00");
    EXPECT_EQ(Calendar(dateTime), "2000-02-29 00:00:00");
    // The clock is given in seconds from 1970, the DateTime's own count, so it comes back
    // unchanged.
    EXPECT_EQ(ReadDouble(dateTime, "SecondsFrom1970"), 951782400.0);
    Unlock(date);
    Unlock(dateTime);
}

// --- what the host finds wrong ------------------------------------------------------------------

TEST_F(DatesTest, AConstructorOnAnotherClassOrAZoneThatIsNoneIsFound) {
    Start();
    void* date = New("Date");
    void* dateTime = New("DateTime");
    // a Date's constructor called on a DateTime changes nothing
    Constructor<DateSixFn>(date, kDateSix)(dateTime, 1999, 1, 1, 0, 0, 0);
    ASSERT_EQ(host->Findings().size(), 1u);
    // The finding is placed at the constructor that was called, the Date's, and its message names
    // the object it was called on.
    EXPECT_EQ(host->Findings()[0].where, kLookupCases[2].member);
    EXPECT_NE(host->Findings()[0].message.find("called on object DateTime"), std::string::npos);
    // Still the clock's time and not 1999: the host reports the call and leaves the object alone.
    EXPECT_EQ(Calendar(dateTime), "2024-01-31 12:00:00");
    // a zone that is no TimeZone is taken as none
    Constructor<DateTimeSecondsFn>(dateTime, kDateTimeSeconds)(dateTime, 3600.0, date);
    // Findings add up in the order they arise, so the new one is at index 1.
    ASSERT_EQ(host->Findings().size(), 2u);
    EXPECT_NE(host->Findings()[1].message.find("given object Date for a TimeZone"), std::string::npos);
    // Unlike the first mistake, this one doesn't stop the call: the seconds are set, and 3600
    // without a zone read as one o'clock GMT.
    EXPECT_EQ(Calendar(dateTime), "1970-01-01 01:00:00");
    EXPECT_EQ(host->HostProperty(dateTime, "Timezone").kind, Value::Kind::Nil);
    Unlock(date);
    Unlock(dateTime);
}

// --- dates a test makes ----------------------------------------------------------------------

TEST_F(DatesTest, DatesATestMakesAreReadAsThePluginReadsThem) {
    Start();
    Value zone = host->NewTimeZone(-18000);
    // February 2024 ends on the 29th, so the 30th is the 1st of March, and hour 25 carries one day
    // more.
    Value date = host->NewDate(2024, 2, 30, 25, 0, 0, 2.0);  // runs over to the 2nd of March, 1:00
    Value dateTime = host->NewDateTime(0.0, zone.handle);
    // Drops the test's own reference early. The handle may still be used below, because the
    // DateTime holds the zone until it is released itself.
    host->Release(zone);
    EXPECT_EQ(Calendar(date.handle), "2024-03-02 01:00:00");
    EXPECT_EQ(ReadDouble(date.handle, "GMTOffset"), 2.0);
    // Zero seconds is midnight GMT; five hours behind, the day and the year are still the ones
    // before.
    EXPECT_EQ(Calendar(dateTime.handle), "1969-12-31 19:00:00");
    EXPECT_EQ(host->RefCount(zone.handle), 1);  // the DateTime's
    // a test writes a property as a host program would, with its effects
    ASSERT_TRUE(host->SetHostProperty(date.handle, "TotalSeconds", Value::Integer(0)));
    // An Integer is taken for this Double property, and the fields move with it just as after a
    // plugin's write.
    EXPECT_EQ(Calendar(date.handle), "1904-01-01 00:00:00");
    ASSERT_TRUE(host->SetHostProperty(dateTime.handle, "Year", Value::Integer(1971)));
    // In GMT that is midnight of 1972-01-01, two years of 365 days after 1970. The write changes
    // the year in the zone's own time and the seconds are worked out again from there.
    EXPECT_EQ(ReadDouble(dateTime.handle, "SecondsFrom1970"), 730.0 * 86400.0);  // 1971-12-31 19:00 at -5 hours
    // The conversion goes one way: a Double is not taken for an Integer property, not even a whole
    // number.
    EXPECT_FALSE(host->SetHostProperty(date.handle, "Year", Value::Double(1.0)));
    EXPECT_FALSE(host->SetHostProperty(date.handle, "Era", Value::Integer(1)));
    // The record is for writes through the plugin's services; those made by the test, accepted or
    // refused, stay out of it.
    EXPECT_TRUE(host->PropertyWrites().empty());
    host->Release(date);
    host->Release(dateTime);
    // The DateTime held the last reference, so releasing it ends the zone too.
    EXPECT_EQ(host->RefCount(zone.handle), 0);
    EXPECT_TRUE(standin::NoFindings(*host));
}

}  // namespace
