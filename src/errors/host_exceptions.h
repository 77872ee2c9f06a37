// host_exceptions.h - raising the host's own exception objects.
//
// Plugin code reports every failure to the host program one way: it raises
// an object of one of the host's exception classes, with "Message" and
// "ErrorNumber" set. A raiser never throws and never ends the caller's flow:
// the host's raise service returns, the raiser gives back what it holds, and
// the caller then returns its neutral value. A class the host cannot create
// falls back to "RuntimeException"; when even that cannot be created nothing
// is raised. Texts given as 8-bit text are UTF-8 unless an encoding is named.
#pragma once

#include <cstdint>

#include "core/host_types.h"

namespace vrx {

constexpr const char* kRuntimeException = "RuntimeException";
constexpr const char* kIllegalCastException = "IllegalCastException";
constexpr const char* kOutOfBoundsException = "OutOfBoundsException";
constexpr const char* kOutOfMemoryException = "OutOfMemoryException";
constexpr const char* kUnsupportedOperationException = "UnsupportedOperationException";

/// Raises a new `className` (or "RuntimeException") carrying `message` and
/// `errorNumber`. `message` stays the caller's.
void RaiseHostException(const char* className, HostString message, int64_t errorNumber = 0) noexcept;

/// As RaiseHostException with the message built from UTF-8 `text` (none for
/// nullptr); the built string is given back before returning.
void RaiseHostExceptionText(const char* className, const char* text, int64_t errorNumber = 0) noexcept;

/// Raises with the message first + second + third, joined by the host
/// ("RuntimeAddString"); the three stay the caller's, the joined strings are
/// given back.
void RaiseHostExceptionJoined(const char* className, HostString first, HostString second,
                              HostString third) noexcept;

/// Builds the three texts in `encoding`, joins them as RaiseHostExceptionJoined
/// does and gives all five strings back.
void RaiseHostExceptionTexts(const char* className, const char* first, const char* second,
                             const char* third, HostEncoding encoding) noexcept;

/// "RuntimeException" with UTF-8 `text`.
void RaiseRuntimeError(const char* text) noexcept;
/// "IllegalCastException" with UTF-8 `text`.
void RaiseIllegalCast(const char* text) noexcept;
/// "OutOfBoundsException" with UTF-8 `text`.
void RaiseOutOfBounds(const char* text) noexcept;
/// "OutOfMemoryException" with UTF-8 `text`.
void RaiseOutOfMemory(const char* text) noexcept;
/// "UnsupportedOperationException" with UTF-8 `text` and `errorNumber`.
void RaiseUnsupportedOperation(const char* text, int64_t errorNumber = 0) noexcept;
/// "UnsupportedOperationException" with the caller's `message` (not given back).
void RaiseUnsupportedOperation(HostString message, int64_t errorNumber) noexcept;

/// "OutOfBoundsException" saying that `value` lies outside low to end - 1 for
/// the parameter `parameterName` ("?" for nullptr) of `methodName` (may be
/// nullptr or ""). The caller has found the value outside the range already.
/// Without memory for the message it reads "Out of Bounds".
void RaiseParameterOutOfRange(int64_t value, int64_t low, int64_t end, const char* parameterName,
                              const char* methodName) noexcept;

/// "UnsupportedOperationException" saying that QuickTime is not available,
/// worded by host version.
void RaiseQuickTimeUnavailable() noexcept;

}  // namespace vrx
