#include "OptionBuilder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <numbers>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FilterText.h"

namespace {

std::string Lower(std::string_view AText) {
  std::string Out(AText);
  std::transform(Out.begin(), Out.end(), Out.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Out;
}

std::string_view TrimSpaces(std::string_view AText) {
  const auto First = AText.find_first_not_of(' ');
  if (First == std::string_view::npos) return {};
  const auto Last = AText.find_last_not_of(' ');
  return AText.substr(First, Last - First + 1);
}

// A whole decimal number with an optional sign, else ADefault.
int StrToIntDef(std::string_view AText, int ADefault) {
  AText = TrimSpaces(AText);
  if (!AText.empty() && AText.front() == '+') AText.remove_prefix(1);
  int Value = 0;
  const auto Result = std::from_chars(AText.data(), AText.data() + AText.size(), Value);
  if (AText.empty() || Result.ec != std::errc() || Result.ptr != AText.data() + AText.size())
    return ADefault;
  return Value;
}

void Append(std::string& AOptions, std::string_view AOption) {
  AOptions += ' ';
  AOptions += AOption;
}

bool IsAudioOnlyFormat(int AFormat) {
  return AFormat >= fiAAC && AFormat <= fiWMA;
}
bool IsDiscFormat(int AFormat) {
  return AFormat == fiVCD || AFormat == fiDVD;
}

// The working values of the output options.
struct TWorkingValues {
  std::string Channels;
  std::string SampleRate;
  std::string FrameSize;
  std::string FrameRate;
  std::string AudioEncoder;
  std::string VideoEncoder;
  std::string Suffix;
};

TWorkingValues InitialValues(const TOptionModel& AModel) {
  TWorkingValues W;
  if (AModel.grpAudioChannels > 0) W.Channels = std::to_string(AModel.grpAudioChannels);
  if (AModel.grpAudioSampleRate > 0) W.SampleRate = AModel.AudioSampleRateCaption();
  if (AModel.cboFrameSize > 0) {
    const std::string_view Caption = AModel.FrameSizeCaption();
    W.FrameSize = Caption.substr(0, Caption.find(' '));
  }
  if (AModel.grpFrameRate > 0) W.FrameRate = AModel.FrameRateCaption();
  if (AModel.grpAudioCodec > 0) W.AudioEncoder = Lower(AModel.AudioCodecCaption());
  if (AModel.grpVideoCodec > 0) W.VideoEncoder = Lower(AModel.VideoCodecCaption());
  W.Suffix = "." + Lower(AModel.FormatCaption());
  return W;
}

// Each format's forced values and own options; AAACEncoder is asked only when a format needs it.
void ApplyFormat(const TOptionModel& AModel, TWorkingValues& W, std::string& AOptions,
                 const std::function<std::string()>& AAACEncoder) {
  switch (AModel.grpFormats) {
    case fiFLV:
    case fiSWF:
      if (W.SampleRate != "11025" && W.SampleRate != "22050" && W.SampleRate != "44100")
        W.SampleRate = "44100";
      break;
    case fiOGG:
      W.AudioEncoder = "libvorbis";
      W.VideoEncoder = "libtheora";
      break;
    case fiPSP:
      Append(AOptions, "-f psp");
      W.VideoEncoder = "mpeg4";
      W.AudioEncoder = AAACEncoder();
      W.FrameSize = "320x240";
      W.SampleRate = "24000";
      W.FrameRate = "15000/1001";
      W.Suffix = "_psp.mp4";
      break;
    case fiIPod:
      W.VideoEncoder = "mpeg4";
      W.AudioEncoder = AAACEncoder();
      W.FrameSize = "320x240";
      if (W.FrameRate.empty()) W.FrameRate = "15000/1001";
      W.Suffix = "_ipod.mp4";
      break;
    case fiRM10:
      W.VideoEncoder = "rv10";
      W.Suffix = "_rv10.rm";
      break;
    case fiRM20:
      W.VideoEncoder = "rv20";
      W.Suffix = "_rv20.rm";
      break;
    case fiWebM:
      Append(AOptions, "-f webm");
      W.VideoEncoder = "libvpx";
      W.AudioEncoder = "libvorbis";
      break;
    case fiWMV:
      W.VideoEncoder = "wmv2";
      W.AudioEncoder = "wmav2";
      break;
    case fiMKV:
      W.VideoEncoder = "libx264";
      break;
    case fiWMA:
      Append(AOptions, "-vn");
      W.AudioEncoder = "wmav2";
      break;
    case fi3GP:
      W.Channels = "1";
      W.SampleRate = "8000";
      Append(AOptions, "-b:a 12.2k");
      W.FrameSize = "128x96";
      break;
    case fiVCD:
    case fiDVD: {
      const char* Prefix = AModel.grpNorm == 1 ? "pal-" : AModel.grpNorm == 2 ? "ntsc-" : "";
      Append(AOptions, std::string("-target ") + Prefix + Lower(AModel.FormatCaption()));
      break;
    }
    default:
      break;
  }
}

std::string FilterChainFor(const TOptionModel& AModel, const std::string& AFrameSize) {
  std::string Chain;
  auto Add = [&Chain](const std::string& AItem) {
    if (AItem.empty()) return;
    if (!Chain.empty()) Chain += ',';
    Chain += AItem;
  };
  const bool HasVideo = AModel.FVideoStreamIndex >= 0;
  int Width = AModel.Source().VideoWidth;
  int Height = AModel.Source().VideoHeight;

  if (AModel.chkCrop && HasVideo) {
    const int T = StrToIntDef(AModel.edtCropTop, 0);
    const int B = StrToIntDef(AModel.edtCropBottom, 0);
    const int L = StrToIntDef(AModel.edtCropLeft, 0);
    const int R = StrToIntDef(AModel.edtCropRight, 0);
    if (T > 0 || B > 0 || L > 0 || R > 0) {
      Width = Width - L - R;
      Height = Height - T - B;
      Add("crop=" + std::to_string(Width) + ":" + std::to_string(Height) + ":" + std::to_string(L) +
          ":" + std::to_string(T));
    }
  }
  if (AModel.chkPad && HasVideo) {
    auto Even = [](const std::string& AText) { return StrToIntDef(AText, 0) / 2 * 2; };
    const int T = Even(AModel.edtPadTop);
    const int B = Even(AModel.edtPadBottom);
    const int L = Even(AModel.edtPadLeft);
    const int R = Even(AModel.edtPadRight);
    if (T > 0 || B > 0 || L > 0 || R > 0)
      Add("pad=" + std::to_string(Width + L + R) + ":" + std::to_string(Height + T + B) + ":" +
          std::to_string(L) + ":" + std::to_string(T) + ":blue");
  }
  if (!AFrameSize.empty() && HasVideo) {
    std::string Size = AFrameSize;
    const auto X = Size.find('x');
    if (X != std::string::npos) Size[X] = ':';
    Add("scale=" + Size);
  }
  if (AModel.chkVertFlip) Add("vflip");
  if (AModel.chkHoriFlip) Add("hflip");
  if (AModel.chkDeinterlace) Add("yadif");
  if (AModel.chkNegate) Add("negate");
  if (AModel.chkRotate) {
    const int Degrees = StrToIntDef(TrimSpaces(AModel.edtRotate), 45);
    Add("rotate=" + FormatFilterNumber(Degrees / 180.0 * std::numbers::pi));
  }
  if (AModel.chkBrightness || AModel.chkSaturation || AModel.chkHue) {
    std::string Parts;
    auto Part = [&Parts](const std::string& APart) {
      if (!Parts.empty()) Parts += ':';
      Parts += APart;
    };
    if (AModel.chkBrightness) Part("b=" + FormatFilterNumber(AModel.trbBrightness / 10.0));
    if (AModel.chkSaturation) Part("s=" + FormatFilterNumber(AModel.trbSaturation / 10.0));
    if (AModel.chkHue) Part("H=" + FormatFilterNumber(AModel.trbHue / 100.0 * std::numbers::pi));
    Add("hue=" + Parts);
  }
  if (AModel.chkWaterMark) {
    const std::string Movie = "movie=" + FilterSafePath(AModel.edtWaterMark) + " [watermark]";
    const std::string Overlay = "[watermark] overlay=main_w-overlay_w-10:10";
    if (Chain.empty())
      Chain = Movie + "; [in] " + Overlay + " [out]";
    else
      Chain = Movie + "; [in] " + Chain + " [main]; [main] " + Overlay + " [out]";
  }
  return Chain;
}

std::string FileNameFor(const TOptionModel& AModel, const std::string& ASuffix,
                        const TBuilderEnvironment& AEnv) {
  const std::filesystem::path Source(AModel.Source().FileName);
  std::string Base;
  if (AModel.OutPathIsSameAsInput())
    Base = (Source.parent_path() / Source.stem()).string();
  else
    Base = IncludeTrailingSeparator(AModel.edtOutPath) + Source.stem().string();

  std::string Suffix = ASuffix;
  if (IsDiscFormat(AModel.grpFormats))
    Suffix = "_" + Lower(AModel.NormCaption()) + "_" + Lower(AModel.FormatCaption()) + ".mpg";

  auto Exists = [&AEnv](const std::string& APath) {
    if (AEnv.FileExists) return AEnv.FileExists(APath);
    std::error_code Ec;
    return std::filesystem::exists(APath, Ec);
  };
  std::string Name = Base + "_(new)" + Suffix;
  if (!AModel.chkOverwrite) {
    for (int N = 1; Exists(Name); ++N) Name = Base + "_(new_" + std::to_string(N) + ")" + Suffix;
  }
  return Name;
}

}  // namespace

std::string ChooseAACEncoder() {
  for (const char* Name : {"libfdk_aac", "libaacplus", "libfaac", "libvo_aacenc"})
    if (avcodec_find_encoder_by_name(Name)) return Name;
  return "aac";
}

int64_t RoundSecondsHalfEven(int64_t AMicroseconds) {
  constexpr int64_t Second = 1000000;
  int64_t Quotient = AMicroseconds / Second;
  int64_t Remainder = AMicroseconds % Second;
  if (Remainder < 0) {  // floor division
    Remainder += Second;
    --Quotient;
  }
  if (Remainder > Second / 2 || (Remainder == Second / 2 && (Quotient & 1))) ++Quotient;
  return Quotient;
}

std::string BuildFilterChain(const TOptionModel& AModel) {
  TWorkingValues W = InitialValues(AModel);
  std::string Ignored;
  ApplyFormat(AModel, W, Ignored, [] { return std::string("aac"); });
  return FilterChainFor(AModel, W.FrameSize);
}

TInputOptions BuildInputOptions(const TOptionModel& AModel) {
  TInputOptions Result;
  Result.FileName = AModel.Source().FileName;
  std::string& Options = Result.Options;
  if (!AModel.Source().ForceFormat.empty())
    Append(Options, "-f " + QuoteOptionToken(AModel.Source().ForceFormat));
  if (AModel.CutClipActive()) {
    int64_t Offset = AModel.FStartTime;
    if (AModel.FFirstPTS != TOptionModel::NoFirstPTS && AModel.FFirstPTS < 0)
      Offset = AModel.FStartTime - AModel.FFirstPTS;
    Append(Options, "-ss " + std::to_string(RoundSecondsHalfEven(Offset)));
  }
  if (IsAudioOnlyFormat(AModel.grpFormats)) Append(Options, "-vn");
  return Result;
}

TOutputOptions BuildOutputOptions(const TOptionModel& AModel, const TBuilderEnvironment& AEnv) {
  TOutputOptions Result;
  std::string& Options = Result.Options;
  TWorkingValues W = InitialValues(AModel);

  Append(Options, "-b:a " + QuoteOptionToken(AModel.edtAudioBitRate + "k"));
  Append(Options, "-b:v " + QuoteOptionToken(AModel.edtVideoBitRate + "k"));
  if (AModel.chkAudioVolume) Append(Options, "-vol " + QuoteOptionToken(AModel.edtAudioVolume));
  if (AModel.grpAspectRatio > 0)
    Append(Options, "-aspect " + std::string(AModel.AspectRatioCaption()));
  if (AModel.CutClipActive())
    Append(Options,
           "-t " + std::to_string(RoundSecondsHalfEven(AModel.FEndTime - AModel.FStartTime)));

  ApplyFormat(AModel, W, Options,
              [&AEnv] { return AEnv.AACEncoder ? AEnv.AACEncoder() : ChooseAACEncoder(); });

  if (!W.Channels.empty()) Append(Options, "-ac " + W.Channels);
  if (!W.SampleRate.empty()) Append(Options, "-ar " + W.SampleRate);
  if (!W.FrameRate.empty()) Append(Options, "-r " + W.FrameRate);

  if (W.AudioEncoder == "mp3") W.AudioEncoder = "libmp3lame";
  if (!W.AudioEncoder.empty()) Append(Options, "-c:a " + W.AudioEncoder);
  if (W.AudioEncoder == "aac") Append(Options, "-astrict experimental");

  if (W.VideoEncoder == "xvid") {
    W.VideoEncoder = "libxvid";
  } else if (W.VideoEncoder == "x264") {
    W.VideoEncoder = "libx264";
  } else if (W.VideoEncoder == "divx") {
    W.VideoEncoder.clear();
    Append(Options, "-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
    if (W.FrameRate.empty()) Append(Options, "-r 15000/1001");
  }
  if (!W.VideoEncoder.empty()) Append(Options, "-c:v " + W.VideoEncoder);

  const std::string Chain = FilterChainFor(AModel, W.FrameSize);
  if (!Chain.empty()) Append(Options, "-vf \"" + EscapeInsideDoubleQuotes(Chain) + "\"");

  if (W.VideoEncoder == "libx264") {
    const unsigned Processors =
        AEnv.ProcessorCount ? AEnv.ProcessorCount() : std::thread::hardware_concurrency();
    if (Processors > 1) Append(Options, "-threads " + std::to_string(Processors));
  }
  Append(Options, "-sn");
  if (AModel.chkAudioHook) {
    if (W.AudioEncoder == "libvo_aacenc")
      Append(Options, "-sample_fmt s16");
    else if (Lower(AModel.FormatCaption()) == "mp3" || W.AudioEncoder == "libmp3lame")
      Append(Options, "-sample_fmt s16p");
  }

  Result.FileName = FileNameFor(AModel, W.Suffix, AEnv);
  Result.AudioOutputHook = AModel.chkAudioHook;
  Result.VideoInputHook = AModel.chkVideoInputHook;
  Result.VideoOutputHook = AModel.chkVideoOutputHook;
  return Result;
}

std::string BuildOutputFileName(const TOptionModel& AModel, const TBuilderEnvironment& AEnv) {
  return BuildOutputOptions(AModel, AEnv).FileName;
}
