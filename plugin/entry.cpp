// entry.cpp - the DudaDererover plugin's export and its registrations.
//
// The support library binds the host, reads its version and announces the
// level; this file names the plugin and registers its extensions and classes
// in the order the host is to see them.
#include "classes/class_tables.h"
#include "classes/control_extensions.h"
#include "core/plugin.h"
#include "registration/pipeline.h"

namespace vrx {
namespace {

void RegisterDudaDererover() noexcept {
    RegisterClassExtension(ControlExtension());
    if (GetHostVersion() >= 2021.03) RegisterClassExtension(DesktopControlExtension());

    // super classes before their subclasses
    RegisterClass(TransactionClass());
    RegisterClass(LayerClass());
    RegisterClass(TextLayerClass());
}

constexpr PluginDescription kDudaDererover = {
    "DudaDererover", "DudaDererover: Core Animation classes for Xojo", &RegisterDudaDererover};

}  // namespace
}  // namespace vrx

VRX_PLUGIN_MAIN(vrx::kDudaDererover)
