// test_support.cpp - resets every piece of the library's process-wide state.
#include "unit/test_support.h"

#include "classes/class_tables.h"
#include "core/host_services.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "values/arrays.h"
#include "values/dates.h"
#include "values/memory_blocks.h"
#include "values/string_reader.h"

namespace vrx::test {

void ResetLibraryState() {
    platform::FailAllocationAfterForTesting(0);
    ResetDebugLogForTesting();
    ResetHostServiceTableForTesting();
    SetHostResolver(nullptr);
    ResetPluginStateForTesting();
    RestoreClassTablesForTesting();
    ResetMemoryBlockCachesForTesting();
    FailMemoryBlockBuildForTesting(nullptr);
    ResetTextRebuildFlagForTesting();
    ResetArrayLayoutForTesting();
    // the cached zone belonged to the host of the test before; that host is gone
    (void)ResetZeroOffsetTimeZoneForTesting();
}

}  // namespace vrx::test
