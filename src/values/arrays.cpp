// arrays.cpp - creating host arrays.
#include "values/arrays.h"

#include "core/host_services.h"

namespace vrx {

HostArray NewArray(ArrayElementType type, int64_t upperBound) noexcept {
    // The bound goes to the host as given: whether it accepts it is the
    // host's to decide, and a refusal comes back as none.
    return RuntimeArrayCreateSingleDimBoundedArray(static_cast<int32_t>(type), upperBound);
}

}  // namespace vrx
