// host_call_bench.cpp - what plugin code pays to reach the host: a cached
// service through its wrapper, a debug line while the log is off, and an
// element of a host array on the direct path.
//
// Three groups of cases, each timed beside its peer in one run:
//   - a host service called through its cached wrapper, beside a direct
//     indirect call to the same host function through a function pointer the
//     compiler cannot see through: "REALGetPropValueInteger" and
//     "RuntimeUBound" (plain forms), "RuntimeObjectIsa" (a Boolean answer
//     made true or false) and "REALGetPropValueBool" (the host's byte turned
//     into the caller's bool). And a service the host lacks, whose name the
//     wrapper asks for again on every call: its cost, and the asks it made;
//   - a debug line with the log off, as every call site writes one
//     (`if (DebugLogEnabled()) Writer(...)`), for each line writer, with
//     arguments that would cost to compute or to format: a message made with
//     snprintf, doubles, 8-bit and 16-bit texts, a host text the writer would
//     ask the host about, the length of a host string. No peer: the time of
//     a line, and a count of the arguments computed (which must stay 0);
//   - an element read and write on the direct path (Integer, Double, String),
//     beside what the range check cannot do without: the "RuntimeUBound" call
//     through its wrapper, and for String elements the reference calls the
//     element's rules need ("REALLockString" for a read; "REALLockString" and
//     "REALUnlockString" for a write). The service path, an array whose
//     storage the library cannot see, is timed beside the same peer.
//
// The host is the stand-in host, save the services these cases time: those
// the bench serves itself, as a real host would serve them (a field read, a
// value written, a reference counted), because the stand-in host counts and
// checks every call it serves and would weigh a hundred times the call it
// stands for. The arrays the cases use are laid out as the stand-in host lays
// out its own, and the array the library's self test makes is the stand-in
// host's, so the self test meets the layout as in the e2e suite.
//
// The clock costs some 20 ns a reading: each case times batches of kBatch
// calls, its own and its peer's by turns, one of each an iteration, and gives
// the median time of a call of each ("ours", "peer", in ns) and their ratio
// ("x" = ours / peer: the cost of ours in calls of the peer) and difference
// ("extra", ns). With --benchmark_repetitions, the table takes the median of
// the repetitions.
//
// Before any timing, every case runs once and its results are compared with
// what the host gave; a difference is shown loudly ("WRONG OUTPUT"), and the
// program then exits 1 after its run. Goals are reported, not enforced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "standin_host.h"
#include "values/arrays.h"

#include "bench_report.h"

namespace {

constexpr int kBatch = 1000;

// --- the services this bench serves itself ---------------------------------------------------

namespace fast {

// The array fields the library reads, as the stand-in host lays them out on a
// host from 2021 on: reference count at 24, storage at 56, dimension count at
// 64, the next word at 72, the upper bound (32 bits) at 84. The arrays made
// here keep at 88 where their elements are, for the array whose storage
// address is none: only the element functions below look there.
constexpr size_t kRefCountOffset = 24;
constexpr size_t kStorageOffset = 56;
constexpr size_t kDimensionsOffset = 64;
constexpr size_t kFirstWordOffset = 72;
constexpr size_t kUpperBoundOffset = 84;
constexpr size_t kElementsOffset = 88;
constexpr size_t kArrayObjectSize = 96;

template <class T>
T FieldAt(const void* object, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(object) + offset, sizeof value);
    return value;
}
template <class T>
void PutField(void* object, size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(object) + offset, &value, sizeof value);
}

// Where the elements of `array` are: its storage, or where only its host knows.
unsigned char* Elements(void* array) {
    auto* storage = FieldAt<unsigned char*>(array, kStorageOffset);
    return storage != nullptr ? storage : FieldAt<unsigned char*>(array, kElementsOffset);
}

int64_t gHeld = 0;             // string references taken less given back
int64_t gMissingAsks = 0;      // the resolver asked for the missing service
int64_t gElementCalls = 0;     // element functions called (the service path)
const char* const kMissingService = "REALGetPropValueInt16";

uint8_t GetPropValueInteger(vrx::HostObject, const char*, int64_t* value) {
    *value = 42;
    return 1;
}
uint8_t GetPropValueBool(vrx::HostObject, const char*, uint8_t* value) {
    *value = 2;  // any non-zero byte is true
    return 1;
}
uint8_t ObjectIsa(vrx::HostObject object, vrx::HostClass classRef) {
    return static_cast<void*>(object) != static_cast<void*>(classRef) ? 2 : 0;
}
int64_t UBound(vrx::HostArray array) {
    return array == nullptr ? -1 : FieldAt<int32_t>(array, kUpperBoundOffset);
}
void LockString(void*) { ++gHeld; }
void UnlockString(void*) { --gHeld; }

// The element functions, and the procedures that hand them out.
template <class T>
T GetElement(void* array, int64_t index) {
    ++gElementCalls;
    T value;
    std::memcpy(&value, Elements(array) + index * sizeof(T), sizeof value);
    if constexpr (std::is_pointer_v<T>) {
        if (value != nullptr) LockString(value);
    }
    return value;
}
template <class T>
void SetElement(void* array, T value, int64_t index) {
    ++gElementCalls;
    unsigned char* at = Elements(array) + index * sizeof(T);
    if constexpr (std::is_pointer_v<T>) {
        if (value != nullptr) LockString(value);
        T old;
        std::memcpy(&old, at, sizeof old);
        if (old != nullptr) UnlockString(old);
    }
    std::memcpy(at, &value, sizeof value);
}
template <class T>
void* GetProc(void*) { return reinterpret_cast<void*>(&GetElement<T>); }
template <class T>
void* SetProc(void*) { return reinterpret_cast<void*>(&SetElement<T>); }

struct Service {
    const char* name;
    void* address;
};
template <class F>
void* Address(F function) { return reinterpret_cast<void*>(function); }

const Service kServices[] = {
    {"REALGetPropValueInteger", Address(&GetPropValueInteger)},
    {"REALGetPropValueBool", Address(&GetPropValueBool)},
    {"RuntimeObjectIsa", Address(&ObjectIsa)},
    {"RuntimeUBound", Address(&UBound)},
    {"REALLockString", Address(&LockString)},
    {"REALUnlockString", Address(&UnlockString)},
    {"PluginIntegerArrayGetProc", Address(&GetProc<int64_t>)},
    {"PluginIntegerArraySetProc", Address(&SetProc<int64_t>)},
    {"PluginDoubleArrayGetProc", Address(&GetProc<double>)},
    {"PluginDoubleArraySetProc", Address(&SetProc<double>)},
    {"PluginStringArrayGetProc", Address(&GetProc<void*>)},
    {"PluginStringArraySetProc", Address(&SetProc<void*>)},
};

standin::ResolverFn gStandin = nullptr;

void* Resolve(const char* name) {
    if (name == nullptr) return gStandin(name);
    for (const Service& service : kServices) {
        if (std::strcmp(name, service.name) == 0) return service.address;
    }
    if (std::strcmp(name, kMissingService) == 0) {
        ++gMissingAsks;
        return nullptr;
    }
    return gStandin(name);
}

// An array of `upperBound` + 1 elements of `size` bytes, laid out as the
// stand-in host lays out its own, with one reference; with `visible` false
// its storage address is none and only the element functions find them.
void* NewArray(int64_t upperBound, size_t size, bool visible) {
    auto* object = new unsigned char[kArrayObjectSize]();
    auto* elements = new unsigned char[static_cast<size_t>(upperBound + 1) * size]();
    PutField<int64_t>(object, kRefCountOffset, 1);
    PutField<unsigned char*>(object, kStorageOffset, visible ? elements : nullptr);
    PutField<int64_t>(object, kDimensionsOffset, 1);
    PutField<int64_t>(object, kFirstWordOffset, upperBound);
    PutField<int32_t>(object, kUpperBoundOffset, static_cast<int32_t>(upperBound));
    PutField<unsigned char*>(object, kElementsOffset, elements);
    return object;
}

}  // namespace fast

// --- the cases ----------------------------------------------------------------------------------

// The direct calls: through function pointers the compiler must load each time.
using GetIntegerFn = uint8_t (*)(vrx::HostObject, const char*, int64_t*);
using GetBoolFn = uint8_t (*)(vrx::HostObject, const char*, uint8_t*);
using IsaFn = uint8_t (*)(vrx::HostObject, vrx::HostClass);
using UBoundFn = int64_t (*)(vrx::HostArray);
GetIntegerFn volatile gDirectGetInteger = &fast::GetPropValueInteger;
GetBoolFn volatile gDirectGetBool = &fast::GetPropValueBool;
IsaFn volatile gDirectIsa = &fast::ObjectIsa;
UBoundFn volatile gDirectUBound = &fast::UBound;

// What the cases work on, made in main.
struct World {
    vrx::HostObject object = nullptr;
    vrx::HostClass classRef = nullptr;
    vrx::HostString string = nullptr;   // a stand-in host string
    vrx::HostText text = nullptr;       // a host text value
    vrx::HostArray integers = nullptr;  // direct path
    vrx::HostArray doubles = nullptr;
    vrx::HostArray strings = nullptr;
    vrx::HostArray serviceIntegers = nullptr;  // storage none: the service path
    vrx::HostArray serviceDoubles = nullptr;
    vrx::HostArray serviceStrings = nullptr;
};
World gWorld;
constexpr int64_t kUpperBound = 63;
const char* const kProperty = "Width";

// Each batch function makes kBatch calls. noinline, so that each is timed as
// compiled for itself, and the compiler cannot fold one batch into another.
// Eight calls a turn of the loop: the loop's own branch and its place in the
// instruction stream weigh less against the calls it makes.
#define VRX_BENCH_UNROLL _Pragma("GCC unroll 8")
#define BATCH(name) __attribute__((noinline)) void name([[maybe_unused]] const World& w)

BATCH(DirectGetInteger) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        int64_t value = 0;
        benchmark::DoNotOptimize(gDirectGetInteger(w.object, kProperty, &value));
        benchmark::DoNotOptimize(value);
    }
}
BATCH(WrapperGetInteger) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        int64_t value = 0;
        benchmark::DoNotOptimize(vrx::REALGetPropValueInteger(w.object, kProperty, &value));
        benchmark::DoNotOptimize(value);
    }
}
BATCH(DirectUBound) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(gDirectUBound(w.integers));
}
BATCH(WrapperUBound) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(vrx::RuntimeUBound(w.integers));
}
BATCH(DirectIsa) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(gDirectIsa(w.object, w.classRef) != 0);
}
BATCH(WrapperIsa) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(vrx::RuntimeObjectIsa(w.object, w.classRef));
}
BATCH(DirectGetBool) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        uint8_t byte = 0;
        benchmark::DoNotOptimize(gDirectGetBool(w.object, kProperty, &byte) != 0);
        bool value = byte != 0;
        benchmark::DoNotOptimize(value);
    }
}
BATCH(WrapperGetBool) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        bool value = false;
        benchmark::DoNotOptimize(vrx::REALGetPropValueBool(w.object, kProperty, &value));
        benchmark::DoNotOptimize(value);
    }
}
BATCH(MissingService) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        int16_t value = 0;
        benchmark::DoNotOptimize(vrx::REALGetPropValueInt16(w.object, kProperty, &value));
        benchmark::DoNotOptimize(value);
    }
}

// --- debug lines with the log off

int64_t gArgumentsComputed = 0;  // must stay 0 while the log is off

const char* Described(int64_t value) {
    ++gArgumentsComputed;
    static char text[64];
    std::snprintf(text, sizeof text, "value %lld of %s", static_cast<long long>(value), kProperty);
    return text;
}
double Scaled(double value) {
    ++gArgumentsComputed;
    return value * 1.5;
}
int64_t HostLength(vrx::HostString string) {
    ++gArgumentsComputed;
    int64_t length = 0;
    (void)vrx::GetCStringWithLength(string, &length);
    return length;
}

// Keeps the compiler from taking the switch's test out of the loop: each line
// tests it, as each call site does.
#define EACH_LINE VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i, benchmark::ClobberMemory())

BATCH(OffMessage) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugMessage(Described(i));
}
BATCH(OffDoubles) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugValues("doubles", Scaled(i), Scaled(0.25), 1e300);
}
BATCH(OffTexts) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugValues("texts", kProperty, "of", Described(i));
}
BATCH(OffWide) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugWideMessage(u"\u00e9t\u00e9 \u65e5\u672c \U0001F600");
}
BATCH(OffLongs) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugLongValues("longs", int32_t{-1}, static_cast<int32_t>(i));
}
BATCH(OffHostText) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugHostText("text", w.text);
}
BATCH(OffHostLength) {
    EACH_LINE if (vrx::DebugLogEnabled()) vrx::DebugValues("length", HostLength(w.string));
}

// --- array elements

// Indexes walk the array, so that no two neighbouring calls share one.
inline int64_t IndexOf(int i) { return i & kUpperBound; }

BATCH(UBoundOnly) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(vrx::RuntimeUBound(w.integers));
}
BATCH(UBoundAndLock) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        benchmark::DoNotOptimize(vrx::RuntimeUBound(w.strings));
        vrx::REALLockString(w.string);
    }
}
BATCH(UBoundLockAndUnlock) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        benchmark::DoNotOptimize(vrx::RuntimeUBound(w.strings));
        vrx::REALLockString(w.string);
        vrx::REALUnlockString(w.string);
    }
}

template <vrx::HostArray World::*Array>
BATCH(ReadIntegers) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        int64_t value = 0;
        vrx::REALGetArrayValue(w.*Array, IndexOf(i), &value);
        benchmark::DoNotOptimize(value);
    }
}
template <vrx::HostArray World::*Array>
BATCH(WriteIntegers) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) vrx::REALSetArrayValue(w.*Array, IndexOf(i), static_cast<int64_t>(i));
}
template <vrx::HostArray World::*Array>
BATCH(ReadDoubles) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        double value = 0;
        vrx::REALGetArrayValue(w.*Array, IndexOf(i), &value);
        benchmark::DoNotOptimize(value);
    }
}
template <vrx::HostArray World::*Array>
BATCH(WriteDoubles) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) vrx::REALSetArrayValue(w.*Array, IndexOf(i), i * 0.5);
}
// Each read hands the caller a reference, which the bench counts and takes
// back after the batch, outside the time.
template <vrx::HostArray World::*Array>
BATCH(ReadStrings) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) {
        vrx::HostString value = nullptr;
        vrx::REALGetArrayValue(w.*Array, IndexOf(i), &value);
        benchmark::DoNotOptimize(value);
    }
}
template <vrx::HostArray World::*Array>
BATCH(WriteStrings) {
    VRX_BENCH_UNROLL for (int i = 0; i < kBatch; ++i) vrx::REALSetArrayValue(w.*Array, IndexOf(i), w.string);
}

using Batch = void (*)(const World&);

enum class Group { kService, kDebug, kArray };

struct Case {
    Group group;
    const char* name;  // what is timed
    Batch ours;
    const char* peerName;
    Batch peer;        // none: timed alone
    int64_t heldPerBatch;  // string references a batch of ours leaves with the bench
    int64_t heldPerPeerBatch;
};

constexpr auto kDirect = &World::integers;
constexpr auto kDirectD = &World::doubles;
constexpr auto kDirectS = &World::strings;
constexpr auto kServiceI = &World::serviceIntegers;
constexpr auto kServiceD = &World::serviceDoubles;
constexpr auto kServiceS = &World::serviceStrings;

const Case kCases[] = {
    {Group::kService, "REALGetPropValueInteger", &WrapperGetInteger, "direct", &DirectGetInteger, 0, 0},
    {Group::kService, "RuntimeUBound", &WrapperUBound, "direct", &DirectUBound, 0, 0},
    {Group::kService, "RuntimeObjectIsa", &WrapperIsa, "direct", &DirectIsa, 0, 0},
    {Group::kService, "REALGetPropValueBool", &WrapperGetBool, "direct", &DirectGetBool, 0, 0},
    {Group::kService, "missing REALGetPropValueInt16", &MissingService, "REALGetPropValueInteger", &WrapperGetInteger,
     0, 0},
    {Group::kDebug, "DebugMessage(snprintf text)", &OffMessage, nullptr, nullptr, 0, 0},
    {Group::kDebug, "DebugValues(3 doubles)", &OffDoubles, nullptr, nullptr, 0, 0},
    {Group::kDebug, "DebugValues(3 texts)", &OffTexts, nullptr, nullptr, 0, 0},
    {Group::kDebug, "DebugWideMessage(UTF-16)", &OffWide, nullptr, nullptr, 0, 0},
    {Group::kDebug, "DebugLongValues(2 longs)", &OffLongs, nullptr, nullptr, 0, 0},
    {Group::kDebug, "DebugHostText(host text)", &OffHostText, nullptr, nullptr, 0, 0},
    {Group::kDebug, "DebugValues(host length)", &OffHostLength, nullptr, nullptr, 0, 0},
    {Group::kArray, "Integer read, direct", &ReadIntegers<kDirect>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "Integer write, direct", &WriteIntegers<kDirect>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "Double read, direct", &ReadDoubles<kDirectD>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "Double write, direct", &WriteDoubles<kDirectD>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "String read, direct", &ReadStrings<kDirectS>, "RuntimeUBound+lock", &UBoundAndLock, kBatch,
     kBatch},
    {Group::kArray, "String write, direct", &WriteStrings<kDirectS>, "RuntimeUBound+lock+unlock",
     &UBoundLockAndUnlock, 0, 0},
    {Group::kArray, "Integer read, service", &ReadIntegers<kServiceI>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "Integer write, service", &WriteIntegers<kServiceI>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "Double read, service", &ReadDoubles<kServiceD>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "Double write, service", &WriteDoubles<kServiceD>, "RuntimeUBound", &UBoundOnly, 0, 0},
    {Group::kArray, "String read, service", &ReadStrings<kServiceS>, "RuntimeUBound+lock", &UBoundAndLock, kBatch,
     kBatch},
    {Group::kArray, "String write, service", &WriteStrings<kServiceS>, "RuntimeUBound+lock+unlock",
     &UBoundLockAndUnlock, 0, 0},
};

std::string CaseName(const Case& c) {
    const char* group = c.group == Group::kService ? "service" : c.group == Group::kDebug ? "debug-off" : "array";
    std::string name = std::string(group) + "/" + c.name;
    if (c.peer != nullptr) name += "/" + std::string(c.peerName);
    return name;
}

// --- timing -------------------------------------------------------------------------------------

uint64_t Now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A batch of ours and one of the peer's by turns, one of each an iteration:
// on this shared machine, whose speed changes from one second to the next,
// both meet the machine as it is at that moment.
void TimeByTurns(benchmark::State& state, const Case& c) {
    std::vector<double> ours, peers;
    ours.reserve(1 << 16);
    peers.reserve(1 << 16);
    for (auto _ : state) {
        const uint64_t start = Now();
        c.ours(gWorld);
        const uint64_t between = Now();
        ours.push_back(static_cast<double>(between - start) / kBatch);
        fast::gHeld -= c.heldPerBatch;
        if (c.peer != nullptr) {
            const uint64_t again = Now();
            c.peer(gWorld);
            peers.push_back(static_cast<double>(Now() - again) / kBatch);
            fast::gHeld -= c.heldPerPeerBatch;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    const double oursNanos = bench::MedianOf(ours);
    state.counters["ours"] = oursNanos;
    if (c.peer != nullptr) {
        const double peerNanos = bench::MedianOf(peers);
        state.counters["peer"] = peerNanos;
        if (peerNanos > 0) state.counters["x"] = oursNanos / peerNanos;
        state.counters["extra"] = oursNanos - peerNanos;
    }
}

// --- the check ----------------------------------------------------------------------------------

int gDifferences = 0;

void Wrong(const std::string& what, const std::string& why) {
    ++gDifferences;
    std::printf("!!!!!!!! WRONG OUTPUT: %s: %s !!!!!!!!\n", what.c_str(), why.c_str());
}

void Expect(bool right, const std::string& what, const std::string& why) {
    if (!right) Wrong(what, why);
}

// The wrappers give what the host gave; the missing service is asked for on
// every call; the array elements go where they belong, by the path expected;
// the debug lines compute nothing while the log is off.
void Check(standin::Host& host) {
    const World& w = gWorld;
    int64_t value = 0;
    Expect(vrx::REALGetPropValueInteger(w.object, kProperty, &value) && value == 42, "REALGetPropValueInteger",
           "the wrapper does not give the host's 42");
    Expect(vrx::RuntimeUBound(w.integers) == kUpperBound, "RuntimeUBound", "the wrapper does not give the bound");
    Expect(vrx::RuntimeObjectIsa(w.object, w.classRef), "RuntimeObjectIsa", "the host's 2 is not true");
    bool flag = false;
    Expect(vrx::REALGetPropValueBool(w.object, kProperty, &flag) && flag, "REALGetPropValueBool",
           "the host's byte 2 is not true");
    const int64_t asksBefore = fast::gMissingAsks;
    MissingService(w);
    Expect(fast::gMissingAsks - asksBefore == kBatch, "the missing service",
           "asked " + std::to_string(fast::gMissingAsks - asksBefore) + " times in " + std::to_string(kBatch) +
               " calls; its name is asked again on every call");

    // the first element access runs the self test on the stand-in host's array
    Expect(vrx::ArrayData(w.integers) != nullptr, "the array layout self test",
           "it failed on the stand-in host: every case would take the service path");
    struct ArrayCheck {
        const char* name;
        vrx::HostArray array;
        bool direct;
    };
    for (const ArrayCheck& a : {ArrayCheck{"direct Integer", w.integers, true},
                                ArrayCheck{"service Integer", w.serviceIntegers, false}}) {
        const int64_t callsBefore = fast::gElementCalls;
        vrx::REALSetArrayValue(a.array, 5, int64_t{-77});
        int64_t read = 0;
        vrx::REALGetArrayValue(a.array, 5, &read);
        Expect(read == -77 && fast::FieldAt<int64_t>(fast::Elements(a.array), 5 * 8) == -77, a.name,
               "element 5 does not hold what was written");
        Expect((fast::gElementCalls == callsBefore) == a.direct, a.name,
               a.direct ? "the direct path called the host's element functions"
                        : "the service path did not call the host's element functions");
    }
    for (vrx::HostArray array : {w.doubles, w.serviceDoubles}) {
        vrx::REALSetArrayValue(array, 63, 2.5);
        double read = 0;
        vrx::REALGetArrayValue(array, 63, &read);
        Expect(read == 2.5, "Double elements", "element 63 does not hold what was written");
    }
    // each String element holds the string and its one reference
    for (vrx::HostArray array : {w.strings, w.serviceStrings}) {
        const int64_t held = fast::gHeld;
        vrx::REALSetArrayValue(array, 1, static_cast<vrx::HostString>(nullptr));
        Expect(fast::gHeld == held - 1, "String elements", "the replaced element's reference was not given back");
        vrx::REALSetArrayValue(array, 1, w.string);
        vrx::HostString read = nullptr;
        vrx::REALGetArrayValue(array, 1, &read);
        Expect(read == w.string && fast::gHeld == held + 1, "String elements",
               "the element or its references (one for the array, one for the reader) are not right");
        vrx::REALUnlockString(read);
    }

    Expect(!vrx::GetDebugging(), "the debug log", "it is on: the debug-off cases would write lines");
    host.ClearLogs();
    for (const Case& c : kCases) {
        if (c.group == Group::kDebug) c.ours(w);
    }
    Expect(gArgumentsComputed == 0, "the debug-off lines",
           std::to_string(gArgumentsComputed) + " arguments computed with the log off");
    Expect(host.TotalCallCount() == 0, "the debug-off lines", "they called the host with the log off");
}

// --- the table and the goals --------------------------------------------------------------------

constexpr double kWrapperTarget = 1.15;  // x the direct call
constexpr double kDebugOffTarget = 1.0;  // ns a line
constexpr double kArrayExtraTarget = 1.0;  // ns beyond the peer

void PrintTable(const bench::CounterReporter& reporter) {
    std::printf("\nns a call (median), side by side in one run\n");
    std::printf("%-44s %8s  %-26s %8s %7s %7s\n", "case", "ours", "peer", "peer", "x", "extra");
    for (const Case& c : kCases) {
        const std::string name = CaseName(c);
        const double ours = reporter.Median(name, "ours");
        if (ours <= 0) continue;
        if (c.peer == nullptr) {
            std::printf("%-44s %8.2f\n", (std::string(c.group == Group::kDebug ? "log off: " : "") + c.name).c_str(),
                        ours);
            continue;
        }
        std::printf("%-44s %8.2f  %-26s %8.2f %6.2fx %+7.2f\n", c.name, ours, c.peerName, reporter.Median(name, "peer"),
                    reporter.Median(name, "x"), reporter.Median(name, "extra"));
    }
    std::printf(
        "  direct: the same host function through a function pointer the compiler must load at each call\n"
        "  missing: a service the host lacks; the wrapper asks the host's resolver for its name at every call\n"
        "  log off: `if (DebugLogEnabled()) Writer(...)` as a call site writes it, arguments that cost to compute\n"
        "  arrays: direct path on arrays whose storage the library sees; service path through the host's\n"
        "          element functions; peers: the calls the range check and the reference rules cannot do without\n");
}

void PrintGoals(const bench::CounterReporter& reporter) {
    std::printf("\ngoals (ratios and differences of ours and its peer in this run)\n");
    int met = 0, missed = 0, unmeasured = 0;
    for (const Case& c : kCases) {
        const bool reported = c.group == Group::kArray && std::strstr(c.name, "service") != nullptr;
        const bool missing = std::strncmp(c.name, "missing", 7) == 0;
        const std::string name = CaseName(c);
        const double ours = reporter.Median(name, "ours");
        std::string what = c.group == Group::kDebug ? std::string("log off: ") + c.name
                           : c.group == Group::kArray ? std::string(c.name) + " - " + c.peerName
                                                      : std::string(c.name) + " wrapper / direct";
        if (missing) what = std::string(c.name);
        if (reported && !missing) continue;  // the service path is in the table
        std::printf("  %-54s ", what.c_str());
        if (ours <= 0) {
            std::printf("   -   not measured\n");
            ++unmeasured;
            continue;
        }
        double value = 0, target = 0;
        const char* unit = "";
        bool ok = true;
        switch (c.group) {
            case Group::kService:
                if (missing) {
                    std::printf("%6.2f ns a call (%.1fx a cached wrapper call), its name asked at every call"
                                "  (reported)\n",
                                ours, reporter.Median(name, "x"));
                    continue;
                }
                value = reporter.Median(name, "x"), target = kWrapperTarget, unit = "x";
                break;
            case Group::kDebug:
                value = ours, target = kDebugOffTarget, unit = " ns";
                ok = gArgumentsComputed == 0;
                break;
            case Group::kArray:
                value = reporter.Median(name, "extra"), target = kArrayExtraTarget, unit = " ns";
                break;
        }
        ok = ok && value <= target;
        std::printf("%6.2f%s  target <= %.2f%s%s  %s\n", value, unit, target, unit,
                    c.group == Group::kDebug ? ", nothing computed" : "", ok ? "met" : "NOT met");
        ok ? ++met : ++missed;
    }
    std::printf("goals: %d met, %d not met", met, missed);
    if (unmeasured > 0) std::printf(", %d not measured", unmeasured);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    standin::Host host;
    fast::gStandin = standin::Host::Resolver();
    vrx::SetHostResolver(reinterpret_cast<vrx::HostResolverFn>(&fast::Resolve));
    vrx::RefreshHostVersion();

    const standin::Value object = host.NewInstance("MemoryBlock");
    const standin::Value string = host.NewString("Short host text.", standin::kEncodingUTF8);
    gWorld.object = static_cast<vrx::HostObject>(object.handle);
    gWorld.classRef = vrx::pluginObjectType("MemoryBlock");
    gWorld.string = static_cast<vrx::HostString>(string.handle);
    gWorld.text = reinterpret_cast<vrx::HostText>(string.handle);  // never read: the log is off
    gWorld.integers = static_cast<vrx::HostArray>(fast::NewArray(kUpperBound, 8, true));
    gWorld.doubles = static_cast<vrx::HostArray>(fast::NewArray(kUpperBound, 8, true));
    gWorld.strings = static_cast<vrx::HostArray>(fast::NewArray(kUpperBound, 8, true));
    gWorld.serviceIntegers = static_cast<vrx::HostArray>(fast::NewArray(kUpperBound, 8, false));
    gWorld.serviceDoubles = static_cast<vrx::HostArray>(fast::NewArray(kUpperBound, 8, false));
    gWorld.serviceStrings = static_cast<vrx::HostArray>(fast::NewArray(kUpperBound, 8, false));
    // every String element holds the string, as the write cases leave it
    for (vrx::HostArray array : {gWorld.strings, gWorld.serviceStrings}) {
        for (int64_t i = 0; i <= kUpperBound; ++i) vrx::REALSetArrayValue(array, i, gWorld.string);
    }

    std::printf("check (each case once, before any timing):\n");
    Check(host);
    if (gDifferences == 0) std::printf("  every wrapper, element and line gives what the host gave\n");
    std::printf("\n");
    std::fflush(stdout);

    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(CaseName(c).c_str(), [&c](benchmark::State& state) { TimeByTurns(state, c); });
    }
    const int64_t heldBefore = fast::gHeld;
    bench::CounterReporter reporter({"ours", "peer", "x", "extra"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Expect(fast::gHeld == heldBefore, "the String cases",
           std::to_string(fast::gHeld - heldBefore) + " references more taken than given back");
    Expect(gArgumentsComputed == 0, "the debug-off lines while timed",
           std::to_string(gArgumentsComputed) + " arguments computed with the log off");
    PrintTable(reporter);
    PrintGoals(reporter);
    benchmark::Shutdown();

    for (vrx::HostArray array : {gWorld.strings, gWorld.serviceStrings}) {
        for (int64_t i = 0; i <= kUpperBound; ++i) {
            vrx::REALSetArrayValue(array, i, static_cast<vrx::HostString>(nullptr));
        }
    }
    host.Release(string);
    host.Release(object);
    const standin::LedgerReport ledger = host.Ledger();
    if (!ledger.Clean()) Wrong("the stand-in host's ledger", ledger.Describe());
    if (gDifferences > 0) {
        std::printf("\n!!!!!!!! %d WRONG OUTPUT(S) in the checks: these timings measure wrong results !!!!!!!!\n",
                    gDifferences);
        return 1;
    }
    return 0;
}
