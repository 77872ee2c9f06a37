// string_data_test.cpp - string data records as the plugin receives them: every view
// from strings of every source encoding, each switch that makes the host deliver a view
// the plugin must repair, and the ledger of records filled and disposed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using standin::EncodingSwitch;
using standin::Host;
using standin::HostOptions;
using namespace standin;  // the encoding codes

using GetDataFn = bool (*)(void*, uint32_t, void*);
using DisposeFn = void (*)(void*);

/// The 40-byte record the plugin owns and the host fills.
struct Record {
    // The services take a bare pointer to this storage, so the array carries the alignment that an
    // address at offset 0 and a 64-bit length at offset 8 need. The helpers here interpret only
    // those first 16 bytes.
    alignas(8) unsigned char raw[40];
    // The fill is a known background: a field the host fails to write keeps the pattern and shows
    // up in the checks. With 0xFF, an unwritten length reads as the largest 64-bit value instead
    // of a plausible zero.
    explicit Record(unsigned char fill = 0) { std::memset(raw, fill, sizeof raw); }
    // Copies the pointer out with memcpy, since reading a byte array through a pointer of another
    // type would break the aliasing rules. Null is a legitimate result, so callers check before
    // reading through it.
    const unsigned char* Address() const {
        const unsigned char* p;
        std::memcpy(&p, raw, sizeof p);
        return p;
    }
    // The length counts bytes, not units or characters: "Aé" as UTF-16 gives 4 and as UTF-32 gives
    // 8. The terminator is not included.
    uint64_t Length() const {
        uint64_t n;
        std::memcpy(&n, raw + 8, sizeof n);
        return n;
    }
};

// Makes zero bytes and unprintable text visible in failure messages: "A\xE9" becomes "41 E9 ". The
// loop variable is unsigned because a negative char would be sign-extended and print as more than
// two digits. The buffer holds exactly two digits, a space and the closing zero.
std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out.empty() ? "(none)" : out;
}

/// Success when the record delivers exactly `text`, followed by `after` (by
/// default one zero unit of `width`), all of it readable.
::testing::AssertionResult Delivers(const Record& r, const std::string& text, size_t width, std::string after = "") {
    // An empty `after` stands for the normal terminator, so a width of 2 requires two zero bytes
    // behind the text. A caller therefore cannot use "" to skip the check of the tail.
    if (after.empty()) after.assign(width, '\0');
    // This has to come before the copies below: a record may give a length of 4 with no address at
    // all, and building a string from that would read through null.
    if (r.Address() == nullptr) return ::testing::AssertionFailure() << "the record has no address";
    // The copy goes by the record's length, not up to the first zero. In UTF-16 "A" is 41 00, so a
    // zero-terminated read would stop after one byte.
    const std::string got(reinterpret_cast<const char*>(r.Address()), static_cast<size_t>(r.Length()));
    // Reads beyond the stated length on purpose, by as many bytes as `after` has. An expected tail
    // must therefore not be longer than what the host really places there.
    const std::string tail(reinterpret_cast<const char*>(r.Address()) + r.Length(), after.size());
    if (got == text && tail == after) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << Hex(text) << "then " << Hex(after) << "\n     got "
                                         << Hex(got) << "then " << Hex(tail);
}

// Runs one host at a time. Start retires the previous host with its full check and then looks up
// the services for the new one, so a test can loop over many option sets and have each host
// checked separately. Tests must call Start before using `get`, `dispose` or String.
class StringDataTest : public standin::HostLedgerTest {
protected:
    /// A new host playing `options`; the one before it is checked as TearDown checks.
    void Start(const HostOptions& options = HostOptions()) {
        // Retiring the old host first releases its strings and checks it while it still exists. It
        // also means the old host is destroyed before the new one is constructed.
        Finish();
        host = std::make_unique<Host>(options);
        // The base class works through this pointer, which does not own the host. It must be set
        // again for every new host.
        host_ = host.get();
        // The resolver is installed before the two lookups by name that follow.
        fake::gResolver = Host::Resolver();
        get = fake::Service<GetDataFn>("PluginGetStringData");
        dispose = fake::Service<DisposeFn>("PluginDisposeStringData");
    }
    // The override hides the base check, so Finish calls that check itself. The last host of a
    // test thus gets the same treatment as those replaced by Start.
    void TearDown() override { Finish(); }
    void Finish() {
        // There is nothing to retire on the first Start, or when a test ends without having called
        // it.
        if (host == nullptr) return;
        // These handles belong to the current host, so they are released and forgotten before it
        // goes. One left in the list would later be released on a different host.
        for (const Value& s : strings) host->Release(s);
        strings.clear();
        // Must run before the reset below, because the base's `host_` points at the object that
        // the reset destroys.
        HostLedgerTest::TearDown();
        host.reset();
    }
    /// A host string of these bytes, held by the host until the test ends.
    void* String(const std::string& bytes, uint32_t encoding) {
        // The whole Value is kept for the later Release, while the caller gets only the handle.
        // The handle is returned by value, so growth of the vector does not affect it.
        strings.push_back(host->NewString(bytes, encoding));
        return strings.back().handle;
    }
    std::unique_ptr<Host> host;
    std::vector<Value> strings;
    GetDataFn get = nullptr;
    DisposeFn dispose = nullptr;
};

// --- every view from every source ------------------------------------------------

struct Source {
    const char* name;
    // A std::string built with an explicit length where needed, because the wide encodings contain
    // zero bytes that would cut a C string short.
    std::string bytes;
    uint32_t encoding;
};

struct View {
    uint32_t code;
    std::string text;  // what the view of the text holds
};

// "Aé": U+0041 LATIN CAPITAL LETTER A, U+00E9 LATIN SMALL LETTER E WITH ACUTE,
// which every set holds but ASCII.
const Source kAcuteSources[] = {
    {"utf8", "A\xC3\xA9", kEncodingUTF8},
    {"utf16_machine", std::string("A\0\xE9\0", 4), kEncodingUTF16},
    {"utf16be", std::string("\0A\0\xE9", 4), kEncodingUTF16BE},
    {"utf16le", std::string("A\0\xE9\0", 4), kEncodingUTF16LE},
    {"utf32_machine", std::string("A\0\0\0\xE9\0\0\0", 8), kEncodingUTF32},
    {"utf32be", std::string("\0\0\0A\0\0\0\xE9", 8), kEncodingUTF32BE},
    {"utf32le", std::string("A\0\0\0\xE9\0\0\0", 8), kEncodingUTF32LE},
    {"windows1252", "A\xE9", kEncodingWindows1252},
    {"latin1", "A\xE9", kEncodingISOLatin1},
    {"macroman", "A\x8E", kEncodingMacRoman},
};
// EveryViewFromEverySource takes its loop bound from this table and uses it for all the view
// tables, so each of them must keep the same number of entries. "é" does not exist in ASCII and
// becomes a single "?". The wide views are in little-endian byte order, so U+00E9 is E9 00.
const View kAcuteViews[] = {
    {kEncodingWindows1252, "A\xE9"},
    {kEncodingMacRoman, "A\x8E"},
    {kEncodingASCII, "A?"},
    {kEncodingUTF8, "A\xC3\xA9"},
    {kEncodingISOLatin1, "A\xE9"},
    {kEncodingUTF16, std::string("A\0\xE9\0", 4)},
    {kEncodingUTF32, std::string("A\0\0\0\xE9\0\0\0", 8)},
};

// U+1F600 GRINNING FACE: a surrogate pair in UTF-16, in no single-byte set.
const Source kAstralSources[] = {
    {"utf8", "\xF0\x9F\x98\x80", kEncodingUTF8},
    {"utf16be", std::string("\xD8\x3D\xDE\x00", 4), kEncodingUTF16BE},
    {"utf32le", std::string("\x00\xF6\x01\x00", 4), kEncodingUTF32LE},
};
// The UTF-16 pair is worked out from 0x1F600 - 0x10000 = 0xF600: the upper ten bits are 0x3D,
// giving D83D, and the lower ten are 0x200, giving DE00. In little-endian order that is 3D D8 00
// DE. The single-byte sets get one "?" for the whole character, not one for each half of the pair.
const View kAstralViews[] = {
    {kEncodingWindows1252, "?"},
    {kEncodingMacRoman, "?"},
    {kEncodingASCII, "?"},
    {kEncodingUTF8, "\xF0\x9F\x98\x80"},
    {kEncodingISOLatin1, "?"},
    {kEncodingUTF16, std::string("\x3D\xD8\x00\xDE", 4)},
    {kEncodingUTF32, std::string("\x00\xF6\x01\x00", 4)},
};

// "Ab" in ASCII and in UTF-8: the same bytes in every byte view.
const Source kAsciiSources[] = {{"ascii", "Ab", kEncodingASCII}, {"utf8", "Ab", kEncodingUTF8}};
const View kAsciiViews[] = {
    {kEncodingWindows1252, "Ab"},
    {kEncodingMacRoman, "Ab"},
    {kEncodingASCII, "Ab"},
    {kEncodingUTF8, "Ab"},
    {kEncodingISOLatin1, "Ab"},
    {kEncodingUTF16, std::string("A\0b\0", 4)},
    {kEncodingUTF32, std::string("A\0\0\0b\0\0\0", 8)},
};

// An ASCII string holding 0xC8, which ASCII has not: U+FFFD REPLACEMENT CHARACTER.
const Source kBadAsciiSources[] = {{"ascii_high_byte", "A\xC8", kEncodingASCII}};
// The byte is not passed through, even to Windows-1252, where 0xC8 is a letter. It becomes U+FFFD
// first, which the single-byte sets can only show as "?", while UTF-8 spells it EF BF BD and
// UTF-16 FD FF.
const View kBadAsciiViews[] = {
    {kEncodingWindows1252, "A?"},
    {kEncodingMacRoman, "A?"},
    {kEncodingASCII, "A?"},
    {kEncodingUTF8, "A\xEF\xBF\xBD"},
    {kEncodingISOLatin1, "A?"},
    {kEncodingUTF16, std::string("A\0\xFD\xFF", 4)},
    {kEncodingUTF32, std::string("A\0\0\0\xFD\xFF\0\0", 8)},
};

// Bytes of no known encoding are handed out as they are, in every view.
const Source kUnspecifiedSources[] = {{"unspecified", "A\xE9", kEncodingUnspecified}};
// The length stays 2 even for the UTF-32 view, so it need not be a multiple of the unit width. The
// terminator is still a full unit, four zero bytes in that case.
const View kUnspecifiedViews[] = {
    {kEncodingWindows1252, "A\xE9"}, {kEncodingMacRoman, "A\xE9"}, {kEncodingASCII, "A\xE9"}, {kEncodingUTF8, "A\xE9"},
    {kEncodingISOLatin1, "A\xE9"},   {kEncodingUTF16, "A\xE9"},    {kEncodingUTF32, "A\xE9"},
};

// Seventeen sources in seven views, each filled twice, make 238 records on a single host. Each is
// disposed before the next is requested, so a record left over would show in the check at
// teardown.
TEST_F(StringDataTest, EveryViewFromEverySource) {
    struct Text {
        const char* name;
        const Source* sources;
        size_t sourceCount;
        // Carries no count, because the loop below relies on all view tables being as long as
        // kAcuteViews.
        const View* views;
    };
    const Text kTexts[] = {
        {"e_acute", kAcuteSources, std::size(kAcuteSources), kAcuteViews},
        {"grinning_face", kAstralSources, std::size(kAstralSources), kAstralViews},
        {"plain_ascii", kAsciiSources, std::size(kAsciiSources), kAsciiViews},
        {"ascii_with_a_high_byte", kBadAsciiSources, std::size(kBadAsciiSources), kBadAsciiViews},
        {"unspecified", kUnspecifiedSources, std::size(kUnspecifiedSources), kUnspecifiedViews},
    };
    Start();
    for (const Text& t : kTexts) {
        for (size_t i = 0; i < t.sourceCount; ++i) {
            const Source& source = t.sources[i];
            void* string = String(source.bytes, source.encoding);
            for (size_t v = 0; v < std::size(kAcuteViews); ++v) {
                const View& view = t.views[v];
                SCOPED_TRACE(std::string(t.name) + " from " + source.name + " as " + EncodingName(view.code));
                // once over zeros and once over ones: every byte of the record's text part is written
                for (unsigned char fill : {0x00, 0xFF}) {
                    Record r(fill);
                    // Asserted rather than expected: after a refusal the record would still hold
                    // the fill pattern, and Delivers would follow it as an address.
                    ASSERT_TRUE(get(string, view.code, r.raw));
                    EXPECT_TRUE(Delivers(r, view.text, EncodingUnitWidth(view.code)));
                    dispose(r.raw);
                }
            }
        }
    }
    EXPECT_TRUE(standin::NoFindings(*host));
}

// A null handle is a valid request and must behave like an empty string: success, length 0, and a
// real address with one zero unit behind it. Delivers rejects a null address, so that last part is
// enforced too.
TEST_F(StringDataTest, EmptyAndNoneGiveTheEmptyTextTerminated) {
    Start();
    void* empty = String("", kEncodingUTF8);
    for (void* string : {empty, static_cast<void*>(nullptr)}) {
        // Only the codes of this table are used here; its texts play no part.
        for (const View& view : kAcuteViews) {
            SCOPED_TRACE(std::string(string == nullptr ? "none" : "empty") + " as " + EncodingName(view.code));
            Record r(0xFF);
            ASSERT_TRUE(get(string, view.code, r.raw));
            EXPECT_TRUE(Delivers(r, "", EncodingUnitWidth(view.code)));
            dispose(r.raw);
        }
    }
}

TEST_F(StringDataTest, UnknownCodeIsRefusedAndLeavesTheRecord) {
    Start();
    void* string = String("A", kEncodingUTF8);
    // The pattern proves that a refusal writes nothing, since any byte changed among the 40
    // differs from 0xAB. The record is not disposed, because a refused request hands nothing over.
    Record r(0xAB);
    EXPECT_FALSE(get(string, 0x1234, r.raw));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(r.raw), 40)), Hex(std::string(40, '\xAB')));
    // Asserted because the next line indexes the first finding.
    ASSERT_EQ(host->Findings().size(), 1u);
    EXPECT_NE(host->Findings()[0].message.find("unknown encoding 0x1234"), std::string::npos);
}

// --- what each switch makes the plugin see -----------------------------------------

struct RepairCase {
    const char* name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    void (*set)(HostOptions&);
    uint32_t code;
    bool ok;            // the request succeeds
    bool hasAddress;    // the record has an address
    uint64_t length;    // the length the record gives
    std::string text;   // the bytes at the address, `length` of them
    std::string after;  // the bytes after them ("" : a zero unit)
};

// Every row starts from the UTF-8 string "Aé". Without a terminator, four units of X follow the
// text before the zero unit, so the tail is 4 + 1 bytes in UTF-8, 8 + 2 in UTF-16 and 16 + 4 in
// UTF-32, and the length never counts it. A mark does count: UTF-16 grows from 4 bytes to 6.
const RepairCase kRepairCases[] = {
    {"unterminated_bytes", [](HostOptions& o) { o.stringDataUnterminated = EncodingSwitch::All(); }, kEncodingUTF8,
     true, true, 3, "A\xC3\xA9", std::string("XXXX\0", 5)},
    {"unterminated_utf16", [](HostOptions& o) { o.stringDataUnterminated = EncodingSwitch::All(); }, kEncodingUTF16,
     true, true, 4, std::string("A\0\xE9\0", 4), std::string("XXXXXXXX\0\0", 10)},
    {"unterminated_utf32", [](HostOptions& o) { o.stringDataUnterminated = EncodingSwitch::All(); }, kEncodingUTF32,
     true, true, 8, std::string("A\0\0\0\xE9\0\0\0", 8), std::string(16, 'X') + std::string(4, '\0')},
    // the byte-swapped mark reads 0xFFFE in machine order
    {"opposite_order_utf16", [](HostOptions& o) { o.stringDataOppositeOrder = EncodingSwitch::All(); }, kEncodingUTF16,
     true, true, 6, std::string("\xFE\xFF\0A\0\xE9", 6), ""},
    {"opposite_order_utf32", [](HostOptions& o) { o.stringDataOppositeOrder = EncodingSwitch::All(); }, kEncodingUTF32,
     true, true, 12, std::string("\0\0\xFE\xFF\0\0\0A\0\0\0\xE9", 12), ""},
    {"opposite_order_leaves_byte_views", [](HostOptions& o) { o.stringDataOppositeOrder = EncodingSwitch::All(); },
     kEncodingUTF8, true, true, 3, "A\xC3\xA9", ""},
    {"leading_mark_utf16", [](HostOptions& o) { o.stringDataLeadingMark = EncodingSwitch::All(); }, kEncodingUTF16,
     true, true, 6, std::string("\xFF\xFE" "A\0\xE9\0", 6), ""},
    {"leading_mark_utf32", [](HostOptions& o) { o.stringDataLeadingMark = EncodingSwitch::All(); }, kEncodingUTF32,
     true, true, 12, std::string("\xFF\xFE\0\0" "A\0\0\0\xE9\0\0\0", 12), ""},
    {"leading_mark_leaves_byte_views", [](HostOptions& o) { o.stringDataLeadingMark = EncodingSwitch::All(); },
     kEncodingWindows1252, true, true, 2, "A\xE9", ""},
    // the mark is added first, then every unit swapped behind a swapped mark
    {"mark_then_opposite_order",
     [](HostOptions& o) {
         // Traced through: the mark gives FF FE 41 00 E9 00, swapping gives FE FF 00 41 00 E9, and
         // the swapped mark in front brings the length to 8. The order of these two assignments
         // has no influence on that.
         o.stringDataLeadingMark = EncodingSwitch::All();
         o.stringDataOppositeOrder = EncodingSwitch::All();
     },
     kEncodingUTF16, true, true, 8, std::string("\xFE\xFF\xFE\xFF\0A\0\xE9", 8), ""},
    {"opposite_order_unterminated",
     [](HostOptions& o) {
         // The filler consists of equal bytes, so it reads the same in either byte order and this
         // row does not show whether it is swapped. The length of 6 covers the mark and the text
         // only.
         o.stringDataOppositeOrder = EncodingSwitch::All();
         o.stringDataUnterminated = EncodingSwitch::All();
     },
     kEncodingUTF16, true, true, 6, std::string("\xFE\xFF\0A\0\xE9", 6), std::string("XXXXXXXX\0\0", 10)},
    {"no_address", [](HostOptions& o) { o.stringDataNoAddress = EncodingSwitch::All(); }, kEncodingUTF16, true, false,
     4, "", ""},
    {"fails", [](HostOptions& o) { o.stringDataFails = EncodingSwitch::All(); }, kEncodingUTF8, false, false, 0, "", ""},
    {"misaligned_utf16", [](HostOptions& o) { o.stringDataMisaligned = EncodingSwitch::All(); }, kEncodingUTF16,
     true, true, 4, std::string("A\0\xE9\0", 4), ""},
    {"misaligned_utf32_unterminated",
     [](HostOptions& o) {
         o.stringDataMisaligned = EncodingSwitch::All();
         o.stringDataUnterminated = EncodingSwitch::All();
     },
     kEncodingUTF32, true, true, 8, std::string("A\0\0\0\xE9\0\0\0", 8), std::string(16, 'X') + std::string(4, '\0')},
};

TEST_F(StringDataTest, EachSwitchDeliversWhatThePluginMustRepair) {
    for (const RepairCase& c : kRepairCases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each row, so that a switch set by one case does not carry over into
        // the next.
        HostOptions options;
        c.set(options);
        Start(options);
        void* string = String("A\xC3\xA9", kEncodingUTF8);
        Record r(0xAB);
        ASSERT_EQ(get(string, c.code, r.raw), c.ok);
        if (!c.ok) {
            // refused: the record is as it was, and there is nothing to dispose
            EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(r.raw), 40)), Hex(std::string(40, '\xAB')));
            // A refused request must not enter a record in the ledger. The `continue` also skips
            // the dispose below, which would itself count as giving back something never held.
            EXPECT_TRUE(host->Ledger().Clean());
            continue;
        }
        // Checked apart from Delivers because the row without an address never gets there, yet its
        // record must still give the length 4.
        EXPECT_EQ(r.Length(), c.length);
        if (c.hasAddress) {
            EXPECT_TRUE(Delivers(r, c.text, EncodingUnitWidth(c.code), c.after));
            // the text lies one byte past an aligned address exactly when asked to
            const bool misaligned = options.stringDataMisaligned.AppliesTo(c.code);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r.Address()) % 8, misaligned ? 1u : 0u);
        } else {
            EXPECT_EQ(r.Address(), nullptr);
        }
        // A record without an address is disposed as well: the ledger counts it as held from the
        // successful request on.
        dispose(r.raw);
        EXPECT_TRUE(standin::NoFindings(*host));
    }
}

TEST_F(StringDataTest, EachSwitchKeepsToTheCodesItIsLimitedTo) {
    using Field = EncodingSwitch HostOptions::*;
    const struct { const char* name; Field field; } kSwitches[] = {
        {"unterminated", &HostOptions::stringDataUnterminated},
        {"opposite_order", &HostOptions::stringDataOppositeOrder},
        {"leading_mark", &HostOptions::stringDataLeadingMark},
        {"no_address", &HostOptions::stringDataNoAddress},
        {"fails", &HostOptions::stringDataFails},
        {"misaligned", &HostOptions::stringDataMisaligned},
    };
    for (const auto& sw : kSwitches) {
        SCOPED_TRACE(sw.name);
        HostOptions options;
        // Limits the switch to one code, so the other six views on the same host serve as the
        // control group.
        options.*sw.field = EncodingSwitch::Only({kEncodingUTF16});
        Start(options);
        void* string = String("A\xC3\xA9", kEncodingUTF8);
        for (const View& view : kAcuteViews) {
            SCOPED_TRACE(EncodingName(view.code));
            Record r;
            const bool ok = get(string, view.code, r.raw);
            // A null address also counts as aligned here, so the switch that withholds the address
            // is caught by Delivers instead. A refused request counts as not aligned, which keeps
            // Delivers from being called on an unfilled record.
            const bool aligned = ok && reinterpret_cast<uintptr_t>(r.Address()) % 8 == 0;
            // Each switch fails the plain delivery in its own way: refusal and misalignment clear
            // `aligned`, a missing address is rejected by Delivers, a mark or swapped order
            // changes the text, and a missing terminator puts X where two zero bytes are expected.
            if (view.code == kEncodingUTF16) {
                // the one changed: not the plain delivery
                EXPECT_FALSE(aligned && Delivers(r, view.text, 2));
            } else {
                // Stops the test if a refusal spreads to a code the switch was not limited to,
                // before the record is read.
                ASSERT_TRUE(ok);
                EXPECT_TRUE(Delivers(r, view.text, EncodingUnitWidth(view.code)));
                EXPECT_TRUE(aligned);
            }
            if (ok) dispose(r.raw);
        }
    }
}

// --- the ledger of records -------------------------------------------------------------

struct RecordLedgerCase {
    const char* name;
    void (*set)(HostOptions&);     // or none
    void (*plugin)(void* string);  // what the plugin does with records of the string
    size_t held;
    size_t overReleased;
    // Tells a record given back twice from one the host never filled. It is compared only when an
    // over-release is expected; in the other rows the value has no effect.
    bool everHeld;
    // An empty string is found in any report, so such a row rests on the counts alone.
    const char* says;  // part of the report
};

// The plugin actions are free functions so that the table can point to them. They have no access
// to the fixture and look up both services themselves, on whichever host Start has set up.
void FillAndDispose(void* s) {
    Record r;
    fake::Service<GetDataFn>("PluginGetStringData")(s, kEncodingUTF16, r.raw);
    fake::Service<DisposeFn>("PluginDisposeStringData")(r.raw);
}
// The record's storage ends with this function, yet the ledger must still report it as held
// afterwards.
void FillAndKeep(void* s) {
    Record r;
    fake::Service<GetDataFn>("PluginGetStringData")(s, kEncodingUTF16, r.raw);
}
void DisposeTwice(void* s) {
    Record r;
    fake::Service<GetDataFn>("PluginGetStringData")(s, kEncodingUTF16, r.raw);
    fake::Service<DisposeFn>("PluginDisposeStringData")(r.raw);
    fake::Service<DisposeFn>("PluginDisposeStringData")(r.raw);
}
// The copy has the same bytes at a different place in memory. Its dispose is expected to count as
// a second return of a record once held, so the host has to recognise a record by its contents and
// not just by where it lies.
void DisposeOriginalAndCopy(void* s) {
    Record r;
    fake::Service<GetDataFn>("PluginGetStringData")(s, kEncodingUTF32, r.raw);
    Record copy = r;
    fake::Service<DisposeFn>("PluginDisposeStringData")(r.raw);
    fake::Service<DisposeFn>("PluginDisposeStringData")(copy.raw);
}
// Hands over a record of zeros that no request has touched. The unused parameter is there to fit
// the table's function type.
void DisposeNeverFilled(void*) {
    Record r;
    fake::Service<DisposeFn>("PluginDisposeStringData")(r.raw);
}
// Its row makes every request fail, so the record keeps its zeros and the host must treat it like
// one never filled.
void DisposeAfterRefusal(void* s) {
    Record r;
    fake::Service<GetDataFn>("PluginGetStringData")(s, kEncodingUTF8, r.raw);
    fake::Service<DisposeFn>("PluginDisposeStringData")(r.raw);
}
void KeepRecordWithoutAddress(void* s) { FillAndKeep(s); }

const RecordLedgerCase kRecordLedgerCases[] = {
    {"filled_and_disposed", nullptr, &FillAndDispose, 0, 0, false, ""},
    {"filled_and_kept", nullptr, &FillAndKeep, 1, 0, false,
     "still held: string data record (UTF-16 view of string \"A\xC3\xA9\" (UTF-8)) (1 reference: received 1)"},
    {"disposed_twice", nullptr, &DisposeTwice, 0, 1, true,
     "given back once too often: string data record (UTF-16 view of string \"A\xC3\xA9\" (UTF-8)) through "
     "PluginDisposeStringData"},
    {"a_copy_disposed_after_the_original", nullptr, &DisposeOriginalAndCopy, 0, 1, true, "UTF-32 view"},
    {"never_filled", nullptr, &DisposeNeverFilled, 0, 1, false,
     "given back without holding: a string data record the host never filled through PluginDisposeStringData"},
    {"disposed_after_a_refusal", [](HostOptions& o) { o.stringDataFails = EncodingSwitch::All(); },
     &DisposeAfterRefusal, 0, 1, false, "never filled"},
    {"kept_without_an_address", [](HostOptions& o) { o.stringDataNoAddress = EncodingSwitch::All(); },
     &KeepRecordWithoutAddress, 1, 0, false, "string data record"},
};

TEST_F(StringDataTest, LedgerCatchesRecordsKeptAndDisposedWrongly) {
    for (const RecordLedgerCase& c : kRecordLedgerCases) {
        SCOPED_TRACE(c.name);
        HostOptions options;
        if (c.set != nullptr) c.set(options);
        Start(options);
        c.plugin(String("A\xC3\xA9", kEncodingUTF8));
        const standin::LedgerReport report = host->Ledger();
        EXPECT_EQ(report.held.size(), c.held) << report.Describe();
        ASSERT_EQ(report.overReleases.size(), c.overReleased) << report.Describe();
        if (c.overReleased > 0) {
            EXPECT_EQ(report.overReleases[0].everHeld, c.everHeld);
        }
        EXPECT_NE(report.Describe().find(c.says), std::string::npos) << report.Describe();
        host_ = nullptr;  // the faults are this test's matter
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A record's text is freed when the record is given back, as a host frees it:
// a reader of it after that is reported, and a caller that takes and gives
// back millions of records (a benchmark) does not keep every text it saw.
TEST_F(StringDataTest, TextIsFreedWhenTheRecordIsGivenBack) {
    Start();
    void* string = String("Hello", kEncodingASCII);
    Record r;
    ASSERT_TRUE(get(string, kEncodingUTF8, r.raw));
    dispose(r.raw);
    const volatile unsigned char* text = r.Address();
    EXPECT_DEATH((void)text[0], "heap-use-after-free");
}
#endif

TEST_F(StringDataTest, FillsAndDisposesAreLedgerEvents) {
    Start();
    void* string = String("A", kEncodingASCII);
    Record r;
    ASSERT_TRUE(get(string, kEncodingUTF8, r.raw));
    dispose(r.raw);
    const auto& events = host->LedgerEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].service, "PluginGetStringData");
    EXPECT_EQ(events[1].service, "PluginDisposeStringData");
    for (const standin::LedgerEvent& e : events) {
        // The events identify the record by the address of the plugin's storage, not by the handle
        // of the string it was filled from.
        EXPECT_EQ(e.handle, static_cast<void*>(r.raw));
        // Names both sides: the view that was requested and, in the inner brackets, the encoding
        // of the source string. The dispose event carries the same description although only the
        // record is passed to that call.
        EXPECT_EQ(e.what, "string data record (UTF-8 view of string \"A\" (ASCII))");
    }
}

}  // namespace
