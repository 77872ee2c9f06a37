// check_test.cpp - the registration check's rules, driven through the fake plugin's records.
//
// Each case changes the fake plugin's records and names the one finding the
// check must give (or none), on a current host. The cases are those where a
// rule meets another (the reader's own finding, an array, a companion
// class, an overload), which a table shows more plainly than a fixture.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "fake_plugin.h"
#include "standin_check.h"

namespace {

struct RuleCase {
    const char* name;
    // Edits a fresh set of records, and so has to run before the plugin's entry hands them to the
    // host.
    std::function<void(fake::Records&)> spoil;
    const char* rule;  // none: no finding at all
    const char* registration;
    // Empty when the finding is about the registration as a whole, such as its version or its
    // name.
    const char* member;
    // Searched for within the message, so the wording around it may change without breaking the
    // case.
    const char* phrase;
    // Class names taken as known although the plugin doesn't register them. They are given in
    // lower case: "cgpointvrx" covers the type written "CGPointVRX". The default lets the other
    // rows leave it out.
    std::set<std::string> companions = {};
};

// One real address for the method records below, so that none is reported for lacking a function.
// It doesn't fit the declarations it stands under, so these records are for checking and not for
// calling.
const void* const kFunction = reinterpret_cast<const void*>(&fake::WidgetIsOdd);

// The empty parentheses make the result an array. The check has to look up the element type,
// FakeWidget, which is registered, and not the text "FakeWidget()".
fake::Method gManyWidgets[] = {{kFunction, nullptr, "Many as FakeWidget()", 4, 0, 0, nullptr}};
fake::Method gManyPoints[] = {{kFunction, nullptr, "Many as CGPointVRX()", 4, 0, 0, nullptr}};
fake::Method gAnyCase[] = {{kFunction, nullptr, "Count(x as INTEGER, y as uint64) as boolean", 4, 0, 0, nullptr}};
fake::Method gDotted[] = {{kFunction, nullptr, "Count(x as Xojo.Core.Date)", 4, 0, 0, nullptr}};
fake::Method gOverloads[] = {{kFunction, nullptr, "IsOdd(v as Integer) as Boolean", 4, 0, 0, nullptr},
                             {kFunction, nullptr, "IsOdd(v as Double) as Boolean", 4, 0, 0, nullptr}};
// Differs from the fake widget's "HandleTwice as Integer" in letter case and in being shared.
// Neither keeps the two apart, so the pair is a duplicate.
fake::Method gLikeAnInstanceMethod[] = {{kFunction, nullptr, "handletwice as integer", 4, 0, 0, nullptr}};
// 512 is 0x200, the bit that makes a global method answer for an "extends" parameter in gGlobals
// below. On a method of a class it asks for nothing.
fake::Method gPictureFlag[] = {{kFunction, nullptr, "Render(p as Picture) as Boolean", 512, 0, 0, nullptr}};
fake::Property gSharedHandle[] = {
    {nullptr, "Handle", "Integer", 6, 0, kFunction, nullptr, 0, nullptr, 0, nullptr, 0, nullptr}};
// The standard accessors work on the instance data at the given offset. The data is 16 bytes long,
// offsets 0 to 15, so offset 16 is the first one outside.
fake::Property gFar[] = {
    {nullptr, "Far", "Integer", 6, 0, fake::kStandard, fake::kStandard, 16, nullptr, 0, nullptr, 0, nullptr}};

const char kWidget[] = "class FakeWidget";

// A row that puts in another array sets its count as well, since the host has no other way to know
// the length. The row for shared methods changes the pointer alone and so relies on the count
// already in the records.
const RuleCase kRuleCases[] = {
    {"clean", [](fake::Records&) {}, nullptr, "", "", ""},
    {"array_of_a_registered_class", [](fake::Records& r) { r.widget.methods = gManyWidgets; r.widget.methodCount = 1; },
     nullptr, "", "", ""},
    {"array_of_an_unknown_class", [](fake::Records& r) { r.widget.methods = gManyPoints; r.widget.methodCount = 1; },
     "unknown-type", kWidget, "method \"Many as CGPointVRX()\"", "result type \"CGPointVRX()\""},
    {"array_of_a_companion_class", [](fake::Records& r) { r.widget.methods = gManyPoints; r.widget.methodCount = 1; },
     nullptr, "", "", "", {"cgpointvrx"}},
    {"built_in_types_in_any_case", [](fake::Records& r) { r.widget.methods = gAnyCase; r.widget.methodCount = 1; },
     nullptr, "", "", ""},
    {"a_dotted_name_is_no_built_in_type", [](fake::Records& r) { r.widget.methods = gDotted; r.widget.methodCount = 1; },
     "unknown-type", kWidget, "method \"Count(x as Xojo.Core.Date)\"", "parameter \"x\": type \"Xojo.Core.Date\""},
    {"overloads_by_parameter_type", [](fake::Records& r) { r.widget.methods = gOverloads; r.widget.methodCount = 2; },
     nullptr, "", "", ""},
    {"shared_method_like_an_instance_method",
     [](fake::Records& r) { r.widget.sharedMethods = gLikeAnInstanceMethod; },
     "duplicate", kWidget, "shared method \"handletwice as integer\"", "method \"HandleTwice as Integer\""},
    {"shared_property_like_an_own_one",
     [](fake::Records& r) { r.widget.sharedProperties = gSharedHandle; r.widget.sharedPropertyCount = 1; },
     "duplicate", kWidget, "shared property \"Handle\"", "a second property named \"Handle\""},
    {"extension_flag_on_a_class_method", [](fake::Records& r) { r.widget.methods = gPictureFlag; r.widget.methodCount = 1; },
     nullptr, "", "", ""},
    {"super_class_of_the_host", [](fake::Records& r) { r.gadget.superName = "RuntimeException"; }, nullptr, "", "", ""},
    // the reader's findings come once, under the rule they break
    {"accessor_outside_the_data", [](fake::Records& r) { r.widget.properties = gFar; r.widget.propertyCount = 1; },
     "accessor", kWidget, "property \"Far\"", "outside the instance data of 16 bytes"},
    {"version_no_host_knows", [](fake::Records& r) { r.widget.version = 15; }, "version", kWidget, "",
     "version 15 is not an interface level"},
    {"version_of_an_older_host", [](fake::Records& r) { r.widget.version = 11; }, "version", kWidget, "",
     "version field 11 is not the interface level 13"},
    {"unreadable_name", [](fake::Records& r) { r.module.name = nullptr; }, "record", "module (unreadable)", "",
     "name: text is none"},
    {"unknown_super_class", [](fake::Records& r) { r.gadget.superName = "Nowhere"; }, "super-class",
     "class FakeGadget", "", "super class \"Nowhere\""},
};

// Records and host are made anew for each row, so that what one row spoils cannot show up in the
// next. Asking for exactly one finding also catches a rule that reports the same fault a second
// time.
TEST(CheckRegistrations, GivesEachCaseItsOneFinding) {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.name);
        fake::Records records;
        c.spoil(records);
        // The fake plugin's entry takes its records from this pointer, so it is set before
        // RunEntry. The records are declared before the host and therefore outlive it.
        fake::gRecords = &records;
        standin::Host host;
        host.RunEntry(&fake::FakePluginMain);
        standin::CheckOptions options;
        options.companionClasses = c.companions;
        const std::vector<standin::CheckFinding> found = standin::CheckRegistrations(host, options);
        std::string all;
        // All findings as text, so that a failure shows what was found and not just how many.
        for (const auto& f : found) all += "  " + f.rule + " | " + f.registration + " | " + f.member + " | " + f.message + "\n";
        if (c.rule == nullptr) {
            EXPECT_TRUE(found.empty()) << all;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << all;
        EXPECT_EQ(found[0].rule, c.rule) << all;
        EXPECT_EQ(found[0].registration, c.registration) << all;
        EXPECT_EQ(found[0].member, c.member) << all;
        EXPECT_NE(found[0].message.find(c.phrase), std::string::npos) << all;
        // A finding carries the version of the host it was made on, which tells results apart when
        // several hosts are checked.
        EXPECT_EQ(found[0].version, host.Options().version);
    }
}

// A control and two global methods, registered by an entry of their own:
// the records the fake plugin has none of.
struct Event { const char* declaration; const void* hostField; uint64_t attributeCount; const void* attributes; };
// Written out with its padding so that the 8-byte fields fall where the host reads them: six of
// them from offset 32 put events at 32 + 48 = 80.
struct Control {
    int32_t version; uint32_t pad; uint64_t host1; uint64_t dataSize; uint32_t flags; uint32_t pad2;
    uint64_t host2[6]; const Event* events; uint64_t eventCount; uint64_t host3; uint64_t forSystemUse;
};
// The record goes to the host as a bare void*, so a moved field would be read wrongly without any
// complaint from the compiler; these sizes and offsets are the guard.
static_assert(sizeof(Event) == 32 && sizeof(Control) == 112 && offsetof(Control, events) == 80 &&
                  offsetof(Control, forSystemUse) == 104, "ControlDefinition layout");

// The second declaration opens a parenthesis and doesn't close it, which gives the "parse"
// finding; the first is well formed and gives none.
const Event kEvents[] = {{"Open", nullptr, 0, nullptr}, {"Action(x as", nullptr, 0, nullptr}};
// Level 13 agrees with the version the entry registers, so no version finding mixes in. The data
// size of 8 is the one deliberate fault of the record itself, as the check wants a multiple of 16.
Control gControl = {13, 0, 0, 8, 0, 0, {}, kEvents, 2, 0, 0};
// 0x210 is 0x200 and 0x10 together. The first method carries the 0x200 bit and has its "extends"
// parameter; the second carries it without one and is found. The third has 0x10 alone and an
// unclosed parenthesis, so only its declaration is at fault.
fake::Method gGlobals[] = {{kFunction, nullptr, "Grow(extends c as Control)", 0x210, 0, 0, nullptr},
                           {kFunction, nullptr, "Layer as Integer", 0x210, 0, 0, nullptr},
                           {kFunction, nullptr, "Shrink(", 0x10, 0, 0, nullptr}};

// The resolver is stored first because each Service call looks its function up through it. The
// control is registered before the methods, and the test expects the findings in that order.
void ControlPluginMain(standin::ResolverFn resolver) {
    fake::gResolver = resolver;
    fake::Service<void (*)(int32_t)>("RegisterPluginVersion")(13);
    fake::Service<void (*)(void*)>("PluginRegisterControl")(&gControl);
    // Each method is passed by its address in a static array, so the records are still there when
    // the check runs after the entry has returned.
    for (fake::Method& m : gGlobals) fake::Service<void (*)(void*)>("PluginRegisterMethod")(&m);
}

TEST(CheckRegistrations, ControlsAndGlobalMethods) {
    standin::Host host;
    host.RunEntry(&ControlPluginMain);
    const std::vector<standin::CheckFinding> found = standin::CheckRegistrations(host);
    std::string all;
    for (const auto& f : found) all += "  " + f.rule + " | " + f.registration + " | " + f.member + " | " + f.message + "\n";
    // Two from the control and two from the global methods; "Grow" is correct and adds none. The
    // count is fatal because the lines below index up to 3.
    ASSERT_EQ(found.size(), 4u) << all;
    EXPECT_EQ(found[0].rule, "accessor");
    EXPECT_EQ(found[0].registration, "control");
    EXPECT_NE(found[0].message.find("dataSize 8 is not a multiple of 16"), std::string::npos) << found[0].message;
    EXPECT_EQ(found[1].rule, "parse");
    EXPECT_EQ(found[1].member, "event \"Action(x as\"");
    // a global method may extend a class; one flagged so must
    EXPECT_EQ(found[2].rule, "extends");
    EXPECT_EQ(found[2].registration, "global method");
    EXPECT_EQ(found[2].member, "method \"Layer as Integer\"");
    // the reader's finding names the global method as the rules do
    EXPECT_EQ(found[3].rule, "parse");
    EXPECT_EQ(found[3].registration, "global method");
    EXPECT_EQ(found[3].member, "method \"Shrink(\"");
}

}  // namespace
