// memory_blocks.cpp - making, filling, wrapping and reading host memory blocks.
#include "values/memory_blocks.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "core/host_services.h"
#include "core/memory.h"
#include "core/once_guard.h"
#include "diagnostics/debug_log.h"
#include "errors/host_exceptions.h"

namespace vrx {
namespace {

// Makes host memory blocks by size, by address or as a copy of bytes, and reads back their
// address, size and class. NewMemoryBlockUnchecked and MemoryBlockFromPtr fill a BlockRequest and
// pass it with a step to RunConstruction, which runs the step under the host's exception handler
// and returns what the step left in the result. The steps take their constructors from
// process-wide OnceMember caches, while MemoryBlockToPtr keeps an atomic cache of its own.
// REALBuildMemoryblock builds on NewMemoryBlock, copies into the new block and turns a failure
// into a host exception.
constexpr const char* kMemoryBlockClass = "MemoryBlock";
// These declarations are the look-up keys, and the function pointer types below mirror their
// parameters. Change a declaration and its type together, or the found member is called with the
// wrong arguments.
constexpr const char* kSizedConstructor = "Constructor(bytes as Integer)";
constexpr const char* kAddressConstructor = "Operator_Convert(value as Ptr)";
constexpr const char* kAddressConverter = "Operator_Convert() As Ptr";

using SizedConstructorFn = void (*)(HostObject block, int64_t bytes);
using AddressConstructorFn = void (*)(HostObject block, void* address);
using AddressConverterFn = void* (*)(HostObject block);

// A member looked up once per process, on the instance of its first use.
struct OnceMember {
    OnceGuard guard;
    std::atomic<void*> address{nullptr};

    // The first call decides for the process: its instance and declaration drive the look-up, and
    // later calls get the stored address whatever they pass. Each OnceMember must therefore serve
    // a single declaration.
    void* Get(HostObject instance, const char* declaration) noexcept {
        guard.Run([&] { address.store(REALLoadObjectMethod(instance, declaration), std::memory_order_relaxed); });
        return address.load(std::memory_order_relaxed);
    }
};

OnceMember gSizedConstructor;
OnceMember gAddressConstructor;
// looked up again while the host has not given it
std::atomic<void*> gAddressConverter{nullptr};

#ifdef VRX_TEST_HOOKS
std::atomic<void (*)()> gFailBuild{nullptr};
#endif

// What the step run under the host's exception handler is given and gives.
struct BlockRequest {
    // A step reads one input, either the size or the address, and sets the result only once its
    // block is ready to hand over.
    int64_t size = 0;
    const void* address = nullptr;
    HostObject result = nullptr;
};

void ConstructSizedBlock(void* argument) {
    auto* request = static_cast<BlockRequest*>(argument);
    HostObject instance = PluginNewInstance(kMemoryBlockClass);
    if (instance == nullptr) return;
    auto construct = reinterpret_cast<SizedConstructorFn>(gSizedConstructor.Get(instance, kSizedConstructor));
    if (construct == nullptr) {
        // The instance already exists here, so its reference is given back before leaving with an
        // empty result.
        REALUnlockObject(instance);
        return;
    }
    construct(instance, request->size);
    // A constructor that returns normally may still have made too small a block. Asked for 16
    // bytes, a block reporting 8 is released and the result stays empty, while one reporting 16 or
    // more is handed over.
    if (memoryBlockGetSize(AsMemoryBlock(instance)) >= request->size) {
        request->result = instance;
    } else {
        REALUnlockObject(instance);
    }
}

void ConstructAddressBlock(void* argument) {
    auto* request = static_cast<BlockRequest*>(argument);
    HostObject instance = PluginNewInstance(kMemoryBlockClass);
    if (instance == nullptr) return;
    auto construct = reinterpret_cast<AddressConstructorFn>(gAddressConstructor.Get(instance, kAddressConstructor));
    if (construct == nullptr) {
        REALUnlockObject(instance);
        return;
    }
    // The host's parameter is a plain pointer, so the const is cast away for the call. No size
    // test follows, because the request carries no size for this kind of block.
    construct(instance, const_cast<void*>(request->address));
    request->result = instance;
}

// Runs `step` under the host's exception handler. An exception it hands
// back is given back and goes no further, and the result stays empty: a
// block whose making raised is not handed out, even where the host let the
// step finish.
HostMemoryBlock RunConstruction(HostGuardedFn step, BlockRequest& request) noexcept {
    HostObject caught = PluginCallFunctionWithExceptionHandler(step, &request);
    if (caught != nullptr) {
        REALUnlockObject(caught);
        if (request.result != nullptr) {
            REALUnlockObject(request.result);
            request.result = nullptr;
        }
    }
    return AsMemoryBlock(request.result);
}

void RaiseBlockNotMade(int64_t count) noexcept {
    char message[200] = {};
    // The fixed text has 53 characters and a 64-bit number at most 20, so 200 bytes hold the
    // message with its zero.
    std::snprintf(message, sizeof message, "Failed to allocate a memoryblock with %lld bytes in size.",
                  static_cast<long long>(count));
    RaiseHostExceptionText("OutOfMemoryException", message);
}

}  // namespace

HostMemoryBlock NewMemoryBlock(int64_t size) noexcept {
    if (size < 0) return nullptr;
    return NewMemoryBlockUnchecked(size);
}

HostMemoryBlock NewMemoryBlockUnchecked(int64_t size) noexcept {
    BlockRequest request;
    request.size = size;
    return RunConstruction(&ConstructSizedBlock, request);
}

HostMemoryBlock REALBuildMemoryblock(const void* bytes, int64_t count) noexcept {
    if (bytes == nullptr || count <= 0) return nullptr;
    try {
#ifdef VRX_TEST_HOOKS
        if (auto fail = gFailBuild.load(std::memory_order_relaxed)) fail();
#endif
        // The count is above 0 here, so an empty result means that the host gave no usable block,
        // not that the size was refused.
        HostMemoryBlock block = NewMemoryBlock(count);
        if (block != nullptr) {
            void* address = MemoryBlockAddress(block);
            if (address != nullptr) {
                MoveBytes(address, bytes, count);
                return block;
            }
            // A block without an address cannot be filled. It is released, and control falls
            // through to the same log line and exception as when no block was made.
            REALUnlockObject(AsObject(block));
        }
    } catch (const std::bad_alloc& failure) {
        if (DebugLogEnabled()) DebugValues("Got C++ exception in REALBuildMemoryblock: ", failure.what());
        RaiseBlockNotMade(count);
        return nullptr;
    }
    if (DebugLogEnabled()) DebugValues("Error: Failed to allocate memoryblock", count);
    RaiseBlockNotMade(count);
    return nullptr;
}

HostMemoryBlock MemoryBlockFromPtr(const void* address) noexcept {
    if (address == nullptr) return nullptr;
    BlockRequest request;
    request.address = address;
    return RunConstruction(&ConstructAddressBlock, request);
}

HostMemoryBlock MemoryBlockAtAddress(const void* address) noexcept {
    if (address == nullptr) return nullptr;
    return PtrToMemoryBlock(address);
}

void* MemoryBlockToPtr(HostMemoryBlock block) noexcept {
    if (block == nullptr) return nullptr;
    void* member = gAddressConverter.load(std::memory_order_relaxed);
    if (member == nullptr) {
        // The block only serves to reach the member on its class. The address found is then used
        // for other blocks too.
        member = REALLoadObjectMethod(AsObject(block), kAddressConverter);
        if (member == nullptr) return nullptr;
        gAddressConverter.store(member, std::memory_order_relaxed);
    }
    return reinterpret_cast<AddressConverterFn>(member)(AsObject(block));
}

void* MemoryBlockAddress(HostMemoryBlock block) noexcept {
    if (block == nullptr) return nullptr;
    return memoryBlockGetPtr(block);
}

int64_t MemoryBlockByteCount(HostMemoryBlock block) noexcept {
    if (block == nullptr) return 0;
    return memoryBlockGetSize(block);
}

int64_t MemoryBlockSizeProperty(HostMemoryBlock block) noexcept {
    if (block == nullptr) return 0;
    int64_t size = 0;
    // A failed read returns a plain 0, so nothing the call may have left in the variable reaches
    // the caller.
    if (!REALGetPropValueInteger(AsObject(block), "Size", &size)) return 0;
    return size;
}

bool IsInstanceOf(HostObject object, const char* className) noexcept {
    // no name is no class: the host's look-up would read through it
    if (object == nullptr || className == nullptr) return false;
    HostClass classRef = pluginObjectType(className);
    if (classRef == nullptr) return false;
    return RuntimeObjectIsa(object, classRef);
}

bool IsMemoryBlock(HostObject object) noexcept { return IsInstanceOf(object, kMemoryBlockClass); }

#ifdef VRX_TEST_HOOKS
void ResetMemoryBlockCachesForTesting() noexcept {
    // Guard and address are reset in separate steps. A look-up running in between could have its
    // address wiped while its guard counts as done, so call this while no other thread uses the
    // blocks.
    gSizedConstructor.guard.Reset();
    gSizedConstructor.address.store(nullptr, std::memory_order_relaxed);
    gAddressConstructor.guard.Reset();
    gAddressConstructor.address.store(nullptr, std::memory_order_relaxed);
    gAddressConverter.store(nullptr, std::memory_order_relaxed);
}

void FailMemoryBlockBuildForTesting(void (*fail)()) noexcept { gFailBuild.store(fail, std::memory_order_relaxed); }
#endif

}  // namespace vrx
