// check.cpp - plugin-host check.
#include "plugin_host.h"

namespace plugin_host {

int RunCheck(const Options&) { return Usage("check is not built yet"); }

}  // namespace plugin_host
