// app_tests: the program's set-up without a display (offscreen) and without a session bus of
// its own.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "app/DesktopApp.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TDesktopApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
