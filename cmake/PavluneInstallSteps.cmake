# Install-time steps, run by `cmake --install` after the files are in place:
#  - the desktop entry, which names the installed agent under the prefix in force;
#  - when the files land where they will run (no DESTDIR): InstallPath and the browser helper
#    object in the installation's own store, and (as root) the common folder that every user
#    registers in.
#    With DESTDIR the package's own scripts take these over.
# Set by the caller: PAVLUNE_INSTALL_DIR (relative to the prefix), PAVLUNE_DATADIR,
# PAVLUNE_MACHINE_REGISTRY_DEFAULT, PAVLUNE_WITH_AGENT.

get_filename_component(_pv_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(_pv_dir "${_pv_prefix}/${PAVLUNE_INSTALL_DIR}")

if(PAVLUNE_WITH_AGENT)
  # Exec= takes the path in double quotes: \, ", ` and $ get a backslash there, the entry's
  # string escapes then double every backslash, and % is doubled.
  set(_pv_exec "${_pv_dir}/pavlune")
  # TryExec= is a plain string: only the backslash is escaped.
  string(REPLACE "\\" "\\\\" _pv_tryexec "${_pv_exec}")
  string(REPLACE "\\" "\\\\" _pv_exec "${_pv_exec}")
  string(REPLACE "\"" "\\\"" _pv_exec "${_pv_exec}")
  string(REPLACE "`" "\\`" _pv_exec "${_pv_exec}")
  string(REPLACE "$" "\\$" _pv_exec "${_pv_exec}")
  string(REPLACE "\\" "\\\\" _pv_exec "${_pv_exec}")
  string(REPLACE "%" "%%" _pv_exec "${_pv_exec}")
  set(_pv_desktop "$ENV{DESTDIR}${_pv_prefix}/${PAVLUNE_DATADIR}/applications/pavlune-agent.desktop")
  message(STATUS "Installing: ${_pv_desktop}")
  file(WRITE "${_pv_desktop}"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Pavlune Agent\n"
    "Comment=Desktop wallpapers from the Pavlune site\n"
    "TryExec=${_pv_tryexec}\n"
    "Exec=\"${_pv_exec}\"\n"
    "Icon=pavlune-agent\n"
    "Terminal=false\n"
    "Categories=Utility;\n"
    "Keywords=wallpaper;background;desktop;\n"
    "StartupWMClass=pavlune\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_pv_desktop}")
endif()

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "DESTDIR set: InstallPath, the helper object and the common folder are left to the package")
  return()
endif()

# The installation's own store beside its programs (they read it before the machine-wide
# one): installations into different prefixes keep their own values and no root rights are
# needed. PAVLUNE_MACHINE_REGISTRY names another store.
if(NOT "$ENV{PAVLUNE_MACHINE_REGISTRY}" STREQUAL "")
  set(_pv_store "$ENV{PAVLUNE_MACHINE_REGISTRY}")
else()
  set(_pv_store "${_pv_dir}/machine.reg")
endif()
get_filename_component(_pv_store_dir "${_pv_store}" DIRECTORY)
file(MAKE_DIRECTORY "${_pv_store_dir}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PAVLUNE_MACHINE_REGISTRY=${_pv_store}"
                "${_pv_dir}/pavlune-regset" HKLM "software\\pavlune agent" InstallPath "${_pv_dir}"
                RESULT_VARIABLE _pv_rc)
if(NOT _pv_rc EQUAL 0)
  message(FATAL_ERROR "cannot record InstallPath in ${_pv_store}")
endif()
if(EXISTS "${_pv_dir}/quorrel-register")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PAVLUNE_MACHINE_REGISTRY=${_pv_store}"
                  "${_pv_dir}/quorrel-register" "${_pv_dir}/libQuorrel.so" RESULT_VARIABLE _pv_rc)
  if(NOT _pv_rc EQUAL 0)
    message(FATAL_ERROR "cannot register the browser helper object in ${_pv_store}")
  endif()
endif()
file(CHMOD "${_pv_store}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "InstallPath = ${_pv_dir} in ${_pv_store}")
if(_pv_store STREQUAL "${_pv_dir}/machine.reg")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_pv_store}")
  if(EXISTS "${_pv_store}.lock")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_pv_store}.lock")
  endif()
endif()

# The common folder "<common>/Pavlune Agent": sticky and writable by every user (each may add
# files, none may remove or replace another's), with the list writable by every user.
# Only an administrator makes the machine-wide one; without root rights the installation
# leaves it out (the programs then skip the list).
execute_process(COMMAND id -u OUTPUT_VARIABLE _pv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if("$ENV{PAVLUNE_COMMON_DIR}" MATCHES "^/")
  set(_pv_common "$ENV{PAVLUNE_COMMON_DIR}/Pavlune Agent")
elseif(_pv_uid STREQUAL "0")
  set(_pv_common "/var/lib/Pavlune Agent")
else()
  message(STATUS "Common folder: left to an administrator (not installed as root)")
  return()
endif()
execute_process(COMMAND "${_pv_dir}/pavlune-regset" --common-folder "${_pv_common}" RESULT_VARIABLE _pv_rc)
if(_pv_rc EQUAL 0)
  message(STATUS "Common folder: ${_pv_common}")
else()
  message(WARNING "the common folder ${_pv_common} could not be made writable for every user")
endif()
