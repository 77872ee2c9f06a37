// platform.h - the few things the library needs from the operating system.
//
// Each routine is declared once here with its contract, which is what the
// Windows call does, and implemented in platform_windows.cpp (the real
// Windows calls) and platform_posix.cpp (stand-ins for the Linux build, which
// imitate those answers; how, is said there). Callers contain no #ifdef.
// Where the Windows C library hands an argument to its invalid-parameter
// handler, which ends the process, the contract says what the caller must
// check first; the stand-ins end the process there too.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vrx::platform {

// Debugger output -----------------------------------------------------------

/// Sends `text` unchanged to the debugger output (OutputDebugStringA), which
/// takes each call as one message. nullptr sends nothing. The texts never
/// carry a line end; the tests check that none is added.
void DebuggerOutput(const char* text) noexcept;

/// Sends zero-terminated UTF-16 `text` to the debugger output
/// (OutputDebugStringW), as above.
void DebuggerOutputWide(const char16_t* text) noexcept;

// Fixed blocks --------------------------------------------------------------

/// Zero-filled fixed block of `bytes` bytes, or nullptr when bytes <= 0 or no
/// memory is left (GlobalAlloc with GMEM_FIXED | GMEM_ZEROINIT).
[[nodiscard]] void* AllocFixedZeroed(int64_t bytes) noexcept;
/// A fixed block of `bytes` bytes whose content is undefined (GlobalAlloc
/// with GMEM_FIXED), or nullptr as above; for a caller that writes it whole
/// at once. Given back with FreeFixed like a zero-filled one.
[[nodiscard]] void* AllocFixed(int64_t bytes) noexcept;
/// A fixed block of `bytes` bytes for a caller that writes its start, and
/// learns only while writing how much: its content is undefined until
/// ZeroFixedPast makes every byte past what was written zero, zeroing only
/// what is not known to be zero already (a block of 1 MiB or more is made
/// zero-filled, GMEM_FIXED | GMEM_ZEROINIT, from pages the system hands out
/// zeroed, and nothing is zeroed by hand; a smaller one, GMEM_FIXED, has its
/// rest zeroed). nullptr as above. Given back with FreeFixed.
[[nodiscard]] void* AllocFixedPrefixed(int64_t bytes) noexcept;
/// For a block from AllocFixedPrefixed of which nothing at or past `written`
/// bytes has been written: every byte from there to its end becomes zero.
/// Nothing may be written into the block afterwards. nullptr does nothing.
void ZeroFixedPast(void* block, int64_t written) noexcept;
/// For a block from AllocFixedPrefixed that is given back without
/// ZeroFixedPast: nothing at or past `written` bytes has been written, so
/// that the platform need not zero more of it when it serves again.
void NoteFixedWritten(void* block, int64_t written) noexcept;
/// The size a fixed block was made with; 0 for nullptr.
[[nodiscard]] int64_t FixedBlockSize(const void* block) noexcept;
/// Gives a fixed block back; nullptr does nothing.
void FreeFixed(void* block) noexcept;

// Movable blocks ------------------------------------------------------------

/// Opaque handle of a movable block (an HGLOBAL on Windows).
struct MovableBlockTag;
using MovableBlock = MovableBlockTag*;

/// A movable block of `bytes` bytes (0 allowed), or nullptr when bytes < 0 or
/// no memory is left. Its content is undefined.
[[nodiscard]] MovableBlock AllocMovable(int64_t bytes) noexcept;
/// GlobalReAlloc with GMEM_MOVEABLE: the block at its new size, or nullptr
/// (the old block then stays valid and unchanged); nullptr also for a nullptr
/// block or bytes < 0.
[[nodiscard]] MovableBlock ReAllocMovable(MovableBlock block, int64_t bytes) noexcept;
/// The block's size in bytes; 0 for nullptr.
[[nodiscard]] int64_t MovableBlockSize(MovableBlock block) noexcept;
/// The block's address while locked; nullptr for nullptr.
[[nodiscard]] void* LockMovable(MovableBlock block) noexcept;
/// Ends one lock of the block.
void UnlockMovable(MovableBlock block) noexcept;
/// Gives a movable block back; nullptr does nothing.
void FreeMovable(MovableBlock block) noexcept;

// Files ---------------------------------------------------------------------
// Paths are zero-terminated UTF-16, taken as they are. A path beginning with
// the long-path prefix \\?\ is taken literally: the absolute path behind the
// prefix is opened, and a relative one behind it names no file (ENOENT),
// because the prefix turns off the completion of relative paths.

/// An open file of the operating system: a HANDLE on Windows, a file
/// descriptor on POSIX. Give it back with CloseFileHandle.
struct FileHandleTag;
using FileHandle = FileHandleTag*;

/// The handle CreateFileWide gives when nothing opened (INVALID_HANDLE_VALUE).
inline FileHandle InvalidFileHandle() noexcept {
    return reinterpret_cast<FileHandle>(static_cast<intptr_t>(-1));
}

// CreateFileW's argument values, as Windows defines them.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 0x1u;
inline constexpr uint32_t kFileShareWrite = 0x2u;
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kTruncateExisting = 5;
inline constexpr uint32_t kFileAttributeNormal = 0x80u;

/// CreateFileW with its seven arguments unchanged: the handle it returns, or
/// InvalidFileHandle() when nothing opened. A nullptr path is passed on (and
/// fails), as is an unknown disposition. The caller owns the handle.
[[nodiscard]] FileHandle CreateFileWide(const char16_t* path, uint32_t desiredAccess,
                                        uint32_t shareMode, void* securityAttributes,
                                        uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                        FileHandle templateFile) noexcept;

/// Closes a handle from CreateFileWide (CloseHandle); false for
/// InvalidFileHandle() or a handle that does not close.
bool CloseFileHandle(FileHandle file) noexcept;

/// What one wide-path open gave.
struct WideOpenResult {
    std::FILE* stream;  ///< the open stream, the caller's to close; nullptr when it failed
    int32_t result;     ///< the open's result code: 0, or the errno value of the failure
    int32_t error;      ///< the C library's error number (errno) right after the open
};

/// _wfopen_s of `path` in the UTF-16 `mode` ("rb", "wb", "ab", "rb+", ...).
/// A nullptr or empty path or mode fails with EINVAL without an open, as
/// _wfopen_s answers them. Any other mode must be one the C library takes:
/// r, w or a, then at most one '+' and at most one of 'b' and 't'. A mode
/// with another letter ("x", "q", a blank) goes to the C library's
/// invalid-parameter handler, which ends the process: the caller checks the
/// mode first.
[[nodiscard]] WideOpenResult OpenWideFile(const char16_t* path, const char16_t* mode) noexcept;

/// The sizes setvbuf takes for a buffer of its own. Any other goes to the C
/// library's invalid-parameter handler, which ends the process.
inline constexpr int64_t kSmallestStreamBuffer = 2;
inline constexpr int64_t kLargestStreamBuffer = INT_MAX;

/// setvbuf(stream, nullptr, _IOFBF, size): full buffering with a buffer of
/// `size` bytes that the C library allocates and frees with the stream; true
/// when it took, false for nullptr. `size` must be kSmallestStreamBuffer to
/// kLargestStreamBuffer: the caller checks it first. No buffer is ever handed
/// in, so none outlives the stream unfreed.
bool SetFullBuffering(std::FILE* stream, size_t size) noexcept;

/// Opens the 8-bit `path` as a C stream in `mode` ("w" or "a", optionally
/// with "b" or "+") as a regular file only, so that nobody else can point the
/// name elsewhere: a reparse point (a link), anything but a plain disk file, a
/// file with a second hard link and a file of another owner are refused,
/// before anything is truncated. nullptr on failure or for any other mode.
[[nodiscard]] std::FILE* OpenRegularFileStream(const char* path, const char* mode) noexcept;

// Threads -------------------------------------------------------------------

/// The calling thread's id (GetCurrentThreadId, widened).
[[nodiscard]] uint64_t CurrentThreadId() noexcept;

// Text ----------------------------------------------------------------------

/// Writes zero-terminated UTF-16 `text` into `out` as zero-terminated UTF-8 and
/// returns the bytes written, the zero not counted. Stops before the first
/// character that would not fit in `outSize` bytes with the zero; an unpaired
/// surrogate becomes U+FFFD. nullptr text gives "". Nothing is written when
/// outSize is 0. Shared by the POSIX stand-ins and the 8-bit rendering of
/// 16-bit text where wchar_t is not 16-bit; not OS-specific, hence inline.
inline size_t Utf8FromUtf16(const char16_t* text, char* out, size_t outSize) noexcept {
    if (outSize == 0) return 0;
    size_t used = 0;
    for (size_t i = 0; text != nullptr && text[i] != 0; ++i) {
        uint32_t unit = text[i];
        uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            code = 0xFFFD;
        }
        char bytes[4];
        size_t count = 0;
        if (code < 0x80) {
            bytes[count++] = static_cast<char>(code);
        } else if (code < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (code >> 6));
            bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes[count++] = static_cast<char>(0xE0 | (code >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | (code >> 18));
            bytes[count++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        if (used + count > outSize - 1) break;
        for (size_t k = 0; k < count; ++k) out[used++] = bytes[k];
    }
    out[used] = 0;
    return used;
}

#ifdef VRX_TEST_HOOKS
/// Test builds only: the Nth allocation from now (1 = the next) of a fixed or
/// movable block (growing a movable block included) fails, once; 0 turns the
/// hook off.
void FailAllocationAfterForTesting(int64_t n) noexcept;
/// Test builds only: `observer` (none: nothing) is called, on the allocating
/// thread, each time the hook above fails an allocation, before it returns.
void ObserveAllocationFailureForTesting(void (*observer)()) noexcept;
/// Test builds only: how many fixed and movable blocks (growing a movable
/// block included) have been asked of the heap since the process started,
/// a failed one counted when the heap itself refused it, not when the hook
/// above failed it. Take the difference of two readings.
[[nodiscard]] uint64_t AllocationsMadeForTesting() noexcept;
/// Test builds only: false stops the tally above (the failure hook goes on
/// failing the Nth allocation), true, as at the start, resumes it: for a
/// program that counts in a pass of its own and times its code without the
/// tally's cost.
void CountAllocationsForTesting(bool on) noexcept;
#endif

}  // namespace vrx::platform
