#pragma once
// The Qt application object of a program without a window: Qt finds the picture readers
// and writers, which are plugins, through it.
#include <QCoreApplication>
#include <memory>

namespace lumaret {

// A core application named AName, which needs no display; should a reader still ask for a
// platform, it gets the display-free one unless QT_QPA_PLATFORM names another. Qt sees none
// of the program's arguments, since it would act on "-platform" and the like. nullptr when
// the process has an application object already.
std::unique_ptr<QCoreApplication> StartHeadlessApplication(const char* AName);

}  // namespace lumaret
