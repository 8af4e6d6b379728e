#include "EncoderLimits.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "runtime/AVPtr.h"

namespace {

// Opens the encoder once with the given parameters; true when it accepts them. The trial's own
// complaints are pushed below every log level: a refused rate is the expected answer here, not
// something for the user's log.
bool OpensAt(const AVCodec* ACodec, int AChannels, int ASampleRate, int64_t ABitRate) {
  av::TCodecContextPtr Context = av::MakeCodecContext(ACodec);
  if (!Context) return false;
  Context->log_level_offset = 64;
  av_channel_layout_default(&Context->ch_layout, AChannels);
  Context->sample_rate = ASampleRate;
  Context->time_base = AVRational{1, ASampleRate};
  Context->bit_rate = ABitRate;
  Context->sample_fmt = ACodec->sample_fmts ? ACodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // An experimental encoder is tried for its rate limit, not for its maturity.
  Context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  return avcodec_open2(Context.get(), ACodec, nullptr) >= 0;
}

// Kilobits per second tried from the top; the usual steps of audio encoders, so that encoders
// that take only a table of rates (MPEG audio, AC-3) meet one of theirs.
constexpr int KnownRates[] = {1536, 1024, 768, 640, 512, 448, 384, 320, 256, 224, 192, 160,
                              128,  112,  96,  80,  64,  56,  48,  40,  32,  24,  16,  8};

int64_t AskEncoder(const AVCodec* ACodec, int AChannels, int ASampleRate) {
  auto Opens = [&](int AKbps) { return OpensAt(ACodec, AChannels, ASampleRate, AKbps * 1000LL); };
  if (Opens(KnownRates[0])) return 0;
  for (size_t I = 1; I < std::size(KnownRates); ++I) {
    if (!Opens(KnownRates[I])) continue;
    // Between an accepted step and the refused one above it: encoders with a continuous range
    // (Vorbis) have their limit in there; table encoders refuse every rate tried in between.
    int Low = KnownRates[I];
    int High = KnownRates[I - 1];
    while (High - Low > 1) {
      const int Middle = Low + (High - Low) / 2;
      if (Opens(Middle))
        Low = Middle;
      else
        High = Middle;
    }
    return Low * 1000LL;
  }
  return 0;
}

}  // namespace

namespace {

// The encoder the muxer picks for AType when the options name none.
std::string DefaultEncoder(const std::string& AFormatName, const std::string& AFileName,
                           AVMediaType AType) {
  const AVOutputFormat* Format = AFormatName.empty()
                                     ? av_guess_format(nullptr, AFileName.c_str(), nullptr)
                                     : av_guess_format(AFormatName.c_str(), nullptr, nullptr);
  if (!Format) return {};
  const AVCodecID Id = av_guess_codec(Format, nullptr, AFileName.c_str(), nullptr, AType);
  if (Id == AV_CODEC_ID_NONE) return {};
  const AVCodec* Codec = avcodec_find_encoder(Id);
  return Codec ? Codec->name : std::string();
}

}  // namespace

std::string DefaultAudioEncoder(const std::string& AFormatName, const std::string& AFileName) {
  return DefaultEncoder(AFormatName, AFileName, AVMEDIA_TYPE_AUDIO);
}

std::string DefaultVideoEncoder(const std::string& AFormatName, const std::string& AFileName) {
  return DefaultEncoder(AFormatName, AFileName, AVMEDIA_TYPE_VIDEO);
}

TVideoQualityScale VideoQualityScale(const std::string& AEncoder) {
  // Defaults: x264's own; x265, VP9 and AV1 measured for quality per second of conversion at
  // their speed settings (docs/formats.md); VP8's "crf" must lie inside its quantizer range 4-63.
  if (AEncoder == "libx264" || AEncoder == "libx264rgb") return {"-crf", 0, 51, 23, false};
  if (AEncoder == "libx265") return {"-crf", 0, 51, 24, false};
  if (AEncoder == "libvpx-vp9") return {"-crf", 0, 63, 32, false};
  if (AEncoder == "libsvtav1") return {"-crf", 0, 63, 35, false};
  if (AEncoder == "libvpx") return {"-crf", 4, 63, 10, false};
  if (AEncoder == "libtheora") return {"-q:v", 0, 10, 7, true};
  // GIF has a palette, not a quantizer.
  if (AEncoder.empty() || AEncoder == "gif") return {};
  // MPEG-1/2, MPEG-4 Part 2, XviD, H.263, FLV, WMV, RealVideo: the MPEG quantizer scale.
  return {"-q:v", 1, 31, 4, false};
}

bool HasAMRNBEncoder() {
  return avcodec_find_encoder(AV_CODEC_ID_AMR_NB) != nullptr;
}

int EncoderSampleRate(const std::string& AEncoder, int ASampleRate) {
  const AVCodec* Codec = avcodec_find_encoder_by_name(AEncoder.c_str());
  if (!Codec || !Codec->supported_samplerates || ASampleRate <= 0) return ASampleRate;
  int Best = ASampleRate;
  int BestDiff = -1;
  for (const int* Rate = Codec->supported_samplerates; *Rate; ++Rate) {
    const int Diff = std::abs(*Rate - ASampleRate);
    if (BestDiff < 0 || Diff < BestDiff) {
      Best = *Rate;
      BestDiff = Diff;
    }
  }
  return Best;
}

int EncoderChannels(const std::string& AEncoder, int AChannels) {
  const AVCodec* Codec = avcodec_find_encoder_by_name(AEncoder.c_str());
  if (!Codec || !Codec->ch_layouts || AChannels <= 0) return AChannels;
  int Best = AChannels;
  int BestDiff = -1;
  for (const AVChannelLayout* Layout = Codec->ch_layouts; Layout->nb_channels; ++Layout) {
    const int Diff = std::abs(Layout->nb_channels - AChannels);
    if (BestDiff < 0 || Diff < BestDiff) {
      Best = Layout->nb_channels;
      BestDiff = Diff;
    }
  }
  return Best;
}

int64_t HighestAudioBitRate(const std::string& AEncoder, int AChannels, int ASampleRate) {
  if (AChannels <= 0 || ASampleRate <= 0) return 0;
  const AVCodec* Codec = avcodec_find_encoder_by_name(AEncoder.c_str());
  if (!Codec || Codec->type != AVMEDIA_TYPE_AUDIO) return 0;

  static std::mutex CacheLock;  // guards Cache
  static std::map<std::tuple<std::string, int, int>, int64_t> Cache;
  const auto Key = std::make_tuple(AEncoder, AChannels, ASampleRate);
  {
    std::lock_guard<std::mutex> Guard(CacheLock);
    if (const auto Found = Cache.find(Key); Found != Cache.end()) return Found->second;
  }
  // Asked without the lock: two threads asking the same thing at once both get the same answer.
  const int64_t Highest = AskEncoder(Codec, AChannels, ASampleRate);
  std::lock_guard<std::mutex> Guard(CacheLock);
  Cache.emplace(Key, Highest);
  return Highest;
}
