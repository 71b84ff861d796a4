# The main window (a library, so that tests can drive it) and the program.
if(TARGET lumaret_dialog AND TARGET lumaret_pictureio)
  add_library(lumaret_window STATIC frmMain.cpp frmMain.h)
  set_target_properties(lumaret_window PROPERTIES AUTOMOC ON)
  target_link_libraries(lumaret_window PUBLIC lumaret_appcore lumaret_dialog lumaret_pictureio lumaret_filters
                                              lumaret_platform Qt6::Widgets)
  lumaret_target_defaults(lumaret_window)

  add_executable(lumaret main.cpp lumaret.qrc)
  target_link_libraries(lumaret PRIVATE lumaret_window lumaret_color)
  set_target_properties(lumaret PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} AUTORCC ON)
  lumaret_target_defaults(lumaret)
endif()
