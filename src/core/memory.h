// memory.h - the library's own memory: zero-filled fixed blocks, movable
// blocks, byte fills and moves, and the scope-end holders.
//
// Every buffer the library makes for itself is a fixed block from AllocZeroed,
// zero-filled when made and given back with FreeBlock. FreeBlockSlot and
// HostRefHolder give back, when their scope ends, what a slot still holds:
// a block, or host object and string references. Sizes are signed 64-bit; the
// routines keep no state and run on the calling thread.
#pragma once

#include <cstdint>

#include "core/host_types.h"
#include "platform/platform.h"

namespace vrx {

// Fixed blocks --------------------------------------------------------------

/// Zero-filled fixed block of `bytes` bytes; nullptr when bytes <= 0 or no
/// memory is left. The caller owns it and gives it back with FreeBlock.
[[nodiscard]] void* AllocZeroed(int64_t bytes) noexcept;

/// A block of `bytes` bytes, or nullptr as AllocZeroed gives it, for a caller
/// that writes its start and learns only while writing how much (a
/// conversion): its content is undefined until ZeroPastPrefix, which makes
/// every byte past what was written zero, so that the block then holds what a
/// zero-filled block written over holds, without zeroing what the platform
/// knows is zero already (pages it hands out zeroed, or what no earlier user
/// of the memory wrote). Give it back with FreeBlock.
/// Inline, as are ZeroPastPrefix, NotePrefixWritten and FreeBlock: a view of
/// a short string takes one such block in a round that costs the library a
/// few nanoseconds, and a call layer more on each is a good part of them.
[[nodiscard]] inline void* AllocPrefixed(int64_t bytes) noexcept {
    return bytes > 0 ? platform::AllocFixedPrefixed(bytes) : nullptr;
}

/// For a block from AllocPrefixed of which nothing at or past `written` bytes
/// has been written: every byte from there to its end becomes zero. The block
/// is not written afterwards. nullptr does nothing.
inline void ZeroPastPrefix(void* block, int64_t written) noexcept { platform::ZeroFixedPast(block, written); }

/// For a block from AllocPrefixed given back without ZeroPastPrefix: nothing
/// at or past `written` bytes of it has been written. Call it before FreeBlock.
inline void NotePrefixWritten(void* block, int64_t written) noexcept { platform::NoteFixedWritten(block, written); }

/// Gives a block from AllocZeroed, AllocPrefixed or ResizeZeroed back;
/// nullptr does nothing.
inline void FreeBlock(void* block) noexcept { platform::FreeFixed(block); }

/// The size `block` was made with; 0 for nullptr.
[[nodiscard]] int64_t BlockSize(const void* block) noexcept;

/// A zero-filled block of `bytes` bytes holding the first bytes of `block`'s
/// content, never more than it holds; nullptr block allocates afresh. `block`
/// is given back in every case, also when no new block could be made (nullptr
/// is then returned, the old content lost). bytes <= 0 frees and gives nullptr.
/// The caller owns the result.
[[nodiscard]] void* ResizeZeroed(void* block, int64_t bytes) noexcept;

// Movable blocks ------------------------------------------------------------

using platform::MovableBlock;

/// A movable block of `bytes` bytes, 0 allowed, content undefined; nullptr
/// when bytes < 0 or no memory is left. Give it back with FreeMovable.
[[nodiscard]] MovableBlock AllocMovable(int64_t bytes) noexcept;

/// bytes < 0: frees `block` and gives nullptr. Otherwise the block at its new
/// size (GlobalReAlloc with GMEM_MOVEABLE), or nullptr with `block` unchanged
/// and still the caller's.
[[nodiscard]] MovableBlock ResizeMovable(MovableBlock block, int64_t bytes) noexcept;

/// The block's size in bytes (GlobalSize); 0 for nullptr.
[[nodiscard]] int64_t MovableSize(MovableBlock block) noexcept;
// Lock (GlobalLock; nullptr for nullptr or a block of size 0), unlock
// (GlobalUnlock) and free (GlobalFree; nullptr does nothing) add nothing to
// the platform's routines, and a MovableBlock argument finds those anyway.
using platform::FreeMovable;
using platform::LockMovable;
using platform::UnlockMovable;

// Bytes ---------------------------------------------------------------------

/// Sets `count` bytes at `address` to 0; nothing when count <= 0 or nullptr.
void FillZero(void* address, int64_t count) noexcept;
/// Sets `count` bytes at `address` to `byte`; nothing when count <= 0 or nullptr.
void FillBytes(void* address, uint8_t byte, int64_t count) noexcept;
/// Copies `count` bytes from `source` to `destination`; the ranges may
/// overlap. Nothing when count <= 0 or either address is nullptr.
void MoveBytes(void* destination, const void* source, int64_t count) noexcept;

// Ordinary heap -------------------------------------------------------------

/// `bytes` bytes from the C++ heap, content undefined, or nullptr instead of
/// a thrown failure (also when bytes <= 0). Give it back with FreeAllocated.
[[nodiscard]] void* TryAllocate(int64_t bytes) noexcept;
/// Gives a TryAllocate result back; nullptr does nothing.
void FreeAllocated(void* memory) noexcept;

// Scope-end holders ---------------------------------------------------------

/// Watches the caller's slot holding a fixed block or nothing. When the scope
/// ends, the block the slot then holds is freed and the slot cleared, also
/// when a failure passes through. To keep the block, clear the slot first.
/// The slot must outlive the holder.
template <class T>
class FreeBlockSlot {
public:
    explicit FreeBlockSlot(T*& slot) noexcept : slot_(&slot) {}
    FreeBlockSlot(const FreeBlockSlot&) = delete;
    FreeBlockSlot& operator=(const FreeBlockSlot&) = delete;
    ~FreeBlockSlot() {
        if (*slot_ == nullptr) return;
        FreeBlock(const_cast<void*>(static_cast<const void*>(*slot_)));
        *slot_ = nullptr;
    }

private:
    T** slot_;
};

/// Watches a slot holding a host object reference and a slot holding a host
/// string reference; either pointer may be nullptr. When the scope ends, the
/// object slot's reference, if any, is given back ("REALUnlockObject") and the
/// slot cleared, then the same for the string slot ("REALUnlockString"). To
/// keep a reference, clear its slot first. The slots must outlive the holder.
class HostRefHolder {
public:
    HostRefHolder(HostObject* objectSlot, HostString* stringSlot) noexcept
        : objectSlot_(objectSlot), stringSlot_(stringSlot) {}
    HostRefHolder(const HostRefHolder&) = delete;
    HostRefHolder& operator=(const HostRefHolder&) = delete;
    ~HostRefHolder();

private:
    HostObject* objectSlot_;
    HostString* stringSlot_;
};

}  // namespace vrx
