// Positioned video decoding: seeking, stepping, the end of the input, still pictures, filters.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "DecoderTestUtil.h"
#include "runtime/AVPtr.h"

using namespace MediaFixtures;

namespace {

constexpr int64_t Frame = 40000;  // µs at 25 fps

// Decodes until the PTS reaches ATarget; returns false when the input ends first.
bool DecodeUntil(TFFDecoder& D, int64_t ATarget) {
  for (int I = 0; I < 500; ++I) {
    if (!D.Decode()) return false;
    if (D.FrameInfo().PTS >= ATarget) return true;
  }
  return false;
}

TEST_F(DecoderTest, FirstDecodeGivesTheFirstFrame) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  ASSERT_TRUE(D.Decode()) << D.LastErrMsg();
  const TFrameInfo& F = D.FrameInfo();
  EXPECT_TRUE(F.Ready);
  EXPECT_EQ(F.PTS, 0);
  EXPECT_TRUE(F.IsKeyFrame);
  EXPECT_EQ(F.PictureType, AV_PICTURE_TYPE_I);
  EXPECT_EQ(F.Width, 320);
  EXPECT_EQ(F.Height, 240);
  EXPECT_EQ(F.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(F.StreamIndex, 0);
  EXPECT_GE(F.Position, 0);
  EXPECT_NE(F.Picture[0], nullptr);
  EXPECT_GE(F.Linesize[0], 320);
  EXPECT_EQ(D.FrameRate().num, 25);
  EXPECT_EQ(D.FrameDuration(), Frame);
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, Frame);
  EXPECT_FALSE(D.FrameInfo().IsKeyFrame);
}

// Every file added to the job list opens a video decoder for its picture; a library warning there
// lands in the user's log each time.
TEST_F(DecoderTest, OpeningTheVideoDecoderWarnsNothing) {
  TLogRecorder Log(llWarning);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  ASSERT_TRUE(D.Decode()) << D.LastErrMsg();
  for (const TLogRecorder::TLine& L : Log.Lines()) EXPECT_GT(L.Level, llWarning) << L.Msg;
}

struct TSeekCase {
  const char* Container;
  int MaxBFrames;
};
void PrintTo(const TSeekCase& A, std::ostream* AOut) {
  *AOut << A.Container;
}

class SeekAndDecode : public DecoderTest, public ::testing::WithParamInterface<TSeekCase> {
 protected:
  std::string Path() {
    TClipSpec Spec = Clip(GetParam().Container);
    Spec.MaxBFrames = GetParam().MaxBFrames;
    return CachedClip(Spec);
  }
};

TEST_P(SeekAndDecode, ReachesTheAskedTime) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path()));
  for (int64_t Target : {1000000LL, 520000LL, 1880000LL, 40000LL}) {
    ASSERT_TRUE(D.Seek(Target, sfBackward)) << D.LastErrMsg();
    EXPECT_FALSE(D.FrameInfo().Ready);  // the held picture goes with the seek
    ASSERT_TRUE(D.Decode()) << D.LastErrMsg();
    EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
    if (std::string(GetParam().Container) == "mp4" && GetParam().MaxBFrames) {
      // MP4 indexes samples by decoding time, which runs up to the reorder delay ahead of the
      // presentation time: the key frame found may be the one just after the target.
      EXPECT_LE(D.FrameInfo().PTS, Target + (GetParam().MaxBFrames + 1) * Frame);
      if (D.FrameInfo().PTS > Target) continue;
    } else {
      // A backward seek lands on the key frame at or before the target.
      EXPECT_LE(D.FrameInfo().PTS, Target);
    }
    ASSERT_TRUE(DecodeUntil(D, Target)) << Target;
    EXPECT_EQ(D.FrameInfo().PTS, Target);
  }
}

TEST_P(SeekAndDecode, SeekToZeroDecodesTheFirstFrame) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path()));
  ASSERT_TRUE(DecodeUntil(D, 1000000));
  ASSERT_TRUE(D.Seek(0));
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, 0);
}

TEST_P(SeekAndDecode, EveryFrameOnceThenTheEnd) {
  TLogRecorder Log(llInfo);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path()));
  std::vector<int64_t> Pts;
  while (D.Decode() && Pts.size() < 200) Pts.push_back(D.FrameInfo().PTS);
  // Pictures the decoder holds back for B-frames are all drained at the end.
  ASSERT_EQ(Pts.size(), 50u);
  for (size_t I = 0; I < Pts.size(); ++I) EXPECT_EQ(Pts[I], static_cast<int64_t>(I) * Frame);
  EXPECT_TRUE(D.Eof());
  EXPECT_EQ(D.LastErrMsg(), "TFFDecoder.Decode() for video: stream eof reached.");
  EXPECT_TRUE(Log.Has("TFFDecoder.Decode() for video: stream eof reached.", llInfo));
  // The last picture stays held; further calls keep failing.
  EXPECT_TRUE(D.FrameInfo().Ready);
  EXPECT_FALSE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, 49 * Frame);
  // A seek clears the end.
  ASSERT_TRUE(D.Seek(0));
  EXPECT_FALSE(D.Eof());
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, 0);
}

TEST_P(SeekAndDecode, PreviousFrameStepsBackOneFrame) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path()));
  // Frame 1 (just after the first key frame), 13 (just after the second), 12 (a key frame,
  // whose predecessor lies in the previous group) and 20 (inside a group).
  for (int FrameNo : {1, 13, 12, 20, 49}) {
    ASSERT_TRUE(D.Seek(FrameNo * Frame, sfBackward));
    ASSERT_TRUE(DecodeUntil(D, FrameNo * Frame));
    ASSERT_TRUE(D.DecodePreviousFrame()) << FrameNo << ": " << D.LastErrMsg();
    EXPECT_EQ(D.FrameInfo().PTS, (FrameNo - 1) * Frame) << FrameNo;
  }
  // Several steps in a row.
  ASSERT_TRUE(D.Seek(15 * Frame, sfBackward));
  ASSERT_TRUE(DecodeUntil(D, 15 * Frame));
  for (int FrameNo = 14; FrameNo >= 9; --FrameNo) {
    ASSERT_TRUE(D.DecodePreviousFrame());
    EXPECT_EQ(D.FrameInfo().PTS, FrameNo * Frame);
  }
}

TEST_P(SeekAndDecode, KeyFrameSteps) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path()));
  ASSERT_TRUE(D.Decode());
  ASSERT_TRUE(D.DecodeNextKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 12 * Frame);
  EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
  ASSERT_TRUE(D.DecodeNextKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 24 * Frame);

  ASSERT_TRUE(D.Seek(20 * Frame, sfBackward));
  ASSERT_TRUE(DecodeUntil(D, 20 * Frame));
  ASSERT_TRUE(D.DecodePreviousKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 12 * Frame);
  EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
  ASSERT_TRUE(D.DecodePreviousKeyFrame());
  EXPECT_EQ(D.FrameInfo().PTS, 0);
}

INSTANTIATE_TEST_SUITE_P(Decoder, SeekAndDecode,
                         ::testing::Values(TSeekCase{"mkv", 0}, TSeekCase{"mp4", 2},
                                           TSeekCase{"avi", 0}, TSeekCase{"mkv", 2}),
                         [](const auto& AInfo) {
                           return std::string(AInfo.param.Container) +
                                  (AInfo.param.MaxBFrames ? "_bframes" : "");
                         });

// AClip's video from its ASkip-th packet on, as a Matroska file written like a live stream: no
// duration, and its first packets cannot be decoded without the key frame left out.
void WriteCutLiveVideo(const std::string& AClip, int ASkip, const std::string& APath) {
  const av::TInputFormatPtr In = av::OpenInput(AClip.c_str());
  ASSERT_NE(In, nullptr);
  avformat_find_stream_info(In.get(), nullptr);
  const int Vi = av_find_best_stream(In.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(Vi, 0);
  const av::TOutputFormatPtr Out = av::MakeOutputFormat("matroska", APath.c_str());
  ASSERT_NE(Out, nullptr);
  AVStream* St = avformat_new_stream(Out.get(), nullptr);
  avcodec_parameters_copy(St->codecpar, In->streams[Vi]->codecpar);
  St->codecpar->codec_tag = 0;
  St->time_base = In->streams[Vi]->time_base;
  av::TDictionary Opts;
  av_dict_set(Opts.Address(), "live", "1", 0);
  ASSERT_GE(avio_open(&Out->pb, APath.c_str(), AVIO_FLAG_WRITE), 0);
  // The muxer context's owner leaves the file to whoever opened it.
  const std::unique_ptr<AVIOContext*, decltype(&avio_closep)> File(&Out->pb, &avio_closep);
  ASSERT_GE(avformat_write_header(Out.get(), Opts.Address()), 0);
  const av::TPacketPtr Pkt = av::MakePacket();
  for (int N = 0; av_read_frame(In.get(), Pkt.get()) >= 0; av_packet_unref(Pkt.get())) {
    if (Pkt->stream_index != Vi || N++ < ASkip) continue;
    Pkt->stream_index = 0;
    av_packet_rescale_ts(Pkt.get(), In->streams[Vi]->time_base, St->time_base);
    av_interleaved_write_frame(Out.get(), Pkt.get());
  }
  av_write_trailer(Out.get());
}

TEST_F(DecoderTest, PreviousKeyFrameFromTimeZeroFindsALateFirstPicture) {
  // No picture decoded and no duration: the step back starts from time 0, while the first
  // picture the decoder gives is the key frame after the cut.
  if (!HasEncoder("libx264")) GTEST_SKIP() << "no libx264";
  TClipSpec Spec = Clip("mkv");
  Spec.VideoCodec = "libx264";
  Spec.AudioStreams = 0;
  const int Skip = Spec.GopSize / 2;
  const std::string Path = TempPath("cut-live.mkv");
  WriteCutLiveVideo(CachedClip(Spec), Skip, Path);

  // A step back that never ends would hang the whole suite.
  std::atomic<bool> Returned{false};
  std::thread Watchdog([&] {
    for (int I = 0; I < 600 && !Returned; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Returned) {
      fprintf(stderr, "DecodePreviousKeyFrame did not return within 60 s\n");
      std::abort();
    }
  });
  TFFDecoder D;
  bool Ok = false;
  if (D.LoadFile(Path)) Ok = D.DecodePreviousKeyFrame();
  Returned = true;
  Watchdog.join();
  ASSERT_TRUE(Ok) << D.LastErrMsg();
  EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
  // Times count from the stream's first packet, the cut.
  EXPECT_EQ(D.FrameInfo().PTS, (Spec.GopSize - Skip) * Frame);
}

TEST_F(DecoderTest, SeekPastTheEndFailsOrEndsCleanly) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  if (D.Seek(60000000)) {
    int Frames = 0;
    while (D.Decode() && Frames < 100) ++Frames;
    EXPECT_LT(Frames, 100);
  } else {
    EXPECT_EQ(D.LastErrMsg(), "TFFDecoder.Seek(): could not seek to position 60.000 seconds");
  }
}

TEST_F(DecoderTest, VariableFrameRateKeepsTheStreamTimes) {
  const std::string Path = TempPath("vfr.mkv");
  MakeVariableFrameRateClip(Path, 1.0);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path));
  std::vector<int64_t> Pts;
  while (Pts.size() < 6 && D.Decode()) Pts.push_back(D.FrameInfo().PTS);
  EXPECT_EQ(Pts, (std::vector<int64_t>{0, 40000, 120000, 160000, 280000, 320000}));
}

TEST_F(DecoderTest, PictureSizeChangeMidStream) {
  const std::string Path = TempPath("change.ts");
  MakeResolutionChangeClip(Path, 160, 120, 96, 64, 0.4);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Path));
  std::set<std::pair<int, int>> Sizes;
  TBitmap Bmp;
  int Frames = 0;
  while (D.Decode() && Frames < 100) {
    ++Frames;
    Sizes.insert({D.FrameInfo().Width, D.FrameInfo().Height});
    ASSERT_TRUE(D.CopyToBitmap(Bmp));
    EXPECT_EQ(Bmp.Width(), D.FrameInfo().Width);
  }
  EXPECT_EQ(Frames, 20);
  EXPECT_EQ(Sizes, (std::set<std::pair<int, int>>{{160, 120}, {96, 64}}));
}

TEST_F(DecoderTest, StillPictureDecodesOnceAndIsNotSought) {
  const std::string Path = TempPath("still.png");
  MakePicture(Path, 64, 48);
  for (const char* Format : {"", "image2"}) {
    SCOPED_TRACE(Format);
    TLogRecorder Log(llInfo);
    TFFDecoder D;
    ASSERT_TRUE(D.LoadFile(Path, Format));
    ASSERT_TRUE(D.Decode()) << D.LastErrMsg();
    EXPECT_EQ(D.FrameInfo().Width, 64);
    const int64_t Pts = D.FrameInfo().PTS;
    for (int I = 0; I < 3; ++I) {
      ASSERT_TRUE(D.Decode());
      EXPECT_EQ(D.FrameInfo().PTS, Pts);
    }
    EXPECT_FALSE(D.Seek(0));
    const std::string Text = "\"" + D.FormatName() + "\" format cannot to be seeked.";
    EXPECT_EQ(D.LastErrMsg(), Text);
    EXPECT_TRUE(Log.Has(Text, llInfo));
    EXPECT_TRUE(D.FrameInfo().Ready);
  }
}

TEST_F(DecoderTest, StreamChecksOfDecode) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  EXPECT_FALSE(D.Decode(1));
  EXPECT_EQ(D.LastErrMsg(), "stream #1 is not video stream.");
  EXPECT_FALSE(D.Decode(7));
  EXPECT_EQ(D.LastErrMsg(), "stream index #7 is invalid.");

  const std::string Wav = TempPath("tone.wav");
  MakeAudioFile(Wav, "wav", 0.5, 44100, 2);
  ASSERT_TRUE(D.LoadFile(Wav));
  EXPECT_FALSE(D.Decode());
  EXPECT_EQ(D.LastErrMsg(), "no video stream.");
  EXPECT_FALSE(D.DecodePreviousFrame());
}

TEST_F(DecoderTest, PositionFollowsTheReads) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  ASSERT_TRUE(DecodeUntil(D, 20 * Frame));
  const int64_t Middle = D.Position();
  EXPECT_GT(Middle, 0);
  ASSERT_TRUE(DecodeUntil(D, 40 * Frame));
  EXPECT_GT(D.Position(), Middle);
}

// ---------------------------------------------------------------------------------------------
// Filters

TEST_F(DecoderTest, VideoFiltersShapeTheHeldPicture) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  D.SetVideoFilters("crop=100:80:0:0");
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().Width, 100);
  EXPECT_EQ(D.FrameInfo().Height, 80);
  EXPECT_EQ(D.FrameInfo().PTS, 0);
  EXPECT_EQ(D.FrameInfo().PixFmt, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().PTS, Frame);
  // Changing the description rebuilds the graph; an empty one goes back to plain pictures.
  D.SetVideoFilters("scale=64:48");
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().Width, 64);
  D.SetVideoFilters("");
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().Width, 320);
  EXPECT_EQ(D.FrameInfo().PTS, 3 * Frame);
}

TEST_F(DecoderTest, BrokenFilterFallsBackToThePlainPicture) {
  TLogRecorder Log;
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  D.SetVideoFilters("nosuchfilter=1");
  ASSERT_TRUE(D.Decode());
  EXPECT_EQ(D.FrameInfo().Width, 320);
  EXPECT_EQ(D.FrameInfo().PTS, 0);
  EXPECT_TRUE(Log.Has("Error while configuring the filtergraph", llError));
}

}  // namespace
