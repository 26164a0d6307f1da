# lumeo_test_folder(<name> LIBS <libs...> [PROPERTIES <ctest properties...>])
# Builds the tests of one folder into <name>_tests; sources named *_threaded_test.cpp go into
# <name>_threaded_tests, labelled "threaded" so the ThreadSanitizer pass can pick them. With
# LUMEO_THREADED_TESTS_ONLY the plain binaries stay out of the build (that pass runs none of them).
# Every test source reads GoogleTest and a few standard headers: compiled once for all binaries
# (lumeo_test_pch, made where the tests' own flags hold), they take a large share off the build on a
# two-processor machine.
# Test sources are compiled in batches of a folder (a unity build): most of a test file's cost is
# instantiating the same GoogleTest and standard templates, once per batch instead of once per file.
# A file whose helpers share a name with another file's keeps them in a namespace of its own.
set(LUMEO_TEST_UNITY_BATCH 8)
set(LUMEO_TEST_PCH <gtest/gtest.h> <vector> <string> <cstring> <thread> <atomic> <functional> <memory>)

function(lumeo_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(plain "")
  set(threaded "")
  foreach(src IN LISTS all)
    if(src MATCHES "_threaded_test\\.cpp$")
      list(APPEND threaded ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  if(plain)
    add_executable(${name}_tests ${plain})
    target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} lumeo_test_support)
    target_precompile_headers(${name}_tests REUSE_FROM lumeo_test_pch)
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMEO_TEST_UNITY_BATCH})
    if(LUMEO_THREADED_TESTS_ONLY)
      set_target_properties(${name}_tests PROPERTIES EXCLUDE_FROM_ALL TRUE)
    else()
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES LABELS "${name}" ${ARG_PROPERTIES})
    endif()
  endif()
  if(threaded)
    add_executable(${name}_threaded_tests ${threaded})
    target_link_libraries(${name}_threaded_tests PRIVATE ${ARG_LIBS} lumeo_test_support)
    target_precompile_headers(${name}_threaded_tests REUSE_FROM lumeo_test_pch)
    set_target_properties(${name}_threaded_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMEO_TEST_UNITY_BATCH})
    gtest_discover_tests(${name}_threaded_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS threaded ${ARG_PROPERTIES})
  endif()
endfunction()
