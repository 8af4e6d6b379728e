// Output options the engine carries out itself: limits, -shortest, two-pass logs, statistics,
// bitstream filters, error handling and the stream-copy restrictions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EngineTestUtil.h"
#include "optlayer/SmallMkv.h"
#include "runtime/AVPtr.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

// The default mkv clip with only its length and number of audio streams changed; FeaturesTest's
// frame counts assume 25 fps, e.g. 2 s gives 50 frames.
std::string Clip(double ASeconds = 2.0, int AAudioStreams = 1) {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.Seconds = ASeconds;
  spec.AudioStreams = AAudioStreams;
  return CachedClip(spec);
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// -1 when there is no video stream, so a missing stream is told apart from one with zero packets.
int64_t VideoPackets(const std::string& APath) {
  const TFileInfo info = Probe(APath);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  return v ? v->Packets : -1;
}

// The task is returned whether the run finished or failed; null only when opening the files
// failed.
std::unique_ptr<TCustomFFmpeg> RunTask(const std::vector<TInputSpec>& AInputs,
                                       const std::string& AOut, const std::string& AOptions) {
  auto task = MakeTask(AInputs, AOut, AOptions);
  if (task) task->StartConvert(false);
  return task;
}

}  // namespace

TEST(Features, FrameLimitStopsTheVideoStream) {
  std::string out = TempPath("frames.mkv");
  auto task = RunTask({{Clip(), ""}}, out, "-frames:v 10 -c:v mpeg4 -an");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_EQ(VideoPackets(out), 10);
}

TEST(Features, FileSizeLimitEndsTheOutput) {
  std::string out = TempPath("limited.mkv");
  // At 1000 kbit/s a 4 s clip would be about 500000 bytes, far above the 60000 limit, so only the
  // limit can end the output early.
  auto task = RunTask({{Clip(4.0), ""}}, out, "-fs 60000 -c:v mpeg4 -b:v 1000k -an");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  EXPECT_LT(FileSize(out), 60000 + 40000);  // the check runs between packets
  // The full 4 s at 25 fps would be 100 packets, so fewer shows the output was cut.
  EXPECT_LT(VideoPackets(out), 100);
}

TEST(Features, ShortestEndsWithTheShortestStream) {
  TClipSpec video;
  video.Container = "mkv";
  video.Seconds = 1.0;
  video.AudioStreams = 0;
  std::string audio = TempPath("tone.wav");
  // Audio runs 3 s against 1 s of video, so with -shortest the audio must stop well before 1.5 s.
  MakeAudioFile(audio, "wav", 3.0, 44100, 2);
  std::string out = TempPath("shortest.mkv");
  auto task = RunTask({{CachedClip(video), ""}, {audio, ""}}, out,
                      "-map 0:v -map 1:a -shortest -c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  ASSERT_TRUE(info.First(AVMEDIA_TYPE_AUDIO));
  EXPECT_LT(info.First(AVMEDIA_TYPE_AUDIO)->Duration, 1.5);
}

TEST(Features, TwoPassWritesAndReadsTheLog) {
  std::string prefix = TempPath("twopass");
  std::string out1 = TempPath("pass1.avi");
  auto task =
      RunTask({{Clip(), ""}}, out1, "-pass 1 -passlogfile " + prefix + " -c:v mpeg4 -b:v 300k -an");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  // The first task is destroyed before its log is read, so whatever it still holds on the file is
  // released.
  task.reset();
  // The log name is the prefix plus the output stream index 0; the test looks for the pass-one
  // marker "in:0" in it.
  std::string log = ReadAll(prefix + "-0.log");
  EXPECT_NE(log.find("in:0"), std::string::npos);
  std::string out2 = TempPath("pass2.avi");
  task =
      RunTask({{Clip(), ""}}, out2, "-pass 2 -passlogfile " + prefix + " -c:v mpeg4 -b:v 300k -an");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  // Pass two must encode the whole 2 s: 50 frames at 25 fps.
  EXPECT_EQ(VideoPackets(out2), 50);
}

TEST(Features, VideoStatisticsFileHasALinePerFrame) {
  std::string stats = TempPath("vstats.log");
  std::string out = TempPath("vstats.mkv");
  auto task = RunTask({{Clip(), ""}}, out, "-vstats_file " + stats + " -c:v mpeg4 -an");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  task.reset();
  std::string text = ReadAll(stats);
  int lines = 0;
  // Counts occurrences of "frame= "; pos++ steps past each match so the search moves on.
  for (size_t pos = 0; (pos = text.find("frame= ", pos)) != std::string::npos; pos++) lines++;
  EXPECT_EQ(lines, 50);
  EXPECT_NE(text.find("type= I"), std::string::npos);
}

TEST(Features, BitstreamFilterOnStreamCopy) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  TClipSpec spec;
  spec.Container = "mp4";
  spec.VideoCodec = "libx264";
  spec.AudioStreams = 0;
  std::string out = TempPath("annexb.h264");
  auto task = RunTask({{CachedClip(spec), ""}}, out, "-c:v copy -bsf:v h264_mp4toannexb -f h264");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  std::string data = ReadAll(out);
  ASSERT_GT(data.size(), 4u);
  // An Annex B stream starts with the 00 00 00 01 start code where MP4 stores a length.
  EXPECT_EQ(data.substr(0, 4), std::string("\0\0\0\1", 4));  // start code instead of a length
  EXPECT_EQ(DecodeVideo(out).Frames, 50);
}

TEST(Features, DecodeErrorsAreLoggedOrFatalWithXerror) {
  // Garbage over the middle of the file: packets still parse, pictures do not decode cleanly.
  std::string src = TempPath("damaged.avi");
  {
    TClipSpec spec;
    spec.Container = "avi";
    std::string data = ReadAll(CachedClip(spec));
    // Every seventh byte over about 20000 bytes, starting a third into the file, is overwritten
    // with a pattern.
    for (size_t i = data.size() / 3; i < data.size() / 3 + 20000 && i < data.size(); i += 7)
      data[i] = char(0xA5 ^ i);
    std::ofstream(src, std::ios::binary) << data;
  }
  auto task = RunTask({{src, ""}}, TempPath("damaged-out.mkv"), "-c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  // Without -xerror the decode errors are only logged: the run finishes and more than 10 frames
  // still decode.
  EXPECT_GT(task->DecodedFrames(), 10);

  task = RunTask({{src, ""}}, TempPath("damaged-xerror.mkv"), "-xerror -c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  // The same damaged input with -xerror must make the run fail with a fatal exception.
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(task->FatalException());
}

// The first sample's first NAL length made larger than the sample: h264_mp4toannexb refuses that
// packet when it is taken out of the filter.
TEST(Features, FailingBitstreamFilterIsLoggedAndThePacketKept) {
  if (!HasEncoder("libx264")) GTEST_SKIP() << "libx264 not available";
  TClipSpec spec;
  spec.Container = "mp4";
  spec.VideoCodec = "libx264";
  spec.AudioStreams = 0;
  std::string data = ReadAll(CachedClip(spec));
  const size_t mdat = data.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  // mdat + 4 skips the box's type tag, so the four bytes overwritten start the box's data, where
  // the first sample's NAL length sits.
  data.replace(mdat + 4, 4, std::string("\x7f\xff\xff\xf0", 4));
  const std::string src = TempPath("bad-nal-length.mp4");
  std::ofstream(src, std::ios::binary) << data;

  // The capture is made before the run so the filter's error line is recorded.
  TLogCapture log;
  const std::string out = TempPath("bad-nal-length.nut");
  // -copyinkf keeps packets before the first keyframe in the copy, so the damaged first sample
  // still goes through the filter.
  auto task = RunTask({{src, ""}}, out, "-c:v copy -copyinkf -bsf:v h264_mp4toannexb");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  bool logged = false;
  for (const std::string& line : log.Lines())
    if (line.find("Error applying bitstream filter h264_mp4toannexb to output stream #0:0") !=
        std::string::npos)
      logged = true;
  EXPECT_TRUE(logged);
  EXPECT_EQ(VideoPackets(out), 50);  // the refused packet is written unfiltered

  task = RunTask({{src, ""}}, TempPath("bad-nal-length-xerror.nut"),
                 "-xerror -c:v copy -copyinkf -bsf:v h264_mp4toannexb");
  ASSERT_TRUE(task);
  // Under -xerror the same filter failure ends the run, and the fatal message names the filter.
  EXPECT_FALSE(task->Finished());
  EXPECT_NE(task->FatalMessage().find("h264_mp4toannexb"), std::string::npos)
      << task->FatalMessage();
}

// pcm_rechunk holds samples back until a packet of n is full; the rest comes out only when the
// filter is drained at the end of the stream.
TEST(Features, BitstreamFiltersAreDrainedAtTheEnd) {
  const std::string src = TempPath("rechunk.wav");
  MakeAudioFile(src, "wav", 2.0, 44100, 2);  // 88200 samples
  const std::string out = TempPath("rechunk.nut");
  // n=30000 makes the filter hold samples back until 30000 are gathered, so 88200 samples cannot
  // come out whole without draining.
  auto task = RunTask({{src, ""}}, out, "-c:a copy -bsf:a pcm_rechunk=n=30000");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  const TFileInfo info = Probe(out);
  const TStreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Packets, 3);  // 30000, 30000 and the padded last 28200
}

TEST(Features, SubtitleDecodeErrorUnderXerrorNamesTheSubtitleStream) {
  std::string src = TempPath("subtitle-error.mkv");
  TSmallMkv spec;
  spec.Subtitle = true;
  ASSERT_TRUE(MakeSmallMkv(src, spec));
  // The XSUB decoder refuses the SubRip cue's five bytes.
  auto task = RunTask({{src, "-c:s xsub"}}, TempPath("subtitle-error-out.mkv"),
                      "-map 0 -c:v rawvideo -c:s dvdsub -xerror");
  ASSERT_TRUE(task);
  // -xerror makes the subtitle decode failure fatal, and the message must match exactly.
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(task->FatalMessage(), "decode subtitle error");
}

// Options that stream-copy a stream, the exact fatal message expected, and Arm, which installs the
// hook or setting that needs decoded frames.
struct TCopyCase {
  const char* Name;
  const char* Options;
  const char* Message;
  void (*Arm)(TCustomFFmpeg&);
};

class CopyRestrictions : public ::testing::TestWithParam<TCopyCase> {};

TEST_P(CopyRestrictions, FailSetUp) {
  const TCopyCase& c = GetParam();
  auto task = MakeTask({{Clip(), ""}}, TempPath(std::string(c.Name) + ".mkv"), c.Options);
  ASSERT_TRUE(task);
  // Arm runs after the files are opened and before StartConvert, so the conversion's set-up sees
  // the hook.
  c.Arm(*task);
  task->StartConvert(false);
  // The failure must come from the set-up inside StartConvert, reported as a fatal exception.
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(task->FatalMessage(), c.Message);
}

INSTANTIATE_TEST_SUITE_P(
    Features, CopyRestrictions,
    ::testing::Values(
        TCopyCase{"FrameHook", "-c:v copy -an",
                  "-vcodec copy and FrameHook are incompatible (frames are not decoded)",
                  [](TCustomFFmpeg& t) {
                    // An empty hook is enough; only its presence is checked against the copy.
                    t.OnOutputFrameHook = [](TCustomFFmpeg*, TAVPicture*, AVPixelFormat, int, int,
                                             int, int64_t) {};
                  }},
        TCopyCase{"Preview", "-c:v copy -an",
                  "-vcodec copy and Preview are incompatible (frames are not decoded)",
                  [](TCustomFFmpeg& t) { t.SetPostHooks(PostHookBit(phBitmap)); }},
        TCopyCase{"Volume", "-vn -c:a copy -vol 512",
                  "-acodec copy and -vol are incompatible (frames are not decoded)",
                  [](TCustomFFmpeg&) {}},
        TCopyCase{"AudioHook", "-vn -c:a copy",
                  "-acodec copy and AudioHook are incompatible (frames are not decoded)",
                  [](TCustomFFmpeg& t) {
                    t.OnInputAudioHook = [](TCustomFFmpeg*, int64_t, AVFrame*, int, int, int,
                                            AVSampleFormat) {};
                  }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A task whose encoder contexts the test can read after set-up.
class TEncoderView : public TCustomFFmpeg {
 public:
  // enc_ctx is the output stream's encoder context, readable once InitTranscode has opened it.
  const AVCodecContext* Encoder(int AIndex) const { return OutputStream(AIndex)->enc_ctx; }
};

// The bit rate an encoder settles on when opened without one, for the same audio.
int64_t OwnBitRate(const AVCodecContext* AOpened) {
  // A new context for the same codec gets the opened encoder's sample rate, format, time base and
  // layout but no bit rate, then is opened to see the rate the encoder picks itself; -1 when it
  // does not open.
  const av::TCodecContextPtr ctx = av::MakeCodecContext(AOpened->codec);
  ctx->sample_rate = AOpened->sample_rate;
  ctx->sample_fmt = AOpened->sample_fmt;
  ctx->time_base = AOpened->time_base;
  av_channel_layout_copy(&ctx->ch_layout, &AOpened->ch_layout);
  return avcodec_open2(ctx.get(), AOpened->codec, nullptr) < 0 ? -1 : ctx->bit_rate;
}

TEST(Features, DefaultAudioBitRateOnlyForEncodersWithoutOneOfTheirOwn) {
  // kOwn marks cases whose expected rate comes from OwnBitRate rather than a number.
  constexpr int64_t kOwn = -1;
  const struct {
    const char* Options;
    int64_t Rate;     // kOwn: what the encoder picks itself
    int64_t NotRate;  // the rate that would show the encoder was overridden (0: none)
  } cases[] = {
      {"-vn -c:a mp2", kOwn, 128000},       {"-vn -c:a aac -ac 1", kOwn, 128000},
      {"-vn -c:a libvorbis", kOwn, 128000}, {"-vn -c:a ac3", kOwn, 128000},
      {"-vn -c:a wmav2", 128000, 0},  // none of its own (the generic default is the same)
      {"-vn -c:a mp2 -b:a 64k", 64000, 0},  {"-vn -c:a ac3 -ab 96k", 96000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options);
    TEncoderView task;
    ASSERT_TRUE(OpenTaskFiles(task, {{Clip(0.5), ""}},
                              TempPath("rate-" + std::to_string(&c - cases) + ".mkv"), c.Options));
    // InitTranscode opens the encoders without running the conversion, so their bit rate can be
    // read first.
    ASSERT_TRUE(task.InitTranscode()) << task.LastErrMsg();
    const AVCodecContext* enc = task.Encoder(0);
    ASSERT_EQ(enc->codec_type, AVMEDIA_TYPE_AUDIO);
    const int64_t expected = c.Rate == kOwn ? OwnBitRate(enc) : c.Rate;
    EXPECT_EQ(enc->bit_rate, expected);
    // Guards the row itself: if the encoder's own rate equalled the generic 128000, the row could
    // not show which rule set it.
    if (c.NotRate) {
      EXPECT_NE(expected, c.NotRate) << "the case cannot tell the two rules apart";
    }
    // The conversion then runs to the end with the rate already checked.
    task.StartConvert(false);
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
  }
}

TEST(Features, TooLowBitRateWarns) {
  {
    TLogCapture log;
    auto task = RunTask({{Clip(), ""}}, TempPath("fine-rate.mkv"), "-vn -c:a mp2");
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->Finished()) << task->FatalMessage();
    EXPECT_FALSE(log.Contains("The bitrate parameter is set too low"));
  }
  TLogCapture log;
  // -b:v 500 is 500 bits/s, low enough to trigger the warning.
  auto task = RunTask({{Clip(), ""}}, TempPath("low-rate.mkv"), "-an -c:v mpeg4 -b:v 500");
  ASSERT_TRUE(task);
  // Finished is not checked here; only the lines logged during the run matter, including the
  // warning and the stream mapping.
  EXPECT_TRUE(log.Contains(
      "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"));
  EXPECT_TRUE(log.Contains("Stream mapping:"));
  // Matched exactly, two leading spaces included.
  EXPECT_TRUE(log.Contains("  Stream #0:0 -> #0:0 (mpeg4 (native) -> mpeg4 (native)) (Video)"));
}

TEST(Features, SubtitlesAreDecodedAndEncoded) {
  std::string srt = TempPath("lines.srt");
  WriteFile(srt,
            "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nWorld\n\n");
  std::string out = TempPath("lines.mkv");
  auto task = RunTask({{Clip(), ""}, {srt, ""}}, out, "-map 0:v -map 1:s -c:v mpeg4 -c:s ass");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  const TStreamInfo* s = info.First(AVMEDIA_TYPE_SUBTITLE);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Codec, "ass");
  // Two cues give two packets, and the span runs from the first start at 0.5 s to the second cue's
  // end at 3 s.
  EXPECT_EQ(s->Packets, 2);
  EXPECT_NEAR(s->Duration, 2.5, 0.01);  // from 0.5 s to the end of the second line at 3 s
}

TEST(Features, RtpOutputLogsTheSessionDescription) {
  // Packets go to a loopback port nobody listens on.
  TLogCapture log;
  // The run only has to finish and log the session description; nothing needs to receive the
  // packets.
  auto task = RunTask({{Clip(0.5), ""}}, "rtp://127.0.0.1:47654", "-an -c:v mpeg4 -f rtp");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  bool found = false;
  for (const auto& line : log.Lines())
    if (line.rfind("SDP:\r\n", 0) == 0 && line.find("m=video 47654 RTP/AVP") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);

  std::string sdp = TempPath("session.sdp");
  task =
      RunTask({{Clip(0.5), ""}}, "rtp://127.0.0.1:47656", "-an -c:v mpeg4 -f rtp -sdp_file " + sdp);
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  std::string text = ReadAll(sdp);
  // The file written by -sdp_file begins with "SDP:\n", with a plain newline rather than the
  // logged line's "\r\n".
  EXPECT_EQ(text.rfind("SDP:\n", 0), 0u);
  EXPECT_NE(text.find("m=video 47656 RTP/AVP"), std::string::npos);
}
