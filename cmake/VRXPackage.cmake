# VRXPackage.cmake - the plugin packages a host installs, made from plugin
# files installed into one prefix.
#
#   cmake -D PREFIX=<prefix> -D OUTPUT=<folder> [-D PLUGINS=<Name>[;<Name>...]] -P VRXPackage.cmake
#
# vrx_add_plugin's install rules lay a plugin out as the plain-folder form
# of its package, <prefix>/plugins/<Name>.xojo_plugin/, holding
# <Name>/Build Resources/<platform>/<library file>, and its debug
# information beside it, <prefix>/plugins/<library file>.debug. Installing
# the Linux and the Windows build into the same prefix fills in both
# platform folders. For every such folder (or those PLUGINS names) this
# writes <folder>/<Name>.xojo_plugin, a zip file of the folder's content, and
# copies the debug files beside it: they stay outside the zip. A host takes
# the zip file, or the plain folder, from its Plugins folder.
#
# Refused, with a line naming it: a missing PREFIX or OUTPUT, an OUTPUT that
# is the prefix's plugins folder (the zip would take the plain folder's
# name), a prefix without plugin folders, a name PLUGINS gives that has none,
# a name that is no plugin name, and a folder holding anything but
# <Name>/Build Resources/<platform>/<file> or holding a debug file.
cmake_minimum_required(VERSION 3.20)

foreach(variable PREFIX OUTPUT)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "VRXPackage: give -D ${variable}=<folder>")
  endif()
endforeach()
get_filename_component(prefix "${PREFIX}" ABSOLUTE)
get_filename_component(output "${OUTPUT}" ABSOLUTE)
set(plugins_dir "${prefix}/plugins")
if(output STREQUAL plugins_dir)
  message(FATAL_ERROR "VRXPackage: OUTPUT may not be ${plugins_dir}, where the plain folders lie")
endif()

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${plugins_dir}" "${plugins_dir}/*.xojo_plugin")
set(names)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${plugins_dir}/${folder}")
    string(REGEX REPLACE "\\.xojo_plugin$" "" name "${folder}")
    list(APPEND names "${name}")
  endif()
endforeach()
if(DEFINED PLUGINS)
  foreach(name IN LISTS PLUGINS)
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "VRXPackage: no plugin folder ${plugins_dir}/${name}.xojo_plugin")
    endif()
  endforeach()
  set(names ${PLUGINS})
endif()
if(NOT names)
  message(FATAL_ERROR "VRXPackage: no plugin folder <Name>.xojo_plugin in ${plugins_dir}")
endif()

file(MAKE_DIRECTORY "${output}")
foreach(name IN LISTS names)
  set(folder "${plugins_dir}/${name}.xojo_plugin")
  # the name names the entries, and the debug files by its prefix
  if(NOT name MATCHES "^[A-Za-z0-9_][A-Za-z0-9_-]*$")
    message(FATAL_ERROR "VRXPackage: ${folder}: a plugin name is letters, digits, '_' and '-'")
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  set(platforms)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "\\.debug$")
      message(FATAL_ERROR "VRXPackage: a debug file inside the package: ${folder}/${entry}")
    endif()
    if(NOT entry MATCHES "^${name}/Build Resources/([^/]+)/[^/]+$")
      message(FATAL_ERROR "VRXPackage: ${folder}/${entry} is not <Name>/Build Resources/<platform>/<file>")
    endif()
    list(APPEND platforms "${CMAKE_MATCH_1}")
  endforeach()
  if(NOT platforms)
    message(FATAL_ERROR "VRXPackage: ${folder} holds no plugin file")
  endif()
  list(REMOVE_DUPLICATES platforms)

  set(package "${output}/${name}.xojo_plugin")
  file(REMOVE_RECURSE "${package}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${package}" --format=zip -- "${name}"
                  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "VRXPackage: writing ${package} failed")
  endif()
  file(GLOB debug_files "${plugins_dir}/${name}.*.debug")
  foreach(debug IN LISTS debug_files)
    file(COPY "${debug}" DESTINATION "${output}")
  endforeach()
  list(JOIN platforms ", " platform_list)
  list(LENGTH debug_files debug_count)
  message(STATUS "${package}: ${platform_list}; ${debug_count} debug files beside it")
endforeach()
