// fake_plugin.h - a tiny plugin, written inside the host's tests, that drives the stand-in host.
//
// Its records are laid out here, by hand, at the bound offsets, so the host's
// own tests depend on nothing of the real plugin. Each test takes a fresh copy
// of the records it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "standin_host.h"

namespace fake {

// The smallest of the hand-laid records, a pair of pointers. The size checks on these records
// assume 8-byte pointers, so a 32-bit build stops at compile time.
struct Attribute { const char* name; const char* value; };
static_assert(sizeof(Attribute) == 16, "AttributeDefinition is 16 bytes");

// The gap after flags is spelled out as pad, which puts getter at offset 32. Each array is a count
// followed by a pointer, the reverse of the order used in Class and Module for members.
struct Property {
    const char* group; const char* name; const char* type; uint32_t flags; uint32_t pad;
    const void* getter; const void* setter; uint64_t offset; const void* editor;
    uint64_t enumCount; const char* const* enums; uint64_t attributeCount; const Attribute* attributes;
};
// Size alone would not notice two fields of equal width trading places, so offsets along the
// record are pinned too.
static_assert(sizeof(Property) == 96 && offsetof(Property, getter) == 32 && offsetof(Property, offset) == 48 &&
                  offsetof(Property, attributes) == 88, "PropertyDefinition layout");

// A method record carries its name, parameters and result in one declaration text. The host works
// out the call from that text, so it must agree with the C++ signature behind function.
struct Method {
    const void* function; const void* setterFunction; const char* declaration; uint32_t flags; uint32_t pad;
    uint64_t attributeCount; const Attribute* attributes;
};
static_assert(sizeof(Method) == 48 && offsetof(Method, declaration) == 16 && offsetof(Method, flags) == 24,
              "MethodDefinition layout");

struct Constant { const char* declaration; const void* h1; const void* h2; uint64_t attributeCount; const Attribute* attributes; };
static_assert(sizeof(Constant) == 40, "ConstantDefinition layout");

// host1 and host2 hold places for fields these tests do not fill. Their lengths keep the later
// offsets right: host1 starts at 88 and its seven 8-byte words end at 144, where constants begins.
struct Class {
    int32_t version; uint32_t pad; const char* name; const char* superName; uint64_t dataSize; uint64_t forSystemUse;
    const void* constructor; const void* destructor; const Property* properties; uint64_t propertyCount;
    const Method* methods; uint64_t methodCount; uint64_t host1[7]; const Constant* constants; uint64_t constantCount;
    uint32_t flags; uint32_t pad2; const Property* sharedProperties; uint64_t sharedPropertyCount;
    const Method* sharedMethods; uint64_t sharedMethodCount; uint64_t host2[5];
};
static_assert(sizeof(Class) == 240 && offsetof(Class, forSystemUse) == 32 && offsetof(Class, constants) == 144 &&
                  offsetof(Class, flags) == 160 && offsetof(Class, sharedMethods) == 184, "ClassDefinition layout");

// The gaps work as in Class: h3 starts at 96 and its twelve 8-byte words end at 192, the offset of
// flags.
struct Module {
    int32_t version; uint32_t pad; const char* name; const Method* methods; uint64_t methodCount; uint64_t h1[2];
    const Property* properties; uint64_t propertyCount; uint64_t h2[2]; const void* enums; uint64_t enumCount;
    uint64_t h3[12]; uint32_t flags; uint32_t pad2; uint64_t h4[2];
};
static_assert(sizeof(Module) == 216 && offsetof(Module, properties) == 48 && offsetof(Module, enums) == 80 &&
                  offsetof(Module, flags) == 192, "ModuleDefinition layout");

// An all-ones pointer that marks a property without accessor functions of its own, whose value
// lives in the instance data at the record's offset. It is a marker and must not be called.
inline const void* const kStandard = reinterpret_cast<const void*>(~uintptr_t{0});

// --- the plugin's link to the host ---------------------------------------------

inline standin::ResolverFn gResolver = nullptr;

// Looks a host service up by name and casts it to F, giving null while no resolver is set. Nothing
// checks the cast, so F must match the service's real signature.
template <typename F>
F Service(const char* name) {
    return reinterpret_cast<F>(gResolver != nullptr ? gResolver(name) : nullptr);
}

/// Writes one debugger line the way the plugin does on each system.
inline void DebugLine(const char* text) {
#ifdef _WIN32
    OutputDebugStringA(text);
#else
    // The newline is joined on first so that text and line end go out in one write. Writing to
    // descriptor 2 directly bypasses stdio buffering.
    std::string line = std::string(text) + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
#endif
}

// --- members ----------------------------------------------------------------------

inline int gConstructed = 0;
inline int gDestructed = 0;
// Records the order of calls: a capital for a constructor and a small letter for a destructor, W
// for the widget and G for the gadget. A base constructed first and destroyed last would read
// "WGgw".
inline std::string gOrder;
inline bool gDebugging = false;
// One value for the whole process, so the Width property is shared by all widgets rather than
// stored in each.
inline double gWidth = 0.0;

inline void WidgetConstructor(void*) { ++gConstructed; gOrder += "W"; }
inline void WidgetDestructor(void*) { ++gDestructed; gOrder += "w"; }
inline void GadgetConstructor(void*) { gOrder += "G"; }
inline void GadgetDestructor(void*) { gOrder += "g"; }
// The accessor takes a second integer argument after the object, which is ignored here but must
// stay in the signature for the others to arrive in place.
inline double WidgetWidthGet(void*, intptr_t) { return gWidth; }
inline void WidgetWidthSet(void*, intptr_t, double v) { gWidth = v; }
// Mixed integer and floating arguments: the result shows every one arrived in its place.
inline double WidgetScale(void*, double factor, int64_t times, float bias, bool flag) {
    // With factor 2.5, times 4, bias 0.5 and flag true, the result is 10 + 0.5 + 1000 = 1010.5.
    return factor * static_cast<double>(times) + static_cast<double>(bias) + (flag ? 1000.0 : 0.0);
}
// Reads the Handle property straight from the object. Handle has offset 0 in its record, so the 48
// here is where instance data starts within the object; if the host moves that start, this must
// follow.
inline int64_t WidgetHandleTwice(void* self) {
    int64_t handle;
    // Copying the bytes avoids assumptions about alignment and type at that address.
    std::memcpy(&handle, static_cast<char*>(self) + 48, 8);
    return 2 * handle;
}
// Testing the low bit also works for negative values, where v % 2 would give -1 for -3.
inline bool WidgetIsOdd(void*, int64_t v) { return (v & 1) != 0; }
// Returns the new string without unlocking it, so its reference passes to the caller.
inline void* WidgetName(void*) {
    auto build = Service<void* (*)(const char*, int32_t, uint32_t)>("REALBuildStringWithEncoding");
    return build("Widget", 6, standin::kEncodingUTF8);
}
inline void WidgetSay(void*) { DebugLine("VRX Debug: say"); }
// Raises an exception with a message and an error number, then drops its own two references. The
// raise returns normally, which is why the unlocks can follow it. The services are used without
// null checks, so a resolver offering them must be set.
inline void WidgetFail(void*) {
    auto newInstance = Service<void* (*)(const char*)>("PluginNewInstance");
    auto build = Service<void* (*)(const char*, int32_t, uint32_t)>("REALBuildStringWithEncoding");
    auto setString = Service<bool (*)(void*, const char*, void*)>("REALSetPropValueString");
    auto setInteger = Service<bool (*)(void*, const char*, int64_t)>("REALSetPropValueInteger");
    auto raise = Service<void (*)(void*)>("RuntimeRaiseException");
    auto unlockObject = Service<void (*)(void*)>("REALUnlockObject");
    auto unlockString = Service<void (*)(void*)>("REALUnlockString");
    void* e = newInstance("UnsupportedOperationException");
    void* message = build("no", 2, standin::kEncodingUTF8);
    setString(e, "Message", message);
    setInteger(e, "ErrorNumber", 7);
    raise(e);
    unlockObject(e);
    unlockString(message);
}
// A shared method gets no object pointer. Each argument has its own decimal place, so 1, 2, 3, 4
// give 1234 and a swapped integer or floating argument shows up in the digits.
inline double SharedMix(int64_t a, double b, float c, int64_t d) { return static_cast<double>(a) * 1000 + b * 100 + c * 10 + static_cast<double>(d); }
inline bool GetDebugging() { return gDebugging; }
// Writes its line each time it is called with true, including when debugging is already on, and is
// silent for false.
inline void SetDebugging(bool on) {
    gDebugging = on;
    if (on) DebugLine("VRX Debug: VRX debug logging enabled.");
}
inline void* ExtensionLayer(void*) { return nullptr; }

// --- records ----------------------------------------------------------------------

inline const Attribute kHidden[] = {{"Hidden", ""}};

// Handle takes bytes 0 to 7 of the instance data and Ratio, a Single, bytes 8 to 11, which fits
// the dataSize of 16 in MakeWidget. Width uses accessors, so its offset of 0 does not clash with
// Handle.
inline Property kWidgetProperties[] = {
    {nullptr, "Handle", "Integer", 6, 0, kStandard, kStandard, 0, nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Width", "Double", 6, 0, reinterpret_cast<const void*>(&WidgetWidthGet),
     reinterpret_cast<const void*>(&WidgetWidthSet), 0, nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Ratio", "Single", 6, 0, kStandard, kStandard, 8, nullptr, 0, nullptr, 0, nullptr},
};

// Each declaration mirrors its function after the object pointer: Integer is int64_t, Single is
// float, Boolean is bool and String is a returned pointer. Change both together, or the host will
// pass arguments the function does not expect.
inline Method kWidgetMethods[] = {
    {reinterpret_cast<const void*>(&WidgetScale), nullptr, "Scale(factor as Double, times as Integer, bias as Single, flag as Boolean) as Double", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&WidgetHandleTwice), nullptr, "HandleTwice as Integer", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&WidgetIsOdd), nullptr, "IsOdd(v as Integer) as Boolean", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&WidgetName), nullptr, "Name as String", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&WidgetSay), nullptr, "Say", 4, 0, 0, nullptr},
    {reinterpret_cast<const void*>(&WidgetFail), nullptr, "Fail", 4, 0, 0, nullptr},
};

inline Method kWidgetShared[] = {
    {reinterpret_cast<const void*>(&SharedMix), nullptr, "Mix(a as Integer, b as Double, c as Single, d as Integer) as Double", 4, 0, 0, nullptr},
};

inline Constant kWidgetConstants[] = {{"kWidgetSize = 16", nullptr, nullptr, 0, nullptr}};

inline Class MakeWidget() {
    // Zeroes the record first, so the reserved words and unused arrays are null or 0.
    Class c{};
    c.version = 13;
    c.name = "FakeWidget";
    c.dataSize = 16;
    c.constructor = reinterpret_cast<const void*>(&WidgetConstructor);
    c.destructor = reinterpret_cast<const void*>(&WidgetDestructor);
    c.properties = kWidgetProperties;
    // This and the other counts are written by hand and must be changed along with their arrays.
    c.propertyCount = 3;
    c.methods = kWidgetMethods;
    c.methodCount = 6;
    c.constants = kWidgetConstants;
    c.constantCount = 1;
    c.flags = 4;
    c.sharedMethods = kWidgetShared;
    c.sharedMethodCount = 1;
    return c;
}

// Derives from FakeWidget by name and adds no data or members of its own, just a constructor and
// destructor that leave their letters in gOrder.
inline Class MakeGadget() {
    Class c{};
    c.version = 13;
    c.name = "FakeGadget";
    c.superName = "FakeWidget";
    c.constructor = reinterpret_cast<const void*>(&GadgetConstructor);
    c.destructor = reinterpret_cast<const void*>(&GadgetDestructor);
    c.flags = 4;
    return c;
}

// A module property has no object, so its accessors take neither an object pointer nor the extra
// integer seen in WidgetWidthGet.
inline Property kDebuggingProperty[] = {
    {nullptr, "Debugging", "Boolean", 38, 0, reinterpret_cast<const void*>(&GetDebugging),
     reinterpret_cast<const void*>(&SetDebugging), 0, nullptr, 0, nullptr, 1, kHidden},
};

// The "extends ref" parameter is the function's one argument; a module method has no object
// pointer ahead of it.
inline Method kModuleMethods[] = {
    {reinterpret_cast<const void*>(&ExtensionLayer), nullptr, "Layer(extends ref as Control) as FakeWidget", 528, 0, 0, nullptr},
};

inline Module MakeModule() {
    Module m{};
    m.version = 13;
    m.name = "ControlFakeExtension";
    m.methods = kModuleMethods;
    m.methodCount = 1;
    m.properties = kDebuggingProperty;
    m.propertyCount = 1;
    m.flags = 4;
    return m;
}

// The records one run registers; a test may change them before the run.
struct Records {
    // These are copies of the records themselves, but their pointers still lead to the shared
    // arrays above. A test that wants a different method or property should point the record at
    // its own array, since editing kWidgetMethods would carry over into later tests.
    Class widget = MakeWidget();
    Class gadget = MakeGadget();
    Module module = MakeModule();
};

// Borrowed, not owned: a test sets it before the entry point runs and keeps the records alive
// while the host may use them.
inline Records* gRecords = nullptr;

/// The fake entry point: announces level 13, prints two lines and registers the records.
inline void FakePluginMain(standin::ResolverFn resolver) {
    // Stored before anything else because the lookups below go through it.
    gResolver = resolver;
    auto version = Service<double (*)()>("REALGetRBVersion");
    auto announce = Service<void (*)(int32_t)>("RegisterPluginVersion");
    if (version != nullptr) DebugLine(version() >= 2021.03 ? "VRX Debug: new host" : "VRX Debug: old host");
    if (announce != nullptr) announce(13);
    DebugLine("VRX Debug: registering");
    auto registerClass = Service<void (*)(void*)>("PluginRegisterClass");
    auto registerModule = Service<void (*)(void*)>("PluginRegisterModule");
    // Registration is all or nothing, but by this point the lines have been printed and the level
    // announced, so a run without records still shows those.
    if (gRecords == nullptr || registerClass == nullptr || registerModule == nullptr) return;
    registerClass(&gRecords->widget);
    // Follows the widget because FakeGadget names FakeWidget as its super class.
    registerClass(&gRecords->gadget);
    registerModule(&gRecords->module);
}

/// Resets the members' counters between tests.
inline void ResetCounters() {
    // Leaves gResolver and gRecords alone, so those still point at whatever the last run used.
    gConstructed = gDestructed = 0;
    gOrder.clear();
    gDebugging = false;
    gWidth = 0.0;
}

}  // namespace fake
