// platform_windows.cpp - the platform routines on the real Windows calls.
//
// Debugger output through OutputDebugStringA/W, fixed and movable blocks from
// global memory (GlobalAlloc and kin), wide-path streams through _wfopen_s
// and their buffers through setvbuf, files through CreateFileW and
// CloseHandle, and the thread id from GetCurrentThreadId. wchar_t is 16-bit
// here, so UTF-16 texts pass unchanged.
#include "platform/platform.h"

#include "platform/allocation_hook.h"

#include <cerrno>
#include <cstdio>

#include <windows.h>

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

std::FILE* OpenRegularFileStream(const char* path, const char* mode) noexcept {
    if (path == nullptr || mode == nullptr) return nullptr;
    if (mode[0] != 'w' && mode[0] != 'a') return nullptr;
    return std::fopen(path, mode);
}

uint64_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }



}  // namespace vrx::platform
