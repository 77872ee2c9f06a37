// capture_test.cpp - the plugin's debugger output, captured per step on this system.
#include <gtest/gtest.h>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

void Chatter(standin::ResolverFn) {
    for (int i = 0; i < 5000; ++i) fake::DebugLine("VRX Debug: a line long enough that five thousand of them overflow any pipe buffer");
}

#if defined(__SANITIZE_ADDRESS__)
// A plugin that writes a line and then reads freed memory: the sanitizer's
// report goes to standard error, which the host has pointed at its pipe.
void WriteThenFault(standin::ResolverFn) {
    fake::DebugLine("VRX Debug: before the fault");
    auto* freed = new int(7);
    delete freed;
    volatile int read = *freed;
    (void)read;
}
#endif

#ifdef _WIN32
// ASCII only: wine passes a wide print on as an 8-bit one in the ANSI code
// page, Windows raises the wide exception; either way it must arrive once.
void Wide(standin::ResolverFn) { OutputDebugStringW(L"VRX Debug: wide"); }
#endif

TEST(DebugCapture, LinesAreAttributedToTheirStep) {
    fake::ResetCounters();
    fake::Records records;
    fake::gRecords = &records;
    standin::HostOptions options;
    options.version = 2019.0;
    standin::Host host(options);
    host.RunEntry(&fake::FakePluginMain);
    standin::Value widget = host.NewInstance("FakeWidget");
    standin::CallResult say = host.CallMethod(widget, "Say", {});
    host.Release(widget);

    const std::vector<std::string> expected = {"VRX Debug: old host", "VRX Debug: registering", "VRX Debug: say"};
    EXPECT_EQ(host.DebugLines(), expected);
    ASSERT_EQ(host.DebugLog().size(), 3u);
    EXPECT_EQ(host.DebugLog()[0].step, "REALPluginMain");
    EXPECT_EQ(host.DebugLog()[2].step, "FakeWidget.Say");
    EXPECT_EQ(say.debugLines, std::vector<std::string>{"VRX Debug: say"});
}

TEST(DebugCapture, LargeOutputDoesNotBlock) {
    standin::Host host;
    host.RunEntry(&Chatter);
    ASSERT_EQ(host.DebugLines().size(), 5000u);
    EXPECT_EQ(host.DebugLines().back(), "VRX Debug: a line long enough that five thousand of them overflow any pipe buffer");
}

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer that ends the process during a step must not take its report,
// and what the plugin wrote before it, down with the pipe: both reach the
// host's own standard error.
TEST(DebugCaptureDeathTest, ASanitizerReportDuringAStepReachesStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            standin::Host host;
            host.RunEntry(&WriteThenFault);
        },
        "VRX Debug: before the fault(.|\n)*heap-use-after-free");
}
#endif

#ifdef _WIN32
TEST(DebugCapture, WideOutputArrivesOnce) {
    standin::Host host;
    host.RunEntry(&Wide);
    EXPECT_EQ(host.DebugLines(), std::vector<std::string>{"VRX Debug: wide"});
}
#endif

}  // namespace
