// pipeline.cpp - the registration pipeline: flag adaptation, size rounding,
// level stamping and the modules built for hosts that want global methods.
#include "registration/pipeline.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/host_services.h"
#include "core/memory.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"

namespace vrx {
namespace {

constexpr const char* kExtensionModuleSuffix = "ExtensionVRX";
constexpr const char* kGlobalsModuleSuffix = "GlobalsVRX";
constexpr uint32_t kDefaultModuleFlags = 4;
constexpr int64_t kControlDroppedEvents = 5;

constexpr const char* kMethodArrayNil = "Error: method array is nil while count is not zero!";
constexpr const char* kPropertyArrayNil = "Error: property array is nil while count is not zero!";
constexpr const char* kEnumArrayNil = "Error: enum array is nil while count is not zero!";
constexpr const char* kModuleAllocFailed = "Warning: Failed to allocate memory for module definition.";
constexpr const char* kMethodsAllocFailed = "Warning: Failed to allocate memory for method definitions.";
constexpr const char* kNoParenthesis = "Error: Keine Klammer in der Deklaration";
constexpr const char* kTooFewControlEvents =
    "Error: control flag 0x1000 needs at least five events; registering it without events!";

AttributeDefinition kHiddenAttribute[] = {{"Hidden", ""}};

// Pieces joined into one zero-terminated heap text, or nullptr when no memory
// is left. Texts are composed at their full length: a declaration or module
// name is never cut short of what the host must read.
char* JoinText(std::initializer_list<std::string_view> pieces) noexcept {
    size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    auto* text = static_cast<char*>(AllocZeroed(static_cast<int64_t>(length) + 1));
    if (text == nullptr) return nullptr;
    char* out = text;
    for (std::string_view piece : pieces) {
        if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    return text;
}

// A size whose rounding would not fit (no host has that much) is left as it is.
int64_t RoundUpTo16(int64_t size) noexcept {
    if (size > INT64_MAX - 15) return size;
    return (size + 15) & ~int64_t{15};
}

void StampLevel(int32_t& version) noexcept { version = GetHostApiLevel(); }

// Hosts from 2013 up to, not including, 3000 take extensions and global
// methods as modules; the others take them as they are.
bool HostWantsModules() noexcept {
    const double version = GetHostVersion();
    return version >= 2013.0 && version < 3000.0;
}

// The records handed to a module, all from AllocZeroed and freed together when
// the module cannot be completed.
struct ModuleParts {
    ModuleDefinition* module = nullptr;
    MethodDefinition* methods = nullptr;
    int64_t methodCount = 0;
    char* name = nullptr;
    // the declarations were built here (rewritten), not copied from the caller
    bool ownsDeclarations = true;

    void Release() noexcept {
        if (ownsDeclarations) {
            for (int64_t i = 0; i < methodCount; ++i) FreeBlock(const_cast<char*>(methods[i].declaration));
        }
        FreeBlock(methods);
        FreeBlock(module);
        FreeBlock(name);
        *this = ModuleParts{};
    }
};

// Allocates the module record and room for `methodCount` methods (plus 16
// spare bytes); false (warned) when memory runs out.
bool AllocateModuleParts(ModuleParts& parts, int64_t methodCount) noexcept {
    parts.module = static_cast<ModuleDefinition*>(AllocZeroed(sizeof(ModuleDefinition)));
    if (parts.module == nullptr) {
        DebugMessage(kModuleAllocFailed);
        return false;
    }
    parts.methods = static_cast<MethodDefinition*>(
        AllocZeroed(methodCount * static_cast<int64_t>(sizeof(MethodDefinition)) + 16));
    if (parts.methods == nullptr) {
        DebugMessage(kMethodsAllocFailed);
        parts.Release();
        return false;
    }
    return true;
}

// Fills the module around its methods and registers it; the parts then belong
// to the host for good. A host that cannot take the module leaves them ours:
// they are freed.
void RegisterModuleParts(ModuleParts& parts) noexcept {
    ModuleDefinition& module = *parts.module;
    module.version = GetHostApiLevel();
    module.name = parts.name;
    module.methods = parts.methods;
    module.methodCount = parts.methodCount;
    module.properties = &kDebuggingProperty;
    module.propertyCount = 1;
    module.flags = kDefaultModuleFlags;
    if (!RegisterModule(module)) parts.Release();
}

}  // namespace

void RegisterDebuggingModule(const char* moduleName) noexcept {
    auto* module = static_cast<ModuleDefinition*>(AllocZeroed(sizeof(ModuleDefinition)));
    if (module == nullptr) {
        DebugMessage(kModuleAllocFailed);
        return;
    }
    module->name = moduleName;
    module->properties = &kDebuggingProperty;
    module->propertyCount = 1;
    // the record is the host's from here on, unless the host cannot take it
    if (!RegisterModule(*module)) FreeBlock(module);
}

PropertyDefinition kDebuggingProperty = {
    nullptr,
    "Debugging",
    "Boolean",
    38,
    0,
    reinterpret_cast<void*>(&GetDebugging),
    reinterpret_cast<void*>(&SetDebugging),
    0,
    nullptr,
    0,
    nullptr,
    static_cast<int64_t>(std::size(kHiddenAttribute)),
    kHiddenAttribute,
};

// --- flags ----------------------------------------------------------------------

void AdaptFlags(uint32_t& flags) noexcept {
    const double version = GetHostVersion();
    if (version < 2020.02 && (flags & kFlagOlderFormMask) == kFlagOlderFormValue) {
        flags = (flags & ~kFlagOlderFormValue) | kFlagCurrentForm;
    }
    if ((flags & kFlagOlderFormLegacy) != 0) {
        flags &= ~kFlagOlderFormLegacy;
        if (version >= 2010.029) flags |= kFlagCurrentForm;
    }
}

void AdaptFlags(MethodDefinition& method) noexcept { AdaptFlags(method.flags); }

void AdaptFlags(PropertyDefinition& property) noexcept { AdaptFlags(property.flags); }

void AdaptFlags(MethodDefinition* methods, int64_t count) noexcept {
    if (methods == nullptr) return;
    for (int64_t i = 0; i < count; ++i) AdaptFlags(methods[i]);
}

void AdaptFlags(PropertyDefinition* properties, int64_t count) noexcept {
    if (properties == nullptr) return;
    for (int64_t i = 0; i < count; ++i) AdaptFlags(properties[i]);
}

void AdaptFlags(ClassDefinition& definition) noexcept {
    AdaptFlags(definition.flags);
    AdaptFlags(definition.methods, definition.methodCount);
    AdaptFlags(definition.sharedMethods, definition.sharedMethodCount);
    AdaptFlags(definition.properties, definition.propertyCount);
    AdaptFlags(definition.sharedProperties, definition.sharedPropertyCount);
}

void AdaptFlags(ModuleDefinition& module) noexcept {
    AdaptFlags(module.methods, module.methodCount);
    AdaptFlags(module.properties, module.propertyCount);
}

void SetDefaultScope(uint32_t& flags) noexcept {
    if ((flags & kFlagScopeMask) == 0) flags |= kFlagDefaultScope;
}

void SetDefaultScope(MethodDefinition* methods, int64_t count) noexcept {
    if (methods == nullptr) {
        if (count != 0) DebugMessage(kMethodArrayNil);
        return;
    }
    for (int64_t i = 0; i < count; ++i) SetDefaultScope(methods[i].flags);
}

void SetDefaultScope(PropertyDefinition* properties, int64_t count) noexcept {
    if (properties == nullptr) {
        if (count != 0) DebugMessage(kPropertyArrayNil);
        return;
    }
    for (int64_t i = 0; i < count; ++i) SetDefaultScope(properties[i].flags);
}

void SetDefaultScope(EnumDefinition* enums, int64_t count) noexcept {
    if (enums == nullptr) {
        if (count != 0) DebugMessage(kEnumArrayNil);
        return;
    }
    for (int64_t i = 0; i < count; ++i) SetDefaultScope(enums[i].flags);
}

void SetDefaultScope(ModuleDefinition& module) noexcept {
    SetDefaultScope(module.methods, module.methodCount);
    SetDefaultScope(module.properties, module.propertyCount);
    SetDefaultScope(module.enums, module.enumCount);
}

// --- registration --------------------------------------------------------------

void RegisterClass(ClassDefinition& definition) noexcept {
    AdaptFlags(definition);
    definition.dataSize = RoundUpTo16(definition.dataSize);
    StampLevel(definition.version);
    PluginRegisterClass(&definition);
}

void RegisterClassExtension(ClassExtensionDefinition& extension) noexcept {
    AdaptFlags(extension);
    if (HostWantsModules()) {
        RegisterExtensionModule(extension);
        return;
    }
    StampLevel(extension.version);
    PluginRegisterClassExtension(&extension);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether `text` holds the word "as" (any case) followed by a type.
bool HasTypedResult(std::string_view text) noexcept {
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        const bool before = i == 0 || IsBlank(text[i - 1]) || text[i - 1] == ')';
        const bool word = (text[i] == 'a' || text[i] == 'A') && (text[i + 1] == 's' || text[i + 1] == 'S') &&
                          IsBlank(text[i + 2]);
        if (before && word && text.find_first_not_of(" \t", i + 3) != std::string_view::npos) return true;
    }
    return false;
}

// The rewriting takes a member's declaration as written. One that is itself
// malformed comes out as a text no host can parse; a plugin author sees why
// on the debug log: unbalanced parentheses, a blank between the name and
// its parameter list, or a settable member without a type (its value would
// be declared "assigns value" without one).
void ReportMalformedDeclaration(const char* className, const char* declaration, bool settable) noexcept {
    if (!DebugLogEnabled()) return;
    const std::string_view text(declaration != nullptr ? declaration : "");
    const std::string_view name = text.substr(0, text.find_first_of("( \t"));
    const char* owner = className != nullptr ? className : "";
    const auto report = [&](const char* what) {
        DebugWriteFormatted("%sError: declaration of %s.%.*s %s: %.*s", kDebugPrefix, owner,
                            static_cast<int>(name.size()), name.data(), what, static_cast<int>(text.size()),
                            text.data());
    };
    int depth = 0;
    bool balanced = true;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')' && --depth < 0) balanced = false;
    }
    if (!balanced || depth != 0) {
        report("has unbalanced parentheses");
        return;
    }
    const size_t open = text.find('(');
    if (open != std::string_view::npos && open > name.size()) {
        report("has a blank before its parameter list");
        return;
    }
    const size_t close = text.rfind(')');
    const std::string_view result = close != std::string_view::npos ? text.substr(close + 1) : text.substr(name.size());
    if (settable && !HasTypedResult(result)) report("is settable but has no type");
}

}  // namespace

void RegisterExtensionModule(ClassExtensionDefinition& extension) noexcept {
    if (extension.methodCount <= 0) return;
    if (extension.methods == nullptr) {
        DebugMessage(kMethodArrayNil);
        return;
    }

    ModuleParts parts;
    int64_t setters = 0;
    int64_t functions = 0;
    for (int64_t i = 0; i < extension.methodCount; ++i) {
        if (extension.methods[i].setterFunction != nullptr) ++setters;
        if (extension.methods[i].function != nullptr) ++functions;
    }
    if (!AllocateModuleParts(parts, setters + functions)) return;

    const char* className = extension.name != nullptr ? extension.name : "";
    for (int64_t i = 0; i < extension.methodCount; ++i) {
        const MethodDefinition& member = extension.methods[i];
        const char* declaration = member.declaration != nullptr ? member.declaration : "";
        ReportMalformedDeclaration(className, declaration, member.setterFunction != nullptr);
        // the assigning form of a member comes before its reading form
        const struct {
            void* function;
            char* (*rewrite)(const char*, const char*) noexcept;
        } forms[] = {{member.setterFunction, &ExtensionSetterDeclaration},
                     {member.function, &ExtensionDeclaration}};
        for (const auto& form : forms) {
            if (form.function == nullptr) continue;
            char* rewritten = form.rewrite(declaration, className);
            if (rewritten == nullptr) {
                parts.Release();
                return;
            }
            MethodDefinition& method = parts.methods[parts.methodCount++];
            method.function = form.function;
            method.setterFunction = nullptr;
            method.declaration = rewritten;
            method.flags = member.flags | kFlagModuleMethod;
            method.attributeCount = member.attributeCount;
            method.attributes = member.attributes;
        }
    }

    parts.name = JoinText({className, PluginName(), kExtensionModuleSuffix});
    if (parts.name == nullptr) {
        DebugMessage(kModuleAllocFailed);
        parts.Release();
        return;
    }
    RegisterModuleParts(parts);
}

bool RegisterModule(ModuleDefinition& module) noexcept {
    SetDefaultScope(module);
    AdaptFlags(module);
    if (module.flags == 0) module.flags = kDefaultModuleFlags;
    StampLevel(module.version);
    return PluginRegisterModule(&module);
}

void RegisterGlobalMethods(MethodDefinition* methods, int64_t count) noexcept {
    AdaptFlags(methods, count);
    if (methods == nullptr) {
        if (count != 0) DebugMessage(kMethodArrayNil);
        return;
    }
    if (!HostWantsModules()) {
        for (int64_t i = 0; i < count; ++i) RegisterGlobalMethod(methods[i]);
        return;
    }
    // an empty module would carry only the "Debugging" switch; register nothing
    if (count <= 0) return;

    ModuleParts parts;
    if (!AllocateModuleParts(parts, count)) return;
    for (int64_t i = 0; i < count; ++i) {
        MethodDefinition& copy = parts.methods[i];
        copy = methods[i];
        copy.flags |= kFlagModuleMethod;
    }
    // these declarations are the caller's: a failed module must not free them
    parts.ownsDeclarations = false;
    parts.name = JoinText({PluginName(), kGlobalsModuleSuffix});
    if (parts.name == nullptr) {
        DebugMessage(kModuleAllocFailed);
        parts.Release();
        return;
    }
    parts.methodCount = count;
    RegisterModuleParts(parts);
}

void RegisterGlobalMethod(MethodDefinition& method) noexcept { PluginRegisterMethod(&method); }

void RegisterControl(ControlDefinition& control) noexcept {
    control.dataSize = RoundUpTo16(control.dataSize);
    if ((control.flags & kFlagControlDropsFirstEvents) != 0 && control.events != nullptr) {
        if (control.eventCount >= kControlDroppedEvents) {
            control.events += kControlDroppedEvents;
            control.eventCount -= kControlDroppedEvents;
        } else {
            // fewer than the five events the host must not see: it sees none
            DebugMessage(kTooFewControlEvents);
            control.events = nullptr;
            control.eventCount = 0;
        }
        static constexpr struct {
            std::string_view older;
            const char* current;
        } kRenamedEvents[] = {{"EnableMenuItems", "MenuBarSelected"},
                              {"GotFocus", "FocusReceived"},
                              {"LostFocus", "FocusLost"}};
        for (int64_t i = 0; i < control.eventCount; ++i) {
            EventDefinition& event = control.events[i];
            if (event.declaration == nullptr) continue;
            for (const auto& renamed : kRenamedEvents) {
                if (renamed.older == event.declaration) {
                    event.declaration = renamed.current;
                    break;
                }
            }
        }
    }
    StampLevel(control.version);
    PluginRegisterControl(&control);
}

void RegisterInterface(void* interfaceRecord) noexcept {
    if (interfaceRecord == nullptr) return;
    StampLevel(*static_cast<int32_t*>(interfaceRecord));
    PluginRegisterInterface(interfaceRecord);
}

void RegisterDatabaseEngine(void* engineRecord) noexcept { PluginRegisterDBEngine(engineRecord); }

void RegisterDatabaseCursor(void* cursorRecord) noexcept { PluginRegisterDBCursor(cursorRecord); }

// --- declarations --------------------------------------------------------------

char* ExtensionDeclaration(const char* declaration, const char* className) noexcept {
    // a missing text reads as the empty one
    const std::string_view text(declaration != nullptr ? declaration : "");
    const std::string_view name(className != nullptr ? className : "");
    const size_t cut = text.find_first_of("( ");
    if (cut == std::string_view::npos) return JoinText({text, "(extends ref as ", name, ")"});

    const std::string_view head = text.substr(0, cut);
    if (text[cut] == ' ') return JoinText({head, "(extends ref as ", name, ")", text.substr(cut)});

    std::string_view rest = text.substr(cut + 1);
    const size_t firstNonBlank = rest.find_first_not_of(' ');
    if (firstNonBlank != std::string_view::npos && rest[firstNonBlank] == ')') {
        // an empty parameter list takes the control alone, with no dangling ", "
        return JoinText({head, "(extends ref as ", name, rest.substr(firstNonBlank)});
    }
    return JoinText({head, "(extends ref as ", name, ", ", rest});
}

char* ExtensionSetterDeclaration(const char* declaration, const char* className) noexcept {
    char* reading = ExtensionDeclaration(declaration, className);
    if (reading == nullptr) return nullptr;
    const std::string_view text(reading);
    char* result = nullptr;
    if (const size_t close = text.find(')'); close != std::string_view::npos) {
        result = JoinText({text.substr(0, close), ", assigns value", text.substr(close + 1), ")"});
    } else if (const size_t blank = text.find(' '); blank != std::string_view::npos) {
        result = JoinText({text.substr(0, blank), "(assigns value", text.substr(blank), ")"});
    } else {
        DebugValues(kNoParenthesis, static_cast<const char*>(reading));
    }
    FreeBlock(reading);
    return result;
}

}  // namespace vrx
