// arrays.h - the host's arrays: element type codes and creating new arrays.
//
// Host arrays are reference-counted objects that belong to the host. An array
// made here carries one reference that the caller owns and gives back
// ("REALUnlockObject"), or hands on to the host as a member result.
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

/// A new one-dimensional array of `type` elements with indexes 0 to
/// `upperBound` (-1 gives an empty array), from
/// "RuntimeArrayCreateSingleDimBoundedArray". The caller owns its one
/// reference. nullptr when the host lacks the service or refuses the array.
[[nodiscard]] HostArray NewArray(ArrayElementType type, int64_t upperBound) noexcept;

}  // namespace vrx
