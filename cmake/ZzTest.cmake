include(GoogleTest)
# add_unit_test(name SOURCES a.cpp b.cpp [LIBS x y] [THREADS])
# One executable per call, linked with the core and the shared test main, registered with CTest.
# THREADS labels its tests "threads" (else "unit"): the ThreadSanitizer build runs those.
function(add_unit_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zazaradaz_core ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  zz_warnings(${name})
  # One label each: a list does not survive test discovery.
  set(label unit)
  if(ARG_THREADS)
    set(label threads)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
endfunction()
