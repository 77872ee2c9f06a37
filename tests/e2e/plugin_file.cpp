// plugin_file.cpp - the path of the plugin file under test.
#include "plugin_file.h"

#include <cstdlib>

namespace vrx::e2e {

std::string PluginFilePath() {
    if (const char* path = std::getenv("VRX_PLUGIN"); path != nullptr && *path != '\0') return path;
    return std::string("bin/") + VRX_PLUGIN_FILE_NAME;
}

}  // namespace vrx::e2e
