#include "SourceInfo.h"

#include <algorithm>

#include "decoder/FFDecode.h"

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
  return Info;
}

bool TakeSourceFromDecoder(TOptionModel& AModel, TFFDecoder& ADecoder) {
  const bool Kept = AModel.SetSource(SourceInfoFromDecoder(ADecoder));
  if (AModel.FVideoStreamIndex >= 0 && ADecoder.Decode(AModel.FVideoStreamIndex))
    AModel.NotePicturePTS(ADecoder.FrameInfo().PTS);
  return Kept;
}
