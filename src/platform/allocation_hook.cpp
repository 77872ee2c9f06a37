// allocation_hook.cpp - the countdown behind FailAllocationAfterForTesting.
#include "platform/allocation_hook.h"

#ifdef VRX_TEST_HOOKS

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace vrx::platform {
namespace {

std::atomic<int64_t> gFailCountdown{0};

}  // namespace

bool detail::AllocationFailsNow() noexcept {
    int64_t left = gFailCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

void FailAllocationAfterForTesting(int64_t n) noexcept {
    gFailCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

}  // namespace vrx::platform

#endif  // VRX_TEST_HOOKS
