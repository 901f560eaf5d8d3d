# Fails when PTX holds double-precision arithmetic: the renderer is single precision on every target,
# and a stray double literal or promotion would make the GPU slower and its results differ.
file(READ ${PTX} text)
string(REGEX MATCHALL "[^\n]*\\.f64[^\n]*" hits "${text}")
if(hits)
  list(LENGTH hits n)
  list(SUBLIST hits 0 5 first)
  string(REPLACE ";" "\n" first "${first}")
  file(REMOVE ${PTX})
  message(FATAL_ERROR "${PTX}: ${n} double-precision instruction(s) in device code, e.g.\n${first}")
endif()
