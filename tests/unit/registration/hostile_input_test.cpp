// hostile_input_test.cpp - hosts and records that no well-behaved peer would
// hand over, each with what it gets: a clear line or the usual answer, never
// a crash, a hang or a leak (the sanitizer build checks the last).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/plugin.h"
#include "core/records.h"
#include "diagnostics/debug_log.h"
#include "registration/pipeline.h"
#include "standin_host.h"
#include "text/string_builders.h"
#include "unit/core/fake_host.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;
using test::FakeHost;
using test::RegisteredRecords;

void* NothingAtAll(const char*) { return nullptr; }

void Nothing() {}
void* const kFunction = reinterpret_cast<void*>(&Nothing);

// --- hosts -------------------------------------------------------------------------

class HostileHostTest : public test::HostTest {};

TEST_F(HostileHostTest, VersionsNoHostReports) {
    // the level is one of the five, the registration runs, nothing is left
    // behind; a version that is no number compares below every threshold
    const struct {
        const char* name;
        double version;
        int32_t level;
        size_t registrations;
    } cases[] = {
        {"zero", 0.0, 9, 4},
        {"negative", -2024.01, 9, 4},
        {"nan", std::numeric_limits<double>::quiet_NaN(), 9, 4},
        {"infinite", std::numeric_limits<double>::infinity(), 13, 5},
        {"minus_infinite", -std::numeric_limits<double>::infinity(), 9, 4},
        {"huge", 1e300, 13, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options;
        options.version = c.version;
        StartHost(options);
        REALPluginMain(reinterpret_cast<HostResolverFn>(standin::Host::Resolver()));
        EXPECT_EQ(GetHostApiLevel(), c.level);
        EXPECT_EQ(host_->Registrations().size(), c.registrations);
        // a host below version 0 has no "Control" class for the extension to
        // extend: its one finding says so, and every other record reads
        const bool noControl = c.version < 0.0;
        for (const auto& r : host_->Registrations()) EXPECT_EQ(r.readable, !(noControl && r.name == "Control")) << r.name;
        EXPECT_EQ(host_->Findings().size(), noControl ? 1u : 0u);
        host_->ClearLogs();
    }
}

TEST_F(HostileHostTest, AResolverThatAnswersNothing) {
    REALPluginMain(&NothingAtAll);
    EXPECT_EQ(GetHostVersion(), 0.0);
    EXPECT_EQ(GetHostApiLevel(), 9);
    // every service then gives its neutral answer
    EXPECT_EQ(REALBuildUnicodeString("abc", 3, kEncodingUTF8), nullptr);
    EXPECT_EQ(BuildFromText("abc", kEncodingASCII), nullptr);
    EXPECT_EQ(PluginNewInstance("MemoryBlock"), nullptr);
    SetDebugging(true);
    SetDebugging(false);
}

TEST_F(HostileHostTest, StringsOfNoBytesAndOfTheLargestCount) {
    StartHost(2024.01);
    // no bytes: none, and the host is not asked
    EXPECT_EQ(REALBuildUnicodeString("", 0, kEncodingUTF8), nullptr);
    EXPECT_TRUE(host_->StringCalls().empty());
    // 2^31 - 1 bytes reach the host as one count, which it may refuse
    // without a byte being read; one more is refused here
    standin::HostOptions options;
    options.version = 2024.01;
    options.maxStringBytes = 16;
    StartHost(options);
    static const char kByte = 'x';
    EXPECT_EQ(REALBuildUnicodeString(&kByte, 0x7FFFFFFF, kEncodingUTF8), nullptr);
    ASSERT_EQ(host_->StringCalls().size(), 1u);
    EXPECT_EQ(host_->StringCalls()[0].count, 0x7FFFFFFF);
    EXPECT_EQ(REALBuildUnicodeString(&kByte, int64_t{0x7FFFFFFF} + 1, kEncodingUTF8), nullptr);
    EXPECT_EQ(host_->StringCalls().size(), 1u);
}

// --- records -------------------------------------------------------------------------

class HostileRecordTest : public ::testing::Test {
protected:
    void SetUpHost(double version) {
        test::ResetLibraryState();
        test::ResetFakeHost(version);
        SetHostResolver(&test::FakeResolver);
        SetHostVersionForTesting(version);
        SetPluginIdentity("DudaDererover", "test");
    }
    void SetUp() override { SetUpHost(2021.03); }
    void TearDown() override {
        SetDebugging(false);
        test::ResetLibraryState();
    }
};

TEST_F(HostileRecordTest, LongDeclarationsAreRewrittenWhole) {
    for (size_t length : {size_t{999}, size_t{1000}, size_t{10000}}) {
        SCOPED_TRACE(length);
        SetUpHost(2021.03);
        const std::string declaration = std::string(length - 11, 'F') + " as Integer";
        MethodDefinition methods[] = {{kFunction, nullptr, declaration.c_str(), 512, 0, 0, nullptr}};
        ClassExtensionDefinition x = {};
        x.name = "Control";
        x.methods = methods;
        x.methodCount = 1;
        RegisterClassExtension(x);
        const auto modules = RegisteredRecords("PluginRegisterModule");
        ASSERT_EQ(modules.size(), 1u);
        const auto& module = *static_cast<ModuleDefinition*>(modules[0]);
        ASSERT_EQ(module.methodCount, 1);
        EXPECT_EQ(std::string(module.methods[0].declaration),
                  std::string(length - 11, 'F') + "(extends ref as Control) as Integer");
    }
}

TEST_F(HostileRecordTest, ControlsWithTooFewEvents) {
    // flag 0x1000 drops the first five events; with fewer there are none left
    EventDefinition events[5] = {};
    const char* names[5] = {"A", "B", "C", "D", "E"};
    for (int i = 0; i < 5; ++i) events[i].declaration = names[i];
    for (int64_t count = 0; count <= 5; ++count) {
        SCOPED_TRACE(count);
        SetUpHost(2021.03);
        ControlDefinition control = {};
        control.flags = 0x1000;
        control.events = events;
        control.eventCount = count;
        const auto lines = CaptureDebuggerOutput([&] { RegisterControl(control); });
        EXPECT_EQ(control.eventCount, 0);
        if (count < 5) {
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "VRX Debug: Error: control flag 0x1000 needs at least five events; registering it "
                                 "without events!"});
            EXPECT_EQ(control.events, nullptr);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(RegisteredRecords("PluginRegisterControl").size(), 1u);
    }
}

TEST_F(HostileRecordTest, TablesOfNoneWithCounts) {
    // a table of none is never read, whatever its count says
    for (int64_t count : {int64_t{3}, int64_t{-1}, int64_t{1} << 31}) {
        SCOPED_TRACE(count);
        SetUpHost(2021.03);
        ClassDefinition definition = {};
        definition.name = "Hostile";
        definition.methodCount = count;
        definition.propertyCount = count;
        definition.sharedMethodCount = count;
        definition.sharedPropertyCount = count;
        definition.constantCount = count;
        const auto lines = CaptureDebuggerOutput([&] { RegisterClass(definition); });
        EXPECT_EQ(RegisteredRecords("PluginRegisterClass").size(), 1u);
        // a count of none's table is named, once per table
        for (const auto& line : lines) EXPECT_NE(line.find("is nil while count is not zero"), std::string::npos) << line;

        SetUpHost(2021.03);
        RegisterGlobalMethods(nullptr, count);
        EXPECT_TRUE(RegisteredRecords("PluginRegisterModule").empty());
    }
}

TEST_F(HostileRecordTest, NegativeCountsWithTablesReadNothing) {
    MethodDefinition methods[] = {{kFunction, nullptr, "Foo as Integer", 0, 0, 0, nullptr}};
    ClassDefinition definition = {};
    definition.name = "Hostile";
    definition.methods = methods;
    definition.methodCount = -1;
    RegisterClass(definition);
    EXPECT_EQ(methods[0].flags, 0u);  // nothing was adapted
    ClassExtensionDefinition x = {};
    x.name = "Control";
    x.methods = methods;
    x.methodCount = -1;
    RegisterClassExtension(x);
    EXPECT_TRUE(RegisteredRecords("PluginRegisterModule").empty());
}

}  // namespace
}  // namespace vrx
