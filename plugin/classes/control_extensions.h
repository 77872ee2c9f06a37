// control_extensions.h - the CALayerVRX method on the host's Control and
// DesktopControl classes.
#pragma once

#include "core/records.h"
#include "core/host_types.h"

namespace vrx {

/// The extension of "Control": one method, "CALayerVRX as CALayerVRX".
ClassExtensionDefinition& ControlExtension() noexcept;
/// The same extension on "DesktopControl" (hosts from 2021.03).
ClassExtensionDefinition& DesktopControlExtension() noexcept;

/// The extension method: the layer behind `control`; none on this platform.
HostObject ControlLayer(HostObject control) noexcept;

}  // namespace vrx
