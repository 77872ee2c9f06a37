# libFuzzer targets: one program per fuzz/*.cpp, built only with clang and
# -DVRX_BUILD_FUZZ=ON. The support library is built once more for them with
# coverage instrumentation, so that the fuzzer steers by the library's own
# branches, and with AddressSanitizer and UndefinedBehaviorSanitizer, whose
# every report ends the run (a misaligned unit access included). The targets
# link the stand-in host too; it is built as for the other builds, without
# instrumentation: the fuzzers search the library, not the host.
#
# `cmake --build . --target vrx_fuzz` builds the targets and what they need,
# and nothing else. Run one with e.g. `bin/unicode_fuzz -max_total_time=60
# fuzz/corpus/unicode_fuzz`; scripts/fuzz runs them all, and scripts/test
# replays their committed corpora.
option(VRX_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VRX_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VRX_BUILD_FUZZ needs clang; no fuzz targets are built with ${CMAKE_CXX_COMPILER_ID}")
  else()
    file(GLOB VRX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
    if(VRX_FUZZ_SOURCES)
      set(VRX_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      vrx_support_library(vrx_support_fuzz)
      target_compile_definitions(vrx_support_fuzz PUBLIC VRX_TEST_HOOKS)
      target_compile_options(vrx_support_fuzz PRIVATE -fsanitize=fuzzer-no-link ${VRX_FUZZ_SANITIZERS})
      # the plugin's tables, which the registration target hands to the host
      file(GLOB VRX_PLUGIN_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/classes/*.cpp)
      add_library(vrx_plugin_fuzz STATIC ${VRX_PLUGIN_FUZZ_SOURCES})
      target_include_directories(vrx_plugin_fuzz PUBLIC ${CMAKE_SOURCE_DIR}/plugin)
      target_link_libraries(vrx_plugin_fuzz PUBLIC vrx_support_fuzz)
      target_compile_options(vrx_plugin_fuzz PRIVATE -fsanitize=fuzzer-no-link ${VRX_FUZZ_SANITIZERS})
      add_custom_target(vrx_fuzz)
      foreach(src ${VRX_FUZZ_SOURCES})
        get_filename_component(name ${src} NAME_WE)
        add_executable(${name} ${src})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VRX_FUZZ_SANITIZERS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE vrx_support_fuzz vrx_plugin_fuzz standin_host)
        add_dependencies(vrx_fuzz ${name})
      endforeach()
    endif()
  endif()
endif()
