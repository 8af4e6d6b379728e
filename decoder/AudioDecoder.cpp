// TFFDecoder: audio decoding into the desired channel count, sample rate and sample format, and
// decoding video and audio together.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "decoder/DecoderInternal.h"
#include "decoder/FFDecode.h"
#include "options_parsing/FFUtils.h"

namespace {

// av_get_sample_fmt_name gives null for a value that is not a format, such as the -1 that
// FAudioParam.fmt is reset to, hence "none".
const char* SampleFormatName(int AFormat) {
  const char* Name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
  return Name ? Name : "none";
}

}  // namespace

// Example: s16 (2 bytes) at 44100 Hz and 2 channels gives BytesPerSecond 2 × 44100 × 2 = 176400.
// The whole info is replaced, so fields not set here take TWaveInfo's defaults.
void TFFDecoder::ResetAudioInfo() {
  TWaveInfo W;
  W.Channels = FDesireAudioChannels;
  W.SampleRate = FDesireAudioSampleRate;
  W.SampleFormat = FDesireAudioSampleFormat;
  W.BytesPerSample = av_get_bytes_per_sample(FDesireAudioSampleFormat);
  W.BytesPerSecond = W.BytesPerSample * W.SampleRate * W.Channels;
  FWaveInfo = W;
  // The unread bytes belonged to the buffer just dropped.
  FAudioRemain = 0;
}

// The next frame that needs resampling then builds a new context for the current source and
// target.
void TFFDecoder::FreeResampler() {
  swr_free(&FAudioParam.swr_ctx);
}

// A value of -1 marks that no source has been seen, so the next frame counts as a change but logs
// nothing, since the log needs channels other than -1.
void TFFDecoder::ResetAudioParam() {
  FreeResampler();
  FAudioParam.freq = -1;
  FAudioParam.channels = -1;
  av_channel_layout_uninit(&FAudioParam.channel_layout);
  FAudioParam.fmt = -1;
  FAudioParam.st_idx = -1;
}

void TFFDecoder::SetDesireAudioChannels(int AValue) {
  if (AValue == FDesireAudioChannels) return;
  FDesireAudioChannels = AValue;
  // Cleared so that ConvertAudioFrame rebuilds the default layout for the new count.
  av_channel_layout_uninit(&FDesireAudioLayout);
  ResetAudioInfo();
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleRate(int AValue) {
  if (AValue == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = AValue;
  ResetAudioInfo();
  FreeResampler();
}

void TFFDecoder::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
  // The output is one interleaved buffer: planar formats are taken as their packed twins.
  const AVSampleFormat Packed = av_get_packed_sample_fmt(AValue);
  if (Packed == AV_SAMPLE_FMT_NONE || Packed == FDesireAudioSampleFormat) return;
  FDesireAudioSampleFormat = Packed;
  ResetAudioInfo();
  FreeResampler();
}

void TFFDecoder::SetDesireAudioChannelLayout(const AVChannelLayout& AValue) {
  // av_channel_layout_compare gives 0 for equal layouts, so an unchanged layout changes nothing.
  if (!av_channel_layout_compare(&AValue, &FDesireAudioLayout)) return;
  av_channel_layout_uninit(&FDesireAudioLayout);
  // A layout with no channels only clears the wanted layout and keeps the channel count, from
  // which ConvertAudioFrame later builds a default layout.
  if (AValue.nb_channels > 0) {
    av_channel_layout_copy(&FDesireAudioLayout, &AValue);
    FDesireAudioChannels = AValue.nb_channels;
  }
  ResetAudioInfo();
  FreeResampler();
}

// Grows to exactly ANeeded and never shrinks. On failure the old buffer and size stay as they
// were.
bool TFFDecoder::GrowBuffer(uint8_t*& ABuffer, int& ASize, int ANeeded) {
  if (ASize >= ANeeded) return true;
  auto* Grown = static_cast<uint8_t*>(av_realloc(ABuffer, ANeeded));
  if (!Grown) return false;
  ABuffer = Grown;
  ASize = ANeeded;
  return true;
}

// Converts one decoded frame and appends it after ATotal bytes of the output buffer; the result
// is the byte count appended or a negative error.
int TFFDecoder::ConvertAudioFrame(const AVFrame* AFrame, int ATotal) {
  AVChannelLayout Layout{};
  // A frame with an unspecified layout gets the default layout for its channel count, so the
  // change check and the resampler both see a real layout.
  if (AFrame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && AFrame->ch_layout.nb_channels > 0)
    av_channel_layout_copy(&Layout, &AFrame->ch_layout);
  else
    av_channel_layout_default(&Layout, AFrame->ch_layout.nb_channels);
  const int Channels = AFrame->ch_layout.nb_channels;

  // Any change in layout, channels, rate or format after the first frame frees the resampler so
  // that one is built for the new source; the first frame only records the values.
  if (av_channel_layout_compare(&Layout, &FAudioParam.channel_layout) ||
      Channels != FAudioParam.channels || AFrame->sample_rate != FAudioParam.freq ||
      AFrame->format != FAudioParam.fmt) {
    if (FAudioParam.channels != -1) {
      FFLogFmt(this, llInfo,
               "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
               FAudioStreamIndex, FAudioParam.freq, SampleFormatName(FAudioParam.fmt),
               FAudioParam.channels, AFrame->sample_rate, SampleFormatName(AFrame->format),
               Channels);
      FreeResampler();
    }
    av_channel_layout_uninit(&FAudioParam.channel_layout);
    av_channel_layout_copy(&FAudioParam.channel_layout, &Layout);
    FAudioParam.channels = Channels;
    FAudioParam.freq = AFrame->sample_rate;
    FAudioParam.fmt = AFrame->format;
    FAudioParam.st_idx = FAudioStreamIndex;
  }
  // Built lazily here because the setters clear it whenever the channel count or layout changes.
  if (FDesireAudioLayout.nb_channels == 0)
    av_channel_layout_default(&FDesireAudioLayout, FDesireAudioChannels);

  const uint8_t* Data = nullptr;
  int Bytes = 0;
  // With the same layout, rate and format as wanted, the frame's first plane is used as it is; it
  // holds every channel because SetDesireAudioSampleFormat stores only packed formats.
  if (!av_channel_layout_compare(&Layout, &FDesireAudioLayout) &&
      Channels == FDesireAudioChannels && AFrame->sample_rate == FDesireAudioSampleRate &&
      AFrame->format == FDesireAudioSampleFormat) {
    Data = AFrame->extended_data[0];
    Bytes = av_samples_get_buffer_size(nullptr, Channels, AFrame->nb_samples,
                                       static_cast<AVSampleFormat>(AFrame->format), 1);
  } else {
    SwrContext*& Swr = FAudioParam.swr_ctx;
    if (!Swr) {
      const int R = swr_alloc_set_opts2(
          &Swr, &FDesireAudioLayout, FDesireAudioSampleFormat, FDesireAudioSampleRate, &Layout,
          static_cast<AVSampleFormat>(AFrame->format), AFrame->sample_rate, 0, nullptr);
      // A failed setup is logged and the context freed, so the check below reports the conversion
      // as impossible.
      if (R < 0 || !Swr || swr_init(Swr) < 0) {
        FFLog(this, llFatal, "swr_init() failed");
        swr_free(&Swr);
      }
      if (!Swr) {
        av_channel_layout_uninit(&Layout);
        SetError(llError,
                 StrFormat("Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                           AFrame->sample_rate, SampleFormatName(AFrame->format), Channels,
                           FDesireAudioSampleRate, SampleFormatName(FDesireAudioSampleFormat),
                           FDesireAudioChannels));
        return -1;
      }
      FFLogFmt(this, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels",
               AFrame->sample_rate, SampleFormatName(AFrame->format), Channels,
               FDesireAudioSampleRate, SampleFormatName(FDesireAudioSampleFormat),
               FDesireAudioChannels);
    }
    // Room for the frame at the new rate plus 256 samples. Example: 1024 samples from 48000 to
    // 44100 Hz give 1024 × 44100 / 48000 = 940 by integer division, plus 256 = 1196.
    const int Capacity = static_cast<int>(static_cast<int64_t>(AFrame->nb_samples) *
                                          FDesireAudioSampleRate / AFrame->sample_rate) +
                         256;
    const int Needed = av_samples_get_buffer_size(nullptr, FDesireAudioChannels, Capacity,
                                                  FDesireAudioSampleFormat, 0);
    if (Needed < 0) {
      av_channel_layout_uninit(&Layout);
      SetError(llError, ErrorText("av_samples_get_buffer_size() failed", Needed));
      return Needed;
    }
    // av_fast_malloc keeps the buffer when it is already large enough.
    av_fast_malloc(&FResampleBuffer, &FResampleBufferSize, Needed);
    if (!FResampleBuffer) {
      av_channel_layout_uninit(&Layout);
      SetError(llError, "av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    uint8_t* Out[1] = {FResampleBuffer};
    const int Got = swr_convert(
        Swr, Out, Capacity, const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    if (Got < 0) {
      av_channel_layout_uninit(&Layout);
      SetError(llError, ErrorText("swr_convert() failed", Got));
      return Got;
    }
    // An output that fills all the room may have left samples inside the resampler, which is then
    // initialised again.
    if (Got == Capacity) {
      SetError(llError, "warning: audio buffer is probably too small");
      swr_init(Swr);
    }
    Data = FResampleBuffer;
    // For packed output, bytes are samples per channel × channels × bytes per sample, e.g. 940 × 2
    // × 2 = 3760.
    Bytes = Got * FDesireAudioChannels * av_get_bytes_per_sample(FDesireAudioSampleFormat);
  }
  av_channel_layout_uninit(&Layout);
  // A frame without samples (damaged files have them) adds nothing; its data may be null.
  if (Bytes <= 0) return Bytes;

  // Appending after ATotal lets several frames of one packet form one contiguous buffer.
  if (!GrowBuffer(FAudioBuffer, FAudioBufferSize, ATotal + Bytes)) {
    SetError(llError, ErrorText("Audio buffer", AVERROR(ENOMEM)));
    return AVERROR(ENOMEM);
  }
  std::memcpy(FAudioBuffer + ATotal, Data, Bytes);
  FWaveInfo.Buffer = FAudioBuffer;
  FWaveInfo.Size = ATotal + Bytes;
  return Bytes;
}

// Sends one packet (null: the end of input) and converts every frame it yields. Result: 1 with
// audio, 0 without, negative on a conversion failure; ADecodeError tells a decoding error.
int TFFDecoder::DecodeAudioPacket(const AVPacket* APacket, bool& ADecodeError) {
  ADecodeError = false;
  // Drops the previous packet's audio, so FWaveInfo holds only the samples of this packet.
  ResetAudioInfo();
  if (!FAudioFrame && !(FAudioFrame = av_frame_alloc())) return AVERROR(ENOMEM);
  int Total = 0;
  int R = avcodec_send_packet(FAudioCodec, APacket);
  // AVERROR_EOF from sending means the decoder already has its end of input, and frames may still
  // be received.
  if (R < 0 && R != AVERROR_EOF) {
    FFLog(this, llError,
          ErrorText(StrFormat("Error while decoding audio stream #%d", FAudioStreamIndex), R));
    ADecodeError = true;
  }
  // Drains every frame the packet yields until the decoder wants more input; frames after the
  // first are appended behind it.
  for (int Frames = 0; !ADecodeError; ++Frames) {
    R = avcodec_receive_frame(FAudioCodec, FAudioFrame);
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) break;
    if (R < 0) {
      FFLog(this, llError,
            ErrorText(StrFormat("Error while decoding audio stream #%d", FAudioStreamIndex), R));
      ADecodeError = true;
      break;
    }
    if (Frames > 0)
      FFLogFmt(this, llWarning, "Multiple frames in a packet from stream %d", FAudioStreamIndex);
    const int Bytes = ConvertAudioFrame(FAudioFrame, Total);
    av_frame_unref(FAudioFrame);
    if (Bytes < 0) return Bytes;
    Total += Bytes;
  }
  // A decode error also ends here with 0, and the caller tells it apart through ADecodeError.
  if (Total <= 0) return 0;

  const AVStream* St = FFileHandle->streams[FAudioStreamIndex];
  int64_t T = AV_NOPTS_VALUE;
  // DTS is preferred, then made relative to the stream's start and rescaled to microseconds. The
  // end-of-input drain has no packet, so its time stays AV_NOPTS_VALUE.
  if (APacket) T = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (T != AV_NOPTS_VALUE) {
    if (St->start_time != AV_NOPTS_VALUE) T -= St->start_time;
    T = av_rescale_q(T, St->time_base, AV_TIME_BASE_Q);
  }
  FWaveInfo.PTS = T;
  FWaveInfo.OriginalDTS = APacket ? APacket->dts : AV_NOPTS_VALUE;
  FWaveInfo.OriginalPTS = APacket ? APacket->pts : AV_NOPTS_VALUE;
  FWaveInfo.StreamIndex = FAudioStreamIndex;
  FWaveInfo.Ready = true;
  const int BytesPerSample = av_get_bytes_per_sample(FDesireAudioSampleFormat);
  // Example: 176400 bytes of s16 stereo at 44100 Hz give 176400 × 1000000 / 2 / 44100 / 2 =
  // 1000000 µs.
  if (BytesPerSample > 0 && FDesireAudioSampleRate > 0 && FDesireAudioChannels > 0)
    FWaveInfo.Duration =
        std::llround(static_cast<double>(FWaveInfo.Size) * 1000000.0 / BytesPerSample /
                     FDesireAudioSampleRate / FDesireAudioChannels);
  return 1;
}

bool TFFDecoder::DecodeAudio(int AStreamIndex) {
  static const char* Method = "DecodeAudio()";
  if (!SelectAudioStream(AStreamIndex)) return false;
  // Once end of file was reached and the flush was sent, no more audio can come.
  if (FEOF && FFlushSent) {
    SetError(llInfo, StrFormat("%s.%s: stream eof reached.", ClassName(), Method));
    return false;
  }
  if (!OpenDecoder(FAudioCodec, FAudioStreamIndex, false)) return false;
  FLastPTS = AV_NOPTS_VALUE;
  if (!FPacket && !(FPacket = av_packet_alloc())) return false;

  // Reads until one packet yields audio. Packets of other streams are dropped, and a packet that
  // yields none, or a decode error, leads to the next read.
  for (;;) {
    StartReadClock();
    const int R = av_read_frame(FFileHandle, FPacket);
    StopReadClock();
    const AVPacket* Pkt = FPacket;
    if (R < 0) {
      // HandleReadFailure decides whether reading goes on; a failure it lets pass is decoded as a
      // null packet.
      bool Continue = false;
      HandleReadFailure(R, Method, FAudioStreamIndex, Continue);
      if (!Continue) return false;
      Pkt = nullptr;  // drains the decoder
    } else if (FPacket->stream_index != FAudioStreamIndex) {
      av_packet_unref(FPacket);
      continue;
    }
    bool DecodeError = false;
    const int D = DecodeAudioPacket(Pkt, DecodeError);
    av_packet_unref(FPacket);
    if (D > 0) return true;
    if (D < 0) return false;
  }
}

// Hands out the decoded buffer in pieces. Example: with Size 4096 and ACount 1000, the first call
// copies bytes 0 to 999 and leaves 3096, and the next call starts at byte 1000. A new packet is
// decoded only when nothing remains, and the result is -1 when decoding fails.
int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
  if (FAudioRemain <= 0) {
    if (!DecodeAudio(AStreamIndex)) return -1;
    FAudioRemain = FWaveInfo.Size;
  }
  const int N = std::min(FAudioRemain, std::max(ACount, 0));
  // With a null buffer the count is returned without consuming any bytes.
  if (ABuffer && N > 0) {
    std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FAudioRemain), N);
    FAudioRemain -= N;
  }
  return N;
}

TDecodeResult TFFDecoder::Decode(TDecodeType AType) {
  static const char* Method = "Decode() for video and/or audio";
  const bool HaveVideo = AType != dtAudio && SelectVideoStream(-1);
  const bool HaveAudio = AType != dtVideo && SelectAudioStream(-1);
  if (!HaveVideo && !HaveAudio) return drError;
  if (FEOF && FFlushSent) {
    SetError(llInfo, StrFormat("%s.%s: stream eof reached.", ClassName(), Method));
    return drError;
  }
  if (HaveVideo && !OpenDecoder(FVideoCodec, FVideoStreamIndex, true)) return drError;
  if (HaveAudio && !OpenDecoder(FAudioCodec, FAudioStreamIndex, false)) return drError;
  if (!FPacket && !(FPacket = av_packet_alloc())) return drError;

  for (;;) {
    // A decoded picture is taken before more is read, so pictures already in the decoder come out
    // first.
    if (HaveVideo) {
      bool Got = false;
      ReceiveVideoPicture(Got);
      if (Got) return drVideo;
    }
    StartReadClock();
    const int R = av_read_frame(FFileHandle, FPacket);
    StopReadClock();
    if (R < 0) {
      bool Continue = false;
      // The stream to flush is the video one whenever video is decoded.
      const int FlushStream = HaveVideo ? FVideoStreamIndex : FAudioStreamIndex;
      HandleReadFailure(R, Method, FlushStream, Continue);
      if (!Continue) return drError;
      // Audio alone is drained here. With video, the loop goes back to ReceiveVideoPicture for the
      // pictures left in the decoder.
      if (!HaveVideo) {
        bool DecodeError = false;
        const int D = DecodeAudioPacket(nullptr, DecodeError);
        if (D > 0) return drAudio;
        if (D < 0 || DecodeError) return drError;
      }
      continue;
    }
    if (HaveVideo && FPacket->stream_index == FVideoStreamIndex) {
      const int S = avcodec_send_packet(FVideoCodec, FPacket);
      av_packet_unref(FPacket);
      // EAGAIN and EOF on sending are not logged; the packet has already been released either way.
      if (S < 0 && S != AVERROR(EAGAIN) && S != AVERROR_EOF)
        FFLog(this, llWarning, ErrorText("Error while decoding video", S));
      continue;
    }
    // Audio packets are decoded at once, so audio comes back one packet at a time between
    // pictures.
    if (HaveAudio && FPacket->stream_index == FAudioStreamIndex) {
      bool DecodeError = false;
      const int D = DecodeAudioPacket(FPacket, DecodeError);
      av_packet_unref(FPacket);
      if (DecodeError || D < 0) return drError;
      if (D > 0) return drAudio;
      continue;
    }
    // Packets of any other stream are dropped.
    av_packet_unref(FPacket);
  }
}
