// host_types.h - opaque handle types and the host's lookup function.
//
// The host hands the plugin pointer-size handles for its objects, strings,
// classes and arrays. Each kind gets a distinct opaque type so that a string
// can never be passed where an object is expected. The types are never
// dereferenced by the library; only the host knows what lies behind them.
#pragma once

#include <cstdint>

namespace vrx {

struct HostObjectTag;
struct HostStringTag;
struct HostClassTag;
struct HostArrayTag;
struct HostTextTag;
struct HostVariantTag;
struct HostPictureTag;
struct HostGraphicsTag;
struct HostMemoryBlockTag;
struct HostDatabaseTag;
struct HostCursorTag;

/// A host object reference (instances, exceptions, controls, folder items...).
using HostObject = HostObjectTag*;
/// A host string reference; none stands for the empty string.
using HostString = HostStringTag*;
/// A host class reference, as "RuntimeClassOf" answers it.
using HostClass = HostClassTag*;
/// A host array reference.
using HostArray = HostArrayTag*;
/// A host Text value (the newer text type).
using HostText = HostTextTag*;
/// A host Variant value.
using HostVariant = HostVariantTag*;
/// A host Picture object.
using HostPicture = HostPictureTag*;
/// A host Graphics object.
using HostGraphics = HostGraphicsTag*;
/// A host MemoryBlock object.
using HostMemoryBlock = HostMemoryBlockTag*;
/// A host database object.
using HostDatabase = HostDatabaseTag*;
/// A host database cursor object.
using HostCursor = HostCursorTag*;

/// The host's 32-bit text-encoding code.
using HostEncoding = uint32_t;

/// A plugin function the host runs under its own exception handler
/// ("PluginCallFunctionWithExceptionHandler"); `argument` is the caller's.
using HostGuardedFn = void (*)(void* argument);

/// The host's lookup function: a zero-terminated service name in, the
/// address of the host's entry point of that name out, or nullptr when the
/// host has no such entry.
using HostResolverFn = void* (*)(const char* name);

}  // namespace vrx
