// Widget tests run on the offscreen platform with one application object for the whole run.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "localization/FormLocal.h"
#include "localization/Locale.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  TFormlocal::InstallLocaleHook();
  SelectLocale(0);  // English
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
