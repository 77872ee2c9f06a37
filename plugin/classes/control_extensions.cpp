// control_extensions.cpp - definition tables of the control extensions.
//
// Both extensions share one method table. The registration pipeline hands
// them to hosts below 2013 and from 3000 as class extensions, and to the
// others as the modules ControlDudaDereroverExtensionVRX and
// DesktopControlDudaDereroverExtensionVRX.
#include "classes/control_extensions.h"

#include <iterator>

namespace vrx {
namespace {

constexpr uint32_t kExtensionFlags = 512;
constexpr uint32_t kExtensionMethodFlags = 512;

MethodDefinition kControlExtensionMethods[] = {
    {reinterpret_cast<void*>(&ControlLayer), nullptr, "CALayerVRX as CALayerVRX",
     kExtensionMethodFlags, 0, 0, nullptr},
};

constexpr ClassExtensionDefinition Extension(const char* hostClass) noexcept {
    ClassExtensionDefinition extension{};
    extension.version = kStaticRecordVersion;
    extension.name = hostClass;
    extension.methods = kControlExtensionMethods;
    extension.methodCount = static_cast<int64_t>(std::size(kControlExtensionMethods));
    extension.flags = kExtensionFlags;
    return extension;
}

ClassExtensionDefinition kControlExtension = Extension("Control");
ClassExtensionDefinition kDesktopControlExtension = Extension("DesktopControl");

}  // namespace

ClassExtensionDefinition& ControlExtension() noexcept { return kControlExtension; }

ClassExtensionDefinition& DesktopControlExtension() noexcept { return kDesktopControlExtension; }

HostObject ControlLayer(HostObject /*control*/) noexcept { return nullptr; }

}  // namespace vrx
