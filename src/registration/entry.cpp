// entry.cpp - REALPluginMain, the library's one export, and the plugin's
// registration sequence.
//
// This file alone is linked into the plugin on top of the support library, so
// that the support library's tests can call the entry point directly.
#include "classes/class_tables.h"
#include "classes/control_extensions.h"
#include "core/host_services.h"
#include "core/plugin.h"
#include "registration/pipeline.h"

namespace {

using AnnounceLevelEntry = void (*)(int32_t level);

constexpr const char* kPluginName = "DudaDererover";
constexpr const char* kPluginBanner = "DudaDererover: Core Animation classes for Xojo";

}  // namespace

extern "C" void REALPluginMain(vrx::HostResolverFn resolver) {
    vrx::SetHostResolver(resolver);
    vrx::RefreshHostVersion();
    if (resolver == nullptr) return;

    // A host without "RegisterPluginVersion" is not called through a null
    // address; it gets no announcement and the registrations go on as usual.
    auto announce = reinterpret_cast<AnnounceLevelEntry>(vrx::LookupHostEntry("RegisterPluginVersion"));
    if (announce != nullptr) announce(vrx::GetHostApiLevel());

    vrx::PluginEntry();
}

namespace vrx {

void PluginEntry() noexcept {
    SetPluginIdentity(kPluginName, kPluginBanner);

    RegisterClassExtension(ControlExtension());
    if (GetHostVersion() >= 2021.03) RegisterClassExtension(DesktopControlExtension());

    // The classes follow here, super classes before their subclasses:
    // CATransactionVRX, CALayerVRX, CATextLayerVRX.
    RegisterClass(TransactionClass());
    RegisterClass(LayerClass());
    RegisterClass(TextLayerClass());
}

}  // namespace vrx
