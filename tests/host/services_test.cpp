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
    // All services are looked up before any is called, so the zero checked below proves that
    // look-ups do not count as calls.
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
    // The string now has two references, one from build and one from this lock. Two of the unlocks
    // below use them up, and the third becomes the single over-release checked at the end.
    lock(s);
    unlock(s);
    unlock(s);
    unlock(s);  // one too many
    // Spacing and case differ from the spelling used in the table below, yet both must lead to the
    // same member.
    auto lenB = reinterpret_cast<int64_t (*)(void*)>(loadGlobal(nullptr, "LenB( s as string ) as integer"));
    ASSERT_NE(lenB, nullptr);
    // No reference to s is left by now, and the host is still expected to answer its length. With
    // the null call after it, that makes two calls of LenB.
    EXPECT_EQ(lenB(s), 3);
    EXPECT_EQ(lenB(nullptr), 0);
    void* block = newInstance("MemoryBlock");
    // Lower case and another parameter name still find the member that the table calls
    // Constructor(bytes as Integer).
    auto construct = reinterpret_cast<void (*)(void*, int64_t)>(load(block, "constructor(size as integer)"));
    ASSERT_NE(construct, nullptr);
    construct(block, 4);
    unlockObject(block);

    // Rows may overlap: the two LenB spellings and the two constructor names each ask about the
    // same calls, so the column does not add up to the total.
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
    // The sum runs over the host's own entries, where each member has one key: 1 + 1 + 3 for
    // strings, 1 + 2 for LenB and its look-up, 1 + 1 + 1 + 1 for the block, 12 in all.
    for (const auto& entry : host.CallCounts()) total += entry.second;
    EXPECT_EQ(total, 12);
    EXPECT_EQ(host.TotalCallCount(), 12);
    EXPECT_EQ(host.CallCounts().count("lenb(text As String) As Integer"), 0u) << "counted once, under the key";

    // Counts and ledger events go, but the ledger's balance must survive, or an error made before
    // the clearing would be lost.
    host.ClearLogs();
    EXPECT_EQ(host.TotalCallCount(), 0);
    EXPECT_EQ(host.CallCount("REALUnlockString"), 0);
    EXPECT_TRUE(host.LedgerEvents().empty());
    // clearing the logs keeps the ledger
    EXPECT_EQ(host.Ledger().overReleases.size(), 1u);
}

}  // namespace

namespace {

// Each creating service refuses the one creation failCreationAt names, and
// only that one; every service counts toward it.
TEST(HostServices, TheNamedCreationIsRefused) {
    using Make = void* (*)(standin::Host&);
    const struct {
        const char* name;
        // Called three times per case with the same host, so it must ask for exactly one counted
        // creation each time. The host is passed in for the one case that needs a source string.
        Make make;
    } cases[] = {
        {"REALBuildString", [](standin::Host&) {
             return fake::Service<void* (*)(const char*, int32_t)>("REALBuildString")("ab", 2);
         }},
        {"REALBuildStringWithEncoding", [](standin::Host&) {
             return fake::Service<void* (*)(const char*, int32_t, uint32_t)>("REALBuildStringWithEncoding")(
                 "ab", 2, standin::kEncodingUTF8);
         }},
        {"REALConvertString", [](standin::Host& host) {
             // The source string is made by the host itself. The test expects just three creations
             // and a clean ledger without releasing it, so it must count neither as a creation nor
             // as something the plugin holds.
             return fake::Service<void* (*)(void*, uint32_t)>("REALConvertString")(
                 host.NewString("ab", standin::kEncodingUTF8).handle, standin::kEncodingUTF16);
         }},
        {"PluginNewInstance", [](standin::Host&) {
             return fake::Service<void* (*)(const char*)>("PluginNewInstance")("RuntimeException");
         }},
        {"RuntimeArrayCreateSingleDimBoundedArray", [](standin::Host&) {
             return fake::Service<void* (*)(int32_t, int64_t)>("RuntimeArrayCreateSingleDimBoundedArray")(11, 2);
         }},
        {"PtrToMemoryBlock", [](standin::Host&) {
             // Static, because the block only stands for this address and lives on after the
             // function has returned.
             static const char kBytes[2] = {1, 2};
             return fake::Service<void* (*)(const void*)>("PtrToMemoryBlock")(kBytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options;
        // Counting starts at 1, so the first call succeeds, the second is refused and the third
        // succeeds again. Each case has its own host and therefore its own count.
        options.failCreationAt = 2;
        standin::Host host(options);
        fake::gResolver = standin::Host::Resolver();
        void* first = c.make(host);
        void* second = c.make(host);
        void* third = c.make(host);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        // The refused creation is counted as well: three were asked for, two were made.
        EXPECT_EQ(host.CreationsAsked(), 3);
        // The unlock service is chosen from the case's name. A new row that makes strings needs
        // String in its name, and one that makes objects must not have it.
        const bool isString = std::string(c.name).find("String") != std::string::npos;
        for (void* made : {first, third})
            fake::Service<void (*)(void*)>(isString ? "REALUnlockString" : "REALUnlockObject")(made);
        EXPECT_TRUE(host.Ledger().Clean()) << host.Ledger().Describe();
    }
}

}  // namespace
