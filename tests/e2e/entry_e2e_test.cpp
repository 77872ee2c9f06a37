// entry_e2e_test.cpp - the built plugin file, loaded as the host loads it:
// the level it announces, what it registers on hosts of every version, the
// service names it asks for, and the "Debugging" switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "plugin_file.h"
#include "standin_host.h"

namespace vrx::e2e {
namespace {

using standin::Host;
using standin::HostOptions;
using standin::LoadedPlugin;
using standin::Registration;
using standin::Value;

class PluginFileTest : public ::testing::Test {
protected:
    // A fresh copy of the plugin loaded into a host that plays `options`.
    void Start(const HostOptions& options) {
        // A test may call Start several times, so a previous pair can still be held here. The
        // plugin goes first, so it never outlives the host it was run with.
        plugin_.reset();
        host_.reset();
        host_ = std::make_unique<Host>(options);
        std::string error;
        plugin_ = LoadedPlugin::Load(PluginFilePath(), &error);
        // A failed ASSERT returns from Start only: it keeps RunMain off a null plugin, while the
        // calling test body goes on.
        ASSERT_NE(plugin_, nullptr) << error;
        plugin_->RunMain(*host_);
    }

    // Leaves every option but the version at its HostOptions default.
    void Start(double version) {
        HostOptions options;
        options.version = version;
        Start(options);
    }

    void TearDown() override {
        // The host is null if the test ended before making one. Only the last host is looked at,
        // since each Start replaces the one before.
        if (host_ != nullptr) {
            EXPECT_TRUE(host_->Ledger().Clean()) << host_->Ledger().Describe();
            // ADD_FAILURE is not fatal, so each finding is reported and the resets below still
            // run.
            for (const auto& finding : host_->Findings()) ADD_FAILURE() << finding.ToString();
        }
        plugin_.reset();
        host_.reset();
    }

    std::unique_ptr<Host> host_;
    // Members are destroyed in reverse order of declaration, so declaring the plugin after the
    // host keeps the same order as the explicit resets.
    std::unique_ptr<LoadedPlugin> plugin_;
};

// --- the version table -----------------------------------------------------------

struct VersionCase {
    const char* name;
    double version;
    bool hasVersionService;
    // Expected twice over: as the announced level and as the version carried by each registration.
    int32_t level;
    bool modules;         // extensions arrive as modules of global methods
    bool desktopControl;  // the DesktopControl extension is registered
};

// Rows sit on both sides of each change: 2011.9 gives level 9 and 2012.0 gives 10, 2012.99 gives
// 10 and 2013.0 gives 11, then 2013.03 gives 12 and 2013.04 gives 13. Modules start at 2013.0 and
// end before 3000.0, where class extensions return with the level still 13. DesktopControl joins
// at 2021.03.
const VersionCase kVersionCases[] = {
    {"v0_0", 0.0, true, 9, false, false},
    {"v2010_0", 2010.0, true, 9, false, false},
    {"v2010_029", 2010.029, true, 9, false, false},
    {"v2011_9", 2011.9, true, 9, false, false},
    {"v2012_0", 2012.0, true, 10, false, false},
    {"v2012_99", 2012.99, true, 10, false, false},
    {"v2013_0", 2013.0, true, 11, true, false},
    {"v2013_03", 2013.03, true, 12, true, false},
    {"v2013_039", 2013.039, true, 12, true, false},
    {"v2013_04", 2013.04, true, 13, true, false},
    {"v2019_04", 2019.04, true, 13, true, false},
    {"v2020_02", 2020.02, true, 13, true, false},
    {"v2021_02", 2021.02, true, 13, true, false},
    {"v2021_03", 2021.03, true, 13, true, true},
    {"v2999_9", 2999.9, true, 13, true, true},
    {"v3000_0", 3000.0, true, 13, false, true},
    // without "REALGetRBVersion" the plugin runs as for the lowest host
    {"no_version_service", 2024.01, false, 9, false, false},
};

TEST_F(PluginFileTest, RegistersWhatEachHostVersionExpects) {
    // An ASSERT that fails in the body ends the whole test, so later rows are then not run; the
    // trace names the row that stopped it.
    for (const auto& c : kVersionCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.version = c.version;
        options.hasVersionService = c.hasVersionService;
        Start(options);

        EXPECT_TRUE(host_->LevelAnnounced());
        EXPECT_EQ(host_->AnnouncedLevel(), c.level);

        // The order counts, because entry i is compared with registration i further down.
        std::vector<std::string> extended = {"Control"};
        if (c.desktopControl) extended.push_back("DesktopControl");

        // the extensions first, then the classes, super classes before subclasses
        const auto& registrations = host_->Registrations();
        // One or two extensions plus three classes, so 4 registrations at 2019.04 and 5 at
        // 2021.03. It is an ASSERT because the loops below index by these counts.
        ASSERT_EQ(registrations.size(), extended.size() + 3);
        const char* const classes[] = {"CATransactionVRX", "CALayerVRX", "CATextLayerVRX"};
        for (size_t i = 0; i < 3; ++i) {
            // The classes follow the extensions: with two extensions, the first class is at index
            // 2.
            const Registration& r = registrations[extended.size() + i];
            EXPECT_EQ(r.kind, Registration::Kind::Class);
            EXPECT_EQ(r.name, classes[i]);
            EXPECT_EQ(r.version, c.level);
        }
        for (size_t i = 0; i < extended.size(); ++i) {
            SCOPED_TRACE(extended[i]);
            const Registration& r = registrations[i];
            EXPECT_TRUE(r.readable);
            EXPECT_EQ(r.version, c.level);
            // The same method arrives in one of two shapes, and the row says which. The kind is
            // asserted first in both branches, as the lookup after it depends on it.
            if (c.modules) {
                ASSERT_EQ(r.kind, Registration::Kind::Module);
                const auto* module = host_->FindModule(extended[i] + "DudaDereroverExtensionVRX");
                ASSERT_NE(module, nullptr);
                EXPECT_EQ(module->flags, 4u);
                ASSERT_EQ(module->methods.size(), 1u);
                // A global method has no object of its own, so the control is an explicit
                // "extends" parameter here; the class extension below declares none.
                EXPECT_EQ(module->methods[0].declarationText,
                          "CALayerVRX(extends ref as " + extended[i] + ") as CALayerVRX");
                EXPECT_EQ(module->methods[0].flags, 528u);
                // The switch is a property of the module, so it is checked in this branch only.
                ASSERT_EQ(module->properties.size(), 1u);
                EXPECT_EQ(module->properties[0].name, "Debugging");
                EXPECT_EQ(module->properties[0].type, "Boolean");
                EXPECT_EQ(module->properties[0].flags, 38u);
                EXPECT_TRUE(module->properties[0].Hidden());
            } else {
                ASSERT_EQ(r.kind, Registration::Kind::ClassExtension);
                const auto extensions = host_->FindExtensions(extended[i]);
                ASSERT_EQ(extensions.size(), 1u);
                EXPECT_EQ(extensions[0]->flags, 512u);
                ASSERT_EQ(extensions[0]->methods.size(), 1u);
                EXPECT_EQ(extensions[0]->methods[0].declarationText, "CALayerVRX as CALayerVRX");
                EXPECT_EQ(extensions[0]->methods[0].flags, 512u);
            }
        }
        // Checked on each pass, before the next Start discards this host and its ledger.
        EXPECT_TRUE(host_->Ledger().Clean()) << host_->Ledger().Describe();
    }
}

TEST_F(PluginFileTest, WithoutResolverNothingHappens) {
    host_ = std::make_unique<Host>(HostOptions());
    std::string error;
    plugin_ = LoadedPlugin::Load(PluginFilePath(), &error);
    ASSERT_NE(plugin_, nullptr) << error;
    // Calls the entry point directly, with null where RunMain would supply the host's resolver.
    // The call has to return without using it.
    reinterpret_cast<standin::PluginMainFn>(plugin_->EntryPoint())(nullptr);
    EXPECT_TRUE(host_->RequestedNames().empty());
    EXPECT_FALSE(host_->LevelAnnounced());
    EXPECT_TRUE(host_->Registrations().empty());
}

TEST_F(PluginFileTest, HostWithoutVersionAnnouncementStillRegisters) {
    HostOptions options;
    options.version = 2021.03;
    options.missingServices = {"RegisterPluginVersion"};
    Start(options);
    EXPECT_FALSE(host_->LevelAnnounced());
    ASSERT_EQ(host_->Modules().size(), 2u);
    EXPECT_EQ(host_->Modules()[0].name, "ControlDudaDereroverExtensionVRX");
    EXPECT_EQ(host_->Modules()[1].name, "DesktopControlDudaDereroverExtensionVRX");
    // The registrations still carry level 13, so the level follows from the host version and does
    // not depend on the announcement.
    EXPECT_EQ(host_->Modules()[0].version, 13);
}

// --- the resolver log -----------------------------------------------------------

TEST_F(PluginFileTest, AsksOnlyForWhatItUsesAndOnlyOnce) {
    Start(2021.03);
    // two modules, but the registration service is asked for once
    const std::vector<std::string> expected = {"REALGetRBVersion", "RegisterPluginVersion",
                                               "PluginRegisterModule", "PluginRegisterClass"};
    // The whole list is compared, so order counts too: the version is asked for before anything is
    // announced or registered. The three classes also share one request.
    EXPECT_EQ(host_->RequestedNames(), expected);
}

TEST_F(PluginFileTest, AsksAgainForAMissingService) {
    HostOptions options;
    options.version = 3000.0;
    options.missingServices = {"PluginRegisterClassExtension"};
    Start(options);
    const auto& names = host_->RequestedNames();
    // At 3000.0 Control and DesktopControl each need a class extension. A failed lookup is not
    // remembered, so each asks anew, giving 2; a service that was found is asked for once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "PluginRegisterClassExtension"), 2);
    // the classes still arrive
    ASSERT_EQ(host_->Registrations().size(), 3u);
    for (const auto& r : host_->Registrations()) EXPECT_EQ(r.kind, Registration::Kind::Class);
}

// --- running members -----------------------------------------------------------

TEST_F(PluginFileTest, ExtensionMethodAnswersNil) {
    // One version for each shape: modules at 2021.03, class extensions at 3000.0. Both have
    // DesktopControl.
    for (double version : {2021.03, 3000.0}) {
        SCOPED_TRACE(version);
        Start(version);
        for (const char* hostClass : {"Control", "DesktopControl"}) {
            SCOPED_TRACE(hostClass);
            Value control = host_->NewInstance(hostClass);
            ASSERT_EQ(control.kind, Value::Kind::Object);
            standin::CallResult call;
            if (version < 3000.0) {
                const auto* module = host_->FindModule(std::string(hostClass) + "DudaDereroverExtensionVRX");
                ASSERT_NE(module, nullptr);
                // The control travels as the first argument here, matching the "extends"
                // parameter; in the other branch it is the object called on and the argument list
                // is empty.
                call = host_->CallModuleMethod(*module, "CALayerVRX", {control});
            } else {
                const auto extensions = host_->FindExtensions(hostClass);
                ASSERT_EQ(extensions.size(), 1u);
                call = host_->CallExtensionMethod(control, *extensions[0], extensions[0]->methods[0], {});
            }
            // Checked apart from the result, so that a Nil counts as an answer only when the call
            // took place.
            EXPECT_TRUE(call.called) << call.error;
            EXPECT_EQ(call.result.kind, Value::Kind::Nil);
            EXPECT_TRUE(call.exceptions.empty());
            EXPECT_TRUE(call.debugLines.empty());
            // Gives the instance back while its host still exists, as the next Start destroys that
            // host.
            host_->Release(control);
        }
    }
}

TEST_F(PluginFileTest, DebuggingSwitchWritesItsLine) {
    // This version lies in the module range, and the switch is reached through modules.
    Start(2024.01);
    const auto* module = host_->FindModule("ControlDudaDereroverExtensionVRX");
    ASSERT_NE(module, nullptr);
    const std::vector<std::string> enabled = {"VRX Debug: VRX debug logging enabled."};

    // Read before any write, to see the switch off in a newly loaded plugin.
    auto read = host_->GetModuleProperty(*module, "Debugging");
    ASSERT_TRUE(read.called) << read.error;
    EXPECT_EQ(read.result.kind, Value::Kind::Boolean);
    EXPECT_FALSE(read.result.boolean);

    auto on = host_->SetModuleProperty(*module, "Debugging", Value::Bool(true));
    ASSERT_TRUE(on.called) << on.error;
    EXPECT_EQ(on.debugLines, enabled);
    EXPECT_TRUE(host_->GetModuleProperty(*module, "Debugging").result.boolean);

    // again: the same line again
    EXPECT_EQ(host_->SetModuleProperty(*module, "Debugging", Value::Bool(true)).debugLines, enabled);

    auto off = host_->SetModuleProperty(*module, "Debugging", Value::Bool(false));
    EXPECT_TRUE(off.debugLines.empty());
    EXPECT_FALSE(host_->GetModuleProperty(*module, "Debugging").result.boolean);

    // both modules carry the same switch
    const auto* desktop = host_->FindModule("DesktopControlDudaDereroverExtensionVRX");
    ASSERT_NE(desktop, nullptr);
    // Set through one module and read through the other, which shows a single shared state behind
    // both.
    host_->SetModuleProperty(*desktop, "Debugging", Value::Bool(true));
    EXPECT_TRUE(host_->GetModuleProperty(*module, "Debugging").result.boolean);
    host_->SetModuleProperty(*desktop, "Debugging", Value::Bool(false));
}

}  // namespace
}  // namespace vrx::e2e
