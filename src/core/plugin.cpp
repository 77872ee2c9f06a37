// plugin.cpp - host version, interface level and plugin identity.
//
// The values here are written by REALPluginMain on the host's loading thread
// before any other call into the library and are read-only afterwards.
#include "core/plugin.h"

#include <atomic>

#include "core/host_services.h"
#include "platform/platform.h"

namespace vrx {
namespace {

std::atomic<double> gHostVersion{0.0};
std::atomic<int32_t> gHostApiLevel{kInitialApiLevel};
PluginIdentity gIdentity{nullptr, nullptr, 0};

using GetVersionEntry = double (*)();
using AnnounceLevelEntry = void (*)(int32_t level);

}  // namespace

int32_t ApiLevelForVersion(double version) noexcept {
    if (version >= 2013.04) return 13;
    if (version >= 2013.03) return 12;
    if (version >= 2013.0) return 11;
    if (version >= 2012.0) return 10;
    return 9;
}

void RefreshHostVersion() noexcept {
    if (GetHostResolver() != nullptr) {
        // called through the resolver directly: the version decides what the
        // cached wrappers do, so it is read before any of them
        auto getVersion = reinterpret_cast<GetVersionEntry>(LookupHostEntry("REALGetRBVersion"));
        if (getVersion != nullptr) gHostVersion.store(getVersion(), std::memory_order_relaxed);
    }
    gHostApiLevel.store(ApiLevelForVersion(gHostVersion.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
}

void RunPluginMain(HostResolverFn resolver, const PluginDescription& plugin) noexcept {
    SetHostResolver(resolver);
    RefreshHostVersion();
    if (resolver == nullptr) return;

    // A host without "RegisterPluginVersion" is not called through a null
    // address; it gets no announcement and the registrations go on as usual.
    auto announce = reinterpret_cast<AnnounceLevelEntry>(LookupHostEntry("RegisterPluginVersion"));
    if (announce != nullptr) announce(GetHostApiLevel());

    SetPluginIdentity(plugin.name, plugin.banner);
    if (plugin.registrations != nullptr) plugin.registrations();
}

double GetHostVersion() noexcept { return gHostVersion.load(std::memory_order_relaxed); }

int32_t GetHostApiLevel() noexcept { return gHostApiLevel.load(std::memory_order_relaxed); }

void SetPluginIdentity(const char* name, const char* banner) noexcept {
    gIdentity.name = name;
    gIdentity.banner = banner;
    gIdentity.startThread = platform::CurrentThreadId();
}

uint64_t RecordStartThread() noexcept {
    gIdentity.startThread = platform::CurrentThreadId();
    return gIdentity.startThread;
}

const PluginIdentity& GetPluginIdentity() noexcept { return gIdentity; }

const char* PluginName() noexcept { return gIdentity.name != nullptr ? gIdentity.name : ""; }

#ifdef VRX_TEST_HOOKS
void ResetPluginStateForTesting() noexcept {
    gHostVersion.store(0.0, std::memory_order_relaxed);
    gHostApiLevel.store(kInitialApiLevel, std::memory_order_relaxed);
    gIdentity = PluginIdentity{nullptr, nullptr, 0};
}

void SetHostVersionForTesting(double version) noexcept {
    gHostVersion.store(version, std::memory_order_relaxed);
    gHostApiLevel.store(ApiLevelForVersion(version), std::memory_order_relaxed);
}
#endif

}  // namespace vrx
