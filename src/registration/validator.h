// validator.h - checks of definition tables and of instance data access.
//
// The Validate… entries read a member list of a definition record in place and
// write one line per finding: missing names, declarations and functions,
// counts that do not match their arrays, standard accessors on Double
// properties, misaligned offsets, listed values with a leading blank,
// attributes without name or value. They change no record, refuse nothing and
// never stop their caller. Their lines begin with "Error: " or "Warning: ",
// carry no debug prefix and are written whether the debug log is on or not.
// The pipeline does not run them; a plugin runs them on its own tables.
//
// Counts are unsigned: a negative count in a record reads as a huge one and is
// reported as out of range. Counts and indices are printed as signed 32-bit
// numbers. A missing class, member, declaration or attribute name is printed
// as "(null)" in every line that names it.
//
// The data-access checks report, on the debug log and only while it is on, what
// would make reading an instance's plugin data unsafe.
#pragma once

#include <cstdint>

#include "core/host_types.h"
#include "core/records.h"

namespace vrx {

/// Largest list the validator examines (members, attributes of one member,
/// listed values of one property); a longer one is reported, not read.
inline constexpr uint64_t kValidatorMaxEntries = 10000;
/// Largest attributeCount or enumCount the count checks take as plausible.
inline constexpr uint64_t kValidatorMaxPlausibleCount = 1000;
/// Standard-accessor offsets are multiples of this.
inline constexpr uint32_t kValidatorOffsetAlignment = 4;

/// Checks `count` methods of `className`: declaration, function, attribute
/// count and attributes of each. Writes its findings; reads nothing past
/// `count` entries of `methods` and nothing at all when `methods` is nullptr.
void ValidateMethods(const char* className, const MethodDefinition* methods,
                     uint64_t count) noexcept;

/// Checks `count` properties of `className`: name, getter, type, standard
/// accessors against the type and offset, editor, listed values and
/// attributes of each. Writes its findings; nullptr with a count is reported.
void ValidateProperties(const char* className, const PropertyDefinition* properties,
                        uint64_t count) noexcept;

/// Checks `count` constants of `className`: declaration and attributes.
void ValidateConstants(const char* className, const ConstantDefinition* constants,
                       uint64_t count) noexcept;

/// Checks `count` events of `className`: declaration and attributes; nullptr
/// with a count is reported.
void ValidateEvents(const char* className, const EventDefinition* events, uint64_t count) noexcept;

/// Checks `count` delegates of `className`: declaration, flags (a warning for
/// 0) and attributes; nullptr with a count is reported.
void ValidateDelegates(const char* className, const DelegateDefinition* delegates,
                       uint64_t count) noexcept;

/// Checks the `count` attributes of `className`.`memberName`: each needs a name
/// and a value (the empty text is a value).
void ValidateAttributes(const char* className, const char* memberName,
                        const AttributeDefinition* attributes, uint64_t count) noexcept;

/// Checks the `count` listed values of `className`.`propertyName`: each must be
/// present and must not begin with a blank.
void ValidatePropertyEnums(const char* className, const char* propertyName,
                           const char* const* values, uint64_t count) noexcept;

/// While the debug log is on, reports what would make reading the plugin data
/// of `instance` of class `definition` unsafe: no instance (and nothing more),
/// then a dataSize of 0, then a forSystemUse other than 48. Writes nothing
/// while the log is off; never reads the instance.
void CheckClassDataAccess(HostObject instance, const ClassDefinition& definition) noexcept;

/// CheckClassDataAccess for a control instance: no instance, a dataSize of 0,
/// then a forSystemUse of 0 or less.
void CheckControlDataAccess(HostObject instance, const ControlDefinition& definition) noexcept;

}  // namespace vrx
