// pipeline.h - adapting definition records to the running host and registering them.
//
// Records are written once, in the newest form. Just before handing one over,
// the pipeline rewrites flag forms older hosts do not know, rounds instance
// data sizes up to a multiple of 16 and stamps the host's interface level into
// the record. Hosts from 2013 up to, not including, 3000 receive class
// extensions and global methods as modules of global methods instead.
//
// Every operation changes its record in place and hands it over; the host
// keeps the address, so records and the modules built here are never freed.
// The "Error: " and "Warning: " lines written here reach the debug log whether
// or not it is switched on. Nothing here returns a result the caller uses.
#pragma once

#include <cstdint>

#include "core/records.h"

namespace vrx {

/// The hidden Boolean module property "Debugging" (flags 38, attribute
/// "Hidden"), attached to every module the pipeline builds.
extern PropertyDefinition kDebuggingProperty;

// Flag adaptation ------------------------------------------------------------

/// Rewrites the older flag forms in one word: below 2020.02 the form 0x308
/// (within the mask 0x708) becomes 0x04; the bit 0x40000 is cleared and, from
/// 2010.029, replaced by 0x04. Applying it twice changes nothing more.
void AdaptFlags(uint32_t& flags) noexcept;
/// The class flags and those of every method, shared method, property and
/// shared property; lists whose array is nullptr are skipped.
void AdaptFlags(ClassDefinition& definition) noexcept;
void AdaptFlags(MethodDefinition& method) noexcept;
void AdaptFlags(PropertyDefinition& property) noexcept;
/// Every record of the array; nullptr is skipped without a message.
void AdaptFlags(MethodDefinition* methods, int64_t count) noexcept;
void AdaptFlags(PropertyDefinition* properties, int64_t count) noexcept;
/// The module's methods and properties.
void AdaptFlags(ModuleDefinition& module) noexcept;

/// Sets 0x40 when none of the scope bits 0x10, 0x20, 0x40, 0x80 is set.
void SetDefaultScope(uint32_t& flags) noexcept;
/// Every record of the array. An array of nullptr with a count other than 0
/// writes the matching "Error: ... array is nil while count is not zero!" line
/// and changes nothing.
void SetDefaultScope(MethodDefinition* methods, int64_t count) noexcept;
void SetDefaultScope(PropertyDefinition* properties, int64_t count) noexcept;
void SetDefaultScope(EnumDefinition* enums, int64_t count) noexcept;
/// The module's methods, properties and enums.
void SetDefaultScope(ModuleDefinition& module) noexcept;

// Registration ---------------------------------------------------------------

/// Adapts the flags, rounds dataSize up to a multiple of 16, stamps the level
/// and calls "PluginRegisterClass".
void RegisterClass(ClassDefinition& definition) noexcept;
/// Adapts the flags; hosts below 2013 or from 3000 receive the extension
/// itself ("PluginRegisterClassExtension", dataSize unrounded), the others a
/// module built by RegisterExtensionModule.
void RegisterClassExtension(ClassExtensionDefinition& extension) noexcept;
/// Builds the module <class><plugin>ExtensionVRX of global methods with an
/// explicit first parameter of the extended class (the assigning form of a
/// member before its reading form) plus the "Debugging" property, and
/// registers it. Nothing is registered when the extension has no methods,
/// when memory runs out or when a declaration cannot be rewritten.
void RegisterExtensionModule(ClassExtensionDefinition& extension) noexcept;
/// Gives every method, property and enum a default scope, adapts the flags,
/// sets the module flags to 4 when they are 0, stamps the level and calls
/// "PluginRegisterModule". False when the host lacks that service and so
/// did not take the record.
bool RegisterModule(ModuleDefinition& module) noexcept;
/// Registers a module named `moduleName` (a constant text, not copied) whose
/// one member is the hidden "Debugging" property, so that a host program can
/// switch the debug log on as `<moduleName>.Debugging = True`. The one line a
/// plugin without class extensions writes to offer the switch; plugins with
/// extensions have it on every extension module already. Nothing is
/// registered when memory runs out ("Warning: Failed to allocate memory for
/// module definition.") or the host cannot take modules.
void RegisterDebuggingModule(const char* moduleName) noexcept;
/// Hosts below 2013 or from 3000: "PluginRegisterMethod" per method, in order.
/// The others: one module <plugin>GlobalsVRX holding copies of the methods.
void RegisterGlobalMethods(MethodDefinition* methods, int64_t count) noexcept;
/// "PluginRegisterMethod" with the record unchanged.
void RegisterGlobalMethod(MethodDefinition& method) noexcept;
/// Rounds dataSize, applies the 0x1000 event rule, stamps the level and calls
/// "PluginRegisterControl". No flag adaptation.
void RegisterControl(ControlDefinition& control) noexcept;
/// Stamps the level into the record's first 32 bits and calls
/// "PluginRegisterInterface".
void RegisterInterface(void* interfaceRecord) noexcept;
/// "PluginRegisterDBEngine" with the host's record unchanged.
void RegisterDatabaseEngine(void* engineRecord) noexcept;
/// "PluginRegisterDBCursor" with the host's record unchanged.
void RegisterDatabaseCursor(void* cursorRecord) noexcept;

// Declaration rewriting ---------------------------------------------------------

/// The declaration of an extension member as a global method of its own with
/// "extends ref as <className>" as first parameter, for example
/// "Bar(x as Integer)" -> "Bar(extends ref as Control, x as Integer)".
/// A new heap text (give it back with FreeBlock), or nullptr when no memory is left.
[[nodiscard]] char* ExtensionDeclaration(const char* declaration, const char* className) noexcept;
/// The assigning form: "Foo as Integer" ->
/// "Foo(extends ref as Control, assigns value as Integer)". A new heap text,
/// or nullptr (logged) when the declaration has no place for the value.
[[nodiscard]] char* ExtensionSetterDeclaration(const char* declaration,
                                               const char* className) noexcept;

}  // namespace vrx
