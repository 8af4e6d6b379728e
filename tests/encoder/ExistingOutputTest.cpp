// A user's existing file is never lost: with "Overwrite Existing File" the task writes beside the
// target and replaces it only when the run ends with media written; every other end leaves the
// old bytes and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderTestUtil.h"
#include "options/OptionBuilder.h"
#include "options/OptionModel.h"

using namespace EncoderTest;
using namespace MediaFixtures;

namespace {

namespace fs = std::filesystem;

const std::string kOldBytes = "the user's own file, not media at all";

enum class TOutcome {
  Finished,
  Stopped,             // by the user, after packets were written
  FailedAtStart,       // the run's set-up fails (encoder refuses the sample rate)
  FailedMidRun,        // the muxer refuses a packet after the first one
  RefusedBySetOutput,  // a bad metadata map after the file was opened
  RemovedBeforeStart,
  Cleared,
};

const char* Name(TOutcome AOutcome) {
  switch (AOutcome) {
    case TOutcome::Finished:
      return "Finished";
    case TOutcome::Stopped:
      return "Stopped";
    case TOutcome::FailedAtStart:
      return "FailedAtStart";
    case TOutcome::FailedMidRun:
      return "FailedMidRun";
    case TOutcome::RefusedBySetOutput:
      return "RefusedBySetOutput";
    case TOutcome::RemovedBeforeStart:
      return "RemovedBeforeStart";
    case TOutcome::Cleared:
      return "Cleared";
  }
  return "";
}

struct TCase {
  bool Exists;
  bool Overwrite;
  TOutcome Outcome;
};

std::string CaseName(const testing::TestParamInfo<TCase>& AInfo) {
  return std::string(AInfo.param.Exists ? "Existing" : "New") +
         (AInfo.param.Overwrite ? "Overwrite" : "Numbered") + Name(AInfo.param.Outcome);
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The converted clip: one 160x120 video stream.
bool IsMedia(const std::string& APath) {
  TFFDecoder probe;
  return probe.LoadFile(APath) && probe.VideoStreamCount() == 1 &&
         probe.FirstVideoStreamInfo().Width == 160;
}

std::string LongClip() {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 160;
  spec.Height = 120;
  spec.Seconds = 4;
  spec.AudioCodec = "mp2";
  return CachedClip(spec);
}

class ExistingOutput : public EncoderFixture, public testing::WithParamInterface<TCase> {};

TEST_P(ExistingOutput, KeepsTheOldFileUnlessTheRunWroteMedia) {
  const TCase& C = GetParam();
  const std::string dir = TempDir() + "/" + CaseName({C, 0});
  fs::create_directories(dir);
  const std::string source = dir + "/clip.mkv";
  fs::copy_file(C.Outcome == TOutcome::Stopped ? LongClip() : ShortClip(1.0), source);
  const std::string target = dir + "/clip_(new).mkv";
  if (C.Exists) {
    std::ofstream(target, std::ios::binary) << kOldBytes;
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // The name comes from the builder, as for a file added to the job list.
  TOptionModel model;
  model.grpFormats = fiMKV;
  model.chkOverwrite = C.Overwrite;
  TSourceInfo info;
  info.FileName = source;
  model.SetSource(info);
  const std::string output = BuildOutputFileName(model);
  EXPECT_EQ(output == target, C.Overwrite || !C.Exists) << output;

  std::string options = kOutputOptions;
  if (C.Outcome == TOutcome::FailedAtStart) options += " -ar 7000";
  if (C.Outcome == TOutcome::FailedMidRun) options = "-an -c:v png -pix_fmt rgba -s 16x16 -f ico";
  if (C.Outcome == TOutcome::RefusedBySetOutput) options += " -map_metadata 7";

  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.SetProgressInterval(50);
  const int index = Encoder.AddTask(source, C.Outcome == TOutcome::Stopped ? "-re" : "", "");
  ASSERT_EQ(index, 0) << Encoder.LastErrMsg();
  const int set = Encoder.SetOutput(index, output, options, "");
  if (C.Outcome == TOutcome::RefusedBySetOutput) {
    EXPECT_LT(set, 0);
    Encoder.RemoveTask(index);
  } else {
    ASSERT_GE(set, 0) << Encoder.LastErrMsg();
  }

  std::vector<TTerminateInfo> done;
  switch (C.Outcome) {
    case TOutcome::RemovedBeforeStart:
      Encoder.RemoveTask(index);
      break;
    case TOutcome::Cleared:
      Encoder.ClearTasks();
      break;
    case TOutcome::RefusedBySetOutput:
      break;
    case TOutcome::Stopped:
      Encoder.Start(1);
      // Frames are encoded, and so written, once progress shows some.
      ASSERT_TRUE(WaitWhilePumping(
          [&] {
            std::lock_guard<std::mutex> guard(events.Lock);
            return !events.Progress.empty() && events.Progress.back().FrameNumber >= 5;
          },
          20000));
      Encoder.Stop(true);
      ASSERT_TRUE(events.WaitFinal());
      done = events.CompletionsCopy();
      break;
    default:
      Encoder.Start(1);
      ASSERT_TRUE(events.WaitFinal());
      done = events.CompletionsCopy();
  }

  const bool ran = !done.empty();
  if (ran) {
    ASSERT_EQ(done.size(), 2u);
    const TTerminateInfo& end = done[0];
    switch (C.Outcome) {
      case TOutcome::Finished:
        EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
        break;
      case TOutcome::Stopped:
        EXPECT_FALSE(end.Finished);
        EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
        break;
      default:
        EXPECT_FALSE(end.Finished);
        EXPECT_TRUE(end.Exception);
    }
  }

  const bool replaced = C.Exists && C.Overwrite &&
                        (C.Outcome == TOutcome::Finished || C.Outcome == TOutcome::Stopped);
  if (C.Exists && !replaced) EXPECT_EQ(ReadAll(target), kOldBytes);
  if (replaced) {
    EXPECT_TRUE(IsMedia(target)) << target;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions
  }
  // The conversion's own new file: written when the run wrote media, otherwise gone.
  if (!C.Exists || !C.Overwrite) {
    const bool media = C.Outcome == TOutcome::Finished || C.Outcome == TOutcome::Stopped;
    if (media) EXPECT_TRUE(IsMedia(output)) << output;
    if (!ran || C.Outcome == TOutcome::FailedAtStart) EXPECT_FALSE(fs::exists(output)) << output;
  }
  EXPECT_EQ(MediaFixtures::LeftoverFiles(dir), std::vector<std::string>())
      << "temporary or empty files left";
}

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (bool exists : {true, false})
    for (bool overwrite : {true, false})
      for (TOutcome o :
           {TOutcome::Finished, TOutcome::Stopped, TOutcome::FailedAtStart, TOutcome::FailedMidRun,
            TOutcome::RefusedBySetOutput, TOutcome::RemovedBeforeStart, TOutcome::Cleared})
        cases.push_back({exists, overwrite, o});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ExistingOutput, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
