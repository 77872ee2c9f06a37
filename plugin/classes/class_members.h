// class_members.h - the member functions of the animation classes.
//
// There is no animation engine behind the classes on this platform: every
// member answers with the neutral value of its declared type (false, 0, 0.0,
// the empty string or nil) and every setter and action does nothing. The one
// member with behaviour of its own is the "Constructor" check, which reads the
// Handle field; `sublayers` hands out a new empty array.
//
// Every function here follows the host's calling convention for the kind of
// member it serves and is noexcept: nothing thrown may reach the host.
//   instance getter  T (instance, intptr_t param)
//   instance setter  void (instance, intptr_t param, T value)
//   instance method  R (instance, args...)      shared method  R (args...)
//   class-level constructor and destructor  void (instance)
#pragma once

#include <cstdint>

#include "core/definition_rows.h"
#include "core/host_types.h"

namespace vrx {

/// The three routines each class of the family carries beside its tables;
/// no member table refers to them. All classes share one implementation.
struct ClassRoutines {
    /// The address of an instance's plugin data (instance + 48).
    void* (*dataAddress)(HostObject instance) noexcept;
    /// Raises "UnsupportedOperationException" with UTF-8 `text`.
    void (*raiseUnsupported)(const char* text) noexcept;
    /// Always 0.
    int64_t (*zeroResult)() noexcept;
};

/// The address of `instance`'s plugin data (instance + 48), where the Handle
/// field lies at offset 0; nullptr for no instance.
void* ClassInstanceData(HostObject instance) noexcept;
/// Raises "UnsupportedOperationException" with UTF-8 `text` and ErrorNumber 0.
void ClassRaiseUnsupported(const char* text) noexcept;
/// Always 0.
int64_t ClassZeroResult() noexcept;

/// The Handle field of `instance` (its first 8 data bytes); 0 for no instance.
int64_t ClassHandle(HostObject instance) noexcept;

/// "Constructor" of every class: on an instance whose Handle is not 0 raises
/// "UnsupportedOperationException" with "Constructor called too often. Object
/// is already initialized." and leaves the instance as it was; else nothing.
void ConstructorCheck(HostObject instance) noexcept;

/// Class-level constructor: nothing to set up, the host zero-fills the data.
void ClassInstanceCreated(HostObject instance) noexcept;
/// Class-level destructor: the instance holds nothing to give back.
void ClassInstanceDestroyed(HostObject instance) noexcept;

/// CALayerVRX "sublayers as CALayerVRX()": a new empty object array (upper
/// bound -1) on every call, whose reference passes to the host; nil when the
/// host cannot make one.
HostArray LayerSublayers(HostObject instance) noexcept;

/// A property getter answering the neutral value of T. `Class` and `Row` make
/// one function per property, so each record names a getter of its own.
template <typename T, typename Class, int Row>
T NeutralGetter(HostObject /*instance*/, intptr_t /*param*/) noexcept {
    return T();
}

/// A property setter that drops its value, so the getter stays neutral.
/// One function per property, as for NeutralGetter.
template <typename T, typename Class, int Row>
void IgnoringSetter(HostObject /*instance*/, intptr_t /*param*/, T /*value*/) noexcept {}

/// A method or shared method of shape R (A...) that ignores its arguments and
/// answers the neutral R (nothing for void). Shared by every member of that shape.
template <typename R, typename... A>
R Neutral(A... /*arguments*/) noexcept {
    return R();
}

}  // namespace vrx
