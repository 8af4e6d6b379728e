// Runs that depend on timestamps: join mode, looping, picture changes mid-stream, variable-rate
// sources, damaged inputs and failing outputs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "EngineTestUtil.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

std::string Clip(const std::string& AContainer = "mkv", double ASeconds = 2.0) {
  TClipSpec spec;
  spec.Container = AContainer;
  spec.Seconds = ASeconds;
  return CachedClip(spec);
}

}  // namespace

struct TJoinCase {
  const char* Name;
  const char* Options;
  int SecondWidth;  // the second input's picture size may differ when encoding
};

class Join : public ::testing::TestWithParam<TJoinCase> {};

TEST_P(Join, AppendsTwoInputsWithRisingTimestamps) {
  const TJoinCase& c = GetParam();
  TClipSpec second;
  second.Container = "mkv";
  second.VideoSource = "smptebars";
  second.Width = c.SecondWidth;
  second.Height = c.SecondWidth * 3 / 4;
  second.Seconds = 2.0;
  std::string out = TempPath(std::string("joined-") + c.Name + ".mkv");
  auto task = MakeTask({{Clip(), ""}, {CachedClip(second), ""}}, out, c.Options, true);
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  ASSERT_TRUE(info.Opened);
  ASSERT_EQ(info.Streams.size(), 2u);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Codec, "mpeg4");
  EXPECT_EQ(v->Width, 320);
  EXPECT_NEAR(v->Duration, 4.0, 0.1);
  EXPECT_NEAR(double(v->Packets), 100, 2);
  EXPECT_TRUE(v->DtsIncreasing);
  const TStreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(a);
  EXPECT_NEAR(a->Duration, 4.0, 0.15);
  EXPECT_TRUE(a->DtsIncreasing);
  TDecodeInfo dec = DecodeVideo(out);
  EXPECT_NEAR(dec.Frames, 100, 2);
  ASSERT_EQ(dec.Sizes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Timing, Join,
                         ::testing::Values(TJoinCase{"Encode", "-c:v mpeg4 -c:a aac", 320},
                                           TJoinCase{"EncodeOtherSize", "-c:v mpeg4 -c:a aac", 160},
                                           TJoinCase{"Copy", "-c copy", 320}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Join mode closes each encoder after an input and reopens the same context for the next one.
// FFmpeg 5.1 still accepts that although its header calls it unsupported: one join per encoder
// the output formats use catches a library update that stops allowing it.
struct TReopenCase {
  const char* Encoder;
  const char* Options;
  AVMediaType Type;
};

class JoinReopens : public ::testing::TestWithParam<TReopenCase> {};

TEST_P(JoinReopens, EveryEncoderOfTheFormats) {
  const TReopenCase& c = GetParam();
  if (!HasEncoder(c.Encoder)) GTEST_SKIP() << c.Encoder << " not available";
  const std::string in = Clip("mkv", 1.0);
  const std::string out = TempPath(std::string("reopen-") + c.Encoder + ".mkv");
  auto task = MakeTask({{in, ""}, {in, ""}}, out, c.Options, true);
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  const TFileInfo info = Probe(out);
  const TStreamInfo* st = info.First(c.Type);
  ASSERT_TRUE(st);
  EXPECT_NEAR(st->Duration, 2.0, 0.15);
  EXPECT_TRUE(st->DtsIncreasing);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, JoinReopens,
    ::testing::Values(
        TReopenCase{"mpeg4", "-an -c:v mpeg4", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"libxvid", "-an -c:v libxvid", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"libx264", "-an -c:v libx264 -preset ultrafast", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"mpeg1video", "-an -c:v mpeg1video -f mpeg", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"mpeg2video", "-an -c:v mpeg2video", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"flv", "-an -c:v flv", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"h263", "-an -c:v h263 -s 176x144", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"wmv2", "-an -c:v wmv2", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"rv10", "-an -c:v rv10 -s 176x144 -f rm", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"rv20", "-an -c:v rv20 -s 176x144 -f rm", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"libvpx", "-an -c:v libvpx -deadline realtime", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"libtheora", "-an -c:v libtheora", AVMEDIA_TYPE_VIDEO},
        TReopenCase{"mp2", "-vn -c:a mp2", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"libmp3lame", "-vn -c:a libmp3lame", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"aac", "-vn -c:a aac", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"ac3", "-vn -c:a ac3", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"libvorbis", "-vn -c:a libvorbis", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"wmav2", "-vn -c:a wmav2", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"pcm_s16le", "-vn -c:a pcm_s16le", AVMEDIA_TYPE_AUDIO},
        TReopenCase{"flac", "-vn -c:a flac", AVMEDIA_TYPE_AUDIO}),
    [](const auto& AInfo) { return std::string(AInfo.param.Encoder); });

TEST(Timing, StreamLoopRepeatsTheInput) {
  std::string out = TempPath("looped.mp4");
  auto task = MakeTask({{Clip(), "-stream_loop 1"}}, out, "-c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  // The second pass starts where the longest stream of the first ended (audio, 2.023 s).
  EXPECT_NEAR(double(v->Packets), 100, 2);
  EXPECT_NEAR(v->Duration, 4.06, 0.045);
  EXPECT_TRUE(v->DtsIncreasing);
  const TStreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(a);
  EXPECT_NEAR(a->Duration, 4.0, 0.15);
}

struct TSizeChangeCase {
  const char* Name;
  const char* InputOptions;
  const char* OutputOptions;
};

class SizeChange : public ::testing::TestWithParam<TSizeChangeCase> {};

TEST_P(SizeChange, KeepsTheOutputSize) {
  std::string src = TempPath("size-change.ts");
  MakeResolutionChangeClip(src, 320, 240, 176, 144, 1.0);
  std::string out = TempPath(std::string(GetParam().Name) + ".mkv");
  auto task = MakeTask({{src, GetParam().InputOptions}}, out, GetParam().OutputOptions);
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TDecodeInfo dec = DecodeVideo(out);
  EXPECT_NEAR(dec.Frames, 50, 1);
  ASSERT_EQ(dec.Sizes.size(), 1u);
  EXPECT_EQ(dec.Sizes[0], std::make_pair(320, 240));
}

INSTANTIATE_TEST_SUITE_P(Timing, SizeChange,
                         ::testing::Values(TSizeChangeCase{"Reinit", "", "-c:v mpeg4 -an"},
                                           TSizeChangeCase{"NoReinit", "-reinit_filter 0",
                                                           "-vf scale=320:240 -c:v mpeg4 -an"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Timing, VariableRateSourceToConstantRateCountsDupsAndDrops) {
  std::string src = TempPath("vfr.mkv");
  MakeVariableFrameRateClip(src, 2.0);  // frames of 40, 80, 40, 120 ms
  const TFileInfo source = Probe(src);
  ASSERT_TRUE(source.First(AVMEDIA_TYPE_VIDEO));
  const double length = source.First(AVMEDIA_TYPE_VIDEO)->Duration;

  std::string up = TempPath("vfr-25.mp4");
  auto task = MakeTask({{src, ""}}, up, "-r 25 -c:v mpeg4");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_GT(task->FramesDup(), 0);
  TFileInfo info = Probe(up);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_NEAR(av_q2d(v->FrameRate), 25, 0.01);
  EXPECT_NEAR(v->Duration, length, 0.041);
  EXPECT_NEAR(double(v->Packets), length * 25, 1);

  std::string down = TempPath("vfr-5.mp4");
  task = MakeTask({{src, ""}}, down, "-r 5 -c:v mpeg4");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_GT(task->FramesDrop(), 0);
  info = Probe(down);
  v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_NEAR(av_q2d(v->FrameRate), 5, 0.01);
  // Dropping lags by up to two output frames before it catches up.
  EXPECT_NEAR(v->Duration, length, 0.41);
}

TEST(Timing, TruncatedInputConvertsWhatCanBeRead) {
  std::string src = TempPath("truncated.mkv");
  TruncatedCopy(Clip(), src, 0.5);
  std::string out = TempPath("from-truncated.mkv");
  auto task = MakeTask({{src, ""}}, out, "-c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_FALSE(task->FatalException());
  TFileInfo info = Probe(out);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_GT(v->Packets, 5);
  EXPECT_LT(v->Packets, 50);
}

TEST(Timing, FullDiskEndsTheRunWithAMessage) {
  auto task = MakeTask({{Clip(), ""}}, "/dev/full", "-f matroska -c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(task->FatalMessage(), "At least one output file failed to be written trailer");
}

TEST(Timing, StreamCopyKeepsDecodingTimesRising) {
  // B-frames make the copied decoding times differ from presentation times.
  TClipSpec spec;
  spec.Container = "mp4";
  spec.MaxBFrames = 2;
  std::string out = TempPath("copy-bframes.mkv");
  auto task = MakeTask({{CachedClip(spec), ""}}, out, "-c copy");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Packets, 50);
  EXPECT_TRUE(v->DtsIncreasing);
  EXPECT_NEAR(v->Duration, 2.0, 0.05);
}

TEST(Timing, TimestampResetInATransportStreamIsStitched) {
  // Two transport streams back to back: the second restarts its clock. One stream only: the
  // offset is the file's, so streams whose packets cross the seam at different points would
  // each move it.
  TClipSpec spec;
  spec.Container = "ts";
  spec.AudioStreams = 0;
  std::string once = CachedClip(spec);
  std::ifstream in(once, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string src = TempPath("twice.ts");
  WriteFile(src, data + data);
  std::string out = TempPath("stitched.mkv");
  auto task = MakeTask({{src, ""}}, out, "-c:v mpeg4");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->DtsIncreasing);
  EXPECT_EQ(v->Packets, 100);
  EXPECT_NEAR(v->Duration, 4.0, 0.041);
}
