# Fuzz targets.
#
#   nb_add_fuzz_target(NAME name SOURCES a.cpp ... [LIBS lib ...] CORPUS dir)
#
# A target's sources define LLVMFuzzerTestOneInput (and may define LLVMFuzzerInitialize). In every
# build folder the target's seed corpus runs as an ordinary CTest test (`fuzz_<name>`), through a
# small driver that feeds each file of the corpus to the target once; so CI, the sanitizer builds
# included, replays every seed. With -DNB_FUZZ=ON (clang only, best together with
# -DNB_SANITIZE=address,undefined) each target is also built as a libFuzzer program,
# `<name>_fuzzer`, and the product code it links is instrumented for coverage. The target
# `nb_fuzzers` builds those programs and only what they link, and each program gets a CTest test
# `fuzzer_<name>` (label `libfuzzer`): it replays the seed corpus, then fuzzes from it with a fixed
# seed until NB_FUZZ_SECONDS have passed since it started (the replay always runs whole).
option(NB_FUZZ "Build the libFuzzer programs (clang)" OFF)
set(NB_FUZZ_SECONDS 10 CACHE STRING "Run time of each libFuzzer program's test, in seconds")

if(NB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NB_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(nb_fuzzers)
endif()

function(nb_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME}_corpus ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/corpus_main.cpp)
  target_link_libraries(${F_NAME}_corpus PRIVATE ${F_LIBS} Threads::Threads)
  add_test(NAME fuzz_${F_NAME} COMMAND ${F_NAME}_corpus ${F_CORPUS})
  set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS "unit;fuzz" TIMEOUT 1500)
  if(NB_FUZZ)
    add_executable(${F_NAME}_fuzzer ${F_SOURCES})
    target_link_libraries(${F_NAME}_fuzzer PRIVATE ${F_LIBS} Threads::Threads)
    target_link_options(${F_NAME}_fuzzer PRIVATE -fsanitize=fuzzer)
    add_dependencies(nb_fuzzers ${F_NAME}_fuzzer)
    add_test(NAME fuzzer_${F_NAME}
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${F_NAME}_fuzzer> -DCORPUS=${F_CORPUS}
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzzer_${F_NAME} -DSECONDS=${NB_FUZZ_SECONDS}
                     -P ${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer.cmake)
    set_tests_properties(fuzzer_${F_NAME} PROPERTIES LABELS libfuzzer TIMEOUT 600)
  endif()
endfunction()
