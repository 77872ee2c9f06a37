// allocation_hook.cpp - the countdown behind FailAllocationAfterForTesting and
// the tally behind AllocationsMadeForTesting.
#include "platform/allocation_hook.h"

#ifdef VRX_TEST_HOOKS

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace vrx::platform {

std::atomic<int64_t> detail::gFailCountdown{0};
// off only while a reader that counts apart times its code (the tally's
// locked add costs a short text conversion several nanoseconds)
std::atomic<bool> detail::gCounting{true};

namespace {

using detail::gCounting;
using detail::gFailCountdown;

// every request let through, since the process started; never reset, so that
// two readers measuring at once do not disturb each other
std::atomic<uint64_t> gAllocationsMade{0};
std::atomic<void (*)()> gFailureObserver{nullptr};

}  // namespace

bool detail::AllocationFailsOrCounts() noexcept {
    int64_t left = gFailCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (gFailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1) {
                if (auto observe = gFailureObserver.load(std::memory_order_relaxed)) observe();
                return true;
            }
            break;
        }
    }
    if (gCounting.load(std::memory_order_relaxed)) gAllocationsMade.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void FailAllocationAfterForTesting(int64_t n) noexcept {
    gFailCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

void ObserveAllocationFailureForTesting(void (*observer)()) noexcept {
    gFailureObserver.store(observer, std::memory_order_relaxed);
}

uint64_t AllocationsMadeForTesting() noexcept { return gAllocationsMade.load(std::memory_order_relaxed); }

void CountAllocationsForTesting(bool on) noexcept { gCounting.store(on, std::memory_order_relaxed); }

}  // namespace vrx::platform

#endif  // VRX_TEST_HOOKS
