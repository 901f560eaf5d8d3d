# Test registration shared by every tests/<folder>.
#
#   nb_add_gtest(NAME name SOURCES a.cpp ... [LIBS lib ...] [LABELS threaded ...])
#
# One executable per test file, run as one CTest test: the suites share process-wide state (the noise
# volumes, the loaded plug-in) that is expensive to build once per case. Tests labelled `threaded`
# also run in the TSan build folder.
find_package(GTest REQUIRED)

function(nb_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # In the sanitizer builds the product and test-host code keep their debug information (a report
  # points at lines there), but the test sources themselves do without: their instrumented debug
  # information doubles their compile time, which on a 2-core CI machine is what the run waits for.
  if(NB_SANITIZE)
    target_compile_options(${T_NAME} PRIVATE -g0)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  set(labels unit ${T_LABELS})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT 1500)
endfunction()

