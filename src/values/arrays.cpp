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
using array_detail::kStorageOffset;      // address of element 0, or none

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

using array_detail::StorageOf;

// --- the layout flags ----------------------------------------------------------------

// ArrayLayoutTested: a run of the self test has started (never cleared).
// ArrayLayoutUsable: the last run passed. Cleared at the start of every run
// and set, with release order, only as the last step of a passing one; read
// with acquire order, so that no thread takes the direct path before the run
// that proved the layout has ended.
std::atomic<bool> gLayoutTested{false};
using array_detail::gLayoutUsable;

// Whether the array's memory may be read and written in place; runs the self
// test on first use.
bool LayoutUsable() noexcept {
    if (!gLayoutTested.load(std::memory_order_acquire)) TestArray();
    return gLayoutUsable.load(std::memory_order_acquire);
}

// The element storage when the direct path may be taken, else none.
unsigned char* DirectStorage(HostArray array) noexcept { return LayoutUsable() ? StorageOf(array) : nullptr; }

// --- shared checks -----------------------------------------------------------------------

using array_detail::ElementReachable;
using array_detail::kGetLabel;
using array_detail::kSetLabel;
using array_detail::LoadElement;
using array_detail::StoreElement;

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
    } else if constexpr (std::is_same_v<T, HostObject>) {
        HostObject local = nullptr;
        Procedure(array, index, &local);
        *result = local;
    } else {
        Procedure(array, index, result);
    }
}

// The self test's own accesses: the range check and the host's procedures.
template <typename T, GetProcedure<T> Procedure>
void ServiceOnlyGet(HostArray array, int64_t index, T* result) noexcept {
    if (ElementReachable(kGetLabel, array, index)) ServiceGet<T, Procedure>(array, index, result);
}
template <typename T, PutProcedure<T> Procedure>
void ServiceOnlySet(HostArray array, int64_t index, T value) noexcept {
    if (ElementReachable(kSetLabel, array, index)) Procedure(array, index, value);
}

// What an access in range does when the proved layout did not serve it (see
// arrays.h): when the layout was not proved as it began, the self test runs
// if it has not run yet, and the direct path is taken if it passed; else,
// and when that path cannot serve it either, the host's procedures.
template <typename T, GetProcedure<T> Procedure>
void GetRest(HostArray array, int64_t index, T* result, bool proved) noexcept {
    unsigned char* storage = proved ? nullptr : DirectStorage(array);
    if (storage != nullptr && LoadElement<T>(storage, index, result)) return;
    ServiceGet<T, Procedure>(array, index, result);
}

template <typename T, PutProcedure<T> Procedure>
void SetRest(HostArray array, int64_t index, T value, bool proved) noexcept {
    unsigned char* storage = proved ? nullptr : DirectStorage(array);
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

// The rest of a read with a result, as GetRest: `Service` reads the element
// on the service path.
template <typename T, T (*Service)(HostArray, int64_t) noexcept>
T ReadRest(HostArray array, int64_t index, bool proved) noexcept {
    T value{};
    const unsigned char* storage = proved ? nullptr : DirectStorage(array);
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
    ServiceOnlySet<int64_t, kSet>(array, 0, kTestFirst);
    ServiceOnlySet<int64_t, kSet>(array, 9, kTestNinth);
    int64_t first = 0, second = 0, ninth = 0;
    ServiceOnlyGet<int64_t, kGet>(array, 0, &first);
    ServiceOnlyGet<int64_t, kGet>(array, 1, &second);
    ServiceOnlyGet<int64_t, kGet>(array, 9, &ninth);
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
// What the inline members of arrays.h leave to the library: all but the range
// check and the proved layout.

namespace array_detail {

std::atomic<bool> gLayoutUsable{false};

bool ArrayIsNil(const char* label) noexcept {
    if (DebugLogEnabled()) DebugValues(label, "Array is nil");
    return false;
}

bool IndexOutside(int64_t index, int64_t upper) noexcept {
    // the range ends at upper + 1, which a bound of INT64_MAX cannot reach
    const int64_t end = upper < INT64_MAX ? upper + 1 : upper;
    RaiseParameterOutOfRange(index, 0, end, "index", "");
    return false;
}

void REALGetArrayValueRest(HostArray a, int64_t i, bool* r, bool p) noexcept { GetRest<bool, &PluginBooleanArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, int16_t* r, bool p) noexcept { GetRest<int16_t, &PluginInt16ArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, uint16_t* r, bool p) noexcept { GetRest<uint16_t, &PluginUInt16ArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, int32_t* r, bool p) noexcept { GetRest<int32_t, &PluginInt32ArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, uint32_t* r, bool p) noexcept { GetRest<uint32_t, &PluginUInt32ArrayGetProc>(a, i, r, p); }
void REALGetArrayValueColorRest(HostArray a, int64_t i, uint32_t* r, bool p) noexcept { GetRest<uint32_t, &PluginColorArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, int64_t* r, bool p) noexcept { GetRest<int64_t, &PluginIntegerArrayGetProc>(a, i, r, p); }
void REALGetArrayValueInt64Rest(HostArray a, int64_t i, int64_t* r, bool p) noexcept { GetRest<int64_t, &PluginInt64ArrayGetProc>(a, i, r, p); }
void REALGetArrayValueCurrencyRest(HostArray a, int64_t i, int64_t* r, bool p) noexcept { GetRest<int64_t, &PluginCurrencyArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, uint64_t* r, bool p) noexcept { GetRest<uint64_t, &PluginUInt64ArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, float* r, bool p) noexcept { GetRest<float, &PluginSingleArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, double* r, bool p) noexcept { GetRest<double, &PluginDoubleArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, HostString* r, bool p) noexcept { GetRest<HostString, &PluginStringArrayGetProc>(a, i, r, p); }
void REALGetArrayValueRest(HostArray a, int64_t i, HostObject* r, bool p) noexcept { GetRest<HostObject, &PluginObjectArrayGetProc>(a, i, r, p); }

void REALSetArrayValueRest(HostArray a, int64_t i, bool v, bool p) noexcept { SetRest<bool, &BooleanThroughInt8>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, int8_t v, bool p) noexcept { SetRest<int8_t, &PluginInt8ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, uint8_t v, bool p) noexcept { SetRest<uint8_t, &PluginUInt8ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, int16_t v, bool p) noexcept { SetRest<int16_t, &PluginInt16ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, uint16_t v, bool p) noexcept { SetRest<uint16_t, &PluginUInt16ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, int32_t v, bool p) noexcept { SetRest<int32_t, &PluginInt32ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, uint32_t v, bool p) noexcept { SetRest<uint32_t, &PluginUInt32ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, int64_t v, bool p) noexcept { SetRest<int64_t, &PluginIntegerArraySetProc>(a, i, v, p); }
void REALSetArrayValueInt64Rest(HostArray a, int64_t i, int64_t v, bool p) noexcept { SetRest<int64_t, &PluginInt64ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, uint64_t v, bool p) noexcept { SetRest<uint64_t, &PluginUInt64ArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, float v, bool p) noexcept { SetRest<float, &PluginSingleArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, double v, bool p) noexcept { SetRest<double, &PluginDoubleArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, HostString v, bool p) noexcept { SetRest<HostString, &PluginStringArraySetProc>(a, i, v, p); }
void REALSetArrayValueRest(HostArray a, int64_t i, HostObject v, bool p) noexcept { SetRest<HostObject, &PluginObjectArraySetProc>(a, i, v, p); }
// clang-format on

int64_t REALGetArrayIntRest(HostArray array, int64_t index, bool proved) noexcept {
    return ReadRest<int64_t, &IntegerThroughProcedure>(array, index, proved);
}

HostString REALGetArrayStringRest(HostArray array, int64_t index, bool proved) noexcept {
    return ReadRest<HostString, &RuntimeDirectReadStringArray>(array, index, proved);
}

HostObject REALGetArrayObjectRest(HostArray array, int64_t index, bool proved) noexcept {
    return ReadRest<HostObject, &RuntimeDirectReadObjectArray>(array, index, proved);
}

}  // namespace array_detail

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
