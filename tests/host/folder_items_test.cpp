// folder_items_test.cpp - "FolderItem" as the plugin meets it: the path "REALpathFromFolderItem"
// hands out for each kind of path, "NativePath" read by name and taken away, "TrueItem" found by
// declaration and called, the references of everything handed out, and what the host finds wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::Host;
using standin::HostOptions;
using standin::Value;

using VoidFn = void (*)(void*);
using NewFn = void* (*)(const char*);
using PathFn = void* (*)(void*);
using GetStringFn = bool (*)(void*, const char*, void**);
using LoadFn = void* (*)(void*, const char*);
using TrueItemFn = void* (*)(void*, int64_t);
using RelabelFn = void (*)(void*, uint32_t);

// The lookup parses this text, so letter case and the name "Index" may differ, but the Integer
// parameter and the FolderItem result must match or nothing is found (see kTrueItemLookupCases).
constexpr char kTrueItem[] = "TrueItem(Index as integer) as FolderItem";

// Looks the service up on each call, so it reaches whichever host Start installed last. A string
// that comes back carries a reference, which the test must return with UnlockString before it
// expects an empty ledger.
void* PathOf(void* item) { return fake::Service<PathFn>("REALpathFromFolderItem")(item); }
void Unlock(void* object) { fake::Service<VoidFn>("REALUnlockObject")(object); }
void UnlockString(void* string) { fake::Service<VoidFn>("REALUnlockString")(string); }
// Gives the function, not a child item: the caller passes the item again as first argument, with
// the index after it. The result is null where the host does not offer the member, so tests check
// it before calling.
TrueItemFn TrueItem(void* item) {
    return reinterpret_cast<TrueItemFn>(fake::Service<LoadFn>("REALLoadObjectMethod")(item, kTrueItem));
}

// Walks the bytes as unsigned char so that 0xE9 prints as "E9 "; a negative char would widen to a
// long run of F digits. Two digits, a blank and the terminator just fill the four bytes of buf.
std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out.empty() ? "(none)" : out;
}

/// Success when `string` is a host string of exactly `bytes` in `encoding`.
::testing::AssertionResult Holds(const Host& host, void* string, const std::string& bytes, uint32_t encoding) {
    std::string got;
    uint32_t gotEncoding = 0;
    // A handle the host does not know as a string ends here, which keeps "no string" apart from a
    // string with the wrong content. Below, bytes and encoding must both match: the right bytes
    // under another encoding label still fail.
    if (!host.StringContents(string, &got, &gotEncoding)) return ::testing::AssertionFailure() << "no string";
    if (got == bytes && gotEncoding == encoding) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << Hex(bytes) << "in " << standin::EncodingName(encoding)
                                         << "\n     got " << Hex(got) << "in " << standin::EncodingName(gotEncoding);
}

// Takes the units as raw bytes in the machine's own order. The length is given explicitly because
// ASCII letters contain a zero byte: the six units of the "utf16" path make 12 bytes.
std::string Utf16(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Start may run several times in one test. The unique_ptr owns the host, while host_ is the base
// class's plain pointer to the same object and must be renewed with it.
class FolderItemsTest : public standin::HostLedgerTest {
protected:
    void Start(const HostOptions& options = HostOptions()) {
        // With several hosts in one test, this gives each former host the base's closing step
        // while it still exists; the fixture's ordinary teardown reaches just the last one.
        if (host != nullptr) HostLedgerTest::TearDown();
        host = std::make_unique<Host>(options);
        host_ = host.get();
        // fake::Service finds its functions through this resolver, so it must be set before a test
        // asks for a service.
        fake::gResolver = Host::Resolver();
    }
    std::unique_ptr<Host> host;
};

struct PathCase {
    const char* name;
    // A std::string and not a C string, since UTF-16 bytes hold zeros that would cut the path
    // short.
    std::string bytes;
    uint32_t encoding;
    std::string child;  // what TrueItem(3) names, in the same encoding
};

// The child's name follows the path's own style: "/home/ada/notes" gains "/item3", "C:\Users\"
// already ends in a separator and gains "item3", and the empty path gives "item3" alone. The
// literals are split after \xA9 because the "e" that follows would otherwise be read as a further
// hex digit.
const PathCase kPathCases[] = {
    {"windows", "C:\\Users\\ada\\notes.txt", standin::kEncodingUTF8, "C:\\Users\\ada\\notes.txt\\item3"},
    {"posix", "/home/ada/notes", standin::kEncodingUTF8, "/home/ada/notes/item3"},
    {"folder_with_its_separator", "C:\\Users\\", standin::kEncodingUTF8, "C:\\Users\\item3"},
    {"beyond_ascii", "C:\\Donn\xC3\xA9" "es\\\xE2\x82\xAC", standin::kEncodingUTF8,
     "C:\\Donn\xC3\xA9" "es\\\xE2\x82\xAC\\item3"},
    {"utf16", Utf16(u"D:\\\u00E9t\u00E9"), standin::kEncodingUTF16, Utf16(u"D:\\\u00E9t\u00E9\\item3")},
    {"windows_1252", "C:\\caf\xE9", standin::kEncodingWindows1252, "C:\\caf\xE9\\item3"},
    {"long", "C:\\" + std::string(300, 'a'), standin::kEncodingUTF8, "C:\\" + std::string(300, 'a') + "\\item3"},
    {"empty", "", standin::kEncodingUTF8, "item3"},
};

TEST_F(FolderItemsTest, ThePathComesAsANewStringWithAReferenceForTheCaller) {
    Start();
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.name);
        Value item = host->NewFolderItem(c.bytes, c.encoding);
        ASSERT_EQ(item.kind, Value::Kind::Object);
        EXPECT_EQ(host->ClassNameOf(item.handle), "FolderItem");
        // Two calls for one item must give two separate strings, each with its own reference. That
        // is why the ledger shows two held entries further down, before either is unlocked.
        void* first = PathOf(item.handle);
        void* second = PathOf(item.handle);
        ASSERT_NE(first, nullptr);  // an empty path too: a string without bytes
        EXPECT_NE(first, second);
        EXPECT_TRUE(Holds(*host, first, c.bytes, c.encoding));
        EXPECT_EQ(host->Ledger().held.size(), 2u);
        // what the plugin does with its string changes nothing of the item
        fake::Service<RelabelFn>("REALSetStringEncoding")(first, standin::kEncodingMacRoman);
        UnlockString(first);
        UnlockString(second);
        // Read after the first string was relabelled as MacRoman and both were given back: the
        // path must still have the case's own encoding, so the item cannot have handed out its own
        // string.
        void* again = PathOf(item.handle);
        EXPECT_TRUE(Holds(*host, again, c.bytes, c.encoding));
        UnlockString(again);
        // The calls for first, second and again. The count holds for each case because ClearLogs
        // at the end of the round starts it afresh.
        EXPECT_EQ(host->CallCount("REALpathFromFolderItem"), 3);
        host->Release(item);
        EXPECT_TRUE(standin::LedgerIsClean(*host));
        host->ClearLogs();
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

TEST_F(FolderItemsTest, NoneAndItemsWithoutAPathGiveNone) {
    Start();
    EXPECT_EQ(PathOf(nullptr), nullptr);
    // An instance made by class name has had no path set, and its path is null. That differs from
    // NewFolderItem with empty bytes, which gives a string of length zero.
    void* made = fake::Service<NewFn>("PluginNewInstance")("FolderItem");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(PathOf(made), nullptr);
    // A marker that no service would hand out, so finding null afterwards proves that the call
    // wrote to the variable.
    void* native = reinterpret_cast<void*>(1);
    EXPECT_TRUE(fake::Service<GetStringFn>("REALGetPropValueString")(made, "NativePath", &native));
    EXPECT_EQ(native, nullptr);  // the empty string
    Unlock(made);
    // Checked before the Date is passed in, because that call adds a finding on purpose and the
    // count of one below depends on starting from none.
    EXPECT_TRUE(standin::NoFindings(*host));
    // anything else is the plugin's fault
    void* date = fake::Service<NewFn>("PluginNewInstance")("Date");
    EXPECT_EQ(PathOf(date), nullptr);
    ASSERT_EQ(host->Findings().size(), 1u);
    EXPECT_EQ(host->Findings()[0].where, "REALpathFromFolderItem");
    EXPECT_NE(host->Findings()[0].message.find("given object Date for a FolderItem"), std::string::npos);
    Unlock(date);
}

TEST_F(FolderItemsTest, NativePathIsReadByNameAndCanBeTakenAway) {
    for (bool away : {false, true}) {
        SCOPED_TRACE(away ? "without NativePath" : "with NativePath");
        HostOptions options;
        if (away) options.missingMembers = {"FolderItem.NativePath"};
        Start(options);
        Value item = host->NewFolderItem("C:\\data\\in.csv");
        // The marker shows whether the service writes its output. On success a string replaces it;
        // when the property is missing the call returns false and leaves the 1 in place.
        void* native = reinterpret_cast<void*>(1);
        const bool read = fake::Service<GetStringFn>("REALGetPropValueString")(item.handle, "NativePath", &native);
        EXPECT_EQ(read, !away);
        if (read) {
            EXPECT_TRUE(Holds(*host, native, "C:\\data\\in.csv", standin::kEncodingUTF8));
            EXPECT_EQ(host->Ledger().held.size(), 1u);  // the caller's reference
            UnlockString(native);
        } else {
            EXPECT_EQ(native, reinterpret_cast<void*>(1));  // untouched
        }
        // the path stays whatever becomes of the property
        void* path = PathOf(item.handle);
        EXPECT_TRUE(Holds(*host, path, "C:\\data\\in.csv", standin::kEncodingUTF8));
        UnlockString(path);
        host->Release(item);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(FolderItemsTest, ATestCanGiveNativePathAnotherText) {
    Start();
    Value item = host->NewFolderItem("/mnt/c/data");
    // Replaces the property's value but not the path behind it. From here NativePath reads
    // "C:\data" while the path service still answers "/mnt/c/data", so a test can tell which of
    // the two a plugin used.
    ASSERT_TRUE(host->SetHostProperty(item.handle, "NativePath", Value::String("C:\\data")));
    EXPECT_EQ(host->HostProperty(item.handle, "NativePath").text, "C:\\data");
    void* native = nullptr;
    ASSERT_TRUE(fake::Service<GetStringFn>("REALGetPropValueString")(item.handle, "NativePath", &native));
    EXPECT_TRUE(Holds(*host, native, "C:\\data", standin::kEncodingUTF8));
    UnlockString(native);
    void* path = PathOf(item.handle);
    EXPECT_TRUE(Holds(*host, path, "/mnt/c/data", standin::kEncodingUTF8));
    UnlockString(path);
    host->Release(item);
}

TEST_F(FolderItemsTest, TrueItemNamesAnItemInsideInThePathsEncoding) {
    Start();
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.name);
        Value item = host->NewFolderItem(c.bytes, c.encoding);
        TrueItemFn trueItem = TrueItem(item.handle);
        ASSERT_NE(trueItem, nullptr);
        // Drops what was logged up to here, so that the single member call expected below is the
        // one with index 3.
        host->ClearLogs();
        void* child = trueItem(item.handle, 3);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(host->ClassNameOf(child), "FolderItem");
        void* path = PathOf(child);
        EXPECT_TRUE(Holds(*host, path, c.child, c.encoding));
        UnlockString(path);
        ASSERT_EQ(host->MemberCalls().size(), 1u);
        EXPECT_EQ(host->MemberCalls()[0].member, "FolderItem.TrueItem(Index as integer) as FolderItem");
        EXPECT_EQ(host->MemberCalls()[0].instance, item.handle);
        EXPECT_EQ(host->MemberCalls()[0].arguments[0].integer, 3);
        // Taken after the path string was unlocked, which leaves the child as the one reference
        // the plugin side still holds.
        const standin::LedgerReport report = host->Ledger();
        ASSERT_EQ(report.held.size(), 1u);  // the caller's reference on the child
        EXPECT_EQ(report.held[0].handle, child);
        Unlock(child);
        // Indexes below 1 give null and no finding. These calls come after the MemberCalls check,
        // which expects a single entry.
        EXPECT_EQ(trueItem(item.handle, 0), nullptr);
        EXPECT_EQ(trueItem(item.handle, -1), nullptr);
        host->Release(item);
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

struct TrueItemLookupCase {
    const char* name;
    // Either "Class.Member", which matches by name, or the same with a full declaration, which is
    // parsed and compared like a lookup.
    const char* missing;      // missingMembers entry, or none
    const char* declaration;  // as the plugin asks for it
    bool found;
};

// Letter case and parameter names do not count, but types do: leaving out the result or asking for
// Int32 finds nothing. Taking NativePath away must leave TrueItem in place.
const TrueItemLookupCase kTrueItemLookupCases[] = {
    {"as_declared", nullptr, kTrueItem, true},
    {"case_and_names_free", nullptr, "trueitem(i AS Integer) AS folderitem", true},
    {"without_its_result", nullptr, "TrueItem(Index as integer)", false},
    {"another_index_type", nullptr, "TrueItem(Index as Int32) as FolderItem", false},
    {"taken_away_by_name", "FolderItem.TrueItem", kTrueItem, false},
    {"taken_away_by_declaration", "FolderItem.TrueItem(Index as Integer) as FolderItem", kTrueItem, false},
    {"another_member_taken_away", "FolderItem.NativePath", kTrueItem, true},
};

TEST_F(FolderItemsTest, TrueItemIsFoundByDeclarationAndCanBeTakenAway) {
    for (const TrueItemLookupCase& c : kTrueItemLookupCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        // A null entry leaves the set empty, so the host keeps its full list of members.
        if (c.missing != nullptr) options.missingMembers = {c.missing};
        Start(options);
        Value item = host->NewFolderItem("C:\\x");
        void* found = fake::Service<LoadFn>("REALLoadObjectMethod")(item.handle, c.declaration);
        EXPECT_EQ(found != nullptr, c.found);
        // no other class has it
        Value date = host->NewDate(2024, 1, 1, 0, 0, 0);
        // The declaration is valid and the object is real, so a class without the member gives
        // plain null; the NoFindings check below confirms that this is not reported.
        EXPECT_EQ(fake::Service<LoadFn>("REALLoadObjectMethod")(date.handle, kTrueItem), nullptr);
        host->Release(date);
        host->Release(item);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(FolderItemsTest, AnItemGoesWithItsPath) {
    Start();
    Value item = host->NewFolderItem("C:\\gone");
    // Follows one string through its owners. Reading the property makes the count 3, releasing the
    // item drops two of these and leaves 1, and the unlock takes it to 0. The string therefore
    // outlives its item for as long as the caller holds it.
    void* native = nullptr;
    ASSERT_TRUE(fake::Service<GetStringFn>("REALGetPropValueString")(item.handle, "NativePath", &native));
    EXPECT_EQ(host->RefCount(native), 3);  // the item's, its property's and the caller's
    host->Release(item);
    EXPECT_EQ(host->RefCount(native), 1);  // the caller's only
    UnlockString(native);
    EXPECT_EQ(host->RefCount(native), 0);
}

}  // namespace
