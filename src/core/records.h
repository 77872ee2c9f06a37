// records.h - the fixed-layout definition records the host reads.
//
// The host reads these records at fixed offsets, so every size and offset
// below is part of the interface and pinned by a static_assert. All fields are
// little-endian and 8 bytes wide unless noted; 32-bit version and flags words
// are followed by 4 bytes of zero padding. Texts are zero-terminated 8-bit
// texts owned by whoever built the record (constants in static tables, heap
// copies in modules built at run time). Records handed to the host are never
// freed or moved.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrx {

/// Every static record carries this version until the registration pipeline
/// stamps the host's interface level over it.
constexpr int32_t kStaticRecordVersion = 15;

/// A property getter or setter of -1 asks the host for its standard accessor,
/// which reads or writes the value in the instance data at the property's offset.
inline void* const kStandardAccessor = reinterpret_cast<void*>(~uintptr_t{0});

/// Flag bits the library acts on; every other bit goes to the host unchanged.
constexpr uint32_t kFlagCurrentForm = 0x04;
constexpr uint32_t kFlagOlderFormMask = 0x708;
constexpr uint32_t kFlagOlderFormValue = 0x308;
constexpr uint32_t kFlagOlderFormLegacy = 0x40000;
constexpr uint32_t kFlagModuleMethod = 0x10;
constexpr uint32_t kFlagScopeMask = 0xF0;
constexpr uint32_t kFlagDefaultScope = 0x40;
constexpr uint32_t kFlagControlDropsFirstEvents = 0x1000;

/// name/value pair attached to a member; both texts present, the value may be "".
struct AttributeDefinition {
    const char* name;
    const char* value;
};
static_assert(sizeof(AttributeDefinition) == 16, "AttributeDefinition layout");
static_assert(offsetof(AttributeDefinition, value) == 8, "AttributeDefinition layout");

/// A property of a class or module. getter is never nullptr (a function or
/// kStandardAccessor); setter is nullptr for a read-only property.
struct PropertyDefinition {
    const char* hostField;  // a text the library never reads
    const char* name;
    const char* type;
    uint32_t flags;
    uint32_t flagsPadding;
    void* getter;
    void* setter;
    int64_t offset;  // standard accessors only: byte offset in the instance data
    void* editor;
    int64_t enumCount;
    const char* const* enums;
    int64_t attributeCount;
    const AttributeDefinition* attributes;
};
static_assert(sizeof(PropertyDefinition) == 96, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, name) == 8, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, type) == 16, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, flags) == 24, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, getter) == 32, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, setter) == 40, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, offset) == 48, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, editor) == 56, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, enumCount) == 64, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, enums) == 72, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, attributeCount) == 80, "PropertyDefinition layout");
static_assert(offsetof(PropertyDefinition, attributes) == 88, "PropertyDefinition layout");

/// An instance, shared, extension or module method.
struct MethodDefinition {
    void* function;        // nullptr only in an extension entry with just a setter
    void* setterFunction;  // extension records only: the assigning form
    const char* declaration;
    uint32_t flags;
    uint32_t flagsPadding;
    int64_t attributeCount;
    const AttributeDefinition* attributes;
};
static_assert(sizeof(MethodDefinition) == 48, "MethodDefinition layout");
static_assert(offsetof(MethodDefinition, setterFunction) == 8, "MethodDefinition layout");
static_assert(offsetof(MethodDefinition, declaration) == 16, "MethodDefinition layout");
static_assert(offsetof(MethodDefinition, flags) == 24, "MethodDefinition layout");
static_assert(offsetof(MethodDefinition, attributeCount) == 32, "MethodDefinition layout");
static_assert(offsetof(MethodDefinition, attributes) == 40, "MethodDefinition layout");

/// A class constant: "name = value" in one text.
struct ConstantDefinition {
    const char* declaration;
    const char* hostField1;
    const char* hostField2;
    int64_t attributeCount;
    const AttributeDefinition* attributes;
};
static_assert(sizeof(ConstantDefinition) == 40, "ConstantDefinition layout");
static_assert(offsetof(ConstantDefinition, declaration) == 0, "ConstantDefinition layout");
static_assert(offsetof(ConstantDefinition, attributeCount) == 24, "ConstantDefinition layout");
static_assert(offsetof(ConstantDefinition, attributes) == 32, "ConstantDefinition layout");

/// A control or class event.
struct EventDefinition {
    const char* declaration;
    void* hostField;  // filled by the host
    int64_t attributeCount;
    const AttributeDefinition* attributes;
};
static_assert(sizeof(EventDefinition) == 32, "EventDefinition layout");
static_assert(offsetof(EventDefinition, hostField) == 8, "EventDefinition layout");
static_assert(offsetof(EventDefinition, attributeCount) == 16, "EventDefinition layout");
static_assert(offsetof(EventDefinition, attributes) == 24, "EventDefinition layout");

/// A delegate type; flags must not be 0.
struct DelegateDefinition {
    const char* declaration;
    uint32_t flags;
    uint32_t flagsPadding;
    int64_t attributeCount;
    const AttributeDefinition* attributes;
};
static_assert(sizeof(DelegateDefinition) == 32, "DelegateDefinition layout");
static_assert(offsetof(DelegateDefinition, flags) == 8, "DelegateDefinition layout");
static_assert(offsetof(DelegateDefinition, attributeCount) == 16, "DelegateDefinition layout");
static_assert(offsetof(DelegateDefinition, attributes) == 24, "DelegateDefinition layout");

/// An enumeration; the library touches only the flags, the rest is the host's.
struct EnumDefinition {
    uint8_t hostBytes1[16];
    uint32_t flags;
    uint32_t flagsPadding;
    uint8_t hostBytes2[32];
};
static_assert(sizeof(EnumDefinition) == 56, "EnumDefinition layout");
static_assert(offsetof(EnumDefinition, flags) == 16, "EnumDefinition layout");

/// A class, or, with most fields zero, a class extension (name = the host class
/// that receives the methods).
struct ClassDefinition {
    int32_t version;
    int32_t versionPadding;
    const char* name;
    const char* superName;
    int64_t dataSize;
    int64_t forSystemUse;  // filled by the host
    void* constructor;
    void* destructor;
    PropertyDefinition* properties;
    int64_t propertyCount;
    MethodDefinition* methods;
    int64_t methodCount;
    void* hostFields1[7];
    ConstantDefinition* constants;
    int64_t constantCount;
    uint32_t flags;
    uint32_t flagsPadding;
    PropertyDefinition* sharedProperties;
    int64_t sharedPropertyCount;
    MethodDefinition* sharedMethods;
    int64_t sharedMethodCount;
    void* hostFields2[5];
};
static_assert(sizeof(ClassDefinition) == 240, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, name) == 8, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, superName) == 16, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, dataSize) == 24, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, forSystemUse) == 32, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, constructor) == 40, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, destructor) == 48, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, properties) == 56, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, propertyCount) == 64, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, methods) == 72, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, methodCount) == 80, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, constants) == 144, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, constantCount) == 152, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, flags) == 160, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, sharedProperties) == 168, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, sharedPropertyCount) == 176, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, sharedMethods) == 184, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 192, "ClassDefinition layout");
static_assert(offsetof(ClassDefinition, hostFields2) == 200, "ClassDefinition layout");

/// A class extension is a ClassDefinition with version, name, methods,
/// methodCount and flags filled.
using ClassExtensionDefinition = ClassDefinition;

/// A named group of global methods and properties; built at run time.
struct ModuleDefinition {
    int32_t version;
    int32_t versionPadding;
    const char* name;
    MethodDefinition* methods;
    int64_t methodCount;
    void* hostFields1[2];
    PropertyDefinition* properties;
    int64_t propertyCount;
    void* hostFields2[2];
    EnumDefinition* enums;
    int64_t enumCount;
    void* hostFields3[12];
    uint32_t flags;
    uint32_t flagsPadding;
    void* hostFields4[2];
};
static_assert(sizeof(ModuleDefinition) == 216, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, name) == 8, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, methods) == 16, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, methodCount) == 24, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, properties) == 48, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, propertyCount) == 56, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, enums) == 80, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, enumCount) == 88, "ModuleDefinition layout");
static_assert(offsetof(ModuleDefinition, flags) == 192, "ModuleDefinition layout");

/// A user-interface control class. The library reads and writes only the
/// named fields; the other bytes are the host's and are passed through.
struct ControlDefinition {
    int32_t version;
    int32_t versionPadding;
    uint8_t hostBytes1[8];
    int64_t dataSize;
    uint32_t flags;
    uint32_t flagsPadding;
    uint8_t hostBytes2[48];
    EventDefinition* events;
    int64_t eventCount;
    uint8_t hostBytes3[8];
    int64_t forSystemUse;  // filled by the host
};
static_assert(offsetof(ControlDefinition, dataSize) == 16, "ControlDefinition layout");
static_assert(offsetof(ControlDefinition, flags) == 24, "ControlDefinition layout");
static_assert(offsetof(ControlDefinition, events) == 80, "ControlDefinition layout");
static_assert(offsetof(ControlDefinition, eventCount) == 88, "ControlDefinition layout");
static_assert(offsetof(ControlDefinition, forSystemUse) == 104, "ControlDefinition layout");

/// The host's string-data record: the host fills it ("PluginGetStringData")
/// with the address and byte count of a string's text in the encoding asked
/// for, and takes it back ("PluginDisposeStringData"). The last 24 bytes are
/// the host's own and are never read.
struct HostStringData {
    const void* text;
    int64_t byteCount;
    uint8_t hostBytes[24];
};
static_assert(sizeof(HostStringData) == 40, "HostStringData layout");
static_assert(offsetof(HostStringData, text) == 0, "HostStringData layout");
static_assert(offsetof(HostStringData, byteCount) == 8, "HostStringData layout");

}  // namespace vrx
