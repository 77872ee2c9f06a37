// string_data.cpp - rbData records, their heap forms and chains.
#include "values/string_data.h"

#include <new>

#include "core/chain.h"
#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "text/unicode.h"
#include "values/memory_blocks.h"

namespace vrx {
namespace {

// Ties a run of bytes to the host locks that keep it readable, and links such records into chains.
// The host-backed constructors lock first and then ask for address and size, noting in a flag
// whether each lock was taken. Those flags travel with a move and later decide what GiveBack
// unlocks, which Release and ReleaseKeepLink share. Searching and freeing a chain both run on
// VisitDistinct, whose callback returns true to stop at a record.
constexpr const char* kNullDataFixed = "data is NULL, so size fixed to zero.";

}  // namespace

rbData::rbData(const void* data, uint64_t size) noexcept : data_(data), size_(size) { ApplyNullDataRule(); }

rbData::rbData(HostObject memoryBlock, uint64_t offset, uint64_t size) noexcept {
    if (memoryBlock != nullptr) {
        object_ = memoryBlock;
        // The object is remembered even when no lock was taken, so FindDataByObject still finds
        // the record.
        objectLocked_ = TryLockObject(memoryBlock) ? 1 : 0;
        if (size == 0) {
            const int64_t blockSize = MemoryBlockByteCount(AsMemoryBlock(memoryBlock));
            // A negative count must become 0 before the cast, or -1 would turn into a huge
            // unsigned size.
            const uint64_t whole = blockSize > 0 ? static_cast<uint64_t>(blockSize) : 0;
            // In a 100-byte block, offset 40 leaves 60 bytes; offset 100 or more leaves 0 where
            // the unsigned subtraction would wrap.
            size = whole > offset ? whole - offset : 0;
        }
        if (const void* address = MemoryBlockAddress(AsMemoryBlock(memoryBlock))) {
            data_ = static_cast<const unsigned char*>(address) + offset;
            size_ = size;
        }
    }
    ApplyNullDataRule();
}

rbData::rbData(HostString string) noexcept {
    if (string != nullptr) {
        stringLocked_ = TryLockString(string) ? 1 : 0;
        string_ = string;
        int64_t length = 0;
        data_ = GetCStringWithLength(string, &length);
        size_ = HostByteCount(data_, length);
    }
}

uint64_t NoHostBytes() noexcept {
    if (DebugLogEnabled()) DebugMessage(kNullDataFixed);
    return 0;
}

rbData::~rbData() { Release(); }

rbData::rbData(rbData&& other) noexcept { TakeOver(other); }

rbData& rbData::operator=(rbData&& other) noexcept {
    if (this != &other) {
        // The record's own locks go back first, since TakeOver overwrites the fields without
        // releasing them.
        Release();
        TakeOver(other);
    }
    return *this;
}

// Moves the locks without taking or giving back any, so this record must hold nothing on entry.
// The link moves too, but a chain record that pointed at `other` still points there.
void rbData::TakeOver(rbData& other) noexcept {
    string_ = other.string_;
    object_ = other.object_;
    record_ = other.record_;
    held_ = other.held_;
    stringLocked_ = other.stringLocked_;
    objectLocked_ = other.objectLocked_;
    data_ = other.data_;
    size_ = other.size_;
    next_ = other.next_;
    other.string_ = nullptr;
    other.object_ = nullptr;
    other.record_ = {};
    other.held_ = 0;
    other.stringLocked_ = 0;
    other.objectLocked_ = 0;
    other.data_ = nullptr;
    other.size_ = 0;
    other.next_ = nullptr;
}

void rbData::ApplyNullDataRule() noexcept {
    if (data_ == nullptr && size_ != 0) {
        if (DebugLogEnabled()) DebugMessage(kNullDataFixed);
        size_ = 0;
    }
}

// Clearing the handles and flags makes a second call do nothing, so the destructor may follow an
// explicit Release.
void rbData::GiveBack() noexcept {
    // only the references this record took: a host without the lock took none
    if (string_ != nullptr && stringLocked_ != 0) REALUnlockString(string_);
    if (object_ != nullptr && objectLocked_ != 0) REALUnlockObject(object_);
    if (held_ != 0) {
        if (DebugLogEnabled()) DebugMessage("REALDisposeStringData");
        PluginDisposeStringData(&record_);
    }
    string_ = nullptr;
    object_ = nullptr;
    held_ = 0;
    stringLocked_ = 0;
    objectLocked_ = 0;
}

void rbData::Release() noexcept {
    GiveBack();
    size_ = 0;
    data_ = nullptr;
    next_ = nullptr;
}

void rbData::ReleaseKeepLink() noexcept { GiveBack(); }

// data_, size_ and next_ stay, so the record still shows bytes whose locks are now the caller's to
// give back.
void rbData::leak() noexcept {
    if (DebugLogEnabled()) DebugMessage("rbData::leak");
    string_ = nullptr;
    object_ = nullptr;
    held_ = 0;
    stringLocked_ = 0;
    objectLocked_ = 0;
}

bool rbData::IsASCII() const noexcept {
    if (size_ == 0) return true;
    // counts above the signed range cannot come from a host: test them in two halves
    const auto* bytes = static_cast<const unsigned char*>(data_);
    uint64_t left = size_;
    while (left > 0) {
        // The free function takes a signed count: 2^63 + 5 bytes go as one part of 2^63 - 1 and
        // one of 6.
        const uint64_t part = left > uint64_t{INT64_MAX} ? uint64_t{INT64_MAX} : left;
        // Without the qualifier the name would find this member, which takes no arguments.
        if (!vrx::IsASCII(bytes, static_cast<int64_t>(part))) return false;
        bytes += part;
        left -= part;
    }
    return true;
}

namespace {

template <class... Args>
rbData* NewData(Args... args) noexcept {
    void* memory = AllocZeroed(sizeof(rbData));
    if (memory == nullptr) {
        if (DebugLogEnabled()) DebugMessage("Failed to allocate rbData object.");
        return nullptr;
    }
    // Placement new on an allocated block: the record must end with an explicit destructor call
    // and FreeBlock, not delete.
    return new (memory) rbData(args...);
}

}  // namespace

rbData* NewDataFromMemoryBlock(HostObject memoryBlock, uint64_t offset, uint64_t size) noexcept {
    return NewData(memoryBlock, offset, size);
}

rbData* NewDataFromString(HostString string) noexcept { return NewData(string); }

rbData* AddDataChain(rbData*& head, rbData* record) noexcept {
    if (DebugLogEnabled()) DebugValues("AddDataChain", static_cast<const void*>(record));
    rbData* previous = head;
    // the head added again stays the head; a record further down would close a loop
    if (record == nullptr || record == previous) return previous;
    if (ChainContains<rbData>(previous, record)) {
        if (DebugLogEnabled()) DebugMessage("Warning: Data already in chain!");
        return previous;
    }
    record->next_ = previous;
    head = record;
    // A refused record gives the same answer as an added one, so callers cannot tell from it
    // whether the chain grew.
    return previous;
}

// A null `object` matches the first record that holds none, such as one made from a string.
rbData* FindDataByObject(rbData* first, HostObject object) noexcept {
    return VisitDistinct(first, [object](const rbData* record) { return record->Object() == object; });
}

// Compares handles, not text.
rbData* FindDataByString(rbData* first, HostString string) noexcept {
    return VisitDistinct(first, [string](const rbData* record) { return record->String() == string; });
}

void FreeDataChain(rbData* first) noexcept {
    // each distinct record once: a chain closed into a loop frees none twice
    VisitDistinct(first, [](rbData* record) {
        // The destructor gives the locks back while the record's memory still exists; FreeBlock
        // then frees that memory, so a stack record must not be in the chain.
        record->~rbData();
        FreeBlock(record);
        return false;
    });
}

#ifdef VRX_TEST_HOOKS
void DamageDataLinkForTesting(rbData& record, rbData* next) noexcept { record.next_ = next; }
#endif

}  // namespace vrx
