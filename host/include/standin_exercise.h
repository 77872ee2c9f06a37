// standin_exercise.h - a walk over everything a plugin registered, as a host
// program would meet it.
//
// For each class, extension and module the plugin registered, in order: an
// instance of every class, every property read, assigned its neutral value
// and read again, every method and shared method called with neutral
// arguments, the "Constructor" check with Handle 0 and 5, every module
// method called and the "Debugging" switch turned on and off. Each call's
// result, raised exceptions and debug lines are kept; what a member
// returned is given back to the host once it has been shown.
#pragma once

#include <string>
#include <vector>

#include "standin_host.h"

namespace standin {

/// One step of the walk.
struct ExerciseCall {
    std::string group;  ///< "class CALayerVRX", "module …", "extension of Control"
    std::string what;   ///< the member and what was done with it
    CallResult result;  ///< as the host saw it
    std::string shown;  ///< the result as a person reads it, taken before the host let go of it
};

/// Walks the registered surface of the plugin bound to `host`.
std::vector<ExerciseCall> ExerciseRegisteredSurface(Host& host);

/// A value as a person reads it: objects by their class, arrays by their
/// shape, never by their address.
std::string ShowValue(const Host& host, const Value& value);

}  // namespace standin
