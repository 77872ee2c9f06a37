# Test suites: one CTest test per program (the Windows build runs each program
# under wine once, as a whole). Every GoogleTest program writes its report to
# reports/<name>.xml, from which scripts/test sums the results.
enable_testing()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/reports)

function(vrx_add_suite name)
  add_test(NAME ${name}
           COMMAND ${name} --gtest_output=xml:reports/${name}.xml
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# The support library again, with the test hooks (allocation failure, state
# reset) compiled in; the plugin itself never carries them.
vrx_support_library(vrx_support_testing)
target_compile_definitions(vrx_support_testing PUBLIC VRX_TEST_HOOKS)

# Unit tests link the library statically and call REALPluginMain directly.
file(GLOB_RECURSE UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
# The plugin's own sources come along, so that its tables and entry are tested
# with the hooks too.
add_executable(unit_tests ${UNIT_TEST_SOURCES} ${DUDADEREROVER_SOURCES})
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/plugin)
target_link_libraries(unit_tests PRIVATE vrx_support_testing standin_host GTest::gmock GTest::gtest_main)
vrx_add_suite(unit_tests)

# The stand-in host's own tests.
file(GLOB HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
if(HOST_TEST_SOURCES)
  add_executable(host_tests ${HOST_TEST_SOURCES})
  target_link_libraries(host_tests PRIVATE standin_host GTest::gmock GTest::gtest_main)
  vrx_add_suite(host_tests)
endif()

# plugin-host call's arguments and results, against the stand-in host alone
# (and the fake plugin of the host's tests).
file(GLOB TOOL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/*.cpp)
if(TOOL_TEST_SOURCES)
  add_executable(tool_tests ${TOOL_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tools/arguments.cpp
                            ${CMAKE_SOURCE_DIR}/tools/show.cpp ${CMAKE_SOURCE_DIR}/tools/output.cpp)
  target_include_directories(tool_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tool_tests PRIVATE standin_host vrx_json GTest::gmock GTest::gtest_main)
  vrx_add_suite(tool_tests)
endif()

# End to end: the built library file, loaded as the host loads it.
file(GLOB E2E_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cpp)
if(E2E_TEST_SOURCES)
  add_executable(e2e_tests ${E2E_TEST_SOURCES})
  target_link_libraries(e2e_tests PRIVATE standin_host vrx_json GTest::gmock GTest::gtest_main)
  target_compile_definitions(e2e_tests PRIVATE
    VRX_PLUGIN_FILE_NAME="$<TARGET_FILE_NAME:DudaDererover>"
    VRX_PLUGIN_FILE="$<TARGET_FILE:DudaDererover>"
    VRX_PLUGIN_HOST_FILE_NAME="$<TARGET_FILE_NAME:plugin-host>")
  add_dependencies(e2e_tests DudaDererover plugin-host)
  vrx_add_suite(e2e_tests)

  # The plugins `plugin-host check` is tried on: one source, one library file
  # per fault, bin/check_fixture_<fault>.so (.dll), as the table of
  # plugin_host_check_e2e_test.cpp names them. They link nothing of the
  # library: its records header is all they take.
  set(VRX_CHECK_FIXTURES clean bad_declaration unreadable unknown_type duplicate_method duplicate_property
    duplicate_class host_class_name duplicate_module older_flag_form legacy_flag no_scope module_flags_zero
    version_field announced_level accessor_unaligned accessor_outside accessor_double accessor_shared
    accessor_module data_size super_class super_after extends_missing extends_not_first extends_in_class
    extends_unknown later_extension_module later_extension_record later_type service bad_call crash_later)
  foreach(fault IN LISTS VRX_CHECK_FIXTURES)
    add_library(check_fixture_${fault} SHARED ${CMAKE_SOURCE_DIR}/tests/e2e/check_fixtures/fixture.cpp)
    target_include_directories(check_fixture_${fault} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_compile_definitions(check_fixture_${fault} PRIVATE CHECK_FAULT="${fault}")
    set_target_properties(check_fixture_${fault} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
    add_dependencies(e2e_tests check_fixture_${fault})
  endforeach()
  target_compile_definitions(e2e_tests PRIVATE VRX_LIBRARY_SUFFIX="${CMAKE_SHARED_LIBRARY_SUFFIX}")
endif()

# The plugin's exports and imports, read from the built file.
if(WIN32)
  set(VRX_OBJDUMP x86_64-w64-mingw32-objdump)
else()
  set(VRX_OBJDUMP objdump)
endif()
add_test(NAME exports
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:DudaDererover>
                 ${VRX_OBJDUMP} reports/exports.xml
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})

# The order of the library's folders: each includes only those below it; the
# plugins include the library and themselves, the library no plugin. The
# smoke plugin the package checks build is one of them.
file(GLOB VRX_EXAMPLE_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/examples/*)
add_test(NAME layers
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/src reports/layers.xml
                 ${CMAKE_SOURCE_DIR}/plugin ${VRX_EXAMPLE_DIRS} ${CMAKE_SOURCE_DIR}/tests/package/hello
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})

# The README's blocks of example code, held to the example's own files.
add_test(NAME readme_example
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-readme-example ${CMAKE_SOURCE_DIR}/README.md
                 ${CMAKE_SOURCE_DIR} reports/readme_example.xml
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
