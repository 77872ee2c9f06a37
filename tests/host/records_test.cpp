// records_test.cpp - reading registered records at their bound offsets.
#include <gtest/gtest.h>

#include <functional>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Finding;

// The host is made by Run and not in SetUp, so that a test can first alter records or choose
// options. The records are declared before the host and so outlive it.
class RecordsTest : public standin::HostLedgerTest {
protected:
    void SetUp() override { fake::ResetCounters(); }
    void Run(const standin::HostOptions& options = standin::HostOptions()) {
        // A repeated Run replaces the previous host, so findings and registrations always belong
        // to the latest run. host_ has to follow, since the base fixture works on that pointer.
        host.reset(new standin::Host(options));
        host_ = host.get();
        // Must come before RunEntry: the entry function registers whatever records this points to.
        fake::gRecords = &records;
        host->RunEntry(&fake::FakePluginMain);
    }
    fake::Records records;
    std::unique_ptr<standin::Host> host;
};

TEST_F(RecordsTest, ReadsClassesAndModulesAsRegistered) {
    Run();
    EXPECT_TRUE(standin::NoFindings(*host));
    EXPECT_TRUE(host->LevelAnnounced());
    EXPECT_EQ(host->AnnouncedLevel(), 13);
    // The count is asserted before the list is indexed. The order is that of registration: the two
    // classes first, then the module.
    ASSERT_EQ(host->Registrations().size(), 3u);
    EXPECT_EQ(host->Registrations()[0].kind, standin::Registration::Kind::Class);
    EXPECT_EQ(host->Registrations()[2].kind, standin::Registration::Kind::Module);
    // The registration keeps the address of the plugin's own record, so the record has to stay in
    // place as long as the host uses it.
    EXPECT_EQ(host->Registrations()[2].record, &records.module);

    const standin::ClassModel* widget = host->FindClass("FakeWidget");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->version, 13);
    EXPECT_EQ(widget->dataSize, 16u);
    EXPECT_EQ(widget->flags, 4u);
    ASSERT_EQ(widget->properties.size(), 3u);
    // Property 0 uses the standard accessors, which the host must recognise as a marker, whereas
    // property 1 below has a function of its own that must come through as the same address.
    EXPECT_TRUE(widget->properties[0].standardGetter);
    EXPECT_TRUE(widget->properties[0].standardSetter);
    EXPECT_EQ(widget->properties[1].getter, reinterpret_cast<void*>(&fake::WidgetWidthGet));
    ASSERT_EQ(widget->methods.size(), 6u);
    EXPECT_EQ(widget->methods[0].declaration.parameters.size(), 4u);
    ASSERT_EQ(widget->constants.size(), 1u);
    EXPECT_EQ(widget->constants[0].name, "kWidgetSize");
    // The constant's value is kept as text, so 16 is compared as a string.
    EXPECT_EQ(widget->constants[0].value, "16");
    EXPECT_EQ(host->FindClass("FakeGadget")->superName, "FakeWidget");
    // the host tells the plugin where instance data lies
    EXPECT_EQ(records.widget.forSystemUse, 48u);

    const standin::ModuleModel* module = host->FindModule("ControlFakeExtension");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->flags, 4u);
    ASSERT_EQ(module->methods.size(), 1u);
    EXPECT_EQ(module->methods[0].flags, 528u);
    EXPECT_EQ(module->methods[0].declaration.parameters[0].extends, true);
    ASSERT_EQ(module->properties.size(), 1u);
    EXPECT_EQ(module->properties[0].flags, 38u);
    EXPECT_TRUE(module->properties[0].Hidden());
}

// Addresses no process maps: the first page is never mapped on either system.
const char* const kUnmapped = reinterpret_cast<const char*>(uintptr_t{0x10});
// The hex escape ends after 01 because m is not a hex digit, so the text is N, a, the byte 1, m,
// e.
const char kControl[] = "Na\x01me";

struct BadRecordCase {
    const char* name;
    // Changes exactly one thing in otherwise good records, before the plugin registers them.
    std::function<void(fake::Records&)> spoil;
    // A finding must match the kind and both texts below at once; the texts are matched as parts,
    // so the rest of the wording may change.
    Finding::Kind kind;
    const char* where;    // part of the finding's place
    const char* message;  // part of its message
};

fake::Property gNoGetter[] = {{nullptr, "Broken", "Integer", 6, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr}};
fake::Property gBadType[] = {{nullptr, "Broken", "Not A Type", 6, 0, fake::kStandard, nullptr, 0, nullptr, 0, nullptr, 0, nullptr}};
fake::Property gOutside[] = {{nullptr, "Far", "Integer", 6, 0, fake::kStandard, fake::kStandard, 16, nullptr, 0, nullptr, 0, nullptr}};
// an offset that wraps to 0 when the value's width is added
fake::Property gWrapping[] = {{nullptr, "Wraps", "Integer", 6, 0, fake::kStandard, fake::kStandard, ~uint64_t{7}, nullptr, 0, nullptr, 0, nullptr}};
fake::Method gNoFunction[] = {{nullptr, nullptr, "Nothing", 4, 0, 0, nullptr}};
// The comma before the closing bracket opens a second parameter that has nothing in it, which
// gives the expected complaint about a missing name.
fake::Method gBadDeclaration[] = {{reinterpret_cast<const void*>(&fake::WidgetSay), nullptr, "Foo(extends ref as Control, )", 4, 0, 0, nullptr}};
fake::Attribute gNullAttribute[] = {{"Hidden", nullptr}};

const BadRecordCase kBadRecordCases[] = {
    {"null_name", [](fake::Records& r) { r.widget.name = nullptr; }, Finding::Kind::UnreadableRecord, "PluginRegisterClass", "name: text is none"},
    {"unmapped_name", [](fake::Records& r) { r.module.name = kUnmapped; }, Finding::Kind::UnreadableRecord, "PluginRegisterModule", "cannot be read"},
    {"control_characters", [](fake::Records& r) { r.widget.name = kControl; }, Finding::Kind::UnreadableRecord, "PluginRegisterClass", "control characters"},
    {"unstamped_version", [](fake::Records& r) { r.widget.version = 15; }, Finding::Kind::UnreadableRecord, "class FakeWidget", "version 15"},
    {"count_without_array", [](fake::Records& r) { r.widget.methods = nullptr; }, Finding::Kind::UnreadableRecord, "class FakeWidget", "count 6 with no array"},
    {"wild_count", [](fake::Records& r) { r.module.propertyCount = 1ull << 40; }, Finding::Kind::UnreadableRecord, "module ControlFakeExtension", "not plausible"},
    {"getter_none", [](fake::Records& r) { r.widget.properties = gNoGetter; r.widget.propertyCount = 1; }, Finding::Kind::UnreadableRecord, "property 1 \"Broken\"", "getter is none"},
    {"type_not_a_type", [](fake::Records& r) { r.widget.properties = gBadType; r.widget.propertyCount = 1; }, Finding::Kind::UnreadableRecord, "\"Broken\"", "is not a type"},
    {"standard_accessor_outside_data", [](fake::Records& r) { r.widget.properties = gOutside; r.widget.propertyCount = 1; }, Finding::Kind::UnreadableRecord, "\"Far\"", "outside the instance data of 16 bytes"},
    {"standard_accessor_offset_wraps", [](fake::Records& r) { r.widget.properties = gWrapping; r.widget.propertyCount = 1; }, Finding::Kind::UnreadableRecord, "\"Wraps\"", "outside the instance data of 16 bytes"},
    {"function_none", [](fake::Records& r) { r.widget.methods = gNoFunction; r.widget.methodCount = 1; }, Finding::Kind::UnreadableRecord, "\"Nothing\"", "function is none"},
    {"declaration_does_not_parse", [](fake::Records& r) { r.widget.sharedMethods = gBadDeclaration; }, Finding::Kind::BadDeclaration, "shared method 1", "no name"},
    {"attribute_value_none", [](fake::Records& r) { fake::kDebuggingProperty[0].attributes = gNullAttribute; (void)r; }, Finding::Kind::UnreadableRecord, "\"Debugging\"", "attribute value"},
    {"unknown_super", [](fake::Records& r) { r.gadget.superName = "Nowhere"; }, Finding::Kind::UnreadableRecord, "class FakeGadget", "super class \"Nowhere\""},
};

TEST_F(RecordsTest, ReportsRecordsItCannotRead) {
    for (const BadRecordCase& c : kBadRecordCases) {
        SCOPED_TRACE(c.name);
        // Starts every case from good records; otherwise the damage of earlier rows would pile up.
        records = fake::Records();
        // One case alters the global kDebuggingProperty, which the fresh records above do not
        // reset. Its attributes are saved here and put back right after the run.
        const fake::Attribute* savedAttributes = fake::kDebuggingProperty[0].attributes;
        c.spoil(records);
        Run();
        fake::kDebuggingProperty[0].attributes = savedAttributes;
        bool found = false;
        // Searches all findings, since one damaged record may lead to more than one and their
        // order is not part of the check.
        for (const Finding& f : host->Findings())
            if (f.kind == c.kind && f.where.find(c.where) != std::string::npos &&
                f.message.find(c.message) != std::string::npos)
                found = true;
        // On failure this prints the findings the host did report, by borrowing the message of the
        // no-findings check.
        EXPECT_TRUE(found) << standin::NoFindings(*host).message();
        EXPECT_EQ(host->Registrations().size(), 3u);  // every registration is still recorded, in order
    }
}

TEST(RecordText, RejectsTextWithoutZeroInReach) {
    // The vector holds no zero anywhere, so the host has to stop by its own limit, and that limit
    // must be reached within these 8192 bytes.
    std::vector<char> block(8192, 'a');  // a text that never ends within the host's limit
    fake::Records records;
    records.widget.name = block.data();
    standin::Host host;
    fake::gRecords = &records;
    host.RunEntry(&fake::FakePluginMain);
    // Asserted first, because the next line reads finding 0.
    ASSERT_FALSE(host.Findings().empty());
    EXPECT_NE(host.Findings()[0].message.find("terminating zero"), std::string::npos) << host.Findings()[0].ToString();
}

TEST(HostOptionsTest, MissingServicesAnswerNoneAndAreStillLogged) {
    fake::Records records;
    fake::gRecords = &records;
    standin::HostOptions options;
    options.hasVersionService = false;
    // Without this service the plugin has no way to announce its level, so LevelAnnounced stays
    // false, yet the three registrations still go through.
    options.missingServices = {"RegisterPluginVersion"};
    standin::Host host(options);
    host.RunEntry(&fake::FakePluginMain);
    EXPECT_FALSE(host.LevelAnnounced());
    // The list is compared whole, so order counts too. RegisterPluginVersion appears although the
    // host answered none for it, and PluginRegisterClass appears once although two classes are
    // registered.
    const std::vector<std::string> expected = {"REALGetRBVersion", "RegisterPluginVersion", "PluginRegisterClass",
                                               "PluginRegisterModule"};
    EXPECT_EQ(host.RequestedNames(), expected);
    EXPECT_EQ(host.Registrations().size(), 3u);
}

}  // namespace
