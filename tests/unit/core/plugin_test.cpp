// plugin_test.cpp - REALPluginMain linked in: version, level, identity and the
// registration sequence, against the unit tests' fake host.
#include "core/plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "unit/core/fake_host.h"
#include "core/host_services.h"
#include "core/records.h"
#include "platform/platform.h"
#include "unit/test_support.h"

namespace vrx {
namespace {

using test::FakeHost;

// The library keeps its version, level and identity in global state, so it is reset before each
// test and again afterwards, for tests of other fixtures in the same program.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetLibraryState();
        test::ResetFakeHost();
    }
    void TearDown() override { test::ResetLibraryState(); }
};

// The cases sit on both sides of each threshold: 2013.039 is still level 12 and 2013.04 is 13.
// Above that the level stays at 13, even for version 3000.
TEST_F(PluginTest, LevelFollowsTheVersionThresholds) {
    const struct {
        double version;
        int32_t level;
    } cases[] = {{0.0, 9},      {2011.9, 9},    {2012.0, 10},   {2012.99, 10}, {2013.0, 11},
                 {2013.03, 12}, {2013.039, 12}, {2013.04, 13}, {2024.01, 13}, {3000.0, 13}};
    for (const auto& c : cases) {
        // Each pass needs a new start, because the entry point leaves its results in global state.
        test::ResetLibraryState();
        test::ResetFakeHost(c.version);
        REALPluginMain(&test::FakeResolver);
        EXPECT_EQ(GetHostVersion(), c.version);
        EXPECT_EQ(GetHostApiLevel(), c.level) << c.version;
        EXPECT_EQ(FakeHost().announcedLevel, c.level) << c.version;
    }
}

// The level is 15 until the entry point runs. PluginName gives an empty string, not null, while
// the identity's own name is still null.
TEST_F(PluginTest, StateBeforeTheEntryPoint) {
    EXPECT_EQ(GetHostVersion(), 0.0);
    EXPECT_EQ(GetHostApiLevel(), 15);
    EXPECT_EQ(GetPluginIdentity().name, nullptr);
    EXPECT_STREQ(PluginName(), "");
}

// Without a resolver the level still drops from 15 to 9, but no service is looked up and no
// identity is set.
TEST_F(PluginTest, NoResolverAnnouncesAndRegistersNothing) {
    REALPluginMain(nullptr);
    EXPECT_EQ(GetHostApiLevel(), 9);
    EXPECT_EQ(GetHostResolver(), nullptr);
    EXPECT_TRUE(FakeHost().asked.empty());
    EXPECT_EQ(GetPluginIdentity().name, nullptr);
}

// A missing version service counts as version 0.0, hence level 9, and registration goes ahead all
// the same.
TEST_F(PluginTest, NoVersionServiceRunsAsTheLowestHost) {
    FakeHost().hasVersionService = false;
    REALPluginMain(&test::FakeResolver);
    EXPECT_EQ(GetHostVersion(), 0.0);
    EXPECT_EQ(FakeHost().announcedLevel, 9);
    EXPECT_EQ(test::RegisteredRecords("PluginRegisterClassExtension").size(), 1u);
}

TEST_F(PluginTest, RefreshKeepsTheVersionWithoutAnswer) {
    test::ResetFakeHost(2013.03);
    REALPluginMain(&test::FakeResolver);
    // The host's version changes after loading: 2013.03 gave level 12, and the refresh moves the
    // level to 13 while the announced one stays 12.
    FakeHost().version = 2013.04;
    RefreshHostVersion();
    EXPECT_EQ(GetHostVersion(), 2013.04);
    EXPECT_EQ(GetHostApiLevel(), 13);
    EXPECT_EQ(FakeHost().announcedLevel, 12);  // refreshing announces nothing

    FakeHost().hasVersionService = false;
    RefreshHostVersion();
    EXPECT_EQ(GetHostVersion(), 2013.04);

    SetHostResolver(nullptr);
    RefreshHostVersion();
    EXPECT_EQ(GetHostVersion(), 2013.04);
    EXPECT_EQ(GetHostApiLevel(), 13);
}

// Nothing guards against a second call: two module records per call make four.
TEST_F(PluginTest, SecondCallRepeatsEveryRegistration) {
    test::ResetFakeHost(2021.03);
    REALPluginMain(&test::FakeResolver);
    REALPluginMain(&test::FakeResolver);
    EXPECT_EQ(test::RegisteredRecords("PluginRegisterModule").size(), 4u);
}

TEST_F(PluginTest, IdentityAndStartThread) {
    REALPluginMain(&test::FakeResolver);
    const PluginIdentity& identity = GetPluginIdentity();
    EXPECT_STREQ(identity.name, "DudaDererover");
    EXPECT_STREQ(PluginName(), "DudaDererover");
    const uint64_t mainThread = platform::CurrentThreadId();
    EXPECT_EQ(identity.startThread, mainThread);

    uint64_t otherThread = 0;
    // Joined before the comparison, so the value is complete. The identity is held by reference,
    // so it shows the new thread without being fetched again.
    std::thread([&] { otherThread = RecordStartThread(); }).join();
    EXPECT_NE(otherThread, mainThread);
    EXPECT_EQ(identity.startThread, otherThread);
}

TEST_F(PluginTest, LookupHostEntryPassesTheAnswerThrough) {
    SetHostResolver(&test::FakeResolver);
    EXPECT_NE(LookupHostEntry("REALGetRBVersion"), nullptr);
    EXPECT_EQ(LookupHostEntry("NoSuchService"), nullptr);
    // The failed lookup is listed too, and in call order.
    EXPECT_EQ(FakeHost().asked, (std::vector<std::string>{"REALGetRBVersion", "NoSuchService"}));
}

}  // namespace
}  // namespace vrx
