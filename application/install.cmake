# Files installed beside the programs: language files, error pages and waiting animations,
# icons and the settings template. The build copies them into the stage folder, so that
# programs run from the build tree find them in their installation folder, and records the
# stage folder as InstallPath in the stage's machine registry store (machine.reg).

set(_pv_src ${CMAKE_CURRENT_LIST_DIR})

file(GLOB _pv_lang CONFIGURE_DEPENDS ${_pv_src}/lang/*.ini)
file(GLOB _pv_html CONFIGURE_DEPENDS ${_pv_src}/html/*.gif ${_pv_src}/html/*.htm)
file(GLOB _pv_html_in CONFIGURE_DEPENDS ${_pv_src}/html/*.htm.in)
file(GLOB _pv_icons CONFIGURE_DEPENDS ${_pv_src}/icons/*.ico)
set(_pv_template ${_pv_src}/settings.ini)

# Pages made from templates (*.htm.in) at build time. The error pages are plain files now: the
# agent points their retry link at the service in use when it shows them.
set(_pv_gen_html)
foreach(in ${_pv_html_in})
  get_filename_component(name ${in} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  configure_file(${in} ${CMAKE_CURRENT_BINARY_DIR}/html/${name} @ONLY)
  list(APPEND _pv_gen_html ${CMAKE_CURRENT_BINARY_DIR}/html/${name})
endforeach()

# pairs of source and stage sub-folder ("." for the stage root)
set(_pv_stage_outputs)
function(_pavlune_stage_copy sub)
  foreach(f ${ARGN})
    get_filename_component(name ${f} NAME)
    if(sub STREQUAL ".")
      set(out ${PAVLUNE_STAGE_DIR}/${name})
    else()
      set(out ${PAVLUNE_STAGE_DIR}/${sub}/${name})
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${out}
      DEPENDS ${f}
      COMMENT "Staging ${sub}/${name}" VERBATIM)
    list(APPEND _pv_stage_outputs ${out})
  endforeach()
  set(_pv_stage_outputs ${_pv_stage_outputs} PARENT_SCOPE)
endfunction()

_pavlune_stage_copy(lang ${_pv_lang})
_pavlune_stage_copy(html ${_pv_html} ${_pv_gen_html})
_pavlune_stage_copy(. ${_pv_icons} ${_pv_template})

# pavlune-regset writes one registry string through the platform's registry layer; the
# build uses it for the stage's store and the install step for the machine-wide one.
add_executable(pavlune-regset ${_pv_src}/tools/regset.cpp)
target_link_libraries(pavlune-regset PRIVATE pavlune_platform Qt6::Core)
add_custom_command(OUTPUT ${PAVLUNE_STAGE_DIR}/machine.reg
  COMMAND ${CMAKE_COMMAND} -E env PAVLUNE_MACHINE_REGISTRY=${PAVLUNE_STAGE_DIR}/machine.reg
          $<TARGET_FILE:pavlune-regset> HKLM "software\\pavlune agent" InstallPath ${PAVLUNE_STAGE_DIR}
  DEPENDS pavlune-regset
  COMMENT "Recording the stage folder as InstallPath in machine.reg" VERBATIM)
list(APPEND _pv_stage_outputs ${PAVLUNE_STAGE_DIR}/machine.reg)

add_custom_target(pavlune_stage_files ALL DEPENDS ${_pv_stage_outputs})

# --- install -------------------------------------------------------------------------------
# Destinations are relative to the install prefix, so `cmake --install build --prefix DIR` and
# DESTDIR both apply. The machine-wide steps (InstallPath, the browser helper object's
# registration, the common folder) run only when the files land where they will run: with
# DESTDIR the package's own scripts take them over.

install(FILES ${_pv_lang} DESTINATION ${PAVLUNE_INSTALL_DIR}/lang)
install(FILES ${_pv_html} ${_pv_gen_html} DESTINATION ${PAVLUNE_INSTALL_DIR}/html)
install(FILES ${_pv_icons} ${_pv_template} DESTINATION ${PAVLUNE_INSTALL_DIR})
# The desktop's icon theme: the same picture as PNG in the theme's sizes.
file(GLOB _pv_theme_sizes LIST_DIRECTORIES true RELATIVE ${_pv_src}/icons/hicolor ${_pv_src}/icons/hicolor/*x*)
foreach(size ${_pv_theme_sizes})
  install(FILES ${_pv_src}/icons/hicolor/${size}/pavlune-agent.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# The programs are installed once every target of this folder exists (the agent comes from a
# file included after this one); the machine-wide steps follow once they are in place.
function(_pavlune_install_programs)
  foreach(t pavlune brimble pavlune-regset)
    if(TARGET ${t})
      install(TARGETS ${t}
        RUNTIME DESTINATION ${PAVLUNE_INSTALL_DIR}
        LIBRARY DESTINATION ${PAVLUNE_INSTALL_DIR})
    endif()
  endforeach()

  # The desktop entry and the machine-wide steps are worked out at install time, for the
  # prefix and DESTDIR then in force.
  set(_pv_with_agent OFF)
  if(TARGET pavlune)
    set(_pv_with_agent ON)
  endif()
  install(CODE "
    set(PAVLUNE_INSTALL_DIR \"${PAVLUNE_INSTALL_DIR}\")
    set(PAVLUNE_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(PAVLUNE_MACHINE_REGISTRY_DEFAULT \"${PAVLUNE_MACHINE_REGISTRY_DEFAULT}\")
    set(PAVLUNE_WITH_AGENT ${_pv_with_agent})")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/PavluneInstallSteps.cmake)
endfunction()
cmake_language(DEFER CALL _pavlune_install_programs)
