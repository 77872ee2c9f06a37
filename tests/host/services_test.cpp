// services_test.cpp - the host's service table: every call counted by name, host members
// under their keys, and the resolver's look-ups apart from the calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using VoidFn = void (*)(void*);

TEST(HostServices, EveryCallIsCountedByName) {
    standin::HostOptions options;
    options.missingServices = {"REALGetStringEncoding"};
    standin::Host host(options);
    fake::gResolver = standin::Host::Resolver();
    auto build = fake::Service<void* (*)(const char*, int32_t, uint32_t)>("REALBuildStringWithEncoding");
    auto lock = fake::Service<VoidFn>("REALLockString");
    auto unlock = fake::Service<VoidFn>("REALUnlockString");
    auto newInstance = fake::Service<void* (*)(const char*)>("PluginNewInstance");
    auto load = fake::Service<void* (*)(void*, const char*)>("REALLoadObjectMethod");
    auto loadGlobal = fake::Service<void* (*)(const char*, const char*)>("REALLoadGlobalMethod");
    auto unlockObject = fake::Service<VoidFn>("REALUnlockObject");
    EXPECT_EQ(fake::Service<void*>("REALGetStringEncoding"), nullptr);
    EXPECT_EQ(host.TotalCallCount(), 0) << "asking for a name is no call";

    void* s = build("abc", 3, standin::kEncodingUTF8);
    lock(s);
    unlock(s);
    unlock(s);
    unlock(s);  // one too many
    auto lenB = reinterpret_cast<int64_t (*)(void*)>(loadGlobal(nullptr, "LenB( s as string ) as integer"));
    ASSERT_NE(lenB, nullptr);
    EXPECT_EQ(lenB(s), 3);
    EXPECT_EQ(lenB(nullptr), 0);
    void* block = newInstance("MemoryBlock");
    auto construct = reinterpret_cast<void (*)(void*, int64_t)>(load(block, "constructor(size as integer)"));
    ASSERT_NE(construct, nullptr);
    construct(block, 4);
    unlockObject(block);

    const struct { const char* name; int64_t count; } kCounts[] = {
        {"REALBuildStringWithEncoding", 1},
        {"REALLockString", 1},
        {"REALUnlockString", 3},
        {"REALLoadGlobalMethod", 1},
        {"LenB( s as string ) as integer", 2},
        {"lenb(text As String) As Integer", 2},  // any declaration of the same member
        {"PluginNewInstance", 1},
        {"REALLoadObjectMethod", 1},
        {"MemoryBlock.Constructor(bytes as Integer)", 1},
        {"MemoryBlock.Constructor", 1},  // a bare name: every member of that name
        {"REALUnlockObject", 1},
        {"REALGetStringEncoding", 0},  // missing: never called
        {"StringGetCString", 0},
    };
    int64_t total = 0;
    for (const auto& c : kCounts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.CallCount(c.name), c.count);
    }
    for (const auto& entry : host.CallCounts()) total += entry.second;
    EXPECT_EQ(total, 12);
    EXPECT_EQ(host.TotalCallCount(), 12);
    EXPECT_EQ(host.CallCounts().count("lenb(text As String) As Integer"), 0u) << "counted once, under the key";

    host.ClearLogs();
    EXPECT_EQ(host.TotalCallCount(), 0);
    EXPECT_EQ(host.CallCount("REALUnlockString"), 0);
    EXPECT_TRUE(host.LedgerEvents().empty());
    // clearing the logs keeps the ledger
    EXPECT_EQ(host.Ledger().overReleases.size(), 1u);
}

}  // namespace
