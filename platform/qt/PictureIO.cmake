# Picture files: raster formats through Qt's image reader and writer, Windows metafiles
# through libwmf (WMF) and libemf2svg + librsvg (EMF).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMARET_WMF REQUIRED IMPORTED_TARGET libwmf)
pkg_check_modules(LUMARET_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
find_library(LUMARET_EMF2SVG_LIBRARY NAMES emf2svg REQUIRED)
find_path(LUMARET_EMF2SVG_INCLUDE NAMES emf2svg.h REQUIRED)
# libwmf's bundled gd header includes its siblings by bare name.
find_path(LUMARET_WMF_GD_INCLUDE NAMES gd_io.h PATH_SUFFIXES libwmf/gd REQUIRED)

add_library(lumaret_pictureio STATIC PictureIO.cpp Metafile.cpp)
target_link_libraries(lumaret_pictureio PUBLIC lumaret_qtbitmap Qt6::Gui
  PRIVATE PkgConfig::LUMARET_WMF PkgConfig::LUMARET_RSVG ${LUMARET_EMF2SVG_LIBRARY})
target_include_directories(lumaret_pictureio SYSTEM PRIVATE ${LUMARET_EMF2SVG_INCLUDE} ${LUMARET_WMF_GD_INCLUDE})
lumaret_target_defaults(lumaret_pictureio)
