# Tests are Windows programs run under Wine by tools/wine-test.sh, which fails
# a test unless the program exited 0 *and* printed the pass marker (Wine may
# report 0 after a crash). Every test has a time limit.
enable_testing()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QV_WINE_LOADER wine64)
else()
  set(QV_WINE_LOADER wine)
endif()
set(QV_TEST_RUNNER "${CMAKE_SOURCE_DIR}/tools/wine-test.sh" ${QV_WINE_LOADER})

# qv_test(<name> SOURCES ... [LIBS ...] [ARGS ...] [TIMEOUT s] [SMOKE] [GTEST])
# GTEST links googletest with our main (tests/support/gtest_main.cpp).
# SMOKE adds the test to the 32-bit smoke run (label "smoke").
function(qv_test name)
  cmake_parse_arguments(A "SMOKE;GTEST" "TIMEOUT" "SOURCES;LIBS;ARGS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_GTEST)
    target_link_libraries(${name} PRIVATE qv_gtest_main)
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${QV_TEST_RUNNER} $<TARGET_FILE:${name}> ${A_ARGS})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(labels)
  if(A_SMOKE)
    list(APPEND labels smoke)
  endif()
  math(EXPR inner "${A_TIMEOUT} - 5")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}"
                       ENVIRONMENT "QV_TEST_TIMEOUT=${inner}")
endfunction()
