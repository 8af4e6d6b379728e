// Every output format converts ordinary sources with the dialog's defaults: the builder's strings
// go through the option layer and the engine as the program runs them, and each output is read
// back with the decoder. One ctest entry per format and source, so that ctest runs them side by
// side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "OptionBuilder.h"
#include "OptionModel.h"
#include "SourceInfo.h"
#include "decoder/FFDecode.h"
#include "engine/FFmpeg.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/AVPtr.h"

namespace {

using namespace MediaFixtures;

enum TSourceKind { skSmallMono, skHdNtsc, skFullHd, skAudioOnly8k, skOddSize };

struct TSource {
  const char* Name;
  bool HasVideo;
  double FrameRate;  // of the source, 0 without video
  bool Pal;          // the norm its rate suggests
};

const TSource Sources[] = {
    {"640x360At25Mono44k", true, 25, true},
    {"1280x720At29_97Stereo48k", true, 30000.0 / 1001, false},
    {"1920x1080At25", true, 25, true},
    {"AudioOnlyMono8k", false, 0, false},
    {"854x480At25Stereo", true, 25, true},
};

// One second each: long enough for every muxer, short enough for the whole table in CI.
std::string SourceFile(TSourceKind AKind) {
  TClipSpec Spec;
  Spec.Container = "mkv";
  Spec.Seconds = 1.0;
  Spec.GopSize = 12;
  switch (AKind) {
    case skSmallMono:
      Spec.Width = 640;
      Spec.Height = 360;
      Spec.Channels = 1;
      Spec.SampleRate = 44100;
      break;
    case skHdNtsc:
      Spec.Width = 1280;
      Spec.Height = 720;
      Spec.FrameRateNum = 30000;
      Spec.FrameRateDen = 1001;
      Spec.Channels = 2;
      Spec.SampleRate = 48000;
      break;
    case skFullHd:
      Spec.Width = 1920;
      Spec.Height = 1080;
      break;
    case skAudioOnly8k:
      Spec.Container = "wav";
      Spec.VideoCodec.clear();
      Spec.Channels = 1;
      Spec.SampleRate = 8000;
      break;
    case skOddSize:
      Spec.Width = 854;
      Spec.Height = 480;
      break;
  }
  return CachedClip(Spec);
}

bool IsVideoOnlyFormat(int AFormat) {
  return AFormat == fiM1V || AFormat == fiM2V || AFormat == fiGIF;
}

// What the later formats write: codecs by name ("" for no stream of that kind).
struct TExpectedCodecs {
  int Format;
  const char* Video;
  const char* Audio;
};
const TExpectedCodecs LaterFormats[] = {
    {fiHEVC, "hevc", "aac"}, {fiVP9, "vp9", "opus"}, {fiAV1, "av1", "opus"}, {fiGIF, "gif", ""},
    {fiOpus, "", "opus"},    {fiFLAC, "", "flac"},   {fiALAC, "", "alac"},   {fiM4A, "", "aac"}};
// Combinations that cannot be written from a file without video: the discs (they fail on the
// norm), the elementary video streams (nothing to write) and PSP (its muxer wants one video and one
// audio stream).
bool ExpectsError(int AFormat, const TSource& ASource) {
  return !ASource.HasVideo &&
         (AFormat == fiVCD || AFormat == fiDVD || AFormat == fiPSP || IsVideoOnlyFormat(AFormat));
}

struct TReadBack {
  bool Opened = false;
  std::string Error;
  bool HasVideo = false;
  bool HasAudio = false;
  AVRational FrameRate{0, 1};
  double VideoSeconds = 0;  // from the first to the end of the last picture decoded
  int Frames = 0;
  double AudioSeconds = 0;  // from the audio packets' times
  int SampleRate = 0;
  std::string VideoCodec, AudioCodec;  // codec names of the first streams
  uint32_t VideoTag = 0;
  int Width = 0, Height = 0;
};

// Stream kinds and the video's rate through the decoder component, the video's length from the
// pictures it decodes, the audio's from the packets.
TReadBack ReadBack(const std::string& APath) {
  TReadBack R;
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("") || !Decoder.LoadFile(APath)) {
    R.Error = Decoder.LastErrMsg();
    return R;
  }
  R.Opened = true;
  R.HasVideo = Decoder.FirstVideoStreamIndex() >= 0;
  R.HasAudio = Decoder.FirstAudioStreamIndex() >= 0;
  if (R.HasVideo) {
    const av::TInputFormatPtr Context = av::OpenInput(APath.c_str());
    if (Context && avformat_find_stream_info(Context.get(), nullptr) >= 0) {
      const int Index = av_find_best_stream(Context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      if (Index >= 0) {
        const AVCodecParameters* Par = Context->streams[Index]->codecpar;
        R.VideoCodec = avcodec_get_name(Par->codec_id);
        R.VideoTag = Par->codec_tag;
        R.Width = Par->width;
        R.Height = Par->height;
      }
    }
  }
  if (R.HasVideo) {
    R.FrameRate = Decoder.FirstVideoStreamInfo().FrameRate;
    int64_t First = 0;
    int64_t Last = 0;
    while (Decoder.Decode(Decoder.FirstVideoStreamIndex())) {
      const int64_t PTS = Decoder.FrameInfo().PTS;
      if (R.Frames == 0 || PTS < First) First = PTS;
      if (R.Frames == 0 || PTS > Last) Last = PTS;
      ++R.Frames;
    }
    if (R.Frames > 0 && R.FrameRate.num > 0)
      R.VideoSeconds = (Last - First) / 1e6 + av_q2d(av_inv_q(R.FrameRate));
  }
  if (R.HasAudio) {
    R.SampleRate = Decoder.FirstAudioStreamInfo().SampleRate;
    const av::TInputFormatPtr Context = av::OpenInput(APath.c_str());
    if (Context && avformat_find_stream_info(Context.get(), nullptr) >= 0) {
      const int Index = av_find_best_stream(Context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
      if (Index >= 0) R.AudioCodec = avcodec_get_name(Context->streams[Index]->codecpar->codec_id);
      int64_t First = AV_NOPTS_VALUE;
      int64_t End = AV_NOPTS_VALUE;
      const av::TPacketPtr Packet = av::MakePacket();
      while (Index >= 0 && av_read_frame(Context.get(), Packet.get()) >= 0) {
        const int64_t Time = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
        if (Packet->stream_index == Index && Time != AV_NOPTS_VALUE) {
          if (First == AV_NOPTS_VALUE || Time < First) First = Time;
          if (End == AV_NOPTS_VALUE || Time + Packet->duration > End) End = Time + Packet->duration;
        }
        av_packet_unref(Packet.get());
      }
      if (First != AV_NOPTS_VALUE)
        R.AudioSeconds = (End - First) * av_q2d(Context->streams[Index]->time_base);
    }
  }
  return R;
}

// The loop count of a GIF's NETSCAPE2.0 application extension (0: for ever), -1 without one.
int GifLoopCount(const std::string& APath) {
  std::ifstream File(APath, std::ios::binary);
  const std::string Data((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  // Extension introducer, application label, block of 11: the name; then a sub-block of 3:
  // 1 and the count, little-endian.
  static const std::string Head = std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0" +
                                  std::string("\x03\x01", 2);
  const size_t At = Data.find(Head);
  if (At == std::string::npos || At + Head.size() + 3 > Data.size()) return -1;
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Data[At + Head.size() + I]); };
  if (Byte(2) != 0) return -1;  // the block terminator
  return Byte(0) | Byte(1) << 8;
}

struct TCase {
  int Format;
  TSourceKind Source;
};

void PrintTo(const TCase& ACase, std::ostream* AOut) {
  *AOut << FormatItems[ACase.Format] << " from " << Sources[ACase.Source].Name;
}

class FormatTable : public ::testing::TestWithParam<TCase> {
 protected:
  static void SetUpTestSuite() {
    if (!getenv("PLUMERIA_TEST_VERBOSE")) av_log_set_level(AV_LOG_ERROR);
  }
};

TEST_P(FormatTable, ConvertsWithTheDialogsDefaults) {
  const int Format = GetParam().Format;
  const TSource& Source = Sources[GetParam().Source];
  const std::string SourcePath = SourceFile(GetParam().Source);

  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(SourcePath)) << Decoder.LastErrMsg();
  TOptionModel Model;  // the dialog's defaults
  TakeSourceFromDecoder(Model, Decoder);
  Model.grpFormats = Format;
  // GIF on Auto: its own rate and width limit.
  if (Format == fiGIF) Model.grpFrameRate = 0;
  Model.edtOutPath = TempDir() + "/";
  const TOutputOptions Out = BuildOutputOptions(Model);
  const TInputOptions In = BuildInputOptions(Model);
  SCOPED_TRACE("input:" + In.Options + "  output:" + Out.Options);

  auto Task = std::make_unique<TCustomFFmpeg>();
  Task->BuildOptionDef();
  std::string Failure;
  try {
    TFileOptionsContext InputContext;
    Task->ResetFileOptions(&InputContext);
    const int InputIndex = Task->OpenInputFile(&InputContext, In.Options, In.FileName, "");
    Task->ReleaseFileOptions(&InputContext);
    if (InputIndex < 0) Failure = "input: " + Task->LastErrMsg();
    if (Failure.empty()) {
      TFileOptionsContext OutputContext;
      Task->ResetFileOptions(&OutputContext);
      const int OutputIndex =
          Task->OpenOutputFile(&OutputContext, Out.Options, false, Out.FileName, "");
      Task->ReleaseFileOptions(&OutputContext);
      if (OutputIndex < 0) Failure = "output: " + Task->LastErrMsg();
    }
    if (Failure.empty()) {
      Task->StartConvert(false);
      if (Task->FatalException() || !Task->Finished()) Failure = "run: " + Task->FatalMessage();
    }
  } catch (const std::exception& E) {
    Failure = std::string("raised: ") + E.what();
  }
  Task.reset();

  if (ExpectsError(Format, Source)) {
    EXPECT_FALSE(Failure.empty()) << "converted a file with nothing to write";
    if (Format == fiVCD || Format == fiDVD) {
      EXPECT_NE(Failure.find("Could not determine norm"), std::string::npos) << Failure;
    }
    return;
  }
  ASSERT_TRUE(Failure.empty()) << Failure;

  const TReadBack R = ReadBack(Out.FileName);
  ASSERT_TRUE(R.Opened) << Out.FileName << ": " << R.Error;
  // Lengths are compared with the source's, read the same way (its own audio encoder already
  // added priming to the one second).
  const TReadBack Original = ReadBack(SourcePath);
  ASSERT_TRUE(Original.Opened) << Original.Error;
  const bool WantVideo = Source.HasVideo && !IsAudioOnlyFormat(Format);
  const bool WantAudio = !IsVideoOnlyFormat(Format);
  EXPECT_EQ(R.HasVideo, WantVideo);
  EXPECT_EQ(R.HasAudio, WantAudio);
  if (WantVideo) {
    double Rate = 30;  // the dialog's default
    if (Format == fiVCD || Format == fiDVD)
      Rate = Source.Pal ? 25 : 30000.0 / 1001;  // the norm's, guessed from the source
    else if (Format == fiPSP)
      Rate = 15000.0 / 1001;
    else if (Format == fiGIF)
      Rate = 12;
    // GIF keeps times in hundredths of a second: 12 fps alternates delays of 8 and 9.
    EXPECT_NEAR(av_q2d(R.FrameRate), Rate, Format == fiGIF ? 0.5 : 0.01);
    EXPECT_NEAR(R.VideoSeconds, Original.VideoSeconds, 2.0 / Rate + 1e-3)
        << R.Frames << " pictures";
  }
  for (const TExpectedCodecs& Expected : LaterFormats) {
    if (Expected.Format != Format) continue;
    if (WantVideo) {
      EXPECT_EQ(R.VideoCodec, Expected.Video);
    }
    if (WantAudio) {
      EXPECT_EQ(R.AudioCodec, Expected.Audio);
    }
    if (Format == fiHEVC && WantVideo) {
      EXPECT_EQ(R.VideoTag, MKTAG('h', 'v', 'c', '1'));
    }
    if (Format == fiOpus || Format == fiVP9 || Format == fiAV1) {
      EXPECT_EQ(R.SampleRate, 48000);
    }
    if (Format == fiGIF && WantVideo) {
      EXPECT_EQ(GifLoopCount(Out.FileName), 0) << "loops for ever";
    }
    if (WantVideo) {
      // GIF on Auto: at most 480 wide, the source's aspect kept; the others keep the size.
      const int Width = Format == fiGIF ? std::min(480, Original.Width) : Original.Width;
      EXPECT_EQ(R.Width, Width);
      EXPECT_NEAR(R.Height, double(Original.Height) * Width / Original.Width, 1.0);
    }
  }
  if (WantAudio) {
    // Within two audio frames (MP3's 1152 samples being the longest here): encoders add a
    // frame's worth of priming and pad the last one.
    ASSERT_GT(R.SampleRate, 0);
    EXPECT_NEAR(R.AudioSeconds, Original.AudioSeconds, 2 * 1152.0 / R.SampleRate + 0.01);
  }
}

std::vector<TCase> AllCases() {
  std::vector<TCase> Cases;
  for (int Format = 0; Format < int(FormatItems.size()); ++Format)
    for (int Source = 0; Source < int(std::size(Sources)); ++Source)
      Cases.push_back({Format, TSourceKind(Source)});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) {
                           return std::string(FormatItems[AInfo.param.Format]) + "_" +
                                  Sources[AInfo.param.Source].Name;
                         });

}  // namespace

namespace {

// Every format with sound, at every sample rate of the dialog and one and two channels: the
// builder brings each to what the audio encoder takes (AC3, MP2, Opus and the discs refused some
// at Start), and the conversion runs. Sources: the 8 kHz mono WAV, or the small video clip for
// the formats that need pictures.
class SampleRateTable : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    if (!getenv("PLUMERIA_TEST_VERBOSE")) av_log_set_level(AV_LOG_ERROR);
  }
};

TEST_P(SampleRateTable, EveryRateAndChannelCountConverts) {
  const int Format = GetParam();
  const bool NeedsVideo = Format == fiVCD || Format == fiDVD || Format == fiPSP;
  const std::string SourcePath = SourceFile(NeedsVideo ? skSmallMono : skAudioOnly8k);
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(SourcePath)) << Decoder.LastErrMsg();
  for (int Rate = 1; Rate < int(AudioSampleRateItems.size()); ++Rate)
    for (int Channels : {1, 2}) {
      SCOPED_TRACE(std::string(AudioSampleRateItems[Rate]) + " Hz, " + std::to_string(Channels) +
                   " channel(s)");
      TOptionModel Model;
      TakeSourceFromDecoder(Model, Decoder);
      Model.grpFormats = Format;
      Model.grpAudioSampleRate = Rate;
      Model.grpAudioChannels = Channels;
      Model.grpFrameRate = 0;
      Model.chkOverwrite = true;
      Model.edtOutPath = TempDir() + "/";
      TBuilderEnvironment Env;
      Env.Info = [](const std::string&) {};
      Env.Warning = [](const std::string&) {};
      const TOutputOptions Out = BuildOutputOptions(Model, Env);
      const TInputOptions In = BuildInputOptions(Model);
      SCOPED_TRACE("output:" + Out.Options);
      auto Task = std::make_unique<TCustomFFmpeg>();
      Task->BuildOptionDef();
      std::string Failure;
      try {
        TFileOptionsContext InputContext;
        Task->ResetFileOptions(&InputContext);
        if (Task->OpenInputFile(&InputContext, In.Options, In.FileName, "") < 0)
          Failure = "input: " + Task->LastErrMsg();
        Task->ReleaseFileOptions(&InputContext);
        if (Failure.empty()) {
          TFileOptionsContext OutputContext;
          Task->ResetFileOptions(&OutputContext);
          if (Task->OpenOutputFile(&OutputContext, Out.Options, false, Out.FileName, "") < 0)
            Failure = "output: " + Task->LastErrMsg();
          Task->ReleaseFileOptions(&OutputContext);
        }
        if (Failure.empty()) {
          Task->StartConvert(false);
          if (Task->FatalException() || !Task->Finished())
            Failure = "run: " + Task->FatalMessage();
        }
      } catch (const std::exception& E) {
        Failure = std::string("raised: ") + E.what();
      }
      Task.reset();
      EXPECT_EQ(Failure, "");
      if (Failure.empty()) {
        const TReadBack R = ReadBack(Out.FileName);
        EXPECT_TRUE(R.HasAudio);
      }
    }
}

std::vector<int> FormatsWithSound() {
  std::vector<int> Formats;
  for (int Format = 0; Format < int(FormatItems.size()); ++Format)
    if (!IsVideoOnlyFormat(Format)) Formats.push_back(Format);
  return Formats;
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleRateTable, ::testing::ValuesIn(FormatsWithSound()),
                         [](const ::testing::TestParamInfo<int>& AInfo) {
                           return std::string(FormatItems[AInfo.param]);
                         });

}  // namespace
