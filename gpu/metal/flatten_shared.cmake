# The shared renderer text as the Metal compiler must be given it: one string, since a library
# compiled from source at run time cannot include files. renderer/nb_shared.inl is copied with every
# `#include "nb_....inl"` line replaced by that file (recursively), except the CPU-only files
# (nb_cpu_*.inl), whose include lines stay: they sit in branches the Metal compiler skips.
#
#   nb_flatten_shared(OUT_VAR INPUT nb_shared.inl OUTPUT name.inl)
#
# writes the text to ${CMAKE_CURRENT_BINARY_DIR}/<name.inl> at build time (for nb_embed_text to
# embed) and sets OUT_VAR to that file. The same file is the build step (`cmake -P`).

if(CMAKE_SCRIPT_MODE_FILE)
  # --- build step: INPUT, OUTPUT ---
  function(nb_flatten path out_var)
    get_filename_component(dir "${path}" DIRECTORY)
    file(READ "${path}" text)
    string(REPLACE "\r" "" text "${text}")
    string(REGEX MATCHALL "#include \"nb_[a-z0-9_]+\\.inl\"" lines "${text}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#include \"(nb_[a-z0-9_]+\\.inl)\"" "\\1" name "${line}")
      if(name MATCHES "^nb_cpu_")
        continue()
      endif()
      if(NOT EXISTS "${dir}/${name}")
        message(FATAL_ERROR "${path}: included file ${dir}/${name} is missing")
      endif()
      nb_flatten("${dir}/${name}" part)
      if(NOT part MATCHES "\n$")
        string(APPEND part "\n")
      endif()
      # The include line and its newline make way for the file.
      string(REPLACE "${line}\n" "${part}" text "${text}")
    endforeach()
    set(${out_var} "${text}" PARENT_SCOPE)
  endfunction()

  nb_flatten("${INPUT}" text)
  # Written through a temporary so that an unchanged text does not recompile its users.
  file(WRITE "${OUTPUT}.new" "${text}")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

set(NB_FLATTEN_SHARED_TOOL "${CMAKE_CURRENT_LIST_FILE}")

function(nb_flatten_shared out_var)
  cmake_parse_arguments(F "" "OUTPUT;INPUT" "" ${ARGN})
  get_filename_component(input "${F_INPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(dir "${input}" DIRECTORY)
  # Any .inl beside it may be included: a change to one of them flattens again.
  file(GLOB texts CONFIGURE_DEPENDS "${dir}/*.inl")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${F_OUTPUT}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${out}" -P "${NB_FLATTEN_SHARED_TOOL}"
    DEPENDS ${texts} "${NB_FLATTEN_SHARED_TOOL}"
    COMMENT "Flattening the shared renderer text into ${F_OUTPUT}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
