// plugin_file.h - where the e2e suite finds the built plugin library file.
#pragma once

#include <string>

namespace vrx::e2e {

/// The plugin file to load: $VRX_PLUGIN when set, else the build's plugin
/// (bin/ of the current folder, where CTest runs the suite, or the path the
/// build gave it).
std::string PluginFilePath();

}  // namespace vrx::e2e
