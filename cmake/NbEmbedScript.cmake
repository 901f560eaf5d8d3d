# ExtendScript programs that the plug-in hands to the host live as .js files beside the C++ that
# runs them, and are compiled into the objects as C strings; nothing reads a file at run time.
#
#   nb_embed_script(OUT_VAR SYMBOL name SOURCE file.js)
#
# writes ${CMAKE_CURRENT_BINARY_DIR}/<name>.cpp defining `extern const char name[]` (a raw string
# literal) at build time, and sets OUT_VAR to that file for the caller's source list. SOURCE is
# relative to the calling folder or absolute.
#
# On the way the text is made smaller, because some programs must fit a fixed buffer once
# formatted: a line `//@include other.js` is replaced by that file (from the same folder); lines
# holding nothing but a // comment are dropped, and so are indentation, trailing blanks and empty
# lines; outside string literals, blanks next to punctuation go, and so do line breaks after
# `;`, `{`, `,` and before `}`. String literals stay byte for byte. So the sources keep to three
# rules, which the program tests would catch if broken: comments stand on lines of their own,
# regular-expression literals hold no blank and no quote (build such a pattern from a string), and
# no blank separates two operators that would fuse (write `a - (-b)`, not `a - -b`). The text must
# be ASCII; a file that is not fails the build.
#
# The same file is the build step: run with `cmake -P` it does the conversion.

if(CMAKE_SCRIPT_MODE_FILE)
  # --- build step: SOURCE, OUTPUT, SYMBOL ---
  get_filename_component(dir "${SOURCE}" DIRECTORY)
  file(READ "${SOURCE}" text)
  set(text "\n${text}")
  string(REGEX MATCHALL "\n[ \t]*//@include [^\n]+" includes "${text}")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^\n[ \t]*//@include +" "" name "${line}")
    string(STRIP "${name}" name)
    if(NOT EXISTS "${dir}/${name}")
      message(FATAL_ERROR "${SOURCE}: included file ${dir}/${name} is missing")
    endif()
    file(READ "${dir}/${name}" part)
    string(REPLACE "${line}" "\n${part}" text "${text}")
  endforeach()
  string(REGEX MATCH "[^\t\n\r -~]" odd "${text}")
  if(NOT odd STREQUAL "")
    message(FATAL_ERROR "${SOURCE}: the program text must be ASCII (write other characters as \\u escapes)")
  endif()
  string(REPLACE "\r" "" text "${text}")
  set(text "\n${text}\n")
  string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n" text "${text}")
  string(REGEX REPLACE "^\n" "" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  # Blanks around punctuation, outside string literals: walk from one literal to the next.
  set(literal [=["([^"\\]|\\.)*"|'([^'\\]|\\.)*']=])
  set(punct [=[[][(){}.,;:?!=<>+*/&|-]]=])
  set(rest "${text}")
  set(text "")
  while(NOT rest STREQUAL "")
    string(REGEX MATCH "${literal}" lit "${rest}")
    if(lit STREQUAL "")
      set(code "${rest}")
      set(rest "")
    else()
      string(FIND "${rest}" "${lit}" at)
      string(SUBSTRING "${rest}" 0 ${at} code)
      string(LENGTH "${lit}" n)
      math(EXPR after "${at} + ${n}")
      string(SUBSTRING "${rest}" ${after} -1 rest)
    endif()
    string(REGEX REPLACE " *(${punct}) *" "\\1" code "${code}")
    string(REGEX REPLACE "([;{,])\n" "\\1" code "${code}")
    string(REGEX REPLACE "\n}" "}" code "${code}")
    string(APPEND text "${code}${lit}")
  endwhile()
  string(FIND "${text}" ")NBJS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${SOURCE}: the text holds the raw-string delimiter )NBJS\"")
  endif()
  file(RELATIVE_PATH shown "${CMAKE_CURRENT_LIST_DIR}/.." "${SOURCE}")
  set(cpp "// Generated from ${shown} by cmake/NbEmbedScript.cmake. Do not edit.\n")
  string(APPEND cpp "extern const char ${SYMBOL}[];\n")
  string(APPEND cpp "const char ${SYMBOL}[] = R\"NBJS(${text})NBJS\";\n")
  # Written through a temporary so that an unchanged text does not recompile its users.
  file(WRITE "${OUTPUT}.new" "${cpp}")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

set(NB_EMBED_SCRIPT_TOOL "${CMAKE_CURRENT_LIST_FILE}")

function(nb_embed_script out_var)
  cmake_parse_arguments(E "" "SYMBOL;SOURCE" "" ${ARGN})
  if(NOT E_SYMBOL OR NOT E_SOURCE)
    message(FATAL_ERROR "nb_embed_script needs SYMBOL and SOURCE")
  endif()
  get_filename_component(src "${E_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(dir "${src}" DIRECTORY)
  # Every .js beside the program may be included by it: a change to any of them re-embeds it.
  file(GLOB siblings CONFIGURE_DEPENDS "${dir}/*.js")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_SYMBOL}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${src}" "-DOUTPUT=${out}" "-DSYMBOL=${E_SYMBOL}"
            -P "${NB_EMBED_SCRIPT_TOOL}"
    DEPENDS "${src}" ${siblings} "${NB_EMBED_SCRIPT_TOOL}"
    COMMENT "Embedding ${E_SOURCE} as ${E_SYMBOL}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
