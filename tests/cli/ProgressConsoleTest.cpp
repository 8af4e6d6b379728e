// The progress lines: their text, and the block of lines redrawn in place on a terminal.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "ProgressConsole.h"

namespace {

struct TProgressCase {
  const char* Name;
  TProgressInfo Info;
  double Elapsed;
  const char* Expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const TProgressCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ProgressLine : public testing::TestWithParam<TProgressCase> {};

TEST_P(ProgressLine, ShowsPercentFpsTimeSizeAndSpeed) {
  EXPECT_EQ(cli::ProgressLineText("[1/2] a.mkv", GetParam().Info, GetParam().Elapsed),
            GetParam().Expected);
}

TProgressInfo Info(int AFPS, int64_t ASize, int64_t ACurrent, int64_t ATotal) {
  TProgressInfo I;
  I.FPS = AFPS;
  I.CurrentSize = ASize;
  I.CurrentDuration = ACurrent;
  I.TotalDuration = ATotal;
  return I;
}

const TProgressCase kProgressCases[] = {
    {"Running", Info(120, 2 * 1048576 + 1, 3500000, 10000000), 1.75,
     "[1/2] a.mkv: 35% fps=120 time=00:00:03.500 size=2.00 MB speed=2.00x"},
    // The percentage is truncated, as in the job list.
    {"Truncated", Info(25, 1000, 999999, 10000000), 0.5,
     "[1/2] a.mkv: 9% fps=25 time=00:00:00.999 size=1000 Byte speed=2.00x"},
    {"Hours", Info(30, 5, 3723004000, 7446008000), 3723.004,
     "[1/2] a.mkv: 50% fps=30 time=01:02:03.004 size=5 Byte speed=1.00x"},
    {"UnknownTotal", Info(0, 0, 0, -1), 0.0,
     "[1/2] a.mkv: N/A fps=0 time=00:00:00.000 size=0 Byte speed=N/A"},
};

INSTANTIATE_TEST_SUITE_P(Cli, ProgressLine, testing::ValuesIn(kProgressCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The speed depends on the clock; the rest of a line does not.
std::string WithoutSpeed(std::string AText) {
  for (size_t Pos; (Pos = AText.find(" speed=")) != std::string::npos;)
    AText.erase(Pos, AText.find('\n', Pos) - Pos);
  return AText;
}

TProgressInfo Report(int ATaskIndex) {
  TProgressInfo I = Info(25, 100, 1000000, 2000000);
  I.TaskIndex = ATaskIndex;
  return I;
}

TEST(ProgressConsole, RedrawsTheBlockOfRunningTasksAroundOtherLinesOnATerminal) {
  std::ostringstream Out, Err;
  {
    cli::TProgressConsole Console(Out, Err, true);
    Console.SetLabel(0, "[a]");
    Console.SetLabel(1, "[b]");
    Console.RunStarted(2);
    Console.Progress(Report(0));
    Console.Progress(Report(1));
    Console.TaskEnded(0);
    Console.Out("File Converted: a");
    Console.Err("a message");
  }
  EXPECT_EQ(Out.str(), "File Converted: a\n");
  // Each change goes back over the lines drawn (ESC [ n F), erases them (ESC [ J) and draws the
  // block again below what was written meanwhile; at the end the block is erased.
  const std::string A = "[a]: 50% fps=25 time=00:00:01.000 size=100 Byte\n";
  const std::string B = "[b]: 50% fps=25 time=00:00:01.000 size=100 Byte\n";
  const std::string Back1 = "\x1b[1F\x1b[J";
  const std::string Back2 = "\x1b[2F\x1b[J";
  EXPECT_EQ(WithoutSpeed(Err.str()),
            A + Back1 + A + B + Back2 + B + Back1 + B + Back1 + "a message\n" + B + Back1);
}

TEST(ProgressConsole, WritesPlainLinesWhenNotATerminal) {
  std::ostringstream Out, Err;
  {
    cli::TProgressConsole Console(Out, Err, false);
    Console.SetLabel(0, "[a]");
    Console.RunStarted(1);
    Console.Progress(Report(0));
    Console.Progress(Report(0));
    Console.TaskEnded(0);
    Console.Out("File Converted: a");
  }
  EXPECT_EQ(Out.str(), "File Converted: a\n");
  EXPECT_EQ(Err.str().find('\x1b'), std::string::npos) << Err.str();
  EXPECT_EQ(WithoutSpeed(Err.str()),
            "[a]: 50% fps=25 time=00:00:01.000 size=100 Byte\n"
            "[a]: 50% fps=25 time=00:00:01.000 size=100 Byte\n");
}

}  // namespace
