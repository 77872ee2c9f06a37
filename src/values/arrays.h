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
// Thread safety: the layout flags are atomics; a thread sees the layout as
// usable only once a run of the self test that proved it has ended, and
// while a run is under way every access takes the service path. The library
// takes no lock: element operations on one array are as safe across threads
// as the host's own procedures.
#pragma once

#include <cstdint>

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
void REALGetArrayValue(HostArray array, int64_t index, bool* result) noexcept;
/// Int16 elements.
void REALGetArrayValue(HostArray array, int64_t index, int16_t* result) noexcept;
/// UInt16 elements.
void REALGetArrayValue(HostArray array, int64_t index, uint16_t* result) noexcept;
/// Int32 elements.
void REALGetArrayValue(HostArray array, int64_t index, int32_t* result) noexcept;
/// UInt32 elements.
void REALGetArrayValue(HostArray array, int64_t index, uint32_t* result) noexcept;
/// Color elements (32 bits).
void REALGetArrayValueColor(HostArray array, int64_t index, uint32_t* result) noexcept;
/// Integer elements (64 bits).
void REALGetArrayValue(HostArray array, int64_t index, int64_t* result) noexcept;
/// Int64 elements.
void REALGetArrayValueInt64(HostArray array, int64_t index, int64_t* result) noexcept;
/// Currency elements (64 bits).
void REALGetArrayValueCurrency(HostArray array, int64_t index, int64_t* result) noexcept;
/// UInt64 elements.
void REALGetArrayValue(HostArray array, int64_t index, uint64_t* result) noexcept;
/// Single elements.
void REALGetArrayValue(HostArray array, int64_t index, float* result) noexcept;
/// Double elements.
void REALGetArrayValue(HostArray array, int64_t index, double* result) noexcept;
/// String elements: the caller owns one reference on a handle that is not
/// none, and gives it back.
void REALGetArrayValue(HostArray array, int64_t index, HostString* result) noexcept;
/// Object elements: the caller owns one reference on a handle that is not
/// none. On the service path `*result` becomes none when the host gives
/// nothing, so it never keeps a handle the caller might give back twice.
void REALGetArrayValue(HostArray array, int64_t index, HostObject* result) noexcept;

// --- writing one element ------------------------------------------------------------
// `value` goes into element `index` of `array`; see the shared rules above.
// Nothing happens on the service path when the host lacks the procedure.
// String and object handles stay the caller's: the array takes its own
// reference.

/// Boolean elements, through the host's Int8 procedure on the service path.
void REALSetArrayValue(HostArray array, int64_t index, bool value) noexcept;
/// Int8 elements.
void REALSetArrayValue(HostArray array, int64_t index, int8_t value) noexcept;
/// UInt8 elements.
void REALSetArrayValue(HostArray array, int64_t index, uint8_t value) noexcept;
/// Int16 elements.
void REALSetArrayValue(HostArray array, int64_t index, int16_t value) noexcept;
/// UInt16 elements.
void REALSetArrayValue(HostArray array, int64_t index, uint16_t value) noexcept;
/// Int32 elements.
void REALSetArrayValue(HostArray array, int64_t index, int32_t value) noexcept;
/// UInt32 elements.
void REALSetArrayValue(HostArray array, int64_t index, uint32_t value) noexcept;
/// Integer elements (64 bits).
void REALSetArrayValue(HostArray array, int64_t index, int64_t value) noexcept;
/// Int64 elements.
void REALSetArrayValueInt64(HostArray array, int64_t index, int64_t value) noexcept;
/// UInt64 elements.
void REALSetArrayValue(HostArray array, int64_t index, uint64_t value) noexcept;
/// Single elements.
void REALSetArrayValue(HostArray array, int64_t index, float value) noexcept;
/// Double elements.
void REALSetArrayValue(HostArray array, int64_t index, double value) noexcept;
/// String elements.
void REALSetArrayValue(HostArray array, int64_t index, HostString value) noexcept;
/// Object elements.
void REALSetArrayValue(HostArray array, int64_t index, HostObject value) noexcept;

// --- reading one element as a result ---------------------------------------------------
// The shared rules above apply; an array of none or an index outside the
// bounds gives 0 or none.

/// The Integer element; 0 also when the host lacks the procedure.
[[nodiscard]] int64_t REALGetArrayInt(HostArray array, int64_t index) noexcept;
/// The String element with one reference that the caller owns, or none. The
/// service path asks "RuntimeDirectReadStringArray".
[[nodiscard]] HostString REALGetArrayString(HostArray array, int64_t index) noexcept;
/// The object element with one reference that the caller owns, or none. The
/// service path asks "RuntimeDirectReadObjectArray".
[[nodiscard]] HostObject REALGetArrayObject(HostArray array, int64_t index) noexcept;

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

#ifdef VRX_TEST_HOOKS
/// Test builds only: forgets the self test and its outcome, as at load.
void ResetArrayLayoutForTesting() noexcept;
#endif

}  // namespace vrx
