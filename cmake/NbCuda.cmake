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

# The CUDA runtime's headers and its static library. The back end's host code compiles against the
# headers in every build that has them (a sanitizer build too, where the tests run that code against
# a fake runtime); the deliverable links the static runtime only where nvcc builds its device images.
set(NB_HAVE_CUDA_HEADERS OFF)
if(NB_CUDA)
  find_path(NB_CUDA_INCLUDE_DIR cuda_runtime_api.h HINTS /usr/local/cuda/include ENV CUDA_HOME
            PATH_SUFFIXES include)
  if(NB_CUDA_INCLUDE_DIR)
    set(NB_HAVE_CUDA_HEADERS ON)
  endif()
  find_library(NB_CUDART_STATIC cudart_static HINTS /usr/local/cuda/lib64 ENV CUDA_HOME
               PATH_SUFFIXES lib64 lib)
endif()
if(NB_HAVE_NVCC AND NOT (NB_HAVE_CUDA_HEADERS AND NB_CUDART_STATIC))
  message(STATUS "nvcc found without the CUDA headers or the static runtime: the CUDA back end is skipped")
  set(NB_HAVE_NVCC OFF)
endif()

# Architectures of the device images: machine code for sm_75, 86, 89, 90 and 120, and PTX for
# compute_75 and compute_120 (the newest drivers compile it for later GPUs). NB_CUDA_ARCH names one
# architecture (machine code and PTX) for a fast local build.
if(NB_CUDA_ARCH)
  set(NB_CUDA_SASS ${NB_CUDA_ARCH})
  set(NB_CUDA_PTX ${NB_CUDA_ARCH})
else()
  set(NB_CUDA_SASS 75 86 89 90 120)
  set(NB_CUDA_PTX 75 120)
endif()
set(NB_NVCC_GENCODE "")
foreach(a ${NB_CUDA_SASS})
  list(APPEND NB_NVCC_GENCODE -gencode=arch=compute_${a},code=sm_${a})
endforeach()
foreach(a ${NB_CUDA_PTX})
  list(APPEND NB_NVCC_GENCODE -gencode=arch=compute_${a},code=compute_${a})
endforeach()
if(NB_HAVE_NVCC)
  message(STATUS "CUDA device images: sm_${NB_CUDA_SASS} machine code, compute_${NB_CUDA_PTX} PTX")
endif()
