// What the codec library's encoders accept, asked of the encoders themselves: the builder uses it
// to keep the dialog's values inside an encoder's fixed limits.
#pragma once

#include <cstdint>
#include <string>

// The encoder the engine takes for the default audio codec of the output container (named by
// AFormatName, e.g. "webm", or else guessed from AFileName's extension); empty when the container
// has no default audio codec or the library has no encoder for it.
std::string DefaultAudioEncoder(const std::string& AFormatName, const std::string& AFileName);

// True when the library has an encoder for AMR-NB (the 3GP container's default audio codec).
bool HasAMRNBEncoder();

// The sample rate and channel count the encoder gets for a wanted rate and count: the wanted
// value when the encoder lists it (or lists nothing), else the closest it lists, as the filter
// graph's format negotiation picks it.
int EncoderSampleRate(const std::string& AEncoder, int ASampleRate);
int EncoderChannels(const std::string& AEncoder, int AChannels);

// The highest audio bit rate (bits per second) that AEncoder opens with for AChannels channels
// at ASampleRate Hz; 0 when it accepts every rate tried, or when nothing could be found out (no
// such encoder, or it opens at no rate). Asked of the encoder once per encoder, channel count
// and rate in a process, then remembered. Safe to call from several threads.
int64_t HighestAudioBitRate(const std::string& AEncoder, int AChannels, int ASampleRate);

// The encoder the engine takes for the default video codec of the output container (named by
// AFormatName, else guessed from AFileName's extension); empty when it has none.
std::string DefaultVideoEncoder(const std::string& AFormatName, const std::string& AFileName);

// A video encoder's constant-quality scale: the option that sets it, its range, the value used
// when the user gives none, and its direction (Theora's 10 is its best, the others' lowest
// value is theirs). An empty Option: the encoder has no quality the builder offers.
struct TVideoQualityScale {
  std::string Option;  // "-crf" or "-q:v"
  int Min = 0;
  int Max = 0;
  int Default = 0;
  bool HigherIsBetter = false;
};
TVideoQualityScale VideoQualityScale(const std::string& AEncoder);
