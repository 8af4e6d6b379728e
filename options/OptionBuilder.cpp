#include "OptionBuilder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "EncoderLimits.h"
#include "FilterText.h"
#include "StreamChoice.h"
#include "runtime/FFLog.h"
#include "runtime/RuntimeUtils.h"

namespace {

// A whole decimal number with an optional sign, else ADefault.
int StrToIntDef(std::string_view AWritten, int ADefault) {
  const std::string Trimmed = Trim(AWritten);
  std::string_view AText = Trimmed;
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
  std::string VideoExtra;  // the format's own video options, written after "-c:v"
};

// The new formats' speed settings, chosen for quality per second of conversion on 1080p
// (docs/formats.md has the measurements).
// x265 writes its banner and statistics straight to standard error, past the logger: its own
// level keeps it to errors.
constexpr const char* HEVCOptions =
    "-preset:v fast -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p";
constexpr const char* VP9Options = "-deadline good -cpu-used:v 4 -row-mt 1 -pix_fmt yuv420p";
constexpr const char* AV1Options = "-preset:v 10 -pix_fmt yuv420p";
// GIF on Auto: a rate and width that keep the file small.
constexpr const char* GIFFrameRate = "12";
constexpr int GIFWidth = 480;

TWorkingValues InitialValues(const TOptionModel& AModel) {
  TWorkingValues W;
  if (AModel.grpAudioChannels > 0) W.Channels = std::to_string(AModel.grpAudioChannels);
  if (AModel.grpAudioSampleRate > 0) W.SampleRate = AModel.AudioSampleRateCaption();
  if (AModel.cboFrameSize > 0) {
    const std::string_view Caption = AModel.FrameSizeCaption();
    W.FrameSize = Caption.substr(0, Caption.find(' '));
  }
  if (AModel.grpFrameRate > 0) W.FrameRate = AModel.FrameRateCaption();
  // The new formats name their own encoders; the overrides are the 24's.
  if (AModel.EncoderChoicesEnabled()) {
    if (AModel.grpAudioCodec > 0) W.AudioEncoder = LowerCase(AModel.AudioCodecCaption());
    if (AModel.grpVideoCodec > 0) W.VideoEncoder = LowerCase(AModel.VideoCodecCaption());
  }
  W.Suffix = "." + LowerCase(AModel.FormatCaption());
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
    case fiHEVC:
      W.VideoEncoder = "libx265";
      W.AudioEncoder = AAACEncoder();
      W.VideoExtra = HEVCOptions;
      W.Suffix = ".mp4";
      break;
    case fiVP9:
      Append(AOptions, "-f webm");
      W.VideoEncoder = "libvpx-vp9";
      W.AudioEncoder = "libopus";
      W.VideoExtra = VP9Options;
      W.Suffix = ".webm";
      break;
    case fiAV1:
      Append(AOptions, "-f webm");
      W.VideoEncoder = "libsvtav1";
      W.AudioEncoder = "libopus";
      W.VideoExtra = AV1Options;
      W.Suffix = ".webm";
      break;
    // "-vn" on the output too, as WMA has it: the input's "-vn" alone left the MP4 family's
    // and FLAC's muxers a video stream of the container's default codec.
    case fiOpus:
      Append(AOptions, "-vn");
      W.AudioEncoder = "libopus";
      break;
    case fiFLAC:
      Append(AOptions, "-vn");
      W.AudioEncoder = "flac";
      break;
    case fiALAC:
      Append(AOptions, "-vn");
      W.AudioEncoder = "alac";
      W.Suffix = ".m4a";
      break;
    case fiM4A:
      Append(AOptions, "-vn");
      W.AudioEncoder = AAACEncoder();
      break;
    case fiGIF:
      Append(AOptions, "-an");
      W.VideoEncoder = "gif";
      W.AudioEncoder.clear();
      W.Channels.clear();
      W.SampleRate.clear();
      if (W.FrameRate.empty()) W.FrameRate = GIFFrameRate;
      if (W.FrameSize.empty() && AModel.Source().VideoWidth > GIFWidth)
        W.FrameSize = std::to_string(GIFWidth) + "x-1";
      break;
    case fiVCD:
    case fiDVD: {
      const char* Prefix = AModel.grpNorm == 1 ? "pal-" : AModel.grpNorm == 2 ? "ntsc-" : "";
      Append(AOptions, std::string("-target ") + Prefix + LowerCase(AModel.FormatCaption()));
      break;
    }
    default:
      break;
  }
}

// The picture sizes a video encoder takes: sides in multiples of Multiple and, when
// MaxMacroblocks is set, fewer 16x16 blocks than that.
struct TSizeRule {
  int Multiple = 1;
  int MaxMacroblocks = 0;
  bool Breaks(int AWidth, int AHeight) const {
    return AWidth % Multiple || AHeight % Multiple ||
           (MaxMacroblocks > 0 && ((AWidth + 15) / 16) * ((AHeight + 15) / 16) >= MaxMacroblocks);
  }
};

TSizeRule SizeRuleOf(const std::string& AVideoEncoder) {
  if (AVideoEncoder == "rv10") return {16, 4096};  // RealVideo 1 also stops at 4096 blocks
  if (AVideoEncoder == "rv20") return {4, 0};
  return {};
}

// AWidth x AHeight brought to multiples of AMultiple: each side to its nearest multiple (never
// below one multiple); a side exactly half-way takes the choice that keeps the aspect ratio
// closer. The scale filter keeps the display aspect through the sample aspect ratio.
std::pair<int, int> RoundSize(int AWidth, int AHeight, int AMultiple) {
  auto Choices = [AMultiple](int ASide) {
    const int Down = std::max(AMultiple, ASide / AMultiple * AMultiple);
    const int Up = std::max(AMultiple, (ASide + AMultiple - 1) / AMultiple * AMultiple);
    if (ASide - Down < Up - ASide) return std::pair{Down, Down};
    if (Up - ASide < ASide - Down) return std::pair{Up, Up};
    return std::pair{Down, Up};
  };
  const auto [W1, W2] = Choices(AWidth);
  const auto [H1, H2] = Choices(AHeight);
  const double Aspect = double(AWidth) / AHeight;
  std::pair<int, int> Best{W1, H1};
  double BestError = -1;
  for (int W : {W1, W2})
    for (int H : {H1, H2}) {
      const double Error = std::abs(double(W) / H - Aspect);
      if (BestError < 0 || Error < BestError - 1e-9) {  // an even tie keeps the smaller size
        Best = {W, H};
        BestError = Error;
      }
    }
  return Best;
}

// The size closest to AWidth x AHeight with the same aspect that the rule allows.
std::pair<int, int> FitSize(int AWidth, int AHeight, const TSizeRule& ARule) {
  auto Size = RoundSize(AWidth, AHeight, ARule.Multiple);
  if (ARule.MaxMacroblocks > 0) {
    // Shrink both sides alike until the block count fits.
    const double Blocks = double(AWidth) * AHeight / 256;
    double Factor = std::min(1.0, std::sqrt((ARule.MaxMacroblocks - 1) / Blocks));
    while (ARule.Breaks(Size.first, Size.second) && Factor > 0.01) {
      Size = RoundSize(std::max(1, int(AWidth * Factor)), std::max(1, int(AHeight * Factor)),
                       ARule.Multiple);
      Factor *= 0.99;
    }
  }
  return Size;
}

// "WxH" as two numbers; false when the text is not of that form.
bool ParseFrameSize(const std::string& AText, int& AWidth, int& AHeight) {
  const auto X = AText.find('x');
  if (X == std::string::npos) return false;
  AWidth = StrToIntDef(std::string_view(AText).substr(0, X), -1);
  AHeight = StrToIntDef(std::string_view(AText).substr(X + 1), -1);
  return AWidth > 0 && AHeight > 0;
}

int64_t OutputTimeZero(const TOptionModel& AModel);

// ARule: the video encoder's sizes; a size that breaks it is scaled where a forced frame size
// goes.
// ATail: filters that must see the finished picture (the GIF palette), after the watermark too.
std::string FilterChainFor(const TOptionModel& AModel, const std::string& AFrameSize,
                           const TSizeRule& ARule = {}, const std::string& ATail = {}) {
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
    if (T > 0 || B > 0 || L > 0 || R > 0) {
      Add("pad=" + std::to_string(Width + L + R) + ":" + std::to_string(Height + T + B) + ":" +
          std::to_string(L) + ":" + std::to_string(T) + ":blue");
      Width += L + R;
      Height += T + B;
    }
  }
  std::string FrameSize = AFrameSize;
  if (HasVideo) {
    int W = Width;
    int H = Height;
    if ((FrameSize.empty() || ParseFrameSize(FrameSize, W, H)) && W > 0 && H > 0 &&
        ARule.Breaks(W, H)) {
      const auto [NewW, NewH] = FitSize(W, H, ARule);
      FrameSize = std::to_string(NewW) + "x" + std::to_string(NewH);
    }
  }
  if (!FrameSize.empty() && HasVideo) {
    std::string Size = FrameSize;
    const auto X = Size.find('x');
    if (X != std::string::npos) Size[X] = ':';
    Add("scale=" + Size);
  }
  if (AModel.chkVertFlip) Add("vflip");
  if (AModel.chkHoriFlip) Add("hflip");
  if (AModel.chkDeinterlace) Add("yadif");
  if (AModel.chkNegate) Add("negate");
  if (AModel.chkRotate) {
    const int Degrees = StrToIntDef(AModel.edtRotate, 45);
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
  // Burnt subtitles go on the finished picture, so that no effect flips or crops the text.
  if (HasVideo) Add(BurnSubtitleFilter(AModel, OutputTimeZero(AModel)));
  if (AModel.chkWaterMark) {
    const std::string Movie = "movie=" + FilterSafePath(AModel.edtWaterMark) + " [watermark]";
    std::string Overlay = "[watermark] overlay=main_w-overlay_w-10:10";
    if (!ATail.empty()) Overlay += "," + ATail;
    if (Chain.empty())
      Chain = Movie + "; [in] " + Overlay + " [out]";
    else
      Chain = Movie + "; [in] " + Chain + " [main]; [main] " + Overlay + " [out]";
  } else {
    Add(ATail);
  }
  return Chain;
}

// Where the output's time 0 lies on the source's time line (microseconds): the input seek written
// by BuildInputOptions, plus the container's start time, both of which the engine takes off every
// timestamp.
int64_t OutputTimeZero(const TOptionModel& AModel) {
  int64_t Zero = 0;
  const std::string Input = BuildInputOptions(AModel).Options;
  // The seek's value is a plain number; a blank split finds it.
  std::vector<std::string> Tokens;
  for (size_t Pos = 0; Pos < Input.size();) {
    const size_t End = std::min(Input.find(' ', Pos), Input.size());
    if (End > Pos) Tokens.push_back(Input.substr(Pos, End - Pos));
    Pos = End + 1;
  }
  for (size_t I = 0; I + 1 < Tokens.size(); ++I) {
    int64_t Seek = 0;
    if (Tokens[I] == "-ss" && av_parse_time(&Seek, Tokens[I + 1].c_str(), 1) >= 0) Zero = Seek;
  }
  const int64_t Start = AModel.Source().StartTime;
  if (Start != std::numeric_limits<int64_t>::min()) Zero += Start;
  return Zero;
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
    Suffix =
        "_" + LowerCase(AModel.NormCaption()) + "_" + LowerCase(AModel.FormatCaption()) + ".mpg";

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

// The muxer the engine will take: the format's "-f" or "-target", else the one the suffix names.
std::string MuxerFor(const TWorkingValues& W, const std::string& AFormatOptions) {
  std::string Name;
  for (size_t Pos = 0; Pos < AFormatOptions.size();) {
    const size_t End = std::min(AFormatOptions.find(' ', Pos), AFormatOptions.size());
    const std::string Token = AFormatOptions.substr(Pos, End - Pos);
    const size_t Next = std::min(AFormatOptions.find(' ', End + 1), AFormatOptions.size());
    const std::string Value = End < AFormatOptions.size() ? AFormatOptions.substr(End + 1, Next - End - 1) : "";
    if (Token == "-f") Name = Value;
    if (Token == "-target") Name = Value.find("dvd") != std::string::npos ? "dvd" : "vcd";
    Pos = End + 1;
  }
  if (!Name.empty()) return Name;
  const AVOutputFormat* Format = av_guess_format(nullptr, ("output" + W.Suffix).c_str(), nullptr);
  return Format ? Format->name : "";
}

bool VideoGoesOut(const TOptionModel& AModel, const std::string& AFormatOptions,
                  const std::string& AMuxer) {
  return AModel.FVideoStreamIndex >= 0 && !IsAudioOnlyFormat(AModel.grpFormats) &&
         AFormatOptions.find("-vn") == std::string::npos && MuxerTakesVideo(AMuxer);
}

}  // namespace

std::string OutputMuxerName(const TOptionModel& AModel) {
  TWorkingValues W = InitialValues(AModel);
  std::string FormatOptions;
  ApplyFormat(AModel, W, FormatOptions, [] { return std::string("aac"); });
  return MuxerFor(W, FormatOptions);
}

bool OutputTakesVideo(const TOptionModel& AModel) {
  TWorkingValues W = InitialValues(AModel);
  std::string FormatOptions;
  ApplyFormat(AModel, W, FormatOptions, [] { return std::string("aac"); });
  return VideoGoesOut(AModel, FormatOptions, MuxerFor(W, FormatOptions));
}

std::string ChooseAACEncoder(const std::function<bool(const char* AName)>& AKnows) {
  for (const char* Name : {"libfdk_aac", "libaacplus", "libfaac", "libvo_aacenc"})
    if (AKnows ? AKnows(Name) : avcodec_find_encoder_by_name(Name) != nullptr) return Name;
  return "aac";
}

int64_t ClipMilliseconds(int64_t AMicroseconds) {
  // Floor, so that a mark written as text never lies after the picture it was taken from.
  int64_t Quotient = AMicroseconds / 1000;
  if (AMicroseconds % 1000 < 0) --Quotient;
  return Quotient;
}

std::string ClipSecondsText(int64_t AMilliseconds) {
  const bool Negative = AMilliseconds < 0;
  const uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(AMilliseconds)
                                      : static_cast<uint64_t>(AMilliseconds);
  std::string Text = (Negative ? "-" : "") + std::to_string(Magnitude / 1000);
  if (const uint64_t Fraction = Magnitude % 1000) {
    std::string Digits = std::to_string(Fraction);
    Digits.insert(0, 3 - Digits.size(), '0');
    while (Digits.back() == '0') Digits.pop_back();
    Text += "." + Digits;
  }
  return Text;
}

namespace {

// The GIF's palettes: one made from each picture, used at once, so nothing waits for the end of
// the clip (a palette of the whole clip keeps every frame until then). The rate comes first so
// that dropped frames cost no palette.
std::string GIFTail(const TWorkingValues& W) {
  return "fps=" + W.FrameRate +
         ",split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1";
}

std::string TailFor(const TOptionModel& AModel, const TWorkingValues& W) {
  return AModel.grpFormats == fiGIF ? GIFTail(W) : std::string();
}

// The video encoder named by the working values, with the builder's renamings.
std::string NamedVideoEncoder(const TWorkingValues& W) {
  if (W.VideoEncoder == "xvid") return "libxvid";
  if (W.VideoEncoder == "x264") return "libx264";
  if (W.VideoEncoder == "divx") return "mpeg4";
  return W.VideoEncoder;
}

// The working values after the format step, with a stand-in AAC choice (only the shape matters).
TWorkingValues FormatValues(const TOptionModel& AModel) {
  TWorkingValues W = InitialValues(AModel);
  std::string Ignored;
  ApplyFormat(AModel, W, Ignored, [] { return std::string("aac"); });
  return W;
}

std::string VideoEncoderOf(const TOptionModel& AModel, const TWorkingValues& W) {
  if (IsAudioOnlyFormat(AModel.grpFormats)) return {};
  if (AModel.grpFormats == fiVCD) return "mpeg1video";
  if (AModel.grpFormats == fiDVD) return "mpeg2video";
  std::string Encoder = NamedVideoEncoder(W);
  if (Encoder.empty()) {
    const char* Format = AModel.grpFormats == fiPSP ? "psp" : "";
    Encoder = DefaultVideoEncoder(Format, "output" + W.Suffix);
  }
  return Encoder;
}

}  // namespace

std::string BuildFilterChain(const TOptionModel& AModel) {
  const TWorkingValues W = FormatValues(AModel);
  return FilterChainFor(AModel, W.FrameSize, SizeRuleOf(W.VideoEncoder), TailFor(AModel, W));
}

std::string VideoEncoderFor(const TOptionModel& AModel) {
  return VideoEncoderOf(AModel, FormatValues(AModel));
}

TVideoQualityScale VideoQualityScaleFor(const TOptionModel& AModel) {
  // The disc norms fix their rates; the RealMedia muxer's packet limit needs the rate control
  // that a constant quantizer switches off.
  if (IsDiscFormat(AModel.grpFormats) || AModel.grpFormats == fiRM10 ||
      AModel.grpFormats == fiRM20)
    return {};
  return VideoQualityScale(VideoEncoderFor(AModel));
}

std::optional<int> VideoQualityValue(const TOptionModel& AModel) {
  if (!AModel.VideoQualityEnabled() || !AModel.chkVideoQualityShown()) return std::nullopt;
  const TVideoQualityScale Scale = VideoQualityScaleFor(AModel);
  if (Scale.Option.empty()) return std::nullopt;
  const int Value = StrToIntDef(AModel.edtVideoQuality, Scale.Default);
  return std::clamp(Value, Scale.Min, Scale.Max);
}

TInputOptions BuildInputOptions(const TOptionModel& AModel) {
  TInputOptions Result;
  Result.FileName = AModel.Source().FileName;
  std::string& Options = Result.Options;
  if (!AModel.Source().ForceFormat.empty())
    Append(Options, "-f " + QuoteOptionToken(AModel.Source().ForceFormat));
  if (AModel.CutClipActive())
    Append(Options, "-ss " + ClipSecondsText(ClipMilliseconds(AModel.ClipSeekStart())));
  if (IsAudioOnlyFormat(AModel.grpFormats)) Append(Options, "-vn");
  return Result;
}

namespace {

// The graph that lays the chosen picture subtitle track over the video and then runs AChain on the
// result; empty unless such a track is to be burnt. Its output is "[out]".
std::string BitmapBurnGraph(const TOptionModel& AModel, const std::string& AChain) {
  const TSourceTrack* Track = BurnBitmapTrack(AModel);
  if (!Track) return {};
  const std::string Overlay = "[0:" + std::to_string(AModel.FVideoStreamIndex) + "][0:" +
                              std::to_string(Track->Index) + "]overlay=eof_action=pass";
  if (AChain.empty()) return Overlay + "[out]";
  // The watermark's graph takes its picture from "[in]" and ends in "[out]".
  if (AChain.find("[in]") != std::string::npos) return Overlay + "[in];" + AChain;
  return Overlay + "," + AChain + "[out]";
}

// What the output's video comes from once streams are mapped: the burn graph, or the video stream
// the dialog previews (by its place among the video streams; "?" as it may be cover art the
// container drops).
std::string VideoMapFor(const TOptionModel& AModel, bool AGraph) {
  const TStreamChoices& C = AModel.Streams;
  if (AGraph) return "[out]";
  if (C.AudioTrack == AudioTrackAuto && C.Subtitles != smKeep) return {};
  const auto& Tracks = AModel.Source().VideoTracks;
  for (size_t I = 0; I < Tracks.size(); ++I)
    if (Tracks[I].Index == AModel.FVideoStreamIndex) return "0:v:" + std::to_string(I) + "?";
  return "0:v:0?";
}

// The DVD preset's video maximum (its maxrate), in kilobits per second.
constexpr int DVDMaxVideoKbps = 9000;
// Rate-control buffer of the RealMedia formats, in kilobits: 60000 bytes, under the muxer's 64 KB.
constexpr int RealMediaBufferKbits = 480;

// The audio encoder the engine will run: the named one, else the container's default (DVD: the
// preset's ac3).
std::string AudioEncoderOf(const TOptionModel& AModel, const TWorkingValues& W,
                           const std::string& AFileName) {
  if (!W.AudioEncoder.empty()) return W.AudioEncoder;
  if (AModel.grpFormats == fiDVD) return "ac3";
  const char* Format = AModel.grpFormats == fiPSP    ? "psp"
                       : AModel.grpFormats == fiWebM ? "webm"
                                                     : "";
  return DefaultAudioEncoder(Format, AFileName);
}

void Inform(const TBuilderEnvironment& AEnv, const std::string& AText) {
  if (AEnv.Info)
    AEnv.Info(AText);
  else
    FFLog(nullptr, llInfo, AText);
}

// A chosen sample rate or channel count brought to the nearest one the audio encoder lists
// (AC3 refuses 22050 Hz, MP2 8000 Hz, Opus 44100 Hz at Start otherwise). The disc formats keep
// their presets' values: their norm fixes them, so the user's choice is dropped there.
void FitAudioToEncoder(const TOptionModel& AModel, TWorkingValues& W,
                       const std::string& AFileName, const TBuilderEnvironment& AEnv, bool AInform) {
  if (IsDiscFormat(AModel.grpFormats)) {
    W.SampleRate.clear();
    W.Channels.clear();
    return;
  }
  if (W.SampleRate.empty() && W.Channels.empty()) return;
  const std::string Encoder = AudioEncoderOf(AModel, W, AFileName);
  if (Encoder.empty()) return;
  if (const int Rate = StrToIntDef(W.SampleRate, 0); Rate > 0) {
    const int Nearest = EncoderSampleRate(Encoder, Rate);
    if (Nearest != Rate) {
      W.SampleRate = std::to_string(Nearest);
      if (AInform)
        Inform(AEnv, "Sample rate " + std::to_string(Rate) + " Hz is not one that " + Encoder +
                         " accepts; " + W.SampleRate + " Hz is used instead.");
    }
  }
  if (const int Channels = StrToIntDef(W.Channels, 0); Channels > 0) {
    const int Nearest = EncoderChannels(Encoder, Channels);
    if (Nearest != Channels) {
      W.Channels = std::to_string(Nearest);
      if (AInform)
        Inform(AEnv, std::to_string(Channels) + " channel(s) is not a layout that " + Encoder +
                         " accepts; " + W.Channels + " channel(s) are used instead.");
    }
  }
}

// The audio bit-rate text to write: the user's, or the highest rate the audio encoder that will
// run accepts for the output's channels and sample rate when the user's is above it (AWarning then
// holds the reason). Those are predicted here as the engine will choose them: the named encoder or
// the container's default one, the forced or the source's channels and rate, brought to what
// the encoder lists.
std::string AudioBitRateText(const TOptionModel& AModel, const TWorkingValues& W,
                             const std::string& AFileName, const TBuilderEnvironment& AEnv,
                             std::string& AWarning) {
  const std::string& Text = AModel.edtAudioBitRate;
  const TSourceInfo& Source = AModel.Source();
  const int Kbps = StrToIntDef(Text, -1);
  // 3GP's own "-b:a 12.2k" prevails over the user's rate.
  if (Kbps <= 0 || AModel.FAudioStreamIndex < 0 || AModel.grpFormats == fi3GP) return Text;

  std::string Encoder = AudioEncoderOf(AModel, W, AFileName);
  if (Encoder.empty()) return Text;
  // Every mapped track gets the same rate option, so it must suit each of them.
  std::vector<std::pair<int, int>> Tracks;  // channels, sample rate
  for (const TSourceTrack& Track : MappedAudioTracks(AModel))
    Tracks.emplace_back(Track.Channels, Track.SampleRate);
  if (Tracks.empty()) Tracks.emplace_back(Source.AudioChannels, Source.AudioSampleRate);
  int64_t Highest = 0;
  int LimitChannels = 0;
  int LimitRate = 0;
  for (auto [SourceChannels, SourceRate] : Tracks) {
    int SampleRate = W.SampleRate.empty() ? SourceRate : StrToIntDef(W.SampleRate, 0);
    if (AModel.grpFormats == fiDVD) SampleRate = 48000;  // the preset's rate
    int Channels = W.Channels.empty() ? SourceChannels : StrToIntDef(W.Channels, 0);
    Channels = EncoderChannels(Encoder, Channels);
    SampleRate = EncoderSampleRate(Encoder, SampleRate);
    if (Channels <= 0 || SampleRate <= 0) continue;
    const int64_t TrackHighest = AEnv.HighestAudioBitRate
                                     ? AEnv.HighestAudioBitRate(Encoder, Channels, SampleRate)
                                     : HighestAudioBitRate(Encoder, Channels, SampleRate);
    if (TrackHighest > 0 && (Highest <= 0 || TrackHighest < Highest)) {
      Highest = TrackHighest;
      LimitChannels = Channels;
      LimitRate = SampleRate;
    }
  }
  if (Highest <= 0 || int64_t(Kbps) * 1000 <= Highest) return Text;
  const std::string Clamped = std::to_string(Highest / 1000);
  AWarning = "Audio bit rate " + std::to_string(Kbps) + "k is above the highest that " + Encoder +
             " accepts for " + std::to_string(LimitChannels) + " channel(s) at " +
             std::to_string(LimitRate) + " Hz; " + Clamped + "k is used instead.";
  return Clamped;
}

TOutputOptions BuildOutput(const TOptionModel& AModel, const TBuilderEnvironment& AEnv,
                           bool AWarn) {
  TOutputOptions Result;
  std::string& Options = Result.Options;
  TWorkingValues W = InitialValues(AModel);
  const int Format = AModel.grpFormats;

  // The format step comes after the first options, but what it forces decides them.
  std::string FormatOptions;
  ApplyFormat(AModel, W, FormatOptions,
              [&AEnv] { return AEnv.AACEncoder ? AEnv.AACEncoder() : ChooseAACEncoder(); });
  // 3GP's default audio codec is AMR-NB; libraries built without its encoder get the AAC choice.
  if (Format == fi3GP && W.AudioEncoder.empty() &&
      !(AEnv.HasAMRNBEncoder ? AEnv.HasAMRNBEncoder() : HasAMRNBEncoder()))
    W.AudioEncoder = AEnv.AACEncoder ? AEnv.AACEncoder() : ChooseAACEncoder();
  if (W.AudioEncoder == "mp3") W.AudioEncoder = "libmp3lame";
  // The disc standards fix the frame rate by their norm.
  if (IsDiscFormat(Format)) W.FrameRate.clear();
  Result.FileName = FileNameFor(AModel, W.Suffix, AEnv);

  FitAudioToEncoder(AModel, W, Result.FileName, AEnv, AWarn);
  const bool NewFormat = Format >= ClassicFormatCount;
  // Lossless audio and GIF have no audio bit rate; the new formats write no rate of a stream
  // kind they lack.
  const bool AudioRate = !(Format == fiFLAC || Format == fiALAC || Format == fiGIF);
  const bool VideoRate = !(NewFormat && (IsAudioOnlyFormat(Format) || Format == fiGIF));
  const std::optional<int> Quality = VideoQualityValue(AModel);
  const std::string VideoEncoder = VideoEncoderOf(AModel, W);

  // VCD fixes both bit rates; DVD takes the user's video rate up to its maximum.
  if (Format != fiVCD) {
    std::string Warning;
    const std::string AudioKbps = AudioBitRateText(AModel, W, Result.FileName, AEnv, Warning);
    if (AudioRate) Append(Options, "-b:a " + QuoteOptionToken(AudioKbps + "k"));
    if (AWarn && !Warning.empty() && AudioRate) {
      if (AEnv.Warning)
        AEnv.Warning(Warning);
      else
        FFLog(nullptr, llWarning, Warning);
    }
    std::string VideoKbps = AModel.edtVideoBitRate;
    if (Format == fiDVD && StrToIntDef(VideoKbps, 0) > DVDMaxVideoKbps)
      VideoKbps = std::to_string(DVDMaxVideoKbps);
    // A quality takes the video rate's place: VP9 needs "-b:v 0" for a constant quality, VP8
    // keeps the rate as its ceiling.
    if (Quality) {
      Append(Options, VideoQualityScale(VideoEncoder).Option + " " + std::to_string(*Quality));
      if (VideoEncoder == "libvpx-vp9") Append(Options, "-b:v 0");
      if (VideoEncoder == "libvpx") Append(Options, "-b:v " + QuoteOptionToken(VideoKbps + "k"));
    } else if (VideoRate) {
      Append(Options, "-b:v " + QuoteOptionToken(VideoKbps + "k"));
    }
  }
  if (AModel.chkAudioVolume) Append(Options, "-vol " + QuoteOptionToken(AModel.edtAudioVolume));
  if (AModel.grpAspectRatio > 0)
    Append(Options, "-aspect " + std::string(AModel.AspectRatioCaption()));
  if (AModel.CutClipActive())
    Append(Options, "-t " + ClipSecondsText(ClipMilliseconds(AModel.FEndTime) -
                                            ClipMilliseconds(AModel.FStartTime)));
  Options += FormatOptions;

  if (!W.Channels.empty()) Append(Options, "-ac " + W.Channels);
  if (!W.SampleRate.empty()) Append(Options, "-ar " + W.SampleRate);
  if (!W.FrameRate.empty()) Append(Options, "-r " + W.FrameRate);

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
  if (!W.VideoExtra.empty()) Append(Options, W.VideoExtra);
  // The RealMedia muxer refuses packets of 64 KB and more, which key frames of large pictures
  // reach: a rate-control buffer below that keeps every picture smaller.
  if (const int VideoKbps = StrToIntDef(AModel.edtVideoBitRate, 0);
      (Format == fiRM10 || Format == fiRM20) && VideoKbps > 0)
    Append(Options, "-maxrate:v " + std::to_string(2 * VideoKbps) + "k -bufsize:v " +
                        std::to_string(RealMediaBufferKbits) + "k");

  const std::string Chain =
      FilterChainFor(AModel, W.FrameSize, SizeRuleOf(W.VideoEncoder), TailFor(AModel, W));
  const std::string Muxer = MuxerFor(W, FormatOptions);
  const bool VideoOut = VideoGoesOut(AModel, FormatOptions, Muxer);
  // A picture subtitle track is laid over the video in one graph with the whole chain.
  const std::string BurnGraph = VideoOut ? BitmapBurnGraph(AModel, Chain) : std::string();
  if (!BurnGraph.empty())
    Append(Options, "-filter_complex \"" + EscapeInsideDoubleQuotes(BurnGraph) + "\"");
  else if (!Chain.empty())
    Append(Options, "-vf \"" + EscapeInsideDoubleQuotes(Chain) + "\"");

  if (W.VideoEncoder == "libx264") {
    const unsigned Processors =
        AEnv.ProcessorCount ? AEnv.ProcessorCount() : std::thread::hardware_concurrency();
    if (Processors > 1) Append(Options, "-threads " + std::to_string(Processors));
  }
  Options += StreamMapOptions(AModel, VideoOut ? VideoMapFor(AModel, !BurnGraph.empty()) : "",
                              Muxer);
  if (AModel.Streams.Subtitles != smKeep) Append(Options, "-sn");
  if (AModel.chkAudioHook) {
    if (W.AudioEncoder == "libvo_aacenc")
      Append(Options, "-sample_fmt s16");
    else if (LowerCase(AModel.FormatCaption()) == "mp3" || W.AudioEncoder == "libmp3lame")
      Append(Options, "-sample_fmt s16p");
  }

  Result.AudioOutputHook = AModel.chkAudioHook;
  Result.VideoInputHook = AModel.chkVideoInputHook;
  Result.VideoOutputHook = AModel.chkVideoOutputHook;
  return Result;
}

}  // namespace

TOutputOptions BuildOutputOptions(const TOptionModel& AModel, const TBuilderEnvironment& AEnv) {
  return BuildOutput(AModel, AEnv, true);
}

std::string BuildOutputFileName(const TOptionModel& AModel, const TBuilderEnvironment& AEnv) {
  return BuildOutput(AModel, AEnv, false).FileName;
}
