// failure_translation.cpp - the kinds of standard failure and their host exceptions.
#include "errors/failure_translation.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"

namespace vrx {
namespace {

struct FailureKind {
    const char* prefix;
    const char* className;
    bool outOfBounds;  // reported through RaiseOutOfBounds
};

// The first matching row decides; each test also matches derived types.
FailureKind KindOf(const std::exception& failure) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return {"Failed to allocate memory", kOutOfMemoryException, false};
    }
    if (dynamic_cast<const std::range_error*>(&failure) != nullptr ||
        dynamic_cast<const std::out_of_range*>(&failure) != nullptr) {
        return {"C++ reports range error", kOutOfBoundsException, true};
    }
    if (dynamic_cast<const std::overflow_error*>(&failure) != nullptr) {
        return {"C++ reports overflow error", kOutOfBoundsException, true};
    }
    if (dynamic_cast<const std::underflow_error*>(&failure) != nullptr) {
        return {"C++ reports underflow error", kOutOfBoundsException, true};
    }
    if (dynamic_cast<const std::bad_cast*>(&failure) != nullptr) {
        return {"C++ Illegal Cast Exception", kIllegalCastException, false};
    }
    return {"C++ Exception", kRuntimeException, false};
}

#ifdef VRX_TEST_HOOKS
std::atomic<bool> gFailNextMessage{false};

// The composition failure a test armed, once: thrown as no memory left would be.
void FailMessageIfArmed() {
    if (gFailNextMessage.exchange(false, std::memory_order_relaxed)) throw std::bad_alloc();
}
#else
inline void FailMessageIfArmed() noexcept {}
#endif

void RaiseKind(const FailureKind& kind, const char* message) noexcept {
    if (kind.outOfBounds) {
        RaiseOutOfBounds(message);
    } else {
        RaiseHostExceptionText(kind.className, message);
    }
}

}  // namespace

void TranslateFailure(const std::exception& failure) noexcept {
    const FailureKind kind = KindOf(failure);
    const char* description = failure.what();
    if (description == nullptr) description = "";
    try {
        std::string message = kind.prefix;
        if (*description != '\0') {
            message += ": ";
            message += description;
        } else {
            message += ".";
        }
        FailMessageIfArmed();
        RaiseKind(kind, message.c_str());
    } catch (...) {
        // no memory left for the message: the kind alone still reaches the host
        RaiseKind(kind, kind.prefix);
    }
}

void ReportUnnamedFailure() noexcept {
    if (DebugLogEnabled()) DebugMessage("Unnamed C++ Exception.");
    RaiseHostExceptionText(kRuntimeException, "Sorry, but there was an unnamed C++ Exception.");
}

#ifdef VRX_TEST_HOOKS
void FailNextMessageForTesting() noexcept { gFailNextMessage.store(true, std::memory_order_relaxed); }
#endif

}  // namespace vrx
