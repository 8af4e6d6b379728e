// Widget tests need a QApplication (offscreen unless a display is chosen). With
// "--user-language-probe" the program starts like the desktop program, applies the automatic
// language choice and prints it, so a test can run it under another locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "localization/FormLocal.h"
#include "localization/Locale.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc > 1 && std::strcmp(argv[1], "--user-language-probe") == 0) {
    QApplication app(argc, argv);
    TFormlocal::InstallLocaleHook();
    SelectLocale(-1);
    std::printf("%d %s\n", CurrentLocale, LocaleStrings.btnAdd_Caption.c_str());
    return 0;
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
