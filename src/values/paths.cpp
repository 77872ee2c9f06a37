// paths.cpp - path texts of folder items and path strings, and the files
// opened and created by them.
//
// A path's text is handed out only when it is the whole path: each text is
// checked against the source's own characters before it is copied, so that
// the texts of one path either name the same file or are refused. The
// source's characters are read where the library can read them without a
// conversion of its own: the host's bytes of UTF-8 and ASCII text, the
// host's units of UTF-16 and UTF-32 text, and the UTF-16 view the host
// converts for every other encoding. Rules, in order:
//   - a source the host gave no text for (a failed request, a rebuild that
//     made no string) is refused;
//   - more units than the converters take (2^32 - 1; a host's "LenB" beyond
//     that would overflow a block size or read far past the text) are refused;
//   - a sequence its form does not allow (not UTF-8, an unpaired surrogate,
//     a UTF-32 unit that is no character, half a unit), a zero unit before
//     the end, and U+FEFF and U+FFFE (which the converters drop or take for a
//     byte-order mark) are refused: some text of the path would lose them;
//   - each text must hold the source's characters one for one; the 0x0500
//     text must keep every ASCII character as its own byte and give every
//     other a byte of 0x80 or above, so that a character 0x0500 cannot hold
//     never stands as '?' or as a look-alike ASCII byte. A text that is not
//     so is refused on its own; one that came out empty for want of memory
//     is none without a line, and asked for again.
// Every refusal writes a line "Error: <routine>: path refused, <why>",
// whether the debug log is on or not, and gives none.
#include "values/paths.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "core/chain.h"
#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "text/string_builders.h"
#include "text/unicode.h"
#include "values/string_reader.h"

namespace vrx {
namespace {

// Turns folder items and path strings into zero-terminated path texts and opens or creates files
// with them. The CopyPath routines share the CopyView templates, which read a view of an rbText
// and copy it into a zero-filled block; Path calls them on demand and caches the blocks. The
// stream routines put a Path on the stack and hand it to OpenByPath, which adds the long-path
// prefix where needed, opens the file and sets the buffer. CreateFileLongPath shares the prefix
// helpers but works on a raw UTF-16 path. References from FolderItemPath must be given back, which
// HostRefHolder does here.
constexpr const char* kNativePathProperty = "NativePath";
constexpr const char* kTrueItemDeclaration = "TrueItem(Index as integer) as FolderItem";
// Counts the prefix without its terminating zero, so it serves both for comparing and as the
// offset at which the path follows.
constexpr int64_t kPrefixUnits = 4;

// What a Path took at construction, and so gives back at destruction.
constexpr uint8_t kTookObject = 1;
constexpr uint8_t kTookString = 2;

// The most units a path's text may have: the most the converters take (their
// counts are 32-bit), so that each text of the path can be made whole. It
// keeps units x unit size + 8 far inside a signed 64-bit size.
constexpr int64_t kMostPathUnits = std::numeric_limits<uint32_t>::max();

// --- the characters of a path ------------------------------------------------------

// The forms a path's text comes in. kBytes is host encoding 0x0500, which
// only the host converts: its bytes are taken as they stand.
enum class Form { kUTF8, kUTF16, kUTF32, kBytes };

constexpr int UnitSizeOf(Form form) { return form == Form::kUTF16 ? 2 : form == Form::kUTF32 ? 4 : 1; }

constexpr bool IsSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// A text of `units` units in one form.
struct Text {
    const void* units;
    int64_t count;
    Form form;
};

// Reads a text one character at a time, strictly: a sequence its form does
// not allow ends the walk where it begins. Units are read bytewise, since a
// host's text need not be aligned to its unit.
class Characters {
public:
    enum Step { kEnd, kCharacter, kBad };

    explicit Characters(const Text& text) noexcept
        : bytes_(static_cast<const unsigned char*>(text.units)), count_(text.count), form_(text.form) {}

    Step Next(uint32_t& character) noexcept {
        start_ = at_;
        if (at_ >= count_) return kEnd;
        const uint32_t unit = UnitAt(at_++);
        character = unit;
        switch (form_) {
            case Form::kBytes: return kCharacter;
            case Form::kUTF32: return unit > 0x10FFFF || IsSurrogate(unit) ? kBad : kCharacter;
            case Form::kUTF16: {
                if (!IsSurrogate(unit)) return kCharacter;
                const uint32_t low = at_ < count_ ? UnitAt(at_) : 0;
                if (unit > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return kBad;
                ++at_;
                character = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                return kCharacter;
            }
            case Form::kUTF8: {
                if (unit < 0x80) return kCharacter;
                const int64_t length = unit >= 0xC2 && unit <= 0xDF   ? 2
                                       : unit >= 0xE0 && unit <= 0xEF ? 3
                                       : unit >= 0xF0 && unit <= 0xF4 ? 4
                                                                      : 0;
                if (length == 0 || length > count_ - start_ ||
                    !IsLegalUTF8Sequence(bytes_ + start_, static_cast<uint32_t>(length))) {
                    return kBad;
                }
                character = unit & (0x7Fu >> length);
                for (; at_ < start_ + length; ++at_) character = (character << 6) | (bytes_[at_] & 0x3Fu);
                return kCharacter;
            }
        }
        return kBad;
    }

    /// The unit where the last step began.
    [[nodiscard]] int64_t Start() const noexcept { return start_; }

private:
    uint32_t UnitAt(int64_t index) const noexcept { return ::vrx::UnitAt(bytes_, index, UnitSizeOf(form_)); }

    const unsigned char* bytes_;
    int64_t count_;
    Form form_;
    int64_t at_ = 0;
    int64_t start_ = 0;
};

// Why a path is refused.
enum class Fault {
    kNone,        // whole
    kNoMemory,    // none for want of memory, without a line; asked for again
    kNoSource,    // no source, or a rebuild of its unspecified text failed
    kNoText,      // the host gave none of the text named
    kTooLong,     // more units than a path can hold
    kPartUnit,    // bytes that do not make whole units
    kNotUTF8,     // a sequence UTF-8 does not allow
    kUnpaired,    // an unpaired surrogate
    kNoCharacter, // a UTF-32 unit that is no character
    kZero,        // a zero unit before the end
    kMark,        // U+FEFF or U+FFFE
    kNo0500,      // a character 0x0500 has no byte for
    kNotWhole,    // a text that differs from the source
};

struct Refusal {
    Fault fault = Fault::kNone;
    int64_t value = 0;             // the unit or count the line names
    uint32_t character = 0;        // kMark: which mark
    const char* textName = "";     // kNoText, kNotWhole: which text
};

Refusal Refuse(Fault fault, int64_t value = 0, const char* textName = "", uint32_t character = 0) {
    Refusal refusal;
    refusal.fault = fault;
    refusal.value = value;
    refusal.textName = textName;
    refusal.character = character;
    return refusal;
}

// The line of a path `routine` refuses, written with the debug log on or
// off, as the registration pipeline writes its "Error: " lines.
void WriteRefusal(const char* routine, const Refusal& r) noexcept {
    const auto value = static_cast<long long>(r.value);
    char why[160];
    switch (r.fault) {
        case Fault::kNone:
        case Fault::kNoMemory: return;
        case Fault::kNoSource: std::snprintf(why, sizeof why, "its text of unspecified encoding could not be rebuilt"); break;
        case Fault::kNoText:
            std::snprintf(why, sizeof why, "the host gave none of its %s text", r.textName);
            break;
        case Fault::kTooLong: std::snprintf(why, sizeof why, "%lld units are more than a path can hold", value); break;
        case Fault::kPartUnit: std::snprintf(why, sizeof why, "%lld bytes do not make whole units", value); break;
        case Fault::kNotUTF8: std::snprintf(why, sizeof why, "not valid UTF-8 at unit %lld", value); break;
        case Fault::kUnpaired: std::snprintf(why, sizeof why, "an unpaired surrogate at unit %lld", value); break;
        case Fault::kNoCharacter: std::snprintf(why, sizeof why, "no character at unit %lld", value); break;
        case Fault::kZero: std::snprintf(why, sizeof why, "a zero unit at unit %lld, before its end", value); break;
        case Fault::kMark:
            std::snprintf(why, sizeof why,
                          "U+%04X at unit %lld, which the converters drop or take for a byte-order mark",
                          static_cast<unsigned>(r.character), value);
            break;
        case Fault::kNo0500:
            std::snprintf(why, sizeof why, "encoding 0x0500 has no byte for the character at unit %lld", value);
            break;
        case Fault::kNotWhole:
            std::snprintf(why, sizeof why, "its %s text differs from the path at unit %lld", r.textName, value);
            break;
    }
    DebugWriteFormatted("%sError: %s: path refused, %s", kDebugPrefix, routine, why);
}

// The fault of the first character of `text` that no text of a path may
// hold, or kNone.
Refusal CheckCharacters(const Text& text) noexcept {
    Characters walk(text);
    uint32_t character = 0;
    for (;;) {
        const Characters::Step step = walk.Next(character);
        if (step == Characters::kEnd) return {};
        if (step == Characters::kBad) {
            return Refuse(text.form == Form::kUTF8    ? Fault::kNotUTF8
                          : text.form == Form::kUTF16 ? Fault::kUnpaired
                                                      : Fault::kNoCharacter,
                          walk.Start());
        }
        if (character == 0) return Refuse(Fault::kZero, walk.Start());
        if (character == 0xFEFF || character == 0xFFFE) return Refuse(Fault::kMark, walk.Start(), "", character);
    }
}

// Whether `text` holds the characters of `source` one for one; kBytes text
// keeps each ASCII character as its own byte and gives every other a byte
// of 0x80 or above. `at` is the unit of `text` where they part.
bool SameCharacters(const Text& source, const Text& text, int64_t& at) noexcept {
    Characters from(source);
    Characters walk(text);
    for (;;) {
        uint32_t expected = 0, found = 0;
        const Characters::Step a = from.Next(expected);
        const Characters::Step b = walk.Next(found);
        at = walk.Start();
        if (a == Characters::kEnd && b == Characters::kEnd) return true;
        if (a != Characters::kCharacter || b != Characters::kCharacter) return false;
        const bool same = text.form != Form::kBytes ? found == expected
                          : expected < 0x80         ? found == expected
                                                    : found >= 0x80;
        if (!same) return false;
    }
}

// The source's own characters: the host's bytes of UTF-8 and ASCII text
// (the UTF-8 view, which is those bytes), the host's units of UTF-16 and
// UTF-32 text, and the UTF-16 view for every other encoding, as the host
// converts it. None of these asks for a view that writes a line of its own.
Refusal ReadSource(rbText& reader, Text& source) noexcept {
    const HostEncoding encoding = reader.Encoding();
    source = {nullptr, 0, Form::kUTF16};
    if (encoding == kEncodingUTF8 || encoding == kEncodingASCII) {
        const int64_t count = reader.UTF8Length();
        if (count > kMostPathUnits) return Refuse(Fault::kTooLong, count);
        source = {reader.UTF8Data(), count, Form::kUTF8};
        return CheckCharacters(source);
    }
    if (encoding == kEncodingUTF16 || encoding == kEncodingUTF32) {
        const Form form = encoding == kEncodingUTF16 ? Form::kUTF16 : Form::kUTF32;
        int64_t bytes = -1;  // stays so when the host cannot count them
        const char* units = GetCStringWithLength(reader.Source(), &bytes);
        if (units != nullptr && bytes >= 0) {
            const int64_t count = bytes / UnitSizeOf(form);
            if (count > kMostPathUnits) return Refuse(Fault::kTooLong, count);
            if (bytes % UnitSizeOf(form) != 0) return Refuse(Fault::kPartUnit, bytes);
            source = {units, count, form};
            return CheckCharacters(source);
        }
    }
    const bool failedBefore = reader.Failed();
    const int64_t count = reader.UTF16Length();
    if (!failedBefore && reader.Failed()) return Refuse(Fault::kNoText, 0, "UTF-16");
    if (count > kMostPathUnits) return Refuse(Fault::kTooLong, count);
    if (count == 0) {
        // a rebuilt text has its failure flag set already: the host's bytes tell
        int64_t bytes = 0;
        if (GetCStringWithLength(reader.Source(), &bytes) != nullptr && bytes > 0) {
            return Refuse(Fault::kNoText, 0, "UTF-16");
        }
    }
    source = {reader.UTF16Data(), count, Form::kUTF16};
    return CheckCharacters(source);
}

// --- copying a path's text -----------------------------------------------------

// One rbText view, its unit and form, and its name in a line: the copy
// routines differ only in these.
template <class Unit>
struct ViewOf {
    const Unit* (rbText::*data)() noexcept;
    int64_t (rbText::*length)() noexcept;
    Form form;
    const char* name;
};

constexpr ViewOf<char16_t> kUTF16View{&rbText::UTF16Data, &rbText::UTF16Length, Form::kUTF16, "UTF-16"};
constexpr ViewOf<char32_t> kUTF32View{&rbText::UTF32Data, &rbText::UTF32Length, Form::kUTF32, "UTF-32"};
constexpr ViewOf<char> kUTF8View{&rbText::UTF8Data, &rbText::UTF8Length, Form::kUTF8, "UTF-8"};
constexpr ViewOf<char> kBytes0500View{&rbText::Bytes0500Data, &rbText::Bytes0500Length, Form::kBytes, "0x0500"};

// Whether a reader just made can be read at all. Text of unspecified
// encoding is rebuilt as 0x0500 on construction; a rebuild the host could
// not make (no string, or no memory for it) leaves the unspecified text as
// it was, with the failure flag set, and that text names no file ("Error: "
// line).
bool Readable(const rbText& reader, const char* routine) noexcept {
    if (reader.Source() == nullptr || (reader.Failed() && reader.Encoding() == kEncodingUnspecified)) {
        WriteRefusal(routine, Refuse(Fault::kNoSource));
        return false;
    }
    return true;
}

// The view of `reader` when it is the whole path, with its unit count; none,
// with the line of `routine`, when it is not (see the rules above).
template <class Unit>
const Unit* WholeView(rbText& reader, const ViewOf<Unit>& view, const char* routine, int64_t& count) noexcept {
    Text source{};
    Refusal refusal = ReadSource(reader, source);
    if (refusal.fault == Fault::kNone) {
        const bool failedBefore = reader.Failed();
        count = (reader.*view.length)();
        const Text text{(reader.*view.data)(), count, view.form};
        int64_t at = 0;
        if (!failedBefore && reader.Failed()) {
            refusal = Refuse(Fault::kNoText, 0, view.name);
        } else if (count > kMostPathUnits) {
            refusal = Refuse(Fault::kTooLong, count);
        } else if ((text.units != source.units || text.form != source.form) && !SameCharacters(source, text, at)) {
            refusal = count == 0                ? Refuse(Fault::kNoMemory)
                      : view.form == Form::kBytes ? Refuse(Fault::kNo0500, at)
                                                  : Refuse(Fault::kNotWhole, at, view.name);
        } else {
            return static_cast<const Unit*>(text.units);
        }
    }
    WriteRefusal(routine, refusal);
    return nullptr;
}

// The view of `pathString` in a text block of its own: count x unit size
// bytes of text and 8 zero bytes behind them. None for none, for a path that
// is not whole (with the line of `routine`), or without a block.
template <class Unit>
Unit* CopyView(HostString pathString, const ViewOf<Unit>& view, const char* routine) noexcept {
    if (pathString == nullptr) return nullptr;
    rbText text(pathString);
    if (!Readable(text, routine)) return nullptr;
    int64_t count = 0;
    const Unit* units = WholeView(text, view, routine, count);
    if (units == nullptr) return nullptr;
    // count is at most kMostPathUnits: the size cannot overflow
    const int64_t bytes = count * static_cast<int64_t>(sizeof(Unit));
    auto* block = static_cast<Unit*>(AllocZeroed(bytes + 8));
    if (block != nullptr) MoveBytes(block, units, bytes);
    return block;
}

// The same for the path string of `folderItem`, whose reference is given
// back however the copy ends.
template <class Unit>
Unit* CopyView(HostObject folderItem, const ViewOf<Unit>& view, const char* routine) noexcept {
    if (folderItem == nullptr) return nullptr;
    HostString pathString = FolderItemPath(folderItem);
    HostRefHolder hold(nullptr, &pathString);
    return CopyView(pathString, view, routine);
}

// --- long paths --------------------------------------------------------------------

int64_t UnitCount(const char16_t* text) noexcept {
    // Counts up to the first zero unit, so the text must not be null and must be terminated. An
    // empty text gives 0.
    int64_t count = 0;
    while (text[count] != 0) ++count;
    return count;
}

bool HasLongPathPrefix(const char16_t* path, int64_t units) noexcept {
    // The length test comes first so that the loop does not read behind the end of a path shorter
    // than the prefix.
    if (units < kPrefixUnits) return false;
    for (int64_t i = 0; i < kPrefixUnits; ++i)
        if (path[i] != kLongPathPrefix[i]) return false;
    return true;
}

// The `units` units of `path` behind the prefix, in a block of units x 2 +
// 16 bytes whose zero units end the text ("newpath" when the log is on);
// none when no block can be had. The caller frees it.
char16_t* NewPrefixedPath(const char16_t* path, int64_t units) noexcept {
    // For 300 units this asks for 616 bytes: 8 for the prefix, 600 for the path and 8 that stay
    // zero and end the text.
    auto* prefixed = static_cast<char16_t*>(AllocZeroed(units * 2 + 16));
    if (prefixed == nullptr) return nullptr;
    MoveBytes(prefixed, kLongPathPrefix, kPrefixUnits * 2);
    // The pointer counts in char16_t units while the size counts in bytes, so the offset is 4 and
    // the length is doubled.
    MoveBytes(prefixed + kPrefixUnits, path, units * 2);
    if (DebugLogEnabled()) DebugValues("newpath", static_cast<const char16_t*>(prefixed));
    return prefixed;
}

// Logs "pathlen" and, for a long path, "prefix"; true when the prefix is to
// be added (long, and not prefixed already).
bool NeedsPrefix(const char16_t* path, int64_t units) noexcept {
    if (DebugLogEnabled()) DebugValues("pathlen", static_cast<uint64_t>(units));
    // The limit itself still counts as short: 260 units return false here, and 261 go on to the
    // prefix test.
    if (units <= kLongPathLimit) return false;
    if (DebugLogEnabled()) DebugValues("prefix", kLongPathPrefix);
    // A path that already begins with the prefix is used as it is; adding it again would give a
    // different, doubled name.
    return !HasLongPathPrefix(path, units);
}

// --- opening streams -----------------------------------------------------------------

// Open modes: r, w or a; then at most one '+' and at most one of 'b' and 't',
// in either order; so three characters at most, as many as the widened
// mode's buffer holds with its zero. These are the letters every Windows C
// library takes, with one meaning; it hands a mode with any other (an
// unknown letter, a blank) to its invalid-parameter handler, which ends the
// process, so every other mode is refused here, before the C library sees it.
//
// Exclusive creation ("wx") is refused rather than honoured: the C library
// the library is linked with (msvcrt) does not know the letter, and ends the
// process for it or, where its handler only logs (wine), empties the file.
// Honouring it would take an open of another kind beside _wfopen_s (a
// CreateFileW with CREATE_NEW handed to the C library as a descriptor), with
// sharing and text-mode rules of its own; a caller that must not empty a
// file has CreateFileLongPath with kCreateNew.
bool IsOpenMode(const char* mode) noexcept {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
    bool plus = false;
    bool kind = false;
    for (size_t i = 1; mode[i] != 0; ++i) {
        if (i == 3) return false;
        if (mode[i] == '+' && !plus) {
            plus = true;
        } else if ((mode[i] == 'b' || mode[i] == 't') && !kind) {
            kind = true;
        } else {
            return false;
        }
    }
    return true;
}

// The line of a mode `routine` refuses, written with the log on or off: the
// first eight characters, each one that does not print as '?'.
void WriteModeRefusal(const char* routine, const char* mode) noexcept {
    char shown[9] = {};
    const char* from = mode != nullptr ? mode : "(null)";
    for (size_t i = 0; i < 8 && from[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(from[i]);
        shown[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    DebugWriteFormatted("%sError: %s: open mode \"%s\" refused: r, w or a, then at most one '+' and one of 'b' and 't'",
                        kDebugPrefix, routine, shown);
}

// One _wfopen_s, with its line when the log is on.
std::FILE* OpenLogged(const char16_t* path, const char16_t* mode) noexcept {
    // Result code and error number come back together with the stream, so the log line reports
    // this attempt and not a later one.
    platform::WideOpenResult open = platform::OpenWideFile(path, mode);
    if (DebugLogEnabled()) DebugValues("_wfopen_s", open.result, open.error);
    return open.stream;
}

// Opens the file of `path` in `mode`, which IsOpenMode has taken.
std::FILE* OpenByPath(Path& path, int64_t bufferSize, const char* mode) noexcept {
    // four zero-filled units hold the mode's three characters at most and its zero
    char16_t wideMode[4] = {};
    for (size_t i = 0; i < 3 && mode[i] != 0; ++i)
        wideMode[i] = static_cast<char16_t>(static_cast<unsigned char>(mode[i]));

    const char16_t* text = path.UnixFilePathUTF16();
    if (DebugLogEnabled()) DebugValues("path", text);
    std::FILE* stream = nullptr;
    if (text != nullptr) {
        const int64_t units = path.UnixFilePathUTF16Length();
        if (NeedsPrefix(text, units)) {
            char16_t* prefixed = NewPrefixedPath(text, units);
            FreeBlockSlot<char16_t> release(prefixed);
            if (prefixed != nullptr) stream = OpenLogged(prefixed, wideMode);
        }
        // not long, prefixed already, no memory, or the prefixed open failed
        if (stream == nullptr) stream = OpenLogged(text, wideMode);
    }
    if (stream != nullptr) {
        const int64_t size = bufferSize == 0 ? kDefaultFileBufferSize : bufferSize;
        // setvbuf takes 2 to INT_MAX bytes and hands any other size to the C
        // library's invalid-parameter handler: such a size, like a negative
        // one, leaves the stream its own buffering
        if (size >= platform::kSmallestStreamBuffer && size <= platform::kLargestStreamBuffer) {
            platform::SetFullBuffering(stream, static_cast<size_t>(size));
        }
    }
    if (DebugLogEnabled()) DebugValues("result", static_cast<void*>(stream));
    return stream;
}

// --- heap objects ----------------------------------------------------------------------

template <class Source>
Path* NewPathFrom(Source source) noexcept {
    // Memory and object are made in two steps so that a lack of memory ends in a null result.
    // FreePathChain undoes the same two steps, so such an object must not go to delete.
    void* memory = AllocZeroed(sizeof(Path));
    if (memory == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Failed to allocate Path object.");
        return nullptr;
    }
    return new (memory) Path(source);
}

}  // namespace

// --- Path ------------------------------------------------------------------------------

Path::Path(HostObject folderItem) noexcept
    : folderItem_(folderItem), pathString_(nullptr), utf32_(nullptr), utf16_(nullptr),
      utf8_(nullptr), reader_(nullptr), next_(nullptr), taken_(0) {
    if (TryLockObject(folderItem_)) taken_ = kTookObject;
}

Path::Path(HostString pathString) noexcept
    : folderItem_(nullptr), pathString_(pathString), utf32_(nullptr), utf16_(nullptr),
      utf8_(nullptr), reader_(nullptr), next_(nullptr), taken_(0) {
    if (TryLockString(pathString_)) taken_ = kTookString;
}

Path::~Path() {
    static_assert(std::is_standard_layout_v<Path>, "the fields are laid out in order");
    static_assert(offsetof(Path, folderItem_) == 0 && offsetof(Path, pathString_) == 8 &&
                      offsetof(Path, utf32_) == 16 && offsetof(Path, utf16_) == 24 &&
                      offsetof(Path, utf8_) == 32 && offsetof(Path, reader_) == 40 &&
                      offsetof(Path, next_) == 48 && offsetof(Path, taken_) == 56 && sizeof(Path) == 64,
                  "folder item, path string, UTF-32, UTF-16, UTF-8, reader, next, what was taken");
    // only what the constructor took: a host without the lock took nothing
    if ((taken_ & kTookObject) != 0) REALUnlockObject(folderItem_);
    folderItem_ = nullptr;
    if ((taken_ & kTookString) != 0) REALUnlockString(pathString_);
    pathString_ = nullptr;
    taken_ = 0;
    FreeBlock(utf16_);
    utf16_ = nullptr;
    FreeBlock(utf8_);
    utf8_ = nullptr;
    FreeBlock(utf32_);
    utf32_ = nullptr;
    FreeTextChain(reader_);  // a chain of one: the reader is never linked
    reader_ = nullptr;
}

const char16_t* Path::UnixFilePathUTF16() noexcept {
    if (utf16_ != nullptr) return utf16_;
    if (folderItem_ != nullptr) {
        if (DebugLogEnabled()) DebugMessage("UnixFilePathUTF16 file...");
        utf16_ = CopyView(folderItem_, kUTF16View, "UnixFilePathUTF16");
    } else {
        if (DebugLogEnabled()) DebugMessage("UnixFilePathUTF16 path...");
        utf16_ = CopyView(pathString_, kUTF16View, "UnixFilePathUTF16");
    }
    return utf16_;
}

int64_t Path::UnixFilePathUTF16Length() noexcept {
    // Builds the text if it is not cached yet. The count itself is not stored, so each call walks
    // the text again.
    const char16_t* text = UnixFilePathUTF16();
    return text == nullptr ? 0 : UnitCount(text);
}

const char32_t* Path::UnixFilePathUTF32() noexcept {
    constexpr const char* kRoutine = "UnixFilePathUTF32";
    if (utf32_ == nullptr) {
        utf32_ = folderItem_ != nullptr ? CopyView(folderItem_, kUTF32View, kRoutine)
                                        : CopyView(pathString_, kUTF32View, kRoutine);
    }
    return utf32_;
}

const char* Path::UnixFilePathUTF8() noexcept {
    constexpr const char* kRoutine = "UnixFilePathUTF8";
    if (utf8_ == nullptr) {
        utf8_ = folderItem_ != nullptr ? CopyView(folderItem_, kUTF8View, kRoutine)
                                       : CopyView(pathString_, kUTF8View, kRoutine);
    }
    return utf8_;
}

const char* Path::UnixFilePathBytes0500() noexcept {
    constexpr const char* kRoutine = "UnixFilePathBytes0500";
    // a reader is kept only when its text was whole: the text handed out
    // from it then stays valid while the object lives
    if (reader_ != nullptr) return reader_->Bytes0500Data();
    if (folderItem_ != nullptr) {
        HostString pathString = FolderItemPath(folderItem_);
        HostRefHolder hold(nullptr, &pathString);  // the reader takes a lock of its own
        if (pathString != nullptr) reader_ = NewText(pathString);
    } else if (pathString_ != nullptr) {
        reader_ = NewText(pathString_);
    }
    if (reader_ == nullptr) return nullptr;
    int64_t count = 0;
    const char* text = Readable(*reader_, kRoutine) ? WholeView(*reader_, kBytes0500View, kRoutine, count) : nullptr;
    if (text == nullptr) {
        FreeTextChain(reader_);  // a chain of one: the reader is never linked
        reader_ = nullptr;
    }
    return text;
}

Path* NewPath(HostObject folderItem) noexcept { return NewPathFrom(folderItem); }

Path* NewPath(HostString pathString) noexcept { return NewPathFrom(pathString); }

Path* PushPath(Path*& head, Path* path) noexcept {
    Path* previous = head;
    if (path == nullptr) return previous;
    // linked to the head, an object of the chain would close it into a loop
    if (ChainContains<Path>(previous, path)) {
        DebugMessage("Error: PushPath: the Path is in the chain already; the chain is left as it is");
        return previous;
    }
    if (previous != nullptr) path->next_ = previous;
    head = path;
    return previous;
}

void FreePathChain(Path* first) noexcept {
    // each distinct object once: a chain closed into a loop frees none twice
    VisitDistinct(first, [](Path* path) {
        path->~Path();
        FreeBlock(path);
        return false;
    });
}

// --- free routines -------------------------------------------------------------------

HostString FolderItemPath(HostObject folderItem) noexcept {
    return folderItem == nullptr ? nullptr : REALpathFromFolderItem(folderItem);
}

char16_t* CopyPathUTF16(HostObject folderItem) noexcept { return CopyView(folderItem, kUTF16View, "CopyPathUTF16"); }
char16_t* CopyPathUTF16(HostString pathString) noexcept { return CopyView(pathString, kUTF16View, "CopyPathUTF16"); }
char32_t* CopyPathUTF32(HostObject folderItem) noexcept { return CopyView(folderItem, kUTF32View, "CopyPathUTF32"); }
char32_t* CopyPathUTF32(HostString pathString) noexcept { return CopyView(pathString, kUTF32View, "CopyPathUTF32"); }
char* CopyPathUTF8(HostObject folderItem) noexcept { return CopyView(folderItem, kUTF8View, "CopyPathUTF8"); }
char* CopyPathUTF8(HostString pathString) noexcept { return CopyView(pathString, kUTF8View, "CopyPathUTF8"); }
char* CopyPathBytes0500(HostObject folderItem) noexcept {
    return CopyView(folderItem, kBytes0500View, "CopyPathBytes0500");
}
char* CopyPathBytes0500(HostString pathString) noexcept {
    return CopyView(pathString, kBytes0500View, "CopyPathBytes0500");
}

HostString ReadNativePath(HostObject folderItem) noexcept {
    if (folderItem == nullptr) return nullptr;
    HostString nativePath = nullptr;
    // On success the string's reference passes straight to the caller, so nothing is released
    // here.
    if (REALGetPropValueString(folderItem, kNativePathProperty, &nativePath)) return nativePath;
    if (DebugLogEnabled()) DebugMessage("Failed to read NativePath property.");
    return nullptr;
}

bool HasTrueItemMethod(HostObject object) noexcept {
    // Only whether the method is found counts. The address is neither called nor kept, so each
    // call asks the host anew.
    return object != nullptr && REALLoadObjectMethod(object, kTrueItemDeclaration) != nullptr;
}

platform::FileHandle CreateFileLongPath(const char16_t* path, uint32_t desiredAccess,
                                        uint32_t shareMode, void* securityAttributes,
                                        uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                        platform::FileHandle templateFile) noexcept {
    if (DebugLogEnabled()) DebugMessage("CreateFileLongPath");
    if (path != nullptr) {
        const int64_t units = UnitCount(path);
        if (NeedsPrefix(path, units)) {
            char16_t* prefixed = NewPrefixedPath(path, units);
            // The return value is computed before this slot frees the copy, so the prefixed path
            // is still there during the CreateFileWide call.
            FreeBlockSlot<char16_t> release(prefixed);
            if (prefixed != nullptr) {
                return platform::CreateFileWide(prefixed, desiredAccess, shareMode, securityAttributes,
                                                creationDisposition, flagsAndAttributes, templateFile);
            }
        }
    }
    // Reached with a null, short or already prefixed path, or when no memory was left for the
    // prefixed copy. A failed prefixed attempt has returned above and does not come here.
    return platform::CreateFileWide(path, desiredAccess, shareMode, securityAttributes,
                                    creationDisposition, flagsAndAttributes, templateFile);
}

std::FILE* OpenFolderItemFile(HostObject folderItem, int64_t bufferSize, const char* mode) noexcept {
    if (folderItem == nullptr) {
        if (DebugLogEnabled()) DebugMessage("folderitem is nil");
        return nullptr;
    }
    if (!IsOpenMode(mode)) {
        WriteModeRefusal("OpenFolderItemFile", mode);
        errno = EINVAL;
        return nullptr;
    }
    Path path(folderItem);
    return OpenByPath(path, bufferSize, mode);
}

std::FILE* OpenFolderItemFileAppend(HostObject folderItem, int64_t bufferSize) noexcept {
    return OpenFolderItemFile(folderItem, bufferSize, "ab");
}
std::FILE* OpenFolderItemFileRead(HostObject folderItem, int64_t bufferSize) noexcept {
    return OpenFolderItemFile(folderItem, bufferSize, "rb");
}
std::FILE* OpenFolderItemFileWrite(HostObject folderItem, int64_t bufferSize) noexcept {
    return OpenFolderItemFile(folderItem, bufferSize, "wb");
}

std::FILE* OpenPathFile(HostString pathString, int64_t bufferSize, const char* mode) noexcept {
    if (pathString == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Path is nil");
        return nullptr;
    }
    if (!IsOpenMode(mode)) {
        WriteModeRefusal("OpenPathFile", mode);
        errno = EINVAL;
        return nullptr;
    }
    Path path(pathString);
    return OpenByPath(path, bufferSize, mode);
}

std::FILE* OpenPathFileAppend(HostString pathString, int64_t bufferSize) noexcept {
    return OpenPathFile(pathString, bufferSize, "ab");
}
std::FILE* OpenPathFileRead(HostString pathString, int64_t bufferSize) noexcept {
    return OpenPathFile(pathString, bufferSize, "rb");
}
std::FILE* OpenPathFileWrite(HostString pathString, int64_t bufferSize) noexcept {
    return OpenPathFile(pathString, bufferSize, "wb");
}

void ReleaseObjectVariable(HostObject* variable) noexcept {
    // Because the variable is cleared after the release, a second call on it does nothing and the
    // reference is not given back twice.
    if (variable == nullptr || *variable == nullptr) return;
    REALUnlockObject(*variable);
    *variable = nullptr;
}

void ReleaseStringVariable(HostString* variable) noexcept {
    if (variable == nullptr || *variable == nullptr) return;
    REALUnlockString(*variable);
    *variable = nullptr;
}

#ifdef VRX_TEST_HOOKS
void SetPathNextForTesting(Path& path, Path* next) noexcept { path.next_ = next; }
#endif

}  // namespace vrx
