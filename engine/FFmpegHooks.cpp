// Hook, preview and progress points of the pipeline: audio, video and frame hooks on the way in
// and out, preview frames to a window or a bitmap event, progress reports and final statistics.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

#include "engine/FFmpeg.h"
#include "engine/FFmpegInternal.h"
#include "options_parsing/FFUtils.h"
#include "runtime/FFLog.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Line alignment of hook pictures, and room behind them for the scaler's block writes.
constexpr int kHookAlign = 32;
// Bytes added after the picture in each pool buffer, beyond what av_image_get_buffer_size counts
// for the aligned picture.
constexpr int kHookTailPadding = 256;

// Total sample bytes of one frame across all planes. For example, 2 channels of 1024 samples in a
// 2-byte sample format give 2 * 1024 * 2 = 4096.
int AudioBytes(int AChannels, int ASamples, AVSampleFormat AFormat) {
  return AChannels * ASamples * av_get_bytes_per_sample(AFormat);
}

// An audio hook with the frame and the format of its codec (decoder or encoder).
void CallAudioHook(TCustomFFmpeg* ASender, TFFAudioHookEvent& AHook, const AVCodecContext* ACodec,
                   int64_t APTS, AVFrame* frame) {
  // The decoder or another graph output may share the samples; the hook's changes must not
  // reach them.
  if (av_frame_make_writable(frame) < 0) {
    FFLog(ASender, llError, "av_frame_make_writable() failed");
    return;
  }
  // The channel count, rate and sample format come from the codec context, not the frame, so the
  // hook sees the codec's declared layout.
  const int channels = ACodec->ch_layout.nb_channels;
  AHook(ASender, APTS, frame, AudioBytes(channels, frame->nb_samples, ACodec->sample_fmt),
        ACodec->sample_rate, channels, ACodec->sample_fmt);
}

// Shares the frame's plane pointers and strides without copying, so frame hooks write straight
// into the frame's pixels.
TAVPicture PictureOf(const AVFrame* AFrame) {
  TAVPicture p;
  for (int i = 0; i < AV_NUM_DATA_POINTERS; i++) {
    p.data[i] = AFrame->data[i];
    p.linesize[i] = AFrame->linesize[i];
  }
  return p;
}

double Psnr(double d) {
  return -10.0 * log10(d);
}

}  // namespace

// ---- hook pictures

bool TCustomFFmpeg::CopyHookPicture(AVBufferPool*& APool, int& APoolSize, AVFrame* ADst,
                                    const AVFrame* ASrc, const char* AMallocMsg) {
  // Makes ADst an owned, writable copy of ASrc's picture, placed in a buffer from APool, so hooks
  // never write into the source's buffers. On any failure the error is logged and false is
  // returned.
  const AVPixelFormat fmt = AVPixelFormat(ASrc->format);
  const int size = av_image_get_buffer_size(fmt, ASrc->width, ASrc->height, kHookAlign);
  if (size < 0) {
    FFLog(this, llError, "avpicture_get_size() returns error.");
    return false;
  }
  // The pool only hands out buffers of one size, so a larger picture needs a new pool. A smaller
  // picture keeps using the existing one.
  if (!APool || APoolSize < size) {
    // Grows, never shrinks; frames still holding old buffers free them on release.
    av_buffer_pool_uninit(&APool);
    // The size is cleared before init, so a failed init leaves a null pool with size 0, and the
    // next call tries again.
    APoolSize = 0;
    APool = av_buffer_pool_init(size + kHookTailPadding, nullptr);
    if (!APool) {
      FFLog(this, llError, AMallocMsg);
      return false;
    }
    APoolSize = size;
  }
  AVBufferRef* buf = av_buffer_pool_get(APool);
  if (!buf) {
    FFLog(this, llError, AMallocMsg);
    return false;
  }
  // Drops the previous hook picture held by ADst. A frame returned by an earlier call stays valid
  // only until this point.
  av_frame_unref(ADst);
  if (av_frame_copy_props(ADst, ASrc) < 0) {
    av_buffer_unref(&buf);
    FFLog(this, llError, AMallocMsg);
    return false;
  }
  ADst->format = ASrc->format;
  ADst->width = ASrc->width;
  ADst->height = ASrc->height;
  // Ownership of the pool buffer passes to ADst. Unreferencing the frame returns it to the pool.
  ADst->buf[0] = buf;
  // Lays the planes out in the buffer with 32-byte line alignment. The linesizes may then differ
  // from the source's, which av_image_copy accounts for.
  av_image_fill_arrays(ADst->data, ADst->linesize, buf->data, fmt, ASrc->width, ASrc->height,
                       kHookAlign);
  av_image_copy(ADst->data, ADst->linesize, const_cast<const uint8_t**>(ASrc->data), ASrc->linesize,
                fmt, ASrc->width, ASrc->height);
  return true;
}

// Converts the frame into the converter's bitmap, lets the handler edit it, and writes it back
// into the frame when the handler leaves update set. The result tells whether the bitmap still
// matches the frame, which PreviewStep uses to skip a second conversion.
bool TCustomFFmpeg::RunVideoHook(TFormatConverter& AConverter, TFFVideoHookEvent& AHandler,
                                 AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
  const AVPixelFormat fmt = AVPixelFormat(AFrame->format);
  if (!AConverter.PictureToRGB(AFrame->data, AFrame->linesize, true, AFrame->height, AFrame->width,
                               fmt)) {
    FFLog(this, llError, AConverter.LastErrMsg());
    // Clearing the handler turns the hook off for the rest of the run, so one failed conversion is
    // not retried on every frame.
    AHandler = nullptr;
    return false;
  }
  // With no handler, the bitmap has just been converted from the frame and so matches it.
  if (!AHandler) return true;
  bool update = true;
  bool stop = false;
  try {
    AHandler(this, &AConverter.Bitmap(), AFrameNumber, APTS, update, stop);
  } catch (const std::exception& E) {
    FFLog(this, llError, std::string("Error occurs VideoHook event: ") + E.what());
    // A handler that threw may have left the bitmap half drawn, so nothing is written back.
    update = false;
  } catch (...) {
    FFLog(this, llError, "Error occurs VideoHook event: Unknown error");
    update = false;
  }
  // Stays true when update is false and no post hook is active, because then nothing reads the
  // flag.
  bool current = true;
  if (update) {
    AConverter.BitmapToRGB();
    if (!AConverter.RGBToPicture(AFrame->data, AFrame->linesize, AFrame->height, AFrame->width,
                                 fmt)) {
      FFLog(this, llError, AConverter.LastErrMsg());
      AHandler = nullptr;
    }
  } else if (FPostHooks.load(std::memory_order_relaxed) != 0) {
    // The handler may have drawn on a bitmap that no longer matches the frame.
    current = false;
  }
  // The handler sets stop to ask for no further calls. It still gets this frame written back.
  if (stop) AHandler = nullptr;
  return current;
}

// ---- input side

void TCustomFFmpeg::PreProcessAudioFrame(TInputStream* ist, AVFrame* frame) {
  if (!OnInputAudioHook) return;
  CallAudioHook(this, OnInputAudioHook, ist->dec_ctx, ist->pts, frame);
}

void TCustomFFmpeg::PreProcessVideoFrame(TInputStream* ist, AVFrame* frame) {
  // Counted whether or not a hook is assigned.
  ist->frame_number++;
  if (!OnInputFrameHook && !OnInputVideoHook) return;
  if (!FInputHookFrame && !(FInputHookFrame = av_frame_alloc())) {
    FFLog(this, llError, "memory malloc error in pre_process_video_frame().");
    return;
  }
  // On failure the original frame passes on unhooked.
  if (!CopyHookPicture(FInputPictureBuf, FInputPictureBufSize, FInputHookFrame, frame,
                       "memory malloc error in pre_process_video_frame()."))
    return;
  AVFrame* copy = FInputHookFrame;
  const int64_t pts = ist->pts;
  // The frame hook runs before the video hook on the input side, so the video hook sees the frame
  // hook's changes.
  if (OnInputFrameHook) {
    TAVPicture picture = PictureOf(copy);
    OnInputFrameHook(this, &picture, AVPixelFormat(copy->format), ist->frame_number, copy->width,
                     copy->height, pts);
  }
  if (OnInputVideoHook) {
    RunVideoHook(FInputVideoHook, OnInputVideoHook, copy, ist->frame_number, pts);
  }
  // The graph gets the hooked copy; the decoder's own buffers stay untouched.
  av_frame_unref(frame);
  // av_frame_move_ref resets FInputHookFrame, so the next CopyHookPicture starts from a blank
  // frame.
  av_frame_move_ref(frame, copy);
}

// ---- output side

void TCustomFFmpeg::PostProcessAudioFrame(TOutputStream* ost, AVFrame* frame) {
  if (!OnOutputAudioHook) return;
  AVCodecContext* enc = ost->enc_ctx;
  // The hook gets the time in microseconds. For example, pts 96000 in a 1/48000 time base becomes
  // 2000000.
  CallAudioHook(this, OnOutputAudioHook, enc,
                av_rescale_q(frame->pts, enc->time_base, AV_TIME_BASE_Q), frame);
}

// Returns either the original frame or FOutputHookFrame holding the hooked copy. The copy is owned
// by the task and is replaced on the next call, so the caller must use it before then.
AVFrame* TCustomFFmpeg::PostProcessVideoFrame(TOutputStream* ost, AVFrame* frame, int AFrameNumber,
                                              int64_t APTS) {
  (void)ost;
  AVFrame* result = frame;
  // Cleared each frame. Only a successful RunVideoHook, or PreviewStep's own conversion, marks the
  // bitmap as matching this frame.
  FPreviewBitmapCurrent = false;
  if (OnOutputVideoHook || OnOutputFrameHook) {
    if (!FOutputHookFrame) FOutputHookFrame = av_frame_alloc();
    // A repeated frame is hooked afresh from the unhooked picture each time.
    if (FOutputHookFrame && CopyHookPicture(FOutputPictureBuf, FOutputPictureBufSize,
                                            FOutputHookFrame, frame, "hook buf malloc error.")) {
      result = FOutputHookFrame;
      // Unlike the input side, the video hook runs before the frame hook here.
      if (OnOutputVideoHook) {
        TFormatConverter& c = FOutputVideoHook.Converter;
        FPreviewBitmapCurrent = RunVideoHook(c, OnOutputVideoHook, result, AFrameNumber, APTS);
      }
      if (OnOutputFrameHook) {
        TAVPicture picture = PictureOf(result);
        OnOutputFrameHook(this, &picture, AVPixelFormat(result->format), AFrameNumber,
                          result->width, result->height, APTS);
      }
    } else if (!FOutputHookFrame) {
      FFLog(this, llError, "hook buf malloc error.");
    }
  }
  // Previews show the hooked picture when hooks ran, else the encoder's input frame.
  if (FPostHooks.load(std::memory_order_relaxed) != 0) PreviewStep(result, AFrameNumber, APTS);
  return result;
}

// ---- post hooks

void TCustomFFmpeg::PreviewStep(AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
  // Most frames are not due: they pass without the lock every task shares, so ten tasks with
  // preview on do not queue behind each other's conversions on every frame.
  if (!FPostHooksChanged.load(std::memory_order_acquire) &&
      av_gettime_relative() - FOutputVideoHook.preview_last_time <= FPreviewInterval)
    return;
  // The lock is shared by every task and by SetPostHooksLocked, which changes the hook bits from
  // other threads.
  std::lock_guard<std::mutex> guard(PostHookLock());
  // Works on a copy. Bits for hooks that fail are removed and stored back at the end.
  TPostHooks hooks = FPostHooks;
  TPostHookContext& ctx = FOutputVideoHook;
  // Reuses the bitmap when the video hook left it matching this frame and no hook setting changed
  // since. A change forces a fresh conversion, because the bitmap may be stale.
  auto Convert = [&]() {
    if (FPreviewBitmapCurrent && !FPostHooksChanged) return true;
    if (ctx.Converter.PictureToRGB(AFrame->data, AFrame->linesize, true, AFrame->height,
                                   AFrame->width, AVPixelFormat(AFrame->format))) {
      FPreviewBitmapCurrent = true;
      return true;
    }
    FFLog(this, llError, ctx.Converter.LastErrMsg());
    return false;
  };
  // Stores the time it read, so the interval restarts from the moment the frame was found due.
  auto Due = [&]() {
    ctx.preview_cur_time = av_gettime_relative();
    return ctx.preview_cur_time - ctx.preview_last_time > FPreviewInterval;
  };
  // The bitmap event takes precedence: when it is set, the window preview is not painted for this
  // frame.
  if ((hooks & PostHookBit(phBitmap)) && OnPreviewBitmap) {
    if (Due()) {
      if (Convert()) {
        THostHandlerScope scope(this);
        OnPreviewBitmap(this, &ctx.Converter.Bitmap(), AFrameNumber, APTS);
      } else
        hooks &= ~PostHookBit(phBitmap);
      // Updated even after a failed conversion, so the next attempt waits a full interval.
      ctx.preview_last_time = ctx.preview_cur_time;
    }
  } else if (hooks & PostHookBit(phPreview)) {
    if (Due()) {
      // Without a window factory (headless programs) there is nothing to show.
      if (!ctx.Previewer) ctx.Previewer = CreatePreviewer();
      if (ctx.Previewer) {
        // A failed conversion or paint turns the window preview off for this task. SetPostHooks
        // then frees the previewer.
        if (!Convert() || !ctx.Previewer->PaintFrame(ctx.Converter.Bitmap(), AFrameNumber, APTS))
          hooks &= ~PostHookBit(phPreview);
      }
      ctx.preview_last_time = ctx.preview_cur_time;
    }
  }
  // Storing the hooks and then clearing the flag makes the next frames take the unlocked path at
  // the top until the interval passes.
  SetPostHooks(hooks);
  FPostHooksChanged = false;
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AValue) {
  // Any value without the preview bit frees the window at once.
  if (!(AValue & PostHookBit(phPreview))) FOutputVideoHook.Previewer.reset();
  FPostHooks = AValue;
}

void TCustomFFmpeg::FreeHookResources() {
  av_frame_free(&FInputHookFrame);
  av_frame_free(&FOutputHookFrame);
  av_buffer_pool_uninit(&FInputPictureBuf);
  // Resetting the size to 0 together with the null pool makes the next CopyHookPicture build a new
  // pool.
  FInputPictureBufSize = 0;
  av_buffer_pool_uninit(&FOutputPictureBuf);
  FOutputPictureBufSize = 0;
  // Taken because PreviewStep uses the previewer and times under the same lock.
  std::lock_guard<std::mutex> guard(PostHookLock());
  FOutputVideoHook.Previewer.reset();
  FOutputVideoHook.preview_last_time = 0;
  FOutputVideoHook.preview_cur_time = 0;
}

// ---- progress

// The texts and values of one progress report, built stream by stream.
struct TCustomFFmpeg::TProgressReport {
  bool last = false;            // the final report
  double t = 0;                 // seconds since the run started
  int64_t total_size = -1;      // bytes, -1 when unknown
  std::string buf;              // status text
  std::string progress;         // progress-log block
  int frame_number = -1;        // of the first reported video stream
  double fps = 0;               // frames per second since the start
  float q = -1;                 // of the last stream examined
  bool vid = false;             // a video stream was reported
  int64_t pts = INT64_MIN + 1;  // the output's current time, microseconds
  double bitrate = -1;          // kilobits per second
};

void TCustomFFmpeg::PrintReport(bool AIsLastReport, int AFileIndex) {
  // With no stats, progress log or handler there is nothing to report, except for the final
  // report, which always prints.
  if (!Fprint_stats && !AIsLastReport && !Fprogress_avio && !OnProgress) return;
  const int64_t cur_time = av_gettime_relative();
  // Intermediate reports are throttled by FReportInterval. The final one always goes out.
  if (!AIsLastReport && !ReportDue(cur_time)) return;

  TProgressReport r;
  r.last = AIsLastReport;
  // Microseconds to seconds. For example, 2500000 gives 2.5.
  r.t = double(cur_time - Ftimer_start) / 1000000.0;
  r.total_size = ReportOutputSize();
  ReportStreams(r);
  ReportSizeTimeBitrate(r);
  ReportDupDropSpeed(r);
  if (Fprogress_avio) WriteProgressLog(r);
  if (OnProgress) {
    THostHandlerScope scope(this);
    // A file index of -1 marks the final report. The fps is rounded to an integer, and an unknown
    // size is passed as 0.
    OnProgress(this, AIsLastReport ? -1 : AFileIndex, r.frame_number, int(std::nearbyint(r.fps)),
               r.q, float(r.bitrate), r.total_size < 0 ? 0 : r.total_size, r.pts, FOutputDuration);
  }
  // A progress handler replaces the periodic status line in the log. The final line is always
  // logged.
  if ((Fprint_stats && !OnProgress) || AIsLastReport) FFLog(this, llInfo, r.buf);
  if (AIsLastReport) PrintFinalStats(r.total_size);
}

// Returns true at most once per interval. For example, with a 500000 µs interval, calls 0.3 s and
// 0.6 s after the arming call give false and true.
bool TCustomFFmpeg::ReportDue(int64_t ACurTime) {
  // The first call only arms the interval.
  if (Flast_time == -1) {
    Flast_time = ACurTime;
    return false;
  }
  if (ACurTime - Flast_time < FReportInterval) return false;
  Flast_time = ACurTime;
  return true;
}

int64_t TCustomFFmpeg::ReportOutputSize() {
  if (NbOutputFiles() == 0 || !OutputFile(0)->ctx || !OutputFile(0)->ctx->pb) return -1;
  AVIOContext* pb = OutputFile(0)->ctx->pb;
  int64_t total_size = avio_size(pb);
  // When the output cannot report a size, for example when it is not seekable, the bytes written
  // so far are used instead.
  if (total_size <= 0) total_size = avio_tell(pb);
  return total_size;
}

void TCustomFFmpeg::ReportStreams(TProgressReport& r) {
  // In join mode only the current group's streams, Fost_from_idx to Fost_to_idx, are reported.
  const bool join = FJoinMode && Fnb_output_streams_join > 0;
  const int from = join ? Fost_from_idx : 0;
  const int to = join ? Fost_to_idx : NbOutputStreams() - 1;
  for (int i = from; i <= to && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (!ost || !ost->st) continue;
    r.q = -1;
    // The quality value is divided by FF_QP2LAMBDA to give a quantiser. Stream copies keep -1, and
    // an unset value shows as 0.
    if (!ost->stream_copy) r.q = ost->quality > 0 ? float(ost->quality) / FF_QP2LAMBDA : 0.0f;
    const bool video = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Video streams after the reported one add only their q value.
    if (video && r.vid) {
      r.buf += StrFormat("q=%2.1f ", r.q);
      r.progress += StrFormat("stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, r.q);
    }
    // Streams without a written frame leave the place to a later video stream.
    if (video && !r.vid && !ost->not_show_fps && ost->frame_number > 0) {
      ReportVideoStream(r, ost);
      r.vid = true;
    }
    // The report time is the furthest end time among the reported streams, in microseconds.
    const int64_t end = av_stream_get_end_pts(ost->st);
    if (end != AV_NOPTS_VALUE)
      r.pts = FFMAX(r.pts, av_rescale_q(end, ost->st->time_base, AV_TIME_BASE_Q));
    // On the final report each stream's last dropped frames join the drop count.
    if (r.last) Fnb_frames_drop += ost->last_dropped;
  }
}

void TCustomFFmpeg::ReportVideoStream(TProgressReport& r, TOutputStream* ost) {
  r.frame_number = ost->frame_number;
  // The fps stays 0 in the first second, so early frames do not inflate it.
  r.fps = r.t > 1 ? r.frame_number / r.t : 0;
  // The precision is 1 when fps is below 9.95, else 0. For example, 7.24 prints as "7.2" and 25.04
  // as " 25".
  r.buf += StrFormat("frame=%5d fps=%3.*f q=%3.1f ", r.frame_number, r.fps < 9.95, r.fps, r.q);
  r.progress += StrFormat("frame=%d\nfps=%.1f\n", r.frame_number, r.fps);
  r.progress += StrFormat("stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, r.q);
  if (r.last) r.buf += "L";
  if (Fqp_hist) {
    // Only quantisers 0 to 51 are counted.
    const int qp = int(lrintf(r.q));
    if (qp >= 0 && qp < 52) Fqp_histogram[qp]++;
    // One hex digit per bin for the first 32 bins, av_log2(count + 1). For example, 0 gives 0 and
    // 100 gives av_log2(101) = 6.
    for (int j = 0; j < 32; j++) r.buf += StrFormat("%X", av_log2(unsigned(Fqp_histogram[j] + 1)));
  }
  AVCodecContext* enc = ost->enc_ctx;
  // PSNR is shown only when the encoder was asked for it, and only after a picture was coded or on
  // the final report.
  if (enc && (enc->flags & AV_CODEC_FLAG_PSNR) &&
      (ost->pict_type != AV_PICTURE_TYPE_NONE || r.last))
    ReportPsnr(r, ost);
}

// Per plane, the PSNR of error over width * height * 255². The U and V planes get a quarter of
// that scale, and the overall figure uses the summed errors and scales.
void TCustomFFmpeg::ReportPsnr(TProgressReport& r, TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx;
  double error_sum = 0;
  double scale_sum = 0;
  const char type[3] = {'Y', 'U', 'V'};
  r.buf += "PSNR=";
  for (int j = 0; j < 3; j++) {
    double error;
    double scale = double(enc->width) * enc->height * 255.0 * 255.0;
    if (r.last) {
      error = double(enc->error[j]);
      // The final report uses the encoder's accumulated error, so the scale covers all frames.
      scale *= r.frame_number;
    } else {
      error = double(ost->error[j]);
    }
    if (j) scale /= 4;
    error_sum += error;
    scale_sum += scale;
    const double p = Psnr(error / scale);
    r.buf += StrFormat("%c:%2.2f ", type[j], p);
    // OR-ing with 32 turns 'Y', 'U' and 'V' into the lowercase letters for the progress keys.
    r.progress +=
        StrFormat("stream_%d_%d_psnr_%c=%2.2f\n", ost->file_index, ost->index, type[j] | 32, p);
  }
  const double p = Psnr(error_sum / scale_sum);
  r.buf += StrFormat("*:%2.2f ", p);
  r.progress += StrFormat("stream_%d_%d_psnr_all=%2.2f\n", ost->file_index, ost->index, p);
}

void TCustomFFmpeg::ReportSizeTimeBitrate(TProgressReport& r) {
  const int64_t abs_pts = r.pts < 0 ? -r.pts : r.pts;
  int secs = int(abs_pts / AV_TIME_BASE);
  const int us = int(abs_pts % AV_TIME_BASE);
  int mins = secs / 60;
  secs %= 60;
  const int hours = mins / 60;
  mins %= 60;
  // Bits per millisecond equals kilobits per second. For example, 1000000 bytes at 8000000 µs
  // gives 8000000 / 8000 = 1000. A zero time gives -1, and a negative time yields a negative rate;
  // both print N/A.
  r.bitrate = (r.pts && r.total_size >= 0) ? r.total_size * 8 / (r.pts / 1000.0) : -1;

  if (r.total_size < 0)
    r.buf += "size=N/A time=";
  else
    r.buf += StrFormat("size=%8.0fkB time=", r.total_size / 1024.0);
  if (r.pts < 0) r.buf += "-";
  r.buf += StrFormat("%02d:%02d:%02d.%03d ", hours, mins, secs, us / 1000);
  if (r.bitrate < 0) {
    r.buf += "bitrate=N/A";
    r.progress += "bitrate=N/A\n";
  } else {
    r.buf += StrFormat("bitrate=%6.1fkbits/s", r.bitrate);
    r.progress += StrFormat("bitrate=%6.1fkbits/s\n", r.bitrate);
  }
  if (r.total_size < 0)
    r.progress += "total_size=N/A\n";
  else
    r.progress += StrFormat("total_size=%" PRId64 "\n", r.total_size);
  r.progress += StrFormat("out_time_ms=%" PRId64 "\n", r.pts);
  r.progress += StrFormat("out_time=%02d:%02d:%02d.%06d\n", hours, mins, secs, us);
}

void TCustomFFmpeg::ReportDupDropSpeed(TProgressReport& r) {
  // The speed is media time over wall time. For example, 20 s written in 10 s gives 2x. At t = 0
  // it prints N/A.
  const double speed = r.t != 0.0 ? double(r.pts) / AV_TIME_BASE / r.t : -1;
  if (Fnb_frames_dup || Fnb_frames_drop)
    r.buf += StrFormat(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
  // When a handler takes progress, the status line reaches the log only once, when FShowDupOrDrop
  // is set.
  if (FShowDupOrDrop && OnProgress) {
    FFLog(this, llInfo, r.buf);
    FShowDupOrDrop = false;
  }
  r.progress += StrFormat("dup_frames=%d\ndrop_frames=%d\n", Fnb_frames_dup, Fnb_frames_drop);
  if (speed < 0) {
    r.buf += " speed=N/A";
    r.progress += "speed=N/A\n";
  } else {
    r.buf += StrFormat(" speed=%4.3gx", speed);
    r.progress += StrFormat("speed=%4.3gx\n", speed);
  }
}

void TCustomFFmpeg::WriteProgressLog(TProgressReport& r) {
  // Each block ends with a progress= line; "end" marks the last block before the log is closed.
  r.progress += StrFormat("progress=%s\n", r.last ? "end" : "continue");
  avio_write(Fprogress_avio, reinterpret_cast<const unsigned char*>(r.progress.data()),
             int(r.progress.size()));
  avio_flush(Fprogress_avio);
  // The progress log is closed after the final block. Later reports skip it because Fprogress_avio
  // is then null.
  if (r.last) {
    const int ret = avio_closep(&Fprogress_avio);
    if (ret < 0)
      FFLog(this, llError,
            ErrorText("Error closing progress log, loss of information possible", ret));
  }
}

void TCustomFFmpeg::PrintFinalStats(int64_t ATotalSize) {
  int64_t video_size = 0, audio_size = 0, subtitle_size = 0, other_size = 0, extra_size = 0;
  int64_t data_size = 0;
  // Stays true only when every stream's encoder has PASS1 set without PASS2. A stream without an
  // encoder makes it false, and it stays true when there are no streams.
  bool pass1_used = true;
  for (int i = 0; i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (!ost || !ost->st) continue;
    const int64_t size = ost->data_size;
    switch (ost->st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        video_size += size;
        break;
      case AVMEDIA_TYPE_AUDIO:
        audio_size += size;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        subtitle_size += size;
        break;
      default:
        other_size += size;
        break;
    }
    data_size += size;
    AVCodecContext* enc = ost->enc_ctx;
    if (enc) extra_size += enc->extradata_size;
    const int pass = enc ? (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) : 0;
    if (pass != AV_CODEC_FLAG_PASS1) pass1_used = false;
  }
  std::string overhead = "unknown";
  // Overhead is the container's share beyond the stream data. For example, total 1050000 with data
  // 1000000 gives 5%. It prints "unknown" when either size is missing or the total is below the
  // data size.
  if (data_size && ATotalSize > 0 && ATotalSize >= data_size)
    overhead = StrFormat("%f%%", 100.0 * double(ATotalSize - data_size) / double(data_size));
  FFLogFmt(this, llInfo,
           "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global "
           "headers:%1.0fkB muxing overhead: %s",
           video_size / 1024.0, audio_size / 1024.0, subtitle_size / 1024.0, other_size / 1024.0,
           extra_size / 1024.0, overhead.c_str());

  for (int i = 0; i < NbInputFiles(); i++) {
    TInputFile* f = InputFile(i);
    if (!f || !f->ctx) continue;
    int64_t total_packets = 0, total_size = 0;
    FFLogFmt(this, llVerbose, "Input file #%d (%s):", i, f->ctx->url ? f->ctx->url : "");
    for (int j = 0; j < f->nb_streams; j++) {
      TInputStream* ist = InputStream(f->ist_index + j);
      if (!ist || !ist->st) continue;
      const AVMediaType type = ist->st->codecpar->codec_type;
      total_size += ist->data_size;
      total_packets += ist->nb_packets;
      std::string line =
          StrFormat("  Input stream #%d:%d (%s): %d packets read (%d bytes); ", i, j,
                    av_get_media_type_string(type) ? av_get_media_type_string(type) : "unknown",
                    int(ist->nb_packets), int(ist->data_size));
      if (ist->decoding_needed) {
        line += StrFormat("%d frames decoded", int(ist->frames_decoded));
        if (type == AVMEDIA_TYPE_AUDIO)
          line += StrFormat(" (%d samples)", int(ist->samples_decoded));
        line += "; ";
      }
      FFLog(this, llVerbose, line);
    }
    FFLogFmt(this, llVerbose, "  Total: %d packets (%d bytes) demuxed", int(total_packets),
             int(total_size));
  }

  // In join mode all groups write through the first file, so only file 0 is listed.
  const int files = (FJoinMode && Fnb_output_streams_join > 0) ? 1 : NbOutputFiles();
  for (int i = 0; i < files; i++) {
    TOutputFile* of = OutputFile(i);
    if (!of || !of->ctx) continue;
    int64_t total_packets = 0, total_size = 0;
    FFLogFmt(this, llVerbose, "Output file #%d (%s):", i, OutputFileName(of));
    for (int j = 0; j < NbOutputStreams(); j++) {
      TOutputStream* ost = OutputStream(j);
      // In join mode file 0 lists every stream. Otherwise a stream is listed under its own file
      // index.
      if (!ost || !ost->st || (ost->file_index != i && !(FJoinMode && i == 0))) continue;
      const AVMediaType type = ost->st->codecpar->codec_type;
      total_size += ost->data_size;
      total_packets += ost->packets_written;
      std::string line =
          StrFormat("  Output stream #%d:%d (%s): ", i, ost->index,
                    av_get_media_type_string(type) ? av_get_media_type_string(type) : "unknown");
      if (ost->encoding_needed) {
        line += StrFormat("%d frames encoded", int(ost->frames_encoded));
        if (type == AVMEDIA_TYPE_AUDIO)
          line += StrFormat(" (%d samples)", int(ost->samples_encoded));
        line += "; ";
      }
      line += StrFormat("%d packets muxed (%d bytes); ", int(ost->packets_written),
                        int(ost->data_size));
      FFLog(this, llVerbose, line);
    }
    FFLogFmt(this, llVerbose, "  Total: %d packets (%d bytes) muxed", int(total_packets),
             int(total_size));
  }

  // Encoder headers alone are no output.
  if (data_size == 0) {
    std::string msg = "Output file is empty, nothing was encoded";
    // The hint about trimming options is left out when every stream was a first pass, because a
    // first pass writes no media.
    if (!pass1_used) msg += " (check -ss / -t / -frames parameters if used)";
    FFLog(this, llWarning, msg);
  }
  // Index 0 counts successfully decoded frames and index 1 counts decoding errors.
  FFLogFmt(this, llInfo, "%d frames successfully decoded, %d decoding errors",
           int(Fdecode_error_stat[0]), int(Fdecode_error_stat[1]));
}
