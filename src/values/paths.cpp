// paths.cpp - path texts of folder items and path strings, and the files
// opened and created by them.
#include "values/paths.h"

#include <cstddef>
#include <new>
#include <type_traits>

#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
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

// --- copying a path's text -----------------------------------------------------

// One rbText view and its unit: the copy routines differ only in these.
template <class Unit>
struct ViewOf {
    // Pointers to member functions let one template read any view. The data and length members of
    // a pair must belong to the same encoding, or the byte count will not match the text.
    const Unit* (rbText::*data)() noexcept;
    int64_t (rbText::*length)() noexcept;
};

constexpr ViewOf<char16_t> kUTF16View{&rbText::UTF16Data, &rbText::UTF16Length};
constexpr ViewOf<char32_t> kUTF32View{&rbText::UTF32Data, &rbText::UTF32Length};
constexpr ViewOf<char> kUTF8View{&rbText::UTF8Data, &rbText::UTF8Length};
constexpr ViewOf<char> kBytes0500View{&rbText::Bytes0500Data, &rbText::Bytes0500Length};

// The view of `pathString` in a text block of its own: count x unit size
// bytes of text and 8 zero bytes behind them. None for none or no block.
template <class Unit>
Unit* CopyView(HostString pathString, const ViewOf<Unit>& view) noexcept {
    if (pathString == nullptr) return nullptr;
    rbText text(pathString);
    const int64_t count = (text.*view.length)();
    // The length is in units, so it is scaled to bytes: 5 UTF-16 units give 10 bytes of text in a
    // block of 18, and 5 UTF-32 units give 20 in a block of 28.
    const int64_t bytes = count * static_cast<int64_t>(sizeof(Unit));
    auto* block = static_cast<Unit*>(AllocZeroed(bytes + 8));
    // The copy is made while the local rbText still exists, so the returned block does not depend
    // on it. The 8 bytes behind the text are left untouched and stay zero.
    if (block != nullptr) MoveBytes(block, (text.*view.data)(), bytes);
    return block;
}

// The same for the path string of `folderItem`, whose reference is given
// back however the copy ends.
template <class Unit>
Unit* CopyView(HostObject folderItem, const ViewOf<Unit>& view) noexcept {
    if (folderItem == nullptr) return nullptr;
    HostString pathString = FolderItemPath(folderItem);
    // The holder gives the string's reference back at the end of the scope, after the inner
    // CopyView has finished reading it.
    HostRefHolder hold(nullptr, &pathString);
    return CopyView(pathString, view);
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

// One _wfopen_s, with its line when the log is on.
std::FILE* OpenLogged(const char16_t* path, const char16_t* mode) noexcept {
    // Result code and error number come back together with the stream, so the log line reports
    // this attempt and not a later one.
    platform::WideOpenResult open = platform::OpenWideFile(path, mode);
    if (DebugLogEnabled()) DebugValues("_wfopen_s", open.result, open.error);
    return open.stream;
}

std::FILE* OpenByPath(Path& path, int64_t bufferSize, const char* mode) noexcept {
    // Four zero-filled units hold a mode of at most three characters and its
    // zero; the rest of a longer mode is not looked at.
    char16_t wideMode[4] = {};
    // A null mode leaves the array empty. Going through unsigned char keeps a byte above 127 from
    // being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9. Stopping at three characters preserves
    // the last zero, so "rb+" still fits.
    for (size_t i = 0; mode != nullptr && i < 3 && mode[i] != 0; ++i)
        wideMode[i] = static_cast<char16_t>(static_cast<unsigned char>(mode[i]));

    // This request fills the Path's UTF-16 cache, so the length asked for below is counted on the
    // very same block.
    const char16_t* text = path.UnixFilePathUTF16();
    if (DebugLogEnabled()) DebugValues("path", text);
    std::FILE* stream = nullptr;
    if (text != nullptr) {
        const int64_t units = path.UnixFilePathUTF16Length();
        if (NeedsPrefix(text, units)) {
            char16_t* prefixed = NewPrefixedPath(text, units);
            // Frees the prefixed copy when this block ends, after the open has used it. The slot
            // may also hold null when no memory was had.
            FreeBlockSlot<char16_t> release(prefixed);
            if (prefixed != nullptr) stream = OpenLogged(prefixed, wideMode);
        }
        // not long, prefixed already, no memory, or the prefixed open failed
        if (stream == nullptr) stream = OpenLogged(text, wideMode);
    }
    if (stream != nullptr) {
        // 0 selects the default of 0x100000 bytes, which is 1,048,576. A negative size passes
        // through unchanged and fails the test below, so the stream keeps its own buffering. This
        // has to happen before any reading or writing on the stream.
        const int64_t size = bufferSize == 0 ? kDefaultFileBufferSize : bufferSize;
        // a size the C library refuses leaves the stream its own buffering
        if (size > 0) platform::SetFullBuffering(stream, static_cast<size_t>(size));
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
      utf8_(nullptr), reader_(nullptr), next_(nullptr) {
    // The added reference keeps the folder item alive as long as the Path and is matched by the
    // release in the destructor. The caller's own reference is not used up.
    if (folderItem_ != nullptr) REALLockObject(folderItem_);
}

Path::Path(HostString pathString) noexcept
    : folderItem_(nullptr), pathString_(pathString), utf32_(nullptr), utf16_(nullptr),
      utf8_(nullptr), reader_(nullptr), next_(nullptr) {
    // As with a folder item, this lock pairs with the destructor's release, so the caller may give
    // back its own reference while the Path lives.
    if (pathString_ != nullptr) REALLockString(pathString_);
}

Path::~Path() {
    // The checks stand in a member function because the fields are private and the class is
    // complete here. Seven fields of 8 bytes make 56, so adding, reordering or resizing a field
    // stops the build until the numbers are changed too.
    static_assert(std::is_standard_layout_v<Path>, "the fields are laid out in order");
    static_assert(offsetof(Path, folderItem_) == 0 && offsetof(Path, pathString_) == 8 &&
                      offsetof(Path, utf32_) == 16 && offsetof(Path, utf16_) == 24 &&
                      offsetof(Path, utf8_) == 32 && offsetof(Path, reader_) == 40 &&
                      offsetof(Path, next_) == 48 && sizeof(Path) == 56,
                  "folder item, path string, UTF-32, UTF-16, UTF-8, reader, next");
    // The held references can go before the texts, because the cached blocks are copies that do
    // not point into the host's string.
    ReleaseObjectVariable(&folderItem_);
    ReleaseStringVariable(&pathString_);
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
    // Returning the cached block keeps earlier pointers valid and skips both the host call and the
    // log line. A failed copy leaves the field null, so the next request passes this test and
    // tries again.
    if (utf16_ != nullptr) return utf16_;
    // The constructors set either the folder item or the path string. With neither, the string
    // branch passes null to CopyPathUTF16 and gets null back.
    if (folderItem_ != nullptr) {
        if (DebugLogEnabled()) DebugMessage("UnixFilePathUTF16 file...");
        utf16_ = CopyPathUTF16(folderItem_);
    } else {
        if (DebugLogEnabled()) DebugMessage("UnixFilePathUTF16 path...");
        utf16_ = CopyPathUTF16(pathString_);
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
    // Same scheme as for UTF-16, with a separate cache: asking for one encoding does not build the
    // others.
    if (utf32_ == nullptr)
        utf32_ = folderItem_ != nullptr ? CopyPathUTF32(folderItem_) : CopyPathUTF32(pathString_);
    return utf32_;
}

const char* Path::UnixFilePathUTF8() noexcept {
    if (utf8_ == nullptr)
        utf8_ = folderItem_ != nullptr ? CopyPathUTF8(folderItem_) : CopyPathUTF8(pathString_);
    return utf8_;
}

const char* Path::UnixFilePathBytes0500() noexcept {
    // Here the cached thing is the reader, not a copied block. The returned pointer belongs to the
    // reader, which must therefore live until the Path is destroyed.
    if (reader_ == nullptr) {
        if (folderItem_ != nullptr) {
            HostString pathString = FolderItemPath(folderItem_);
            HostRefHolder hold(nullptr, &pathString);  // the reader takes a lock of its own
            if (pathString != nullptr) reader_ = NewText(pathString);
        } else if (pathString_ != nullptr) {
            reader_ = NewText(pathString_);
        }
    }
    // The view is asked for on each call. Null means that there was no source, no path string or
    // no reader.
    return reader_ != nullptr ? reader_->Bytes0500Data() : nullptr;
}

Path* NewPath(HostObject folderItem) noexcept { return NewPathFrom(folderItem); }

Path* NewPath(HostString pathString) noexcept { return NewPathFrom(pathString); }

Path* PushPath(Path*& head, Path* path) noexcept {
    Path* previous = head;
    if (path == nullptr) return previous;
    // Pushing B onto a chain headed by A links B to A, makes B the head and returns A. On an empty
    // chain the link of the pushed object is left alone, so objects already linked behind it stay
    // in the chain.
    if (previous != nullptr) path->next_ = previous;
    head = path;
    return previous;
}

void FreePathChain(Path* first) noexcept {
    Path* at = first;
    while (at != nullptr) {
        // The next link is read before the object is destroyed, since its memory is gone once the
        // block is freed.
        Path* next = at->Next();
        // The explicit destructor call releases the references and texts held inside; FreeBlock
        // only returns the memory that NewPathFrom allocated.
        at->~Path();
        FreeBlock(at);
        at = next;
    }
}

// --- free routines -------------------------------------------------------------------

HostString FolderItemPath(HostObject folderItem) noexcept {
    return folderItem == nullptr ? nullptr : REALpathFromFolderItem(folderItem);
}

// The argument type picks the CopyView overload: a folder item is first turned into its path
// string, while a string is read directly. The view constant fixes the encoding and the type of
// the unit.
char16_t* CopyPathUTF16(HostObject folderItem) noexcept { return CopyView(folderItem, kUTF16View); }
char16_t* CopyPathUTF16(HostString pathString) noexcept { return CopyView(pathString, kUTF16View); }
char32_t* CopyPathUTF32(HostObject folderItem) noexcept { return CopyView(folderItem, kUTF32View); }
char32_t* CopyPathUTF32(HostString pathString) noexcept { return CopyView(pathString, kUTF32View); }
char* CopyPathUTF8(HostObject folderItem) noexcept { return CopyView(folderItem, kUTF8View); }
char* CopyPathUTF8(HostString pathString) noexcept { return CopyView(pathString, kUTF8View); }
char* CopyPathBytes0500(HostObject folderItem) noexcept { return CopyView(folderItem, kBytes0500View); }
char* CopyPathBytes0500(HostString pathString) noexcept { return CopyView(pathString, kBytes0500View); }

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
    // The Path lives only for this call. Its reference and texts are released on return, while the
    // opened stream goes on without them.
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
    // The Path takes its own lock on the string for the time of the open, so the caller's
    // reference is the same before and after.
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

}  // namespace vrx
