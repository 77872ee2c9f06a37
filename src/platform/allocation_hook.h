// allocation_hook.h - the test builds' way to fail the Nth block allocation.
//
// Both platform files ask AllocationFailsNow() before they allocate a fixed
// or movable block. Outside test builds it is a constant false and costs
// nothing.
#pragma once

namespace vrx::platform::detail {

#ifdef VRX_TEST_HOOKS
/// True when the allocation being made is the one FailAllocationAfterForTesting named.
bool AllocationFailsNow() noexcept;
#else
constexpr bool AllocationFailsNow() noexcept { return false; }
#endif

}  // namespace vrx::platform::detail
