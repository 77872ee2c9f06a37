// arrays.h - the host's arrays: making them, their bounds, and their elements.
//
// Host arrays are reference-counted objects that belong to the host. An array
// made here carries one reference that the caller owns and gives back
// ("REALUnlockObject"), or hands on to the host as a member result.
//
// Every element read and write takes one of two paths. The service path asks
// the host for the array's element procedure and calls it. The direct path
// reads or writes the element in the array's own storage, at the offsets of
// the host's array object that this library knows; it is taken only after a
// one-time self test (TestArray) has built an array through the services and
// found that layout in its memory. Before the test has run, and for good
// after it has failed, every access takes the service path.
//
// Rules shared by every element read and write, whatever the path:
//   - an array of none writes "<label> Array is nil" when the debug log is
//     on and does nothing else; the label is the routine's family name
//     ("REALGetArrayValue", "REALSetArrayValue", "REALGetArrayInt", ...);
//   - the index is checked against 0 and "RuntimeUBound" on every access; an
//     index outside raises "OutOfBoundsException" (RaiseParameterOutOfRange,
//     parameter "index") and leaves the element and the result untouched. A
//     host without "RuntimeUBound" cannot say which elements there are: the
//     array counts as empty (range 0 to -1), so every index is raised;
//   - a String or object element read hands the caller one reference on a
//     handle that is not none; a write takes a reference on the new handle
//     before it gives back that of the old one, so a handle stored over
//     itself stays alive. Where the host lacks the lock ("REALLockString",
//     "REALLockObject") the direct path cannot take those references, and
//     such a read or write goes to the host's procedures instead;
//   - the member must be the one of the array's element type: the direct path
//     reads and writes elements in that type's size.
//
// Where two element types share a C++ type, the overloaded name serves one
// and the other has a name of its own: Integer keeps the name and Int64 and
// Currency (64-bit integers too) are "...Int64" and "...Currency"; UInt32
// keeps the name and Color (32 bits) is "...Color".
//
// The element reads and writes are inline: an access in range on the direct
// path costs the "RuntimeUBound" call, a few tests and the element's own
// load or store at the call site. What only a first, failing or refused
// access needs (the self test, the host's procedures, the nil line and the
// exception) is out of line.
//
// Thread safety: the layout flags are atomics; a thread sees the layout as
// usable only once a run of the self test that proved it has ended, and
// while a run is under way every access takes the service path. The library
// takes no lock: element operations on one array are as safe across threads
// as the host's own procedures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/host_services.h"
#include "core/host_types.h"

namespace vrx {

/// The host's element type codes for a new array. Int64 and Integer share 11:
/// the Integer of this 64-bit host is a 64-bit integer.
enum class ArrayElementType : int32_t {
    kInt32 = 0,
    kSingle = 1,
    kDouble = 2,
    kString = 3,
    kObject = 4,
    kUInt8 = 5,
    kInt8 = 6,
    kUInt16 = 7,
    kInt16 = 8,
    kUInt32 = 9,
    kUInt64 = 10,
    kInt64 = 11,
    kInteger = 11,
    kBoolean = 16,
    kText = 17,
};

/// An array seen as the host object it is: the same handle.
inline HostObject AsObject(HostArray array) noexcept { return reinterpret_cast<HostObject>(array); }

// --- whole arrays --------------------------------------------------------------

/// A new one-dimensional array of `type` elements with indexes 0 to
/// `upperBound` (-1 gives an empty array), from
/// "RuntimeArrayCreateSingleDimBoundedArray". The caller owns its one
/// reference. nullptr when the host lacks the service or refuses the array.
[[nodiscard]] HostArray NewArray(ArrayElementType type, int64_t upperBound) noexcept;

/// The upper bound ("RuntimeUBound"): -1 for an array of none and for an
/// empty array; 0 when the host lacks the service.
[[nodiscard]] int64_t ArrayUBound(HostArray array) noexcept;

/// Takes one reference on `array` ("REALLockObject"); the caller gives it
/// back. Nothing for an array of none.
void LockArray(HostArray array) noexcept;
/// Gives one reference on `array` back ("REALUnlockObject"). Nothing for an
/// array of none.
void UnlockArray(HostArray array) noexcept;
/// When `*variable` holds an array, gives its reference back and sets the
/// variable to none; nothing for a variable of none or holding none.
void ReleaseArray(HostArray* variable) noexcept;

// --- appending and inserting ---------------------------------------------------
// ArrayAppend adds `value` behind the last element (at "RuntimeUBound" + 1);
// ArrayInsert puts it at `index`, which only the host's procedure checks.
// Both do nothing for an array of none, and when the host lacks the element
// procedure. A host without "RuntimeUBound" gets nothing appended, and the
// line "Error: ArrayAppend appends nothing: ..." is written whether the debug
// log is on or not; ArrayInsert does not need the bound. String and object
// handles stay the caller's: the host takes the array's own reference.

/// Boolean elements; the host receives 1 or 0.
void ArrayAppend(HostArray array, bool value) noexcept;
/// Int8 elements.
void ArrayAppend(HostArray array, int8_t value) noexcept;
/// UInt8 elements.
void ArrayAppend(HostArray array, uint8_t value) noexcept;
/// Int16 elements.
void ArrayAppend(HostArray array, int16_t value) noexcept;
/// UInt16 elements.
void ArrayAppend(HostArray array, uint16_t value) noexcept;
/// Int32 elements.
void ArrayAppend(HostArray array, int32_t value) noexcept;
/// UInt32 elements.
void ArrayAppend(HostArray array, uint32_t value) noexcept;
/// Color elements (32 bits).
void ArrayAppendColor(HostArray array, uint32_t value) noexcept;
/// Integer elements (64 bits).
void ArrayAppend(HostArray array, int64_t value) noexcept;
/// Int64 elements.
void ArrayAppendInt64(HostArray array, int64_t value) noexcept;
/// Currency elements (64 bits).
void ArrayAppendCurrency(HostArray array, int64_t value) noexcept;
/// UInt64 elements.
void ArrayAppend(HostArray array, uint64_t value) noexcept;
/// Single elements.
void ArrayAppend(HostArray array, float value) noexcept;
/// Double elements.
void ArrayAppend(HostArray array, double value) noexcept;
/// String elements.
void ArrayAppend(HostArray array, HostString value) noexcept;
/// Object elements.
void ArrayAppend(HostArray array, HostObject value) noexcept;

/// Boolean elements; the host receives 1 or 0.
void ArrayInsert(HostArray array, int64_t index, bool value) noexcept;
/// Int8 elements.
void ArrayInsert(HostArray array, int64_t index, int8_t value) noexcept;
/// UInt8 elements.
void ArrayInsert(HostArray array, int64_t index, uint8_t value) noexcept;
/// Int16 elements.
void ArrayInsert(HostArray array, int64_t index, int16_t value) noexcept;
/// UInt16 elements.
void ArrayInsert(HostArray array, int64_t index, uint16_t value) noexcept;
/// Int32 elements.
void ArrayInsert(HostArray array, int64_t index, int32_t value) noexcept;
/// UInt32 elements.
void ArrayInsert(HostArray array, int64_t index, uint32_t value) noexcept;
/// Color elements (32 bits).
void ArrayInsertColor(HostArray array, int64_t index, uint32_t value) noexcept;
/// Integer elements (64 bits).
void ArrayInsert(HostArray array, int64_t index, int64_t value) noexcept;
/// Int64 elements.
void ArrayInsertInt64(HostArray array, int64_t index, int64_t value) noexcept;
/// Currency elements (64 bits).
void ArrayInsertCurrency(HostArray array, int64_t index, int64_t value) noexcept;
/// UInt64 elements.
void ArrayInsert(HostArray array, int64_t index, uint64_t value) noexcept;
/// Single elements.
void ArrayInsert(HostArray array, int64_t index, float value) noexcept;
/// Double elements.
void ArrayInsert(HostArray array, int64_t index, double value) noexcept;
/// String elements.
void ArrayInsert(HostArray array, int64_t index, HostString value) noexcept;
/// Object elements.
void ArrayInsert(HostArray array, int64_t index, HostObject value) noexcept;

// --- reading one element into a variable -----------------------------------------
// Element `index` of `array` goes into `*result`; see the shared rules above.
// When the host lacks the element procedure on the service path, `*result`
// keeps its content, except as each member says. A `result` of none is never
// written (the array and the index are still checked).

/// Boolean elements, stored as 1 or 0. On the service path the host writes
/// into a byte that starts as 1 when `*result`'s byte is non-zero, else 0, so
/// a host without the procedure leaves `*result` as that 1 or 0.
inline void REALGetArrayValue(HostArray array, int64_t index, bool* result) noexcept;
/// Int16 elements.
inline void REALGetArrayValue(HostArray array, int64_t index, int16_t* result) noexcept;
/// UInt16 elements.
inline void REALGetArrayValue(HostArray array, int64_t index, uint16_t* result) noexcept;
/// Int32 elements.
inline void REALGetArrayValue(HostArray array, int64_t index, int32_t* result) noexcept;
/// UInt32 elements.
inline void REALGetArrayValue(HostArray array, int64_t index, uint32_t* result) noexcept;
/// Color elements (32 bits).
inline void REALGetArrayValueColor(HostArray array, int64_t index, uint32_t* result) noexcept;
/// Integer elements (64 bits).
inline void REALGetArrayValue(HostArray array, int64_t index, int64_t* result) noexcept;
/// Int64 elements.
inline void REALGetArrayValueInt64(HostArray array, int64_t index, int64_t* result) noexcept;
/// Currency elements (64 bits).
inline void REALGetArrayValueCurrency(HostArray array, int64_t index, int64_t* result) noexcept;
/// UInt64 elements.
inline void REALGetArrayValue(HostArray array, int64_t index, uint64_t* result) noexcept;
/// Single elements.
inline void REALGetArrayValue(HostArray array, int64_t index, float* result) noexcept;
/// Double elements.
inline void REALGetArrayValue(HostArray array, int64_t index, double* result) noexcept;
/// String elements: the caller owns one reference on a handle that is not
/// none, and gives it back.
inline void REALGetArrayValue(HostArray array, int64_t index, HostString* result) noexcept;
/// Object elements: the caller owns one reference on a handle that is not
/// none. On the service path `*result` becomes none when the host gives
/// nothing, so it never keeps a handle the caller might give back twice.
inline void REALGetArrayValue(HostArray array, int64_t index, HostObject* result) noexcept;

// --- writing one element ------------------------------------------------------------
// `value` goes into element `index` of `array`; see the shared rules above.
// Nothing happens on the service path when the host lacks the procedure.
// String and object handles stay the caller's: the array takes its own
// reference.

/// Boolean elements, through the host's Int8 procedure on the service path.
inline void REALSetArrayValue(HostArray array, int64_t index, bool value) noexcept;
/// Int8 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, int8_t value) noexcept;
/// UInt8 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, uint8_t value) noexcept;
/// Int16 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, int16_t value) noexcept;
/// UInt16 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, uint16_t value) noexcept;
/// Int32 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, int32_t value) noexcept;
/// UInt32 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, uint32_t value) noexcept;
/// Integer elements (64 bits).
inline void REALSetArrayValue(HostArray array, int64_t index, int64_t value) noexcept;
/// Int64 elements.
inline void REALSetArrayValueInt64(HostArray array, int64_t index, int64_t value) noexcept;
/// UInt64 elements.
inline void REALSetArrayValue(HostArray array, int64_t index, uint64_t value) noexcept;
/// Single elements.
inline void REALSetArrayValue(HostArray array, int64_t index, float value) noexcept;
/// Double elements.
inline void REALSetArrayValue(HostArray array, int64_t index, double value) noexcept;
/// String elements.
inline void REALSetArrayValue(HostArray array, int64_t index, HostString value) noexcept;
/// Object elements.
inline void REALSetArrayValue(HostArray array, int64_t index, HostObject value) noexcept;

// --- reading one element as a result ---------------------------------------------------
// The shared rules above apply; an array of none or an index outside the
// bounds gives 0 or none.

/// The Integer element; 0 also when the host lacks the procedure.
[[nodiscard]] inline int64_t REALGetArrayInt(HostArray array, int64_t index) noexcept;
/// The String element with one reference that the caller owns, or none. The
/// service path asks "RuntimeDirectReadStringArray".
[[nodiscard]] inline HostString REALGetArrayString(HostArray array, int64_t index) noexcept;
/// The object element with one reference that the caller owns, or none. The
/// service path asks "RuntimeDirectReadObjectArray".
[[nodiscard]] inline HostObject REALGetArrayObject(HostArray array, int64_t index) noexcept;

// --- the array's own memory --------------------------------------------------------------
// Each accessor first runs TestArray when it has not run yet, and gives 0 or
// none while the layout is not usable, and for an array of none.

/// The address of the element storage (host memory, valid while the array
/// lives and keeps its size), or none.
[[nodiscard]] void* ArrayData(HostArray array) noexcept;
/// The array's reference count, host and plugin together, or 0.
[[nodiscard]] int64_t ArrayRefCount(HostArray array) noexcept;
/// The host's word following the dimension count (64 bits from 2021, 32 bits
/// widened with its sign before), handed out unchecked; or 0.
[[nodiscard]] int64_t ArrayFirstDimensionWord(HostArray array) noexcept;

/// The self test: makes an Integer array of upper bound 1234, writes and
/// reads elements 0, 1 and 9 through the host's procedures and checks the
/// array's memory against the layout for the host's version. The direct path
/// is used from the end of a passing run on; a failing run writes the line of
/// its first failing check (when the log is on) and leaves the direct path
/// off. The first access runs it; it is not run again by itself, passed or
/// failed. The test array is given back before it returns.
void TestArray() noexcept;

// --- how the element reads and writes are made ------------------------------------------
// Not for plugin code: the members above are the interface.

#if defined(__GNUC__) && !defined(_WIN32)
// the flag lives in the library a plugin links statically, never in another module
#define VRX_ARRAYS_INTERNAL __attribute__((visibility("hidden")))
#else
#define VRX_ARRAYS_INTERNAL
#endif
#if defined(__GNUC__)
#define VRX_ARRAYS_COLD __attribute__((noinline, cold))
#else
#define VRX_ARRAYS_COLD
#endif

namespace array_detail {

/// The self test has passed: the array objects of this host have the layout
/// the library reads (ArrayLayoutUsable). Cleared at the start of every run of
/// the test and set, with release order, as its last step.
extern VRX_ARRAYS_INTERNAL std::atomic<bool> gLayoutUsable;

/// Where the address of an array's element storage lies in its object.
inline constexpr size_t kStorageOffset = 56;

inline constexpr const char kGetLabel[] = "REALGetArrayValue";
inline constexpr const char kSetLabel[] = "REALSetArrayValue";

/// An array of none: writes "<label> Array is nil" when the log is on. False.
VRX_ARRAYS_COLD bool ArrayIsNil(const char* label) noexcept;
/// An index outside 0 to `upper`: raises "OutOfBoundsException". False.
VRX_ARRAYS_COLD bool IndexOutside(int64_t index, int64_t upper) noexcept;

/// The steps every element read and write begins with: true when element
/// `index` of `array` may be touched. An array of none is logged under
/// `label`; an index outside 0 to "RuntimeUBound" is raised. A host that
/// cannot give the upper bound has no element to offer: the array counts as
/// empty, so that every index is raised.
inline bool ElementReachable(const char* label, HostArray array, int64_t index) noexcept {
    if (array == nullptr) return ArrayIsNil(label);
    int64_t upper = -1;  // stays so when the host lacks "RuntimeUBound"
    (void)TryRuntimeUBound(array, &upper);
    if (index < 0 || index > upper) return IndexOutside(index, upper);
    return true;
}

/// The element storage of `array` as the object holds it (none included).
/// Read only once the self test has proved the layout.
inline unsigned char* StorageOf(HostArray array) noexcept {
    unsigned char* storage = nullptr;
    std::memcpy(&storage, reinterpret_cast<const unsigned char*>(array) + kStorageOffset, sizeof storage);
    return storage;
}

template <typename T>
inline constexpr bool kIsHandle = std::is_same_v<T, HostString> || std::is_same_v<T, HostObject>;

/// True when the handle needs no reference (none) or one was taken; false on
/// a host without the lock, which then has to serve the access itself.
inline bool TakeReference(HostString string) noexcept { return string == nullptr || TryLockString(string); }
inline bool TakeReference(HostObject object) noexcept { return object == nullptr || TryLockObject(object); }
inline void GiveReference(HostString string) noexcept {
    if (string != nullptr) REALUnlockString(string);
}
inline void GiveReference(HostObject object) noexcept {
    if (object != nullptr) REALUnlockObject(object);
}

/// Element `index` as stored into `*result`, with one reference for the
/// caller on a String or object handle. A Boolean byte reads as true when it
/// is not zero. False, with `*result` untouched, when the handle's reference
/// cannot be taken: the host's procedures then serve the read.
template <typename T>
inline bool LoadElement(const unsigned char* storage, int64_t index, T* result) noexcept {
    const unsigned char* at = storage + static_cast<size_t>(index) * sizeof(T);
    if constexpr (std::is_same_v<T, bool>) {
        *result = *at != 0;
    } else {
        T value;
        std::memcpy(&value, at, sizeof value);
        if constexpr (kIsHandle<T>) {
            if (!TakeReference(value)) return false;
        }
        *result = value;
    }
    return true;
}

/// Stores `value` into element `index`. The new handle's reference is taken
/// before the old one's is given back, so storing a handle over itself keeps
/// it alive. False, with nothing stored, when the new handle's reference
/// cannot be taken: the host's procedures then serve the write.
template <typename T>
inline bool StoreElement(unsigned char* storage, int64_t index, T value) noexcept {
    unsigned char* at = storage + static_cast<size_t>(index) * sizeof(T);
    if constexpr (std::is_same_v<T, bool>) {
        *at = value ? 1 : 0;
    } else {
        if constexpr (kIsHandle<T>) {
            T old;
            std::memcpy(&old, at, sizeof old);
            if (!TakeReference(value)) return false;
            GiveReference(old);
        }
        std::memcpy(at, &value, sizeof value);
    }
    return true;
}

// The rest of an access in range that the proved layout did not serve, out
// of line, one per member: `proved` says whether the layout was proved when
// the access began (its storage then was none, or a reference could not be
// taken, and the host's procedures serve it); otherwise the self test runs
// when it has not run yet, and the direct path is taken when it passed.
// clang-format off
#define VRX_ARRAY_GET_MEMBERS(X) \
    X(REALGetArrayValue, bool) X(REALGetArrayValue, int16_t) X(REALGetArrayValue, uint16_t) \
    X(REALGetArrayValue, int32_t) X(REALGetArrayValue, uint32_t) X(REALGetArrayValueColor, uint32_t) \
    X(REALGetArrayValue, int64_t) X(REALGetArrayValueInt64, int64_t) X(REALGetArrayValueCurrency, int64_t) \
    X(REALGetArrayValue, uint64_t) X(REALGetArrayValue, float) X(REALGetArrayValue, double) \
    X(REALGetArrayValue, HostString) X(REALGetArrayValue, HostObject)
#define VRX_ARRAY_SET_MEMBERS(X) \
    X(REALSetArrayValue, bool) X(REALSetArrayValue, int8_t) X(REALSetArrayValue, uint8_t) \
    X(REALSetArrayValue, int16_t) X(REALSetArrayValue, uint16_t) X(REALSetArrayValue, int32_t) \
    X(REALSetArrayValue, uint32_t) X(REALSetArrayValue, int64_t) X(REALSetArrayValueInt64, int64_t) \
    X(REALSetArrayValue, uint64_t) X(REALSetArrayValue, float) X(REALSetArrayValue, double) \
    X(REALSetArrayValue, HostString) X(REALSetArrayValue, HostObject)
#define VRX_ARRAY_GET_REST(name, type) \
    void name##Rest(HostArray array, int64_t index, type* result, bool proved) noexcept;
#define VRX_ARRAY_SET_REST(name, type) \
    void name##Rest(HostArray array, int64_t index, type value, bool proved) noexcept;
// clang-format on
VRX_ARRAY_GET_MEMBERS(VRX_ARRAY_GET_REST)
VRX_ARRAY_SET_MEMBERS(VRX_ARRAY_SET_REST)
#undef VRX_ARRAY_GET_REST
#undef VRX_ARRAY_SET_REST
int64_t REALGetArrayIntRest(HostArray array, int64_t index, bool proved) noexcept;
HostString REALGetArrayStringRest(HostArray array, int64_t index, bool proved) noexcept;
HostObject REALGetArrayObjectRest(HostArray array, int64_t index, bool proved) noexcept;

/// A read into a variable: the range check, then the proved layout, else the
/// rest. Only a run of the self test that had begun can have set the flag, so
/// it is the one test of an access once the test has passed.
template <typename T, void (*Rest)(HostArray, int64_t, T*, bool) noexcept>
inline void GetElement(HostArray array, int64_t index, T* result) noexcept {
    if (!ElementReachable(kGetLabel, array, index) || result == nullptr) return;
    const bool proved = gLayoutUsable.load(std::memory_order_acquire);
    if (proved) {
        const unsigned char* storage = StorageOf(array);
        if (storage != nullptr && LoadElement<T>(storage, index, result)) return;
    }
    Rest(array, index, result, proved);
}

/// A write: the range check, then the proved layout, else the rest.
template <typename T, void (*Rest)(HostArray, int64_t, T, bool) noexcept>
inline void SetElement(HostArray array, int64_t index, T value) noexcept {
    if (!ElementReachable(kSetLabel, array, index)) return;
    const bool proved = gLayoutUsable.load(std::memory_order_acquire);
    if (proved) {
        unsigned char* storage = StorageOf(array);
        if (storage != nullptr && StoreElement<T>(storage, index, value)) return;
    }
    Rest(array, index, value, proved);
}

/// A read with a result: the range check, then the proved layout, else the rest.
template <typename T, T (*Rest)(HostArray, int64_t, bool) noexcept>
inline T ReadElement(const char* label, HostArray array, int64_t index) noexcept {
    if (!ElementReachable(label, array, index)) return T{};
    const bool proved = gLayoutUsable.load(std::memory_order_acquire);
    if (proved) {
        const unsigned char* storage = StorageOf(array);
        T value{};
        if (storage != nullptr && LoadElement<T>(storage, index, &value)) return value;
    }
    return Rest(array, index, proved);
}

}  // namespace array_detail

#define VRX_ARRAY_GET_INLINE(name, type)                                        \
    inline void name(HostArray array, int64_t index, type* result) noexcept {  \
        array_detail::GetElement<type, &array_detail::name##Rest>(array, index, result); \
    }
#define VRX_ARRAY_SET_INLINE(name, type)                                        \
    inline void name(HostArray array, int64_t index, type value) noexcept {    \
        array_detail::SetElement<type, &array_detail::name##Rest>(array, index, value); \
    }
VRX_ARRAY_GET_MEMBERS(VRX_ARRAY_GET_INLINE)
VRX_ARRAY_SET_MEMBERS(VRX_ARRAY_SET_INLINE)
#undef VRX_ARRAY_GET_INLINE
#undef VRX_ARRAY_SET_INLINE
#undef VRX_ARRAY_GET_MEMBERS
#undef VRX_ARRAY_SET_MEMBERS

inline int64_t REALGetArrayInt(HostArray array, int64_t index) noexcept {
    return array_detail::ReadElement<int64_t, &array_detail::REALGetArrayIntRest>("REALGetArrayInt", array, index);
}
inline HostString REALGetArrayString(HostArray array, int64_t index) noexcept {
    return array_detail::ReadElement<HostString, &array_detail::REALGetArrayStringRest>("REALGetArrayString", array,
                                                                                          index);
}
inline HostObject REALGetArrayObject(HostArray array, int64_t index) noexcept {
    return array_detail::ReadElement<HostObject, &array_detail::REALGetArrayObjectRest>("REALGetArrayObject", array,
                                                                                          index);
}

#ifdef VRX_TEST_HOOKS
/// Test builds only: forgets the self test and its outcome, as at load.
void ResetArrayLayoutForTesting() noexcept;
#endif

}  // namespace vrx
