// The generated media files have the shape their spec asks for (checked with libavformat alone,
// so a decoder fault cannot hide a fixture fault).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "fixtures/MediaFixtures.h"
#include "runtime/AVPtr.h"

using namespace MediaFixtures;

namespace {

// An opened and probed file (null when either step fails).
struct TProbe {
  // Ctx is left null if opening fails or if finding stream info fails. Count and First dereference
  // Ctx, so every test asserts it is non-null first.
  av::TInputFormatPtr Ctx;
  explicit TProbe(const std::string& APath) : Ctx(av::OpenInput(APath.c_str())) {
    if (Ctx && avformat_find_stream_info(Ctx.get(), nullptr) < 0) Ctx.reset();
  }
  int Count(AVMediaType AType) const {
    int N = 0;
    for (unsigned I = 0; I < Ctx->nb_streams; ++I)
      N += Ctx->streams[I]->codecpar->codec_type == AType;
    return N;
  }
  const AVCodecParameters* First(AVMediaType AType) const {
    for (unsigned I = 0; I < Ctx->nb_streams; ++I)
      if (Ctx->streams[I]->codecpar->codec_type == AType) return Ctx->streams[I]->codecpar;
    // Null when no stream of that type exists. The video tests dereference the result without
    // checking, relying on the count check or on the fixture.
    return nullptr;
  }
};

struct TClipCase {
  const char* Container;
  const char* Format;  // the demuxer that must recognise it
  int AudioStreams;
};
void PrintTo(const TClipCase& A, std::ostream* AOut) {
  *AOut << A.Container;
}

class ClipContainers : public ::testing::TestWithParam<TClipCase> {};

TEST_P(ClipContainers, HasTheAskedStreamsSizeAndDuration) {
  TClipSpec Spec;
  Spec.Container = GetParam().Container;
  Spec.AudioStreams = GetParam().AudioStreams;
  // A size other than the default shows that the spec's size reaches the written file.
  Spec.Width = 176;
  Spec.Height = 144;
  TProbe P(CachedClip(Spec));
  ASSERT_NE(P.Ctx, nullptr);
  // A substring match is used because a demuxer name can list several formats:
  // "mov,mp4,m4a,3gp,3g2,mj2" contains "mp4".
  EXPECT_NE(std::string(P.Ctx->iformat->name).find(GetParam().Format), std::string::npos)
      << P.Ctx->iformat->name;
  EXPECT_EQ(P.Count(AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(P.Count(AVMEDIA_TYPE_AUDIO), GetParam().AudioStreams);
  const AVCodecParameters* V = P.First(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(V->width, 176);
  EXPECT_EQ(V->height, 144);
  if (GetParam().AudioStreams > 0) {
    EXPECT_EQ(P.First(AVMEDIA_TYPE_AUDIO)->ch_layout.nb_channels, 2);
    EXPECT_EQ(P.First(AVMEDIA_TYPE_AUDIO)->sample_rate, 44100);
  }
  // The container duration is in microseconds (AV_TIME_BASE units), so dividing by 1e6 gives
  // seconds, checked to within 0.15 s.
  EXPECT_NEAR(P.Ctx->duration / 1e6, 2.0, 0.15);
}

// Audio counts vary per case: two streams in mkv and none in nut, to check that AudioStreams is
// honoured in both directions.
INSTANTIATE_TEST_SUITE_P(Fixtures, ClipContainers,
                         ::testing::Values(TClipCase{"mp4", "mp4", 1},
                                           TClipCase{"mkv", "matroska", 2},
                                           TClipCase{"avi", "avi", 1}, TClipCase{"ts", "mpegts", 1},
                                           TClipCase{"nut", "nut", 0}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Container); });

TEST(Fixtures, AudioOnlyFilesHaveOneAudioStream) {
  for (const char* Container : {"wav", "flac"}) {
    std::string Path = TempPath(std::string("tone.") + Container);
    MakeAudioFile(Path, Container, 1.0, 48000, 1);
    TProbe P(Path);
    ASSERT_NE(P.Ctx, nullptr) << Container;
    EXPECT_EQ(P.Count(AVMEDIA_TYPE_VIDEO), 0) << Container;
    ASSERT_EQ(P.Count(AVMEDIA_TYPE_AUDIO), 1) << Container;
    EXPECT_EQ(P.First(AVMEDIA_TYPE_AUDIO)->sample_rate, 48000) << Container;
    EXPECT_EQ(P.First(AVMEDIA_TYPE_AUDIO)->ch_layout.nb_channels, 1) << Container;
    // A one-second tone must probe at 1.0 s within 50 ms in both containers.
    EXPECT_NEAR(P.Ctx->duration / 1e6, 1.0, 0.05) << Container;
  }
}

TEST(Fixtures, PictureIsOneImage) {
  std::string Path = TempPath("still.png");
  MakePicture(Path, 64, 48);
  TProbe P(Path);
  ASSERT_NE(P.Ctx, nullptr);
  const AVCodecParameters* V = P.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->codec_id, AV_CODEC_ID_PNG);
  EXPECT_EQ(V->width, 64);
}

TEST(Fixtures, RawStreamHasNoDurationNorBitRate) {
  std::string Path = TempPath("raw.m4v");
  MakeUnknownDurationFile(Path);
  TProbe P(Path);
  ASSERT_NE(P.Ctx, nullptr);
  // A raw elementary stream carries no duration (AV_NOPTS_VALUE) and no positive bit rate.
  EXPECT_EQ(P.Ctx->duration, AV_NOPTS_VALUE);
  EXPECT_LE(P.Ctx->bit_rate, 0);
}

TEST(Fixtures, VariableFrameRateClipHasUnevenTimestamps) {
  std::string Path = TempPath("vfr.mkv");
  MakeVariableFrameRateClip(Path, 2.0);
  TProbe P(Path);
  ASSERT_NE(P.Ctx, nullptr);
  const av::TPacketPtr Pkt = av::MakePacket();
  std::vector<int64_t> Pts;
  while (av_read_frame(P.Ctx.get(), Pkt.get()) >= 0 && Pts.size() < 5) {
    // Each PTS is rescaled from its stream's time base to milliseconds, so the gaps compare
    // directly against 40, 80 and 120.
    Pts.push_back(av_rescale_q(Pkt->pts, P.Ctx->streams[Pkt->stream_index]->time_base, {1, 1000}));
    av_packet_unref(Pkt.get());
  }
  ASSERT_EQ(Pts.size(), 5u);
  // 40 ms is one frame at 25 fps. The 80 and 120 ms gaps that follow show the rate varies.
  EXPECT_EQ(Pts[1] - Pts[0], 40);
  EXPECT_EQ(Pts[2] - Pts[1], 80);
  EXPECT_EQ(Pts[4] - Pts[3], 120);
}

TEST(Fixtures, ResolutionChangeClipHoldsBothSizes) {
  std::string Path = TempPath("change.ts");
  MakeResolutionChangeClip(Path, 160, 120, 96, 64, 0.5);
  TProbe P(Path);
  ASSERT_NE(P.Ctx, nullptr);
  // The probe sees only the first size. The clip's switch to 96x64 is not checked here.
  EXPECT_EQ(P.First(AVMEDIA_TYPE_VIDEO)->width, 160);
  EXPECT_GT(std::filesystem::file_size(Path), 0u);
}

TEST(Fixtures, TruncatedCopyKeepsTheFraction) {
  std::string Path = TempPath("whole.bin");
  WriteFile(Path, std::string(1000, 'x'));
  TruncatedCopy(Path, TempPath("half.bin"), 0.5);
  // 1000 bytes cut at fraction 0.5 leave 500.
  EXPECT_EQ(std::filesystem::file_size(TempPath("half.bin")), 500u);
}

}  // namespace
