// memory_blocks_test.cpp - the host class "MemoryBlock" as the plugin meets it: a block made
// the plugin's way (a new instance, then its constructor found by declaration), its address
// and size through the services, its members and "Size", blocks for an address, blocks in
// the ledger, and the switches that make the host fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Host;
using standin::HostOptions;
using standin::MemoryBlockInfo;

using VoidFn = void (*)(void*);
using NewFn = void* (*)(const char*);
using LoadFn = void* (*)(void*, const char*);
using ConstructorFn = void (*)(void*, int64_t);
using FromPtrFn = void (*)(void*, void*);
using ToPtrFn = void* (*)(void*);
using GetPtrFn = void* (*)(void*);
using GetSizeFn = int64_t (*)(void*);
using PtrToBlockFn = void* (*)(const void*);
using GetIntegerFn = bool (*)(void*, const char*, int64_t*);
using SetIntegerFn = bool (*)(void*, const char*, int64_t);

// The declaration is the key of the look-up, and it is looked up anew on each call. The result is
// null when the object has no such member, so a caller that may meet a host without it has to test
// the pointer before calling, as MakeBlock does. F is taken on trust by the cast: it must match
// the member's real signature, with the object itself as first argument.
template <typename F>
F Member(void* object, const char* declaration) {
    return reinterpret_cast<F>(fake::Service<LoadFn>("REALLoadObjectMethod")(object, declaration));
}

// What the plugin does for a block of `size` bytes: a new instance, then its
// constructor. None when either is missing.
void* MakeBlock(int64_t size) {
    // Two steps are needed because a new instance alone has no address and a size of 0; only the
    // constructor gives it bytes.
    void* block = fake::Service<NewFn>("PluginNewInstance")("MemoryBlock");
    if (block == nullptr) return nullptr;
    auto construct = Member<ConstructorFn>(block, "Constructor(bytes as Integer)");
    if (construct == nullptr) {
        // The new instance already carries one reference. Returning without this call would leave
        // it held in the ledger with no pointer left to release it by.
        fake::Service<VoidFn>("REALUnlockObject")(block);
        return nullptr;
    }
    // The constructor returns nothing, so a refusal cannot be seen here. The block is returned all
    // the same, and a caller learns of the refusal from size 0, a null address and the exception
    // the host recorded.
    construct(block, size);
    return block;
}

// A failed read gives -1, which keeps it apart from a block that really has size 0. Expecting 0
// therefore also checks that the property could be read.
int64_t SizeProperty(void* block) {
    int64_t size = -1;
    return fake::Service<GetIntegerFn>("REALGetPropValueInteger")(block, "Size", &size) ? size : -1;
}

// The base fixture works on host_, a plain pointer, while host owns the object. The two must
// change together, and only Start does so. GoogleTest runs TearDown before it destroys the
// fixture, so the last host is still alive then.
class MemoryBlocksTest : public standin::HostLedgerTest {
protected:
    // May be called several times in one test, each time with other options; pointers obtained
    // from the previous host must not be used afterwards.
    void Start(const HostOptions& options = HostOptions()) {
        // GoogleTest itself calls TearDown once per test. A host about to be replaced gets its
        // turn here, otherwise only the last host of a loop would go through the base fixture's
        // TearDown.
        if (host != nullptr) HostLedgerTest::TearDown();
        // The new host is built before the assignment destroys the old one, so both exist for a
        // moment. The resolver is set after that, once the new host is in place.
        host = std::make_unique<Host>(options);
        host_ = host.get();
        fake::gResolver = Host::Resolver();
    }
    void Unlock(void* object) { fake::Service<VoidFn>("REALUnlockObject")(object); }
    std::unique_ptr<Host> host;
};

TEST_F(MemoryBlocksTest, ConstructorGivesZeroedBytesThatEveryReaderAgreesOn) {
    Start();
    // Size 0 is the edge case: such a block still has an address, unlike an instance whose
    // constructor never ran. 16 and 4096 are also large enough for the copy further down.
    for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{16}, int64_t{4096}}) {
        SCOPED_TRACE(size);
        void* block = MakeBlock(size);
        ASSERT_NE(block, nullptr);
        void* address = fake::Service<GetPtrFn>("memoryBlockGetPtr")(block);
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(Member<ToPtrFn>(block, "Operator_Convert() As Ptr")(block), address);
        EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(block), size);
        EXPECT_EQ(SizeProperty(block), size);
        MemoryBlockInfo info;
        ASSERT_TRUE(host->InspectMemoryBlock(block, &info));
        EXPECT_EQ(info.address, address);
        EXPECT_EQ(info.size, size);
        EXPECT_TRUE(info.ownsBytes);
        // The expected text is built from a count, so for size 16 it holds 16 zero characters, and
        // for size 0 it is empty.
        EXPECT_EQ(info.bytes, std::string(static_cast<size_t>(size), '\0'));
        // what the plugin copies in, the host reads back
        if (size >= 5) {
            // Five bytes are copied without the literal's own terminator, so the sixth byte seen
            // below is still the zero the constructor left there.
            std::memcpy(address, "hello", 5);
            ASSERT_TRUE(host->InspectMemoryBlock(block, &info));
            // The explicit length 6 keeps the zero in the expected string; built from the literal
            // alone it would end after five characters.
            EXPECT_EQ(info.bytes.substr(0, 6), std::string("hello\0", 6));
        }
        Unlock(block);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

// Both ways to a block for an address must behave alike. The size is 0 although eight bytes lie
// there, because a bare address carries no length.
TEST_F(MemoryBlocksTest, BlocksForAnAddressStandForItWithoutSize) {
    Start();
    // The array belongs to the test, not to the blocks, and being static it outlives them.
    alignas(8) static unsigned char bytes[8] = {1, 2, 3};
    void* fromService = fake::Service<PtrToBlockFn>("PtrToMemoryBlock")(bytes);
    void* converted = fake::Service<NewFn>("PluginNewInstance")("MemoryBlock");
    // This member takes the place of the constructor: it gives the new instance an address without
    // giving it bytes of its own.
    Member<FromPtrFn>(converted, "Operator_Convert(value as Ptr)")(converted, bytes);
    for (void* block : {fromService, converted}) {
        SCOPED_TRACE(block == fromService ? "PtrToMemoryBlock" : "Operator_Convert");
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(fake::Service<GetPtrFn>("memoryBlockGetPtr")(block), static_cast<void*>(bytes));
        EXPECT_EQ(Member<ToPtrFn>(block, "Operator_Convert() As Ptr")(block), static_cast<void*>(bytes));
        EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(block), 0);
        EXPECT_EQ(SizeProperty(block), 0);
        MemoryBlockInfo info;
        ASSERT_TRUE(host->InspectMemoryBlock(block, &info));
        EXPECT_FALSE(info.ownsBytes);
        EXPECT_TRUE(info.bytes.empty());
        Unlock(block);
    }
    // A null address gives no block at all, so there is nothing to unlock afterwards.
    EXPECT_EQ(fake::Service<PtrToBlockFn>("PtrToMemoryBlock")(nullptr), nullptr);
    // a new instance has no bytes until a member gives it some
    void* fresh = fake::Service<NewFn>("PluginNewInstance")("MemoryBlock");
    EXPECT_EQ(fake::Service<GetPtrFn>("memoryBlockGetPtr")(fresh), nullptr);
    EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(fresh), 0);
    // the size is the host's to say
    EXPECT_FALSE(fake::Service<SetIntegerFn>("REALSetPropValueInteger")(fresh, "Size", 10));
    EXPECT_EQ(SizeProperty(fresh), 0);
    Unlock(fresh);
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(MemoryBlocksTest, HostMadeBlockIsReadByThePlugin) {
    Start();
    // The zero in the middle needs the explicit length 3. It proves that the block's size comes
    // from the string's length and not from a search for a terminator.
    standin::Value block = host->NewMemoryBlock(std::string("a\0c", 3));
    ASSERT_EQ(block.kind, standin::Value::Kind::Object);
    const char* address = static_cast<const char*>(fake::Service<GetPtrFn>("memoryBlockGetPtr")(block.handle));
    ASSERT_NE(address, nullptr);
    // The address belongs to the block, so it is read while the reference is still held; Release
    // comes after the last use.
    EXPECT_EQ(std::string(address, 3), std::string("a\0c", 3));
    EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(block.handle), 3);
    EXPECT_EQ(host->ClassNameOf(block.handle), "MemoryBlock");
    host->Release(block);
    standin::Value string = host->NewString("x", standin::kEncodingUTF8);
    MemoryBlockInfo info;
    // A string's handle is valid but is no block, and inspecting it answers false instead of
    // filling in info.
    EXPECT_FALSE(host->InspectMemoryBlock(string.handle, &info));
    host->Release(string);
}

TEST_F(MemoryBlocksTest, ServicesGivenWhatIsNoBlockAreFindings) {
    Start();
    void* exception = fake::Service<NewFn>("PluginNewInstance")("RuntimeException");
    EXPECT_EQ(fake::Service<GetPtrFn>("memoryBlockGetPtr")(exception), nullptr);
    EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(exception), 0);
    EXPECT_EQ(fake::Service<GetPtrFn>("memoryBlockGetPtr")(nullptr), nullptr);
    EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(nullptr), 0);
    // Four calls were made but only two findings are expected, so a null block is answered quietly
    // with null or 0. The count is asserted because the next lines index the list.
    ASSERT_EQ(host->Findings().size(), 2u);
    EXPECT_EQ(host->Findings()[0].where, "memoryBlockGetPtr");
    EXPECT_NE(host->Findings()[0].message.find("object RuntimeException for a MemoryBlock"), std::string::npos);
    Unlock(exception);
}

// --- blocks in the ledger -------------------------------------------------------------

struct BlockLedgerCase {
    const char* name;
    // A plain function pointer, so a case cannot capture anything or use the fixture; it reaches
    // the host through fake::Service alone.
    void (*plugin)();
    // Counts objects, not references: a block with several references left is still one entry.
    size_t held;
    size_t overReleased;
    // Compared only when overReleased is above zero; in the other rows its value has no effect.
    bool everHeld;
    const char* says;  // part of the report
};

// The cases are free functions and cannot call the fixture's Unlock, hence this second wrapper
// around the same service.
void Release(void* block) { fake::Service<VoidFn>("REALUnlockObject")(block); }
void MadeAndReleased() { Release(MakeBlock(16)); }
void MadeAndKept() { MakeBlock(16); }
// The block has one reference. The first release takes it to zero, and the second is the one the
// ledger must report, with everHeld true because the host did hand the block out.
void ReleasedTwice() {
    void* block = MakeBlock(16);
    Release(block);
    Release(block);
}
// The block stays held after the function returns, so the array it stands for is static.
void ForAnAddressKept() {
    static char bytes[4];
    fake::Service<PtrToBlockFn>("PtrToMemoryBlock")(bytes);
}
// One reference received plus one locked minus one given back leaves one, which is the arithmetic
// the expected report spells out.
void LockedOnceTooOften() {
    void* block = MakeBlock(2);
    fake::Service<VoidFn>("REALLockObject")(block);
    Release(block);
}

const BlockLedgerCase kBlockLedgerCases[] = {
    {"made_and_released", &MadeAndReleased, 0, 0, false, ""},
    {"made_and_kept", &MadeAndKept, 1, 0, false, "still held: object MemoryBlock of 16 bytes (1 reference: received 1)"},
    {"released_twice", &ReleasedTwice, 0, 1, true,
     "given back once too often: object MemoryBlock of 16 bytes through REALUnlockObject"},
    {"for_an_address_kept", &ForAnAddressKept, 1, 0, false, "still held: object MemoryBlock for the address"},
    {"locked_and_not_given_back", &LockedOnceTooOften, 1, 0, false,
     "object MemoryBlock of 2 bytes (1 reference: received 1, locked 1, given back 1)"},
};

TEST_F(MemoryBlocksTest, LedgerShowsBlocksHeldAndReleasedTwice) {
    for (const BlockLedgerCase& c : kBlockLedgerCases) {
        SCOPED_TRACE(c.name);
        // The host is local instead of coming from Start, because most cases leave its ledger
        // unbalanced and host_ should not point at such a host.
        Host fresh;
        fake::gResolver = Host::Resolver();
        c.plugin();
        const standin::LedgerReport report = fresh.Ledger();
        EXPECT_EQ(report.held.size(), c.held) << report.Describe();
        // Asserted, since the next check reads entry 0. A failure here ends the whole test, so
        // later rows are not run.
        ASSERT_EQ(report.overReleases.size(), c.overReleased) << report.Describe();
        if (c.overReleased > 0) {
            EXPECT_EQ(report.overReleases[0].everHeld, c.everHeld);
        }
        EXPECT_NE(report.Describe().find(c.says), std::string::npos) << report.Describe();
    }
}

// --- hosts that fail -----------------------------------------------------------------------

struct FailingCase {
    const char* name;
    // Edits a default HostOptions before the host is built from it; an empty body means a plain
    // host.
    void (*set)(HostOptions&);
    int64_t asked;
    bool made;              // a block comes back
    int64_t size;           // its size
    bool hasBytes;          // it has an address
    const char* raised;     // the class of the exception raised, or none
    const char* message;    // its message
};

// Two ways of having size 0 differ in hasBytes: a constructor that raises leaves no address, while
// one that falls short still gives one. Short by 1 turns 16 into 15; short by the largest int64_t
// would go far below zero and ends at 0. The shift uses int64_t because 1 << 40 does not fit an
// int; it equals the 1099511627776 in the message.
const FailingCase kFailingCases[] = {
    {"plain_host", [](HostOptions&) {}, 16, true, 16, true, nullptr, nullptr},
    {"no_blocks", [](HostOptions& o) { o.memoryBlocksUnavailable = true; }, 16, false, 0, false, nullptr, nullptr},
    {"no_class", [](HostOptions& o) { o.missingClasses = {"MemoryBlock"}; }, 16, false, 0, false, nullptr, nullptr},
    {"one_byte_short", [](HostOptions& o) { o.memoryBlockShortBy = 1; }, 16, true, 15, true, nullptr, nullptr},
    {"short_to_nothing", [](HostOptions& o) { o.memoryBlockShortBy = std::numeric_limits<int64_t>::max(); }, 16, true,
     0, true, nullptr, nullptr},
    {"constructor_raises", [](HostOptions& o) { o.memoryBlockConstructorRaises = true; }, 16, true, 0, false,
     "OutOfMemoryException", "Not enough memory for a MemoryBlock of 16 bytes."},
    {"constructor_raises_but_no_such_class",
     [](HostOptions& o) {
         // With its usual class missing, the exception is expected as a RuntimeException with an
         // unchanged message.
         o.memoryBlockConstructorRaises = true;
         o.missingClasses = {"OutOfMemoryException"};
     },
     16, true, 0, false, "RuntimeException", "Not enough memory for a MemoryBlock of 16 bytes."},
    {"negative_size", [](HostOptions&) {}, -1, true, 0, false, "OutOfBoundsException",
     "A MemoryBlock cannot have -1 bytes."},
    {"more_than_the_host_has", [](HostOptions&) {}, int64_t{1} << 40, true, 0, false, "OutOfMemoryException",
     "Not enough memory for a MemoryBlock of 1099511627776 bytes."},
    {"no_constructor", [](HostOptions& o) { o.missingMembers = {"MemoryBlock.Constructor(bytes as Integer)"}; }, 16,
     false, 0, false, nullptr, nullptr},
};

TEST_F(MemoryBlocksTest, FailingHostsAreMetAsThePluginMeetsThem) {
    for (const FailingCase& c : kFailingCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        c.set(options);
        Start(options);
        void* block = MakeBlock(c.asked);
        // False covers two paths through MakeBlock: no instance was made, or the constructor was
        // not found and the instance was given back.
        ASSERT_EQ(block != nullptr, c.made);
        if (block != nullptr) {
            EXPECT_EQ(fake::Service<GetSizeFn>("memoryBlockGetSize")(block), c.size);
            EXPECT_EQ(SizeProperty(block), c.size);
            EXPECT_EQ(fake::Service<GetPtrFn>("memoryBlockGetPtr")(block) != nullptr, c.hasBytes);
            // Needed even when the constructor raised, because the instance and its reference
            // exist regardless.
            Unlock(block);
        }
        if (c.raised == nullptr) {
            EXPECT_TRUE(host->Exceptions().empty());
        } else {
            ASSERT_EQ(host->Exceptions().size(), 1u);
            EXPECT_EQ(host->Exceptions()[0].className, c.raised);
            EXPECT_EQ(host->Exceptions()[0].message, c.message);
        }
        // a host that cannot make blocks makes none for an address either
        static char bytes[4];
        void* forAddress = fake::Service<PtrToBlockFn>("PtrToMemoryBlock")(bytes);
        // Only these two switches stop PtrToMemoryBlock. A host without the constructor, or with
        // one that raises, still makes blocks for an address.
        EXPECT_EQ(forAddress != nullptr,
                  !options.memoryBlocksUnavailable && options.missingClasses.count("MemoryBlock") == 0);
        // The pointer is null on hosts that cannot make blocks, and the check below expects that
        // unlocking null leaves no finding.
        Unlock(forAddress);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

}  // namespace
