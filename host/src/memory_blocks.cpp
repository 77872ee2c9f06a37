// memory_blocks.cpp - the host class "MemoryBlock": its members and the memory-block services.
//
// A block either owns bytes the host allocated, zero-filled and exactly as
// many as its size (so that a sanitizer catches a plugin writing past the
// end), or stands for an address it was made from, with size 0 (unknown) and
// bytes the host does not own. A new instance ("PluginNewInstance") has
// neither until a member gives it some. "Size" follows the block.
//
// Choices the host makes where the plugin interface leaves them to it:
//   - "Constructor(bytes as Integer)" with a negative size raises an
//     "OutOfBoundsException"; above kMaxBlockBytes, an "OutOfMemoryException",
//     as a host out of memory would;
//   - a member run again replaces what the block had; bytes the host owned
//     stay readable until the Host goes away, as all its memory does;
//   - none as the address makes no block ("PtrToMemoryBlock") or a block
//     without bytes ("Operator_Convert(value as Ptr)");
//   - "Size" cannot be set through the property services (they answer false).
// The switches of HostOptions (memoryBlocksUnavailable, memoryBlockShortBy,
// memoryBlockConstructorRaises) and `missingMembers` change this per run.
#include <cstring>

#include "services.h"

namespace standin {
namespace {

constexpr int64_t kMaxBlockBytes = int64_t{256} << 20;

void SyncSize(Entity* e) {
    auto size = e->props.find("Size");
    if (size != e->props.end()) size->second = Value::Integer(e->blockSize);
}

Entity* BlockEntity(Host::State& s, const char* service, void* handle) {
    Entity* e = s.Find(handle);
    if (e == nullptr || e->kind != HandleKind::Object || !e->memoryBlock) {
        s.AddFinding(Finding::Kind::BadCall, service, e == nullptr ? "given a handle the host never gave out"
                                                                  : "given " + e->Describe() + " for a MemoryBlock");
        return nullptr;
    }
    return e;
}

}  // namespace

void Host::State::SetBlockBytes(Entity* e, int64_t size) {
    // new[0] still gives an address of its own, which no byte may be read from
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(size)]());
    e->blockAddress = bytes.get();
    e->blockSize = size;
    e->blockOwned = true;
    e->blockAllocations.push_back(std::move(bytes));
    SyncSize(e);
}

void Host::State::SetBlockAddress(Entity* e, void* address) {
    e->blockAddress = address;
    e->blockSize = 0;
    e->blockOwned = false;
    SyncSize(e);
}

namespace services {

void MemoryBlockConstructor(void* instance, int64_t bytes) {
    GuardVoid(kMemoryBlockConstructorKey, [&](Host::State& s) {
        s.NoteMemberCall(kMemoryBlockConstructorKey, instance, {Value::Integer(bytes)});
        Entity* e = BlockEntity(s, kMemoryBlockConstructorKey, instance);
        if (e == nullptr) return;
        if (bytes < 0) {
            s.RaiseHostException("OutOfBoundsException", "A MemoryBlock cannot have " + std::to_string(bytes) + " bytes.");
            return;
        }
        if (s.options.memoryBlockConstructorRaises || bytes > kMaxBlockBytes) {
            s.RaiseHostException("OutOfMemoryException",
                                 "Not enough memory for a MemoryBlock of " + std::to_string(bytes) + " bytes.");
            return;
        }
        const int64_t shortBy = s.options.memoryBlockShortBy > 0 ? s.options.memoryBlockShortBy : 0;
        s.SetBlockBytes(e, bytes > shortBy ? bytes - shortBy : 0);
    });
}

void MemoryBlockFromPtr(void* instance, void* address) {
    GuardVoid(kMemoryBlockFromPtrKey, [&](Host::State& s) {
        s.NoteMemberCall(kMemoryBlockFromPtrKey, instance, {Value::Object(address)});
        if (Entity* e = BlockEntity(s, kMemoryBlockFromPtrKey, instance)) s.SetBlockAddress(e, address);
    });
}

void* MemoryBlockToPtr(void* instance) {
    return Guard<void*>(kMemoryBlockToPtrKey, nullptr, [&](Host::State& s) -> void* {
        s.NoteMemberCall(kMemoryBlockToPtrKey, instance, {});
        Entity* e = BlockEntity(s, kMemoryBlockToPtrKey, instance);
        return e != nullptr ? e->blockAddress : nullptr;
    });
}

void* memoryBlockGetPtr(void* block) {
    return Guard<void*>("memoryBlockGetPtr", nullptr, [&](Host::State& s) -> void* {
        if (block == nullptr) return nullptr;
        Entity* e = BlockEntity(s, "memoryBlockGetPtr", block);
        return e != nullptr ? e->blockAddress : nullptr;
    });
}

int64_t memoryBlockGetSize(void* block) {
    return Guard<int64_t>("memoryBlockGetSize", 0, [&](Host::State& s) -> int64_t {
        if (block == nullptr) return 0;
        Entity* e = BlockEntity(s, "memoryBlockGetSize", block);
        return e != nullptr ? e->blockSize : 0;
    });
}

void* PtrToMemoryBlock(const void* address) {
    return Guard<void*>("PtrToMemoryBlock", nullptr, [&](Host::State& s) -> void* {
        if (address == nullptr || s.options.memoryBlocksUnavailable) return nullptr;
        Entity* e = s.NewObject("MemoryBlock");
        if (e == nullptr) return nullptr;
        s.SetBlockAddress(e, const_cast<void*>(address));
        s.GivePlugin(e);
        return e->handle;
    });
}

}  // namespace services

Value Host::NewMemoryBlock(const std::string& bytes) {
    Entity* e = state_->NewObject("MemoryBlock");
    if (e == nullptr) return Value::Nil();
    state_->SetBlockBytes(e, static_cast<int64_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(e->blockAddress, bytes.data(), bytes.size());
    state_->HostRetain(e);
    return Value::Object(e->handle);
}

bool Host::InspectMemoryBlock(void* handle, MemoryBlockInfo* out) const {
    const Entity* e = state_->Find(handle);
    if (e == nullptr || e->kind != HandleKind::Object || !e->memoryBlock || out == nullptr) return false;
    MemoryBlockInfo info;
    info.address = e->blockAddress;
    info.size = e->blockSize;
    info.ownsBytes = e->blockOwned;
    if (e->blockOwned && e->blockSize > 0)
        info.bytes.assign(static_cast<const char*>(e->blockAddress), static_cast<size_t>(e->blockSize));
    *out = info;
    return true;
}

}  // namespace standin
