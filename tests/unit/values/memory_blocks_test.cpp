// memory_blocks_test.cpp - host memory blocks made, filled, wrapped around an
// address and read against the stand-in host, on hosts that fail each way,
// with the three looked-up members cached as they should be.
#include "values/memory_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "standin_host_testing.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;

// A key is the class name, a dot and the member's declaration. The same text takes a member away
// through missingMembers and counts its calls through CallCount, so a key that drifts from the
// host's spelling would break both uses. The lookup itself gets the declaration without the class,
// as serial::LoadObjectMethod shows.
constexpr char kConstructorKey[] = "MemoryBlock.Constructor(bytes as Integer)";
constexpr char kFromPtrKey[] = "MemoryBlock.Operator_Convert(value as Ptr)";
constexpr char kToPtrKey[] = "MemoryBlock.Operator_Convert() As Ptr";

// A way for the host to play its part; a plain function so that it fits a table row.
using Play = void (*)(standin::HostOptions&);

void NoConstructor(standin::HostOptions& o) { o.missingMembers.insert(kConstructorKey); }
void NoFromPtr(standin::HostOptions& o) { o.missingMembers.insert(kFromPtrKey); }
void NoToPtr(standin::HostOptions& o) { o.missingMembers.insert(kToPtrKey); }
// Assigns the whole set where the three above insert into it, so it would drop members that an
// earlier step had taken away.
void NoConstructors(standin::HostOptions& o) { o.missingMembers = {kConstructorKey, kFromPtrKey}; }

class MemoryBlocksTest : public test::HostTest {
protected:
    // Every case of a table runs on a host of its own; the one before is
    // checked as TearDown checks the last.
    void Restart(Play play = nullptr) {
        // The old host has to be checked before StartHost puts the next one in its place. The null
        // test covers a first call made before any host was started.
        if (host_ != nullptr) {
            EXPECT_TRUE(standin::LedgerIsClean(*host_));
            EXPECT_TRUE(standin::NoFindings(*host_));
        }
        standin::HostOptions options;
        // The play changes the options before the host exists, because StartHost takes them as its
        // argument.
        if (play != nullptr) play(options);
        StartHost(options);
    }
    // Runs `action` and tells whether it called the host at all.
    bool AsksTheHost(const std::function<void()>& action) const {
        // Compares the host's total call count before and after the action, so a call to any
        // counted entry shows up, not just the one a test has in mind. Expectations written inside
        // the action run between the two readings.
        const int64_t before = host_->TotalCallCount();
        action();
        return host_->TotalCallCount() != before;
    }
    // Uses EXPECT because a fatal gtest assertion needs a function that returns void. When the
    // inspection fails, the caller goes on with a default-made info and its own checks run against
    // that.
    standin::MemoryBlockInfo Inspect(HostMemoryBlock block) const {
        standin::MemoryBlockInfo info;
        EXPECT_TRUE(host_->InspectMemoryBlock(block, &info)) << "not a memory block";
        return info;
    }
    // Several tests pass the result of a creation that was meant to fail, so this has to work for
    // null as well.
    static void GiveBack(HostMemoryBlock block) { REALUnlockObject(AsObject(block)); }
};

// --- making blocks -------------------------------------------------------------

TEST_F(MemoryBlocksTest, BlocksOfEverySizeAreWhatTheHostMade) {
    // Both makers have the same signature, so one loop drives them; the pointer itself tells which
    // one is running when the trace is named.
    for (auto make : {&NewMemoryBlock, &NewMemoryBlockUnchecked}) {
        // Size 0 is a valid request: it must give a real block with an address that is not null,
        // unlike a null block, whose size also reads as 0.
        for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{16}, int64_t{4096}}) {
            SCOPED_TRACE(std::string(make == &NewMemoryBlock ? "checked " : "unchecked ") + std::to_string(size));
            Restart();
            HostMemoryBlock block = make(size);
            ASSERT_NE(block, nullptr);
            const standin::MemoryBlockInfo info = Inspect(block);
            EXPECT_TRUE(info.ownsBytes);
            EXPECT_EQ(info.size, size);
            EXPECT_NE(info.address, nullptr);
            EXPECT_EQ(MemoryBlockAddress(block), info.address);
            EXPECT_EQ(MemoryBlockToPtr(block), info.address);
            EXPECT_EQ(MemoryBlockByteCount(block), size);
            EXPECT_EQ(MemoryBlockSizeProperty(block), size);
            EXPECT_TRUE(IsMemoryBlock(AsObject(block)));
            // Exactly 1 holds because Restart gave this size its own host; on a shared host the
            // counts would add up over the loop.
            EXPECT_EQ(host_->CallCount(kConstructorKey), 1);
            EXPECT_TRUE(host_->CaughtExceptions().empty());
            GiveBack(block);
        }
    }
}

TEST_F(MemoryBlocksTest, NegativeSizeIsRefusedWithoutAskingUnlessUnchecked) {
    // The two ends of the negative range: -1 lies right beside the valid sizes, and the minimum is
    // the one value whose negation does not fit in int64_t.
    for (int64_t size : {int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(size);
        Restart();
        EXPECT_FALSE(AsksTheHost([&] { EXPECT_EQ(NewMemoryBlock(size), nullptr); }));

        // the unchecked form hands the size to the host, whose constructor raises
        EXPECT_EQ(NewMemoryBlockUnchecked(size), nullptr);
        // The checked call above did not reach the host, so this single constructor call belongs
        // to the unchecked form.
        EXPECT_EQ(host_->CallCount(kConstructorKey), 1);
        ASSERT_EQ(host_->CaughtExceptions().size(), 1u);
        EXPECT_EQ(host_->CaughtExceptions()[0].className, "OutOfBoundsException");
        // CaughtExceptions holds what the handler stopped and Exceptions what got through to the
        // program. The constructor's exception must appear in the first list and not in the
        // second.
        EXPECT_TRUE(host_->Exceptions().empty());
    }
}

// One way for creation to fail. The two counts separate a quiet null (0 and 0) from an exception
// the handler stopped (1 and 0) and one that reached the program (0 and 1).
struct NotMadeCase {
    const char* name;
    Play play;
    int64_t size;
    size_t caught;  // exceptions the host's handler caught and handed back
    size_t raised;  // exceptions that reached the program
};

// A block that exists can still be refused: with memoryBlockShortBy at 1, a request for 8 bytes
// yields 7, and the size test turns that into null. Without memoryBlockGetSize the size cannot be
// confirmed, so that host gives null too.
const NotMadeCase kNotMadeCases[] = {
    {"host_out_of_blocks", [](standin::HostOptions& o) { o.memoryBlocksUnavailable = true; }, 8, 0, 0},
    {"block_one_byte_short", [](standin::HostOptions& o) { o.memoryBlockShortBy = 1; }, 8, 0, 0},
    {"constructor_raises", [](standin::HostOptions& o) { o.memoryBlockConstructorRaises = true; }, 8, 1, 0},
    // the step raised, though the empty block it left passes the size test
    {"constructor_raises_at_size_0", [](standin::HostOptions& o) { o.memoryBlockConstructorRaises = true; }, 0, 1, 0},
    // nothing to catch it with: the step runs directly and the program sees the exception
    {"constructor_raises_without_handler",
     [](standin::HostOptions& o) {
         // Both settings are needed. The raising constructor alone is the caught case above;
         // taking the handler service away as well moves the count from caught to raised.
         o.memoryBlockConstructorRaises = true;
         o.missingServices.insert("PluginCallFunctionWithExceptionHandler");
     },
     8, 0, 1},
    {"no_class", [](standin::HostOptions& o) { o.missingClasses.insert("MemoryBlock"); }, 8, 0, 0},
    {"no_constructor", NoConstructor, 8, 0, 0},
    {"no_PluginNewInstance", [](standin::HostOptions& o) { o.missingServices.insert("PluginNewInstance"); }, 8, 0, 0},
    {"no_REALLoadObjectMethod", [](standin::HostOptions& o) { o.missingServices.insert("REALLoadObjectMethod"); }, 8,
     0, 0},
    {"no_memoryBlockGetSize", [](standin::HostOptions& o) { o.missingServices.insert("memoryBlockGetSize"); }, 8, 0,
     0},
};

TEST_F(MemoryBlocksTest, HostThatCannotMakeTheBlockGivesNone) {
    for (const auto& c : kNotMadeCases) {
        SCOPED_TRACE(c.name);
        Restart(c.play);
        // There is no block to give back here, so the host checks in the next Restart run on
        // whatever the library did with a block it refused.
        EXPECT_EQ(NewMemoryBlock(c.size), nullptr);
        EXPECT_EQ(host_->CaughtExceptions().size(), c.caught);
        EXPECT_EQ(host_->Exceptions().size(), c.raised);
    }
}

// Counterpart of the constructor_raises_without_handler row: the same service is gone, but the
// constructor behaves, so the direct call must give a usable block.
TEST_F(MemoryBlocksTest, WithoutTheHandlerServiceTheStepStillRuns) {
    Restart([](standin::HostOptions& o) { o.missingServices.insert("PluginCallFunctionWithExceptionHandler"); });
    HostMemoryBlock block = NewMemoryBlock(24);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MemoryBlockByteCount(block), 24);
    GiveBack(block);
}

// --- REALBuildMemoryblock ------------------------------------------------------

TEST_F(MemoryBlocksTest, BuiltBlockHoldsACopyOfTheBytes) {
    Restart();
    for (size_t count : {size_t{1}, size_t{5}, size_t{300}}) {
        SCOPED_TRACE(count);
        std::string bytes(count, '\0');
        // The values run from 255 down to 5 and then start again, so no byte is zero. The period
        // of 251 does not divide 256: byte 0 is 255 while byte 256 is 250, so in the 300-byte case
        // a copy that wrapped at 256 would not match.
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(0xFF - i % 251);
        HostMemoryBlock block = REALBuildMemoryblock(bytes.data(), static_cast<int64_t>(count));
        ASSERT_NE(block, nullptr);
        const standin::MemoryBlockInfo info = Inspect(block);
        EXPECT_EQ(info.bytes, bytes);
        // Equal bytes alone would also pass if the block merely pointed at the source; a different
        // address proves the copy.
        EXPECT_NE(info.address, static_cast<const void*>(bytes.data()));
        GiveBack(block);
    }
    EXPECT_TRUE(host_->Exceptions().empty());
}

TEST_F(MemoryBlocksTest, NothingToCopyGivesNoneAndRaisesNothing) {
    struct Case {
        const char* name;
        // True passes the text and false passes null, which separates a missing source from a
        // count that leaves nothing to copy.
        bool bytes;
        int64_t count;
    };
    static const Case kCases[] = {
        {"count_0", true, 0},
        {"count_negative", true, -1},
        {"no_bytes", false, 5},
    };
    const char text[] = "hello";
    Restart();
    // Logging is on so that an empty capture means something: with it off, no line would be
    // expected even from a failed build.
    SetDebugging(true);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        // The capture runs inside the host check, so one call proves three things: a null result,
        // no host call and no log line. The lines are declared outside because they are examined
        // after both lambdas have ended.
        EXPECT_FALSE(AsksTheHost([&] {
            lines = CaptureDebuggerOutput(
                [&] { EXPECT_EQ(REALBuildMemoryblock(c.bytes ? text : nullptr, c.count), nullptr); });
        }));
        EXPECT_TRUE(lines.empty());
    }
    SetDebugging(false);
    EXPECT_TRUE(host_->Exceptions().empty());
}

struct BuildFailsCase {
    const char* name;
    Play play;
};

const BuildFailsCase kBuildFailsCases[] = {
    {"host_out_of_blocks", [](standin::HostOptions& o) { o.memoryBlocksUnavailable = true; }},
    {"block_one_byte_short", [](standin::HostOptions& o) { o.memoryBlockShortBy = 1; }},
    {"constructor_raises", [](standin::HostOptions& o) { o.memoryBlockConstructorRaises = true; }},
    {"no_constructor", NoConstructor},
};

// The exception must be raised whether logging is on or off; the switch decides about the log line
// alone. Hence every failing host is run both ways.
TEST_F(MemoryBlocksTest, BuildRaisesOutOfMemoryWhenNoBlockCanBeHad) {
    for (const auto& c : kBuildFailsCases) {
        for (bool logging : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (logging ? " logging" : " quiet"));
            Restart(c.play);
            SetDebugging(logging);
            const Lines lines = CaptureDebuggerOutput([] { EXPECT_EQ(REALBuildMemoryblock("hello", 5), nullptr); });
            SetDebugging(false);
            EXPECT_EQ(lines, logging ? Lines{"VRX Debug: Error: Failed to allocate memoryblock 5"} : Lines{});
            // The count is asserted before the element is read. It also matters for
            // constructor_raises: the constructor's own exception must have been stopped by the
            // handler, leaving the OutOfMemoryException as the single one the program sees.
            ASSERT_EQ(host_->Exceptions().size(), 1u);
            EXPECT_EQ(host_->Exceptions()[0].className, "OutOfMemoryException");
            EXPECT_EQ(host_->Exceptions()[0].message, "Failed to allocate a memoryblock with 5 bytes in size.");
        }
    }
}

// Covers a C++ exception thrown inside the library, as opposed to a host that refuses. The program
// must see the same OutOfMemoryException and message in both situations, while the log line
// differs.
TEST_F(MemoryBlocksTest, AllocationFailureWhileBuildingIsReportedAsOutOfMemory) {
    // The text of bad_alloc is up to the standard library in use, so the expected log line is put
    // together from it at run time.
    const std::string what = std::bad_alloc().what();
    for (bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "logging" : "quiet");
        Restart();
        // The hook throws in place of a real shortage of memory. It is cleared after the call,
        // before the next round, so that it does not act on later builds.
        FailMemoryBlockBuildForTesting([] { throw std::bad_alloc(); });
        SetDebugging(logging);
        const Lines lines = CaptureDebuggerOutput([] { EXPECT_EQ(REALBuildMemoryblock("hello", 5), nullptr); });
        SetDebugging(false);
        FailMemoryBlockBuildForTesting(nullptr);
        // the label ends in a blank, and a value line adds its own
        EXPECT_EQ(lines, logging ? Lines{"VRX Debug: Got C++ exception in REALBuildMemoryblock:  " + what} : Lines{});
        ASSERT_EQ(host_->Exceptions().size(), 1u);
        EXPECT_EQ(host_->Exceptions()[0].className, "OutOfMemoryException");
        EXPECT_EQ(host_->Exceptions()[0].message, "Failed to allocate a memoryblock with 5 bytes in size.");
        // Zero calls show that the failure struck before the host's constructor was reached, so no
        // block was left half made.
        EXPECT_EQ(host_->CallCount(kConstructorKey), 0);
    }
}

// --- blocks for an address -----------------------------------------------------

TEST_F(MemoryBlocksTest, BlocksForAnAddressStandForIt) {
    // Static storage keeps the bytes alive for as long as any block refers to them; these blocks
    // do not own or copy what they point at.
    alignas(8) static unsigned char bytes[16] = {1, 2, 3};
    Restart();
    for (auto wrap : {&MemoryBlockFromPtr, &MemoryBlockAtAddress}) {
        SCOPED_TRACE(wrap == &MemoryBlockFromPtr ? "MemoryBlockFromPtr" : "MemoryBlockAtAddress");
        HostMemoryBlock block = wrap(bytes);
        ASSERT_NE(block, nullptr);
        const standin::MemoryBlockInfo info = Inspect(block);
        EXPECT_FALSE(info.ownsBytes);
        EXPECT_EQ(info.address, static_cast<void*>(bytes));
        EXPECT_EQ(MemoryBlockAddress(block), static_cast<void*>(bytes));
        EXPECT_EQ(MemoryBlockToPtr(block), static_cast<void*>(bytes));
        // The address carries no length, so the count reads 0 although 16 bytes lie behind it.
        // Callers cannot learn the extent from such a block.
        EXPECT_EQ(MemoryBlockByteCount(block), 0);
        GiveBack(block);
    }
    // Both forms ran on one host, so a count of 1 on each key shows that they take different
    // routes: one converts through the class member, the other calls a host service.
    EXPECT_EQ(host_->CallCount(kFromPtrKey), 1);
    EXPECT_EQ(host_->CallCount("PtrToMemoryBlock"), 1);

    // no address: neither form asks the host
    EXPECT_FALSE(AsksTheHost([] {
        EXPECT_EQ(MemoryBlockFromPtr(nullptr), nullptr);
        EXPECT_EQ(MemoryBlockAtAddress(nullptr), nullptr);
    }));
}

TEST_F(MemoryBlocksTest, BlocksForAnAddressOnHostsThatCannotMakeThem) {
    struct Case {
        const char* name;
        Play play;
        bool fromPtr;    // MemoryBlockFromPtr gives a block
        bool atAddress;  // MemoryBlockAtAddress gives a block
    };
    // Because the routes are separate, losing one must leave the other working. Running out of
    // blocks is the condition here that stops both.
    static const Case kCases[] = {
        {"host_out_of_blocks", [](standin::HostOptions& o) { o.memoryBlocksUnavailable = true; }, false, false},
        {"no_Operator_Convert", NoFromPtr, false, true},
        {"no_PtrToMemoryBlock", [](standin::HostOptions& o) { o.missingServices.insert("PtrToMemoryBlock"); }, true,
         false},
    };
    static unsigned char bytes[4];
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart(c.play);
        HostMemoryBlock fromPtr = MemoryBlockFromPtr(bytes);
        HostMemoryBlock atAddress = MemoryBlockAtAddress(bytes);
        EXPECT_EQ(fromPtr != nullptr, c.fromPtr);
        EXPECT_EQ(atAddress != nullptr, c.atAddress);
        // At least one of the two is null in each row, so these calls also rely on null being
        // accepted.
        GiveBack(fromPtr);
        GiveBack(atAddress);
    }
}

// --- reading blocks ------------------------------------------------------------

TEST_F(MemoryBlocksTest, ReadersGiveNeutralValuesForNoBlockAndMissingMembers) {
    Restart();
    EXPECT_FALSE(AsksTheHost([] {
        EXPECT_EQ(MemoryBlockToPtr(nullptr), nullptr);
        EXPECT_EQ(MemoryBlockAddress(nullptr), nullptr);
        EXPECT_EQ(MemoryBlockByteCount(nullptr), 0);
        EXPECT_EQ(MemoryBlockSizeProperty(nullptr), 0);
    }));

    // The flags name the three independent ways to read a block: the Size property, the two
    // memoryBlockGet services and the converter member. Each row switches off some of them and
    // expects the rest to answer.
    struct Case {
        const char* name;
        Play play;
        bool sizeProperty;  // "Size" can be read
        bool services;      // "memoryBlockGetPtr" and "memoryBlockGetSize" answer
        bool converter;     // "Operator_Convert() As Ptr" answers
    };
    static const Case kCases[] = {
        {"every_reader", nullptr, true, true, true},
        {"no_Size", [](standin::HostOptions& o) { o.missingMembers.insert("MemoryBlock.Size"); }, false, true, true},
        {"no_Operator_Convert", NoToPtr, true, true, false},
        {"no_services",
         [](standin::HostOptions& o) {
             // Taking REALGetPropValueInteger away is what makes Size unreadable here, since the
             // member itself is still present. The converter is found as an object method and
             // needs none of these three.
             o.missingServices = {"memoryBlockGetPtr", "memoryBlockGetSize", "REALGetPropValueInteger"};
         },
         false, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart(c.play);
        // The host makes this block directly, so the readers are tested without depending on the
        // library's constructors. It goes back through the host's own Release.
        const standin::Value made = host_->NewMemoryBlock("abcdef");
        auto block = static_cast<HostMemoryBlock>(made.handle);
        const void* address = Inspect(block).address;
        // For no_Size this expects 0 while the next line still expects 6, which proves that the
        // byte count does not come from the property. An unreadable size gives 0, the same answer
        // as an empty block.
        EXPECT_EQ(MemoryBlockSizeProperty(block), c.sizeProperty ? 6 : 0);
        EXPECT_EQ(MemoryBlockByteCount(block), c.services ? 6 : 0);
        EXPECT_EQ(MemoryBlockAddress(block), c.services ? address : nullptr);
        EXPECT_EQ(MemoryBlockToPtr(block), c.converter ? address : nullptr);
        host_->Release(made);
    }
}

// --- the looked-up members -----------------------------------------------------

TEST_F(MemoryBlocksTest, ConstructorsAreLookedUpOnceFoundOrNot) {
    struct Case {
        const char* name;
        const char* member;  // the key of the member each call uses
        Play missing;        // a host without it
        HostMemoryBlock (*make)(const void* address);
    };
    static unsigned char bytes[4];
    static const Case kCases[] = {
        {"sized", kConstructorKey, NoConstructor, [](const void*) { return NewMemoryBlock(4); }},
        {"from_address", kFromPtrKey, NoFromPtr, [](const void* address) { return MemoryBlockFromPtr(address); }},
    };
    for (const auto& c : kCases) {
        for (bool found : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (found ? " found" : " missing"));
            Restart(found ? nullptr : c.missing);
            for (int i = 0; i < 3; ++i) {
                HostMemoryBlock block = c.make(bytes);
                EXPECT_EQ(block != nullptr, found);
                GiveBack(block);
            }
            EXPECT_EQ(host_->CallCount("REALLoadObjectMethod"), 1);
            // With the member present, all three calls reach it; with it absent, the remembered
            // failure must end the call before the host is asked to run anything.
            EXPECT_EQ(host_->CallCount(c.member), found ? 3 : 0);
        }
    }
}

// Differs from the constructors on purpose of the expectation: a converter that was found is kept,
// giving 1 lookup for 3 calls, but a failure is not kept, giving 3 lookups.
TEST_F(MemoryBlocksTest, AddressConverterIsLookedUpAgainWhileMissing) {
    for (bool found : {true, false}) {
        SCOPED_TRACE(found ? "found" : "missing");
        Restart(found ? nullptr : NoToPtr);
        const standin::Value made = host_->NewMemoryBlock("abc");
        auto block = static_cast<HostMemoryBlock>(made.handle);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(MemoryBlockToPtr(block), found ? Inspect(block).address : nullptr);
        }
        EXPECT_EQ(host_->CallCount("REALLoadObjectMethod"), found ? 1 : 3);
        EXPECT_EQ(host_->CallCount(kToPtrKey), found ? 3 : 0);
        host_->Release(made);
    }
}

// The stand-in host keeps its objects, ledger and handler frames in plain
// containers: it is not safe for concurrent calls. The threaded test reaches
// it through these entries instead, each of which holds one lock for the
// span of a host call, so that the threads meet only in the library's own
// caches. The host's exception handler is left out (its frames are one stack
// for the whole host): the construction steps then run directly.
namespace serial {

// This mutex is not recursive. Code that holds it must not go through Call, which is why Resolve
// asks the host's resolver directly.
std::mutex gHostLock;

// The values index gReal, and kEntries gives its size, so a new entry has to go before it.
enum Entry { kNewInstance, kUnlockObject, kLoadObjectMethod, kGetSize, kGetPtr, kConstructor, kFromPtr, kEntries };
// The real host functions behind the serialized ones. They are atomic because LoadObjectMethod
// stores into them after its lock has been released, while other threads may be reading.
std::atomic<void*> gReal[kEntries];

// The entry is a template parameter because the library needs a plain function address with no
// state attached: each instance knows its slot from its type. R and Args must match the real
// function exactly, as nothing checks the cast from void*.
template <Entry E, typename R, typename... Args>
R Call(Args... args) {
    std::lock_guard<std::mutex> lock(gHostLock);
    return reinterpret_cast<R (*)(Args...)>(gReal[E].load())(args...);
}

template <Entry E, typename R, typename... Args>
void* Address() {
    return reinterpret_cast<void*>(&Call<E, R, Args...>);
}

void* LoadObjectMethod(void* object, const char* declaration) {
    // The lookup itself goes through Call, so the real host still counts it, and the lock is free
    // again on return. A null is passed on, which lets the test cover members that are absent.
    void* found = Call<kLoadObjectMethod, void*, void*, const char*>(object, declaration);
    if (found == nullptr) return nullptr;
    if (std::strcmp(declaration, "Constructor(bytes as Integer)") == 0) {
        // The slot is filled before the wrapper's address is returned, so whoever gets that
        // address finds a function behind it.
        gReal[kConstructor] = found;
        return Address<kConstructor, void, void*, int64_t>();
    }
    if (std::strcmp(declaration, "Operator_Convert(value as Ptr)") == 0) {
        gReal[kFromPtr] = found;
        return Address<kFromPtr, void, void*, void*>();
    }
    return nullptr;  // the threads use no other member
}

// Stands in for the host's resolver and hands out the locking wrappers. An unlisted name resolves
// to null, so the library treats that service as absent and takes its path without it.
void* Resolve(const char* name) {
    struct Row {
        const char* name;
        Entry entry;
        void* serialized;
    };
    static const Row kRows[] = {
        {"PluginNewInstance", kNewInstance, Address<kNewInstance, void*, const char*>()},
        {"REALUnlockObject", kUnlockObject, Address<kUnlockObject, void, void*>()},
        {"REALLoadObjectMethod", kLoadObjectMethod, reinterpret_cast<void*>(&LoadObjectMethod)},
        {"memoryBlockGetSize", kGetSize, Address<kGetSize, int64_t, void*>()},
        {"memoryBlockGetPtr", kGetPtr, Address<kGetPtr, void*, void*>()},
    };
    std::lock_guard<std::mutex> lock(gHostLock);
    for (const Row& row : kRows) {
        if (std::strcmp(name, row.name) != 0) continue;
        void* real = standin::Host::Resolver()(name);
        gReal[row.entry] = real;
        // A service the host lacks must stay absent; returning the wrapper anyway would lead to a
        // call through a null pointer.
        return real != nullptr ? row.serialized : nullptr;
    }
    return nullptr;  // the handler service, and anything else the threads should not reach
}

}  // namespace serial

TEST_F(MemoryBlocksTest, ConcurrentFirstUseLooksEachConstructorUpOnce) {
    constexpr int kThreads = 8;
    alignas(8) static unsigned char bytes[kThreads][8];
    for (bool found : {true, false}) {
        SCOPED_TRACE(found ? "found" : "missing");
        Restart(found ? nullptr : NoConstructors);
        // Installed before the threads start, so that their lookups and calls take the serialized
        // route. It is set anew in each round because Restart starts another host.
        SetHostResolver(&serial::Resolve);

        std::atomic<bool> go{false};
        std::vector<HostMemoryBlock> sized(kThreads), wrapped(kThreads);
        // The sizes begin at -1, which neither outcome produces (8 to 64 when found, 0 when
        // missing), so a result that was not written cannot pass for a valid one.
        std::vector<int64_t> sizes(kThreads, -1);
        std::vector<void*> addresses(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it. Every thread
            // writes to its own elements of vectors sized beforehand, so the results need no lock.
            // The threads wait for the flag so that their first uses fall close together.
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                // Each thread asks for a different size, from 8 for the first to 64 for the last,
                // so a block that ended up with the wrong thread would show.
                sized[t] = NewMemoryBlock(8 * (t + 1));
                wrapped[t] = MemoryBlockFromPtr(bytes[t]);
                sizes[t] = MemoryBlockByteCount(sized[t]);
                addresses[t] = MemoryBlockAddress(wrapped[t]);
            });
        }
        go = true;
        // All threads must have finished before the results are read and before the lambda's
        // references go out of scope.
        for (auto& thread : threads) thread.join();

        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(sized[t] != nullptr, found);
            EXPECT_EQ(wrapped[t] != nullptr, found);
            EXPECT_EQ(sizes[t], found ? 8 * (t + 1) : 0);
            EXPECT_EQ(addresses[t], found ? static_cast<void*>(bytes[t]) : nullptr);
            GiveBack(sized[t]);
            GiveBack(wrapped[t]);
        }
        // One lookup for each of the two constructors across all eight threads, found or not. Two
        // threads that both looked up the same one would push the count to 3 or more.
        EXPECT_EQ(host_->CallCount("REALLoadObjectMethod"), 2);
        EXPECT_EQ(host_->CallCount(kConstructorKey), found ? kThreads : 0);
        EXPECT_EQ(host_->CallCount(kFromPtrKey), found ? kThreads : 0);
    }
}

// --- instance tests ------------------------------------------------------------

TEST_F(MemoryBlocksTest, InstanceTestsFollowTheHostsClasses) {
    Restart();
    const standin::Value block = host_->NewMemoryBlock("ab");
    const standin::Value outOfMemory = host_->NewInstance("OutOfMemoryException");
    const standin::Value runtime = host_->NewInstance("RuntimeException");
    // A null handle would let the rows that expect false pass for the wrong reason, because no
    // object also answers false.
    ASSERT_NE(outOfMemory.handle, nullptr);
    ASSERT_NE(runtime.handle, nullptr);
    struct Case {
        const char* name;
        void* object;
        const char* className;
        bool is;
    };
    // Not static, unlike the other tables, because the rows hold handles made in this run. The
    // rows cover both directions of inheritance: an OutOfMemoryException is a RuntimeException,
    // but not the reverse.
    const Case kCases[] = {
        {"memory_block", block.handle, "MemoryBlock", true},
        {"block_is_no_exception", block.handle, "RuntimeException", false},
        {"subclass_is_its_parent", outOfMemory.handle, "RuntimeException", true},
        {"parent_is_not_its_subclass", runtime.handle, "OutOfMemoryException", false},
        {"unknown_class", block.handle, "NoSuchClass", false},
        {"no_class_name", block.handle, nullptr, false},
        {"no_object", nullptr, "MemoryBlock", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsInstanceOf(static_cast<HostObject>(c.object), c.className), c.is);
    }
    EXPECT_TRUE(IsMemoryBlock(static_cast<HostObject>(block.handle)));
    EXPECT_FALSE(IsMemoryBlock(static_cast<HostObject>(runtime.handle)));
    EXPECT_FALSE(AsksTheHost([] { EXPECT_FALSE(IsMemoryBlock(nullptr)); }));

    // Without the service the class cannot be determined, and the answer must then be false even
    // for a genuine memory block.
    Restart([](standin::HostOptions& o) { o.missingServices.insert("RuntimeObjectIsa"); });
    const standin::Value other = host_->NewMemoryBlock("ab");
    EXPECT_FALSE(IsMemoryBlock(static_cast<HostObject>(other.handle)));
}

}  // namespace
}  // namespace vrx
