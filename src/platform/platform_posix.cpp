// platform_posix.cpp - POSIX stand-ins for the platform routines (Linux build).
//
// The Linux build exists for a fast edit-test loop, sanitizers and fuzzers, so
// these routines imitate what the Windows calls give, not more:
//   - debugger output goes to standard error, one line per call in a single
//     write, ended by a newline. The newline is the stand-in's own: a
//     debugger takes each message as one, while standard error is a stream,
//     where lines without an end would run together for the person reading
//     them and for the test capture that splits them. 16-bit text is written
//     as UTF-8;
//   - fixed blocks come from the C heap behind a size header and are
//     zero-filled; a movable block is a small handle record that owns its
//     storage;
//   - prefixed blocks of 4 KiB or more (AllocFixedPrefixed) come from a few
//     kept regions that FreeFixed parks instead of freeing: the pages the
//     system hands out zeroed cost a fault each when first written (on the
//     machines this runs on several times the time to write the page), so a
//     region's pages are used again, and the region knows from which byte on
//     it is still zero, so that only what an earlier user wrote is zeroed;
//   - prefixed blocks of up to 256 bytes are made 256 bytes large, and each
//     thread keeps the last one it gave back for its next such request, and
//     the last region of up to 64 KiB, before the few shared slots;
//   - wide paths are converted to UTF-8 (an unpaired surrogate names no file
//     here: ENOENT), and a path with the long-path prefix is taken as Windows
//     takes it (the absolute path behind the prefix; a relative one behind it
//     names no file);
//   - CreateFileWide: the access bits pick reading, writing or both, the five
//     dispositions map onto open's creation flags (an unknown one fails with
//     EINVAL), and the share mode, security attributes, flags and template
//     are taken and not used;
//   - the C library's invalid-parameter handler is imitated where the library
//     could reach it: a stream mode other than r, w or a followed by at most
//     one '+' and at most one of 'b' and 't', and a setvbuf size outside 2 to
//     INT_MAX, end the process, as the Windows C library's handler does,
//     after a line on standard error that names the call and the argument.
//     The stand-in refuses nothing of its own there, so that a caller that
//     passes such an argument fails its Linux tests as it would fail on
//     Windows. (For a letter the Windows C library takes and the stand-in
//     does not imitate, such as 'c', 'n' or 'D', and for a repeated letter,
//     which Windows C libraries read differently, it ends the process too:
//     no caller of this library passes them.) 't' opens as 'b' does, POSIX
//     streams having no text mode;
//   - glibc takes setvbuf's full buffering but ignores the size when it is
//     handed no buffer, and allocates its own (the file system's block
//     size); the stream is fully buffered all the same.
#include "platform/platform.h"

#include "platform/allocation_hook.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vrx::platform {
namespace {

// Requests above this are refused: no machine this runs on has that much, and
// a sanitizer build would stop the process on such a request instead of
// letting the allocator return none.
constexpr int64_t kLargestBlock = int64_t{1} << 40;

// Keeps the payload of a fixed block 16-byte aligned, as GlobalAlloc's is.
struct alignas(16) FixedHeader {
    int64_t size;
    int64_t kind;  // kHeapBlock, kSmallBlock, or kRegionBlock with a RegionHeader before this one
};
static_assert(sizeof(FixedHeader) == 16, "fixed block header keeps 16-byte alignment");

constexpr int64_t kHeapBlock = 0;
constexpr int64_t kRegionBlock = 1;
constexpr int64_t kSmallBlock = 2;  // a prefixed block of kSmallCapacity bytes, kept per thread

// A kept region: `capacity` payload bytes, of which every byte at or past
// `dirty` is zero whoever holds it. While a block is handed out, `zeroFrom`
// is what `dirty` was when it was handed out, and `dirty` assumes its holder
// wrote all of it until the holder says how much it wrote.
struct alignas(16) RegionHeader {
    int64_t capacity;
    int64_t dirty;
    int64_t zeroFrom;
};
static_assert(sizeof(RegionHeader) == 32, "region header keeps 16-byte alignment");

// Prefixed blocks from this size on come from the kept regions; smaller ones
// from the heap, their rest zeroed by hand, which costs less than keeping them.
constexpr int64_t kRegionsFrom = 4096;
// Regions up to this capacity are parked when given back, in one of these
// few slots; others, and those that find every slot taken, are freed.
constexpr int64_t kLargestParked = int64_t{32} << 20;
constexpr int kParkSlots = 8;
// A parked region's payload address, or none, and its capacity as a hint: a
// thread looking for a region reads only the hint, never the header of a
// region it has not taken, which another thread may take and free meanwhile.
struct ParkSlot {
    std::atomic<void*> region{nullptr};
    std::atomic<int64_t> capacity{0};
};
ParkSlot gParked[kParkSlots];

// Prefixed blocks up to this size are made this size, and the last one a
// thread gave back is kept for its next request: a short conversion (a
// string of a few dozen bytes) then costs no trip through the C heap, whose
// own per-thread caches the host's allocations between two such requests
// keep stirring.
constexpr int64_t kSmallCapacity = 256;

using detail::AllocationFailsNow;

FixedHeader* HeaderOf(const void* block) noexcept {
    return reinterpret_cast<FixedHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(FixedHeader));
}

RegionHeader* RegionOf(const void* block) noexcept {
    return reinterpret_cast<RegionHeader*>(HeaderOf(block)) - 1;
}

#if defined(__SANITIZE_ADDRESS__)
// A parked region, and the part of a handed-out one past its block, are off
// limits: a use after FreeFixed, or past the block's size, is reported as if
// the block had been freed or had ended there.
void Poison(const char* at, int64_t count) noexcept {
    if (count > 0) __asan_poison_memory_region(at, static_cast<size_t>(count));
}
void Unpoison(const char* at, int64_t count) noexcept {
    if (count > 0) __asan_unpoison_memory_region(at, static_cast<size_t>(count));
}
#else
void Poison(const char*, int64_t) noexcept {}
void Unpoison(const char*, int64_t) noexcept {}
#endif

// Capacities go in steps of an eighth of their power of two, so that blocks
// of about the same size find each other's regions.
int64_t CapacityFor(int64_t bytes) noexcept {
    int64_t step = 512;
    while (step * 16 < bytes) step *= 2;
    return (bytes + step - 1) / step * step;
}

bool Fits(int64_t capacity, int64_t bytes) noexcept { return capacity >= bytes && capacity <= 2 * bytes; }

void GiveBackRegion(void* block) noexcept;

// What a thread keeps for its own next requests: the last small block it
// gave back, header and all off limits while kept (a use after FreeFixed, or
// a second FreeFixed, which reads the header, is reported), and the last
// region of up to kLargestThreadKept bytes, its payload off limits; both
// freed when the thread ends.
constexpr int64_t kLargestThreadKept = int64_t{64} << 10;
struct ThreadKept {
    void* small = nullptr;
    void* region = nullptr;
    ThreadKept() = default;
    ThreadKept(const ThreadKept&) = delete;
    ThreadKept& operator=(const ThreadKept&) = delete;
    ~ThreadKept() {
        if (small != nullptr) {
            Unpoison(static_cast<char*>(small) - sizeof(FixedHeader), sizeof(FixedHeader) + kSmallCapacity);
            std::free(HeaderOf(small));
            small = nullptr;
        }
        if (region != nullptr) {
            Unpoison(static_cast<char*>(region), RegionOf(region)->capacity);
            std::free(RegionOf(region));
            region = nullptr;
        }
    }
};
thread_local ThreadKept tKept;

// A small block of `bytes` made from `block`'s memory of kSmallCapacity bytes.
void* AsSmallBlock(void* block, int64_t bytes) noexcept {
    FixedHeader* header = HeaderOf(block);
    header->size = bytes;
    header->kind = kSmallBlock;
    // past the block's size it is off limits, as any block ends at its size
    Poison(static_cast<char*>(block) + bytes, kSmallCapacity - bytes);
    return block;
}

// A fresh small block, from the heap: out of the way of the kept one's path.
__attribute__((noinline)) void* NewSmallBlock(int64_t bytes) noexcept {
    void* raw = std::malloc(sizeof(FixedHeader) + static_cast<size_t>(kSmallCapacity));
    if (raw == nullptr) return nullptr;
    return AsSmallBlock(static_cast<FixedHeader*>(raw) + 1, bytes);
}

// A prefixed block of `bytes` (1 to kSmallCapacity): the thread's kept one,
// or a fresh one of kSmallCapacity bytes.
void* SmallBlock(int64_t bytes) noexcept {
    void* block = tKept.small;
    if (block == nullptr) return NewSmallBlock(bytes);
    tKept.small = nullptr;
    Unpoison(static_cast<char*>(block) - sizeof(FixedHeader), sizeof(FixedHeader) + kSmallCapacity);
    return AsSmallBlock(block, bytes);
}

// Keeps a small block for the thread's next request, or frees it when the
// thread keeps one already.
void GiveBackSmall(void* block) noexcept {
    if (tKept.small == nullptr) {
        Poison(static_cast<char*>(block) - sizeof(FixedHeader), sizeof(FixedHeader) + kSmallCapacity);
        tKept.small = block;
        return;
    }
    Unpoison(static_cast<char*>(block), kSmallCapacity);
    std::free(HeaderOf(block));
}

// The payload of the smallest parked region that holds `bytes` and not more
// than twice them, taken out of its slot; none when no region fits.
char* TakeParked(int64_t bytes) noexcept {
    int best = -1;
    void* bestRegion = nullptr;
    int64_t bestCapacity = 0;
    for (int slot = 0; slot < kParkSlots; ++slot) {
        void* region = gParked[slot].region.load(std::memory_order_acquire);
        const int64_t capacity = gParked[slot].capacity.load(std::memory_order_relaxed);
        if (region == nullptr || !Fits(capacity, bytes)) continue;
        if (bestRegion == nullptr || capacity < bestCapacity) {
            best = slot;
            bestRegion = region;
            bestCapacity = capacity;
        }
    }
    if (bestRegion == nullptr) return nullptr;
    // another thread may have taken it since, or parked another in its slot
    if (!gParked[best].region.compare_exchange_strong(bestRegion, nullptr, std::memory_order_acq_rel)) return nullptr;
    // the region is this thread's now: its own header says whether the hint was right
    if (!Fits(RegionOf(bestRegion)->capacity, bytes)) {
        GiveBackRegion(bestRegion);
        return nullptr;
    }
    return static_cast<char*>(bestRegion);
}

// A prefixed block of `bytes` (kRegionsFrom or more) in a kept region.
void* RegionBlock(int64_t bytes) noexcept {
    char* payload = nullptr;
    if (tKept.region != nullptr && Fits(RegionOf(tKept.region)->capacity, bytes)) {
        payload = static_cast<char*>(tKept.region);
        tKept.region = nullptr;
    } else {
        payload = TakeParked(bytes);
    }
    RegionHeader* region;
    if (payload != nullptr) {
        region = RegionOf(payload);
    } else {
        const int64_t capacity = CapacityFor(bytes);
        // zeroed by the system: a fresh region is zero throughout
        void* raw = std::calloc(1, sizeof(RegionHeader) + sizeof(FixedHeader) + static_cast<size_t>(capacity));
        if (raw == nullptr) return nullptr;
        region = static_cast<RegionHeader*>(raw);
        region->capacity = capacity;
        region->dirty = 0;
        payload = reinterpret_cast<char*>(region + 1) + sizeof(FixedHeader);
        Poison(payload, capacity);
    }
    FixedHeader* header = HeaderOf(payload);
    header->size = bytes;
    header->kind = kRegionBlock;
    region->zeroFrom = region->dirty;
    region->dirty = region->dirty > bytes ? region->dirty : bytes;
    Unpoison(payload, bytes);
    return payload;
}

// Parks the region of `block`, or frees it when it is too large to keep or
// every slot is taken.
void GiveBackRegion(void* block) noexcept {
    RegionHeader* region = RegionOf(block);
    // read while the region is still this thread's: once parked, another may take it
    const int64_t capacity = region->capacity;
    Poison(static_cast<char*>(block), capacity);
    if (capacity <= kLargestThreadKept && tKept.region == nullptr) {
        tKept.region = block;
        return;
    }
    if (capacity <= kLargestParked) {
        for (int slot = 0; slot < kParkSlots; ++slot) {
            void* empty = nullptr;
            if (gParked[slot].region.compare_exchange_strong(empty, block, std::memory_order_acq_rel)) {
                gParked[slot].capacity.store(capacity, std::memory_order_relaxed);
                return;
            }
        }
    }
    Unpoison(static_cast<char*>(block), capacity);
    std::free(region);
}

}  // namespace

// Movable blocks: the handle is this record, which stays put while the storage
// behind it may move on a resize, as an HGLOBAL does.
struct MovableBlockTag {
    void* storage;  // nullptr while the size is 0
    int64_t size;
};

namespace {

// Writes all of `text` to fd 2 in one write when it can; retries only what a
// signal or a full pipe left unwritten.
void WriteAllToStandardError(const char* text, size_t length) noexcept {
    while (length > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a failed diagnostic
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// A heap copy of the UTF-8 form of `path`, or nullptr with errno set: ENOENT
// when it holds an unpaired surrogate (no file can bear that name here),
// ENOMEM when memory is short.
char* Utf8PathFromUtf16(const char16_t* path) noexcept {
    size_t units = 0;
    for (; path[units] != 0; ++units) {
        char16_t unit = path[units];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (path[units + 1] < 0xDC00 || path[units + 1] > 0xDFFF) {
                errno = ENOENT;
                return nullptr;
            }
            ++units;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            errno = ENOENT;
            return nullptr;
        }
    }
    // a UTF-16 unit never needs more than three UTF-8 bytes
    size_t capacity = units * 3 + 1;
    char* utf8 = static_cast<char*>(std::malloc(capacity));
    if (utf8 == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    Utf8FromUtf16(path, utf8, capacity);
    return utf8;
}

// The path to hand to open or fopen for the Windows path `path`, as a heap
// copy, or nullptr with errno set. Rules:
//   - none names no file (ENOENT);
//   - a path beginning with the long-path prefix \\?\ is taken literally,
//     as Windows takes it: what follows the prefix must be absolute ("/..."),
//     else it names no file (ENOENT), since no relative path is completed
//     behind the prefix;
//   - every other path is used as it stands, relative ones included.
char* PosixPathOf(const char16_t* path) noexcept {
    if (path == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    if (path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') {
        path += 4;
        if (path[0] != u'/') {
            errno = ENOENT;
            return nullptr;
        }
    }
    return Utf8PathFromUtf16(path);
}

// What the Windows C library's invalid-parameter handler does: the process
// ends. The line names the call and what it was handed. This is the Linux
// build's only abort: it stands for the C library's own, which the library
// never reaches on purpose.
[[noreturn]] void InvalidParameter(const char* call, const char* what) noexcept {
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "invalid parameter: %s: %s (the Windows C library's handler ends the process)\n",
                                     call, what);
    if (length > 0) WriteAllToStandardError(line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
    std::abort();
}

// The fopen mode of the non-empty UTF-16 `mode` (into `out`, 4 bytes), as
// _wfopen_s reads it: r, w or a, then '+' and one of 'b' and 't', each at
// most once. Any other ends the process, as on Windows.
void NarrowMode(const char16_t* mode, char* out) noexcept {
    bool plus = false;
    bool kind = false;
    bool taken = mode[0] == u'r' || mode[0] == u'w' || mode[0] == u'a';
    for (size_t i = 1; taken && mode[i] != 0; ++i) {
        bool& seen = mode[i] == u'+' ? plus : kind;
        taken = (mode[i] == u'+' || mode[i] == u'b' || mode[i] == u't') && !seen;
        seen = true;
    }
    if (!taken) {
        char shown[32] = {};
        Utf8FromUtf16(mode, shown, sizeof shown);
        char what[48];
        std::snprintf(what, sizeof what, "mode \"%s\"", shown);
        InvalidParameter("_wfopen_s", what);
    }
    size_t used = 0;
    out[used++] = static_cast<char>(mode[0]);
    if (plus) out[used++] = '+';
    if (kind) out[used++] = 'b';
    out[used] = 0;
}

int DescriptorOf(FileHandle file) noexcept {
    return static_cast<int>(reinterpret_cast<intptr_t>(file));
}

}  // namespace

void DebuggerOutput(const char* text) noexcept {
    if (text == nullptr) return;
    size_t length = std::strlen(text);
    char local[4096 + 1];
    char* line = length + 1 <= sizeof(local) ? local : static_cast<char*>(std::malloc(length + 1));
    if (line == nullptr) {
        // no memory for the joined line: two writes are better than none
        WriteAllToStandardError(text, length);
        WriteAllToStandardError("\n", 1);
        return;
    }
    std::memcpy(line, text, length);
    line[length] = '\n';
    WriteAllToStandardError(line, length + 1);
    if (line != local) std::free(line);
}

void DebuggerOutputWide(const char16_t* text) noexcept {
    if (text == nullptr) return;
    size_t units = 0;
    while (text[units] != 0) ++units;
    char local[4096] = {};
    size_t capacity = units * 3 + 1;
    char* utf8 = capacity <= sizeof(local) ? local : static_cast<char*>(std::malloc(capacity));
    if (utf8 == nullptr) return;
    Utf8FromUtf16(text, utf8, capacity);
    DebuggerOutput(utf8);
    if (utf8 != local) std::free(utf8);
}

void* AllocFixedZeroed(int64_t bytes) noexcept {
    if (bytes <= 0 || bytes > kLargestBlock || AllocationFailsNow()) return nullptr;
    void* raw = std::calloc(1, sizeof(FixedHeader) + static_cast<size_t>(bytes));
    if (raw == nullptr) return nullptr;
    auto* header = static_cast<FixedHeader*>(raw);
    header->size = bytes;
    header->kind = kHeapBlock;
    return header + 1;
}

namespace {

// A heap block of `bytes`, its content undefined.
void* HeapBlock(int64_t bytes) noexcept {
    void* raw = std::malloc(sizeof(FixedHeader) + static_cast<size_t>(bytes));
    if (raw == nullptr) return nullptr;
    auto* header = static_cast<FixedHeader*>(raw);
    header->size = bytes;
    header->kind = kHeapBlock;
    return header + 1;
}

}  // namespace

void* AllocFixed(int64_t bytes) noexcept {
    if (bytes <= 0 || bytes > kLargestBlock || AllocationFailsNow()) return nullptr;
    return HeapBlock(bytes);
}

namespace {

__attribute__((noinline)) void* LargerPrefixedBlock(int64_t bytes) noexcept {
    if (bytes <= 0 || bytes > kLargestBlock || AllocationFailsNow()) return nullptr;
    if (bytes < kRegionsFrom) return HeapBlock(bytes);
    return RegionBlock(bytes);
}

}  // namespace

void* AllocFixedPrefixed(int64_t bytes) noexcept {
    // a small block's path first and alone, with nothing to save on the way
    if (bytes <= 0 || bytes > kSmallCapacity) return LargerPrefixedBlock(bytes);
    if (AllocationFailsNow()) return nullptr;
    return SmallBlock(bytes);
}

namespace {

// Zeroes `count` bytes at `at` with a few overlapping stores when they are
// no more than 64, the tail of a short conversion's block, for which the call
// into memset costs more than the stores.
void ZeroBytes(char* at, int64_t count) noexcept {
    static constexpr char kZeros[16] = {};
    if (count > 64) {
        std::memset(at, 0, static_cast<size_t>(count));
    } else if (count >= 16) {
        for (int64_t done = 0; done + 16 < count; done += 16) std::memcpy(at + done, kZeros, 16);
        std::memcpy(at + count - 16, kZeros, 16);
    } else if (count >= 8) {
        std::memcpy(at, kZeros, 8);
        std::memcpy(at + count - 8, kZeros, 8);
    } else if (count >= 4) {
        std::memcpy(at, kZeros, 4);
        std::memcpy(at + count - 4, kZeros, 4);
    } else {
        for (int64_t done = 0; done < count; ++done) at[done] = 0;
    }
}

}  // namespace

void ZeroFixedPast(void* block, int64_t written) noexcept {
    if (block == nullptr) return;
    FixedHeader* header = HeaderOf(block);
    const int64_t size = header->size;
    if (written < 0) written = 0;
    if (written > size) written = size;
    int64_t end = size;
    if (header->kind == kRegionBlock) {
        RegionHeader* region = RegionOf(block);
        // from zeroFrom on it is zero already; past the block it may not be
        end = region->zeroFrom < size ? region->zeroFrom : size;
        region->dirty = region->zeroFrom > size ? region->zeroFrom : written;
    }
    if (written < end) ZeroBytes(static_cast<char*>(block) + written, end - written);
}

void NoteFixedWritten(void* block, int64_t written) noexcept {
    if (block == nullptr || HeaderOf(block)->kind != kRegionBlock) return;
    RegionHeader* region = RegionOf(block);
    const int64_t size = HeaderOf(block)->size;
    if (written > size) written = size;
    region->dirty = region->zeroFrom > written ? region->zeroFrom : written;
}

int64_t FixedBlockSize(const void* block) noexcept {
    return block == nullptr ? 0 : HeaderOf(block)->size;
}

void FreeFixed(void* block) noexcept {
    if (block == nullptr) return;
    const int64_t kind = HeaderOf(block)->kind;
    if (kind == kRegionBlock) {
        GiveBackRegion(block);
    } else if (kind == kSmallBlock) {
        GiveBackSmall(block);
    } else {
        std::free(HeaderOf(block));
    }
}

MovableBlock AllocMovable(int64_t bytes) noexcept {
    if (bytes < 0 || bytes > kLargestBlock || AllocationFailsNow()) return nullptr;
    auto* block = static_cast<MovableBlock>(std::malloc(sizeof(MovableBlockTag)));
    if (block == nullptr) return nullptr;
    block->storage = nullptr;
    block->size = bytes;
    if (bytes > 0) {
        block->storage = std::malloc(static_cast<size_t>(bytes));
        if (block->storage == nullptr) {
            std::free(block);
            return nullptr;
        }
    }
    return block;
}

MovableBlock ReAllocMovable(MovableBlock block, int64_t bytes) noexcept {
    if (block == nullptr || bytes < 0 || bytes > kLargestBlock || AllocationFailsNow()) {
        return nullptr;
    }
    if (bytes == 0) {
        std::free(block->storage);
        block->storage = nullptr;
    } else {
        void* storage = std::realloc(block->storage, static_cast<size_t>(bytes));
        if (storage == nullptr) return nullptr;  // the old storage stays valid
        block->storage = storage;
    }
    block->size = bytes;
    return block;
}

int64_t MovableBlockSize(MovableBlock block) noexcept {
    return block == nullptr ? 0 : block->size;
}

// A block of size 0 has no storage to lock, as a discarded HGLOBAL has none.
void* LockMovable(MovableBlock block) noexcept {
    return block == nullptr ? nullptr : block->storage;
}

void UnlockMovable(MovableBlock) noexcept {}

void FreeMovable(MovableBlock block) noexcept {
    if (block == nullptr) return;
    std::free(block->storage);
    std::free(block);
}

FileHandle CreateFileWide(const char16_t* path, uint32_t desiredAccess, uint32_t /*shareMode*/,
                          void* /*securityAttributes*/, uint32_t creationDisposition,
                          uint32_t /*flagsAndAttributes*/, FileHandle /*templateFile*/) noexcept {
    const bool reading = (desiredAccess & kGenericRead) != 0;
    const bool writing = (desiredAccess & kGenericWrite) != 0;
    int flags = reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (creationDisposition) {
        case kCreateNew: flags |= O_CREAT | O_EXCL; break;
        case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case kOpenExisting: break;
        case kOpenAlways: flags |= O_CREAT; break;
        case kTruncateExisting:
            // Windows asks for write access to cut a file
            if (!writing) {
                errno = EINVAL;
                return InvalidFileHandle();
            }
            flags |= O_TRUNC;
            break;
        default: errno = EINVAL; return InvalidFileHandle();
    }
    char* native = PosixPathOf(path);
    if (native == nullptr) return InvalidFileHandle();
    int fd = ::open(native, flags | O_CLOEXEC, 0666);
    int error = errno;
    std::free(native);
    errno = error;
    if (fd < 0) return InvalidFileHandle();
    return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd));
}

bool CloseFileHandle(FileHandle file) noexcept {
    if (file == InvalidFileHandle()) return false;
    return ::close(DescriptorOf(file)) == 0;
}

WideOpenResult OpenWideFile(const char16_t* path, const char16_t* mode) noexcept {
    // answered before the call, as the Windows form answers them
    if (path == nullptr || path[0] == 0 || mode == nullptr || mode[0] == 0) {
        errno = EINVAL;
        return {nullptr, EINVAL, EINVAL};
    }
    char narrowMode[4];
    NarrowMode(mode, narrowMode);
    char* native = PosixPathOf(path);
    if (native == nullptr) {
        int error = errno;
        return {nullptr, error, error};
    }
    std::FILE* stream = std::fopen(native, narrowMode);
    int error = errno;
    std::free(native);
    errno = error;
    return {stream, stream == nullptr ? error : 0, error};
}

bool SetFullBuffering(std::FILE* stream, size_t size) noexcept {
    if (stream == nullptr) return false;
    if (size < static_cast<size_t>(kSmallestStreamBuffer) || size > static_cast<size_t>(kLargestStreamBuffer)) {
        char what[48];
        std::snprintf(what, sizeof what, "size %zu", size);
        InvalidParameter("setvbuf", what);
    }
    return std::setvbuf(stream, nullptr, _IOFBF, size) == 0;
}

// The debug file's candidate places include world-writable folders (/tmp,
// /var/tmp) where anyone may plant the name first. Rules, in order:
//   - a symbolic link is never followed (O_NOFOLLOW);
//   - a FIFO or device does not block the open (O_NONBLOCK, cleared after);
//   - the opened object must be a regular file with one link, owned by us;
//     a hard link planted to one of our own files would otherwise be cut;
//   - "w" empties the file only after these checks (ftruncate, not O_TRUNC);
//   - a new file is made with owner-only access;
//   - the folder the path names is opened first, itself not through a link
//     (O_DIRECTORY | O_NOFOLLOW), and the file in it (openat), so that a
//     link planted for the folder cannot lead the file elsewhere.
std::FILE* OpenRegularFileStream(const char* path, const char* mode) noexcept {
    if (path == nullptr || mode == nullptr) return nullptr;
    bool truncate = false;
    int access = O_WRONLY;
    switch (mode[0]) {
        case 'w': truncate = true; break;
        case 'a': access |= O_APPEND; break;
        default: return nullptr;
    }
    for (const char* c = mode + 1; *c != 0; ++c) {
        if (*c == '+') {
            access = (access & ~O_WRONLY) | O_RDWR;
        } else if (*c != 'b') {
            return nullptr;
        }
    }
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (*name == 0) return nullptr;
    int folder;
    if (slash == nullptr) {
        folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // the folder's own path, "/" for a file at the root
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        char* folderPath = static_cast<char*>(std::malloc(length + 1));
        if (folderPath == nullptr) return nullptr;
        std::memcpy(folderPath, path, length);
        folderPath[length] = 0;
        folder = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::free(folderPath);
    }
    if (folder < 0) return nullptr;
    int fd = ::openat(folder, name, access | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    ::close(folder);
    if (fd < 0) return nullptr;
    struct stat info {};
    bool acceptable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                      info.st_uid == ::geteuid();
    if (acceptable) {
        int flags = ::fcntl(fd, F_GETFL);
        acceptable = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    if (acceptable && truncate) acceptable = ::ftruncate(fd, 0) == 0;
    if (!acceptable) {
        ::close(fd);
        return nullptr;
    }
    // fdopen never truncates; the mode only has to agree with the access
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) ::close(fd);
    return stream;
}

uint64_t CurrentThreadId() noexcept {
#ifdef __linux__
    return static_cast<uint64_t>(::syscall(SYS_gettid));
#else
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pthread_self()));
#endif
}



}  // namespace vrx::platform
