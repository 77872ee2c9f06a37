// fake_host.h - a minimal resolver for the registration unit tests.
//
// It serves the version and registration services, records every record
// handed over (in order) and every name asked for. Registered records stay
// reachable for the life of the process, as a real host keeps them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/host_types.h"

namespace vrx::test {

struct FakeRegistration {
    std::string service;  // "PluginRegisterModule", ...
    void* record;
};

struct FakeHostState {
    double version = 2024.01;
    bool hasVersionService = true;
    std::set<std::string> missing;
    std::vector<std::string> asked;
    std::vector<FakeRegistration> registrations;
    int announcedLevel = -1;
};

/// The state behind FakeResolver; reset by ResetFakeHost.
FakeHostState& FakeHost();
/// Forgets everything the fake host saw and sets it up as a host of `version`.
void ResetFakeHost(double version = 2024.01);
/// The lookup function to hand to REALPluginMain or SetHostResolver.
void* FakeResolver(const char* name);
/// Registrations handed to `service`, in order.
std::vector<void*> RegisteredRecords(const std::string& service);

}  // namespace vrx::test
