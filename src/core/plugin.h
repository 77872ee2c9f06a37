// plugin.h - a plugin's binding to the host: entry, identity and host version.
//
// Every plugin built on the library has one export, REALPluginMain, which
// the host calls once with its lookup function. A plugin defines it with
// one line, naming its description:
//
//   constexpr vrx::PluginDescription kPlugin = {"MyPlugin", "MyPlugin: what it adds", &RegisterAll};
//   VRX_PLUGIN_MAIN(kPlugin)
//
// and RunPluginMain does the rest: it stores the host's lookup function,
// reads the host version, derives the interface level every record carries,
// announces it, records the plugin's identity and runs its registrations.
// The values set here are written once, on the host's loading thread, before
// anything else runs, and are read-only afterwards; they are read with
// relaxed atomics so that no reader races with that write.
#pragma once

#include <cstdint>

#include "core/host_types.h"

#ifdef _WIN32
#define VRX_PLUGIN_EXPORT __declspec(dllexport)
#else
#define VRX_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
/// A plugin's one export, defined by VRX_PLUGIN_MAIN in the plugin's own
/// sources. The host calls it once with its lookup function.
VRX_PLUGIN_EXPORT void REALPluginMain(vrx::HostResolverFn resolver);
}

namespace vrx {

/// The name and start-up thread of this plugin.
struct PluginIdentity {
    const char* name;      // "DudaDererover"; names the built modules and the debug file
    const char* banner;    // free text shown by nobody in this library
    uint64_t startThread;  // the thread that ran the registrations
};

/// What a plugin tells RunPluginMain: its name (which names the modules the
/// pipeline builds and the debug file), a banner, and the function that
/// registers its classes, modules and extensions, in the order the host is
/// to see them. The texts are constants; they are not copied.
struct PluginDescription {
    const char* name;
    const char* banner;
    void (*registrations)() noexcept;
};

/// The interface level before REALPluginMain has run: the version every static
/// record carries.
constexpr int32_t kInitialApiLevel = 15;

/// The work of REALPluginMain: stores `resolver` and reads the host's version
/// through it; a resolver of none stops there. Otherwise announces the
/// interface level ("RegisterPluginVersion", when the host has it), records
/// the plugin's identity and the calling thread, and runs its registrations.
void RunPluginMain(HostResolverFn resolver, const PluginDescription& plugin) noexcept;

/// Stores both text pointers (constants, not copied) and the calling thread's id.
void SetPluginIdentity(const char* name, const char* banner) noexcept;
/// Makes the calling thread the start-up thread and returns its id.
uint64_t RecordStartThread() noexcept;
/// The identity set by SetPluginIdentity; all fields empty before it.
const PluginIdentity& GetPluginIdentity() noexcept;
/// The plugin name of the identity, or "" before SetPluginIdentity.
const char* PluginName() noexcept;

/// The host's version as it reported it; 0.0 before REALPluginMain or when the
/// host has no "REALGetRBVersion".
double GetHostVersion() noexcept;
/// The interface level (9 to 13 once REALPluginMain has run; 15 before).
int32_t GetHostApiLevel() noexcept;
/// The level a host of `version` is told: 13 from 2013.04, 12 from 2013.03,
/// 11 from 2013.0, 10 from 2012.0, 9 below.
int32_t ApiLevelForVersion(double version) noexcept;
/// Reads the version again through the stored resolver (kept when there is no
/// resolver or no "REALGetRBVersion") and derives the level again; announces
/// nothing.
void RefreshHostVersion() noexcept;

#ifdef VRX_TEST_HOOKS
/// Test builds only: version 0.0, level 15, identity empty.
void ResetPluginStateForTesting() noexcept;
/// Test builds only: sets the version and the level derived from it, as a host
/// of that version would have, without a resolver call.
void SetHostVersionForTesting(double version) noexcept;
#endif

}  // namespace vrx

/// Defines the plugin's export REALPluginMain over `description`, a
/// vrx::PluginDescription. Write it once, at file scope, in one source file
/// of the plugin.
#define VRX_PLUGIN_MAIN(description)                                       \
    extern "C" VRX_PLUGIN_EXPORT void REALPluginMain(vrx::HostResolverFn resolver) { \
        vrx::RunPluginMain(resolver, description);                          \
    }
