// validator_test.cpp - every validator line, its values and order, and the data-access checks.
//
// Each case builds its records, runs one entry and lists the exact debugger
// lines expected. Lists are sized exactly, so a read past the count shows up
// under AddressSanitizer.
#include "registration/validator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/debug_log.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"

namespace vrx {
namespace {

using vrx::test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;

// An empty body is enough because only the address is used. The cases put it in records as a
// non-null function or accessor, and none of them calls it.
void MemberFunction() {}
void* const kFunction = reinterpret_cast<void*>(&MemberFunction);
// No object lives at 0x40. The editor cases need a non-null pointer, so a validator may test it
// but must not follow it.
void* const kEditor = reinterpret_cast<void*>(uintptr_t{0x40});

// The value is empty but not null, and the sound cases expect silence for it. A missing value is
// written as nullptr instead, so keep the two apart when adding cases.
const AttributeDefinition kHidden[] = {{"Hidden", ""}};
// The array holds exactly two strings. Cases that pair it with a larger count rely on the
// validator refusing the count before it reads the array.
const char* const kTwoValues[] = {"First", "Second"};

// Value initialisation zeroes whatever is not set here, so the attribute array is null and its
// count is 0. That matching pair gives no attribute line, and a plain Method("Reset") therefore
// validates silently.
MethodDefinition Method(const char* declaration, void* function = kFunction) {
    MethodDefinition method{};
    method.function = function;
    method.declaration = declaration;
    method.flags = 4;
    return method;
}

// The defaults describe a property that gives no line: both accessors custom, offset 0, no editor,
// no listed values and no attributes. Each case then changes just the fields it is about, so an
// unexpected line points at that change.
PropertyDefinition Property(const char* name, const char* type, void* getter = kFunction,
                            void* setter = kFunction, int64_t offset = 0) {
    PropertyDefinition property{};
    property.name = name;
    property.type = type;
    property.flags = 6;
    property.getter = getter;
    property.setter = setter;
    property.offset = offset;
    return property;
}

// Everything but the declaration stays zero, including the attribute pair, so Constant("kA = 1")
// on its own expects no output.
ConstantDefinition Constant(const char* declaration) {
    ConstantDefinition constant{};
    constant.declaration = declaration;
    return constant;
}

EventDefinition Event(const char* declaration) {
    EventDefinition event{};
    event.declaration = declaration;
    return event;
}

// The default for flags is nonzero because 0 draws a warning line of its own. Pass 0 explicitly
// where that warning is wanted.
DelegateDefinition Delegate(const char* declaration, uint32_t flags = 4) {
    DelegateDefinition delegate{};
    delegate.declaration = declaration;
    delegate.flags = flags;
    return delegate;
}

// Works on a copy and returns it, so calls can be nested inside an array initialiser. Pointer and
// count are set independently so that a case can make them disagree, such as kHidden with 0 or
// nullptr with 3. The array is borrowed and must outlive the validator call.
template <class Record>
Record WithAttributes(Record record, const AttributeDefinition* attributes, int64_t count) {
    record.attributes = attributes;
    record.attributeCount = count;
    return record;
}

// The text of %p depends on the C library, above all for a null pointer, so the expected address
// is formatted at run time instead of being written out as a literal.
std::string Address(const void* address) {
    char text[64];
    std::snprintf(text, sizeof(text), "%p", address);
    return text;
}

::testing::AssertionResult SameLines(const Lines& expected, const Lines& actual) {
    // Vector equality makes the number of lines, their order and every character count. A missing,
    // repeated or swapped line fails just as a wrong word does.
    if (expected == actual) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "expected " << expected.size() << " line(s):";
    // The brackets make leading and trailing blanks in a line visible in the failure text.
    for (const std::string& line : expected) failure << "\n  [" << line << "]";
    failure << "\nwritten " << actual.size() << " line(s):";
    for (const std::string& line : actual) failure << "\n  [" << line << "]";
    return failure;
}

// One row of a table. The records are built inside run, so a row can be executed repeatedly and
// each execution starts from fresh records.
struct LinesCase {
    const char* name;
    // A plain function pointer accepts only lambdas without captures. Whatever a case needs must
    // be local to its body or at namespace scope.
    void (*run)();
    // The exact output in order, where an empty list means silence. Capitals matter too: a missing
    // constant array expects "Constant C.0" while a missing event array expects "event C.0".
    Lines lines;
};

// Switching on writes a line of its own; keep it out of the test's output.
void SwitchLog(bool on) {
    CaptureDebuggerOutput([on] { SetDebugging(on); });
}

// The debug switch outlives a single test, so library state is reset on both sides: before, to be
// independent of earlier tests, and after, to leave nothing switched on even when a test ends
// early.
class ValidatorTest : public ::testing::Test {
protected:
    void SetUp() override { vrx::test::ResetLibraryState(); }
    void TearDown() override { vrx::test::ResetLibraryState(); }

    // Validator lines do not depend on the switch: every table runs with it off and on.
    static void RunTable(const LinesCase* cases, size_t count) {
        // Each case runs twice, first with the log off and then on, against the same expected
        // lines. A case must therefore give the same output on its second run; its static data is
        // const for that reason.
        for (bool logOn : {false, true}) {
            SwitchLog(logOn);
            for (size_t i = 0; i < count; ++i) {
                const LinesCase& c = cases[i];
                // The trace adds the case name and the switch position to a failure, since the
                // expectation below is shared by every row. It does not stop the loop, so the
                // remaining rows still run.
                SCOPED_TRACE(std::string(c.name) + (logOn ? " (log on)" : " (log off)"));
                EXPECT_TRUE(SameLines(c.lines, CaptureDebuggerOutput(c.run)));
            }
            // Leaves the switch off after either pass, whichever position the pass used.
            SwitchLog(false);
        }
    }
};

// --- methods --------------------------------------------------------------------------------

const LinesCase kMethodCases[] = {
    {"sound_list_with_an_attribute",
     [] {
         const MethodDefinition methods[] = {Method("available as boolean"),
                                             WithAttributes(Method("Reset"), kHidden, 1)};
         ValidateMethods("CALayerVRX", methods, 2);
     },
     {}},
    {"empty_list", [] { ValidateMethods("C", nullptr, 0); }, {}},
    {"count_10001_gives_only_the_out_of_range_line",
     [] {
         // The record lacks both declaration and function, so reading even this entry would add
         // lines to the expected one. Reading further would leave the one-element array.
         const MethodDefinition methods[] = {Method(nullptr, nullptr)};
         ValidateMethods("C", methods, 10001);
     },
     {"Error: method count out of range for C: 10001."}},
    {"negative_count_reads_as_huge_and_prints_as_signed",
     [] {
         const MethodDefinition methods[] = {Method("Reset")};
         // As an unsigned 64-bit value, -1 becomes 18446744073709551615 and fails the upper limit.
         // The message shows the low 32 bits as a signed number, which gives -1 again; in the next
         // case 2^32 + 7 is likewise printed as 7.
         ValidateMethods("C", methods, static_cast<uint64_t>(int64_t{-1}));
     },
     {"Error: method count out of range for C: -1."}},
    {"count_printed_from_its_low_32_bits",
     [] { ValidateMethods("C", nullptr, (uint64_t{1} << 32) + 7); },
     {"Error: method count out of range for C: 7."}},
    {"count_10000_is_examined_to_the_last_entry",
     [] {
         // 10000 is the largest accepted count. Only the last entry is broken, so the line for
         // index 9999 shows that the loop neither stops early nor complains about the entries
         // before it.
         std::vector<MethodDefinition> methods(10000, Method("Reset"));
         methods.back().declaration = nullptr;
         ValidateMethods("C", methods.data(), methods.size());
     },
     {"Error: The method C.9999 has nil declaration."}},
    {"no_array_with_a_count",
     [] { ValidateMethods("C", nullptr, 3); },
     {"Error: method C.0 is NULL."}},
    {"nil_declaration_then_nil_function_name_it_null",
     [] {
         // The sound first entry makes the broken one index 1. Its declaration line can only name
         // it by that index, while the function line prints the missing declaration itself and so
         // shows (null).
         const MethodDefinition methods[] = {Method("Reset"), Method(nullptr, nullptr)};
         ValidateMethods("C", methods, 2);
     },
     {"Error: The method C.1 has nil declaration.", "Error: The method C.(null) has nil function."}},
    {"nil_function_names_the_declaration",
     [] {
         const MethodDefinition methods[] = {Method("Reset", nullptr)};
         ValidateMethods("C", methods, 1);
     },
     {"Error: The method C.Reset has nil function."}},
    {"attribute_array_with_count_0",
     [] {
         // An array with count 0 is a mismatch. Nothing in kHidden is read afterwards, so the
         // count line stands alone.
         const MethodDefinition methods[] = {WithAttributes(Method("Reset"), kHidden, 0)};
         ValidateMethods("C", methods, 1);
     },
     {"Error: The method C.Reset has the wrong attributeCount value: 0"}},
    {"attribute_count_without_array",
     [] {
         // The reverse mismatch, a count with no array, also gives a single line. The attribute
         // check that follows stays silent on a null array, as attributes_no_array_is_silent_here
         // shows directly.
         const MethodDefinition methods[] = {WithAttributes(Method("Reset"), nullptr, 2)};
         ValidateMethods("C", methods, 1);
     },
     {"Error: The method C.Reset has the wrong attributeCount value: 2"}},
    {"attribute_count_1000_is_plausible",
     [] {
         // Static, so the list is built once and serves both passes of the table. A count of 1000
         // is the highest that draws no complaint.
         static const std::vector<AttributeDefinition> attributes(1000, {"Hidden", ""});
         const MethodDefinition methods[] = {WithAttributes(Method("Reset"), attributes.data(), 1000)};
         ValidateMethods("C", methods, 1);
     },
     {}},
    {"attribute_count_1001_is_implausible_but_examined",
     [] {
         // Two limits are at work: above 1000 the count is called wrong, yet the list is still
         // walked up to 10000. Only the last of the 1001 entries lacks a value, so the line with
         // index 1000 shows that the walk goes on to the end after the complaint.
         static const std::vector<AttributeDefinition> attributes = [] {
             std::vector<AttributeDefinition> list(1001, {"Hidden", ""});
             list.back().value = nullptr;
             return list;
         }();
         const MethodDefinition methods[] = {WithAttributes(Method("Reset"), attributes.data(), 1001)};
         ValidateMethods("C", methods, 1);
     },
     {"Error: The method C.Reset has the wrong attributeCount value: 1001",
      "Error: C.Reset has an attribute without value! Name: Hidden Index: 1000"}},
    {"attribute_count_10001_is_reported_and_not_read",
     [] {
         // The count claims 10001 entries but kHidden has one. Both limits are exceeded here,
         // which gives two lines, and the list must not be walked because the second entry does
         // not exist.
         const MethodDefinition methods[] = {WithAttributes(Method("Reset"), kHidden, 10001)};
         ValidateMethods("C", methods, 1);
     },
     {"Error: The method C.Reset has the wrong attributeCount value: 10001",
      "Error: attribute count out of range for C.Reset: 10001."}},
    {"attribute_lines_follow_the_method_lines_per_entry",
     [] {
         // One entry lacks its name and the other its value, so each kind of attribute line
         // appears once, with its own index.
         static const AttributeDefinition attributes[] = {{nullptr, "x"}, {"Name", nullptr}};
         // The second method is broken as well, and its line must come last. That fixes the order
         // as all checks of one entry, attributes included, before the next entry starts.
         const MethodDefinition methods[] = {WithAttributes(Method(nullptr, nullptr), attributes, 2),
                                             Method("Next", nullptr)};
         ValidateMethods("C", methods, 2);
     },
     {"Error: The method C.0 has nil declaration.", "Error: The method C.(null) has nil function.",
      "Error: C.(null) has an attribute without name! Index: 0",
      "Error: C.(null) has an attribute without value! Name: Name Index: 1",
      "Error: The method C.Next has nil function."}},
    {"no_class_name",
     [] {
         // Two calls share one capture, so their lines add up in call order. A null class name
         // must be printed as (null) both in a line about an entry and in the line about a missing
         // array.
         const MethodDefinition methods[] = {Method("Reset", nullptr)};
         ValidateMethods(nullptr, methods, 1);
         ValidateMethods(nullptr, nullptr, 1);
     },
     {"Error: The method (null).Reset has nil function.", "Error: method (null).0 is NULL."}},
};

TEST_F(ValidatorTest, Methods) { RunTable(kMethodCases, std::size(kMethodCases)); }

// --- constants, events, delegates ----------------------------------------------------------

const LinesCase kConstantEventDelegateCases[] = {
    {"constants_sound",
     [] {
         const ConstantDefinition constants[] = {Constant("kCALayerNotSizable = 0"),
                                                 WithAttributes(Constant("kA = 1"), kHidden, 1)};
         ValidateConstants("CALayerVRX", constants, 2);
     },
     {}},
    {"constants_out_of_range",
     [] { ValidateConstants("C", nullptr, 10001); },
     {"Error: constant count out of range for C: 10001."}},
    {"constants_no_array", [] { ValidateConstants("C", nullptr, 1); }, {"Error: Constant C.0 is NULL."}},
    {"constants_nil_declaration_and_its_attribute_count",
     [] {
         const ConstantDefinition constants[] = {Constant("kA = 1"),
                                                 WithAttributes(Constant(nullptr), kHidden, 0)};
         ValidateConstants("C", constants, 2);
     },
     {"Error: The constant C.1 has nil declaration.",
      "Error: The constant C.(null) has the wrong attributeCount value: 0"}},
    {"constants_attributes_checked",
     [] {
         static const AttributeDefinition attributes[] = {{"Hidden", nullptr}};
         // Attribute lines name the member by its whole declaration, so "kA = 1" appears
         // unshortened in "C.kA = 1".
         const ConstantDefinition constants[] = {WithAttributes(Constant("kA = 1"), attributes, 1)};
         ValidateConstants("C", constants, 1);
     },
     {"Error: C.kA = 1 has an attribute without value! Name: Hidden Index: 0"}},

    {"events_sound",
     [] {
         const EventDefinition events[] = {Event("GotFocus"), WithAttributes(Event("Open"), kHidden, 1)};
         ValidateEvents("C", events, 2);
     },
     {}},
    {"events_out_of_range",
     [] {
         // The single event has no declaration, so a line about it would reveal that the list was
         // read despite the refused count.
         const EventDefinition events[] = {Event(nullptr)};
         ValidateEvents("C", events, 10001);
     },
     {"Error: event count out of range for C: 10001."}},
    {"events_no_array_is_reported_and_not_read",
     [] { ValidateEvents("C", nullptr, 2); },
     {"Error: event C.0 is NULL."}},
    {"events_no_array_no_count", [] { ValidateEvents("C", nullptr, 0); }, {}},
    {"events_nil_declaration_and_attribute_count",
     [] {
         // The index names the event in the first line and its null declaration in the second. The
         // count of 3 has no array behind it, so no attribute lines follow.
         const EventDefinition events[] = {WithAttributes(Event(nullptr), nullptr, 3)};
         ValidateEvents("C", events, 1);
     },
     {"Error: The event C.0 has nil declaration.",
      "Error: The event C.(null) has the wrong attributeCount value: 3"}},
    {"events_attribute_without_name",
     [] {
         static const AttributeDefinition attributes[] = {{"Hidden", ""}, {nullptr, ""}};
         const EventDefinition events[] = {WithAttributes(Event("GotFocus"), attributes, 2)};
         ValidateEvents("C", events, 1);
     },
     {"Error: C.GotFocus has an attribute without name! Index: 1"}},

    {"delegates_sound",
     [] {
         const DelegateDefinition delegates[] = {Delegate("Handler(x as integer)")};
         ValidateDelegates("C", delegates, 1);
     },
     {}},
    {"delegates_out_of_range",
     [] { ValidateDelegates("C", nullptr, 20000); },
     {"Error: delegate count out of range for C: 20000."}},
    {"delegates_no_array_is_reported_and_not_read",
     [] { ValidateDelegates("C", nullptr, 1); },
     {"Error: delegate C.0 is NULL."}},
    {"delegates_flags_0_is_a_warning",
     [] {
         // Zero flags give a Warning where the other findings are Errors. The prefix is part of
         // the compared text.
         const DelegateDefinition delegates[] = {Delegate("Handler", 0)};
         ValidateDelegates("C", delegates, 1);
     },
     {"Warning: The delegate C.Handler has 0 for flags."}},
    {"delegates_every_line_in_order",
     [] {
         // This entry would give two attribute lines if it were read. With count 0 it is not, so
         // the expected output ends with the count line.
         static const AttributeDefinition attributes[] = {{nullptr, nullptr}};
         const DelegateDefinition delegates[] = {Delegate("Ok"),
                                                 WithAttributes(Delegate(nullptr, 0), attributes, 0)};
         ValidateDelegates("C", delegates, 2);
     },
     {"Error: The delegate C.1 has nil declaration.", "Warning: The delegate C.(null) has 0 for flags.",
      "Error: The delegate C.(null) has the wrong attributeCount value: 0"}},
    {"delegates_attributes_checked",
     [] {
         // A single entry can give two lines: the missing name does not stop the value check,
         // which then prints the name as (null).
         static const AttributeDefinition attributes[] = {{nullptr, nullptr}};
         const DelegateDefinition delegates[] = {WithAttributes(Delegate("Handler"), attributes, 1)};
         ValidateDelegates("C", delegates, 1);
     },
     {"Error: C.Handler has an attribute without name! Index: 0",
      "Error: C.Handler has an attribute without value! Name: (null) Index: 0"}},
};

TEST_F(ValidatorTest, ConstantsEventsAndDelegates) {
    RunTable(kConstantEventDelegateCases, std::size(kConstantEventDelegateCases));
}

// --- properties -----------------------------------------------------------------------------

void* const kStd = kStandardAccessor;

// Much here turns on which accessors are the standard marker. On a Double each such side is told
// to be custom; on another type it has its offset checked instead. Sides that use kFunction draw
// neither line.
const LinesCase kPropertyCases[] = {
    {"sound_list",
     [] {
         // Both sides are standard, so the offset is checked; 0 counts as aligned.
         PropertyDefinition handle = Property("Handle", "Integer", kStd, kStd, 0);
         PropertyDefinition withValues = Property("mode", "string");
         withValues.enums = kTwoValues;
         withValues.enumCount = 2;
         // The "name" property has no setter and still expects silence, whereas a missing getter
         // is reported in nil_getter. The list also covers listed values with a matching count and
         // a proper attribute.
         const PropertyDefinition properties[] = {
             handle, Property("opacity", "double"), Property("name", "String", kFunction, nullptr),
             withValues, WithAttributes(Property("hidden", "boolean"), kHidden, 1)};
         ValidateProperties("CALayerVRX", properties, std::size(properties));
     },
     {}},
    {"out_of_range",
     [] {
         const PropertyDefinition properties[] = {Property(nullptr, nullptr, nullptr)};
         ValidateProperties("C", properties, 10001);
     },
     {"Error: property count out of range for C: 10001."}},
    {"no_array_is_reported_and_not_read",
     [] { ValidateProperties("C", nullptr, 4); },
     {"Error: property C.0 is NULL."}},
    {"no_array_no_count", [] { ValidateProperties("C", nullptr, 0); }, {}},
    {"double_with_standard_getter",
     [] {
         const PropertyDefinition properties[] = {Property("opacity", "Double", kStd, kFunction)};
         ValidateProperties("C", properties, 1);
     },
     {"Error: The property C.opacity needs custom getter."}},
    {"double_any_case_with_both_standard_and_no_offset_check",
     [] {
         // The type is matched without regard to case. Offset 6 would be unaligned for an Integer,
         // but a Double gets only the custom accessor lines, one for each standard side: two for
         // "a" and one for "b".
         const PropertyDefinition properties[] = {Property("a", "DOUBLE", kStd, kStd, 6),
                                                  Property("b", "dOuBlE", kFunction, kStd)};
         ValidateProperties("C", properties, 2);
     },
     {"Error: The property C.a needs custom getter.", "Error: The property C.a needs custom setter.",
      "Error: The property C.b needs custom setter."}},
    {"double_prefix_or_longer_is_another_type",
     [] {
         // The type name must match in full, so one letter more or less makes it a different type.
         // Offset 0 keeps the alignment check, which then applies, from adding lines.
         const PropertyDefinition properties[] = {Property("a", "doubles", kStd, kStd, 0),
                                                  Property("b", "doubl", kStd, kStd, 0)};
         ValidateProperties("C", properties, 2);
     },
     {}},
    {"integer_offset_6_with_both_standard_twice",
     [] {
         // Getter and setter are checked separately against the same offset, so two identical
         // lines are expected. 6 leaves a remainder of 2 when divided by 4, while 0, 4 and 8 pass.
         const PropertyDefinition properties[] = {Property("Handle", "Integer", kStd, kStd, 6)};
         ValidateProperties("C", properties, 1);
     },
     {"Error: The property C.Handle has unaligned offset 6.",
      "Error: The property C.Handle has unaligned offset 6."}},
    {"integer_offset_8_is_aligned",
     [] {
         const PropertyDefinition properties[] = {Property("Handle", "Integer", kStd, kStd, 8)};
         ValidateProperties("C", properties, 1);
     },
     {}},
    {"unaligned_offset_only_for_the_standard_side",
     [] {
         // "a" has only a standard setter and "b" only a standard getter, so each gives one line.
         // "c" has offset 5 but two custom accessors, so its offset is not judged at all.
         const PropertyDefinition properties[] = {Property("a", "Integer", kFunction, kStd, 2),
                                                  Property("b", "Integer", kStd, nullptr, 3),
                                                  Property("c", "Integer", kFunction, kFunction, 5)};
         ValidateProperties("C", properties, 3);
     },
     {"Error: The property C.a has unaligned offset 2.",
      "Error: The property C.b has unaligned offset 3."}},
    {"offset_judged_and_printed_by_its_low_32_bits",
     [] {
         // "a" has the low half 4 and passes. "b" holds 12884901894, whose low 32 bits are 6, and
         // 6 is what the message prints. "c" shows that the low half is printed as signed, giving
         // -2.
         const PropertyDefinition properties[] = {
             Property("a", "Integer", kStd, kFunction, (int64_t{1} << 32) + 4),
             Property("b", "Integer", kStd, kFunction, (int64_t{3} << 32) + 6),
             Property("c", "Integer", kStd, kFunction, -2)};
         ValidateProperties("C", properties, 3);
     },
     {"Error: The property C.b has unaligned offset 6.",
      "Error: The property C.c has unaligned offset -2."}},
    {"nil_name_then_later_lines_name_it_null",
     [] {
         const PropertyDefinition properties[] = {Property("ok", "Integer"),
                                                  Property(nullptr, "Double", kStd, kFunction)};
         ValidateProperties("C", properties, 2);
     },
     {"Error: The property C.1 has nil name.", "Error: The property C.(null) needs custom getter."}},
    {"nil_getter",
     [] {
         // A null getter is reported as missing and is not taken for the standard one. The Double
         // type therefore adds no line about a custom getter.
         const PropertyDefinition properties[] = {Property("width", "Double", nullptr, kFunction)};
         ValidateProperties("C", properties, 1);
     },
     {"Error: The property C.width has nil getter."}},
    {"nil_type_skips_the_accessor_checks",
     [] {
         // With a type of Integer these fields would give two offset lines. Without a type only
         // the type line remains, and it names the property by its index 0 although the name "a"
         // is set.
         const PropertyDefinition properties[] = {Property("a", nullptr, kStd, kStd, 6)};
         ValidateProperties("C", properties, 1);
     },
     {"Error: The property C.0 has nil type."}},
    {"editor",
     [] {
         PropertyDefinition property = Property("a", "Integer");
         property.editor = kEditor;
         ValidateProperties("C", &property, 1);
     },
     {"Error: The property C.a has editor."}},
    {"enum_count_2_without_values",
     [] {
         PropertyDefinition property = Property("mode", "Integer");
         // Two steps report this one mistake. The first compares the count with the missing array,
         // and the check of the listed values then finds a null array with a nonzero count.
         property.enumCount = 2;
         ValidateProperties("C", &property, 1);
     },
     {"Error: The property C.mode has wrong enumCount: 2",
      "Error: property enum is nil for C.mode: 2."}},
    {"values_with_enum_count_0",
     [] {
         PropertyDefinition property = Property("mode", "Integer");
         // Only the mismatch is reported here, because a value list with count 0 has nothing to
         // examine.
         property.enums = kTwoValues;
         ValidateProperties("C", &property, 1);
     },
     {"Error: The property C.mode has wrong enumCount: 0"}},
    {"listed_values_checked_before_attributes",
     [] {
         // Entry 1 starts with a blank and entry 3 is null. The trailing blank in "three " is
         // accepted, so index 2 is absent from the output, and the attribute line comes after the
         // value lines.
         static const char* const values[] = {"one", " two", "three ", nullptr};
         static const AttributeDefinition attributes[] = {{nullptr, ""}};
         PropertyDefinition property = WithAttributes(Property("mode", "Integer"), attributes, 1);
         property.enums = values;
         property.enumCount = 4;
         ValidateProperties("C", &property, 1);
     },
     {"Error: The enum value 1 in property C.mode has extra space in value.",
      "Error: The enum value 3 in property C.mode has nil value.",
      "Error: C.mode has an attribute without name! Index: 0"}},
    {"attribute_count_without_array",
     [] {
         // Properties word this mismatch as "has attributes: 3", unlike the "wrong attributeCount
         // value" of the other kinds.
         const PropertyDefinition properties[] = {WithAttributes(Property("a", "Integer"), nullptr, 3)};
         ValidateProperties("C", properties, 1);
     },
     {"Error: The property C.a has attributes: 3"}},
    {"every_step_in_order",
     [] {
         static const AttributeDefinition attributes[] = {{"Hidden", nullptr}};
         // The null getter gives its own line and only the standard setter is checked against
         // offset 2, so the offset line appears once.
         PropertyDefinition property = Property(nullptr, "Integer", nullptr, kStd, 2);
         property.editor = kEditor;
         // No values are set, so the count of 1 is reported twice and far apart: as a mismatch
         // before the attribute line, and as a nil list at the very end.
         property.enumCount = 1;
         property.attributes = attributes;
         // The array is present but its count is 0. That gives the mismatch line and keeps the
         // entry's null value from being reported.
         property.attributeCount = 0;
         ValidateProperties("C", &property, 1);
     },
     {"Error: The property C.0 has nil name.", "Error: The property C.(null) has nil getter.",
      "Error: The property C.(null) has unaligned offset 2.", "Error: The property C.(null) has editor.",
      "Error: The property C.(null) has wrong enumCount: 1",
      "Error: The property C.(null) has attributes: 0",
      "Error: property enum is nil for C.(null): 1."}},
    {"enum_count_10001_reported_twice_and_not_read",
     [] {
         PropertyDefinition property = Property("mode", "Integer");
         property.enums = kTwoValues;
         // The count is first called wrong and then out of range. kTwoValues has two strings, so
         // the list must not be walked.
         property.enumCount = 10001;
         ValidateProperties("C", &property, 1);
     },
     {"Error: The property C.mode has wrong enumCount: 10001",
      "Error: property enum count out of range for C.mode: 10001."}},
};

TEST_F(ValidatorTest, Properties) { RunTable(kPropertyCases, std::size(kPropertyCases)); }

// --- the lists of one member ------------------------------------------------------------------

const LinesCase kMemberListCases[] = {
    {"hidden_with_empty_value_is_sound",
     [] { ValidateAttributes("C", "m", kHidden, 1); },
     {}},
    {"attributes_without_name_and_value",
     [] {
         // Entry 0 is sound, entry 1 lacks both parts and gives two lines, and entry 2 lacks only
         // its value. The indexes in the output are therefore 1, 1 and 2.
         static const AttributeDefinition attributes[] = {{"A", "1"}, {nullptr, nullptr}, {"B", nullptr}};
         ValidateAttributes("C", "m", attributes, 3);
     },
     {"Error: C.m has an attribute without name! Index: 1",
      "Error: C.m has an attribute without value! Name: (null) Index: 1",
      "Error: C.m has an attribute without value! Name: B Index: 2"}},
    {"attributes_out_of_range_are_not_read",
     [] {
         static const AttributeDefinition attributes[] = {{nullptr, nullptr}};
         ValidateAttributes("C", "m", attributes, 10001);
     },
     {"Error: attribute count out of range for C.m: 10001."}},
    {"attributes_no_array_is_silent_here",
     [] { ValidateAttributes("C", "m", nullptr, 5); },
     {}},
    {"attributes_no_names",
     [] { ValidateAttributes(nullptr, nullptr, nullptr, 10001); },
     {"Error: attribute count out of range for (null).(null): 10001."}},
    {"values_leading_blank_only",
     [] {
         // Only a space in first position is reported. A trailing space, an inner space, an empty
         // string and a leading tab all pass, so the line for index 0 is the only one.
         static const char* const values[] = {" lead", "trail ", "in side", "", "\tTab"};
         ValidatePropertyEnums("C", "p", values, std::size(values));
     },
     {"Error: The enum value 0 in property C.p has extra space in value."}},
    {"values_nil",
     [] {
         static const char* const values[] = {"a", nullptr};
         ValidatePropertyEnums("C", nullptr, values, 2);
     },
     {"Error: The enum value 1 in property C.(null) has nil value."}},
    {"values_none_with_and_without_count",
     [] {
         // Both calls pass a null array, but the first has count 0 and adds nothing. The one
         // expected line comes from the second call and its count of 3.
         ValidatePropertyEnums("C", "p", nullptr, 0);
         ValidatePropertyEnums("C", "p", nullptr, 3);
     },
     {"Error: property enum is nil for C.p: 3."}},
    {"values_out_of_range_are_not_read",
     [] {
         // The only value is null, so a nil line for index 0 would show that the list was read in
         // spite of its count.
         static const char* const values[] = {nullptr};
         ValidatePropertyEnums("C", "p", values, 10001);
     },
     {"Error: property enum count out of range for C.p: 10001."}},
    {"values_count_10000_examined_to_the_last",
     [] {
         // Built once for both passes. The list stores pointers to string literals, which live as
         // long as the program, so they stay valid after the lambda returns. Only index 9999 has a
         // leading blank.
         static const std::vector<const char*> values = [] {
             std::vector<const char*> list(10000, "v");
             list.back() = " v";
             return list;
         }();
         ValidatePropertyEnums("C", "p", values.data(), values.size());
     },
     {"Error: The enum value 9999 in property C.p has extra space in value."}},
};

TEST_F(ValidatorTest, AttributesAndListedValues) {
    RunTable(kMemberListCases, std::size(kMemberListCases));
}

// --- records stay as they were ----------------------------------------------------------------

TEST_F(ValidatorTest, ChangesNoRecord) {
    // The records below are full of faults on purpose, so the validators go through their
    // reporting branches while the test watches for writes.
    static const AttributeDefinition attributes[] = {{nullptr, nullptr}};
    static const char* const values[] = {" a", nullptr};
    MethodDefinition methods[] = {WithAttributes(Method(nullptr, nullptr), attributes, 0)};
    PropertyDefinition properties[] = {Property(nullptr, "double", kStd, kStd, 6),
                                       Property("p", "Integer", kStd, kStd, 6)};
    properties[1].enums = values;
    properties[1].enumCount = 2;
    properties[1].editor = kEditor;
    DelegateDefinition delegates[] = {Delegate(nullptr, 0)};

    // Whole-object byte copies also carry padding, so the later memcmp cannot fail on padding that
    // ordinary assignment might leave different. This works as long as the record types stay
    // trivially copyable.
    MethodDefinition methodsBefore[std::size(methods)];
    PropertyDefinition propertiesBefore[std::size(properties)];
    DelegateDefinition delegatesBefore[std::size(delegates)];
    std::memcpy(methodsBefore, methods, sizeof(methods));
    std::memcpy(propertiesBefore, properties, sizeof(properties));
    std::memcpy(delegatesBefore, delegates, sizeof(delegates));

    // The three calls share one capture, which keeps their lines out of the test's output and
    // returns them for the check below.
    Lines lines = CaptureDebuggerOutput([&] {
        ValidateMethods("C", methods, std::size(methods));
        ValidateProperties("C", properties, std::size(properties));
        ValidateDelegates("C", delegates, std::size(delegates));
    });
    // Guards against an empty success: with no lines written, unchanged records would say little
    // about the reporting code.
    EXPECT_FALSE(lines.empty());
    // The comparison covers the records themselves, that is the pointers and numbers they hold,
    // and not the arrays behind those pointers.
    EXPECT_EQ(0, std::memcmp(methodsBefore, methods, sizeof(methods)));
    EXPECT_EQ(0, std::memcmp(propertiesBefore, properties, sizeof(properties)));
    EXPECT_EQ(0, std::memcmp(delegatesBefore, delegates, sizeof(delegates)));
}

// --- the data-access checks -------------------------------------------------------------------

HostObject const kInstance = reinterpret_cast<HostObject>(uintptr_t{0x1000});

// One row drives both the class check and the control check with the same numbers. The expected
// lines are kept apart because the two accept different forSystemUse values.
struct DataAccessCase {
    const char* name;
    bool withInstance;
    int64_t dataSize;
    int64_t forSystemUse;
    Lines classLines;
    Lines controlLines;
};

// Must stay above NilLine's use in the table below. Both are initialised at run time in the order
// they are written, so a table placed earlier would read an unconstructed string.
const std::string kPrefix = "VRX Debug: ";

// Builds the line for a missing instance. The null address goes through Address so that it matches
// the platform's own spelling.
std::string NilLine(const char* what) {
    return kPrefix + what + " with nil instance " + Address(nullptr);
}

// A missing instance ends the check, so the row with two zeros still expects one line. The class
// check accepts 48 but refuses 40 and 2^40, while the control check accepts all three and even 1;
// both refuse 0 and -5. The last row prints 1099511627776 in full, unlike list counts, which are
// cut to 32 bits.
const DataAccessCase kDataAccessCases[] = {
    {"sound", true, 8, 48, {}, {}},
    {"no_instance_stops_there", false, 0, 0,
     {NilLine("REALGetClassData")}, {NilLine("REALGetControlData")}},
    {"no_instance_with_a_sound_definition", false, 8, 48,
     {NilLine("REALGetClassData")}, {NilLine("REALGetControlData")}},
    {"data_size_0", true, 0, 48,
     {kPrefix + "REALGetClassData with dataSize 0"}, {kPrefix + "REALGetControlData with dataSize 0"}},
    {"for_system_use_40", true, 8, 40,
     {kPrefix + "REALGetClassData with forSystemUse 40"}, {}},
    {"for_system_use_0", true, 8, 0,
     {kPrefix + "REALGetClassData with forSystemUse 0"},
     {kPrefix + "REALGetControlData with forSystemUse 0"}},
    {"for_system_use_negative", true, 8, -5,
     {kPrefix + "REALGetClassData with forSystemUse -5"},
     {kPrefix + "REALGetControlData with forSystemUse -5"}},
    {"for_system_use_1_suits_a_control", true, 8, 1,
     {kPrefix + "REALGetClassData with forSystemUse 1"}, {}},
    {"both_in_order", true, 0, 0,
     {kPrefix + "REALGetClassData with dataSize 0", kPrefix + "REALGetClassData with forSystemUse 0"},
     {kPrefix + "REALGetControlData with dataSize 0",
      kPrefix + "REALGetControlData with forSystemUse 0"}},
    {"large_for_system_use_as_signed_64_bit", true, 16, int64_t{1} << 40,
     {kPrefix + "REALGetClassData with forSystemUse 1099511627776"}, {}},
};

TEST_F(ValidatorTest, DataAccessChecksWriteWhileTheLogIsOn) {
    // Unlike the validator lines, these depend on the switch and are written only while it is on.
    SwitchLog(true);
    for (const DataAccessCase& c : kDataAccessCases) {
        SCOPED_TRACE(c.name);
        // Fresh zeroed definitions for each row keep values from one row out of the next.
        ClassDefinition classDefinition{};
        classDefinition.name = "CALayerVRX";
        classDefinition.dataSize = c.dataSize;
        classDefinition.forSystemUse = c.forSystemUse;
        ControlDefinition controlDefinition{};
        controlDefinition.dataSize = c.dataSize;
        controlDefinition.forSystemUse = c.forSystemUse;
        HostObject instance = c.withInstance ? kInstance : nullptr;
        // Each check has its own capture, so a line written by the wrong one cannot be hidden in a
        // merged list.
        EXPECT_TRUE(SameLines(c.classLines, CaptureDebuggerOutput([&] {
                                  CheckClassDataAccess(instance, classDefinition);
                              })));
        EXPECT_TRUE(SameLines(c.controlLines, CaptureDebuggerOutput([&] {
                                  CheckControlDataAccess(instance, controlDefinition);
                              })));
    }
    SwitchLog(false);
}

// Runs the same rows with the switch in the off position that the reset in SetUp leaves, so rows
// that give lines in the test above must give none here.
TEST_F(ValidatorTest, DataAccessChecksAreSilentWhileTheLogIsOff) {
    for (const DataAccessCase& c : kDataAccessCases) {
        SCOPED_TRACE(c.name);
        ClassDefinition classDefinition{};
        classDefinition.dataSize = c.dataSize;
        classDefinition.forSystemUse = c.forSystemUse;
        ControlDefinition controlDefinition{};
        controlDefinition.dataSize = c.dataSize;
        controlDefinition.forSystemUse = c.forSystemUse;
        HostObject instance = c.withInstance ? kInstance : nullptr;
        // Both checks can share one capture because the expectation is the same for each: no lines
        // at all, even for a null instance or zero sizes.
        EXPECT_TRUE(SameLines({}, CaptureDebuggerOutput([&] {
                                  CheckClassDataAccess(instance, classDefinition);
                                  CheckControlDataAccess(instance, controlDefinition);
                              })));
    }
}

}  // namespace
}  // namespace vrx
