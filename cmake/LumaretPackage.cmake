# The Debian packages: `cpack -G DEB` in the release build tree makes <name>_<version>_<arch>.deb
# for each package below, following Debian's split of a program, its Python module and its
# development files. Each package is a component group: install components of
# cmake/LumaretInstall.cmake and the package's Debian documents. Dependencies come from the
# binaries through dpkg-shlibdeps, plus those that no binary names.
if(NOT LUMARET_BUILD_GUI)
  return()
endif()

set(LUMARET_PACKAGE_MAINTAINER "Lumaret developers <lumaret@example.org>"
  CACHE STRING "The Maintainer field of the Debian packages")

# Debian's documents for each package: the copyright note and a changelog, gzip'd without
# name or time so that the packages are the same on every build.
set(lumaret_deb_doc ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP LUMARET_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${lumaret_deb_doc}/changelog @ONLY)
execute_process(COMMAND ${LUMARET_GZIP} -9nf ${lumaret_deb_doc}/changelog COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_COMPONENTS_ALL)
# The package NAME: the install components COMPONENTS and NAME's documents (in the
# component NAME-documents, which only cpack installs), in the archive's SECTION, depending
# on DEPENDS beside what dpkg-shlibdeps finds, described by the line SUMMARY and the
# paragraph DESCRIPTION (lines of at most 80 characters).
function(lumaret_debian_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;SUMMARY" "COMPONENTS;DEPENDS;DESCRIPTION")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${lumaret_deb_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${name}-documents EXCLUDE_FROM_ALL)
  set(components ${arg_COMPONENTS} ${name}-documents)
  foreach(component IN LISTS components)
    string(TOUPPER ${component} upper)
    set(CPACK_COMPONENT_${upper}_GROUP ${name} PARENT_SCOPE)
  endforeach()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${components} PARENT_SCOPE)
  string(TOUPPER ${name} group)
  set(CPACK_DEBIAN_${group}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${group}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  list(JOIN arg_DEPENDS ", " depends)
  set(CPACK_DEBIAN_${group}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  string(JOIN "\n" description "${arg_SUMMARY}" ${arg_DESCRIPTION})
  set(CPACK_DEBIAN_${group}_DESCRIPTION "${description}" PARENT_SCOPE)
endfunction()

# What the picture reader loads at run time, named by no binary: the Qt image plugins that
# read TIFF and WebP and the fonts that the metafile reader draws with.
set(lumaret_runtime_depends qt6-image-formats-plugins fonts-urw-base35)

lumaret_debian_package(lumaret COMPONENTS program SECTION graphics
  DEPENDS ${lumaret_runtime_depends}
  SUMMARY "picture filters with a live preview"
  DESCRIPTION
  "Lumaret opens a picture and applies filters to it: colour and tone curves,"
  "histogram equalisation, box blur, 3 x 3 kernels, mosaic, spray and more, each"
  "previewed live in a dialog before it is applied. Results can be undone, saved"
  "and copied. The package also holds lumaret-filter, which runs the same filters"
  "on picture files from the command line.")

# The Python package in Debian's folder for python3 packages (the component debian-python,
# which only cpack installs), for the interpreter version it was built for.
if(LUMARET_PYTHON_MODULE)
  lumaret_install_python_package(lib/python3/dist-packages debian-python EXCLUDE_FROM_ALL)
  string(REPLACE "." ";" lumaret_python_version "${LUMARET_PYTHON_VERSION}")
  list(GET lumaret_python_version 0 lumaret_python_major)
  list(GET lumaret_python_version 1 lumaret_python_minor)
  math(EXPR lumaret_python_next "${lumaret_python_minor} + 1")
  lumaret_debian_package(python3-lumaret COMPONENTS debian-python SECTION python
    DEPENDS "python3 (>= ${LUMARET_PYTHON_VERSION}~)" "python3 (<< ${lumaret_python_major}.${lumaret_python_next})"
            python3-numpy python3-distributed ${lumaret_runtime_depends}
    SUMMARY "Lumaret's picture filters for Python"
    DESCRIPTION
    "The Python module lumaret runs Lumaret's filters on numpy arrays, with the same"
    "results as the program and lumaret-filter, and reads and writes picture files"
    "with the program's reader and writer. lumaret.batch runs a filter over many"
    "pictures on a Dask cluster.")
endif()

lumaret_debian_package(liblumaret-dev COMPONENTS development SECTION libdevel
  DEPENDS qt6-base-dev
  SUMMARY "Lumaret's filter preview dialog and filters for C++ programs"
  DESCRIPTION
  "The filter preview dialog is a Qt Widgets dialog whose controls are built from"
  "text lines and whose preview runs the host program's own filter at each change."
  "This package holds the headers and static libraries of the dialog and of"
  "Lumaret's filter library, and the CMake package Lumaret for find_package().")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_PACKAGE_NAME lumaret)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUMARET_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
