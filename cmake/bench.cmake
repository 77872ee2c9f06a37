# What the bench programs need beyond what every one of them links (the
# support library and Google Benchmark): the peers they compare against, each
# optional (a bench builds without it and simply leaves that peer out), and
# the stand-in host for those that read host strings. Include after the bench
# targets exist.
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

if(TARGET string_reader_bench)
  # rbText reads host strings: the stand-in host makes them and counts the calls
  target_link_libraries(string_reader_bench PRIVATE standin_host)
endif()

if(TARGET host_call_bench)
  # the host's strings, objects and the array of the layout self test are the stand-in host's
  target_link_libraries(host_call_bench PRIVATE standin_host)
endif()
