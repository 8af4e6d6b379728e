// The 32 output formats as the builder makes them: each format's file suffix, the encoders it
// forces (or the container's defaults it leaves to the muxer), what the norm changes, and whether
// the installed libraries can encode it. Everything is read from the builder's own strings at run
// time, so the table follows the builder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "options/OptionModel.h"

namespace cli {

// What the libraries offer; an unassigned member asks the libraries themselves.
struct TEncoderLookup {
  // An encoder of that name exists (avcodec_find_encoder_by_name).
  std::function<bool(const std::string& AName)> HasEncoder;
};

// One stream kind of a format's output.
struct TFormatStream {
  bool Present = false;  // the output gets a stream of this kind
  bool Forced = false;   // the format's options (or its target preset) name the encoder
  std::string Encoder;   // the encoder's name; the codec's name when the libraries have no encoder
  bool NoEncoder = false;  // Encoder names a codec the libraries cannot encode
};

struct TFormatRow {
  int Index = 0;        // in grpFormats
  std::string Caption;  // "VCD", "iPod"
  std::string Suffix;   // what ends the output name ("_(new)" + Suffix); "NORM" where the norm goes
  std::string Extension;  // the file name extension of the suffix, lower case (".mpg")
  std::string Muxer;      // the container's short name
  TFormatStream Video;
  TFormatStream Audio;
  std::string NormRule;              // what --norm changes; empty when nothing
  std::vector<std::string> Missing;  // what the libraries lack, e.g. "encoder libvpx"
};

// Suffix and extension of every format, in grpFormats order (the builder alone).
std::vector<TFormatRow> FormatSuffixes(const TOptionModel& AProfile);

// The whole table: suffixes, encoders, norm rule and what is missing.
std::vector<TFormatRow> DescribeFormats(const TOptionModel& AProfile,
                                        const TEncoderLookup& ALookup = {});

// The table as `plumeria-cli formats` prints it.
std::string FormatTableText(const std::vector<TFormatRow>& ARows);

}  // namespace cli
