# Runs one libFuzzer program over its seed corpus for a test:
#
#   cmake -DPROGRAM=prog -DCORPUS=dir -DWORK=dir -DSECONDS=n -P run_fuzzer.cmake
#
# The program replays every seed, then fuzzes from them with a fixed seed until SECONDS have passed
# since it started. What it finds goes to WORK (emptied first) and never into the seed corpus:
# new inputs to WORK/units, a crashing input as WORK/crash-<sha1> (and the like), to be replayed
# with `PROGRAM WORK/crash-<sha1>`; an input that runs longer than two minutes counts as a finding
# (timeout-<sha1>). Any finding, or a program that does not run, fails the test.
foreach(v PROGRAM CORPUS WORK SECONDS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_fuzzer.cmake: ${v} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${CORPUS}")
  message(FATAL_ERROR "no seed corpus at ${CORPUS}")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/units")
execute_process(
  COMMAND "${PROGRAM}" "${WORK}/units" "${CORPUS}" -seed=1 -max_total_time=${SECONDS}
          -timeout=120 -artifact_prefix=${WORK}/
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(GLOB found "${WORK}/*-*")
  message(FATAL_ERROR "${PROGRAM} ended with ${rc}; its findings: ${found}")
endif()
