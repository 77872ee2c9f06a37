// pipeline_test.cpp - flag adaptation, size rounding, level stamping and the
// modules built for hosts that take extensions as global methods.
#include "registration/pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The leak check further down is compiled in for builds where the compiler defines
// __SANITIZE_ADDRESS__, because it calls into the LeakSanitizer runtime that comes with such a
// build.
#define VRX_LEAK_CHECKS 1
#else
// Without the sanitizer the tests still run and check what was registered; the one leak assertion
// drops out, as its runtime function would not be there to link.
#define VRX_LEAK_CHECKS 0
#endif

#include "core/host_services.h"
#include "core/memory.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "unit/core/fake_host.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"

namespace vrx {
namespace {

using test::FakeHost;
using test::RegisteredRecords;

// Two separate functions, so that the two pointers below differ and a test can tell from a built
// record whether the reading or the assigning function was put in it. The assertions compare
// addresses and need nothing from the bodies.
void Nothing() {}
void NothingElse() {}
void* const kFunction = reinterpret_cast<void*>(&Nothing);
void* const kSetter = reinterpret_cast<void*>(&NothingElse);

// Runs the registration functions against a fake host that records which entry point was called
// with which record. The records are the caller's own or ones the library built, so tests look at
// the pointer as well as at the contents.
class PipelineTest : public ::testing::Test {
protected:
    // Tests call this again to change the host version midway, and loops call it per case: it also
    // empties the list of registrations, which lets each case expect exactly one record. The
    // resets come first, so that the resolver, version and identity set after them are the ones in
    // force.
    void SetUpHost(double version) {
        test::ResetLibraryState();
        test::ResetFakeHost(version);
        SetHostResolver(&test::FakeResolver);
        SetHostVersionForTesting(version);
        SetPluginIdentity("DudaDererover", "test");
    }
    // 2021.03 lies in the range where extensions and global methods are turned into modules, so
    // tests that don't choose a version take the module path.
    void SetUp() override { SetUpHost(2021.03); }
    void TearDown() override { test::ResetLibraryState(); }
};

std::string Owned(char* text) {
    std::string copy = text != nullptr ? text : "<none>";
    FreeBlock(text);
    return copy;
}

// --- declarations -------------------------------------------------------------

struct DeclarationCase {
    const char* name;
    const char* declaration;
    // The form for reading puts the extended control first in the parameter list: "Bar(x as
    // Integer)" becomes "Bar(extends ref as Control, x as Integer)".
    const char* reading;    // ExtensionDeclaration
    // The form for assigning moves the result type into a last parameter: "Foo as Integer" ends in
    // "assigns value as Integer)" and has no result of its own. Where there is no type, the
    // parameter is a bare "assigns value".
    const char* assigning;  // ExtensionSetterDeclaration
};

const DeclarationCase kDeclarationCases[] = {
    {"name_and_result", "CALayerVRX as CALayerVRX", "CALayerVRX(extends ref as Control) as CALayerVRX",
     "CALayerVRX(extends ref as Control, assigns value as CALayerVRX)"},
    {"property_like", "Foo as Integer", "Foo(extends ref as Control) as Integer",
     "Foo(extends ref as Control, assigns value as Integer)"},
    {"parameters", "Bar(x as Integer)", "Bar(extends ref as Control, x as Integer)",
     "Bar(extends ref as Control, x as Integer, assigns value)"},
    {"parameters_and_result", "Baz(x as Integer, y as Double) as String",
     "Baz(extends ref as Control, x as Integer, y as Double) as String",
     "Baz(extends ref as Control, x as Integer, y as Double, assigns value as String)"},
    {"bare_name", "Foo", "Foo(extends ref as Control)", "Foo(extends ref as Control, assigns value)"},
    // an empty parameter list takes the control alone, without a dangling ", "
    {"empty_parameters", "Foo()", "Foo(extends ref as Control)", "Foo(extends ref as Control, assigns value)"},
    {"empty_parameters_result", "Foo() as Integer", "Foo(extends ref as Control) as Integer",
     "Foo(extends ref as Control, assigns value as Integer)"},
    {"blank_parameters", "Foo( ) as Integer", "Foo(extends ref as Control) as Integer",
     "Foo(extends ref as Control, assigns value as Integer)"},
};

// Both functions get the same input and return a new block each, which Owned frees. The
// declaration given is a string literal, so the rewriting has to work on a copy.
TEST_F(PipelineTest, RewritesExtensionDeclarations) {
    for (const auto& c : kDeclarationCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Owned(ExtensionDeclaration(c.declaration, "Control")), c.reading);
        EXPECT_EQ(Owned(ExtensionSetterDeclaration(c.declaration, "Control")), c.assigning);
    }
}

TEST_F(PipelineTest, ComposesLongDeclarationsAtFullLength) {
    // far beyond the 999 characters a fixed buffer would hold: nothing is cut
    const std::string parameters(1500, 'x');
    // The parameter name alone is 1500 characters, so a cut at any fixed size below that would
    // lose the tail " as Integer) as Integer" and fail the comparison.
    const std::string declaration = "Long(" + parameters + " as Integer) as Integer";
    const std::string expected = "Long(extends ref as Control, " + parameters + " as Integer) as Integer";
    EXPECT_EQ(Owned(ExtensionDeclaration(declaration.c_str(), "Control")), expected);
}

TEST_F(PipelineTest, DeclarationFailsCleanlyWithoutMemory) {
    // An argument of 1 makes the next allocation fail. It is set again before the second call
    // because the first failure has used it up, and set to 0 at the end so that later tests
    // allocate normally.
    platform::FailAllocationAfterForTesting(1);
    EXPECT_EQ(ExtensionDeclaration("Foo as Integer", "Control"), nullptr);
    platform::FailAllocationAfterForTesting(1);
    EXPECT_EQ(ExtensionSetterDeclaration("Foo as Integer", "Control"), nullptr);
    platform::FailAllocationAfterForTesting(0);
}

// --- flags ------------------------------------------------------------------------

struct FlagCase {
    const char* name;
    double version;
    uint32_t in;
    uint32_t out;
};

// Two older forms are covered. Below 2020.02 the bits 0x308 give way to 0x4, so 0x30A (778) keeps
// its 0x2 and becomes 0x6; 0x70A has 0x400 set as well and is left alone. The bit 0x40000 is
// cleared on hosts of either age here, but turns into 0x4 only from 2010.029 on, so 0x40000 gives
// 0x0 at 2010.028 and 0x4 at 2010.029.
const FlagCase kFlagCases[] = {
    {"older_form_before_2020_02", 2019.04, 0x30A, 0x006},
    {"older_form_kept_from_2020_02", 2020.02, 0x30A, 0x30A},
    {"property_778_on_2019_04", 2019.04, 778, 6},
    {"property_778_on_2021_03", 2021.03, 778, 778},
    {"older_form_other_bits_in_mask", 2019.04, 0x70A, 0x70A},
    {"legacy_bit_with_current_before_2010_029", 2010.0, 0x40004, 0x4},
    {"legacy_bit_alone_before_2010_029", 2010.0, 0x40000, 0x0},
    {"legacy_bit_just_below_2010_029", 2010.028, 0x40000, 0x0},
    {"legacy_bit_at_2010_029", 2010.029, 0x40000, 0x4},
    {"both_forms_on_2019_04", 2019.04, 0x40308, 0x4},
    {"untouched_bits", 2024.01, 0x80000200, 0x80000200},
};

TEST_F(PipelineTest, AdaptsFlagFormsToTheHostVersion) {
    for (const auto& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        // Changing the version is enough here: AdaptFlags works on the flags alone, so no host or
        // registration is needed.
        SetHostVersionForTesting(c.version);
        uint32_t flags = c.in;
        AdaptFlags(flags);
        EXPECT_EQ(flags, c.out);
        // The result must be stable, since a record is adapted in place and may be registered more
        // than once. It holds because an adapted value no longer contains the older form: 0x40308
        // becomes 0x4 on 2019.04, and 0x4 has nothing left to replace.
        AdaptFlags(flags);  // a second pass changes nothing more
        EXPECT_EQ(flags, c.out);
    }
}

// The bits 0x10, 0x20 and 0x80 each count as a scope already chosen. With none of them, 0x40 is
// added and the rest kept, so 0x100 becomes 0x140, while 0x26 stays because it contains 0x20.
TEST_F(PipelineTest, DefaultScopeOnlyWhenNoScopeBitIsSet) {
    const struct {
        uint32_t in, out;
    } cases[] = {{0x100, 0x140}, {0x0, 0x40}, {0x20, 0x20}, {0x10, 0x10}, {0x80, 0x80}, {0x26, 0x26}};
    for (const auto& c : cases) {
        uint32_t flags = c.in;
        SetDefaultScope(flags);
        EXPECT_EQ(flags, c.out) << std::hex << c.in;
    }
}

// --- classes ----------------------------------------------------------------------

TEST_F(PipelineTest, RegisterClassRoundsStampsAndAdapts) {
    // 2019.04 is new enough for level 13 and still below 2020.02, so one version exercises the
    // stamping and the replacing of 0x30A together.
    SetUpHost(2019.04);
    const struct {
        // Sizes go up to the next multiple of 16: 17 + 15 = 32, and clearing the low four bits
        // leaves 32. For -1 the sum is 14, which gives 0. INT64_MAX - 15 is already a multiple of
        // 16; INT64_MAX itself has no larger multiple that fits, and adding to it would overflow a
        // signed integer.
        int64_t in, out;
    } sizes[] = {{0, 0}, {1, 16}, {8, 16}, {16, 16}, {17, 32},
                 // sizes no host can give: rounded where the result fits, left as they are where not
                 {-1, 0},
                 {INT64_MAX - 15, INT64_MAX - 15},
                 {INT64_MAX - 16, INT64_MAX - 15},
                 {INT64_MAX, INT64_MAX},
                 {INT64_MIN, INT64_MIN}};
    for (const auto& size : sizes) {
        // The tables are built anew for each size because registration changes their flags in
        // place; a second round on the same records would start from 0x6 and prove nothing.
        MethodDefinition methods[] = {{kFunction, nullptr, "a", 0x30A, 0, 0, nullptr}};
        MethodDefinition shared[] = {{kFunction, nullptr, "b", 0x40000, 0, 0, nullptr}};
        PropertyDefinition properties[] = {{nullptr, "P", "Integer", 778, 0, kStandardAccessor,
                                            kStandardAccessor, 0, nullptr, 0, nullptr, 0, nullptr}};
        ConstantDefinition constants[] = {{"k = 1", nullptr, nullptr, 0, nullptr}};
        ClassDefinition c{};
        c.version = kStaticRecordVersion;
        c.name = "Sample";
        c.dataSize = size.in;
        c.methods = methods;
        c.methodCount = 1;
        c.sharedMethods = shared;
        c.sharedMethodCount = 1;
        c.properties = properties;
        c.propertyCount = 1;
        c.sharedPropertyCount = 3;  // array of none: skipped
        c.constants = constants;
        c.constantCount = 1;
        c.flags = 0x30A;

        // Empties the recorded registrations, so that the next check sees this round's record
        // alone. The version given again is the one set at the top of the test.
        test::ResetFakeHost(2019.04);
        RegisterClass(c);
        // The host gets the caller's own record, not a copy, which is why the results below can be
        // read back from the same variables.
        ASSERT_EQ(RegisteredRecords("PluginRegisterClass"), std::vector<void*>{&c});
        EXPECT_EQ(c.dataSize, size.out) << size.in;
        EXPECT_EQ(c.version, 13);
        EXPECT_EQ(c.flags, 0x6u);
        // 0x30A has no scope bit, yet the result is exactly 0x6 and not 0x46: members of a class
        // are adapted but are not given the default scope that module members get.
        EXPECT_EQ(methods[0].flags, 0x6u);
        EXPECT_EQ(shared[0].flags, 0x4u);
        EXPECT_EQ(properties[0].flags, 6u);
    }
}

// --- extensions ------------------------------------------------------------------

ClassExtensionDefinition MakeExtension(const char* className, MethodDefinition* methods, int64_t count) {
    ClassExtensionDefinition x{};
    x.version = kStaticRecordVersion;
    x.name = className;
    x.methods = methods;
    x.methodCount = count;
    x.flags = 512;
    x.dataSize = 8;
    return x;
}

// Extensions become modules from 2013.0 up to, but not including, 3000.0. The cases sit on both
// edges: 2012.05 and 3000.0 take the direct entry point, 2013.0 and 2999.9 the module. The level
// is a separate matter, as 3000.0 still gets 13.
TEST_F(PipelineTest, ExtensionPathFollowsTheHostVersion) {
    const struct {
        const char* name;
        double version;
        bool module;
        int32_t level;
    } cases[] = {
        {"2012_05", 2012.05, false, 10}, {"2013_0", 2013.0, true, 11},      {"2019_04", 2019.04, true, 13},
        {"2999_9", 2999.9, true, 13},    {"3000_0", 3000.0, false, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpHost(c.version);
        MethodDefinition methods[] = {{kFunction, nullptr, "CALayerVRX as CALayerVRX", 512, 0, 0, nullptr}};
        ClassExtensionDefinition x = MakeExtension("Control", methods, 1);
        RegisterClassExtension(x);
        if (c.module) {
            EXPECT_TRUE(RegisteredRecords("PluginRegisterClassExtension").empty());
            ASSERT_EQ(RegisteredRecords("PluginRegisterModule").size(), 1u);
            EXPECT_EQ(x.version, kStaticRecordVersion);  // the extension itself is not handed over
        } else {
            EXPECT_TRUE(RegisteredRecords("PluginRegisterModule").empty());
            EXPECT_EQ(RegisteredRecords("PluginRegisterClassExtension"), std::vector<void*>{&x});
            EXPECT_EQ(x.version, c.level);
            EXPECT_EQ(x.dataSize, 8);  // an extension's data size is not rounded
        }
    }
}

TEST_F(PipelineTest, ModulesBuiltForAHostThatCannotTakeThemAreFreed) {
    // A host without "PluginRegisterModule" takes no module: what was built
    // for it is given back (the sanitizer build checks that nothing leaks);
    // the caller's own module record and declarations are left alone.
    SetUpHost(2021.03);
    // The resolver then finds no such entry point. The other functions stay available, so the
    // library gets as far as building the module before it learns that no one takes it.
    FakeHost().missing.insert("PluginRegisterModule");
    // Having both functions makes the library compose two declarations, so there are two strings
    // to free besides the module record, its methods and its name.
    MethodDefinition methods[] = {{kFunction, kSetter, "Foo as Integer", 512, 0, 0, nullptr}};
    ClassExtensionDefinition x = MakeExtension("Control", methods, 1);
    RegisterClassExtension(x);
    MethodDefinition globals[] = {{kFunction, nullptr, "Bar(x as Integer) as Integer", 0, 0, 0, nullptr}};
    RegisterGlobalMethods(globals, 1);
    // The module for global methods borrows the caller's declaration pointers, while an
    // extension's module owns the texts it composed. Freeing must keep the two apart: releasing
    // this string literal would corrupt the heap.
    EXPECT_STREQ(globals[0].declaration, "Bar(x as Integer) as Integer");
    ModuleDefinition own = {};
    own.name = "Own";
    // The return value tells the caller that the host did not take the module. The record lives on
    // the stack here, so RegisterModule must leave freeing to whoever built it.
    EXPECT_FALSE(RegisterModule(own));
    EXPECT_TRUE(RegisteredRecords("PluginRegisterModule").empty());
    EXPECT_TRUE(RegisteredRecords("PluginRegisterClassExtension").empty());
#if VRX_LEAK_CHECKS
    // Looks for leaks at this point and returns nonzero if it finds some, without ending the
    // process, so that the failure is reported for this test.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(PipelineTest, ExtensionModuleOfTheControlMethod) {
    MethodDefinition methods[] = {{kFunction, nullptr, "CALayerVRX as CALayerVRX", 512, 0, 0, nullptr}};
    ClassExtensionDefinition x = MakeExtension("Control", methods, 1);
    RegisterClassExtension(x);

    const auto modules = RegisteredRecords("PluginRegisterModule");
    ASSERT_EQ(modules.size(), 1u);
    // The module is read after the registration has returned, so it must outlive the call: a
    // module the host has taken is kept, in contrast to one that was refused.
    const auto& module = *static_cast<ModuleDefinition*>(modules[0]);
    EXPECT_EQ(module.version, 13);
    // The name is put together from the extended class, the plugin identity set in SetUpHost and a
    // fixed ending, which keeps extensions of different classes apart.
    EXPECT_STREQ(module.name, "ControlDudaDereroverExtensionVRX");
    // The extension record carries 512 in its own flags. The module doesn't inherit that; it
    // starts at 0 and gets the default 4.
    EXPECT_EQ(module.flags, 4u);
    ASSERT_EQ(module.methodCount, 1);
    EXPECT_EQ(module.methods[0].function, kFunction);
    EXPECT_EQ(module.methods[0].setterFunction, nullptr);
    EXPECT_STREQ(module.methods[0].declaration, "CALayerVRX(extends ref as Control) as CALayerVRX");
    // 512 + 16 = 528: the method keeps its own flags and gains 0x10.
    EXPECT_EQ(module.methods[0].flags, 528u);
    ASSERT_EQ(module.propertyCount, 1);
    // Compares addresses: the built module points at the one shared property record, so freeing a
    // module must not free its properties. The flags 38 (0x26) already include the scope bit 0x20,
    // so the default scope changes nothing in it.
    EXPECT_EQ(module.properties, &kDebuggingProperty);
    EXPECT_STREQ(module.properties[0].name, "Debugging");
    EXPECT_STREQ(module.properties[0].type, "Boolean");
    EXPECT_EQ(module.properties[0].flags, 38u);
    ASSERT_EQ(module.properties[0].attributeCount, 1);
    EXPECT_STREQ(module.properties[0].attributes[0].name, "Hidden");
    EXPECT_STREQ(module.properties[0].attributes[0].value, "");
    EXPECT_EQ(module.enums, nullptr);
    EXPECT_EQ(module.enumCount, 0);
}

// The one line a plugin without extensions writes to offer the switch.
TEST_F(PipelineTest, DebuggingModuleHoldsOnlyTheHiddenSwitch) {
    RegisterDebuggingModule("ExampleDebugVRX");
    const auto modules = RegisteredRecords("PluginRegisterModule");
    ASSERT_EQ(modules.size(), 1u);
    const auto& module = *static_cast<ModuleDefinition*>(modules[0]);
    EXPECT_EQ(module.version, 13);
    EXPECT_STREQ(module.name, "ExampleDebugVRX");
    EXPECT_EQ(module.flags, 4u);
    EXPECT_EQ(module.methodCount, 0);
    ASSERT_EQ(module.propertyCount, 1);
    EXPECT_EQ(module.properties, &kDebuggingProperty);
    EXPECT_EQ(module.properties[0].flags, 38u);

    // a host that takes no module gets nothing, and the record is given back
    // (the sanitizer build checks that nothing leaks)
    SetUpHost(2021.03);
    FakeHost().missing.insert("PluginRegisterModule");
    RegisterDebuggingModule("ExampleDebugVRX");
    EXPECT_TRUE(RegisteredRecords("PluginRegisterModule").empty());
}

// A method with both functions yields two entries, one with a single function yields one. The
// three methods below therefore give 2 + 1 + 1 = 4 entries, and the table has to be sized by that
// count and not by the number of methods.
TEST_F(PipelineTest, AssigningFormComesBeforeReadingForm) {
    AttributeDefinition attributes[] = {{"Hidden", ""}};
    MethodDefinition methods[] = {
        {kFunction, kSetter, "Foo as Integer", 4, 0, 1, attributes},
        {nullptr, kSetter, "OnlySet as Double", 4, 0, 0, nullptr},
        {kFunction, nullptr, "Bar(x as Integer)", 0x100, 0, 0, nullptr},
    };
    ClassExtensionDefinition x = MakeExtension("Control", methods, 3);
    RegisterExtensionModule(x);

    const auto modules = RegisteredRecords("PluginRegisterModule");
    ASSERT_EQ(modules.size(), 1u);
    const auto& module = *static_cast<ModuleDefinition*>(modules[0]);
    const struct {
        void* function;
        const char* declaration;
        uint32_t flags;
        int64_t attributeCount;
    } expected[] = {
        {kSetter, "Foo(extends ref as Control, assigns value as Integer)", 0x14, 1},
        {kFunction, "Foo(extends ref as Control) as Integer", 0x14, 1},
        {kSetter, "OnlySet(extends ref as Control, assigns value as Double)", 0x14, 0},
        // module methods carry 0x10, so the default scope 0x40 is never added
        {kFunction, "Bar(extends ref as Control, x as Integer)", 0x110, 0},
    };
    ASSERT_EQ(module.methodCount, static_cast<int64_t>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].declaration);
        EXPECT_EQ(module.methods[i].function, expected[i].function);
        // Compared as text, since these declarations are newly composed; the attributes below are
        // compared by address.
        EXPECT_STREQ(module.methods[i].declaration, expected[i].declaration);
        EXPECT_EQ(module.methods[i].flags, expected[i].flags);
        EXPECT_EQ(module.methods[i].attributeCount, expected[i].attributeCount);
    }
    // The attribute table is shared with the caller's record and not copied, so it has to stay
    // valid as long as the module is in use.
    EXPECT_EQ(module.methods[0].attributes, attributes);
}

// A null table with a count of zero is an ordinary empty extension. It must not lead to an empty
// module, nor to the nil array line that a count above zero would bring.
TEST_F(PipelineTest, ExtensionWithoutMethodsRegistersAndWritesNothing) {
    ClassExtensionDefinition x = MakeExtension("Control", nullptr, 0);
    const auto lines = test::CaptureDebuggerOutput([&] { RegisterClassExtension(x); });
    EXPECT_TRUE(FakeHost().registrations.empty());
    EXPECT_TRUE(lines.empty());
}

TEST_F(PipelineTest, LongModuleNamesAreComposedInFull) {
    // The full name is longer than 120 characters; the exact comparison shows that neither the
    // class name nor the ending is cut.
    const std::string className(120, 'C');
    MethodDefinition methods[] = {{kFunction, nullptr, "Foo", 512, 0, 0, nullptr}};
    ClassExtensionDefinition x = MakeExtension(className.c_str(), methods, 1);
    RegisterExtensionModule(x);
    const auto modules = RegisteredRecords("PluginRegisterModule");
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(std::string(static_cast<ModuleDefinition*>(modules[0])->name),
              className + "DudaDereroverExtensionVRX");
}

TEST_F(PipelineTest, MalformedExtensionDeclarationsAreNamedOnTheLog) {
    // The rewriting stays as it is; a declaration that is malformed as given
    // gets an error line naming the member, so that its author sees why the
    // host refuses the rewritten text. Well-formed ones get none.
    const struct {
        const char* name;
        const char* declaration;
        // Decides whether the method gets a setter. The same text can be right for one and wrong
        // for the other: "Foo" alone is fine for reading, but assigning needs a type for its
        // value.
        bool settable;
        const char* line;  // nullptr: no line
    } cases[] = {
        {"well_formed", "CALayerVRX as CALayerVRX", false, nullptr},
        {"well_formed_settable", "Foo(x as Integer) as Integer", true, nullptr},
        {"settable_property_like", "Foo as Integer", true, nullptr},
        {"bare_name_not_settable", "Foo", false, nullptr},
        {"settable_without_type", "Foo", true,
         "VRX Debug: Error: declaration of Control.Foo is settable but has no type: Foo"},
        {"settable_parameters_without_type", "Bar(x as Integer)", true,
         "VRX Debug: Error: declaration of Control.Bar is settable but has no type: Bar(x as Integer)"},
        {"blank_before_parameters", "Foo ()", false,
         "VRX Debug: Error: declaration of Control.Foo has a blank before its parameter list: Foo ()"},
        {"unclosed", "Foo(", false, "VRX Debug: Error: declaration of Control.Foo has unbalanced parentheses: Foo("},
        {"closed_twice", "Foo(x as Integer)) as Integer", false,
         "VRX Debug: Error: declaration of Control.Foo has unbalanced parentheses: Foo(x as Integer)) as Integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpHost(2021.03);
        // The checks on declarations write their lines while debugging is on. It is switched on
        // after SetUpHost, which resets the library, and off again before the second half.
        SetDebugging(true);
        MethodDefinition methods[] = {{kFunction, c.settable ? kSetter : nullptr, c.declaration, 512, 0, 0, nullptr}};
        ClassExtensionDefinition x = MakeExtension("Control", methods, 1);
        const auto lines = test::CaptureDebuggerOutput([&] { RegisterExtensionModule(x); });
        std::vector<std::string> errors;
        // Other lines may be written while debugging is on, so only those about declarations are
        // compared.
        for (const auto& line : lines)
            if (line.find("Error: declaration") != std::string::npos) errors.push_back(line);
        EXPECT_EQ(errors, c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_EQ(RegisteredRecords("PluginRegisterModule").size(), 1u);  // registered all the same
        SetDebugging(false);
        // the log off: no line
        SetUpHost(2021.03);
        // Uses the same methods, since building the module leaves the caller's declarations as
        // they were, and expects complete silence, not just no error line.
        ClassExtensionDefinition quiet = MakeExtension("Control", methods, 1);
        EXPECT_TRUE(test::CaptureDebuggerOutput([&] { RegisterExtensionModule(quiet); }).empty());
    }
}

TEST_F(PipelineTest, OutOfMemoryStopsTheModuleWithAWarning) {
    const struct {
        const char* name;
        // Which allocation fails, counted from 1, in the order the module is built: record, method
        // table, the two steps of the assigning form, the reading form, and the name last. Adding
        // or moving an allocation in that code shifts these numbers.
        int64_t failingAllocation;
        const char* line;
    } cases[] = {
        {"module_record", 1, "VRX Debug: Warning: Failed to allocate memory for module definition."},
        {"method_records", 2, "VRX Debug: Warning: Failed to allocate memory for method definitions."},
        {"reading_form_inside_assigning_form", 3, nullptr},
        {"assigning_form", 4, nullptr},
        {"reading_form", 5, nullptr},
        {"module_name", 6, "VRX Debug: Warning: Failed to allocate memory for module definition."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpHost(2021.03);
        MethodDefinition methods[] = {{kFunction, kSetter, "Foo as Integer", 4, 0, 0, nullptr}};
        ClassExtensionDefinition x = MakeExtension("Control", methods, 1);
        const auto lines = test::CaptureDebuggerOutput([&] {
            // The failure is armed right before the call and cleared right after it, so that the
            // count covers the library's allocations for this module alone.
            platform::FailAllocationAfterForTesting(c.failingAllocation);
            RegisterExtensionModule(x);
            platform::FailAllocationAfterForTesting(0);
        });
        // Whichever step fails, the host gets nothing: a half-built module is not handed over,
        // even when just the name is absent.
        EXPECT_TRUE(FakeHost().registrations.empty());
        if (c.line != nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// --- modules and global methods --------------------------------------------------

TEST_F(PipelineTest, RegisterModuleScopesAdaptsAndStamps) {
    SetUpHost(2019.04);
    // One method for each path: 0x100 has no scope and gets 0x40, 0x20 has one and stays, and
    // 0x30A needs both the scope and the replacement of its older form.
    MethodDefinition methods[] = {{kFunction, nullptr, "a", 0x100, 0, 0, nullptr},
                                  {kFunction, nullptr, "b", 0x20, 0, 0, nullptr},
                                  {kFunction, nullptr, "c", 0x30A, 0, 0, nullptr}};
    PropertyDefinition properties[] = {
        {nullptr, "P", "Integer", 0, 0, kFunction, nullptr, 0, nullptr, 0, nullptr, 0, nullptr}};
    EnumDefinition enums[1] = {};
    ModuleDefinition module{};
    module.name = "M";
    module.methods = methods;
    module.methodCount = 3;
    module.properties = properties;
    module.propertyCount = 1;
    module.enums = enums;
    module.enumCount = 1;
    RegisterModule(module);

    EXPECT_EQ(RegisteredRecords("PluginRegisterModule"), std::vector<void*>{&module});
    EXPECT_EQ(methods[0].flags, 0x140u);
    EXPECT_EQ(methods[1].flags, 0x20u);
    // 0x30A with 0x40 is 0x34A; taking out 0x308 leaves 0x42, and adding 0x4 gives 0x46.
    EXPECT_EQ(methods[2].flags, 0x046u);  // scoped first (0x34A), then adapted
    // Properties and enums get the default scope just as methods do. The module's own flags follow
    // another rule: 0 becomes 4.
    EXPECT_EQ(properties[0].flags, 0x40u);
    EXPECT_EQ(enums[0].flags, 0x40u);
    EXPECT_EQ(module.flags, 4u);
    EXPECT_EQ(module.version, 13);
}

TEST_F(PipelineTest, RegisterModuleReportsNilArrays) {
    ModuleDefinition module{};
    module.name = "M";
    module.methodCount = 1;
    module.propertyCount = 2;
    module.enumCount = 3;
    module.flags = 8;
    // The three tables are checked independently, in the order methods, properties, enums, and a
    // missing one stops neither the other checks nor the registration itself.
    const auto lines = test::CaptureDebuggerOutput([&] { RegisterModule(module); });
    const std::vector<std::string> expected = {
        "VRX Debug: Error: method array is nil while count is not zero!",
        "VRX Debug: Error: property array is nil while count is not zero!",
        "VRX Debug: Error: enum array is nil while count is not zero!",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(module.flags, 8u);  // flags other than 0 stay
    EXPECT_EQ(RegisteredRecords("PluginRegisterModule").size(), 1u);
}

TEST_F(PipelineTest, GlobalMethodsOneByOneOnOldAndNewestHosts) {
    // One version on either side of the range that uses modules. Both fall back to registering
    // each method by itself, in table order.
    for (double version : {2012.05, 3000.0}) {
        SetUpHost(version);
        MethodDefinition methods[] = {{kFunction, nullptr, "a", 0x40000, 0, 0, nullptr},
                                      {kFunction, nullptr, "b", 4, 0, 0, nullptr}};
        RegisterGlobalMethods(methods, 2);
        EXPECT_EQ(RegisteredRecords("PluginRegisterMethod"), (std::vector<void*>{&methods[0], &methods[1]}));
        // Here the caller's own record is handed over, so its flags are adapted in place. No scope
        // bit is added, in contrast to the module path.
        EXPECT_EQ(methods[0].flags, 0x4u);
    }
}

TEST_F(PipelineTest, GlobalMethodsBecomeOneModuleFrom2013) {
    MethodDefinition methods[] = {{kFunction, nullptr, "a(x as Integer)", 4, 0, 0, nullptr},
                                  {kSetter, nullptr, "b as String", 0x20, 0, 0, nullptr}};
    RegisterGlobalMethods(methods, 2);
    EXPECT_TRUE(RegisteredRecords("PluginRegisterMethod").empty());
    const auto modules = RegisteredRecords("PluginRegisterModule");
    ASSERT_EQ(modules.size(), 1u);
    const auto& module = *static_cast<ModuleDefinition*>(modules[0]);
    EXPECT_STREQ(module.name, "DudaDereroverGlobalsVRX");
    ASSERT_EQ(module.methodCount, 2);
    // Compares the pointers, not the text: the method records are copied but their declarations
    // are borrowed, so the caller's strings must outlive the module.
    EXPECT_EQ(module.methods[0].declaration, methods[0].declaration);  // copied as they are
    // The copies gain 0x10, so 0x4 becomes 0x14 and 0x20 becomes 0x30. With that bit present the
    // default scope 0x40 is not added.
    EXPECT_EQ(module.methods[0].flags, 0x14u);
    EXPECT_EQ(module.methods[1].function, kSetter);
    EXPECT_EQ(module.methods[1].flags, 0x30u);
    EXPECT_EQ(methods[0].flags, 4u);  // the caller's records keep their flags
    EXPECT_EQ(module.properties, &kDebuggingProperty);
}

TEST_F(PipelineTest, NoGlobalMethodsRegisterNothing) {
    RegisterGlobalMethods(nullptr, 0);
    MethodDefinition methods[1] = {};
    RegisterGlobalMethods(methods, 0);
    // A null table is an error only when its count claims entries. The count of 2 is reported and
    // nothing is read through the null pointer.
    const auto lines = test::CaptureDebuggerOutput([] { RegisterGlobalMethods(nullptr, 2); });
    EXPECT_EQ(lines, std::vector<std::string>{"VRX Debug: Error: method array is nil while count is not zero!"});
    EXPECT_TRUE(FakeHost().registrations.empty());
}

// --- controls and interfaces ------------------------------------------------------

TEST_F(PipelineTest, ControlDropsFiveEventsAndRenamesExactMatches) {
    EventDefinition events[] = {
        {"One", nullptr, 0, nullptr},      {"Two", nullptr, 0, nullptr},
        {"Three", nullptr, 0, nullptr},    {"Four", nullptr, 0, nullptr},
        {"Five", nullptr, 0, nullptr},     {"GotFocus", nullptr, 0, nullptr},
        {"LostFocusNow", nullptr, 0, nullptr},
    };
    ControlDefinition control{};
    control.version = kStaticRecordVersion;
    control.dataSize = 17;
    control.flags = 0x1004;
    control.events = events;
    control.eventCount = 7;
    RegisterControl(control);

    EXPECT_EQ(RegisteredRecords("PluginRegisterControl"), std::vector<void*>{&control});
    EXPECT_EQ(control.dataSize, 32);
    EXPECT_EQ(control.version, 13);
    EXPECT_EQ(control.flags, 0x1004u);
    ASSERT_EQ(control.eventCount, 2);
    // The table is not copied: the pointer moves five entries on and the count drops from 7 to 2.
    // The array therefore has to live as long as the control's record is used.
    EXPECT_EQ(control.events, &events[5]);
    EXPECT_STREQ(control.events[0].declaration, "FocusReceived");
    // Event names are matched whole, so one that merely begins with "LostFocus" keeps its text.
    EXPECT_STREQ(control.events[1].declaration, "LostFocusNow");
}

TEST_F(PipelineTest, ControlEventRenamesAndTheBitItself) {
    EventDefinition events[] = {
        {"a", nullptr, 0, nullptr},  {"b", nullptr, 0, nullptr}, {"c", nullptr, 0, nullptr},
        {"d", nullptr, 0, nullptr},  {"e", nullptr, 0, nullptr}, {"EnableMenuItems", nullptr, 0, nullptr},
        {"LostFocus", nullptr, 0, nullptr}, {"GotFocus2", nullptr, 0, nullptr},
    };
    ControlDefinition plain{};
    plain.events = events;
    plain.eventCount = 8;
    // This has to come before the flagged control. Both share one table and renaming writes into
    // it, so in the reverse order the check on "EnableMenuItems" would find the new name.
    RegisterControl(plain);  // without 0x1000 every event stays
    EXPECT_EQ(plain.eventCount, 8);
    EXPECT_STREQ(plain.events[5].declaration, "EnableMenuItems");

    ControlDefinition flagged{};
    flagged.flags = 0x1000;
    flagged.events = events;
    flagged.eventCount = 8;
    RegisterControl(flagged);
    ASSERT_EQ(flagged.eventCount, 3);
    EXPECT_STREQ(flagged.events[0].declaration, "MenuBarSelected");
    EXPECT_STREQ(flagged.events[1].declaration, "FocusLost");
    EXPECT_STREQ(flagged.events[2].declaration, "GotFocus2");
}

TEST_F(PipelineTest, ControlWithTooFewEventsIsRegisteredWithoutEvents) {
    EventDefinition events[] = {{"a", nullptr, 0, nullptr}, {"GotFocus", nullptr, 0, nullptr}};
    ControlDefinition control{};
    control.flags = 0x1000;
    control.events = events;
    control.eventCount = 2;
    const auto lines = test::CaptureDebuggerOutput([&] { RegisterControl(control); });
    ASSERT_EQ(lines.size(), 1u);
    // A search by rfind from position 0 can match only at the start, so this tests the prefix and
    // leaves the wording open.
    EXPECT_EQ(lines[0].rfind("VRX Debug: Error: ", 0), 0u) << lines[0];
    EXPECT_EQ(control.eventCount, 0);
    EXPECT_EQ(control.events, nullptr);
    // The check on the count comes before any renaming, so the caller's table is unchanged
    // although it holds a name that would be replaced.
    EXPECT_STREQ(events[1].declaration, "GotFocus");
    EXPECT_EQ(RegisteredRecords("PluginRegisterControl").size(), 1u);
}

TEST_F(PipelineTest, InterfaceAndDatabaseRecords) {
    SetUpHost(2013.03);
    // Stands in for an interface record, which RegisterInterface takes as an untyped pointer. The
    // second field follows the version directly, so stamping 64 bits instead of 32 would overwrite
    // 0x7777.
    struct {
        int32_t version;
        int32_t padding;
        void* rest;
    } record{kStaticRecordVersion, 0x7777, nullptr};
    RegisterInterface(&record);
    EXPECT_EQ(record.version, 12);
    EXPECT_EQ(record.padding, 0x7777);  // only the first 32 bits are stamped
    // Database records are passed on as opaque pointers, so the address of a plain int is enough
    // to follow each one to its entry point.
    int engine = 0, cursor = 0;
    RegisterDatabaseEngine(&engine);
    RegisterDatabaseCursor(&cursor);
    EXPECT_EQ(RegisteredRecords("PluginRegisterInterface"), std::vector<void*>{&record});
    EXPECT_EQ(RegisteredRecords("PluginRegisterDBEngine"), std::vector<void*>{&engine});
    EXPECT_EQ(RegisteredRecords("PluginRegisterDBCursor"), std::vector<void*>{&cursor});
}

}  // namespace
}  // namespace vrx
