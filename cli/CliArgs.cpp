#include "CliArgs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <string_view>

namespace cli {

namespace {

std::string Lower(std::string_view AText) {
  std::string Result(AText);
  std::transform(Result.begin(), Result.end(), Result.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Result;
}

std::string Join(const std::vector<std::string>& AItems, const char* ASeparator) {
  std::string Result;
  for (const std::string& Item : AItems) {
    if (!Result.empty()) Result += ASeparator;
    Result += Item;
  }
  return Result;
}

// The values a choice accepts, as the help and the error messages show them: the captions in
// lower case, for the frame sizes only the size before the blank.
template <size_t N>
std::vector<std::string> ChoiceValues(const std::array<std::string_view, N>& AItems,
                                      bool ABeforeBlank) {
  std::vector<std::string> Values;
  for (std::string_view Item : AItems) {
    if (ABeforeBlank) Item = Item.substr(0, Item.find(' '));
    Values.push_back(Lower(Item));
  }
  return Values;
}

using TArgs = std::vector<std::string>;

// Walks the arguments; a value is always the next argument, taken verbatim.
class TArgReader {
 public:
  explicit TArgReader(const TArgs& AArgs) : FArgs(AArgs) {}
  bool AtEnd() const { return FPos >= FArgs.size(); }
  const std::string& Next() { return FArgs[FPos++]; }
  const std::string& Value(const std::string& AOption) {
    if (AtEnd()) throw EUsageError(AOption + " needs a value");
    return Next();
  }

 private:
  const TArgs& FArgs;
  size_t FPos = 0;
};

// Numeric box values pass the dialog's key filter: digits only. Nine digits at most keep the
// value inside the integer range the builder and the parser read it with.
std::string NumberValue(const std::string& AOption, const std::string& AValue) {
  if (AValue.empty() || !TOptionModel::IsNumText(AValue) || AValue.size() > 9)
    throw EUsageError(AOption + " takes a whole number of digits 0-9 (at most 9 digits), not '" +
                      AValue + "'");
  return AValue;
}

int SliderValue(const std::string& AOption, const std::string& AValue) {
  int Value = 0;
  const char* First = AValue.data();
  const char* Last = First + AValue.size();
  auto [End, Ec] = std::from_chars(First, Last, Value);
  if (AValue.empty() || Ec != std::errc() || End != Last || Value < TOptionModel::SliderMin ||
      Value > TOptionModel::SliderMax)
    throw EUsageError(AOption + " takes a slider position from " +
                      std::to_string(TOptionModel::SliderMin) + " to " +
                      std::to_string(TOptionModel::SliderMax) + ", not '" + AValue + "'");
  return Value;
}

// Seconds with an optional fraction ("12", "12.5"), to microseconds without rounding errors.
int64_t SecondsValue(const std::string& AOption, const std::string& AValue) {
  const size_t Dot = AValue.find('.');
  const std::string Whole = AValue.substr(0, Dot);
  const std::string Fraction = Dot == std::string::npos ? "" : AValue.substr(Dot + 1);
  const bool Valid = !Whole.empty() && Whole.size() <= 9 && TOptionModel::IsNumText(Whole) &&
                     TOptionModel::IsNumText(Fraction) && Fraction.size() <= 6 &&
                     (Dot == std::string::npos || !Fraction.empty());
  if (!Valid)
    throw EUsageError(AOption +
                      " takes seconds as digits with an optional fraction (12 or 12.5), not '" +
                      AValue + "'");
  int64_t Micro = std::stoll(Whole) * 1000000;
  if (!Fraction.empty()) Micro += std::stoll(Fraction + std::string(6 - Fraction.size(), '0'));
  return Micro;
}

// T,B,L,R of the crop and pad boxes.
void MarginValues(const std::string& AOption, const std::string& AValue,
                  std::array<std::string*, 4> ABoxes) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = AValue.find(',', Start);
    Parts.push_back(AValue.substr(Start, Comma - Start));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  if (Parts.size() != 4)
    throw EUsageError(AOption + " takes four margins TOP,BOTTOM,LEFT,RIGHT in pixels, not '" +
                      AValue + "'");
  for (size_t i = 0; i < 4; ++i) *ABoxes[i] = NumberValue(AOption, Parts[i]);
}

template <size_t N>
int ChoiceValue(const std::string& AOption, const std::string& AValue,
                const std::array<std::string_view, N>& AItems, bool ABeforeBlank = false) {
  // The whole caption is accepted too ("640x480 - vga").
  int Index = FindItemIndex(AItems, AValue);
  if (Index < 0 && ABeforeBlank) Index = FindItemIndex(AItems, AValue, true);
  if (Index < 0)
    throw EUsageError("invalid value '" + AValue + "' for " + AOption +
                      "; allowed: " + Join(ChoiceValues(AItems, ABeforeBlank), ", "));
  return Index;
}

int TasksValue(const std::string& AValue) {
  int Value = 0;
  const char* First = AValue.data();
  const char* Last = First + AValue.size();
  auto [End, Ec] = std::from_chars(First, Last, Value);
  if (AValue.empty() || !TOptionModel::IsNumText(AValue) || Ec != std::errc() || End != Last ||
      Value < 1 || Value > kMaxTasks)
    throw EUsageError("--tasks takes a number from 1 to " + std::to_string(kMaxTasks) + ", not '" +
                      AValue + "'");
  return Value;
}

const char* const kLevelNames[] = {"quiet", "panic",   "fatal", "error", "warning",
                                   "info",  "verbose", "debug", "trace"};

TLogLevel LogLevelValue(const std::string& AValue) {
  const std::string Wanted = Lower(AValue);
  for (int i = llQuiet; i <= llTrace; ++i)
    if (Wanted == kLevelNames[i]) return static_cast<TLogLevel>(i);
  throw EUsageError("invalid value '" + AValue + "' for --log-level; allowed: " + LogLevelNames());
}

// Options that convert and run share; true when AOption was one of them.
bool CommonOption(const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
  if (AOption == "--tasks") {
    AResult.Tasks = TasksValue(AReader.Value(AOption));
    return true;
  }
  if (AOption == "--log-level") {
    AResult.LogLevel = LogLevelValue(AReader.Value(AOption));
    return true;
  }
  return false;
}

// The profile options: each fills the dialog's controls the way a user would.
using TProfileHandler =
    std::function<void(const std::string& AOption, TArgReader& AReader, TCliArgs& AResult)>;

template <size_t N>
TProfileHandler Choice(const std::array<std::string_view, N>& AItems, int TOptionModel::*AField,
                       bool ABeforeBlank = false) {
  return [&AItems, AField, ABeforeBlank](const std::string& AOption, TArgReader& AReader,
                                         TCliArgs& AResult) {
    AResult.Profile.*AField = ChoiceValue(AOption, AReader.Value(AOption), AItems, ABeforeBlank);
  };
}

// A numeric box, and the check box it belongs to (none for the bit rates).
TProfileHandler Number(std::string TOptionModel::*ABox, bool TOptionModel::*ACheck) {
  return [ABox, ACheck](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
    AResult.Profile.*ABox = NumberValue(AOption, AReader.Value(AOption));
    if (ACheck) AResult.Profile.*ACheck = true;
  };
}

TProfileHandler Slider(int TOptionModel::*ASlider, bool TOptionModel::*ACheck) {
  return [ASlider, ACheck](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
    AResult.Profile.*ASlider = SliderValue(AOption, AReader.Value(AOption));
    AResult.Profile.*ACheck = true;
  };
}

TProfileHandler Flag(bool TOptionModel::*ACheck) {
  return [ACheck](const std::string&, TArgReader&, TCliArgs& AResult) {
    AResult.Profile.*ACheck = true;
  };
}

struct TProfileOption {
  const char* Name;
  const char* Help;
  TProfileHandler Handler;
};

const std::vector<TProfileOption>& ProfileOptions() {
  using M = TOptionModel;
  static const std::vector<TProfileOption> Options = {
      {"--format", "FORMAT", Choice(FormatItems, &M::grpFormats)},
      {"--norm", "NORM", Choice(NormItems, &M::grpNorm)},
      {"--channels", "CHANNELS", Choice(AudioChannelItems, &M::grpAudioChannels)},
      {"--sample-rate", "RATE", Choice(AudioSampleRateItems, &M::grpAudioSampleRate)},
      {"--volume", "N", Number(&M::edtAudioVolume, &M::chkAudioVolume)},
      {"--frame-size", "SIZE", Choice(FrameSizeItems, &M::cboFrameSize, true)},
      {"--frame-rate", "FPS", Choice(FrameRateItems, &M::grpFrameRate)},
      {"--aspect", "RATIO", Choice(AspectRatioItems, &M::grpAspectRatio)},
      {"--video-bitrate", "KBPS", Number(&M::edtVideoBitRate, nullptr)},
      {"--audio-bitrate", "KBPS", Number(&M::edtAudioBitRate, nullptr)},
      {"--crop", "T,B,L,R",
       [](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
         M& P = AResult.Profile;
         MarginValues(AOption, AReader.Value(AOption),
                      {&P.edtCropTop, &P.edtCropBottom, &P.edtCropLeft, &P.edtCropRight});
         P.chkCrop = true;
       }},
      {"--pad", "T,B,L,R",
       [](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
         M& P = AResult.Profile;
         MarginValues(AOption, AReader.Value(AOption),
                      {&P.edtPadTop, &P.edtPadBottom, &P.edtPadLeft, &P.edtPadRight});
         P.chkPad = true;
       }},
      {"--audio-codec", "CODEC", Choice(AudioCodecItems, &M::grpAudioCodec)},
      {"--video-codec", "CODEC", Choice(VideoCodecItems, &M::grpVideoCodec)},
      {"--vflip", nullptr, Flag(&M::chkVertFlip)},
      {"--hflip", nullptr, Flag(&M::chkHoriFlip)},
      {"--negate", nullptr, Flag(&M::chkNegate)},
      {"--deinterlace", nullptr, Flag(&M::chkDeinterlace)},
      {"--rotate", "DEG", Number(&M::edtRotate, &M::chkRotate)},
      {"--brightness", "N", Slider(&M::trbBrightness, &M::chkBrightness)},
      {"--saturation", "N", Slider(&M::trbSaturation, &M::chkSaturation)},
      {"--hue", "N", Slider(&M::trbHue, &M::chkHue)},
      {"--watermark", "FILE",
       [](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
         // Like the dialog's chooser: an existing file, path first, then the check box.
         const std::string& File = AReader.Value(AOption);
         std::error_code Ec;
         if (File.empty() || !std::filesystem::is_regular_file(File, Ec))
           throw EUsageError(AOption + " takes an existing image file, not '" + File + "'");
         AResult.Profile.edtWaterMark = File;
         AResult.Profile.chkWaterMarkClick(true);
       }},
      {"--overwrite", nullptr, Flag(&M::chkOverwrite)},
      {"--output-dir", "DIR",
       [](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
         // Like the folder picker: an existing folder, refused on a CD-ROM.
         const std::string& Dir = AReader.Value(AOption);
         std::error_code Ec;
         if (Dir.empty() || !std::filesystem::is_directory(Dir, Ec))
           throw EUsageError(AOption + " takes an existing folder, not '" + Dir + "'");
         if (!AResult.Profile.SetOutPathFolder(Dir))
           throw EUsageError(AOption + ": " + AResult.Profile.Texts().CDROM2);
       }},
      {"--clip", "START END",
       [](const std::string& AOption, TArgReader& AReader, TCliArgs& AResult) {
         const int64_t Start = SecondsValue(AOption, AReader.Value(AOption));
         if (AReader.AtEnd()) throw EUsageError(AOption + " needs two values, START and END");
         const int64_t End = SecondsValue(AOption, AReader.Next());
         if (End <= Start) throw EUsageError(AOption + " needs END later than START");
         AResult.HasClip = true;
         AResult.ClipStart = Start;
         AResult.ClipEnd = End;
       }},
  };
  return Options;
}

const TProfileOption* FindProfileOption(const std::string& AName) {
  for (const TProfileOption& Option : ProfileOptions())
    if (AName == Option.Name) return &Option;
  return nullptr;
}

[[noreturn]] void UnknownOption(const std::string& AOption, const char* ACommand) {
  throw EUsageError(std::string("unknown option '") + AOption + "' for " + ACommand +
                    " (see plumeria-cli --help)");
}

void ParseProbe(TArgReader& AReader, TCliArgs& AResult) {
  bool OptionsEnded = false;
  while (!AReader.AtEnd()) {
    const std::string& Arg = AReader.Next();
    if (!OptionsEnded && Arg == "--") {
      OptionsEnded = true;
    } else if (!OptionsEnded && Arg.size() > 1 && Arg[0] == '-') {
      UnknownOption(Arg, "probe");
    } else {
      AResult.Files.push_back(Arg);
    }
  }
  if (AResult.Files.size() != 1) throw EUsageError("probe takes exactly one FILE");
}

void ParseConvert(TArgReader& AReader, TCliArgs& AResult) {
  bool OptionsEnded = false;
  while (!AReader.AtEnd()) {
    const std::string& Arg = AReader.Next();
    if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
      AResult.Files.push_back(Arg);
    } else if (Arg == "--") {
      OptionsEnded = true;
    } else if (Arg == "--dry-run") {
      AResult.DryRun = true;
    } else if (CommonOption(Arg, AReader, AResult)) {
    } else if (const TProfileOption* Option = FindProfileOption(Arg)) {
      Option->Handler(Arg, AReader, AResult);
    } else {
      UnknownOption(Arg, "convert");
    }
  }
  if (AResult.Files.empty()) throw EUsageError("convert needs at least one FILE");
}

void ParseRun(TArgReader& AReader, TCliArgs& AResult) {
  bool HasOutput = false;
  while (!AReader.AtEnd()) {
    const std::string& Arg = AReader.Next();
    if (Arg == "--in" || Arg == "--out") {
      TRawFile File;
      File.Options = AReader.Value(Arg);
      if (AReader.AtEnd()) throw EUsageError(Arg + " needs two values, OPTIONS and FILE");
      File.FileName = AReader.Next();
      if (Arg == "--in") {
        AResult.Inputs.push_back(File);
      } else {
        if (HasOutput) throw EUsageError("run takes one --out");
        AResult.Output = File;
        HasOutput = true;
      }
    } else if (Arg == "--join") {
      AResult.Join = true;
    } else if (Arg == "--overwrite") {
      AResult.Overwrite = true;
    } else if (CommonOption(Arg, AReader, AResult)) {
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      UnknownOption(Arg, "run");
    } else {
      throw EUsageError("run takes its files through --in and --out, not '" + Arg + "'");
    }
  }
  if (AResult.Inputs.empty()) throw EUsageError("run needs at least one --in OPTIONS FILE");
  if (!HasOutput) throw EUsageError("run needs --out OPTIONS FILE");
}

}  // namespace

std::string LogLevelNames() {
  return Join(std::vector<std::string>(std::begin(kLevelNames), std::end(kLevelNames)), ", ");
}

TCliArgs ParseCommandLine(const std::vector<std::string>& AArgs) {
  TCliArgs Result;
  if (AArgs.empty()) throw EUsageError("a command is needed: probe, convert or run");
  const std::string& Command = AArgs[0];
  const TArgs Rest(AArgs.begin() + 1, AArgs.end());
  TArgReader Reader(Rest);
  if (Command == "help" || Command == "--help" || Command == "-h") {
    Result.Command = TCliCommand::Help;
  } else if (Command == "probe") {
    Result.Command = TCliCommand::Probe;
    ParseProbe(Reader, Result);
  } else if (Command == "convert") {
    Result.Command = TCliCommand::Convert;
    ParseConvert(Reader, Result);
  } else if (Command == "run") {
    Result.Command = TCliCommand::Run;
    ParseRun(Reader, Result);
  } else {
    throw EUsageError("unknown command '" + Command + "'; allowed: probe, convert, run, help");
  }
  return Result;
}

std::string UsageText() {
  std::string Text =
      "Usage:\n"
      "  plumeria-cli probe FILE\n"
      "  plumeria-cli convert [PROFILE OPTIONS] [--tasks N] [--log-level LEVEL] [--dry-run] "
      "FILE...\n"
      "  plumeria-cli run [--in OPTIONS FILE]... --out OPTIONS FILE [--join] [--overwrite]\n"
      "                   [--tasks N] [--log-level LEVEL]\n"
      "  plumeria-cli help\n"
      "\n"
      "Profile options of convert (values are matched ignoring case; defaults as in the options\n"
      "dialog):\n";
  auto Line = [&Text](const std::string& ALeft, const std::string& ARight) {
    std::string Left = "  " + ALeft;
    if (Left.size() < 28)
      Left.resize(28, ' ');
    else
      Left += "\n" + std::string(28, ' ');
    // Long value lists wrap after a "|" so that no line passes 100 columns.
    std::string Right = ARight;
    while (Right.size() > 72) {
      size_t Cut = Right.rfind('|', 72);
      if (Cut == std::string::npos) break;
      Left += Right.substr(0, Cut + 1) + "\n" + std::string(28, ' ');
      Right.erase(0, Cut + 1);
    }
    Text += Left + Right + "\n";
  };
  auto Values = [](auto& AItems, bool ABeforeBlank = false) {
    return Join(ChoiceValues(AItems, ABeforeBlank), "|");
  };
  Line("--format FORMAT", Values(FormatItems) + " (default avi)");
  Line("--norm NORM", Values(NormItems));
  Line("--channels CHANNELS", Values(AudioChannelItems));
  Line("--sample-rate RATE", Values(AudioSampleRateItems));
  Line("--volume N", "checks \"Adjust Volume\"; 256 is normal");
  Line("--frame-size SIZE", Values(FrameSizeItems, true));
  Line("--frame-rate FPS", Values(FrameRateItems) + " (default 30)");
  Line("--aspect RATIO", Values(AspectRatioItems));
  Line("--video-bitrate KBPS", "default 1500");
  Line("--audio-bitrate KBPS", "default 320");
  Line("--crop T,B,L,R", "crop margins in pixels");
  Line("--pad T,B,L,R", "pad margins in pixels");
  Line("--audio-codec CODEC", Values(AudioCodecItems));
  Line("--video-codec CODEC", Values(VideoCodecItems));
  Line("--vflip, --hflip", "flip the picture vertically, horizontally");
  Line("--negate, --deinterlace", "negate the picture, deinterlace it");
  Line("--rotate DEG", "rotate by whole degrees");
  Line("--brightness N", "slider position -100..100 (0 normal)");
  Line("--saturation N", "slider position -100..100 (10 normal)");
  Line("--hue N", "slider position -100..100 (0 normal)");
  Line("--watermark FILE", "overlay an image at the top right");
  Line("--overwrite", "write over an existing output instead of numbering it");
  Line("--output-dir DIR", "output folder (default: beside the source)");
  Line("--clip START END", "convert only this piece, in seconds");
  Text += "\nCommon options:\n";
  Line("--tasks N", "files converted at once, 1 to 10 (default 1)");
  Line("--log-level LEVEL",
       Join(std::vector<std::string>(std::begin(kLevelNames), std::end(kLevelNames)), "|"));
  Line("", "the libraries' log shown on standard error (default warning)");
  Line("--dry-run", "(convert) print each file's output name and option strings");
  Text +=
      "\n"
      "run: each --in adds an input with its option string, --out sets the output; OPTIONS is\n"
      "always the next argument, taken as it is. --join appends the inputs into the output.\n"
      "An existing output file is refused unless --overwrite is given or the output options\n"
      "hold -y; -n always refuses it.\n"
      "\n"
      "Exit status: 0 every task finished, 1 a task failed or could not be added, 2 wrong use,\n"
      "130 stopped by Ctrl-C.\n";
  return Text;
}

}  // namespace cli
