# What a user installs besides the programs (man pages, bash completion), and
# the Debian package built from it with `cpack -G DEB` (scripts/package.sh).
#
# Everything the package ships is installed in the component "runtime"; the
# package takes that component alone, so tests, benchmarks and the static
# libraries of the build never get into it.
include(GNUInstallDirs)

# The maintainer: the project's packaging address, never a person's.
set(ZOVAZIVI_PACKAGE_CONTACT "ZOVAZiviConvert developers <packages@zovazivi.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ZOVAZIVI_PACKAGE_CONTACT}")
# The package's own revision of the project's version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(ZOVAZIVI_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# Man pages, compressed as Debian installs them.
find_program(ZOVAZIVI_GZIP gzip REQUIRED)
set(man_pages zovazivi.1)
if(ZOVAZIVI_BUILD_UI)
  list(APPEND man_pages ZOVAZiviConvert.1)
endif()
set(man_outputs)
foreach(page ${man_pages})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${ZOVAZIVI_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  list(APPEND man_outputs ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# bash-completion loads a command's file on first use from this folder.
install(FILES ${PROJECT_SOURCE_DIR}/res/completion/zovazivi
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)

# The types application/x-zova and application/x-zivi for shared-mime-info,
# and the thumbnailer that file managers (through tumbler, GNOME's and KDE's
# thumbnail services) run for them: `zovazivi thumbnail`.
install(FILES ${PROJECT_SOURCE_DIR}/res/ZOVAZiviConvert-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ZOVAZiviConvert.xml
  COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/res/zovazivi.thumbnailer
  DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers COMPONENT runtime)

# The licence in Debian's machine-readable copyright format, taken from the
# LICENSE file (its text from "Permission" on, each line indented, empty lines
# as "."), and the package's changelog; Debian keeps both in
# share/doc/PACKAGE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(ZOVAZIVI_LICENSE_TEXT " ${license}")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zovazivi)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
  ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${ZOVAZIVI_GZIP} -9nc ${PROJECT_BINARY_DIR}/debian/changelog.Debian
          > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
  ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  DESTINATION ${doc_dir} COMPONENT runtime)
# What lintian is told to pass over, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zovazivi COMPONENT runtime)

set(CPACK_PACKAGE_NAME zovazivi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZOVAZiviConvert")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter from ZOVA track-image sources to ZIVI files")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zovazivi_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; its first line, the synopsis, is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "ZOVAZiviConvert turns ZOVA sources (a .zova data file with its .zoi index)
into ZIVI output pairs (a .zivi data file with its .dex index): the header is
translated, every frame's JPEG image and values are copied, and images wider
than 2048 pixels are re-encoded at half size in gray.
.
The package holds the dialog ZOVAZiviConvert, which converts a list of
sources into an output folder and is offered by file managers for .zova
files, and the command-line tool zovazivi, which runs the same conversion on
files or lists of files (with JSON results, sharding for clusters and
skipping of finished outputs), checks and shows ZOVA and ZIVI files, merges
the results of many runs and writes demo sources.")
# The libraries the programs link are found by dpkg-shlibdeps. What no library
# names is declared here: the dialog's Chinese font, Qt's Chinese translation
# of its standard dialogs, and the platform plugins without which Qt cannot
# open a window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZOVAZIVI_BUILD_UI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n, qt6-qpa-plugins")
  # "打开输出文件夹" opens the folder with xdg-open.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

include(CPack)
