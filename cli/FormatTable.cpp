/*
 * Builds, for each output format of the profile, a sample option model over one fixed source, runs
 * the builder on it and reads the resulting option strings and output file name back.
 * FormatSuffixes gives each format's suffix after the sample base name. DescribeFormats then
 * passes every row to Describe, which adds the muxer, the video and audio encoders, what the
 * libraries lack and what the norm changes. FormatTableText lays the rows out as aligned columns
 * with a legend. Each Build starts from a fresh copy of the profile, so builds can run in any
 * order and repeat.
 */
#include "FormatTable.h"

#include <algorithm>
#include <cctype>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "options/OptionBuilder.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/TargetPresets.h"
#include "runtime/RuntimeUtils.h"

namespace cli {

namespace {

// A source with a video and an audio stream; only the output's shape matters here.
const char* const kSampleSource = "/in/source.mkv";
const char* const kSampleBase = "/in/source_(new)";

// A copy of the profile with the format and norm indexes set and the same source every time:
// 640x480 video as stream 0, audio as stream 1, duration 10000000. Only the format and norm then
// change what the builder makes.
TOptionModel SampleModel(const TOptionModel& AProfile, int AFormat, int ANorm) {
  TOptionModel Model = AProfile;
  Model.grpFormats = AFormat;
  Model.grpNorm = ANorm;
  TSourceInfo Source;
  Source.FileName = kSampleSource;
  Source.FormatName = "matroska";
  Source.Duration = 10000000;
  Source.StartTime = 0;
  Source.FirstVideoStreamIndex = 0;
  Source.FirstAudioStreamIndex = 1;
  Source.VideoWidth = 640;
  Source.VideoHeight = 480;
  Model.SetSource(Source);
  return Model;
}

struct TBuilt {
  std::string Suffix;
  std::vector<std::string> InputTokens;
  std::vector<std::string> OutputTokens;
  std::string FileName;
};

TBuilt Build(const TOptionModel& AProfile, int AFormat, int ANorm) {
  const TOptionModel Model = SampleModel(AProfile, AFormat, ANorm);
  TBuilderEnvironment Env;
  // Every name counts as free, so the built name never depends on which files happen to exist on
  // the disk.
  Env.FileExists = [](const std::string&) { return false; };
  const TOutputOptions Output = BuildOutputOptions(Model, Env);
  TBuilt Result;
  Result.FileName = Output.FileName;
  const std::string Base = kSampleBase;
  // The suffix is what follows the sample base: "/in/source_(new).mpg" gives ".mpg". A name that
  // does not start with the base is kept whole.
  Result.Suffix =
      Output.FileName.rfind(Base, 0) == 0 ? Output.FileName.substr(Base.size()) : Output.FileName;
  // The input tokens are kept as well, because a disabling option such as -vn may stand among the
  // input options.
  Result.InputTokens = SplitOptionString(BuildInputOptions(Model).Options);
  Result.OutputTokens = SplitOptionString(Output.Options);
  return Result;
}

// The value of the last occurrence of one of ANames, empty when none.
std::string LastValue(const std::vector<std::string>& ATokens,
                      std::initializer_list<const char*> ANames) {
  // Every pair is scanned and a later match overwrites an earlier one, so the last occurrence
  // wins. A name standing as the final token has no value and is skipped. For "-c:v a -c:v b" the
  // result is "b".
  std::string Value;
  for (size_t i = 0; i + 1 < ATokens.size(); ++i)
    for (const char* Name : ANames)
      if (ATokens[i] == Name) Value = ATokens[i + 1];
  return Value;
}

bool HasToken(const std::vector<std::string>& ATokens, const char* AName) {
  return std::find(ATokens.begin(), ATokens.end(), AName) != ATokens.end();
}

// ".MP4" gives ".mp4"; a suffix with no dot gives an empty extension.
std::string Extension(const std::string& ASuffix) {
  const size_t Dot = ASuffix.rfind('.');
  return Dot == std::string::npos ? std::string() : LowerCase(ASuffix.substr(Dot));
}

// The target preset's name without its norm prefix ("pal-vcd" -> "vcd").
std::string TargetName(const std::string& ATarget) {
  for (const char* Prefix : {"pal-", "ntsc-", "film-"})
    if (ATarget.rfind(Prefix, 0) == 0) return ATarget.substr(std::string(Prefix).size());
  return ATarget;
}

// The encoder the engine takes for a stream kind when no encoder is named: the muxer's default
// codec for the file name, and the libraries' encoder of it.
TFormatStream DefaultStream(const AVOutputFormat* AMuxer, const std::string& AFileName,
                            AVMediaType AType) {
  TFormatStream Stream;
  // With no muxer, or no default codec for this kind, the stream stays absent (Present false).
  if (!AMuxer) return Stream;
  const AVCodecID Id = av_guess_codec(AMuxer, nullptr, AFileName.c_str(), nullptr, AType);
  if (Id == AV_CODEC_ID_NONE) return Stream;
  Stream.Present = true;
  // When the codec has no encoder, the codec's own name is kept and NoEncoder is set, so Describe
  // reports "encoder for NAME".
  if (const AVCodec* Encoder = avcodec_find_encoder(Id)) {
    Stream.Encoder = Encoder->name;
  } else {
    Stream.Encoder = avcodec_get_name(Id);
    Stream.NoEncoder = true;
  }
  return Stream;
}

void Describe(TFormatRow& ARow, const TOptionModel& AProfile, const TEncoderLookup& ALookup) {
  // This first build uses the profile's own norm.
  const TBuilt Built = Build(AProfile, ARow.Index, AProfile.grpNorm);
  const auto& Out = Built.OutputTokens;
  const std::string Target = LastValue(Out, {"-target"});
  TTargetPreset Preset;
  const bool HasPreset = !Target.empty() && FindTargetPreset(TargetName(Target), Preset);
  std::string MuxerName = LastValue(Out, {"-f"});
  // A known target preset's container overrides any -f in the strings.
  if (HasPreset) MuxerName = Preset.Format;
  // With no muxer name, the container is guessed from the built file name's extension.
  const AVOutputFormat* Muxer = MuxerName.empty()
                                    ? av_guess_format(nullptr, Built.FileName.c_str(), nullptr)
                                    : av_guess_format(MuxerName.c_str(), nullptr, nullptr);
  if (Muxer)
    ARow.Muxer = Muxer->name;
  else
    ARow.Missing.push_back("muxer " + (MuxerName.empty() ? ARow.Extension : MuxerName));

  auto StreamOf = [&](AVMediaType AType, std::initializer_list<const char*> ACodecOptions,
                      const char* ADisable, const std::string& APresetCodec) {
    // A disabling option in either token list makes the stream absent; no default or preset codec
    // is then looked at.
    const bool Disabled = HasToken(Built.InputTokens, ADisable) || HasToken(Out, ADisable);
    if (Disabled) return TFormatStream{};
    TFormatStream Stream = DefaultStream(Muxer, Built.FileName, AType);
    // An encoder option of the strings comes after -target and wins over the preset's.
    std::string Named = LastValue(Out, ACodecOptions);
    // Precedence: an encoder named in the strings, then the preset's codec, then the muxer's
    // default. Either of the first two marks the stream Forced.
    if (Named.empty()) Named = APresetCodec;
    if (!Named.empty()) {
      Stream.Present = true;
      Stream.Encoder = Named;
      Stream.NoEncoder = false;
      Stream.Forced = true;
    }
    return Stream;
  };
  ARow.Video =
      StreamOf(AVMEDIA_TYPE_VIDEO, {"-c:v", "-vcodec", "-codec:v"}, "-vn", Preset.VideoCodec);
  ARow.Audio =
      StreamOf(AVMEDIA_TYPE_AUDIO, {"-c:a", "-acodec", "-codec:a"}, "-an", Preset.AudioCodec);

  // An injected lookup replaces the libraries' list; without one, libavcodec is asked by name.
  auto HasEncoder = [&ALookup](const std::string& AName) {
    if (ALookup.HasEncoder) return ALookup.HasEncoder(AName);
    return avcodec_find_encoder_by_name(AName.c_str()) != nullptr;
  };
  // A codec without an encoder reads "encoder for X". A present stream whose encoder the lookup
  // lacks reads "encoder X". Absent streams add nothing.
  for (const TFormatStream* Stream : {&ARow.Video, &ARow.Audio})
    if (Stream->NoEncoder)
      ARow.Missing.push_back("encoder for " + Stream->Encoder);
    else if (Stream->Present && !HasEncoder(Stream->Encoder))
      ARow.Missing.push_back("encoder " + Stream->Encoder);

  // What the norm changes: the target preset and the suffix.
  std::vector<std::string> Targets;
  std::vector<std::string> Suffixes;
  // Every norm is built in turn so that their targets and suffixes can be compared.
  for (int Norm = 0; Norm < static_cast<int>(NormItems.size()); ++Norm) {
    const TBuilt ByNorm = Build(AProfile, ARow.Index, Norm);
    Targets.push_back(LastValue(ByNorm.OutputTokens, {"-target"}));
    Suffixes.push_back(ByNorm.Suffix);
  }
  // The norm rule is written only when some norm's target or suffix differs from norm 0's.
  const bool Varies = std::any_of(Targets.begin(), Targets.end(),
                                  [&](const std::string& T) { return T != Targets[0]; }) ||
                      std::any_of(Suffixes.begin(), Suffixes.end(),
                                  [&](const std::string& S) { return S != Suffixes[0]; });
  if (Varies) {
    for (size_t Norm = 0; Norm < Targets.size(); ++Norm) {
      if (!ARow.NormRule.empty()) ARow.NormRule += ", ";
      ARow.NormRule += LowerCase(NormItems[Norm]) + ": " +
                       (Targets[Norm].empty() ? "no target" : "-target " + Targets[Norm]);
      // A target with no pal-, ntsc- or film- prefix (TargetName leaves it unchanged, e.g. "vcd")
      // takes the norm from the source's frame rate, so the rule says so.
      if (!Targets[Norm].empty() && TargetName(Targets[Norm]) == Targets[Norm])
        ARow.NormRule += " (norm from the source's frame rate)";
    }
  }
}

}  // namespace

std::vector<TFormatRow> FormatSuffixes(const TOptionModel& AProfile) {
  std::vector<TFormatRow> Rows;
  for (int Index = 0; Index < static_cast<int>(FormatItems.size()); ++Index) {
    TFormatRow Row;
    Row.Index = Index;
    Row.Caption = FormatItems[Index];
    // The suffix with every norm: where they differ, the norm's name stands as NORM.
    const std::string First = Build(AProfile, Index, 0).Suffix;
    Row.Suffix = First;
    for (int Norm = 1; Norm < static_cast<int>(NormItems.size()); ++Norm) {
      if (Build(AProfile, Index, Norm).Suffix == First) continue;
      const std::string Auto = LowerCase(NormItems[0]);
      const size_t At = First.find(Auto);
      if (At != std::string::npos)
        Row.Suffix = First.substr(0, At) + "NORM" + First.substr(At + Auto.size());
      break;
    }
    Row.Extension = Extension(First);
    Rows.push_back(Row);
  }
  return Rows;
}

std::vector<TFormatRow> DescribeFormats(const TOptionModel& AProfile,
                                        const TEncoderLookup& ALookup) {
  // Describe depends on the Index and Extension that FormatSuffixes sets, so the suffixes come
  // first.
  std::vector<TFormatRow> Rows = FormatSuffixes(AProfile);
  for (TFormatRow& Row : Rows) Describe(Row, AProfile, ALookup);
  return Rows;
}

std::string FormatTableText(const std::vector<TFormatRow>& ARows) {
  // An encoder the format forces is shown bare, a container default in brackets, and an absent
  // stream as "-".
  auto Cell = [](const TFormatStream& AStream) {
    if (!AStream.Present) return std::string("-");
    return AStream.Forced ? AStream.Encoder : "[" + AStream.Encoder + "]";
  };
  std::vector<std::vector<std::string>> Table;
  Table.push_back({"FORMAT", "SUFFIX", "VIDEO", "AUDIO", "ENCODE", "NORM"});
  for (const TFormatRow& Row : ARows) {
    std::string Encode = "yes";
    if (!Row.Missing.empty()) {
      // The missing items follow in order, e.g. "no, missing encoder X, muxer Y".
      Encode = "no, missing";
      for (size_t i = 0; i < Row.Missing.size(); ++i) Encode += (i ? ", " : " ") + Row.Missing[i];
    }
    Table.push_back({Row.Caption, Row.Suffix, Cell(Row.Video), Cell(Row.Audio), Encode,
                     Row.NormRule.empty() ? "-" : Row.NormRule});
  }
  // Columns are separated by at least two spaces; no cell but the last holds two in a row.
  std::vector<size_t> Widths(Table[0].size(), 0);
  for (const auto& Line : Table)
    for (size_t i = 0; i < Line.size(); ++i) Widths[i] = std::max(Widths[i], Line[i].size());
  std::string Text;
  for (const auto& Line : Table) {
    std::string Out;
    for (size_t i = 0; i < Line.size(); ++i) {
      Out += Line[i];
      // Every cell but the last is padded to its column's width plus two spaces; the last is left
      // unpadded, so lines carry no trailing blanks.
      if (i + 1 < Line.size()) Out += std::string(Widths[i] - Line[i].size() + 2, ' ');
    }
    Text += Out + "\n";
  }
  Text +=
      "\n"
      "SUFFIX ends the output name after \"_(new)\"; NORM stands for auto, pal or ntsc.\n"
      "VIDEO, AUDIO: the encoder the format forces; [name] is the container's default, used when\n"
      "the format forces none and --video-codec/--audio-codec are auto; - no stream of that kind.\n"
      "ENCODE: whether the installed libraries have every encoder and the container this needs.\n"
      "NORM: the target preset that --norm chooses; formats without one ignore --norm.\n";
  return Text;
}

}  // namespace cli
