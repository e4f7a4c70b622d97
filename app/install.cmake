# Installation and the Debian package.
#
# Installed as it runs from the build: the program, db.abs and the help file
# in one folder of their own (the program finds them beside itself), with a
# link to it in bin/; the desktop entry and the icons in share/, the shell's
# completion of the command-line look-ups and the manual page.  ini.ini, which
# that folder cannot take, goes to the user's configuration folder.
#
#   cmake --install BUILD --prefix /usr          installs
#   (cd BUILD && cpack -G DEB)                   makes termaveg_VERSION_ARCH.deb
include(GNUInstallDirs)
set(TERMAVEG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/termaveg)
install(TARGETS termaveg RUNTIME DESTINATION ${TERMAVEG_INSTALL_DIR})
install(FILES ${PROJECT_BINARY_DIR}/app/db.abs DESTINATION ${TERMAVEG_INSTALL_DIR})
if(TERMAVEG_HELP_FILE)
  install(FILES ${TERMAVEG_HELP_FILE} DESTINATION ${TERMAVEG_INSTALL_DIR})
endif()
file(RELATIVE_PATH termaveg_link_target /${CMAKE_INSTALL_BINDIR} /${TERMAVEG_INSTALL_DIR}/termaveg)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/termaveg\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ${termaveg_link_target} \"\${link}\" SYMBOLIC)
  message(STATUS \"Installing: \${link} -> ${termaveg_link_target}\")")
install(FILES termaveg.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME termaveg)

# What Debian asks of every package: a changelog and a copyright file in
# share/doc/termaveg, and the manual page compressed (gzip -n: no name or
# time inside, so that the same sources make the same package).
set(TERMAVEG_PACKAGE_CONTACT "Termaveg developers <termaveg@localhost>" CACHE STRING
    "The package's Maintainer field, and the changelog's signature")
set(TERMAVEG_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/termaveg)
set(package_doc ${CMAKE_CURRENT_BINARY_DIR}/package)
string(TIMESTAMP TERMAVEG_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH when set
configure_file(package/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${package_doc}/changelog.gz ${package_doc}/termaveg.1.gz
  COMMAND gzip -9 -n -c ${package_doc}/changelog > ${package_doc}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/termaveg.1 > ${package_doc}/termaveg.1.gz
  DEPENDS ${package_doc}/changelog ${CMAKE_CURRENT_SOURCE_DIR}/termaveg.1
  VERBATIM)
add_custom_target(termaveg_package_doc ALL DEPENDS ${package_doc}/changelog.gz ${package_doc}/termaveg.1.gz)
install(FILES ${package_doc}/termaveg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_doc}/changelog.gz package/copyright DESTINATION ${TERMAVEG_DOC_DIR})
install(FILES termaveg.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES icons/termaveg.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES icons/termaveg-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME termaveg.png)
endforeach()

# The Debian package of what the install target installs: cpack -G DEB in
# the build folder (or the target "package").
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME termaveg)
set(CPACK_PACKAGE_VENDOR "Termaveg")
set(CPACK_PACKAGE_CONTACT "${TERMAVEG_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dictionary of computing terms (Breton terms, French articles)")
set(CPACK_PACKAGE_DESCRIPTION "Desktop dictionary of computing terms: Breton terms with French articles,\n\
an alphabetical index, full-text search of the articles and a tray icon.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the program links (Qt, ICU, zlib, bzip2, Crypto++) become the
# package's dependencies, as dpkg-shlibdeps finds them; the Qt platform
# plug-in for X11 is loaded at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# F1 hands the help file to the desktop's handler (xdg-open), which needs a
# viewer of .chm files to show it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xchm | kchmviewer")
include(CPack)
