// A user's existing file is never lost: with "Overwrite Existing File" the task writes beside the
// target and replaces it only when the run ends with media written; every other end leaves the
// old bytes and no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderTestUtil.h"
#include "options/OptionBuilder.h"
#include "options/OptionModel.h"
#include "options_parsing/OutputReplacement.h"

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
  FailedWriting,       // writes fail part way (a file size limit: always available)
  FailedDiskFull,      // a small file system fills up (a tmpfs mount: root only)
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
    case TOutcome::FailedWriting:
      return "FailedWriting";
    case TOutcome::FailedDiskFull:
      return "FailedDiskFull";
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

// Writes past a size fail with EFBIG while it is in place (SIGXFSZ ignored meanwhile).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t ABytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    limit.rlim_cur = ABytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  sighandler_t FOldHandler = SIG_DFL;
};

// A 160 KB file system over the case's folder; unmounted (and so emptied) at the end.
class TSmallDisk {
 public:
  explicit TSmallDisk(const std::string& ADir) : FDir(ADir) {
    FMounted = geteuid() == 0 && mount("tmpfs", ADir.c_str(), "tmpfs", 0, "size=160k") == 0;
  }
  ~TSmallDisk() {
    if (FMounted) umount(FDir.c_str());
  }
  bool Mounted() const { return FMounted; }

 private:
  std::string FDir;
  bool FMounted = false;
};

class ExistingOutput : public EncoderFixture, public testing::WithParamInterface<TCase> {};

TEST_P(ExistingOutput, KeepsTheOldFileUnlessTheRunWroteMedia) {
  const TCase& C = GetParam();
  const std::string dir = TempDir() + "/" + CaseName({C, 0});
  fs::create_directories(dir);
  std::unique_ptr<TSmallDisk> disk;
  if (C.Outcome == TOutcome::FailedDiskFull) {
    disk = std::make_unique<TSmallDisk>(dir);
    if (!disk->Mounted()) GTEST_SKIP() << "a tmpfs mount needs root";
  }
  const std::string source = dir + "/clip.mkv";
  const bool writes_fail =
      C.Outcome == TOutcome::FailedWriting || C.Outcome == TOutcome::FailedDiskFull;
  fs::copy_file(C.Outcome == TOutcome::Stopped ? LongClip() : ShortClip(1.0), source);
  if (C.Outcome == TOutcome::FailedDiskFull) {
    // Fill the small disk up to a few kilobytes: the source stays, the output does not fit.
    std::error_code ec;
    const auto space = fs::space(dir, ec);
    ASSERT_FALSE(ec);
    std::ofstream(dir + "/filler", std::ios::binary)
        << std::string(space.available > 24576 ? space.available - 24576 : 0, 'x');
  }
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
  // Enough bytes per frame that the output outgrows the limits within the clip.
  if (writes_fail) options += " -q:v 1";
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
    // The temporary file of a replacement is in the table a third signal unlinks from.
    EXPECT_EQ(PendingReplacementCount(), C.Exists && C.Overwrite ? 1 : 0);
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
    default: {
      std::unique_ptr<TFileSizeLimit> limit;
      if (C.Outcome == TOutcome::FailedWriting) limit = std::make_unique<TFileSizeLimit>(20000);
      Encoder.Start(1);
      ASSERT_TRUE(events.WaitFinal());
      done = events.CompletionsCopy();
    }
  }

  const bool ran = !done.empty();
  if (ran) {
    ASSERT_EQ(done.size(), 2u);
    const TTerminateInfo& end = done[0];
    if (writes_fail) {
      EXPECT_NE(end.ExceptionMsg.find(C.Outcome == TOutcome::FailedWriting ? "File too large"
                                                                            : "No space left"),
                std::string::npos)
          << end.ExceptionMsg;
    }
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

  // A stop keeps the complete old file rather than put a partial one in its place.
  const bool replaced = C.Exists && C.Overwrite && C.Outcome == TOutcome::Finished;
  if (C.Exists && !replaced) {
    EXPECT_EQ(ReadAll(target), kOldBytes);
  }
  if (replaced) {
    EXPECT_TRUE(IsMedia(target)) << target;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions
  }
  // The conversion's own new file: written when the run wrote media, otherwise gone.
  if (!C.Exists || !C.Overwrite) {
    const bool media = C.Outcome == TOutcome::Finished || C.Outcome == TOutcome::Stopped;
    if (media)
      EXPECT_TRUE(IsMedia(output)) << output;
    else
      EXPECT_FALSE(fs::exists(output)) << output;
  }
  std::vector<std::string> left = MediaFixtures::LeftoverFiles(dir);
  std::erase(left, "filler");
  EXPECT_EQ(left, std::vector<std::string>()) << "temporary or empty files left";
  // Every end takes the name out of that table again.
  EXPECT_EQ(PendingReplacementCount(), 0);
}

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (bool exists : {true, false})
    for (bool overwrite : {true, false})
      for (TOutcome o :
           {TOutcome::Finished, TOutcome::Stopped, TOutcome::FailedAtStart, TOutcome::FailedMidRun,
            TOutcome::FailedWriting, TOutcome::FailedDiskFull, TOutcome::RefusedBySetOutput, TOutcome::RemovedBeforeStart, TOutcome::Cleared})
        cases.push_back({exists, overwrite, o});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ExistingOutput, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
