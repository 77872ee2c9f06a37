// string_data_test.cpp - rbData records over plain bytes, host memory blocks
// and host strings, their locks given back once (and only when taken),
// moved, leaked and chained (no record chained twice, looped chains searched
// and freed once), against the stand-in host.
#include "values/string_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/host_services.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "standin_host_testing.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"
#include "values/memory_blocks.h"

namespace vrx {
namespace {

using test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;

// Both copy forms must be gone, because either one alone would leave two destructors unlocking the
// same handle.
static_assert(!std::is_copy_constructible_v<rbData> && !std::is_copy_assignable_v<rbData>,
              "a copy would give the same locks back twice");
// Moves must also be noexcept: a move that threw halfway could leave a lock with two owners or
// with none.
static_assert(std::is_nothrow_move_constructible_v<rbData> && std::is_nothrow_move_assignable_v<rbData>,
              "records move");

// Expected when a null pointer arrives with a nonzero size. Null with size 0 needs no correction,
// so that case expects no line. The tests compare whole lines, so any change to the wording breaks
// them.
const std::string kNullDataLine = "VRX Debug: data is NULL, so size fixed to zero.";

// The address is printed with `%p` so the expected text takes the platform's own pointer format,
// and the debug line has to use that same format to match.
std::string AddDataChainLine(const rbData* record) {
    char address[64];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(record));
    return std::string("VRX Debug: AddDataChain ") + address;
}

// Fixture whose tests judge records mainly by the host's ledger: a record is right when the trail
// of its handle shows each lock followed by its one unlock. The helpers make strings and blocks
// that the host holds, so the only locks in a trail come from the code under test or from a test's
// direct service calls.
class StringDataTest : public test::HostTest {
protected:
    // The base set-up comes first, then a host with default options, so test bodies can use
    // `host_` at once. A test that needs a different host calls Restart.
    void SetUp() override {
        HostTest::SetUp();
        StartHost(standin::HostOptions());
    }
    // The ledger and findings are checked before the next host is started, so a lock left over by
    // one table case is reported at that point and not lost with the change of host.
    void Restart(const standin::HostOptions& options) {
        EXPECT_TRUE(standin::LedgerIsClean(*host_));
        EXPECT_TRUE(standin::NoFindings(*host_));
        StartHost(options);
    }
    // A host string of `bytes` (UTF-8) that the host holds, not the plugin.
    HostString Text(const std::string& bytes) {
        return static_cast<HostString>(host_->NewString(bytes, standin::kEncodingUTF8).handle);
    }
    // A memory block of `bytes` that the host holds.
    HostObject Block(const std::string& bytes) { return static_cast<HostObject>(host_->NewMemoryBlock(bytes).handle); }
    const unsigned char* BlockBytes(HostObject block) const {
        // gtest's ASSERT macros need a void function, so a failed inspection is only recorded here
        // and the function still returns.
        standin::MemoryBlockInfo info;
        EXPECT_TRUE(host_->InspectMemoryBlock(block, &info));
        return static_cast<const unsigned char*>(info.address);
    }
    // The lock, unlock, fill and dispose services the plugin called for `handle`, in order.
    std::vector<std::string> Trail(const void* handle) const {
        // Events keep ledger order and are matched by handle alone. A string-data fill or dispose
        // is filed under the address of the HostStringData record, not under the string, which is
        // why tests check Trail(view) beside Trail(string).
        std::vector<std::string> trail;
        for (const standin::LedgerEvent& event : host_->LedgerEvents())
            if (event.handle == handle) trail.push_back(event.service);
        return trail;
    }
    // Has the host fill the record's string-data record with `string`'s
    // UTF-8 view and marks it held.
    static void HoldView(rbData& record, HostString string) {
        // If the fill fails, ASSERT leaves this helper before the record is marked as holding the
        // view, so the record will not later dispose of something never filled. It leaves only the
        // helper; the calling test goes on.
        ASSERT_TRUE(PluginGetStringData(string, standin::kEncodingUTF8, record.StringDataRecord()));
        record.HoldStringData();
    }
    // Runs `action` and tells whether it called the host at all.
    bool AsksTheHost(const std::function<void()>& action) const {
        // Comparing the total call count catches a call to the host even when it is not filed
        // under a handle that the test knows.
        const int64_t before = host_->TotalCallCount();
        action();
        return host_->TotalCallCount() != before;
    }
    // Also used on released and moved-from records: these must read exactly like a
    // default-constructed one, with the data pointer, size and chain link cleared along with the
    // handles.
    static void ExpectEmpty(const rbData& record) {
        EXPECT_EQ(record.String(), nullptr);
        EXPECT_EQ(record.Object(), nullptr);
        EXPECT_FALSE(record.HoldsStringData());
        EXPECT_EQ(record.Data(), nullptr);
        EXPECT_EQ(record.Size(), 0u);
        EXPECT_EQ(record.Next(), nullptr);
    }
};

using Services = std::vector<std::string>;
// The complete trail of one record from construction to destruction. Vectors are compared whole,
// so a missing, doubled or reversed call fails the test.
const Services kStringLocked = {"REALLockString", "REALUnlockString"};
const Services kObjectLocked = {"REALLockObject", "REALUnlockObject"};

// --- the forms -------------------------------------------------------------------

TEST_F(StringDataTest, FromPlainBytes) {
    // 0x7F is the last ASCII value and 0x80 the first beyond it. Size 4 stops after 0x7F and stays
    // ASCII; size 5 takes in 0x80 and does not.
    static const char kText[] = "abc\x7F\x80";
    struct Case {
        const char* name;
        const void* data;
        uint64_t size;
        uint64_t kept;  // the size the record has
        bool ascii;
        Lines lines;
    };
    // A size is dropped only when the pointer is null: null with 5 keeps 0 and logs one line,
    // while null with 0 keeps 0 silently. A real pointer with size 0 is kept as it is.
    const Case kCases[] = {
        {"ascii_bytes", kText, 4, 4, true, {}},
        {"byte_0x80", kText, 5, 5, false, {}},
        {"bytes_size_0", kText, 0, 0, true, {}},
        {"no_data_size_5", nullptr, 5, 0, true, {kNullDataLine}},
        {"no_data_size_0", nullptr, 0, 0, true, {}},
        {"no_data_largest_size", nullptr, std::numeric_limits<uint64_t>::max(), 0, true, {kNullDataLine}},
    };
    SetDebugging(true);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The record is built and destroyed inside the capture, so the expected lines cover the
        // destructor too.
        const Lines lines = CaptureDebuggerOutput([&] {
            rbData record(c.data, c.size);
            // The record points at the caller's bytes and does not copy them, so the caller must
            // keep them alive as long as the record is read.
            EXPECT_EQ(record.Data(), c.data);
            EXPECT_EQ(record.Size(), c.kept);
            EXPECT_EQ(record.IsASCII(), c.ascii);
            EXPECT_EQ(record.String(), nullptr);
            EXPECT_EQ(record.Object(), nullptr);
            EXPECT_EQ(record.Next(), nullptr);
        });
        EXPECT_EQ(lines, c.lines);
    }
    SetDebugging(false);
    // switched off, the fix is made without a word
    EXPECT_TRUE(CaptureDebuggerOutput([] { EXPECT_EQ(rbData(nullptr, 5).Size(), 0u); }).empty());

    const rbData empty;
    ExpectEmpty(empty);
    EXPECT_TRUE(empty.IsASCII());
    // This covers the whole test: no record over plain bytes, nor the default one, may leave a
    // lock or view in the ledger.
    EXPECT_TRUE(host_->LedgerEvents().empty());
}

TEST_F(StringDataTest, FromMemoryBlock) {
    const std::string hundred(100, 'm');
    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t size;
        uint64_t at;    // data is the block's address plus this
        uint64_t kept;  // the size the record has
    };
    // Size 0 means "the rest of the block": offset 10 of 100 bytes keeps 90. At offset 150 the
    // unsigned difference 100 - 150 would wrap to a huge number, so the size must come out as 0,
    // though data is still the address plus 150. A nonzero size that fits is kept as given.
    static const Case kCases[] = {
        {"whole_block", 0, 0, 0, 100},
        {"rest_from_offset", 10, 0, 10, 90},
        {"explicit_size", 10, 20, 10, 20},
        {"explicit_size_from_0", 0, 1, 0, 1},
        {"offset_at_the_end", 100, 0, 100, 0},
        {"offset_past_the_end", 150, 0, 150, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HostObject block = Block(hundred);
        // The address is read from the host before the record exists, so the expected pointer does
        // not come from the code under test.
        const unsigned char* address = BlockBytes(block);
        {
            rbData record(block, c.offset, c.size);
            // Compared as integers because forming a pointer 150 bytes into a 100-byte block would
            // be undefined behaviour.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(record.Data()), reinterpret_cast<uintptr_t>(address) + c.at);
            EXPECT_EQ(record.Size(), c.kept);
            EXPECT_EQ(record.Object(), block);
            EXPECT_EQ(record.String(), nullptr);
            EXPECT_TRUE(record.IsASCII());
            // While the record lives there is only the lock; the unlock must appear when the scope
            // ends, as checked after it.
            EXPECT_EQ(Trail(block), Services{"REALLockObject"});
        }
        EXPECT_EQ(Trail(block), kObjectLocked);
    }

    // Debugging is on for both cases below to show that neither logs the null-data line.
    SetDebugging(true);
    const Lines lines = CaptureDebuggerOutput([&] {
        // no block: nothing asked, nothing held
        EXPECT_FALSE(AsksTheHost([] {
            // Offset and size are ignored when the block is null: data must stay null and not
            // become address 10, and size must be 0, not 20.
            const rbData none(static_cast<HostObject>(nullptr), 10, 20);
            ExpectEmpty(none);
        }));
        // a block the host gave no bytes yet: held, but no bytes, and no size to fix
        HostObject bare = static_cast<HostObject>(host_->NewInstance("MemoryBlock").handle);
        {
            const rbData record(bare, 0, 20);
            EXPECT_EQ(record.Object(), bare);
            EXPECT_EQ(record.Data(), nullptr);
            EXPECT_EQ(record.Size(), 0u);
        }
        // The lock is given back although no bytes were found, so giving back must depend on the
        // handle held and not on the data pointer.
        EXPECT_EQ(Trail(bare), kObjectLocked);
    });
    SetDebugging(false);
    EXPECT_TRUE(lines.empty());
}

TEST_F(StringDataTest, FromHostString) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ascii;
    };
    // Size counts bytes, not characters: the second text has four characters but keeps size 5, and
    // its bytes 0xC3 and 0xA9 make it non-ASCII.
    const Case kCases[] = {
        {"abc", "abc", true},  // 61 62 63
        {"two_byte_sequence", "caf\xC3\xA9", false},
        {"empty_text", "", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HostString string = Text(c.bytes);
        {
            const rbData record(string);
            EXPECT_EQ(record.String(), string);
            EXPECT_EQ(record.Object(), nullptr);
            // Data is the host's own buffer for the string, not a copy, which is why the record
            // keeps the string locked while it is in use.
            EXPECT_EQ(record.Data(), host_->StringBytesAddress(string));
            EXPECT_EQ(record.Size(), c.bytes.size());
            EXPECT_EQ(record.IsASCII(), c.ascii);
            EXPECT_EQ(Trail(string), Services{"REALLockString"});
        }
        EXPECT_EQ(Trail(string), kStringLocked);
    }
    // no string: the empty text, nothing asked
    EXPECT_FALSE(AsksTheHost([] {
        // The cast selects the constructor that takes a host string, since a bare nullptr does not
        // say which handle type is meant.
        const rbData none(static_cast<HostString>(nullptr));
        ExpectEmpty(none);
        EXPECT_TRUE(none.IsASCII());
    }));
}

TEST_F(StringDataTest, HostLackingWhatReadsAStringGivesNoBytes) {
    struct Case {
        const char* name;
        const char* missingService;
        const char* missingMember;
        bool data;  // the host's bytes are held
        Lines lines;
    };
    // Each row takes away one thing. LenB is loaded through REALLoadGlobalMethod, so losing either
    // leaves the bytes reachable but uncounted: size 0, data set, no log line. Without
    // StringGetCString the count of 3 arrives with a null address, so the size is corrected to 0
    // and the line is logged.
    static const Case kCases[] = {
        {"no_LenB", nullptr, "LenB( s as string ) as integer", true, {}},
        {"no_REALLoadGlobalMethod", "REALLoadGlobalMethod", nullptr, true, {}},
        // the count came, the address did not
        {"no_StringGetCString", "StringGetCString", nullptr, false, {kNullDataLine}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options;
        if (c.missingService != nullptr) options.missingServices.insert(c.missingService);
        if (c.missingMember != nullptr) options.missingMembers.insert(c.missingMember);
        // The restart must come before the string is made, since the string has to belong to the
        // host being tested.
        Restart(options);
        HostString string = Text("abc");
        SetDebugging(true);
        const Lines lines = CaptureDebuggerOutput([&] {
            const rbData record(string);
            EXPECT_EQ(record.Data(), c.data ? host_->StringBytesAddress(string) : nullptr);
            EXPECT_EQ(record.Size(), 0u);
            EXPECT_TRUE(record.IsASCII());
        });
        SetDebugging(false);
        EXPECT_EQ(lines, c.lines);
        // Failing to read the bytes must not cost the unlock: the string was locked, so it is
        // given back in every row.
        EXPECT_EQ(Trail(string), kStringLocked);
    }
}

// "LenB" as a host that answers a negative count would have it.
int64_t gLenBAnswer = 0;
// A plain function pointer carries no state, so the answer is passed through the global, and the
// string argument is ignored.
int64_t AnswerLenB(void*) { return gLenBAnswer; }
// Only the LenB declaration is answered. Any other global method asked for here gets null, as if
// the host did not have it.
void* LoadAnsweringLenB(const char*, const char* declaration) {
    return std::strcmp(declaration, "LenB( s as string ) as integer") == 0 ? reinterpret_cast<void*>(&AnswerLenB)
                                                                            : nullptr;
}
void* ResolveWithAnsweringLenB(const char* name) {
    if (std::strcmp(name, "REALLoadGlobalMethod") == 0) return reinterpret_cast<void*>(&LoadAnsweringLenB);
    return standin::Host::Resolver()(name);
}

TEST_F(StringDataTest, NegativeLenBIsNoBytes) {
    SetHostResolver(&ResolveWithAnsweringLenB);
    HostString string = Text("abc");
    // A negative count cast straight to uint64_t would be enormous: -1 becomes
    // 18446744073709551615. The last answer, 2, is the control: the text has 3 bytes, so a size of
    // 2 proves that the replaced LenB was really asked.
    for (int64_t answer : {int64_t{-1}, int64_t{-5}, std::numeric_limits<int64_t>::min(), int64_t{2}}) {
        SCOPED_TRACE(answer);
        gLenBAnswer = answer;
        const rbData record(string);
        EXPECT_EQ(record.Data(), host_->StringBytesAddress(string));
        EXPECT_EQ(record.Size(), answer > 0 ? static_cast<uint64_t>(answer) : 0u);
        EXPECT_TRUE(record.IsASCII());
    }
    // Four answers, each with one lock and one unlock, make 8 events.
    EXPECT_EQ(Trail(string).size(), 8u);
}

// --- giving back -----------------------------------------------------------------

TEST_F(StringDataTest, ReleaseGivesEveryLockBackOnce) {
    HostString string = Text("abc");
    HostObject block = Block("0123");
    rbData fromString(string);
    rbData fromBlock(block, 0, 0);
    rbData viewed(string);
    HoldView(viewed, string);
    // The view's address is noted while the record still holds it, because it is the key under
    // which the ledger files the fill and the dispose.
    void* view = viewed.StringDataRecord();

    SetDebugging(true);
    const Lines lines = CaptureDebuggerOutput([&] {
        // The three records cover a string lock, a block lock, and a string lock together with a
        // view.
        for (rbData* record : {&fromString, &fromBlock, &viewed}) {
            record->Release();
            ExpectEmpty(*record);
            record->Release();  // nothing left to give back
        }
    });
    SetDebugging(false);
    // Six Release calls give one line, since only `viewed` held a view and its second Release
    // finds nothing.
    EXPECT_EQ(lines, Lines{"VRX Debug: REALDisposeStringData"});
    // Both string records were locked before either was released, so the two locks come before the
    // two unlocks.
    EXPECT_EQ(Trail(string), (Services{"REALLockString", "REALLockString", "REALUnlockString", "REALUnlockString"}));
    EXPECT_EQ(Trail(block), kObjectLocked);
    EXPECT_EQ(Trail(view), (Services{"PluginGetStringData", "PluginDisposeStringData"}));
    // and the destructors give nothing back a second time (the fixture's ledger says so)
}

TEST_F(StringDataTest, ReleaseKeepLinkKeepsTheBytesInView) {
    HostString string = Text("abc");
    // These records are made on the heap because FreeDataChain will delete them at the end.
    rbData* first = NewDataFromString(string);
    rbData* second = NewDataFromString(string);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    rbData* head = nullptr;
    AddDataChain(head, first);
    AddDataChain(head, second);
    HoldView(*second, string);
    void* view = second->StringDataRecord();

    // Unlike Release, this gives back the lock and the view but leaves data, size and the chain
    // link alone. The bytes are still kept by the lock that `first` has on the same string.
    second->ReleaseKeepLink();
    EXPECT_EQ(second->String(), nullptr);
    EXPECT_FALSE(second->HoldsStringData());
    EXPECT_EQ(second->Data(), host_->StringBytesAddress(string));
    EXPECT_EQ(second->Size(), 3u);
    EXPECT_EQ(second->Next(), first);
    // Two locks and one unlock: the lock belonging to `first` must be untouched.
    EXPECT_EQ(Trail(string), (Services{"REALLockString", "REALLockString", "REALUnlockString"}));
    EXPECT_EQ(Trail(view), (Services{"PluginGetStringData", "PluginDisposeStringData"}));

    // the chain still reaches the first record; freeing gives back only what is left
    FreeDataChain(head);
    // Two locks and two unlocks. A fifth event would mean that `second` was unlocked again when
    // the chain was freed.
    EXPECT_EQ(Trail(string).size(), 4u);
    EXPECT_EQ(Trail(view).size(), 2u);
}

TEST_F(StringDataTest, LeakHandsTheLocksOver) {
    HostString string = Text("abc");
    HostObject block = Block("0123");
    SetDebugging(true);
    const Lines lines = CaptureDebuggerOutput([&] {
        rbData fromString(string);
        HoldView(fromString, string);
        // The view is copied out before the leak, because afterwards the record no longer holds it
        // and the caller needs it to dispose of it.
        const HostStringData view = *fromString.StringDataRecord();
        fromString.leak();
        EXPECT_EQ(fromString.String(), nullptr);
        EXPECT_FALSE(fromString.HoldsStringData());
        // the bytes stay in view: the caller holds what keeps them
        EXPECT_EQ(fromString.Data(), host_->StringBytesAddress(string));

        rbData fromBlock(block, 0, 0);
        fromBlock.leak();
        EXPECT_EQ(fromBlock.Object(), nullptr);

        // Release after leak must find nothing to give back, so both trails below still show only
        // the lock.
        fromString.Release();
        fromBlock.Release();
        EXPECT_EQ(Trail(string), Services{"REALLockString"});
        EXPECT_EQ(Trail(block), Services{"REALLockObject"});
        // what the records held is the caller's now: given back once, here
        REALUnlockString(string);
        REALUnlockObject(block);
        // A second copy is made because `view` is const, while the dispose service is given a
        // record it may change.
        HostStringData taken = view;
        PluginDisposeStringData(&taken);
    });
    SetDebugging(false);
    // One line for each leak and no dispose line, which shows that the records themselves did not
    // give the view back.
    EXPECT_EQ(lines, (Lines{"VRX Debug: rbData::leak", "VRX Debug: rbData::leak"}));
}

// --- moving ----------------------------------------------------------------------

TEST_F(StringDataTest, MovesLeaveTheSourceEmpty) {
    HostString string = Text("abc");
    HostObject block = Block("0123");
    {
        rbData source(string);
        HoldView(source, string);
        rbData moved(std::move(source));
        // Reading a moved-from record is deliberate here: its emptiness is what keeps its
        // destructor from unlocking a second time.
        ExpectEmpty(source);
        EXPECT_EQ(moved.String(), string);
        EXPECT_TRUE(moved.HoldsStringData());
        EXPECT_EQ(moved.Data(), host_->StringBytesAddress(string));
        EXPECT_EQ(moved.Size(), 3u);
        // Moving hands over the existing lock; it neither takes a new one nor gives the old one
        // back.
        EXPECT_EQ(Trail(string), Services{"REALLockString"});

        // assigning over a record gives its own locks back first
        rbData target(block, 0, 0);
        target = std::move(moved);
        ExpectEmpty(moved);
        // The block's trail is already complete while `target` is still alive, so the unlock came
        // from the assignment and not from a destructor.
        EXPECT_EQ(Trail(block), kObjectLocked);
        EXPECT_EQ(target.String(), string);
        EXPECT_EQ(target.Object(), nullptr);
        EXPECT_TRUE(target.HoldsStringData());

        // Self-move goes through a reference so that compilers do not warn about it. An assignment
        // that released its own locks without checking for itself would lose the string here.
        rbData& same = target;
        target = std::move(same);
        EXPECT_EQ(target.String(), string);
        EXPECT_EQ(Trail(string), Services{"REALLockString"});
    }
    // Three records are destroyed at the end of the scope, but only `target` still holds the
    // string, so there is a single unlock.
    EXPECT_EQ(Trail(string), kStringLocked);
    // one fill, one dispose, wherever the record had moved to
    size_t fills = 0, disposes = 0;
    for (const standin::LedgerEvent& event : host_->LedgerEvents()) {
        fills += event.service == "PluginGetStringData";
        disposes += event.service == "PluginDisposeStringData";
    }
    EXPECT_EQ(fills, 1u);
    EXPECT_EQ(disposes, 1u);
}

// --- chains ----------------------------------------------------------------------

TEST_F(StringDataTest, ChainsAreSearchedNewestFirstAndFreedTogether) {
    HostString first = Text("first");
    HostString second = Text("second");
    HostString absent = Text("absent");
    HostObject block = Block("0123");
    HostObject otherBlock = Block("4567");

    // `a` and `c` hold the same string on purpose, so that a search can show which of the two it
    // meets first.
    rbData* a = NewDataFromString(first);
    rbData* b = NewDataFromMemoryBlock(block, 1, 2);
    rbData* c = NewDataFromString(first);
    rbData* d = NewDataFromString(second);
    for (rbData* record : {a, b, c, d}) ASSERT_NE(record, nullptr);
    // Offset 1 and size 2 of "0123" put the bytes "12" in view.
    EXPECT_EQ(b->Data(), BlockBytes(block) + 1);
    EXPECT_EQ(b->Size(), 2u);

    rbData* head = nullptr;
    std::vector<rbData*> previous;
    SetDebugging(true);
    const Lines lines = CaptureDebuggerOutput([&] {
        for (rbData* record : {a, b, c, d}) previous.push_back(AddDataChain(head, record));
    });
    SetDebugging(false);
    EXPECT_EQ(lines, (Lines{AddDataChainLine(a), AddDataChainLine(b), AddDataChainLine(c), AddDataChainLine(d)}));
    // AddDataChain returns the head it replaced: null for the first record, then the one added
    // just before.
    EXPECT_EQ(previous, (std::vector<rbData*>{nullptr, a, b, c}));
    // newest first: d -> c -> b -> a
    EXPECT_EQ(head, d);
    EXPECT_EQ(d->Next(), c);
    EXPECT_EQ(c->Next(), b);
    EXPECT_EQ(b->Next(), a);
    EXPECT_EQ(a->Next(), nullptr);

    struct Find {
        const char* name;
        rbData* found;
        rbData* expected;
    };
    // A search starts at the record it is given and follows Next, so the start matters: from `d`
    // the first match is `c`, from `b` it is `a`, and from `a` the block held by `b` is out of
    // reach. A null start finds nothing.
    const Find kFinds[] = {
        {"newest_of_two", FindDataByString(head, first), c},
        {"from_further_on", FindDataByString(b, first), a},
        {"only_one", FindDataByString(head, second), d},
        {"string_not_held", FindDataByString(head, absent), nullptr},
        {"no_chain", FindDataByString(nullptr, first), nullptr},
        {"object", FindDataByObject(head, block), b},
        {"object_past_it", FindDataByObject(a, block), nullptr},
        {"object_not_held", FindDataByObject(head, otherBlock), nullptr},
        {"object_no_chain", FindDataByObject(nullptr, block), nullptr},
    };
    for (const auto& f : kFinds) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.found, f.expected);
    }

    // The view goes to a record in the middle of the chain, to show that freeing disposes of views
    // beyond the head as well.
    HoldView(*c, first);
    void* view = c->StringDataRecord();
    SetDebugging(true);
    const Lines freed = CaptureDebuggerOutput([&] { FreeDataChain(head); });
    SetDebugging(false);
    EXPECT_EQ(freed, Lines{"VRX Debug: REALDisposeStringData"});
    EXPECT_EQ(Trail(first), (Services{"REALLockString", "REALLockString", "REALUnlockString", "REALUnlockString"}));
    EXPECT_EQ(Trail(second), kStringLocked);
    EXPECT_EQ(Trail(block), kObjectLocked);
    // The record that contained the view is deleted by now; `view` serves only as a ledger key and
    // must not be dereferenced.
    EXPECT_EQ(Trail(view), (Services{"PluginGetStringData", "PluginDisposeStringData"}));
    // Freeing an empty chain is allowed and does nothing.
    FreeDataChain(nullptr);
}

// A record already in the chain is not chained again: the head added again
// changes nothing, a record further down stays where it is.
TEST_F(StringDataTest, NoRecordIsChainedTwice) {
    HostString first = Text("first");
    HostString second = Text("second");
    rbData* a = NewDataFromString(first);
    rbData* b = NewDataFromString(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    rbData* head = nullptr;
    std::vector<rbData*> previous;
    SetDebugging(true);
    const Lines lines = CaptureDebuggerOutput([&] {
        previous.push_back(AddDataChain(head, a));
        previous.push_back(AddDataChain(head, a));
        previous.push_back(AddDataChain(head, b));  // b -> a
        previous.push_back(AddDataChain(head, a));
    });
    SetDebugging(false);
    EXPECT_EQ(lines, (Lines{AddDataChainLine(a), AddDataChainLine(a), AddDataChainLine(b), AddDataChainLine(a),
                            "VRX Debug: Warning: Data already in chain!"}));
    EXPECT_EQ(previous, (std::vector<rbData*>{nullptr, a, a, b}));
    EXPECT_EQ(head, b);
    EXPECT_EQ(b->Next(), a);
    EXPECT_EQ(a->Next(), nullptr);
    // the same without a word when the log is off
    EXPECT_TRUE(CaptureDebuggerOutput([&] { EXPECT_EQ(AddDataChain(head, a), b); }).empty());
    EXPECT_EQ(head, b);
    EXPECT_EQ(a->Next(), nullptr);
    FreeDataChain(head);
    EXPECT_EQ(Trail(first), kStringLocked);
    EXPECT_EQ(Trail(second), kStringLocked);
}

// A chain that a damaged link closed into a loop ends every search and is
// freed, each record once.
TEST_F(StringDataTest, ALoopedChainEndsEverySearchAndIsFreedOnceEach) {
    struct Case {
        const char* name;
        int records;  // linked in order, the first at the head
        int loopTo;   // where the last one's damaged link points
    };
    const Case kCases[] = {{"itself", 1, 0}, {"two", 2, 0}, {"tail_of_two_after_two", 4, 2}};
    HostString absent = Text("absent");
    HostObject block = Block("0123");
    HostObject otherBlock = Block("4567");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<HostString> strings;
        std::vector<rbData*> records;
        rbData* head = nullptr;
        for (int i = c.records - 1; i >= 0; --i) {
            strings.insert(strings.begin(), Text("r" + std::to_string(i)));
            rbData* record = i == 1 ? NewDataFromMemoryBlock(block, 0, 0) : NewDataFromString(strings.front());
            ASSERT_NE(record, nullptr);
            records.insert(records.begin(), record);
            AddDataChain(head, record);
        }
        DamageDataLinkForTesting(*records.back(), records[c.loopTo]);
        EXPECT_EQ(FindDataByString(head, absent), nullptr);
        EXPECT_EQ(FindDataByObject(head, otherBlock), nullptr);
        EXPECT_EQ(FindDataByString(head, strings.back()), c.records == 2 ? nullptr : records.back());
        EXPECT_EQ(FindDataByObject(head, block), c.records > 1 ? records[1] : nullptr);
        FreeDataChain(head);
        for (int i = 0; i < c.records; ++i) {
            EXPECT_EQ(Trail(i == 1 ? static_cast<const void*>(block) : strings[i]),
                      i == 1 ? kObjectLocked : kStringLocked);
        }
        host_->ClearLogs();
    }
}

// A host that lacks the lock but has the unlock is given back nothing the
// record did not take, whichever way the record was made, moved or freed.
TEST_F(StringDataTest, WithoutTheLockNothingIsGivenBack) {
    for (const char* missing : {"REALLockString", "REALLockObject"}) {
        SCOPED_TRACE(missing);
        standin::HostOptions options;
        options.missingServices.insert(missing);
        Restart(options);
        HostString string = Text("abc");
        HostObject block = Block("0123");
        {
            rbData fromString(string);
            rbData fromBlock(block, 0, 0);
            // the bytes are read all the same
            EXPECT_EQ(fromString.Data(), host_->StringBytesAddress(string));
            EXPECT_EQ(fromBlock.Data(), BlockBytes(block));
            rbData moved(std::move(fromString));
            rbData assigned;
            assigned = std::move(fromBlock);
            rbData* head = nullptr;
            AddDataChain(head, NewDataFromString(string));
            AddDataChain(head, NewDataFromMemoryBlock(block, 0, 0));
            FreeDataChain(head);
            moved.Release();
        }
        const bool stringLock = std::strcmp(missing, "REALLockString") == 0;
        EXPECT_EQ(Trail(string), stringLock ? Services{} : (Services{"REALLockString", "REALLockString",
                                                                    "REALUnlockString", "REALUnlockString"}));
        EXPECT_EQ(Trail(block), !stringLock ? Services{} : (Services{"REALLockObject", "REALLockObject",
                                                                     "REALUnlockObject", "REALUnlockObject"}));
    }
}

TEST_F(StringDataTest, HeapRecordThatCannotBeMadeGivesNone) {
    HostString string = Text("abc");
    HostObject block = Block("0123");
    struct Case {
        const char* name;
        // Both makers share one signature so the same loop can drive them; each lambda ignores the
        // handle it does not need.
        rbData* (*make)(HostString string, HostObject block);
        const void* held;
    };
    const Case kCases[] = {
        {"from_string", [](HostString s, HostObject) { return NewDataFromString(s); }, string},
        {"from_memory_block", [](HostString, HostObject o) { return NewDataFromMemoryBlock(o, 0, 0); }, block},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SetDebugging(true);
        // Set immediately before the maker runs. The maker must answer the failed allocation with
        // null and one log line, without throwing. The failure applies once, as the second call
        // below succeeds.
        platform::FailAllocationAfterForTesting(1);
        const Lines lines = CaptureDebuggerOutput([&] { EXPECT_EQ(c.make(string, block), nullptr); });
        SetDebugging(false);
        EXPECT_EQ(lines, Lines{"VRX Debug: Failed to allocate rbData object."});
        // nothing was locked for a record that was never made
        EXPECT_TRUE(Trail(c.held).empty());

        // the next allocation is served
        rbData* record = c.make(string, block);
        ASSERT_NE(record, nullptr);
        // A record that was never linked is a chain of one, so FreeDataChain is also the way to
        // delete a single heap record.
        FreeDataChain(record);
        // One lock and one unlock, both from the second attempt.
        EXPECT_EQ(Trail(c.held).size(), 2u);
    }
}

}  // namespace
}  // namespace vrx
