// fuzz_support.h - what the fuzz targets share: the trap for a broken
// promise, and a library bound afresh to a new stand-in host for each input.
//
// Each target is one program; this header is included by those that need
// it and is no target of its own. The library keeps process-wide state (the
// resolver, the cached services, the host version, the debug switch, the
// allocation hook), so every input starts from the state a freshly loaded
// library has, as the unit tests do.
#pragma once

#include <cstdint>
#include <memory>

#include "classes/class_tables.h"
#include "core/host_services.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "standin_host.h"
#include "values/memory_blocks.h"
#include "values/string_reader.h"

namespace vrx_fuzz {

/// Ends the run where a promise does not hold; libFuzzer keeps the input.
inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

/// Every piece of the library's process-wide state as at load.
inline void ResetLibrary() {
    vrx::platform::FailAllocationAfterForTesting(0);
    vrx::ResetDebugLogForTesting();
    vrx::ResetHostServiceTableForTesting();
    vrx::SetHostResolver(nullptr);
    vrx::ResetPluginStateForTesting();
    vrx::RestoreClassTablesForTesting();
    vrx::ResetMemoryBlockCachesForTesting();
    vrx::FailMemoryBlockBuildForTesting(nullptr);
    vrx::ResetTextRebuildFlagForTesting();
}

/// A new stand-in host playing `options`, bound to a freshly reset library
/// as REALPluginMain binds it (resolver and version), without registering.
/// Destroying it resets the library again before the host goes.
class BoundHost {
public:
    explicit BoundHost(const standin::HostOptions& options) {
        ResetLibrary();
        host_ = std::make_unique<standin::Host>(options);
        vrx::SetHostResolver(reinterpret_cast<vrx::HostResolverFn>(standin::Host::Resolver()));
        vrx::RefreshHostVersion();
    }
    ~BoundHost() {
        ResetLibrary();
        host_.reset();
    }
    BoundHost(const BoundHost&) = delete;
    BoundHost& operator=(const BoundHost&) = delete;

    standin::Host& operator*() const { return *host_; }
    standin::Host* operator->() const { return host_.get(); }

private:
    std::unique_ptr<standin::Host> host_;
};

}  // namespace vrx_fuzz
