// fuzz_support.h - what the fuzz targets share: the trap for a broken
// promise, and a library bound afresh to a new stand-in host for each input.
//
// Each target is one program; this header is included by those that need
// it and is no target of its own. The library keeps process-wide state (the
// resolver, the cached services, the host version, the debug switch, the
// allocation hook, the array layout flags, the looked-up host members, the
// zone of offset 0), so every input starts from the state a freshly loaded
// library has, as the unit tests do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "classes/class_tables.h"
#include "core/host_services.h"
#include "core/plugin.h"
#include "diagnostics/debug_log.h"
#include "platform/platform.h"
#include "standin_host.h"
#include "values/arrays.h"
#include "values/dates.h"
#include "values/memory_blocks.h"
#include "values/string_reader.h"

namespace vrx_fuzz {

/// Ends the run where a promise does not hold; libFuzzer keeps the input.
inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// --- known faults ------------------------------------------------------------
// A guard marked KNOWN-FAULT GUARD keeps a target away from the one shape of
// input that meets a fault being mended elsewhere, so that the target can go
// on finding others; it goes when the mend is in. Built with
// -DVRX_FUZZ_KNOWN_FAULTS, the targets lift every guard, so that the inputs
// kept for those faults (and a search) show whether a mend holds.
#ifdef VRX_FUZZ_KNOWN_FAULTS
inline constexpr bool kKnownFaultGuards = false;
#else
inline constexpr bool kKnownFaultGuards = true;
#endif

// --- reading a failing input ------------------------------------------------
// With VRX_FUZZ_TRACE set in the environment, a target run on an input tells
// on standard error what the host plays, and at the end what the host's
// ledger and findings say (a search discards standard error).

/// Whether VRX_FUZZ_TRACE is set.
inline bool Tracing() {
    static const bool on = std::getenv("VRX_FUZZ_TRACE") != nullptr;
    return on;
}

/// What `o` plays, when tracing: the version, the array and memory-block
/// switches, the creation refused, and everything the host lacks.
inline void TraceHost(const standin::HostOptions& o) {
    if (!Tracing()) return;
    std::fprintf(stderr, "host %.4f, array layout %d, upper bound off by %lld, creation %lld refused%s\n", o.version,
                 static_cast<int>(o.arrayLayout), static_cast<long long>(o.uboundOffBy),
                 static_cast<long long>(o.failCreationAt), o.noExceptionClasses ? ", no exception classes" : "");
    std::fprintf(stderr, "memory blocks: unavailable %d, short by %lld, constructor raises %d; LenB negative %d\n",
                 o.memoryBlocksUnavailable ? 1 : 0, static_cast<long long>(o.memoryBlockShortBy),
                 o.memoryBlockConstructorRaises ? 1 : 0, o.lenBNegative ? 1 : 0);
    for (const auto* names : {&o.missingServices, &o.missingClasses, &o.missingMembers}) {
        for (const std::string& name : *names) std::fprintf(stderr, "  lacks %s\n", name.c_str());
    }
}

/// The host's ledger and findings, when tracing.
inline void TraceEnd(const standin::Host& host) {
    if (!Tracing()) return;
    std::fprintf(stderr, "%s", host.Ledger().Describe().c_str());
    for (const standin::Finding& finding : host.Findings()) std::fprintf(stderr, "%s\n", finding.ToString().c_str());
}

/// Sets each string-data switch of the host, in turn, to what `pick` gives.
template <class Pick>
void PlayStringDataSwitches(standin::HostOptions& options, Pick pick) {
    options.stringDataUnterminated = pick();
    options.stringDataOppositeOrder = pick();
    options.stringDataLeadingMark = pick();
    options.stringDataNoAddress = pick();
    options.stringDataFails = pick();
    options.stringDataMisaligned = pick();
}

/// Every piece of the library's process-wide state as at load. A zone still
/// in the zero-offset cache is dropped: its host is gone, or GiveBackCaches
/// has had the chance to give it back.
inline void ResetLibrary() {
    (void)vrx::ResetZeroOffsetTimeZoneForTesting();
    vrx::ResetArrayLayoutForTesting();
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
        GiveBackCaches();
        ResetLibrary();
        host_.reset();
    }
    BoundHost(const BoundHost&) = delete;
    BoundHost& operator=(const BoundHost&) = delete;

    /// Gives back the reference the library's caches keep of this host's
    /// objects for the life of a process (the zone of offset 0), so that a
    /// ledger read afterwards shows only what the input's own steps hold.
    void GiveBackCaches() {
        if (vrx::HostObject zone = vrx::ResetZeroOffsetTimeZoneForTesting()) vrx::REALUnlockObject(zone);
    }

    standin::Host& operator*() const { return *host_; }
    standin::Host* operator->() const { return host_.get(); }

private:
    std::unique_ptr<standin::Host> host_;
};

}  // namespace vrx_fuzz
