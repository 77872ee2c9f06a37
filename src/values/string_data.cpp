// string_data.cpp - rbData records, their heap forms and chains.
#include "values/string_data.h"

#include <new>

#include "core/host_services.h"
#include "core/memory.h"
#include "diagnostics/debug_log.h"
#include "text/unicode.h"
#include "values/memory_blocks.h"

namespace vrx {

// Couples the address and size of a byte run with the host lock that keeps the run valid, so the
// lock is given back when the record is destroyed, released or overwritten by a move. Constructors
// take the lock before asking the host for an address, and end by forcing the size to 0 when there
// is none. Moves hand the locks over through one field-by-field transfer, and both release forms
// share one routine that gives them back. Heap records are built in allocator memory and linked
// through their own next field, so freeing a chain runs each destructor before returning its
// block.
rbData::rbData(const void* data, uint64_t size) noexcept : data_(data), size_(size) { ApplyNullDataRule(); }

rbData::rbData(HostObject memoryBlock, uint64_t offset, uint64_t size) noexcept {
    if (memoryBlock != nullptr) {
        object_ = memoryBlock;
        REALLockObject(memoryBlock);
        if (size == 0) {
            const int64_t blockSize = MemoryBlockByteCount(AsMemoryBlock(memoryBlock));
            const uint64_t whole = blockSize > 0 ? static_cast<uint64_t>(blockSize) : 0;
            // Compared before subtracting because the values are unsigned: a block of 100 bytes
            // with offset 40 gives 60, while offset 120 gives 0 instead of wrapping to a huge
            // count.
            size = whole > offset ? whole - offset : 0;
        }
        // Without an address the size stays 0, but the lock is still held and Object() still
        // answers the block.
        if (const void* address = MemoryBlockAddress(AsMemoryBlock(memoryBlock))) {
            data_ = static_cast<const unsigned char*>(address) + offset;
            size_ = size;
        }
    }
    ApplyNullDataRule();
}

rbData::rbData(HostString string) noexcept {
    if (string != nullptr) {
        REALLockString(string);
        string_ = string;
        int64_t length = 0;
        data_ = GetCStringWithLength(string, &length);
        // "LenB" answers a signed count: a negative one is no bytes
        size_ = length > 0 ? static_cast<uint64_t>(length) : 0;
    }
    ApplyNullDataRule();
}

rbData::~rbData() { Release(); }

rbData::rbData(rbData&& other) noexcept { TakeOver(other); }

rbData& rbData::operator=(rbData&& other) noexcept {
    if (this != &other) {
        Release();
        TakeOver(other);
    }
    return *this;
}

// Overwrites the fields without giving anything back, so this record must hold nothing on entry:
// the move constructor starts from the defaults, and move assignment calls Release first.
void rbData::TakeOver(rbData& other) noexcept {
    string_ = other.string_;
    object_ = other.object_;
    record_ = other.record_;
    held_ = other.held_;
    data_ = other.data_;
    size_ = other.size_;
    next_ = other.next_;
    other.string_ = nullptr;
    other.object_ = nullptr;
    other.record_ = {};
    other.held_ = 0;
    other.data_ = nullptr;
    other.size_ = 0;
    other.next_ = nullptr;
}

void rbData::ApplyNullDataRule() noexcept {
    if (data_ == nullptr && size_ != 0) {
        if (DebugLogEnabled()) DebugMessage("data is NULL, so size fixed to zero.");
        size_ = 0;
    }
}

// Clearing the handles and the flag makes a second call harmless, which lets the destructor run
// after ReleaseKeepLink or Release.
void rbData::GiveBack() noexcept {
    if (string_ != nullptr) REALUnlockString(string_);
    if (object_ != nullptr) REALUnlockObject(object_);
    if (held_ != 0) {
        if (DebugLogEnabled()) DebugMessage("REALDisposeStringData");
        PluginDisposeStringData(&record_);
    }
    string_ = nullptr;
    object_ = nullptr;
    held_ = 0;
}

void rbData::Release() noexcept {
    GiveBack();
    size_ = 0;
    data_ = nullptr;
    next_ = nullptr;
}

void rbData::ReleaseKeepLink() noexcept { GiveBack(); }

void rbData::leak() noexcept {
    if (DebugLogEnabled()) DebugMessage("rbData::leak");
    string_ = nullptr;
    object_ = nullptr;
    held_ = 0;
}

bool rbData::IsASCII() const noexcept {
    if (size_ == 0) return true;
    // counts above the signed range cannot come from a host: test them in two halves
    const auto* bytes = static_cast<const unsigned char*>(data_);
    // A size of 2^63 + 5 is tested as 2^63 - 1 bytes and then 6.
    uint64_t left = size_;
    while (left > 0) {
        const uint64_t part = left > uint64_t{INT64_MAX} ? uint64_t{INT64_MAX} : left;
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
    if (record == nullptr) return previous;
    // With A at the head, adding B links B to A and returns A. Adding the current head again would
    // link it to itself, and a walk of the chain might never end.
    record->next_ = previous;
    head = record;
    return previous;
}

// Compares handles, so a null `object` finds the first record that holds no object, such as one
// made from a string.
rbData* FindDataByObject(rbData* first, HostObject object) noexcept {
    for (rbData* at = first; at != nullptr; at = at->Next()) {
        if (at->Object() == object) return at;
    }
    return nullptr;
}

// Matches the same string handle, not equal text.
rbData* FindDataByString(rbData* first, HostString string) noexcept {
    for (rbData* at = first; at != nullptr; at = at->Next()) {
        if (at->String() == string) return at;
    }
    return nullptr;
}

void FreeDataChain(rbData* first) noexcept {
    rbData* at = first;
    while (at != nullptr) {
        // Read before the destructor, which clears the link.
        rbData* next = at->Next();
        at->~rbData();
        FreeBlock(at);
        at = next;
    }
}

}  // namespace vrx
