# Locates nvcc. The CUDA back end is optional on this machine: without nvcc it is left out and the
# configure step says so.
set(NB_HAVE_NVCC OFF)
if(NB_CUDA AND NOT NB_SANITIZE)
  find_program(NB_NVCC nvcc HINTS /usr/local/cuda/bin ENV CUDA_HOME PATH_SUFFIXES bin)
  if(NB_NVCC)
    set(NB_HAVE_NVCC ON)
    message(STATUS "nvcc: ${NB_NVCC}")
  else()
    message(STATUS "nvcc not found: the CUDA back end and the device-code check are skipped")
  endif()
elseif(NB_SANITIZE)
  message(STATUS "sanitizer build: CUDA device code is not rebuilt here")
else()
  message(STATUS "NB_CUDA is OFF: the CUDA back end and the device-code check are skipped")
endif()

# nvcc flags that keep device arithmetic identical in meaning to the CPU build: no fused multiply-add,
# IEEE division and square root, never fast math.
set(NB_NVCC_FLAGS -std=c++17 --fmad=false -prec-div=true -prec-sqrt=true -ftz=false
    -Xcompiler=-ffp-contract=off -Werror all-warnings)
