// host_services.h - the cached wrappers through which the library reaches the host.
//
// Every host service is named once, in the declarative list of
// host_service_list.h, and that list expands into its cache slot, its name
// string and, for the generated forms, its wrapper. A slot resolves on the
// wrapper's first call through the host's lookup function and keeps the
// address for good; a name the host lacks stays unresolved and is asked for
// again on the next call. When the host lacks a service the wrapper returns
// none, 0, false or its listed fallback and calls nothing, so callers never
// test pointers.
//
// Slots are pointer-size atomics read and written with relaxed order: the
// cost of a plain load, and no data race. Two threads racing at first use
// both ask the host and store the same address.
//
// The generated wrappers, and the few hand-written ones that callers reach
// on every element of an array or every property read, are inline: a cached
// call is the slot's load, its test and the host's call, at the call site.
// Asking the host for a name (the first call, and every call of a missing
// service) is out of line, off that path (services::BindSlot).
//
// The other wrappers with behaviour beyond the generated forms are declared
// at the end of this header and written by hand in
// host_services_handwritten.cpp; the array element procedures are generated
// in host_array_procs.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/host_service_list.h"
#include "core/host_types.h"

namespace vrx {

/// Stores the host's lookup function; REALPluginMain is its only caller.
void SetHostResolver(HostResolverFn resolver) noexcept;
/// The stored lookup function, or nullptr before REALPluginMain.
HostResolverFn GetHostResolver() noexcept;

/// Hands `name` to the stored resolver and returns its answer unchanged;
/// nullptr while no resolver is stored.
void* LookupHostEntry(const char* name) noexcept;

// --- the slots, for the inline wrappers below ----------------------------------
// Not for plugin code: a plugin reaches the host through the wrappers.

#if defined(__GNUC__) && !defined(_WIN32)
// the slots live in the library a plugin links statically, never in another module
#define VRX_SERVICES_INTERNAL __attribute__((visibility("hidden")))
#else
#define VRX_SERVICES_INTERNAL
#endif
#if defined(__GNUC__)
// the first call of a service, and every call of a missing one
#define VRX_SERVICES_COLD __attribute__((noinline, cold))
#else
#define VRX_SERVICES_COLD
#endif

namespace services {

// clang-format off
#define VRX_SLOT_Script(...)
#define VRX_SLOT_ROW(name, ...) kSlot_##name,
#define VRX_SLOT_Common VRX_SLOT_ROW
#define VRX_SLOT_Fallback VRX_SLOT_ROW
#define VRX_SLOT_Bool VRX_SLOT_ROW
#define VRX_SLOT_PropGet VRX_SLOT_ROW
#define VRX_SLOT_PropSet VRX_SLOT_ROW
#define VRX_SLOT_ArrayGet VRX_SLOT_ROW
#define VRX_SLOT_ArrayInsert VRX_SLOT_ROW
#define VRX_SLOT_ArraySet VRX_SLOT_ROW
#define VRX_SLOT_Hand VRX_SLOT_ROW
#define VRX_SLOT_INDEX(form, ...) VRX_SLOT_##form(__VA_ARGS__)
// clang-format on

/// One slot per row of the list, script-resolver rows excepted.
enum ServiceSlot : size_t {
    VRX_HOST_SERVICES(VRX_SLOT_INDEX)
    kServiceSlotCount
};

#undef VRX_SLOT_INDEX
#undef VRX_SLOT_ROW
#undef VRX_SLOT_Script
#undef VRX_SLOT_Common
#undef VRX_SLOT_Fallback
#undef VRX_SLOT_Bool
#undef VRX_SLOT_PropGet
#undef VRX_SLOT_PropSet
#undef VRX_SLOT_ArrayGet
#undef VRX_SLOT_ArrayInsert
#undef VRX_SLOT_ArraySet
#undef VRX_SLOT_Hand

/// The cached host addresses, none until a lookup succeeds.
extern VRX_SERVICES_INTERNAL std::atomic<void*> gSlots[kServiceSlotCount];

/// Asks the host for the name of `slot` and stores a found address there;
/// the answer, none included (a none answer is not kept: the next call asks
/// again). Out of line, and off the path of every cached call.
VRX_SERVICES_COLD VRX_SERVICES_INTERNAL void* BindSlot(ServiceSlot slot) noexcept;

/// The host address of `slot`: the cached one, else the host's answer now.
/// What every wrapper starts with, at its call site: one relaxed load and a
/// test while the address is cached.
inline void* SlotEntry(ServiceSlot slot) noexcept {
    void* entry = gSlots[slot].load(std::memory_order_relaxed);
    if (entry != nullptr) return entry;
    return BindSlot(slot);
}

/// The host entry of `slot` as a function of type `Entry`, or nullptr.
template <typename Entry>
Entry SlotFunction(ServiceSlot slot) noexcept {
    return reinterpret_cast<Entry>(SlotEntry(slot));
}

/// The lock service of `slot` on `handle`: true when a reference was taken.
template <typename Handle>
bool TryLock(ServiceSlot slot, Handle handle) noexcept {
    auto host = SlotFunction<void (*)(Handle)>(slot);
    if (host == nullptr || handle == nullptr) return false;
    host(handle);
    return true;
}

}  // namespace services

// --- the generated wrappers ---------------------------------------------------------
// Inline, so that a call through a cached slot costs its load, its test and
// the host's call at the call site.

// clang-format off
/// Common form: the host's arguments and result; the zero of the result type
/// (none, 0, 0.0 or false) when the host lacks the entry.
#define VRX_DEFINE_Common(name, result, params, args)                                     \
    inline result name params noexcept {                                                  \
        using Result = result;                                                            \
        auto entry = services::SlotFunction<Result(*) params>(services::kSlot_##name);    \
        if (entry == nullptr) return Result();                                            \
        return entry args;                                                                \
    }
/// Fallback form: as the common form, but the row's fallback value when the
/// host lacks the entry.
#define VRX_DEFINE_Fallback(name, result, params, args, fallback)                         \
    inline result name params noexcept {                                                  \
        using Result = result;                                                            \
        auto entry = services::SlotFunction<Result(*) params>(services::kSlot_##name);    \
        if (entry == nullptr) return Result(fallback);                                    \
        return entry args;                                                                \
    }
/// Boolean form: true when the host's answer is non-zero; false when missing.
#define VRX_DEFINE_Bool(name, params, args)                                               \
    inline bool name params noexcept {                                                    \
        auto entry = services::SlotFunction<uint8_t(*) params>(services::kSlot_##name);   \
        if (entry == nullptr) return false;                                               \
        return entry args != 0;                                                           \
    }
/// Property getter: the host writes the named property of `object` into
/// `*value`. True when the host's answer is non-zero; false, with `*value`
/// untouched, when the host lacks the entry.
#define VRX_DEFINE_PropGet(name, type)                                                    \
    inline bool name(HostObject object, const char* property, type* value) noexcept {     \
        using Entry = uint8_t (*)(HostObject, const char*, type*);                        \
        auto entry = services::SlotFunction<Entry>(services::kSlot_##name);               \
        if (entry == nullptr) return false;                                               \
        return entry(object, property, value) != 0;                                       \
    }
/// Property setter: true when the host's answer is non-zero; false when the
/// host lacks the entry.
#define VRX_DEFINE_PropSet(name, type)                                                    \
    inline bool name(HostObject object, const char* property, type value) noexcept {      \
        using Entry = uint8_t (*)(HostObject, const char*, type);                         \
        auto entry = services::SlotFunction<Entry>(services::kSlot_##name);               \
        if (entry == nullptr) return false;                                               \
        return entry(object, property, value) != 0;                                       \
    }
/// Element read: stores element `index` of `array` into `*result`, in the
/// element's own width (Boolean as one byte, 1 or 0). Nothing is stored when
/// `result` is none, the host lacks the procedure, or the array has no
/// element function. Out of line: two host calls.
#define VRX_DEFINE_ArrayGet(name, answer, type) \
    void name(HostArray array, int64_t index, type* result) noexcept;
/// Element insert at `index`; does nothing when the host lacks the procedure
/// or the array has no element function.
#define VRX_DEFINE_ArrayInsert(name, type) \
    void name(HostArray array, int64_t index, type value) noexcept;
/// Element write at `index`; the element function takes the value before
/// the index. Does nothing when the host lacks the procedure or the array
/// has no element function.
#define VRX_DEFINE_ArraySet(name, type) \
    void name(HostArray array, int64_t index, type value) noexcept;
/// Hand-written wrappers and script-resolver services: declared below.
#define VRX_DEFINE_Hand(...)
#define VRX_DEFINE_Script(...)
#define VRX_DEFINE_SERVICE(form, ...) VRX_DEFINE_##form(__VA_ARGS__)
// clang-format on

VRX_HOST_SERVICES(VRX_DEFINE_SERVICE)

#undef VRX_DEFINE_SERVICE
#undef VRX_DEFINE_Common
#undef VRX_DEFINE_Fallback
#undef VRX_DEFINE_Bool
#undef VRX_DEFINE_PropGet
#undef VRX_DEFINE_PropSet
#undef VRX_DEFINE_ArrayGet
#undef VRX_DEFINE_ArrayInsert
#undef VRX_DEFINE_ArraySet
#undef VRX_DEFINE_Hand
#undef VRX_DEFINE_Script

// --- wrappers with behaviour of their own ----------------------------------

/// "REALGetPropValueBool": the host writes one byte into a local; `*value`
/// becomes true when that byte is non-zero, else false. True when the host's
/// answer is non-zero. False, with `*value` untouched, when the host lacks
/// the entry; a `value` of none is never written (the host still answers).
inline bool REALGetPropValueBool(HostObject object, const char* property, bool* value) noexcept {
    using Entry = uint8_t (*)(HostObject, const char*, uint8_t*);
    auto host = services::SlotFunction<Entry>(services::kSlot_REALGetPropValueBool);
    if (host == nullptr) return false;
    // the host writes exactly one byte; it never sees the caller's bool
    uint8_t byte = 0;
    const bool ok = host(object, property, &byte) != 0;
    if (value != nullptr) *value = byte != 0;
    return ok;
}

/// The unsigned 8-bit property setter. The host serves it under the name
/// "REALSetPropValueBoolean", the entry of the Boolean setter above, which
/// takes the value as one byte: `value` reaches the host as it stands (200 as
/// 200), where the Boolean wrapper hands over only 1 or 0. It keeps a slot of
/// its own beside the Boolean wrapper's. True when the host's answer is
/// non-zero; false when the host lacks the entry.
bool REALSetPropValueUInt8(HostObject object, const char* property, uint8_t value) noexcept;

/// "PluginRegisterModule": hands the module record to the host. False, with
/// nothing called, when the host lacks the entry: the record is then not the
/// host's, and whoever built it may free it.
bool PluginRegisterModule(void* definition) noexcept;

/// "PluginCallFunctionWithExceptionHandler": runs `function(argument)` under
/// the host's exception handler and returns the exception object it caught
/// (one reference for the caller), or none. A host without the entry gets
/// the function called directly, and the result is none. A `function` of
/// none is not called by this wrapper.
HostObject PluginCallFunctionWithExceptionHandler(HostGuardedFn function, void* argument) noexcept;

/// "CreateInstance": a new instance of `classRef`, or none. A class of none
/// gives none without calling the host (the name is still looked up).
HostObject CreateInstance(HostClass classRef) noexcept;

/// "REALLoadGlobalMethod": the address of the global method with this
/// declaration, or none. The host is called with no module and the
/// declaration.
void* REALLoadGlobalMethod(const char* declaration) noexcept;

/// "GetEventInstance": the host's instance for the event `eventRef` of
/// `instance`, or none. The host receives the pointer-size value 8 bytes into
/// the event reference; at interface level 9 the reference itself is first
/// replaced by the pointer 8 bytes into it. An event reference of none (or,
/// at level 9, a replaced reference of none) gives none without a call.
HostObject GetEventInstance(HostObject instance, const void* eventRef) noexcept;

/// "RuntimeGraphicsDrawString": draws `text` at (x, y), wrapped at `width`.
/// Hosts below 2018.02 take the coordinates as 64-bit integers, later hosts
/// as doubles. Does nothing when the host lacks the entry.
void RuntimeGraphicsDrawString(HostGraphics graphics, HostString text, int64_t x, int64_t y,
                               int64_t width) noexcept;

/// "RuntimeGraphicsStringWidth": the width of `text` on `graphics`; hosts
/// below 2007.02 answer a 64-bit integer, which is widened. 0.0 when the host
/// lacks the entry.
double RuntimeGraphicsStringWidth(HostGraphics graphics, HostString text) noexcept;

/// The 8-bit text of `string` ("StringGetCString"), owned by the host and
/// valid while the string lives, or none (also for a string of none). When
/// `length` is present and the host offers "LenB( s as string ) as integer",
/// the byte count is stored there; otherwise `*length` is not written. The
/// host is asked for the address first, then for the count.
[[nodiscard]] const char* GetCStringWithLength(HostString string, int64_t* length) noexcept;

/// "REALLockString" on `string`: true when a reference was taken, false
/// (nothing called) for a string of none or a host without the entry. A
/// holder that gives the reference back later does so only when this said
/// true, so that a host lacking the lock but offering the unlock never sees
/// a reference given back that was not taken.
[[nodiscard]] inline bool TryLockString(HostString string) noexcept {
    return services::TryLock(services::kSlot_REALLockString, string);
}
/// "REALLockObject" on `object`, in the same way as TryLockString.
[[nodiscard]] inline bool TryLockObject(HostObject object) noexcept {
    return services::TryLock(services::kSlot_REALLockObject, object);
}

/// The number of properties of the class of `object`, through the host's
/// script resolver; 0 when anything on the way is missing.
int64_t CountClassProperties(HostObject object) noexcept;

/// Property `index` of the class of `object`, through the host's script
/// resolver; the four further arguments go to the host unchanged. The host's
/// Boolean answer, or false when anything on the way is missing.
bool GetClassProperty(HostObject object, int32_t index, void* first, void* second, void* third,
                      void* fourth) noexcept;

/// "RuntimeUBound" of `array`, saying whether the host has the service: true
/// with its answer in `*upper` (when `upper` is present), false with
/// `*upper` untouched when the host lacks it. The generated RuntimeUBound
/// answers 0 then, which cannot be told from the bound of a one-element
/// array. Shares the slot of the generated wrapper, whose entry has this type.
[[nodiscard]] inline bool TryRuntimeUBound(HostArray array, int64_t* upper) noexcept {
    using Entry = int64_t (*)(HostArray);
    auto host = services::SlotFunction<Entry>(services::kSlot_RuntimeUBound);
    if (host == nullptr) return false;
    const int64_t answer = host(array);
    if (upper != nullptr) *upper = answer;
    return true;
}

#ifdef VRX_TEST_HOOKS
/// Test builds only: forgets every cached address, the script resolver and
/// its once-only guards, as a fresh process would. The stored resolver stays;
/// each test stores its own.
void ResetHostServiceTableForTesting() noexcept;
#endif

}  // namespace vrx
