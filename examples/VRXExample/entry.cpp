// entry.cpp - the VRXExample plugin's export and its registrations.
//
// The support library binds the host, reads its version and announces the
// level (VRX_PLUGIN_MAIN); this file names the plugin and registers what a
// host program sees, in that order.
#include "core/plugin.h"
#include "example_classes.h"
#include "registration/pipeline.h"

namespace example {
namespace {

void RegisterExample() noexcept {
    // The one line that offers the debug log: ExampleDebugVRX.Debugging = True
    vrx::RegisterDebuggingModule("ExampleDebugVRX");
    vrx::RegisterClass(TextClass());
    vrx::RegisterClass(ArraysClass());
    vrx::RegisterClass(DatesClass());
    vrx::RegisterClass(FileClass());
    vrx::RegisterClass(BytesClass());
}

constexpr vrx::PluginDescription kExample = {
    "VRXExample", "VRXExample: how a plugin takes host values through the support library", &RegisterExample};

}  // namespace
}  // namespace example

VRX_PLUGIN_MAIN(example::kExample)
