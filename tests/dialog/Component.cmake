# The preview dialog component on real widgets (offscreen platform); the test defines its
# own main() with a QApplication.
lumaret_add_test(dialog_component_tests SOURCES FilterPreviewDialogComponentTest.cpp
  LIBS lumaret_dialog lumaret_appcore Qt6::Test GUI)
