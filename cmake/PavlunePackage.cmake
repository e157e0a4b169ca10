# The Debian package (`bash scripts/package.sh` -> build/pavlune-agent_<version>_<arch>.deb): the
# install step staged under /usr, the programs in /usr/lib/pavlune-agent, dependencies worked
# out from the binaries, and maintainer scripts for the machine-wide steps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavlune-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${PAVLUNE_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "Pavlune <agent@pavlune.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop wallpapers from the Pavlune site")
# The extended description (below the summary) in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "A tray agent that shows the Pavlune wallpaper site in its own window, sets
its wallpapers on the desktop, keeps favourites and changes the wallpaper on a
schedule. It works on GNOME, Cinnamon, MATE, KDE Plasma, Xfce, sway and plain
X11 desktops.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so that the install step leaves the machine-wide steps to the scripts.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first build of this version as a package: <version>-1, with a changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(PAVLUNE_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${PAVLUNE_INSTALL_DIR})
# Loaded at run time rather than linked: the X11 platform of the windows.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The desktops' own tools, used when the desktop is the one they belong to; Qt's own texts
# (dialog buttons) in the person's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, qt6-translations-l10n")

# The package's copyright (machine-readable) and changelog in its documentation folder.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
                RESULT_VARIABLE _pv_gzip_rc)
if(NOT _pv_gzip_rc EQUAL 0)
  message(FATAL_ERROR "cannot compress the package changelog")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pavlune-agent)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pavlune-agent)

set(_pv_pkg_scripts)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in
                 ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY)
  list(APPEND _pv_pkg_scripts ${PROJECT_BINARY_DIR}/packaging/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pv_pkg_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
