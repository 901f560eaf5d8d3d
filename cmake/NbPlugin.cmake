# The two plug-in deliverables are one source tree built twice: `Nimbrelle` (the Windows build's
# traits: CUDA back end, Alt-click, PiPL resources) and `NimbrelleMac` (the macOS build's: Metal back
# end, Option-click). Each folder hands its plug-in sources to
#
#   nb_plugin_objects(NAME SOURCES a.cpp ... [WIN_ONLY | MAC_ONLY])
#
# which compiles them once per deliverable (object libraries NAME_win and NAME_mac, with
# NB_PLATFORM_WIN or NB_PLATFORM_MAC defined), with hidden visibility so that a deliverable exports
# only its entry points. nb_add_plugin_deliverables(), called once after every folder, links:
#
#   Nimbrelle / NimbrelleMac      the plug-ins (MODULE libraries, no `lib` prefix), in build/plugins
#   nb_plugin_win / nb_plugin_mac static libraries of the same objects, for in-process unit tests
#   Nimbrelle.PiPL.<id>.1033      the Windows build's PiPL resources, written beside Nimbrelle.so
#
# Object libraries may also be added to the global property NB_PLUGIN_OBJECTS_WIN (or _MAC) directly,
# and static libraries of one deliverable to NB_PLUGIN_WIN_LIBRARIES (or _MAC).

set(NB_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)

# Static libraries of code that does not differ between the deliverables (compiled once, with hidden
# visibility), linked into both of them and into the nb_plugin_<p> libraries:
#
#   nb_plugin_libraries(lib ...)
function(nb_plugin_libraries)
  set_property(GLOBAL APPEND PROPERTY NB_PLUGIN_LIBRARIES ${ARGN})
endfunction()

function(nb_plugin_objects NAME)
  cmake_parse_arguments(P "WIN_ONLY;MAC_ONLY" "" "SOURCES" ${ARGN})
  foreach(platform WIN MAC)
    if((platform STREQUAL "WIN" AND P_MAC_ONLY) OR (platform STREQUAL "MAC" AND P_WIN_ONLY))
      continue()
    endif()
    string(TOLOWER ${platform} p)
    add_library(${NAME}_${p} OBJECT ${P_SOURCES})
    target_compile_definitions(${NAME}_${p} PRIVATE NB_PLATFORM_${platform}=1)
    target_link_libraries(${NAME}_${p} PRIVATE nb_host nb_renderer)
    set_target_properties(${NAME}_${p} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    set_property(GLOBAL APPEND PROPERTY NB_PLUGIN_OBJECTS_${platform} ${NAME}_${p})
  endforeach()
endfunction()

function(nb_add_plugin_deliverables)
  get_property(shared_libs GLOBAL PROPERTY NB_PLUGIN_LIBRARIES)
  foreach(platform WIN MAC)
    string(TOLOWER ${platform} p)
    if(platform STREQUAL "WIN")
      set(name Nimbrelle)
    else()
      set(name NimbrelleMac)
    endif()
    get_property(libs GLOBAL PROPERTY NB_PLUGIN_OBJECTS_${platform})
    set(objects "")
    foreach(lib ${libs})
      list(APPEND objects $<TARGET_OBJECTS:${lib}>)
    endforeach()

    # Libraries of one deliverable only (the Windows build's CUDA device images with the static CUDA
    # runtime).
    get_property(own_libs GLOBAL PROPERTY NB_PLUGIN_${platform}_LIBRARIES)

    add_library(${name} MODULE ${objects})
    target_link_libraries(${name} PRIVATE ${shared_libs} nb_host nb_renderer ${own_libs} Threads::Threads)
    # Only the entry points are exported (cmake/plugin_exports.map).
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    set_target_properties(${name} PROPERTIES
      PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${NB_PLUGIN_DIR}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # A plug-in must resolve everything it uses at link time, not fail when the host loads it.
    # (The sanitizer runtimes resolve some of their symbols from the executable instead.)
    if(NOT NB_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()

    add_library(nb_plugin_${p} STATIC ${objects})
    target_link_libraries(nb_plugin_${p} PUBLIC ${shared_libs} nb_host nb_renderer ${own_libs} Threads::Threads)
    target_compile_definitions(nb_plugin_${p} INTERFACE NB_PLATFORM_${platform}=1)
  endforeach()

  add_custom_command(TARGET Nimbrelle POST_BUILD
    COMMAND pipl_gen ${NB_PLUGIN_DIR} Nimbrelle
    COMMENT "Writing the PiPL resources of Nimbrelle"
    VERBATIM)
endfunction()
