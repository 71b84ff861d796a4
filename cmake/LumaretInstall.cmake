# Installation: the program and lumaret-filter, the preview dialog component and the
# libraries it needs as static archives with their headers, and the CMake package
# (find_package(Lumaret) -> Lumaret::FilterPreviewDialog, Lumaret::Filters).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LUMARET_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumaret)
set(LUMARET_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/lumaret)

# Exported names; the build tree has the same names as aliases.
set(lumaret_export_names
  lumaret_platform=Platform lumaret_color=Color lumaret_filters=Filters
  lumaret_dialogcore=DialogCore lumaret_qtbitmap=QtBitmap lumaret_dialog=FilterPreviewDialog)
set(lumaret_export_targets)
foreach(pair IN LISTS lumaret_export_names)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 name)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
    add_library(Lumaret::${name} ALIAS ${target})
    list(APPEND lumaret_export_targets ${target})
  endif()
endforeach()
# The public headers are C++20; a host compiles them with at least that.
target_compile_features(lumaret_platform PUBLIC cxx_std_20)

install(TARGETS ${lumaret_export_targets} EXPORT LumaretTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${LUMARET_INSTALL_HEADERDIR})

# Headers under include/lumaret/, keeping the paths they are included by.
file(GLOB lumaret_platform_headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/*.h)
set(lumaret_public_headers ${lumaret_platform_headers} color/gxColorUtil.h filters/Filters.h
  dialog/gxControlLines.h dialog/gxFitResample.h)
if(TARGET lumaret_dialog)
  # gxFilterDialogForm.h declares the window that Form() returns while Execute runs.
  list(APPEND lumaret_public_headers platform/qt/BitmapQt.h dialog/gxFilterPreviewDialog.h
    dialog/gxFilterDialogForm.h dialog/gxErrorReport.h)
endif()
foreach(header IN LISTS lumaret_public_headers)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${LUMARET_INSTALL_HEADERDIR}/${dir})
endforeach()

install(EXPORT LumaretTargets NAMESPACE Lumaret:: DESTINATION ${LUMARET_INSTALL_CMAKEDIR})
# What the config must find before the targets: Qt with the component, Threads if linked.
set(LUMARET_CONFIG_QT OFF)
set(LUMARET_CONFIG_THREADS OFF)
if(TARGET lumaret_dialog)
  set(LUMARET_CONFIG_QT ON)
endif()
get_target_property(lumaret_platform_links lumaret_platform LINK_LIBRARIES)
if("Threads::Threads" IN_LIST lumaret_platform_links)
  set(LUMARET_CONFIG_THREADS ON)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumaretConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumaretConfig.cmake INSTALL_DESTINATION ${LUMARET_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumaretConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LumaretConfig.cmake ${PROJECT_BINARY_DIR}/LumaretConfigVersion.cmake
  DESTINATION ${LUMARET_INSTALL_CMAKEDIR})

# The programs, the desktop entry and the icon.
foreach(exe lumaret lumaret-filter)
  if(TARGET ${exe})
    install(TARGETS ${exe} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET lumaret)
  install(FILES ${PROJECT_SOURCE_DIR}/app/lumaret.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/icons/lumaret.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/lumaret-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME lumaret.png)
  endforeach()
endif()
