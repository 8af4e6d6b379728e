/*
 * Answers stream questions for one source and one output container by asking libavformat about the
 * muxer found by its short name, then turns the model's audio and subtitle choices into "-map" and
 * "-c:s" option text and a burn-in filter chain. PlanSubtitleKeep is the hub: the problem check
 * and the adoption read its refusal, and StreamMapOptions reads its track list, so the judgement
 * and the emitted options come from the same plan. AudioProblem and SubtitleProblem are shared the
 * same way between StreamChoiceProblem, which reports, and AdoptStreamChoices, which falls back to
 * Automatic and None. Nothing is cached; every call asks the muxer again.
 */
#include "StreamChoice.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FilterText.h"
#include "OptionBuilder.h"

namespace {

const AVOutputFormat* Muxer(const std::string& AName) {
  // An empty name gives null before libavformat is asked, and every caller treats a null muxer as
  // a container that takes nothing.
  if (AName.empty()) return nullptr;
  // Looked up by short name only; an unknown name gives null.
  return av_guess_format(AName.c_str(), nullptr, nullptr);
}

// Whether the container stores ACodec: the muxer's own answer, or, where it keeps none, whether
// ACodec is its default codec of that kind.
bool Takes(const AVOutputFormat* AFormat, AVCodecID ACodec) {
  if (!AFormat || ACodec == AV_CODEC_ID_NONE) return false;
  // avformat_query_codec answers 1 when the muxer stores the codec, 0 when it does not, and a
  // negative value when it cannot tell.
  const int Answer = avformat_query_codec(AFormat, ACodec, FF_COMPLIANCE_NORMAL);
  // Only the "cannot tell" answer falls through to the comparison with the muxer's default codecs.
  if (Answer >= 0) return Answer == 1;
  return ACodec == AFormat->subtitle_codec || ACodec == AFormat->audio_codec ||
         ACodec == AFormat->video_codec;
}

bool IsTextSubtitle(AVCodecID ACodec) {
  const AVCodecDescriptor* Desc = avcodec_descriptor_get(ACodec);
  // An id without a descriptor counts as not text, so an unknown codec is never converted.
  return Desc && Desc->type == AVMEDIA_TYPE_SUBTITLE && (Desc->props & AV_CODEC_PROP_TEXT_SUB);
}

// The text codec a text track is converted to for AFormat, empty when it takes none.
std::string TextSubtitleCodecFor(const AVOutputFormat* AFormat) {
  std::vector<AVCodecID> Candidates;
  // The container's own subtitle default is tried first, and only when it is a text codec; if it
  // is also one of the four below it is simply asked again with the same answer.
  if (IsTextSubtitle(AFormat->subtitle_codec)) Candidates.push_back(AFormat->subtitle_codec);
  for (AVCodecID Id : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_ASS,
                       AV_CODEC_ID_SUBRIP})
    Candidates.push_back(Id);
  for (AVCodecID Id : Candidates) {
    const AVCodec* Encoder = avcodec_find_encoder(Id);
    // Both an encoder in the library and the muxer's acceptance are needed; the first candidate
    // passing both wins.
    if (Encoder && Takes(AFormat, Id)) return Encoder->name;
  }
  return {};
}

const TSourceTrack* FindTrack(const std::vector<TSourceTrack>& ATracks, int AIndex) {
  // Searches by stream number, not by position, so a number chosen for another file finds nothing
  // here.
  for (const TSourceTrack& Track : ATracks)
    if (Track.Index == AIndex) return &Track;
  return nullptr;
}

void Append(std::string& AOptions, const std::string& AOption) {
  // Each option gets its own leading blank, so the result can be appended directly after other
  // option text.
  AOptions += ' ';
  AOptions += AOption;
}

std::string Seconds(int64_t AMicroseconds) {
  // Microseconds to seconds: 1500000 becomes 1.5 before FormatFilterNumber writes it.
  return FormatFilterNumber(static_cast<double>(AMicroseconds) / 1000000.0);
}

}  // namespace

bool MuxerTakesVideo(const std::string& AMuxer) {
  const AVOutputFormat* F = Muxer(AMuxer);
  // A muxer without a default video codec counts as taking no video.
  return F && F->video_codec != AV_CODEC_ID_NONE;
}

bool MuxerTakesAudio(const std::string& AMuxer) {
  const AVOutputFormat* F = Muxer(AMuxer);
  return F && F->audio_codec != AV_CODEC_ID_NONE;
}

bool MuxerHoldsSeveralAudioTracks(const std::string& AMuxer) {
  // Exact short names only; no libavformat query is made here.
  for (const char* Name : {"matroska", "webm", "mp4", "mov", "ipod", "ogg"})
    if (AMuxer == Name) return true;
  return false;
}

TSubtitleKeepPlan PlanSubtitleKeep(const TSourceInfo& ASource, const std::string& AMuxer) {
  TSubtitleKeepPlan Plan;
  // Without subtitle tracks the refusal comes before the muxer is looked up.
  if (ASource.SubtitleTracks.empty()) {
    Plan.Refusal = krNoSubtitles;
    return Plan;
  }
  const AVOutputFormat* F = Muxer(AMuxer);
  // An unknown muxer gives no text codec, so nothing is taken below and the refusal ends as
  // krNoContainer.
  const std::string TextCodec = F ? TextSubtitleCodecFor(F) : std::string();
  for (const TSourceTrack& Track : ASource.SubtitleTracks) {
    const auto Id = static_cast<AVCodecID>(Track.CodecId);
    // Copying wins over conversion, even for a text track the container could also take converted.
    if (F && Takes(F, Id)) {
      Plan.Tracks.push_back({Track.Index, "copy"});
      // Styled subtitles name fonts that Matroska files carry as attachments.
      if ((Id == AV_CODEC_ID_ASS || Id == AV_CODEC_ID_SSA) && ASource.AttachmentCount > 0 &&
          AMuxer == "matroska")
        Plan.Attachments = true;
    } else if (!Track.Bitmap && IsTextSubtitle(Id) && !TextCodec.empty()) {
      // Conversion writes the track with the text encoder chosen once for the whole container.
      Plan.Tracks.push_back({Track.Index, TextCodec});
    }
  }
  // Nothing taken: with a text codec at hand, every track was a picture track it cannot copy.
  if (Plan.Tracks.empty()) Plan.Refusal = TextCodec.empty() ? krNoContainer : krBitmapOnly;
  return Plan;
}

std::string TrackCaption(const TSourceTrack& ATrack) {
  // E.g. Index 1, Language "eng", CodecName "aac", Channels 2, Title "Commentary" gives #1 (eng)
  // aac, 2 channels, "Commentary".
  std::string Text = "#" + std::to_string(ATrack.Index);
  if (!ATrack.Language.empty()) Text += " (" + ATrack.Language + ")";
  Text += " " + ATrack.CodecName;
  // Subtitle tracks carry no channel count and so show none; one channel takes the singular.
  if (ATrack.Channels > 0)
    Text += ", " + std::to_string(ATrack.Channels) +
            (ATrack.Channels == 1 ? " channel" : " channels");
  if (!ATrack.Title.empty()) Text += ", \"" + ATrack.Title + "\"";
  return Text;
}

std::string TrackListText(const TSourceInfo& ASource) {
  std::string Text;
  for (const TSourceTrack& Track : ASource.AudioTracks)
    Text += "  audio " + TrackCaption(Track) + "\n";
  for (const TSourceTrack& Track : ASource.SubtitleTracks)
    Text += "  subtitles " + TrackCaption(Track) + (Track.Bitmap ? " (pictures)" : "") + "\n";
  // A source with neither kind still gets one line.
  if (Text.empty()) Text = "  (no audio or subtitle streams)\n";
  return Text;
}

namespace {

std::string AudioProblem(const TOptionModel& AModel, int ATrack, const std::string& AMuxer) {
  const TSourceInfo& S = AModel.Source();
  // Automatic is acceptable before the container is asked, so even an output without audio raises
  // no problem for it.
  if (ATrack == AudioTrackAuto) return {};
  if (!MuxerTakesAudio(AMuxer)) return "the output format takes no audio";
  // "All" needs a container from the several-tracks list; a single chosen track only needs to
  // exist in the source.
  if (ATrack == AudioTrackAll) {
    if (!MuxerHoldsSeveralAudioTracks(AMuxer))
      return "the output format holds one audio track; choose one";
    return {};
  }
  // A stream number carried over from another file may not exist in this one.
  if (!FindTrack(S.AudioTracks, ATrack))
    return "the source has no audio stream #" + std::to_string(ATrack);
  return {};
}

std::string SubtitleProblem(const TOptionModel& AModel, const TStreamChoices& AChoices,
                            const std::string& AMuxer) {
  const TSourceInfo& S = AModel.Source();
  switch (AChoices.Subtitles) {
    case smNone:
      return {};
    case smKeep:
      // The whole keep plan is built again just to read its refusal.
      switch (PlanSubtitleKeep(S, AMuxer).Refusal) {
        case krNone:
          return {};
        case krNoSubtitles:
          return "the source has no subtitles to keep";
        case krNoContainer:
          return "the output format cannot hold subtitles";
        case krBitmapOnly:
          return "the output format cannot hold the source's picture subtitles";
      }
      // Reached only for a refusal value the switch does not list.
      return {};
    case smBurn:
      // The burn track must exist first; a picture track passes here, since BurnBitmapTrack
      // handles it apart from the filter.
      if (!FindTrack(S.SubtitleTracks, AChoices.BurnTrack))
        return "the source has no subtitle stream #" + std::to_string(AChoices.BurnTrack);
      if (!OutputTakesVideo(AModel))
        return "subtitles can only be burnt into a video output";
      return {};
  }
  return {};
}

}  // namespace

std::string StreamChoiceProblem(const TOptionModel& AModel, const TStreamChoices& AChoices,
                                const std::string& AMuxer) {
  std::string Problem = AudioProblem(AModel, AChoices.AudioTrack, AMuxer);
  const std::string Sub = SubtitleProblem(AModel, AChoices, AMuxer);
  // Both problems are joined with "; " so the message names each.
  if (!Problem.empty() && !Sub.empty()) return Problem + "; " + Sub;
  return Problem.empty() ? Sub : Problem;
}

std::string AdoptStreamChoices(TOptionModel& AModel, const TStreamChoices& AChoices,
                               const std::string& AMuxer) {
  // A copy is adjusted, so the caller's choices stay as they were; audio and subtitles fall back
  // independently of each other.
  TStreamChoices Taken = AChoices;
  std::string Note;
  if (const std::string P = AudioProblem(AModel, AChoices.AudioTrack, AMuxer); !P.empty()) {
    Taken.AudioTrack = AudioTrackAuto;
    Note = "audio track \"Automatic\" (" + P + ")";
  }
  if (const std::string P = SubtitleProblem(AModel, AChoices, AMuxer); !P.empty()) {
    Taken.Subtitles = smNone;
    // The burn number is cleared along with the None choice.
    Taken.BurnTrack = -1;
    if (!Note.empty()) Note += ", ";
    Note += "subtitles \"None\" (" + P + ")";
  }
  // The model's choices are always replaced, even when nothing had to change.
  AModel.Streams = Taken;
  if (Note.empty()) return {};
  // E.g. "clip.mkv: audio track "Automatic" (the output format takes no audio)."
  return AModel.Source().FileName + ": " + Note + ".";
}

std::vector<TSourceTrack> MappedAudioTracks(const TOptionModel& AModel) {
  const TSourceInfo& S = AModel.Source();
  const int Track = AModel.Streams.AudioTrack;
  // All returns every audio track in the source's order.
  if (Track == AudioTrackAll) return S.AudioTracks;
  // A value of zero or more is a stream number; a missing one maps no audio.
  if (Track >= 0) {
    if (const TSourceTrack* T = FindTrack(S.AudioTracks, Track)) return {*T};
    return {};
  }
  const TSourceTrack* Best = nullptr;
  for (const TSourceTrack& T : S.AudioTracks)
    if (!Best || T.Channels > Best->Channels) Best = &T;
  if (Best) return {*Best};
  return {};
}

std::string StreamMapOptions(const TOptionModel& AModel, const std::string& AVideoMap,
                             const std::string& AMuxer) {
  const TStreamChoices& C = AModel.Streams;
  const bool Keep = C.Subtitles == smKeep;
  // All defaults and no video map return nothing at all, not even a blank.
  if (C.AudioTrack == AudioTrackAuto && !Keep && AVideoMap.empty()) return {};
  std::string Options;
  if (!AVideoMap.empty()) Append(Options, "-map " + QuoteOptionToken(AVideoMap));
  // No audio maps for a container without audio; "All" maps every audio stream, and the trailing
  // "?" lets the map match none without failing.
  if (MuxerTakesAudio(AMuxer)) {
    if (C.AudioTrack == AudioTrackAll)
      Append(Options, "-map 0:a?");
    else
      for (const TSourceTrack& Track : MappedAudioTracks(AModel))
        Append(Options, "-map 0:" + std::to_string(Track.Index));
  }
  if (Keep) {
    const TSubtitleKeepPlan Plan = PlanSubtitleKeep(AModel.Source(), AMuxer);
    for (const TKeptSubtitle& Track : Plan.Tracks)
      Append(Options, "-map 0:" + std::to_string(Track.Index));
    // The output subtitle numbers follow the map order, so the I-th codec belongs to the I-th kept
    // track: kept 3 and 5 give -map 0:3 -map 0:5 -c:s:0 copy -c:s:1 mov_text.
    for (size_t I = 0; I < Plan.Tracks.size(); ++I)
      Append(Options, "-c:s:" + std::to_string(I) + " " + Plan.Tracks[I].Codec);
    // The attachments map also ends in "?", so a source without them still runs.
    if (Plan.Attachments) Append(Options, "-map 0:t?");
  }
  return Options;
}

std::string BurnSubtitleFilter(const TOptionModel& AModel, int64_t AShift) {
  const TStreamChoices& C = AModel.Streams;
  if (C.Subtitles != smBurn) return {};
  const auto& Tracks = AModel.Source().SubtitleTracks;
  int Position = 0;  // the filter counts subtitle streams only
  for (const TSourceTrack& Track : Tracks) {
    // With subtitle tracks numbered 2, 4 and 7 and BurnTrack 7, the filter gets si=2.
    if (Track.Index == C.BurnTrack) {
      // A picture track yields no text filter; BurnBitmapTrack reports it instead.
      if (Track.Bitmap) return {};
      std::string Filter = "subtitles=" + FilterSafePath(AModel.Source().FileName) +
                           ":si=" + std::to_string(Position);
      if (AShift == 0) return Filter;
      // The pictures are moved onto the source's time line for the filter and back afterwards:
      // with AShift 2500000 both setpts terms use 2.5 seconds.
      return "setpts=PTS+" + Seconds(AShift) + "/TB," + Filter + ",setpts=PTS-" +
             Seconds(AShift) + "/TB";
    }
    ++Position;
  }
  // A burn number not among the subtitle tracks yields no filter.
  return {};
}

const TSourceTrack* BurnBitmapTrack(const TOptionModel& AModel) {
  if (AModel.Streams.Subtitles != smBurn) return nullptr;
  const TSourceTrack* Track = FindTrack(AModel.Source().SubtitleTracks, AModel.Streams.BurnTrack);
  // Null also when the chosen burn track is a text track.
  return Track && Track->Bitmap ? Track : nullptr;
}
