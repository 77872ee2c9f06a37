// host_services.cpp - slots, names and first-use binding of the host service table.
//
// The resolver, the slot array and its name texts, and the out-of-line step
// that asks the host for a name. The wrappers whose form the list states
// (common, fallback, Boolean, property getter and setter) are inline in
// host_services.h; hand-written wrappers live in
// host_services_handwritten.cpp, the array element procedures in
// host_array_procs.cpp.
#include "core/host_services.h"

#include <atomic>

#include "core/host_service_table.h"

namespace vrx {
namespace services {

// value-initialised, so that even an unoptimised build lays the slots down as
// zeroed data instead of running a constructor loop when the library is loaded
std::atomic<void*> gSlots[kServiceSlotCount]{};

// clang-format off
#define VRX_NAME_Script(...)
#define VRX_NAME_ROW(name, ...) #name,
#define VRX_NAME_Common VRX_NAME_ROW
#define VRX_NAME_Fallback VRX_NAME_ROW
#define VRX_NAME_Bool VRX_NAME_ROW
#define VRX_NAME_PropGet VRX_NAME_ROW
#define VRX_NAME_PropSet VRX_NAME_ROW
#define VRX_NAME_ArrayGet VRX_NAME_ROW
#define VRX_NAME_ArrayInsert VRX_NAME_ROW
#define VRX_NAME_ArraySet VRX_NAME_ROW
#define VRX_NAME_Hand VRX_NAME_ROW
#define VRX_NAME_TEXT(form, ...) VRX_NAME_##form(__VA_ARGS__)
// clang-format on

const char* const kServiceNames[kServiceSlotCount] = {VRX_HOST_SERVICES(VRX_NAME_TEXT)};

void* BindSlot(ServiceSlot slot) noexcept { return Resolve(gSlots[slot], kServiceNames[slot]); }

void* Resolve(std::atomic<void*>& slot, const char* name) noexcept {
    void* entry = slot.load(std::memory_order_relaxed);
    if (entry == nullptr) {
        entry = LookupHostEntry(name);
        // a racing thread stores the same address; a none answer is not kept
        if (entry != nullptr) slot.store(entry, std::memory_order_relaxed);
    }
    return entry;
}

}  // namespace services

namespace {

std::atomic<HostResolverFn> gResolver{nullptr};

}  // namespace

void SetHostResolver(HostResolverFn resolver) noexcept {
    gResolver.store(resolver, std::memory_order_relaxed);
}

HostResolverFn GetHostResolver() noexcept { return gResolver.load(std::memory_order_relaxed); }

void* LookupHostEntry(const char* name) noexcept {
    HostResolverFn resolver = gResolver.load(std::memory_order_relaxed);
    // REALPluginMain stores the resolver before anything runs; a call before
    // it (or after a host handed none) finds every service missing instead of
    // jumping through a null address
    if (resolver == nullptr) return nullptr;
    return resolver(name);
}

#ifdef VRX_TEST_HOOKS
void ResetHostServiceTableForTesting() noexcept {
    for (auto& slot : services::gSlots) slot.store(nullptr, std::memory_order_relaxed);
    services::ResetSpecialServicesForTesting();
}
#endif

}  // namespace vrx
