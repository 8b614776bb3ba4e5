# The Debian package: `make package` (cpack with the DEB generator in a build folder).
# The programs go to /usr/lib/campus-device-manager with the build's version.json beside
# them; /usr/bin/campus-device-manager is the launcher that makes the user's working
# directory and starts the tool there.
include(GNUInstallDirs)

set(CAMPUS_MAINTAINER "校园设备管理开发组 <campus-devices@example.org>" CACHE STRING
    "The package's maintainer: name and e-mail address")

set(CAMPUS_LIBDIR lib/campus-device-manager)
install(TARGETS campus-device-manager version-dump terminal-sim
        RUNTIME DESTINATION ${CAMPUS_LIBDIR})
install(FILES ${PROJECT_BINARY_DIR}/version.json DESTINATION ${CAMPUS_LIBDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/campus-device-manager
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/campus-device-manager.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/campus-device-manager.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants the manual page and the changelog compressed reproducibly, and the
# copyright file beside them.
set(CAMPUS_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/campus-device-manager)
set(CPACK_PACKAGE_CONTACT "${CAMPUS_MAINTAINER}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
               ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/campus-device-manager.1.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/campus-device-manager.1
          > ${PROJECT_BINARY_DIR}/packaging/campus-device-manager.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/campus-device-manager.1
  VERBATIM)
add_custom_target(manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/campus-device-manager.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/campus-device-manager.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CAMPUS_DOCDIR})
# The changelog names the version the package gets, which comes from git when cpack runs
# (see packaging_version.cmake), so it is written then.
install(CODE "
  include(${PROJECT_SOURCE_DIR}/cmake/packaging_version.cmake)
  campus_package_version(\"${PROJECT_SOURCE_DIR}\" \"${PROJECT_VERSION}\" version date)
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CAMPUS_DOCDIR}\")
  file(MAKE_DIRECTORY \"\${dir}\")
  file(WRITE \"\${dir}/changelog\"
\"campus-device-manager (\${version}) unstable; urgency=medium

  * Built from the source tree's commit of \${date}.

 -- ${CAMPUS_MAINTAINER}  \${date}
\")
  execute_process(COMMAND gzip -9nf \"\${dir}/changelog\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME campus-device-manager)
set(CPACK_PACKAGE_VENDOR "${owner_name}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, prepare and manage campus terminals")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop tool for the technicians who install and look after Android-based
campus terminals in schools. It finds the terminals on the local network
(mDNS/DNS-SD), lists them live, manages a chosen terminal over network ADB
(deploys the campus apps from a release catalogue, initialises them, switches
the home launcher, clears data, reboots, opens the settings), asks it for its
status over a small UDP channel, and prepares terminals attached by USB through
the adb tool. Its texts are Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its X11 platform plugin at run time, where the shared library scan does not
# see it; the Chinese texts want a CJK font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adb, fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/cpack_project_config.cmake
     @ONLY CONTENT "include(${PROJECT_SOURCE_DIR}/cmake/packaging_version.cmake)
campus_package_version(\"${PROJECT_SOURCE_DIR}\" \"${PROJECT_VERSION}\" version date)
set(CPACK_PACKAGE_VERSION \"\${version}\")
set(CPACK_DEBIAN_PACKAGE_VERSION \"\${version}\")
")
include(CPack)
