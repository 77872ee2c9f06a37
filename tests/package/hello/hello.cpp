// hello.cpp - the Hello plugin: one class, HelloVRX, with a greeting and a
// sum, and the "Debugging" switch of its own module.
#include <cstdint>
#include <cstring>

#include "core/definition_rows.h"
#include "core/host_types.h"
#include "core/plugin.h"
#include "registration/pipeline.h"
#include "text/string_builders.h"

namespace {

using vrx::HostObject;
using vrx::HostString;

constexpr char kGreeting[] = "Hello from VRXPluginKit";

// The greeting as a new host string; its reference passes to the host.
HostString HelloGreeting(HostObject /*self*/, intptr_t /*param*/) noexcept {
    return vrx::REALBuildUnicodeString(kGreeting, static_cast<int64_t>(std::strlen(kGreeting)),
                                       vrx::kEncodingUTF8);
}

int64_t HelloSum(HostObject /*self*/, int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

constexpr uint32_t kFlags = vrx::kFlagCurrentForm;

vrx::PropertyDefinition kHelloProperties[] = {
    VRX_PROPERTY_ROW("Greeting", "String", kFlags, VRX_ADDRESS(&HelloGreeting), nullptr),
};

vrx::MethodDefinition kHelloMethods[] = {
    VRX_METHOD_ROW("Sum(a As Integer, b As Integer) As Integer", kFlags, &HelloSum),
};

vrx::ClassDefinition kHelloClass = VRX_CLASS_ROW("HelloVRX", nullptr, 0, kFlags, nullptr, nullptr,
                                                 kHelloProperties, kHelloMethods, nullptr, nullptr);

void RegisterHello() noexcept {
    vrx::RegisterDebuggingModule("HelloDebugVRX");
    vrx::RegisterClass(kHelloClass);
}

constexpr vrx::PluginDescription kHello = {"Hello", "Hello: one class on VRXPluginKit", &RegisterHello};

}  // namespace

VRX_PLUGIN_MAIN(kHello)
