// arrays_test.cpp - host arrays as the plugin meets them: the fields at their bound offsets on
// both host generations, each layout that gets one of them wrong, the element procedures of
// every kind and the arrays each serves, string and object elements in the ledger, and what
// the host finds wrong. Every case runs on a host before 2021 and on one from 2021.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::ArrayInfo;
using standin::ArrayLayout;
using standin::Host;
using standin::HostOptions;
using standin::Value;

using VoidFn = void (*)(void*);
using CreateFn = void* (*)(int32_t, int64_t);
using UBoundFn = int64_t (*)(void*);
using ProcedureFn = void* (*)(void*);
using ReadFn = void* (*)(void*, int64_t);
using BuildFn = void* (*)(const char*, int32_t, uint32_t);
using NewFn = void* (*)(const char*);
template <typename T>
using GetFn = T (*)(void*, int64_t);
template <typename T>
using InsertFn = void (*)(void*, int64_t, T);
// Set takes the value before the index, the reverse of insert. For integer elements the compiler
// accepts either order, so set(array, 12345, 0) has to be read as 12345 going into element 0.
template <typename T>
using SetFn = void (*)(void*, T, int64_t);

// The two values fall on opposite sides of the 2021.0 test in ReadFields, so a loop over them runs
// both of its branches.
constexpr double kVersions[] = {2020.05, 2024.01};  // before 2021, and from 2021

// Answers null both when the service cannot be resolved and when the host refuses the arguments;
// FirstWrongField turns that null into "no array". An upper bound of n means n + 1 elements, so -1
// makes an empty array. The array comes back with one reference, which the caller gives back with
// Unlock.
void* Create(int32_t code, int64_t upperBound) {
    auto create = fake::Service<CreateFn>("RuntimeArrayCreateSingleDimBoundedArray");
    return create != nullptr ? create(code, upperBound) : nullptr;
}
// These wrappers call the resolved service without testing it, so they need a started host that
// offers it. Create and ElementFunction are the ones that accept a service left out through
// missingServices.
int64_t UBound(void* array) { return fake::Service<UBoundFn>("RuntimeUBound")(array); }
void Lock(void* object) { fake::Service<VoidFn>("REALLockObject")(object); }
void Unlock(void* object) { fake::Service<VoidFn>("REALUnlockObject")(object); }
void LockString(void* string) { fake::Service<VoidFn>("REALLockString")(string); }
void UnlockString(void* string) { fake::Service<VoidFn>("REALUnlockString")(string); }
// The length passed is the count of bytes before the terminator, not of characters, and the bytes
// are declared as UTF-8. The string comes back with a reference of the caller's, to be given back
// with UnlockString.
void* BuildString(const char* text) {
    return fake::Service<BuildFn>("REALBuildStringWithEncoding")(text, static_cast<int32_t>(std::strlen(text)),
                                                                 standin::kEncodingUTF8);
}
void* NewControl() { return fake::Service<NewFn>("PluginNewInstance")("Control"); }

/// The element function that `procedure` answers for `array`, or none.
template <typename F>
F ElementFunction(const std::string& procedure, void* array) {
    // Works in two steps: the procedure is looked up by name, then asked for the function that
    // serves this array. Null can come from either step. The cast to F is unchecked, so F must
    // have the element type and the argument order of the function asked for.
    auto answer = fake::Service<ProcedureFn>(procedure.c_str());
    return answer != nullptr ? reinterpret_cast<F>(answer(array)) : nullptr;
}

// Copying the bytes lets a field be read at any offset, whatever its alignment and whatever type
// was written there. T must be a type that can be copied byte by byte.
template <typename T>
T Read(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Gives the value's bytes in the machine's own order, so the result can be compared with raw
// storage. The type decides the width, which is why callers spell it out: Bytes<int16_t>(300) is
// the two bytes 2C 01 on a little-endian machine.
template <typename T>
std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Comparing the hex text of two byte strings instead of the strings themselves makes a failed
// expectation readable. The loop variable is unsigned so that a byte such as FF prints as two
// digits and fits the buffer: two digits, a space and the terminator. An empty string shows as
// "(none)".
std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out.empty() ? "(none)" : out;
}

/// The fields of an array as the plugin reads them on a host of `version`.
struct Fields {
    int64_t refCount;
    void* storage;
    // The counts are kept in 64 bits because that is their width from 2021; the 32-bit words of an
    // older host are widened into them.
    int64_t dimensions;
    int64_t nextWord;
    int32_t upperBound;
};

// The handle is taken as the address of the block holding the fields. The reference count at 24
// and the storage address at 56 lie in the same place on both generations, and only what follows
// them moves. The version comes from the caller rather than from the host, so a test can
// deliberately read an array with the other generation's offsets.
Fields ReadFields(void* array, double version) {
    const auto* b = static_cast<const unsigned char*>(array);
    Fields f;
    f.refCount = Read<int64_t>(b + 24);
    f.storage = Read<void*>(b + 56);
    if (version >= 2021.0) {
        f.dimensions = Read<int64_t>(b + 64);
        f.nextWord = Read<int64_t>(b + 72);
        f.upperBound = Read<int32_t>(b + 84);
    } else {
        // Reading these words as signed 32-bit values keeps the sign when they are widened, so the
        // -1 of an empty array is still -1 in the 64-bit field.
        f.dimensions = Read<int32_t>(b + 64);
        f.nextWord = Read<int32_t>(b + 68);
        f.upperBound = Read<int32_t>(b + 76);
    }
    return f;
}

/// Success when the storage the fields name holds exactly `bytes`.
::testing::AssertionResult StorageHolds(void* array, double version, const std::string& bytes) {
    const Fields f = ReadFields(array, version);
    if (f.storage == nullptr) return ::testing::AssertionFailure() << "no storage address at 56";
    // The length is that of the expected bytes, not one taken from the array, so `bytes` must not
    // be longer than the elements the array holds.
    const std::string got(static_cast<const char*>(f.storage), bytes.size());
    if (got == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << Hex(bytes) << "\n     got " << Hex(got);
}

class ArraysTest : public standin::HostLedgerTest {
protected:
    void Start(const HostOptions& options = HostOptions()) {
        // The test framework runs TearDown once, after the test body. A test that starts several
        // hosts therefore runs the base class's teardown here for each host about to be replaced,
        // while that host still exists.
        if (host != nullptr) HostLedgerTest::TearDown();
        host = std::make_unique<Host>(options);
        // The base class works through this plain pointer while `host` owns the object. It has to
        // be set again at each start, or it would point to the host just destroyed.
        host_ = host.get();
        // The helpers above find their services through fake::Service, so the resolver has to be
        // in place before a test calls Create or any other of them.
        fake::gResolver = Host::Resolver();
    }
    void Start(double version) {
        HostOptions options;
        options.version = version;
        Start(options);
    }
    std::unique_ptr<Host> host;
};

// --- the bound layout -----------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int32_t code;
    int64_t upperBound;
};

// The cases cover the edges of the upper bound, -1 for no elements and 0 for exactly one, and
// elements of different widths.
const LayoutCase kLayoutCases[] = {
    {"integers_as_the_layout_test_makes_them", standin::kArrayInt64, 1234},
    {"empty_objects", standin::kArrayObject, -1},
    {"one_boolean", standin::kArrayBoolean, 0},
    {"bytes", standin::kArrayUInt8, 6},
    {"doubles", standin::kArrayDouble, 3},
    {"strings", standin::kArrayString, 2},
    {"int16", standin::kArrayInt16, 4},
};

// Each array is checked from two sides: the fields read at their offsets, and what the host
// reports through RuntimeUBound and InspectArray. An agreement between two wrong offsets would
// therefore still show against the host's own figures.
TEST_F(ArraysTest, FieldsLieAtTheBoundOffsetsOfEachGeneration) {
    for (double version : kVersions) {
        Start(version);
        for (const LayoutCase& c : kLayoutCases) {
            SCOPED_TRACE(std::string(c.name) + (version >= 2021.0 ? " from 2021" : " before 2021"));
            void* array = Create(c.code, c.upperBound);
            ASSERT_NE(array, nullptr);
            Fields f = ReadFields(array, version);
            EXPECT_EQ(f.refCount, 1);
            EXPECT_NE(f.storage, nullptr);
            EXPECT_EQ(f.dimensions, 1);
            EXPECT_EQ(f.nextWord, c.upperBound);  // -1 reads -1 from the 32-bit word too
            EXPECT_EQ(f.upperBound, c.upperBound);
            EXPECT_EQ(UBound(array), c.upperBound);
            ArrayInfo info;
            ASSERT_TRUE(host->InspectArray(array, &info));
            EXPECT_EQ(info.storage, f.storage);
            EXPECT_EQ(info.dimensions, 1);
            EXPECT_EQ(info.firstDimensionWord, c.upperBound);
            EXPECT_EQ(info.elementSize, standin::ArrayElementSize(c.code));
            // a new array is zero-filled, and element i lies at storage + i x size
            const std::string zeros(static_cast<size_t>((c.upperBound + 1) * info.elementSize), '\0');
            // For an upper bound of -1 the expected length is (-1 + 1) x size = 0, so both sides
            // show "(none)". For 1234 and 8-byte integers it is 1235 x 8 = 9880 zero bytes.
            EXPECT_EQ(Hex(info.bytes), Hex(zeros));
            // The elements of a string array are handles, and the array gives their references
            // back when it goes. Arbitrary bytes written there would be taken for handles, so that
            // case is skipped. The object case holds no elements and is skipped by its upper
            // bound.
            if (c.code != standin::kArrayString && c.upperBound >= 0) {
                auto* storage = static_cast<unsigned char*>(f.storage);
                // The bytes are written through the address in the field and then read back
                // through the host, which proves that both mean the same storage. The pattern is
                // 1, 2, 3 and so on, and wraps to 0 at the 256th byte, in the same way in both
                // loops.
                for (int64_t i = 0; i < (c.upperBound + 1) * info.elementSize; ++i)
                    storage[i] = static_cast<unsigned char>(i + 1);
                std::string pattern;
                for (int64_t i = 0; i < (c.upperBound + 1) * info.elementSize; ++i)
                    pattern += static_cast<char>(i + 1);
                ASSERT_TRUE(host->InspectArray(array, &info));
                EXPECT_EQ(Hex(info.bytes), Hex(pattern));
            }
            // the count follows every reference taken and given back
            Lock(array);
            EXPECT_EQ(ReadFields(array, version).refCount, 2);
            Unlock(array);
            EXPECT_EQ(ReadFields(array, version).refCount, 1);
            Unlock(array);
        }
    }
}

TEST_F(ArraysTest, TheTwoGenerationsDifferWhereThePluginReads) {
    // the same array read with the other generation's offsets is wrong in a field the layout test checks
    for (double version : kVersions) {
        SCOPED_TRACE(version);
        Start(version);
        void* array = Create(standin::kArrayInt64, 1234);
        // On a host before 2021 the dimension count 1 lies at 64 and 1234 at 68. Read as one
        // little-endian 64-bit number they give 1234 x 2^32 + 1 = 5299989643265, not 1. From 2021,
        // the 32 bits at 76 are the upper half of the 64-bit word at 72, which is 0 for 1234.
        const Fields other = ReadFields(array, version >= 2021.0 ? 2020.0 : 2021.0);
        if (version >= 2021.0)
            EXPECT_EQ(other.upperBound, 0);  // 76 lies in no field from 2021
        else
            EXPECT_NE(other.dimensions, 1);  // 64 bits at 64 take in the next word
        Unlock(array);
    }
}

TEST_F(ArraysTest, FieldsFollowInsertsAndEveryStorageStaysReadable) {
    for (double version : kVersions) {
        SCOPED_TRACE(version);
        Start(version);
        void* array = Create(standin::kArrayInt32, -1);
        auto insert = ElementFunction<InsertFn<int32_t>>("PluginInt32ArrayInsertProc", array);
        ASSERT_NE(insert, nullptr);
        // Keeps the address of the empty array's storage, and then the one after the first insert,
        // to compare with the address at the end.
        std::vector<void*> storages = {ReadFields(array, version).storage};
        insert(array, 0, 30);
        storages.push_back(ReadFields(array, version).storage);
        // From [30], inserting 10 at 0 gives [10, 30] and 20 at 1 gives [10, 20, 30]. An insert
        // shifts the elements from its index on upward and raises the upper bound by one.
        insert(array, 0, 10);
        insert(array, 1, 20);
        insert(array, 3, 40);  // at the upper bound + 1: the end
        const Fields f = ReadFields(array, version);
        EXPECT_EQ(f.upperBound, 3);
        EXPECT_EQ(f.nextWord, 3);
        EXPECT_EQ(f.refCount, 1);
        EXPECT_EQ(UBound(array), 3);
        EXPECT_TRUE(StorageHolds(array, version, Bytes<int32_t>(10) + Bytes<int32_t>(20) + Bytes<int32_t>(30) +
                                                     Bytes<int32_t>(40)));
        ArrayInfo info;
        ASSERT_TRUE(host->InspectArray(array, &info));
        EXPECT_EQ(info.storage, f.storage);
        // The final storage is at neither earlier address, so code that works on the storage
        // directly has to read the field again after an insert.
        EXPECT_NE(f.storage, storages[0]);
        EXPECT_NE(f.storage, storages[1]);
        // what an earlier address shows is stale, but readable
        EXPECT_EQ(Read<int32_t>(storages[1]), 30);
        Unlock(array);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(ArraysTest, UBoundAnswers) {
    for (double version : kVersions) {
        SCOPED_TRACE(version);
        HostOptions options;
        options.version = version;
        Start(options);
        // No array answers the same -1 as an empty one and is not recorded as a finding, so the
        // answer alone does not tell the two apart.
        EXPECT_EQ(UBound(nullptr), -1);
        void* empty = Create(standin::kArrayObject, -1);
        EXPECT_EQ(UBound(empty), -1);
        // An array made by NewArray belongs to the host program, so its reference goes back
        // through host->Release and not through Unlock.
        Value made = host->NewArray(standin::kArrayDouble, 4);
        EXPECT_EQ(UBound(made.handle), 4);
        host->Release(made);
        Unlock(empty);
        EXPECT_TRUE(standin::NoFindings(*host));

        options.uboundOffBy = 3;  // wrong for every array, and nothing else is
        Start(options);
        void* array = Create(standin::kArrayInt64, 1234);
        // The service adds the offset to its answer, 1234 + 3 = 1237, while the field checked next
        // still holds 1234.
        EXPECT_EQ(UBound(array), 1237);
        EXPECT_EQ(ReadFields(array, version).upperBound, 1234);
        auto get = ElementFunction<GetFn<int64_t>>("PluginIntegerArrayGetProc", array);
        EXPECT_EQ(get(array, 1234), 0);
        Unlock(array);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

// --- layouts that get one field wrong --------------------------------------------------

/// What the plugin's layout check finds first, checking as it does: an Integer array of
/// upper bound 1234, its upper bound, elements 0, 1 and 9 written and read through the
/// Integer procedures, then the fields and the storage. "" when everything is right.
std::string FirstWrongField(double version) {
    void* array = Create(standin::kArrayInt64, 1234);
    if (array == nullptr) return "no array";
    std::string wrong;
    // Only the first complaint is kept, so the order of the checks below decides what is reported.
    // A layout that spoils several fields is named by the earliest one checked, and moving a check
    // changes the expected texts in kVariantCases.
    auto note = [&](const char* what) {
        if (wrong.empty()) wrong = what;
    };
    if (UBound(array) != 1234) note("upper bound answered");
    auto set = ElementFunction<SetFn<int64_t>>("PluginIntegerArraySetProc", array);
    auto get = ElementFunction<GetFn<int64_t>>("PluginIntegerArrayGetProc", array);
    // Without the set procedure nothing is written. Element 0 then keeps its initial 0 instead of
    // 12345, and the first complaint is "element 0 read".
    if (set != nullptr) {
        set(array, 12345, 0);
        set(array, 123456, 9);
    }
    // A missing get procedure yields 0, which fails the comparison with 12345 below in the same
    // way as a wrong read would.
    const int64_t e0 = get != nullptr ? get(array, 0) : 0;
    const int64_t e1 = get != nullptr ? get(array, 1) : 0;
    const int64_t e9 = get != nullptr ? get(array, 9) : 0;
    if (e0 != 12345) note("element 0 read");
    // Nothing was written to element 1, so it has to show the 0 it was created with, between the
    // written element 0 and the written element 9.
    if (e1 != 0) note("element 1 read");
    if (e9 != 123456) note("element 9 read");
    const Fields f = ReadFields(array, version);
    if (f.refCount != 1) note("reference count");
    if (f.dimensions != 1) note("dimension count");
    if (f.upperBound != 1234) note("upper bound field");
    // The null test comes first because the two checks chained after it read through the address.
    // Element 0 lies at offset 0 whatever the element width, so it cannot show wrong widths.
    // Element 9 can: with 8-byte elements it must lie at 9 x 8 = 72.
    if (f.storage == nullptr) note("storage address");
    else if (Read<int64_t>(f.storage) != 12345) note("element 0 in storage");
    else if (Read<int64_t>(static_cast<char*>(f.storage) + 72) != 123456) note("element 9 in storage");
    Unlock(array);
    return wrong;
}

struct VariantCase {
    const char* name;
    // Changes the options after the version has been set, so each case states just what differs
    // from the bound layout.
    void (*set)(HostOptions&);
    const char* before2021;  // what is wrong first on a host before 2021
    const char* from2021;    // ... and on one from 2021
};

// "other_generation" fails differently on each host. Before 2021, the wider fields still give 1 in
// the 32 bits at 64, but the 32 bits at 76 are half of a wider word and read 0, so the upper bound
// is wrong first. From 2021, the 64 bits at 64 take in two narrow words, so the dimension count is
// wrong first. The empty strings of "bound" mean that no check fails.
const VariantCase kVariantCases[] = {
    {"bound", [](HostOptions&) {}, "", ""},
    {"reference_count_off", [](HostOptions& o) { o.arrayLayout = ArrayLayout::RefCountOff; }, "reference count",
     "reference count"},
    {"no_storage", [](HostOptions& o) { o.arrayLayout = ArrayLayout::NoStorage; }, "storage address",
     "storage address"},
    {"stale_storage", [](HostOptions& o) { o.arrayLayout = ArrayLayout::StaleStorage; }, "element 0 in storage",
     "element 0 in storage"},
    {"wide_elements", [](HostOptions& o) { o.arrayLayout = ArrayLayout::WideElements; }, "element 9 in storage",
     "element 9 in storage"},
    {"dimensions_not_one", [](HostOptions& o) { o.arrayLayout = ArrayLayout::DimensionsNotOne; }, "dimension count",
     "dimension count"},
    {"upper_bound_off", [](HostOptions& o) { o.arrayLayout = ArrayLayout::UpperBoundOff; }, "upper bound field",
     "upper bound field"},
    {"other_generation", [](HostOptions& o) { o.arrayLayout = ArrayLayout::OtherGeneration; }, "upper bound field",
     "dimension count"},
    {"foreign", [](HostOptions& o) { o.arrayLayout = ArrayLayout::Foreign; }, "reference count", "reference count"},
    {"upper_bound_answered_wrong", [](HostOptions& o) { o.uboundOffBy = -1; }, "upper bound answered",
     "upper bound answered"},
    {"no_integer_set_procedure", [](HostOptions& o) { o.missingServices = {"PluginIntegerArraySetProc"}; },
     "element 0 read", "element 0 read"},
    {"no_array_service",
     [](HostOptions& o) { o.missingServices = {"RuntimeArrayCreateSingleDimBoundedArray"}; }, "no array",
     "no array"},
};

TEST_F(ArraysTest, EachLayoutGetsTheFieldItNamesWrong) {
    for (const VariantCase& c : kVariantCases) {
        for (double version : kVersions) {
            SCOPED_TRACE(std::string(c.name) + (version >= 2021.0 ? " from 2021" : " before 2021"));
            HostOptions options;
            options.version = version;
            // The version is set before this call and is left alone by the cases, so the same
            // change is tried on both generations.
            c.set(options);
            Start(options);
            EXPECT_EQ(FirstWrongField(version), version >= 2021.0 ? c.from2021 : c.before2021);
            // A layout with a wrong field is an option of the host, not a misuse by the plugin, so
            // it must leave the findings empty even though FirstWrongField reports something.
            EXPECT_TRUE(standin::NoFindings(*host));
        }
    }
}

TEST_F(ArraysTest, EveryLayoutKeepsItsElementsForTheProcedures) {
    const ArrayLayout kLayouts[] = {ArrayLayout::Bound,           ArrayLayout::RefCountOff,
                                    ArrayLayout::NoStorage,       ArrayLayout::StaleStorage,
                                    ArrayLayout::WideElements,    ArrayLayout::DimensionsNotOne,
                                    ArrayLayout::UpperBoundOff,   ArrayLayout::OtherGeneration,
                                    ArrayLayout::Foreign};
    for (ArrayLayout layout : kLayouts) {
        for (double version : kVersions) {
            SCOPED_TRACE(std::to_string(static_cast<int>(layout)) + " on " + std::to_string(version));
            HostOptions options;
            options.version = version;
            options.arrayLayout = layout;
            Start(options);
            void* array = Create(standin::kArrayInt16, 1);
            auto insert = ElementFunction<InsertFn<int16_t>>("PluginInt16ArrayInsertProc", array);
            auto set = ElementFunction<SetFn<int16_t>>("PluginInt16ArraySetProc", array);
            auto get = ElementFunction<GetFn<int16_t>>("PluginInt16ArrayGetProc", array);
            // The array starts as [0, 0] with upper bound 1, so index 2 is the end and the insert
            // gives [0, 0, -7]. The set that follows makes it [300, 0, -7].
            insert(array, 2, -7);
            set(array, 300, 0);
            EXPECT_EQ(get(array, 0), 300);
            EXPECT_EQ(get(array, 1), 0);
            EXPECT_EQ(get(array, 2), -7);
            EXPECT_EQ(UBound(array), 2);
            ArrayInfo info;
            ASSERT_TRUE(host->InspectArray(array, &info));
            // The layout option changes what the fields show, not the elements. The host's own
            // bytes have to be those of a right layout, 2C 01 00 00 F9 FF on a little-endian
            // machine.
            EXPECT_EQ(Hex(info.bytes), Hex(Bytes<int16_t>(300) + Bytes<int16_t>(0) + Bytes<int16_t>(-7)));
            Value element;
            ASSERT_TRUE(host->ArrayElement(array, 2, &element));
            EXPECT_EQ(element.integer, -7);
            Unlock(array);
            EXPECT_TRUE(standin::NoFindings(*host));
        }
    }
}

// --- the element procedures ------------------------------------------------------------

struct KindServes {
    const char* kind;
    std::set<int32_t> codes;
};

// The relation is not one to one. Int8 serves arrays of type 16 as well as 6, Int64 and Integer
// both serve 11, and UInt64 and UInteger both serve 10. The test forms each procedure name from
// the kind given here, so the spelling matters.
const KindServes kKindServes[] = {
    {"Boolean", {16}}, {"Color", {18}},  {"Currency", {19}}, {"Double", {2}},   {"Int16", {8}},    {"Int32", {0}},
    {"Int64", {11}},   {"Int8", {6, 16}}, {"Integer", {11}}, {"Object", {4}},   {"Single", {1}},   {"String", {3}},
    {"Text", {17}},    {"UInt16", {7}},  {"UInt32", {9}},    {"UInt64", {10}},  {"UInt8", {5}},    {"UInteger", {10}},
};

// The codes have a gap from 12 to 15. Create must succeed for every code listed; for 12 it is
// refused, as the "unknown_type_code" case shows.
const int32_t kAllCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19};

TEST_F(ArraysTest, EachKindServesTheArraysOfItsElementType) {
    Start();
    for (int32_t code : kAllCodes) {
        void* array = Create(code, 0);
        ASSERT_NE(array, nullptr) << code;
        for (const KindServes& k : kKindServes) {
            for (const char* operation : {"Get", "Insert", "Set"}) {
                const std::string procedure = std::string("Plugin") + k.kind + "Array" + operation + "Proc";
                SCOPED_TRACE(procedure + " for type " + std::to_string(code));
                // Only whether a function is answered matters here, so it is fetched as a plain
                // pointer and never called. A kind that does not serve the array answers none, and
                // the check at the end of the test shows that asking is no finding.
                const void* function = ElementFunction<void*>(procedure, array);
                EXPECT_EQ(function != nullptr, k.codes.count(code) != 0);
                EXPECT_EQ(host->CallCount(procedure), 1);
                // The same procedure names come round again for the next type code. Without
                // clearing the logs, the count would be 2 at the second code instead of 1.
                host->ClearLogs();
            }
        }
        Unlock(array);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

struct KindCase {
    const char* kind;
    int32_t code;
    // Values are kept as raw bytes so that one table can hold elements of different C++ types;
    // ExerciseKind<T> turns them back with Read<T>, so the length must be sizeof(T).
    std::string first;        // the bytes of the value inserted at 0
    std::string second;       // ... of the value set at 2, an index out of range if the two changed places
    Value firstValue;         // `first` as a host program gives it
    const char* firstShown;   // the host's Value of `first`
    const char* secondShown;  // ... of `second`
    // Points to the ExerciseKind instance for the element's C++ type. That type must match the
    // width of `first` and `second` and the signature of the kind's element functions.
    void (*run)(Host&, const struct KindCase&, double);
};

/// Makes an array of 2 elements, inserts `first` at 0 and sets `second` at 2, reads all
/// three back through the procedures, the storage, and the host, and stores `first` as a
/// host program would into element 1, which the get function then reads.
template <typename T>
void ExerciseKind(Host& host, const KindCase& c, double version) {
    void* array = Create(c.code, 1);
    ASSERT_NE(array, nullptr);
    const std::string prefix = std::string("Plugin") + c.kind + "Array";
    auto insert = ElementFunction<InsertFn<T>>(prefix + "InsertProc", array);
    auto set = ElementFunction<SetFn<T>>(prefix + "SetProc", array);
    auto get = ElementFunction<GetFn<T>>(prefix + "GetProc", array);
    ASSERT_TRUE(insert != nullptr && set != nullptr && get != nullptr);
    // The array starts as [0, 0] and becomes [first, 0, 0]. The insert has to come first, because
    // index 2 does not exist until it has raised the upper bound from 1 to 2. For Int16 the
    // storage ends as -2, 0, 300.
    insert(array, 0, Read<T>(c.first.data()));
    set(array, Read<T>(c.second.data()), 2);
    const std::string zero(sizeof(T), '\0');
    EXPECT_EQ(Hex(Bytes(get(array, 0))), Hex(c.first));
    EXPECT_EQ(Hex(Bytes(get(array, 1))), Hex(zero));
    EXPECT_EQ(Hex(Bytes(get(array, 2))), Hex(c.second));
    EXPECT_TRUE(StorageHolds(array, version, c.first + zero + c.second));
    Value shown;
    ASSERT_TRUE(host.ArrayElement(array, 0, &shown));
    EXPECT_EQ(shown.ToString(), c.firstShown);
    ASSERT_TRUE(host.ArrayElement(array, 2, &shown));
    EXPECT_EQ(shown.ToString(), c.secondShown);
    // This store is made by the host itself and not through the set procedure, which is why the
    // set function is still expected to have run just once.
    ASSERT_TRUE(host.SetArrayElement(array, 1, c.firstValue));
    EXPECT_EQ(Hex(Bytes(get(array, 1))), Hex(c.first));
    // Four calls: one for each of the three elements, and one more for element 1 after the host
    // stored into it. The name ending in " function" counts runs of the element function, while
    // the bare procedure name counts requests for it.
    EXPECT_EQ(host.CallCount(prefix + "GetProc function"), 4);
    EXPECT_EQ(host.CallCount(prefix + "InsertProc function"), 1);
    EXPECT_EQ(host.CallCount(prefix + "SetProc function"), 1);
    Unlock(array);
}

// The shown texts follow the host's Value, whose integers are signed 64-bit. The largest UInt64
// therefore shows as -1, and 2^63 as -9223372036854775808. Narrower unsigned kinds fit and keep
// their value: the color 0xFFFFFFFF shows as 4294967295. A Currency element shows its stored
// integer unscaled, and a Boolean byte of 2 shows as true.
const KindCase kKindCases[] = {
    // a Boolean element keeps the byte it is given, and its get answers that byte
    {"Boolean", 16, Bytes<uint8_t>(1), Bytes<uint8_t>(2), Value::Bool(true), "true", "true", &ExerciseKind<uint8_t>},
    {"Color", 18, Bytes<uint32_t>(0x00FF8040), Bytes<uint32_t>(0xFFFFFFFF), Value::Integer(0x00FF8040), "16744512",
     "4294967295", &ExerciseKind<uint32_t>},
    {"Currency", 19, Bytes<int64_t>(12345678), Bytes<int64_t>(-1), Value::Integer(12345678), "12345678", "-1",
     &ExerciseKind<int64_t>},
    {"Double", 2, Bytes<double>(1.5), Bytes<double>(-0.25), Value::Double(1.5), "1.5", "-0.25", &ExerciseKind<double>},
    {"Int16", 8, Bytes<int16_t>(-2), Bytes<int16_t>(300), Value::Integer(-2), "-2", "300", &ExerciseKind<int16_t>},
    {"Int32", 0, Bytes<int32_t>(-70000), Bytes<int32_t>(123456789), Value::Integer(-70000), "-70000", "123456789",
     &ExerciseKind<int32_t>},
    {"Int64", 11, Bytes<int64_t>(-(int64_t{1} << 40)), Bytes<int64_t>(int64_t{1} << 62),
     Value::Integer(-(int64_t{1} << 40)), "-1099511627776", "4611686018427387904", &ExerciseKind<int64_t>},
    {"Int8", 6, Bytes<int8_t>(-128), Bytes<int8_t>(127), Value::Integer(-128), "-128", "127", &ExerciseKind<int8_t>},
    {"Integer", 11, Bytes<int64_t>(42), Bytes<int64_t>(std::numeric_limits<int64_t>::max()), Value::Integer(42), "42",
     "9223372036854775807", &ExerciseKind<int64_t>},
    {"Single", 1, Bytes<float>(0.5f), Bytes<float>(-3.25f), Value::Double(0.5), "0.5", "-3.25", &ExerciseKind<float>},
    {"UInt16", 7, Bytes<uint16_t>(65535), Bytes<uint16_t>(40000), Value::Integer(65535), "65535", "40000",
     &ExerciseKind<uint16_t>},
    {"UInt32", 9, Bytes<uint32_t>(4000000000u), Bytes<uint32_t>(7), Value::Integer(4000000000), "4000000000", "7",
     &ExerciseKind<uint32_t>},
    {"UInt64", 10, Bytes<uint64_t>(~uint64_t{0}), Bytes<uint64_t>(uint64_t{1} << 63), Value::Integer(-1), "-1",
     "-9223372036854775808", &ExerciseKind<uint64_t>},
    {"UInt8", 5, Bytes<uint8_t>(255), Bytes<uint8_t>(200), Value::Integer(255), "255", "200", &ExerciseKind<uint8_t>},
    {"UInteger", 10, Bytes<uint64_t>(5), Bytes<uint64_t>(uint64_t{1} << 40), Value::Integer(5), "5", "1099511627776",
     &ExerciseKind<uint64_t>},
};

TEST_F(ArraysTest, ElementFunctionsOfEveryKindReadInsertAndSetInTheKindsWidth) {
    for (double version : kVersions) {
        Start(version);
        for (const KindCase& c : kKindCases) {
            SCOPED_TRACE(std::string(c.kind) + (version >= 2021.0 ? " from 2021" : " before 2021"));
            c.run(*host, c, version);
            host->ClearLogs();
        }
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(ArraysTest, TheInt8SetProcedureWritesBooleanArrays) {
    for (double version : kVersions) {
        SCOPED_TRACE(version);
        Start(version);
        void* array = Create(standin::kArrayBoolean, 2);
        // The Int8 procedures also serve Boolean arrays, since both have one-byte elements. The
        // values are written through Int8 and read through Boolean, so this test shows that both
        // work on the same bytes without converting them.
        auto set = ElementFunction<SetFn<int8_t>>("PluginInt8ArraySetProc", array);
        auto get = ElementFunction<GetFn<uint8_t>>("PluginBooleanArrayGetProc", array);
        ASSERT_NE(set, nullptr);
        set(array, 1, 0);
        set(array, 2, 2);
        EXPECT_EQ(get(array, 0), 1);
        EXPECT_EQ(get(array, 1), 0);
        EXPECT_EQ(get(array, 2), 2);  // as stored: a reader of Booleans makes it 1 itself
        Value element;
        ASSERT_TRUE(host->ArrayElement(array, 2, &element));
        EXPECT_TRUE(element.boolean);
        // The length is given explicitly because the text contains a zero byte; without it the
        // string would end after the first byte.
        EXPECT_TRUE(StorageHolds(array, version, std::string("\x01\x00\x02", 3)));
        EXPECT_EQ(host->CallCount("PluginInt8ArraySetProc function"), 2);
        EXPECT_EQ(host->CallCount("PluginBooleanArraySetProc function"), 0);
        Unlock(array);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

// --- string and object elements ------------------------------------------------------------

struct Subject {
    const char* name;
    int32_t code;
    const char* kind;
    // Makes a new value with one reference, which belongs to the plugin until it calls `giveBack`.
    // `take` adds another one. Both must be the pair that fits the value, the string services for
    // strings and texts and the object services for objects.
    void* (*make)();
    void (*take)(void*);
    void (*giveBack)(void*);
    // The service that reads an element without asking a procedure for a function first.
    const char* directRead;
};

// Strings and texts differ in the array type and in the element procedures, but share the services
// that build, lock and directly read them. The tests below run the same steps on all three
// subjects.
const Subject kSubjects[] = {
    {"strings", standin::kArrayString, "String", [] { return BuildString("one"); }, &LockString, &UnlockString,
     "RuntimeDirectReadStringArray"},
    {"texts", standin::kArrayText, "Text", [] { return BuildString("two"); }, &LockString, &UnlockString,
     "RuntimeDirectReadStringArray"},
    {"objects", standin::kArrayObject, "Object", &NewControl, &Lock, &Unlock, "RuntimeDirectReadObjectArray"},
};

/// The three element functions of a subject's kind for `array`.
struct Functions {
    InsertFn<void*> insert;
    SetFn<void*> set;
    GetFn<void*> get;
    ReadFn read;
    // The first three functions are those answered for this one array, and suit arrays of the same
    // element type. The direct read is a service in its own right and does not depend on the array
    // given here.
    Functions(const Subject& s, void* array) {
        const std::string prefix = std::string("Plugin") + s.kind + "Array";
        insert = ElementFunction<InsertFn<void*>>(prefix + "InsertProc", array);
        set = ElementFunction<SetFn<void*>>(prefix + "SetProc", array);
        get = ElementFunction<GetFn<void*>>(prefix + "GetProc", array);
        read = fake::Service<ReadFn>(s.directRead);
    }
};

TEST_F(ArraysTest, AnElementHoldsAReferenceOfTheArraysOwn) {
    for (double version : kVersions) {
        for (const Subject& s : kSubjects) {
            SCOPED_TRACE(std::string(s.name) + (version >= 2021.0 ? " from 2021" : " before 2021"));
            Start(version);
            void* array = Create(s.code, -1);
            Functions f(s, array);
            void* value = s.make();
            // The insert takes a reference for the array, so the value goes from 1 to 2, and back
            // to 1 when the plugin gives its own up in the next step.
            f.insert(array, 0, value);
            s.giveBack(value);  // the plugin's own; the array keeps its
            EXPECT_EQ(host->RefCount(value), 1);
            standin::LedgerReport report = host->Ledger();
            ASSERT_EQ(report.held.size(), 1u) << report.Describe();  // the array, not its element
            EXPECT_EQ(report.held[0].handle, array);
            EXPECT_EQ(Read<void*>(ReadFields(array, version).storage), value);

            // each read hands the caller a reference of its own
            void* got = f.get(array, 0);
            void* read = f.read(array, 0);
            EXPECT_EQ(got, value);
            EXPECT_EQ(read, value);
            // One reference is the array's and one belongs to each of the two reads. The ledger
            // then lists two handles, the array and the value; the value appears once although the
            // plugin holds two references to it.
            EXPECT_EQ(host->RefCount(value), 3);
            EXPECT_EQ(host->Ledger().held.size(), 2u);
            s.giveBack(got);
            s.giveBack(read);

            // none is an element like any other, and holds nothing
            f.insert(array, 1, nullptr);
            EXPECT_EQ(f.get(array, 1), nullptr);
            EXPECT_EQ(f.read(array, 1), nullptr);

            // the array's references go with it
            Unlock(array);
            // The host still answers for a handle whose value is gone, and answers 0, so the count
            // can be checked after the array has released its elements.
            EXPECT_EQ(host->RefCount(value), 0);
            EXPECT_TRUE(standin::LedgerIsClean(*host));
            EXPECT_TRUE(standin::NoFindings(*host));
        }
    }
}

TEST_F(ArraysTest, AHandleStoredOverItselfStaysAlive) {
    for (double version : kVersions) {
        for (const Subject& s : kSubjects) {
            SCOPED_TRACE(std::string(s.name) + (version >= 2021.0 ? " from 2021" : " before 2021"));
            Start(version);
            void* array = Create(s.code, 0);
            Functions f(s, array);
            void* value = s.make();
            void* other = s.make();
            // The array takes its own reference here, and once the plugin gives its one back, the
            // array's is the last that keeps the value alive. That makes the next store the
            // critical one: releasing the old element before taking the new would end the value.
            f.set(array, value, 0);
            s.giveBack(value);

            // through the set function
            f.set(array, value, 0);
            // The count is the same before and after, since the set function takes one reference
            // for the new element and gives one back for the old, and both are the same value.
            EXPECT_EQ(host->RefCount(value), 1);
            // by the plugin itself, in the storage: the new reference first, then the old one back
            void** slot = static_cast<void**>(ReadFields(array, version).storage);
            // The count goes from 1 to 2 with this call and back to 1 when the old element is
            // given back. In the reverse order it would reach 0 in between, and the handle stored
            // would be that of a dead value.
            s.take(value);
            s.giveBack(*slot);
            *slot = value;
            EXPECT_EQ(host->RefCount(value), 1);
            standin::LedgerReport report = host->Ledger();
            ASSERT_EQ(report.held.size(), 2u) << report.Describe();  // the array and `other`
            EXPECT_TRUE(report.overReleases.empty()) << report.Describe();

            // replacing it in the storage gives the old one's reference back: it is gone
            s.take(other);
            // Here the two values differ: `other` has just gone from 1 to 2, and the old element
            // falls from 1 to 0.
            s.giveBack(*slot);
            *slot = other;
            EXPECT_EQ(host->RefCount(value), 0);
            s.giveBack(other);
            EXPECT_EQ(host->RefCount(other), 1);  // the array's, which the plugin's lock became
            // and so through the set function
            f.set(array, nullptr, 0);
            // Storing none gives the old element's reference back and takes nothing in its place,
            // so the count falls from 1 to 0.
            EXPECT_EQ(host->RefCount(other), 0);
            Unlock(array);
            EXPECT_TRUE(standin::NoFindings(*host));
        }
    }
}

TEST_F(ArraysTest, GivingTheOldReferenceBackFirstIsCaught) {
    for (const Subject& s : kSubjects) {
        SCOPED_TRACE(s.name);
        Start();
        void* array = Create(s.code, 0);
        Functions f(s, array);
        void* value = s.make();
        f.set(array, value, 0);
        s.giveBack(value);
        // The version passed makes no difference to this use, because the storage address lies at
        // 56 on both generations.
        void** slot = static_cast<void**>(ReadFields(array, 2024.01).storage);
        s.giveBack(*slot);  // the array's only reference: the value is gone
        EXPECT_EQ(host->RefCount(value), 0);
        s.take(value);
        *slot = value;
        // Giving the reference back is not itself the finding, as the count was 1. The finding is
        // the lock that follows, on a value already gone.
        ASSERT_EQ(host->Findings().size(), 1u);
        EXPECT_NE(host->Findings()[0].message.find("after its last reference was given back"), std::string::npos)
            << host->Findings()[0].ToString();
        Unlock(array);
    }
}

struct ElementLedgerCase {
    const char* name;
    void (*plugin)(const Subject&, void* array, void* value);  // the value is in element 0, the plugin's own given back
    bool keepArray;         // the plugin keeps the array
    // Counts handles still held, not references: an element kept and an array kept each add one.
    size_t held;            // leaks, the array included
    size_t overReleased;
    const char* says;       // part of the report
};

// In the first two cases the plugin receives two references, one from making the value and one
// from the read whose result is dropped, and gives one back, so one remains. In the last two it
// gives back a reference that is the array's. That is counted as released too often whether or not
// the array goes afterwards, but the wording of the report differs.
const ElementLedgerCase kElementLedgerCases[] = {
    {"element_read_and_kept", [](const Subject& s, void* array, void*) { Functions(s, array).get(array, 0); }, false,
     1, 0, "(1 reference: received 2"},
    {"direct_read_and_kept", [](const Subject& s, void* array, void*) { Functions(s, array).read(array, 0); }, false,
     1, 0, "(1 reference: received 2"},
    {"array_kept", [](const Subject&, void*, void*) {}, true, 1, 0, "still held: array of type"},
    {"the_arrays_reference_given_back", [](const Subject& s, void*, void* value) { s.giveBack(value); }, true, 1, 1,
     "given back once too often"},
    {"the_arrays_reference_given_back_and_the_array_gone",
     [](const Subject& s, void*, void* value) { s.giveBack(value); }, false, 0, 1,
     "through the array holding it"},
};

TEST_F(ArraysTest, LedgerTellsElementReferencesFromThePlugins) {
    for (const ElementLedgerCase& c : kElementLedgerCases) {
        for (const Subject& s : kSubjects) {
            SCOPED_TRACE(std::string(c.name) + ", " + s.name);
            // Each case gets a host of its own instead of the fixture's, because the cases leave
            // references unbalanced on purpose.
            Host fresh;
            fake::gResolver = Host::Resolver();
            void* array = Create(s.code, -1);
            void* value = s.make();
            Functions(s, array).insert(array, 0, value);
            s.giveBack(value);
            c.plugin(s, array, value);
            if (!c.keepArray) Unlock(array);
            const standin::LedgerReport report = fresh.Ledger();
            EXPECT_EQ(report.held.size(), c.held) << report.Describe();
            // This stops the test when the number is wrong, so that the entry read below is known
            // to exist.
            ASSERT_EQ(report.overReleases.size(), c.overReleased) << report.Describe();
            if (c.overReleased > 0) {
                EXPECT_EQ(report.overReleases[0].service, "the array holding it");
            }
            EXPECT_NE(report.Describe().find(c.says), std::string::npos) << report.Describe();
        }
    }
}

// --- what the host finds wrong ------------------------------------------------------------------

struct FindingCase {
    const char* name;
    void (*plugin)(void* integers, void* doubles, void* strings, void* control);  // integers 0 to 2, the others 0 to 0
    // Tells the two stages apart: the bare procedure name when the request for a function was
    // wrong, and the name with " function" when the function itself was given something wrong.
    const char* where;
    const char* says;
};

// Answers the function, not an element. In Int32Get(a)(a, 3) the first call asks the procedure for
// a function and the second reads index 3, so the two can be given different arrays.
GetFn<int32_t> Int32Get(void* array) { return ElementFunction<GetFn<int32_t>>("PluginInt32ArrayGetProc", array); }

// The indexes are the nearest ones outside the range: 3 and -1 for the three integers, 1 for the
// single string. A refused read answers 0 or null and a refused set leaves the element alone. The
// host records each of these and carries on, so the test can go on to inspect the arrays.
const FindingCase kFindingCases[] = {
    {"get_past_the_upper_bound", [](void* a, void*, void*, void*) { EXPECT_EQ(Int32Get(a)(a, 3), 0); },
     "PluginInt32ArrayGetProc function", "index 3 outside 0 to 2"},
    {"get_below_zero", [](void* a, void*, void*, void*) { EXPECT_EQ(Int32Get(a)(a, -1), 0); },
     "PluginInt32ArrayGetProc function", "index -1 outside 0 to 2"},
    {"set_past_the_upper_bound",
     [](void* a, void*, void*, void*) { ElementFunction<SetFn<int32_t>>("PluginInt32ArraySetProc", a)(a, 9, 3); },
     "PluginInt32ArraySetProc function", "index 3 outside 0 to 2"},
    {"direct_read_past_the_upper_bound",
     [](void*, void*, void* s, void*) { EXPECT_EQ(fake::Service<ReadFn>("RuntimeDirectReadStringArray")(s, 1), nullptr); },
     "RuntimeDirectReadStringArray", "index 1 outside 0 to 0"},
    {"direct_read_of_another_element_type",
     [](void* a, void*, void*, void*) { EXPECT_EQ(fake::Service<ReadFn>("RuntimeDirectReadObjectArray")(a, 0), nullptr); },
     "RuntimeDirectReadObjectArray", "given array of type 0"},
    {"function_kept_for_another_array", [](void* a, void* d, void*, void*) { EXPECT_EQ(Int32Get(a)(d, 0), 0); },
     "PluginInt32ArrayGetProc function", "given array of type 2, upper bound 0, which it does not serve"},
    {"procedure_given_none", [](void*, void*, void*, void*) { EXPECT_EQ(Int32Get(nullptr), nullptr); },
     "PluginInt32ArrayGetProc", "given no array"},
    {"procedure_given_an_object", [](void*, void*, void*, void* c) { EXPECT_EQ(Int32Get(c), nullptr); },
     "PluginInt32ArrayGetProc", "given object Control for an array"},
    {"upper_bound_of_an_object", [](void*, void*, void*, void* c) { EXPECT_EQ(UBound(c), -1); }, "RuntimeUBound",
     "given object Control for an array"},
    {"object_into_a_string_array",
     [](void*, void*, void* s, void* c) {
         ElementFunction<SetFn<void*>>("PluginStringArraySetProc", s)(s, c, 0);
     },
     "PluginStringArraySetProc function", "given object Control for a string element"},
    {"string_into_an_object_array",
     [](void*, void*, void*, void*) {
         // None of the four arguments is an object array, so the case makes its own. The upper
         // bound must still be -1 after the refused insert, and both values are given back here
         // because the test releases only the four it passed in.
         void* objects = Create(standin::kArrayObject, -1);
         void* text = BuildString("x");
         ElementFunction<InsertFn<void*>>("PluginObjectArrayInsertProc", objects)(objects, 0, text);
         EXPECT_EQ(UBound(objects), -1);
         UnlockString(text);
         Unlock(objects);
     },
     "PluginObjectArrayInsertProc function", "for an object element"},
    {"unknown_type_code", [](void*, void*, void*, void*) { EXPECT_EQ(Create(12, 0), nullptr); },
     "RuntimeArrayCreateSingleDimBoundedArray", "unknown element type code 12"},
    {"upper_bound_below_minus_one", [](void*, void*, void*, void*) { EXPECT_EQ(Create(4, -2), nullptr); },
     "RuntimeArrayCreateSingleDimBoundedArray", "upper bound -2"},
};

TEST_F(ArraysTest, WhatThePluginGetsWrongIsFoundAndChangesNothing) {
    for (const FindingCase& c : kFindingCases) {
        for (double version : kVersions) {
            SCOPED_TRACE(std::string(c.name) + (version >= 2021.0 ? " from 2021" : " before 2021"));
            Start(version);
            void* integers = Create(standin::kArrayInt32, 2);
            void* doubles = Create(standin::kArrayDouble, 0);
            void* strings = Create(standin::kArrayString, 0);
            void* control = NewControl();
            c.plugin(integers, doubles, strings, control);
            ASSERT_EQ(host->Findings().size(), 1u);
            EXPECT_EQ(host->Findings()[0].where, c.where);
            EXPECT_NE(host->Findings()[0].message.find(c.says), std::string::npos) << host->Findings()[0].ToString();
            ArrayInfo info;
            ASSERT_TRUE(host->InspectArray(integers, &info));
            // Three 32-bit elements make 12 bytes, still zero, so the refused calls wrote nothing
            // into the array.
            EXPECT_EQ(Hex(info.bytes), Hex(std::string(12, '\0')));
            EXPECT_EQ(UBound(strings), 0);
            Value element;
            ASSERT_TRUE(host->ArrayElement(strings, 0, &element));
            EXPECT_EQ(element.handle, nullptr);
            // Arrays are released through the same object service as the control, so one loop
            // gives back all four.
            for (void* handle : {integers, doubles, strings, control}) Unlock(handle);
        }
    }
}

TEST_F(ArraysTest, AnInsertOutOfRangeRaisesInTheRunningProgram) {
    // An insert may also go to the end, so an array with upper bound 2 accepts 0 to 3. The two
    // indexes tried are the nearest ones outside that range on either side.
    for (int64_t index : {int64_t{-1}, int64_t{4}}) {
        SCOPED_TRACE(index);
        Start();
        void* array = Create(standin::kArrayDouble, 2);
        ElementFunction<InsertFn<double>>("PluginDoubleArrayInsertProc", array)(array, index, 1.0);
        ASSERT_EQ(host->Exceptions().size(), 1u);
        EXPECT_EQ(host->Exceptions()[0].className, "OutOfBoundsException");
        EXPECT_EQ(host->Exceptions()[0].message,
                  "Index " + std::to_string(index) + " is outside 0 to 3 for an insert.");
        // The array is left as it was. Unlike a get or set out of range, which is recorded as a
        // finding, a bad insert index shows up as an exception, and the findings stay empty.
        EXPECT_EQ(UBound(array), 2);
        EXPECT_TRUE(standin::NoFindings(*host));
        Unlock(array);
    }
}

// --- arrays a test makes ---------------------------------------------------------------------

struct HostValueCase {
    const char* name;
    int32_t code;
    Value value;
    bool stored;
    const char* shown;  // the element afterwards
};

// A stored value is converted to the element type: 70000 - 65536 = 4464 for Int16, and 0.1 becomes
// the nearest single-precision number. Nil in a text array reads back as an empty string. Where
// `stored` is false the element keeps its initial value, so `shown` is "0" or "nil".
const HostValueCase kHostValueCases[] = {
    {"integer_into_int16", standin::kArrayInt16, Value::Integer(70000), true, "4464"},  // the low 16 bits
    {"bool_into_boolean", standin::kArrayBoolean, Value::Bool(true), true, "true"},
    {"integer_into_double", standin::kArrayDouble, Value::Integer(3), true, "3.0"},
    {"double_into_single", standin::kArraySingle, Value::Double(0.1), true, "0.100000001490116"},
    {"text_into_string", standin::kArrayString, Value::String("h\xC3\xA9"), true, "\"h\xC3\xA9\""},
    {"nil_into_text", standin::kArrayText, Value::Nil(), true, "\"\""},
    {"double_into_integer", standin::kArrayInt64, Value::Double(1.5), false, "0"},
    {"string_into_int32", standin::kArrayInt32, Value::String("1"), false, "0"},
    {"integer_into_object", standin::kArrayObject, Value::Integer(1), false, "nil"},
    {"string_into_object", standin::kArrayObject, Value::String("x"), false, "nil"},
};

TEST_F(ArraysTest, ArraysATestMakesHoldWhatItStores) {
    for (double version : kVersions) {
        Start(version);
        for (const HostValueCase& c : kHostValueCases) {
            SCOPED_TRACE(c.name);
            Value array = host->NewArray(c.code, 0);
            ASSERT_EQ(array.kind, Value::Kind::Object);
            ArrayInfo info;
            ASSERT_TRUE(host->InspectArray(array.handle, &info));
            EXPECT_EQ(info.refCount, 1);  // the host's
            EXPECT_EQ(info.pluginRefs, 0);
            EXPECT_EQ(ReadFields(array.handle, version).refCount, 1);
            // The result says whether the value suits the element type; the element is read
            // afterwards in both cases, to show that a refused value changes nothing.
            EXPECT_EQ(host->SetArrayElement(array.handle, 0, c.value), c.stored);
            Value element;
            ASSERT_TRUE(host->ArrayElement(array.handle, 0, &element));
            EXPECT_EQ(element.ToString(), c.shown);
            EXPECT_FALSE(host->SetArrayElement(array.handle, 1, c.value));  // past the upper bound
            EXPECT_FALSE(host->ArrayElement(array.handle, 1, &element));
            host->Release(array);
        }
        // a host object into an object array: the array keeps it alive after the host lets go
        Value objects = host->NewArray(standin::kArrayObject, 1);
        Value control = host->NewInstance("Control");
        // The array takes a reference of its own, so the control goes from 1 to 2 here and is left
        // with 1 when the host lets go of it.
        ASSERT_TRUE(host->SetArrayElement(objects.handle, 1, control));
        host->Release(control);
        EXPECT_EQ(host->RefCount(control.handle), 1);
        auto read = fake::Service<ReadFn>("RuntimeDirectReadObjectArray");
        // The read gives the plugin a reference of its own, which has to go back before the array
        // is released, or the control would outlive it and the final count would not be 0.
        void* got = read(objects.handle, 1);
        EXPECT_EQ(got, control.handle);
        Unlock(got);
        host->Release(objects);
        EXPECT_EQ(host->RefCount(control.handle), 0);
        // A test that asks for an impossible array gets Nil and no finding. The same arguments
        // passed by the plugin through Create are recorded as findings.
        EXPECT_EQ(host->NewArray(12, 0).kind, Value::Kind::Nil);
        EXPECT_EQ(host->NewArray(standin::kArrayInt32, -2).kind, Value::Kind::Nil);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

}  // namespace
