// The audio track and subtitle choices end to end: a Matroska film with two tones in two languages
// and two subtitle tracks goes through the builder, the option layer and the engine, and each
// output is read back: its streams (kind, codec, language), the tone of the chosen track, and the
// pictures where a burnt subtitle shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "OptionBuilder.h"
#include "OptionModel.h"
#include "SourceInfo.h"
#include "StreamChoice.h"
#include "decoder/FFDecode.h"
#include "engine/FFmpeg.h"
#include "fixtures/MediaFixtures.h"

namespace {

using namespace MediaFixtures;

// Streams of the film: #0 video, #1 English 440 Hz, #2 French 660 Hz, #3 English subtitles
// ("ONE" at 1-2 s, "FIVE" at 5-6 s), #4 French subtitles ("TROIS" at 3-4 s).
TClipSpec FilmSpec() {
  // Seven seconds covers the last cue, which ends at 6 s, so every cue lies inside the film.
  TClipSpec Spec;
  Spec.Container = "mkv";
  Spec.Seconds = 7.0;
  Spec.AudioStreams = 2;
  Spec.AudioLanguages = {"eng", "fra"};
  // Cue times are in milliseconds: {1000, 2000, "ONE"} shows from 1 s to 2 s, and the burn tests
  // sample it at 1.5 s.
  Spec.Subtitles = {{"subrip", "eng", {{1000, 2000, "ONE"}, {5000, 6000, "FIVE"}}},
                    {"subrip", "fra", {{3000, 4000, "TROIS"}}}};
  return Spec;
}

// One output stream as read back: its kind, the codec name from avcodec_get_name and the language
// tag, empty when the stream has none. The defaulted == lets whole vectors be compared in one
// EXPECT_EQ.
struct TOutStream {
  AVMediaType Type;
  std::string Codec;
  std::string Language;
  bool operator==(const TOutStream&) const = default;
};

// Found by gtest through argument lookup, so a failing comparison prints a stream as audio/aac/eng
// rather than as raw bytes.
void PrintTo(const TOutStream& S, std::ostream* AOut) {
  *AOut << av_get_media_type_string(S.Type) << "/" << S.Codec << "/" << S.Language;
}

class StreamConvert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the suite. Library logging is cut to errors unless PLUMERIA_TEST_VERBOSE is
    // set, so the engine's progress output does not flood the test log.
    if (!getenv("PLUMERIA_TEST_VERBOSE")) av_log_set_level(AV_LOG_ERROR);
  }

  // The dialog as it stands for APath: its defaults (frame rate as the source's, a high video
  // rate so that pictures compare closely), the format, the output into this process's folder.
  TOptionModel ModelFor(const std::string& APath, int AFormat) {
    // The decoder only fills the model's source fields and is dropped on return.
    TFFDecoder Decoder;
    EXPECT_TRUE(Decoder.LoadAVLib(""));
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value. A failed load still yields a model, and the test then fails in Convert.
    EXPECT_TRUE(Decoder.LoadFile(APath)) << Decoder.LastErrMsg();
    TOptionModel Model;
    TakeSourceFromDecoder(Model, Decoder);
    Model.grpFormats = AFormat;
    Model.grpFrameRate = 0;
    Model.edtVideoBitRate = "20000";
    // The trailing slash makes this a folder. The file name comes from BuildOutputOptions, and
    // Convert returns it as Out.FileName.
    Model.edtOutPath = TempDir() + "/";
    return Model;
  }

  // Runs the conversion as the program would; returns the output file, or fails the test.
  std::string Convert(const TOptionModel& AModel) {
    // The options are built from the model as the dialog would hand them on. A new TCustomFFmpeg
    // for each call keeps one conversion's engine state out of the next.
    const TOutputOptions Out = BuildOutputOptions(AModel);
    const TInputOptions In = BuildInputOptions(AModel);
    auto Task = std::make_unique<TCustomFFmpeg>();
    Task->BuildOptionDef();
    std::string Failure;
    try {
      TFileOptionsContext InputContext;
      // Each file gets its own options context. It is reset before its open call and released
      // after it, whether or not the open failed.
      Task->ResetFileOptions(&InputContext);
      if (Task->OpenInputFile(&InputContext, In.Options, In.FileName, "") < 0)
        Failure = "input: " + Task->LastErrMsg();
      Task->ReleaseFileOptions(&InputContext);
      // The output is opened only when the input opened, and the run starts only when both did, so
      // the first failure is the one reported.
      if (Failure.empty()) {
        TFileOptionsContext OutputContext;
        Task->ResetFileOptions(&OutputContext);
        if (Task->OpenOutputFile(&OutputContext, Out.Options, false, Out.FileName, "") < 0)
          Failure = "output: " + Task->LastErrMsg();
        Task->ReleaseFileOptions(&OutputContext);
      }
      if (Failure.empty()) {
        Task->StartConvert(false);
        // A run that hit a fatal exception, or that did not reach Finished, counts as failed and
        // carries the engine's fatal message.
        if (Task->FatalException() || !Task->Finished()) Failure = "run: " + Task->FatalMessage();
      }
    } catch (const std::exception& E) {
      Failure = std::string("raised: ") + E.what();
    }
    // On failure the built option strings are printed, so the command that was run can be seen.
    // The file name is returned even then; for an unreadable file the readers below return empty
    // results or 0.
    EXPECT_EQ(Failure, "") << "input:" << In.Options << "  output:" << Out.Options;
    return Out.FileName;
  }
};

// Lists every stream of APath in file order. A file that cannot be opened gives an empty list.
std::vector<TOutStream> StreamsOf(const std::string& APath) {
  std::vector<TOutStream> Streams;
  AVFormatContext* Ctx = nullptr;
  if (avformat_open_input(&Ctx, APath.c_str(), nullptr, nullptr) < 0) return Streams;
  // Probing fills in codec parameters that a container header may not carry.
  avformat_find_stream_info(Ctx, nullptr);
  for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
    const AVStream* St = Ctx->streams[I];
    // A stream without a language tag is recorded with an empty language, which is what the MP3
    // case leaves unchecked.
    const AVDictionaryEntry* Language = av_dict_get(St->metadata, "language", nullptr, 0);
    Streams.push_back({St->codecpar->codec_type, avcodec_get_name(St->codecpar->codec_id),
                       Language ? Language->value : ""});
  }
  avformat_close_input(&Ctx);
  return Streams;
}

// The tone of the AOrdinal-th audio stream, from the rising zero crossings of about half a second
// of its decoded first channel (after the first 0.1 s, where encoders ramp up).
double ToneOf(const std::string& APath, int AOrdinal) {
  // Returns 0 when the file cannot be opened or has fewer than AOrdinal + 1 audio streams.
  AVFormatContext* Ctx = nullptr;
  if (avformat_open_input(&Ctx, APath.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(Ctx, nullptr);
  int Index = -1;
  // AOrdinal counts audio streams only, so 1 means the second audio stream, whatever video or
  // subtitle streams lie between. Seen grows on every audio stream, and the comparison uses its
  // value from before the increment.
  for (unsigned I = 0, Seen = 0; I < Ctx->nb_streams; ++I)
    if (Ctx->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(Seen++) == AOrdinal)
      Index = static_cast<int>(I);
  double Tone = 0;
  if (Index >= 0) {
    const AVCodecParameters* Par = Ctx->streams[Index]->codecpar;
    AVCodecContext* Dec = avcodec_alloc_context3(avcodec_find_decoder(Par->codec_id));
    avcodec_parameters_to_context(Dec, Par);
    avcodec_open2(Dec, Dec->codec, nullptr);
    SwrContext* Swr = nullptr;
    AVChannelLayout Mono = AV_CHANNEL_LAYOUT_MONO;
    std::vector<float> Samples;
    AVPacket* Pkt = av_packet_alloc();
    AVFrame* Frame = av_frame_alloc();
    // 0.6 s is gathered: the 0.1 s that is skipped plus the half second that is measured. At 48000
    // Hz that is 28800 samples. Reading stops once that many are in, or when the file ends.
    const size_t Wanted = static_cast<size_t>(0.6 * Par->sample_rate);
    while (Samples.size() < Wanted && av_read_frame(Ctx, Pkt) >= 0) {
      if (Pkt->stream_index == Index && avcodec_send_packet(Dec, Pkt) >= 0) {
        while (avcodec_receive_frame(Dec, Frame) >= 0) {
          // The resampler is set up from the first decoded frame, since only then are the input
          // layout, format and rate known. Later frames reuse it.
          if (!Swr) {
            // Only the first channel: the left-hand coefficient matrix takes channel 0 as is.
            swr_alloc_set_opts2(&Swr, &Mono, AV_SAMPLE_FMT_FLT, Frame->sample_rate,
                                &Frame->ch_layout, static_cast<AVSampleFormat>(Frame->format),
                                Frame->sample_rate, 0, nullptr);
            // A single output row with one coefficient per input channel. For a stereo input the
            // row is {1, 0}.
            std::vector<double> Matrix(Frame->ch_layout.nb_channels, 0.0);
            Matrix[0] = 1.0;
            swr_set_matrix(Swr, Matrix.data(), 1);
            swr_init(Swr);
          }
          // Room for the frame's samples plus 256 more, so that samples the resampler still holds
          // from earlier calls also fit. Got is the number actually written.
          std::vector<float> Out(Frame->nb_samples + 256);
          uint8_t* OutData[1] = {reinterpret_cast<uint8_t*>(Out.data())};
          const int Got = swr_convert(Swr, OutData, static_cast<int>(Out.size()),
                                      const_cast<const uint8_t**>(Frame->extended_data),
                                      Frame->nb_samples);
          if (Got > 0) Samples.insert(Samples.end(), Out.begin(), Out.begin() + Got);
        }
      }
      // Packets of the other streams are unreferenced too, so each read starts from an empty
      // packet.
      av_packet_unref(Pkt);
    }
    // A rising crossing is a step from a negative sample to zero or above, which happens once per
    // period of a pure tone.
    const size_t Skip = static_cast<size_t>(0.1 * Par->sample_rate);
    int Crossings = 0;
    for (size_t I = Skip + 1; I < Samples.size(); ++I)
      if (Samples[I - 1] < 0 && Samples[I] >= 0) ++Crossings;
    // The rate is crossings over the measured time. For example, 28800 samples minus 4800 skipped
    // minus 1 gives 23999 intervals, about 0.5 s at 48000 Hz; a 440 Hz tone gives about 220
    // crossings, and 220 / 0.5 = 440. The guard avoids a zero or wrapped divisor when too few
    // samples came.
    if (Samples.size() > Skip + 1)
      Tone = Crossings / (double(Samples.size() - Skip - 1) / Par->sample_rate);
    av_frame_free(&Frame);
    av_packet_free(&Pkt);
    swr_free(&Swr);
    avcodec_free_context(&Dec);
  }
  avformat_close_input(&Ctx);
  return Tone;
}

// The luma planes of every picture of the file's first video stream, in order.
struct TPicture {
  // Seconds, from the frame's best-effort timestamp times the stream's time base.
  double Time;
  int Width, Height;
  // Width * Height bytes with no row padding, indexed as Y * Width + X.
  std::vector<uint8_t> Gray;
};

std::vector<TPicture> PicturesOf(const std::string& APath) {
  std::vector<TPicture> Pictures;
  AVFormatContext* Ctx = nullptr;
  if (avformat_open_input(&Ctx, APath.c_str(), nullptr, nullptr) < 0) return Pictures;
  avformat_find_stream_info(Ctx, nullptr);
  // A file without any video stream gives an empty list.
  const int Index = av_find_best_stream(Ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (Index >= 0) {
    const AVStream* St = Ctx->streams[Index];
    AVCodecContext* Dec = avcodec_alloc_context3(avcodec_find_decoder(St->codecpar->codec_id));
    avcodec_parameters_to_context(Dec, St->codecpar);
    Dec->thread_count = 1;
    avcodec_open2(Dec, Dec->codec, nullptr);
    AVPacket* Pkt = av_packet_alloc();
    AVFrame* Frame = av_frame_alloc();
    // Take drains every frame the decoder has ready. It converts each frame to 8-bit gray at the
    // same size with point sampling, so luma can be compared pixel by pixel between two files.
    auto Take = [&] {
      while (avcodec_receive_frame(Dec, Frame) >= 0) {
        TPicture P;
        P.Time = Frame->best_effort_timestamp * av_q2d(St->time_base);
        P.Width = Frame->width;
        P.Height = Frame->height;
        P.Gray.resize(size_t(P.Width) * P.Height);
        // A scaler is made and freed for each frame, so frames of different sizes or formats are
        // each converted correctly.
        SwsContext* Sws = sws_getContext(Frame->width, Frame->height,
                                         static_cast<AVPixelFormat>(Frame->format), P.Width,
                                         P.Height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr,
                                         nullptr);
        uint8_t* Dst[1] = {P.Gray.data()};
        // A line size equal to the width packs the rows tightly, which the Y * Width + X indexing
        // relies on.
        int DstLinesize[1] = {P.Width};
        sws_scale(Sws, Frame->data, Frame->linesize, 0, Frame->height, Dst, DstLinesize);
        sws_freeContext(Sws);
        Pictures.push_back(std::move(P));
      }
    };
    while (av_read_frame(Ctx, Pkt) >= 0) {
      if (Pkt->stream_index == Index && avcodec_send_packet(Dec, Pkt) >= 0) Take();
      av_packet_unref(Pkt);
    }
    // A null packet flushes the decoder, and the second Take collects the frames it still held, so
    // the last pictures are not lost.
    avcodec_send_packet(Dec, nullptr);
    Take();
    av_frame_free(&Frame);
    av_packet_free(&Pkt);
    avcodec_free_context(&Dec);
  }
  avformat_close_input(&Ctx);
  return Pictures;
}

// Returns the picture whose time is nearest ATime. On a tie the earlier one in the list wins, and
// an empty list gives null.
const TPicture* PictureAt(const std::vector<TPicture>& APictures, double ATime) {
  const TPicture* Best = nullptr;
  for (const TPicture& P : APictures)
    if (!Best || std::abs(P.Time - ATime) < std::abs(Best->Time - ATime)) Best = &P;
  return Best;
}

// Pixels of the two pictures' rows from ATop down whose brightness differs by more than a
// quarter of the range: a burnt text makes dozens, coding noise at this rate none.
int ChangedPixels(const TPicture& A, const TPicture& B, int ATop) {
  // Pictures of different sizes give -1 instead of a count.
  if (A.Width != B.Width || A.Height != B.Height) return -1;
  int Count = 0;
  for (int Y = ATop; Y < A.Height; ++Y)
    for (int X = 0; X < A.Width; ++X) {
      const size_t I = size_t(Y) * A.Width + X;
      // 64 is a quarter of the 0-255 range. A pixel going from 16 to 235 counts; one drifting from
      // 100 to 150 does not.
      if (std::abs(int(A.Gray[I]) - int(B.Gray[I])) > 64) ++Count;
    }
  return Count;
}

// Each case picks one audio track and checks that the output holds exactly one audio stream. The
// tone tells which track was taken, even for MP3, which is not checked for a language.
TEST_F(StreamConvert, OneChosenTrackIsTheOnlyAudioWithItsLanguageAndTone) {
  const std::string Film = CachedClip(FilmSpec());
  struct TCase {
    int Format;
    int Track;
    const char* Language;
    double Tone;
  };
  // Track numbers are source stream indices: 1 is the English 440 Hz stream and 2 the French 660
  // Hz one.
  for (const TCase& C : {TCase{fiMKV, 2, "fra", 660}, TCase{fiMKV, 1, "eng", 440},
                         TCase{fiMP3, 2, "", 660}}) {
    SCOPED_TRACE(FormatItems[C.Format]);
    TOptionModel Model = ModelFor(Film, C.Format);
    Model.Streams.AudioTrack = C.Track;
    const std::string Out = Convert(Model);
    int Audio = 0;
    for (const TOutStream& S : StreamsOf(Out)) {
      if (S.Type != AVMEDIA_TYPE_AUDIO) continue;
      ++Audio;
      if (C.Format == fiMKV) {
        EXPECT_EQ(S.Language, C.Language);
      }
    }
    EXPECT_EQ(Audio, 1);
    // Missing one crossing in half a second shifts the estimate by 2 Hz, so 15 Hz of tolerance
    // leaves room for a few, while 440 and 660 stay far apart.
    EXPECT_NEAR(ToneOf(Out, 0), C.Tone, 15);
  }
}

TEST_F(StreamConvert, AllTracksKeepsBothLanguagesInOrder) {
  TOptionModel Model = ModelFor(CachedClip(FilmSpec()), fiMKV);
  Model.Streams.AudioTrack = AudioTrackAll;
  const std::string Out = Convert(Model);
  const std::vector<TOutStream> Streams = StreamsOf(Out);
  // Three streams: the video, then English audio, then French audio, and no subtitle stream.
  ASSERT_EQ(Streams.size(), 3u);
  EXPECT_EQ(Streams[0].Type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(Streams[1].Language, "eng");
  EXPECT_EQ(Streams[2].Language, "fra");
  // ToneOf counts audio streams only, so ordinals 0 and 1 are the two audio streams in output
  // order.
  EXPECT_NEAR(ToneOf(Out, 0), 440, 15);
  EXPECT_NEAR(ToneOf(Out, 1), 660, 15);
}

TEST_F(StreamConvert, KeptSubtitlesTakeTheCodecOfEachContainer) {
  // Only the streams matter here: a short film keeps the three encodes (VP8 for WebM) quick.
  TClipSpec Spec = FilmSpec();
  Spec.Seconds = 2.0;
  Spec.Subtitles = {{"subrip", "eng", {{500, 1000, "ONE"}}},
                    {"subrip", "fra", {{1200, 1600, "TROIS"}}}};
  const std::string Film = CachedClip(Spec);
  struct TCase {
    int Format;
    const char* Codec;
  };
  for (const TCase& C : {TCase{fiMKV, "subrip"}, TCase{fiMP4, "mov_text"}, TCase{fiWebM, "webvtt"}}) {
    SCOPED_TRACE(FormatItems[C.Format]);
    TOptionModel Model = ModelFor(Film, C.Format);
    // Both subtitle streams are kept, and each container gets its own text codec: subrip in
    // Matroska, mov_text in MP4 and webvtt in WebM.
    Model.Streams.Subtitles = smKeep;
    std::vector<TOutStream> Subtitles;
    int Audio = 0;
    for (const TOutStream& S : StreamsOf(Convert(Model))) {
      if (S.Type == AVMEDIA_TYPE_SUBTITLE) Subtitles.push_back(S);
      // Adding the bool counts the audio streams. With no track chosen, a single audio stream is
      // expected.
      Audio += S.Type == AVMEDIA_TYPE_AUDIO;
    }
    EXPECT_EQ(Subtitles, (std::vector<TOutStream>{{AVMEDIA_TYPE_SUBTITLE, C.Codec, "eng"},
                                                  {AVMEDIA_TYPE_SUBTITLE, C.Codec, "fra"}}));
    EXPECT_EQ(Audio, 1);
  }
}

TEST_F(StreamConvert, KeptStyledSubtitlesBringTheirFontsIntoMatroska) {
  TClipSpec Spec = FilmSpec();
  Spec.Seconds = 2.0;
  Spec.AudioStreams = 1;
  Spec.AudioLanguages = {};
  // One styled ass track and a single audio stream, so the output is expected as video, audio,
  // subtitle, then attachment.
  Spec.Subtitles = {{"ass", "eng", {{500, 1500, "Styled"}}}};
  // The font's content is 64 'F' bytes. Only the presence of the attachment stream is checked.
  Spec.Attachments = {{"font.ttf", "application/x-truetype-font", std::string(64, 'F')}};
  TOptionModel Model = ModelFor(CachedClip(Spec), fiMKV);
  Model.Streams.Subtitles = smKeep;
  const std::vector<TOutStream> Streams = StreamsOf(Convert(Model));
  ASSERT_EQ(Streams.size(), 4u);
  EXPECT_EQ(Streams[2], (TOutStream{AVMEDIA_TYPE_SUBTITLE, "ass", "eng"}));
  EXPECT_EQ(Streams[3].Type, AVMEDIA_TYPE_ATTACHMENT);
}

TEST_F(StreamConvert, BurntSubtitlesChangeThePicturesOnlyWhileACueShows) {
  const std::string Film = CachedClip(FilmSpec());
  TOptionModel Plain = ModelFor(Film, fiAVI);
  const std::vector<TPicture> Without = PicturesOf(Convert(Plain));
  TOptionModel Burnt = ModelFor(Film, fiAVI);
  // The three members are automatic audio, burn mode, and source stream 3, the English subtitle
  // track.
  Burnt.Streams = {AudioTrackAuto, smBurn, 3};
  const std::vector<TPicture> With = PicturesOf(Convert(Burnt));
  // Both encodes must hold the same number of pictures, so that PictureAt pairs frames at matching
  // times.
  ASSERT_EQ(With.size(), Without.size());
  // English cues at 1-2 s and 5-6 s; the French cue at 3-4 s is not burnt.
  for (const auto& [Time, Shown] : {std::pair{1.5, true}, std::pair{3.5, false},
                                    std::pair{5.5, true}, std::pair{0.5, false}}) {
    SCOPED_TRACE(Time);
    // Whole pictures are compared from row 0. More than 50 changed pixels means text was drawn;
    // fewer than 5 allows for slight coding differences.
    const int Changed = ChangedPixels(*PictureAt(With, Time), *PictureAt(Without, Time), 0);
    if (Shown)
      EXPECT_GT(Changed, 50);
    else
      EXPECT_LT(Changed, 5);
  }
}

TEST_F(StreamConvert, BurntSubtitlesOfAClipShowAtTheirSourceTimes) {
  const std::string Film = CachedClip(FilmSpec());
  auto Clip = [&](bool ABurn) {
    TOptionModel Model = ModelFor(Film, fiAVI);
    // 5000000 and 7000000 mark 5 s and 7 s, the source's last two seconds.
    Model.SetStartMark(5000000);
    Model.SetEndMark(7000000);
    if (ABurn) Model.Streams = {AudioTrackAuto, smBurn, 3};
    return PicturesOf(Convert(Model));
  };
  const std::vector<TPicture> Without = Clip(false);
  const std::vector<TPicture> With = Clip(true);
  ASSERT_EQ(With.size(), Without.size());
  // The cue at 5-6 s of the source is the clip's first second.
  EXPECT_GT(ChangedPixels(*PictureAt(With, 0.5), *PictureAt(Without, 0.5), 0), 50);
  // 1.5 s into the clip is 6.5 s in the source, after the cue has ended.
  EXPECT_LT(ChangedPixels(*PictureAt(With, 1.5), *PictureAt(Without, 1.5), 0), 5);
}

TEST_F(StreamConvert, BurntPictureSubtitlesAreLaidOverTheVideo) {
  TClipSpec Spec = FilmSpec();
  Spec.Seconds = 3.0;
  Spec.AudioStreams = 1;
  Spec.AudioLanguages = {};
  // A black picture makes the burnt box stand out: luma above 200 inside it and below 40 around
  // it.
  Spec.VideoSource = "color=c=black";
  // A picture-based subtitle track with one cue from 1 s to 2 s, rather than a text cue.
  Spec.Subtitles = {{"dvd_subtitle", "eng", {{1000, 2000, ""}}}};
  const std::string Source = CachedClip(Spec);
  TOptionModel Model = ModelFor(Source, fiAVI);
  Model.chkHoriFlip = true;  // the chain runs after the overlay, in the same graph
  // Stream 2 is the subtitle track here, because the film has a single audio stream: video 0,
  // audio 1, subtitle 2.
  Model.Streams = {AudioTrackAuto, smBurn, 2};
  const std::string Out = Convert(Model);
  const std::vector<TPicture> Pictures = PicturesOf(Out);
  ASSERT_FALSE(Pictures.empty());
  // The white box at x 20..140, y 180..204, mirrored by the flip to x 180..300.
  auto Luma = [](const TPicture& P, int X, int Y) { return int(P.Gray[size_t(Y) * P.Width + X]); };
  const TPicture& During = *PictureAt(Pictures, 1.5);
  const TPicture& After = *PictureAt(Pictures, 2.5);
  // At 1.5 s, x 240 lies in the mirrored box and must be bright, while x 80, where the box sat
  // before mirroring, stays dark. At 2.5 s the cue is over.
  EXPECT_GT(Luma(During, 240, 192), 200);
  EXPECT_LT(Luma(During, 80, 192), 40);
  EXPECT_LT(Luma(After, 240, 192), 40);
  // Audio follows the engine's pick as before.
  int Audio = 0;
  for (const TOutStream& S : StreamsOf(Out)) Audio += S.Type == AVMEDIA_TYPE_AUDIO;
  EXPECT_EQ(Audio, 1);
}

}  // namespace
