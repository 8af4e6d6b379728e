/*
 * Builds a TSourceInfo from an open decoder. File-level facts come from the decoder's own
 * accessors, and the per-stream lists come from walking the format context's streams.
 * TakeSourceFromDecoder hands that info to the option model and, when the model holds a video
 * stream index, decodes one picture so the model learns its presentation time.
 */
#include "SourceInfo.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decoder/FFDecode.h"

namespace {

// Absent tags and tags with a null value both give an empty string, which TSourceTrack takes as
// "absent".
std::string Tag(const AVStream* AStream, const char* AKey) {
  const AVDictionaryEntry* Entry = av_dict_get(AStream->metadata, AKey, nullptr, 0);
  return Entry && Entry->value ? Entry->value : "";
}

// The streams of the open file by kind, in file order.
void FillTracks(TSourceInfo& AInfo, const AVFormatContext* AContext) {
  // A null context leaves every track list empty and AttachmentCount at zero.
  if (!AContext) return;
  for (unsigned I = 0; I < AContext->nb_streams; ++I) {
    const AVStream* St = AContext->streams[I];
    const AVCodecParameters* Par = St->codecpar;
    TSourceTrack Track;
    // The index is the stream's position in the container, not in its kind's list, so a third
    // stream keeps 2 even when it is the first audio track.
    Track.Index = static_cast<int>(I);
    Track.Language = Tag(St, "language");
    Track.Title = Tag(St, "title");
    Track.CodecId = Par->codec_id;
    Track.CodecName = avcodec_get_name(Par->codec_id);
    switch (Par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        Track.AttachedPicture = St->disposition & AV_DISPOSITION_ATTACHED_PIC;
        AInfo.VideoTracks.push_back(Track);
        break;
      case AVMEDIA_TYPE_AUDIO:
        // Negative channel counts or rates are clamped to 0, the "unknown" value.
        Track.Channels = std::max(Par->ch_layout.nb_channels, 0);
        Track.SampleRate = std::max(Par->sample_rate, 0);
        AInfo.AudioTracks.push_back(Track);
        break;
      case AVMEDIA_TYPE_SUBTITLE: {
        const AVCodecDescriptor* Desc = avcodec_descriptor_get(Par->codec_id);
        // Without a codec descriptor the track is not marked as bitmap.
        Track.Bitmap = Desc && (Desc->props & AV_CODEC_PROP_BITMAP_SUB);
        AInfo.SubtitleTracks.push_back(Track);
        break;
      }
      case AVMEDIA_TYPE_ATTACHMENT:
        ++AInfo.AttachmentCount;
        break;
      default:
        break;
    }
  }
}

}  // namespace

TSourceInfo SourceInfoFromDecoder(TCustomDecoder& ADecoder) {
  TSourceInfo Info;
  Info.FileName = ADecoder.FileName();
  Info.ForceFormat = ADecoder.ForceFormat();
  Info.FormatName = ADecoder.FormatName();
  const TFileStreamInfo File = ADecoder.FileStreamInfo();
  Info.Duration = File.Duration;
  Info.StartTime = File.StartTime;
  Info.FirstVideoStreamIndex = ADecoder.FirstVideoStreamIndex();
  Info.FirstAudioStreamIndex = ADecoder.FirstAudioStreamIndex();
  if (Info.FirstVideoStreamIndex >= 0) {
    const TVideoStreamInfo Video = ADecoder.FirstVideoStreamInfo();
    Info.VideoWidth = Video.Width;
    Info.VideoHeight = Video.Height;
  }
  if (Info.FirstAudioStreamIndex >= 0) {
    const TAudioStreamInfo Audio = ADecoder.FirstAudioStreamInfo();
    Info.AudioChannels = std::max(Audio.Channels, 0);
    Info.AudioSampleRate = std::max(Audio.SampleRate, 0);
  }
  FillTracks(Info, ADecoder.FileHandle());
  return Info;
}

bool TakeSourceFromDecoder(TOptionModel& AModel, TFFDecoder& ADecoder) {
  const bool Kept = AModel.SetSource(SourceInfoFromDecoder(ADecoder));
  // The index tested is the one the model holds after SetSource; a failed decode leaves the first
  // picture time unset.
  if (AModel.FVideoStreamIndex >= 0 && ADecoder.Decode(AModel.FVideoStreamIndex))
    AModel.NotePicturePTS(ADecoder.FrameInfo().PTS);
  return Kept;
}
