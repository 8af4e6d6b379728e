// plumeria-cli never loses a user's file: `run` refuses an existing output unless told to
// replace it, SIGTERM and SIGHUP stop the tasks like Ctrl-C, and a closed pipe on its standard
// streams does not end it in the middle of writing a file. It never loads a library from the
// folder it is started in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliTestUtil.h"
#include "decoder/FFDecode.h"
#include "options/ClipCheck.h"
#include "fixtures/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;
using clitest::TRunResult;

const std::string kOldBytes = "the user's own file";

std::string Describe(const TRunResult& AResult) {
  return "exit " + std::to_string(AResult.ExitCode) + ", signal " + std::to_string(AResult.Signal) +
         "\n--- stdout:\n" + AResult.Out + "--- stderr:\n" + AResult.Err;
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Playable(const std::string& APath) {
  TFFDecoder Decoder;
  return Decoder.LoadAVLib("") && Decoder.LoadFile(APath) && Decoder.FirstVideoStreamIndex() >= 0;
}

class CliSafety : public testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    FDir = MediaFixtures::TempDir() + "/" + Info->test_suite_name() + "-" + Info->name();
    for (char& C : FDir)
      if (C == '.') C = '_';
    fs::create_directories(FDir);
  }
  std::string Dir() const { return FDir; }

 private:
  std::string FDir;
};

// ---- run and an existing output ----

struct TRefusalCase {
  const char* Name;
  bool Exists;
  std::vector<std::string> Extra;  // arguments after --out OPTIONS FILE
  std::string OutOptions;
  bool Converts;
  const char* ErrPart;  // in the refusal message
};

void PrintTo(const TRefusalCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class CliRunExistingOutput : public CliSafety, public testing::WithParamInterface<TRefusalCase> {};

TEST_P(CliRunExistingOutput, IsRefusedUnlessToldToReplaceIt) {
  const TRefusalCase& C = GetParam();
  const std::string Out = Dir() + "/out.avi";
  if (C.Exists) std::ofstream(Out, std::ios::binary) << kOldBytes;
  std::vector<std::string> Args{
      "run", "--in", "-f lavfi", "testsrc=duration=0.5:size=160x120", "--out", C.OutOptions, Out};
  Args.insert(Args.end(), C.Extra.begin(), C.Extra.end());
  const TRunResult R = RunCli(Args);
  if (C.Converts) {
    EXPECT_EQ(R.ExitCode, 0) << Describe(R);
    EXPECT_TRUE(Playable(Out));
  } else {
    EXPECT_EQ(R.ExitCode, 1) << Describe(R);
    EXPECT_NE(R.Err.find("Cannot do convert: " + Out + " already exists"), std::string::npos)
        << R.Err;
    EXPECT_NE(R.Err.find(C.ErrPart), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out.find("File Converted"), std::string::npos);
    EXPECT_EQ(ReadAll(Out), kOldBytes);
  }
  EXPECT_EQ(MediaFixtures::LeftoverFiles(Dir()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRunExistingOutput,
    testing::Values(
        TRefusalCase{"NewFile", false, {}, "-c:v mpeg4", true, ""},
        TRefusalCase{"Existing", true, {}, "-c:v mpeg4", false, "-y"},
        TRefusalCase{"ExistingWithY", true, {}, "-y -c:v mpeg4", true, ""},
        TRefusalCase{"ExistingWithOverwrite", true, {"--overwrite"}, "-c:v mpeg4", true, ""},
        // "-y" only as the value of another option does not count.
        TRefusalCase{"YAsAValue", true, {}, "-c:v mpeg4 -metadata -y", false, "-y"},
        TRefusalCase{"ExistingWithN", true, {"--overwrite"}, "-n -c:v mpeg4", false, "-n"},
        TRefusalCase{"NewFileWithN", false, {}, "-n -c:v mpeg4", true, ""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(CliSafety, RunNeverRefusesATargetThatIsNoRegularFile) {
  const TRunResult R = RunCli({"run", "--in", "-f lavfi", "testsrc=duration=0.5:size=160x120",
                               "--out", "-c:v mpeg4 -f avi", "/dev/null"});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
}

// ---- signals ----

// Waits until a conversion writes into ADir: a file other than the .mkv sources (possibly a hidden
// temporary one) has bytes.
bool WaitForWriting(const std::string& ADir) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < Deadline) {
    std::error_code Ec;
    for (const auto& e : fs::directory_iterator(ADir, Ec)) {
      const std::string Name = e.path().filename().string();
      if (e.path().extension() != ".mkv" && e.is_regular_file(Ec) &&
          fs::file_size(e.path(), Ec) > 20000)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct TSignalCase {
  int Signal;
  bool Existing;  // both outputs exist already and --overwrite is given
};

class CliStopSignal : public CliSafety, public testing::WithParamInterface<TSignalCase> {};

TEST_P(CliStopSignal, StopsEveryTaskAndLeavesPlayableFilesOnly) {
  const TSignalCase& C = GetParam();
  // Two generated clips, long enough to be running when the signal comes.
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 30;
  Spec.Width = 640;
  Spec.Height = 480;
  const std::string A = Dir() + "/src-a.mkv";
  const std::string B = Dir() + "/src-b.mkv";
  fs::copy_file(MediaFixtures::CachedClip(Spec), A);
  fs::copy_file(MediaFixtures::CachedClip(Spec), B);
  std::vector<std::string> Args{"convert", "--format", "mp4", "--tasks", "1"};
  if (C.Existing) {
    for (const std::string& Out : {Dir() + "/src-a_(new).mp4", Dir() + "/src-b_(new).mp4"})
      std::ofstream(Out, std::ios::binary) << kOldBytes;
    Args.push_back("--overwrite");
  }
  Args.push_back(A);
  Args.push_back(B);

  clitest::TCliChild Child(Args);
  ASSERT_TRUE(WaitForWriting(Dir())) << "the conversion never started writing";
  Child.Signal(C.Signal);
  const TRunResult R = Child.Wait(60);
  EXPECT_EQ(R.ExitCode, 128 + C.Signal) << Describe(R);
  EXPECT_EQ(R.Out.find("File Converted"), std::string::npos) << R.Out;
  EXPECT_NE(R.Err.find("Stopped: " + Dir() + "/src-a_(new).mp4"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("Cancelled: " + Dir() + "/src-b_(new).mp4"), std::string::npos) << R.Err;

  // The first file was stopped with its trailer written; the second never ran.
  EXPECT_EQ(MediaFixtures::LeftoverFiles(Dir()), std::vector<std::string>())
      << "temporary or empty files left";
  if (C.Existing) {
    // A stop never puts a partial file in place of a complete one.
    EXPECT_EQ(ReadAll(Dir() + "/src-a_(new).mp4"), kOldBytes);
    EXPECT_EQ(ReadAll(Dir() + "/src-b_(new).mp4"), kOldBytes);
  } else {
    EXPECT_TRUE(Playable(Dir() + "/src-a_(new).mp4"));
    EXPECT_FALSE(fs::exists(Dir() + "/src-b_(new).mp4"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStopSignal,
                         testing::Values(TSignalCase{SIGTERM, false}, TSignalCase{SIGHUP, false},
                                         TSignalCase{SIGTERM, true}, TSignalCase{SIGHUP, true}),
                         [](const auto& AInfo) {
                           return std::string(AInfo.param.Signal == SIGTERM ? "Term" : "Hup") +
                                  (AInfo.param.Existing ? "OverExistingFiles" : "NewFiles");
                         });

// A signal the program was started with ignored (nohup, a script's background job) stays
// ignored: the conversion goes on to its end.
TEST_F(CliSafety, InheritedIgnoredSignalsStayIgnored) {
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 3;
  const std::string Source = Dir() + "/ignored.mkv";
  fs::copy_file(MediaFixtures::CachedClip(Spec), Source);
  const std::string Out = Dir() + "/ignored.avi";
  // Rate emulation keeps it running while the signals come.
  clitest::TCliChild Child({"/bin/sh", "-c",
                            "trap '' INT HUP; exec '" PLUMERIA_CLI_PROGRAM
                            "' run --in -re '" + Source + "' --out '-c:v mpeg4' '" + Out + "'"},
                           true);
  ASSERT_TRUE(WaitForWriting(Dir()));
  Child.Signal(SIGINT);
  Child.Signal(SIGHUP);
  const TRunResult R = Child.Wait(60);
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib("") && Decoder.LoadFile(Out));
  EXPECT_NEAR(Decoder.FileStreamInfo().Duration / 1e6, 3.0, 0.3) << "converted to the end";
}

// Signals in a burst while an existing file is being replaced: the second does not cut the
// clean-up short, the third ends the program at once; either way the old file keeps its bytes
// and no hidden temporary file stays.
TEST_F(CliSafety, RepeatedSignalsLeaveNoTemporaryFile) {
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 30;
  Spec.Width = 640;
  Spec.Height = 480;
  const std::string Source = Dir() + "/burst.mkv";
  fs::copy_file(MediaFixtures::CachedClip(Spec), Source);
  const std::string Out = Dir() + "/burst_(new).mp4";
  std::ofstream(Out, std::ios::binary) << kOldBytes;
  for (int Signals : {2, 3}) {
    SCOPED_TRACE(Signals);
    clitest::TCliChild Child(
        {"convert", "--format", "mp4", "--overwrite", "--log-level", "info", Source});
    ASSERT_TRUE(WaitForWriting(Dir()));
    for (int i = 0; i < Signals; ++i) Child.Signal(SIGINT);
    const TRunResult R = Child.Wait(60);
    if (Signals == 2) {
      EXPECT_EQ(R.ExitCode, 130) << Describe(R);
    }
    EXPECT_TRUE(R.ExitCode == 130 || R.Signal == SIGINT) << Describe(R);
    EXPECT_EQ(ReadAll(Out), kOldBytes);
    EXPECT_EQ(MediaFixtures::LeftoverFiles(Dir()), std::vector<std::string>());
  }
}

// ---- one file under two names ----

struct TClashCase {
  const char* Name;
  std::vector<std::string> Args;  // "@" stands for the case's folder
  const char* ErrPart;
};

class CliSameFile : public CliSafety, public testing::WithParamInterface<TClashCase> {};

TEST_P(CliSameFile, IsRefusedBeforeAnythingRuns) {
  MediaFixtures::TClipSpec Spec;
  Spec.Container = "mp4";
  const std::string Source = Dir() + "/in.mp4";
  fs::copy_file(MediaFixtures::CachedClip(Spec), Source);
  fs::create_hard_link(Source, Dir() + "/hard.mp4");
  const std::string Before = ReadAll(Source);
  std::vector<std::string> Args;
  for (std::string A : GetParam().Args) {
    for (size_t At; (At = A.find('@')) != std::string::npos;) A.replace(At, 1, Dir());
    Args.push_back(A);
  }
  const TRunResult R = RunCli(Args);
  EXPECT_EQ(R.ExitCode, 2) << Describe(R);
  EXPECT_NE(R.Err.find(GetParam().ErrPart), std::string::npos) << R.Err;
  EXPECT_EQ(ReadAll(Source), Before) << "the source was written";
  std::vector<std::string> Files;
  for (const auto& E : fs::directory_iterator(Dir())) Files.push_back(E.path().filename());
  std::sort(Files.begin(), Files.end());
  EXPECT_EQ(Files, (std::vector<std::string>{"hard.mp4", "in.mp4"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliSameFile,
    testing::Values(
        TClashCase{"OutputIsTheSource",
                   {"convert", "--format", "mp4", "-o", "@/in.mp4", "--overwrite", "@/in.mp4"},
                   "is the input"},
        TClashCase{"OutputIsAHardLinkOfTheSource",
                   {"convert", "--format", "mp4", "-o", "@/hard.mp4", "--overwrite", "@/in.mp4"},
                   "is the input"},
        TClashCase{"OneSourceUnderTwoPaths",
                   {"convert", "--format", "avi", "@/in.mp4", "@/./in.mp4"},
                   "are the same file"},
        TClashCase{"RunOutputIsAnInput",
                   {"run", "--in", "", "@/in.mp4", "--out", "-c:v mpeg4 -y", "@/./in.mp4"},
                   "is the input"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- clips the source does not have ----

struct TClipCase {
  const char* Name;
  const char* Start;
  const char* End;
  const char* ErrPart;
};

class CliClipRefusal : public CliSafety, public testing::WithParamInterface<TClipCase> {};

TEST_P(CliClipRefusal, NamesTheSourcesLengthAndRunsNothing) {
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 4;
  const std::string Source = Dir() + "/four.mkv";
  fs::copy_file(MediaFixtures::CachedClip(Spec), Source);
  const TRunResult R =
      RunCli({"convert", "--clip", GetParam().Start, GetParam().End, Source});
  EXPECT_EQ(R.ExitCode, 2) << Describe(R);
  EXPECT_NE(R.Err.find(GetParam().ErrPart), std::string::npos) << R.Err;
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib("") && Decoder.LoadFile(Source));
  const std::string Length = ClipLengthText(Decoder.FileStreamInfo().Duration) + " long";
  EXPECT_NE(R.Err.find(Length), std::string::npos) << R.Err;
  EXPECT_FALSE(fs::exists(Dir() + "/four_(new).avi"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliClipRefusal,
    testing::Values(TClipCase{"FarPastTheEnd", "100000", "200000", "at or after the end"},
                    TClipCase{"PastTheEnd", "10", "20", "at or after the end"},
                    TClipCase{"JustPastTheEnd", "4.5", "5", "at or after the end"},
                    TClipCase{"ShorterThanAFrame", "1", "1.01", "shorter than one frame"},
                    TClipCase{"AHundredthOfASecondBeforeTheEnd", "3.99", "9",
                              "shorter than one frame"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- a closed reader ----

TEST_F(CliSafety, ClosedPipesOnBothStreamsDoNotStopTheConversion) {
  const std::string Out = Dir() + "/piped.avi";
  int OutPipe[2], ErrPipe[2];
  ASSERT_EQ(pipe(OutPipe), 0);
  ASSERT_EQ(pipe(ErrPipe), 0);
  // The readers are gone before the program writes its first line (as with `| head -0`).
  close(OutPipe[0]);
  close(ErrPipe[0]);
  const pid_t Pid = fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    dup2(OutPipe[1], STDOUT_FILENO);
    dup2(ErrPipe[1], STDERR_FILENO);
    // The test runner may ignore SIGPIPE itself; the program must cope with the default.
    signal(SIGPIPE, SIG_DFL);
    execl(PLUMERIA_CLI_PROGRAM, PLUMERIA_CLI_PROGRAM, "run", "--in", "-f lavfi",
          "testsrc=duration=2:size=160x120", "--out", "-c:v mpeg4", Out.c_str(), "--log-level",
          "info", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(OutPipe[1]);
  close(ErrPipe[1]);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status);
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_TRUE(Playable(Out));
}

// ---- where libraries come from ----

// Only the "LibAV" folder beside the program and the system's folders are searched: a file named
// like one of its libraries in the user's current folder (a download folder, say) is not loaded.
TEST_F(CliSafety, NeverLoadsALibraryFromTheCurrentFolder) {
  for (const char* Name : {"libavutil.so.57", "libavcodec.so.59", "libz.so.1"}) {
    std::ofstream(Dir() + "/" + Name) << "not a library";
  }
  const TRunResult R = clitest::RunProgram(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --version", Dir(), PLUMERIA_CLI_PROGRAM});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_NE(R.Out.find("libavutil"), std::string::npos) << Describe(R);
}

}  // namespace
