// The built plumeria-cli run as a child process on generated media: its output lines, its files
// and its exit statuses are the contract that scripts rely on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CliTestUtil.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::Lines;
using clitest::RunCli;
using clitest::TRunResult;

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

bool HasLine(const std::string& AText, const std::string& ALine) {
  const auto L = Lines(AText);
  return std::find(L.begin(), L.end(), ALine) != L.end();
}

bool HasLineStartingWith(const std::string& AText, const std::string& APrefix) {
  for (const std::string& Line : Lines(AText))
    if (Line.rfind(APrefix, 0) == 0) return true;
  return false;
}

std::string Describe(const TRunResult& AResult) {
  return "exit " + std::to_string(AResult.ExitCode) + ", signal " + std::to_string(AResult.Signal) +
         "\n--- stdout:\n" + AResult.Out + "--- stderr:\n" + AResult.Err;
}

// A folder of this test with copies of the 2-second test clip (320x240 mpeg4 + AAC).
class CliProgram : public testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    FDir = MediaFixtures::TempDir() + "/" + Info->name();
    fs::create_directories(FDir);
  }
  std::string Dir() const { return FDir; }
  std::string Clip(const std::string& AName, double ASeconds = 2.0) {
    MediaFixtures::TClipSpec Spec;
    Spec.Seconds = ASeconds;
    const std::string Path = FDir + "/" + AName;
    fs::create_directories(fs::path(Path).parent_path());
    fs::copy_file(MediaFixtures::CachedClip(Spec), Path, fs::copy_options::overwrite_existing);
    return Path;
  }

 private:
  std::string FDir;
};

struct TMediaFacts {
  bool Loaded = false;
  int64_t Duration = -1;
  int Width = 0;
  int Height = 0;
  bool HasAudio = false;
};

TMediaFacts Facts(const std::string& APath) {
  TMediaFacts Facts;
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("") || !Decoder.LoadFile(APath)) return Facts;
  Facts.Loaded = true;
  Facts.Duration = Decoder.FileStreamInfo().Duration;
  if (Decoder.FirstVideoStreamIndex() >= 0) {
    Facts.Width = Decoder.FirstVideoStreamInfo().Width;
    Facts.Height = Decoder.FirstVideoStreamInfo().Height;
  }
  Facts.HasAudio = Decoder.FirstAudioStreamIndex() >= 0;
  return Facts;
}

// ---- probe ----

TEST_F(CliProgram, ProbePrintsTheDecodersInformationText) {
  const std::string File = Clip("probe me.mkv");
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(File)) << Decoder.LastErrMsg();
  std::string Expected = Decoder.FileInfoText();
  // Printed with LF line ends.
  for (size_t Pos; (Pos = Expected.find("\r\n")) != std::string::npos;) Expected.erase(Pos, 1);
  while (!Expected.empty() && Expected.back() == '\n') Expected.pop_back();

  const TRunResult R = RunCli({"probe", File});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_EQ(R.Out, Expected + "\n");
  EXPECT_TRUE(Contains(R.Out, "320x240")) << R.Out;
}

TEST_F(CliProgram, ProbeOfAFileThatCannotBeLoadedFails) {
  const std::string NotMedia = Dir() + "/notes.mkv";
  MediaFixtures::WriteFile(NotMedia, "this is not a media file\n");
  for (const std::string& File : {Dir() + "/missing.mkv", NotMedia}) {
    const TRunResult R = RunCli({"probe", File});
    EXPECT_EQ(R.ExitCode, 1) << Describe(R);
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  }
}

// ---- convert --dry-run ----

TEST_F(CliProgram, DryRunOfTheMp3ExamplePrintsThreeLines) {
  const std::string Song = Dir() + "/song.wav";
  MediaFixtures::MakeAudioFile(Song, "wav", 1.0, 44100, 2);
  const std::string Out = Dir() + "/Out";
  fs::create_directories(Out);
  MediaFixtures::WriteFile(Out + "/song_(new).mp3", "taken");
  MediaFixtures::WriteFile(Out + "/song_(new_1).mp3", "taken");

  const TRunResult R =
      RunCli({"convert", "--dry-run", "--format", "MP3", "--output-dir", Out, Song});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // The command line's frame rate is the source's: no -r.
  EXPECT_EQ(R.Out, "output: " + Out + "/song_(new_2).mp3\n" +
                       "input options:  -vn\n"
                       "output options:  -b:a 320k -b:v 1500k -sn\n");
  EXPECT_FALSE(fs::exists(Out + "/song_(new_2).mp3"));

  // --frame-rate 30 gives the dialog's default, and so its strings.
  const TRunResult Dialog = RunCli(
      {"convert", "--dry-run", "--format", "MP3", "--frame-rate", "30", "--output-dir", Out, Song});
  EXPECT_EQ(Dialog.ExitCode, 0) << Describe(Dialog);
  EXPECT_EQ(Dialog.Out, "output: " + Out + "/song_(new_2).mp3\n" +
                            "input options:  -vn\n"
                            "output options:  -b:a 320k -b:v 1500k -r 30 -sn\n");
}

TEST_F(CliProgram, DryRunTakesTheClipAndTheFilterChainFromTheSource) {
  const std::string File = Clip("clip.mkv", 4.0);
  const TRunResult R = RunCli({"convert", "--dry-run", "--clip", "1", "2.5", "--crop", "10,10,0,0",
                               "--frame-size", "160x120", "--audio-codec", "mp3", File});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // The crop uses the source's 320x240; -t is 1.5 s rounded half to even, and a note says so.
  EXPECT_EQ(R.Out, "output: " + Dir() + "/clip_(new).avi\n" +
                       "input options:  -ss 1\n"
                       "output options:  -b:a 320k -b:v 1500k -t 2 -c:a libmp3lame "
                       "-vf \"crop=320:220:0:10,scale=160:120\" -sn\n");
  EXPECT_TRUE(Contains(R.Err, "whole seconds")) << R.Err;
}

TEST_F(CliProgram, ClipRoundingIsNotedOnceAndOnlyWhenItChangesATime) {
  const std::string A = Clip("a.mkv", 4.0);
  const std::string B = Clip("b.mkv", 4.0);
  auto Notes = [](const std::string& AErr) {
    size_t Count = 0;
    for (const std::string& Line : Lines(AErr)) Count += Contains(Line, "whole seconds");
    return Count;
  };
  const TRunResult Rounded =
      RunCli({"convert", "--dry-run", "--clip", "00:00:01.250", "00:00:03.500", A, B});
  EXPECT_EQ(Rounded.ExitCode, 0) << Describe(Rounded);
  EXPECT_EQ(Notes(Rounded.Err), 1u) << Rounded.Err;
  EXPECT_TRUE(Contains(Rounded.Err, "start 1.25 s becomes 1 s, length 2.25 s becomes 2 s"))
      << Rounded.Err;
  EXPECT_TRUE(HasLine(Rounded.Out, "input options:  -ss 1")) << Rounded.Out;
  const TRunResult Whole = RunCli({"convert", "--dry-run", "--clip", "1", "00:00:03", A});
  EXPECT_EQ(Notes(Whole.Err), 0u) << Whole.Err;
}

TEST_F(CliProgram, DryRunGivesSameNamedSourcesTheirOwnOutputs) {
  const std::string A = Clip("one/clip.mkv");
  const std::string B = Clip("two/clip.mkv");
  const std::string Out = Dir() + "/out";
  fs::create_directories(Out);
  const TRunResult R = RunCli({"convert", "--dry-run", "--output-dir", Out, A, B});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "output: " + Out + "/clip_(new).avi")) << R.Out;
  EXPECT_TRUE(HasLine(R.Out, "output: " + Out + "/clip_(new_1).avi")) << R.Out;
  EXPECT_EQ(Lines(R.Out).size(), 6u) << R.Out;

  // With --overwrite both would write the same file at once: the command is refused.
  const TRunResult Over =
      RunCli({"convert", "--dry-run", "--overwrite", "--output-dir", Out, A, B});
  EXPECT_EQ(Over.ExitCode, 2) << Describe(Over);
  EXPECT_EQ(Lines(Over.Out).size(), 3u) << Over.Out;
  EXPECT_TRUE(HasLineStartingWith(Over.Err, "Cannot do convert: ")) << Over.Err;
}

TEST_F(CliProgram, DryRunReportsAFileThatCannotBeLoadedAndGoesOn) {
  const std::string Good = Clip("good.mkv");
  const TRunResult R = RunCli({"convert", "--dry-run", Dir() + "/missing.mkv", Good});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  EXPECT_TRUE(HasLine(R.Out, "output: " + Dir() + "/good_(new).avi")) << R.Out;
}

// ---- convert ----

TEST_F(CliProgram, ConvertsTwoClipsTwoAtATime) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const TRunResult R = RunCli({"convert", "--tasks", "2", "--format", "mp4", A, B});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  for (const std::string& Out : {Dir() + "/a_(new).mp4", Dir() + "/b_(new).mp4"}) {
    EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
    const TMediaFacts F = Facts(Out);
    ASSERT_TRUE(F.Loaded) << Out;
    EXPECT_EQ(F.Width, 320);
    EXPECT_EQ(F.Height, 240);
    EXPECT_TRUE(F.HasAudio);
    EXPECT_NEAR(F.Duration / 1e6, 2.0, 0.3);
  }
}

TEST_F(CliProgram, ConvertPrintsAProgressLinePerTask) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const TRunResult R = RunCli({"convert", "--tasks", "2", "--frame-size", "160x120", A, B});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // Standard error is a pipe here: plain lines, at least the final report of each task.
  EXPECT_TRUE(HasLineStartingWith(R.Err, "[1/2] a.mkv: ")) << R.Err;
  EXPECT_TRUE(HasLineStartingWith(R.Err, "[2/2] b.mkv: ")) << R.Err;
  for (const std::string& Line : Lines(R.Err)) {
    if (Line.rfind("[1/2] a.mkv: ", 0) == 0) {
      EXPECT_TRUE(Contains(Line, "% fps=") && Contains(Line, " time=") &&
                  Contains(Line, " size=") && Contains(Line, " speed="))
          << Line;
    }
  }
}

TEST_F(CliProgram, ConvertRedrawsProgressInPlaceOnATerminal) {
  const std::string A = Clip("a.mkv");
  const TRunResult R = clitest::RunCliInTerminal({"convert", "--frame-size", "160x120", A});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "File Converted: " + Dir() + "/a_(new).avi")) << R.Out;
  // The progress line is drawn, then taken back (cursor up over it, erase) when the task ends.
  EXPECT_TRUE(Contains(R.Out, "[1/1] a.mkv: ")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "\x1b[1F\x1b[J")) << R.Out;
}

TEST_F(CliProgram, ConvertGoesOnAfterAFileThatCannotBeAdded) {
  const std::string Good = Clip("good.mkv");
  const TRunResult R = RunCli({"convert", Dir() + "/missing.mkv", Good});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Dir() + "/good_(new).avi")) << Describe(R);
}

TEST_F(CliProgram, ConvertWithAWatermarkThatIsNoImageFails) {
  const std::string File = Clip("clip.mkv");
  const std::string Mark = Dir() + "/mark.png";
  MediaFixtures::WriteFile(Mark, "not a picture");
  const TRunResult R = RunCli({"convert", "--watermark", Mark, File});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << Describe(R);
}

// ---- run ----

TEST_F(CliProgram, RunConvertsFromRawOptionStrings) {
  const std::string Out = Dir() + "/pattern.avi";
  const TRunResult R = RunCli({"run", "--in", "-f lavfi", "testsrc=duration=1:size=160x120:rate=25",
                               "--out", " -c:v mpeg4 -b:v 500k", Out});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
  const TMediaFacts F = Facts(Out);
  ASSERT_TRUE(F.Loaded);
  EXPECT_EQ(F.Width, 160);
  EXPECT_EQ(F.Height, 120);
  EXPECT_NEAR(F.Duration / 1e6, 1.0, 0.2);
}

TEST_F(CliProgram, RunJoinsItsInputsIntoOneOutput) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const std::string Out = Dir() + "/joined.mkv";
  const TRunResult R = RunCli({"run", "--in", "", A, "--in", "", B, "--out", "", Out, "--join"});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
  const TMediaFacts F = Facts(Out);
  ASSERT_TRUE(F.Loaded);
  EXPECT_NEAR(F.Duration / 1e6, 4.0, 0.4);
}

struct TRunFailure {
  const char* Name;
  bool BadInput;          // a missing second input instead of a bad output option
  const char* ErrPrefix;  // the job list's log text
};

// Test names and failure messages show the case by its name.
void PrintTo(const TRunFailure& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class CliRunFailure : public CliProgram, public testing::WithParamInterface<TRunFailure> {};

TEST_P(CliRunFailure, IsReportedWithTheJobListsText) {
  const std::string A = Clip("a.mkv");
  const std::string Second = GetParam().BadInput ? Dir() + "/missing.mkv" : A;
  const std::string OutOptions = GetParam().BadInput ? "" : "-no_such_option 1";
  const std::string Out = Dir() + "/out.avi";
  const TRunResult R = RunCli({"run", "--in", "", A, "--in", "", Second, "--out", OutOptions, Out});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, GetParam().ErrPrefix)) << R.Err;
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << R.Out;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliRunFailure,
                         testing::Values(TRunFailure{"MissingInput", true, "File open error: "},
                                         TRunFailure{"BadOutputOption", false,
                                                     "Cannot do convert: "}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(CliProgram, RunOfAMissingFirstInputCannotOpenIt) {
  const TRunResult R =
      RunCli({"run", "--in", "", Dir() + "/missing.mkv", "--out", "", Dir() + "/o.avi"});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File open error: ")) << R.Err;
}

TEST_F(CliProgram, LogLevelChoosesTheLogLinesShown) {
  auto With = [this](const std::string& ALevel) {
    return RunCli({"run", "--in", "-f lavfi", "testsrc=duration=0.2", "--out", "",
                   Dir() + "/" + ALevel + ".avi", "--log-level", ALevel});
  };
  const TRunResult Info = With("info");
  EXPECT_EQ(Info.ExitCode, 0) << Describe(Info);
  EXPECT_TRUE(HasLineStartingWith(Info.Err, "[info] ")) << Info.Err;
  const TRunResult Quiet = With("QUIET");
  EXPECT_EQ(Quiet.ExitCode, 0) << Describe(Quiet);
  // Only the progress lines are left.
  for (const std::string& Line : Lines(Quiet.Err)) EXPECT_EQ(Line.rfind("[1/1] ", 0), 0u) << Line;
}

// ---- Ctrl-C ----

TEST_F(CliProgram, CtrlCStopsTheRunAndExitsWith130) {
  const std::string Out = Dir() + "/long.avi";
  clitest::TCliChild Child({"run", "--in", "-f lavfi", "testsrc=duration=600:size=640x480:rate=25",
                            "--out", " -c:v mpeg4", Out});
  // Interrupt once the conversion is writing.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code Ec;
  while (std::chrono::steady_clock::now() < Deadline &&
         !(fs::exists(Out, Ec) && fs::file_size(Out, Ec) > 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(Out, Ec)) << "the conversion never started writing";
  Child.Signal(SIGINT);
  const TRunResult R = Child.Wait(60);
  EXPECT_EQ(R.ExitCode, 130) << Describe(R);
  EXPECT_TRUE(HasLine(R.Err, "Stopped: " + Out)) << R.Err;
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << R.Out;
}

// ---- -o ----

TEST_F(CliProgram, OutputFileIsWrittenAndAnExistingOneIsKeptUnlessOverwrite) {
  const std::string Source = Clip("clip.mkv");
  const std::string Out = Dir() + "/named.mp4";
  const TRunResult R = RunCli({"convert", "-o", Out, "--frame-size", "160x120", Source});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
  const TMediaFacts F = Facts(Out);
  ASSERT_TRUE(F.Loaded);
  EXPECT_EQ(F.Width, 160);
  EXPECT_FALSE(fs::exists(Dir() + "/clip_(new).mp4"));

  MediaFixtures::WriteFile(Out, "the user's file");
  const TRunResult Kept = RunCli({"convert", "--output=" + Out, Source});
  EXPECT_EQ(Kept.ExitCode, 1) << Describe(Kept);
  EXPECT_TRUE(HasLineStartingWith(Kept.Err, "Cannot do convert: ")) << Kept.Err;
  EXPECT_TRUE(Contains(Kept.Err, "already exists")) << Kept.Err;
  EXPECT_EQ(fs::file_size(Out), std::string("the user's file").size());

  const TRunResult Over = RunCli({"convert", "-o", Out, "--overwrite", Source});
  EXPECT_EQ(Over.ExitCode, 0) << Describe(Over);
  EXPECT_TRUE(Facts(Out).Loaded);
}

// ---- --progress ----

std::vector<nlohmann::json> JsonLines(const std::string& AText) {
  std::vector<nlohmann::json> Events;
  for (const std::string& Line : Lines(AText)) {
    try {
      Events.push_back(nlohmann::json::parse(Line));
    } catch (const std::exception& E) {
      ADD_FAILURE() << "not JSON: " << Line << " (" << E.what() << ")";
    }
  }
  return Events;
}

TEST_F(CliProgram, JsonLinesParseAndEndWithEachTasksResult) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const std::string Missing = Dir() + "/missing.mkv";
  const TRunResult R = RunCli(
      {"convert", "--progress=json", "--tasks", "2", "--frame-size", "160x120", A, Missing, B});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  const std::vector<nlohmann::json> Events = JsonLines(R.Out);
  std::map<int, std::vector<nlohmann::json>> ByTask;
  int NotAdded = 0;
  for (const nlohmann::json& Event : Events) {
    ASSERT_TRUE(Event.contains("event")) << Event;
    if (Event["event"] == "result" && Event["state"] == "not added") {
      ++NotAdded;
      EXPECT_EQ(Event["input"], Missing);
      continue;
    }
    ASSERT_TRUE(Event.contains("task")) << Event;
    ByTask[Event["task"].get<int>()].push_back(Event);
  }
  EXPECT_EQ(NotAdded, 1);
  ASSERT_EQ(ByTask.size(), 2u) << R.Out;
  for (auto& [Task, TaskEvents] : ByTask) {
    SCOPED_TRACE(Task);
    const nlohmann::json& Last = TaskEvents.back();
    EXPECT_EQ(Last["event"], "result");
    EXPECT_EQ(Last["state"], "finished");
    EXPECT_TRUE(Facts(Last["output"].get<std::string>()).Loaded);
    EXPECT_EQ(std::count_if(TaskEvents.begin(), TaskEvents.end(),
                            [](const nlohmann::json& E) { return E["event"] == "result"; }),
              1);
    ASSERT_GE(TaskEvents.size(), 2u) << "no progress event";
    const nlohmann::json& Progress = TaskEvents[TaskEvents.size() - 2];
    EXPECT_EQ(Progress["event"], "progress");
    EXPECT_EQ(Progress["tasks"], 2);
    for (const char* Field : {"input", "percent", "fps", "time", "size"})
      EXPECT_TRUE(Progress.contains(Field)) << Field;
    EXPECT_GT(Progress["size"].get<int64_t>(), 0);
  }
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << R.Out;
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
}

TEST_F(CliProgram, QuietWithoutProgressPrintsNothingButErrors) {
  const std::string A = Clip("a.mkv");
  const TRunResult R = RunCli({"convert", "--log-level", "quiet", "--progress", "none",
                               "--frame-size", "160x120", A, Dir() + "/missing.mkv"});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_EQ(R.Out, "");
  ASSERT_EQ(Lines(R.Err).size(), 1u) << R.Err;
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  EXPECT_TRUE(Facts(Dir() + "/a_(new).avi").Loaded);

  // --progress none alone keeps the results.
  const TRunResult Results = RunCli({"convert", "--progress=none", "--overwrite", A});
  EXPECT_EQ(Results.ExitCode, 0) << Describe(Results);
  EXPECT_EQ(Results.Out, "File Converted: " + Dir() + "/a_(new).avi\n");
  EXPECT_FALSE(HasLineStartingWith(Results.Err, "[1/1]")) << Results.Err;
}

TEST_F(CliProgram, OverallLineOnATerminal) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const TRunResult R = clitest::RunCliInTerminal({"convert", "--frame-size", "160x120", A, B});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "Total: 0/2 done, 0 failed, elapsed ")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "Total: 1/2 done, 0 failed, elapsed ")) << R.Out;
  // Plain mode draws nothing in place, even on a terminal.
  const TRunResult Plain =
      clitest::RunCliInTerminal({"convert", "--progress", "plain", "--overwrite", A});
  EXPECT_EQ(Plain.ExitCode, 0) << Plain.Out;
  EXPECT_FALSE(Contains(Plain.Out, "\x1b[")) << Plain.Out;
  EXPECT_TRUE(Contains(Plain.Out, "[1/1] a.mkv: ")) << Plain.Out;
}

// ---- formats ----

// The rows of `formats`: cells are separated by two or more spaces.
std::vector<std::vector<std::string>> FormatRows(const std::string& AText) {
  std::vector<std::vector<std::string>> Rows;
  for (const std::string& Line : Lines(AText)) {
    if (Line.empty()) break;
    std::vector<std::string> Cells;
    size_t Pos = 0;
    while (Pos < Line.size()) {
      size_t Gap = Line.find("  ", Pos);
      if (Gap == std::string::npos) Gap = Line.size();
      Cells.push_back(Line.substr(Pos, Gap - Pos));
      Pos = Line.find_first_not_of(' ', Gap);
      if (Pos == std::string::npos) break;
    }
    Rows.push_back(Cells);
  }
  return Rows;
}

std::string OptionValue(const std::string& AOptions, const std::string& AName) {
  const std::string Key = " " + AName + " ";
  const size_t At = AOptions.rfind(Key);
  if (At == std::string::npos) return {};
  const size_t Start = At + Key.size();
  return AOptions.substr(Start, AOptions.find(' ', Start) - Start);
}

TEST_F(CliProgram, FormatsListsWhatTheDryRunProduces) {
  const std::string Source = Clip("source.mkv");
  const TRunResult R = RunCli({"formats"});
  ASSERT_EQ(R.ExitCode, 0) << Describe(R);
  const auto Rows = FormatRows(R.Out);
  ASSERT_EQ(Rows.size(), 25u) << R.Out;
  EXPECT_EQ(Rows[0],
            (std::vector<std::string>{"FORMAT", "SUFFIX", "VIDEO", "AUDIO", "ENCODE", "NORM"}));
  for (size_t i = 1; i < Rows.size(); ++i) {
    const auto& Row = Rows[i];
    ASSERT_EQ(Row.size(), 6u) << Lines(R.Out)[i];
    SCOPED_TRACE(Row[0]);
    const TRunResult Dry = RunCli({"convert", "--dry-run", "--format", Row[0], Source});
    ASSERT_EQ(Dry.ExitCode, 0) << Describe(Dry);
    const auto DryLines = Lines(Dry.Out);
    ASSERT_EQ(DryLines.size(), 3u) << Dry.Out;
    std::string Suffix = Row[1];
    if (const size_t Norm = Suffix.find("NORM"); Norm != std::string::npos)
      Suffix.replace(Norm, 4, "auto");
    EXPECT_EQ(DryLines[0], "output: " + Dir() + "/source_(new)" + Suffix);
    const std::string InOptions = DryLines[1] + " ";
    const std::string OutOptions = DryLines[2] + " ";
    const bool Target = !OptionValue(OutOptions, "-target").empty();
    // A forced encoder is listed bare and is the one the strings name; a container default is
    // in brackets and the strings name none.
    auto Check = [&](const std::string& ACell, const std::string& ANamed, bool ANoStream) {
      if (ANoStream) {
        EXPECT_EQ(ACell, "-");
      } else if (!ANamed.empty()) {
        EXPECT_EQ(ACell, ANamed);
      } else if (Target) {
        EXPECT_TRUE(!ACell.empty() && ACell[0] != '[' && ACell != "-") << ACell;
      } else {
        EXPECT_TRUE(ACell == "-" || (ACell.front() == '[' && ACell.back() == ']')) << ACell;
      }
    };
    Check(Row[2], OptionValue(OutOptions, "-c:v"),
          Contains(InOptions, " -vn ") || Contains(OutOptions, " -vn "));
    Check(Row[3], OptionValue(OutOptions, "-c:a"), false);
    EXPECT_TRUE(Row[4] == "yes" || Row[4].rfind("no, missing ", 0) == 0) << Row[4];
    EXPECT_EQ(Row[5] != "-", Target) << Row[5];
  }
}

// ---- help and version ----

TEST(CliHelp, CommandHelpAndVersionExitWith0) {
  const TRunResult Convert = RunCli({"convert", "--help"});
  EXPECT_EQ(Convert.ExitCode, 0) << Describe(Convert);
  EXPECT_TRUE(Contains(Convert.Out, "--progress")) << Convert.Out;
  EXPECT_EQ(Convert.Err, "");
  const TRunResult Version = RunCli({"--version"});
  EXPECT_EQ(Version.ExitCode, 0) << Describe(Version);
  EXPECT_EQ(Version.Out.rfind("plumeria-cli ", 0), 0u) << Version.Out;
  EXPECT_TRUE(Contains(Version.Out, "libavcodec ")) << Version.Out;
}

// ---- wrong use ----

struct TUsageRun {
  const char* Name;
  std::vector<std::string> Args;
  const char* ErrPart;
};

// Test names and failure messages show the case by its name.
void PrintTo(const TUsageRun& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class CliUsage : public testing::TestWithParam<TUsageRun> {};

TEST_P(CliUsage, ExitsWith2AndSaysWhatIsAllowed) {
  const TRunResult R = RunCli(GetParam().Args);
  EXPECT_EQ(R.ExitCode, 2) << Describe(R);
  EXPECT_EQ(R.Out, "");
  EXPECT_TRUE(Contains(R.Err, GetParam().ErrPart)) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "plumeria-cli --help")) << R.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(
        TUsageRun{"NoArguments", {}, "probe, convert or run"},
        TUsageRun{"BadFormat",
                  {"convert", "--format", "divx", "a.mkv"},
                  "allowed: vcd, dvd, 3gp, avi, flv, ipod"},
        TUsageRun{"TooManyTasks", {"convert", "--tasks", "11", "a.mkv"}, "1 to 10"},
        TUsageRun{"LettersInVolume", {"convert", "--volume", "loud", "a.mkv"}, "digits 0-9"},
        TUsageRun{"RunWithoutOutput", {"run", "--in", "", "a.mkv"}, "--out"},
        TUsageRun{"SuffixDisagrees",
                  {"convert", "--format=mkv", "-o", "x.mp4", "a.mkv"},
                  "disagrees with --format mkv"},
        TUsageRun{"OutputOfTwoFiles", {"convert", "-o", "x.mp4", "a.mkv", "b.mkv"}, "single FILE"},
        TUsageRun{"BadProgress", {"run", "--progress=loud"}, "auto, plain, json"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(CliHelp, ListsTheCommandsAndExitsWith0) {
  const TRunResult R = RunCli({"--help"});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(Contains(R.Out, "plumeria-cli convert")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "--frame-size")) << R.Out;
}

}  // namespace
