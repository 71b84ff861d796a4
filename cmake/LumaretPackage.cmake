# The Debian package: `cpack -G DEB` in the release build tree makes
# lumaret_<version>_<arch>.deb with the install component "program" (lumaret,
# lumaret-filter, the desktop entry, the icons) and the Debian documents. The dependencies
# come from the binaries through dpkg-shlibdeps, plus what is loaded at run time: the Qt
# image plugins that read TIFF and WebP and the fonts that the metafile reader draws with.
if(NOT LUMARET_BUILD_GUI)
  return()
endif()

set(LUMARET_PACKAGE_MAINTAINER "Lumaret developers <lumaret@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

# Debian's documents for the package: the copyright note and a changelog, gzip'd without
# name or time so that the package is the same on every build.
set(lumaret_deb_doc ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP LUMARET_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${lumaret_deb_doc}/changelog @ONLY)
find_program(LUMARET_GZIP gzip REQUIRED)
execute_process(COMMAND ${LUMARET_GZIP} -9nf ${lumaret_deb_doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${lumaret_deb_doc}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumaret COMPONENT program EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaret)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUMARET_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture filters with a live preview")
# The long description, one paragraph in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Lumaret opens a picture and applies filters to it: colour and tone curves,"
  "histogram equalisation, box blur, 3 x 3 kernels, mosaic, spray and more, each"
  "previewed live in a dialog before it is applied. Results can be undone, saved"
  "and copied. The package also holds lumaret-filter, which runs the same filters"
  "on picture files from the command line.")
# Only the program's component, installed under /usr.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Lumaret;program;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, fonts-urw-base35")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
