// paths.h - files named by a host "FolderItem" or a path string: the path's
// texts, and files opened and created by it.
//
// A Path holds one folder item or one path string, with a reference of its
// own when the host could give one (and gives back only that), and computes
// each text of the path on its first request: UTF-16, UTF-32 and UTF-8
// copies, and the host's 0x0500 bytes through an rbText. Each text stays
// valid while the Path lives and belongs to it. The copy routines hand out
// the same texts in blocks of the caller's.
//
// A text is handed out only when it is the whole path, so that the texts of
// one path name the same file: a path that cannot be converted whole (not
// valid in its encoding, a zero unit before its end, U+FEFF or U+FFFE, more
// than 2^32 - 1 units, no text from the host) is refused by every text, and
// a 0x0500 text that cannot hold one of its characters is refused on its
// own. A refusal gives none and writes "Error: <routine>: path refused,
// <why>", with the debug log on or off; none for want of memory writes
// nothing, and the text is asked for again. (The rules are in paths.cpp.)
//
// Files are opened through the C library's wide open (_wfopen_s) with a
// chosen buffer, or created through CreateFileW. A path of more than
// kLongPathLimit UTF-16 units gets the long-path prefix kLongPathPrefix in
// front, unless it begins with it already; nothing else of the path is
// rewritten (no separators, network forms or relative paths). Where the
// prefixed open of a stream fails, the unprefixed path is tried once more.
// Open modes are r, w or a, then at most one '+' and at most one of 'b' and
// 't'; any other is refused before the C library sees it (EINVAL, and a line
// "Error: <routine>: open mode ... refused", with the log on or off).
// Streams and handles opened here are the caller's; nothing of them is kept.
//
// With the debug log on, the open routines write, in order: the Path's
// "UnixFilePathUTF16 ..." line, "path" (the UTF-16 text, "(null)" when there
// is none), then for a path "pathlen", for a long one "prefix" and, when the
// prefix is added, "newpath"; one "_wfopen_s" line (result code, error
// number) per open tried; and "result" (the stream's address).
//
// Text blocks are zero-filled blocks from AllocZeroed of (units x unit
// size) + 8 bytes, so the text is followed by at least one zero unit. No
// routine takes a lock; a Path belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/host_types.h"
#include "platform/platform.h"

namespace vrx {

class rbText;

/// The long-path prefix \\?\ in UTF-16: four units and a terminating zero.
inline constexpr char16_t kLongPathPrefix[] = u"\\\\?\\";
static_assert(sizeof(kLongPathPrefix) == 5 * sizeof(char16_t), "the prefix is four units");

/// The most UTF-16 units a path may have and be used without the prefix.
inline constexpr int64_t kLongPathLimit = 260;

/// The buffer an open routine gives its stream for a buffer size of 0.
inline constexpr int64_t kDefaultFileBufferSize = 0x100000;

/// A file named by a folder item or a path string, and the texts of its path.
/// Each text is computed on first request and kept until destruction; a text
/// that came out none is tried again on the next request. Pointers handed
/// out stay valid while the object lives and belong to it.
class Path {
public:
    /// Holds `folderItem` with a reference of its own ("REALLockObject"), when
    /// the host has that service (else the caller's reference must do); none
    /// is held as none. Every other field starts as none.
    explicit Path(HostObject folderItem) noexcept;
    /// Holds `pathString` with a reference of its own ("REALLockString"), as
    /// above. Every other field starts as none.
    explicit Path(HostString pathString) noexcept;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    /// Gives back, in this order: the folder item ("REALUnlockObject"), the
    /// path string ("REALUnlockString"), each only when the constructor took
    /// it, the UTF-16, UTF-8 and UTF-32 blocks, and the text reader; each
    /// field is none afterwards.
    ~Path();

    /// The path as zero-terminated UTF-16, or none (no source, no path, a
    /// path refused, no memory). Writes "UnixFilePathUTF16 file..." or
    /// "UnixFilePathUTF16 path..." when the debug log is on and the text is
    /// not cached yet.
    [[nodiscard]] const char16_t* UnixFilePathUTF16() noexcept;
    /// The units of UnixFilePathUTF16 before its zero; 0 when it is none.
    [[nodiscard]] int64_t UnixFilePathUTF16Length() noexcept;
    /// The path as zero-terminated UTF-32, or none, as above.
    [[nodiscard]] const char32_t* UnixFilePathUTF32() noexcept;
    /// The path as zero-terminated UTF-8, or none, as above.
    [[nodiscard]] const char* UnixFilePathUTF8() noexcept;
    /// The path as zero-terminated text in host encoding 0x0500 (the
    /// Bytes0500 view of a text reader the object keeps), or none, as above;
    /// also none when 0x0500 has no byte for one of its characters.
    [[nodiscard]] const char* UnixFilePathBytes0500() noexcept;

    /// The folder item held, or none; no new reference.
    [[nodiscard]] HostObject FolderItem() const noexcept { return folderItem_; }
    /// The path string held, or none; no new reference.
    [[nodiscard]] HostString PathString() const noexcept { return pathString_; }
    /// The next object of a chain, or none.
    [[nodiscard]] Path* Next() const noexcept { return next_; }

private:
    friend Path* PushPath(Path*& head, Path* path) noexcept;
#ifdef VRX_TEST_HOOKS
    friend void SetPathNextForTesting(Path& path, Path* next) noexcept;
#endif

    // in this order
    HostObject folderItem_;
    HostString pathString_;
    char32_t* utf32_;
    char16_t* utf16_;
    char* utf8_;
    rbText* reader_;
    Path* next_;
    uint8_t taken_;  // the references the constructor took, which destruction gives back
};

/// A heap Path holding `folderItem`, or none when no memory is left
/// ("Failed to allocate Path object." when the debug log is on). Free it
/// with FreePathChain.
[[nodiscard]] Path* NewPath(HostObject folderItem) noexcept;
/// A heap Path holding `pathString`; as above.
[[nodiscard]] Path* NewPath(HostString pathString) noexcept;
/// Makes `path` the head of the chain at `head`: when the chain is not
/// empty, the object's next link becomes the old head (whatever it held).
/// Returns the old head. None leaves the chain as it is and returns its head.
/// An object of the chain already (its head included) would close the chain
/// into a loop: the chain is left as it is, with the line "Error: PushPath:
/// the Path is in the chain already; the chain is left as it is" (log on or
/// off), and the head is returned.
Path* PushPath(Path*& head, Path* path) noexcept;
/// Destroys and frees every heap Path from `first` along the next links; a
/// single object whose link is none is a chain of one. None does nothing. A
/// chain that loops ends at its last distinct object: none is freed twice.
void FreePathChain(Path* first) noexcept;

/// The path string of `folderItem` ("REALpathFromFolderItem"), carrying one
/// reference that the caller gives back; none for none.
[[nodiscard]] HostString FolderItemPath(HostObject folderItem) noexcept;

/// The path as zero-terminated UTF-16 in a text block of the caller's (give
/// it back with FreeBlock); none for none, for a folder item without a path,
/// for a path refused (its "Error: CopyPathUTF16: ..." line written) and when
/// no block can be had. A string without text gives 8 zero bytes.
[[nodiscard]] char16_t* CopyPathUTF16(HostObject folderItem) noexcept;
[[nodiscard]] char16_t* CopyPathUTF16(HostString pathString) noexcept;
/// The same as UTF-32.
[[nodiscard]] char32_t* CopyPathUTF32(HostObject folderItem) noexcept;
[[nodiscard]] char32_t* CopyPathUTF32(HostString pathString) noexcept;
/// The same as UTF-8.
[[nodiscard]] char* CopyPathUTF8(HostObject folderItem) noexcept;
[[nodiscard]] char* CopyPathUTF8(HostString pathString) noexcept;
/// The same in host encoding 0x0500; none also when 0x0500 has no byte for
/// one of the path's characters.
[[nodiscard]] char* CopyPathBytes0500(HostObject folderItem) noexcept;
[[nodiscard]] char* CopyPathBytes0500(HostString pathString) noexcept;

/// The string value of the folder item's property "NativePath", carrying
/// the reference the host handed over, which the caller gives back; none
/// for none, and when the property cannot be read ("Failed to read
/// NativePath property." when the debug log is on).
[[nodiscard]] HostString ReadNativePath(HostObject folderItem) noexcept;

/// True when `object` is not none and the host finds its method
/// "TrueItem(Index as integer) as FolderItem" ("REALLoadObjectMethod").
[[nodiscard]] bool HasTrueItemMethod(HostObject object) noexcept;

/// CreateFileW of `path` with the six further arguments unchanged, the path
/// prefixed when it is long (and no memory for that leaves it unprefixed).
/// No retry: the handle of the one attempt, InvalidFileHandle() when it
/// failed. A none path is passed on. The caller closes the handle
/// (platform::CloseFileHandle). With the log on: "CreateFileLongPath",
/// "pathlen", and for a long path "prefix" and "newpath".
[[nodiscard]] platform::FileHandle CreateFileLongPath(const char16_t* path, uint32_t desiredAccess,
                                                      uint32_t shareMode, void* securityAttributes,
                                                      uint32_t creationDisposition,
                                                      uint32_t flagsAndAttributes,
                                                      platform::FileHandle templateFile) noexcept;

/// Opens the file of `folderItem` as a C stream in `mode`: r, w or a, then
/// at most one '+' and at most one of 'b' and 't'. Any other mode (none
/// included) opens nothing: none, errno EINVAL and the line "Error:
/// OpenFolderItemFile: open mode ... refused", with the log on or off.
/// bufferSize 0 gives the stream a full buffer of kDefaultFileBufferSize
/// bytes, 2 to INT_MAX one of that size; any other size (below 0, 1, above
/// INT_MAX: what setvbuf does not take) leaves the C library's own. The
/// stream is the caller's to close; none when no open succeeded, for a path
/// refused, and for a folder item of none ("folderitem is nil" when the debug
/// log is on).
[[nodiscard]] std::FILE* OpenFolderItemFile(HostObject folderItem, int64_t bufferSize,
                                            const char* mode) noexcept;
/// OpenFolderItemFile in mode "ab".
[[nodiscard]] std::FILE* OpenFolderItemFileAppend(HostObject folderItem, int64_t bufferSize) noexcept;
/// OpenFolderItemFile in mode "rb".
[[nodiscard]] std::FILE* OpenFolderItemFileRead(HostObject folderItem, int64_t bufferSize) noexcept;
/// OpenFolderItemFile in mode "wb".
[[nodiscard]] std::FILE* OpenFolderItemFileWrite(HostObject folderItem, int64_t bufferSize) noexcept;

/// OpenFolderItemFile for a path string; none for none ("Path is nil" when
/// the debug log is on). A mode refused is named "OpenPathFile" in its line.
[[nodiscard]] std::FILE* OpenPathFile(HostString pathString, int64_t bufferSize,
                                      const char* mode) noexcept;
/// OpenPathFile in mode "ab".
[[nodiscard]] std::FILE* OpenPathFileAppend(HostString pathString, int64_t bufferSize) noexcept;
/// OpenPathFile in mode "rb".
[[nodiscard]] std::FILE* OpenPathFileRead(HostString pathString, int64_t bufferSize) noexcept;
/// OpenPathFile in mode "wb".
[[nodiscard]] std::FILE* OpenPathFileWrite(HostString pathString, int64_t bufferSize) noexcept;

/// When `*variable` holds an object, gives its reference back
/// ("REALUnlockObject") and sets the variable to none; a variable holding
/// none, or no variable, is left alone.
void ReleaseObjectVariable(HostObject* variable) noexcept;
/// The same for a string variable ("REALUnlockString").
void ReleaseStringVariable(HostString* variable) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: sets the next link of `path` as it stands, loops
/// included, as no routine of the library would.
void SetPathNextForTesting(Path& path, Path* next) noexcept;
#endif

}  // namespace vrx
