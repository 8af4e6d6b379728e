// The entry point of the window test programs.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "app/DesktopApp.h"

int main(int argc, char** argv) {
  // Widget tests run without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef PLUMERIA_FRENCH_ENVIRONMENT
  // The user's environment asks for French numbers; the program must not follow it.
  qputenv("LC_ALL", "fr_FR.UTF-8");
#endif
  ::testing::InitGoogleTest(&argc, argv);
  TDesktopApplication application(argc, argv);
  if (!getenv("PLUMERIA_TEST_VERBOSE")) av_log_set_level(AV_LOG_ERROR);
  return RUN_ALL_TESTS();
}
