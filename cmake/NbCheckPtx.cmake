# Fails when PTX holds double-precision arithmetic: the renderer is single precision on every target,
# and a stray double literal or promotion would make the GPU slower and its results differ.
#
# One pattern is exempt: the CUDA math library's single-precision sinf/cosf reduce arguments beyond
# about 1e5 radians with a 64-bit integer product and scale the result to float through one double
# multiply by 2^-64 pi/2 (0d3BF921FB54442D19). That three-instruction tail is the library's own, it
# runs only for huge arguments the renderer never passes, and it cannot be avoided while calling the
# platform's sinf/cosf. Only that exact sequence (and the register declaration it needs) is removed
# before the check; any other f64 instruction still fails the build.
cmake_policy(SET CMP0007 NEW)
file(READ ${PTX} text)
set(reduction_tail
    "[ \t]*cvt\\.rn\\.f64\\.s64[ \t]+%fd[0-9]+, %rd[0-9]+;\n[ \t]*mul(\\.rn)?\\.f64[ \t]+%fd[0-9]+, %fd[0-9]+, 0d3BF921FB54442D19;\n[ \t]*cvt\\.rn\\.f32\\.f64[ \t]+%f[0-9]+, %fd[0-9]+;\n")
string(REGEX MATCHALL "${reduction_tail}" tails "${text}")
string(REGEX REPLACE "${reduction_tail}" "" text "${text}")
if(tails)
  string(REGEX REPLACE "[ \t]*\\.reg \\.f64[ \t]+%fd<[0-9]+>;\n" "" text "${text}")
endif()
# PTX statements end in ';', which is CMake's list separator: drop it before listing the hits.
string(REPLACE ";" "" text "${text}")
string(REGEX MATCHALL "[^\n]*\\.f64[^\n]*" hits "${text}")
if(hits)
  list(LENGTH hits n)
  list(SUBLIST hits 0 5 first)
  string(REPLACE ";" "\n" first "${first}")
  file(REMOVE ${PTX})
  message(FATAL_ERROR "${PTX}: ${n} double-precision instruction(s) in device code, e.g.\n${first}")
endif()
