// Writing over an existing file: the muxer works on a temporary file beside the target, also when
// it reopens its file by name at the end, and the target takes the new bytes only after a run
// with media written. A muxer that refuses a packet mid-run fails the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
}

#include "EngineTestUtil.h"
#include "runtime/FFLog.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

namespace fs = std::filesystem;

const std::string kOldBytes = "an older file the user keeps";

std::string Clip() {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.Seconds = 1;
  return CachedClip(spec);
}

std::string NewDir(const std::string& AName) {
  const std::string dir = TempPath(AName);
  fs::create_directories(dir);
  return dir;
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Names(const std::string& ADir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ADir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The offset of the first top-level box of that type in an MP4 file, -1 when absent.
int64_t BoxOffset(const std::string& APath, const char* AType) {
  std::ifstream in(APath, std::ios::binary);
  int64_t pos = 0;
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const int64_t size = (int64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (std::string(reinterpret_cast<char*>(head + 4), 4) == AType) return pos;
    if (size < 8) return -1;
    pos += size;
    in.seekg(pos);
  }
  return -1;
}

}  // namespace

TEST(ReplaceOutput, TargetKeepsItsBytesUntilTheRunEnds) {
  const std::string dir = NewDir("replace-during-run");
  const std::string out = dir + "/out.mkv";
  std::ofstream(out, std::ios::binary) << kOldBytes;
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  // Opened, not yet run: the old file is whole, the task writes a hidden file beside it.
  EXPECT_EQ(ReadAll(out), kOldBytes);
  ASSERT_EQ(Names(dir).size(), 2u);
  EXPECT_EQ(Names(dir)[0].rfind(".out.mkv.", 0), 0u) << Names(dir)[0];
  bool replaced_at_terminate = false;
  task->OnTerminate = [&](TCustomFFmpeg*) { replaced_at_terminate = ReadAll(out) != kOldBytes; };
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_TRUE(replaced_at_terminate);  // renamed before the completion is reported
  EXPECT_TRUE(Probe(out).Opened);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.mkv"});
}

TEST(ReplaceOutput, FaststartReopensTheTemporaryFile) {
  const std::string dir = NewDir("replace-faststart");
  const std::string out = dir + "/out.mp4";
  std::ofstream(out, std::ios::binary) << kOldBytes;
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -c:a aac -movflags +faststart");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();
  const TFileInfo info = Probe(out);
  ASSERT_TRUE(info.Opened);
  ASSERT_TRUE(info.First(AVMEDIA_TYPE_VIDEO));
  EXPECT_GT(info.First(AVMEDIA_TYPE_VIDEO)->Packets, 20);
  const int64_t moov = BoxOffset(out, "moov");
  const int64_t mdat = BoxOffset(out, "mdat");
  EXPECT_GE(moov, 0);
  EXPECT_LT(moov, mdat);  // moved to the front
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.mp4"});
}

TEST(ReplaceOutput, ALinkStaysALinkAndItsFileIsReplaced) {
  const std::string dir = NewDir("replace-link");
  const std::string real = dir + "/real.mkv";
  const std::string link = dir + "/link.mkv";
  std::ofstream(real, std::ios::binary) << kOldBytes;
  fs::create_symlink(real, link);
  auto task = MakeTask({{Clip(), ""}}, link, "-c:v mpeg4 -an");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(Probe(real).Opened);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"link.mkv", "real.mkv"}));
}

TEST(ReplaceOutput, FailedRunLeavesTheOldFileAndNoTemporaryFile) {
  const std::string dir = NewDir("replace-failed");
  const std::string out = dir + "/out.mkv";
  std::ofstream(out, std::ios::binary) << kOldBytes;
  // Set up fine, then the encoder refuses the sample rate when the run opens it.
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -c:a mp2 -ar 7000");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(ReadAll(out), kOldBytes);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.mkv"});
}

TEST(ReplaceOutput, ReleasedTaskThatNeverRanLeavesTheOldFile) {
  const std::string dir = NewDir("replace-released");
  const std::string out = dir + "/out.mkv";
  std::ofstream(out, std::ios::binary) << kOldBytes;
  {
    auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -an");
    ASSERT_TRUE(task);
    task->Cancel(true);
  }
  EXPECT_EQ(ReadAll(out), kOldBytes);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"out.mkv"});
}

TEST(ReplaceOutput, TargetsThatAreNoRegularFilesAreWrittenDirectly) {
  auto task = MakeTask({{Clip(), ""}}, "/dev/null", "-f matroska -c:v mpeg4 -an");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The ICO muxer holds one picture per stream and refuses the second packet without any I/O
// error: the run fails with the muxer's own reason instead of passing a cut file as finished.
TEST(MuxerRefusal, FailsTheRunWithTheMuxersMessage) {
  // The libraries' lines reach the logger, as in the programs.
  TLogCapture log;
  FFLogger().InstallAVLogCallback();
  struct TRestore {
    ~TRestore() {
      av_log_set_callback(av_log_default_callback);
      av_log_set_level(AV_LOG_ERROR);
    }
  } restore;
  const std::string out = TempPath("refused.ico");
  auto task = MakeTask({{Clip(), ""}}, out, "-an -c:v png -pix_fmt rgba -s 16x16");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(task->FatalException());
  EXPECT_NE(task->FatalMessage().find("av_interleaved_write_frame(): ICO already contains"),
            std::string::npos)
      << task->FatalMessage();
  // A failed task leaves nothing of its own behind: the cut file would pass for a finished one.
  EXPECT_FALSE(std::filesystem::exists(out));
}
