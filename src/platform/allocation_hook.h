// allocation_hook.h - the test builds' way to fail the Nth block allocation,
// and to count the allocations made.
//
// Both platform files ask AllocationFailsNow() before they allocate a fixed
// or movable block. Outside test builds it is a constant false and costs
// nothing; in test builds every request it lets through is also counted.
#pragma once

#ifdef VRX_TEST_HOOKS
#include <atomic>
#include <cstdint>
#endif

namespace vrx::platform::detail {

#ifdef VRX_TEST_HOOKS
/// The countdown behind FailAllocationAfterForTesting (0: none set) and
/// whether requests are counted; read inline, so that a timed test build with
/// both off pays two loads per allocation and no call.
extern std::atomic<int64_t> gFailCountdown;
extern std::atomic<bool> gCounting;
/// AllocationFailsNow with a countdown set or the count on.
bool AllocationFailsOrCounts() noexcept;

/// True when the allocation being made is the one FailAllocationAfterForTesting
/// named; every other call counts one allocation (AllocationsMadeForTesting).
inline bool AllocationFailsNow() noexcept {
    if (gFailCountdown.load(std::memory_order_relaxed) <= 0 && !gCounting.load(std::memory_order_relaxed)) return false;
    return AllocationFailsOrCounts();
}
#else
constexpr bool AllocationFailsNow() noexcept { return false; }
#endif

}  // namespace vrx::platform::detail
