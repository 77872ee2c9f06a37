// fixture.cpp - a small plugin for the tests of `plugin-host check`, with one fault.
//
// Compiled once per fault, CHECK_FAULT naming it ("clean" for none). It is
// written against the library's record types but calls the host's services
// straight through the resolver, the library's pipeline nowhere in between,
// so that each fault reaches the host exactly as written. What it registers
// when clean, in this order:
//   class FixtureVRX (dataSize 16): property Handle As Integer (standard
//     accessor at 0), methods Twice(x As Integer) and its overload
//     Twice(x As Double), shared method Make As FixtureVRX, a constant
//   module ControlFixtureExtensionVRX (flags 4): Layer(extends ref As
//     Control) As FixtureVRX (flags 528) and the property Debugging (38, hidden)
// Each record carries the interface level the host's version calls for, and
// the level is announced, as the library would do.
#include <cstdint>
#include <cstring>

#include "core/records.h"

#ifdef _WIN32
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace vrx;

bool Fault(const char* name) { return std::strcmp(CHECK_FAULT, name) == 0; }

using Resolver = void* (*)(const char*);
Resolver gResolver = nullptr;

template <typename F>
F Service(const char* name) {
    return reinterpret_cast<F>(gResolver(name));
}

// Members the host never calls during a check; they only need addresses.
int64_t Twice(void*, int64_t x) { return 2 * x; }
bool gDebugging = false;
bool GetDebugging() { return gDebugging; }
void SetDebugging(bool on) { gDebugging = on; }

void* const kTwice = reinterpret_cast<void*>(&Twice);

const AttributeDefinition kHidden[] = {{"Hidden", ""}};

PropertyDefinition Property(const char* name, const char* type, uint32_t flags, void* getter, void* setter,
                            int64_t offset = 0) {
    PropertyDefinition p{};
    p.name = name;
    p.type = type;
    p.flags = flags;
    p.getter = getter;
    p.setter = setter;
    p.offset = offset;
    return p;
}

MethodDefinition Method(const char* declaration, uint32_t flags) {
    MethodDefinition m{};
    m.function = kTwice;
    m.declaration = declaration;
    m.flags = flags;
    return m;
}

int32_t LevelOf(double version) {
    return version >= 2013.04 ? 13 : version >= 2013.03 ? 12 : version >= 2013.0 ? 11 : version >= 2012.0 ? 10 : 9;
}

// Records live as long as the library: the host keeps pointers into them.
PropertyDefinition gProperties[2];
MethodDefinition gMethods[3];
MethodDefinition gShared[1];
PropertyDefinition gSharedProperties[1];
ConstantDefinition gConstants[1];
ClassDefinition gClass;
ClassDefinition gSecondClass;
PropertyDefinition gModuleProperties[1];
MethodDefinition gModuleMethods[1];
ModuleDefinition gModule;
ModuleDefinition gSecondModule;
MethodDefinition gExtensionMethods[1];
ClassDefinition gExtension;

}  // namespace

FIXTURE_EXPORT void REALPluginMain(Resolver resolver) {
    gResolver = resolver;
    auto version = Service<double (*)()>("REALGetRBVersion");
    const double hostVersion = version != nullptr ? version() : 0.0;
    const int32_t level = LevelOf(hostVersion);
    Service<void (*)(int32_t)>("RegisterPluginVersion")(Fault("announced_level") ? 13 : level);
    auto registerClass = Service<void (*)(void*)>("PluginRegisterClass");
    auto registerModule = Service<void (*)(void*)>("PluginRegisterModule");

    if (Fault("service")) Service<void*>("REALBuildStringWithEncoding");
    if (Fault("bad_call")) Service<void (*)(void*)>("RuntimeRaiseException")(nullptr);

    // the class
    void* const standard = kStandardAccessor;
    int64_t handleOffset = Fault("accessor_unaligned") ? 6 : Fault("accessor_outside") ? 12 : 0;
    gProperties[0] = Property("Handle", "Integer", Fault("legacy_flag") ? 0x40006 : 6,
                              Fault("unreadable") ? nullptr : standard, standard, handleOffset);
    int64_t propertyCount = 1;
    if (Fault("duplicate_property")) gProperties[propertyCount++] = Property("handle", "Integer", 6, kTwice, kTwice);
    if (Fault("accessor_double")) gProperties[propertyCount++] = Property("Ratio", "Double", 6, standard, standard, 8);
    if (Fault("later_type")) gProperties[propertyCount++] = Property("Owner", "DesktopControl", 6, kTwice, nullptr);

    gMethods[0] = Method(Fault("bad_declaration") ? "Twice(x As Integer" : "Twice(x As Integer) As Integer",
                         Fault("older_flag_form") ? 0x30C : 4);
    gMethods[1] = Method("Twice(x As Double) As Double", 4);
    int64_t methodCount = 2;
    if (Fault("duplicate_method")) gMethods[methodCount++] = Method("twice(y as integer)", 4);
    if (Fault("extends_in_class")) gMethods[methodCount++] = Method("Grow(extends ref As Control)", 4);
    gShared[0] = Method(Fault("unknown_type") ? "Make As CGPointVRX" : "Make As FixtureVRX", 4);
    gConstants[0] = {"kFixtureSize = 16", nullptr, nullptr, 0, nullptr};

    gClass = ClassDefinition{};
    gClass.version = Fault("version_field") ? 13 : level;
    gClass.name = "FixtureVRX";
    gClass.superName = Fault("super_class") ? "NowhereVRX" : nullptr;
    gClass.dataSize = Fault("data_size") ? 24 : 16;
    gClass.properties = gProperties;
    gClass.propertyCount = propertyCount;
    gClass.methods = gMethods;
    gClass.methodCount = methodCount;
    gClass.sharedMethods = gShared;
    gClass.sharedMethodCount = 1;
    gClass.constants = gConstants;
    gClass.constantCount = 1;
    gClass.flags = 4;
    if (Fault("accessor_shared")) {
        gSharedProperties[0] = Property("Count", "Integer", 6, standard, nullptr);
        gClass.sharedProperties = gSharedProperties;
        gClass.sharedPropertyCount = 1;
    }

    // the module
    const char* layer = "Layer(extends ref As Control) As FixtureVRX";
    if (Fault("extends_missing")) layer = "Layer As FixtureVRX";
    if (Fault("extends_not_first")) layer = "Layer(x As Integer, extends ref As Control) As FixtureVRX";
    if (Fault("extends_unknown")) layer = "Layer(extends ref As NowhereVRX) As FixtureVRX";
    if (Fault("later_extension_module")) layer = "Layer(extends ref As DesktopControl) As FixtureVRX";
    gModuleMethods[0] = Method(layer, 0x210);
    const bool moduleStandard = Fault("accessor_module");
    gModuleProperties[0] = Property("Debugging", "Boolean", Fault("no_scope") ? 6 : 38,
                                    moduleStandard ? standard : reinterpret_cast<void*>(&GetDebugging),
                                    moduleStandard ? standard : reinterpret_cast<void*>(&SetDebugging));
    gModuleProperties[0].attributeCount = 1;
    gModuleProperties[0].attributes = kHidden;
    gModule = ModuleDefinition{};
    gModule.version = level;
    gModule.name = "ControlFixtureExtensionVRX";
    gModule.methods = gModuleMethods;
    gModule.methodCount = 1;
    gModule.properties = gModuleProperties;
    gModule.propertyCount = 1;
    gModule.flags = Fault("module_flags_zero") ? 0 : 4;

    // a subclass registered before its super class is not known to the host yet
    gSecondClass = ClassDefinition{};
    gSecondClass.version = level;
    gSecondClass.name = Fault("duplicate_class") ? "fixturevrx" : Fault("host_class_name") ? "FolderItem" : "FixtureChildVRX";
    gSecondClass.superName = Fault("duplicate_class") || Fault("host_class_name") ? nullptr : "FixtureVRX";
    gSecondClass.flags = 4;
    if (Fault("super_after")) registerClass(&gSecondClass);
    registerClass(&gClass);
    if (Fault("duplicate_class") || Fault("host_class_name")) registerClass(&gSecondClass);
    registerModule(&gModule);
    if (Fault("duplicate_module")) {
        gSecondModule = gModule;
        registerModule(&gSecondModule);
    }
    if (Fault("later_extension_record")) {
        gExtensionMethods[0] = Method("Layer As FixtureVRX", 512);
        gExtension = ClassDefinition{};
        gExtension.version = level;
        gExtension.name = "DesktopControl";
        gExtension.methods = gExtensionMethods;
        gExtension.methodCount = 1;
        gExtension.flags = 512;
        Service<void (*)(void*)>("PluginRegisterClassExtension")(&gExtension);
    }
    if (Fault("crash_later") && hostVersion >= 2021.03) {
        // a store to the first page, which no process maps (not through
        // none, which a sanitizer would report as a fault of its own kind)
        volatile int* volatile nowhere = reinterpret_cast<int*>(uintptr_t{16});
        *nowhere = 1;
    }
}
