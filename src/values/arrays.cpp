// arrays.cpp - host arrays: making them, their bounds, their elements and the layout self test.
//
// Each element operation is one instance of a template over the element's
// C++ type and the host procedure it calls; the particulars of Boolean,
// String and object elements are spelled out beside the general form.
#include "values/arrays.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/host_services.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"

namespace vrx {
namespace {

// --- the host's array object -------------------------------------------------------

// Fields this library reads, in bytes from the start of the object; all other
// bytes are the host's. Hosts from 2021 on widened the dimension count and the
// word after it to 64 bits and moved the upper bound behind them.
constexpr size_t kRefCountOffset = 24;   // signed 64-bit
constexpr size_t kStorageOffset = 56;    // address of element 0, or none

struct ArrayLayout {
    size_t dimensionsWidth;   // at offset 64
    size_t firstWordOffset;   // the word after the dimension count
    size_t upperBoundOffset;  // signed 32-bit
};
constexpr ArrayLayout kLayoutFrom2021 = {8, 72, 84};
constexpr ArrayLayout kLayoutBefore2021 = {4, 68, 76};
constexpr size_t kDimensionsOffset = 64;

const ArrayLayout& HostLayout() noexcept {
    return GetHostVersion() >= 2021.0 ? kLayoutFrom2021 : kLayoutBefore2021;
}

const unsigned char* ObjectBytes(HostArray array) noexcept {
    return reinterpret_cast<const unsigned char*>(array);
}

// A signed field of 4 or 8 bytes, widened with its sign.
int64_t SignedField(HostArray array, size_t offset, size_t width) noexcept {
    if (width == 4) {
        int32_t narrow = 0;
        std::memcpy(&narrow, ObjectBytes(array) + offset, sizeof narrow);
        return narrow;
    }
    int64_t wide = 0;
    std::memcpy(&wide, ObjectBytes(array) + offset, sizeof wide);
    return wide;
}

unsigned char* StorageOf(HostArray array) noexcept {
    unsigned char* storage = nullptr;
    std::memcpy(&storage, ObjectBytes(array) + kStorageOffset, sizeof storage);
    return storage;
}

// --- the layout flags ----------------------------------------------------------------

// ArrayLayoutTested: a run of the self test has started (never cleared).
// ArrayLayoutUsable: the last run passed. Cleared at the start of every run
// and set, with release order, only as the last step of a passing one; read
// with acquire order, so that no thread takes the direct path before the run
// that proved the layout has ended.
std::atomic<bool> gLayoutTested{false};
std::atomic<bool> gLayoutUsable{false};

// Whether the array's memory may be read and written in place; runs the self
// test on first use.
bool LayoutUsable() noexcept {
    if (!gLayoutTested.load(std::memory_order_acquire)) TestArray();
    return gLayoutUsable.load(std::memory_order_acquire);
}

// The element storage when the direct path may be taken, else none.
unsigned char* DirectStorage(HostArray array) noexcept { return LayoutUsable() ? StorageOf(array) : nullptr; }

// Which ways an element access may take: the self test's own accesses keep
// to the host's procedures, whatever another thread's run has found.
enum class ElementRoute { kDirectOrService, kServiceOnly };

// --- shared checks -----------------------------------------------------------------------

constexpr const char* kGetValue = "REALGetArrayValue";
constexpr const char* kSetValue = "REALSetArrayValue";

// Steps every element read and write begins with. An array of none is logged
// under `label`; an index outside 0 to the upper bound is raised. A host
// that cannot give the upper bound has no element to offer: the array counts
// as empty, so that every index is raised. True when the element may be
// touched.
bool ElementReachable(const char* label, HostArray array, int64_t index) noexcept {
    if (array == nullptr) {
        if (DebugLogEnabled()) DebugValues(label, "Array is nil");
        return false;
    }
    int64_t upper = -1;  // stays so when the host lacks "RuntimeUBound"
    (void)TryRuntimeUBound(array, &upper);
    if (index < 0 || index > upper) {
        // the range ends at upper + 1, which a bound of INT64_MAX cannot reach
        const int64_t end = upper < INT64_MAX ? upper + 1 : upper;
        RaiseParameterOutOfRange(index, 0, end, "index", "");
        return false;
    }
    return true;
}

// --- elements in the array's storage -------------------------------------------------------

template <typename T>
constexpr bool kIsString = std::is_same_v<T, HostString>;
template <typename T>
constexpr bool kIsObject = std::is_same_v<T, HostObject>;

// True when the handle needs no reference (none) or one was taken; false on
// a host without the lock, which then has to serve the access itself.
bool TakeReference(HostString string) noexcept { return string == nullptr || TryLockString(string); }
bool TakeReference(HostObject object) noexcept { return object == nullptr || TryLockObject(object); }
void GiveReference(HostString string) noexcept {
    if (string != nullptr) REALUnlockString(string);
}
void GiveReference(HostObject object) noexcept {
    if (object != nullptr) REALUnlockObject(object);
}

// Element `index` as stored into `*result`, with one reference for the caller
// on a String or object handle. A Boolean byte reads as true when it is not
// zero. False, with `*result` untouched, when the handle's reference cannot
// be taken: the host's procedures then serve the read.
template <typename T>
bool LoadElement(const unsigned char* storage, int64_t index, T* result) noexcept {
    const unsigned char* at = storage + static_cast<size_t>(index) * sizeof(T);
    if constexpr (std::is_same_v<T, bool>) {
        *result = *at != 0;
    } else {
        T value;
        std::memcpy(&value, at, sizeof value);
        if constexpr (kIsString<T> || kIsObject<T>) {
            if (!TakeReference(value)) return false;
        }
        *result = value;
    }
    return true;
}

// Stores `value` into element `index`. The new handle's reference is taken
// before the old one's is given back, so storing a handle over itself keeps
// it alive. False, with nothing stored, when the new handle's reference
// cannot be taken: the host's procedures then serve the write.
template <typename T>
bool StoreElement(unsigned char* storage, int64_t index, T value) noexcept {
    unsigned char* at = storage + static_cast<size_t>(index) * sizeof(T);
    if constexpr (std::is_same_v<T, bool>) {
        *at = value ? 1 : 0;
    } else {
        if constexpr (kIsString<T> || kIsObject<T>) {
            T old;
            std::memcpy(&old, at, sizeof old);
            if (!TakeReference(value)) return false;
            GiveReference(old);
        }
        std::memcpy(at, &value, sizeof value);
    }
    return true;
}

// --- element procedures --------------------------------------------------------------------

template <typename T>
using GetProcedure = void (*)(HostArray, int64_t, T*) noexcept;
template <typename T>
using PutProcedure = void (*)(HostArray, int64_t, T) noexcept;

// The host's get procedure into `*result`, with the particulars of Boolean
// and object elements: a Boolean starts as 1 or 0 from the byte the caller
// has (read as a byte, whatever it holds); an object starts as none, so a
// host that gives nothing leaves none.
template <typename T, GetProcedure<T> Procedure>
void ServiceGet(HostArray array, int64_t index, T* result) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        unsigned char before = 0;
        std::memcpy(&before, result, 1);
        bool local = before != 0;
        Procedure(array, index, &local);
        *result = local;
    } else if constexpr (kIsObject<T>) {
        HostObject local = nullptr;
        Procedure(array, index, &local);
        *result = local;
    } else {
        Procedure(array, index, result);
    }
}

template <typename T, GetProcedure<T> Procedure>
void GetElement(HostArray array, int64_t index, T* result, ElementRoute route = ElementRoute::kDirectOrService) noexcept {
    if (!ElementReachable(kGetValue, array, index) || result == nullptr) return;
    unsigned char* storage = route == ElementRoute::kDirectOrService ? DirectStorage(array) : nullptr;
    if (storage != nullptr && LoadElement<T>(storage, index, result)) return;
    ServiceGet<T, Procedure>(array, index, result);
}

template <typename T, PutProcedure<T> Procedure>
void SetElement(HostArray array, int64_t index, T value, ElementRoute route = ElementRoute::kDirectOrService) noexcept {
    if (!ElementReachable(kSetValue, array, index)) return;
    unsigned char* storage = route == ElementRoute::kDirectOrService ? DirectStorage(array) : nullptr;
    if (storage != nullptr && StoreElement<T>(storage, index, value)) return;
    Procedure(array, index, value);
}

// The host offers no Boolean set procedure of its own: Booleans go through
// the Int8 one as 1 or 0.
void BooleanThroughInt8(HostArray array, int64_t index, bool value) noexcept {
    PluginInt8ArraySetProc(array, index, static_cast<int8_t>(value ? 1 : 0));
}

template <typename T, PutProcedure<T> Procedure>
void InsertElement(HostArray array, int64_t index, T value) noexcept {
    if (array == nullptr) return;
    Procedure(array, index, value);
}

// Written whether the debug log is on or not: nothing else tells the caller.
constexpr const char* kAppendWithoutBound =
    "Error: ArrayAppend appends nothing: the host gives no upper bound (no RuntimeUBound)";

template <typename T, PutProcedure<T> Procedure>
void AppendElement(HostArray array, T value) noexcept {
    if (array == nullptr) return;
    int64_t upper = 0;
    if (!TryRuntimeUBound(array, &upper)) {
        // behind an end nobody knows, an insert would land anywhere
        DebugMessage(kAppendWithoutBound);
        return;
    }
    if (upper == INT64_MAX) return;  // no index lies behind it
    Procedure(array, upper + 1, value);
}

// A read with a result: the element with one reference for the caller on a
// String or object handle; the neutral value when the array is none or the
// index is outside. `service` reads the element on the service path.
template <typename T, T (*Service)(HostArray, int64_t) noexcept>
T ReadElement(const char* label, HostArray array, int64_t index) noexcept {
    if (!ElementReachable(label, array, index)) return T{};
    T value{};
    const unsigned char* storage = DirectStorage(array);
    if (storage != nullptr && LoadElement<T>(storage, index, &value)) return value;
    return Service(array, index);
}

int64_t IntegerThroughProcedure(HostArray array, int64_t index) noexcept {
    int64_t local = 0;
    PluginIntegerArrayGetProc(array, index, &local);
    return local;
}

// --- the self test -----------------------------------------------------------------------

constexpr int32_t kTestTypeCode = 11;  // 64-bit integers
constexpr int64_t kTestUpperBound = 1234;
constexpr int64_t kTestFirst = 12345;
constexpr int64_t kTestNinth = 123456;

// The failing check's line, when the log is on; always false.
bool Failed(const char* message) noexcept {
    if (DebugLogEnabled()) DebugMessage(message);
    return false;
}
bool Failed(const char* label, int64_t found) noexcept {
    if (DebugLogEnabled()) DebugValues(label, found);
    return false;
}

// The checks, in order; the first that fails ends the run. Element accesses
// keep to the host's procedures.
bool LayoutChecksPass(HostArray array) noexcept {
    if (array == nullptr) return Failed("Failed to allocate array");
    const int64_t upper = RuntimeUBound(array);
    if (upper != kTestUpperBound) return Failed("ubound failed", upper);

    constexpr auto kSet = &PluginIntegerArraySetProc;
    constexpr auto kGet = &PluginIntegerArrayGetProc;
    SetElement<int64_t, kSet>(array, 0, kTestFirst, ElementRoute::kServiceOnly);
    SetElement<int64_t, kSet>(array, 9, kTestNinth, ElementRoute::kServiceOnly);
    int64_t first = 0, second = 0, ninth = 0;
    GetElement<int64_t, kGet>(array, 0, &first, ElementRoute::kServiceOnly);
    GetElement<int64_t, kGet>(array, 1, &second, ElementRoute::kServiceOnly);
    GetElement<int64_t, kGet>(array, 9, &ninth, ElementRoute::kServiceOnly);
    if (first != kTestFirst) return Failed("Index 0 failed", first);
    if (second != 0) return Failed("Index 1 failed", second);
    if (ninth != kTestNinth) return Failed("Index 9 failed", ninth);

    const ArrayLayout& layout = HostLayout();
    const int64_t dimensions = SignedField(array, kDimensionsOffset, layout.dimensionsWidth);
    const int64_t upperField = SignedField(array, layout.upperBoundOffset, 4);
    const int64_t refCount = SignedField(array, kRefCountOffset, 8);
    if (refCount != 1) return Failed("refCount wrong", refCount);
    if (dimensions != 1) return Failed("DimensionCount wrong", dimensions);
    if (upperField != kTestUpperBound) return Failed("ubound wrong", upperField);
    const unsigned char* storage = StorageOf(array);
    if (storage == nullptr) return Failed("data is nil");
    int64_t stored = 0;
    std::memcpy(&stored, storage, sizeof stored);
    if (stored != kTestFirst) return Failed("Index 0 failed", stored);
    std::memcpy(&stored, storage + 9 * sizeof(int64_t), sizeof stored);
    if (stored != kTestNinth) return Failed("Index 9 failed", stored);
    return true;
}

}  // namespace

// --- whole arrays ------------------------------------------------------------------------

HostArray NewArray(ArrayElementType type, int64_t upperBound) noexcept {
    // The bound goes to the host as given: whether it accepts it is the
    // host's to decide, and a refusal comes back as none.
    return RuntimeArrayCreateSingleDimBoundedArray(static_cast<int32_t>(type), upperBound);
}

int64_t ArrayUBound(HostArray array) noexcept { return array == nullptr ? -1 : RuntimeUBound(array); }

void LockArray(HostArray array) noexcept {
    if (array != nullptr) REALLockObject(AsObject(array));
}

void UnlockArray(HostArray array) noexcept {
    if (array != nullptr) REALUnlockObject(AsObject(array));
}

void ReleaseArray(HostArray* variable) noexcept {
    if (variable == nullptr || *variable == nullptr) return;
    REALUnlockObject(AsObject(*variable));
    *variable = nullptr;
}

// --- appending and inserting -----------------------------------------------------------------

// clang-format off
void ArrayAppend(HostArray a, bool v) noexcept         { AppendElement<bool, &PluginBooleanArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, int8_t v) noexcept       { AppendElement<int8_t, &PluginInt8ArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, uint8_t v) noexcept      { AppendElement<uint8_t, &PluginUInt8ArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, int16_t v) noexcept      { AppendElement<int16_t, &PluginInt16ArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, uint16_t v) noexcept     { AppendElement<uint16_t, &PluginUInt16ArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, int32_t v) noexcept      { AppendElement<int32_t, &PluginInt32ArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, uint32_t v) noexcept     { AppendElement<uint32_t, &PluginUInt32ArrayInsertProc>(a, v); }
void ArrayAppendColor(HostArray a, uint32_t v) noexcept { AppendElement<uint32_t, &PluginColorArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, int64_t v) noexcept      { AppendElement<int64_t, &PluginIntegerArrayInsertProc>(a, v); }
void ArrayAppendInt64(HostArray a, int64_t v) noexcept { AppendElement<int64_t, &PluginInt64ArrayInsertProc>(a, v); }
void ArrayAppendCurrency(HostArray a, int64_t v) noexcept { AppendElement<int64_t, &PluginCurrencyArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, uint64_t v) noexcept     { AppendElement<uint64_t, &PluginUInt64ArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, float v) noexcept        { AppendElement<float, &PluginSingleArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, double v) noexcept       { AppendElement<double, &PluginDoubleArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, HostString v) noexcept   { AppendElement<HostString, &PluginStringArrayInsertProc>(a, v); }
void ArrayAppend(HostArray a, HostObject v) noexcept   { AppendElement<HostObject, &PluginObjectArrayInsertProc>(a, v); }

void ArrayInsert(HostArray a, int64_t i, bool v) noexcept         { InsertElement<bool, &PluginBooleanArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, int8_t v) noexcept       { InsertElement<int8_t, &PluginInt8ArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, uint8_t v) noexcept      { InsertElement<uint8_t, &PluginUInt8ArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, int16_t v) noexcept      { InsertElement<int16_t, &PluginInt16ArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, uint16_t v) noexcept     { InsertElement<uint16_t, &PluginUInt16ArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, int32_t v) noexcept      { InsertElement<int32_t, &PluginInt32ArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, uint32_t v) noexcept     { InsertElement<uint32_t, &PluginUInt32ArrayInsertProc>(a, i, v); }
void ArrayInsertColor(HostArray a, int64_t i, uint32_t v) noexcept { InsertElement<uint32_t, &PluginColorArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, int64_t v) noexcept      { InsertElement<int64_t, &PluginIntegerArrayInsertProc>(a, i, v); }
void ArrayInsertInt64(HostArray a, int64_t i, int64_t v) noexcept { InsertElement<int64_t, &PluginInt64ArrayInsertProc>(a, i, v); }
void ArrayInsertCurrency(HostArray a, int64_t i, int64_t v) noexcept { InsertElement<int64_t, &PluginCurrencyArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, uint64_t v) noexcept     { InsertElement<uint64_t, &PluginUInt64ArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, float v) noexcept        { InsertElement<float, &PluginSingleArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, double v) noexcept       { InsertElement<double, &PluginDoubleArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, HostString v) noexcept   { InsertElement<HostString, &PluginStringArrayInsertProc>(a, i, v); }
void ArrayInsert(HostArray a, int64_t i, HostObject v) noexcept   { InsertElement<HostObject, &PluginObjectArrayInsertProc>(a, i, v); }

// --- reading and writing elements ------------------------------------------------------------

void REALGetArrayValue(HostArray a, int64_t i, bool* r) noexcept         { GetElement<bool, &PluginBooleanArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, int16_t* r) noexcept      { GetElement<int16_t, &PluginInt16ArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, uint16_t* r) noexcept     { GetElement<uint16_t, &PluginUInt16ArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, int32_t* r) noexcept      { GetElement<int32_t, &PluginInt32ArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, uint32_t* r) noexcept     { GetElement<uint32_t, &PluginUInt32ArrayGetProc>(a, i, r); }
void REALGetArrayValueColor(HostArray a, int64_t i, uint32_t* r) noexcept { GetElement<uint32_t, &PluginColorArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, int64_t* r) noexcept      { GetElement<int64_t, &PluginIntegerArrayGetProc>(a, i, r); }
void REALGetArrayValueInt64(HostArray a, int64_t i, int64_t* r) noexcept { GetElement<int64_t, &PluginInt64ArrayGetProc>(a, i, r); }
void REALGetArrayValueCurrency(HostArray a, int64_t i, int64_t* r) noexcept { GetElement<int64_t, &PluginCurrencyArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, uint64_t* r) noexcept     { GetElement<uint64_t, &PluginUInt64ArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, float* r) noexcept        { GetElement<float, &PluginSingleArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, double* r) noexcept       { GetElement<double, &PluginDoubleArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, HostString* r) noexcept   { GetElement<HostString, &PluginStringArrayGetProc>(a, i, r); }
void REALGetArrayValue(HostArray a, int64_t i, HostObject* r) noexcept   { GetElement<HostObject, &PluginObjectArrayGetProc>(a, i, r); }

void REALSetArrayValue(HostArray a, int64_t i, bool v) noexcept          { SetElement<bool, &BooleanThroughInt8>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, int8_t v) noexcept        { SetElement<int8_t, &PluginInt8ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, uint8_t v) noexcept       { SetElement<uint8_t, &PluginUInt8ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, int16_t v) noexcept       { SetElement<int16_t, &PluginInt16ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, uint16_t v) noexcept      { SetElement<uint16_t, &PluginUInt16ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, int32_t v) noexcept       { SetElement<int32_t, &PluginInt32ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, uint32_t v) noexcept      { SetElement<uint32_t, &PluginUInt32ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, int64_t v) noexcept       { SetElement<int64_t, &PluginIntegerArraySetProc>(a, i, v); }
void REALSetArrayValueInt64(HostArray a, int64_t i, int64_t v) noexcept  { SetElement<int64_t, &PluginInt64ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, uint64_t v) noexcept      { SetElement<uint64_t, &PluginUInt64ArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, float v) noexcept         { SetElement<float, &PluginSingleArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, double v) noexcept        { SetElement<double, &PluginDoubleArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, HostString v) noexcept    { SetElement<HostString, &PluginStringArraySetProc>(a, i, v); }
void REALSetArrayValue(HostArray a, int64_t i, HostObject v) noexcept    { SetElement<HostObject, &PluginObjectArraySetProc>(a, i, v); }
// clang-format on

int64_t REALGetArrayInt(HostArray array, int64_t index) noexcept {
    return ReadElement<int64_t, &IntegerThroughProcedure>("REALGetArrayInt", array, index);
}

HostString REALGetArrayString(HostArray array, int64_t index) noexcept {
    return ReadElement<HostString, &RuntimeDirectReadStringArray>("REALGetArrayString", array, index);
}

HostObject REALGetArrayObject(HostArray array, int64_t index) noexcept {
    return ReadElement<HostObject, &RuntimeDirectReadObjectArray>("REALGetArrayObject", array, index);
}

// --- the array's own memory ----------------------------------------------------------------

void* ArrayData(HostArray array) noexcept {
    if (!LayoutUsable() || array == nullptr) return nullptr;
    return StorageOf(array);
}

int64_t ArrayRefCount(HostArray array) noexcept {
    if (!LayoutUsable() || array == nullptr) return 0;
    return SignedField(array, kRefCountOffset, 8);
}

int64_t ArrayFirstDimensionWord(HostArray array) noexcept {
    if (!LayoutUsable() || array == nullptr) return 0;
    const ArrayLayout& layout = HostLayout();
    return SignedField(array, layout.firstWordOffset, layout.dimensionsWidth);
}

void TestArray() noexcept {
    if (DebugLogEnabled()) DebugValues("TestArray", GetHostVersion());
    gLayoutTested.store(true, std::memory_order_release);
    gLayoutUsable.store(false, std::memory_order_release);
    HostArray array = RuntimeArrayCreateSingleDimBoundedArray(kTestTypeCode, kTestUpperBound);
    const bool passed = LayoutChecksPass(array);
    if (array != nullptr) REALUnlockObject(AsObject(array));
    // last of all: from here on other threads may take the direct path
    if (passed) gLayoutUsable.store(true, std::memory_order_release);
}

#ifdef VRX_TEST_HOOKS
void ResetArrayLayoutForTesting() noexcept {
    gLayoutTested.store(false, std::memory_order_relaxed);
    gLayoutUsable.store(false, std::memory_order_relaxed);
}
#endif

}  // namespace vrx
