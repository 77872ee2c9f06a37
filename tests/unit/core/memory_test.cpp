// memory_test.cpp - the library's own blocks, byte routines and scope holders.
#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "unit/test_support.h"

namespace vrx {
namespace {

::testing::AssertionResult BytesAre(const void* block, const std::vector<unsigned char>& expected) {
    // The block must hold at least expected.size() bytes, since exactly that many are read. Bytes
    // beyond them go unseen, so callers check BlockSize on its own.
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (bytes[i] != expected[i]) {
            std::string shown;
            // "%02X " prints two digits and a space, so with the terminator it fills these four
            // bytes exactly: 0x0A becomes "0A ".
            char hex[4];
            for (size_t k = 0; k < expected.size(); ++k) {
                std::snprintf(hex, sizeof(hex), "%02X ", bytes[k]);
                shown += hex;
            }
            return ::testing::AssertionFailure() << "byte " << i << " differs; block: " << shown;
        }
    }
    return ::testing::AssertionSuccess();
}

// The failure hook outlives a single test, so every memory test runs under this fixture, which
// disarms it at the end. A countdown left armed by a test that stopped early would otherwise hit
// an allocation of the next one.
class MemoryTest : public ::testing::Test {
protected:
    // 0 means that no allocation is to fail; a positive n makes the n-th one from now fail.
    void TearDown() override { platform::FailAllocationAfterForTesting(0); }
};

// --- AllocZeroed ---------------------------------------------------------------

struct AllocCase {
    const char* name;
    int64_t bytes;
    // Whether a block is expected; false stands for a null result.
    bool block;
};

TEST_F(MemoryTest, AllocZeroedGivesZeroFilledBlocksOfPositiveSizesOnly) {
    // The refused sizes run from 0 down to the smallest int64_t and up to the largest, so a size
    // that is only cast to unsigned, or rounded up until it overflows, would show. 4097 is one
    // byte past 4 KiB.
    static const AllocCase kCases[] = {
        {"zero", 0, false},
        {"negative", -5, false},
        {"most_negative", std::numeric_limits<int64_t>::min(), false},
        {"beyond_any_memory", std::numeric_limits<int64_t>::max(), false},
        {"one", 1, true},
        {"sixteen", 16, true},
        {"page_and_one", 4097, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        void* block = AllocZeroed(c.bytes);
        EXPECT_EQ(block != nullptr, c.block);
        if (block == nullptr) continue;
        EXPECT_EQ(BlockSize(block), c.bytes);
        EXPECT_TRUE(BytesAre(block, std::vector<unsigned char>(static_cast<size_t>(c.bytes), 0)));
        // dirty it, so that a reused block would show up unzeroed below
        std::memset(block, 0xFF, static_cast<size_t>(c.bytes));
        // Asking for the same size straight after the free makes it likely that the dirtied memory
        // comes back, which is the case where zeroing could be missed.
        FreeBlock(block);
        block = AllocZeroed(c.bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(BytesAre(block, std::vector<unsigned char>(static_cast<size_t>(c.bytes), 0)));
        FreeBlock(block);
    }
}

TEST_F(MemoryTest, AllocZeroedGivesNoneWhenMemoryRunsOut) {
    // A countdown of 2 lets the first request through and fails the second. The hook is then
    // spent, so the third request gets a block again.
    platform::FailAllocationAfterForTesting(2);
    void* first = AllocZeroed(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(AllocZeroed(16), nullptr);
    void* third = AllocZeroed(16);
    EXPECT_NE(third, nullptr);
    FreeBlock(first);
    FreeBlock(third);
    // Freeing null is allowed and does nothing, so callers need no check of their own.
    FreeBlock(nullptr);
}

// --- AllocPrefixed --------------------------------------------------------------

using test::FirstNonZeroFrom;

// One use of a prefixed block: `written` bytes at its start, then either
// zeroed past them, or given back unfinished (noted, or not even that).
struct PrefixRound {
    int64_t size;
    // May not exceed size, because the test really writes this many bytes; 0 leaves the whole
    // block as the tail.
    int64_t written;
    // kZeroPast zeroes the tail and is checked, kNoteAndGiveBack only reports the written length
    // before the free, and kGiveBack frees a dirty block with no report at all.
    enum { kZeroPast, kNoteAndGiveBack, kGiveBack } end;
};

// Rounds one after the other, so that a block may lie where an earlier one
// lay, written further than it is now: every finished block is of its size
// and zero past what was written, small and large, growing and shrinking,
// after earlier users that wrote all, little, or gave back without a word.
TEST_F(MemoryTest, PrefixedBlocksAreZeroPastWhatWasWrittenWhateverCameBefore) {
    constexpr int64_t KiB = 1024, MiB = 1024 * 1024;
    // The order of the rows matters, as each row may inherit the memory of an earlier one. For
    // example, 256 bytes are filled and given back unreported, then 100 bytes are taken with 1
    // written: bytes 1 to 99 must read zero even if they still held the old fill.
    const PrefixRound kRounds[] = {
        {16, 5, PrefixRound::kZeroPast},
        {16, 16, PrefixRound::kZeroPast},
        // small blocks, which a thread's next request may get again
        {200, 200, PrefixRound::kZeroPast},
        {8, 3, PrefixRound::kZeroPast},
        {256, 256, PrefixRound::kGiveBack},
        {100, 1, PrefixRound::kZeroPast},
        {257, 257, PrefixRound::kZeroPast},
        {48, 0, PrefixRound::kZeroPast},
        {4 * KiB - 1, 100, PrefixRound::kZeroPast},
        {4 * KiB, 4 * KiB, PrefixRound::kZeroPast},
        {4 * KiB, 1, PrefixRound::kZeroPast},
        {64 * KiB + 3, 64 * KiB + 3, PrefixRound::kZeroPast},
        {64 * KiB + 3, 7, PrefixRound::kZeroPast},
        {2 * MiB + 16, 2 * MiB + 16, PrefixRound::kZeroPast},
        {2 * MiB + 16, 2 * MiB / 3, PrefixRound::kZeroPast},
        {1 * MiB + 16, 1 * MiB, PrefixRound::kGiveBack},
        {2 * MiB + 16, 10, PrefixRound::kZeroPast},
        {1 * MiB + 600 * KiB, 1 * MiB + 600 * KiB, PrefixRound::kZeroPast},
        {1 * MiB + 16, 0, PrefixRound::kZeroPast},
        {2 * MiB, 2 * MiB, PrefixRound::kNoteAndGiveBack},
        {2 * MiB, 1 * MiB, PrefixRound::kZeroPast},
        {4 * MiB + 16, 4 * MiB, PrefixRound::kZeroPast},
        {3 * MiB, 3, PrefixRound::kZeroPast},
    };
    // blocks held at once too, so that each is served apart from the others
    std::vector<void*> held;
    // Pass 0 frees each block at once, which invites reuse. Pass 1 keeps the blocks below 1 MiB
    // until the end, so those requests cannot be served from one another's memory, while the large
    // ones are still freed and reused.
    for (int pass = 0; pass < 2; ++pass) {
        for (const PrefixRound& round : kRounds) {
            SCOPED_TRACE(::testing::Message() << "pass " << pass << ", " << round.size << " bytes, "
                                              << round.written << " written");
            void* block = AllocPrefixed(round.size);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(BlockSize(block), round.size);
            // A non-zero fill, so that leftovers of one round can be told from zeroed bytes in a
            // later one.
            std::memset(block, 0xA5, static_cast<size_t>(round.written));
            if (round.end == PrefixRound::kZeroPast) {
                ZeroPastPrefix(block, round.written);
                // -1 means that no non-zero byte was found from written up to size. When the two
                // are equal the range is empty and the answer is -1 as well.
                EXPECT_EQ(FirstNonZeroFrom(block, round.written, round.size), -1);
                // Looks at the other side of the boundary: zeroing must not reach back into the
                // prefix. With nothing written, byte 0 belongs to the tail and has to be 0.
                EXPECT_EQ(static_cast<unsigned char*>(block)[0], round.written > 0 ? 0xA5 : 0);
            } else if (round.end == PrefixRound::kNoteAndGiveBack) {
                NotePrefixWritten(block, round.written);
            }
            // Only the smaller blocks are held, which keeps the memory in use at one time low.
            if (pass == 1 && round.size < MiB) {
                held.push_back(block);
            } else {
                FreeBlock(block);
            }
        }
    }
    for (void* block : held) FreeBlock(block);
    // an ordinary block of a size a prefixed one had is zero-filled all the same
    void* zeroed = AllocZeroed(2 * MiB + 16);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(FirstNonZeroFrom(zeroed, 0, 2 * MiB + 16), -1);
    FreeBlock(zeroed);
    // As with AllocZeroed, a size of zero or less gives no block, and the two prefix calls below
    // accept null, so a failed allocation can be passed on to them.
    EXPECT_EQ(AllocPrefixed(0), nullptr);
    EXPECT_EQ(AllocPrefixed(-8), nullptr);
    ZeroPastPrefix(nullptr, 4);
    NotePrefixWritten(nullptr, 4);
}

// Every tail length a short block's tail can have, around the widths of the
// stores that zero it: only the tail becomes zero, what was written stays.
TEST_F(MemoryTest, PrefixedBlocksZeroExactlyTheirTail) {
    for (int64_t size : {1, 3, 17, 48, 100, 256, 300}) {
        // The tail stops at the block's size or at 80, whichever is smaller: 3 bytes are tried
        // with tails 0 to 3, and 300 bytes with tails 0 to 80, that is with 220 to 300 bytes
        // written.
        for (int64_t tail = 0; tail <= size && tail <= 80; ++tail) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, tail of " << tail);
            const int64_t written = size - tail;
            auto* block = static_cast<unsigned char*>(AllocPrefixed(size));
            ASSERT_NE(block, nullptr);
            // The tail is filled too, so a zero found there can only have come from ZeroPastPrefix
            // and not from memory that happened to be clear.
            std::memset(block, 0xA5, static_cast<size_t>(size));
            ZeroPastPrefix(block, written);
            // Counts the leading bytes that kept the fill. A store reaching one byte too far
            // towards the front would leave this at written - 1.
            int64_t kept = 0;
            while (kept < written && block[kept] == 0xA5) ++kept;
            EXPECT_EQ(kept, written);
            EXPECT_EQ(FirstNonZeroFrom(block, written, size), -1);
            FreeBlock(block);
        }
    }
}

// Threads taking and giving back prefixed blocks at once each get a block of
// their own (what one writes, no other overwrites) zero past what it wrote.
TEST_F(MemoryTest, PrefixedBlocksServeThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // A mix of small and large sizes, so that the threads meet in whatever ways the allocator has
    // of serving them.
    const int64_t kSizes[] = {8 * 1024, 64 * 1024 + 16, 300 * 1024, 1024 * 1024 + 16, 48};
    // One entry for each thread, made before any thread starts. A thread touches only its own
    // entry, so no lock is needed, and the main thread turns the texts into test failures later.
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference and outlives them, as they are joined before the test
        // returns.
        threads.emplace_back([&, t] {
            // The marks are 0x10 to 0x13: different for each thread, and never zero, so they
            // cannot pass for a cleared tail.
            const auto mark = static_cast<unsigned char>(0x10 + t);
            for (int r = 0; r < kRounds && problems[t].empty(); ++r) {
                // Adding t shifts the threads against each other: in round 0 thread 0 asks for 8
                // KiB and thread 3 for 1 MiB + 16. As there are more sizes than threads, no two
                // use the same size in the same round number.
                const int64_t size = kSizes[(r + t) % std::size(kSizes)];
                // Writes one to five sixths of the block, so there is both a prefix and a tail in
                // every round: for 48 bytes, 8, 16, 24, 32 or 40.
                const int64_t written = (size * ((r % 5) + 1)) / 6;
                auto* block = static_cast<unsigned char*>(AllocPrefixed(size));
                if (block == nullptr) {
                    problems[t] = "no block";
                    break;
                }
                std::memset(block, mark, static_cast<size_t>(written));
                ZeroPastPrefix(block, written);
                // Gives the other threads a chance to run between the write and the checks, while
                // this block is still held. An overlapping block would most likely be written just
                // then.
                std::this_thread::yield();
                if (FirstNonZeroFrom(block, written, size) != -1) problems[t] = "not zero past what was written";
                // One byte in every 4096 is sampled, starting with the first, which keeps the
                // large blocks quick to check; the 48-byte block is judged by its first byte
                // alone.
                for (int64_t i = 0; i < written && problems[t].empty(); i += 4096) {
                    if (block[i] != mark) problems[t] = "written over by another";
                }
                FreeBlock(block);
            }
        });
    }
    // Joining comes before the results are read: it makes each thread's writes visible here, and
    // destroying a thread that was not joined would end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

// With the tally off, allocations go uncounted and the failure hook still
// fails the one it names; on again, every allocation counts.
TEST_F(MemoryTest, TallyOffCountsNothingAndFailsAllTheSame) {
    platform::CountAllocationsForTesting(false);
    // The count runs on across tests, so only differences from this reading mean anything.
    const uint64_t before = platform::AllocationsMadeForTesting();
    FreeBlock(AllocPrefixed(48));
    FreeBlock(AllocZeroed(48));
    // The countdown is shared by both kinds of block: the prefixed one uses up the first step and
    // the zeroed one fails on the second.
    platform::FailAllocationAfterForTesting(2);
    void* first = AllocPrefixed(48);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(AllocZeroed(48), nullptr);
    FreeBlock(first);
    EXPECT_EQ(platform::AllocationsMadeForTesting(), before);
    // Also puts the tally back for later tests, since the fixture resets only the failure hook.
    platform::CountAllocationsForTesting(true);
    FreeBlock(AllocPrefixed(48));
    FreeBlock(AllocPrefixed(8192));
    // One small and one large block were taken, and each must count once, wherever its memory came
    // from.
    EXPECT_EQ(platform::AllocationsMadeForTesting() - before, 2u);
}

// The failure hook reaches prefixed blocks of every size, also where a
// block given back before could serve the request.
TEST_F(MemoryTest, AllocPrefixedGivesNoneWhenMemoryRunsOut) {
    for (const int64_t size : {int64_t{64}, int64_t{8192}, int64_t{3} << 20}) {
        SCOPED_TRACE(size);
        // Taking a block and giving it back leaves memory that could serve the next request of
        // this size, so the armed failure must be honoured before any such reuse.
        FreeBlock(AllocPrefixed(size));
        platform::FailAllocationAfterForTesting(1);
        EXPECT_EQ(AllocPrefixed(size), nullptr);
        void* after = AllocPrefixed(size);
        ASSERT_NE(after, nullptr);
        // With 0 bytes written the whole block is the tail. The contents are checked only after
        // this call, because a prefixed block is not promised to be zero before it.
        ZeroPastPrefix(after, 0);
        EXPECT_EQ(FirstNonZeroFrom(after, 0, size), -1);
        FreeBlock(after);
    }
}

// --- ResizeZeroed --------------------------------------------------------------

struct ResizeCase {
    const char* name;
    int64_t oldSize;  // 0: no block
    int64_t newSize;
    bool failAllocation;
    // An empty list also means that the result must be null.
    std::vector<unsigned char> expected;  // the new block's bytes; empty: none expected
};

// ResizeZeroed takes over the old block in every case, including failure, so the test never
// touches or frees it after the call.
TEST_F(MemoryTest, ResizeZeroedKeepsThePrefixZeroesTheRestAndFreesTheOld) {
    // the old block holds 1, 2, 3, ...
    static const ResizeCase kCases[] = {
        {"shrink_10_to_4", 10, 4, false, {1, 2, 3, 4}},
        {"grow_4_to_8_tail_zero", 4, 8, false, {1, 2, 3, 4, 0, 0, 0, 0}},
        {"same_size", 3, 3, false, {1, 2, 3}},
        {"to_zero_frees", 10, 0, false, {}},
        {"negative_frees", 10, -1, false, {}},
        {"no_block_to_8_is_fresh", 0, 8, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no_block_to_0", 0, 0, false, {}},
        {"no_block_negative", 0, -3, false, {}},
        // the old block goes back also when no new one could be made
        {"new_block_fails_frees_old", 10, 20, true, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        unsigned char* old = nullptr;
        if (c.oldSize > 0) {
            old = static_cast<unsigned char*>(AllocZeroed(c.oldSize));
            ASSERT_NE(old, nullptr);
            // Starting at 1 keeps zero out of the old contents, so copied bytes and zeroed ones
            // cannot be confused.
            for (int64_t i = 0; i < c.oldSize; ++i) old[i] = static_cast<unsigned char>(i + 1);
        }
        // Armed only after the old block exists, so the countdown of 1 falls on the allocation
        // inside ResizeZeroed. It is disarmed right after the call so that nothing is left over
        // for the next case.
        if (c.failAllocation) platform::FailAllocationAfterForTesting(1);
        void* resized = ResizeZeroed(old, c.newSize);
        platform::FailAllocationAfterForTesting(0);
        // a block that was not given back shows up as a leak in the sanitizer build
        if (c.expected.empty()) {
            EXPECT_EQ(resized, nullptr);
            continue;
        }
        ASSERT_NE(resized, nullptr);
        EXPECT_EQ(BlockSize(resized), c.newSize);
        EXPECT_TRUE(BytesAre(resized, c.expected));
        FreeBlock(resized);
    }
}

// --- movable blocks ------------------------------------------------------------

TEST_F(MemoryTest, MovableBlocksFollowTheirSizeRules) {
    EXPECT_EQ(AllocMovable(-1), nullptr);
    // Unlike AllocZeroed(0), this gives a real handle, which has to be freed.
    MovableBlock empty = AllocMovable(0);
    ASSERT_NE(empty, nullptr) << "0 bytes are allowed";
    EXPECT_EQ(MovableSize(empty), 0);
    FreeMovable(empty);

    MovableBlock block = AllocMovable(4);
    ASSERT_NE(block, nullptr);
    // The four bytes are "xyz" and its terminator. The address from LockMovable is used only up to
    // the unlock, and the block is locked afresh after the resize, because resizing may move the
    // data.
    std::memcpy(LockMovable(block), "xyz", 4);
    UnlockMovable(block);
    block = ResizeMovable(block, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MovableSize(block), 32);
    EXPECT_STREQ(static_cast<const char*>(LockMovable(block)), "xyz");
    UnlockMovable(block);
    // The handle is gone after this, so no FreeMovable follows.
    EXPECT_EQ(ResizeMovable(block, -1), nullptr) << "a negative size frees the block";
    EXPECT_EQ(MovableSize(nullptr), 0);
    EXPECT_EQ(LockMovable(nullptr), nullptr);
    FreeMovable(nullptr);
}

TEST_F(MemoryTest, MovableBlocksGiveNoneWhenMemoryRunsOut) {
    platform::FailAllocationAfterForTesting(1);
    EXPECT_EQ(AllocMovable(8), nullptr);
    MovableBlock block = AllocMovable(8);
    ASSERT_NE(block, nullptr);
    platform::FailAllocationAfterForTesting(1);
    // The opposite of ResizeZeroed: on failure the old block still belongs to the caller.
    // Assigning the result straight to the only handle would therefore leak it when memory runs
    // out.
    EXPECT_EQ(ResizeMovable(block, 64), nullptr);
    EXPECT_EQ(MovableSize(block), 8) << "the block survives a failed resize";
    FreeMovable(block);
}

// --- bytes ---------------------------------------------------------------------

struct MoveCase {
    const char* name;
    // Both positions are offsets into the text "abcdefghi".
    int destination;
    int source;
    int64_t count;
    const char* expected;
};

TEST_F(MemoryTest, MoveBytesHandlesOverlapBothWays) {
    // In overlap_forward "abcde" goes to offset 2, giving "ab" + "abcde" + "hi". A plain
    // front-to-back copy would read bytes it had already overwritten and give "abababahi";
    // overlap_backward catches the opposite direction.
    static const MoveCase kCases[] = {
        {"apart", 6, 0, 3, "abcdefabc"},
        {"overlap_forward", 2, 0, 5, "ababcdehi"},
        {"overlap_backward", 0, 2, 5, "cdefgfghi"},
        {"same_place", 1, 1, 4, "abcdefghi"},
        {"count_zero", 0, 4, 0, "abcdefghi"},
        {"count_negative", 0, 4, -2, "abcdefghi"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char text[] = "abcdefghi";
        MoveBytes(text + c.destination, text + c.source, c.count);
        EXPECT_STREQ(text, c.expected);
    }
    char text[] = "abc";
    // Null on either side makes the call do nothing, even with a positive count.
    MoveBytes(nullptr, text, 3);
    MoveBytes(text, nullptr, 3);
    EXPECT_STREQ(text, "abc");
}

TEST_F(MemoryTest, FillsTouchExactlyCountBytes) {
    // The nines around the filled range act as guards: a fill that starts early or runs long
    // changes one of them.
    unsigned char bytes[6] = {9, 9, 9, 9, 9, 9};
    FillBytes(bytes + 1, 0xAB, 3);
    EXPECT_TRUE(BytesAre(bytes, {9, 0xAB, 0xAB, 0xAB, 9, 9}));
    FillZero(bytes + 2, 2);
    EXPECT_TRUE(BytesAre(bytes, {9, 0xAB, 0, 0, 9, 9}));
    // A zero count, a negative count and a null block each leave everything as it was.
    FillZero(bytes, 0);
    FillBytes(bytes, 1, -4);
    FillZero(nullptr, 4);
    EXPECT_TRUE(BytesAre(bytes, {9, 0xAB, 0, 0, 9, 9}));
}

// --- TryAllocate ---------------------------------------------------------------

TEST_F(MemoryTest, TryAllocateGivesNoneInsteadOfFailing) {
    EXPECT_EQ(TryAllocate(0), nullptr);
    EXPECT_EQ(TryAllocate(-1), nullptr);
    EXPECT_EQ(TryAllocate(std::numeric_limits<int64_t>::max()), nullptr);
    void* memory = TryAllocate(64);
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0x5A, 64);
    // Memory from TryAllocate goes back through FreeAllocated, not through FreeBlock, which
    // belongs to the block functions above.
    FreeAllocated(memory);
    FreeAllocated(nullptr);
}

// --- FreeBlockSlot -------------------------------------------------------------

TEST_F(MemoryTest, FreeBlockSlotFreesWhatTheSlotHoldsAtScopeEnd) {
    char* buffer = static_cast<char*>(AllocZeroed(8));
    ASSERT_NE(buffer, nullptr);
    {
        FreeBlockSlot release(buffer);
        // the slot is watched, not copied: the grown block is the one freed
        buffer = static_cast<char*>(ResizeZeroed(buffer, 64));
        ASSERT_NE(buffer, nullptr);
    }
    // The holder clears the slot after freeing, so no dangling pointer is left behind in it.
    EXPECT_EQ(buffer, nullptr);

    void* empty = nullptr;
    { FreeBlockSlot release(empty); }
    EXPECT_EQ(empty, nullptr);
}

TEST_F(MemoryTest, FreeBlockSlotKeepsABlockTakenOutOfTheSlot) {
    void* slot = AllocZeroed(8);
    void* kept = nullptr;
    {
        FreeBlockSlot release(slot);
        kept = slot;
        // Emptying the slot is how a caller keeps the block: the holder finds null at the end of
        // the scope and frees nothing. Without this line kept would point to freed memory.
        slot = nullptr;
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(BlockSize(kept), 8) << "still a live block";
    FreeBlock(kept);
}

// --- HostRefHolder -------------------------------------------------------------

std::vector<std::string> gReleases;

// Both fakes append to the same list, so it records the order of the releases as well as their
// number. The handle is shown in decimal: 0x10 gives "REALUnlockObject 16".
void FakeUnlockObject(HostObject object) {
    gReleases.push_back("REALUnlockObject " + std::to_string(reinterpret_cast<uintptr_t>(object)));
}
void FakeUnlockString(HostString string) {
    gReleases.push_back("REALUnlockString " + std::to_string(reinterpret_cast<uintptr_t>(string)));
}

// Knows just the two release services; any other name resolves to null.
void* FakeResolver(const char* name) {
    if (std::strcmp(name, "REALUnlockObject") == 0) return reinterpret_cast<void*>(&FakeUnlockObject);
    if (std::strcmp(name, "REALUnlockString") == 0) return reinterpret_cast<void*>(&FakeUnlockString);
    return nullptr;
}

class HostRefHolderTest : public MemoryTest {
protected:
    void SetUp() override {
        // The current resolver is saved before it is replaced. The service table is reset on the
        // way in and on the way out, so that no lookup made through one resolver is still used
        // under the other.
        saved_ = GetHostResolver();
        ResetHostServiceTableForTesting();
        SetHostResolver(&FakeResolver);
        gReleases.clear();
    }
    void TearDown() override {
        ResetHostServiceTableForTesting();
        SetHostResolver(saved_);
        // This override replaces the base version, so the base has to be called by hand to disarm
        // the failure hook.
        MemoryTest::TearDown();
    }
    HostResolverFn saved_ = nullptr;
};

struct HolderCase {
    const char* name;
    bool objectSlot;     // the holder is given the object slot
    // The variable holds this value even when the holder is not given its address, which shows
    // that an unwatched slot is left alone.
    uintptr_t object;    // what the object slot holds (0: nothing)
    bool stringSlot;
    uintptr_t string;
    std::vector<std::string> releases;
};

TEST_F(HostRefHolderTest, ReleasesTheObjectThenTheStringAndClearsTheSlots) {
    static const HolderCase kCases[] = {
        {"both_held", true, 0x10, true, 0x20, {"REALUnlockObject 16", "REALUnlockString 32"}},
        {"object_slot_empty_string_held", true, 0, true, 0x20, {"REALUnlockString 32"}},
        {"object_held_string_slot_empty", true, 0x10, true, 0, {"REALUnlockObject 16"}},
        {"no_object_slot", false, 0x10, true, 0x20, {"REALUnlockString 32"}},
        {"no_string_slot", true, 0x10, false, 0x20, {"REALUnlockObject 16"}},
        {"no_slots", false, 0x10, false, 0x20, {}},
        {"both_empty", true, 0, true, 0, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        gReleases.clear();
        // The numbers serve as handles that are never followed; the fakes only print them.
        auto object = reinterpret_cast<HostObject>(c.object);
        auto string = reinterpret_cast<HostString>(c.string);
        { HostRefHolder holder(c.objectSlot ? &object : nullptr, c.stringSlot ? &string : nullptr); }
        EXPECT_EQ(gReleases, c.releases);
        // A slot is null afterwards if the holder watched it or if it was empty from the start. In
        // no_object_slot the value 0x10 must still be there.
        EXPECT_EQ(object == nullptr, c.objectSlot || c.object == 0);
        EXPECT_EQ(string == nullptr, c.stringSlot || c.string == 0);
    }
}

TEST_F(HostRefHolderTest, ReleasesWhatTheSlotHoldsWhenTheScopeEnds) {
    HostObject object = nullptr;
    HostString string = nullptr;
    {
        // The holder is given the addresses of slots that are still empty. Reading them here
        // instead of at the end of the scope would release nothing.
        HostRefHolder holder(&object, &string);
        // taken after the holder was made, as a builder's result would be
        object = reinterpret_cast<HostObject>(uintptr_t{7});
        string = reinterpret_cast<HostString>(uintptr_t{8});
    }
    EXPECT_EQ(gReleases, (std::vector<std::string>{"REALUnlockObject 7", "REALUnlockString 8"}));
}

}  // namespace
}  // namespace vrx
