# Installation: the program and lumaret-filter, the preview dialog component and the
# libraries it needs as static archives with their headers, the CMake package
# (find_package(Lumaret) -> Lumaret::FilterPreviewDialog, Lumaret::Filters), and the Python
# package lumaret.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LUMARET_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumaret)
set(LUMARET_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/lumaret)

set(lumaret_export_targets lumaret_platform lumaret_color lumaret_filters lumaret_dialogcore)
if(LUMARET_BUILD_GUI)
  list(APPEND lumaret_export_targets lumaret_qtbitmap lumaret_dialog)
endif()

install(TARGETS ${lumaret_export_targets} EXPORT LumaretTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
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
    FILES_MATCHING PATTERN "*.h" ${lumaret_header_excludes})
endforeach()

install(EXPORT LumaretTargets NAMESPACE Lumaret:: DESTINATION ${LUMARET_INSTALL_CMAKEDIR})
# What the config must find before the targets: Threads, and Qt with the component.
set(LUMARET_CONFIG_QT ${LUMARET_BUILD_GUI})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumaretConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumaretConfig.cmake INSTALL_DESTINATION ${LUMARET_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumaretConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LumaretConfig.cmake ${PROJECT_BINARY_DIR}/LumaretConfigVersion.cmake
  DESTINATION ${LUMARET_INSTALL_CMAKEDIR})

# The programs, the desktop entry and the icons: the component "program", which the Debian
# package holds (cmake/LumaretPackage.cmake).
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
endif()

# The Python package (component python), in the prefix's folder for them (LUMARET_PYTHON_INSTALL_DIR).
if(LUMARET_PYTHON_MODULE)
  install(TARGETS lumaret_python LIBRARY DESTINATION ${LUMARET_PYTHON_INSTALL_DIR}/lumaret COMPONENT python)
  install(FILES ${LUMARET_PYTHON_SOURCES} DESTINATION ${LUMARET_PYTHON_INSTALL_DIR}/lumaret COMPONENT python)
endif()
