// test_support.h - puts the linked-in library back into its freshly loaded state;
// small checks the suites share.
#pragma once

#include <cstdint>

namespace vrx::test {

/// Where the first byte that is not zero lies at or past `from` and below
/// `size` in `block`, or -1.
inline int64_t FirstNonZeroFrom(const void* block, int64_t from, int64_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (int64_t i = from; i < size; ++i) {
        if (bytes[i] != 0) return i;
    }
    return -1;
}

/// Forgets cached host services, the host version and identity, switches the
/// debug log off and closes any debug file, and turns the allocation-failure
/// hook off, and puts the class tables back as they were before any
/// registration adapted them: as if the process had just loaded the library.
void ResetLibraryState();

}  // namespace vrx::test
