// TFFDecoder: seeking, video decoding, frame stepping and the held picture.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "decoder/DecoderInternal.h"
#include "decoder/FFDecode.h"
#include "options_parsing/FFmpegOpt.h"
#include "runtime/AVPtr.h"
#include "runtime/Assert.h"
#include "runtime/Bitmap.h"

namespace {

// Line alignment of the held picture, so the scaler reads it with its vector code.
constexpr int PictureAlign = 32;

// Maps the frame's pict_type number to the label printed in the debug line of ProcessVideoFrame.
// Any value outside 1 to 7 gives "Unknown".
const char* PictureTypeName(int AType) {
  switch (AType) {
    case 1:
      return "Intra";
    case 2:
      return "Predicted";
    case 3:
      return "Bi-dir predicted";
    case 4:
      return "S(GMC)-VOP MPEG4";
    case 5:
      return "Switching Intra";
    case 6:
      return "Switching Predicted";
    case 7:
      return "BI type";
    default:
      return "Unknown";
  }
}

}  // namespace

// Puts the audio fields into their empty state before any file is opened.
TFFDecoder::TFFDecoder() {
  ResetAudioInfo();
}

// Calls this class's CloseFile, which frees both codec contexts and clears the stream state. It
// then frees what CloseFile keeps for reuse: the picture buffer, the audio buffers, the frames,
// the packet and the filter graph.
TFFDecoder::~TFFDecoder() {
  TFFDecoder::CloseFile();
  av_freep(&FFrameInfo.Buffer);
  av_freep(&FAudioBuffer);
  av_freep(&FResampleBuffer);
  av_frame_free(&FFrame);
  av_frame_free(&FFilterFrame);
  av_frame_free(&FAudioFrame);
  av_packet_free(&FPacket);
  FreeFilterGraph();
  av_channel_layout_uninit(&FDesireAudioLayout);
  av_channel_layout_uninit(&FAudioParam.channel_layout);
}

// Returns every stream index to -1 and clears the frame rate, the end-of-input flags and the held
// picture. ResetPicture keeps the picture buffer. Setting FVideoCodecStream and FAudioCodecStream
// to -1 makes the next OpenDecoder build fresh contexts.
void TFFDecoder::CloseFile() {
  FSeekStreamIndex = FVideoStreamIndex = FAudioStreamIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = FFlushSent = false;
  ResetPicture();
  // ResetPicture has just copied the held PTS into FLastPTS. Clearing it here stops a timestamp
  // from the closed file reaching the next one.
  FLastPTS = AV_NOPTS_VALUE;
  FPicturesFromStart = 0;
  ResetAudioInfo();
  FAudioRemain = 0;
  ResetAudioParam();
  avcodec_free_context(&FVideoCodec);
  FVideoCodecStream = -1;
  avcodec_free_context(&FAudioCodec);
  FAudioCodecStream = -1;
  TCustomDecoder::CloseFile();
}

// Passes the scaler flags to the converter only when the option is set, shown by a non-negative
// FetchSwsFlags.
void TFFDecoder::AfterLoad() {
  if (FOptions->FetchSwsFlags() >= 0) FConverter.set_sws_flags(FOptions->sws_flags);
}

// Gives microseconds per frame from FFrameRate. For example, 30000/1001 gives 1000000*1001/30000 =
// 33366 after integer division. A zero numerator or denominator falls back to 40000.
int64_t TFFDecoder::FrameDuration() const {
  if (FFrameRate.num == 0 || FFrameRate.den == 0) return 40000;
  return 1000000LL * FFrameRate.den / FFrameRate.num;
}

// Gives the byte offset of the I/O context. It returns -1 when no file is loaded, and -1 with a
// warning when there is no I/O context.
int64_t TFFDecoder::Position() {
  if (!CheckFileLoaded()) return -1;
  if (!FFileHandle->pb) {
    SetError(llWarning, "cannot get position");
    return -1;
  }
  return avio_tell(FFileHandle->pb);
}

// Returns false when no file is loaded. When the handle is not owned it throws instead of
// returning false, so callers of the Select and Seek methods see an exception in that case.
bool TFFDecoder::CheckSeekable() {
  if (!CheckFileLoaded()) return false;
  if (!FOwnHandle) {
    SetError(llWarning, "file cannot be seeked, handle is readonly.");
    throw std::runtime_error(FLastErrMsg);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Stream selection and resets

bool TFFDecoder::SelectVideoStream(int AStreamIndex) {
  // A negative index keeps the current video stream, or falls back to the first video stream when
  // none is selected yet.
  if (!CheckSeekable()) return false;
  int Index = AStreamIndex;
  if (Index < 0) {
    Index = FVideoStreamIndex >= 0 ? FVideoStreamIndex : FFirstVideoStreamIndex;
    if (Index < 0) {
      SetError(llError, "no video stream.");
      return false;
    }
  } else if (Index >= FStreamCount) {
    SetError(llError, StrFormat("stream index #%d is invalid.", Index));
    return false;
  } else if (!IsVideoStream(Index)) {
    SetError(llError, StrFormat("stream #%d is not video stream.", Index));
    return false;
  }
  // Only a real change of stream drops the held picture and rereads the rate. avg_frame_rate is
  // used when both of its parts are non-zero, r_frame_rate otherwise.
  if (Index != FVideoStreamIndex) {
    ResetPicture();
    const AVStream* St = FFileHandle->streams[Index];
    if (St->avg_frame_rate.num != 0 && St->avg_frame_rate.den != 0)
      FFrameRate = St->avg_frame_rate;
    else
      FFrameRate = St->r_frame_rate;
  }
  // Seek follows whichever stream was selected last, video or audio.
  FVideoStreamIndex = Index;
  FSeekStreamIndex = Index;
  return true;
}

// Selects the audio stream with the same index rules as SelectVideoStream.
bool TFFDecoder::SelectAudioStream(int AStreamIndex) {
  if (!CheckSeekable()) return false;
  int Index = AStreamIndex;
  if (Index < 0) {
    Index = FAudioStreamIndex >= 0 ? FAudioStreamIndex : FFirstAudioStreamIndex;
    if (Index < 0) {
      SetError(llError, "no audio stream.");
      return false;
    }
  } else if (Index >= FStreamCount) {
    SetError(llError, StrFormat("stream index #%d is invalid.", Index));
    return false;
  } else if (!IsAudioStream(Index)) {
    SetError(llError, StrFormat("stream #%d is not audio stream.", Index));
    return false;
  }
  // Switching to another audio stream drops the audio info, the resampler and any leftover samples
  // from the old stream.
  if (Index != FAudioStreamIndex) {
    ResetAudioInfo();
    FreeResampler();
    FAudioRemain = 0;
  }
  FAudioStreamIndex = Index;
  FSeekStreamIndex = Index;
  return true;
}

// Remembers the held PTS in FLastPTS, so StorePicture's extrapolation and the stepping methods
// still have a reference. It clears FFrameInfo but keeps the buffer and its size, so the next
// StorePicture can reuse the allocation. The filter description and graph are dropped, so
// ConfigureFilterGraph builds them again.
void TFFDecoder::ResetPicture() {
  if (FFrameInfo.PTS != AV_NOPTS_VALUE) FLastPTS = FFrameInfo.PTS;
  uint8_t* Buffer = FFrameInfo.Buffer;
  const int Size = FFrameInfo.Size;
  FFrameInfo = TFrameInfo{};
  FFrameInfo.Buffer = Buffer;
  FFrameInfo.Size = Size;
  FFilterDesc.clear();
  FreeFilterGraph();
}

// ---------------------------------------------------------------------------------------------
// Seeking

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (!CheckSeekable()) return false;
  if (IsStillImage()) {
    SetError(llInfo, StrFormat("\"%s\" format cannot to be seeked.", FormatName().c_str()));
    return false;
  }
  AVIOContext* Pb = FFileHandle->pb;
  if (Pb)
    FFLogFmt(this, llDebug, "%s.%s: current position %" PRId64 " bytes", ClassName(), "Seek()",
             avio_tell(Pb));

  // APTS is in microseconds from the stream start, or a byte position with sfByte. When
  // FrameDuration is 40000, a target of 0 becomes -20000.
  int64_t P = APTS;
  if (APTS == 0 && FFrameRate.den != 0 && IsVideoStream(FSeekStreamIndex))
    P = -(FrameDuration() / 2);  // so that the first frame is not skipped
  // For a time target the value is converted to library units. Without a seek stream it stays in
  // AV_TIME_BASE and gains the file's start time. With a seek stream it is rescaled to that
  // stream's time base, so 2000000 µs at 1/90000 becomes 180000, and the stream's start is added.
  if (!ASeekFlags.Contains(sfByte)) {
    if (FSeekStreamIndex < 0) {
      if (FFileHandle->start_time != AV_NOPTS_VALUE) P += FFileHandle->start_time;
    } else {
      const AVStream* St = FFileHandle->streams[FSeekStreamIndex];
      P = av_rescale_q(P, AV_TIME_BASE_Q, St->time_base);
      if (St->start_time != AV_NOPTS_VALUE) P += St->start_time;
    }
  }

  // Both decoders are flushed and all decode, picture and audio state is cleared before the seek.
  // This keeps pictures and drain state from before the seek out of the next Decode.
  if (FVideoCodec) avcodec_flush_buffers(FVideoCodec);
  if (FAudioCodec) avcodec_flush_buffers(FAudioCodec);
  FEOF = FFlushSent = false;
  ResetPicture();
  ResetAudioInfo();
  FAudioRemain = 0;
  // Counting pictures from the start is only turned on for a time seek to 0. With -1, StorePicture
  // gives no counted timestamp to pictures that carry no time.
  FPicturesFromStart = APTS == 0 && !ASeekFlags.Contains(sfByte) ? 0 : -1;

  // av_seek_frame takes the newer entry point itself where a demuxer has only that one.
  StartReadClock();
  // When the first attempt fails, it is retried once with sfBackward toggled. StopReadClock then
  // runs once for both attempts.
  int R = av_seek_frame(FFileHandle, FSeekStreamIndex, P, ASeekFlags.LibraryFlags());
  if (R < 0) {
    StartReadClock();
    R = av_seek_frame(FFileHandle, FSeekStreamIndex, P,
                      ASeekFlags.Toggled(sfBackward).LibraryFlags());
  }
  StopReadClock();
  if (R < 0) {
    if (ASeekFlags.Contains(sfByte))
      SetError(llError, StrFormat("%s.%s: could not seek to position %" PRId64 " bytes",
                                  ClassName(), "Seek()", APTS));
    else
      SetError(llError, StrFormat("%s.%s: could not seek to position %0.3f seconds", ClassName(),
                                  "Seek()", APTS / 1000000.0));
    return false;
  }
  if (Pb)
    FFLogFmt(this, llDebug, "%s.%s: seek to position %" PRId64 " bytes", ClassName(), "Seek()",
             avio_tell(Pb));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Decoders

bool TFFDecoder::OpenDecoder(AVCodecContext*& AContext, int AStreamIndex, bool AVideo) {
  // OpenStream refers to FVideoCodecStream or FAudioCodecStream, whichever matches AVideo.
  AVStream* St = FFileHandle->streams[AStreamIndex];
  const AVCodecParameters* Par = St->codecpar;
  int& OpenStream = AVideo ? FVideoCodecStream : FAudioCodecStream;
  if (AVideo) {
    FFAssert(Par->codec_type == AVMEDIA_TYPE_VIDEO, "OpenDecoder: not a video stream");
    // The size check runs before the reuse test, so a zero-sized video stream fails even when its
    // context is already open.
    if (Par->width == 0 || Par->height == 0) {
      SetError(llError, "frame size of codec is invalid.");
      return false;
    }
  }
  // An open context for the same stream is reused. Any other context is freed and a new one is
  // built.
  if (AContext && OpenStream == AStreamIndex) return true;
  avcodec_free_context(&AContext);
  // The stream mark is cleared before the attempt, so a failure leaves no stale mark.
  OpenStream = -1;
  const AVCodec* Dec = avcodec_find_decoder(Par->codec_id);
  if (!Dec) {
    SetError(llError, StrFormat("Unsupported codec (id=%d) for input file stream #%d",
                                static_cast<int>(Par->codec_id), AStreamIndex));
    return false;
  }
  // The smart pointer owns the new context until it opens, so every failing path frees it.
  av::TCodecContextPtr Context = av::MakeCodecContext(Dec);
  int R = Context ? avcodec_parameters_to_context(Context.get(), Par) : AVERROR(ENOMEM);
  if (R >= 0) {
    // Decoded timestamps stay in stream time-base units, which ProcessVideoFrame and StorePicture
    // rescale.
    Context->pkt_timebase = St->time_base;
    if (AVideo) {
      // Video decodes on a single thread and takes its frames from FFramePool.
      Context->thread_count = 1;
      FFramePool.Attach(Context.get());
    }
    // The codec options are filtered for this stream and decoder. Opts owns the resulting
    // dictionary.
    av::TDictionary Opts(FilterDecoderOptions(this, FOptions->codec_opts, FFileHandle, St, Dec));
    R = avcodec_open2(Context.get(), Dec, Opts.Address());
  }
  if (R < 0) {
    SetError(llError,
             StrFormat("Error while opening codec for input file stream #%d", AStreamIndex));
    return false;
  }
  // Ownership passes to AContext only after avcodec_open2 has succeeded.
  AContext = Context.release();
  OpenStream = AStreamIndex;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Video decoding

// Takes one picture the video decoder already holds. AGot tells whether one came out (after the
// filter graph); the result is false when the decoder has nothing more without a new packet.
bool TFFDecoder::ReceiveVideoPicture(bool& AGot) {
  AGot = false;
  if (!FFrame) FFrame = av_frame_alloc();
  if (!FFilterFrame) FFilterFrame = av_frame_alloc();
  if (!FFrame || !FFilterFrame) return false;
  // Each decoded frame goes through ProcessVideoFrame. When it yields no stored picture, for
  // example because a filter is holding frames back, the next decoded frame is tried.
  for (;;) {
    // Releases the filter output from the previous round. The held picture itself lives in the
    // copy in FFrameInfo.Buffer.
    av_frame_unref(FFilterFrame);
    const int R = avcodec_receive_frame(FVideoCodec, FFrame);
    // EAGAIN means the decoder needs another packet. EOF means the drain after the flush has
    // finished.
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return false;
    if (R < 0) {
      FFLog(this, llError, ErrorText("Error while decoding video", R));
      return false;
    }
    if (ProcessVideoFrame()) {
      AGot = true;
      return true;
    }
  }
}

// Sends the end-of-input or reports why reading stopped. AContinue asks the caller to go on.
bool TFFDecoder::HandleReadFailure(int AError, const char* AMethod, int AFlushStream,
                                   bool& AContinue) {
  // The result is true only when this call sent the flush. Decode looks only at AContinue.
  AContinue = false;
  if (AError == AVERROR(EAGAIN)) {
    SetError(llInfo, StrFormat("%s.%s: no data, please try again.", ClassName(), AMethod));
    return false;
  }
  // The first non-EAGAIN failure sends one null packet to the video decoder so it drains.
  // AContinue lets Decode collect the remaining pictures. The null packet is sent only when
  // AFlushStream is the video stream and its codec is open.
  if (!FFlushSent) {
    FFlushSent = true;
    AContinue = true;
    if (AFlushStream == FVideoStreamIndex && FVideoCodec) avcodec_send_packet(FVideoCodec, nullptr);
    return true;
  }
  // A second failure counts as the end only for EPIPE, EOF or an I/O context at its end, and only
  // then sets FEOF. Any other error is reported without setting FEOF.
  AVIOContext* Pb = FFileHandle->pb;
  if (AError != AVERROR(EPIPE) && AError != AVERROR_EOF && !(Pb && avio_feof(Pb))) {
    SetError(llInfo, StrFormat("%s.%s: unknown error #%d.", ClassName(), AMethod, AError));
    return false;
  }
  SetError(llInfo, StrFormat("%s.%s: stream eof reached.", ClassName(), AMethod));
  FEOF = true;
  return false;
}

// Each pass first takes a picture the decoder already holds. Only when none is ready does it read
// the next packet. Packets from other streams are dropped.
bool TFFDecoder::Decode(int AStreamIndex) {
  static const char* Method = "Decode() for video";
  if (!SelectVideoStream(AStreamIndex)) return false;
  if (FFrameInfo.Ready && IsStillImage()) return true;  // a still picture decodes once
  // FEOF is set only after the flush, so both flags together mean the decoder has been fully
  // drained.
  if (FEOF && FFlushSent) {
    SetError(llInfo, StrFormat("%s.%s: stream eof reached.", ClassName(), Method));
    return false;
  }
  if (!OpenDecoder(FVideoCodec, FVideoStreamIndex, true)) return false;
  // The packet is allocated on first use and reused afterwards.
  if (!FPacket && !(FPacket = av_packet_alloc())) return false;

  for (;;) {
    bool Got = false;
    // Pictures the decoder already holds come before the next packet.
    ReceiveVideoPicture(Got);
    if (Got) return true;

    StartReadClock();
    const int R = av_read_frame(FFileHandle, FPacket);
    StopReadClock();
    if (R < 0) {
      bool Continue = false;
      HandleReadFailure(R, Method, FVideoStreamIndex, Continue);
      if (Continue) continue;
      return false;
    }
    if (FPacket->stream_index != FVideoStreamIndex) {
      av_packet_unref(FPacket);
      continue;
    }
    // The packet is released right after sending, whatever the result. Errors other than EAGAIN
    // and EOF are only logged, and reading goes on.
    const int S = avcodec_send_packet(FVideoCodec, FPacket);
    av_packet_unref(FPacket);
    if (S < 0 && S != AVERROR(EAGAIN) && S != AVERROR_EOF)
      FFLog(this, llWarning, ErrorText("Error while decoding video", S));
  }
}

bool TFFDecoder::ProcessVideoFrame() {
  FFLogFmt(this, llDebug,
           "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%s)",
           FVideoStreamIndex, FFrame->pkt_dts, FFrame->pts, FFrame->key_frame ? AV_PKT_FLAG_KEY : 0,
           static_cast<int>(FFrame->pict_type), PictureTypeName(FFrame->pict_type));

  // Timestamps of the decoded frame, taken before a filter may replace it.
  const AVStream* St = FFileHandle->streams[FVideoStreamIndex];
  // The timestamp is chosen in this order: best_effort_timestamp, then pkt_dts, then pts.
  int64_t T = FFrame->best_effort_timestamp;
  if (T == AV_NOPTS_VALUE) T = FFrame->pkt_dts != AV_NOPTS_VALUE ? FFrame->pkt_dts : FFrame->pts;
  const int64_t OriginalDTS = FFrame->pkt_dts;
  const int64_t OriginalPTS = FFrame->pts;
  const int64_t Position = FFrame->pkt_pos;
  // The graph is fed the best-effort timestamp as the frame's pts.
  FFrame->pts = FFrame->best_effort_timestamp;

  AVFrame* Result = FFrame;
  // When the graph cannot be configured, the unfiltered frame is stored. With no graph at all,
  // FFrame is stored unchanged.
  const int R = ConfigureFilterGraph();
  if (R < 0) {
    FFLog(this, llError, "Error while configuring the filtergraph");
  } else if (FFilterGraph) {
    // With KEEP_REF the source takes its own reference, so FFrame stays valid if the sink yields
    // nothing usable.
    if (av_buffersrc_add_frame_flags(FBufferSrc, FFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      FFLog(this, llError, "Error while feeding the filtergraph");
    } else {
      const int G = av_buffersink_get_frame(FBufferSink, FFilterFrame);
      // The graph has no output yet, so no picture is stored for this frame. Other sink errors
      // fall back to storing FFrame.
      if (G == AVERROR(EAGAIN) || G == AVERROR_EOF) return false;
      if (G >= 0) {
        Result = FFilterFrame;
        // A filter that holds frames back hands out an earlier one: take its own time.
        if (FFilterFrame->pts != AV_NOPTS_VALUE)
          T = av_rescale_q(FFilterFrame->pts, av_buffersink_get_time_base(FBufferSink),
                           St->time_base);
        // The decoded frame is released once the filtered frame takes its place.
        av_frame_unref(FFrame);
      }
    }
  }
  // The original DTS, PTS and position recorded are those of the decoded frame, even when the
  // filter handed out an earlier one.
  if (!StorePicture(Result, T)) return false;
  FFrameInfo.OriginalDTS = OriginalDTS;
  FFrameInfo.OriginalPTS = OriginalPTS;
  FFrameInfo.Position = Position;
  return true;
}

bool TFFDecoder::StorePicture(const AVFrame* AFrame, int64_t ATimestamp) {
  const AVPixelFormat Fmt = static_cast<AVPixelFormat>(AFrame->format);
  // Gives the byte size of the 32-aligned layout. A negative result means the format or size is
  // invalid.
  int Needed = av_image_get_buffer_size(Fmt, AFrame->width, AFrame->height, PictureAlign);
  // The scaler reads whole blocks of pixels, also past the last row's end.
  if (Needed >= 0) Needed += AV_INPUT_BUFFER_PADDING_SIZE;
  if (Needed < 0) {
    FFLog(this, llError, ErrorText("Invalid picture", Needed));
    return false;
  }
  // The buffer only ever grows and is reused when it is large enough. If allocation fails, Buffer
  // is null and Size is 0.
  if (FFrameInfo.Size < Needed) {
    av_freep(&FFrameInfo.Buffer);
    FFrameInfo.Size = 0;
    FFrameInfo.Buffer = static_cast<uint8_t*>(av_malloc(Needed));
    if (!FFrameInfo.Buffer) {
      FFLog(this, llError, ErrorText("Storing the picture", AVERROR(ENOMEM)));
      return false;
    }
    FFrameInfo.Size = Needed;
  }
  FFrameInfo.PixFmt = Fmt;
  FFrameInfo.Width = AFrame->width;
  FFrameInfo.Height = AFrame->height;
  FFrameInfo.IsKeyFrame = AFrame->key_frame != 0;
  FFrameInfo.IsInterlaced = AFrame->interlaced_frame != 0;
  FFrameInfo.IsTopFieldFirst = AFrame->top_field_first != 0;
  // This points at FFrame or FFilterFrame, which the next ReceiveVideoPicture releases. The pixels
  // are copied into Buffer below.
  FFrameInfo.Frame = AFrame;
  FFrameInfo.PictureType = AFrame->pict_type;

  // Pictures drained at the end may come without a time: continue the last step.
  int64_t Extrapolated = AV_NOPTS_VALUE;
  // At this point FFrameInfo.PTS still holds the previous picture's time and FLastPTS the one
  // before it. For example, 1000000 and 960000 give 1040000.
  if (ATimestamp == AV_NOPTS_VALUE && FFlushSent && FLastPTS != AV_NOPTS_VALUE &&
      FFrameInfo.PTS != AV_NOPTS_VALUE)
    Extrapolated = FFrameInfo.PTS + (FFrameInfo.PTS - FLastPTS);
  // FLastPTS moves forward to the previous picture's time before that time is replaced.
  if (FFrameInfo.PTS != AV_NOPTS_VALUE) FLastPTS = FFrameInfo.PTS;
  if (ATimestamp == AV_NOPTS_VALUE) {
    FFrameInfo.PTS = Extrapolated;
    // A stream without times (raw H.264): the position counted from the start, at the rate.
    if (Extrapolated == AV_NOPTS_VALUE && FPicturesFromStart >= 0)
      FFrameInfo.PTS = FPicturesFromStart * FrameDuration();
  } else {
    const AVStream* St = FFileHandle->streams[FVideoStreamIndex];
    // The stream start is removed before converting to microseconds. For example, 93600 with a
    // start of 3600 at 1/90000 gives 90000, which becomes 1000000.
    if (St->start_time != AV_NOPTS_VALUE) ATimestamp -= St->start_time;
    FFrameInfo.PTS = av_rescale_q(ATimestamp, St->time_base, AV_TIME_BASE_Q);
    FFLogFmt(this, llDebug, "decode PTS: %0.3f", FFrameInfo.PTS / 1000000.0);
  }
  // The count goes up for every stored picture while counting is on, including pictures that have
  // their own timestamp.
  if (FPicturesFromStart >= 0) ++FPicturesFromStart;
  FFrameInfo.StreamIndex = FVideoStreamIndex;
  // Picture and Linesize point into Buffer with 32-byte line alignment. The frame's pixels are
  // copied there, so the held picture does not depend on the frame being reused.
  av_image_fill_arrays(FFrameInfo.Picture, FFrameInfo.Linesize, FFrameInfo.Buffer, Fmt,
                       AFrame->width, AFrame->height, PictureAlign);
  av_image_copy(FFrameInfo.Picture, FFrameInfo.Linesize, const_cast<const uint8_t**>(AFrame->data),
                AFrame->linesize, Fmt, AFrame->width, AFrame->height);
  FFrameInfo.Ready = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Stepping

bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
  // Seeks with the default flags to one frame past the held picture, or to one frame in when there
  // is no positive PTS. For example, 2000000 with D 40000 gives 2040000. It then decodes.
  if (!SelectVideoStream(AStreamIndex)) return false;
  const int64_t D = FrameDuration();
  const int64_t Target =
      FFrameInfo.PTS != AV_NOPTS_VALUE && FFrameInfo.PTS > 0 ? FFrameInfo.PTS + D : D;
  if (!Seek(Target)) return false;
  return Decode(AStreamIndex);
}

bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  if (!SelectVideoStream(AStreamIndex)) return false;
  const int64_t D = FrameDuration();
  // The reference time is, in order: the held picture, the last PTS, the file duration, and
  // finally 0.
  int64_t Ref = 0;
  if (FFrameInfo.PTS != AV_NOPTS_VALUE)
    Ref = FFrameInfo.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    Ref = FLastPTS;
  else if (FFileHandle->duration != AV_NOPTS_VALUE)
    Ref = FFileHandle->duration;

  AVIOContext* Pb = FFileHandle->pb;
  // Start is the byte position before any step, used to tell whether a seek really went back.
  const int64_t Start = Pb ? avio_tell(Pb) : -1;
  // Marker: unset, "none", or a byte position.
  enum { mkUnset, mkNone, mkSet } MarkerState = mkUnset;
  int64_t Marker = 0;

  // The K-th try seeks K frame durations before Ref.
  for (int64_t K = 1;; ++K) {
    const int64_t Back = K * D;
    const int64_t Before = Pb ? avio_tell(Pb) : -1;
    Seek(Ref - Back, sfBackward);
    const int64_t After = Pb ? avio_tell(Pb) : -1;
    if (Pb) {
      // The seek did not get back past where it started: step further.
      if (After >= Start && Start > 0 && After != Before && Back <= Ref) continue;
      // After the first decode attempt (mkNone), the next landing position becomes the marker.
      // Later landings at or beyond it are skipped without decoding.
      if (MarkerState == mkNone) {
        MarkerState = mkSet;
        Marker = After;
      } else if (MarkerState == mkSet && Marker > 0 && After >= Marker && Back <= Ref) {
        continue;
      }
    }
    // The first pass turns mkUnset into mkNone, so the next landing sets the marker.
    if (MarkerState == mkUnset) MarkerState = mkNone;
    // A failed decode ends the search only past the stream start or at the end of input. Otherwise
    // it steps further back.
    if (!Decode(AStreamIndex)) {
      if (Back > Ref || FEOF) break;
      continue;
    }
    const int64_t P = FFrameInfo.PTS;
    // Once the seek reaches back before the stream's start, the first decodable picture is the
    // earliest key frame there is, even when it starts after the reference time.
    if (P < Ref || P <= 0 || Back > Ref) return true;
    // A landing before the marker that still decodes at or after Ref clears the marker, so the
    // next landing becomes the new one.
    if (P >= Ref && MarkerState == mkSet && After < Marker) MarkerState = mkNone;
  }
  // The earlier error text is kept after the new prefix.
  FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
  return false;
}

bool TFFDecoder::DecodeAt(int64_t ATarget, bool AExact, int AStreamIndex) {
  if (!SelectVideoStream(AStreamIndex)) return false;
  // First step back after a landing past the target; doubled on every further try.
  constexpr int64_t FirstStep = 1000000;
  int64_t Back = 0;
  for (;;) {
    // Back goes 0, 1 s, 2 s, 4 s and so on. For a target of 5000000 the seeks go to 5000000,
    // 4000000, 3000000 and 1000000, and then to 0 once the value would be -3000000.
    const int64_t SeekTarget = ATarget - Back;
    const bool AtStart = SeekTarget <= 0;
    const int64_t To = AtStart ? 0 : SeekTarget;
    // Each landing tries three ways in turn: backward, then the default flags, then sfAny.
    if (!Seek(To, sfBackward) && !Seek(To) && !Seek(To, sfAny)) return false;
    if (AtStart) {
      // The earliest picture there is, whatever it is: nothing further back helps.
      if (!Decode(AStreamIndex)) return false;
      break;
    }
    // A seek that landed inside a group yields pictures decoded without their references (or
    // none) before the next key frame: that key frame counts, when it is not after the target.
    bool Found = false;
    while (Decode(AStreamIndex)) {
      const int64_t P = FFrameInfo.PTS;
      if (P == AV_NOPTS_VALUE) {  // no time to compare
        Found = true;
        break;
      }
      // A picture after the target means the seek landed too late, so the next try steps further
      // back.
      if (P > ATarget) break;
      if (FFrameInfo.IsKeyFrame) {
        Found = true;
        break;
      }
    }
    if (Found) break;
    Back = Back == 0 ? FirstStep : Back * 2;
  }
  // Without AExact the key frame found above is the result.
  if (!AExact) return true;
  // With AExact, pictures are decoded forward until one reaches the target or one has no time.
  while (FFrameInfo.PTS != AV_NOPTS_VALUE && FFrameInfo.PTS < ATarget) {
    if (Decode(AStreamIndex)) continue;
    // The last picture stays held for a target within its duration or the file's; a target
    // past both has no picture.
    int64_t End = FFrameInfo.Ready ? FFrameInfo.PTS + FrameDuration() : 0;
    // For example, a last PTS of 9960000 with D 40000 gives an End of 10000000. A longer file
    // duration replaces it.
    if (FFileHandle->duration != AV_NOPTS_VALUE) End = std::max(End, FFileHandle->duration);
    if (FFrameInfo.Ready && ATarget <= End) return true;
    SetError(llError, StrFormat("%s.%s: no picture at %0.3f seconds, past the end", ClassName(),
                                "DecodeAt()", ATarget / 1000000.0));
    return false;
  }
  return true;
}

bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  if (!SelectVideoStream(AStreamIndex)) return false;
  const int64_t D = FrameDuration();
  // The current time comes from the held picture, then FLastPTS, then 0.
  int64_t Current = 0;
  if (FFrameInfo.PTS != AV_NOPTS_VALUE)
    Current = FFrameInfo.PTS;
  else if (FLastPTS != AV_NOPTS_VALUE)
    Current = FLastPTS;
  // For example, PTS 1000000 with D 40000 gives a Limit of 920000.
  const int64_t Limit = Current - 2 * D;
  int64_t Best = AV_NOPTS_VALUE;

  // Starts from the previous key frame. Any picture after Limit, whether that key frame or one
  // decoded later, ends the method at once.
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  for (;;) {
    if (FFrameInfo.PTS != AV_NOPTS_VALUE && FFrameInfo.PTS > Limit) return true;
    if (!Decode(AStreamIndex)) return false;
    // Best keeps the latest decoded time before Current.
    if (FFrameInfo.PTS != AV_NOPTS_VALUE && FFrameInfo.PTS < Current) Best = FFrameInfo.PTS;
    // When Current is reached again, it steps back to an earlier key frame and leaves the loop.
    if (FFrameInfo.PTS == Current && DecodePreviousKeyFrame(AStreamIndex)) break;
  }
  // From there it decodes forward until a picture's time reaches Best or has no time.
  if (Best != AV_NOPTS_VALUE)
    while (Decode(AStreamIndex) && FFrameInfo.PTS != AV_NOPTS_VALUE && FFrameInfo.PTS < Best) {
    }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Pictures to bitmaps

bool TFFDecoder::CopyToBitmap(TBitmap& ABitmap) {
  if (!FFrameInfo.Ready) {
    SetError(llError, "picture not ready, please decode first");
    return false;
  }
  // When conversion fails, the caller's bitmap is sized to the picture and zero-filled under its
  // canvas lock before the error is set.
  if (!FConverter.PictureToRGB(FFrameInfo.Picture, FFrameInfo.Linesize, true, FFrameInfo.Height,
                               FFrameInfo.Width, FFrameInfo.PixFmt)) {
    {
      std::lock_guard<std::mutex> Lock(ABitmap.CanvasLock());
      ABitmap.SetSize(FFrameInfo.Width, FFrameInfo.Height, FConverter.Bitmap().BitsPerPixel());
      if (!ABitmap.Empty())
        std::memset(ABitmap.Bits(), 0, static_cast<size_t>(ABitmap.Stride()) * ABitmap.Height());
    }
    SetError(llError, FConverter.LastErrMsg());
    return false;
  }
  TBitmap& Source = FConverter.Bitmap();
  // When the caller passed the converter's own bitmap, there is nothing to copy.
  if (&ABitmap == &Source) return true;
  // std::scoped_lock takes both canvas locks together.
  std::scoped_lock Lock(ABitmap.CanvasLock(), Source.CanvasLock());
  ABitmap.SetSizeForOverwrite(Source.Width(), Source.Height(), Source.BitsPerPixel());
  // Copies Stride × Height bytes of the source in one block.
  std::memcpy(ABitmap.Bits(), Source.Bits(),
              static_cast<size_t>(Source.Stride()) * Source.Height());
  return true;
}

// The result points at the converter's DIB. FConverter owns it, not the caller.
const TDIB* TFFDecoder::GetBitmapPtr() {
  if (!FFrameInfo.Ready) {
    SetError(llError, "picture not ready, please decode first");
    return nullptr;
  }
  if (!FConverter.PictureToRGB(FFrameInfo.Picture, FFrameInfo.Linesize, false, FFrameInfo.Height,
                               FFrameInfo.Width, FFrameInfo.PixFmt)) {
    SetError(llError, FConverter.LastErrMsg());
    return nullptr;
  }
  return &FConverter.DIB();
}
