// platform_windows.cpp - the platform routines on the real Windows calls.
//
// Debugger output through OutputDebugStringA/W, fixed and movable blocks from
// global memory (GlobalAlloc and kin), wide-path streams through _wfopen_s
// and their buffers through setvbuf, files through CreateFileW and
// CloseHandle, and the thread id from GetCurrentThreadId. wchar_t is 16-bit
// here, so UTF-16 texts pass unchanged. A mode or buffer size that the C
// library would hand to its invalid-parameter handler is the caller's to
// refuse (platform.h); only a missing or empty path or mode is answered here.
#include "platform/platform.h"

#include "platform/allocation_hook.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

namespace vrx::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts pass to the W calls unchanged");

using detail::AllocationFailsNow;

const wchar_t* Wide(const char16_t* text) noexcept { return reinterpret_cast<const wchar_t*>(text); }

HGLOBAL Handle(MovableBlock block) noexcept { return reinterpret_cast<HGLOBAL>(block); }

}  // namespace

void DebuggerOutput(const char* text) noexcept {
    if (text != nullptr) OutputDebugStringA(text);
}

void DebuggerOutputWide(const char16_t* text) noexcept {
    if (text != nullptr) OutputDebugStringW(Wide(text));
}

void* AllocFixedZeroed(int64_t bytes) noexcept {
    if (bytes <= 0 || AllocationFailsNow()) return nullptr;
    return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
}

void* AllocFixed(int64_t bytes) noexcept {
    if (bytes <= 0 || AllocationFailsNow()) return nullptr;
    return GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(bytes));
}

// From this size on the heap serves a block with pages of its own, which
// the system hands out zeroed, so that asking for them zero-filled writes
// nothing; below it, zero-filling writes every byte, and a prefixed block
// is taken unfilled and only its rest zeroed.
constexpr int64_t kZeroPagesFrom = int64_t{1} << 20;

void* AllocFixedPrefixed(int64_t bytes) noexcept {
    if (bytes <= 0 || AllocationFailsNow()) return nullptr;
    const UINT flags = bytes >= kZeroPagesFrom ? GMEM_FIXED | GMEM_ZEROINIT : GMEM_FIXED;
    return GlobalAlloc(flags, static_cast<SIZE_T>(bytes));
}

void ZeroFixedPast(void* block, int64_t written) noexcept {
    if (block == nullptr) return;
    const int64_t size = FixedBlockSize(block);
    // a block of that size was made zero-filled, and only its start written
    if (size >= kZeroPagesFrom) return;
    if (written < 0) written = 0;
    if (written < size) std::memset(static_cast<char*>(block) + written, 0, static_cast<size_t>(size - written));
}

void NoteFixedWritten(void*, int64_t) noexcept {}

int64_t FixedBlockSize(const void* block) noexcept {
    return block == nullptr ? 0 : static_cast<int64_t>(GlobalSize(const_cast<void*>(block)));
}

void FreeFixed(void* block) noexcept {
    if (block != nullptr) GlobalFree(block);
}

MovableBlock AllocMovable(int64_t bytes) noexcept {
    if (bytes < 0 || AllocationFailsNow()) return nullptr;
    return reinterpret_cast<MovableBlock>(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes)));
}

MovableBlock ReAllocMovable(MovableBlock block, int64_t bytes) noexcept {
    if (block == nullptr || bytes < 0 || AllocationFailsNow()) return nullptr;
    return reinterpret_cast<MovableBlock>(
        GlobalReAlloc(Handle(block), static_cast<SIZE_T>(bytes), GMEM_MOVEABLE));
}

int64_t MovableBlockSize(MovableBlock block) noexcept {
    return block == nullptr ? 0 : static_cast<int64_t>(GlobalSize(Handle(block)));
}

void* LockMovable(MovableBlock block) noexcept {
    return block == nullptr ? nullptr : GlobalLock(Handle(block));
}

void UnlockMovable(MovableBlock block) noexcept {
    if (block != nullptr) GlobalUnlock(Handle(block));
}

void FreeMovable(MovableBlock block) noexcept {
    if (block != nullptr) GlobalFree(Handle(block));
}

FileHandle CreateFileWide(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                          void* securityAttributes, uint32_t creationDisposition,
                          uint32_t flagsAndAttributes, FileHandle templateFile) noexcept {
    HANDLE file = CreateFileW(Wide(path), desiredAccess, shareMode,
                              static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                              creationDisposition, flagsAndAttributes,
                              reinterpret_cast<HANDLE>(templateFile));
    return reinterpret_cast<FileHandle>(file);
}

bool CloseFileHandle(FileHandle file) noexcept {
    if (file == InvalidFileHandle()) return false;
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

WideOpenResult OpenWideFile(const char16_t* path, const char16_t* mode) noexcept {
    // answered before the call: they would reach the C library's
    // invalid-parameter handler, which may end the process
    if (path == nullptr || path[0] == 0 || mode == nullptr || mode[0] == 0) {
        errno = EINVAL;
        return {nullptr, EINVAL, EINVAL};
    }
    std::FILE* stream = nullptr;
    errno_t result = _wfopen_s(&stream, Wide(path), Wide(mode));
    int error = errno;
    return {result == 0 ? stream : nullptr, static_cast<int32_t>(result), static_cast<int32_t>(error)};
}

bool SetFullBuffering(std::FILE* stream, size_t size) noexcept {
    if (stream == nullptr) return false;
    return std::setvbuf(stream, nullptr, _IOFBF, size) == 0;
}

namespace {

// Whether the file behind `file` is owned by the user this process runs as.
bool OwnedByUs(HANDLE file) noexcept {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool ours = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        if (size > 0) {
            void* user = LocalAlloc(LMEM_FIXED, size);
            if (user != nullptr && GetTokenInformation(token, TokenUser, user, size, &size)) {
                ours = EqualSid(owner, static_cast<TOKEN_USER*>(user)->User.Sid) != 0;
            }
            if (user != nullptr) LocalFree(user);
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return ours;
}

}  // namespace

// The debug file's candidate places include folders anyone may write to,
// where anyone may plant the name first. As on POSIX, in order:
//   - a reparse point (a symbolic link, a junction) is opened as itself,
//     never followed (FILE_FLAG_OPEN_REPARSE_POINT), and refused;
//   - the opened object must be a plain disk file with one link, owned by
//     the user this process runs as;
//   - "w" empties the file only after these checks (SetEndOfFile, not
//     CREATE_ALWAYS).
std::FILE* OpenRegularFileStream(const char* path, const char* mode) noexcept {
    if (path == nullptr || mode == nullptr) return nullptr;
    bool truncate = false;
    bool append = false;
    bool update = false;
    bool binary = false;
    switch (mode[0]) {
        case 'w': truncate = true; break;
        case 'a': append = true; break;
        default: return nullptr;
    }
    for (const char* c = mode + 1; *c != 0; ++c) {
        if (*c == '+') {
            update = true;
        } else if (*c == 'b') {
            binary = true;
        } else {
            return nullptr;
        }
    }
    const DWORD access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info = {};
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    bool acceptable = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & kNotPlain) == 0 && info.nNumberOfLinks == 1 && OwnedByUs(file);
    if (acceptable && truncate) {
        LARGE_INTEGER start = {};
        acceptable = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    }
    if (!acceptable) {
        CloseHandle(file);
        return nullptr;
    }
    const int flags = (append ? _O_APPEND : 0) | (binary ? _O_BINARY : _O_TEXT);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    // the descriptor owns the handle from here on
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

uint64_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }



}  // namespace vrx::platform
