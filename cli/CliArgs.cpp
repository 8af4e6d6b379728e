/*
 * Turns the command line of plumeria-cli into a TCliArgs. MakeApp builds a CLI11 application whose
 * commands and options write straight into the TCliArgs it is handed, and the profile options of
 * convert fill the same TOptionModel fields the options dialog fills. ParseCommandLine first
 * rewrites "--name=" and "-o=FILE" arguments and sets aside the files after "--". ParseWithCli11
 * then runs CLI11 and recasts each refusal as an EUsageError in the program's words, and checks
 * after it settle conflicts between options and each command's rules. UsageText, VersionText,
 * CommandAndOptionNames and OptionDocs each build a fresh scratch application to read its help,
 * names and descriptions.
 */
#include "CliArgs.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "FormatTable.h"
#include "runtime/ProgramInfo.h"
#include "runtime/RuntimeUtils.h"

#ifndef PLUMERIA_VERSION
// Printed by VersionText when the build defines no version of its own.
#define PLUMERIA_VERSION "unknown"
#endif

namespace cli {

namespace {

// Both the application's name and the marker that ExtrasMessage and HintCommand use to tell the
// program's own extras apart from a command's.
const char* const kProgram = "plumeria-cli";

// The separator goes only between items: {"a","b"} with ", " gives "a, b", and no items give an
// empty string.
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
  // Values keep the order of AItems, so the help and the error messages list them in table order.
  std::vector<std::string> Values;
  for (std::string_view Item : AItems) {
    // find returns npos for a caption without a blank, and substr(0, npos) then keeps the caption
    // whole.
    if (ABeforeBlank) Item = Item.substr(0, Item.find(' '));
    // "852x480" names two sizes of the list (wvga and hd480): one value is enough.
    std::string Value = LowerCase(Item);
    // A linear search keeps the first occurrence and its position, so a repeated short form
    // appears once.
    if (std::find(Values.begin(), Values.end(), Value) == Values.end())
      Values.push_back(std::move(Value));
  }
  return Values;
}

// A CLI11 validator whose refusal reads in the program's words; the check itself is AInner's.
// CLI11 puts the option's name before the message ("--format: ...").
CLI::Validator Worded(CLI::Validator AInner,
                      std::function<std::string(const std::string& AValue)> AMessage) {
  // AInner gets AValue by reference and may rewrite it, so the returned validator still
  // transforms; that is why the value as typed is copied first, for the message.
  return CLI::Validator(
      [AInner, AMessage](std::string& AValue) {
        const std::string Given = AValue;
        std::string Error;
        try {
          // An empty string from AInner means accepted; a thrown ValidationError counts as a
          // refusal, just like a returned message.
          Error = AInner(AValue);
        } catch (const CLI::ValidationError&) {
          Error = "refused";
        }
        // On refusal the message is built from the value as given, not from whatever AInner left
        // in AValue.
        return Error.empty() ? std::string() : AMessage(Given);
      },
      "");  // no description: the help shows the option's own value name
}

// Numeric box values pass the dialog's key filter: digits only. Nine digits at most keep the
// value inside the integer range the builder and the parser read it with.
bool IsBoxNumber(const std::string& AValue) {
  // Ten digits could pass 2147483647, the top of a 32-bit int, while nine digits top out at
  // 999999999. An empty text is refused before IsNumText sees it.
  return !AValue.empty() && TOptionModel::IsNumText(AValue) && AValue.size() <= 9;
}

const char* const kBoxNumberRule = "a whole number of digits 0-9 (at most 9 digits)";

// A plain check with no rewrite: the accepted text reaches the handler unchanged, leading zeros
// included.
CLI::Validator BoxNumber() {
  return CLI::Validator(
      [](std::string& AValue) {
        return IsBoxNumber(AValue) ? std::string() : "'" + AValue + "' is not " + kBoxNumberRule;
      },
      "");
}

// T,B,L,R of the crop and pad boxes.
std::vector<std::string> MarginParts(const std::string& AValue) {
  // Splits at every comma and keeps empty parts: "1,2,3,4" gives four parts, "1,,3" gives {"1",
  // "", "3"}, a trailing comma gives an empty last part, and an empty value gives one empty part.
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = AValue.find(',', Start);
    // Once no comma is left, Comma is npos and substr takes the rest of the value.
    Parts.push_back(AValue.substr(Start, Comma - Start));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  return Parts;
}

CLI::Validator Margins() {
  return CLI::Validator(
      [](std::string& AValue) {
        const std::vector<std::string> Parts = MarginParts(AValue);
        // The count is checked first, so "1,2,3" is refused for its shape before any part is read.
        if (Parts.size() != 4)
          return "'" + AValue + "' is not four margins TOP,BOTTOM,LEFT,RIGHT in pixels";
        // Each part, empty ones included, must be a box number, and the message names the first
        // part that is not.
        for (const std::string& Part : Parts)
          if (!IsBoxNumber(Part)) return "'" + Part + "' is not " + kBoxNumberRule;
        return std::string();
      },
      "");
}

// A whole number from AMin to AMax, written in decimal. CLI11 2.1 reads integers with base 0
// ("010" as octal 8, "0x10" as hex), so the value is first brought to plain decimal: a leading
// sign only where negatives are allowed, digits, leading zeros dropped ("010" is 10); then
// CLI11's Range checks it.
CLI::Validator DecimalIn(int AMin, int AMax, const std::string& AWhat) {
  // Built once per validator and copied into the lambda, which applies it to the rewritten text.
  const CLI::Validator InRange = CLI::Range(AMin, AMax);
  return CLI::Validator(
      [AMin, AMax, AWhat, InRange](std::string& AValue) {
        const std::string Refused = "'" + AValue + "' is not " + AWhat + " from " +
                                    std::to_string(AMin) + " to " + std::to_string(AMax);
        // A minus counts as a sign only when AMin is negative; otherwise "-5" keeps its minus in
        // Digits and fails the digit test.
        const bool Negative = !AValue.empty() && AValue[0] == '-' && AMin < 0;
        std::string Digits = AValue.substr(Negative ? 1 : 0);
        // A plus sign, blanks, hex or octal prefixes and more than nine digits are all refused
        // here, before any range check.
        if (Digits.empty() || Digits.size() > 9 || !TOptionModel::IsNumText(Digits)) return Refused;
        // Drops leading zeros but keeps the last digit: "007" becomes "7"; "000" has no non-zero,
        // so npos is clipped to size()-1 = 2 and "0" remains.
        Digits.erase(0, std::min(Digits.find_first_not_of('0'), Digits.size() - 1));
        // A negative zero is written "0", so "-000" reaches Range as "0" and never as "-0".
        std::string Decimal = (Negative && Digits != "0" ? "-" : "") + Digits;
        if (!InRange(Decimal).empty()) return Refused;
        // Writing the plain decimal back into AValue means CLI11's later integer conversion reads
        // "010" as 10 and not as octal 8.
        AValue = Decimal;
        return std::string();
      },
      "");
}

// The values a choice accepts: the captions in lower case, for the frame sizes also the size
// before the blank. CLI11's IsMember matches them ignoring case and hands on the lower-case one.
template <size_t N>
CLI::Validator OneOf(const std::array<std::string_view, N>& AItems, bool ABeforeBlank = false) {
  // Accepted holds the full captions in lower case and, for frame sizes, the short forms as well,
  // so both spellings pass IsMember.
  std::vector<std::string> Accepted = ChoiceValues(AItems, false);
  if (ABeforeBlank)
    for (const std::string& Value : ChoiceValues(AItems, true)) Accepted.push_back(Value);
  // With ABeforeBlank the message lists only the short forms, the same list the help shows.
  const std::string Allowed = Join(ChoiceValues(AItems, ABeforeBlank), ", ");
  return Worded(CLI::IsMember(Accepted, CLI::ignore_case), [Allowed](const std::string& AValue) {
    return "invalid value '" + AValue + "'; allowed: " + Allowed;
  });
}

// Maps a value that OneOf accepted to its index in AItems, the number the handlers store in the
// model's choice fields; the second lookup runs only when ABeforeBlank is set and the first one
// found nothing.
template <size_t N>
int ChoiceValue(const std::array<std::string_view, N>& AItems, const std::string& AValue,
                bool ABeforeBlank = false) {
  // The whole caption is accepted too ("640x480 - vga").
  int Index = FindItemIndex(AItems, AValue);
  if (Index < 0 && ABeforeBlank) Index = FindItemIndex(AItems, AValue, true);
  // Throwing here keeps an index of -1 out of the model fields.
  if (Index < 0) throw EUsageError("invalid value '" + AValue + "'");  // OneOf let it through
  return Index;
}

// --log-level casts ChoiceValue's index of a name straight to TLogLevel, so the order of these
// names decides which level each one selects.
const std::array<std::string_view, 9> kLevelNames{"quiet", "panic",   "fatal", "error", "warning",
                                                  "info",  "verbose", "debug", "trace"};

// --progress casts the index to TProgressMode in the same way, so a name's position is its mode.
const std::array<std::string_view, 4> kProgressNames{"auto", "plain", "json", "none"};

// ---- the profile options of convert: each fills the dialog's controls the way a user would ----

using TValues = std::vector<std::string>;
using THandler =
    std::function<void(const std::string& AOption, const TValues& AValues, TCliArgs& AResult)>;

// What an option does with its value, and the CLI11 validator that checks the value first.
struct TAction {
  // The template constructor takes any callable and stores it as a THandler. Without a Check, the
  // handler does its own checking and throws EUsageError, as --audio-track and --clip do.
  template <class F>
  TAction(F AHandler, std::optional<CLI::Validator> ACheck = std::nullopt)
      : Handler(std::move(AHandler)), Check(std::move(ACheck)) {}
  THandler Handler;
  // When set, MakeApp attaches it with transform, so it runs, and may rewrite the value, before
  // Handler is called.
  std::optional<CLI::Validator> Check;
};

// One row of the table MakeApp turns into a convert option; Values chooses the CLI11 call: a flag
// callback for 0, a one-string option for 1, and a pair for anything else.
struct TProfileOption {
  const char* Name;
  const char* TypeName;  // nullptr for a switch
  std::string Help;
  TAction Action;
  int Values = 1;  // 0 for a switch, at most 2
};

// A "|"-joined list for help texts: kLevelNames gives
// "quiet|panic|fatal|error|warning|info|verbose|debug|trace".
template <size_t N>
std::string Allowed(const std::array<std::string_view, N>& AItems, bool ABeforeBlank = false) {
  return Join(ChoiceValues(AItems, ABeforeBlank), "|");
}

// A stream number as probe prints it.
int StreamNumberValue(const std::string& AOption, const std::string& AText) {
  // -1 is only a starting value; every failing path throws before it could be returned.
  int Value = -1;
  const auto Result = std::from_chars(AText.data(), AText.data() + AText.size(), Value);
  // from_chars reads base 10 with an optional minus: "12" passes, "1a" stops short of the end,
  // "99999999999" overflows into an error code, and "-1" parses but fails the sign test.
  if (AText.empty() || Result.ec != std::errc() || Result.ptr != AText.data() + AText.size() ||
      Value < 0)
    throw EUsageError(AOption + ": '" + AText + "' is not a stream number");
  return Value;
}

int AudioTrackValue(const std::string& AOption, const std::string& AText) {
  // The two words are tried before the digit test, so "auto" and "all" never reach
  // StreamNumberValue.
  if (SameText(AText, "auto")) return AudioTrackAuto;
  if (SameText(AText, "all")) return AudioTrackAll;
  // Only a text that starts with a digit is read as a number; "-1" or "x" get the message that
  // names all three choices.
  if (!AText.empty() && std::isdigit(static_cast<unsigned char>(AText[0])))
    return StreamNumberValue(AOption, AText);
  throw EUsageError(AOption + " takes a stream number, all or auto, not '" + AText + "'");
}

void SubtitlesValue(const std::string& AOption, const std::string& AText,
                    TStreamChoices& AChoices) {
  // Reset first because options apply in command-line order: "--subtitles burn:2 --subtitles keep"
  // leaves no burn track behind.
  AChoices.BurnTrack = -1;
  if (SameText(AText, "none")) {
    AChoices.Subtitles = smNone;
  } else if (SameText(AText, "keep")) {
    AChoices.Subtitles = smKeep;
  } else if (AText.size() > 5 && SameText(AText.substr(0, 5), "burn:")) {
    AChoices.Subtitles = smBurn;
    AChoices.BurnTrack = StreamNumberValue(AOption, AText.substr(5));
  } else {
    throw EUsageError(AOption + " takes none, keep or burn:N, not '" + AText + "'");
  }
}

template <size_t N>
TAction Choice(const std::array<std::string_view, N>& AItems, int TOptionModel::*AField,
               bool ABeforeBlank = false) {
  // AItems is captured by reference, so the array passed in must outlive the handler.
  return {[&AItems, AField, ABeforeBlank](const std::string&, const TValues& AValues,
                                          TCliArgs& AResult) {
            // AValues[0] is the text IsMember handed on; ChoiceValue turns it into the index the
            // field stores.
            AResult.Profile.*AField = ChoiceValue(AItems, AValues[0], ABeforeBlank);
          },
          OneOf(AItems, ABeforeBlank)};
}

// A numeric box, and the check box it belongs to (none for the bit rates).
TAction Number(std::string TOptionModel::*ABox, bool TOptionModel::*ACheck) {
  // The box gets the text itself, not a number, just as the dialog's edit box would hold it.
  return {[ABox, ACheck](const std::string&, const TValues& AValues, TCliArgs& AResult) {
            AResult.Profile.*ABox = AValues[0];
            // The bit rates pass nullptr, because they have no check box to tick.
            if (ACheck) AResult.Profile.*ACheck = true;
          },
          BoxNumber()};
}

TAction Slider(int TOptionModel::*ASlider, bool TOptionModel::*ACheck) {
  return {[ASlider, ACheck](const std::string&, const TValues& AValues, TCliArgs& AResult) {
            // stoi gets plain decimal digits here, because DecimalIn ran first and left a value
            // within SliderMin..SliderMax.
            AResult.Profile.*ASlider = std::stoi(AValues[0]);
            AResult.Profile.*ACheck = true;
          },
          DecimalIn(TOptionModel::SliderMin, TOptionModel::SliderMax, "a slider position")};
}

THandler Flag(bool TOptionModel::*ACheck) {
  // A switch carries no value, so AValues is empty when this runs.
  return [ACheck](const std::string&, const TValues&, TCliArgs& AResult) {
    AResult.Profile.*ACheck = true;
  };
}

TAction Margins(std::array<std::string TOptionModel::*, 4> ABoxes, bool TOptionModel::*ACheck) {
  return {[ABoxes, ACheck](const std::string&, const TValues& AValues, TCliArgs& AResult) {
            // The Margins validator has already made sure of exactly four box numbers, so Parts[0]
            // to Parts[3] exist.
            const std::vector<std::string> Parts = MarginParts(AValues[0]);
            // Parts go to the boxes in the order of ABoxes, which the table gives as top, bottom,
            // left, right.
            for (size_t i = 0; i < 4; ++i) AResult.Profile.*ABoxes[i] = Parts[i];
            AResult.Profile.*ACheck = true;
          },
          Margins()};
}

const std::vector<TProfileOption>& ProfileOptions() {
  using M = TOptionModel;
  // Built once on first use. MakeApp adds the options in this order, which is also their order in
  // convert's help.
  static const std::vector<TProfileOption> Options = {
      {"--format",
       "FORMAT",
       Allowed(FormatItems) + " (default avi; see plumeria-cli formats)",
       {[](const std::string&, const TValues& AValues, TCliArgs& AResult) {
          // FormatGiven tells CheckOutputFile that the suffix of -o must agree with this format
          // instead of choosing one.
          AResult.Profile.grpFormats = ChoiceValue(FormatItems, AValues[0]);
          AResult.FormatGiven = true;
        },
        OneOf(FormatItems)}},
      {"--norm", "NORM", Allowed(NormItems) + " (VCD and DVD)", Choice(NormItems, &M::grpNorm)},
      {"--channels", "CHANNELS", Allowed(AudioChannelItems),
       Choice(AudioChannelItems, &M::grpAudioChannels)},
      {"--sample-rate", "RATE",
       Allowed(AudioSampleRateItems) +
           "; a rate the audio encoder does not take becomes the nearest one it takes (logged at "
           "info level); VCD and DVD keep their presets' rates",
       Choice(AudioSampleRateItems, &M::grpAudioSampleRate)},
      {"--volume", "N", "checks \"Adjust Volume\"; 256 is normal",
       Number(&M::edtAudioVolume, &M::chkAudioVolume)},
      {"--frame-size", "SIZE", Allowed(FrameSizeItems, true),
       Choice(FrameSizeItems, &M::cboFrameSize, true)},
      {"--frame-rate", "FPS",
       Allowed(FrameRateItems) + " (default auto: the source's rate; the dialog's default is 30)",
       Choice(FrameRateItems, &M::grpFrameRate)},
      {"--aspect", "RATIO", Allowed(AspectRatioItems),
       Choice(AspectRatioItems, &M::grpAspectRatio)},
      {"--video-bitrate", "KBPS", "default 1500", Number(&M::edtVideoBitRate, nullptr)},
      {"--audio-bitrate", "KBPS", "default 320", Number(&M::edtAudioBitRate, nullptr)},
      {"--quality", "N",
       "constant video quality instead of --video-bitrate, in the encoder's scale: x264/x265 CRF "
       "0-51, VP9/AV1 0-63, VP8 4-63 (the bit rate stays its ceiling), Theora 0-10 (10 best), "
       "others 1-31; hevc, vp9 and av1 always use a quality (default 24, 32 and 35), vcd, dvd, "
       "rm10, rm20 and gif take none",
       Number(&M::edtVideoQuality, &M::chkVideoQuality)},
      {"--crop", "T,B,L,R", "crop margins in pixels",
       Margins({&M::edtCropTop, &M::edtCropBottom, &M::edtCropLeft, &M::edtCropRight},
               &M::chkCrop)},
      {"--pad", "T,B,L,R", "pad margins in pixels",
       Margins({&M::edtPadTop, &M::edtPadBottom, &M::edtPadLeft, &M::edtPadRight}, &M::chkPad)},
      {"--audio-codec", "CODEC", Allowed(AudioCodecItems),
       Choice(AudioCodecItems, &M::grpAudioCodec)},
      {"--video-codec", "CODEC", Allowed(VideoCodecItems),
       Choice(VideoCodecItems, &M::grpVideoCodec)},
      {"--vflip", nullptr, "flip the picture vertically", Flag(&M::chkVertFlip), 0},
      {"--hflip", nullptr, "flip the picture horizontally", Flag(&M::chkHoriFlip), 0},
      {"--negate", nullptr, "negate the picture", Flag(&M::chkNegate), 0},
      {"--deinterlace", nullptr, "deinterlace the picture", Flag(&M::chkDeinterlace), 0},
      {"--rotate", "DEG", "rotate by whole degrees", Number(&M::edtRotate, &M::chkRotate)},
      {"--brightness", "N", "slider position -100..100 (0 normal)",
       Slider(&M::trbBrightness, &M::chkBrightness)},
      {"--saturation", "N", "slider position -100..100 (10 normal)",
       Slider(&M::trbSaturation, &M::chkSaturation)},
      {"--hue", "N", "slider position -100..100 (0 normal)", Slider(&M::trbHue, &M::chkHue)},
      {"--watermark",
       "FILE",
       "overlay an image at the top right",
       // Like the dialog's chooser: an existing file, path first, then the check box.
       {[](const std::string&, const TValues& AValues, TCliArgs& AResult) {
          AResult.Profile.edtWaterMark = AValues[0];
          AResult.Profile.chkWaterMarkClick(true);
        },
        Worded(CLI::ExistingFile,
               [](const std::string& AFile) {
                 return "'" + AFile + "' is not an existing image file";
               })}},
      {"--overwrite", nullptr,
       "write over an existing output instead of numbering it (with -o: replace FILE)",
       Flag(&M::chkOverwrite), 0},
      {"--output-dir",
       "DIR",
       "output folder of a batch (default: beside each source)",
       // Like the folder picker: an existing folder, refused on a CD-ROM.
       {[](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
          // A false return becomes a usage error that carries the model's CDROM2 text after the
          // option name.
          if (!AResult.Profile.SetOutPathFolder(AValues[0]))
            throw EUsageError(AOption + ": " + AResult.Profile.Texts().CDROM2);
        },
        Worded(
            CLI::ExistingDirectory,
            [](const std::string& ADir) { return "'" + ADir + "' is not an existing folder"; })}},
      {"--audio-track", "N|all|auto",
       "the audio stream to write: its number as probe prints it (\"Stream #1\"), all (MKV, MP4, "
       "MOV, WebM, OGG) or auto (default: the converter's own pick)",
       [](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
         // There is no validator for this option: AudioTrackValue throws for anything but a stream
         // number, all or auto.
         AResult.Streams.AudioTrack = AudioTrackValue(AOption, AValues[0]);
       }},
      {"--subtitles", "none|keep|burn:N",
       "the subtitles to write: none (default), keep every subtitle stream the format can hold "
       "(copied, or as mov_text in MP4 and MOV, WebVTT in WebM), or burn:N to draw stream N into "
       "the picture",
       [](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
         SubtitlesValue(AOption, AValues[0], AResult.Streams);
       }},
      {"--clip", "START END",
       "convert only this piece (as --start START --end END); times are seconds (12.5) or "
       "[HH:]MM:SS[.fraction], never negative",
       [](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
         // A bad END throws after ClipStart is already stored; the whole parse fails then, so the
         // half-set value is never used.
         AResult.ClipStart = ClipTimeValue(AOption, AValues[0]);
         AResult.ClipEnd = ClipTimeValue(AOption, AValues[1]);
         // HasClip is what makes CheckClip look at the marks at all.
         AResult.HasClip = true;
       },
       2},
      {"--start", "TIME",
       "convert from this time of the source on (to its end, or --end, or for --duration)",
       [](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
         AResult.ClipStart = ClipTimeValue(AOption, AValues[0]);
         AResult.HasClip = true;
       }},
      {"--end", "TIME", "convert up to this time of the source (from its start, or from --start)",
       [](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
         AResult.ClipEnd = ClipTimeValue(AOption, AValues[0]);
         AResult.HasClip = true;
       }},
      {"--duration", "TIME",
       "convert this much of the source (from its start, or from --start); not together with "
       "--end",
       [](const std::string& AOption, const TValues& AValues, TCliArgs& AResult) {
         // A length of 0 passes ClipTimeValue and is refused later by CheckClip.
         AResult.ClipLength = ClipTimeValue(AOption, AValues[0]);
         AResult.HasClip = true;
       }},
  };
  return Options;
}

// ---- the CLI11 application ----

// The program's usage lines in the order the help and the man page's synopsis show them: each
// command's, then help and version; a "\n" continues a usage on the next line.
const std::vector<std::pair<std::string, std::string>>& UsageLines() {
  // The first of each pair is the name CommandUsage looks up; the second is printed as it stands,
  // its "\n" included.
  static const std::vector<std::pair<std::string, std::string>> Lines = {
      {"formats", "plumeria-cli formats"},
      {"probe", "plumeria-cli probe FILE"},
      {"picture", "plumeria-cli picture FILE --at TIME -o PICTURE.png"},
      {"convert",
       "plumeria-cli convert [PROFILE OPTIONS] [-o FILE] [--tasks N]\n"
       "[-q|-v|--log-level LEVEL] [--progress MODE] [--dry-run] FILE..."},
      {"run",
       "plumeria-cli run [--in OPTIONS FILE]... --out OPTIONS FILE [--join] [--overwrite]\n"
       "[--tasks N] [-q|-v|--log-level LEVEL] [--progress MODE]"},
      {"help", "plumeria-cli help [COMMAND]"},
      {"--help", "plumeria-cli [COMMAND] --help"},
      {"--version", "plumeria-cli --version"},
  };
  return Lines;
}

// AUsage after APrefix, its continuation lines under the first argument.
std::string IndentedUsage(const std::string& APrefix, const std::string& AUsage) {
  // Finds the blank after the command's name. In "plumeria-cli convert [PROFILE ..." it sits at
  // 20, so continuation lines start 21 columns after APrefix, under "[PROFILE". A usage with a
  // single blank finds none and is indented by APrefix only.
  const size_t Command = AUsage.find(' ', AUsage.find(' ') + 1);
  // With "Usage: " (7 columns) and convert's usage, the indent is 7 + 21 = 28 blanks.
  const std::string Indent(APrefix.size() + (Command == std::string::npos ? 0 : Command + 1), ' ');
  std::string Text = APrefix;
  for (char C : AUsage) {
    Text += C;
    if (C == '\n') Text += Indent;
  }
  return Text + "\n";
}

// Lines of at most AWidth characters, broken after a blank or a "|".
std::string Wrapped(const std::string& AText, size_t AWidth) {
  // Text grows one character at a time. LastBreak is the position just after the latest blank or
  // "|", and LineStart is where the current line began in Text.
  std::string Text;
  size_t LineStart = 0;
  size_t LastBreak = std::string::npos;
  for (size_t i = 0; i < AText.size(); ++i) {
    Text += AText[i];
    if (AText[i] == ' ' || AText[i] == '|') LastBreak = Text.size();
    // A line is broken only once it passes AWidth and has a break after its start, so a word
    // longer than AWidth stays whole.
    if (Text.size() - LineStart > AWidth && LastBreak != std::string::npos &&
        LastBreak > LineStart) {
      // A blank at the break gives way to the newline, while a "|" stays at the end of its line.
      // With AWidth 10, "aaaa bbbb cccc" becomes "aaaa bbbb\ncccc".
      if (Text[LastBreak - 1] == ' ') Text.erase(LastBreak - 1, 1), --LastBreak;
      Text.insert(LastBreak, "\n");
      // The new line starts after the inserted newline, and the old break is forgotten so it
      // cannot be used twice.
      LineStart = LastBreak + 1;
      LastBreak = std::string::npos;
    }
  }
  return Text;
}

// Replaces CLI11's usage line and option descriptions; MakeApp sets it on the program and shares
// it with convert.
class TUsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* AApp, std::string) const override {
    // A command shows its own usage from UsageLines; the program lists all of them under "Usage:",
    // each indented by two blanks.
    if (AApp->get_parent() != nullptr)
      return IndentedUsage("Usage: ", CommandUsage(AApp->get_name()));
    std::string Text = "Usage:\n";
    for (const auto& [Name, Usage] : UsageLines()) Text += IndentedUsage("  ", Usage);
    return Text;
  }
  // Descriptions wrap so that no help line passes 100 columns.
  std::string make_option_desc(const CLI::Option* AOption) const override {
    // With the column width of 30 that MakeApp sets, descriptions wrap at 70 characters.
    return Wrapped(AOption->get_description(), 100 - get_column_width());
  }
};

// The run command's --in and --out: pairs of OPTIONS and FILE, each taken verbatim.
using TPairs = std::vector<std::pair<std::string, std::string>>;

// MakeApp keeps it behind a unique_ptr, so the App and the members the options write into
// (HelpTopic, In, Out) keep their addresses after MakeApp returns.
struct TApp {
  CLI::App App{
      "Converts audio and video files with the option model, builder and encoder of the "
      "desktop program.",
      kProgram};
  // These point at commands the App itself owns; they are compared with ParsedCommand's result to
  // tell which command ran.
  CLI::App* Formats = nullptr;
  CLI::App* Probe = nullptr;
  CLI::App* Picture = nullptr;
  CLI::App* Convert = nullptr;
  CLI::App* Run = nullptr;
  CLI::App* Help = nullptr;
  std::string HelpTopic;  // help COMMAND
  // Each --in or --out adds one pair; ParseCommandLine checks how many there are after parsing.
  TPairs In;
  TPairs Out;
};

// The callbacks capture AResult by reference, so it must live as long as the application parses.
void AddCommonOptions(CLI::App& ACommand, TCliArgs& AResult) {
  ACommand.add_flag("-q,--quiet", AResult.Quiet,
                    "nothing but errors: the log at quiet, and no progress unless --progress is "
                    "given");
  // With TakeAll the function gets the count of every -v: -v gives llInfo, -vv one level more, and
  // -vvvv stays at llDebug through the min. Verbose is what ParseCommandLine checks against -q and
  // --log-level.
  ACommand
      .add_flag_function(
          "-v,--verbose",
          [&AResult](int64_t ACount) {
            // -v info, -vv verbose, -vvv debug.
            AResult.LogLevel =
                static_cast<TLogLevel>(std::min<int64_t>(llInfo + ACount - 1, llDebug));
            AResult.Verbose = true;
          },
          "more of the libraries' log: -v info, -vv verbose, -vvv debug; neither -q nor -v goes "
          "with --log-level")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // DecimalIn checks 1..kMaxTasks and rewrites the text to plain decimal before CLI11 stores it in
  // Tasks.
  ACommand.add_option("--tasks", AResult.Tasks, "files converted at once, 1 to 10 (default 1)")
      ->type_name("N")
      ->transform(DecimalIn(1, kMaxTasks, "a number"))
      ->trigger_on_parse();
  ACommand
      .add_option_function<std::string>(
          "--log-level",
          [&AResult](const std::string& V) {
            // The value has passed OneOf; LogLevelGiven marks it for the conflict checks against
            // -q and -v.
            AResult.LogLevel = static_cast<TLogLevel>(ChoiceValue(kLevelNames, V));
            AResult.LogLevelGiven = true;
          },
          Allowed(kLevelNames) + ": the libraries' log on standard error (default warning)")
      ->type_name("LEVEL")
      ->transform(OneOf(kLevelNames))
      ->trigger_on_parse();
  ACommand
      .add_option_function<std::string>(
          "--progress",
          [&AResult](const std::string& V) {
            // ProgressGiven lets an explicit --progress survive -q, which otherwise turns progress
            // off.
            AResult.Progress = static_cast<TProgressMode>(ChoiceValue(kProgressNames, V));
            AResult.ProgressGiven = true;
          },
          "auto|plain|json|none (default auto): auto redraws the progress lines and an overall "
          "line on a terminal; plain writes one line per report; json makes standard output carry "
          "only JSON objects, one per line; none prints only the results")
      ->type_name("MODE")
      ->transform(OneOf(kProgressNames))
      ->trigger_on_parse();
}

std::unique_ptr<TApp> MakeApp(TCliArgs& AResult) {
  auto A = std::make_unique<TApp>();
  CLI::App& App = A->App;
  App.formatter(std::make_shared<TUsageFormatter>());
  // The column width sets the indent of the descriptions and, in TUsageFormatter, the 70
  // characters left for them.
  App.get_formatter()->column_width(30);
  // Repeated options keep their last value unless an option sets another policy, as -v, --in and
  // --out do.
  App.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Set before the commands are added: each command copies it.
  App.set_help_flag("-h,--help", "print the help of the program, or of the command it follows");
  App.set_version_flag(
      "--version", [] { return VersionText(); },
      "print the program's version and the FFmpeg libraries' versions");
  // Built from ExitStatuses, so the footer and that table list the same codes: entries joined with
  // "; ", each code followed by its meaning.
  std::string Statuses;
  for (const TExitStatus& Status : ExitStatuses())
    Statuses += (Statuses.empty() ? "" : "; ") + std::to_string(Status.Code) + " " + Status.Meaning;
  // Only the status sentence is wrapped, at 95 columns; the pointer to the commands' help is
  // appended after it as a line of its own.
  App.footer(Wrapped("Exit status: " + Statuses + ".", 95) +
             "\nRun 'plumeria-cli COMMAND --help' for one command's options; see also man "
             "plumeria-cli.");

  A->Formats = App.add_subcommand(
      "formats", "the 32 output formats: suffixes, encoders, what this machine lacks");

  A->Probe = App.add_subcommand("probe", "print a source's container, streams and tags");
  // An empty type name keeps the help from printing a type after FILE; ParseCommandLine later
  // requires exactly one file.
  A->Probe->add_option("FILE", AResult.Files, "the source")->type_name("");

  CLI::App& Picture = *App.add_subcommand(
      "picture", "write the picture the options dialog shows for a time as a PNG file");
  A->Picture = &Picture;
  // The --at callback converts the time during the parse, so a bad time fails the parse with
  // ClipTimeValue's message.
  Picture
      .add_option_function<std::string>(
          "--at",
          [&AResult](const std::string& V) { AResult.PictureTime = ClipTimeValue("--at", V); },
          "the time: seconds (12.5) or [HH:]MM:SS[.fraction]; the picture is the first at or after it")
      ->type_name("TIME")
      ->required();
  Picture.add_option("-o,--output", AResult.OutputFile, "the PNG file to write (replaced)")
      ->type_name("PICTURE.png")
      ->required();
  Picture.add_option("FILE", AResult.Files, "the source")->type_name("");

  CLI::App& Convert = *App.add_subcommand(
      "convert", "convert each FILE as the desktop program does after its options dialog");
  A->Convert = &Convert;
  // Convert gets the program's own formatter object, so its help has the same usage logic and
  // column width.
  Convert.formatter(App.get_formatter());
  // Name and Handler are copied into each callback, and Values selects how many values CLI11 reads
  // for the option.
  for (const TProfileOption& Option : ProfileOptions()) {
    CLI::Option* Added = nullptr;
    const std::string Name = Option.Name;
    const THandler Handler = Option.Action.Handler;
    if (Option.Values == 0) {
      // A flag callback gets no value, so the handler is called with an empty list.
      Added = Convert.add_flag_callback(
          Name, [Name, Handler, &AResult] { Handler(Name, {}, AResult); }, Option.Help);
    } else if (Option.Values == 1) {
      Added = Convert.add_option_function<std::string>(
          Name, [Name, Handler, &AResult](const std::string& V) { Handler(Name, {V}, AResult); },
          Option.Help);
    } else {
      // Two values, both taken as they are (a pair makes CLI11 require both).
      using TPair = std::pair<std::string, std::string>;
      // A std::pair makes CLI11 read two values for one option, and allow_extra_args(false) keeps
      // it from taking more.
      Added = Convert.add_option_function<TPair>(
          Name,
          [Name, Handler, &AResult](const TPair& V) {
            Handler(Name, {V.first, V.second}, AResult);
          },
          Option.Help);
      Added->allow_extra_args(false);
    }
    // Both are set so the help shows the value text, such as "T,B,L,R" after --crop.
    if (Option.TypeName) Added->type_name(Option.TypeName)->option_text(Option.TypeName);
    // transform and not check, because a validator such as DecimalIn may rewrite the value the
    // handler then gets.
    if (Option.Action.Check) Added->transform(*Option.Action.Check);
    // Applied in command-line order: every value is checked, the last one stays.
    Added->trigger_on_parse();
    Added->group("Profile options");
  }
  Convert
      .add_option("-o,--output", AResult.OutputFile,
                  "the output file of a single FILE; without --format the format follows its "
                  "suffix, which must agree with --format when both are given; an existing FILE "
                  "is refused unless --overwrite")
      ->type_name("FILE");
  AddCommonOptions(Convert, AResult);
  Convert.add_flag("--dry-run", AResult.DryRun,
                   "convert nothing; print each file's output name and option strings");
  // For convert, files after "--" are set aside by ParseCommandLine and added to this list after
  // the parse.
  Convert.add_option("FILE", AResult.Files, "the sources (after --, names may start with -)")
      ->type_name("");

  CLI::App& Run = *App.add_subcommand(
      "run", "make one task from raw option strings, each OPTIONS taken verbatim");
  A->Run = &Run;
  // TakeAll keeps every pair in command-line order; the first becomes the task and the others add
  // inputs in that order.
  Run.add_option("--in", A->In,
                 "an input and its option string; the first --in makes the task, each further "
                 "one adds an input")
      ->type_name("OPTIONS FILE")
      ->option_text("OPTIONS FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  // Also TakeAll, so a second --out is collected and refused by ParseCommandLine instead of
  // silently replacing the first.
  Run.add_option("--out", A->Out, "the output and its option string; exactly one")
      ->type_name("OPTIONS FILE")
      ->option_text("OPTIONS FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  Run.add_flag("--join", AResult.Join, "append the inputs one after another into the output");
  Run.add_flag("--overwrite", AResult.Overwrite,
               "replace an existing output file (as -y among the output options); -n in the "
               "output options refuses it in any case");
  AddCommonOptions(Run, AResult);
  // The five commands go under one heading; help is grouped apart just below.
  for (CLI::App* Command : {A->Formats, A->Probe, A->Picture, A->Convert, A->Run})
    Command->group("Commands");

  // "help [COMMAND]": the usage lists it on a line of its own, so it stays out of the list of
  // commands (an empty group hides it).
  A->Help = App.add_subcommand("help", "the help of the program or of one command");
  A->Help->group("");
  // The topics the help command accepts; "help" itself is not among them.
  const std::vector<std::string> Topics = {"probe", "picture", "convert", "run", "formats"};
  // check and not transform: the topic is stored as typed, and Worded turns IsMember's refusal
  // into a message that lists the topics.
  A->Help->add_option("COMMAND", A->HelpTopic)
      ->check(Worded(CLI::IsMember(Topics), [Topics](const std::string& AName) {
        return "'" + AName + "' is not a command; allowed: " + Join(Topics, ", ");
      }));
  // One command is required; with none, CLI11 raises a RequiredError that ParseWithCli11 turns
  // into NoCommandMessage.
  App.require_subcommand(1);
  return A;
}

// The command CLI11 took (the first subcommand parsed), or nullptr; also after a failed parse.
CLI::App* ParsedCommand(const TApp& AApp) {
  // get_subcommands lists the commands parsed so far, so after a refused argument it still names
  // the command that was being read.
  const std::vector<CLI::App*> Parsed = AApp.App.get_subcommands();
  return Parsed.empty() ? nullptr : Parsed.front();
}

// An option whose value was missing: CLI11 takes a value verbatim whatever it looks like, so
// only the end of the arguments leaves one without; the option is the last one given.
std::string MissingValueMessage(const CLI::App& ACommand, const std::vector<std::string>& AArgs,
                                const std::string& AFallback) {
  // Scans from the last argument back: CLI11 runs out of values only at the end, so the last
  // option named is the one that lacked a value.
  for (auto It = AArgs.rbegin(); It != AArgs.rend(); ++It) {
    // Words that are no option of ACommand, such as files or option values, give null and are
    // passed over.
    const CLI::Option* Option = ACommand.get_option_no_throw(*It);
    if (Option == nullptr || Option->get_positional()) continue;
    std::string Shown = Option->get_name(false, true);
    // get_name(false, true) lists all names with commas, as in "-o,--output"; the slash turns that
    // into "-o/--output".
    std::replace(Shown.begin(), Shown.end(), ',', '/');
    const std::string Type = Option->get_type_name();
    const size_t Blank = Type.find(' ');
    // A type name with a blank marks a two-value option: "OPTIONS FILE" yields "--in needs two
    // values, OPTIONS and FILE".
    if (Blank != std::string::npos)
      return Shown + " needs two values, " + Type.substr(0, Blank) + " and " +
             Type.substr(Blank + 1);
    return Shown + " needs a value";
  }
  // When no option is found among the arguments, CLI11's own message stands.
  return AFallback;
}

// The arguments CLI11 refused as extras of ACommand, in the program's words: an unknown option,
// or a word where none belongs.
EUsageError ExtrasMessage(const CLI::App& ACommand, const std::string& AName) {
  std::vector<std::string> Extras = ACommand.remaining();
  // CLI11 keeps the "--" that ended the options among them.
  Extras.erase(std::remove(Extras.begin(), Extras.end(), "--"), Extras.end());
  // An empty hint sends the user to the program's help rather than to a command's.
  const std::string Hint = AName == kProgram ? std::string() : AName;
  if (Extras.empty()) return EUsageError(AName + ": unexpected arguments", Hint);
  // Options are reported before words; "-" alone counts as a word, and "-x" as an unknown option.
  for (const std::string& Extra : Extras)
    if (Extra.size() > 1 && Extra[0] == '-')
      return EUsageError("unknown option '" + Extra + "' for " + AName, Hint);
  if (AName == "run")
    return EUsageError("run takes its files through --in and --out, not '" + Extras[0] + "'",
                       AName);
  if (AName == "help") return EUsageError("help takes at most one COMMAND");
  return EUsageError(AName + " takes no argument '" + Extras[0] + "'", Hint);
}

// The clip's marks: an end and a length exclude each other; an end comes after the start.
void CheckClip(TCliArgs& AResult) {
  // Without --clip, --start, --end or --duration the marks are not checked at all.
  if (!AResult.HasClip) return;
  // Only values of 0 or more count as given here; ClipTimeValue never yields a negative, so a
  // negative mark is one that was never set.
  if (AResult.ClipEnd >= 0 && AResult.ClipLength >= 0)
    throw EUsageError("--end and --duration cannot be combined: give one of them", "convert");
  if (AResult.ClipLength == 0) throw EUsageError("--duration needs a length above 0", "convert");
  // An end equal to the start is refused too: --clip 10 10 and --start 10 --end 5 both fail.
  if (AResult.ClipEnd >= 0 && AResult.ClipEnd <= AResult.ClipStart)
    throw EUsageError("--clip and --end need END later than START", "convert");
}

// -o: a single input, and a suffix that names the format (or agrees with --format).
void CheckOutputFile(TCliArgs& AResult) {
  // Without -o the output names come from the profile, so there is nothing to check.
  if (AResult.OutputFile.empty()) return;
  if (AResult.Files.size() > 1)
    throw EUsageError("-o names the output of a single FILE, but " +
                          std::to_string(AResult.Files.size()) +
                          " were given; use --output-dir for several files",
                      "convert");
  // Asked of the profile because --output-dir records its folder only there, through
  // SetOutPathFolder.
  if (!AResult.Profile.OutPathIsSameAsInput())
    throw EUsageError("-o and --output-dir cannot be combined: -o names the file itself",
                      "convert");
  // The error_code overload keeps a failing status query from throwing; such a path is then not
  // treated as a folder.
  std::error_code Ignored;
  if (AResult.OutputFile.back() == '/' ||
      std::filesystem::is_directory(AResult.OutputFile, Ignored))
    throw EUsageError("-o names the output file, but " + AResult.OutputFile +
                          " is a folder; use --output-dir for a folder",
                      "convert");
  // Lower case, so "OUT.MP4" and "out.mp4" both give ".mp4"; a name without a suffix gives an
  // empty extension.
  const std::string Extension =
      LowerCase(std::filesystem::path(AResult.OutputFile).extension().string());
  // Formats[grpFormats] below reads the row of the chosen format by its number.
  const std::vector<TFormatRow> Formats = FormatSuffixes(AResult.Profile);
  // With --format the suffix is only compared and never used to choose the format.
  if (AResult.FormatGiven) {
    const TFormatRow& Format = Formats[AResult.Profile.grpFormats];
    if (Extension != Format.Extension)
      throw EUsageError("the suffix of -o " + AResult.OutputFile + " disagrees with --format " +
                            LowerCase(Format.Caption) + ", whose files end in " + Format.Extension,
                        "convert");
    return;
  }
  // An empty extension matches no row, so a name without a suffix ends in the "names no format"
  // error.
  std::vector<const TFormatRow*> Fitting;
  for (const TFormatRow& Format : Formats)
    if (!Extension.empty() && Format.Extension == Extension) Fitting.push_back(&Format);
  // ".mp4" is MP4 rather than iPod or PSP: the format named like the suffix wins.
  for (const TFormatRow* Format : Fitting)
    if ("." + LowerCase(Format->Caption) == Extension) Fitting = {Format};
  // A single fitting format becomes the profile's format, as if --format had named it.
  if (Fitting.size() == 1) {
    AResult.Profile.grpFormats = Fitting[0]->Index;
    return;
  }
  if (Fitting.empty()) {
    // The set sorts the suffixes and drops repeats, since several formats share one suffix.
    std::set<std::string> Known;
    for (const TFormatRow& Format : Formats) Known.insert(Format.Extension);
    throw EUsageError("the suffix of -o " + AResult.OutputFile + " names no format; allowed: " +
                          Join(std::vector<std::string>(Known.begin(), Known.end()), ", ") +
                          " (or give --format)",
                      "convert");
  }
  std::vector<std::string> Names;
  for (const TFormatRow* Format : Fitting) Names.push_back(LowerCase(Format->Caption));
  throw EUsageError("the suffix " + Extension + " of -o fits several formats (" +
                        Join(Names, ", ") + "); choose one with --format",
                    "convert");
}

std::string LibraryVersion(const char* AName, unsigned AVersion) {
  // AV_VERSION_MAJOR, MINOR and MICRO unpack the three parts: (1 << 16) | (2 << 8) | 3 prints as
  // "1.2.3".
  return std::string(AName) + " " + std::to_string(AV_VERSION_MAJOR(AVersion)) + "." +
         std::to_string(AV_VERSION_MINOR(AVersion)) + "." +
         std::to_string(AV_VERSION_MICRO(AVersion));
}

}  // namespace

TOptionModel CliDefaultProfile() {
  // The CLI's default profile differs from a fresh TOptionModel in this one field only.
  TOptionModel Model;
  Model.grpFrameRate = 0;  // "Auto"
  return Model;
}

std::string CommandUsage(const std::string& ACommand) {
  for (const auto& [Name, Usage] : UsageLines())
    if (Name == ACommand) return Usage;
  // A name missing from UsageLines gives an empty usage.
  return {};
}

std::vector<std::string> ProgramUsages() {
  std::vector<std::string> Usages;
  // In the order of UsageLines, so the help and version lines come last.
  for (const auto& [Name, Usage] : UsageLines()) Usages.push_back(Usage);
  return Usages;
}

const std::vector<TExitStatus>& ExitStatuses() {
  // The signal codes follow the shell convention of 128 plus the signal number; MakeApp's footer
  // is built from this table.
  static const std::vector<TExitStatus> Statuses = {
      {kExitOk, "every task finished"},
      {kExitFailed, "a file could not be loaded or added, or a task failed"},
      {kExitUsage, "wrong command-line use"},
      {128 + SIGHUP, "stopped by SIGHUP (a closed terminal or ssh session)"},
      {128 + SIGINT, "stopped by Ctrl-C (SIGINT)"},
      {128 + SIGTERM, "stopped by SIGTERM"},
  };
  return Statuses;
}

std::string LogLevelNames() {
  // The level names joined with ", ", in the order that decides their TLogLevel.
  return Join(ChoiceValues(kLevelNames, false), ", ");
}

int64_t ClipTimeValue(const std::string& AOption, const std::string& AValue) {
  // The libraries' own reading of a duration: "90", "12.5", "1:30", "00:01:30.5", "500ms".
  int64_t Micro = 0;
  // av_parse_time with its duration flag set returns microseconds: "90" and "1:30" both give
  // 90000000, and "12.5" gives 12500000. A leading minus parses as a negative duration and is
  // refused by the sign test; an empty text is refused before the call.
  if (AValue.empty() || av_parse_time(&Micro, AValue.c_str(), 1) < 0 || Micro < 0)
    throw EUsageError(AOption +
                      " takes a time that is not negative: seconds (90, 12.5) or "
                      "[HH:]MM:SS[.fraction], not '" +
                      AValue + "'");
  return Micro;
}

// What CLI11 says when no command was taken: a word that names none, an option before any
// command, or nothing at all.
EUsageError NoCommandMessage(const TApp& AApp) {
  // remaining() on the program lists what no command took, starting with the word that stopped the
  // parse.
  const std::vector<std::string> Given = AApp.App.remaining();
  if (Given.empty())
    return EUsageError("a command is needed: formats, probe, picture, convert or run");
  // A word that starts with "-" and is longer than one character is taken for an option; "-" alone
  // is reported as an unknown command.
  if (Given[0].size() > 1 && Given[0][0] == '-')
    return EUsageError("unknown option '" + Given[0] + "' for " + kProgram);
  return EUsageError("unknown command '" + Given[0] +
                     "'; allowed: probe, picture, convert, run, formats, help");
}

// The command whose help a wrong use points to ("" for the program's).
std::string HintCommand(const TApp& AApp) {
  const CLI::App* Command = ParsedCommand(AApp);
  // The help command, and no command at all, both point to the program's help.
  return Command == nullptr || Command == AApp.Help ? std::string() : Command->get_name();
}

// Parses AArgs with CLI11 and turns its refusals into usage errors in the program's words.
// Returns false when the command line only asked for help or the version.
bool ParseWithCli11(TApp& AApp, const std::vector<std::string>& AArgs, TCliArgs& AResult) {
  std::vector<std::string> Reversed(AArgs.rbegin(), AArgs.rend());  // CLI11 takes them last first
  // CLI11 raises both success and failure as exceptions. The order of the catches matters because
  // CallForHelp, CallForVersion, ExtrasError, RequiredError and ArgumentMismatch all derive from
  // ParseError.
  try {
    AApp.App.parse(Reversed);
    return true;
  } catch (const CLI::CallForHelp&) {
    AResult.Command = TCliCommand::Help;
    CLI::App* Asked = ParsedCommand(AApp);
    // --help after a command prints that command's help; on the program, or after the help
    // command, it prints the full UsageText.
    AResult.HelpText = Asked && Asked != AApp.Help ? Asked->help() : UsageText();
    return false;
  } catch (const CLI::CallForVersion&) {
    AResult.Command = TCliCommand::Version;
    return false;
  } catch (const CLI::ExtrasError&) {
    // The command's own extras first: the program's are what came after them.
    const CLI::App* Command = ParsedCommand(AApp);
    // A command with extras of its own is reported first; otherwise the extras belong to the
    // program, such as a word before any command.
    if (Command != nullptr && !Command->remaining().empty())
      throw ExtrasMessage(*Command, Command->get_name());
    throw ExtrasMessage(AApp.App, kProgram);
  } catch (const CLI::RequiredError& E) {
    // A RequiredError with no parsed command comes from require_subcommand; otherwise a required
    // option, such as picture's --at, was missing.
    if (ParsedCommand(AApp) == nullptr) throw NoCommandMessage(AApp);
    throw EUsageError(E.what(), HintCommand(AApp));
  } catch (const CLI::ArgumentMismatch& E) {
    const CLI::App* Command = ParsedCommand(AApp);
    // AArgs and not Reversed: MissingValueMessage scans the original order from its end.
    throw EUsageError(MissingValueMessage(Command ? *Command : AApp.App, AArgs, E.what()),
                      HintCommand(AApp));
  } catch (const CLI::ParseError& E) {
    throw EUsageError(E.what(), HintCommand(AApp));
  } catch (const EUsageError& E) {
    // A value refused while parsing: the message names the option, the hint the command.
    if (!E.Command().empty()) throw;
    // Errors thrown from callbacks such as ClipTimeValue carry no command; the command parsed so
    // far is added so that the message points to its help.
    throw EUsageError(E.what(), HintCommand(AApp));
  }
}

TCliArgs ParseCommandLine(const std::vector<std::string>& AArgs) {
  TCliArgs Result;
  auto A = MakeApp(Result);

  // CLI11 2.1 (Debian 12) waits for the next argument after "--name=" and keeps the "=" of
  // "-o=FILE" in the value: "--name=" is given as an empty value, "-o=FILE" as "-o FILE".
  std::vector<std::string> Args;
  bool OptionsEnded = false;
  for (const std::string& Arg : AArgs) {
    // "--volume=" (one "=", at the end) becomes "--volume" and an empty value; "--a=b=" does not
    // match and is left alone, and the size test keeps "--=" out.
    if (!OptionsEnded && Arg.size() > 3 && Arg.rfind("--", 0) == 0 && Arg.back() == '=' &&
        Arg.find('=') == Arg.size() - 1) {
      Args.push_back(Arg.substr(0, Arg.size() - 1));
      Args.emplace_back();
      continue;
    }
    // "-o=out.mkv" becomes "-o" and "out.mkv"; "--x" is excluded by its second character, and "-o"
    // alone by the size.
    if (!OptionsEnded && Arg.size() > 2 && Arg[0] == '-' && Arg[1] != '-' && Arg[2] == '=') {
      Args.push_back(Arg.substr(0, 2));
      Args.push_back(Arg.substr(3));
      continue;
    }
    // From "--" on, every argument passes through untouched, file names such as "--a=" included.
    if (Arg == "--") OptionsEnded = true;
    Args.push_back(Arg);
  }
  // CLI11 2.1 hands a "--" that follows a file of a command back to the program, which then
  // reads the names after it as its own options; the files after "--" are therefore kept
  // apart here and added to the command's files after parsing. Only for the commands that
  // take files: the "--" of run can be an option string.
  std::vector<std::string> FilesAfterMark;
  const auto Mark = std::find(Args.begin(), Args.end(), "--");
  // Only the first argument is tested for the command word; everything after the first "--" of
  // Args, the mark included, is removed before CLI11 sees it, and only the files after the mark
  // are kept.
  if (!AArgs.empty() && (AArgs[0] == "convert" || AArgs[0] == "probe" || AArgs[0] == "picture") &&
      Mark != Args.end()) {
    FilesAfterMark.assign(Mark + 1, Args.end());
    Args.erase(Mark, Args.end());
  }
  // On help or version, Result already carries Command and HelpText, and nothing else is checked.
  if (!ParseWithCli11(*A, Args, Result)) return Result;
  // The set-aside files follow the ones CLI11 collected, which keeps the command-line order.
  Result.Files.insert(Result.Files.end(), FilesAfterMark.begin(), FilesAfterMark.end());

  CLI::App* Parsed = ParsedCommand(*A);
  const std::string Command = Parsed->get_name();
  // The help command answers with the topic's help, or with the full UsageText when no topic is
  // given; the conflict checks below do not apply to it.
  if (Parsed == A->Help) {
    Result.Command = TCliCommand::Help;
    Result.HelpText =
        A->HelpTopic.empty() ? UsageText() : A->App.get_subcommand(A->HelpTopic)->help();
    return Result;
  }
  // The three conflicting pairs are checked before -q takes effect, and each names the command in
  // its hint.
  if (Result.Quiet && Result.Verbose)
    throw EUsageError("-q and -v cannot be combined", Command);
  if (Result.Quiet && Result.LogLevelGiven)
    throw EUsageError("-q and --log-level cannot be combined", Command);
  if (Result.Verbose && Result.LogLevelGiven)
    throw EUsageError("-v and --log-level cannot be combined", Command);
  // -q is mapped to llQuiet only after the checks, so it can never be combined with an explicit
  // level.
  if (Result.Quiet) {
    Result.LogLevel = llQuiet;
    if (!Result.ProgressGiven) Result.Progress = TProgressMode::None;
  }
  if (Command == "formats") {
    Result.Command = TCliCommand::Formats;
  } else if (Command == "probe") {
    Result.Command = TCliCommand::Probe;
    if (Result.Files.size() != 1) throw EUsageError("probe takes exactly one FILE", Command);
  } else if (Command == "picture") {
    Result.Command = TCliCommand::Picture;
    if (Result.Files.size() != 1) throw EUsageError("picture takes exactly one FILE", Command);
  } else if (Command == "convert") {
    Result.Command = TCliCommand::Convert;
    // The clip marks and -o are checked only for convert, the one command that takes the profile
    // options.
    if (Result.Files.empty()) throw EUsageError("convert needs at least one FILE", Command);
    CheckClip(Result);
    CheckOutputFile(Result);
  } else {
    Result.Command = TCliCommand::Run;
    // Checked in this order, so a second --out is reported even when --in is missing.
    if (A->Out.size() > 1) throw EUsageError("run takes one --out", Command);
    if (A->In.empty()) throw EUsageError("run needs at least one --in OPTIONS FILE", Command);
    if (A->Out.empty()) throw EUsageError("run needs --out OPTIONS FILE", Command);
    // Pairs are copied in command-line order, and the first input makes the task.
    for (const auto& [Options, File] : A->In) Result.Inputs.push_back({Options, File});
    Result.Output = {A->Out[0].first, A->Out[0].second};
  }
  return Result;
}

std::string UsageText() {
  // Each call builds its own application; Scratch only gives the callbacks somewhere to write.
  TCliArgs Scratch;
  auto A = MakeApp(Scratch);
  // Every command's help below the program's, the footer once at the end.
  const std::string Footer = A->App.get_footer();
  const std::vector<CLI::App*> Commands = {A->Formats, A->Probe, A->Picture, A->Convert, A->Run};
  // Footers are cleared on the program and on each command, so the exit statuses print once, after
  // the last command's help.
  A->App.footer("");
  for (CLI::App* Command : Commands) Command->footer("");
  std::string Text = A->App.help();
  for (CLI::App* Command : Commands) Text += "\n" + Command->help();
  return Text + Footer + "\n";
}

std::string VersionText() {
  std::string Text = std::string(kProgram) + " " + PLUMERIA_VERSION + "\n";
  // av_version_info gives the FFmpeg build's version string; the lines after it are the versions
  // each library's *_version() call reports at run time.
  Text += std::string("FFmpeg ") + av_version_info() + ", running on:\n";
  for (const std::string& Line : {LibraryVersion("libavutil", avutil_version()),
                                  LibraryVersion("libavcodec", avcodec_version()),
                                  LibraryVersion("libavformat", avformat_version()),
                                  LibraryVersion("libavfilter", avfilter_version()),
                                  LibraryVersion("libavdevice", avdevice_version()),
                                  LibraryVersion("libswscale", swscale_version()),
                                  LibraryVersion("libswresample", swresample_version())})
    Text += "  " + Line + "\n";
  return Text + kLicenceNotice;
}

std::vector<std::string> CommandAndOptionNames() {
  TCliArgs Scratch;
  auto A = MakeApp(Scratch);
  std::vector<std::string> Names;
  // The root App adds its options (the help and version flags) but no name, and the help command
  // is left out.
  for (CLI::App* Command : {&A->App, A->Formats, A->Probe, A->Picture, A->Convert, A->Run}) {
    if (Command != &A->App) Names.push_back(Command->get_name());
    for (const CLI::Option* Option : Command->get_options()) {
      for (const std::string& Short : Option->get_snames()) Names.push_back("-" + Short);
      for (const std::string& Long : Option->get_lnames()) Names.push_back("--" + Long);
    }
  }
  // Sorted and deduplicated, since commands share names such as --help, -q and --overwrite.
  std::sort(Names.begin(), Names.end());
  Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
  return Names;
}

std::vector<TOptionDoc> OptionDocs() {
  TCliArgs Scratch;
  auto A = MakeApp(Scratch);
  std::vector<TOptionDoc> Docs;
  // Unlike CommandAndOptionNames, this includes the help command's options; positionals are
  // skipped below.
  for (CLI::App* Command :
       {&A->App, A->Formats, A->Probe, A->Picture, A->Convert, A->Run, A->Help}) {
    for (const CLI::Option* Option : Command->get_options()) {
      if (Option->get_positional()) continue;
      TOptionDoc Doc;
      // An empty Command marks the program's own options.
      Doc.Command = Command == &A->App ? std::string() : Command->get_name();
      Doc.Group = Option->get_group();
      for (const std::string& Short : Option->get_snames()) Doc.Names.push_back("-" + Short);
      for (const std::string& Long : Option->get_lnames()) Doc.Names.push_back("--" + Long);
      // A flag has type_size_max 0 and gets no value text; other options show their type name,
      // such as "OPTIONS FILE" for --in.
      Doc.Value = Option->get_type_size_max() == 0 ? "" : Option->get_type_name();
      Doc.Description = Option->get_description();
      Docs.push_back(std::move(Doc));
    }
  }
  return Docs;
}

}  // namespace cli
