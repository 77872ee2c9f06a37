// host_service_table.h - the names and entry types of the host service table, for its own files.
//
// Internal to host_services.cpp, host_services_handwritten.cpp and
// host_array_procs.cpp: the name text of every row of the list, the host
// entry types of the hand-written rows, and the lookup step of the slots
// that are not the list's. The slot index of every row (script-resolver rows
// have none) and the slots themselves are in host_services.h, for the inline
// wrappers. Nothing outside these files includes it.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/host_service_list.h"
#include "core/host_services.h"
#include "core/host_types.h"

namespace vrx::services {

/// The host name of each slot.
extern const char* const kServiceNames[kServiceSlotCount];

/// The address cached in `slot`, asking the host for `name` while it is none.
/// A none answer leaves the slot none, so the next call asks again.
void* Resolve(std::atomic<void*>& slot, const char* name) noexcept;

// The host entry types of the rows whose wrappers are written by hand.
namespace entry {
// clang-format off
#define VRX_ENTRY_ROW(name, result, params) using name = result(*) params;
#define VRX_ENTRY_Hand VRX_ENTRY_ROW
#define VRX_ENTRY_Script VRX_ENTRY_ROW
#define VRX_ENTRY_Common(...)
#define VRX_ENTRY_Fallback(...)
#define VRX_ENTRY_Bool(...)
#define VRX_ENTRY_PropGet(...)
#define VRX_ENTRY_PropSet(...)
#define VRX_ENTRY_ArrayGet(...)
#define VRX_ENTRY_ArrayInsert(...)
#define VRX_ENTRY_ArraySet(...)
#define VRX_ENTRY_TYPE(form, ...) VRX_ENTRY_##form(__VA_ARGS__)
// clang-format on
VRX_HOST_SERVICES(VRX_ENTRY_TYPE)
#undef VRX_ENTRY_TYPE
}  // namespace entry

#ifdef VRX_TEST_HOOKS
/// Test builds only: clears the state of the hand-written wrappers (second
/// graphics slots, the cached length function, the class-property services).
void ResetSpecialServicesForTesting() noexcept;
#endif

}  // namespace vrx::services
