// The audio track and subtitle choices of one file: what the output container can take (asked of
// the muxer), which choices the source allows, the options that map the chosen streams, and the
// subtitle filter that burns a track into the picture. No toolkit types here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OptionModel.h"

// What an output container takes, by its muxer's short name ("matroska", "mp4", "webm").
bool MuxerTakesVideo(const std::string& AMuxer);
bool MuxerTakesAudio(const std::string& AMuxer);
// Several audio tracks in one file are usual only for these containers (players offer a choice).
bool MuxerHoldsSeveralAudioTracks(const std::string& AMuxer);

// One subtitle stream kept in the output, and what it is written as: "copy" or a text encoder.
struct TKeptSubtitle {
  int Index = -1;
  std::string Codec;
};

// Why "Keep" cannot be offered.
enum TKeepRefusal {
  krNone,          // it can
  krNoSubtitles,   // the source has no subtitle stream
  krNoContainer,   // the container takes no subtitles at all
  krBitmapOnly     // the container takes text subtitles only and the source has only pictures
};

struct TSubtitleKeepPlan {
  std::vector<TKeptSubtitle> Tracks;
  bool Attachments = false;  // the source's attachments (fonts of ASS subtitles) go along
  TKeepRefusal Refusal = krNone;
};

// The subtitle streams of ASource that AMuxer can hold, each copied when the container takes its
// codec and else converted to the first text codec it takes (its own default first, then
// mov_text, webvtt, ass, subrip); picture subtitles are only copied.
TSubtitleKeepPlan PlanSubtitleKeep(const TSourceInfo& ASource, const std::string& AMuxer);

// "#1 (eng) aac, 2 channels, "Commentary"": a track as lists and messages show it.
std::string TrackCaption(const TSourceTrack& ATrack);
// Every audio and subtitle stream of the source, one per line ("  audio #1 (eng) aac ...").
std::string TrackListText(const TSourceInfo& ASource);

// What is wrong with AChoices for the model's source and output container; empty when they can be
// applied. AMuxer is the output container (OutputMuxerName).
std::string StreamChoiceProblem(const TOptionModel& AModel, const TStreamChoices& AChoices,
                                const std::string& AMuxer);

// Applies the choices made for an earlier file to the model's new source, each part only where
// this source allows it (the same stream numbers exist); a part that cannot go back to
// "Automatic" / "None" and the returned line says so (empty when everything was taken).
std::string AdoptStreamChoices(TOptionModel& AModel, const TStreamChoices& AChoices,
                               const std::string& AMuxer);

// The audio streams the output will get: the chosen one, every one, or (Automatic) the one the
// engine picks by its own rule (most channels, the first of equals). Empty without audio.
std::vector<TSourceTrack> MappedAudioTracks(const TOptionModel& AModel);

// The "-map" and subtitle codec options of the choices (each with its leading blank), empty while
// both are at their defaults and no video map is asked for, so that existing option strings stay
// as they were. AVideoMap: what the video comes from ("0:v:1?", a graph's "[out]"), empty for an
// output without video.
std::string StreamMapOptions(const TOptionModel& AModel, const std::string& AVideoMap,
                             const std::string& AMuxer);

// The filter items that burn the chosen text subtitle track into the picture, empty unless the
// choice is "Burn in" of a text track. AShift (microseconds) is where the output's time 0 lies on
// the source's time line (the input seek plus the file's start time): the subtitle filter reads
// the cues with the source's times, so the pictures are shifted around it.
std::string BurnSubtitleFilter(const TOptionModel& AModel, int64_t AShift);
// The chosen burn track when it is a picture (bitmap) track; null otherwise.
const TSourceTrack* BurnBitmapTrack(const TOptionModel& AModel);
