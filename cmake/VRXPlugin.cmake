# VRXPlugin.cmake - vrx_add_plugin, the one call that builds a plugin on the
# support library: in this tree for its own plugin, and from the installed
# VRXPluginKit package for any other.
#
#   vrx_add_plugin(<Name> SOURCES <file>...
#                  [VERSION <x.y.z>] [DESCRIPTION <text>] [PRODUCT <text>]
#                  [NO_EXPORTS_TEST] [NO_EXERCISE_TEST] [NO_CHECK_TEST]
#                  [COMPANION_CLASSES <class>...])
#
# builds the plugin library file <Name>.so (Linux) or <Name>.dll (Windows),
# with no "lib" prefix, from the sources and the support library VRX::support.
# The file exports exactly one symbol, REALPluginMain (hidden visibility, and
# a linker version script on Linux); the DLL links the C and C++ runtimes
# statically, so that it imports only Windows system DLLs, has its vector
# moves made unaligned ones, and carries a version resource: FileVersion and
# ProductVersion VERSION (default: the project's version, else 0.0.0; up to
# four numbers of at most 65535), FileDescription DESCRIPTION and
# ProductName PRODUCT (default: <Name>). A name that is not letters, digits,
# '_' and '-', a version of another form and a text with a line end are
# refused.
#
# What the host loads is the file stripped of its debug information, which
# goes to a file of its own beside it, named by a debug link in the stripped
# file. In the build tree both lie as they are installed:
#   plugins/<Name>.xojo_plugin/<Name>/Build Resources/<platform>/<file>
#   plugins/<file>.debug
# (<platform>: "Windows x86-64", "Linux x86-64", "Windows ARM64", "Linux
# ARM64"). The folder <Name>.xojo_plugin is the plain-folder form of a plugin
# package, which a host takes for development; install() puts both files at
# the same places under the prefix (component "plugins"), and VRXPackage.cmake
# zips the folder, with the files of every platform installed into it, into
# the package <Name>.xojo_plugin a user installs.
#
# CTest tests, each writing a GoogleTest-style report reports/<test>.xml in
# the top build folder:
#   <Name>.exports   the built file exports exactly REALPluginMain, runs
#                    nothing of its own when loaded and, as a DLL, imports
#                    only Windows system DLLs (check-exports)
#   <Name>.exercise  the stripped file loaded in the stand-in host,
#                    `plugin-host exercise`: a crash, a leak or a record the
#                    host cannot read fails it
#   <Name>.check     the stripped file loaded at every host version at which
#                    a rule of the host changes, `plugin-host check`: anything
#                    a host would reject or mis-read in what it registers
#                    fails it. COMPANION_CLASSES names the classes of another
#                    plugin that the declarations may name as types
#   <Name>.version   Windows: the stripped DLL's version resource as Windows
#                    reads it (GetFileVersionInfoW, VerQueryValueW)
# The Windows build runs the last three under CMAKE_CROSSCOMPILING_EMULATOR
# (wine). NO_EXPORTS_TEST, NO_EXERCISE_TEST and NO_CHECK_TEST leave out a
# test that a project runs in a form of its own.
include_guard(GLOBAL)
get_filename_component(VRX_PLUGIN_CMAKE_DIR ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)

# Installed, every helper lies beside this file; in the source tree the
# exports check is one of the scripts.
if(EXISTS ${VRX_PLUGIN_CMAKE_DIR}/check-exports)
  set(VRX_CHECK_EXPORTS ${VRX_PLUGIN_CMAKE_DIR}/check-exports)
else()
  get_filename_component(VRX_CHECK_EXPORTS ${VRX_PLUGIN_CMAKE_DIR}/../scripts/check-exports ABSOLUTE)
endif()
set(VRX_RUN_CHECK ${VRX_PLUGIN_CMAKE_DIR}/run-check)
set(VRX_PACKAGE_SCRIPT ${VRX_PLUGIN_CMAKE_DIR}/VRXPackage.cmake)

# The platform folder of the plugin package for this build.
function(vrx_plugin_platform out)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows" OR CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(system ${CMAKE_SYSTEM_NAME})
  else()
    message(FATAL_ERROR "vrx_add_plugin: no plugin package platform for the system ${CMAKE_SYSTEM_NAME}")
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    message(FATAL_ERROR "vrx_add_plugin: plugins are 64-bit; this build's pointers are ${CMAKE_SIZEOF_VOID_P} bytes")
  elseif(processor MATCHES "^(x86_64|amd64|x64)$")
    set(${out} "${system} x86-64" PARENT_SCOPE)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(${out} "${system} ARM64" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "vrx_add_plugin: no plugin package platform for the processor ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endfunction()

# Debug information and file-name macros name the files of the project as
# seen from its top folders, so that no built file holds the path of the
# tree it was built in.
function(vrx_map_file_prefixes target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # the last map that matches wins: the build folder may lie inside the source folder
    target_compile_options(${target} PRIVATE
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endfunction()

# The text of a version resource string: quotes doubled, backslashes
# escaped.
function(_vrx_rc_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A test whose command reports only by its exit status, with the report
# written by run-check.
function(_vrx_add_checked_test name)
  add_test(NAME ${name}
           COMMAND ${VRX_RUN_CHECK} reports/${name}.xml ${name} ${ARGN}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

function(vrx_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "NO_EXPORTS_TEST;NO_EXERCISE_TEST;NO_CHECK_TEST" "VERSION;DESCRIPTION;PRODUCT"
                        "SOURCES;COMPANION_CLASSES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vrx_add_plugin(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  # the name names files and folders of the package
  if(NOT name MATCHES "^[A-Za-z0-9_][A-Za-z0-9_-]*$")
    message(FATAL_ERROR "vrx_add_plugin(${name}): a plugin name is letters, digits, '_' and '-'")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vrx_add_plugin(${name}): no SOURCES given")
  endif()
  if(NOT DEFINED ARG_VERSION)
    set(ARG_VERSION "${PROJECT_VERSION}")
    if(ARG_VERSION STREQUAL "")
      set(ARG_VERSION 0.0.0)
    endif()
  endif()
  if(NOT ARG_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "vrx_add_plugin(${name}): VERSION \"${ARG_VERSION}\" is not one to four numbers")
  endif()
  string(REPLACE "." ";" numbers "${ARG_VERSION}")
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "vrx_add_plugin(${name}): VERSION \"${ARG_VERSION}\" has a number above 65535")
    endif()
  endforeach()
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  if(NOT DEFINED ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${name}")
  endif()
  if(NOT DEFINED ARG_PRODUCT)
    set(ARG_PRODUCT "${name}")
  endif()
  # one line each: a line end would end the resource statement, and the
  # expected texts are read a line each
  foreach(what DESCRIPTION PRODUCT)
    if(ARG_${what} MATCHES "[\r\n]")
      message(FATAL_ERROR "vrx_add_plugin(${name}): ${what} holds a line end")
    endif()
  endforeach()

  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE VRX::support)
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  vrx_map_file_prefixes(${name})
  if(WIN32)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    # Windows aligns the stack to 16 bytes only, where GCC keeps 32-byte
    # vectors: the plugin's own code moves them unaligned, as the library's
    # does (check-exports fails a DLL with an aligned move of one)
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-Wa,-muse-unaligned-vector-move VRX_HAVE_UNALIGNED_VECTOR_MOVES)
    if(VRX_HAVE_UNALIGNED_VECTOR_MOVES)
      target_compile_options(${name} PRIVATE -Wa,-muse-unaligned-vector-move)
    endif()
    if(NOT CMAKE_RC_COMPILER_LOADED)
      message(FATAL_ERROR "vrx_add_plugin(${name}): the build has no resource compiler; "
                          "name RC among the project's languages")
    endif()
    string(REPLACE ";" "," VRX_RC_NUMBERS "${numbers}")
    _vrx_rc_text(VRX_RC_DESCRIPTION "${ARG_DESCRIPTION}")
    _vrx_rc_text(VRX_RC_PRODUCT "${ARG_PRODUCT}")
    set(VRX_RC_VERSION "${ARG_VERSION}")
    set(VRX_RC_NAME "${name}")
    configure_file(${VRX_PLUGIN_CMAKE_DIR}/plugin_version.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${VRX_PLUGIN_CMAKE_DIR}/exports.map -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${VRX_PLUGIN_CMAKE_DIR}/exports.map)
  endif()

  # the stripped file and its debug information, laid out as installed
  vrx_plugin_platform(platform)
  set(file_name ${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(folder "plugins/${name}.xojo_plugin/${name}/Build Resources/${platform}")
  set(shipped "${CMAKE_BINARY_DIR}/${folder}/${file_name}")
  set(debug "${CMAKE_BINARY_DIR}/plugins/${file_name}.debug")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/${folder}")
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "vrx_add_plugin(${name}): no objcopy found for this toolchain")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}> ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${name}> ${shipped}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} ${shipped}
    BYPRODUCTS ${shipped} ${debug}
    COMMENT "Stripping ${file_name}, its debug information to ${file_name}.debug"
    VERBATIM)
  set_target_properties(${name} PROPERTIES VRX_PLUGIN_FILE "${shipped}" VRX_PLUGIN_DEBUG_FILE "${debug}")
  install(PROGRAMS ${shipped} DESTINATION "${folder}" COMPONENT plugins)
  install(FILES ${debug} DESTINATION plugins COMPONENT plugins)

  # tests
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/reports)
  if(NOT ARG_NO_EXPORTS_TEST)
    add_test(NAME ${name}.exports
             COMMAND ${VRX_CHECK_EXPORTS} $<TARGET_FILE:${name}> ${CMAKE_OBJDUMP} reports/${name}.exports.xml
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  if(NOT ARG_NO_EXERCISE_TEST)
    _vrx_add_checked_test(${name}.exercise
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:VRX::plugin-host> exercise ${shipped})
  endif()
  if(NOT ARG_NO_CHECK_TEST)
    set(companions)
    foreach(class IN LISTS ARG_COMPANION_CLASSES)
      if(NOT class MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "vrx_add_plugin(${name}): COMPANION_CLASSES \"${class}\" is not a class name")
      endif()
      list(APPEND companions --companion-class ${class})
    endforeach()
    _vrx_add_checked_test(${name}.check
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:VRX::plugin-host> check ${companions} ${shipped})
  endif()
  if(WIN32)
    # the reader, built once per project from its source beside this file
    if(NOT TARGET vrx_file_version)
      add_executable(vrx_file_version ${VRX_PLUGIN_CMAKE_DIR}/file_version.cpp)
      target_link_libraries(vrx_file_version PRIVATE version)
      target_link_options(vrx_file_version PRIVATE -municode -static -static-libgcc -static-libstdc++)
    endif()
    # what the resource must say, as UTF-8 lines: texts need no quoting there
    set(expected "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.expected")
    set(fixed_version "${numbers}")
    string(REPLACE ";" "." fixed_version "${fixed_version}")
    file(CONFIGURE OUTPUT ${expected} @ONLY CONTENT [[
FixedFileVersion=@fixed_version@
FileVersion=@ARG_VERSION@
ProductVersion=@ARG_VERSION@
FileDescription=@ARG_DESCRIPTION@
ProductName=@ARG_PRODUCT@
InternalName=@name@
OriginalFilename=@file_name@
]])
    _vrx_add_checked_test(${name}.version
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vrx_file_version> ${shipped} ${expected})
  endif()
endfunction()
