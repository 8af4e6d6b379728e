// End-to-end conversions of generated clips, checked by reading the outputs back.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

// 320x240 mpeg4 at 25 fps, 2 s, one AAC stereo stream at 44100 Hz.
std::string DefaultClip(const std::string& AContainer = "mkv") {
  TClipSpec spec;
  spec.Container = AContainer;
  return CachedClip(spec);
}

// One row per conversion: the input maker and its options, the output extension and options, then
// the stream properties that Probe must report for the written file.
struct TConvertCase {
  const char* Name;
  // A function rather than a path, so the clip is only made when the case runs (c.Input() in the
  // test), not while kCases is built.
  std::string (*Input)();
  const char* InputOptions;
  const char* OutputExt;
  const char* OutputOptions;
  // expectations; empty codec: the stream must be absent
  const char* VideoCodec;
  int Width, Height;
  double FrameRate;
  const char* AudioCodec;
  int SampleRate, Channels;
  double Duration;  // seconds, within one frame (0.04) plus the audio frame granularity
};

std::string Mkv() {
  return DefaultClip("mkv");
}
std::string Mp4() {
  return DefaultClip("mp4");
}

// Worked expectations: ClipWithInputSeek skips 0.5 s of input and keeps 1 s, so 1.0 s is expected;
// ClipWithOutputSeek keeps 1.2 s; StreamCopyMkvToMp4 keeps the source's mpeg4 and aac unchanged;
// TargetPalDvd expects 720x576 mpeg2video with ac3 at 48000 Hz.
const TConvertCase kCases[] = {
    {"MpegAvi", Mkv, "", "avi", "-c:v mpeg4 -b:v 500k -c:a mp2", "mpeg4", 320, 240, 25, "mp2",
     44100, 2, 2.0},
    {"StreamCopyMkvToMp4", Mkv, "", "mp4", "-c copy", "mpeg4", 320, 240, 25, "aac", 44100, 2, 2.0},
    {"ClipWithInputSeek", Mkv, "-ss 0.5", "mkv", "-t 1 -c:v mpeg4 -c:a aac", "mpeg4", 320, 240, 25,
     "aac", 44100, 2, 1.0},
    {"ClipWithOutputSeek", Mp4, "", "mkv", "-ss 0.4 -t 1.2 -c:v mpeg4 -c:a aac", "mpeg4", 320, 240,
     25, "aac", 44100, 2, 1.2},
    {"VideoFilterChain", Mkv, "", "mkv", "-vf scale=160:120,hflip,negate -c:v mpeg4 -an", "mpeg4",
     160, 120, 25, "", 0, 0, 2.0},
    {"SizeRateAndAudioFormat", Mkv, "", "mp4",
     "-s 176x144 -r 50 -c:v mpeg4 -ar 22050 -ac 1 -c:a aac", "mpeg4", 176, 144, 50, "aac", 22050, 1,
     2.0},
    {"TargetPalDvd", Mkv, "", "mpg", "-target pal-dvd", "mpeg2video", 720, 576, 25, "ac3", 48000, 2,
     2.0},
    {"AudioOnlyToMp3", Mkv, "", "mp3", "-vn -c:a libmp3lame -b:a 128k", "", 0, 0, 0, "mp3", 44100,
     2, 2.0},
    {"VideoOnlyLibx264", Mkv, "", "mkv", "-an -c:v libx264 -preset ultrafast", "h264", 320, 240, 25,
     "", 0, 0, 2.0},
};

class ConvertCases : public ::testing::TestWithParam<TConvertCase> {};

TEST_P(ConvertCases, OutputHasExpectedStreams) {
  const TConvertCase& c = GetParam();
  // The libx264 case is found by a substring search of its options and skipped when that encoder
  // is missing from the build.
  if (std::string(c.OutputOptions).find("libx264") != std::string::npos && !HasEncoder("libx264"))
    GTEST_SKIP() << "libx264 not available";
  std::string out = TempPath(std::string(c.Name) + "." + c.OutputExt);
  // MakeTask has already reported any open failure through gtest and returns null, so the ASSERT
  // only stops the case.
  auto task = MakeTask({{c.Input(), c.InputOptions}}, out, c.OutputOptions);
  ASSERT_TRUE(task);
  // The checks below read Finished and the written file straight after this call, so they rely on
  // a run started with false having ended when it returns.
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_FALSE(task->FatalException()) << task->FatalMessage();

  TFileInfo info = Probe(out);
  ASSERT_TRUE(info.Opened) << out;
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  // An empty expected codec means the stream must be absent, checked in the else branch.
  if (c.VideoCodec[0]) {
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Codec, c.VideoCodec);
    EXPECT_EQ(v->Width, c.Width);
    EXPECT_EQ(v->Height, c.Height);
    EXPECT_NEAR(av_q2d(v->FrameRate), c.FrameRate, 0.01);
    // The tolerance is one frame plus 1 ms: 0.041 s at 25 fps, 0.021 s at 50 fps.
    EXPECT_NEAR(v->Duration, c.Duration, 1.0 / c.FrameRate + 0.001);
    // Packets are expected to match frames: 2.0 s at 25 fps gives 50 ± 1; the 50 fps case gives
    // 100.
    EXPECT_NEAR(double(v->Packets), c.Duration * c.FrameRate, 1.0);
    EXPECT_TRUE(v->DtsIncreasing);
  } else {
    EXPECT_FALSE(v);
  }
  const TStreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  if (c.AudioCodec[0]) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Codec, c.AudioCodec);
    EXPECT_EQ(a->SampleRate, c.SampleRate);
    EXPECT_EQ(a->Channels, c.Channels);
    // An audio frame is at most 1152 samples (26 ms at 44.1 kHz); priming adds one more.
    EXPECT_NEAR(a->Duration, c.Duration, 0.1);
  } else {
    EXPECT_FALSE(a);
  }
}

// The case name becomes the test name, e.g. Engine/ConvertCases.OutputHasExpectedStreams/MpegAvi.
INSTANTIATE_TEST_SUITE_P(Engine, ConvertCases, ::testing::ValuesIn(kCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
