// The program started with a French locale in its environment (see main in WindowTestUtil.cpp):
// the C library must still read and write numbers with a decimal point, or the media libraries
// misread the filter arguments the option builder writes.
#include <QToolButton>
#include <clocale>
#include <cstring>

#include "WindowTestUtil.h"

using namespace WindowTest;

using FrenchEnvironment = WindowFixture;

TEST_F(FrenchEnvironment, AConversionWithDecimalFilterArgumentsSucceeds) {
  const char* collate = std::setlocale(LC_COLLATE, nullptr);
  if (!collate || std::strncmp(collate, "fr_FR", 5) != 0)
    GTEST_SKIP() << "the fr_FR.UTF-8 locale is not installed (scripts/setup generates it)";
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  auto window = MakeWindow();
  window->btnAdd->click();  // cancelled: makes the options dialog
  ASSERT_NE(window->OptionDialog(), nullptr);
  // The rotation angle is written in radians with decimals ("rotate=0.785398").
  window->OptionDialog()->Model().chkRotate = true;
  ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "tourne.mkv")));
  EXPECT_NE(window->FFEncoder.OutputOptions(0, 0).Options.find("rotate=0."), std::string::npos)
      << window->FFEncoder.OutputOptions(0, 0).Options;
  window->btnStart->click();
  ASSERT_TRUE(WaitFor([&] { return window->btnClear->isEnabled(); }));
  EXPECT_TRUE(Warnings.isEmpty()) << Warnings.join('\n').toStdString();
  EXPECT_EQ(window->Jobs()->Cell(0, jcProgress), "100%");
}
