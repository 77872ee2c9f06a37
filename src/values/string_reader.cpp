// string_reader.cpp - rbText, its chains, and the host-string writers of the
// debug log.
//
// What keeps a handed-out pointer valid: a view's own block stays in the
// view's block field until destruction, also once the view has moved off it;
// a host record stays held until destruction; the source's own bytes are
// kept by the object's reference on the source, which a rebuild moves to a
// string slot or a kept-source node while a view shows those bytes.
#include "values/string_reader.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "core/chain.h"
#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "text/string_builders.h"
#include "text/unicode.h"
#include "values/string_data.h"

namespace vrx {
namespace {

// Any fixed value does; this one reads "rbTextOK" in memory on the target.
constexpr uint64_t kTextMarker = 0x4B4F747865546272ull;

// The host codes the views ask for, in the order of the views.
constexpr HostEncoding kViewCodes[rbText::kViewCount] = {
    kEncodingWindows1252, kEncodingMacRoman, kEncodingASCII, kEncodingUTF8,
    kEncodingISOLatin1,   kEncodingUTF16,    kEncodingUTF32,
};

constexpr bool IsByteView(int view) { return view <= rbText::kBytes0201; }

// The largest count the converters take.
constexpr uint64_t kMaxConvertCount = std::numeric_limits<uint32_t>::max();

// Set by the first rebuild in the process and never cleared; relaxed, as it
// only decides whether a line is written.
std::atomic<bool> gRebuiltOnce{false};

const void* SharedEmptyFor(int view) {
    if (view == rbText::kUTF16) return kSharedEmptyUTF16;
    if (view == rbText::kUTF32) return kSharedEmptyUTF32;
    return kSharedEmptyBytes;
}

int UnitWidthOf(int view) { return view == rbText::kUTF16 ? 2 : view == rbText::kUTF32 ? 4 : 1; }

// How AllocUnits makes a block: zero-filled, or for a caller that writes its
// start and then has the rest zeroed (AllocPrefixed, ZeroPastPrefix).
enum class Fill { kZeroed, kPrefixed };

// A block of `units` units of `width` bytes plus `extra` bytes, or none when
// the size cannot be held.
void* AllocUnits(uint64_t units, int width, int64_t extra, Fill fill = Fill::kZeroed) {
    const uint64_t limit = (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - extra) / width;
    if (units > limit) return nullptr;
    const int64_t size = static_cast<int64_t>(units) * width + extra;
    return fill == Fill::kZeroed ? AllocZeroed(size) : AllocPrefixed(size);
}

// The 4 bytes a widened view takes after its units: its terminating zero
// and a spare unit (one 32-bit zero).
constexpr int64_t kWidenedSpare = 4;

// The bytes a first widening looks at before it takes a block: text that is
// not ASCII there is decoded at once.
constexpr uint64_t kFirstLook = 64;

// Whether `count` bytes, at most kFirstLook, are ASCII: tested here 8 bytes
// at a time (the last 8 overlapping), as for a string of a few dozen bytes
// the call into IsASCII and its set-up cost more than the test itself.
bool FirstLookIsAscii(const uint8_t* bytes, uint64_t count) noexcept {
    uint64_t any = 0;
    uint64_t word;
    if (count >= 8) {
        for (uint64_t at = 0; at + 8 <= count; at += 8) {
            std::memcpy(&word, bytes + at, sizeof word);
            any |= word;
        }
        std::memcpy(&word, bytes + count - 8, sizeof word);
        any |= word;
    } else {
        for (uint64_t at = 0; at < count; ++at) any |= bytes[at];
    }
    return (any & 0x8080808080808080ull) == 0;
}

// The first steps of WidenWhileAscii's converter, in bytes; each step after
// is four times the one before, up to the largest.
constexpr uint64_t kFirstStep = 256;
constexpr uint64_t kLargestStep = uint64_t{1} << 20;

// WidenAsciiBytes, as fast as the converters: the bytes are decoded in
// steps, each step ASCII exactly when it gives one unit a byte (every other
// sequence, a truncated one at a step's end included, gives fewer), and
// widened ASCII is what the decoding of ASCII writes. The steps grow, so
// that text which stops being ASCII is decoded not much further than it was
// ASCII. `widened` is the units written. With the debug log on, where the
// decoder would report a step that ends within a sequence, the bytes are
// widened as WidenAsciiBytes widens them.
template <class Unit>
bool WidenWhileAscii(const uint8_t* bytes, uint64_t count, Unit* destination, uint64_t& widened) noexcept {
    if (DebugLogEnabled()) return WidenAsciiBytes(bytes, count, destination, &widened);
    widened = 0;
    uint64_t step = kFirstStep;
    while (widened < count) {
        const uint64_t take = count - widened < step ? count - widened : step;
        uint32_t units;
        if constexpr (sizeof(Unit) == 2) {
            units = UTF8ToUTF16(bytes + widened, static_cast<uint32_t>(take), destination + widened);
        } else {
            units = UTF8ToUTF32(bytes + widened, static_cast<uint32_t>(take), destination + widened);
        }
        // the units of a step that is not ASCII are not the widening's: as
        // many as it gave are written
        if (units != take) {
            widened += units;
            return false;
        }
        widened += take;
        if (step < kLargestStep) step *= 4;
    }
    return true;
}

// Bits of rbText's lock and view flags.
constexpr uint8_t kSourceLocked = 1;
constexpr uint8_t SlotLocked(int slot) { return static_cast<uint8_t>(2u << slot); }
constexpr uint8_t ViewBit(int view) { return static_cast<uint8_t>(1u << view); }
constexpr uint8_t kByteViewBits = ViewBit(rbText::kBytes0500) | ViewBit(rbText::kBytes0000) |
                                  ViewBit(rbText::kAscii) | ViewBit(rbText::kUTF8) | ViewBit(rbText::kBytes0201);

// The lowest view whose bit is set in `bits` (not 0).
int LowestView(uint8_t bits) { return __builtin_ctz(bits); }

// Whether any of the seven held flags is set: two loads of four of them,
// the middle one read twice.
bool HeldAny(const uint8_t (&held)[rbText::kViewCount]) {
    static_assert(rbText::kViewCount == 7, "the seven flags are read as two overlapping words");
    uint32_t low, high;
    std::memcpy(&low, held, sizeof low);
    std::memcpy(&high, held + 3, sizeof high);
    return (low | high) != 0;
}

// `units` units of `width` bytes at `text`, at an address aligned to their
// width: the text itself, or a copy in `copy` when it lies at an odd address
// (a host record's text need not be aligned). None when no copy can be had.
const void* AlignedUnits(const void* text, int64_t units, int width, void*& copy) {
    if (reinterpret_cast<uintptr_t>(text) % width == 0) return text;
    copy = AllocUnits(static_cast<uint64_t>(units), width, width);
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, static_cast<size_t>(units) * width);
    return copy;
}

}  // namespace

// An old source kept past the seven string slots, with the object's
// reference on it; given back at destruction.
struct rbText::KeptSource {
    KeptSource* next;
    HostString string;
};

// --- lifetime ----------------------------------------------------------------

// The empty text is the no-source case of the reading constructor.
rbText::rbText() noexcept : rbText(nullptr) {}

// Each field is written once: the object is made for one or two views and
// then destroyed, and its set-up is a good part of such a round.
rbText::rbText(HostString source) noexcept
    : check1_(kTextMarker),
      source_(source),
      slots_{},
      // lengths_ are set below, and pointers_ for the empty text when there is no source
      blocks_{},
      // records_ is read only where held_ says the host filled it
      held_{},
      failed_(0),
      encoding_(kEncodingASCII),
      state_(TextState::kAsciiShared),
      next_(nullptr),
      locked_(0),
      onSource_(0),
      owned_(0),
      kept_(nullptr),
      check2_(kTextMarker) {
    if (source == nullptr) {
        EnterEmptyText();
        return;
    }
    // a view is set (SetEmpty first) before its pointer is ever read
    std::memset(lengths_, 0xFF, sizeof lengths_);  // -1 each: not computed yet
    if (TryLockString(source)) locked_ = kSourceLocked;
    encoding_ = REALGetStringEncoding(source);

    switch (encoding_) {
        case kEncodingUTF16:
        case kEncodingUTF32:
        case 0x10000100:
        case 0x14000100:
        case 0x18000100:
        case 0x1C000100:
            state_ = TextState::kPerView;
            break;
        case kEncodingUTF8:
        case kEncodingASCII: {
            state_ = TextState::kUnexamined;
            int64_t count = 0;
            if (const char* bytes = GetCStringWithLength(source, &count)) {
                // "LenB" answers a signed count: a negative one is no bytes
                if (count < 0) count = 0;
                pointers_[kUTF8] = bytes;
                lengths_[kUTF8] = count;
                onSource_ |= ViewBit(kUTF8);
                if (encoding_ == kEncodingASCII) {
                    pointers_[kAscii] = bytes;
                    lengths_[kAscii] = count;
                    onSource_ |= ViewBit(kAscii);
                }
            }
            break;
        }
        case kEncodingUnspecified:
            state_ = TextState::kUnexamined;
            CheckAscii();
            if (State() != TextState::kAsciiShared) FixEncoding();
            break;
        default:
            state_ = TextState::kUnexamined;
            break;
    }
}

rbText::rbText(const rbText& other) noexcept : rbText() {
    if (other.source_ == nullptr) return;
    if (TryLockString(other.source_)) locked_ |= kSourceLocked;
    source_ = other.source_;
    encoding_ = other.encoding_;
    state_ = other.state_;
    for (int64_t& length : lengths_) length = -1;
    if (other.State() != TextState::kAsciiShared) return;
    for (int view = kBytes0500; view <= kBytes0201; ++view) {
        const auto v = static_cast<View>(view);
        if ((other.onSource_ & ViewBit(view)) != 0) {
            // the host's bytes of the source, which this object's lock keeps
            pointers_[view] = other.pointers_[view];
            lengths_[view] = other.lengths_[view];
            onSource_ |= ViewBit(view);
        } else if (other.lengths_[view] > 0 && other.pointers_[view] != nullptr) {
            // the bytes of an old source, kept through a rebuild and an
            // adoption of no bytes, which the other object gives back: copied,
            // once for the views that share them
            int same = -1;
            for (int before = kBytes0500; before < view && same < 0; ++before) {
                if (other.pointers_[before] == other.pointers_[view] && other.lengths_[before] == other.lengths_[view]) {
                    same = before;
                }
            }
            if (same >= 0) {
                pointers_[view] = pointers_[same];
                lengths_[view] = lengths_[same];
            } else {
                CopyToOwnBlock(v, other.pointers_[view], other.lengths_[view]);
            }
        } else {
            SetEmpty(v);
        }
    }
}

rbText::~rbText() {
    if (check1_ != kTextMarker && DebugLogEnabled()) DebugValues("Check1 in rbText invalid", check1_);
    if (check2_ != kTextMarker && DebugLogEnabled()) DebugValues("Check2 in rbText invalid", check2_);
    ReleaseAll();
    EnterEmptyText();
}

void rbText::ReleaseAll() noexcept {
    // only the references this object took
    const uint8_t locked = locked_;
    locked_ = 0;
    onSource_ = 0;
    if (source_ != nullptr && (locked & kSourceLocked) != 0) REALUnlockString(source_);
    source_ = nullptr;
    // what an object read for a view or two seldom holds
    if ((locked & ~kSourceLocked) != 0 || kept_ != nullptr || HeldAny(held_)) ReleaseSlotsAndRecords(locked);
    // the views whose block field was ever filled; the others hold none
    const uint8_t owned = owned_;
    owned_ = 0;
    for (uint8_t left = owned; left != 0; left &= static_cast<uint8_t>(left - 1)) {
        void*& block = blocks_[LowestView(left)];
        FreeBlock(block);
        block = nullptr;
    }
}

// The old sources kept in the string slots and past them, and the host's
// records; `locked` holds the slots' lock bits.
void rbText::ReleaseSlotsAndRecords(uint8_t locked) noexcept {
    // a slot is filled only with its lock bit set
    if ((locked & ~kSourceLocked) != 0) {
        for (int slot = 0; slot < kStringSlots; ++slot) {
            if (slots_[slot] != nullptr && (locked & SlotLocked(slot)) != 0) REALUnlockString(slots_[slot]);
            slots_[slot] = nullptr;
        }
    }
    while (kept_ != nullptr) {
        KeptSource* node = kept_;
        kept_ = node->next;
        REALUnlockString(node->string);
        FreeBlock(node);
    }
    if (HeldAny(held_)) {
        for (int view = 0; view < kViewCount; ++view) {
            if (held_[view] != 0) {
                PluginDisposeStringData(&records_[view]);
                held_[view] = 0;
            }
        }
    }
}

// The empty-text condition, for an object that holds no block (at
// construction, and at destruction once everything is given back).
void rbText::EnterEmptyText() noexcept {
    encoding_ = kEncodingASCII;
    state_ = TextState::kAsciiShared;
    static const void* const kEmptyTexts[kViewCount] = {kSharedEmptyBytes, kSharedEmptyBytes, kSharedEmptyBytes,
                                                        kSharedEmptyBytes, kSharedEmptyBytes, kSharedEmptyUTF16,
                                                        kSharedEmptyUTF32};
    std::memcpy(pointers_, kEmptyTexts, sizeof pointers_);
    std::memset(lengths_, 0, sizeof lengths_);
}

// The empty text that AdoptBytes and FixEncoding of no bytes give: the views
// computed before keep their text, blocks and records (their addresses may
// have been handed out); the views not computed yet become the empty text.
// The source stays. The state is AsciiShared while the five byte views
// agree (all empty, or all the bytes ShareHostBytes shared); byte views kept
// with texts of their own make it PerView.
void rbText::AdoptEmptyText() noexcept {
    encoding_ = kEncodingASCII;
    for (int view = 0; view < kViewCount; ++view) {
        if (lengths_[view] < 0) SetEmpty(static_cast<View>(view));
    }
    bool agree = true;
    for (int view = kBytes0000; view <= kBytes0201; ++view) {
        const bool bothEmpty = lengths_[view] == 0 && lengths_[kBytes0500] == 0;
        const bool same = pointers_[view] == pointers_[kBytes0500] && lengths_[view] == lengths_[kBytes0500];
        agree = agree && (bothEmpty || same);
    }
    state_ = agree ? TextState::kAsciiShared : TextState::kPerView;
}

// --- chains --------------------------------------------------------------------

rbText* NewText(HostString source) noexcept {
    void* memory = AllocZeroed(sizeof(rbText));
    if (memory == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Failed to allocate text object.");
        return nullptr;
    }
    return new (memory) rbText(source);
}

void FreeTextChain(rbText* first) noexcept {
    // each distinct object once: a chain closed into a loop frees none twice
    VisitDistinct(first, [](rbText* text) {
        text->~rbText();
        FreeBlock(text);
        return false;
    });
}

void PushText(rbText*& head, rbText* text) noexcept {
    // the head pushed again stays the head; an object further down would close a loop
    if (text == nullptr || text == head) return;
    if (ChainContains<rbText>(head, text)) {
        if (DebugLogEnabled()) DebugMessage("Warning: Text already in chain!");
        return;
    }
    if (text->next_ == nullptr) {
        text->next_ = head;
    } else if (DebugLogEnabled()) {
        DebugMessage("Warning: Next already set!");
    }
    head = text;
}

void rbText::SetNext(rbText* next) noexcept {
    if (next_ != nullptr) {
        if (DebugLogEnabled()) DebugMessage("Warning: Next already set!");
        return;
    }
    if (ChainContains<rbText>(next, this)) {
        if (DebugLogEnabled()) DebugMessage("Warning: Next would make a loop!");
        return;
    }
    next_ = next;
}

// --- examining and rebuilding --------------------------------------------------

void rbText::CheckAscii() noexcept {
    if (State() != TextState::kUnexamined) return;
    bool ascii;
    {
        rbData raw(source_);
        ascii = raw.IsASCII();
    }
    if (!ascii) {
        state_ = TextState::kPerView;
        return;
    }
    ShareHostBytes();
}

void rbText::ShareHostBytes() noexcept {
    if (State() == TextState::kAsciiShared) return;
    state_ = TextState::kAsciiShared;
    int64_t count = 0;
    const char* bytes = source_ != nullptr ? GetCStringWithLength(source_, &count) : nullptr;
    // no address means no bytes, whatever count came with it
    if (bytes == nullptr || count < 0) count = 0;
    const void* shared = bytes != nullptr ? static_cast<const void*>(bytes) : kSharedEmptyBytes;
    for (int view = kBytes0500; view <= kBytes0201; ++view) {
        // the view moves to the host's bytes; a block or host record it
        // showed stays the object's until destruction: its address may have
        // been handed out
        pointers_[view] = shared;
        lengths_[view] = count;
    }
    onSource_ = bytes != nullptr ? static_cast<uint8_t>(onSource_ | kByteViewBits)
                                 : static_cast<uint8_t>(onSource_ & ~kByteViewBits);
}

// Gives the source up before a rebuild replaces it. Views computed before
// keep their text; where that text is the source's own bytes (the byte views
// the constructor and ShareHostBytes set), the object's reference that keeps
// those bytes alive moves to a free string slot, or past the seven slots to a
// node of its own, and is given back at destruction. False, with nothing
// changed, when no node can be had.
bool rbText::RetireSource() noexcept {
    if (source_ == nullptr) return true;
    const bool locked = (locked_ & kSourceLocked) != 0;
    bool shown = false;
    for (int view = kBytes0500; view <= kBytes0201; ++view) {
        if ((onSource_ & ViewBit(view)) != 0 && lengths_[view] > 0) shown = true;
    }
    // an unlocked source has nothing to keep it alive and nothing to give back
    if (locked && shown) {
        int free = -1;
        for (int slot = 0; slot < kStringSlots && free < 0; ++slot) {
            if (slots_[slot] == nullptr) free = slot;
        }
        if (free >= 0) {
            slots_[free] = source_;
            locked_ |= SlotLocked(free);
        } else {
            auto* node = static_cast<KeptSource*>(AllocZeroed(sizeof(KeptSource)));
            if (node == nullptr) return false;
            node->string = source_;
            node->next = kept_;
            kept_ = node;
        }
    } else if (locked) {
        REALUnlockString(source_);
    }
    source_ = nullptr;
    locked_ &= static_cast<uint8_t>(~kSourceLocked);
    // what the views show is an old source's now
    onSource_ = 0;
    return true;
}

void rbText::Rebuild(const void* bytes, uint64_t count) noexcept {
    HostString rebuilt = REALBuildUnicodeString(bytes, static_cast<int64_t>(count), kEncodingWindows1252);
    if (rebuilt == nullptr) {
        // nothing to read the text from: the source and its views stay
        if (DebugLogEnabled()) DebugMessage("REALBuildUnicodeString failed");
        failed_ = 1;
        return;
    }
    // the builder's reference is given back below, unless it stands in for
    // a lock the host cannot take
    bool builderReferenceKept = false;
    if (rebuilt != source_) {
        const bool locked = TryLockString(rebuilt);
        if (!RetireSource()) {
            if (DebugLogEnabled()) DebugMessage("Out of memory");
            if (locked) REALUnlockString(rebuilt);
            REALUnlockString(rebuilt);
            failed_ = 1;
            return;
        }
        source_ = rebuilt;
        locked_ |= kSourceLocked;
        builderReferenceKept = !locked;
        encoding_ = REALGetStringEncoding(rebuilt);
    }
    state_ = TextState::kPerView;
    if (!builderReferenceKept) REALUnlockString(rebuilt);
    if (!gRebuiltOnce.exchange(true, std::memory_order_relaxed) && DebugLogEnabled()) {
        DebugMessage("REALBuildUnicodeString failed");
    }
    failed_ = 1;
}

void rbText::FixEncoding() noexcept {
    CheckAscii();
    if (State() == TextState::kAsciiShared) return;
    rbData raw(source_);
    // the rebuild needs memory of about the text's size: make sure there is some
    void* probe = raw.Size() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - 4)
                      ? AllocZeroed(static_cast<int64_t>(raw.Size()) + 4)
                      : nullptr;
    if (probe == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Out of Memory.");
        failed_ = 1;
        return;
    }
    FreeBlock(probe);
    if (raw.Size() == 0) {
        AdoptEmptyText();
        return;
    }
    Rebuild(raw.Data(), raw.Size());
}

void rbText::AdoptBytes(const rbData& bytes) noexcept {
    if (bytes.Size() == 0) {
        AdoptEmptyText();
        return;
    }
    Rebuild(bytes.Data(), bytes.Size());
}

// --- views -----------------------------------------------------------------------

const char* rbText::ByteData(View view) noexcept {
    if (LengthOf(view) > 0 && pointers_[view] != nullptr) return static_cast<const char*>(pointers_[view]);
    return kSharedEmptyBytes;
}

const char* rbText::ByteDataOrNull(View view) noexcept {
    if (LengthOf(view) > 0) return static_cast<const char*>(pointers_[view]);
    return nullptr;
}

// The 16- and 32-bit views go to their computation directly, not through
// Compute's choice.
const char16_t* rbText::UTF16Data() noexcept {
    if (lengths_[kUTF16] < 0) ComputeUTF16();
    if (lengths_[kUTF16] > 0 && pointers_[kUTF16] != nullptr) return static_cast<const char16_t*>(pointers_[kUTF16]);
    return kSharedEmptyUTF16;
}

const char16_t* rbText::UTF16DataOrNull() noexcept {
    if (LengthOf(kUTF16) > 0) return static_cast<const char16_t*>(pointers_[kUTF16]);
    return nullptr;
}

const char32_t* rbText::UTF32Data() noexcept {
    if (lengths_[kUTF32] < 0) ComputeUTF32();
    if (lengths_[kUTF32] > 0 && pointers_[kUTF32] != nullptr) return static_cast<const char32_t*>(pointers_[kUTF32]);
    return kSharedEmptyUTF32;
}

const char32_t* rbText::UTF32DataOrNull() noexcept {
    if (LengthOf(kUTF32) > 0) return static_cast<const char32_t*>(pointers_[kUTF32]);
    return nullptr;
}

void rbText::Compute(View view) noexcept {
    if (IsByteView(view)) {
        ComputeByteView(view);
    } else if (view == kUTF16) {
        ComputeUTF16();
    } else {
        ComputeUTF32();
    }
}

void rbText::SetEmpty(View view) noexcept {
    pointers_[view] = SharedEmptyFor(view);
    lengths_[view] = 0;
}

// The view becomes `length` units in `block`; the block it had is released.
void rbText::SetOwnBlock(View view, void* block, int64_t length) noexcept {
    if (blocks_[view] != nullptr) FreeBlock(blocks_[view]);
    blocks_[view] = block;
    owned_ |= ViewBit(view);
    pointers_[view] = block;
    lengths_[view] = length;
}

// Asks the host for the view's code into the view's record. On success the
// view is the record's text, as many whole units as its bytes hold.
bool rbText::RequestFromHost(View view) noexcept {
    HostStringData& record = records_[view];
    if (!PluginGetStringData(source_, kViewCodes[view], &record)) {
        if (DebugLogEnabled()) DebugMessage("REALGetStringData failed.");
        failed_ = 1;
        return false;
    }
    held_[view] = 1;
    const int64_t bytes = record.byteCount > 0 ? record.byteCount : 0;
    pointers_[view] = record.text;
    // success without an address: nothing may be read through it
    lengths_[view] = record.text != nullptr ? bytes / UnitWidthOf(view) : 0;
    return true;
}

// NormalizeByteOrder on the 16- or 32-bit view. It acts only on text whose
// first unit is a mark, or the mark byte-reversed: other text is left as it
// is without the call.
template <class Unit>
void rbText::NormalizeView(View view) noexcept {
    const void* text = pointers_[view];
    if (text == nullptr || lengths_[view] <= 0) return;
    Unit first;
    std::memcpy(&first, text, sizeof first);
    const uint32_t reversed = sizeof(Unit) == 2 ? 0xFFFEu : 0xFFFE0000u;
    if (first != 0xFEFFu && first != 0xFFFEu && first != reversed) return;
    NormalizeByteOrder(text, lengths_[view], sizeof(Unit), blocks_[view]);
    pointers_[view] = text;
    // a swap puts the view into a block of its own
    if (blocks_[view] != nullptr) owned_ |= ViewBit(view);
}

// Copies the view into a block of its own when the unit after it is not zero:
// an empty byte view is left as it is, an empty 16- or 32-bit one is not.
template <class Unit>
void rbText::TerminateView(View view) noexcept {
    const void* text = pointers_[view];
    const int64_t length = lengths_[view];
    const int64_t shortest = sizeof(Unit) == 1 ? 1 : 0;
    if (text == nullptr || length < shortest) return;
    // read bytewise: a host record's text need not be aligned to its unit
    Unit after;
    std::memcpy(&after, static_cast<const unsigned char*>(text) + length * static_cast<int64_t>(sizeof(Unit)),
                sizeof after);
    if (after == 0) return;
    if (DebugLogEnabled()) DebugMessage("String is not zero terminated. Fixed.");
    CopyToOwnBlock(view, text, length);
}

// The view becomes a copy of `length` units of its width at `text`, in a
// zero-filled block of its own with 4 zero bytes after them; the block it
// had is released (the text may lie in it: copied first, released after).
// Without memory: "Out of memory", and the view is empty.
void rbText::CopyToOwnBlock(View view, const void* text, int64_t length) noexcept {
    const int width = UnitWidthOf(view);
    void* block = AllocUnits(static_cast<uint64_t>(length), width, 4);
    if (block == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Out of memory");
        SetOwnBlock(view, nullptr, 0);
        SetEmpty(view);
        return;
    }
    std::memcpy(block, text, static_cast<size_t>(length) * width);
    SetOwnBlock(view, block, length);
}

void rbText::ComputeByteView(View view) noexcept {
    SetEmpty(view);
    if (source_ == nullptr) return;
    CheckAscii();
    if (State() == TextState::kAsciiShared) return;
    if (RequestFromHost(view)) TerminateView<char>(view);
}

// Widens the Ascii view, one unit per byte, zero-extended, into a block
// whose rest (the terminating zero and the spare unit) is zeroed after.
template <class Unit>
void rbText::WidenAscii(View view) noexcept {
    const int64_t n = lengths_[kAscii];
    if (n <= 0) return;
    const auto* bytes = static_cast<const uint8_t*>(pointers_[kAscii]);
    auto* block = static_cast<Unit*>(AllocUnits(static_cast<uint64_t>(n), sizeof(Unit), kWidenedSpare, Fill::kPrefixed));
    if (block == nullptr) return;
    WidenBytes(bytes, static_cast<uint64_t>(n), block);
    ZeroPastPrefix(block, n * static_cast<int64_t>(sizeof(Unit)));
    SetOwnBlock(view, block, n);
}

// CheckAscii and the widening of the 16- or 32-bit view in one pass over
// the host's bytes, for a view asked for first: the host is asked exactly
// what CheckAscii asks it, the state and the byte views come out as
// CheckAscii leaves them, and pure-ASCII text ends up widened in this view,
// as WidenAscii would widen it, the empty text included. True when the view
// is settled here (widened, empty for no bytes, or left empty for want of
// memory); false when the bytes were not all ASCII, or the host's second
// answer differs from its first, so that the view is made the usual way.
// Inlined into its one caller (ComputeUTF16, ComputeUTF32): it runs once an
// object, and a call and its saved registers weigh in a short string's round.
template <class Unit>
__attribute__((always_inline)) inline bool rbText::ExamineByWidening(View view) noexcept {
    // only where the library makes the view itself, from the UTF-8 or ASCII
    // bytes: other sources ask the host for it, and need no block first
    if (State() != TextState::kUnexamined) return false;
    if (encoding_ != kEncodingUTF8 && encoding_ != kEncodingASCII) return false;
    Unit* block = nullptr;
    const void* examined = nullptr;
    uint64_t n = 0;
    uint64_t widened = 0;
    bool ascii = true;
    bool looked = false;
    {
        // the host's bytes under a lock of their own, as a raw-bytes record
        // takes them, without the rest of a record
        const bool locked = TryLockString(source_);
        int64_t length = 0;
        examined = GetCStringWithLength(source_, &length);
        n = HostByteCount(examined, length);
        const auto* bytes = static_cast<const uint8_t*>(examined);
        if (n > 0 && !FirstLookIsAscii(bytes, n < kFirstLook ? n : kFirstLook)) {
            // text that is not ASCII from its start takes no block here
            ascii = false;
            looked = true;
        } else if (n > 0) {
            // a size no block can hold counts as no memory, as it does for the widening
            block = static_cast<Unit*>(AllocUnits(n, sizeof(Unit), kWidenedSpare, Fill::kPrefixed));
            // without a block the bytes are only examined, and the view stays empty
            ascii = block != nullptr ? WidenWhileAscii(bytes, n, block, widened)
                                     : rbData(examined, n).IsASCII();
        }
        if (locked) REALUnlockString(source_);
    }
    if (n == 0) {
        // no bytes are pure ASCII: shared as CheckAscii shares them, with
        // nothing more asked of the host; should its second answer give
        // bytes after all, they are widened the usual way
        ShareHostBytes();
        return lengths_[kAscii] <= 0;
    }
    if (!ascii) {
        if (block != nullptr) {
            NotePrefixWritten(block, static_cast<int64_t>(widened * sizeof(Unit)));
            FreeBlock(block);
        }
        state_ = TextState::kPerView;
        if (block != nullptr || looked) return false;
        // without memory the decoding finds none either: it only says what it tried
        if (DebugLogEnabled()) {
            DebugMessage(sizeof(Unit) == 2 ? "Try UTF8 to UTF16 conversion..." : "Try UTF8 to UTF32 conversion...");
        }
        return true;
    }
    ShareHostBytes();
    if (block == nullptr) return true;
    // the host's second answer is the one the views keep: widen again if it
    // gave other bytes than the first
    if (pointers_[kAscii] != examined || lengths_[kAscii] != static_cast<int64_t>(n)) {
        NotePrefixWritten(block, static_cast<int64_t>(n * sizeof(Unit)));
        FreeBlock(block);
        return false;
    }
    ZeroPastPrefix(block, static_cast<int64_t>(n * sizeof(Unit)));
    SetOwnBlock(view, block, static_cast<int64_t>(n));
    return true;
}

// Decodes the UTF8 view into this one (UTF16 or UTF32).
template <class Unit>
void rbText::DecodeUTF8(View view, const char* message) noexcept {
    if (DebugLogEnabled()) DebugMessage(message);
    const int64_t m = LengthOf(kUTF8);
    SetEmpty(view);
    if (m <= 0) return;
    if (static_cast<uint64_t>(m) > kMaxConvertCount) {
        if (DebugLogEnabled()) DebugValues("Text too long to convert, bytes:", m);
        failed_ = 1;
        return;
    }
    void* setAside = blocks_[view];
    blocks_[view] = nullptr;
    FreeBlockSlot<void> release(setAside);
    // The converter writes the units and their terminating zero, and the rest
    // is zeroed after it, as far as it is not zero already: the block holds
    // what a zero-filled block written over holds, with its units written once.
    auto* block = static_cast<Unit*>(AllocUnits(static_cast<uint64_t>(m), sizeof(Unit), 16, Fill::kPrefixed));
    if (block == nullptr) return;
    const auto* bytes = static_cast<const uint8_t*>(pointers_[kUTF8]);
    uint32_t length;
    if constexpr (sizeof(Unit) == 2) {
        length = UTF8ToUTF16(bytes, static_cast<uint32_t>(m), block);
    } else {
        length = UTF8ToUTF32(bytes, static_cast<uint32_t>(m), block);
    }
    // past its zero a converter stores nothing but further zeros
    ZeroPastPrefix(block, (static_cast<int64_t>(length) + 1) * static_cast<int64_t>(sizeof(Unit)));
    SetOwnBlock(view, block, length);
    failed_ = 0;
}

void rbText::ComputeUTF16() noexcept {
    SetEmpty(kUTF16);
    if (source_ == nullptr) return;
    if (ExamineByWidening<char16_t>(kUTF16)) return;
    CheckAscii();
    // text the library makes is in a block of its own, terminated, and holds
    // no byte-order mark (the converters drop U+FEFF and U+FFFE): only the
    // host's text needs the terminating zero and the byte order seen to
    if (State() == TextState::kAsciiShared) {
        WidenAscii<char16_t>(kUTF16);
    } else if (encoding_ == kEncodingASCII || encoding_ == kEncodingUTF8) {
        DecodeUTF8<char16_t>(kUTF16, "Try UTF8 to UTF16 conversion...");
    } else if (RequestFromHost(kUTF16)) {
        TerminateView<char16_t>(kUTF16);
        NormalizeView<char16_t>(kUTF16);
    }
}

void rbText::DeriveUTF32FromUTF16() noexcept {
    if (DebugLogEnabled()) DebugMessage("Try UTF16 to UTF32 conversion...");
    const int64_t k = LengthOf(kUTF16);
    SetEmpty(kUTF32);
    if (k <= 0) return;
    if (static_cast<uint64_t>(k) > kMaxConvertCount) {
        if (DebugLogEnabled()) DebugValues("Text too long to convert, units:", k);
        failed_ = 1;
        return;
    }
    void* setAside = blocks_[kUTF32];
    blocks_[kUTF32] = nullptr;
    FreeBlockSlot<void> release(setAside);
    auto* block = static_cast<char32_t*>(AllocUnits(static_cast<uint64_t>(k), 4, 16, Fill::kPrefixed));
    if (block == nullptr) return;
    // a host record's text need not be aligned to its unit: convert a copy
    void* aligned = nullptr;
    FreeBlockSlot<void> releaseAligned(aligned);
    const void* units = AlignedUnits(pointers_[kUTF16], k, 2, aligned);
    if (units == nullptr) {
        NotePrefixWritten(block, 0);
        FreeBlock(block);
        return;
    }
    const uint32_t length = UTF16ToUTF32(static_cast<const char16_t*>(units), static_cast<uint32_t>(k), block);
    ZeroPastPrefix(block, (static_cast<int64_t>(length) + 1) * 4);
    SetOwnBlock(kUTF32, block, length);
    failed_ = 0;
}

void rbText::ComputeUTF32() noexcept {
    SetEmpty(kUTF32);
    if (source_ == nullptr) return;
    if (ExamineByWidening<char32_t>(kUTF32)) return;
    CheckAscii();
    // only the host's text needs its zero and its byte order seen to, as for UTF16
    if (State() == TextState::kAsciiShared) {
        WidenAscii<char32_t>(kUTF32);
    } else if (encoding_ == kEncodingUTF16) {
        DeriveUTF32FromUTF16();
    } else if (encoding_ == kEncodingASCII || encoding_ == kEncodingUTF8) {
        DecodeUTF8<char32_t>(kUTF32, "Try UTF8 to UTF32 conversion...");
    } else if (RequestFromHost(kUTF32) && failed_ == 0) {
        TerminateView<char32_t>(kUTF32);
        NormalizeView<char32_t>(kUTF32);
    } else {
        // a failed request, or an earlier failure on this object
        DeriveUTF32FromUTF16();
    }
}

// --- one-off readers ----------------------------------------------------------------

bool IsHostStringASCII(HostString string) noexcept {
    rbData raw(string);
    return raw.IsASCII();
}

uint32_t FourCharCodeOf(HostString string) noexcept {
    rbText text(string);
    return FourCharCodeFromBytes(text.Bytes0000Data(), text.Bytes0000Length());
}

uint32_t FourCharCodeFromBytes(const void* bytes, int64_t count) noexcept {
    if (bytes == nullptr || count <= 0) return 0x20202020u;
    const auto* at = static_cast<const unsigned char*>(bytes);
    uint32_t code = 0;
    // fewer than four bytes are followed by spaces
    for (int i = 0; i < 4; ++i) code = (code << 8) | (i < count ? at[i] : 0x20u);
    return code;
}

void DebugPrintString(HostString string) noexcept {
    rbText text(string);
    // the output reads unit by unit: text the host delivers at an odd address goes as a copy
    void* aligned = nullptr;
    FreeBlockSlot<void> release(aligned);
    const void* units = AlignedUnits(text.UTF16Data(), text.UTF16Length() + 1, 2, aligned);
    if (units != nullptr) platform::DebuggerOutputWide(static_cast<const char16_t*>(units));
}

void DebugHostString(HostString string) noexcept {
    rbText text(string);
    DebugWriteFormatted("%s%p: %s", kDebugPrefix, static_cast<void*>(string), text.UTF8Data());
}

void DebugHostString(const char* label, HostString string) noexcept {
    rbText text(string);
    DebugWriteFormatted("%s%s %p: %s", kDebugPrefix, label != nullptr ? label : "(null)",
                        static_cast<void*>(string), text.UTF8Data());
}

#ifdef VRX_TEST_HOOKS
void ResetTextRebuildFlagForTesting() noexcept { gRebuiltOnce.store(false, std::memory_order_relaxed); }

void DamageTextMarkerForTesting(rbText& text, bool leading, uint64_t value) noexcept {
    // the markers are the first and the last 8 bytes of the object
    auto* bytes = reinterpret_cast<unsigned char*>(&text);
    std::memcpy(leading ? bytes : bytes + sizeof(rbText) - sizeof value, &value, sizeof value);
}

void DamageTextLinkForTesting(rbText& text, rbText* next) noexcept { text.next_ = next; }
#endif

}  // namespace vrx
