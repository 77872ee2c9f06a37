// definition_rows.h - rows of a plugin's definition tables, laid down as data.
//
// Everything the host reads of a plugin is a static table of plain records,
// fixed at compile time and never freed. A function address becomes a
// record's void* only through reinterpret_cast, which no constexpr function
// may use, so the rows are written with the macros below: each expands to a
// brace initialiser of constants and addresses, the one form the compiler is
// sure to lay down as data (a row built by a function call would be filled
// in by code run at load time, and loading a plugin must run nothing).
//
//   int64_t WidgetCount(HostObject self, intptr_t) noexcept;
//   void WidgetReset(HostObject self) noexcept;
//
//   PropertyDefinition kWidgetProperties[] = {
//       VRX_PROPERTY_ROW("Count", "Integer", 0, &WidgetCount, nullptr),
//   };
//   MethodDefinition kWidgetMethods[] = {
//       VRX_METHOD_ROW("Reset", 0, &WidgetReset),
//   };
//   ClassDefinition kWidgetClass = VRX_CLASS_ROW("WidgetVRX", nullptr, 8, 0, nullptr, nullptr,
//       kWidgetProperties, kWidgetMethods, nullptr, nullptr);
//
// Members follow the host's calling convention for their kind:
//   instance getter  T (instance, intptr_t param)
//   instance setter  void (instance, intptr_t param, T value)
//   instance method  R (instance, args...)      shared method  R (args...)
//   class-level constructor and destructor  void (instance)
// and are noexcept: nothing thrown may reach the host. The flags words are
// the host's (records.h names them); RegisterClass adapts older forms for
// older hosts but adds no scope of its own, so write each row's flags whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_types.h"
#include "core/records.h"

namespace vrx {

/// Byte offset of the plugin data inside every instance the host creates:
/// a class's dataSize bytes, zero-filled by the host, start here.
constexpr int64_t kInstanceDataOffset = 48;

/// The plugin data of `instance` as a `Data`, or nullptr for no instance.
/// The host aligns the data to 8 bytes at least.
template <typename Data>
Data* InstanceData(HostObject instance) noexcept {
    if (instance == nullptr) return nullptr;
    return reinterpret_cast<Data*>(reinterpret_cast<unsigned char*>(instance) + kInstanceDataOffset);
}

/// The number of rows of a member table; 0 for a table given as nullptr.
template <typename Row, size_t N>
constexpr int64_t RowCount(Row (&)[N]) noexcept {
    return static_cast<int64_t>(N);
}
constexpr int64_t RowCount(std::nullptr_t) noexcept { return 0; }

}  // namespace vrx

// clang-format off

/// A function address as a record's void*; nullptr stays nullptr.
#define VRX_ADDRESS(function) reinterpret_cast<void*>(function)

/// A property row: name, type, flags, getter and setter (each a function
/// address or nullptr; a read-only property has no setter). Every other field
/// is empty.
#define VRX_PROPERTY_ROW(name, type, flags, getter, setter) \
    {nullptr, name, type, flags, 0, getter, setter, 0, nullptr, 0, nullptr, 0, nullptr}

/// A method or shared method row: its declaration as the host parses it,
/// flags and the function, last so that the commas of a template's arguments
/// may stand in it.
#define VRX_METHOD_ROW(declaration, flags, ...) \
    {reinterpret_cast<void*>(__VA_ARGS__), nullptr, declaration, flags, 0, 0, nullptr}

/// A class record: name, super class name (or nullptr), instance data size,
/// class flags, class-level constructor and destructor (function addresses
/// or nullptr), and the tables of properties, methods, constants and shared
/// methods (nullptr for a table the class has not). No events, shared
/// properties, delegates or enums.
#define VRX_CLASS_ROW(name, superName, dataSize, flags, constructor, destructor,                  \
                      properties, methods, constants, sharedMethods)                              \
    {::vrx::kStaticRecordVersion, 0, name, superName, dataSize, 0, constructor, destructor,      \
     properties, ::vrx::RowCount(properties), methods, ::vrx::RowCount(methods), {},              \
     constants, ::vrx::RowCount(constants), flags, 0,                                             \
     nullptr, 0, sharedMethods, ::vrx::RowCount(sharedMethods), {}}

// clang-format on
