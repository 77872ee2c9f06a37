// failure_translation.h - turning standard-library failures into host exceptions.
//
// Nothing thrown inside the library may travel into the host, which only
// understands its own exception objects. A routine whose body can meet a
// thrown failure runs it under GuardFailures, which hands a standard failure
// to TranslateFailure and turns anything else into a "RuntimeException".
#pragma once

#include <exception>
#include <utility>

namespace vrx {

/// Raises the host exception matching the failure's kind, in this order:
///   bad_alloc (and bad_array_new_length)  "Failed to allocate memory"   OutOfMemoryException
///   range_error, out_of_range             "C++ reports range error"     OutOfBoundsException
///   overflow_error                        "C++ reports overflow error"  OutOfBoundsException
///   underflow_error                       "C++ reports underflow error" OutOfBoundsException
///   bad_cast                              "C++ Illegal Cast Exception"  IllegalCastException
///   any other exception                   "C++ Exception"               RuntimeException
/// The message is the prefix, then ": " and the failure's text, or "." when
/// that text is empty. ErrorNumber is 0; a class the host lacks falls back to
/// "RuntimeException". When the message cannot be composed, the kind is
/// raised with the bare prefix as its message.
void TranslateFailure(const std::exception& failure) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: the next TranslateFailure fails to compose its message,
/// once, as when no memory is left for it; the kind is then raised with its
/// bare prefix as the message.
void FailNextMessageForTesting() noexcept;
#endif

/// The handler for a thrown value that is no standard failure: the debug
/// line "Unnamed C++ Exception." (when the log is on) and a
/// "RuntimeException" with "Sorry, but there was an unnamed C++ Exception.".
void ReportUnnamedFailure() noexcept;

/// Runs `body` and returns its result; when it throws, reports the failure to
/// the host program and returns `neutral` instead.
template <class Body, class Result>
Result GuardFailures(Body&& body, Result neutral) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& failure) {
        TranslateFailure(failure);
    } catch (...) {
        ReportUnnamedFailure();
    }
    return neutral;
}

}  // namespace vrx
