// Turns the option model and the source facts into the task records: the input and output option
// strings and the output file name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "EncoderLimits.h"
#include "OptionModel.h"
#include "encoder/TaskRecords.h"

// What the builder asks of the machine; an unassigned member uses the real service.
struct TBuilderEnvironment {
  std::function<unsigned()> ProcessorCount;                  // std::thread::hardware_concurrency
  std::function<std::string()> AACEncoder;                   // ChooseAACEncoder
  std::function<bool(const std::string& APath)> FileExists;  // std::filesystem::exists
  std::function<bool()> HasAMRNBEncoder;                     // HasAMRNBEncoder (EncoderLimits.h)
  // Highest audio bit rate an encoder opens with (b/s, 0 no limit): HighestAudioBitRate.
  std::function<int64_t(const std::string& AEncoder, int AChannels, int ASampleRate)>
      HighestAudioBitRate;
  std::function<void(const std::string& AText)> Warning;  // the process logger at llWarning
  // A sample rate or channel count brought to what the encoder takes: the process logger at llInfo.
  std::function<void(const std::string& AText)> Info;
};

// First AAC encoder the codec library knows of "libfdk_aac", "libaacplus", "libfaac",
// "libvo_aacenc"; "aac" when none. AKnows answers whether an encoder of that name exists
// (unset: the codec library is asked).
std::string ChooseAACEncoder(const std::function<bool(const char* AName)>& AKnows = {});

// The clip marks are written in milliseconds, the precision of the time text the user saw:
// microseconds floored to whole milliseconds (toward minus infinity), and milliseconds as
// seconds with up to three decimals, a point whatever the locale ("6.191", "5", "0.3").
int64_t ClipMilliseconds(int64_t AMicroseconds);
std::string ClipSecondsText(int64_t AMilliseconds);

// The video filter chain (the text between the quotes of -vf), empty when no filter applies.
std::string BuildFilterChain(const TOptionModel& AModel);

// Short name of the muxer the output will be written with ("matroska", "mp4", "webm").
std::string OutputMuxerName(const TOptionModel& AModel);

// The output gets the source's video: the source has some, and the format writes pictures.
bool OutputTakesVideo(const TOptionModel& AModel);

TInputOptions BuildInputOptions(const TOptionModel& AModel);
TOutputOptions BuildOutputOptions(const TOptionModel& AModel, const TBuilderEnvironment& AEnv = {});
// The output name alone (the same as BuildOutputOptions(...).FileName).
std::string BuildOutputFileName(const TOptionModel& AModel, const TBuilderEnvironment& AEnv = {});

// The video encoder the engine will run for the model's choices (the named one or the
// container's default); empty for the audio-only formats.
std::string VideoEncoderFor(const TOptionModel& AModel);
// The quality scale offered for the model's choices; empty Option for none (VCD, DVD, RM10,
// RM20, GIF and the audio-only formats).
TVideoQualityScale VideoQualityScaleFor(const TOptionModel& AModel);
// The quality written in place of "-b:v" (the box's number, or the scale's default when the box
// holds none, kept inside the scale); nothing while the bit rate applies.
std::optional<int> VideoQualityValue(const TOptionModel& AModel);
