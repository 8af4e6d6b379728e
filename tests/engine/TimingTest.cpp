// Runs that depend on timestamps: join mode, looping, picture changes mid-stream, variable-rate
// sources, damaged inputs and failing outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "EngineTestUtil.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

// Only the container and length are set, and every other field keeps the TClipSpec default. With
// the default arguments this asks CachedClip for a 2-second mkv, which the tests below treat as 50
// video packets.
std::string Clip(const std::string& AContainer = "mkv", double ASeconds = 2.0) {
  TClipSpec spec;
  spec.Container = AContainer;
  spec.Seconds = ASeconds;
  return CachedClip(spec);
}

}  // namespace

// One row of the Join suite. Name becomes the test's suffix through the instantiation's name
// generator, and Options are the output options. The second clip's height is derived as
// SecondWidth * 3 / 4, so 320 gives 240 and 160 gives 120.
struct TJoinCase {
  const char* Name;
  const char* Options;
  int SecondWidth;  // the second input's picture size may differ when encoding
};

class Join : public ::testing::TestWithParam<TJoinCase> {};

// A 2-second default clip is followed by a 2-second smptebars clip. So the joined video should
// last about 4 s in 100 packets, and the audio also about 4 s. Width stays 320 even in the
// EncodeOtherSize row, so the second input is scaled to the first input's size rather than
// changing it mid-stream. A single entry in dec.Sizes means every decoded picture has one size.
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

// The name lambda turns each row's Name into the test's suffix, for example
// Timing/Join.AppendsTwoInputsWithRisingTimestamps/Copy.
INSTANTIATE_TEST_SUITE_P(Timing, Join,
                         ::testing::Values(TJoinCase{"Encode", "-c:v mpeg4 -c:a aac", 320},
                                           TJoinCase{"EncodeOtherSize", "-c:v mpeg4 -c:a aac", 160},
                                           TJoinCase{"Copy", "-c copy", 320}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Join mode closes each encoder after an input and reopens the same context for the next one.
// FFmpeg 5.1 still accepts that although its header calls it unsupported: one join per encoder
// the output formats use catches a library update that stops allowing it.
struct TReopenCase {
  // HasEncoder checks this encoder name, and it also names the test and its output file.
  const char* Encoder;
  // Some rows add -f, which picks the container regardless of the .mkv name, or -s for a picture
  // size that encoder is given.
  const char* Options;
  // Selects which output stream Probe must find and check.
  AVMediaType Type;
};

class JoinReopens : public ::testing::TestWithParam<TReopenCase> {};

// The same 1-second clip is joined to itself, so the expected duration is 1 + 1 = 2 s. A missing
// encoder skips the row instead of failing it, so builds without an optional library still pass.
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

// Joined inputs whose formats differ from the first input's: the later input's graph converts to
// what the first input's encoders were opened with, also when it is rebuilt mid-run because the
// decoded frames differ from what probing reported.
struct TJoinChangeCase {
  // Used in the test's name and in both temporary file names.
  const char* Name;
  // Spec of the first input. Its Width and Height are what the output picture must keep.
  TClipSpec First;
  // Ignored when SecondChangesSize is set; the PictureSizeWithinSecond row passes {} here.
  TClipSpec Second;
  // The second input's picture size changes halfway through it instead (video only).
  bool SecondChangesSize;
  const char* Container;  // of the output
  // With codec options, as the options dialog always writes them: the later groups' graphs read
  // them again when they are rebuilt.
  const char* Options;
};

namespace {

// Every clip lasts 2 s, so a joined pair should give 4 s of audio and 100 video packets. The
// defaults are 44100 Hz stereo, and the rows override only the rate or channel count they test.
TClipSpec JoinClip(const std::string& AContainer, const std::string& AVideoCodec,
                   const std::string& AAudioCodec, int ASampleRate = 44100, int AChannels = 2) {
  TClipSpec spec;
  spec.Container = AContainer;
  spec.VideoCodec = AVideoCodec;
  spec.AudioCodec = AAudioCodec;
  spec.SampleRate = ASampleRate;
  spec.Channels = AChannels;
  spec.Seconds = 2.0;
  return spec;
}

// With no audio stream the test returns before its audio checks.
TClipSpec VideoOnly(TClipSpec ASpec) {
  ASpec.AudioStreams = 0;
  return ASpec;
}

// Sets the picture size and pixel format together so one row can change both.
TClipSpec WithPicture(TClipSpec ASpec, int AWidth, int AHeight, const std::string& APixFmt) {
  ASpec.Width = AWidth;
  ASpec.Height = AHeight;
  ASpec.PixFmt = APixFmt;
  return ASpec;
}

// Largest sample magnitude (full scale 1.0) of a planar or packed s16 / float frame.
double PeakOf(const AVFrame* AFrame, int AFrom) {
  // For planar data there is one plane per channel, each nb_samples long. For packed data there is
  // a single plane of interleaved samples, so the start index is scaled by the channel count. For
  // example, stereo packed with 1024 samples and AFrom 100 scans indices 200 to 2047.
  const auto fmt = AVSampleFormat(AFrame->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int channels = AFrame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int per_plane = planar ? AFrame->nb_samples : AFrame->nb_samples * channels;
  const int from = planar ? AFrom : AFrom * channels;
  double peak = 0;
  for (int p = 0; p < planes; p++)
    for (int i = from; i < per_plane; i++) {
      // The packed form maps S16P and FLTP onto S16 and FLT, so one switch covers both layouts.
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16:
          // Dividing by 32768 maps the most negative value, -32768, to exactly 1.0.
          peak = std::max(
              peak,
              std::abs(reinterpret_cast<const int16_t*>(AFrame->extended_data[p])[i] / 32768.0));
          break;
        case AV_SAMPLE_FMT_FLT:
          peak = std::max(
              peak, double(std::abs(reinterpret_cast<const float*>(AFrame->extended_data[p])[i])));
          break;
        default:
          // Any other format fails the test instead of reporting a silent peak of 0.
          ADD_FAILURE() << "sample format " << av_get_sample_fmt_name(fmt) << " not measured";
          return 0;
      }
    }
  return peak;
}

}  // namespace

class JoinFormatChange : public ::testing::TestWithParam<TJoinChangeCase> {};

TEST_P(JoinFormatChange, ConvertsTheSecondInputForTheFirstInputsEncoders) {
  const TJoinChangeCase& c = GetParam();
  const std::string first = CachedClip(c.First);
  std::string second;
  // This builds a transport stream whose picture size changes partway through, with the same
  // arguments as the SizeChange tests.
  if (c.SecondChangesSize) {
    second = TempPath(std::string("join-change-") + c.Name + ".ts");
    MakeResolutionChangeClip(second, 320, 240, 176, 144, 1.0);
  } else {
    second = CachedClip(c.Second);
  }
  const std::string out = TempPath(std::string("join-change-") + c.Name + "." + c.Container);
  auto task = MakeTask({{first, ""}, {second, ""}}, out, c.Options, true);
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();

  const TFileInfo info = Probe(out);
  ASSERT_TRUE(info.Opened);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  // The first input fixes the output size, whatever size the second input decodes to.
  EXPECT_EQ(v->Width, c.First.Width);
  EXPECT_EQ(v->Height, c.First.Height);
  EXPECT_NEAR(double(v->Packets), 100, 2);
  EXPECT_TRUE(v->DtsIncreasing);
  const TDecodeInfo dec = DecodeVideo(out);
  EXPECT_NEAR(dec.Frames, 100, 2);
  EXPECT_EQ(dec.Sizes.size(), 1u);

  // The audio keeps the first input's rate and channels, and both inputs are heard in it.
  if (c.First.AudioStreams == 0) return;
  const TFileInfo source = Probe(first);
  const TStreamInfo* src_audio = source.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(src_audio);
  const TStreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->SampleRate, src_audio->SampleRate);
  EXPECT_EQ(a->Channels, src_audio->Channels);
  EXPECT_NEAR(a->Duration, 4.0, 0.15);
  EXPECT_TRUE(a->DtsIncreasing);
  // Collects the sample rate, the running total of decoded samples, and the separate peaks of each
  // half.
  int rate = 0;
  int64_t samples = 0;
  double peak_first = 0, peak_second = 0;
  ASSERT_TRUE(ForEachDecodedFrame(out, AVMEDIA_TYPE_AUDIO, nullptr, [&](const AVFrame* AFrame) {
    rate = AFrame->sample_rate;
    // Away from the seam, where encoder delay and the tone's restart blur the halves.
    const int64_t start = samples;
    // samples is the total before this frame is added, so start is the index of the frame's first
    // sample in the whole output.
    samples += AFrame->nb_samples;
    // At 44100 Hz the halves are measured up to 79380 and from 97020. Frames starting before 79380
    // count whole, and frames wholly inside the gap are skipped. A frame starting at 96000 with
    // 1024 samples ends at 97024, so PeakOf starts at offset 1020 and measures only its last 4
    // samples.
    const int64_t first_end = rate * 18 / 10, second_start = rate * 22 / 10;
    if (start < first_end)
      peak_first = std::max(peak_first, PeakOf(AFrame, 0));
    else if (samples > second_start)
      peak_second =
          std::max(peak_second, PeakOf(AFrame, int(std::max<int64_t>(0, second_start - start))));
  }));
  ASSERT_GT(rate, 0);
  // The decoded sample count checks the length independently of the container's duration field.
  EXPECT_NEAR(double(samples) / rate, 4.0, 0.15);
  // Both halves must carry signal above 0.05 of full scale, so neither input was muted by its
  // conversion.
  EXPECT_GT(peak_first, 0.05);
  EXPECT_GT(peak_second, 0.05);
  // The second half, which went through the format conversion, must stay within full scale.
  EXPECT_LE(peak_second, 1.0);
}

// Each row names the first input's format as what the encoders are opened with. The second input,
// or the change within it, differs in one property.
INSTANTIATE_TEST_SUITE_P(
    Timing, JoinFormatChange,
    ::testing::Values(
        // aac decodes to planar float, mp2 to planar 16-bit (though probing reports float).
        TJoinChangeCase{"SampleFormat", JoinClip("mp4", "mpeg4", "aac"),
                        JoinClip("ts", "mpeg2video", "mp2"), false, "avi",
                        "-c:v mpeg4 -b:v 400k -c:a mp2 -b:a 192k"},
        TJoinChangeCase{"SampleFormatBack", JoinClip("ts", "mpeg2video", "mp2"),
                        JoinClip("mp4", "mpeg4", "aac"), false, "mkv",
                        "-c:v mpeg4 -b:v 400k -c:a aac -b:a 128k"},
        TJoinChangeCase{"SampleRate", JoinClip("mkv", "mpeg4", "aac"),
                        JoinClip("mkv", "mpeg4", "aac", 48000), false, "mkv",
                        "-c:v mpeg4 -b:v 400k -c:a aac -b:a 128k"},
        TJoinChangeCase{"ChannelLayout", JoinClip("mkv", "mpeg4", "aac"),
                        JoinClip("mkv", "mpeg4", "aac", 44100, 1), false, "mkv",
                        "-c:v mpeg4 -b:v 400k -c:a aac -b:a 128k"},
        TJoinChangeCase{"PictureSizeAndPixelFormat", JoinClip("mkv", "mpeg4", "aac"),
                        WithPicture(JoinClip("mkv", "ffv1", "aac"), 176, 144, "yuv444p"), false,
                        "mkv", "-c:v mpeg4 -b:v 400k -c:a aac -b:a 128k"},
        TJoinChangeCase{"PictureSizeWithinSecond",
                        VideoOnly(JoinClip("mkv", "mpeg4", "")),
                        {},
                        true,
                        "mkv",
                        "-c:v mpeg4 -b:v 400k"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// -stream_loop 1 plays the input twice, so 2 × 50 = 100 video packets. The tolerance 0.045 around
// 4.06 accepts 4.015 to 4.105, so a second pass that restarted at exactly 2.0 s (4.0 in total)
// would fail.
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

// Name labels the row and the output file. InputOptions go to the input and OutputOptions to the
// output.
struct TSizeChangeCase {
  const char* Name;
  const char* InputOptions;
  const char* OutputOptions;
};

class SizeChange : public ::testing::TestWithParam<TSizeChangeCase> {};

// The source switches picture size partway through. The output must still decode to about 50
// frames of one size, 320x240. Reinit relies on the default filter rebuild. NoReinit keeps the
// graph with -reinit_filter 0 and scales explicitly to 320x240.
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

// The reference length comes from probing the source, not from the clip's requested 2 s.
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
  // At 25 fps the 80 and 120 ms frames must be repeated to fill the grid, so the duplicate count
  // has to be positive.
  EXPECT_GT(task->FramesDup(), 0);
  TFileInfo info = Probe(up);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_NEAR(av_q2d(v->FrameRate), 25, 0.01);
  // A tolerance of 0.041 s is about one frame at 25 fps (40 ms), and the packet count may be off
  // by one frame.
  EXPECT_NEAR(v->Duration, length, 0.041);
  EXPECT_NEAR(double(v->Packets), length * 25, 1);

  std::string down = TempPath("vfr-5.mp4");
  task = MakeTask({{src, ""}}, down, "-r 5 -c:v mpeg4");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  // At 5 fps several source frames fall into each 200 ms slot, so some are dropped.
  EXPECT_GT(task->FramesDrop(), 0);
  info = Probe(down);
  v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_NEAR(av_q2d(v->FrameRate), 5, 0.01);
  // Dropping lags by up to two output frames before it catches up.
  EXPECT_NEAR(v->Duration, length, 0.41);
}

// A cut input must still end as Finished with no fatal exception. Between 5 and 50 packets means
// part, but not all, of the 50-frame clip was converted.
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

// Every write to /dev/full fails with ENOSPC, so the run fails at the trailer. The whole message
// is compared, including the file name and the system error text.
TEST(Timing, FullDiskEndsTheRunWithAMessage) {
  auto task = MakeTask({{Clip(), ""}}, "/dev/full", "-f matroska -c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  task->StartConvert(false);
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(task->FatalException());
  // The message carries its cause, not only the fact.
  EXPECT_EQ(task->FatalMessage(),
            "At least one output file failed to be written trailer: Error writing trailer of "
            "/dev/full: No space left on device");
}

// With up to 2 B-frames, decoding order differs from display order. All 50 packets of the 2-second
// clip must be copied, with decoding times rising.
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

// The byte concatenation gives a file whose timestamps restart halfway through. The output needs
// 100 packets, twice the 50 of one copy, and 4.0 s within one 25 fps frame.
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
  // Writing the bytes twice gives two complete transport streams back to back.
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
