// platform_windows.cpp - the platform routines on the real Windows calls.
//
// Debugger output through OutputDebugStringA/W, fixed and movable blocks from
// global memory (GlobalAlloc and kin), wide-path streams through _wfopen_s
// with setvbuf, file creation through CreateFileW, and the thread id from
// GetCurrentThreadId. wchar_t is 16-bit here, so UTF-16 texts pass unchanged.
#include "platform/platform.h"

#include "platform/allocation_hook.h"

#include <iterator>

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

std::FILE* OpenWideStream(const char16_t* path, const char* mode, size_t bufferSize) noexcept {
    if (path == nullptr || mode == nullptr) return nullptr;
    // modes are a few ASCII letters; a longer one is no mode of the C library
    wchar_t wideMode[16] = {};
    for (size_t i = 0; mode[i] != 0; ++i) {
        if (i + 1 >= std::size(wideMode)) return nullptr;
        wideMode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
    }
    std::FILE* stream = nullptr;
    if (_wfopen_s(&stream, Wide(path), wideMode) != 0) return nullptr;
    if (stream != nullptr && bufferSize > 0) std::setvbuf(stream, nullptr, _IOFBF, bufferSize);
    return stream;
}

bool CreateWideFile(const char16_t* path) noexcept {
    if (path == nullptr) return false;
    HANDLE file = CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::FILE* OpenRegularFileStream(const char* path, const char* mode) noexcept {
    if (path == nullptr || mode == nullptr) return nullptr;
    if (mode[0] != 'w' && mode[0] != 'a') return nullptr;
    return std::fopen(path, mode);
}

uint64_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }



}  // namespace vrx::platform
