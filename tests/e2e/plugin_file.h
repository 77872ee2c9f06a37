// plugin_file.h - where the e2e suite finds the built plugin library file.
#pragma once

#include <string>

namespace vrx::e2e {

/// The plugin file to load: $VRX_PLUGIN when set, else the build's plugin
/// beside the test programs (the suite runs from the build folder).
std::string PluginFilePath();

}  // namespace vrx::e2e
