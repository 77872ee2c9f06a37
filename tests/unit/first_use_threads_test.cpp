// first_use_threads_test.cpp - many threads making the first use of the
// library's process-wide caches at once.
//
// The host calls a plugin on any of its threads, so every cache that fills
// on first use (service slots, the script resolver, the converters' choice
// of form, the memory-block members, the array layout test, the rebuild
// flag, the debug switch) may be filled by several threads at the same
// moment. Each case releases its threads together and then checks the
// result; the ThreadSanitizer build checks that none of it is a data race.
// The stand-in host serves one call at a time, as a host must appear to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "standin_host.h"
#include "text/string_builders.h"
#include "text/unicode.h"
#include "unit/host_fixture.h"
#include "values/arrays.h"
#include "values/memory_blocks.h"
#include "values/string_reader.h"

namespace vrx {
namespace {

constexpr int kThreads = 8;

// Runs `body(thread)` on kThreads threads released at the same moment.
void AllAtOnce(const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (auto& thread : threads) thread.join();
}

class FirstUseThreadsTest : public test::HostTest {
protected:
    void SetUp() override {
        test::HostTest::SetUp();
        StartHost(2024.01);
    }
};

TEST_F(FirstUseThreadsTest, ServiceWrappers) {
    ResetHostServiceTableForTesting();
    std::atomic<int> built{0};
    AllAtOnce([&](int) {
        HostString s = BuildFromText("abc", kEncodingUTF8);
        if (s != nullptr) {
            if (REALGetStringEncoding(s) == kEncodingUTF8) built.fetch_add(1);
            REALUnlockString(s);
        }
    });
    EXPECT_EQ(built.load(), kThreads);
}

TEST_F(FirstUseThreadsTest, ScriptResolver) {
    ResetHostServiceTableForTesting();
    HostObject block = AsObject(NewMemoryBlock(4));
    ASSERT_NE(block, nullptr);
    std::atomic<int> agreed{0};
    const int64_t expected = CountClassProperties(block);
    ResetHostServiceTableForTesting();
    AllAtOnce([&](int) {
        if (CountClassProperties(block) == expected) agreed.fetch_add(1);
    });
    EXPECT_EQ(agreed.load(), kThreads);
    REALUnlockObject(block);
}

TEST_F(FirstUseThreadsTest, ConvertersChooseTheirForm) {
    const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 and some ASCII to go with it";
    const auto count = static_cast<uint32_t>(text.size());
    std::vector<char16_t> expected(text.size() + 1);
    const uint32_t units = unicode_detail::UTF8ToUTF16On(unicode_detail::Path::kPlain,
                                                         reinterpret_cast<const uint8_t*>(text.data()), count,
                                                         expected.data());
    std::atomic<int> right{0};
    AllAtOnce([&](int) {
        std::vector<char16_t> out(text.size() + 1);
        const uint32_t n = UTF8ToUTF16(text.data(), count, out.data());
        if (n == units && std::equal(out.begin(), out.begin() + n + 1, expected.begin())) right.fetch_add(1);
    });
    EXPECT_EQ(right.load(), kThreads);
}

TEST_F(FirstUseThreadsTest, MemoryBlockMembers) {
    ResetMemoryBlockCachesForTesting();
    std::atomic<int> made{0};
    static const char kBytes[4] = {1, 2, 3, 4};
    AllAtOnce([&](int t) {
        HostMemoryBlock block = t % 2 == 0 ? NewMemoryBlock(16) : MemoryBlockFromPtr(kBytes);
        if (block != nullptr) {
            if (t % 2 == 0 ? MemoryBlockByteCount(block) >= 16 : MemoryBlockToPtr(block) == kBytes) made.fetch_add(1);
            REALUnlockObject(AsObject(block));
        }
    });
    EXPECT_EQ(made.load(), kThreads);
    // the two constructors are looked up once each; "Operator_Convert() As
    // Ptr" is looked up while it is not cached, by every thread that finds
    // it so
    const int64_t lookups = host_->CallCount("REALLoadObjectMethod");
    EXPECT_GE(lookups, 3);
    EXPECT_LE(lookups, 2 + kThreads / 2);
}

TEST_F(FirstUseThreadsTest, ArrayLayoutTest) {
    ResetArrayLayoutForTesting();
    HostArray array = NewArray(ArrayElementType::kInteger, 3);
    ASSERT_NE(array, nullptr);
    REALSetArrayValue(array, 2, int64_t{42});
    ResetArrayLayoutForTesting();
    std::atomic<int> read{0};
    AllAtOnce([&](int) {
        if (REALGetArrayInt(array, 2) == 42) read.fetch_add(1);
    });
    EXPECT_EQ(read.load(), kThreads);
    UnlockArray(array);
}

TEST_F(FirstUseThreadsTest, RebuildFlagAndDebugSwitch) {
    ResetTextRebuildFlagForTesting();
    // the strings are the test's, made before the threads start
    std::vector<HostString> strings;
    for (int t = 0; t < kThreads; ++t)
        strings.push_back(static_cast<HostString>(host_->NewString("A\xE9", standin::kEncodingUnspecified).handle));
    std::atomic<int> rebuilt{0};
    AllAtOnce([&](int t) {
        // text of no known encoding is rebuilt; meanwhile the switch flips
        if (t == 0) SetDebugging(true);
        if (t == 1) SetDebugging(false);
        (void)DebugLogEnabled();
        rbText text(strings[t]);
        if (text.Failed() && text.Encoding() != kEncodingUnspecified) rebuilt.fetch_add(1);
    });
    SetDebugging(false);
    EXPECT_EQ(rebuilt.load(), kThreads);
}

}  // namespace
}  // namespace vrx
