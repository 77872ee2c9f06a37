// string_reader.h - rbText: a host string read in any of seven encodings.
//
// An rbText wraps one host string, holding its own lock on it, and hands out
// the string's text in seven views, each computed on its first request and
// kept until the object is destroyed:
//
//   view        host code    unit      length counts
//   Bytes0500   0x0500       byte      bytes
//   Bytes0000   0x0000       byte      bytes
//   Ascii       0x0600       byte      bytes
//   UTF8        0x08000100   byte      bytes
//   Bytes0201   0x0201       byte      bytes
//   UTF16       0x0100       16-bit    units, in the machine's byte order
//   UTF32       0x0C000100   32-bit    units, in the machine's byte order
//
// Every view is zero-terminated, except where it is the host's own bytes of
// the string, which are used as the host hands them out. Pure-ASCII text is
// never copied for the byte views: all five share the host's bytes, and its
// UTF-16 and UTF-32 views are built by widening. UTF-8 and ASCII strings are
// converted to UTF-16 and UTF-32 here, without asking the host; other
// strings are asked of the host, and text it delivers is used in place from
// its string-data record, copied only to add a missing terminating zero or
// to swap the byte order.
//
// Rules for what the host delivers:
//   - a failed request: the view is empty and the failure flag is set
//     ("REALGetStringData failed."); UTF32 then comes from UTF16;
//   - text without its terminating zero is copied and terminated ("String
//     is not zero terminated. Fixed.");
//   - 16- and 32-bit text in the opposite byte order (a reversed mark first)
//     is swapped, and a leading mark is dropped;
//   - success without an address leaves the view with no address and a
//     length of 0, so that nothing is read through it;
//   - no memory for a copy: the view is empty ("Out of memory"), and the
//     object stays usable;
//   - a view longer than 2^32 - 1 units is not converted: the converters
//     take 32-bit counts. The view is empty and the failure flag set;
//   - text the host delivers at an address not aligned to its unit stays
//     there: UTF16Data and UTF32Data may then give an odd address, which is
//     to be read bytewise (UTF16 is converted to UTF32 from an aligned copy).
//
// A rebuild (AdoptBytes, FixEncoding, unspecified text) replaces the source.
// Views computed before it keep their text; where that text is the old
// source's own bytes, the object keeps the old source until it is destroyed:
// in one of seven string slots, and past them in a chain of small nodes of
// its own. With no memory for a node the rebuild is refused ("Out of
// memory"): the source stays and the failure flag is set. A host that cannot
// build the new string leaves the source and its views as they were, with
// the failure flag set ("REALBuildUnicodeString failed").
//
// Every pointer an accessor gives stays valid until the object is destroyed;
// the caller must not free it. No step frees or gives back what a view
// showed: a block or host record a view no longer shows (ShareHostBytes
// points the byte views at the host's bytes) is kept until destruction, and
// the adoption of no bytes leaves the views computed before as they are.
//
// The object gives back only the references it took: on a host that lacks
// "REALLockString" it unlocks none of the strings it reads, and keeps the
// reference a builder handed over for a string it rebuilt in place of the
// lock it could not take. Chains never close into a loop through PushText or
// SetNext, and FreeTextChain frees each object once also on a chain that a
// damaged link closed. An object belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "core/host_types.h"
#include "core/records.h"

namespace vrx {

class rbData;

/// How far an rbText has looked at the host's bytes.
enum class TextState : int32_t {
    kAsciiShared = 1,  ///< pure ASCII: the five byte views share the host's bytes
    kUnexamined = 2,   ///< not looked at yet
    kPerView = 3,      ///< each view obtained on its own, from the host or by conversion
};
static_assert(sizeof(TextState) == sizeof(int32_t), "the state is a 32-bit field of rbText");

class rbText {
public:
    /// The views, in the order of the object's per-view fields.
    enum View : int { kBytes0500, kBytes0000, kAscii, kUTF8, kBytes0201, kUTF16, kUTF32, kViewCount };

    /// The empty text: every Data accessor gives the shared empty text,
    /// every Length 0, every DataOrNull none.
    rbText() noexcept;
    /// Reads `source` ("REALLockString", "REALGetStringEncoding"); none gives
    /// the empty text. Text of unspecified encoding (0xFFFF) that is not pure
    /// ASCII is rebuilt as 0x0500 at once.
    explicit rbText(HostString source) noexcept;
    /// Refers to the same source, with its own lock, in the same encoding and
    /// state; the views start afresh, save that a copy of pure-ASCII text
    /// takes over the five byte views: the source's own bytes shared, the
    /// bytes of an old source the views kept copied into a block of its own.
    rbText(const rbText& other) noexcept;
    rbText& operator=(const rbText&) = delete;
    /// Unlocks the source, disposes every string-data record the host filled,
    /// releases every block; a damaged marker is reported ("Check1 in rbText
    /// invalid" or "Check2 ...", with the value found) and does not stop it.
    /// Destroying twice does no harm.
    ~rbText();

    // Views: Data gives the view (the shared empty text when it is empty),
    // DataOrNull the same or none when it is empty, Length its length in
    // bytes or units. Each computes its view on first use.
    const char* Bytes0500Data() noexcept { return ByteData(kBytes0500); }
    const char* Bytes0500DataOrNull() noexcept { return ByteDataOrNull(kBytes0500); }
    int64_t Bytes0500Length() noexcept { return LengthOf(kBytes0500); }
    const char* Bytes0000Data() noexcept { return ByteData(kBytes0000); }
    const char* Bytes0000DataOrNull() noexcept { return ByteDataOrNull(kBytes0000); }
    int64_t Bytes0000Length() noexcept { return LengthOf(kBytes0000); }
    const char* AsciiData() noexcept { return ByteData(kAscii); }
    const char* AsciiDataOrNull() noexcept { return ByteDataOrNull(kAscii); }
    int64_t AsciiLength() noexcept { return LengthOf(kAscii); }
    const char* UTF8Data() noexcept { return ByteData(kUTF8); }
    const char* UTF8DataOrNull() noexcept { return ByteDataOrNull(kUTF8); }
    int64_t UTF8Length() noexcept { return LengthOf(kUTF8); }
    const char* Bytes0201Data() noexcept { return ByteData(kBytes0201); }
    const char* Bytes0201DataOrNull() noexcept { return ByteDataOrNull(kBytes0201); }
    int64_t Bytes0201Length() noexcept { return LengthOf(kBytes0201); }
    const char16_t* UTF16Data() noexcept;
    const char16_t* UTF16DataOrNull() noexcept;
    int64_t UTF16Length() noexcept { return LengthOf(kUTF16); }
    const char32_t* UTF32Data() noexcept;
    const char32_t* UTF32DataOrNull() noexcept;
    int64_t UTF32Length() noexcept { return LengthOf(kUTF32); }

    /// While the host's bytes are unexamined, looks at them: pure ASCII
    /// shares them among the five byte views, anything else makes each view
    /// its own.
    void CheckAscii() noexcept;
    /// Shares the host's bytes among the five byte views without looking at
    /// them (nothing when they are shared already). What the byte views
    /// showed before stays where it was, for pointers handed out.
    void ShareHostBytes() noexcept;
    /// Replaces the source with a string rebuilt as 0x0500 from `bytes`. No
    /// bytes give the empty text: views not computed yet become empty, the
    /// views computed before keep their text, and the source stays (the
    /// state is PerView when byte views kept texts of their own). A build
    /// that gives no string, or no memory to keep an old source the views
    /// show, leaves the source as it was. The failure flag is set by every
    /// rebuild, done or not. For an object whose views are not read yet:
    /// views computed before keep the old text.
    void AdoptBytes(const rbData& bytes) noexcept;
    /// When the source's bytes are not pure ASCII, replaces the source with a
    /// string rebuilt from them as 0x0500, as AdoptBytes. Without memory of
    /// about their size ("Out of Memory." when the debug log is on) the
    /// source stays and the failure flag is set. As AdoptBytes, for an object
    /// whose views are not read yet.
    void FixEncoding() noexcept;

    /// The next object of a chain, or none.
    [[nodiscard]] rbText* Next() const noexcept { return next_; }
    /// Links `next` after this object, unless a link is set already ("Warning:
    /// Next already set!" when the debug log is on; the link stays) or the
    /// chain from `next` leads back to this object ("Warning: Next would make
    /// a loop!"; the link stays none).
    void SetNext(rbText* next) noexcept;
    /// The source string, without a new lock; none for the empty text.
    [[nodiscard]] HostString Source() const noexcept { return source_; }
    /// The source's host encoding code (0x0600 for the empty text).
    [[nodiscard]] HostEncoding Encoding() const noexcept { return encoding_; }
    /// How far the host's bytes have been looked at.
    [[nodiscard]] TextState State() const noexcept { return state_; }
    /// Set when a host request failed, the text had to be rebuilt, memory for
    /// a rebuild was lacking, or a view was too long to convert; cleared when
    /// a conversion fills UTF16 or UTF32.
    [[nodiscard]] bool Failed() const noexcept { return failed_ != 0; }

private:
    struct KeptSource;
    static constexpr int kStringSlots = 7;
    static_assert(kStringSlots + 1 <= 8, "the source's lock and each slot's have a bit of locked_");
    friend void PushText(rbText*& head, rbText* text) noexcept;
#ifdef VRX_TEST_HOOKS
    friend void DamageTextLinkForTesting(rbText& text, rbText* next) noexcept;
#endif

    const char* ByteData(View view) noexcept;
    const char* ByteDataOrNull(View view) noexcept;
    // inline, so that a view computed already costs its load and test
    int64_t LengthOf(View view) noexcept {
        if (lengths_[view] < 0) Compute(view);
        return lengths_[view];
    }
    void Compute(View view) noexcept;
    void ComputeByteView(View view) noexcept;
    void ComputeUTF16() noexcept;
    void ComputeUTF32() noexcept;
    void DeriveUTF32FromUTF16() noexcept;
    template <class Unit>
    void WidenAscii(View view) noexcept;
    template <class Unit>
    bool ExamineByWidening(View view) noexcept;
    template <class Unit>
    void DecodeUTF8(View view, const char* message) noexcept;
    bool RequestFromHost(View view) noexcept;
    template <class Unit>
    void TerminateView(View view) noexcept;
    template <class Unit>
    void NormalizeView(View view) noexcept;
    void CopyToOwnBlock(View view, const void* text, int64_t length) noexcept;
    void SetEmpty(View view) noexcept;
    void SetOwnBlock(View view, void* block, int64_t length) noexcept;
    void EnterEmptyText() noexcept;
    void AdoptEmptyText() noexcept;
    bool RetireSource() noexcept;
    void Rebuild(const void* bytes, uint64_t count) noexcept;
    void ReleaseAll() noexcept;
    void ReleaseSlotsAndRecords(uint8_t locked) noexcept;

    // in this order; the markers first and last
    uint64_t check1_;
    HostString source_;
    HostString slots_[kStringSlots];  // old sources whose bytes views computed before a rebuild still show
    int64_t lengths_[kViewCount];
    const void* pointers_[kViewCount];
    void* blocks_[kViewCount];  // released at destruction; the view may have moved off it
    HostStringData records_[kViewCount];
    uint8_t held_[kViewCount];
    uint8_t failed_;
    uint32_t encoding_;
    TextState state_;
    rbText* next_;
    uint8_t locked_;      // bit 0: the source's lock was taken; bit 1 + i: that of slots_[i]
    uint8_t onSource_;    // bit per view: the view shows the current source's own bytes
    uint8_t owned_;       // bit per view: its block field has held a block (it may be empty again)
    KeptSource* kept_;    // old sources kept past the slots, each with the object's reference
    uint64_t check2_;
};

/// A heap object reading `source`, or none ("Failed to allocate text object."
/// when the debug log is on) when no memory is left. Free it with
/// FreeTextChain.
[[nodiscard]] rbText* NewText(HostString source) noexcept;
/// Destroys and frees every heap object from `first` along the links, each
/// once, also on a chain that a damaged link closed into a loop.
void FreeTextChain(rbText* first) noexcept;
/// Makes `text` the head of the chain at `head`: its link becomes the old
/// head unless it is set already ("Warning: Next already set!" when the debug
/// log is on; the link stays). None, and the head pushed again, change
/// nothing; an object further down the chain stays where it is, and so does
/// the head ("Warning: Text already in chain!" when the debug log is on), as
/// its link would close a loop.
void PushText(rbText*& head, rbText* text) noexcept;

/// True when the host's bytes of `string` hold no byte of 0x80 or above;
/// true for no string.
[[nodiscard]] bool IsHostStringASCII(HostString string) noexcept;
/// The four-character code of the string's Bytes0000 view (FourCharCodeFromBytes).
[[nodiscard]] uint32_t FourCharCodeOf(HostString string) noexcept;
/// 0x20202020 (four spaces) for a count of 0 or less or no bytes; with four
/// bytes or more the first four read as a big-endian number; one to three
/// bytes are followed by spaces ("ab" gives 0x61622020).
[[nodiscard]] uint32_t FourCharCodeFromBytes(const void* bytes, int64_t count) noexcept;

/// Sends the string's UTF-16 text to the debugger output (OutputDebugStringW);
/// nothing when text at an odd address finds no memory for an aligned copy.
void DebugPrintString(HostString string) noexcept;
/// Writes "VRX Debug: <handle>: <UTF-8 text>". Like every diagnostic writer
/// it does not test the debug switch; its callers do.
void DebugHostString(HostString string) noexcept;
/// Writes "VRX Debug: <label> <handle>: <UTF-8 text>".
void DebugHostString(const char* label, HostString string) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: forgets that a rebuild has happened in this process.
void ResetTextRebuildFlagForTesting() noexcept;
/// Test builds only: overwrites the leading (first) or trailing marker of
/// `text` with `value`, as memory damaged at either end would.
void DamageTextMarkerForTesting(rbText& text, bool leading, uint64_t value) noexcept;
/// Test builds only: sets the next link of `text` to `next` unchecked, as a
/// damaged link would (it may close the chain into a loop).
void DamageTextLinkForTesting(rbText& text, rbText* next) noexcept;
#endif

}  // namespace vrx
