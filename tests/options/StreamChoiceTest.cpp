// The audio track and subtitle choices as option strings: maps, subtitle codecs per container,
// the burn filters, the refusals and the carrying of a choice to the next file of a drop.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FilterText.h"
#include "OptionBuilder.h"
#include "OptionModel.h"
#include "StreamChoice.h"

namespace {

// Builds a track record the way a probed file would give it. The sample rate is set only when a
// channel count is passed. Bitmap comes from the codec descriptor's bitmap-subtitle property, so
// DVD and PGS tracks count as picture subtitles, while SubRip and ASS count as text.
TSourceTrack Track(int AIndex, const char* ALanguage, AVCodecID ACodec, int AChannels = 0) {
  TSourceTrack T;
  T.Index = AIndex;
  T.Language = ALanguage;
  T.CodecId = ACodec;
  T.CodecName = avcodec_get_name(ACodec);
  T.Channels = AChannels;
  T.SampleRate = AChannels > 0 ? 48000 : 0;
  const AVCodecDescriptor* Desc = avcodec_descriptor_get(ACodec);
  T.Bitmap = Desc && (Desc->props & AV_CODEC_PROP_BITMAP_SUB);
  return T;
}

// A film: #0 video, #1 English stereo, #2 French 5.1, #3 English and #4 French text subtitles.
TSourceInfo Film() {
  TSourceInfo S;
  S.FileName = "/films/film.mkv";
  S.FormatName = "matroska,webm";
  // The duration and start are in microseconds, the same unit the start and end marks use in the
  // filter tests below.
  S.Duration = 60000000;
  S.StartTime = 0;
  S.FirstVideoStreamIndex = 0;
  S.FirstAudioStreamIndex = 1;
  S.VideoWidth = 640;
  S.VideoHeight = 360;
  S.AudioChannels = 2;
  S.AudioSampleRate = 48000;
  S.VideoTracks = {Track(0, "", AV_CODEC_ID_H264)};
  S.AudioTracks = {Track(1, "eng", AV_CODEC_ID_AAC, 2), Track(2, "fra", AV_CODEC_ID_AC3, 6)};
  S.SubtitleTracks = {Track(3, "eng", AV_CODEC_ID_SUBRIP), Track(4, "fra", AV_CODEC_ID_SUBRIP)};
  return S;
}

// The source is set before the format, since SetSource may reset choices that depend on the file.
TOptionModel ModelFor(const TSourceInfo& ASource, int AFormat) {
  TOptionModel M;
  M.SetSource(ASource);
  M.grpFormats = AFormat;
  return M;
}

// Pins every machine-dependent query to a fixed answer: one processor, the "aac" encoder, no
// existing files and no AMR-NB encoder. Warnings are discarded, so the option strings are the same
// on any machine.
TBuilderEnvironment Env() {
  TBuilderEnvironment E;
  E.ProcessorCount = [] { return 1u; };
  E.AACEncoder = [] { return std::string("aac"); };
  E.FileExists = [](const std::string&) { return false; };
  E.HasAMRNBEncoder = [] { return false; };
  E.HighestAudioBitRate = [](const std::string&, int, int) -> int64_t { return 0; };
  E.Warning = [](const std::string&) {};
  return E;
}

// The options from the first "-map" on (the stream part the choices add), "" without any.
std::string MapPart(const std::string& AOptions) {
  // Everything after the first map is returned, including any "-sn" and subtitle codec options
  // that follow it.
  const size_t Start = AOptions.find(" -map ");
  return Start == std::string::npos ? std::string() : AOptions.substr(Start);
}

bool HasToken(const std::string& AOptions, const std::string& AToken) {
  // Padding both strings with spaces makes the token match only whole words, including at the very
  // start or end.
  return (" " + AOptions + " ").find(" " + AToken + " ") != std::string::npos;
}

TEST(StreamChoiceOptions, DefaultsWriteNoMapAndNoSubtitles) {
  // The formats span several containers and one audio-only format. In each, untouched choices add
  // no map and still drop subtitles with "-sn".
  for (int Format : {fiAVI, fiMKV, fiMP4, fiMP3}) {
    TOptionModel M = ModelFor(Film(), Format);
    const std::string Options = BuildOutputOptions(M, Env()).Options;
    EXPECT_EQ(MapPart(Options), "") << Options;
    EXPECT_TRUE(HasToken(Options, "-sn")) << Options;
  }
}

struct TMapCase {
  const char* Name;
  int Format;
  TStreamChoices Choices;
  // Compared in full, including the trailing subtitle options.
  std::string Maps;  // the options from the first -map on
};

TEST(StreamChoiceOptions, ChoicesMapTheirStreamsWithTheCodecsTheContainerTakes) {
  const TMapCase Cases[] = {
      {"one track into MKV", fiMKV, {2, smNone, -1}, " -map 0:v:0? -map 0:2 -sn"},
      {"every track into MKV", fiMKV, {AudioTrackAll, smNone, -1}, " -map 0:v:0? -map 0:a? -sn"},
      // The engine's own pick is the track with the most channels.
      {"kept subtitles in MKV are copied", fiMKV, {AudioTrackAuto, smKeep, -1},
       " -map 0:v:0? -map 0:2 -map 0:3 -map 0:4 -c:s:0 copy -c:s:1 copy"},
      {"kept subtitles in MP4 become mov_text", fiMP4, {1, smKeep, -1},
       " -map 0:v:0? -map 0:1 -map 0:3 -map 0:4 -c:s:0 mov_text -c:s:1 mov_text"},
      {"kept subtitles in MOV become mov_text", fiMOV, {1, smKeep, -1},
       " -map 0:v:0? -map 0:1 -map 0:3 -map 0:4 -c:s:0 mov_text -c:s:1 mov_text"},
      {"kept subtitles in WebM become WebVTT", fiWebM, {AudioTrackAll, smKeep, -1},
       " -map 0:v:0? -map 0:a? -map 0:3 -map 0:4 -c:s:0 webvtt -c:s:1 webvtt"},
      {"an audio-only format maps no video", fiMP3, {2, smNone, -1}, " -map 0:2 -sn"},
      // Burning needs no map of its own: the engine's pick stays.
      {"burning alone maps nothing", fiAVI, {AudioTrackAuto, smBurn, 3}, ""},
  };
  for (const TMapCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOptionModel M = ModelFor(Film(), C.Format);
    M.Streams = C.Choices;
    // The choices must first pass the refusal check, so each expected string belongs to a
    // combination the program accepts.
    ASSERT_EQ(StreamChoiceProblem(M, C.Choices, OutputMuxerName(M)), "");
    const std::string Options = BuildOutputOptions(M, Env()).Options;
    EXPECT_EQ(MapPart(Options), C.Maps) << Options;
  }
}

TEST(StreamChoiceOptions, StyledSubtitlesKeptInMatroskaTakeTheFontsAlong) {
  TSourceInfo S = Film();
  // ASS is a styled text codec. With one attachment in the source, MKV also copies the attachments
  // (fonts) with "0:t?".
  S.SubtitleTracks = {Track(3, "eng", AV_CODEC_ID_ASS)};
  S.AttachmentCount = 1;
  TOptionModel M = ModelFor(S, fiMKV);
  M.Streams.Subtitles = smKeep;
  EXPECT_EQ(MapPart(BuildOutputOptions(M, Env()).Options),
            " -map 0:v:0? -map 0:2 -map 0:3 -c:s:0 copy -map 0:t?");
  // Into MP4 the styles are lost and there is no place for fonts.
  M.grpFormats = fiMP4;
  EXPECT_EQ(MapPart(BuildOutputOptions(M, Env()).Options),
            " -map 0:v:0? -map 0:2 -map 0:3 -c:s:0 mov_text");
}

TEST(StreamChoiceOptions, TheMappedVideoIsTheOneThePreviewShows) {
  // MP4 cover art comes first here; the preview shows the film.
  TSourceInfo S = Film();
  // Stream #5 is the second video track, so the map names v:1 rather than the cover art at v:0.
  S.VideoTracks = {Track(0, "", AV_CODEC_ID_MJPEG), Track(5, "", AV_CODEC_ID_H264)};
  S.VideoTracks[0].AttachedPicture = true;
  S.FirstVideoStreamIndex = 5;
  TOptionModel M = ModelFor(S, fiMKV);
  M.Streams.AudioTrack = 1;
  EXPECT_EQ(MapPart(BuildOutputOptions(M, Env()).Options), " -map 0:v:1? -map 0:1 -sn");
}

// A 320k request is capped to the lowest limit among the mapped tracks. "All" includes the mono
// track (64000 x 1, giving 64k). Track #1 alone is stereo (64000 x 2, giving 128k). Track #2 alone
// is mono (64k).
TEST(StreamChoiceOptions, TheAudioBitRateSuitsEveryMappedTrack) {
  // An encoder whose highest rate is 64k per channel: the mono track of "All" limits the rate.
  TSourceInfo S = Film();
  S.AudioTracks = {Track(1, "eng", AV_CODEC_ID_AAC, 2), Track(2, "fra", AV_CODEC_ID_AAC, 1)};
  TOptionModel M = ModelFor(S, fiMKV);
  M.grpAudioCodec = 1;  // AAC
  M.edtAudioBitRate = "320";
  TBuilderEnvironment E = Env();
  E.HighestAudioBitRate = [](const std::string&, int AChannels, int) -> int64_t {
    return 64000 * AChannels;
  };
  M.Streams.AudioTrack = AudioTrackAll;
  EXPECT_TRUE(HasToken(BuildOutputOptions(M, E).Options, "64k"));
  M.Streams.AudioTrack = 1;
  EXPECT_TRUE(HasToken(BuildOutputOptions(M, E).Options, "128k"));
  M.Streams.AudioTrack = 2;
  EXPECT_TRUE(HasToken(BuildOutputOptions(M, E).Options, "64k"));
}

TEST(StreamChoiceOptions, KeepWithPictureSubtitlesCopiesThemOnlyWhereTheContainerTakesThem) {
  TSourceInfo S = Film();
  S.SubtitleTracks = {Track(3, "eng", AV_CODEC_ID_DVD_SUBTITLE), Track(4, "fra", AV_CODEC_ID_SUBRIP)};
  TOptionModel M = ModelFor(S, fiMKV);
  // The output subtitle index counts only the subtitle streams that are mapped. In WebM the DVD
  // track is dropped, so SubRip #4 becomes s:0.
  M.Streams = {1, smKeep, -1};
  EXPECT_EQ(MapPart(BuildOutputOptions(M, Env()).Options),
            " -map 0:v:0? -map 0:1 -map 0:3 -map 0:4 -c:s:0 copy -c:s:1 copy");
  // WebM takes WebVTT only: the picture track stays behind.
  M.grpFormats = fiWebM;
  EXPECT_EQ(MapPart(BuildOutputOptions(M, Env()).Options),
            " -map 0:v:0? -map 0:1 -map 0:4 -c:s:0 webvtt");
}

struct TRefusalCase {
  const char* Name;
  int Format;
  TStreamChoices Choices;
  std::string Problem;  // part of the message
  // Optional edit of the film before the model is built, for cases that need a different source.
  std::function<void(TSourceInfo&)> Change = {};
};

TEST(StreamChoiceOptions, ChoicesTheSourceOrTheContainerCannotTakeAreRefused) {
  // A subtitle stream number given as audio, or an audio number given as a subtitle, is reported
  // as missing, not as the wrong kind.
  const TRefusalCase Cases[] = {
      {"a missing audio stream", fiMKV, {7, smNone, -1}, "no audio stream #7"},
      {"a subtitle stream as audio", fiMKV, {3, smNone, -1}, "no audio stream #3"},
      {"every track into AVI", fiAVI, {AudioTrackAll, smNone, -1}, "holds one audio track"},
      {"a track into a video-only format", fiM2V, {1, smNone, -1}, "takes no audio"},
      {"keep into AVI", fiAVI, {AudioTrackAuto, smKeep, -1}, "cannot hold subtitles"},
      {"keep without subtitles", fiMKV, {AudioTrackAuto, smKeep, -1}, "no subtitles to keep",
       [](TSourceInfo& S) { S.SubtitleTracks.clear(); }},
      {"keep pictures into WebM", fiWebM, {AudioTrackAuto, smKeep, -1}, "picture subtitles",
       [](TSourceInfo& S) { S.SubtitleTracks = {Track(3, "eng", AV_CODEC_ID_HDMV_PGS_SUBTITLE)}; }},
      {"burn an audio stream", fiMKV, {AudioTrackAuto, smBurn, 2}, "no subtitle stream #2"},
      {"burn into audio", fiMP3, {AudioTrackAuto, smBurn, 3}, "video output"},
  };
  for (const TRefusalCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSourceInfo S = Film();
    // Cases without an edit leave the Change function empty, so it is called only when set.
    if (C.Change) C.Change(S);
    TOptionModel M = ModelFor(S, C.Format);
    // Problem is checked as a substring, so only the key phrase of each message is pinned.
    const std::string Problem = StreamChoiceProblem(M, C.Choices, OutputMuxerName(M));
    EXPECT_NE(Problem.find(C.Problem), std::string::npos) << Problem;
  }
}

TEST(StreamChoiceFilters, BurningATextTrackAddsTheSubtitleFilterAfterTheEffects) {
  TOptionModel M = ModelFor(Film(), fiAVI);
  M.chkVertFlip = true;
  // Subtitle #4 is the second subtitle stream, so si=1. The subtitle filter comes after the flip
  // effect. Burned text is drawn into the picture, so the subtitle stream is still left out with
  // "-sn".
  M.Streams = {AudioTrackAuto, smBurn, 4};
  // The filter counts subtitle streams: #4 is the second.
  const std::string Subtitles = "subtitles=" + FilterSafePath("/films/film.mkv") + ":si=1";
  EXPECT_EQ(BuildFilterChain(M), "vflip," + Subtitles);
  const std::string Options = BuildOutputOptions(M, Env()).Options;
  EXPECT_TRUE(HasToken(Options, "-sn")) << Options;
}

// The subtitle filter needs source times, so the clip start is added before it and taken off after
// it. A start mark of 5000000 gives +5 and -5. A late container start of 1500000 is shifted the
// same way, even without marks, giving 1.5.
TEST(StreamChoiceFilters, AClipShiftsThePicturesAroundTheSubtitleFilter) {
  TOptionModel M = ModelFor(Film(), fiAVI);
  M.SetStartMark(5000000);
  M.SetEndMark(9000000);
  M.Streams = {AudioTrackAuto, smBurn, 3};
  const std::string Subtitles = "subtitles=" + FilterSafePath("/films/film.mkv") + ":si=0";
  EXPECT_EQ(BuildFilterChain(M), "setpts=PTS+5/TB," + Subtitles + ",setpts=PTS-5/TB");
  // A container that starts late counts too: its start is taken off every time as well.
  TSourceInfo Late = Film();
  Late.StartTime = 1500000;
  TOptionModel L = ModelFor(Late, fiAVI);
  L.Streams = {AudioTrackAuto, smBurn, 3};
  EXPECT_EQ(BuildFilterChain(L), "setpts=PTS+1.5/TB," + Subtitles + ",setpts=PTS-1.5/TB");
}

TEST(StreamChoiceFilters, BurningAPictureTrackMakesOneGraphOfOverlayAndChain) {
  TSourceInfo S = Film();
  S.SubtitleTracks = {Track(3, "eng", AV_CODEC_ID_DVD_SUBTITLE)};
  TOptionModel M = ModelFor(S, fiAVI);
  // A picture track cannot go through "-vf". The overlay of video 0:0 and subtitle 0:3 is built as
  // a filter_complex ending in "[out]", and that label is mapped in place of the video.
  M.Streams = {1, smBurn, 3};
  std::string Options = BuildOutputOptions(M, Env()).Options;
  EXPECT_NE(Options.find(" -filter_complex \"[0:0][0:3]overlay=eof_action=pass[out]\""),
            std::string::npos)
      << Options;
  EXPECT_EQ(Options.find("-vf"), std::string::npos) << Options;
  EXPECT_EQ(MapPart(Options), " -map [out] -map 0:1 -sn");

  M.chkHoriFlip = true;
  // Further effects are chained onto the overlay inside the same graph, before "[out]".
  Options = BuildOutputOptions(M, Env()).Options;
  EXPECT_NE(Options.find("\"[0:0][0:3]overlay=eof_action=pass,hflip[out]\""), std::string::npos)
      << Options;
  // The watermark's graph reads "[in]" and writes "[out]".
  M.chkWaterMark = true;
  M.edtWaterMark = "/pics/logo.png";
  // With a watermark, the overlay's result is relabelled "[in]" so the watermark graph, with its
  // movie source and effects, reads it from there.
  Options = BuildOutputOptions(M, Env()).Options;
  EXPECT_NE(Options.find("\"[0:0][0:3]overlay=eof_action=pass[in];movie="), std::string::npos)
      << Options;
  EXPECT_NE(Options.find("[in] hflip [main]"), std::string::npos) << Options;
}

// SetSource keeps the stream choices when the file name is the same and resets them to the
// defaults when it differs, even if the tracks are identical.
TEST(StreamChoiceModel, ANewFileResetsTheChoicesTheSameFileKeepsThem) {
  TOptionModel M = ModelFor(Film(), fiMKV);
  M.Streams = {2, smKeep, -1};
  M.SetSource(Film());
  EXPECT_EQ(M.Streams, (TStreamChoices{2, smKeep, -1}));
  TSourceInfo Other = Film();
  Other.FileName = "/films/other.mkv";
  M.SetSource(Other);
  EXPECT_EQ(M.Streams, TStreamChoices{});
}

struct TAdoptCase {
  const char* Name;
  TStreamChoices Previous;
  std::function<void(TSourceInfo&)> Change;
  TStreamChoices Taken;
  // An empty Note means every previous choice was taken; otherwise the log line names the file and
  // each dropped choice.
  std::string Note;  // part of the log line; "" when everything was taken
};

TEST(StreamChoiceModel, ADropCarriesAChoiceOnlyWhereTheSameTracksExist) {
  // Each choice is checked on its own. An audio track that is gone falls back to Automatic, and a
  // burn or keep that cannot apply falls back to None. A choice that still fits stays, as with
  // audio 1 and All here.
  const TAdoptCase Cases[] = {
      {"same tracks", {2, smBurn, 4}, [](TSourceInfo&) {}, {2, smBurn, 4}, ""},
      {"fewer audio tracks", {2, smKeep, -1},
       [](TSourceInfo& S) { S.AudioTracks.pop_back(); }, {AudioTrackAuto, smKeep, -1},
       "audio track \"Automatic\" (the source has no audio stream #2)"},
      {"no second subtitle", {1, smBurn, 4}, [](TSourceInfo& S) { S.SubtitleTracks.pop_back(); },
       {1, smNone, -1}, "subtitles \"None\" (the source has no subtitle stream #4)"},
      {"nothing left", {AudioTrackAll, smKeep, -1},
       [](TSourceInfo& S) { S.SubtitleTracks.clear(); }, {AudioTrackAll, smNone, -1},
       "no subtitles to keep"},
  };
  for (const TAdoptCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSourceInfo S = Film();
    // The new file name differs from Film's, so ModelFor starts with default choices and only
    // AdoptStreamChoices brings the previous ones over.
    S.FileName = "/films/next.mkv";
    C.Change(S);
    TOptionModel M = ModelFor(S, fiMKV);
    const std::string Note = AdoptStreamChoices(M, C.Previous, OutputMuxerName(M));
    EXPECT_EQ(M.Streams, C.Taken);
    if (C.Note.empty()) {
      EXPECT_EQ(Note, "");
    } else {
      EXPECT_NE(Note.find("/films/next.mkv: "), std::string::npos) << Note;
      EXPECT_NE(Note.find(C.Note), std::string::npos) << Note;
    }
  }
}

TEST(StreamChoiceModel, TheMuxerFollowsTheFormatsOwnContainer) {
  // The muxer follows the format's container, not the format's own name: iPod writes "mp4", and
  // MKV writes "matroska".
  const std::pair<int, const char*> Cases[] = {
      {fiMKV, "matroska"}, {fiMP4, "mp4"}, {fiWebM, "webm"}, {fiIPod, "mp4"},
      {fiPSP, "psp"},      {fiDVD, "dvd"}, {fiVCD, "vcd"},   {fiAVI, "avi"}};
  for (const auto& [Format, Muxer] : Cases) {
    TOptionModel M = ModelFor(Film(), Format);
    EXPECT_EQ(OutputMuxerName(M), Muxer) << FormatItems[Format];
  }
}

}  // namespace
