// dates.cpp - the host classes "Date", "DateTime" and "TimeZone": their constructors and calendar.
//
// A date keeps one instant (Entity::instant) and writes its calendar
// properties from it: a "Date" its TotalSeconds, counted from 1904-01-01
// 00:00 in the date's own time; a "DateTime" its SecondsFrom1970, whose
// fields are in its zone (Entity::zoneSeconds from GMT). A write of a
// calendar field moves the instant to the fields with that one changed and
// writes every field again from it, so that out-of-range values run over as
// the host's classes let them (Day 31 of a 30-day month is the 1st of the
// next); a write of the instant itself keeps exactly what was written. The
// calendar is the proleptic Gregorian one, by whole days from 1970-01-01.
//
// Choices the host makes where the plugin interface leaves them to it:
//   - "GMTOffset" of a "Date" is kept as given and moves nothing (the
//     constructor's -10000.0 included);
//   - a new instance stands at the host's clock (HostOptions), as its
//     "Constructor()" would put it; the host's own time zone is GMT;
//   - a "DateTime" keeps its zone's offset from when it was given: a zone is
//     a value, not watched;
//   - written fields are held to +-1e11 and seconds to +-1e15 (dates some
//     30 million years out), so that the arithmetic cannot overflow.
#include <cmath>

#include "services.h"

namespace standin {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFrom1904To1970 = 2082844800;  // 24107 days
constexpr double kSecondsLimit = 1e15;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
constexpr int64_t kWholeLimit = 100000000000;
int64_t Held(int64_t v) { return v > kWholeLimit ? kWholeLimit : v < -kWholeLimit ? -kWholeLimit : v; }
double Held(double v) {
    return std::isnan(v) ? 0.0 : v > kSecondsLimit ? kSecondsLimit : v < -kSecondsLimit ? -kSecondsLimit : v;
}

// Days from 1970-01-01 to the given date (month 1 to 12), and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Fields {
    int64_t year, month, day, hour, minute, second;
};

Fields CivilFromSeconds(int64_t seconds) {
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t rest = seconds - days * kSecondsPerDay;
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Fields f;
    f.day = doy - (153 * mp + 2) / 5 + 1;
    f.month = mp < 10 ? mp + 3 : mp - 9;
    f.year = yoe + era * 400 + (f.month <= 2 ? 1 : 0);
    f.hour = rest / 3600;
    f.minute = rest / 60 % 60;
    f.second = rest % 60;
    return f;
}

// Seconds from 1970-01-01 00:00 of the fields, any of them out of range.
int64_t SecondsOf(Fields f) {
    int64_t year = Held(f.year);
    const int64_t month0 = Held(f.month) - 1;
    year += FloorDiv(month0, 12);
    const int64_t month = month0 - FloorDiv(month0, 12) * 12 + 1;
    const int64_t days = DaysFromCivil(year, month, 1) + Held(f.day) - 1;
    return days * kSecondsPerDay + Held(f.hour) * 3600 + Held(f.minute) * 60 + Held(f.second);
}

int64_t* FieldOf(Fields* f, const std::string& name) {
    const std::string n = Lower(name);
    if (n == "year") return &f->year;
    if (n == "month") return &f->month;
    if (n == "day") return &f->day;
    if (n == "hour") return &f->hour;
    if (n == "minute") return &f->minute;
    if (n == "second") return &f->second;
    return nullptr;
}

// Writes `value` into the property `name` when the object has it (a host may lack any).
void Write(Entity* e, const char* name, const Value& value) {
    auto it = e->props.find(name);
    if (it != e->props.end()) it->second = value;
}

double Whole(double v) { return std::floor(Held(v)); }

// The calendar fields of a date now, in its own time.
Fields LocalFields(const Entity* e) {
    const int64_t whole = static_cast<int64_t>(Whole(e->instant));
    return CivilFromSeconds(e->className == "Date" ? whole - kFrom1904To1970 : whole + e->zoneSeconds);
}

// Writes every property that follows from the instant; the instant's own keeps what was written.
void WriteCalendar(Entity* e) {
    const Fields f = LocalFields(e);
    Write(e, "Year", Value::Integer(f.year));
    Write(e, "Month", Value::Integer(f.month));
    Write(e, "Day", Value::Integer(f.day));
    Write(e, "Hour", Value::Integer(f.hour));
    Write(e, "Minute", Value::Integer(f.minute));
    Write(e, "Second", Value::Integer(f.second));
    if (e->className == "Date") {
        Write(e, "TotalSeconds", Value::Double(e->instant));
    } else {
        Write(e, "SecondsFrom1970", Value::Double(e->instant));
        const double fraction = Held(e->instant) - Whole(e->instant);
        Write(e, "Nanosecond", Value::Integer(static_cast<int64_t>(std::llround(fraction * 1e9))));
    }
}

// Moves a date to the fields `f`, in its own time, keeping the fraction of a second it had.
void MoveTo(Entity* e, const Fields& f) {
    const double fraction = Held(e->instant) - Whole(e->instant);
    const int64_t local = SecondsOf(f);
    if (e->className == "Date")
        e->instant = static_cast<double>(local + kFrom1904To1970) + fraction;
    else
        e->instant = static_cast<double>(local - e->zoneSeconds) + fraction;
}

// The instance a constructor of `className` runs on, or none with a finding.
Entity* Instance(Host::State& s, const char* key, void* instance, const char* className) {
    Entity* e = s.Find(instance);
    if (e != nullptr && e->kind == HandleKind::Object && e->classIndex < 0 && e->className == className) return e;
    s.AddFinding(Finding::Kind::BadCall, key, e == nullptr ? "called on a handle the host never gave out"
                                                           : "called on " + e->Describe());
    return nullptr;
}

// A zone argument: a "TimeZone" or none; anything else is a finding and taken as none.
Entity* ZoneArgument(Host::State& s, const char* key, void* zone) {
    if (zone == nullptr) return nullptr;
    Entity* z = s.Find(zone);
    if (z != nullptr && z->kind == HandleKind::Object && z->className == "TimeZone") return z;
    s.AddFinding(Finding::Kind::BadCall, key,
                 (z == nullptr ? std::string("given a handle the host never gave out") : "given " + z->Describe()) +
                     " for a TimeZone");
    return nullptr;
}

// Puts a DateTime in `zone` (none: GMT); the "Timezone" property keeps a reference of its own.
void SetZone(Host::State& s, Entity* e, Entity* zone) {
    e->zoneSeconds = zone != nullptr ? zone->zoneSeconds : 0;
    auto it = e->props.find("Timezone");
    if (it == e->props.end()) return;
    s.HostRetain(zone);
    const Value old = it->second;
    it->second = Value::Object(zone != nullptr ? zone->handle : nullptr);
    if (old.handle != nullptr) s.HostRelease(s.Find(old.handle));
}

void StartDate(Entity* e, const Fields& f, double gmtOffset) {
    MoveTo(e, f);
    e->instant = std::floor(e->instant);  // a constructor gives whole seconds
    Write(e, "GMTOffset", Value::Double(gmtOffset));
    WriteCalendar(e);
}

}  // namespace

void Host::State::StartHostObject(Entity* e) {
    if (e->className == "Date") {
        e->instant = Whole(options.clockSecondsFrom1970) + kFrom1904To1970;  // the host's time is GMT
        WriteCalendar(e);
    } else if (e->className == "DateTime") {
        e->instant = Held(options.clockSecondsFrom1970);
        WriteCalendar(e);
    }
}

void Host::State::PropertyChanged(Entity* e, const std::string& prop) {
    if (e->kind != HandleKind::Object || e->classIndex >= 0) return;
    const bool date = e->className == "Date", dateTime = e->className == "DateTime";
    if (!date && !dateTime) {
        if (e->className == "TimeZone" && Lower(prop) == "secondsfromgmt") e->zoneSeconds = Held(e->props[prop].integer);
        return;
    }
    const std::string p = Lower(prop);
    Fields f = LocalFields(e);
    if (int64_t* field = FieldOf(&f, prop)) {
        *field = e->props[prop].integer;
        MoveTo(e, f);
    } else if ((date && p == "totalseconds") || (dateTime && p == "secondsfrom1970")) {
        e->instant = Held(e->props[prop].real);
    } else if (dateTime && p == "nanosecond") {
        e->instant = Whole(e->instant) + static_cast<double>(Held(e->props[prop].integer)) / 1e9;
    } else if (dateTime && p == "timezone") {
        const Entity* zone = Find(e->props[prop].handle);
        e->zoneSeconds = zone != nullptr ? zone->zoneSeconds : 0;
    } else {
        return;  // GMTOffset: kept as given
    }
    WriteCalendar(e);
}

namespace services {

void DateConstructor(void* instance) {
    GuardVoid(kDateConstructorKey, [&](Host::State& s) {
        s.NoteMemberCall(kDateConstructorKey, instance, {});
        if (Entity* e = Instance(s, kDateConstructorKey, instance, "Date")) {
            s.StartHostObject(e);
            Write(e, "GMTOffset", Value::Double(0.0));
        }
    });
}

void DateWithOffset(void* instance, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                    int64_t second, double gmtOffset) {
    GuardVoid(kDateWithOffsetKey, [&](Host::State& s) {
        s.NoteMemberCall(kDateWithOffsetKey, instance,
                         {Value::Integer(year), Value::Integer(month), Value::Integer(day), Value::Integer(hour),
                          Value::Integer(minute), Value::Integer(second), Value::Double(gmtOffset)});
        if (Entity* e = Instance(s, kDateWithOffsetKey, instance, "Date"))
            StartDate(e, {year, month, day, hour, minute, second}, gmtOffset);
    });
}

void DateLocal(void* instance, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
               int64_t second) {
    GuardVoid(kDateLocalKey, [&](Host::State& s) {
        s.NoteMemberCall(kDateLocalKey, instance,
                         {Value::Integer(year), Value::Integer(month), Value::Integer(day), Value::Integer(hour),
                          Value::Integer(minute), Value::Integer(second)});
        if (Entity* e = Instance(s, kDateLocalKey, instance, "Date"))
            StartDate(e, {year, month, day, hour, minute, second}, 0.0);
    });
}

void DateTimeConstructor(void* instance) {
    GuardVoid(kDateTimeConstructorKey, [&](Host::State& s) {
        s.NoteMemberCall(kDateTimeConstructorKey, instance, {});
        if (Entity* e = Instance(s, kDateTimeConstructorKey, instance, "DateTime")) {
            SetZone(s, e, nullptr);
            s.StartHostObject(e);
        }
    });
}

void DateTimeFromFields(void* instance, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                        int64_t second, int64_t nanoseconds, void* timeZone) {
    GuardVoid(kDateTimeFromFieldsKey, [&](Host::State& s) {
        s.NoteMemberCall(kDateTimeFromFieldsKey, instance,
                         {Value::Integer(year), Value::Integer(month), Value::Integer(day), Value::Integer(hour),
                          Value::Integer(minute), Value::Integer(second), Value::Integer(nanoseconds),
                          Value::Object(timeZone)});
        Entity* zone = ZoneArgument(s, kDateTimeFromFieldsKey, timeZone);
        Entity* e = Instance(s, kDateTimeFromFieldsKey, instance, "DateTime");
        if (e == nullptr) return;
        SetZone(s, e, zone);
        e->instant = 0.0;
        MoveTo(e, {year, month, day, hour, minute, second});
        e->instant += static_cast<double>(Held(nanoseconds)) / 1e9;
        WriteCalendar(e);
    });
}

void DateTimeFromSeconds(void* instance, double secondsFrom1970, void* timeZone) {
    GuardVoid(kDateTimeFromSecondsKey, [&](Host::State& s) {
        s.NoteMemberCall(kDateTimeFromSecondsKey, instance, {Value::Double(secondsFrom1970), Value::Object(timeZone)});
        Entity* zone = ZoneArgument(s, kDateTimeFromSecondsKey, timeZone);
        Entity* e = Instance(s, kDateTimeFromSecondsKey, instance, "DateTime");
        if (e == nullptr) return;
        SetZone(s, e, zone);
        e->instant = Held(secondsFrom1970);
        WriteCalendar(e);
    });
}

void TimeZoneConstructor(void* instance, int64_t gmtOffsetInSeconds) {
    GuardVoid(kTimeZoneConstructorKey, [&](Host::State& s) {
        s.NoteMemberCall(kTimeZoneConstructorKey, instance, {Value::Integer(gmtOffsetInSeconds)});
        Entity* e = Instance(s, kTimeZoneConstructorKey, instance, "TimeZone");
        if (e == nullptr) return;
        e->zoneSeconds = Held(gmtOffsetInSeconds);
        Write(e, "SecondsFromGMT", Value::Integer(e->zoneSeconds));
    });
}

}  // namespace services

// --- the host's side ------------------------------------------------------------------

Value Host::NewDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                    double gmtOffset) {
    Entity* e = state_->NewObject("Date");
    if (e == nullptr) return Value::Nil();
    state_->HostRetain(e);
    StartDate(e, {year, month, day, hour, minute, second}, gmtOffset);
    return Value::Object(e->handle);
}

Value Host::NewDateTime(double secondsFrom1970, void* timeZone) {
    Entity* e = state_->NewObject("DateTime");
    if (e == nullptr) return Value::Nil();
    state_->HostRetain(e);
    Entity* zone = state_->Find(timeZone);
    SetZone(*state_, e, zone != nullptr && zone->className == "TimeZone" ? zone : nullptr);
    e->instant = Held(secondsFrom1970);
    WriteCalendar(e);
    return Value::Object(e->handle);
}

Value Host::NewTimeZone(int64_t secondsFromGMT) {
    Entity* e = state_->NewObject("TimeZone");
    if (e == nullptr) return Value::Nil();
    state_->HostRetain(e);
    e->zoneSeconds = Held(secondsFromGMT);
    Write(e, "SecondsFromGMT", Value::Integer(e->zoneSeconds));
    return Value::Object(e->handle);
}

}  // namespace standin
