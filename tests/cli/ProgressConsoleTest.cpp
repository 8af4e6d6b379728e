// The progress lines: their text, and the block of lines redrawn in place on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "ProgressConsole.h"

namespace {

// Elapsed is in wall-clock seconds and the speed is media time over it: 3.5 s of media in 1.75 s
// shows as 2.00x.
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

// Durations are in microseconds: 3500000 of 10000000 is 35% and prints as 00:00:03.500.
TProgressInfo Info(int AFPS, int64_t ASize, int64_t ACurrent, int64_t ATotal) {
  TProgressInfo I;
  I.FPS = AFPS;
  I.CurrentSize = ASize;
  I.CurrentDuration = ACurrent;
  I.TotalDuration = ATotal;
  return I;
}

// 2*1048576+1 bytes prints as 2.00 MB and 1000 bytes as 1000 Byte; 999999 of 10000000 is 9.99999%,
// shown as 9% with the time cut to .999; a total of -1 shows the percent as N/A, and that case
// also shows the speed as N/A.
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

// Each instance is named by its case's Name, so those must be valid gtest names made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, ProgressLine, testing::ValuesIn(kProgressCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The speed depends on the clock; the rest of a line does not.
std::string WithoutSpeed(std::string AText) {
  // Erases from each " speed=" up to, but not including, the next newline; when no newline
  // follows, npos minus Pos exceeds what is left and erase clamps it to the end.
  for (size_t Pos; (Pos = AText.find(" speed=")) != std::string::npos;)
    AText.erase(Pos, AText.find('\n', Pos) - Pos);
  return AText;
}

// One second of a two-second input at 25 fps and 100 bytes, so every line shows 50%.
TProgressInfo Report(int ATaskIndex) {
  TProgressInfo I = Info(25, 100, 1000000, 2000000);
  I.TaskIndex = ATaskIndex;
  return I;
}

TEST(ProgressConsole, RedrawsTheBlockOfRunningTasksAroundOtherLinesOnATerminal) {
  std::ostringstream Out, Err;
  {
    // Trace: Progress(0) draws A; Progress(1) goes back 1 and draws A and B; TaskEnded(0) goes
    // back 2 and draws only B; the line sent to Out still costs a redraw of B; the Err line is
    // written after B is erased and is followed by B; the destructor erases the last block.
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
    // Without a terminal each report is a new line, a repeated report included, and an ended
    // task's line is left as it is.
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

struct TOverallCase {
  const char* Name;
  TRunFigures Figures;
  const char* Expected;
};

void PrintTo(const TOverallCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class OverallLine : public testing::TestWithParam<TOverallCase> {};

TEST_P(OverallLine, ShowsDoneFailedElapsedAndTimeLeft) {
  EXPECT_EQ(cli::OverallLineText(GetParam().Figures), GetParam().Expected);
}

// Figures are tasks, done, failed, elapsed and time left, the times in milliseconds: 1800000 is
// 00:30:00, 1999 is 00:00:01, and -1 left reads N/A.
const TOverallCase kOverallCases[] = {
    {"Seconds", {3, 1, 0, 10000, 30000}, "Total: 1/3 done, 0 failed, elapsed 00:00:10, left 00:00:30"},
    {"Hours",
     {10, 4, 2, 1800000, 3600000},
     "Total: 4/10 done, 2 failed, elapsed 00:30:00, left 01:00:00"},
    // A clock shows only whole seconds that have passed.
    {"PartsOfASecond",
     {2, 0, 0, 999, 1999},
     "Total: 0/2 done, 0 failed, elapsed 00:00:00, left 00:00:01"},
    {"TimeLeftNotKnown", {2, 0, 1, 5000, -1}, "Total: 0/2 done, 1 failed, elapsed 00:00:05, left N/A"},
    {"NothingLeft", {2, 2, 0, 5000, 0}, "Total: 2/2 done, 0 failed, elapsed 00:00:05, left 00:00:00"},
};

INSTANTIATE_TEST_SUITE_P(Cli, OverallLine, testing::ValuesIn(kOverallCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The overall line's elapsed time and time left depend on the clock.
std::string WithoutClock(std::string AText) {
  // Cuts from ", elapsed " to the end of the line, so the overall line keeps only its counts, and
  // then drops the speeds too.
  for (size_t Pos; (Pos = AText.find(", elapsed ")) != std::string::npos;)
    AText.erase(Pos, AText.find('\n', Pos) - Pos);
  return WithoutSpeed(AText);
}

TEST(ProgressConsole, DrawsTheOverallLineBelowTheTasksOnATerminal) {
  std::ostringstream Out, Err;
  {
    // Trace: after Progress(0) the block is A and the overall line; the failure goes back 2,
    // writes the Failed line with the output name and a block holding only the overall line, now 1
    // failed; Progress(1) goes back 1 for B and the overall line; the last result goes back 2 and
    // draws no block, and the converted line goes to Out with the output path.
    cli::TProgressConsole Console(Out, Err, true);
    Console.SetTask(0, 1, 2, "/in/a.mkv", "/in/a_(new).avi", 2000000);
    Console.SetTask(1, 2, 2, "/in/b.mkv", "/in/b_(new).avi", 2000000);
    Console.SetLabel(0, "[a]");
    Console.SetLabel(1, "[b]");
    Console.RunStarted(1);
    Console.Progress(Report(0));
    Console.TaskResult(0, cli::TTaskState::Failed, "broken");
    Console.Progress(Report(1));
    Console.TaskResult(1, cli::TTaskState::Finished);
  }
  EXPECT_EQ(Out.str(), "File Converted: /in/b_(new).avi\n");
  const std::string A = "[a]: 50% fps=25 time=00:00:01.000 size=100 Byte\n";
  const std::string B = "[b]: 50% fps=25 time=00:00:01.000 size=100 Byte\n";
  const std::string Back1 = "\x1b[1F\x1b[J";
  const std::string Back2 = "\x1b[2F\x1b[J";
  // The overall line is the last of the block and goes when the last task has ended.
  EXPECT_EQ(WithoutClock(Err.str()),
            A + "Total: 0/2 done, 0 failed\n" + Back2 + "Failed: /in/a_(new).avi: broken\n" +
                "Total: 0/2 done, 1 failed\n" + Back1 + B + "Total: 0/2 done, 1 failed\n" + Back2);
}

// A line that does not parse is recorded as a failure and left out, so the count checks that
// follow fail too.
std::vector<nlohmann::json> JsonLines(const std::string& AText) {
  std::vector<nlohmann::json> Events;
  std::istringstream In(AText);
  for (std::string Line; std::getline(In, Line);) {
    EXPECT_NO_THROW(Events.push_back(nlohmann::json::parse(Line))) << Line;
  }
  return Events;
}

TEST(ProgressConsole, JsonPutsOnlyObjectsOnStandardOutput) {
  std::ostringstream Out, Err;
  {
    // With the terminal flag set, Out still gets one object per line: the not-added notice, two
    // progress events, two results and the summary. The quote in the input path comes back intact
    // through JSON escaping, a total of -1 makes the percent null, and time is in seconds, so
    // 1000000 gives 1.0.
    cli::TProgressConsole Console(Out, Err, true, cli::TProgressMode::Json);
    Console.SetTask(0, 1, 2, "/in/\"quoted\" a.mkv", "/out/a.avi", 2000000);
    Console.SetTask(1, 2, 2, "/in/b.mkv", "/out/b.avi", -1);
    Console.RunStarted(2);
    Console.NotAdded("/in/c.mkv", "File load error: no such file");
    Console.Progress(Report(0));
    TProgressInfo Unknown = Report(1);
    Unknown.TotalDuration = -1;
    Console.Progress(Unknown);
    Console.TaskResult(0, cli::TTaskState::Finished);
    Console.TaskResult(1, cli::TTaskState::Failed, "encoder failed");
    Console.RunEnded();
  }
  const std::vector<nlohmann::json> Events = JsonLines(Out.str());
  ASSERT_EQ(Events.size(), 6u) << Out.str();
  EXPECT_EQ(Events[0]["state"], "not added");
  EXPECT_EQ(Events[0]["input"], "/in/c.mkv");
  EXPECT_EQ(Events[1]["event"], "progress");
  EXPECT_EQ(Events[1]["task"], 1);
  EXPECT_EQ(Events[1]["tasks"], 2);
  EXPECT_EQ(Events[1]["input"], "/in/\"quoted\" a.mkv");
  EXPECT_EQ(Events[1]["percent"], 50);
  EXPECT_EQ(Events[1]["fps"], 25);
  EXPECT_DOUBLE_EQ(Events[1]["time"].get<double>(), 1.0);
  EXPECT_EQ(Events[1]["size"], 100);
  EXPECT_TRUE(Events[2]["percent"].is_null());
  EXPECT_EQ(Events[3]["event"], "result");
  EXPECT_EQ(Events[3]["state"], "finished");
  EXPECT_EQ(Events[3]["output"], "/out/a.avi");
  EXPECT_EQ(Events[4]["state"], "failed");
  EXPECT_EQ(Events[4]["message"], "encoder failed");
  // The last object sums the run up.
  EXPECT_EQ(Events[5]["event"], "summary");
  EXPECT_EQ(Events[5]["converted"], 1);
  EXPECT_EQ(Events[5]["failed"], 1);
  EXPECT_EQ(Events[5]["stopped"], 0);
  EXPECT_EQ(Events[5]["not_added"], 1);
  EXPECT_TRUE(Events[5]["elapsed"].is_number());
  EXPECT_GE(Events[5]["elapsed"].get<double>(), 0.0);
  // Standard error keeps the failures as lines and never draws progress on a terminal.
  EXPECT_EQ(Err.str(), "File load error: no such file\nFailed: /out/b.avi: encoder failed\n");
}

TEST(ProgressConsole, NonePrintsOnlyTheResultsAndQuietOnlyTheErrors) {
  for (bool Quiet : {false, true}) {
    std::ostringstream Out, Err;
    {
      // None draws no progress; Quiet also drops the converted line on Out and the note, but the
      // failure is still written to Err.
      cli::TProgressConsole Console(Out, Err, true, cli::TProgressMode::None, Quiet);
      Console.SetTask(0, 1, 2, "/in/a.mkv", "/out/a.avi", 2000000);
      Console.SetTask(1, 2, 2, "/in/b.mkv", "/out/b.avi", 2000000);
      Console.RunStarted(1);
      Console.Progress(Report(0));
      Console.Note("a remark");
      Console.TaskResult(0, cli::TTaskState::Finished);
      Console.TaskResult(1, cli::TTaskState::Failed, "broken");
    }
    EXPECT_EQ(Out.str(), Quiet ? "" : "File Converted: /out/a.avi\n") << Quiet;
    EXPECT_EQ(Err.str(), std::string(Quiet ? "" : "a remark\n") + "Failed: /out/b.avi: broken\n")
        << Quiet;
  }
}

TEST(ProgressConsole, PlainWritesLinesEvenOnATerminal) {
  std::ostringstream Out, Err;
  {
    // Plain overrides the terminal flag: the exact comparison shows that one report gives one line
    // and no escape sequence.
    cli::TProgressConsole Console(Out, Err, true, cli::TProgressMode::Plain);
    Console.SetTask(0, 1, 1, "/in/a.mkv", "/out/a.avi", 2000000);
    Console.SetLabel(0, "[a]");
    Console.RunStarted(1);
    Console.Progress(Report(0));
    Console.TaskResult(0, cli::TTaskState::Finished);
  }
  EXPECT_EQ(WithoutSpeed(Err.str()), "[a]: 50% fps=25 time=00:00:01.000 size=100 Byte\n");
}

TEST(ProgressConsole, TheSummaryIsJsonOnlyAndTellsStoppedFromCancelledTasks) {
  for (cli::TProgressMode Mode : {cli::TProgressMode::Json, cli::TProgressMode::Plain}) {
    std::ostringstream Out, Err;
    {
      cli::TProgressConsole Console(Out, Err, false, Mode);
      Console.SetTask(0, 1, 3, "/in/a.mkv", "/out/a.avi", 2000000);
      Console.SetTask(1, 2, 3, "/in/b.mkv", "/out/b.avi", 2000000);
      Console.SetTask(2, 3, 3, "/in/c.mkv", "/out/c.avi", 2000000);
      Console.RunStarted(3);
      Console.TaskResult(0, cli::TTaskState::Stopped);
      Console.TaskResult(1, cli::TTaskState::Stopped);
      Console.TaskResult(2, cli::TTaskState::Cancelled);
      Console.RunEnded();
    }
    // A task the stop reached before it ran is not said to be stopped: it wrote nothing.
    EXPECT_NE(Err.str().find("Stopped: /out/b.avi\n"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find("Cancelled: /out/c.avi\n"), std::string::npos) << Err.str();
    EXPECT_EQ(Err.str().find("Stopped: /out/c.avi"), std::string::npos) << Err.str();
    if (Mode == cli::TProgressMode::Plain) {
      EXPECT_EQ(Out.str(), "");
      continue;
    }
    // In Json the four objects are the three results in task order and the summary, which counts
    // both stopped tasks and the cancelled one.
    const std::vector<nlohmann::json> Events = JsonLines(Out.str());
    ASSERT_EQ(Events.size(), 4u) << Out.str();
    EXPECT_EQ(Events[1]["state"], "stopped");
    EXPECT_EQ(Events[2]["state"], "cancelled");
    EXPECT_EQ(Events[2]["output"], "/out/c.avi");
    EXPECT_EQ(Events[3]["event"], "summary");
    EXPECT_EQ(Events[3]["converted"], 0);
    EXPECT_EQ(Events[3]["stopped"], 2);
    EXPECT_EQ(Events[3]["cancelled"], 1);
  }
}

TEST(ProgressConsole, CursorEscapesOnlyOnATerminalThatKnowsThem) {
  // On a terminal, xterm-256color and linux are accepted while dumb, an empty TERM and a null one
  // are refused, and xterm is refused when there is no terminal.
  EXPECT_TRUE(cli::CursorEscapesWork(true, "xterm-256color"));
  EXPECT_TRUE(cli::CursorEscapesWork(true, "linux"));
  EXPECT_FALSE(cli::CursorEscapesWork(true, "dumb"));
  EXPECT_FALSE(cli::CursorEscapesWork(true, ""));
  EXPECT_FALSE(cli::CursorEscapesWork(true, nullptr));
  EXPECT_FALSE(cli::CursorEscapesWork(false, "xterm"));
}

}  // namespace
