// memory_blocks.h - the host's "MemoryBlock" objects: made, filled with a
// copy of bytes, wrapped around an address, and read.
//
// Every block a routine here hands back carries one reference that the
// caller gives back ("REALUnlockObject"); none is handed back when nothing
// was made. The plugin's own buffers are core/memory.h's matter.
//
// The members looked up on the host's class are kept for the process: the
// constructor "Constructor(bytes as Integer)" and "Operator_Convert(value as
// Ptr)" are looked up once, at their first use, under once-only guards that
// make concurrent first users wait, and stay as found (or not found).
// "Operator_Convert() As Ptr" is looked up again on every use while it has
// not been found; its cache is a relaxed atomic, so that threads racing at
// first use store the same value and none reads a torn one.
#pragma once

#include <cstdint>

#include "core/host_types.h"

namespace vrx {

/// A memory block seen as the host object it is, and back: the same handle.
inline HostObject AsObject(HostMemoryBlock block) noexcept { return reinterpret_cast<HostObject>(block); }
inline HostMemoryBlock AsMemoryBlock(HostObject object) noexcept {
    return reinterpret_cast<HostMemoryBlock>(object);
}

/// A new "MemoryBlock" of at least `size` bytes, or none: none at once for a
/// negative size, and when the host cannot make the block, makes one smaller
/// than asked, lacks the class or its constructor, or raises while making it
/// (the exception is caught by the host's handler and given back here).
[[nodiscard]] HostMemoryBlock NewMemoryBlock(int64_t size) noexcept;

/// NewMemoryBlock without the test for a negative size: `size` goes to the
/// host's constructor as it stands.
[[nodiscard]] HostMemoryBlock NewMemoryBlockUnchecked(int64_t size) noexcept;

/// A new block holding a copy of the `count` bytes at `bytes`. None, without
/// a word, for no bytes or a count of 0 or less. When no block can be had,
/// raises "OutOfMemoryException" with "Failed to allocate a memoryblock with
/// <count> bytes in size." and gives none.
[[nodiscard]] HostMemoryBlock REALBuildMemoryblock(const void* bytes, int64_t count) noexcept;

/// A block that stands for `address` (its size unknown to the host), made
/// with "Operator_Convert(value as Ptr)"; none for a null address, and when
/// the host cannot make it or lacks the member.
[[nodiscard]] HostMemoryBlock MemoryBlockFromPtr(const void* address) noexcept;

/// The same through the host service "PtrToMemoryBlock"; none for a null
/// address or when the host lacks the service.
[[nodiscard]] HostMemoryBlock MemoryBlockAtAddress(const void* address) noexcept;

/// The block's address through its member "Operator_Convert() As Ptr"; none
/// for no block or when the host lacks the member.
[[nodiscard]] void* MemoryBlockToPtr(HostMemoryBlock block) noexcept;

/// The block's address ("memoryBlockGetPtr"); none for no block.
[[nodiscard]] void* MemoryBlockAddress(HostMemoryBlock block) noexcept;

/// The block's size in bytes ("memoryBlockGetSize"); 0 for no block.
[[nodiscard]] int64_t MemoryBlockByteCount(HostMemoryBlock block) noexcept;

/// The block's property "Size"; 0 for no block or when it cannot be read.
[[nodiscard]] int64_t MemoryBlockSizeProperty(HostMemoryBlock block) noexcept;

/// Whether `object` is an instance of the host class `className` or of a
/// subclass of it; false for no object, for no class name (the host is not
/// asked) and when the host knows no class by that name.
[[nodiscard]] bool IsInstanceOf(HostObject object, const char* className) noexcept;

/// IsInstanceOf(object, "MemoryBlock").
[[nodiscard]] bool IsMemoryBlock(HostObject object) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: forgets the three looked-up members and re-arms their
/// guards, as a fresh process would.
void ResetMemoryBlockCachesForTesting() noexcept;
/// Test builds only: REALBuildMemoryblock calls `fail` (none: nothing) inside
/// its handler for allocation failures, before it asks for the block, so
/// that a test can throw std::bad_alloc there.
void FailMemoryBlockBuildForTesting(void (*fail)()) noexcept;
#endif

}  // namespace vrx
