// string_reader_test.cpp - rbText against the stand-in host: the seven views of
// strings in every encoding, the repairs of what the host delivers, memory
// running out, rebuilds, the addresses handed out kept valid through every
// later step, a host that builds no string or lacks the lock, markers,
// copies and chains (loops refused, looped chains freed once), and the
// one-off readers.
//
// Every view is checked unit for unit together with the unit after it (the
// terminating zero), and its three accessors together: Data, DataOrNull and
// Length. An empty view must be the shared empty text of its width.
#include "values/string_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "standin_host.h"
#include "standin_host_testing.h"
#include "text/unicode.h"
#include "unit/host_fixture.h"
#include "unit/platform/debugger_capture.h"
#include "unit/test_support.h"
#include "values/string_data.h"

namespace vrx {
namespace {

namespace sh = standin;
using test::CaptureDebuggerOutput;
using Lines = std::vector<std::string>;
using View = rbText::View;

const std::string kPrefix = "VRX Debug: ";

constexpr const char* kViewNames[rbText::kViewCount] = {"Bytes0500", "Bytes0000", "Ascii", "UTF8",
                                                        "Bytes0201", "UTF16",     "UTF32"};
constexpr View kAllViews[] = {rbText::kBytes0500, rbText::kBytes0000, rbText::kAscii, rbText::kUTF8,
                              rbText::kBytes0201, rbText::kUTF16,     rbText::kUTF32};

// Lines as the log writes them: each message behind the prefix.
Lines Logged(std::initializer_list<const char*> messages) {
    Lines lines;
    for (const char* message : messages) lines.push_back(kPrefix + message);
    return lines;
}

// 16- and 32-bit text as the bytes of its units in the machine's order.
std::string U16(const std::u16string& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}
std::string U32(const std::u32string& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 4);
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out.empty() ? "(nothing) " : out;
}

std::string Address(const void* address) {
    char text[64];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

int WidthOf(View view) { return view == rbText::kUTF16 ? 2 : view == rbText::kUTF32 ? 4 : 1; }

const void* SharedEmptyOf(View view) {
    if (view == rbText::kUTF16) return kSharedEmptyUTF16;
    if (view == rbText::kUTF32) return kSharedEmptyUTF32;
    return kSharedEmptyBytes;
}

// What the three accessors of one view give.
struct Seen {
    View view;
    const void* data;
    const void* orNull;
    int64_t length;
    std::string units;  // `length` units and the one after them, as bytes
};

Seen Look(rbText& text, View view) {
    Seen seen{view, nullptr, nullptr, 0, {}};
    switch (view) {
        case rbText::kBytes0500:
            seen.data = text.Bytes0500Data();
            seen.orNull = text.Bytes0500DataOrNull();
            seen.length = text.Bytes0500Length();
            break;
        case rbText::kBytes0000:
            seen.data = text.Bytes0000Data();
            seen.orNull = text.Bytes0000DataOrNull();
            seen.length = text.Bytes0000Length();
            break;
        case rbText::kAscii:
            seen.data = text.AsciiData();
            seen.orNull = text.AsciiDataOrNull();
            seen.length = text.AsciiLength();
            break;
        case rbText::kUTF8:
            seen.data = text.UTF8Data();
            seen.orNull = text.UTF8DataOrNull();
            seen.length = text.UTF8Length();
            break;
        case rbText::kBytes0201:
            seen.data = text.Bytes0201Data();
            seen.orNull = text.Bytes0201DataOrNull();
            seen.length = text.Bytes0201Length();
            break;
        case rbText::kUTF16:
            seen.data = text.UTF16Data();
            seen.orNull = text.UTF16DataOrNull();
            seen.length = text.UTF16Length();
            break;
        case rbText::kUTF32:
        default:
            seen.data = text.UTF32Data();
            seen.orNull = text.UTF32DataOrNull();
            seen.length = text.UTF32Length();
            break;
    }
    if (seen.data != nullptr && seen.length >= 0) {
        // read bytewise: a host's text need not be aligned to its unit
        seen.units.assign(static_cast<const char*>(seen.data), static_cast<size_t>(seen.length + 1) * WidthOf(view));
    }
    return seen;
}

// Success when the view holds exactly `text` (its units as bytes) followed
// by a zero unit, DataOrNull agrees with Data, and an empty view is the
// shared empty text of its width.
::testing::AssertionResult Shows(const Seen& seen, const std::string& text) {
    const int width = WidthOf(seen.view);
    const auto expectedLength = static_cast<int64_t>(text.size() / width);
    auto failure = [&]() {
        return ::testing::AssertionFailure() << kViewNames[seen.view] << ": expected " << Hex(text) << "(length "
                                             << expectedLength << "), got " << Hex(seen.units) << "(length "
                                             << seen.length << ")";
    };
    if (seen.data == nullptr) return failure() << "; Data gave none";
    if (seen.length != expectedLength) return failure();
    if (seen.units != text + std::string(width, '\0')) return failure() << "; the units or the zero after them differ";
    if (expectedLength == 0 && seen.data != SharedEmptyOf(seen.view)) {
        return failure() << "; empty, but not the shared empty text";
    }
    const void* orNull = expectedLength > 0 ? seen.data : nullptr;
    if (seen.orNull != orNull) return failure() << "; DataOrNull gave " << seen.orNull << " for " << seen.data;
    return ::testing::AssertionSuccess();
}

// Success when every view of `text` is empty: the shared empty texts, no
// length, DataOrNull none.
::testing::AssertionResult AllEmpty(rbText& text) {
    for (View view : kAllViews) {
        ::testing::AssertionResult shown = Shows(Look(text, view), "");
        if (!shown) return shown;
    }
    return ::testing::AssertionSuccess();
}

class StringReaderTest : public test::HostTest {
protected:
    void TearDown() override {
        ReleaseStrings();
        HostTest::TearDown();
    }

    // A new host; the ledger and findings of the one before are checked first.
    void Restart(const sh::HostOptions& options = sh::HostOptions()) {
        if (host_ != nullptr) {
            ReleaseStrings();
            EXPECT_TRUE(sh::LedgerIsClean(*host_));
            EXPECT_TRUE(sh::NoFindings(*host_));
        }
        StartHost(options);
        eventsSeen_ = 0;
    }

    // A host string of `bytes` in `encoding`, held by the host until the test ends.
    HostString String(const std::string& bytes, uint32_t encoding) {
        strings_.push_back(host_->NewString(bytes, encoding));
        return static_cast<HostString>(strings_.back().handle);
    }

    void ReleaseStrings() {
        for (const sh::Value& s : strings_) host_->Release(s);
        strings_.clear();
    }

    int64_t Requests() const { return host_->CallCount("PluginGetStringData"); }

    // The views the host filled since the last call, by the name of their code
    // ("UTF-16", "Windows-1252", ...), in the order they were asked for.
    Lines FilledViews() {
        Lines names;
        const auto& events = host_->LedgerEvents();
        const std::string head = "string data record (";
        for (size_t i = eventsSeen_; i < events.size(); ++i) {
            if (events[i].service != "PluginGetStringData") continue;
            const std::string& what = events[i].what;
            const size_t end = what.find(" view of ");
            names.push_back(what.compare(0, head.size(), head) == 0 && end != std::string::npos
                                ? what.substr(head.size(), end - head.size())
                                : what);
        }
        eventsSeen_ = events.size();
        return names;
    }

    // The bytes and code of a host string, or "(none)".
    std::string Contents(HostString string) const {
        std::string bytes;
        uint32_t encoding = 0;
        if (!host_->StringContents(string, &bytes, &encoding)) return "(none)";
        char code[16];
        std::snprintf(code, sizeof code, "0x%X", encoding);
        return Hex(bytes) + code;
    }

    std::vector<sh::Value> strings_;
    size_t eventsSeen_ = 0;
};

// --- the views of every source encoding -------------------------------------------------

// "café" (U+00E9 LATIN SMALL LETTER E WITH ACUTE): every single-byte set holds
// it but ASCII, where the host writes '?'.
const std::string kCafe1252 = "caf\xE9";
const std::string kCafeMacRoman = "caf\x8E";
const std::string kCafeUtf8 = "caf\xC3\xA9";
const std::string kCafeUtf16 = U16(u"caf\u00E9");
const std::string kCafeUtf32 = U32(U"caf\u00E9");
const std::string kAbcUtf16 = U16(u"abc");
const std::string kAbcUtf32 = U32(U"abc");

struct SourceCase {
    const char* name;
    std::string bytes;
    uint32_t encoding;
    TextState constructed;     // the state right after construction
    TextState read;            // the state once every view was read
    uint32_t readEncoding;     // Encoding() then
    bool failed;               // Failed() then
    std::string views[7];      // each view's units as bytes, in view order
    Lines fromHost;            // the views the host filled, in the order they were asked for
    Lines lines;               // the debug lines of construction and reading every view in order
};

const std::string kCafeFromHost[7] = {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32};
const Lines kEveryViewFromHost = {"Windows-1252", "MacRoman", "ASCII", "UTF-8", "ISO-8859-1", "UTF-16", "UTF-32"};
const Lines kByteViewsFromHost = {"Windows-1252", "MacRoman", "ASCII", "UTF-8", "ISO-8859-1", "UTF-16"};
const Lines kDecodedBoth = Logged({"Try UTF8 to UTF16 conversion...", "Try UTF8 to UTF32 conversion..."});

const SourceCase kSourceCases[] = {
    // pure ASCII: the five byte views share the host's bytes, UTF16 and UTF32 are widened
    {"utf8_ascii", "abc", sh::kEncodingUTF8, TextState::kUnexamined, TextState::kAsciiShared, sh::kEncodingUTF8, false,
     {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, {}, {}},
    {"ascii", "abc", sh::kEncodingASCII, TextState::kUnexamined, TextState::kAsciiShared, sh::kEncodingASCII, false,
     {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, {}, {}},
    {"windows1252_ascii", "abc", sh::kEncodingWindows1252, TextState::kUnexamined, TextState::kAsciiShared,
     sh::kEncodingWindows1252, false, {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, {}, {}},
    {"latin1_ascii", "abc", sh::kEncodingISOLatin1, TextState::kUnexamined, TextState::kAsciiShared,
     sh::kEncodingISOLatin1, false, {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, {}, {}},
    {"macroman_ascii", "abc", sh::kEncodingMacRoman, TextState::kUnexamined, TextState::kAsciiShared,
     sh::kEncodingMacRoman, false, {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, {}, {}},
    // unspecified ASCII is examined at construction
    {"unspecified_ascii", "abc", sh::kEncodingUnspecified, TextState::kAsciiShared, TextState::kAsciiShared,
     sh::kEncodingUnspecified, false, {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, {}, {}},

    // UTF-8: the UTF8 view is the host's own bytes, UTF16 and UTF32 are decoded here
    {"utf8", kCafeUtf8, sh::kEncodingUTF8, TextState::kUnexamined, TextState::kPerView, sh::kEncodingUTF8, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32},
     {"Windows-1252", "MacRoman", "ASCII", "ISO-8859-1"}, kDecodedBoth},
    // U+1F600 GRINNING FACE: a surrogate pair from the library's own decoder
    {"utf8_astral", "\xF0\x9F\x98\x80", sh::kEncodingUTF8, TextState::kUnexamined, TextState::kPerView,
     sh::kEncodingUTF8, false, {"?", "?", "?", "\xF0\x9F\x98\x80", "?", U16(u"\U0001F600"), U32(U"\U0001F600")},
     {"Windows-1252", "MacRoman", "ASCII", "ISO-8859-1"}, kDecodedBoth},
    // illegal UTF-8: the decoded views stop at the first illegal sequence
    {"utf8_stray_continuation_byte", "ab\x80" "cd", sh::kEncodingUTF8, TextState::kUnexamined, TextState::kPerView,
     sh::kEncodingUTF8, false, {"ab?cd", "ab?cd", "ab?cd", "ab\x80" "cd", "ab?cd", U16(u"ab"), U32(U"ab")},
     {"Windows-1252", "MacRoman", "ASCII", "ISO-8859-1"},
     Logged({"Try UTF8 to UTF16 conversion...", "Illegal UTF-8 sequence! 2", "Try UTF8 to UTF32 conversion...",
             "Illegal UTF-8 sequence! 2"})},
    // an ASCII string with a byte ASCII has not: Ascii and UTF8 are the host's bytes as they are
    {"ascii_with_a_high_byte", "caf\xE9", sh::kEncodingASCII, TextState::kUnexamined, TextState::kPerView,
     sh::kEncodingASCII, false, {"caf?", "caf?", "caf\xE9", "caf\xE9", "caf?", U16(u"caf"), U32(U"caf")},
     {"Windows-1252", "MacRoman", "ISO-8859-1"},
     Logged({"Try UTF8 to UTF16 conversion...", "Illegal UTF-8 sequence! 3", "Try UTF8 to UTF32 conversion...",
             "Illegal UTF-8 sequence! 3"})},

    // UTF-16: every view from the host but UTF32, which comes from UTF16
    {"utf16", kCafeUtf16, sh::kEncodingUTF16, TextState::kPerView, TextState::kPerView, sh::kEncodingUTF16, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kByteViewsFromHost,
     Logged({"Try UTF16 to UTF32 conversion..."})},
    {"utf16_ascii_is_never_shared", kAbcUtf16, sh::kEncodingUTF16, TextState::kPerView, TextState::kPerView,
     sh::kEncodingUTF16, false, {"abc", "abc", "abc", "abc", "abc", kAbcUtf16, kAbcUtf32}, kByteViewsFromHost,
     Logged({"Try UTF16 to UTF32 conversion..."})},

    // the other Unicode forms and the single-byte sets: every view from the host
    {"utf32", kCafeUtf32, sh::kEncodingUTF32, TextState::kPerView, TextState::kPerView, sh::kEncodingUTF32, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},
    {"utf16be", std::string("\0c\0a\0f\0\xE9", 8), sh::kEncodingUTF16BE, TextState::kPerView, TextState::kPerView,
     sh::kEncodingUTF16BE, false, {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32},
     kEveryViewFromHost, {}},
    {"utf16le", kCafeUtf16, sh::kEncodingUTF16LE, TextState::kPerView, TextState::kPerView, sh::kEncodingUTF16LE,
     false, {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},
    {"utf32be", std::string("\0\0\0c\0\0\0a\0\0\0f\0\0\0\xE9", 16), sh::kEncodingUTF32BE, TextState::kPerView,
     TextState::kPerView, sh::kEncodingUTF32BE, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},
    {"utf32le", kCafeUtf32, sh::kEncodingUTF32LE, TextState::kPerView, TextState::kPerView, sh::kEncodingUTF32LE,
     false, {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},
    {"windows1252", kCafe1252, sh::kEncodingWindows1252, TextState::kUnexamined, TextState::kPerView,
     sh::kEncodingWindows1252, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},
    {"latin1", kCafe1252, sh::kEncodingISOLatin1, TextState::kUnexamined, TextState::kPerView,
     sh::kEncodingISOLatin1, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},
    {"macroman", kCafeMacRoman, sh::kEncodingMacRoman, TextState::kUnexamined, TextState::kPerView,
     sh::kEncodingMacRoman, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost, {}},

    // unspecified text that is not ASCII is rebuilt as 0x0500 at once; the
    // rebuild's failure flag sends UTF32 to UTF16, whose conversion clears it
    {"unspecified", kCafe1252, sh::kEncodingUnspecified, TextState::kPerView, TextState::kPerView,
     sh::kEncodingWindows1252, false,
     {kCafe1252, kCafeMacRoman, "caf?", kCafeUtf8, kCafe1252, kCafeUtf16, kCafeUtf32}, kEveryViewFromHost,
     Logged({"REALBuildUnicodeString failed", "Try UTF16 to UTF32 conversion..."})},
};

TEST_F(StringReaderTest, EveryViewOfEverySourceEncoding) {
    for (const SourceCase& c : kSourceCases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetDebugging(true);
        HostString source = String(c.bytes, c.encoding);
        alignas(rbText) unsigned char storage[sizeof(rbText)];
        rbText* text = nullptr;
        std::vector<Seen> seen;
        const Lines lines = CaptureDebuggerOutput([&] {
            text = new (storage) rbText(source);
            EXPECT_EQ(text->State(), c.constructed);
            for (View view : kAllViews) seen.push_back(Look(*text, view));
        });
        for (View view : kAllViews) EXPECT_TRUE(Shows(seen[view], c.views[view]));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(FilledViews(), c.fromHost);
        EXPECT_EQ(Requests(), static_cast<int64_t>(c.fromHost.size()));
        EXPECT_EQ(text->State(), c.read);
        EXPECT_EQ(text->Encoding(), c.readEncoding);
        EXPECT_EQ(text->Failed(), c.failed);

        // computed once: a second reading gives the same text at the same place, asking nothing
        const int64_t calls = host_->TotalCallCount();
        const Lines again = CaptureDebuggerOutput([&] {
            for (View view : kAllViews) {
                const Seen second = Look(*text, view);
                EXPECT_EQ(second.data, seen[view].data) << kViewNames[view];
                EXPECT_EQ(second.units, seen[view].units) << kViewNames[view];
            }
        });
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(host_->TotalCallCount(), calls);
        text->~rbText();
    }
}

TEST_F(StringReaderTest, StateIsChosenAtConstructionAndLeftByCheckAscii) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        TextState constructed;
        TextState examined;  // after CheckAscii
    };
    const Case kCases[] = {
        {"utf8_ascii", "abc", sh::kEncodingUTF8, TextState::kUnexamined, TextState::kAsciiShared},
        {"utf8", kCafeUtf8, sh::kEncodingUTF8, TextState::kUnexamined, TextState::kPerView},
        {"windows1252", kCafe1252, sh::kEncodingWindows1252, TextState::kUnexamined, TextState::kPerView},
        {"unknown_code", "abc", 0x1234, TextState::kUnexamined, TextState::kAsciiShared},
        // CheckAscii leaves every other state as it is
        {"utf16_ascii", kAbcUtf16, sh::kEncodingUTF16, TextState::kPerView, TextState::kPerView},
        {"unspecified_ascii", "abc", sh::kEncodingUnspecified, TextState::kAsciiShared, TextState::kAsciiShared},
    };
    Restart();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rbText text(String(c.bytes, c.encoding));
        EXPECT_EQ(text.State(), c.constructed);
        EXPECT_EQ(Requests(), 0);
        text.CheckAscii();
        EXPECT_EQ(text.State(), c.examined);
        text.CheckAscii();
        EXPECT_EQ(text.State(), c.examined);
    }
}

TEST_F(StringReaderTest, NoSourceIsTheEmptyText) {
    Restart();
    const int64_t calls = host_->TotalCallCount();
    rbText none(nullptr);
    rbText made;
    for (rbText* text : {&none, &made}) {
        EXPECT_EQ(text->Source(), nullptr);
        EXPECT_EQ(text->State(), TextState::kAsciiShared);
        EXPECT_EQ(text->Encoding(), sh::kEncodingASCII);
        EXPECT_TRUE(AllEmpty(*text));
        // nothing to examine, share or rebuild
        text->CheckAscii();
        text->ShareHostBytes();
        text->FixEncoding();
        EXPECT_TRUE(AllEmpty(*text));
        EXPECT_FALSE(text->Failed());
    }
    EXPECT_EQ(host_->TotalCallCount(), calls);
}

// --- pure ASCII shares the host's bytes ---------------------------------------------------

TEST_F(StringReaderTest, PureAsciiSharesTheHostsOwnBytes) {
    struct Case {
        const char* name;
        uint32_t encoding;
    };
    const Case kCases[] = {
        {"utf8", sh::kEncodingUTF8},         {"ascii", sh::kEncodingASCII},
        {"windows1252", sh::kEncodingWindows1252}, {"latin1", sh::kEncodingISOLatin1},
        {"macroman", sh::kEncodingMacRoman}, {"unspecified", sh::kEncodingUnspecified},
    };
    Restart();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostString source = String("Hello", c.encoding);
        const void* own = host_->StringBytesAddress(source);
        rbText text(source);
        // the five byte views take no block: with the next allocation bound to
        // fail, they are all there, and UTF16, the first to need one, is empty
        platform::FailAllocationAfterForTesting(1);
        for (View view : {rbText::kBytes0500, rbText::kBytes0000, rbText::kAscii, rbText::kUTF8, rbText::kBytes0201}) {
            const Seen seen = Look(text, view);
            EXPECT_EQ(seen.data, own) << kViewNames[view];
            EXPECT_TRUE(Shows(seen, "Hello"));
        }
        EXPECT_TRUE(Shows(Look(text, rbText::kUTF16), ""));
        platform::FailAllocationAfterForTesting(0);
        // widened into a block of its own
        const Seen utf32 = Look(text, rbText::kUTF32);
        EXPECT_TRUE(Shows(utf32, U32(U"Hello")));
        EXPECT_NE(utf32.data, own);
        EXPECT_EQ(Requests(), 0);
    }
}

// Bytes shared without being examined are widened byte for byte, never decoded.
TEST_F(StringReaderTest, SharedBytesAreWidenedWhateverTheyHold) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string utf16;
        std::string utf32;
    };
    const Case kCases[] = {
        {"latin_small_e_acute", kCafe1252, kCafeUtf16, kCafeUtf32},
        // the UTF-8 of U+00E9 is two bytes here, not one character
        {"two_bytes_of_a_sequence", "\xC3\xA9", U16(u"\u00C3\u00A9"), U32(U"\u00C3\u00A9")},
        {"zero_inside", std::string("a\0b", 3), U16(std::u16string(u"a\0b", 3)), U32(std::u32string(U"a\0b", 3))},
        // longer than the parts it is widened in, the byte above 0x7F in the second
        {"long", std::string(70000, 'a') + "\xE9" + "b", U16(std::u16string(70000, u'a') + u"\u00E9b"),
         U32(std::u32string(70000, U'a') + U"\u00E9b")},
    };
    Restart();
    SetDebugging(true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostString source = String(c.bytes, sh::kEncodingWindows1252);
        rbText text(source);
        std::vector<Seen> seen;
        const Lines lines = CaptureDebuggerOutput([&] {
            text.ShareHostBytes();
            for (View view : kAllViews) seen.push_back(Look(text, view));
        });
        EXPECT_TRUE(lines.empty()) << lines.front();
        EXPECT_EQ(text.State(), TextState::kAsciiShared);
        for (View view : {rbText::kBytes0500, rbText::kBytes0000, rbText::kAscii, rbText::kUTF8, rbText::kBytes0201}) {
            EXPECT_EQ(seen[view].data, host_->StringBytesAddress(source)) << kViewNames[view];
            EXPECT_TRUE(Shows(seen[view], c.bytes));
        }
        EXPECT_TRUE(Shows(seen[rbText::kUTF16], c.utf16));
        EXPECT_TRUE(Shows(seen[rbText::kUTF32], c.utf32));
        EXPECT_EQ(Requests(), 0);
    }
}

// A host that gives no address for a string's bytes, no count or a negative
// count: nothing is read past what it gave, and every view is empty.
TEST_F(StringReaderTest, HostBytesWithoutAddressOrCountAreNoText) {
    struct Case {
        const char* name;
        void (*set)(sh::HostOptions&);
    };
    const Case kCases[] = {
        {"no_address", [](sh::HostOptions& o) { o.missingServices.insert("StringGetCString"); }},
        {"no_lenb", [](sh::HostOptions& o) { o.missingMembers.insert("LenB( s as string ) as integer"); }},
        {"negative_lenb", [](sh::HostOptions& o) { o.lenBNegative = true; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sh::HostOptions options;
        c.set(options);
        Restart(options);
        for (uint32_t encoding : {sh::kEncodingUTF8, sh::kEncodingASCII, sh::kEncodingWindows1252}) {
            SCOPED_TRACE(encoding);
            rbText text(String("Hello", encoding));
            EXPECT_TRUE(AllEmpty(text));
            EXPECT_EQ(text.State(), TextState::kAsciiShared);
            // shared once more: still no bytes
            text.ShareHostBytes();
            EXPECT_TRUE(AllEmpty(text));
        }
        EXPECT_EQ(Requests(), 0);
    }
}

// --- repairs of what the host delivers ---------------------------------------------------

struct RepairCase {
    const char* name;
    void (*set)(sh::HostOptions&);
    std::string bytes;
    uint32_t encoding;
    View first;         // a view read before, or kViewCount for none
    View view;          // the view checked
    std::string text;   // its units as bytes
    Lines lines;        // written while both were read
    Lines fromHost;     // the views the host filled
    bool failed;        // Failed() afterwards
};

const Lines kUnterminated = Logged({"String is not zero terminated. Fixed."});
const Lines kSwapped = Logged({"String is Little Endian. Swap."});
const Lines kRequestFailed = Logged({"REALGetStringData failed."});
constexpr View kNoView = rbText::kViewCount;

void Unterminated(sh::HostOptions& o, std::initializer_list<uint32_t> codes) {
    o.stringDataUnterminated = sh::EncodingSwitch::Only(codes);
}

const RepairCase kRepairCases[] = {
    // copied and terminated
    {"unterminated_bytes", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingWindows1252}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kBytes0500, kCafe1252, kUnterminated, {"Windows-1252"}, false},
    {"unterminated_utf8_of_utf16", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF8}); }, kCafeUtf16,
     sh::kEncodingUTF16, kNoView, rbText::kUTF8, kCafeUtf8, kUnterminated, {"UTF-8"}, false},
    {"unterminated_utf16", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF16}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF16, kCafeUtf16, kUnterminated, {"UTF-16"}, false},
    {"unterminated_utf32", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF32}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF32, kCafeUtf32, kUnterminated, {"UTF-32"}, false},
    // an empty 16-bit text is checked for its zero as well; an empty view is the shared one
    {"unterminated_empty_utf16", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF16}); }, "",
     sh::kEncodingUTF16, kNoView, rbText::kUTF16, "", kUnterminated, {"UTF-16"}, false},
    {"unterminated_empty_bytes_left_alone", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF8}); }, "",
     sh::kEncodingUTF16, kNoView, rbText::kUTF8, "", {}, {"UTF-8"}, false},

    // the opposite byte order is swapped and its mark dropped
    {"opposite_order_utf16",
     [](sh::HostOptions& o) { o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF16, kCafeUtf16, kSwapped, {"UTF-16"}, false},
    {"opposite_order_utf32",
     [](sh::HostOptions& o) { o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF32}); },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF32, kCafeUtf32, kSwapped, {"UTF-32"}, false},
    {"opposite_order_unterminated_utf16",
     [](sh::HostOptions& o) {
         o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
         Unterminated(o, {sh::kEncodingUTF16});
     },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF16, kCafeUtf16,
     Logged({"String is not zero terminated. Fixed.", "String is Little Endian. Swap."}), {"UTF-16"}, false},
    // the UTF32 of a UTF-16 source comes from the repaired UTF16
    {"opposite_order_utf16_then_utf32",
     [](sh::HostOptions& o) { o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); },
     kCafeUtf16, sh::kEncodingUTF16, kNoView, rbText::kUTF32, kCafeUtf32,
     Logged({"Try UTF16 to UTF32 conversion...", "String is Little Endian. Swap."}), {"UTF-16"}, false},

    // a leading mark in the view's own order is dropped, silently
    {"leading_mark_utf16",
     [](sh::HostOptions& o) { o.stringDataLeadingMark = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF16, kCafeUtf16, {}, {"UTF-16"}, false},
    {"leading_mark_utf32",
     [](sh::HostOptions& o) { o.stringDataLeadingMark = sh::EncodingSwitch::Only({sh::kEncodingUTF32}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF32, kCafeUtf32, {}, {"UTF-32"}, false},

    // success without an address: nothing is read, the view is empty
    {"no_address_bytes",
     [](sh::HostOptions& o) { o.stringDataNoAddress = sh::EncodingSwitch::Only({sh::kEncodingWindows1252}); },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kBytes0500, "", {}, {"Windows-1252"}, false},
    {"no_address_utf16",
     [](sh::HostOptions& o) { o.stringDataNoAddress = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF16, "", {}, {"UTF-16"}, false},
    {"no_address_utf32",
     [](sh::HostOptions& o) { o.stringDataNoAddress = sh::EncodingSwitch::Only({sh::kEncodingUTF32}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF32, "", {}, {"UTF-32"}, false},
    {"no_address_utf16_then_utf32",
     [](sh::HostOptions& o) { o.stringDataNoAddress = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); }, kCafeUtf16,
     sh::kEncodingUTF16, kNoView, rbText::kUTF32, "", Logged({"Try UTF16 to UTF32 conversion..."}), {"UTF-16"}, false},

    // a failed request: empty view, failure flag; UTF32 falls back to UTF16
    {"fails_bytes", [](sh::HostOptions& o) { o.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingWindows1252}); },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kBytes0500, "", kRequestFailed, {}, true},
    {"fails_utf16", [](sh::HostOptions& o) { o.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF16, "", kRequestFailed, {}, true},
    {"fails_utf32_from_utf16",
     [](sh::HostOptions& o) { o.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingUTF32}); }, kCafe1252,
     sh::kEncodingWindows1252, kNoView, rbText::kUTF32, kCafeUtf32,
     Logged({"REALGetStringData failed.", "Try UTF16 to UTF32 conversion..."}), {"UTF-16"}, false},
    {"fails_utf32_and_utf16",
     [](sh::HostOptions& o) {
         o.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingUTF16, sh::kEncodingUTF32});
     },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF32, "",
     Logged({"REALGetStringData failed.", "Try UTF16 to UTF32 conversion...", "REALGetStringData failed."}), {}, true},
    // the host delivers UTF32, but an earlier request failed: UTF32 still comes from UTF16
    {"earlier_failure_sends_utf32_to_utf16",
     [](sh::HostOptions& o) { o.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingMacRoman}); }, kCafe1252,
     sh::kEncodingWindows1252, rbText::kBytes0000, rbText::kUTF32, kCafeUtf32,
     Logged({"REALGetStringData failed.", "Try UTF16 to UTF32 conversion..."}), {"UTF-32", "UTF-16"}, false},

    // UTF-16 at an odd address is converted from a copy
    {"misaligned_utf16_to_utf32",
     [](sh::HostOptions& o) { o.stringDataMisaligned = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); },
     kCafeUtf16 + U16(u"\U0001F600"), sh::kEncodingUTF16, rbText::kUTF16, rbText::kUTF32,
     kCafeUtf32 + U32(U"\U0001F600"), Logged({"Try UTF16 to UTF32 conversion..."}), {"UTF-16"}, false},
    {"misaligned_utf16_fallback_for_utf32",
     [](sh::HostOptions& o) {
         o.stringDataMisaligned = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
         o.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingUTF32});
     },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF32, kCafeUtf32,
     Logged({"REALGetStringData failed.", "Try UTF16 to UTF32 conversion..."}), {"UTF-16"}, false},
    {"misaligned_opposite_order_utf16",
     [](sh::HostOptions& o) {
         o.stringDataMisaligned = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
         o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
     },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF16, kCafeUtf16, kSwapped, {"UTF-16"}, false},
    {"misaligned_unterminated_utf32",
     [](sh::HostOptions& o) {
         o.stringDataMisaligned = sh::EncodingSwitch::Only({sh::kEncodingUTF32});
         Unterminated(o, {sh::kEncodingUTF32});
     },
     kCafe1252, sh::kEncodingWindows1252, kNoView, rbText::kUTF32, kCafeUtf32, kUnterminated, {"UTF-32"}, false},
};

TEST_F(StringReaderTest, WhatTheHostDeliversIsRepaired) {
    for (const RepairCase& c : kRepairCases) {
        SCOPED_TRACE(c.name);
        sh::HostOptions options;
        c.set(options);
        Restart(options);
        SetDebugging(true);
        rbText text(String(c.bytes, c.encoding));
        Seen seen{};
        const Lines lines = CaptureDebuggerOutput([&] {
            if (c.first != kNoView) Look(text, c.first);
            seen = Look(text, c.view);
        });
        EXPECT_TRUE(Shows(seen, c.text));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(FilledViews(), c.fromHost);
        EXPECT_EQ(text.Failed(), c.failed);
    }
}

// The repairs are quiet with the log off, and a failure is flagged all the same.
TEST_F(StringReaderTest, RepairsWriteNothingWithTheLogOff) {
    sh::HostOptions options;
    options.stringDataUnterminated = sh::EncodingSwitch::Only({sh::kEncodingWindows1252});
    options.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
    options.stringDataFails = sh::EncodingSwitch::Only({sh::kEncodingUTF32});
    Restart(options);
    rbText text(String(kCafe1252, sh::kEncodingISOLatin1));
    const Lines lines = CaptureDebuggerOutput([&] {
        EXPECT_TRUE(Shows(Look(text, rbText::kBytes0500), kCafe1252));
        EXPECT_TRUE(Shows(Look(text, rbText::kUTF16), kCafeUtf16));
        EXPECT_TRUE(Shows(Look(text, rbText::kUTF32), kCafeUtf32));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(text.Failed());
}

// --- memory running out ---------------------------------------------------------------------

struct ExhaustionCase {
    const char* name;
    void (*set)(sh::HostOptions&);  // or none
    std::string bytes;
    uint32_t encoding;
    View view;
    int64_t failing;     // which allocation of the view's computation fails
    Lines lines;
    std::string latin1;  // Bytes0201 read afterwards: the object stays usable
};

const ExhaustionCase kExhaustionCases[] = {
    // a copy or swap: "Out of memory", and the view is empty
    {"copy_of_bytes", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingWindows1252}); }, kCafe1252,
     sh::kEncodingWindows1252, rbText::kBytes0500, 1,
     Logged({"String is not zero terminated. Fixed.", "Out of memory"}), kCafe1252},
    {"copy_of_utf16", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF16}); }, kCafe1252,
     sh::kEncodingWindows1252, rbText::kUTF16, 1, Logged({"String is not zero terminated. Fixed.", "Out of memory"}),
     kCafe1252},
    {"copy_of_utf32", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingUTF32}); }, kCafe1252,
     sh::kEncodingWindows1252, rbText::kUTF32, 1, Logged({"String is not zero terminated. Fixed.", "Out of memory"}),
     kCafe1252},
    {"swap_of_utf16",
     [](sh::HostOptions& o) { o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); },
     kCafe1252, sh::kEncodingWindows1252, rbText::kUTF16, 1,
     Logged({"String is Little Endian. Swap.", "Out of memory"}), kCafe1252},
    {"swap_of_utf32",
     [](sh::HostOptions& o) { o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF32}); },
     kCafe1252, sh::kEncodingWindows1252, rbText::kUTF32, 1,
     Logged({"String is Little Endian. Swap.", "Out of memory"}), kCafe1252},
    // the copy made to terminate the text is given back when its swap finds no memory
    {"swap_of_a_copy",
     [](sh::HostOptions& o) {
         o.stringDataOppositeOrder = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
         Unterminated(o, {sh::kEncodingUTF16});
     },
     kCafe1252, sh::kEncodingWindows1252, rbText::kUTF16, 2,
     Logged({"String is not zero terminated. Fixed.", "String is Little Endian. Swap.", "Out of memory"}), kCafe1252},
    // the conversions stay silent
    {"decoding_to_utf16", nullptr, kCafeUtf8, sh::kEncodingUTF8, rbText::kUTF16, 1,
     Logged({"Try UTF8 to UTF16 conversion..."}), kCafe1252},
    {"decoding_to_utf32", nullptr, kCafeUtf8, sh::kEncodingUTF8, rbText::kUTF32, 1,
     Logged({"Try UTF8 to UTF32 conversion..."}), kCafe1252},
    {"widening_to_utf16", nullptr, "abc", sh::kEncodingUTF8, rbText::kUTF16, 1, {}, "abc"},
    {"widening_to_utf32", nullptr, "abc", sh::kEncodingUTF8, rbText::kUTF32, 1, {}, "abc"},
    {"utf16_to_utf32", nullptr, kCafeUtf16, sh::kEncodingUTF16, rbText::kUTF32, 1,
     Logged({"Try UTF16 to UTF32 conversion..."}), kCafe1252},
    {"copy_of_misaligned_utf16",
     [](sh::HostOptions& o) { o.stringDataMisaligned = sh::EncodingSwitch::Only({sh::kEncodingUTF16}); }, kCafeUtf16,
     sh::kEncodingUTF16, rbText::kUTF32, 2, Logged({"Try UTF16 to UTF32 conversion..."}), kCafe1252},
};

TEST_F(StringReaderTest, MemoryRunningOutEmptiesTheView) {
    for (const ExhaustionCase& c : kExhaustionCases) {
        SCOPED_TRACE(c.name);
        sh::HostOptions options;
        if (c.set != nullptr) c.set(options);
        Restart(options);
        SetDebugging(true);
        rbText text(String(c.bytes, c.encoding));
        Seen seen{};
        const Lines lines = CaptureDebuggerOutput([&] {
            platform::FailAllocationAfterForTesting(c.failing);
            seen = Look(text, c.view);
            platform::FailAllocationAfterForTesting(0);
        });
        EXPECT_TRUE(Shows(seen, ""));
        EXPECT_EQ(lines, c.lines);
        // it stays empty, and the other views are still there
        EXPECT_TRUE(Shows(Look(text, c.view), ""));
        EXPECT_TRUE(Shows(Look(text, rbText::kBytes0201), c.latin1));
    }
}

// A text of `count` copies of one character, in UTF-8, UTF-16 and UTF-32.
struct Repeated {
    const char* name;
    const char* utf8;
    std::u16string utf16;
    std::u32string utf32;
    size_t count;
};

// Wide views of texts one after the other, large and small, so that a
// block may lie where the block of a text with more units per byte lay:
// each is of the size bound (2 or 4 bytes a byte plus 16, or for ASCII
// text a unit a byte plus 4) and zero past its units; and with its first
// allocation failed, the view is empty.
TEST_F(StringReaderTest, WideViewBlocksAreOfTheirBoundSizeAndZeroPastTheUnits) {
    const Repeated kTexts[] = {
        {"ascii_1_5MiB", "a", u"a", U"a", 3 << 19},
        {"cjk_1_5MiB", "\xE4\xB8\xAD", u"\u4E2D", U"\u4E2D", 1 << 19},
        {"emoji_1_5MiB", "\xF0\x9F\x98\x80", u"\U0001F600", U"\U0001F600", 3 << 17},
        {"cjk_after_emoji", "\xE4\xB8\xAD", u"\u4E2D", U"\u4E2D", 1 << 19},
        {"ascii_5000", "a", u"a", U"a", 5000},
        {"cjk_100KiB", "\xE4\xB8\xAD", u"\u4E2D", U"\u4E2D", 34133},
        {"latin_64KiB", "\xC3\xA9", u"\u00E9", U"\u00E9", 1 << 15},
        {"ascii_4MiB", "a", u"a", U"a", 1 << 22},
        {"cjk_4MiB", "\xE4\xB8\xAD", u"\u4E2D", U"\u4E2D", 1398101},
    };
    Restart();
    for (const Repeated& t : kTexts) {
        SCOPED_TRACE(t.name);
        std::string utf8;
        std::u16string utf16;
        std::u32string utf32;
        for (size_t i = 0; i < t.count; ++i) {
            utf8 += t.utf8;
            utf16 += t.utf16;
            utf32 += t.utf32;
        }
        const bool ascii = utf8.size() == t.count;
        const auto m = static_cast<int64_t>(utf8.size());
        const HostString string = String(utf8, sh::kEncodingUTF8);
        // the two views in either order, so that each is the first a time
        for (const bool utf16First : {true, false}) {
            rbText text(string);
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == utf16First) {
                    const char16_t* units = text.UTF16Data();
                    ASSERT_EQ(text.UTF16Length(), static_cast<int64_t>(utf16.size()));
                    EXPECT_EQ(std::memcmp(units, utf16.data(), utf16.size() * 2), 0);
                    const int64_t size = ascii ? 2 * m + 4 : 2 * m + 16;
                    EXPECT_EQ(BlockSize(units), size);
                    EXPECT_EQ(test::FirstNonZeroFrom(units, text.UTF16Length() * 2, size), -1);
                } else {
                    const char32_t* units = text.UTF32Data();
                    ASSERT_EQ(text.UTF32Length(), static_cast<int64_t>(utf32.size()));
                    EXPECT_EQ(std::memcmp(units, utf32.data(), utf32.size() * 4), 0);
                    const int64_t size = ascii ? 4 * m + 4 : 4 * m + 16;
                    EXPECT_EQ(BlockSize(units), size);
                    EXPECT_EQ(test::FirstNonZeroFrom(units, text.UTF32Length() * 4, size), -1);
                }
            }
        }
        // no block for the first wide view: it is empty, and the next one stands
        rbText starved(string);
        platform::FailAllocationAfterForTesting(1);
        EXPECT_EQ(starved.UTF16Data(), kSharedEmptyUTF16);
        platform::FailAllocationAfterForTesting(0);
        EXPECT_EQ(starved.UTF16Length(), 0);
        EXPECT_EQ(starved.UTF32Length(), static_cast<int64_t>(utf32.size()));
    }
}

TEST_F(StringReaderTest, NoMemoryForTheRebuildKeepsTheSource) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        bool fixLater;  // FixEncoding called by hand; else construction rebuilds
    };
    const Case kCases[] = {
        {"unspecified_at_construction", kCafe1252, sh::kEncodingUnspecified, false},
        {"latin1_fixed", kCafe1252, sh::kEncodingISOLatin1, true},
        {"utf16_fixed", kCafeUtf16, sh::kEncodingUTF16, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetDebugging(true);
        HostString source = String(c.bytes, c.encoding);
        alignas(rbText) unsigned char storage[sizeof(rbText)];
        rbText* text = nullptr;
        const Lines lines = CaptureDebuggerOutput([&] {
            if (c.fixLater) text = new (storage) rbText(source);
            platform::FailAllocationAfterForTesting(1);
            if (c.fixLater) {
                text->FixEncoding();
            } else {
                text = new (storage) rbText(source);
            }
            platform::FailAllocationAfterForTesting(0);
        });
        EXPECT_EQ(lines, Logged({"Out of Memory."}));
        EXPECT_EQ(text->Source(), source);
        EXPECT_EQ(text->Encoding(), c.encoding);
        EXPECT_EQ(text->State(), TextState::kPerView);
        EXPECT_TRUE(text->Failed());
        EXPECT_TRUE(host_->StringCalls().empty());
        // the text is read from the source as it is
        EXPECT_TRUE(Shows(Look(*text, rbText::kBytes0500), kCafe1252));
        text->~rbText();
    }
}

// --- rebuilding as 0x0500 ---------------------------------------------------------------------

TEST_F(StringReaderTest, UnspecifiedTextIsRebuiltAndTheFirstRebuildReported) {
    Restart();
    SetDebugging(true);
    const struct {
        std::string bytes;
        Lines lines;
    } kRebuilds[] = {
        {"A\xE9", Logged({"REALBuildUnicodeString failed"})},
        // once per process
        {"\xE9t\xE9", {}},
    };
    for (const auto& r : kRebuilds) {
        SCOPED_TRACE(Hex(r.bytes));
        HostString source = String(r.bytes, sh::kEncodingUnspecified);
        alignas(rbText) unsigned char storage[sizeof(rbText)];
        rbText* text = nullptr;
        const Lines lines = CaptureDebuggerOutput([&] { text = new (storage) rbText(source); });
        EXPECT_EQ(lines, r.lines);
        EXPECT_NE(text->Source(), source);
        EXPECT_EQ(Contents(text->Source()), Hex(r.bytes) + "0x500");
        EXPECT_EQ(text->Encoding(), sh::kEncodingWindows1252);
        EXPECT_EQ(text->State(), TextState::kPerView);
        EXPECT_TRUE(text->Failed());
        // the old source is given back; the rebuilt one is held once, by the object
        EXPECT_EQ(host_->RefCount(source), 1);
        EXPECT_EQ(host_->RefCount(text->Source()), 1);
        EXPECT_TRUE(Shows(Look(*text, rbText::kBytes0500), r.bytes));
        text->~rbText();
    }
}

TEST_F(StringReaderTest, TheFirstRebuildCountsWithTheLogOff) {
    Restart();
    {
        rbText quiet(String("A\xE9", sh::kEncodingUnspecified));
        EXPECT_TRUE(quiet.Failed());
    }
    SetDebugging(true);
    const Lines lines = CaptureDebuggerOutput([&] { rbText text(String("B\xE9", sh::kEncodingUnspecified)); });
    EXPECT_TRUE(lines.empty());
}

struct AdoptCase {
    const char* name;
    std::string bytes;      // the record's bytes; none for an empty record
    int64_t maxStringBytes; // the host's limit for a build
    std::string built;      // Contents() of the new source
    uint32_t encoding;
    TextState state;
    bool failed;
    std::string bytes0500;  // the views afterwards
    std::string utf16;
};

const AdoptCase kAdoptCases[] = {
    {"text", "x\xE9", -1, Hex("x\xE9") + "0x500", sh::kEncodingWindows1252, TextState::kPerView, true, "x\xE9",
     U16(u"x\u00E9")},
    // ASCII is built as ASCII, and is then decoded like any ASCII source
    {"ascii", "xyz", -1, Hex("xyz") + "0x600", sh::kEncodingASCII, TextState::kPerView, false, "xyz", U16(u"xyz")},
    // the build gives nothing: the old source stays, unexamined, and is read as before
    {"build_fails", "x\xE9", 1, Hex("abc") + "0x500", sh::kEncodingWindows1252, TextState::kUnexamined, true, "abc",
     U16(u"abc")},
};

TEST_F(StringReaderTest, AdoptBytesRebuildsFromTheRecord) {
    for (const AdoptCase& c : kAdoptCases) {
        SCOPED_TRACE(c.name);
        sh::HostOptions options;
        options.maxStringBytes = c.maxStringBytes;
        Restart(options);
        HostString source = String("abc", sh::kEncodingWindows1252);
        rbText text(source);
        const rbData record(c.bytes.data(), c.bytes.size());
        text.AdoptBytes(record);
        EXPECT_EQ(Contents(text.Source()), c.built);
        // the old source is given back when it was replaced, and kept when not
        EXPECT_EQ(host_->RefCount(source), text.Source() == source ? 2 : 1);
        EXPECT_EQ(text.Encoding(), c.encoding);
        EXPECT_EQ(text.State(), c.state);
        EXPECT_TRUE(Shows(Look(text, rbText::kBytes0500), c.bytes0500));
        EXPECT_TRUE(Shows(Look(text, rbText::kUTF16), c.utf16));
        EXPECT_EQ(text.Failed(), c.failed);
    }
}

TEST_F(StringReaderTest, AdoptingNoBytesGivesTheEmptyTextAndKeepsTheSource) {
    Restart();
    HostString source = String(kCafe1252, sh::kEncodingWindows1252);
    for (const rbData& record : {rbData(), rbData("abc", 0)}) {
        rbText text(source);
        text.AdoptBytes(record);
        EXPECT_EQ(text.Source(), source);
        EXPECT_EQ(host_->RefCount(source), 2);
        EXPECT_EQ(text.Encoding(), sh::kEncodingASCII);
        EXPECT_EQ(text.State(), TextState::kAsciiShared);
        EXPECT_TRUE(AllEmpty(text));
        EXPECT_FALSE(text.Failed());
    }
    EXPECT_EQ(Requests(), 0);
    EXPECT_TRUE(host_->StringCalls().empty());
}

// Adopting no bytes keeps the views computed before and empties the others;
// the five byte views still share one text in state AsciiShared, and views
// kept with texts of their own make the state PerView.
TEST_F(StringReaderTest, AdoptingNoBytesKeepsTheViewsComputedBefore) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        View read;  // before the adoption, or kNoView
        TextState state;
        std::string views[7];
    };
    const Case kCases[] = {
        // the constructor's views of an ASCII string are the host's bytes
        {"ascii_source", "abc", sh::kEncodingASCII, kNoView, TextState::kPerView, {"", "", "abc", "abc", "", "", ""}},
        {"shared_bytes", "abc", sh::kEncodingUTF8, rbText::kBytes0000, TextState::kAsciiShared,
         {"abc", "abc", "abc", "abc", "abc", "", ""}},
        {"view_from_the_host", kCafeUtf16, sh::kEncodingUTF16, rbText::kBytes0500, TextState::kPerView,
         {kCafe1252, "", "", "", "", "", ""}},
        {"nothing_read", kCafe1252, sh::kEncodingWindows1252, kNoView, TextState::kAsciiShared,
         {"", "", "", "", "", "", ""}},
    };
    Restart();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostString source = String(c.bytes, c.encoding);
        rbText text(source);
        if (c.read != kNoView) Look(text, c.read);
        text.AdoptBytes(rbData());
        EXPECT_EQ(text.Source(), source);
        EXPECT_EQ(text.Encoding(), sh::kEncodingASCII);
        EXPECT_EQ(text.State(), c.state);
        EXPECT_FALSE(text.Failed());
        for (View view : kAllViews) EXPECT_TRUE(Shows(Look(text, view), c.views[view]));
        if (c.state == TextState::kAsciiShared) {
            for (View view : {rbText::kBytes0000, rbText::kAscii, rbText::kUTF8, rbText::kBytes0201}) {
                EXPECT_EQ(Look(text, view).data, Look(text, rbText::kBytes0500).data) << kViewNames[view];
            }
        }
    }
}

TEST_F(StringReaderTest, FixEncodingRebuildsWhatIsNotAscii) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        bool rebuilt;
        uint32_t fixedEncoding;
        std::string bytes0201;
    };
    const Case kCases[] = {
        {"ascii_stays", "abc", sh::kEncodingISOLatin1, false, sh::kEncodingISOLatin1, "abc"},
        {"latin1", kCafe1252, sh::kEncodingISOLatin1, true, sh::kEncodingWindows1252, kCafe1252},
        // the UTF-8 bytes are taken as Windows-1252: "cafÃ©"
        {"utf8", kCafeUtf8, sh::kEncodingUTF8, true, sh::kEncodingWindows1252, kCafeUtf8},
    };
    Restart();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostString source = String(c.bytes, c.encoding);
        rbText text(source);
        text.FixEncoding();
        EXPECT_EQ(text.Source() != source, c.rebuilt);
        EXPECT_EQ(text.Encoding(), c.fixedEncoding);
        EXPECT_EQ(text.Failed(), c.rebuilt);
        EXPECT_EQ(text.State(), c.rebuilt ? TextState::kPerView : TextState::kAsciiShared);
        if (c.rebuilt) {
            EXPECT_EQ(Contents(text.Source()), Hex(c.bytes) + "0x500");
        }
        EXPECT_TRUE(Shows(Look(text, rbText::kBytes0201), c.bytes0201));
    }
}

// Views computed before a rebuild keep the old text: where they are the old
// source's own bytes, the object keeps the old source until it is destroyed,
// also when everyone else has given it up.
TEST_F(StringReaderTest, ViewsOfTheOldSourceOutliveARebuild) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        View view;  // read before the rebuild (a UTF-8 source has its UTF8 view from the start)
        std::string text;
    };
    const Case kCases[] = {
        {"utf8_view_of_utf8", kCafeUtf8, sh::kEncodingUTF8, kNoView, kCafeUtf8},
        {"ascii_view_of_ascii", "abc", sh::kEncodingASCII, kNoView, "abc"},
        {"shared_ascii", "abc", sh::kEncodingUTF8, rbText::kBytes0000, "abc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        sh::Value old = host_->NewString(c.bytes, c.encoding);
        auto source = static_cast<HostString>(old.handle);
        {
            rbText text(source);
            if (c.view != kNoView) Look(text, c.view);
            const rbData record("x\xE9", 2);
            text.AdoptBytes(record);
            EXPECT_NE(text.Source(), source);
            host_->Release(old);
            EXPECT_EQ(host_->RefCount(source), 1);
            const View kept = c.encoding == sh::kEncodingASCII ? rbText::kAscii : rbText::kUTF8;
            const Seen seen = Look(text, kept);
            EXPECT_EQ(seen.data, host_->StringBytesAddress(source));
            EXPECT_TRUE(Shows(seen, c.text));
        }
        EXPECT_EQ(host_->RefCount(source), 0);
    }
}

// --- pointers handed out stay valid ---------------------------------------------------------------

// A view as it was read: its address, and its units with the zero after them.
struct Kept {
    View view;
    const void* data;
    std::string units;
};

Kept ReadAndKeep(rbText& text, View view) {
    const Seen seen = Look(text, view);
    return {view, seen.data, seen.units};
}

// Success when every address handed out still shows what it showed; an
// address into memory the object gave back fails here under AddressSanitizer.
::testing::AssertionResult StillShown(const std::vector<Kept>& kept) {
    for (const Kept& k : kept) {
        if (std::memcmp(k.data, k.units.data(), k.units.size()) != 0) {
            return ::testing::AssertionFailure() << kViewNames[k.view] << " at " << k.data << " no longer shows "
                                                 << Hex(k.units);
        }
    }
    return ::testing::AssertionSuccess();
}

void ShareStep(rbText& text) { text.ShareHostBytes(); }
void AdoptNoBytesStep(rbText& text) { text.AdoptBytes(rbData()); }
void AdoptTextStep(rbText& text) {
    const rbData record("x\xE9", 2);
    text.AdoptBytes(record);
}
void FixStep(rbText& text) { text.FixEncoding(); }

struct KeepCase {
    const char* name;
    void (*set)(sh::HostOptions&);  // or none
    std::string bytes;
    uint32_t encoding;
    std::vector<View> read;  // read before the step, their addresses kept
    void (*step)(rbText&);
    bool viewsStay;   // the views read give the same address and text afterwards
    bool sourceKept;  // the object still holds the old source once the host has let it go
};

const KeepCase kKeepCases[] = {
    // sharing the host's bytes moves the byte views; what they showed stays
    {"share_after_a_terminated_copy", [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingWindows1252}); },
     kCafeUtf16, sh::kEncodingUTF16, {rbText::kBytes0500}, &ShareStep, false, true},
    {"share_after_views_from_the_host", nullptr, kCafeUtf16, sh::kEncodingUTF16,
     {rbText::kBytes0000, rbText::kUTF8, rbText::kBytes0201}, &ShareStep, false, true},
    // no bytes to adopt: the views read keep their text, their blocks and records
    {"adopt_no_bytes_after_widening", nullptr, "abc", sh::kEncodingUTF8, {rbText::kUTF16, rbText::kBytes0500},
     &AdoptNoBytesStep, true, true},
    {"adopt_no_bytes_after_decoding", nullptr, kCafeUtf8, sh::kEncodingUTF8,
     {rbText::kUTF8, rbText::kUTF16, rbText::kUTF32, rbText::kBytes0500}, &AdoptNoBytesStep, true, true},
    {"adopt_no_bytes_after_a_terminated_copy",
     [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingWindows1252}); }, kCafe1252, sh::kEncodingISOLatin1,
     {rbText::kBytes0500, rbText::kUTF16}, &AdoptNoBytesStep, true, true},
    // a source whose own bytes the host counts as none is fixed to the empty text
    {"fix_encoding_of_no_bytes",
     [](sh::HostOptions& o) {
         o.missingMembers.insert("LenB( s as string ) as integer");
         Unterminated(o, {sh::kEncodingWindows1252});
     },
     kCafeUtf16, sh::kEncodingUTF16, {rbText::kBytes0500, rbText::kUTF16, rbText::kUTF32}, &FixStep, true, true},
    // a rebuild: views of the old source's bytes keep the old source
    {"adopt_text_after_the_shared_bytes", nullptr, "abc", sh::kEncodingUTF8, {rbText::kBytes0500, rbText::kUTF16},
     &AdoptTextStep, true, true},
    {"adopt_text_after_the_utf8_bytes", nullptr, kCafeUtf8, sh::kEncodingUTF8, {rbText::kUTF8, rbText::kUTF16},
     &AdoptTextStep, true, true},
    {"fix_encoding_after_the_ascii_bytes", nullptr, kCafe1252, sh::kEncodingASCII, {rbText::kAscii, rbText::kUTF8},
     &FixStep, true, true},
    // a string the host cannot build: no rebuild, and the source stays
    {"adopt_text_the_host_cannot_build", [](sh::HostOptions& o) { o.maxStringBytes = 1; }, "abc", sh::kEncodingUTF8,
     {rbText::kBytes0500, rbText::kUTF16}, &AdoptTextStep, true, true},
    // views the host delivered need no source: the old one is given back
    {"fix_encoding_after_views_from_the_host",
     [](sh::HostOptions& o) { Unterminated(o, {sh::kEncodingWindows1252}); }, kCafe1252, sh::kEncodingISOLatin1,
     {rbText::kBytes0500, rbText::kUTF16, rbText::kUTF32}, &FixStep, true, false},
};

TEST_F(StringReaderTest, AddressesHandedOutOutliveEveryLaterStep) {
    for (const KeepCase& c : kKeepCases) {
        SCOPED_TRACE(c.name);
        sh::HostOptions options;
        if (c.set != nullptr) c.set(options);
        Restart(options);
        sh::Value held = host_->NewString(c.bytes, c.encoding);
        auto source = static_cast<HostString>(held.handle);
        {
            rbText text(source);
            std::vector<Kept> kept;
            for (View view : c.read) kept.push_back(ReadAndKeep(text, view));
            c.step(text);
            host_->Release(held);
            EXPECT_EQ(host_->RefCount(source) > 0, c.sourceKept);
            EXPECT_TRUE(StillShown(kept));
            if (c.viewsStay) {
                for (const Kept& k : kept) {
                    const Seen again = Look(text, k.view);
                    EXPECT_EQ(again.data, k.data) << kViewNames[k.view];
                    EXPECT_EQ(again.units, k.units) << kViewNames[k.view];
                }
            }
            // every view read afterwards, and still nothing handed out is given back
            for (View view : kAllViews) kept.push_back(ReadAndKeep(text, view));
            EXPECT_TRUE(StillShown(kept));
        }
        EXPECT_EQ(host_->RefCount(source), 0);
    }
}

// Every old source whose bytes a view shows is kept until destruction: in
// the seven slots, and past them in a chain of the object's own.
TEST_F(StringReaderTest, OldSourcesPastTheSlotsAreKeptToo) {
    Restart();
    sh::Value first = host_->NewString("first", sh::kEncodingUTF8);
    std::vector<HostString> old;
    {
        rbText text(static_cast<HostString>(first.handle));
        host_->Release(first);  // the object alone holds it now
        std::vector<Kept> kept;
        for (int rebuild = 1; rebuild <= 12; ++rebuild) {
            SCOPED_TRACE(rebuild);
            old.push_back(text.Source());
            // the byte views share the source's bytes when it is replaced
            text.ShareHostBytes();
            kept.push_back(ReadAndKeep(text, rbText::kUTF8));
            const std::string bytes = "r" + std::to_string(rebuild) + "\xE9";
            const rbData record(bytes.data(), bytes.size());
            text.AdoptBytes(record);
            EXPECT_NE(text.Source(), old.back());
            EXPECT_EQ(Look(text, rbText::kUTF8).data, kept.back().data);
            for (HostString s : old) EXPECT_EQ(host_->RefCount(s), 1);
            EXPECT_TRUE(StillShown(kept));
        }
        EXPECT_TRUE(Shows(Look(text, rbText::kUTF16), U16(u"r12\u00E9")));
    }
    for (HostString s : old) EXPECT_EQ(host_->RefCount(s), 0);
}

// Without memory to keep an old source past the slots the rebuild is refused:
// the source, its views and the text stay, and the failure is flagged.
TEST_F(StringReaderTest, NoMemoryToKeepAnOldSourceRefusesTheRebuild) {
    Restart();
    rbText text(String("first", sh::kEncodingUTF8));
    auto rebuild = [&](int n) {
        text.ShareHostBytes();
        const std::string bytes = "r" + std::to_string(n) + "\xE9";
        const rbData record(bytes.data(), bytes.size());
        text.AdoptBytes(record);
    };
    for (int n = 1; n <= 7; ++n) rebuild(n);  // the seven slots are taken
    text.ShareHostBytes();
    const HostString source = text.Source();
    const Kept before = ReadAndKeep(text, rbText::kUTF8);
    SetDebugging(true);
    const rbData record("r8\xE9", 3);
    const Lines lines = CaptureDebuggerOutput([&] {
        platform::FailAllocationAfterForTesting(1);
        text.AdoptBytes(record);
        platform::FailAllocationAfterForTesting(0);
    });
    EXPECT_EQ(lines, Logged({"Out of memory"}));
    EXPECT_EQ(text.Source(), source);
    EXPECT_EQ(text.Encoding(), sh::kEncodingWindows1252);
    EXPECT_EQ(text.State(), TextState::kAsciiShared);
    EXPECT_TRUE(text.Failed());
    EXPECT_EQ(host_->RefCount(source), 1);
    EXPECT_TRUE(StillShown({before}));
    EXPECT_EQ(Look(text, rbText::kUTF8).data, before.data);
    // the string built for it is given back
    ASSERT_FALSE(host_->StringCalls().empty());
    EXPECT_EQ(host_->RefCount(host_->StringCalls().back().result), 0);
    // with memory the next rebuild goes through
    text.AdoptBytes(record);
    EXPECT_NE(text.Source(), source);
    EXPECT_EQ(host_->RefCount(source), 1);
    EXPECT_TRUE(StillShown({before}));
}

// A copy never keeps an address into memory the original gives back: it
// shares the byte views that show the source's own bytes, copies those of
// an old source kept through a rebuild into a block of its own, and reads
// views that each went their own way anew from the source.
TEST_F(StringReaderTest, CopyOfViewsThatOutlivedTheirSourceHasItsOwn) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        bool rebuildFirst;  // a text adopted and its old source kept before no bytes are adopted
        std::string bytes0500;
        std::string bytes0000;  // not read before the copy
    };
    const Case kCases[] = {
        {"view_from_the_host", kCafeUtf16, sh::kEncodingUTF16, false, kCafe1252, kCafeMacRoman},
        {"view_of_an_old_source", "abc", sh::kEncodingUTF8, true, "abc", "abc"},
        {"shared_bytes_of_the_source", "abc", sh::kEncodingUTF8, false, "abc", "abc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        sh::Value held = host_->NewString(c.bytes, c.encoding);
        rbText* original = NewText(static_cast<HostString>(held.handle));
        ASSERT_NE(original, nullptr);
        host_->Release(held);
        const Kept theirs = ReadAndKeep(*original, rbText::kBytes0500);
        if (c.rebuildFirst) AdoptTextStep(*original);
        original->AdoptBytes(rbData());
        rbText copy(*original);
        const Kept mine = ReadAndKeep(copy, rbText::kBytes0500);
        EXPECT_EQ(mine.units, theirs.units);
        const bool shared = !c.rebuildFirst && c.encoding == sh::kEncodingUTF8;
        EXPECT_EQ(mine.data == theirs.data, shared);
        FreeTextChain(original);
        EXPECT_TRUE(StillShown({mine}));
        EXPECT_TRUE(Shows(Look(copy, rbText::kBytes0500), c.bytes0500));
        EXPECT_TRUE(Shows(Look(copy, rbText::kBytes0000), c.bytes0000));
    }
}

// A host that cannot build the new string: the old source and its views stay,
// the failure is flagged, and the log says what failed.
TEST_F(StringReaderTest, AStringTheHostCannotBuildKeepsTheSource) {
    enum How { kConstruct, kFix, kAdopt };
    struct Case {
        const char* name;
        uint32_t encoding;
        How how;
        TextState state;
    };
    const Case kCases[] = {
        {"unspecified_at_construction", sh::kEncodingUnspecified, kConstruct, TextState::kPerView},
        {"latin1_fixed", sh::kEncodingISOLatin1, kFix, TextState::kPerView},
        {"adopted", sh::kEncodingISOLatin1, kAdopt, TextState::kUnexamined},
    };
    for (const Case& c : kCases) {
        for (bool log : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (log ? ", log on" : ", log off"));
            sh::HostOptions options;
            options.maxStringBytes = 1;
            Restart(options);
            SetDebugging(log);
            HostString source = String(kCafe1252, c.encoding);
            alignas(rbText) unsigned char storage[sizeof(rbText)];
            rbText* text = c.how == kConstruct ? nullptr : new (storage) rbText(source);
            const rbData record(kCafe1252.data(), kCafe1252.size());
            const Lines lines = CaptureDebuggerOutput([&] {
                if (c.how == kConstruct) text = new (storage) rbText(source);
                if (c.how == kFix) text->FixEncoding();
                if (c.how == kAdopt) text->AdoptBytes(record);
            });
            EXPECT_EQ(lines, log ? Logged({"REALBuildUnicodeString failed"}) : Lines{});
            ASSERT_EQ(host_->StringCalls().size(), 1u);
            EXPECT_EQ(host_->StringCalls().front().result, nullptr);
            EXPECT_EQ(text->Source(), source);
            EXPECT_EQ(host_->RefCount(source), 2);
            EXPECT_EQ(text->Encoding(), c.encoding);
            EXPECT_EQ(text->State(), c.state);
            EXPECT_TRUE(text->Failed());
            EXPECT_TRUE(Shows(Look(*text, rbText::kBytes0500), kCafe1252));
            text->~rbText();
        }
    }
}

// A host that lacks "REALLockString" but has "REALUnlockString" is given back
// only what the objects took: nothing of the strings they read, the
// builder's reference of each string they rebuilt, once.
TEST_F(StringReaderTest, WithoutTheLockNothingIsGivenBackThatWasNotTaken) {
    sh::HostOptions options;
    options.missingServices.insert("REALLockString");
    Restart(options);
    HostString abc = String("abc", sh::kEncodingUTF8);
    {
        rbText text(abc);
        for (View view : kAllViews) Look(text, view);
        rbText copy(text);
        Look(copy, rbText::kUTF32);
        // rebuilds that keep old sources in the slots and past them
        for (int n = 1; n <= 9; ++n) {
            text.ShareHostBytes();
            const std::string bytes = "r" + std::to_string(n) + "\xE9";
            const rbData record(bytes.data(), bytes.size());
            text.AdoptBytes(record);
            // the rebuilt string lives on the reference its builder handed over
            EXPECT_EQ(host_->RefCount(text.Source()), 1);
            EXPECT_EQ(Contents(text.Source()), Hex(bytes) + "0x500");
        }
        rbText rebuilt(String(kCafe1252, sh::kEncodingUnspecified));
        EXPECT_EQ(host_->RefCount(rebuilt.Source()), 1);
        EXPECT_TRUE(Shows(Look(rebuilt, rbText::kBytes0500), kCafe1252));
        FreeTextChain(NewText(abc));
        EXPECT_EQ(host_->RefCount(abc), 1);
    }
    EXPECT_TRUE(sh::LedgerIsClean(*host_));
    EXPECT_EQ(host_->RefCount(abc), 1);
}

// The first UTF16 or UTF32 view of a UTF-8 or ASCII text examines the host's
// bytes in the same pass as it widens them: the host is asked exactly what
// CheckAscii asks it, the empty text included.
TEST_F(StringReaderTest, TheFirstWideViewAsksWhatTheExaminationAsks) {
    const char* const kAsked[] = {"StringGetCString", "LenB( s as string ) as integer", "REALLockString",
                                  "REALUnlockString", "PluginGetStringData"};
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
    };
    const Case kCases[] = {
        {"utf8_empty", "", sh::kEncodingUTF8}, {"ascii_empty", "", sh::kEncodingASCII},
        {"utf8_ascii", "abc", sh::kEncodingUTF8}, {"ascii", "abc", sh::kEncodingASCII},
        {"utf8", kCafeUtf8, sh::kEncodingUTF8},
    };
    Restart();
    for (const Case& c : kCases) {
        for (View view : {rbText::kUTF16, rbText::kUTF32}) {
            SCOPED_TRACE(std::string(c.name) + " " + kViewNames[view]);
            HostString source = String(c.bytes, c.encoding);
            std::map<std::string, int64_t> examined, viewed;
            {
                rbText text(source);
                host_->ClearLogs();
                text.CheckAscii();
                for (const char* name : kAsked) examined[name] = host_->CallCount(name);
            }
            {
                rbText text(source);
                host_->ClearLogs();
                Look(text, view);
                for (const char* name : kAsked) viewed[name] = host_->CallCount(name);
            }
            EXPECT_EQ(viewed, examined);
        }
    }
}

// --- markers and destruction ---------------------------------------------------------------------

TEST_F(StringReaderTest, DamagedMarkersAreReportedAndDestructionGoesOn) {
    struct Case {
        const char* name;
        bool leading;
        bool trailing;
        uint64_t value;
        bool log;
        Lines lines;
    };
    const Case kCases[] = {
        {"leading", true, false, 12345, true, Logged({"Check1 in rbText invalid 12345"})},
        {"trailing", false, true, std::numeric_limits<uint64_t>::max(), true,
         Logged({"Check2 in rbText invalid 18446744073709551615"})},
        {"both", true, true, 0, true, Logged({"Check1 in rbText invalid 0", "Check2 in rbText invalid 0"})},
        {"log_off", true, true, 7, false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetDebugging(c.log);
        HostString source = String(kCafeUtf16, sh::kEncodingUTF16);
        alignas(rbText) unsigned char storage[sizeof(rbText)];
        rbText* text = new (storage) rbText(source);
        // a host record (UTF16) and a block of its own (UTF32) to give back
        Look(*text, rbText::kUTF32);
        if (c.leading) DamageTextMarkerForTesting(*text, true, c.value);
        if (c.trailing) DamageTextMarkerForTesting(*text, false, c.value);
        const Lines lines = CaptureDebuggerOutput([&] { text->~rbText(); });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(host_->RefCount(source), 1);
        EXPECT_TRUE(sh::LedgerIsClean(*host_));
    }
}

TEST_F(StringReaderTest, DestroyingTwiceIsHarmless) {
    Restart();
    SetDebugging(true);
    HostString source = String(kCafe1252, sh::kEncodingWindows1252);
    alignas(rbText) unsigned char storage[sizeof(rbText)];
    rbText* text = new (storage) rbText(source);
    for (View view : kAllViews) Look(*text, view);
    text->~rbText();
    const size_t events = host_->LedgerEvents().size();
    const Lines lines = CaptureDebuggerOutput([&] { text->~rbText(); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(host_->LedgerEvents().size(), events);
    EXPECT_EQ(host_->RefCount(source), 1);
}

// --- copies ---------------------------------------------------------------------------------------

TEST_F(StringReaderTest, CopyShowsTheSameTextWithItsOwnLock) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        bool readFirst;  // every view read before the copy
        TextState state;
        std::string bytes0500;
    };
    const Case kCases[] = {
        {"ascii_shared", "abc", sh::kEncodingUTF8, true, TextState::kAsciiShared, "abc"},
        {"unexamined", kCafeUtf8, sh::kEncodingUTF8, false, TextState::kUnexamined, kCafe1252},
        {"per_view_utf16", kCafeUtf16, sh::kEncodingUTF16, true, TextState::kPerView, kCafe1252},
        {"per_view_single_byte", kCafe1252, sh::kEncodingWindows1252, true, TextState::kPerView, kCafe1252},
        {"rebuilt", kCafe1252, sh::kEncodingUnspecified, false, TextState::kPerView, kCafe1252},
    };
    Restart();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rbText original(String(c.bytes, c.encoding));
        if (c.readFirst) {
            for (View view : kAllViews) Look(original, view);
        }
        const int64_t held = host_->RefCount(original.Source());
        const int64_t requests = Requests();
        {
            rbText copy(original);
            EXPECT_EQ(copy.Source(), original.Source());
            EXPECT_EQ(host_->RefCount(copy.Source()), held + 1);
            EXPECT_EQ(copy.State(), c.state);
            EXPECT_EQ(copy.Encoding(), original.Encoding());
            for (View view : kAllViews) {
                const Seen mine = Look(copy, view);
                const Seen theirs = Look(original, view);
                EXPECT_EQ(mine.units, theirs.units) << kViewNames[view];
                EXPECT_EQ(mine.length, theirs.length) << kViewNames[view];
                // pure ASCII: the same host bytes, asked of no one
                if (c.state == TextState::kAsciiShared && WidthOf(view) == 1) {
                    EXPECT_EQ(mine.data, theirs.data) << kViewNames[view];
                }
            }
            if (c.state == TextState::kAsciiShared) {
                EXPECT_EQ(Requests(), requests);
            }
        }
        EXPECT_EQ(host_->RefCount(original.Source()), held);
        // the original reads on after the copy is gone
        EXPECT_TRUE(Shows(Look(original, rbText::kBytes0500), c.bytes0500));
    }
    // a copy of the empty text is the empty text
    rbText empty(nullptr);
    rbText copy(empty);
    EXPECT_EQ(copy.Source(), nullptr);
    EXPECT_TRUE(AllEmpty(copy));
}

// --- chains ---------------------------------------------------------------------------------------

TEST_F(StringReaderTest, ChainsArePushedLinkedAndFreed) {
    Restart();
    SetDebugging(true);
    HostString first = String("first", sh::kEncodingUTF8);
    HostString second = String("second", sh::kEncodingUTF8);
    rbText* a = NewText(first);
    rbText* b = NewText(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Source(), first);
    EXPECT_EQ(host_->RefCount(first), 2);
    EXPECT_TRUE(Shows(Look(*b, rbText::kUTF16), U16(u"second")));

    rbText* head = nullptr;
    const Lines quiet = CaptureDebuggerOutput([&] {
        PushText(head, a);
        PushText(head, b);
    });
    EXPECT_TRUE(quiet.empty());
    EXPECT_EQ(head, b);
    EXPECT_EQ(b->Next(), a);
    EXPECT_EQ(a->Next(), nullptr);

    // a link already set stays; the object becomes the head all the same
    rbText* c = NewText(first);
    rbText* d = NewText(second);
    rbText* e = NewText(nullptr);
    ASSERT_NE(e, nullptr);
    c->SetNext(d);
    const Lines warned = CaptureDebuggerOutput([&] {
        c->SetNext(e);
        PushText(head, c);
    });
    EXPECT_EQ(warned, Logged({"Warning: Next already set!", "Warning: Next already set!"}));
    EXPECT_EQ(head, c);
    EXPECT_EQ(c->Next(), d);
    EXPECT_EQ(d->Next(), nullptr);
    SetDebugging(false);
    EXPECT_TRUE(CaptureDebuggerOutput([&] { c->SetNext(e); }).empty());

    FreeTextChain(c);  // c, d
    FreeTextChain(b);  // b, a
    FreeTextChain(e);
    FreeTextChain(nullptr);
    EXPECT_EQ(host_->RefCount(first), 1);
    EXPECT_EQ(host_->RefCount(second), 1);
}

// No push and no link closes a chain into a loop: the head pushed again
// changes nothing, an object further down stays where it is, and a link back
// into its own chain is refused.
TEST_F(StringReaderTest, NoPushOrLinkClosesALoop) {
    Restart();
    SetDebugging(true);
    rbText* a = NewText(String("a", sh::kEncodingUTF8));
    rbText* b = NewText(String("b", sh::kEncodingUTF8));
    rbText* c = NewText(String("c", sh::kEncodingUTF8));
    for (rbText* text : {a, b, c}) ASSERT_NE(text, nullptr);
    rbText* head = nullptr;
    const Lines quiet = CaptureDebuggerOutput([&] {
        PushText(head, a);
        PushText(head, a);
    });
    EXPECT_TRUE(quiet.empty());
    EXPECT_EQ(head, a);
    EXPECT_EQ(a->Next(), nullptr);

    PushText(head, b);  // b -> a
    const Lines warned = CaptureDebuggerOutput([&] {
        PushText(head, a);
        a->SetNext(b);
        a->SetNext(a);
    });
    EXPECT_EQ(warned, Logged({"Warning: Text already in chain!", "Warning: Next would make a loop!",
                              "Warning: Next would make a loop!"}));
    EXPECT_EQ(head, b);
    EXPECT_EQ(b->Next(), a);
    EXPECT_EQ(a->Next(), nullptr);
    SetDebugging(false);
    EXPECT_TRUE(CaptureDebuggerOutput([&] {
                    PushText(head, a);
                    a->SetNext(b);
                }).empty());
    EXPECT_EQ(head, b);
    EXPECT_EQ(a->Next(), nullptr);

    a->SetNext(c);  // b -> a -> c
    EXPECT_EQ(a->Next(), c);
    FreeTextChain(head);
}

// A chain that a damaged link closed into a loop is still freed, each
// object once.
TEST_F(StringReaderTest, ALoopedChainIsFreedOnceEach) {
    struct Case {
        const char* name;
        int objects;  // linked in order
        int loopTo;   // where the last one's damaged link points
    };
    const Case kCases[] = {{"itself", 1, 0}, {"two", 2, 0}, {"tail_of_two_after_two", 4, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        std::vector<HostString> strings;
        std::vector<rbText*> texts;
        for (int i = 0; i < c.objects; ++i) {
            strings.push_back(String("t" + std::to_string(i), sh::kEncodingUTF8));
            texts.push_back(NewText(strings.back()));
            ASSERT_NE(texts.back(), nullptr);
            if (i > 0) texts[i - 1]->SetNext(texts[i]);
        }
        DamageTextLinkForTesting(*texts.back(), texts[c.loopTo]);
        FreeTextChain(texts.front());
        for (HostString s : strings) EXPECT_EQ(host_->RefCount(s), 1);
    }
}

TEST_F(StringReaderTest, NewTextWithoutMemoryIsNone) {
    Restart();
    SetDebugging(true);
    HostString source = String("abc", sh::kEncodingUTF8);
    rbText* text = nullptr;
    const Lines lines = CaptureDebuggerOutput([&] {
        platform::FailAllocationAfterForTesting(1);
        text = NewText(source);
        platform::FailAllocationAfterForTesting(0);
    });
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(lines, Logged({"Failed to allocate text object."}));
    EXPECT_EQ(host_->RefCount(source), 1);
}

// --- the one-off readers -------------------------------------------------------------------------

TEST_F(StringReaderTest, IsHostStringASCIIReadsTheHostsBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        bool none;
        bool ascii;
    };
    const Case kCases[] = {
        {"none", "", sh::kEncodingUTF8, true, true},
        {"empty", "", sh::kEncodingUTF8, false, true},
        {"ascii", "abc", sh::kEncodingWindows1252, false, true},
        {"high_byte_last", "ab\xE9", sh::kEncodingWindows1252, false, false},
        {"utf8", kCafeUtf8, sh::kEncodingUTF8, false, false},
        // the raw bytes of UTF-16, zeros included
        {"utf16_ascii", kAbcUtf16, sh::kEncodingUTF16, false, true},
        {"utf16_e_acute", kCafeUtf16, sh::kEncodingUTF16, false, false},
    };
    Restart();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsHostStringASCII(c.none ? nullptr : String(c.bytes, c.encoding)), c.ascii);
    }
    EXPECT_EQ(Requests(), 0);
}

TEST_F(StringReaderTest, FourCharCodes) {
    struct BytesCase {
        const char* name;
        const char* bytes;
        int64_t count;
        uint32_t code;
    };
    const BytesCase kBytesCases[] = {
        {"none", nullptr, 4, 0x20202020u},
        {"count_0", "abcd", 0, 0x20202020u},
        {"count_negative", "abcd", -1, 0x20202020u},
        {"one_byte", "a", 1, 0x61202020u},
        {"two_bytes", "ab", 2, 0x61622020u},
        {"three_bytes", "abc", 3, 0x61626320u},
        {"four_bytes", "abcd", 4, 0x61626364u},
        {"five_bytes", "abcde", 5, 0x61626364u},
        {"high_bytes_unsigned", "\xFF\x80\x00\x01", 4, 0xFF800001u},
    };
    for (const BytesCase& c : kBytesCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FourCharCodeFromBytes(c.bytes, c.count), c.code);
    }

    struct StringCase {
        const char* name;
        std::string bytes;
        uint32_t encoding;
        bool none;
        uint32_t code;
    };
    const StringCase kStringCases[] = {
        {"none", "", sh::kEncodingUTF8, true, 0x20202020u},
        {"text", "TEXT", sh::kEncodingUTF8, false, 0x54455854u},
        // the Mac Roman bytes of the string: U+00E9 is 0x8E there
        {"utf8_e_acute", "\xC3\xA9", sh::kEncodingUTF8, false, 0x8E202020u},
        {"utf16", U16(u"ab"), sh::kEncodingUTF16, false, 0x61622020u},
        {"longer", "abcdef", sh::kEncodingMacRoman, false, 0x61626364u},
    };
    Restart();
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FourCharCodeOf(c.none ? nullptr : String(c.bytes, c.encoding)), c.code);
    }
}

TEST_F(StringReaderTest, DebugHostStringWritesTheHandleAndTheUtf8Text) {
    Restart();
    HostString cafe = String(kCafe1252, sh::kEncodingWindows1252);
    HostString abc = String("abc", sh::kEncodingASCII);
    // written whether the log is on or not: the callers test it
    const Lines lines = CaptureDebuggerOutput([&] {
        DebugHostString(cafe);
        DebugHostString("label", abc);
        DebugHostString(nullptr);
        DebugHostString("none", nullptr);
    });
    EXPECT_EQ(lines, (Lines{kPrefix + Address(cafe) + ": " + kCafeUtf8, kPrefix + "label " + Address(abc) + ": abc",
                            kPrefix + Address(nullptr) + ": ", kPrefix + "none " + Address(nullptr) + ": "}));
}

TEST_F(StringReaderTest, DebugPrintStringSendsTheUtf16Text) {
    Restart();
    const Lines lines = CaptureDebuggerOutput([&] {
        DebugPrintString(String(U16(u"wide text"), sh::kEncodingUTF16));
        DebugPrintString(String("narrow text", sh::kEncodingUTF8));
    });
    EXPECT_EQ(lines, (Lines{"wide text", "narrow text"}));
    // UTF-16 that the host delivers at an odd address
    sh::HostOptions options;
    options.stringDataMisaligned = sh::EncodingSwitch::Only({sh::kEncodingUTF16});
    Restart(options);
    EXPECT_EQ(CaptureDebuggerOutput([&] { DebugPrintString(String(U16(u"odd address"), sh::kEncodingUTF16)); }),
              Lines{"odd address"});
#ifndef _WIN32
    // the POSIX stand-in writes UTF-8; Windows renders by its code page
    EXPECT_EQ(CaptureDebuggerOutput([&] { DebugPrintString(String(kCafe1252, sh::kEncodingWindows1252)); }),
              Lines{kCafeUtf8});
#endif
}

}  // namespace
}  // namespace vrx
