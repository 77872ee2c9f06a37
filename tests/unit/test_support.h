// test_support.h - puts the linked-in library back into its freshly loaded state.
#pragma once

namespace vrx::test {

/// Forgets cached host services, the host version and identity, switches the
/// debug log off and closes any debug file, and turns the allocation-failure
/// hook off, and puts the class tables back as they were before any
/// registration adapted them: as if the process had just loaded the library.
void ResetLibraryState();

}  // namespace vrx::test
