// memory_probe.cpp - reading plugin memory without faulting on a bad address.
//
// The host reads records and texts at addresses the plugin gives it. A wrong
// address must become a finding, not a crash of the host, so every read goes
// through a probe that asks the operating system first: on Linux a copy with
// process_vm_readv (which fails with EFAULT instead of faulting), falling back
// to a write into a pipe where that call is not allowed; on Windows a walk of
// the pages with VirtualQuery.
#include <cstring>
#include <mutex>

#include "host_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace standin {

#ifdef _WIN32

bool TryReadMemory(const void* address, size_t size, void* out) {
    if (address == nullptr) return false;
    if (size == 0) return true;
    auto p = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = p + size;
    if (end < p) return false;
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<void*>(p), &info, sizeof info) == 0) return false;
        if (info.State != MEM_COMMIT) return false;
        const DWORD prot = info.Protect & 0xFF;
        if ((info.Protect & PAGE_GUARD) != 0 || prot == PAGE_NOACCESS || prot == PAGE_EXECUTE) return false;
        p = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    std::memcpy(out, address, size);
    return true;
}

bool TryWriteMemory(void* address, const void* data, size_t size) {
    if (address == nullptr) return false;
    auto p = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = p + size;
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<void*>(p), &info, sizeof info) == 0) return false;
        const DWORD prot = info.Protect & 0xFF;
        const bool writable = prot == PAGE_READWRITE || prot == PAGE_WRITECOPY || prot == PAGE_EXECUTE_READWRITE ||
                              prot == PAGE_EXECUTE_WRITECOPY;
        if (info.State != MEM_COMMIT || !writable || (info.Protect & PAGE_GUARD) != 0) return false;
        p = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    std::memcpy(address, data, size);
    return true;
}

#else

namespace {

// The fallback: the kernel reads the source while copying it into a pipe.
bool ReadThroughPipe(const void* address, size_t size, void* out) {
    static std::mutex mutex;
    static int fds[2] = {-1, -1};
    std::lock_guard<std::mutex> lock(mutex);
    if (fds[0] < 0 && pipe(fds) != 0) return false;
    auto* dst = static_cast<char*>(out);
    auto* src = static_cast<const char*>(address);
    while (size > 0) {
        const size_t chunk = size < 4096 ? size : 4096;
        const ssize_t w = write(fds[1], src, chunk);
        if (w <= 0) return false;
        size_t got = 0;
        while (got < static_cast<size_t>(w)) {
            const ssize_t r = read(fds[0], dst + got, static_cast<size_t>(w) - got);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        src += w;
        dst += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool TryReadMemory(const void* address, size_t size, void* out) {
    if (address == nullptr) return false;
    if (size == 0) return true;
    struct iovec local = {out, size};
    struct iovec remote = {const_cast<void*>(address), size};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && errno == EFAULT) return false;
    if (n >= 0) return false;  // partly readable
    return ReadThroughPipe(address, size, out);
}

bool TryWriteMemory(void* address, const void* data, size_t size) {
    if (address == nullptr) return false;
    struct iovec local = {const_cast<void*>(data), size};
    struct iovec remote = {address, size};
    const ssize_t n = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        // the call is not allowed here; the record was readable, so write it plainly
        std::memcpy(address, data, size);
        return true;
    }
    return false;
}

#endif

bool TryReadText(const void* address, std::string* out, std::string* why) {
    constexpr size_t kLimit = 4096;
    if (address == nullptr) {
        *why = "text is none";
        return false;
    }
    std::string text;
    auto p = static_cast<const char*>(address);
    // read in small steps so that a short text near the end of a mapping is fine
    for (size_t at = 0; at < kLimit;) {
        char chunk[64];
        size_t n = sizeof chunk;
        // never cross into the next page in one read: the next page may be unmapped
        const uintptr_t here = reinterpret_cast<uintptr_t>(p + at);
        const size_t toPage = 4096 - (here % 4096);
        if (n > toPage) n = toPage;
        if (!TryReadMemory(p + at, n, chunk)) {
            *why = "text at an address that cannot be read";
            return false;
        }
        for (size_t k = 0; k < n; ++k) {
            if (chunk[k] == '\0') {
                // the bytes must be sane text: no control characters, valid UTF-8
                std::string checked;
                for (unsigned char c : text) {
                    if (c < 0x20 || c == 0x7F) {
                        *why = "text with control characters";
                        return false;
                    }
                }
                if (!ConvertText(text, kEncodingUTF8, kEncodingUTF8, &checked) || checked != text) {
                    *why = "text that is not UTF-8";
                    return false;
                }
                *out = text;
                return true;
            }
            text.push_back(chunk[k]);
        }
        at += n;
    }
    *why = "text without a terminating zero within 4096 bytes";
    return false;
}

}  // namespace standin
