// host_array_procs.cpp - the array element procedures of the host service table.
//
// Per array, the host hands out the function that reads, inserts or writes
// one element: the wrapper resolves the procedure's name, asks it for the
// array's element function and calls that at once. The 54 wrappers are
// generated from the ArrayGet, ArrayInsert and ArraySet rows of the list.
//
// Call shapes of the element functions:
//   read    answer (array, index), stored in the kind's width
//   insert  void (array, index, value)
//   write   void (array, value, index): value and index change places
#include <atomic>

#include "core/host_service_table.h"
#include "core/host_services.h"

namespace vrx {
namespace {

using ElementFnOf = void* (*)(HostArray array);

// The element function of `array` from the procedure in `slot`, or none when
// the host lacks the procedure or has no function for this array.
void* ElementFunction(services::ServiceSlot slot, HostArray array) noexcept {
    auto procedure = services::SlotFunction<ElementFnOf>(slot);
    if (procedure == nullptr) return nullptr;
    return procedure(array);
}

// An element as the result variable holds it. Booleans arrive as a byte and
// are stored as exactly 1 or 0, whatever non-zero value the host answered.
template <typename Stored, typename Answer>
Stored StoredValue(Answer answer) noexcept {
    return static_cast<Stored>(answer);
}
template <>
bool StoredValue<bool, uint8_t>(uint8_t answer) noexcept {
    return answer != 0;
}

}  // namespace

// clang-format off
#define VRX_ARRAY_ArrayGet(name, answer, type)                                              \
    void name(HostArray array, int64_t index, type* result) noexcept {                      \
        void* function = ElementFunction(services::kSlot_##name, array);                    \
        if (function == nullptr || result == nullptr) return;                               \
        using Element = answer (*)(HostArray, int64_t);                                     \
        *result = StoredValue<type, answer>(reinterpret_cast<Element>(function)(array, index)); \
    }
#define VRX_ARRAY_ArrayInsert(name, type)                                                   \
    void name(HostArray array, int64_t index, type value) noexcept {                        \
        void* function = ElementFunction(services::kSlot_##name, array);                    \
        if (function == nullptr) return;                                                    \
        using Element = void (*)(HostArray, int64_t, type);                                 \
        reinterpret_cast<Element>(function)(array, index, value);                           \
    }
#define VRX_ARRAY_ArraySet(name, type)                                                      \
    void name(HostArray array, int64_t index, type value) noexcept {                        \
        void* function = ElementFunction(services::kSlot_##name, array);                    \
        if (function == nullptr) return;                                                    \
        using Element = void (*)(HostArray, type, int64_t);                                 \
        reinterpret_cast<Element>(function)(array, value, index);                           \
    }
#define VRX_ARRAY_OTHER(...)
#define VRX_ARRAY_Common VRX_ARRAY_OTHER
#define VRX_ARRAY_Fallback VRX_ARRAY_OTHER
#define VRX_ARRAY_Bool VRX_ARRAY_OTHER
#define VRX_ARRAY_PropGet VRX_ARRAY_OTHER
#define VRX_ARRAY_PropSet VRX_ARRAY_OTHER
#define VRX_ARRAY_Hand VRX_ARRAY_OTHER
#define VRX_ARRAY_Script VRX_ARRAY_OTHER
#define VRX_ARRAY_SERVICE(form, ...) VRX_ARRAY_##form(__VA_ARGS__)
// clang-format on

VRX_HOST_ARRAY_SERVICES(VRX_ARRAY_SERVICE)

}  // namespace vrx
