// string_data.h - rbData: a run of bytes with whatever keeps them alive.
//
// A record holds the address and byte count of the raw bytes of a host
// string (kept valid by its lock on the string), of a host memory block
// (kept valid by its lock on the block object), or of plain bytes that
// someone else owns. It never owns the bytes themselves: only its locks and
// a string-data record that some other code filled and marked held. Release
// gives those back; a record on the stack releases itself at scope end.
//
// A record gives back only the locks it took: on a host that lacks
// "REALLockString" or "REALLockObject" it takes none of that kind, and its
// release unlocks none.
//
// Heap records (NewDataFromMemoryBlock, NewDataFromString) can be linked
// into a chain, newest first, searched by the string or object they hold,
// and freed together with FreeDataChain. A record belongs to one thread at a
// time and to one chain at most: adding the head again changes nothing, and
// a record further down the chain is not added again ("Warning: Data already
// in chain!" on the debug log). A chain that a damaged link closed into a
// loop still ends every search and frees each record once.
//
// Rules the constructors keep:
//   - no data means no bytes: a size above 0 without an address is fixed to
//     0, with "data is NULL, so size fixed to zero." on the debug log;
//   - a host that answers a negative byte count gives 0 bytes;
//   - a missing host service counts as an answer of none or 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_types.h"
#include "core/records.h"

namespace vrx {

/// HostByteCount's answer for a count without an address: none, with its
/// line on the debug log.
[[nodiscard]] uint64_t NoHostBytes() noexcept;

/// The byte count the host's answers for a string's raw bytes give, by the
/// rules above: a negative "LenB" is none, and so is any count without an
/// address ("data is NULL, so size fixed to zero." on the debug log). For a
/// reader that takes them itself, with the lock it needs, as a record does.
[[nodiscard]] inline uint64_t HostByteCount(const void* data, int64_t length) noexcept {
    // "LenB" answers a signed count: a negative one is no bytes
    if (length <= 0) return 0;
    if (data == nullptr) return NoHostBytes();
    return static_cast<uint64_t>(length);
}

class rbData {
public:
    /// The empty record: no bytes, nothing held, no link.
    rbData() noexcept = default;
    /// Plain bytes that someone else owns and keeps valid.
    rbData(const void* data, uint64_t size) noexcept;
    // A host object would convert to plain bytes here: a memory block takes
    // the three-argument form.
    rbData(HostObject, uint64_t) = delete;
    /// No bytes, as the plain-bytes form with no address.
    rbData(std::nullptr_t, uint64_t size) noexcept : rbData(static_cast<const void*>(nullptr), size) {}
    /// The bytes of `memoryBlock` from `offset` on, locked ("REALLockObject");
    /// a `size` of 0 takes the rest of the block, any other is used as it
    /// stands (the caller keeps offset + size within the block). No bytes
    /// for no block, or when the host gives no address.
    rbData(HostObject memoryBlock, uint64_t offset, uint64_t size) noexcept;
    /// The raw bytes of `string` ("StringGetCString", "LenB"), locked
    /// ("REALLockString"); no bytes for no string.
    explicit rbData(HostString string) noexcept;

    /// Gives back what the record holds (Release).
    ~rbData();

    // A copy would give the same locks back twice: records move instead,
    // and the record moved from is left empty.
    rbData(const rbData&) = delete;
    rbData& operator=(const rbData&) = delete;
    rbData(rbData&& other) noexcept;
    rbData& operator=(rbData&& other) noexcept;

    /// Unlocks the string and the object where this record locked them,
    /// disposes a held string-data record ("REALDisposeStringData" on the
    /// debug log) and clears every field, the link included.
    void Release() noexcept;
    /// As Release, but data, size and link stay. The bytes must not be used
    /// once the locks are gone.
    void ReleaseKeepLink() noexcept;
    /// Forgets the string, the object and the held flag without giving them
    /// back ("rbData::leak" on the debug log): the caller has taken them over.
    void leak() noexcept;

    /// The held string, without a new lock; none when none is held.
    [[nodiscard]] HostString String() const noexcept { return string_; }
    /// The held object, without a new lock; none when none is held.
    [[nodiscard]] HostObject Object() const noexcept { return object_; }
    /// The first byte, or none.
    [[nodiscard]] const void* Data() const noexcept { return data_; }
    /// The number of bytes at Data().
    [[nodiscard]] uint64_t Size() const noexcept { return size_; }
    /// True when there are no bytes or none of them is 0x80 or above.
    [[nodiscard]] bool IsASCII() const noexcept;

    /// The string-data record, for code that has the host fill it; mark it
    /// held with HoldStringData so that Release disposes it.
    [[nodiscard]] HostStringData* StringDataRecord() noexcept { return &record_; }
    void HoldStringData() noexcept { held_ = 1; }
    [[nodiscard]] bool HoldsStringData() const noexcept { return held_ != 0; }

    /// The next record of the chain, or none.
    [[nodiscard]] rbData* Next() const noexcept { return next_; }

private:
    friend rbData* AddDataChain(rbData*& head, rbData* record) noexcept;
#ifdef VRX_TEST_HOOKS
    friend void DamageDataLinkForTesting(rbData& record, rbData* next) noexcept;
#endif

    void ApplyNullDataRule() noexcept;
    void GiveBack() noexcept;
    // this record takes `other`'s fields; `other` is left empty
    void TakeOver(rbData& other) noexcept;

    // in this order
    HostString string_ = nullptr;
    HostObject object_ = nullptr;
    HostStringData record_ = {};
    uint8_t held_ = 0;
    uint8_t stringLocked_ = 0;  // the string's lock was taken: Release gives it back
    uint8_t objectLocked_ = 0;  // the same for the object
    const void* data_ = nullptr;
    uint64_t size_ = 0;
    rbData* next_ = nullptr;
};

/// A heap record of the memory-block form, or none (with "Failed to allocate
/// rbData object." on the debug log) when no memory is left. Free it with
/// FreeDataChain.
[[nodiscard]] rbData* NewDataFromMemoryBlock(HostObject memoryBlock, uint64_t offset, uint64_t size) noexcept;
/// A heap record of the string form, or none as above.
[[nodiscard]] rbData* NewDataFromString(HostString string) noexcept;

/// Puts the heap `record` at the head of the chain at `head` ("AddDataChain"
/// and its address on the debug log) and gives back the previous head. The
/// record's link is overwritten unchecked, save that the head added again
/// changes nothing and a record already further down the chain stays where
/// it is ("Warning: Data already in chain!" on the debug log): no loop is made.
rbData* AddDataChain(rbData*& head, rbData* record) noexcept;
/// The first record from `first` on that holds `object`, or none; each
/// record of a chain closed into a loop is looked at once.
[[nodiscard]] rbData* FindDataByObject(rbData* first, HostObject object) noexcept;
/// The first record from `first` on that holds `string`, or none, as above.
[[nodiscard]] rbData* FindDataByString(rbData* first, HostString string) noexcept;
/// Releases and frees every heap record from `first` on, each once, also on
/// a chain closed into a loop; none does nothing.
void FreeDataChain(rbData* first) noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: sets the link of `record` to `next` unchecked, as a
/// damaged link would (it may close the chain into a loop).
void DamageDataLinkForTesting(rbData& record, rbData* next) noexcept;
#endif

}  // namespace vrx
