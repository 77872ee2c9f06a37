// dates_test.cpp - the date builders and their fallbacks, the zone of offset 0
// and its cache, offsets without whole seconds, the field readers and setters
// and their log lines, against the stand-in host.
//
// The host's clock stands at 2024-01-31 12:00: a date whose fields are set
// one by one with the month before the day runs over into March there.
#include "values/dates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "standin_host.h"
#include "standin_host_testing.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;

// The host's members, named as a host lacking them is told and as it reports their calls.
const std::string kDateDefault = "Date.Constructor()";
const std::string kDateWithOffset =
    "Date.Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, Minute as Integer, "
    "Second as Integer, GMTOffset as Double)";
const std::string kDateLocal =
    "Date.Constructor(Year as Integer, Month as Integer, Day as Integer, hour as Integer, minute as Integer, "
    "second as Integer)";
const std::string kDateTimeDefault = "DateTime.Constructor()";
const std::string kDateTimeFields =
    "DateTime.Constructor(year As integer, month As integer, day As integer, hour As integer = 0, "
    "minute As integer = 0, second As integer = 0, nanoseconds As Integer = 0, timezone As TimeZone = Nil)";
const std::string kDateTimeSeconds = "DateTime.Constructor(secondsFrom1970 As Double, timezone As TimeZone = Nil)";
const std::string kTimeZoneConstructor = "TimeZone.Constructor(gmtOffsetInSeconds As Integer)";

const std::string kPrefix = "VRX Debug: ";

std::string Address(const void* address) {
    char text[64];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

// `text` with every "{key}" replaced by its value.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

class DatesTest : public test::HostTest {
protected:
    void SetUp() override {
        test::HostTest::SetUp();
        StartHost(2024.01);
    }

    // The cache keeps its zone for the process; the test's host ends here, so
    // the cache's reference goes back before the ledger is read.
    void TearDown() override {
        GiveBackCachedZone();
        test::HostTest::TearDown();
    }

    void GiveBackCachedZone() {
        if (HostObject zone = ResetZeroOffsetTimeZoneForTesting()) REALUnlockObject(zone);
    }

    // A host lacking `missing`: "Class.Member" names a member, a bare name a class.
    void StartHostWithout(const std::vector<std::string>& missing) {
        standin::HostOptions options;
        for (const std::string& name : missing) {
            if (name.find('.') != std::string::npos) {
                options.missingMembers.insert(name);
            } else {
                options.missingClasses.insert(name);
            }
        }
        StartHost(options);
    }

    // The lines `action` writes with the log on; the log is off again after.
    static Lines Logged(const std::function<void()>& action) {
        CaptureDebuggerOutput([] { SetDebugging(true); });
        Lines lines = CaptureDebuggerOutput(action);
        CaptureDebuggerOutput([] { SetDebugging(false); });
        return lines;
    }

    std::string Shown(const standin::Value& value) const {
        if (value.kind != standin::Value::Kind::Object) return value.ToString();
        return value.handle == nullptr ? "nil" : host_->ClassNameOf(value.handle);
    }

    // The host members called, each as "key: arguments" (objects by their class).
    std::vector<std::string> MemberCalls() const {
        std::vector<std::string> calls;
        for (const auto& call : host_->MemberCalls()) {
            std::string text = call.member;
            for (size_t i = 0; i < call.arguments.size(); ++i) text += (i == 0 ? ": " : ", ") + Shown(call.arguments[i]);
            calls.push_back(text);
        }
        return calls;
    }

    // The property writes, each as "property=value", in order.
    std::vector<std::string> PropertyWrites() const {
        std::vector<std::string> writes;
        for (const auto& write : host_->PropertyWrites()) writes.push_back(write.property + "=" + Shown(write.value));
        return writes;
    }

    // The argument given to the last call of `member`, at `index`.
    standin::Value LastArgument(const std::string& member, size_t index) const {
        const auto& calls = host_->MemberCalls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->member == member && index < it->arguments.size()) return it->arguments[index];
        return standin::Value::Nil();
    }

    std::vector<int64_t> Fields(HostObject object, std::initializer_list<const char*> properties) const {
        std::vector<int64_t> values;
        for (const char* property : properties) values.push_back(host_->HostProperty(object, property).integer);
        return values;
    }

    // References the plugin holds on `object`, as the ledger tallies them.
    int64_t PluginRefs(HostObject object) const {
        for (const auto& held : host_->Ledger().held)
            if (held.handle == object) return held.count;
        return 0;
    }
};

// --- the builders ----------------------------------------------------------------

TEST_F(DatesTest, BuildersAgainstEachMissingConstructor) {
    // Lines may name "{f1}" and "{f2}", the addresses of the host's two
    // parameterised Date constructors, "{nil}", and "{zone}", the zone the
    // builder made.
    const struct {
        const char* name;
        std::vector<std::string> missing;  // members ("Class.Member") and classes the host lacks
        std::function<HostObject()> build;
        const char* built;                 // the result's class; none: no result
        std::vector<std::string> calls;    // host members called, with their arguments
        std::vector<std::string> writes;   // property writes, in order
        Lines lines;
        std::vector<int64_t> fields = {};  // a Date's Year to Second afterwards, when given
    } cases[] = {
        // Date by "Constructor()"
        {"date_now", {}, [] { return NewDate(); }, "Date", {kDateDefault}, {}, {}, {2024, 1, 31, 12, 0, 0}},
        {"date_now_no_constructor", {kDateDefault}, [] { return NewDate(); }, nullptr, {}, {},
         {"Date Constructor 1 missing!?"}},
        {"date_no_class", {"Date"}, [] { return NewDate(); }, nullptr, {}, {}, {}},

        // Date from six fields: with offset -10000, without, or field by field
        {"date_fields", {}, [] { return NewDate(2024, 2, 29, 13, 45, 30); }, "Date",
         {kDateWithOffset + ": 2024, 2, 29, 13, 45, 30, -10000.0"}, {},
         {"NewDate 2024, 2, 29, 13, 45, 30", "f1 {f1}"}, {2024, 2, 29, 13, 45, 30}},
        {"date_fields_without_offset_form", {kDateWithOffset}, [] { return NewDate(2024, 2, 29, 13, 45, 30); },
         "Date", {kDateLocal + ": 2024, 2, 29, 13, 45, 30"}, {},
         {"NewDate 2024, 2, 29, 13, 45, 30", "f1 {nil}", "f2 {f2}"}, {2024, 2, 29, 13, 45, 30}},
        {"date_fields_one_by_one", {kDateWithOffset, kDateLocal}, [] { return NewDate(2024, 2, 29, 13, 45, 30); },
         "Date", {},
         {"Day=3", "Year=2024", "Month=2", "Day=29", "Hour=13", "Minute=45", "Second=30"},
         {"NewDate 2024, 2, 29, 13, 45, 30", "f1 {nil}", "f2 {nil}", "Date Constructor 3 missing!?"},
         {2024, 2, 29, 13, 45, 30}},
        {"date_fields_one_by_one_wide", {"Date.Constructor"},
         [] { return NewDate(-4000000000LL, 1, 2, 3, 4, 5); }, "Date", {},
         {"Day=3", "Year=-4000000000", "Month=1", "Day=2", "Hour=3", "Minute=4", "Second=5"},
         {"NewDate -4000000000, 1, 2, 3, 4, 5", "f1 {nil}", "f2 {nil}", "Date Constructor 3 missing!?"}},
        {"date_fields_no_class", {"Date"}, [] { return NewDate(2024, 2, 29, 13, 45, 30); }, nullptr, {}, {},
         {"NewDate 2024, 2, 29, 13, 45, 30"}},

        // Date from six fields and an offset
        {"date_offset", {}, [] { return NewDate(2024, 2, 29, 13, 45, 30, -3.5); }, "Date",
         {kDateWithOffset + ": 2024, 2, 29, 13, 45, 30, -3.5"}, {},
         {"NewDate 2024, 2, 29, 13, 45, 30", "GMTOffsetHours -3.500000"}, {2024, 2, 29, 13, 45, 30}},
        {"date_offset_one_by_one", {kDateWithOffset}, [] { return NewDate(2024, 2, 29, 13, 45, 30, -3.5); },
         "Date", {},
         {"Day=3", "GMTOffset=-3.5", "Year=2024", "Month=2", "Day=29", "Hour=13", "Minute=45", "Second=30"},
         {"NewDate 2024, 2, 29, 13, 45, 30", "GMTOffsetHours -3.500000", "Date Constructor 2 missing!?"},
         {2024, 2, 29, 13, 45, 30}},
        {"date_offset_no_class", {"Date"}, [] { return NewDate(2024, 2, 29, 13, 45, 30, -3.5); }, nullptr, {}, {},
         {"NewDate 2024, 2, 29, 13, 45, 30", "GMTOffsetHours -3.500000"}},

        // Date from total seconds
        {"date_total_seconds", {}, [] { return NewDateWithTotalSeconds(3786912000.25); }, "Date", {kDateDefault},
         {"TotalSeconds=3786912000.25"},
         {"NewDateWithTotalSeconds 3786912000.250000", "SetDateTotalSeconds 3786912000.250000"},
         {2024, 1, 1, 0, 0, 0}},
        {"date_total_seconds_no_constructor", {kDateDefault}, [] { return NewDateWithTotalSeconds(1.0); }, nullptr,
         {}, {}, {"NewDateWithTotalSeconds 1.000000", "Date Constructor 1 missing!?"}},

        // DateTime by "Constructor()"
        {"datetime_now", {}, [] { return NewDateTime(); }, "DateTime", {kDateTimeDefault}, {}, {}},
        {"datetime_now_no_constructor", {kDateTimeDefault}, [] { return NewDateTime(); }, nullptr, {}, {},
         {"DateTime Constructor missing!?"}},

        // DateTime from seven fields, without a zone
        {"datetime_fields", {}, [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 5000000000LL); }, "DateTime",
         {kDateTimeFields + ": 2024, 2, 29, 13, 45, 30, 5000000000, nil"}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30", "NewDateTime 2024, 2, 29, 13, 45, 30, 5000000000",
          "timezone {nil}"}},
        {"datetime_fields_no_constructor", {kDateTimeFields},
         [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7); }, nullptr, {}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30", "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {nil}",
          "Failed to get constructor for DateTime."}},
        {"datetime_fields_no_class", {"DateTime"}, [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7); }, nullptr,
         {}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30", "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {nil}"}},

        // DateTime from seven fields and an offset: the zone is made first;
        // one that cannot be made leaves the DateTime without a zone
        {"datetime_offset", {}, [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7, 1.5); }, "DateTime",
         {kTimeZoneConstructor + ": 5400", kDateTimeFields + ": 2024, 2, 29, 13, 45, 30, 7, TimeZone"}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30, 7", "GMTOffsetHours 1.500000",
          "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {zone}"}},
        {"datetime_offset_zero", {}, [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7, 0.0); }, "DateTime",
         {kTimeZoneConstructor + ": 0", kDateTimeFields + ": 2024, 2, 29, 13, 45, 30, 7, TimeZone"}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30, 7", "GMTOffsetHours 0.000000",
          "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {zone}"}},
        {"datetime_offset_no_zone_constructor", {kTimeZoneConstructor},
         [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7, 1.5); }, "DateTime",
         {kDateTimeFields + ": 2024, 2, 29, 13, 45, 30, 7, nil"}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30, 7", "GMTOffsetHours 1.500000",
          "Failed to get constructor for TimeZone.", "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {nil}"}},
        {"datetime_offset_no_zone_class", {"TimeZone"},
         [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7, 1.5); }, "DateTime",
         {kDateTimeFields + ": 2024, 2, 29, 13, 45, 30, 7, nil"}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30, 7", "GMTOffsetHours 1.500000", "Failed to create TimeZone object.",
          "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {nil}"}},
        {"datetime_offset_too_large", {}, [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7, 3e15); }, "DateTime",
         {kDateTimeFields + ": 2024, 2, 29, 13, 45, 30, 7, nil"}, {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30, 7", "GMTOffsetHours 3000000000000000.000000",
          "NewTimeZone: offset in seconds does not fit in 64 bits", "NewDateTime 2024, 2, 29, 13, 45, 30, 7",
          "timezone {nil}"}},
        {"datetime_offset_no_constructor", {kDateTimeFields},
         [] { return NewDateTime(2024, 2, 29, 13, 45, 30, 7, 1.5); }, nullptr, {kTimeZoneConstructor + ": 5400"},
         {},
         {"NewDateTime 2024, 2, 29, 13, 45, 30, 7", "GMTOffsetHours 1.500000",
          "NewDateTime 2024, 2, 29, 13, 45, 30, 7", "timezone {zone}", "Failed to get constructor for DateTime."}},

        // DateTime from seconds since 1970
        {"seconds_from_1970", {}, [] { return NewDateWithSecondsFrom1970(-1.5); }, "DateTime",
         {kDateTimeSeconds + ": -1.5, nil"}, {}, {"NewDateWithSecondsFrom1970 -1.500000"}},
        {"seconds_from_1970_no_constructor", {kDateTimeSeconds}, [] { return NewDateWithSecondsFrom1970(-1.5); },
         nullptr, {}, {}, {"NewDateWithSecondsFrom1970 -1.500000", "Failed to get constructor for DateTime."}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartHostWithout({});
        // the addresses the host gives for the two constructors, found as the library finds them
        standin::Value probe = host_->NewInstance("Date");
        const std::string f1 = Address(REALLoadObjectMethod(static_cast<HostObject>(probe.handle),
                                                            kDateWithOffset.substr(5).c_str()));
        const std::string f2 = Address(REALLoadObjectMethod(static_cast<HostObject>(probe.handle),
                                                            kDateLocal.substr(5).c_str()));
        host_->Release(probe);

        StartHostWithout(c.missing);
        HostObject built = nullptr;
        const Lines lines = Logged([&] { built = c.build(); });
        void* zone = nullptr;  // the zone the builder made, if any
        for (const auto& call : host_->MemberCalls())
            if (call.member == kTimeZoneConstructor) zone = call.instance;
        Lines expected;
        for (const std::string& line : c.lines) {
            expected.push_back(kPrefix + Filled(line, {{"f1", f1}, {"f2", f2}, {"nil", Address(nullptr)},
                                                       {"zone", Address(zone)}}));
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(MemberCalls(), c.calls);
        EXPECT_EQ(PropertyWrites(), c.writes);
        if (c.built == nullptr) {
            EXPECT_EQ(built, nullptr);
        } else {
            ASSERT_NE(built, nullptr);
            EXPECT_EQ(host_->ClassNameOf(built), c.built);
            EXPECT_EQ(PluginRefs(built), 1);  // the caller's one reference
            if (!c.fields.empty()) {
                EXPECT_EQ(Fields(built, {"Year", "Month", "Day", "Hour", "Minute", "Second"}), c.fields);
            }
            if (std::string(c.built) == "DateTime") {
                EXPECT_EQ(host_->HostProperty(built, "Timezone").handle, zone);
            }
            REALUnlockObject(built);
        }
        // every zone reference the builder took went back, and so did every instance it gave up on
        GiveBackCachedZone();
        EXPECT_TRUE(standin::LedgerIsClean(*host_));
        EXPECT_TRUE(standin::NoFindings(*host_));

        // the same with the log off: no line, the same calls
        host_->ClearLogs();
        EXPECT_TRUE(CaptureDebuggerOutput([&] { built = c.build(); }).empty());
        EXPECT_EQ(MemberCalls(), c.calls);
        if (built != nullptr) REALUnlockObject(built);
        GiveBackCachedZone();
    }
}

// --- offsets to seconds ----------------------------------------------------------

TEST_F(DatesTest, TimeZoneSecondsAreTheNearestWholeSecond) {
    const struct {
        const char* name;
        double hours;
        int64_t seconds;
    } cases[] = {
        {"one_and_a_half_hours", 1.5, 5400},
        {"minus_five_hours", -5.0, -18000},
        {"fourteen_hours", 14.0, 50400},
        {"six_tenths_of_a_second_up", 1.0 / 6000.0, 1},   // truncation would give 0
        {"minus_six_tenths_down", -1.0 / 6000.0, -1},     // truncation would give 0
        {"largest_that_fits", 2562047788015215.0, 9223372036854773760},  // 2^63 - 2048
        {"lowest_that_fits", -2562047788015215.0, -9223372036854773760},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostObject zone = NewTimeZone(c.hours);
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(host_->ClassNameOf(zone), "TimeZone");
        const standin::Value asked = LastArgument(kTimeZoneConstructor, 0);
        EXPECT_EQ(asked.kind, standin::Value::Kind::Integer);
        EXPECT_EQ(asked.integer, c.seconds);
        EXPECT_EQ(PluginRefs(zone), 1);  // not cached
        REALUnlockObject(zone);
    }
}

TEST_F(DatesTest, OffsetsWithoutWholeSecondsGiveNoZone) {
    const std::string notFinite = kPrefix + "NewTimeZone: offset is not a finite number";
    const std::string tooLarge = kPrefix + "NewTimeZone: offset in seconds does not fit in 64 bits";
    const struct {
        const char* name;
        double hours;
        const std::string& line;
    } cases[] = {
        {"nan", std::numeric_limits<double>::quiet_NaN(), notFinite},
        {"plus_infinity", std::numeric_limits<double>::infinity(), notFinite},
        {"minus_infinity", -std::numeric_limits<double>::infinity(), notFinite},
        {"first_past_the_top", 2562047788015216.0, tooLarge},      // rounds to 2^63 or above
        {"first_past_the_bottom", -2562047788015216.0, tooLarge},  // below -2^63
        {"seconds_infinite", 1e308, tooLarge},                     // finite hours, times 3600 not
        {"lowest_double", -std::numeric_limits<double>::max(), tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostObject zone = reinterpret_cast<HostObject>(1);
        EXPECT_EQ(Logged([&] { zone = NewTimeZone(c.hours); }), Lines{c.line});
        EXPECT_EQ(zone, nullptr);
        EXPECT_EQ(host_->CallCount("PluginNewInstance"), 0);  // refused before anything is made
        EXPECT_TRUE(CaptureDebuggerOutput([&] { EXPECT_EQ(NewTimeZone(c.hours), nullptr); }).empty());
    }
}

// --- the zone of offset 0 --------------------------------------------------------

TEST_F(DatesTest, ZeroOffsetZoneIsMadeOnceAndShared) {
    HostObject first = NewTimeZone(0.0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LastArgument(kTimeZoneConstructor, 0).integer, 0);
    EXPECT_EQ(PluginRefs(first), 2);  // the caller's and the cache's
    // under half a second either way is offset 0 too
    for (double hours : {0.0, -0.0, 1.0 / 9000.0, -1.0 / 9000.0}) {
        SCOPED_TRACE(hours);
        HostObject again = NewTimeZone(hours);
        EXPECT_EQ(again, first);
        EXPECT_EQ(PluginRefs(first), 3);
        REALUnlockObject(again);
    }
    EXPECT_EQ(host_->CallCount(kTimeZoneConstructor), 1);
    REALUnlockObject(first);
    EXPECT_EQ(PluginRefs(first), 1);  // the cache's, given back by TearDown

    // other offsets are made afresh every time
    HostObject a = NewTimeZone(1.5);
    HostObject b = NewTimeZone(1.5);
    EXPECT_NE(a, b);
    REALUnlockObject(a);
    REALUnlockObject(b);
}

// On a host without "REALLockObject" the cache can take no reference of its
// own: it keeps no zone, and every request for offset 0 gets a zone of its
// own carrying the reference the host handed over, which its caller gives back.
TEST_F(DatesTest, ZeroOffsetZonesOnAHostWithoutTheLock) {
    StartHost(2024.01, {"REALLockObject"});
    HostObject first = NewTimeZone(0.0);
    HostObject second = NewTimeZone(0.0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(host_->HostProperty(second, "SecondsFromGMT").integer, 0);
    EXPECT_EQ(ResetZeroOffsetTimeZoneForTesting(), nullptr);
    REALUnlockObject(first);
    REALUnlockObject(second);
    EXPECT_TRUE(standin::LedgerIsClean(*host_));
}

TEST_F(DatesTest, NoZoneIsCachedWhenNoneCanBeMade) {
    const struct {
        const char* name;
        std::vector<std::string> missing;
        std::string line;
    } cases[] = {
        {"no_class", {"TimeZone"}, kPrefix + "Failed to create TimeZone object."},
        {"no_constructor", {kTimeZoneConstructor}, kPrefix + "Failed to get constructor for TimeZone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartHostWithout(c.missing);
        HostObject zone = reinterpret_cast<HostObject>(1);
        EXPECT_EQ(Logged([&] { zone = NewTimeZone(0.0); }), Lines{c.line});
        EXPECT_EQ(zone, nullptr);
        EXPECT_EQ(ResetZeroOffsetTimeZoneForTesting(), nullptr);
        EXPECT_TRUE(standin::LedgerIsClean(*host_));  // the instance went back
    }
}

// Two callers making the first zone of offset 0 at once: the hook lets a
// second request run between the making of the first caller's zone and its
// storing, as another thread could.
HostObject gWinner = nullptr;

TEST_F(DatesTest, ZeroOffsetRaceKeepsTheFirstStoredZone) {
    gWinner = nullptr;
    BeforeCachingZeroOffsetZoneForTesting([] { gWinner = NewTimeZone(0.0); });
    HostObject loser = NewTimeZone(0.0);
    ASSERT_NE(gWinner, nullptr);
    ASSERT_NE(loser, nullptr);
    EXPECT_NE(loser, gWinner);
    EXPECT_EQ(host_->ClassNameOf(loser), "TimeZone");
    EXPECT_EQ(host_->HostProperty(loser, "SecondsFromGMT").integer, 0);
    EXPECT_EQ(PluginRefs(loser), 1);    // its caller's: the reference taken for the cache went back
    EXPECT_EQ(PluginRefs(gWinner), 2);  // its caller's and the cache's
    HostObject later = NewTimeZone(0.0);
    EXPECT_EQ(later, gWinner);
    REALUnlockObject(later);
    REALUnlockObject(loser);
    REALUnlockObject(gWinner);
    EXPECT_EQ(host_->RefCount(loser), 0);
}

// The same on two real threads. The stand-in host serves one thread at a
// time, so its services (and the zone constructor it hands out) are reached
// here through one lock; the library's cache itself is left to race.
namespace serialised {

std::mutex gHostLock;
standin::ResolverFn gHostResolver = nullptr;
using NewInstanceFn = HostObject (*)(const char*);
using LoadMethodFn = void* (*)(HostObject, const char*);
using ObjectFn = void (*)(HostObject);
using ZoneConstructorFn = void (*)(HostObject, int64_t);
NewInstanceFn gNewInstance = nullptr;
LoadMethodFn gLoadMethod = nullptr;
ObjectFn gLock = nullptr;
ObjectFn gUnlock = nullptr;
ZoneConstructorFn gZoneConstructor = nullptr;

HostObject NewInstance(const char* name) {
    std::lock_guard<std::mutex> hold(gHostLock);
    return gNewInstance(name);
}
void ConstructZone(HostObject zone, int64_t seconds) {
    std::lock_guard<std::mutex> hold(gHostLock);
    gZoneConstructor(zone, seconds);
}
void* LoadMethod(HostObject object, const char* declaration) {
    std::lock_guard<std::mutex> hold(gHostLock);
    void* found = gLoadMethod(object, declaration);
    if (found == nullptr) return nullptr;
    gZoneConstructor = reinterpret_cast<ZoneConstructorFn>(found);  // the only member asked for here
    return reinterpret_cast<void*>(&ConstructZone);
}
void Lock(HostObject object) {
    std::lock_guard<std::mutex> hold(gHostLock);
    gLock(object);
}
void Unlock(HostObject object) {
    std::lock_guard<std::mutex> hold(gHostLock);
    gUnlock(object);
}

void* Resolve(const char* name) {
    const std::string wanted = name;
    if (wanted == "PluginNewInstance") return reinterpret_cast<void*>(&NewInstance);
    if (wanted == "REALLoadObjectMethod") return reinterpret_cast<void*>(&LoadMethod);
    if (wanted == "REALLockObject") return reinterpret_cast<void*>(&Lock);
    if (wanted == "REALUnlockObject") return reinterpret_cast<void*>(&Unlock);
    std::lock_guard<std::mutex> hold(gHostLock);
    return gHostResolver(name);
}

void Install() {
    gHostResolver = standin::Host::Resolver();
    gNewInstance = reinterpret_cast<NewInstanceFn>(gHostResolver("PluginNewInstance"));
    gLoadMethod = reinterpret_cast<LoadMethodFn>(gHostResolver("REALLoadObjectMethod"));
    gLock = reinterpret_cast<ObjectFn>(gHostResolver("REALLockObject"));
    gUnlock = reinterpret_cast<ObjectFn>(gHostResolver("REALUnlockObject"));
    SetHostResolver(&Resolve);
}

}  // namespace serialised

TEST_F(DatesTest, ZeroOffsetRaceOnTwoThreads) {
    serialised::Install();
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        HostObject zones[2] = {};
        auto request = [&](int which) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            zones[which] = NewTimeZone(0.0);
        };
        std::thread one(request, 0);
        std::thread two(request, 1);
        one.join();
        two.join();
        ASSERT_NE(zones[0], nullptr);
        ASSERT_NE(zones[1], nullptr);
        HostObject cached = ResetZeroOffsetTimeZoneForTesting();
        EXPECT_TRUE(cached == zones[0] || cached == zones[1]);
        EXPECT_EQ(PluginRefs(cached), zones[0] == zones[1] ? 3 : 2);
        REALUnlockObject(cached);
        REALUnlockObject(zones[0]);
        REALUnlockObject(zones[1]);
        ASSERT_TRUE(host_->Ledger().Clean()) << host_->Ledger().Describe();
    }
}

// --- readers and setters ---------------------------------------------------------

TEST_F(DatesTest, FieldReaders) {
    using Reader = bool (*)(HostObject, int64_t&, int64_t&, int64_t&) noexcept;
    const struct {
        const char* name;
        Reader read;
        const char* className;
        const char* properties[3];
        int64_t values[3];
        const char* nilLine;
        const char* failLine;
    } forms[] = {
        {"date_of_date", &GetDate, "Date", {"Year", "Month", "Day"}, {1999, 12, 31}, "Date is nil for GetDate()",
         "Failed to read date properties"},
        {"time_of_date", &GetTime, "Date", {"Hour", "Minute", "Second"}, {23, 59, 58}, "Date is nil for GetTime()",
         "Failed to read time properties"},
        {"date_of_datetime", &GetDateTimeDate, "DateTime", {"Year", "Month", "Day"}, {1999, 12, 31},
         "DateTime is nil for GetDate()", "Failed to read DateTime date properties"},
        {"time_of_datetime", &GetDateTimeTime, "DateTime", {"Hour", "Minute", "Second"}, {23, 59, 58},
         "DateTime is nil for GetTime()", "Failed to read DateTime time properties"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // the host lacks none of the three properties, or the first, second or third
        for (int missing = -1; missing < 3; ++missing) {
            SCOPED_TRACE(missing);
            if (missing < 0) {
                StartHostWithout({});
            } else {
                StartHostWithout({std::string(form.className) + "." + form.properties[missing]});
            }
            // 1999-12-31 23:59:58, in the host's own time (GMT)
            const standin::Value object = std::string(form.className) == "Date"
                                              ? host_->NewDate(1999, 12, 31, 23, 59, 58)
                                              : host_->NewDateTime(946684798.0);
            int64_t out[3] = {99, 99, 99};
            bool read = !(missing < 0);
            const Lines lines = Logged([&] {
                read = form.read(static_cast<HostObject>(object.handle), out[0], out[1], out[2]);
            });
            EXPECT_EQ(read, missing < 0);
            for (int i = 0; i < 3; ++i) {
                // read before the failure: kept; from the failure on: 0
                EXPECT_EQ(out[i], missing < 0 || i < missing ? form.values[i] : 0) << form.properties[i];
            }
            EXPECT_EQ(lines, missing < 0 ? Lines{} : Lines{kPrefix + form.failLine});
            // stopped at the first failure
            EXPECT_EQ(host_->CallCount("REALGetPropValueInteger"), missing < 0 ? 3 : missing + 1);
            host_->Release(object);
        }
        // none is no object: false, every output 0, and the host is not asked
        int64_t none[3] = {99, 99, 99};
        bool read = true;
        host_->ClearLogs();
        EXPECT_EQ(Logged([&] { read = form.read(nullptr, none[0], none[1], none[2]); }),
                  Lines{kPrefix + form.nilLine});
        EXPECT_FALSE(read);
        EXPECT_EQ(std::vector<int64_t>(none, none + 3), std::vector<int64_t>(3, 0));
        EXPECT_EQ(host_->CallCount("REALGetPropValueInteger"), 0);
    }
}

TEST_F(DatesTest, SecondsReadersAndSetters) {
    const std::string readFailed = kPrefix + "Failed to read SecondsFrom1970 property.";
    const std::string setFailed = kPrefix + "Failed to set SecondsFrom1970 property.";
    const struct {
        const char* name;
        std::initializer_list<const char*> missing;  // members or services the host lacks
        bool readable;
    } hosts[] = {
        {"full", {}, true},
        {"no_properties", {"Date.TotalSeconds", "DateTime.SecondsFrom1970"}, false},
        {"no_services", {"REALGetPropValueDouble", "REALSetPropValueDouble"}, false},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.name);
        standin::HostOptions options;
        for (const char* name : h.missing) {
            if (std::string(name).find('.') != std::string::npos) {
                options.missingMembers.insert(name);
            } else {
                options.missingServices.insert(name);
            }
        }
        StartHost(options);
        standin::Value date = host_->NewInstance("Date");
        standin::Value dateTime = host_->NewInstance("DateTime");
        HostObject d = static_cast<HostObject>(date.handle);
        HostObject dt = static_cast<HostObject>(dateTime.handle);
        const double seconds = 3786912000.25;

        bool set = !h.readable;
        EXPECT_EQ(Logged([&] { set = SetDateTotalSeconds(d, seconds); }),
                  Lines{kPrefix + "SetDateTotalSeconds 3786912000.250000"});
        EXPECT_EQ(set, h.readable);
        double got = -1.0;
        EXPECT_EQ(Logged([&] { got = GetDateTotalSeconds(d); }),
                  Lines{kPrefix + (h.readable ? "GetDateTotalSeconds 3786912000.250000" : "GetDateTotalSeconds 0.000000")});
        EXPECT_EQ(got, h.readable ? seconds : 0.0);
        EXPECT_TRUE(Logged([&] { got = GetDateTotalSecondsQuiet(d); }).empty());
        EXPECT_EQ(got, h.readable ? seconds : 0.0);

        Lines expected{kPrefix + "SetDateTimeSecondsFrom1970 -0.500000"};
        if (!h.readable) expected.push_back(setFailed);
        EXPECT_EQ(Logged([&] { SetDateTimeSecondsFrom1970(dt, -0.5); }), expected);
        EXPECT_EQ(Logged([&] { got = GetDateTimeSecondsFrom1970(dt); }),
                  h.readable ? Lines{} : Lines{readFailed});
        EXPECT_EQ(got, h.readable ? -0.5 : 0.0);

        host_->Release(date);
        host_->Release(dateTime);
    }

    // none is no object: the neutral results, and the host is not asked
    StartHost(2024.01);
    EXPECT_EQ(Logged([] { EXPECT_EQ(GetDateTotalSeconds(nullptr), 0.0); }),
              Lines{kPrefix + "GetDateTotalSeconds 0.000000"});
    EXPECT_EQ(GetDateTotalSecondsQuiet(nullptr), 0.0);
    EXPECT_EQ(Logged([] { EXPECT_EQ(GetDateTimeSecondsFrom1970(nullptr), 0.0); }), Lines{readFailed});
    EXPECT_EQ(Logged([] { EXPECT_FALSE(SetDateTotalSeconds(nullptr, 1.0)); }),
              Lines{kPrefix + "SetDateTotalSeconds 1.000000"});
    EXPECT_EQ(Logged([] { SetDateTimeSecondsFrom1970(nullptr, 1.0); }),
              (Lines{kPrefix + "SetDateTimeSecondsFrom1970 1.000000", setFailed}));
    for (const char* service : {"REALGetPropValueDouble", "REALSetPropValueDouble"}) {
        EXPECT_EQ(host_->CallCount(service), 0) << service;
    }
}

}  // namespace
}  // namespace vrx
