// validator.cpp - the definition validator and the instance data-access checks.
//
// Every finding is one line through DebugWriteFormatted, without prefix and
// whatever the switch says; checking goes on with the next step or entry
// unless a rule below says stop. Nothing here changes a record.
//
// Rules for bad input, the same in every entry:
//   - a count above 10000 is reported and the list is not read;
//   - a list array of none with a count above 0 is reported as entry 0 being
//     NULL and not read (methods, constants, events, delegates, properties);
//   - a missing text (class, member, declaration, attribute name) is printed
//     as "(null)" in every later line that names it; it is never passed on
//     to "%s" as none;
//   - an attributeCount or enumCount above 1000, or above 0 with no array, is
//     reported; so is a count of 0 with an array;
//   - counts, indices and offsets are printed as signed 32-bit numbers.
#include "registration/validator.h"

#include "diagnostics/debug_log.h"

namespace vrx {
namespace {

// Returns the caller's own pointer or a static literal and copies nothing. Every nullable text
// goes through here before it meets a "%s", because handing a null pointer to that conversion is
// undefined in C formatting.
const char* Text(const char* text) noexcept { return text != nullptr ? text : "(null)"; }

// Counts are unsigned 64-bit; the lines print them as signed 32-bit numbers.
int32_t Printed(uint64_t value) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The cast lets a single "greater than" test catch negative counts too: -1 becomes
// 18446744073709551615, which is above both limits, and Printed turns it back into -1 for the
// line.
uint64_t CountOf(int64_t field) noexcept { return static_cast<uint64_t>(field); }

// Matches the whole word without regard to case, so "DOUBLE" and "Double" both pass. The caller
// must have ruled out a null type, since the first character is read at once.
bool IsDoubleType(const char* type) noexcept {
    // ASCII only: host type names are ASCII and the C library's tolower is locale-bound
    static constexpr char kDouble[] = "double";
    // sizeof counts the terminating zero, so seven characters are compared. That makes the match
    // exact: "doubles" fails at index 6, where 's' meets the zero.
    for (size_t i = 0; i < sizeof(kDouble); ++i) {
        char c = type[i];
        // Folds only A to Z: 'D' is 68, and 68 - 65 + 97 gives 100, which is 'd'. Other bytes are
        // compared as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Leaving at the first difference also keeps the read inside a shorter text: "dou" ends at
        // index 3, where its zero differs from 'b', and nothing after it is touched.
        if (c != kDouble[i]) return false;
    }
    return true;
}

// The count consistency check: `format` takes class, member and the count.
void CheckCountAgainstArray(const char* format, const char* className, const char* memberName,
                            uint64_t count, const void* array) noexcept {
    // Two faults share one line: a count with no array behind it, and a count above 1000 even when
    // the array exists. A count of exactly 1000 with an array passes. This only reports; the
    // caller still goes on to the list itself.
    if (count != 0 && (array == nullptr || count > kValidatorMaxPlausibleCount)) {
        DebugWriteFormatted(format, Text(className), Text(memberName), Printed(count));
    } else if (count == 0 && array != nullptr) {
        // An array with a count of 0 is reported with the number 0. The list pass that follows
        // then runs no iteration, so this line is the sole trace of such an array.
        DebugWriteFormatted(format, Text(className), Text(memberName), 0);
    }
}

// This format and the five after it are passed to CheckCountAgainstArray, which supplies two texts
// and then one 32-bit number. A changed wording must keep %s, %s, %d in that order.
constexpr char kMethodAttributeCount[] =
    "Error: The method %s.%s has the wrong attributeCount value: %d";
constexpr char kConstantAttributeCount[] =
    "Error: The constant %s.%s has the wrong attributeCount value: %d";
constexpr char kEventAttributeCount[] = "Error: The event %s.%s has the wrong attributeCount value: %d";
constexpr char kDelegateAttributeCount[] =
    "Error: The delegate %s.%s has the wrong attributeCount value: %d";
constexpr char kPropertyEnumCount[] = "Error: The property %s.%s has wrong enumCount: %d";
constexpr char kPropertyAttributeCount[] = "Error: The property %s.%s has attributes: %d";

}  // namespace

// Shared by the five member validators, each of which calls it once per member after its own count
// check. It depends on that check to report a missing array and is silent about one itself.
void ValidateAttributes(const char* className, const char* memberName,
                        const AttributeDefinition* attributes, uint64_t count) noexcept {
    // The limit itself is allowed: 10000 attributes are read, 10001 are not. Through a member
    // validator the latter gives two lines, one for the implausible count and this one.
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: attribute count out of range for %s.%s: %d.", Text(className),
                            Text(memberName), Printed(count));
        // Emptying the count makes the loop below run zero times, so an implausible list is never
        // dereferenced.
        count = 0;
    }
    if (attributes == nullptr) return;
    for (uint64_t i = 0; i < count; ++i) {
        const AttributeDefinition& attribute = attributes[i];
        if (attribute.name == nullptr) {
            DebugWriteFormatted("Error: %s.%s has an attribute without name! Index: %d",
                                Text(className), Text(memberName), Printed(i));
        }
        // A separate test rather than an else, so an attribute lacking both parts yields two
        // lines, the second with "(null)" as its name. Only a null pointer counts as missing; an
        // empty text passes.
        if (attribute.value == nullptr) {
            DebugWriteFormatted("Error: %s.%s has an attribute without value! Name: %s Index: %d",
                                Text(className), Text(memberName), Text(attribute.name), Printed(i));
        }
    }
}

// Sets the pattern the other member validators follow: range of the count, presence of the array,
// then for each entry its own fields, its attribute count and its attributes. A faulty entry does
// not end the loop, so one run lists the findings of the whole table.
void ValidateMethods(const char* className, const MethodDefinition* methods,
                     uint64_t count) noexcept {
    // Tested before the array, so a null array with a count of 20000 gives the out of range line
    // and not the NULL one.
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: method count out of range for %s: %d.", Text(className),
                            Printed(count));
        return;
    }
    if (methods == nullptr) {
        // A null array with a count of 0 is an ordinary empty list and writes nothing.
        if (count != 0) DebugWriteFormatted("Error: method %s.%d is NULL.", Text(className), 0);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const MethodDefinition& method = methods[i];
        // The index identifies the entry here because there is no declaration to print. Later
        // lines about the same entry show "(null)" instead.
        if (method.declaration == nullptr) {
            DebugWriteFormatted("Error: The method %s.%d has nil declaration.", Text(className),
                                Printed(i));
        }
        if (method.function == nullptr) {
            DebugWriteFormatted("Error: The method %s.%s has nil function.", Text(className),
                                Text(method.declaration));
        }
        const uint64_t attributeCount = CountOf(method.attributeCount);
        CheckCountAgainstArray(kMethodAttributeCount, className, method.declaration, attributeCount,
                               method.attributes);
        // Runs even when the count check has just complained, because the two limits differ: 1500
        // attributes are reported as a wrong count and then still read one by one.
        ValidateAttributes(className, method.declaration, method.attributes, attributeCount);
    }
}

void ValidateConstants(const char* className, const ConstantDefinition* constants,
                       uint64_t count) noexcept {
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: constant count out of range for %s: %d.", Text(className),
                            Printed(count));
        return;
    }
    if (constants == nullptr) {
        if (count != 0) DebugWriteFormatted("Error: Constant %s.%d is NULL.", Text(className), 0);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const ConstantDefinition& constant = constants[i];
        if (constant.declaration == nullptr) {
            DebugWriteFormatted("Error: The constant %s.%d has nil declaration.", Text(className),
                                Printed(i));
        }
        // Converted once and used for both calls below, so the count check and the list pass judge
        // the same unsigned value.
        const uint64_t attributeCount = CountOf(constant.attributeCount);
        CheckCountAgainstArray(kConstantAttributeCount, className, constant.declaration,
                               attributeCount, constant.attributes);
        ValidateAttributes(className, constant.declaration, constant.attributes, attributeCount);
    }
}

void ValidateEvents(const char* className, const EventDefinition* events, uint64_t count) noexcept {
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: event count out of range for %s: %d.", Text(className),
                            Printed(count));
        return;
    }
    // no array behind a count: reported as the methods report it, and not read
    if (events == nullptr) {
        if (count != 0) DebugWriteFormatted("Error: event %s.%d is NULL.", Text(className), 0);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const EventDefinition& event = events[i];
        if (event.declaration == nullptr) {
            DebugWriteFormatted("Error: The event %s.%d has nil declaration.", Text(className),
                                Printed(i));
        }
        const uint64_t attributeCount = CountOf(event.attributeCount);
        CheckCountAgainstArray(kEventAttributeCount, className, event.declaration, attributeCount,
                               event.attributes);
        // A null attribute array is passed on as it is; ValidateAttributes returns on it without
        // reading, after the count check has reported any count above 0.
        ValidateAttributes(className, event.declaration, event.attributes, attributeCount);
    }
}

void ValidateDelegates(const char* className, const DelegateDefinition* delegates,
                       uint64_t count) noexcept {
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: delegate count out of range for %s: %d.", Text(className),
                            Printed(count));
        return;
    }
    // no array behind a count: reported as the methods report it, and not read
    if (delegates == nullptr) {
        if (count != 0) DebugWriteFormatted("Error: delegate %s.%d is NULL.", Text(className), 0);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const DelegateDefinition& delegate = delegates[i];
        if (delegate.declaration == nullptr) {
            DebugWriteFormatted("Error: The delegate %s.%d has nil declaration.", Text(className),
                                Printed(i));
        }
        // Zero flags give a warning, not an error, and the attribute checks of this delegate still
        // follow.
        if (delegate.flags == 0) {
            DebugWriteFormatted("Warning: The delegate %s.%s has 0 for flags.", Text(className),
                                Text(delegate.declaration));
        }
        const uint64_t attributeCount = CountOf(delegate.attributeCount);
        CheckCountAgainstArray(kDelegateAttributeCount, className, delegate.declaration,
                               attributeCount, delegate.attributes);
        ValidateAttributes(className, delegate.declaration, delegate.attributes, attributeCount);
    }
}

// Adds to the common pattern the rules that tie a property's type, offset and accessors together,
// then checks two lists per entry, the listed values and the attributes.
void ValidateProperties(const char* className, const PropertyDefinition* properties,
                        uint64_t count) noexcept {
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: property count out of range for %s: %d.", Text(className),
                            Printed(count));
        return;
    }
    // no array behind a count: reported as the methods report it, and not read
    if (properties == nullptr) {
        if (count != 0) DebugWriteFormatted("Error: property %s.%d is NULL.", Text(className), 0);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const PropertyDefinition& property = properties[i];
        // May stay null for the rest of the iteration, so each line below wraps it in Text; the
        // two list validators do their own wrapping.
        const char* name = property.name;
        if (name == nullptr) {
            DebugWriteFormatted("Error: The property %s.%d has nil name.", Text(className),
                                Printed(i));
        }
        // Only the getter is required to be present; there is no matching check for the setter.
        if (property.getter == nullptr) {
            DebugWriteFormatted("Error: The property %s.%s has nil getter.", Text(className),
                                Text(name));
        }
        // The accessors are compared with the marker value and never called. Both results are
        // needed in the Double branch and in the offset branch.
        const bool standardGetter = property.getter == kStandardAccessor;
        const bool standardSetter = property.setter == kStandardAccessor;
        // The null test must come first, as IsDoubleType reads the text. The chain also means that
        // a property without a type, or of type Double, gets no offset check.
        if (property.type == nullptr) {
            DebugWriteFormatted("Error: The property %s.%d has nil type.", Text(className),
                                Printed(i));
        } else if (IsDoubleType(property.type)) {
            // the host's standard accessor cannot move a Double
            if (standardGetter) {
                DebugWriteFormatted("Error: The property %s.%s needs custom getter.",
                                    Text(className), Text(name));
            }
            if (standardSetter) {
                DebugWriteFormatted("Error: The property %s.%s needs custom setter.",
                                    Text(className), Text(name));
            }
        } else {
            // the host reads the offset's low 32 bits
            const uint32_t offset = static_cast<uint32_t>(static_cast<uint64_t>(property.offset));
            // With an alignment of 4, offset 8 passes and offset 6 leaves 2 and is reported. An
            // offset of -2 is 4294967294 here, also leaves 2, and is printed as -2 again.
            if (offset % kValidatorOffsetAlignment != 0) {
                const int32_t printedOffset = static_cast<int32_t>(offset);
                // Alignment matters only where a standard accessor is used: custom accessors on
                // both sides silence the check, and standard ones on both sides write the same
                // line twice.
                if (standardGetter) {
                    DebugWriteFormatted("Error: The property %s.%s has unaligned offset %d.",
                                        Text(className), Text(name), printedOffset);
                }
                if (standardSetter) {
                    DebugWriteFormatted("Error: The property %s.%s has unaligned offset %d.",
                                        Text(className), Text(name), printedOffset);
                }
            }
        }
        if (property.editor != nullptr) {
            DebugWriteFormatted("Error: The property %s.%s has editor.", Text(className), Text(name));
        }
        const uint64_t enumCount = CountOf(property.enumCount);
        const uint64_t attributeCount = CountOf(property.attributeCount);
        // Both counts are checked before either list is read, so the two count lines of a property
        // come ahead of the lines about single values and attributes.
        CheckCountAgainstArray(kPropertyEnumCount, className, name, enumCount, property.enums);
        CheckCountAgainstArray(kPropertyAttributeCount, className, name, attributeCount,
                               property.attributes);
        ValidatePropertyEnums(className, name, property.enums, enumCount);
        ValidateAttributes(className, name, property.attributes, attributeCount);
    }
}

// Unlike ValidateAttributes, this reports a missing array itself. A property with a count of 3 and
// no array therefore gets two lines, one from the count check and one from here.
void ValidatePropertyEnums(const char* className, const char* propertyName,
                           const char* const* values, uint64_t count) noexcept {
    if (count > kValidatorMaxEntries) {
        DebugWriteFormatted("Error: property enum count out of range for %s.%s: %d.",
                            Text(className), Text(propertyName), Printed(count));
        return;
    }
    if (values == nullptr) {
        if (count != 0) {
            DebugWriteFormatted("Error: property enum is nil for %s.%s: %d.", Text(className),
                                Text(propertyName), Printed(count));
        }
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const char* value = values[i];
        // The null test guards the read of the first character. Only a leading blank is looked
        // for: a trailing one passes, and so does an empty text, whose first character is the
        // zero.
        if (value == nullptr) {
            // The index comes first in this format and the next, ahead of class and property, so
            // the arguments are ordered differently from the other lines.
            DebugWriteFormatted("Error: The enum value %i in property %s.%s has nil value.",
                                Printed(i), Text(className), Text(propertyName));
        } else if (value[0] == ' ') {
            DebugWriteFormatted("Error: The enum value %i in property %s.%s has extra space in value.",
                                Printed(i), Text(className), Text(propertyName));
        }
    }
}

// Returns nothing, so a caller learns of a finding only from the log and has to make its own
// decision about a null instance.
void CheckClassDataAccess(HostObject instance, const ClassDefinition& definition) noexcept {
    if (!DebugLogEnabled()) return;
    if (instance == nullptr) {
        // The cast hands the null over as a typed pointer rather than as a bare nullptr.
        DebugValues("REALGetClassData with nil instance", static_cast<const void*>(nullptr));
        return;
    }
    // Does not return, so a definition with a dataSize of 0 and a wrong forSystemUse yields both
    // lines.
    if (definition.dataSize == 0) {
        DebugValues("REALGetClassData with dataSize", static_cast<uint64_t>(definition.dataSize));
    }
    // the host puts the plugin data at offset 48 of an instance
    if (definition.forSystemUse != 48) {
        DebugValues("REALGetClassData with forSystemUse", static_cast<int64_t>(definition.forSystemUse));
    }
}

// Follows the same steps as the class check but reads a ControlDefinition, where the position of
// the data is not held to one fixed number.
void CheckControlDataAccess(HostObject instance, const ControlDefinition& definition) noexcept {
    if (!DebugLogEnabled()) return;
    if (instance == nullptr) {
        DebugValues("REALGetControlData with nil instance", static_cast<const void*>(nullptr));
        return;
    }
    if (definition.dataSize == 0) {
        DebugValues("REALGetControlData with dataSize", static_cast<uint64_t>(definition.dataSize));
    }
    // Any positive value passes, so 1 is accepted while 0 and negative values are reported; the
    // signed cast keeps a negative one readable in the log.
    if (definition.forSystemUse <= 0) {
        DebugValues("REALGetControlData with forSystemUse",
                    static_cast<int64_t>(definition.forSystemUse));
    }
}

}  // namespace vrx
