# Installation, in three components: "program" (the program and lumaret-filter with their
# manual pages, the desktop entry, the icons), "development" (the preview dialog component
# and the libraries it needs as static archives with their headers, the CMake package:
# find_package(Lumaret) -> Lumaret::FilterPreviewDialog, Lumaret::Filters) and "python"
# (the Python package lumaret). The Debian packages are made of them
# (cmake/LumaretPackage.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_program(LUMARET_GZIP gzip REQUIRED)

set(LUMARET_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumaret)
set(LUMARET_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/lumaret)

set(lumaret_export_targets lumaret_platform lumaret_color lumaret_filters lumaret_dialogcore)
if(LUMARET_BUILD_GUI)
  list(APPEND lumaret_export_targets lumaret_qtbitmap lumaret_dialog)
endif()

install(TARGETS ${lumaret_export_targets} EXPORT LumaretTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Headers under include/lumaret/, at the paths they are included by: every header of the
# installed folders but the private ones in detail/ folders.
set(lumaret_header_excludes PATTERN detail EXCLUDE)
if(NOT LUMARET_BUILD_GUI)
  list(APPEND lumaret_header_excludes PATTERN qt EXCLUDE PATTERN gxFilterPreviewDialog.h EXCLUDE
    PATTERN gxFilterDialogForm.h EXCLUDE PATTERN gxErrorReport.h EXCLUDE)
endif()
foreach(dir IN ITEMS platform color filters dialog)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/lumaret/${dir} DESTINATION ${LUMARET_INSTALL_HEADERDIR}
    COMPONENT development FILES_MATCHING PATTERN "*.h" ${lumaret_header_excludes})
endforeach()

install(EXPORT LumaretTargets NAMESPACE Lumaret:: DESTINATION ${LUMARET_INSTALL_CMAKEDIR} COMPONENT development)
# What the config must find before the targets: Threads, and Qt with the component.
set(LUMARET_CONFIG_QT ${LUMARET_BUILD_GUI})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumaretConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumaretConfig.cmake INSTALL_DESTINATION ${LUMARET_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumaretConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LumaretConfig.cmake ${PROJECT_BINARY_DIR}/LumaretConfigVersion.cmake
  DESTINATION ${LUMARET_INSTALL_CMAKEDIR} COMPONENT development)

# The programs, their manual pages, the desktop entry and the icons.
if(LUMARET_BUILD_GUI)
  install(TARGETS lumaret lumaret-filter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/app/lumaret.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/lumaret.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  foreach(size 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/lumaret-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME lumaret.png COMPONENT program)
  endforeach()

  # The manual pages, gzip'd without name or time as Debian keeps them: lumaret(1) written
  # by hand (docs/lumaret.1.in), lumaret-filter(1) made by help2man from its --help and
  # docs/lumaret-filter.h2m, so that it lists the options, groups and settings of the build.
  set(lumaret_man ${PROJECT_BINARY_DIR}/man)
  string(TIMESTAMP LUMARET_MANUAL_DATE "%B %Y" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/docs/lumaret.1.in ${lumaret_man}/lumaret.1 @ONLY)
  execute_process(COMMAND ${LUMARET_GZIP} -9nf ${lumaret_man}/lumaret.1 COMMAND_ERROR_IS_FATAL ANY)
  set(lumaret_manual_pages ${lumaret_man}/lumaret.1.gz)
  find_program(LUMARET_HELP2MAN help2man)
  if(LUMARET_HELP2MAN)
    add_custom_command(OUTPUT ${lumaret_man}/lumaret-filter.1.gz
      COMMAND ${LUMARET_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
              "--name=run Lumaret's filters on picture files" --include=${PROJECT_SOURCE_DIR}/docs/lumaret-filter.h2m
              --output=${lumaret_man}/lumaret-filter.1 $<TARGET_FILE:lumaret-filter>
      COMMAND ${LUMARET_GZIP} -9nf ${lumaret_man}/lumaret-filter.1
      DEPENDS lumaret-filter ${PROJECT_SOURCE_DIR}/docs/lumaret-filter.h2m
      COMMENT "Writing the manual page of lumaret-filter" VERBATIM)
    add_custom_target(lumaret_filter_manual_page ALL DEPENDS ${lumaret_man}/lumaret-filter.1.gz)
    list(APPEND lumaret_manual_pages ${lumaret_man}/lumaret-filter.1.gz)
  else()
    message(STATUS "lumaret-filter's manual page is not made: help2man is missing")
  endif()
  install(FILES ${lumaret_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
endif()

# The Python package lumaret (the extension and LUMARET_PYTHON_FILES) into the folder
# DESTINATION/lumaret, as install component COMPONENT; further arguments (EXCLUDE_FROM_ALL)
# go to both rules.
function(lumaret_install_python_package destination component)
  install(TARGETS lumaret_python LIBRARY DESTINATION ${destination}/lumaret COMPONENT ${component} ${ARGN})
  install(FILES ${LUMARET_PYTHON_FILES} DESTINATION ${destination}/lumaret COMPONENT ${component} ${ARGN})
endfunction()

# The component python: in the prefix's folder for them (LUMARET_PYTHON_INSTALL_DIR).
if(LUMARET_PYTHON_MODULE)
  lumaret_install_python_package(${LUMARET_PYTHON_INSTALL_DIR} python)
endif()
