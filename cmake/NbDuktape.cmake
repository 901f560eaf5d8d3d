# The test host's script engine: Duktape 2.7 built from its one-file source as the static library
# `nb_duktape`. Only the test host links it; the plug-ins never do.
#
# Why our own build rather than the packaged libduktape.so: the packaged library has no execution
# time-out, and a runaway script in a test must end with an error, not hang the run. Duktape's
# options live in duk_config.h, so at configure time we copy the three source files into the build
# tree and patch the copy of duk_config.h at its override marker. The copies sit side by side
# because duktape.h includes "duk_config.h" by quotes: it must find the patched copy next to
# itself, never the packaged one.
#
# Error discipline: duktape.c is compiled as C++ with DUK_USE_CPP_EXCEPTIONS. A script error then
# unwinds C++ frames as an exception, so destructors of our objects run, and bindings may hold
# strings and vectors across Duktape calls. Bindings still catch their own C++ exceptions and turn
# them into script errors (script_engine.cpp does that for every function it registers), so none
# of ours crosses Duktape's frames.
#
# Options changed from the packaged configuration:
#   DUK_USE_CPP_EXCEPTIONS          the error discipline above
#   DUK_USE_INTERRUPT_COUNTER       the executor calls back every so many instructions ...
#   DUK_USE_EXEC_TIMEOUT_CHECK      ... and asks nbth_duk_exec_timeout_check (script_engine.cpp)
#                                   whether the run is over its budget
#   DUK_USE_ES7_EXP_OPERATOR off    `**` is not in the host's language: it is a syntax error here too
#   DUK_USE_NONSTD_STRING_FROMCHARCODE_32BIT off
#                                   String.fromCharCode takes its codes modulo 2^16, as the language
#                                   says, rather than Duktape's 32-bit extension
set(NB_DUKTAPE_SOURCE_DIR "/usr/share/duktape" CACHE PATH
    "Folder with Duktape's one-file source (duktape.c, duktape.h, duk_config.h)")

function(nb_add_duktape)
  foreach(f duktape.c duktape.h duk_config.h)
    if(NOT EXISTS "${NB_DUKTAPE_SOURCE_DIR}/${f}")
      message(FATAL_ERROR
        "Duktape source file ${NB_DUKTAPE_SOURCE_DIR}/${f} is missing. The test host builds its "
        "script engine from it: install the Debian package duktape-dev (scripts/bootstrap does), "
        "or point NB_DUKTAPE_SOURCE_DIR at a folder holding duktape.c, duktape.h and duk_config.h.")
    endif()
  endforeach()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/duktape")
  file(READ "${NB_DUKTAPE_SOURCE_DIR}/duk_config.h" config)
  set(marker "/* __OVERRIDE_DEFINES__ */")
  string(FIND "${config}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${NB_DUKTAPE_SOURCE_DIR}/duk_config.h has no ${marker} line: "
                        "not the Duktape 2.x configuration this build knows how to patch.")
  endif()
  set(overrides [=[
/* Nimbrelle test host overrides (cmake/NbDuktape.cmake). */
#undef DUK_USE_CPP_EXCEPTIONS
#define DUK_USE_CPP_EXCEPTIONS
#undef DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (nbth_duk_exec_timeout_check((udata)) != 0)
#undef DUK_USE_ES7_EXP_OPERATOR
#undef DUK_USE_NONSTD_STRING_FROMCHARCODE_32BIT
#if defined(__cplusplus)
extern "C" {
#endif
/* Defined by the test host's script engine; udata is the heap's user data (the engine). */
int nbth_duk_exec_timeout_check(void *udata);
#if defined(__cplusplus)
}
#endif
]=])
  string(REPLACE "${marker}" "${marker}\n${overrides}" config "${config}")
  # Written through a temporary so that a reconfigure without changes does not rebuild Duktape.
  file(WRITE "${out}/duk_config.h.new" "${config}")
  file(COPY_FILE "${out}/duk_config.h.new" "${out}/duk_config.h" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}/duk_config.h.new")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${NB_DUKTAPE_SOURCE_DIR}/duk_config.h")
  # The .cpp name makes the compiler treat the source as C++ (the error discipline above).
  configure_file("${NB_DUKTAPE_SOURCE_DIR}/duktape.c" "${out}/duktape.cpp" COPYONLY)
  configure_file("${NB_DUKTAPE_SOURCE_DIR}/duktape.h" "${out}/duktape.h" COPYONLY)

  add_library(nb_duktape STATIC "${out}/duktape.cpp")
  target_include_directories(nb_duktape BEFORE PUBLIC "${out}")
  # Third-party code: its warnings are not ours to fix, and -Werror must not stop the build on them.
  target_compile_options(nb_duktape PRIVATE -w)
  target_link_libraries(nb_duktape PUBLIC m)
endfunction()
