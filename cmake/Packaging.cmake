# Installation and the Debian package: the program, the virtual chip, the desktop entry, the icon
# in the hicolor theme, the AppStream metadata, the user guide and the licence. `cmake --install`
# puts them under the prefix; `cpack -G DEB` in the build folder makes senvik_VERSION_ARCH.deb.

include(GNUInstallDirs)

set(SENVIK_APP_ID "io.github.senvik.Senvik")
# Date of the release named by the project version, for the AppStream metadata.
set(SENVIK_RELEASE_DATE "2026-12-15")
set(SENVIK_MAINTAINER "Senvik developers <senvik-dev@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(SENVIK_SCREENSHOT_URL "" CACHE STRING
  "Web address of the screenshot shown by software centres; empty leaves the screenshot out")

set(SENVIK_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The window icon comes from the program's own resources, the same pictures as the theme icons.
set_property(TARGET senvik PROPERTY AUTORCC ON)
target_sources(senvik PRIVATE ${SENVIK_PACKAGING_DIR}/icons/icons.qrc)

# AppStream requires a web address for a screenshot, so the caption goes in only with one.
if(SENVIK_SCREENSHOT_URL)
  set(SENVIK_METAINFO_SCREENSHOTS
"  <screenshots>
    <screenshot type=\"default\">
      <image>${SENVIK_SCREENSHOT_URL}</image>
      <caption>Raw, smooth and baseline readings of touch channels plotted live</caption>
    </screenshot>
  </screenshots>
")
else()
  set(SENVIK_METAINFO_SCREENSHOTS "")
endif()
configure_file(${SENVIK_PACKAGING_DIR}/${SENVIK_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${SENVIK_APP_ID}.metainfo.xml @ONLY)

# Debian's machine-readable copyright file carries the licence text, indented, blank lines as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE SENVIK_LICENSE_TEXT)
string(STRIP "${SENVIK_LICENSE_TEXT}" SENVIK_LICENSE_TEXT)
string(REPLACE "\n" "\n " SENVIK_LICENSE_TEXT "${SENVIK_LICENSE_TEXT}")
string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" SENVIK_LICENSE_TEXT "${SENVIK_LICENSE_TEXT}")
string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" SENVIK_LICENSE_TEXT "${SENVIK_LICENSE_TEXT}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/copyright.tmp
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Senvik

Files: *
Copyright: 2026 The Senvik developers
License: LGPL-2.1+
 ${SENVIK_LICENSE_TEXT}
")
file(COPY_FILE ${CMAKE_BINARY_DIR}/packaging/copyright.tmp ${CMAKE_BINARY_DIR}/packaging/copyright ONLY_IF_DIFFERENT)

install(TARGETS senvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:senvik_virtual_chip> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME senvik-virtual-chip)
# Only install(TARGETS) strips on its own; the renamed chip is stripped here when asked (cpack does).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/senvik-virtual-chip\")
  endif()")
install(FILES ${SENVIK_PACKAGING_DIR}/${SENVIK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SENVIK_PACKAGING_DIR}/icons/senvik.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${SENVIK_APP_ID}.svg)
foreach(size 48 256)
  install(FILES ${SENVIK_PACKAGING_DIR}/icons/senvik-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${SENVIK_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/${SENVIK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Debian looks for it under the package name, which is lower case.
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/senvik)
# The user guide with its screenshots; the Help menu opens it from here.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/senvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME senvik)
set(CPACK_PACKAGE_VENDOR "The Senvik developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "observe and tune a microcontroller's capacitive touch sensor")
set(CPACK_PACKAGE_DESCRIPTION
"Senvik reads the serial console of a microcontroller's touch firmware (or a TCP
peer, or a built-in simulator) and plots the raw, smooth and baseline readings
of up to 14 touch channels live. It lists trigger events, mirrors the chip's
touch configuration into its controls, sends configuration commands and can
store every record in a CSV file. The package includes senvik-virtual-chip, a
stand-in for the chip that speaks its console protocol over a pseudo-terminal
or a loopback TCP port.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SENVIK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the system's shared-library tool (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The line database's drivers are plugins, which that tool does not see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt5sql5-psql")
include(CPack)

if(SENVIK_BUILD_TESTS)
  # Builds the package, unpacks it and checks its files, metadata and program.
  add_test(NAME test_package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_BINARY_DIR}
      ${SENVIK_APP_ID} ${PROJECT_VERSION})
  set_tests_properties(test_package PROPERTIES LABELS package TIMEOUT 900)
endif()
