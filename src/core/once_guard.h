// once_guard.h - a once-only guard that a test build can re-arm.
//
// The first caller runs the action; callers that come while it runs wait
// for it to finish, and later ones return at once. A plain atomic state
// keeps it free of anything that could throw into the host, and a guard
// with static storage is laid down as data: it runs nothing at load.
#pragma once

#include <atomic>
#include <thread>

namespace vrx {

class OnceGuard {
public:
    constexpr OnceGuard() noexcept = default;
    OnceGuard(const OnceGuard&) = delete;
    OnceGuard& operator=(const OnceGuard&) = delete;

    /// Runs `action` if no call has run it yet; returns once it has run.
    /// `action` must not throw.
    template <typename Action>
    void Run(Action action) noexcept {
        int state = state_.load(std::memory_order_acquire);
        if (state == kDone) return;
        int expected = kIdle;
        if (state == kIdle && state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
            action();
            state_.store(kDone, std::memory_order_release);
            return;
        }
        while (state_.load(std::memory_order_acquire) != kDone) std::this_thread::yield();
    }

    /// Re-arms the guard, as a fresh process would have it (for tests).
    void Reset() noexcept { state_.store(kIdle, std::memory_order_release); }

private:
    static constexpr int kIdle = 0;
    static constexpr int kRunning = 1;
    static constexpr int kDone = 2;
    std::atomic<int> state_{kIdle};
};

}  // namespace vrx
