// memory.cpp - fixed and movable blocks, byte fills and moves, scope holders.
//
// Blocks come from the platform layer (Windows global memory, or its POSIX
// stand-in); this file adds the library's rules on top: sizes of 0 or less
// give no fixed block, a resize gives the old block back in every case, and
// the holders release in a fixed order.
#include "core/memory.h"

#include <cstring>
#include <new>

#include "core/host_services.h"

namespace vrx {
namespace {

// As the platform's own ceiling: a sanitizer build stops the process on a
// larger request instead of letting the allocator return none.
constexpr int64_t kLargestHeapRequest = int64_t{1} << 40;

}  // namespace

void* AllocZeroed(int64_t bytes) noexcept {
    if (bytes <= 0) return nullptr;
    return platform::AllocFixedZeroed(bytes);
}

int64_t BlockSize(const void* block) noexcept { return platform::FixedBlockSize(block); }

void* ResizeZeroed(void* block, int64_t bytes) noexcept {
    if (bytes < 0) {
        FreeBlock(block);
        return nullptr;
    }
    if (block == nullptr) return AllocZeroed(bytes);
    int64_t oldSize = BlockSize(block);
    void* resized = nullptr;
    if (bytes > 0) {
        resized = AllocZeroed(bytes);
        if (resized != nullptr) {
            std::memcpy(resized, block, static_cast<size_t>(oldSize < bytes ? oldSize : bytes));
        }
    }
    // freed also when the new block failed: callers write `p = ResizeZeroed(p, n)`,
    // which would otherwise leak the old block
    FreeBlock(block);
    return resized;
}

MovableBlock AllocMovable(int64_t bytes) noexcept {
    if (bytes < 0) return nullptr;
    return platform::AllocMovable(bytes);
}

MovableBlock ResizeMovable(MovableBlock block, int64_t bytes) noexcept {
    if (bytes < 0) {
        platform::FreeMovable(block);
        return nullptr;
    }
    return platform::ReAllocMovable(block, bytes);
}

int64_t MovableSize(MovableBlock block) noexcept { return platform::MovableBlockSize(block); }

void FillZero(void* address, int64_t count) noexcept { FillBytes(address, 0, count); }

void FillBytes(void* address, uint8_t byte, int64_t count) noexcept {
    if (address == nullptr || count <= 0) return;
    std::memset(address, byte, static_cast<size_t>(count));
}

void MoveBytes(void* destination, const void* source, int64_t count) noexcept {
    if (destination == nullptr || source == nullptr || count <= 0) return;
    std::memmove(destination, source, static_cast<size_t>(count));
}

// No request of 0 bytes: a caller that asks for nothing gets none, as from
// AllocZeroed, rather than a unique address it might write through.
void* TryAllocate(int64_t bytes) noexcept {
    if (bytes <= 0 || bytes > kLargestHeapRequest) return nullptr;
    return ::operator new(static_cast<size_t>(bytes), std::nothrow);
}

void FreeAllocated(void* memory) noexcept { ::operator delete(memory); }

HostRefHolder::~HostRefHolder() {
    if (objectSlot_ != nullptr && *objectSlot_ != nullptr) {
        REALUnlockObject(*objectSlot_);
        *objectSlot_ = nullptr;
    }
    objectSlot_ = nullptr;
    if (stringSlot_ != nullptr && *stringSlot_ != nullptr) {
        REALUnlockString(*stringSlot_);
        *stringSlot_ = nullptr;
    }
    stringSlot_ = nullptr;
}

}  // namespace vrx
