// Audio decoding into a chosen layout, ReadAudio, decoding both kinds together, and the shared
// channel-layout guess.
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <ostream>

#include "DecoderTestUtil.h"
#include "runtime/AVPtr.h"
#include "runtime/ChannelLayout.h"

using namespace MediaFixtures;

namespace {

std::string Tone(const std::string& AName, int ARate, int AChannels, double ASeconds = 1.0) {
  const std::string Path = TempPath(AName);
  MakeAudioFile(Path, "wav", ASeconds, ARate, AChannels);
  return Path;
}

// Decodes the whole stream; returns the bytes handed out.
int64_t DecodeAll(TFFDecoder& D, std::vector<int16_t>* ASamples = nullptr) {
  int64_t Total = 0;
  // The loop ends at the first DecodeAudio that fails, which is the end of the stream or an error.
  // It also ends after 10000 blocks, so a decoder that never reports its end cannot hang the test.
  // W.Size counts bytes, and the samples are read as int16_t, so the caller must have asked for
  // S16 output.
  for (int I = 0; I < 10000 && D.DecodeAudio(); ++I) {
    const TWaveInfo& W = D.WaveInfo();
    // Only blocks decoded inside this loop are counted. A caller that has already taken the first
    // block adds its size itself, as the layout test does.
    Total += W.Size;
    if (ASamples)
      ASamples->insert(ASamples->end(), reinterpret_cast<const int16_t*>(W.Buffer),
                       reinterpret_cast<const int16_t*>(W.Buffer + W.Size));
  }
  return Total;
}

// One row of the layout table: the tone written (SourceRate, SourceChannels), the format asked of
// the decoder (Rate, Channels), and whether the decoder must log that it resamples.
struct TAudioCase {
  const char* Name;
  int SourceRate;
  int SourceChannels;
  int Rate;
  int Channels;
  bool Resampled;
};
// Gives gtest the case name to print in test names and failure messages.
void PrintTo(const TAudioCase& A, std::ostream* AOut) {
  *AOut << A.Name;
}

class AudioLayouts : public DecoderTest, public ::testing::WithParamInterface<TAudioCase> {};

TEST_P(AudioLayouts, DecodeIntoTheDesiredFormat) {
  const TAudioCase& C = GetParam();
  const std::string Path =
      Tone(std::string("tone-") + C.Name + ".wav", C.SourceRate, C.SourceChannels);
  // The recorder is set to llInfo because the "need resample" check below looks for an info-level
  // line.
  TLogRecorder Log(llInfo);
  TFFDecoder D;
  // The desired channels and rate are set before LoadFile, so the very first block returned is
  // expected in that layout.
  D.SetDesireAudioChannels(C.Channels);
  D.SetDesireAudioSampleRate(C.Rate);
  ASSERT_TRUE(D.LoadFile(Path));
  ASSERT_TRUE(D.DecodeAudio()) << D.LastErrMsg();
  const TWaveInfo& W = D.WaveInfo();
  EXPECT_TRUE(W.Ready);
  EXPECT_EQ(W.Channels, C.Channels);
  EXPECT_EQ(W.SampleRate, C.Rate);
  EXPECT_EQ(W.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(W.BytesPerSample, 2);
  // S16 takes 2 bytes per sample. For "upmix" that is 2 * 44100 * 2 = 176400 bytes per second.
  EXPECT_EQ(W.BytesPerSecond, 2 * C.Rate * C.Channels);
  EXPECT_EQ(W.PTS, 0);
  EXPECT_EQ(W.StreamIndex, 0);
  EXPECT_GT(W.Size, 0);
  // A block must hold whole frames: with two channels its size is a multiple of 4 bytes.
  EXPECT_EQ(W.Size % (2 * C.Channels), 0);
  // Duration is in microseconds and comes from the block size. For example, 4096 bytes of stereo
  // S16 at 44100 Hz is 1024 frames, and 1e6 * 1024 / 44100 rounds to 23220.
  EXPECT_EQ(W.Duration, std::llround(W.Size * 1e6 / 2 / C.Rate / C.Channels));
  // Resampled is true only where the source rate or channel count differs from the desired one. So
  // the log line must appear exactly in those cases and never in "same".
  EXPECT_EQ(Log.Has("need resample", llInfo), C.Resampled);

  std::vector<int16_t> Samples;
  // Samples collects only the blocks decoded after the first one, and the tone and stereo checks
  // below run on those.
  const int64_t Total = W.Size + DecodeAll(D, &Samples);
  // One second of audio at the desired rate, give or take the resampler's delay.
  EXPECT_NEAR(static_cast<double>(Total), 2.0 * C.Rate * C.Channels, 2.0 * C.Channels * 64);
  // Eof must hold once DecodeAudio has failed at the end of the stream, which rules out a stop
  // caused by the 10000-block cap.
  EXPECT_TRUE(D.Eof());
  // A tone, not silence; with two channels both carry it.
  int16_t Peak = 0;
  // Peak keeps the largest magnitude seen. A value above 1000 (full scale is 32767) rules out
  // silence.
  for (int16_t S : Samples) Peak = std::max<int16_t>(Peak, static_cast<int16_t>(std::abs(S)));
  EXPECT_GT(Peak, 1000);
  if (C.Channels == 2) {
    for (size_t I = 0; I + 1 < Samples.size(); I += 2)
      ASSERT_NEAR(Samples[I], Samples[I + 1], 2) << I;
  }
}

// The four cases are: no conversion, mono 48 kHz to stereo 44.1 kHz, stereo to mono at half the
// rate, and a rate raised from 22050 to 48000. The lambda names each instance after its Name
// field.
INSTANTIATE_TEST_SUITE_P(Decoder, AudioLayouts,
                         ::testing::Values(TAudioCase{"same", 44100, 2, 44100, 2, false},
                                           TAudioCase{"upmix", 48000, 1, 44100, 2, true},
                                           TAudioCase{"downmix", 44100, 2, 22050, 1, true},
                                           TAudioCase{"rate", 22050, 2, 48000, 2, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(DecoderTest, AudioPtsFollowsThePackets) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Tone("tone-pts.wav", 44100, 2)));
  int64_t Expected = 0;
  // Each block's PTS must equal the previous PTS plus the previous Duration, starting from 0. The
  // tolerance of 1 absorbs the rounding of each Duration.
  for (int I = 0; I < 5; ++I) {
    ASSERT_TRUE(D.DecodeAudio());
    EXPECT_NEAR(static_cast<double>(D.WaveInfo().PTS), static_cast<double>(Expected), 1.0);
    Expected += D.WaveInfo().Duration;
  }
}

TEST_F(DecoderTest, ReadAudioWithoutBufferOnlyCounts) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Tone("tone-read.wav", 44100, 2)));
  // With no block pending, this call decodes one. A null buffer only reports how many bytes could
  // be handed out, and since 1 MiB is more than one block, that count is the whole block.
  const int Available = D.ReadAudio(nullptr, 1 << 20);
  ASSERT_GT(Available, 0);
  EXPECT_EQ(Available, D.WaveInfo().Size);
  // A count-only read consumes nothing, so asking again gives the same number.
  EXPECT_EQ(D.ReadAudio(nullptr, 1 << 20), Available);  // nothing was consumed
  // A smaller request caps the reported count at the number of bytes asked for.
  EXPECT_EQ(D.ReadAudio(nullptr, 10), 10);

  std::vector<uint8_t> Out(Available);
  // A read into a real buffer consumes the bytes: 100 here, then only the Available - 100 that
  // remain, even though Available is requested.
  ASSERT_EQ(D.ReadAudio(Out.data(), 100), 100);
  EXPECT_EQ(std::memcmp(Out.data(), D.WaveInfo().Buffer, 100), 0);
  ASSERT_EQ(D.ReadAudio(Out.data() + 100, Available), Available - 100);
  EXPECT_EQ(std::memcmp(Out.data(), D.WaveInfo().Buffer, Available), 0);
  // The block is used up: the next read decodes a new one.
  const int Next = D.ReadAudio(nullptr, 1 << 20);
  EXPECT_GT(Next, 0);
  // A PTS above 0 shows that the new block follows the first one, which started at 0.
  EXPECT_GT(D.WaveInfo().PTS, 0);
}

// A partly read block is dropped when the desired format changes or DecodeAudio decodes the next
// one: reading on copies from the new block, never from the freed or shorter old one.
TEST_F(DecoderTest, ReadAudioAfterTheBlockWasReplaced) {
  const std::string Path = Tone("tone-replaced.wav", 44100, 2);
  // Each case changes the decoder after 100 bytes of the first block have been read. Plain
  // function pointers work because none of the lambdas captures anything.
  struct TCase {
    const char* Name;
    void (*Replace)(TFFDecoder&);
  } Cases[] = {
      {"channels", [](TFFDecoder& D) { D.SetDesireAudioChannels(1); }},
      {"rate", [](TFFDecoder& D) { D.SetDesireAudioSampleRate(8000); }},
      {"format", [](TFFDecoder& D) { D.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLT); }},
      {"layout",
       [](TFFDecoder& D) {
         // Asks for mono as a channel layout value rather than as a channel count.
         AVChannelLayout L = AV_CHANNEL_LAYOUT_MONO;
         D.SetDesireAudioChannelLayout(L);
       }},
      {"decode", [](TFFDecoder& D) { ASSERT_TRUE(D.DecodeAudio()); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFFDecoder D;
    ASSERT_TRUE(D.LoadFile(Path));
    std::vector<uint8_t> Out(1 << 16);
    // Reading part of the block leaves a nonzero read offset in place when Replace runs.
    ASSERT_EQ(D.ReadAudio(Out.data(), 100), 100);
    C.Replace(D);
    // The partly read block is gone, so this read must start a new block at offset 0 and return
    // its full size. The memcmp below checks that against the block's bytes.
    const int N = D.ReadAudio(Out.data(), 1 << 16);
    ASSERT_GT(N, 0);
    ASSERT_NE(D.WaveInfo().Buffer, nullptr);
    // A fresh block is read from its start.
    EXPECT_EQ(N, D.WaveInfo().Size);
    EXPECT_EQ(std::memcmp(Out.data(), D.WaveInfo().Buffer, size_t(N)), 0);
  }
}

TEST_F(DecoderTest, ChangingTheDesiredChannelsResetsTheAudio) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(Tone("tone-reset.wav", 44100, 2)));
  ASSERT_TRUE(D.DecodeAudio());
  ASSERT_TRUE(D.WaveInfo().Ready);
  // Changing the desired channels clears the current block at once: it is no longer Ready, holds 0
  // bytes and already reports the new channel count, all before any decode.
  D.SetDesireAudioChannels(1);
  EXPECT_FALSE(D.WaveInfo().Ready);
  EXPECT_EQ(D.WaveInfo().Channels, 1);
  EXPECT_EQ(D.WaveInfo().Size, 0);
  ASSERT_TRUE(D.DecodeAudio());
  EXPECT_EQ(D.WaveInfo().Channels, 1);
  // 2 bytes per sample, 44100 Hz and one channel give 88200 bytes per second.
  EXPECT_EQ(D.WaveInfo().BytesPerSecond, 2 * 44100);
}

TEST_F(DecoderTest, PlanarFormatIsTakenAsItsPackedTwin) {
  TFFDecoder D;
  // A planar request is stored as its packed format. The output is therefore interleaved float at
  // 4 bytes per sample.
  D.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(D.DesireAudioSampleFormat(), AV_SAMPLE_FMT_FLT);
  ASSERT_TRUE(D.LoadFile(Tone("tone-float.wav", 44100, 2)));
  ASSERT_TRUE(D.DecodeAudio());
  EXPECT_EQ(D.WaveInfo().BytesPerSample, 4);
  const float* F = reinterpret_cast<const float*>(D.WaveInfo().Buffer);
  float Peak = 0;
  for (int I = 0; I < D.WaveInfo().Size / 4; ++I) Peak = std::max(Peak, std::fabs(F[I]));
  EXPECT_GT(Peak, 0.05f);
  // Float samples lie in [-1, 1]. A peak above 0.05 shows the tone survived the conversion.
  EXPECT_LE(Peak, 1.0f);
}

TEST_F(DecoderTest, AudioStreamChecks) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  // Stream 0 of the clip is video, so decoding it as audio fails, with a message naming the
  // stream.
  EXPECT_FALSE(D.DecodeAudio(0));
  EXPECT_EQ(D.LastErrMsg(), "stream #0 is not audio stream.");
  TClipSpec Silent = Clip();
  // With no audio stream every audio entry point fails: DecodeAudio sets a message, ReadAudio
  // returns -1 and Decode(dtAudio) returns drError.
  Silent.AudioStreams = 0;
  ASSERT_TRUE(D.LoadFile(CachedClip(Silent)));
  EXPECT_FALSE(D.DecodeAudio());
  EXPECT_EQ(D.LastErrMsg(), "no audio stream.");
  EXPECT_EQ(D.ReadAudio(nullptr, 100), -1);
  EXPECT_EQ(D.Decode(dtAudio), drError);
}

TEST_F(DecoderTest, SecondAudioStreamByIndex) {
  TClipSpec Spec = Clip();
  Spec.AudioStreams = 2;
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Spec)));
  ASSERT_EQ(D.AudioStreamCount(), 2);
  // Index 2 is a file-wide stream index, and the decoder reports the same number in StreamIndex.
  ASSERT_TRUE(D.DecodeAudio(2));
  EXPECT_EQ(D.WaveInfo().StreamIndex, 2);
  ASSERT_TRUE(D.DecodeAudio());  // -1 keeps the selected stream
  EXPECT_EQ(D.WaveInfo().StreamIndex, 2);
}

TEST_F(DecoderTest, DecodeBothKindsInFileOrder) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(Clip())));
  int Video = 0, Audio = 0;
  int64_t LastVideoPts = -1;
  // Decode(dtBoth) returns whichever kind comes next until it gives drError. The assert inside
  // caps the loop at 1000 results.
  for (;;) {
    const TDecodeResult R = D.Decode(dtBoth);
    if (R == drError) break;
    if (R == drVideo) {
      ++Video;
      // Video PTS must rise strictly even when audio results come in between.
      EXPECT_GT(D.FrameInfo().PTS, LastVideoPts);
      LastVideoPts = D.FrameInfo().PTS;
    } else {
      ++Audio;
      EXPECT_TRUE(D.WaveInfo().Ready);
    }
    ASSERT_LT(Video + Audio, 1000);
  }
  // 25 fps over two seconds gives 50 pictures.
  EXPECT_EQ(Video, 50);
  EXPECT_GT(Audio, 40);  // about 86 AAC frames in two seconds
  EXPECT_TRUE(D.Eof());
  // At the end every further call keeps failing, with a message about the end of the stream.
  EXPECT_EQ(D.Decode(dtBoth), drError);
  EXPECT_EQ(D.LastErrMsg(), "TFFDecoder.Decode() for video and/or audio: stream eof reached.");

  // Seek(0) clears the end state, and the next picture starts again at PTS 0.
  ASSERT_TRUE(D.Seek(0));
  EXPECT_EQ(D.Decode(dtVideo), drVideo);
  EXPECT_EQ(D.FrameInfo().PTS, 0);
}

// ---------------------------------------------------------------------------------------------
// The channel-layout guess of opening inputs

TEST(ChannelLayoutGuess, GivesTheDefaultLayoutUpToTheLimit) {
  TLogRecorder Log;
  // A bare codec context with an unspecified order and two channels stands for an input whose
  // layout is unknown.
  const av::TCodecContextPtr C = av::MakeCodecContext(nullptr);
  C->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  C->ch_layout.nb_channels = 2;
  // The 8 is the largest channel count the guess accepts. The last two arguments appear as "#0.1"
  // in the logged line.
  EXPECT_TRUE(GuessInputChannelLayout(C.get(), 8, 0, 1));
  AVChannelLayout Stereo = AV_CHANNEL_LAYOUT_STEREO;
  EXPECT_EQ(av_channel_layout_compare(&C->ch_layout, &Stereo), 0);
  EXPECT_TRUE(Log.Has("Guessed Channel Layout for  Input Stream #0.1 : stereo", llWarning));
}

TEST(ChannelLayoutGuess, KeepsAKnownLayoutAndRespectsTheLimit) {
  TLogRecorder Log;
  const av::TCodecContextPtr Known = av::MakeCodecContext(nullptr);
  AVChannelLayout Quad = AV_CHANNEL_LAYOUT_QUAD;
  av_channel_layout_copy(&Known->ch_layout, &Quad);
  // A known layout (quad) returns true and is left unchanged, even though its four channels exceed
  // the limit of 2.
  EXPECT_TRUE(GuessInputChannelLayout(Known.get(), 2, 0, 0));
  EXPECT_EQ(av_channel_layout_compare(&Known->ch_layout, &Quad), 0);

  const av::TCodecContextPtr Many = av::MakeCodecContext(nullptr);
  Many->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  Many->ch_layout.nb_channels = 6;
  // Six unspecified channels exceed the limit of 2, so the call returns false and the order stays
  // unspecified.
  EXPECT_FALSE(GuessInputChannelLayout(Many.get(), 2, 1, 3));
  EXPECT_EQ(Many->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);

  const av::TCodecContextPtr None = av::MakeCodecContext(nullptr);
  None->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  None->ch_layout.nb_channels = 0;
  // Zero channels give false. None of the three calls in this test logs a guess.
  EXPECT_FALSE(GuessInputChannelLayout(None.get(), 8, 0, 0));
  EXPECT_FALSE(Log.Has("Guessed Channel Layout"));
}

}  // namespace
