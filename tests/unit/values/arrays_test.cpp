// arrays_test.cpp - host arrays against the stand-in host: the layout self
// test on both layouts and on foreign ones, both element paths for every
// element type at both ends of the range, the range and none-array rules,
// element references, and the Boolean and object particulars.
#include "values/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

namespace vrx {
namespace {

using Lines = std::vector<std::string>;

constexpr double kBefore2021 = 2020.02;
constexpr double kFrom2021 = 2021.0;

::testing::AssertionResult SameLines(const Lines& expected, const Lines& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "expected " << expected.size() << " line(s):";
    for (const std::string& line : expected) failure << "\n  [" << line << "]";
    failure << "\nwritten " << actual.size() << " line(s):";
    for (const std::string& line : actual) failure << "\n  [" << line << "]";
    return failure;
}

// Switching on writes a line of its own; keep it out of the test's output.
void SwitchLog(bool on) {
    test::CaptureDebuggerOutput([on] { SetDebugging(on); });
}

std::string TestArrayLine(double version) {
    char line[64];
    std::snprintf(line, sizeof line, "VRX Debug: TestArray %f", version);
    return line;
}

// --- a resolver that answers some names itself -------------------------------------
// Everything else comes from the stand-in host. Used where a test needs the
// host to misbehave in a way it has no switch for, or to look inside a run.

std::map<std::string, void*> gOverrides;

void* OverridingResolver(const char* name) {
    auto it = gOverrides.find(name);
    if (it != gOverrides.end()) return it->second;
    return standin::Host::Resolver()(name);
}

template <typename Fn>
Fn HostEntry(const char* name) {
    return reinterpret_cast<Fn>(standin::Host::Resolver()(name));
}

// The Integer get procedure, with one element answered wrong by one.
int64_t gFalsifiedIndex = -1;
using IntegerElementFn = int64_t (*)(HostArray, int64_t);
using ElementProcedureFn = void* (*)(HostArray);

int64_t FalsifiedElement(HostArray array, int64_t index) {
    auto real = reinterpret_cast<IntegerElementFn>(
        HostEntry<ElementProcedureFn>("PluginIntegerArrayGetProc")(array));
    return real(array, index) + (index == gFalsifiedIndex ? 1 : 0);
}
void* FalsifyingProcedure(HostArray) { return reinterpret_cast<void*>(&FalsifiedElement); }

// An upper bound no array can have.
int64_t LargestUBound(HostArray) { return INT64_MAX; }

class ArraysTest : public test::HostTest {
protected:
    void SetUp() override {
        test::HostTest::SetUp();
        StartHost(2024.01);
    }
    void TearDown() override {
        gOverrides.clear();
        gFalsifiedIndex = -1;
        SwitchLog(false);
        test::HostTest::TearDown();
    }

    // Starts a host of `version` laying out its arrays as `layout` says.
    void StartLayout(double version, standin::ArrayLayout layout = standin::ArrayLayout::Bound,
                     std::initializer_list<const char*> missing = {}) {
        standin::HostOptions options;
        options.version = version;
        options.arrayLayout = layout;
        for (const char* name : missing) options.missingServices.insert(name);
        Restart(options);
    }

    // A new host in place of the current one, whose ledger and findings are
    // checked first, as the fixture checks the last one.
    void Restart(const standin::HostOptions& options) {
        if (host_ != nullptr) {
            const auto ledger = host_->Ledger();
            EXPECT_TRUE(ledger.Clean()) << ledger.Describe();
            for (const auto& finding : host_->Findings()) ADD_FAILURE() << finding.ToString();
        }
        gOverrides.clear();
        StartHost(options);
    }

    // From now on the library asks OverridingResolver.
    void Override(const char* name, void* entry) {
        gOverrides[name] = entry;
        SetHostResolver(&OverridingResolver);
    }

    int64_t Calls(const char* name) const { return host_->CallCount(name); }

    // The calls of element procedures so far.
    int64_t ProcedureCalls() const {
        int64_t total = 0;
        for (const auto& [name, count] : host_->CallCounts()) {
            if (name.rfind("Plugin", 0) == 0 && name.find("Array") != std::string::npos) total += count;
        }
        return total;
    }

    // Lines written by `action` with the log on.
    Lines Logged(const std::function<void()>& action) {
        SwitchLog(true);
        Lines lines = test::CaptureDebuggerOutput(action);
        SwitchLog(false);
        return lines;
    }

    ::testing::AssertionResult RaisedOnce(const std::string& message) {
        const auto& raised = host_->Exceptions();
        if (raised.size() != 1) return ::testing::AssertionFailure() << raised.size() << " exceptions raised";
        if (raised[0].className != "OutOfBoundsException" || raised[0].message != message) {
            return ::testing::AssertionFailure() << raised[0].className << " \"" << raised[0].message << "\"";
        }
        host_->ClearLogs();
        return ::testing::AssertionSuccess();
    }
};

// --- the self test -------------------------------------------------------------------

TEST_F(ArraysTest, SelfTestPassesOnBothLayoutsOnceAndThenReadsInPlace) {
    for (double version : {kBefore2021, kFrom2021, 2024.01}) {
        SCOPED_TRACE(version);
        StartLayout(version);
        HostArray array = NewArray(ArrayElementType::kInteger, 3);
        ASSERT_NE(array, nullptr);
        PluginIntegerArraySetProc(array, 3, 77);
        // a run writes elements 0 and 9 and reads 0, 1 and 9 through the procedures
        auto procedureCalls = [&] {
            return std::make_pair(Calls("PluginIntegerArraySetProc"), Calls("PluginIntegerArrayGetProc"));
        };
        const auto before = procedureCalls();

        int64_t value = 0;
        EXPECT_TRUE(SameLines({TestArrayLine(version)}, Logged([&] { REALGetArrayValue(array, 3, &value); })));
        EXPECT_EQ(value, 77);
        EXPECT_EQ(procedureCalls(), std::make_pair(before.first + 2, before.second + 3));  // none for the read
        EXPECT_EQ(Calls("RuntimeArrayCreateSingleDimBoundedArray"), 2);

        // later accesses neither test again nor ask the host; asked for, the test runs again
        EXPECT_TRUE(SameLines({TestArrayLine(version)}, Logged([&] {
            REALSetArrayValue(array, 0, int64_t{-5});
            EXPECT_EQ(REALGetArrayInt(array, 0), -5);
            EXPECT_NE(ArrayData(array), nullptr);
            TestArray();
        })));
        EXPECT_EQ(procedureCalls(), std::make_pair(before.first + 4, before.second + 6));
        EXPECT_EQ(ArrayRefCount(array), 1);
        LockArray(array);
        EXPECT_EQ(ArrayRefCount(array), 2);
        UnlockArray(array);
        UnlockArray(array);
    }
}

// A self test that fails writes its opening line and the line of the failing
// check, nothing more; from then on the accessors give 0 or none, element
// accesses keep to the host's procedures, and the test is not run again.
struct SelfTestFailure {
    const char* name;
    standin::ArrayLayout layout;
    int64_t uboundOffBy;
    const char* missing;      // a service the host lacks, or none
    int64_t falsifiedIndex;   // the host's Integer get answers this element one too high; -1: none
    const char* line;
    const char* lineFrom2021; // when hosts from 2021 see another line
};

using Layout = standin::ArrayLayout;

const SelfTestFailure kSelfTestFailures[] = {
    // through the services
    {"no_array", Layout::Bound, 0, "RuntimeArrayCreateSingleDimBoundedArray", -1, "Failed to allocate array", nullptr},
    {"ubound_answer", Layout::Bound, 1, nullptr, -1, "ubound failed 1235", nullptr},
    {"elements_not_written", Layout::Bound, 0, "PluginIntegerArraySetProc", -1, "Index 0 failed 0", nullptr},
    {"element_0_read", Layout::Bound, 0, nullptr, 0, "Index 0 failed 12346", nullptr},
    {"element_1_read", Layout::Bound, 0, nullptr, 1, "Index 1 failed 1", nullptr},
    {"element_9_read", Layout::Bound, 0, nullptr, 9, "Index 9 failed 123457", nullptr},
    // in the array's memory
    {"ref_count", Layout::RefCountOff, 0, nullptr, -1, "refCount wrong 2", nullptr},
    {"dimension_count", Layout::DimensionsNotOne, 0, nullptr, -1, "DimensionCount wrong 2", nullptr},
    {"upper_bound_field", Layout::UpperBoundOff, 0, nullptr, -1, "ubound wrong 1235", nullptr},
    {"no_storage", Layout::NoStorage, 0, nullptr, -1, "data is nil", nullptr},
    {"stale_storage", Layout::StaleStorage, 0, nullptr, -1, "Index 0 failed 0", nullptr},
    {"wide_elements", Layout::WideElements, 0, nullptr, -1, "Index 9 failed 0", nullptr},
    // before 2021 the 32-bit bound at 76 is the upper half of the 64-bit word at 72;
    // from 2021 the 64-bit count at 64 takes in the 32-bit word at 68 (1234 << 32 | 1)
    {"other_generation", Layout::OtherGeneration, 0, nullptr, -1, "ubound wrong 0",
     "DimensionCount wrong 5299989643265"},
    // every field wrong: only the first check that fails is written
    {"foreign", Layout::Foreign, 0, nullptr, -1, "refCount wrong 0", nullptr},
};

TEST_F(ArraysTest, EachFailingCheckWritesItsLineAndTheHostProceduresServeFromThenOn) {
    for (double version : {kBefore2021, kFrom2021}) {
        for (const SelfTestFailure& c : kSelfTestFailures) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(version));
            standin::HostOptions options;
            options.version = version;
            options.arrayLayout = c.layout;
            options.uboundOffBy = c.uboundOffBy;
            if (c.missing != nullptr) options.missingServices.insert(c.missing);
            Restart(options);
            if (c.falsifiedIndex >= 0) {
                gFalsifiedIndex = c.falsifiedIndex;
                Override("PluginIntegerArrayGetProc", reinterpret_cast<void*>(&FalsifyingProcedure));
            }
            const char* line = version >= 2021.0 && c.lineFrom2021 != nullptr ? c.lineFrom2021 : c.line;
            EXPECT_TRUE(SameLines({TestArrayLine(version), std::string("VRX Debug: ") + line},
                                  Logged([&] { TestArray(); })));

            const standin::Value array = host_->NewArray(standin::kArrayInt64, 0);
            auto handle = static_cast<HostArray>(array.handle);
            ASSERT_NE(handle, nullptr);
            EXPECT_TRUE(SameLines({}, Logged([&] {
                EXPECT_EQ(ArrayData(handle), nullptr);
                EXPECT_EQ(ArrayRefCount(handle), 0);
                EXPECT_EQ(ArrayFirstDimensionWord(handle), 0);
                const int64_t gets = Calls("PluginIntegerArrayGetProc");
                int64_t value = 0;
                REALGetArrayValue(handle, 0, &value);
                EXPECT_EQ(Calls("PluginIntegerArrayGetProc"), gets + 1);
            })));  // no opening line: not run again
            host_->Release(array);
        }
    }
}

// While a run is under way the direct path is off, also after an earlier run
// passed, and it comes on only once the run has given its array back.
HostArray gProbe = nullptr;
bool gProbing = false;
std::vector<bool> gSeenUsable;

void ProbeUnlock(HostObject object) {
    if (gProbing) gSeenUsable.push_back(ArrayData(gProbe) != nullptr);
    HostEntry<void (*)(HostObject)>("REALUnlockObject")(object);
}
HostArray ProbeCreate(int32_t type, int64_t upperBound) {
    if (gProbing) gSeenUsable.push_back(ArrayData(gProbe) != nullptr);
    return HostEntry<HostArray (*)(int32_t, int64_t)>("RuntimeArrayCreateSingleDimBoundedArray")(type, upperBound);
}

TEST_F(ArraysTest, LayoutIsUsableOnlyOnceThePassingRunHasEnded) {
    for (double version : {kBefore2021, kFrom2021}) {
        SCOPED_TRACE(version);
        StartLayout(version);
        // before the library first asks for them
        Override("REALUnlockObject", reinterpret_cast<void*>(&ProbeUnlock));
        Override("RuntimeArrayCreateSingleDimBoundedArray", reinterpret_cast<void*>(&ProbeCreate));
        gProbe = NewArray(ArrayElementType::kInteger, 0);
        ASSERT_NE(gProbe, nullptr);
        gSeenUsable.clear();
        gProbing = true;
        TestArray();
        gProbing = false;
        EXPECT_NE(ArrayData(gProbe), nullptr);
        gProbing = true;
        TestArray();  // a second run: off from its start again
        gProbing = false;
        EXPECT_NE(ArrayData(gProbe), nullptr);
        // at the creation and at the unlock of each run's array
        EXPECT_EQ(gSeenUsable, (std::vector<bool>{false, false, false, false}));
        UnlockArray(gProbe);
        gProbe = nullptr;
    }
}


// --- the rules every element read and write shares ------------------------------------
// Each member is called with a result variable holding a mark; the row says
// whether the mark is still there.

const auto kStringMark = reinterpret_cast<HostString>(uintptr_t{0x5A5A50});
const auto kObjectMark = reinterpret_cast<HostObject>(uintptr_t{0x5A5A60});

struct MemberCase {
    const char* name;
    const char* label;                        // the member's family name in its log line
    bool (*call)(HostArray array, int64_t index);  // true while the result is untouched
};

#define VRX_GET_ROW(kind, Type, read, mark) \
    {"get_" kind, "REALGetArrayValue", [](HostArray a, int64_t i) { Type r = mark; read(a, i, &r); return r == mark; }}
#define VRX_SET_ROW(kind, value) \
    {"set_" kind, "REALSetArrayValue", [](HostArray a, int64_t i) { REALSetArrayValue(a, i, value); return true; }}

const MemberCase kMembers[] = {
    VRX_GET_ROW("Boolean", bool, REALGetArrayValue, true),
    VRX_GET_ROW("Int16", int16_t, REALGetArrayValue, int16_t{-7}),
    VRX_GET_ROW("UInt16", uint16_t, REALGetArrayValue, uint16_t{7}),
    VRX_GET_ROW("Int32", int32_t, REALGetArrayValue, -7),
    VRX_GET_ROW("UInt32", uint32_t, REALGetArrayValue, 7u),
    VRX_GET_ROW("Color", uint32_t, REALGetArrayValueColor, 0xFF8000u),
    VRX_GET_ROW("Integer", int64_t, REALGetArrayValue, int64_t{-7}),
    VRX_GET_ROW("Int64", int64_t, REALGetArrayValueInt64, int64_t{-7}),
    VRX_GET_ROW("Currency", int64_t, REALGetArrayValueCurrency, int64_t{70000}),
    VRX_GET_ROW("UInt64", uint64_t, REALGetArrayValue, uint64_t{7}),
    VRX_GET_ROW("Single", float, REALGetArrayValue, 0.5f),
    VRX_GET_ROW("Double", double, REALGetArrayValue, 0.25),
    VRX_GET_ROW("String", HostString, REALGetArrayValue, kStringMark),
    VRX_GET_ROW("Object", HostObject, REALGetArrayValue, kObjectMark),
    VRX_SET_ROW("Boolean", true),
    VRX_SET_ROW("Int8", int8_t{-7}),
    VRX_SET_ROW("UInt8", uint8_t{7}),
    VRX_SET_ROW("Int16", int16_t{-7}),
    VRX_SET_ROW("UInt16", uint16_t{7}),
    VRX_SET_ROW("Int32", int32_t{-7}),
    VRX_SET_ROW("UInt32", uint32_t{7}),
    VRX_SET_ROW("Integer", int64_t{-7}),
    {"set_Int64", "REALSetArrayValue", [](HostArray a, int64_t i) { REALSetArrayValueInt64(a, i, -7); return true; }},
    VRX_SET_ROW("UInt64", uint64_t{7}),
    VRX_SET_ROW("Single", 0.5f),
    VRX_SET_ROW("Double", 0.25),
    VRX_SET_ROW("String", kStringMark),
    VRX_SET_ROW("Object", kObjectMark),
    {"int", "REALGetArrayInt", [](HostArray a, int64_t i) { return REALGetArrayInt(a, i) == 0; }},
    {"string", "REALGetArrayString", [](HostArray a, int64_t i) { return REALGetArrayString(a, i) == nullptr; }},
    {"object", "REALGetArrayObject", [](HostArray a, int64_t i) { return REALGetArrayObject(a, i) == nullptr; }},
};

#undef VRX_GET_ROW
#undef VRX_SET_ROW

TEST_F(ArraysTest, NoneArraysAreLoggedWithTheMembersLabelAndNothingElse) {
    for (bool logOn : {false, true}) {
        for (const MemberCase& c : kMembers) {
            SCOPED_TRACE(std::string(c.name) + (logOn ? " (log on)" : " (log off)"));
            const int64_t calls = host_->TotalCallCount();
            bool untouched = false;
            SwitchLog(logOn);
            const Lines lines = test::CaptureDebuggerOutput([&] { untouched = c.call(nullptr, 0); });
            SwitchLog(false);
            EXPECT_TRUE(untouched);
            EXPECT_TRUE(SameLines(logOn ? Lines{std::string("VRX Debug: ") + c.label + " Array is nil"} : Lines{},
                                  lines));
            EXPECT_EQ(host_->TotalCallCount(), calls);  // no bound asked, no test run, nothing raised
        }
    }
    const int64_t calls = host_->TotalCallCount();
    EXPECT_EQ(ArrayUBound(nullptr), -1);
    ArrayAppend(nullptr, int64_t{1});
    ArrayInsert(nullptr, 0, int64_t{1});
    LockArray(nullptr);
    UnlockArray(nullptr);
    HostArray none = nullptr;
    ReleaseArray(&none);
    ReleaseArray(nullptr);
    EXPECT_EQ(host_->TotalCallCount(), calls);
}

struct RangeCase {
    const char* name;
    int64_t upperBound;
    int64_t index;
    const char* message;
    bool boundUnknown;  // the host lacks "RuntimeUBound": the array counts as empty
};

const RangeCase kRanges[] = {
    {"below", 2, -1, "The parameter index  is too small. Range is 0 to 2, but value is -1.", false},
    {"above", 2, 3, "The parameter index  is too big. Range is 0 to 2, but value is 3.", false},
    {"far_below", 2, INT64_MIN,
     "The parameter index  is too small. Range is 0 to 2, but value is -9223372036854775808.", false},
    {"empty_array", -1, 0, "The parameter index  is too big. Range is 0 to -1, but value is 0.", false},
    {"bound_unknown_empty", -1, 0, "The parameter index  is too big. Range is 0 to -1, but value is 0.", true},
    {"bound_unknown_first", 2, 0, "The parameter index  is too big. Range is 0 to -1, but value is 0.", true},
    {"bound_unknown_below", 2, -1, "The parameter index  is too small. Range is 0 to -1, but value is -1.", true},
};

TEST_F(ArraysTest, IndexesOutsideTheBoundsAreRaisedByEveryMemberOnEitherPath) {
    for (bool foreign : {false, true}) {
        for (const RangeCase& r : kRanges) {
            StartLayout(2024.01, foreign ? Layout::Foreign : Layout::Bound,
                        r.boundUnknown ? std::initializer_list<const char*>{"RuntimeUBound"}
                                       : std::initializer_list<const char*>{});
            HostArray array = NewArray(ArrayElementType::kInteger, r.upperBound);
            ASSERT_NE(array, nullptr);
            host_->ClearLogs();
            for (const MemberCase& c : kMembers) {
                SCOPED_TRACE(std::string(r.name) + " " + c.name + (foreign ? " (foreign layout)" : ""));
                const int64_t procedures = ProcedureCalls();
                bool untouched = false;
                EXPECT_TRUE(SameLines({}, Logged([&] { untouched = c.call(array, r.index); })));
                EXPECT_TRUE(untouched);
                EXPECT_EQ(ProcedureCalls(), procedures);
                EXPECT_EQ(Calls("RuntimeArrayCreateSingleDimBoundedArray"), 0);  // no test run either
                EXPECT_TRUE(RaisedOnce(r.message));  // clears the counts
            }
            UnlockArray(array);
            host_->ClearLogs();
        }
    }
}

// A host without "RuntimeUBound" cannot say where the end is: an append adds
// nothing, raises nothing and says why, with the log on or off. An insert,
// whose index is the caller's, still goes to the host.
struct AppendCase {
    const char* name;
    int32_t code;
    void (*append)(HostArray array);
};

const AppendCase kAppends[] = {
    {"Boolean", standin::kArrayBoolean, [](HostArray a) { ArrayAppend(a, true); }},
    {"Int8", standin::kArrayInt8, [](HostArray a) { ArrayAppend(a, int8_t{-1}); }},
    {"UInt8", standin::kArrayUInt8, [](HostArray a) { ArrayAppend(a, uint8_t{1}); }},
    {"Int16", standin::kArrayInt16, [](HostArray a) { ArrayAppend(a, int16_t{-1}); }},
    {"UInt16", standin::kArrayUInt16, [](HostArray a) { ArrayAppend(a, uint16_t{1}); }},
    {"Int32", standin::kArrayInt32, [](HostArray a) { ArrayAppend(a, int32_t{-1}); }},
    {"UInt32", standin::kArrayUInt32, [](HostArray a) { ArrayAppend(a, uint32_t{1}); }},
    {"Color", standin::kArrayColor, [](HostArray a) { ArrayAppendColor(a, 0xFF8000u); }},
    {"Integer", standin::kArrayInt64, [](HostArray a) { ArrayAppend(a, int64_t{-1}); }},
    {"Int64", standin::kArrayInt64, [](HostArray a) { ArrayAppendInt64(a, -1); }},
    {"Currency", standin::kArrayCurrency, [](HostArray a) { ArrayAppendCurrency(a, 10000); }},
    {"UInt64", standin::kArrayUInt64, [](HostArray a) { ArrayAppend(a, uint64_t{1}); }},
    {"Single", standin::kArraySingle, [](HostArray a) { ArrayAppend(a, 0.5f); }},
    {"Double", standin::kArrayDouble, [](HostArray a) { ArrayAppend(a, 0.25); }},
    {"String", standin::kArrayString, [](HostArray a) { ArrayAppend(a, HostString{nullptr}); }},
    {"Object", standin::kArrayObject, [](HostArray a) { ArrayAppend(a, HostObject{nullptr}); }},
};

TEST_F(ArraysTest, AppendsWithoutTheHostsUpperBoundAddNothingAndSayWhy) {
    StartLayout(2024.01, Layout::Bound, {"RuntimeUBound"});
    const Lines why = {"VRX Debug: Error: ArrayAppend appends nothing: the host gives no upper bound (no RuntimeUBound)"};
    for (int64_t upperBound : {int64_t{-1}, int64_t{1}}) {
        for (bool logOn : {false, true}) {
            for (const AppendCase& c : kAppends) {
                SCOPED_TRACE(std::string(c.name) + " upper bound " + std::to_string(upperBound) +
                             (logOn ? " (log on)" : " (log off)"));
                const standin::Value made = host_->NewArray(c.code, upperBound);
                auto array = static_cast<HostArray>(made.handle);
                ASSERT_NE(array, nullptr);
                host_->ClearLogs();
                SwitchLog(logOn);
                const Lines lines = test::CaptureDebuggerOutput([&] { c.append(array); });
                SwitchLog(false);
                EXPECT_TRUE(SameLines(why, lines));
                EXPECT_EQ(ProcedureCalls(), 0);
                EXPECT_TRUE(host_->Exceptions().empty());
                int64_t upper = -2;
                ASSERT_TRUE(host_->ArrayUpperBound(array, &upper));
                EXPECT_EQ(upper, upperBound);
                host_->Release(made);
            }
        }
    }
    HostArray array = NewArray(ArrayElementType::kInteger, -1);
    ASSERT_NE(array, nullptr);
    ArrayInsert(array, 0, int64_t{7});
    standin::Value element;
    ASSERT_TRUE(host_->ArrayElement(array, 0, &element));
    EXPECT_EQ(element.integer, 7);
    UnlockArray(array);
}

// A host answering an upper bound of INT64_MAX: the range's end cannot be one
// more, and nothing can be appended behind it.
TEST_F(ArraysTest, LargestUpperBoundNeitherOverflowsNorAppends) {
    HostArray array = NewArray(ArrayElementType::kInteger, 0);
    ASSERT_NE(array, nullptr);
    Override("RuntimeUBound", reinterpret_cast<void*>(&LargestUBound));
    int64_t value = 3;
    REALGetArrayValue(array, -1, &value);
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(RaisedOnce("The parameter index  is too small. Range is 0 to 9223372036854775806, but value is -1."));
    ArrayAppend(array, int64_t{1});
    EXPECT_EQ(Calls("PluginIntegerArrayInsertProc"), 0);
    EXPECT_EQ(ArrayUBound(array), INT64_MAX);
    UnlockArray(array);
}


// --- every element type, on both paths, at both ends of the range ----------------------
// The library writes elements 0 and the upper bound and the host's memory must
// hold exactly those bytes; the host's procedures write them and the library
// must read them back. On the bound layouts the library does so in place,
// without a procedure; on a foreign one it calls the kind's procedures.

template <typename T>
struct Kind {
    int32_t code;                                     // host type code
    bool libraryMakes;                                // NewArray has the code (Color and Currency: the host's own)
    T low, high;                                      // for element 0 and the upper bound
    void (*get)(HostArray, int64_t, T*) noexcept;     // the library's read, or none
    void (*set)(HostArray, int64_t, T) noexcept;      // the library's write, or none
    void (*append)(HostArray, T) noexcept;
    void (*insert)(HostArray, int64_t, T) noexcept;
    void (*hostSet)(HostArray, int64_t, T) noexcept;  // the host's procedure, called straight
    const char* getProcedure;
    const char* setProcedure;                         // the one the library's write calls
    const char* insertProcedure;
};

template <typename T>
std::string Bytes(std::initializer_list<T> values) {
    std::string bytes;
    for (T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

class ElementPathsTest : public ArraysTest {
public:
    template <typename T>
    void RunKind(const Kind<T>& k, bool direct) {
        TestArray();
        HostArray array = MakeArray(k, 2);
        ASSERT_NE(array, nullptr);
        standin::ArrayInfo info;
        ASSERT_TRUE(host_->InspectArray(array, &info));
        EXPECT_EQ(info.elementType, k.code);
        EXPECT_EQ(ArrayUBound(array), 2);

        if (k.set != nullptr) {
            const int64_t procedures = ProcedureCalls(), sets = Calls(k.setProcedure);
            k.set(array, 0, k.low);
            k.set(array, 2, k.high);
            EXPECT_EQ(ElementBytes(array), Bytes<T>({k.low, T{}, k.high}));
            if (direct) EXPECT_EQ(ProcedureCalls(), procedures);
            else EXPECT_EQ(Calls(k.setProcedure), sets + 2);
        }
        if (k.get != nullptr) {
            k.hostSet(array, 0, k.high);
            k.hostSet(array, 2, k.low);
            const int64_t procedures = ProcedureCalls(), gets = Calls(k.getProcedure);
            T first{}, middle = k.high, last{};
            k.get(array, 0, &first);
            k.get(array, 1, &middle);
            k.get(array, 2, &last);
            EXPECT_EQ(Bytes<T>({first, middle, last}), Bytes<T>({k.high, T{}, k.low}));
            if (direct) EXPECT_EQ(ProcedureCalls(), procedures);
            else EXPECT_EQ(Calls(k.getProcedure), gets + 3);
        }
        Release(k, array);

        // appending and inserting always go through the host's procedure
        array = MakeArray(k, -1);
        ASSERT_NE(array, nullptr);
        const int64_t inserts = Calls(k.insertProcedure);
        k.append(array, k.low);
        k.append(array, k.high);
        k.insert(array, 1, T{});
        EXPECT_EQ(Calls(k.insertProcedure), inserts + 3);
        EXPECT_EQ(ArrayUBound(array), 2);
        EXPECT_EQ(ElementBytes(array), Bytes<T>({k.low, T{}, k.high}));
        Release(k, array);
    }

private:
    template <typename T>
    HostArray MakeArray(const Kind<T>& k, int64_t upperBound) {
        if (k.libraryMakes) return NewArray(static_cast<ArrayElementType>(k.code), upperBound);
        return static_cast<HostArray>(host_->NewArray(k.code, upperBound).handle);
    }
    template <typename T>
    void Release(const Kind<T>& k, HostArray array) {
        if (k.libraryMakes) UnlockArray(array);
        else host_->Release(standin::Value::Object(array));
    }
    std::string ElementBytes(HostArray array) {
        standin::ArrayInfo info;
        return host_->InspectArray(array, &info) ? info.bytes : "(no array)";
    }
};

#define VRX_PROCEDURES(kind) "Plugin" #kind "ArrayGetProc", "Plugin" #kind "ArraySetProc", "Plugin" #kind "ArrayInsertProc"

struct KindCase {
    const char* name;
    void (*run)(ElementPathsTest& test, bool direct);
};

const KindCase kKinds[] = {
    {"Boolean", [](ElementPathsTest& t, bool d) {
         t.RunKind<bool>({standin::kArrayBoolean, true, true, true, &REALGetArrayValue, &REALSetArrayValue,
                          &ArrayAppend, &ArrayInsert, &PluginBooleanArraySetProc, "PluginBooleanArrayGetProc",
                          "PluginInt8ArraySetProc", "PluginBooleanArrayInsertProc"}, d);
     }},
    {"Int8", [](ElementPathsTest& t, bool d) {
         t.RunKind<int8_t>({standin::kArrayInt8, true, INT8_MIN, INT8_MAX, nullptr, &REALSetArrayValue,
                            &ArrayAppend, &ArrayInsert, &PluginInt8ArraySetProc, VRX_PROCEDURES(Int8)}, d);
     }},
    {"UInt8", [](ElementPathsTest& t, bool d) {
         t.RunKind<uint8_t>({standin::kArrayUInt8, true, 1, UINT8_MAX, nullptr, &REALSetArrayValue,
                             &ArrayAppend, &ArrayInsert, &PluginUInt8ArraySetProc, VRX_PROCEDURES(UInt8)}, d);
     }},
    {"Int16", [](ElementPathsTest& t, bool d) {
         t.RunKind<int16_t>({standin::kArrayInt16, true, INT16_MIN, INT16_MAX, &REALGetArrayValue,
                             &REALSetArrayValue, &ArrayAppend, &ArrayInsert, &PluginInt16ArraySetProc,
                             VRX_PROCEDURES(Int16)}, d);
     }},
    {"UInt16", [](ElementPathsTest& t, bool d) {
         t.RunKind<uint16_t>({standin::kArrayUInt16, true, 1, UINT16_MAX, &REALGetArrayValue, &REALSetArrayValue,
                              &ArrayAppend, &ArrayInsert, &PluginUInt16ArraySetProc, VRX_PROCEDURES(UInt16)}, d);
     }},
    {"Int32", [](ElementPathsTest& t, bool d) {
         t.RunKind<int32_t>({standin::kArrayInt32, true, INT32_MIN, INT32_MAX, &REALGetArrayValue,
                             &REALSetArrayValue, &ArrayAppend, &ArrayInsert, &PluginInt32ArraySetProc,
                             VRX_PROCEDURES(Int32)}, d);
     }},
    {"UInt32", [](ElementPathsTest& t, bool d) {
         t.RunKind<uint32_t>({standin::kArrayUInt32, true, 1, UINT32_MAX, &REALGetArrayValue, &REALSetArrayValue,
                              &ArrayAppend, &ArrayInsert, &PluginUInt32ArraySetProc, VRX_PROCEDURES(UInt32)}, d);
     }},
    {"Color", [](ElementPathsTest& t, bool d) {
         t.RunKind<uint32_t>({standin::kArrayColor, false, 0x00FF8000u, UINT32_MAX, &REALGetArrayValueColor,
                              nullptr, &ArrayAppendColor, &ArrayInsertColor, &PluginColorArraySetProc,
                              VRX_PROCEDURES(Color)}, d);
     }},
    {"Integer", [](ElementPathsTest& t, bool d) {
         t.RunKind<int64_t>({standin::kArrayInt64, true, INT64_MIN, INT64_MAX, &REALGetArrayValue,
                             &REALSetArrayValue, &ArrayAppend, &ArrayInsert, &PluginIntegerArraySetProc,
                             VRX_PROCEDURES(Integer)}, d);
     }},
    {"Int64", [](ElementPathsTest& t, bool d) {
         t.RunKind<int64_t>({standin::kArrayInt64, true, INT64_MIN, INT64_MAX, &REALGetArrayValueInt64,
                             &REALSetArrayValueInt64, &ArrayAppendInt64, &ArrayInsertInt64,
                             &PluginInt64ArraySetProc, VRX_PROCEDURES(Int64)}, d);
     }},
    {"Currency", [](ElementPathsTest& t, bool d) {
         t.RunKind<int64_t>({standin::kArrayCurrency, false, -922337203685477, INT64_MAX,
                             &REALGetArrayValueCurrency, nullptr, &ArrayAppendCurrency, &ArrayInsertCurrency,
                             &PluginCurrencyArraySetProc, VRX_PROCEDURES(Currency)}, d);
     }},
    {"UInt64", [](ElementPathsTest& t, bool d) {
         t.RunKind<uint64_t>({standin::kArrayUInt64, true, 1, UINT64_MAX, &REALGetArrayValue, &REALSetArrayValue,
                              &ArrayAppend, &ArrayInsert, &PluginUInt64ArraySetProc, VRX_PROCEDURES(UInt64)}, d);
     }},
    {"Single", [](ElementPathsTest& t, bool d) {
         t.RunKind<float>({standin::kArraySingle, true, -FLT_MAX, FLT_MIN, &REALGetArrayValue, &REALSetArrayValue,
                           &ArrayAppend, &ArrayInsert, &PluginSingleArraySetProc, VRX_PROCEDURES(Single)}, d);
     }},
    {"Double", [](ElementPathsTest& t, bool d) {
         t.RunKind<double>({standin::kArrayDouble, true, -DBL_MAX, 0.1, &REALGetArrayValue, &REALSetArrayValue,
                            &ArrayAppend, &ArrayInsert, &PluginDoubleArraySetProc, VRX_PROCEDURES(Double)}, d);
     }},
};

#undef VRX_PROCEDURES

struct PathCase {
    const char* name;
    double version;
    standin::ArrayLayout layout;
    bool direct;
};

const PathCase kPaths[] = {
    {"direct_before_2021", kBefore2021, standin::ArrayLayout::Bound, true},
    {"direct_from_2021", kFrom2021, standin::ArrayLayout::Bound, true},
    {"service_foreign", 2024.01, standin::ArrayLayout::Foreign, false},
    {"service_before_2021_stale", kBefore2021, standin::ArrayLayout::StaleStorage, false},
};

TEST_F(ElementPathsTest, BothPathsAgreeOnEveryElementType) {
    for (const PathCase& p : kPaths) {
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(std::string(p.name) + " " + k.name);
            StartLayout(p.version, p.layout);
            k.run(*this, p.direct);
        }
    }
}


// --- String and object elements: references ------------------------------------------
// Whatever the path, an element read hands the caller a reference of its own,
// and a write leaves the references exactly as the array's one per element:
// storing the handle an element already holds keeps it alive and its count
// unchanged. The fixture's ledger check sees what the plugin still holds.

template <typename Handle>
struct HandleKind {
    int32_t code;
    Handle (*make)(standin::Host& host);                   // held by the host
    Handle (*read)(HostArray, int64_t) noexcept;          // REALGetArrayString or REALGetArrayObject
    void (*giveBack)(Handle) noexcept;
};

class ElementReferencesTest : public ArraysTest {
public:
    template <typename Handle>
    void Run(const HandleKind<Handle>& k) {
        const Handle one = k.make(*host_);
        const Handle two = k.make(*host_);
        auto count = [&](Handle h) { return host_->RefCount(h); };
        HostArray array = NewArray(static_cast<ArrayElementType>(k.code), 1);
        ASSERT_NE(array, nullptr);

        REALSetArrayValue(array, 0, one);
        EXPECT_EQ(count(one), 2);  // the host's and the array's
        host_->Release(standin::Value::Object(one));
        EXPECT_EQ(count(one), 1);  // the array's alone
        REALSetArrayValue(array, 0, one);  // over itself: it stays alive
        EXPECT_EQ(count(one), 1);

        Handle read = nullptr;
        REALGetArrayValue(array, 0, &read);
        EXPECT_EQ(read, one);
        EXPECT_EQ(count(one), 2);
        k.giveBack(read);
        read = k.read(array, 0);
        EXPECT_EQ(read, one);
        EXPECT_EQ(count(one), 2);
        k.giveBack(read);

        // an element never written is none, and none takes no reference
        read = one;
        REALGetArrayValue(array, 1, &read);
        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(k.read(array, 1), nullptr);

        REALSetArrayValue(array, 1, two);
        REALSetArrayValue(array, 0, two);  // gives back the array's reference on `one`, its last
        EXPECT_EQ(count(two), 3);
        REALSetArrayValue(array, 1, Handle{});
        EXPECT_EQ(count(two), 2);
        standin::Value element;
        ASSERT_TRUE(host_->ArrayElement(array, 1, &element));
        EXPECT_EQ(element.handle, nullptr);

        ArrayAppend(array, two);
        ArrayInsert(array, 0, two);
        EXPECT_EQ(count(two), 4);
        EXPECT_EQ(ArrayUBound(array), 3);

        UnlockArray(array);  // the array's references go with it
        EXPECT_EQ(count(two), 1);
        host_->Release(standin::Value::Object(two));
    }
};

HostString MakeString(standin::Host& host) {
    return static_cast<HostString>(host.NewString("element", standin::kEncodingUTF8).handle);
}
HostObject MakeObject(standin::Host& host) {
    return static_cast<HostObject>(host.NewInstance("RuntimeException").handle);
}
void GiveBackString(HostString s) noexcept { REALUnlockString(s); }
void GiveBackObject(HostObject o) noexcept { REALUnlockObject(o); }

TEST_F(ElementReferencesTest, ReadsHandTheCallerAReferenceAndWritesKeepTheArraysOwn) {
    for (const PathCase& p : kPaths) {
        SCOPED_TRACE(p.name);
        {
            SCOPED_TRACE("String");
            StartLayout(p.version, p.layout);
            Run<HostString>({standin::kArrayString, &MakeString, &REALGetArrayString, &GiveBackString});
        }
        {
            SCOPED_TRACE("object");
            StartLayout(p.version, p.layout);
            Run<HostObject>({standin::kArrayObject, &MakeObject, &REALGetArrayObject, &GiveBackObject});
        }
    }
}

// On a host without the lock for the elements' handles ("REALLockString",
// "REALLockObject") the direct path cannot take the reference a read hands
// out or a write keeps: those accesses go to the host's procedures, which
// take them, and the references come out as on any other host. The direct
// path stays on for everything else.
TEST_F(ElementReferencesTest, WithoutTheHostsLockHandleElementsGoThroughItsProcedures) {
    for (double version : {kBefore2021, kFrom2021}) {
        SCOPED_TRACE(version);
        {
            SCOPED_TRACE("String");
            StartLayout(version, Layout::Bound, {"REALLockString"});
            TestArray();
            HostArray numbers = NewArray(ArrayElementType::kInteger, 0);
            EXPECT_NE(ArrayData(numbers), nullptr);
            UnlockArray(numbers);
            Run<HostString>({standin::kArrayString, &MakeString, &REALGetArrayString, &GiveBackString});
            EXPECT_GT(Calls("PluginStringArraySetProc"), 0);
            EXPECT_GT(Calls("PluginStringArrayGetProc"), 0);
            EXPECT_GT(Calls("RuntimeDirectReadStringArray"), 0);
        }
        {
            SCOPED_TRACE("object");
            StartLayout(version, Layout::Bound, {"REALLockObject"});
            TestArray();
            Run<HostObject>({standin::kArrayObject, &MakeObject, &REALGetArrayObject, &GiveBackObject});
            EXPECT_GT(Calls("PluginObjectArraySetProc"), 0);
            EXPECT_GT(Calls("PluginObjectArrayGetProc"), 0);
            EXPECT_GT(Calls("RuntimeDirectReadObjectArray"), 0);
        }
    }
}

// Whichever path serves it, one access makes one range check and asks the
// host for each service it needs once: on a host whose layout is proved, on
// one whose layout failed the test, and where the direct path is tried and
// given up (a String element, and no "REALLockString" to take its reference).
enum class Access { kReadInteger, kWriteString, kReadString };

struct OneAccessCase {
    const char* name;
    standin::ArrayLayout layout;
    bool lockMissing;       // the host lacks "REALLockString"
    Access access;          // on element 2
    const char* procedure;  // the element procedure it calls, or none (the direct path)
    int64_t lockAsked;      // how often the access asks the host for "REALLockString" once it is bound
};

const OneAccessCase kOneAccess[] = {
    {"proved_read", standin::ArrayLayout::Bound, false, Access::kReadInteger, nullptr, 0},
    {"proved_string_write", standin::ArrayLayout::Bound, false, Access::kWriteString, nullptr, 0},
    {"proved_string_read", standin::ArrayLayout::Bound, false, Access::kReadString, nullptr, 0},
    {"foreign_read", standin::ArrayLayout::Foreign, false, Access::kReadInteger, "PluginIntegerArrayGetProc", 0},
    {"no_lock_string_write", standin::ArrayLayout::Bound, true, Access::kWriteString, "PluginStringArraySetProc", 1},
    {"no_lock_string_read", standin::ArrayLayout::Bound, true, Access::kReadString, "PluginStringArrayGetProc", 1},
};

TEST_F(ArraysTest, OneAccessChecksTheRangeOnceAndAsksForEachServiceOnce) {
    for (const OneAccessCase& c : kOneAccess) {
        SCOPED_TRACE(c.name);
        if (c.lockMissing) {
            StartLayout(2024.01, c.layout, {"REALLockString"});
        } else {
            StartLayout(2024.01, c.layout);
        }
        TestArray();
        const bool strings = c.access != Access::kReadInteger;
        const standin::Value array = host_->NewArray(strings ? standin::kArrayString : standin::kArrayInt64, 3);
        const standin::Value text = host_->NewString("text", standin::kEncodingUTF8);
        const auto handle = static_cast<HostArray>(array.handle);
        const auto string = static_cast<HostString>(text.handle);
        if (c.access == Access::kReadString) REALSetArrayValue(handle, 2, string);
        const auto lockAsked = [&] {
            const auto& names = host_->RequestedNames();
            return std::count(names.begin(), names.end(), std::string("REALLockString"));
        };
        (void)TryLockString(nullptr);  // binds the lock where the host has it; takes nothing
        const int64_t askedBefore = lockAsked();
        host_->ClearLogs();
        switch (c.access) {
            case Access::kReadInteger: {
                int64_t element = -1;
                REALGetArrayValue(handle, 2, &element);
                EXPECT_EQ(element, 0);
                break;
            }
            case Access::kWriteString: REALSetArrayValue(handle, 2, string); break;
            case Access::kReadString: {
                HostString element = nullptr;
                REALGetArrayValue(handle, 2, &element);
                EXPECT_EQ(element, string);
                if (element != nullptr) REALUnlockString(element);
                break;
            }
        }
        EXPECT_EQ(Calls("RuntimeUBound"), 1);
        if (c.procedure != nullptr) {
            EXPECT_EQ(Calls(c.procedure), 1);
        } else {
            EXPECT_EQ(ProcedureCalls(), 0);
        }
        EXPECT_EQ(lockAsked() - askedBefore, c.lockAsked);
        host_->Release(text);
        host_->Release(array);
    }
}

// --- what a read leaves in its result ---------------------------------------------------
// Boolean results are always 1 or 0, from the element's byte or, when the host
// gives nothing, from the result's own byte. An object result the host gives
// nothing for is none. Other results keep their content.

struct BooleanCase {
    const char* name;
    Layout layout;
    bool noProcedure;        // the host lacks "PluginBooleanArrayGetProc"
    uint8_t element;         // the byte the host stores in element 0
    uint8_t before, after;   // the result's byte
};

const BooleanCase kBooleans[] = {
    {"direct_byte_2", Layout::Bound, false, 2, 0x00, 1},
    {"direct_byte_0", Layout::Bound, false, 0, 0xFF, 0},
    {"service_byte_2", Layout::Foreign, false, 2, 0x00, 1},
    {"service_byte_0", Layout::Foreign, false, 0, 0x02, 0},
    {"no_procedure_from_0", Layout::Foreign, true, 1, 0x00, 0},
    {"no_procedure_from_1", Layout::Foreign, true, 0, 0x01, 1},
    {"no_procedure_from_2", Layout::Foreign, true, 0, 0x02, 1},
    {"no_procedure_from_FF", Layout::Foreign, true, 0, 0xFF, 1},
};

TEST_F(ArraysTest, BooleanResultsAreOneOrZero) {
    for (double version : {kBefore2021, kFrom2021}) {
        for (const BooleanCase& c : kBooleans) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(version));
            standin::HostOptions options;
            options.version = version;
            options.arrayLayout = c.layout;
            if (c.noProcedure) options.missingServices.insert("PluginBooleanArrayGetProc");
            Restart(options);
            HostArray array = NewArray(ArrayElementType::kBoolean, 0);
            ASSERT_NE(array, nullptr);
            ASSERT_TRUE(host_->SetArrayElement(array, 0, standin::Value::Integer(c.element)));
            bool result;
            std::memcpy(&result, &c.before, 1);
            REALGetArrayValue(array, 0, &result);
            uint8_t after = 0xAA;
            std::memcpy(&after, &result, 1);
            EXPECT_EQ(after, c.after);
            UnlockArray(array);
        }
    }
}

TEST_F(ArraysTest, BooleanWritesGoThroughTheInt8ProcedureAsOneOrZero) {
    for (Layout layout : {Layout::Bound, Layout::Foreign}) {
        SCOPED_TRACE(layout == Layout::Bound ? "direct" : "service");
        StartLayout(2024.01, layout, {"PluginBooleanArraySetProc"});
        HostArray array = NewArray(ArrayElementType::kBoolean, 1);
        ASSERT_NE(array, nullptr);
        REALSetArrayValue(array, 0, true);
        REALSetArrayValue(array, 1, true);
        REALSetArrayValue(array, 1, false);
        standin::ArrayInfo info;
        ASSERT_TRUE(host_->InspectArray(array, &info));
        EXPECT_EQ(info.bytes, std::string("\x01\x00", 2));
        EXPECT_EQ(Calls("PluginInt8ArraySetProc"), layout == Layout::Bound ? 0 : 3);
        UnlockArray(array);
    }
}

// On the service path with the host lacking the kind's get procedure.
struct NoProcedureCase {
    const char* name;
    const char* missing;
    int32_t code;
    bool (*read)(HostArray array);  // true when the result is as it should be
};

const NoProcedureCase kNoProcedures[] = {
    {"Int16_keeps", "PluginInt16ArrayGetProc", standin::kArrayInt16,
     [](HostArray a) { int16_t r = -7; REALGetArrayValue(a, 0, &r); return r == -7; }},
    {"Double_keeps", "PluginDoubleArrayGetProc", standin::kArrayDouble,
     [](HostArray a) { double r = 0.25; REALGetArrayValue(a, 0, &r); return r == 0.25; }},
    {"String_keeps", "PluginStringArrayGetProc", standin::kArrayString,
     [](HostArray a) { HostString r = kStringMark; REALGetArrayValue(a, 0, &r); return r == kStringMark; }},
    {"object_is_none", "PluginObjectArrayGetProc", standin::kArrayObject,
     [](HostArray a) { HostObject r = kObjectMark; REALGetArrayValue(a, 0, &r); return r == nullptr; }},
    {"int_is_0", "PluginIntegerArrayGetProc", standin::kArrayInt64,
     [](HostArray a) { return REALGetArrayInt(a, 0) == 0; }},
};

TEST_F(ArraysTest, ReadsTheHostHasNoProcedureFor) {
    for (const NoProcedureCase& c : kNoProcedures) {
        SCOPED_TRACE(c.name);
        StartLayout(2024.01, Layout::Foreign, {c.missing});
        HostArray array = NewArray(static_cast<ArrayElementType>(c.code), 0);
        ASSERT_NE(array, nullptr);
        if (c.code != standin::kArrayString && c.code != standin::kArrayObject) {
            ASSERT_TRUE(host_->SetArrayElement(array, 0, standin::Value::Integer(5)));
        }
        EXPECT_TRUE(c.read(array));
        UnlockArray(array);
    }
}

// A result address of none: nothing is read, and no reference is taken.
TEST_F(ArraysTest, NoResultVariableReadsNothing) {
    for (const PathCase& p : kPaths) {
        SCOPED_TRACE(p.name);
        StartLayout(p.version, p.layout);
        TestArray();
        const standin::Value text = host_->NewString("kept", standin::kEncodingUTF8);
        const standin::Value object = host_->NewInstance("RuntimeException");
        HostArray strings = NewArray(ArrayElementType::kString, 0);
        HostArray objects = NewArray(ArrayElementType::kObject, 0);
        HostArray numbers = NewArray(ArrayElementType::kInt32, 0);
        REALSetArrayValue(strings, 0, static_cast<HostString>(text.handle));
        REALSetArrayValue(objects, 0, static_cast<HostObject>(object.handle));
        const int64_t procedures = ProcedureCalls();
        REALGetArrayValue(strings, 0, static_cast<HostString*>(nullptr));
        REALGetArrayValue(objects, 0, static_cast<HostObject*>(nullptr));
        REALGetArrayValue(numbers, 0, static_cast<int32_t*>(nullptr));
        REALGetArrayValue(numbers, 0, static_cast<bool*>(nullptr));
        EXPECT_EQ(ProcedureCalls(), procedures);
        EXPECT_EQ(host_->RefCount(text.handle), 2);
        EXPECT_EQ(host_->RefCount(object.handle), 2);
        for (HostArray a : {strings, objects, numbers}) UnlockArray(a);
        host_->Release(text);
        host_->Release(object);
    }
}

// --- whole arrays and their memory ---------------------------------------------------------

TEST_F(ArraysTest, DirectAccessorsReadTheArraysOwnFields) {
    for (double version : {kBefore2021, kFrom2021}) {
        for (int64_t upperBound : {int64_t{-1}, int64_t{0}, int64_t{1234}}) {
            SCOPED_TRACE(std::to_string(version) + " upper bound " + std::to_string(upperBound));
            StartLayout(version);
            HostArray array = NewArray(ArrayElementType::kDouble, upperBound);
            ASSERT_NE(array, nullptr);
            standin::ArrayInfo info;
            ASSERT_TRUE(host_->InspectArray(array, &info));
            EXPECT_EQ(ArrayData(array), info.storage);
            EXPECT_EQ(ArrayRefCount(array), 1);
            EXPECT_EQ(ArrayFirstDimensionWord(array), info.firstDimensionWord);
            EXPECT_EQ(ArrayFirstDimensionWord(array), upperBound);  // what this host keeps there
            EXPECT_EQ(ArrayUBound(array), upperBound);
            EXPECT_EQ(ArrayData(nullptr), nullptr);
            EXPECT_EQ(ArrayRefCount(nullptr), 0);
            EXPECT_EQ(ArrayFirstDimensionWord(nullptr), 0);
            UnlockArray(array);
        }
    }
}

TEST_F(ArraysTest, LocksAndReleasesTakeAndGiveOneReference) {
    const standin::Value made = host_->NewArray(standin::kArrayString, 2);
    HostArray array = static_cast<HostArray>(made.handle);
    standin::ArrayInfo info;
    LockArray(array);
    LockArray(array);
    ASSERT_TRUE(host_->InspectArray(array, &info));
    EXPECT_EQ(info.pluginRefs, 2);
    UnlockArray(array);
    HostArray variable = array;
    ReleaseArray(&variable);
    EXPECT_EQ(variable, nullptr);
    ReleaseArray(&variable);  // holds none now: nothing more is given back
    ASSERT_TRUE(host_->InspectArray(array, &info));
    EXPECT_EQ(info.pluginRefs, 0);
    EXPECT_EQ(info.refCount, 1);
    host_->Release(made);
}

}  // namespace
}  // namespace vrx
