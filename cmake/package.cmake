# package.cmake - the VRXPluginKit package that plugin authors build against,
# as `cmake --install` lays it under a prefix:
#
#   include/vrx/<folder>/<file>.h    the library's public headers (the list below)
#   include/standin/*.h              the stand-in host's headers
#   lib/libvrx_support.a             VRX::support
#   lib/libstandin_host.a            VRX::standin_host
#   bin/plugin-host                  VRX::plugin-host
#   lib/cmake/VRXPluginKit/          the package config, vrx_add_plugin, and
#                                    what it uses: the export map, the exports
#                                    check, the version resource and its
#                                    reader, the packaging script, the
#                                    mingw-w64 toolchain file and its wine runner
#   plugins/...                      this tree's plugin files (component "plugins")
#
# find_package(VRXPluginKit 1.0 REQUIRED) takes a package of version 1.x
# built for the system of the build that asks (a Windows package is
# unsuitable to a Linux build, and back). No installed file holds a path of
# the tree it was built in: the targets' locations are relative to the
# package, and the built files' debug information names the files as seen
# from the tree's top folders.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(VRX_KIT_VERSION 1.0.0)
set(VRX_KIT_CONFIG_DIR lib/cmake/VRXPluginKit)

# The headers a plugin's sources include, and those they include in turn,
# relative to src/; installed under include/vrx/, the consumers' include
# folder, so that a plugin writes the same includes as in this tree. Left
# out: the Unicode forms' own headers (text/unicode/), the slots of the host
# service table, the allocation-failure hook, and helpers of the library's
# own sources (chain walks, the once-only guard).
set(VRX_PUBLIC_HEADERS
  # the types of every member's signature: handles and the host's lookup function
  core/host_types.h
  # the definition records the host reads, their row macros and the instance data
  core/records.h
  core/definition_rows.h
  # REALPluginMain over a plugin's description; host version and level
  core/plugin.h
  # the host service wrappers a member calls, and the one list that declares them
  core/host_services.h
  core/host_service_list.h
  # the library's memory and the scope-end holders; the platform seam it names
  core/memory.h
  platform/platform.h
  # the debug log and its switch
  diagnostics/debug_log.h
  # new host strings, and the Unicode conversions' contract
  text/string_builders.h
  text/unicode.h
  # host exceptions raised, and thrown failures turned into them
  errors/host_exceptions.h
  errors/failure_translation.h
  # host values: arrays, dates, memory blocks, paths, string data, host strings read
  values/arrays.h
  values/dates.h
  values/memory_blocks.h
  values/paths.h
  values/string_data.h
  values/string_reader.h
  # registering classes, modules and extensions; checking a plugin's own tables
  registration/pipeline.h
  registration/validator.h)

foreach(header IN LISTS VRX_PUBLIC_HEADERS)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${header})
    message(FATAL_ERROR "package.cmake: the public header src/${header} does not exist")
  endif()
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION include/vrx/${folder} COMPONENT kit)
endforeach()

file(GLOB VRX_STANDIN_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/include/*.h)
install(FILES ${VRX_STANDIN_HEADERS} DESTINATION include/standin COMPONENT kit)

# The installed targets carry no path of this tree.
foreach(target vrx_support standin_host plugin-host)
  vrx_map_file_prefixes(${target})
endforeach()
set_target_properties(vrx_support PROPERTIES EXPORT_NAME support)
install(TARGETS vrx_support standin_host plugin-host EXPORT VRXPluginKitTargets
        ARCHIVE DESTINATION lib COMPONENT kit
        RUNTIME DESTINATION bin COMPONENT kit)
install(EXPORT VRXPluginKitTargets NAMESPACE VRX:: DESTINATION ${VRX_KIT_CONFIG_DIR}
        FILE VRXPluginKitTargets.cmake COMPONENT kit)

configure_package_config_file(cmake/VRXPluginKitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/VRXPluginKitConfig.cmake
  INSTALL_DESTINATION ${VRX_KIT_CONFIG_DIR} NO_SET_AND_CHECK_MACRO)
# the version check of CMake's own, behind one that refuses another system's package
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VRXPluginKitBasicVersion.cmake
  VERSION ${VRX_KIT_VERSION} COMPATIBILITY SameMajorVersion)
configure_file(cmake/VRXPluginKitConfigVersion.cmake.in
  ${CMAKE_BINARY_DIR}/package/VRXPluginKitConfigVersion.cmake @ONLY)

install(FILES
  ${CMAKE_BINARY_DIR}/package/VRXPluginKitConfig.cmake
  ${CMAKE_BINARY_DIR}/package/VRXPluginKitConfigVersion.cmake
  ${CMAKE_BINARY_DIR}/package/VRXPluginKitBasicVersion.cmake
  cmake/VRXPlugin.cmake
  cmake/VRXPackage.cmake
  cmake/exports.map
  cmake/plugin_version.rc.in
  cmake/file_version.cpp
  cmake/mingw-w64.cmake
  DESTINATION ${VRX_KIT_CONFIG_DIR} COMPONENT kit)
install(PROGRAMS cmake/wine-run cmake/run-check scripts/check-exports
        DESTINATION ${VRX_KIT_CONFIG_DIR} COMPONENT kit)
