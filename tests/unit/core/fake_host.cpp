// fake_host.cpp - the registration services of the unit tests' fake host.
#include "unit/core/fake_host.h"

#include <cstdint>
#include <cstring>

namespace vrx::test {
namespace {

FakeHostState gState;
// records the host was given stay reachable, as a real host keeps them
std::vector<void*>* gKeptRecords = new std::vector<void*>;

double GetVersion() { return gState.version; }
void AnnounceLevel(int32_t level) { gState.announcedLevel = level; }

// The service name is a template argument, so each service gets its own function with its own
// address although all take just the record. That is how a plain address returned by the resolver
// still knows which service was called.
template <const char* kService>
void Register(void* record) {
    // The list in gState is emptied by ResetFakeHost, while gKeptRecords is not, so a record stays
    // reachable after the reset.
    gState.registrations.push_back({kService, record});
    gKeptRecords->push_back(record);
}

// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kRegisterClass[] = "PluginRegisterClass";
constexpr char kRegisterClassExtension[] = "PluginRegisterClassExtension";
constexpr char kRegisterModule[] = "PluginRegisterModule";
constexpr char kRegisterMethod[] = "PluginRegisterMethod";
constexpr char kRegisterControl[] = "PluginRegisterControl";
constexpr char kRegisterInterface[] = "PluginRegisterInterface";
constexpr char kRegisterDBEngine[] = "PluginRegisterDBEngine";
constexpr char kRegisterDBCursor[] = "PluginRegisterDBCursor";

struct Entry {
    const char* name;
    void* address;
};
// The casts drop the signatures, so a caller has to cast each address back to the matching one.
const Entry kEntries[] = {
    {"REALGetRBVersion", reinterpret_cast<void*>(&GetVersion)},
    {"RegisterPluginVersion", reinterpret_cast<void*>(&AnnounceLevel)},
    {kRegisterClass, reinterpret_cast<void*>(&Register<kRegisterClass>)},
    {kRegisterClassExtension, reinterpret_cast<void*>(&Register<kRegisterClassExtension>)},
    {kRegisterModule, reinterpret_cast<void*>(&Register<kRegisterModule>)},
    {kRegisterMethod, reinterpret_cast<void*>(&Register<kRegisterMethod>)},
    {kRegisterControl, reinterpret_cast<void*>(&Register<kRegisterControl>)},
    {kRegisterInterface, reinterpret_cast<void*>(&Register<kRegisterInterface>)},
    {kRegisterDBEngine, reinterpret_cast<void*>(&Register<kRegisterDBEngine>)},
    {kRegisterDBCursor, reinterpret_cast<void*>(&Register<kRegisterDBCursor>)},
};

}  // namespace

FakeHostState& FakeHost() { return gState; }

// Missing names and hasVersionService return to their defaults too, so a test changes them after
// this call.
void ResetFakeHost(double version) {
    gState = FakeHostState{};
    gState.version = version;
}

void* FakeResolver(const char* name) {
    // Logged before the checks, so names answered with null appear in the log as well.
    gState.asked.emplace_back(name);
    if (gState.missing.count(name) != 0) return nullptr;
    if (!gState.hasVersionService && std::strcmp(name, "REALGetRBVersion") == 0) return nullptr;
    for (const Entry& entry : kEntries) {
        if (std::strcmp(entry.name, name) == 0) return entry.address;
    }
    return nullptr;
}

// An unknown service gives an empty list.
std::vector<void*> RegisteredRecords(const std::string& service) {
    std::vector<void*> records;
    for (const auto& registration : gState.registrations) {
        if (registration.service == service) records.push_back(registration.record);
    }
    return records;
}

}  // namespace vrx::test
