// call.cpp - plugin-host call.
#include "plugin_host.h"

namespace plugin_host {

int RunCall(const Options&) { return Usage("call is not built yet"); }

}  // namespace plugin_host
