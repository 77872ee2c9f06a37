# libFuzzer targets: one program per fuzz/*.cpp, built only with clang and
# -DVRX_BUILD_FUZZ=ON. The support library is built once more for them with
# coverage instrumentation, so that the fuzzer steers by the library's own
# branches. Run one with e.g. `bin/unicode_fuzz -max_total_time=60 corpus/`.
option(VRX_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VRX_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VRX_BUILD_FUZZ needs clang; no fuzz targets are built with ${CMAKE_CXX_COMPILER_ID}")
  else()
    file(GLOB VRX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
    if(VRX_FUZZ_SOURCES)
      vrx_support_library(vrx_support_fuzz)
      target_compile_definitions(vrx_support_fuzz PUBLIC VRX_TEST_HOOKS)
      target_compile_options(vrx_support_fuzz PRIVATE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
      foreach(src ${VRX_FUZZ_SOURCES})
        get_filename_component(name ${src} NAME_WE)
        add_executable(${name} ${src})
        target_compile_options(${name} PRIVATE
          -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE vrx_support_fuzz)
      endforeach()
    endif()
  endif()
endif()
