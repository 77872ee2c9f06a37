// host_exceptions.cpp - the core raise, its text and joining forms, the
// fixed-class raisers and the two message builders.
#include "errors/host_exceptions.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/host_services.h"
#include "core/memory.h"
#include "core/plugin.h"
#include "text/string_builders.h"

namespace vrx {
namespace {

constexpr HostEncoding kUTF8 = 0x08000100;

// The message host string made from `text`, given back when the scope ends.
class BuiltMessage {
public:
    BuiltMessage(const char* text, HostEncoding encoding) noexcept
        : string_(BuildFromText(text, encoding)), holder_(nullptr, &string_) {}
    HostString get() const noexcept { return string_; }

private:
    // Declared before holder_ because members are initialised in this order and destroyed in
    // reverse: the holder is given this member's address, so the string must exist first and
    // outlast it.
    HostString string_;
    HostRefHolder holder_;
};

// end - 1 without overflowing when end is the smallest value
long long LastInRange(int64_t end) noexcept {
    // The subtraction is done unsigned, where wrapping is defined. An end of 10 gives 9; the
    // smallest int64_t wraps round to the largest.
    return static_cast<long long>(static_cast<int64_t>(static_cast<uint64_t>(end) - 1));
}

}  // namespace

// A className the host cannot instantiate falls back to RuntimeException. If that cannot be made
// either, the call returns with nothing raised, so a caller must still return normally with a
// usable result.
void RaiseHostException(const char* className, HostString message, int64_t errorNumber) noexcept {
    HostObject exception = PluginNewInstance(className);
    if (exception == nullptr) exception = PluginNewInstance(kRuntimeException);
    if (exception == nullptr) return;
    HostRefHolder holder(&exception, nullptr);
    (void)REALSetPropValueString(exception, "Message", message);
    (void)REALSetPropValueInteger(exception, "ErrorNumber", errorNumber);
    // Raised last, once both properties have been set. Their results are ignored, so a property
    // that cannot be set does not stop the exception.
    RuntimeRaiseException(exception);
}

void RaiseHostExceptionText(const char* className, const char* text, int64_t errorNumber) noexcept {
    BuiltMessage message(text, kUTF8);
    RaiseHostException(className, message.get(), errorNumber);
}

void RaiseHostExceptionJoined(const char* className, HostString first, HostString second,
                              HostString third) noexcept {
    // Each join yields its own string with its own holder: "a", "b" and "c" give "ab", then "abc".
    // The intermediate must live until the second join is done.
    HostString firstTwo = RuntimeAddString(first, second);
    HostRefHolder firstTwoHolder(nullptr, &firstTwo);
    HostString all = RuntimeAddString(firstTwo, third);
    HostRefHolder allHolder(nullptr, &all);
    RaiseHostException(className, all, 0);
}

void RaiseHostExceptionTexts(const char* className, const char* first, const char* second,
                             const char* third, HostEncoding encoding) noexcept {
    BuiltMessage one(first, encoding);
    BuiltMessage two(second, encoding);
    BuiltMessage three(third, encoding);
    RaiseHostExceptionJoined(className, one.get(), two.get(), three.get());
}

void RaiseRuntimeError(const char* text) noexcept { RaiseHostExceptionText(kRuntimeException, text); }

void RaiseIllegalCast(const char* text) noexcept { RaiseHostExceptionText(kIllegalCastException, text); }

void RaiseOutOfBounds(const char* text) noexcept { RaiseHostExceptionText(kOutOfBoundsException, text); }

void RaiseOutOfMemory(const char* text) noexcept { RaiseHostExceptionText(kOutOfMemoryException, text); }

void RaiseUnsupportedOperation(const char* text, int64_t errorNumber) noexcept {
    RaiseHostExceptionText(kUnsupportedOperationException, text, errorNumber);
}

void RaiseUnsupportedOperation(HostString message, int64_t errorNumber) noexcept {
    RaiseHostException(kUnsupportedOperationException, message, errorNumber);
}

// The range is half open: end itself is not allowed. The value is not checked here, and anything
// not below low is called too big, so call this only after a failed range test. With low 0, end 10
// and value 12 the text says "too big", "Range is 0 to 9" and "value is 12".
void RaiseParameterOutOfRange(int64_t value, int64_t low, int64_t end, const char* parameterName,
                              const char* methodName) noexcept {
    const char* parameter = parameterName != nullptr ? parameterName : "?";
    const char* method = methodName != nullptr ? methodName : "";
    // The extra 200 bytes cover the fixed wording, three numbers of up to 20 characters each and
    // the closing zero, about 130 in all. Recheck the sum when lengthening the format.
    const int64_t size = static_cast<int64_t>(std::strlen(method) + std::strlen(parameter)) + 200;
    char* buffer = static_cast<char*>(AllocZeroed(size));
    FreeBlockSlot<char> release(buffer);
    if (buffer != nullptr) {
        std::snprintf(buffer, static_cast<size_t>(size),
                      "The parameter %s %s%s is too %s. Range is %lld to %lld, but value is %lld.", parameter,
                      *method != '\0' ? "to method " : "", method, value < low ? "small" : "big",
                      static_cast<long long>(low), LastInRange(end),
                      static_cast<long long>(value));
    }
    // Without a buffer the exception is still raised, only with a plain text.
    RaiseOutOfBounds(buffer != nullptr ? buffer : "Out of Bounds");
}

void RaiseQuickTimeUnavailable() noexcept {
    RaiseUnsupportedOperation(GetHostVersion() >= 2014.0 ? "QuickTime not available in Xojo 2014."
                                                         : "QuickTime not available ",
                              0);
}

}  // namespace vrx
