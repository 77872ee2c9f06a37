// allocation_hook.h - the test builds' way to fail the Nth block allocation,
// and to count the allocations made.
//
// Both platform files ask AllocationFailsNow() before they allocate a fixed
// or movable block. Outside test builds it is a constant false and costs
// nothing; in test builds every request it lets through is also counted.
#pragma once

namespace vrx::platform::detail {

#ifdef VRX_TEST_HOOKS
/// True when the allocation being made is the one FailAllocationAfterForTesting
/// named; every other call counts one allocation (AllocationsMadeForTesting).
bool AllocationFailsNow() noexcept;
#else
constexpr bool AllocationFailsNow() noexcept { return false; }
#endif

}  // namespace vrx::platform::detail
