# Peers the benchmarks compare against, beyond what every bench program links
# (vrx_support and Google Benchmark). Each is optional: a bench builds without
# it and simply leaves that peer out. Include after the bench targets exist.
include_guard(GLOBAL)

if(TARGET unicode_bench)
  # ICU (Debian: libicu-dev) for u_strFromUTF8 and kin
  find_package(ICU COMPONENTS uc QUIET)
  if(ICU_FOUND)
    target_link_libraries(unicode_bench PRIVATE ICU::uc)
    target_compile_definitions(unicode_bench PRIVATE VRX_BENCH_HAVE_ICU=1)
  endif()
  # utfcpp (Debian: libutfcpp-dev) is header-only; the bench finds its header itself
  find_package(utf8cpp QUIET)
  if(TARGET utf8cpp)
    target_link_libraries(unicode_bench PRIVATE utf8cpp)
  endif()
endif()
