// plugin_file.cpp - the path of the plugin file under test.
#include "plugin_file.h"

#include <cstdlib>
#include <fstream>

namespace vrx::e2e {

std::string PluginFilePath() {
    if (const char* path = std::getenv("VRX_PLUGIN"); path != nullptr && *path != '\0') return path;
    // CTest runs the suite from the build folder; run by hand from elsewhere,
    // the build's own path to the plugin still finds it (under wine too: the
    // drive of the current folder maps the build's root-relative path)
    const std::string besideTests = std::string("bin/") + VRX_PLUGIN_FILE_NAME;
    if (std::ifstream(besideTests, std::ios::binary).good()) return besideTests;
    return VRX_PLUGIN_FILE;
}

}  // namespace vrx::e2e
