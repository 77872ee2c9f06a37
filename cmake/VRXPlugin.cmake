# VRXPlugin.cmake - vrx_add_plugin, the one call that builds a plugin on the
# support library.
#
#   vrx_add_plugin(<Name> SOURCES <file>...)
#
# builds the plugin library file <Name>.so (Linux) or <Name>.dll (Windows),
# with no "lib" prefix, from the sources and the support library VRX::support.
# The file exports exactly one symbol, REALPluginMain (hidden visibility, and
# a linker version script on Linux); the DLL links the C and C++ runtimes
# statically, so that it imports only Windows system DLLs.
get_filename_component(VRX_PLUGIN_CMAKE_DIR ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)

function(vrx_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vrx_add_plugin(${name}): no SOURCES given")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE VRX::support)
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${VRX_PLUGIN_CMAKE_DIR}/exports.map -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${VRX_PLUGIN_CMAKE_DIR}/exports.map)
  endif()
endfunction()
