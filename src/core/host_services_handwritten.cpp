// host_services_handwritten.cpp - the host service wrappers with behaviour of their own.
//
// Fallback calls, argument rewriting for the event and global-method
// services, the byte form of the Boolean property setter, the two calling
// forms of the graphics text services, the text address with its byte count
// (the address asked first, then "LenB"), and the class-property services
// that go through the host's second lookup function. The few hand-written
// wrappers that callers reach per element or per property (the Boolean
// property getter, the locks that say whether they took a reference, the
// upper bound that says whether the host gave one) are inline in
// host_services.h. The slots they use are those of the list
// (host_service_table.h); the few values that are not a slot of the list are
// kept here.
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "core/host_service_table.h"
#include "core/host_services.h"
#include "core/once_guard.h"
#include "core/plugin.h"

namespace vrx {
namespace {

using services::kSlot_CreateInstance;
using services::kSlot_GetEventInstance;
using services::kSlot_PluginCallFunctionWithExceptionHandler;
using services::kSlot_PluginRegisterModule;
using services::kSlot_REALLoadGlobalMethod;
using services::kSlot_REALSetPropValueBoolean;
using services::kSlot_RuntimeGraphicsDrawString;
using services::kSlot_RuntimeGraphicsStringWidth;
using services::kSlot_StringGetCString;
using services::SlotFunction;
namespace entry = services::entry;

// The pointer-size value stored `offset` bytes into `base`; read bytewise, as
// the host gives no alignment promise for the records it hands out.
void* PointerAt(const void* base, size_t offset) noexcept {
    void* value = nullptr;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

// --- REALSetPropValueUInt8: the second wrapper of "REALSetPropValueBoolean";
// its own slot keeps the byte form apart from the Boolean wrapper's address

std::atomic<void*> gSetPropValueUInt8Slot{nullptr};

// --- graphics: the second calling form of each service has a slot of its own,
// so that the form never changes under a cached address

std::atomic<void*> gDrawStringDoubleSlot{nullptr};
std::atomic<void*> gStringWidthDoubleSlot{nullptr};

constexpr double kDrawStringDoubleVersion = 2018.02;
constexpr double kStringWidthDoubleVersion = 2007.02;

// --- GetCStringWithLength

constexpr const char* kLenBDeclaration = "LenB( s as string ) as integer";
using LengthFn = int64_t (*)(HostString string);
// none until the host has given the method; tried again on every call till then
std::atomic<void*> gLengthFunction{nullptr};

// --- the class-property services

// One class-property service: its own guard and copy of the script resolver,
// its own slot and its own slot of "RuntimeClassOf". A filled
// "RuntimeClassOf" slot beside an empty service slot means the service was
// asked for and is missing; it is then not asked for again.
struct ClassPropertyService {
    explicit constexpr ClassPropertyService(const char* serviceName) noexcept : name(serviceName) {}

    const char* name;
    OnceGuard guard;
    std::atomic<HostResolverFn> scriptResolver{nullptr};
    std::atomic<void*> service{nullptr};
    std::atomic<void*> classOf{nullptr};
};

ClassPropertyService gCountService{"REALCountClassProperties"};
ClassPropertyService gPropertyService{"REALGetClassProperty"};

// The host's answer for the class-property service, or none; `classOf`
// receives "RuntimeClassOf" when the service is there.
void* ResolveClassPropertyService(ClassPropertyService& s, entry::RuntimeClassOf* classOf) noexcept {
    s.guard.Run([&s] {
        void* resolver = services::Resolve(services::gSlots[services::kSlot_GetRBScriptResolver],
                                           "GetRBScriptResolver");
        s.scriptResolver.store(reinterpret_cast<HostResolverFn>(resolver), std::memory_order_relaxed);
    });
    HostResolverFn scriptResolver = s.scriptResolver.load(std::memory_order_relaxed);
    if (scriptResolver == nullptr) return nullptr;

    void* service = s.service.load(std::memory_order_relaxed);
    if (service == nullptr) {
        if (s.classOf.load(std::memory_order_relaxed) != nullptr) return nullptr;
        service = scriptResolver(s.name);
        void* found = scriptResolver("RuntimeClassOf");
        if (service != nullptr) s.service.store(service, std::memory_order_relaxed);
        if (found != nullptr) s.classOf.store(found, std::memory_order_relaxed);
        if (service == nullptr) return nullptr;
    }
    *classOf = reinterpret_cast<entry::RuntimeClassOf>(s.classOf.load(std::memory_order_relaxed));
    return service;
}

// The class of `object` through the service's "RuntimeClassOf", or none.
HostClass ClassOf(entry::RuntimeClassOf classOf, HostObject object) noexcept {
    // the host's class lookup is not asked about a nil object
    if (classOf == nullptr || object == nullptr) return nullptr;
    return classOf(object);
}

}  // namespace

bool REALSetPropValueUInt8(HostObject object, const char* property, uint8_t value) noexcept {
    using ByteForm = uint8_t (*)(HostObject, const char*, uint8_t);
    auto host = reinterpret_cast<ByteForm>(
        services::Resolve(gSetPropValueUInt8Slot, services::kServiceNames[kSlot_REALSetPropValueBoolean]));
    if (host == nullptr) return false;
    return host(object, property, value) != 0;
}

bool PluginRegisterModule(void* definition) noexcept {
    auto host = SlotFunction<entry::PluginRegisterModule>(kSlot_PluginRegisterModule);
    if (host == nullptr) return false;
    host(definition);
    return true;
}

HostObject PluginCallFunctionWithExceptionHandler(HostGuardedFn function, void* argument) noexcept {
    auto host = SlotFunction<entry::PluginCallFunctionWithExceptionHandler>(
        kSlot_PluginCallFunctionWithExceptionHandler);
    if (host != nullptr) return host(function, argument);
    // without the host's handler the step still runs; nothing can be caught
    if (function != nullptr) function(argument);
    return nullptr;
}

HostObject CreateInstance(HostClass classRef) noexcept {
    auto host = SlotFunction<entry::CreateInstance>(kSlot_CreateInstance);
    if (host == nullptr || classRef == nullptr) return nullptr;
    return host(classRef);
}

void* REALLoadGlobalMethod(const char* declaration) noexcept {
    auto host = SlotFunction<entry::REALLoadGlobalMethod>(kSlot_REALLoadGlobalMethod);
    if (host == nullptr) return nullptr;
    return host(nullptr, declaration);
}

HostObject GetEventInstance(HostObject instance, const void* eventRef) noexcept {
    auto host = SlotFunction<entry::GetEventInstance>(kSlot_GetEventInstance);
    if (host == nullptr) return nullptr;
    // the reference is read, so a nil one (or a nil inner one) ends here
    // rather than in a fault
    if (eventRef == nullptr) return nullptr;
    // level-9 hosts hand out a reference to the reference
    if (GetHostApiLevel() == 9) {
        eventRef = PointerAt(eventRef, 8);
        if (eventRef == nullptr) return nullptr;
    }
    return host(instance, PointerAt(eventRef, 8));
}

void RuntimeGraphicsDrawString(HostGraphics graphics, HostString text, int64_t x, int64_t y,
                               int64_t width) noexcept {
    if (GetHostVersion() < kDrawStringDoubleVersion) {
        auto host = SlotFunction<entry::RuntimeGraphicsDrawString>(kSlot_RuntimeGraphicsDrawString);
        if (host != nullptr) host(graphics, text, x, y, width);
        return;
    }
    using DoubleForm = void (*)(HostGraphics, HostString, double, double, double);
    auto host = reinterpret_cast<DoubleForm>(services::Resolve(gDrawStringDoubleSlot, "RuntimeGraphicsDrawString"));
    if (host != nullptr) {
        host(graphics, text, static_cast<double>(x), static_cast<double>(y), static_cast<double>(width));
    }
}

double RuntimeGraphicsStringWidth(HostGraphics graphics, HostString text) noexcept {
    if (GetHostVersion() < kStringWidthDoubleVersion) {
        auto host = SlotFunction<entry::RuntimeGraphicsStringWidth>(kSlot_RuntimeGraphicsStringWidth);
        if (host == nullptr) return 0.0;
        return static_cast<double>(host(graphics, text));
    }
    using DoubleForm = double (*)(HostGraphics, HostString);
    auto host = reinterpret_cast<DoubleForm>(services::Resolve(gStringWidthDoubleSlot, "RuntimeGraphicsStringWidth"));
    if (host == nullptr) return 0.0;
    return host(graphics, text);
}

const char* GetCStringWithLength(HostString string, int64_t* length) noexcept {
    if (string == nullptr) return nullptr;
    using TextFn = const char* (*)(HostString);
    auto text = SlotFunction<TextFn>(kSlot_StringGetCString);
    // the address first, then the count
    const char* address = text != nullptr ? text(string) : nullptr;

    void* lengthFunction = gLengthFunction.load(std::memory_order_relaxed);
    if (lengthFunction == nullptr) {
        // shares its slot with the REALLoadGlobalMethod wrapper
        auto load = SlotFunction<entry::REALLoadGlobalMethod>(kSlot_REALLoadGlobalMethod);
        if (load != nullptr) {
            lengthFunction = load(nullptr, kLenBDeclaration);
            if (lengthFunction != nullptr) gLengthFunction.store(lengthFunction, std::memory_order_relaxed);
        }
    }
    if (length != nullptr && lengthFunction != nullptr) {
        *length = reinterpret_cast<LengthFn>(lengthFunction)(string);
    }
    return address;
}

int64_t CountClassProperties(HostObject object) noexcept {
    entry::RuntimeClassOf classOf = nullptr;
    auto count = reinterpret_cast<entry::REALCountClassProperties>(
        ResolveClassPropertyService(gCountService, &classOf));
    if (count == nullptr) return 0;
    HostClass classRef = ClassOf(classOf, object);
    if (classRef == nullptr) return 0;
    return count(classRef);
}

bool GetClassProperty(HostObject object, int32_t index, void* first, void* second, void* third,
                      void* fourth) noexcept {
    entry::RuntimeClassOf classOf = nullptr;
    auto property = reinterpret_cast<entry::REALGetClassProperty>(
        ResolveClassPropertyService(gPropertyService, &classOf));
    if (property == nullptr) return false;
    HostClass classRef = ClassOf(classOf, object);
    if (classRef == nullptr) return false;
    return property(classRef, index, first, second, third, fourth) != 0;
}

#ifdef VRX_TEST_HOOKS
namespace services {

void ResetSpecialServicesForTesting() noexcept {
    gSetPropValueUInt8Slot.store(nullptr, std::memory_order_relaxed);
    gDrawStringDoubleSlot.store(nullptr, std::memory_order_relaxed);
    gStringWidthDoubleSlot.store(nullptr, std::memory_order_relaxed);
    gLengthFunction.store(nullptr, std::memory_order_relaxed);
    for (ClassPropertyService* s : {&gCountService, &gPropertyService}) {
        s->scriptResolver.store(nullptr, std::memory_order_relaxed);
        s->service.store(nullptr, std::memory_order_relaxed);
        s->classOf.store(nullptr, std::memory_order_relaxed);
        s->guard.Reset();
    }
}

}  // namespace services
#endif

}  // namespace vrx
