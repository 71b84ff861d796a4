# The preview dialog component: one public header, gxFilterPreviewDialog.h.
add_library(lumaret_dialog STATIC
  gxFilterPreviewDialog.h gxFilterPreviewDialog.cpp
  gxFilterDialogForm.h gxFilterDialogForm.cpp
  gxImageView.h gxImageView.cpp
  gxErrorReport.h gxErrorReport.cpp)
set_target_properties(lumaret_dialog PROPERTIES AUTOMOC ON)
target_link_libraries(lumaret_dialog PUBLIC lumaret_dialogcore lumaret_qtbitmap Qt6::Widgets)
lumaret_target_defaults(lumaret_dialog)
