// Encoding and muxing: frame-rate conversion, audio and subtitle encoding, stream copy retiming,
// packet checks and writing, flushing the encoders, the video statistics file.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/eval.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include "engine/FFmpeg.h"
#include "engine/FFmpegInternal.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"
#include "runtime/LibraryErrorCapture.h"

namespace {

using av::TPacketPtr;

// Returns the median of three values by sorting them with three compare-and-swaps: the first puts
// a and b in order, the second moves the largest into c, the third reorders a and b again. For
// example, (4, 1, 3) becomes (1, 4, 3), then (1, 3, 4), and 3 is returned.
int MidPred(int a, int b, int c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return b;
}

}  // namespace

// The stream's elapsed output time is sync_opts minus first_pts, in the time base OstTimeBase
// gives. It is compared with the file's limit in microseconds, where INT64_MAX means no limit. At
// or past the limit the stream is closed and false tells the caller to write nothing. Example: in
// 1/25, 250 elapsed units are 10 s, which against a limit of 10,000,000 compares equal and closes
// the stream.
bool TCustomFFmpeg::CheckRecordingTime(TOutputStream* ost) {
  TOutputFile* of = OutputFile(ost->file_index);
  if (of->recording_time != INT64_MAX &&
      av_compare_ts(ost->sync_opts - ost->first_pts, OstTimeBase(ost), of->recording_time,
                    AV_TIME_BASE_Q) >= 0) {
    CloseOutputStream(ost);
    return false;
  }
  return true;
}

// Only the encoder side is marked finished, so packets that encoders or filters still hold can
// reach the muxer.
void TCustomFFmpeg::CloseOutputStream(TOutputStream* ost) {
  TOutputFile* of = OutputFile(ost->file_index);
  ost->finished |= ENCODER_FINISHED;
  // With -shortest the file's limit shrinks to this stream's end, so CheckRecordingTime then
  // closes every other stream at the same point. FFMIN keeps the earliest end of all the streams
  // that close.
  if (of->shortest) {
    int64_t end = av_rescale_q(ost->sync_opts - ost->first_pts, OstTimeBase(ost), AV_TIME_BASE_Q);
    of->recording_time = FFMIN(of->recording_time, end);
  }
}

// Flags are only ORed in and never cleared. If ost is not among the output streams, every stream
// gets the others flags.
void TCustomFFmpeg::CloseAllOutputStreams(TOutputStream* ost, int this_stream, int others) {
  for (int i = 0; i < NbOutputStreams(); i++) {
    TOutputStream* ost2 = OutputStream(i);
    ost2->finished |= ost2 == ost ? this_stream : others;
  }
}

int TCustomFFmpeg::VideoSyncMethodFor(TOutputFile* of, TOutputStream* ost) {
  int format_video_sync = Fvideo_sync_method;
  // Auto mode resolves from the output format. Avi gets variable rate. Formats that allow a
  // variable frame rate get variable rate, or passthrough when they carry no timestamps. All other
  // formats get constant rate. In join mode the format of file 0 decides.
  if (format_video_sync == VSYNC_AUTO) {
    const AVOutputFormat* fmt = OutputFile(FJoinMode ? 0 : ost->file_index)->ctx->oformat;
    if (!strcmp(fmt->name, "avi"))
      format_video_sync = VSYNC_VFR;
    else
      format_video_sync = (fmt->flags & AVFMT_VARIABLE_FPS)
                              ? ((fmt->flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR)
                              : VSYNC_CFR;
    TInputStream* ist = ost->source_index >= 0 ? InputStream(ost->source_index) : nullptr;
    // Constant rate becomes VSCFR, which skips the initial duplicates, when the source file holds
    // a single stream with no input offset, or when timestamps are copied.
    if (ist && format_video_sync == VSYNC_CFR) {
      TInputFile* f = InputFile(ist->file_index);
      if (f->ctx->nb_streams == 1 && f->input_ts_offset == 0) format_video_sync = VSYNC_VSCFR;
    }
    if (format_video_sync == VSYNC_CFR && Fcopy_ts) format_video_sync = VSYNC_VSCFR;
  }
  (void)of;
  // Stored as a side effect: WriteFrame reads is_cfr to replace packet durations with one frame at
  // the forced rate.
  ost->is_cfr = format_video_sync == VSYNC_CFR || format_video_sync == VSYNC_VSCFR;
  return format_video_sync;
}

// Only in join mode, pts and dts each rise strictly per stream: a value not above the last one
// seen becomes last+1. Example: last_pts 100 and an incoming pts of 98 gives 101. The last_dts
// field is the same one DoStreamCopy keeps.
void TCustomFFmpeg::ApplyJoinIncreasing(TOutputStream* ost, AVPacket* pkt) {
  if (!FJoinMode) return;
  if (pkt->pts != AV_NOPTS_VALUE) {
    if (ost->last_pts != AV_NOPTS_VALUE && pkt->pts <= ost->last_pts) pkt->pts = ost->last_pts + 1;
    ost->last_pts = pkt->pts;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    if (ost->last_dts != AV_NOPTS_VALUE && pkt->dts <= ost->last_dts) pkt->dts = ost->last_dts + 1;
    ost->last_dts = pkt->dts;
  }
}

// The -debug_ts line of a frame handed to an encoder.
void TCustomFFmpeg::LogEncoderInput(const AVCodecContext* enc, const AVFrame* frame,
                                    const char* AType) {
  FFLogFmt(this, llInfo, "encoder <- type:%s frame_pts:%s frame_pts_time:%s time_base:%d/%d", AType,
           TsToStr(frame->pts).c_str(), TsToTimeStr(frame->pts, enc->time_base).c_str(),
           enc->time_base.num, enc->time_base.den);
}

// Sends one frame (nullptr drains) and writes every packet it yields.
int TCustomFFmpeg::EncodeFrame(TOutputFile* of, TOutputStream* ost, AVFrame* frame,
                               const char* AType) {
  AVCodecContext* enc = ost->enc_ctx;
  int ret = avcodec_send_frame(enc, frame);
  // A drain request (nullptr frame) that meets an already drained encoder returns AVERROR_EOF.
  // That case is accepted, and the loop below then simply finds no packets.
  if (ret < 0 && !(ret == AVERROR_EOF && !frame)) return ret;
  TPacketPtr owned = av::MakePacket();  // writing raises under -xerror
  AVPacket* pkt = owned.get();
  if (!pkt) return AVERROR(ENOMEM);
  while (true) {
    ret = avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder wants more input and EOF means it is fully drained. Both end the
    // loop with success.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
      ret = 0;
      break;
    }
    if (ret < 0) break;
    // Two-pass statistics are appended to the log once for each packet received.
    if (ost->logfile && enc->stats_out) fprintf(ost->logfile, "%s", enc->stats_out);
    // After a muxer failure the encoder is still emptied so it does not back up, but its packets
    // are discarded.
    if (ost->finished & MUXER_FINISHED) {
      av_packet_unref(pkt);
      continue;
    }
    if (Fdebug_ts)
      FFLogFmt(this, llInfo,
               "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s", AType,
               TsToStr(pkt->pts).c_str(), TsToTimeStr(pkt->pts, enc->time_base).c_str(),
               TsToStr(pkt->dts).c_str(), TsToTimeStr(pkt->dts, enc->time_base).c_str());
    // Packets from encoders without delay get ost->sync_opts as it stands when they come out. For
    // video that is the frame's slot, because the position advances only after this call returns.
    if (pkt->pts == AV_NOPTS_VALUE && !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
      pkt->pts = ost->sync_opts;
    // Times go from the encoder's time base to the stream's before the join ordering and the muxer
    // see them.
    av_packet_rescale_ts(pkt, enc->time_base, ost->st->time_base);
    ApplyJoinIncreasing(ost, pkt);
    // The size is read first because every path through OutputPacket unreferences the packet, and
    // the statistics need it.
    int frame_size = pkt->size;
    OutputPacket(of, pkt, ost);
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && !Fvstats_filename.empty())
      DoVideoStats(ost, frame_size);
  }
  return ret;
}

// Turns one filtered picture into zero or more encoded frames. Each copy is placed at the stream's
// next output slot, and the first nb0_frames copies repeat the previous picture. A nullptr picture
// flushes the stream.
void TCustomFFmpeg::do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture,
                                 double sync_ipts) {
  TInputStream* ist = ost->source_index >= 0 ? InputStream(ost->source_index) : nullptr;
  const double duration = VideoFrameDuration(ost, ist, next_picture);
  int nb_frames, nb0_frames;
  // Example of the median: recent repeat counts (0, 2, 0) give 0, so a single earlier burst does
  // not decide how often the last picture is repeated at the end.
  if (!next_picture)  // flushing: the median of the recent counts
    nb0_frames = nb_frames =
        MidPred(ost->last_nb0_frames[0], ost->last_nb0_frames[1], ost->last_nb0_frames[2]);
  else
    ChooseVideoFrameCounts(of, ost, sync_ipts, duration, nb_frames, nb0_frames);
  LimitVideoFrameCounts(ost, nb_frames, nb0_frames);
  if (!CountDupsAndDrops(ost, next_picture, nb_frames, nb0_frames)) return;

  for (int i = 0; i < nb_frames; i++) {
    // With FBroken set, at most 11 copies are written per call.
    if (FBroken && i >= 11) {
      FFLog(this, llInfo, "break in do_video_out()");
      break;
    }
    // The repeats come first, so the gap before the new picture is filled with the old one. When
    // flushing, every copy is last_frame.
    AVFrame* in_picture = (i < nb0_frames && ost->last_frame) ? ost->last_frame : next_picture;
    // A flush with no stored frame returns here, so KeepLastVideoFrame is not reached.
    if (!in_picture) return;
    // Each copy overwrites the pts of the shared frame object, so last_frame's pts changes too
    // when it is repeated.
    in_picture->pts = ost->sync_opts;
    if (!CheckRecordingTime(ost)) return;
    EncodeVideoPicture(of, ost, in_picture);
  }
  KeepLastVideoFrame(ost, next_picture);
}

// One frame's length in encoder time-base units: from the graph's rate, capped by a forced rate,
// or the source packet's own duration when no filter changes the timing.
double TCustomFFmpeg::VideoFrameDuration(TOutputStream* ost, TInputStream* ist,
                                         const AVFrame* next_picture) {
  const AVCodecContext* enc = ost->enc_ctx;
  double duration = 0;
  if (ost->filter && ost->filter->filter) {
    AVRational fr = av_buffersink_get_frame_rate(ost->filter->filter);
    // A frame rate converts to a duration as 1/(fps × time base). Example: 25 fps in 1/25 gives 1,
    // and in 1/50 gives 2.
    if (fr.num > 0 && fr.den > 0) duration = 1 / (av_q2d(fr) * av_q2d(enc->time_base));
  }
  if (ist && ist->st->start_time != AV_NOPTS_VALUE && ist->saw_first_ts && ost->frame_rate.num)
    duration = FFMIN(duration, 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base)));
  if (ost->filters_script.empty() && ost->filters.empty() &&
      (NbFilterGraphs() == 0 || FilterGraph(0)->is_simple()) && next_picture && ist) {
    // The packet duration is converted from stream units to encoder units and rounded. Example:
    // 3600 in 1/90000 is 0.04 s, which is 1 unit in 1/25.
    long d = lrintf(
        float(next_picture->pkt_duration * av_q2d(ist->st->time_base) / av_q2d(enc->time_base)));
    if (d > 0) duration = double(d);
  }
  return duration;
}

// The video sync decision: how many times the frame is written (nb_frames) and how many of those
// are repeats of the previous frame (nb0_frames).
void TCustomFFmpeg::ChooseVideoFrameCounts(TOutputFile* of, TOutputStream* ost, double sync_ipts,
                                           double duration, int& nb_frames, int& nb0_frames) {
  int format_video_sync = VideoSyncMethodFor(of, ost);
  // Passthrough keeps the picture's own time (sync_ipts). The source stream's current time is no
  // substitute: the decoder runs ahead of the pictures it hands out, by one frame or, while it is
  // drained, by all it still holds. A picture without a time follows the previous one.
  if (format_video_sync == VSYNC_PASSTHROUGH && sync_ipts == double(AV_NOPTS_VALUE))
    sync_ipts = double(ost->sync_opts);
  // delta0 is how far the picture starts after the next output slot (negative when it is late).
  // delta is where the picture ends relative to that slot.
  double delta0 = sync_ipts - double(ost->sync_opts);
  double delta = delta0 + duration;
  nb_frames = 1;
  nb0_frames = 0;
  // A picture that starts before the slot but ends after it is clipped to start at the slot.
  // Example: slot 10, picture at 9.7 with duration 1 gives delta0 -0.3 and delta 0.7. Clipping
  // sets delta0 to 0 and leaves delta at 0.7, so one copy is written.
  if (delta0 < 0 && delta > 0 && format_video_sync != VSYNC_PASSTHROUGH &&
      format_video_sync != VSYNC_DROP) {
    if (delta0 < -0.6)
      FFLogFmt(this, llWarning, "Past duration %f too large", -delta0);
    else
      FFLogFmt(this, llDebug, "Clipping frame in rate conversion by %f", -delta0);
    sync_ipts = double(ost->sync_opts);
    duration += delta0;
    delta0 = 0;
  }
  switch (format_video_sync) {
    case VSYNC_VSCFR:
      // Only on the first frame, a gap of half a slot or more is not filled with duplicates: the
      // output position jumps to the picture. Example: slot 0, picture at 5, duration 1 gives
      // sync_opts 5 and delta 1, so one frame is written.
      if (ost->frame_number == 0 && delta0 >= 0.5) {
        FFLogFmt(this, llDebug, "Not duplicating %d initial frames", int(lrintf(float(delta0))));
        delta = duration;
        delta0 = 0;
        ost->sync_opts = llrint(sync_ipts);
      }
      [[fallthrough]];
    case VSYNC_CFR:
      // After the first frame, a picture whose end lies below the drop threshold is dropped.
      if (Fframe_drop_threshold && delta < Fframe_drop_threshold && ost->frame_number)
        nb_frames = 0;
      else if (delta < -1.1)
        nb_frames = 0;
      else if (delta > 1.1) {
        nb_frames = int(lrintf(float(delta)));
        if (delta0 > 1.1) nb0_frames = int(lrintf(float(delta0 - 0.6)));
      }
      break;
    case VSYNC_VFR:
      // Variable rate drops a picture more than 0.6 slots behind, and moves the position to a
      // picture more than 0.6 ahead instead of duplicating. Pictures within that window are
      // written at the current slot.
      if (delta <= -0.6)
        nb_frames = 0;
      else if (delta > 0.6)
        ost->sync_opts = llrint(sync_ipts);
      break;
    case VSYNC_DROP:
      // The position simply follows the picture. WriteFrame later removes the timestamps of video
      // under this method.
      ost->sync_opts = llrint(sync_ipts);
      break;
    case VSYNC_PASSTHROUGH:
      // A time that is not after the previous picture's (after rounding to the encoder time base)
      // would make the encoder refuse it: drop the picture, as the variable-rate method does.
      if (ost->frame_number > 0 && llrint(sync_ipts) < ost->sync_opts) {
        FFLogFmt(this, llVerbose,
                 "Passthrough picture at %" PRId64 " is not after the previous one",
                 int64_t(llrint(sync_ipts)));
        nb_frames = 0;
      } else {
        ost->sync_opts = llrint(sync_ipts);
      }
      break;
    default:
      throw FFmpegException("Never occur");
  }
}

// The frame limit caps the counts; the repeat count joins the recent ones flushing reads.
void TCustomFFmpeg::LimitVideoFrameCounts(TOutputStream* ost, int& nb_frames, int& nb0_frames) {
  // The count is capped by the frames left under the stream's limit, worked out in 64 bits.
  // nb0_frames can never exceed nb_frames.
  nb_frames = int(FFMIN(int64_t(nb_frames), ost->max_frames - ost->frame_number));
  nb0_frames = FFMIN(nb0_frames, nb_frames);
  // The history shifts by one place: [a, b, c] becomes [new, a, b], and do_video_out takes the
  // median of these three when flushing.
  memmove(ost->last_nb0_frames + 1, ost->last_nb0_frames, sizeof(ost->last_nb0_frames[0]) * 2);
  ost->last_nb0_frames[0] = nb0_frames;
}

// Counts and logs the dropped and duplicated frames; false when the duplication is too large to
// write.
bool TCustomFFmpeg::CountDupsAndDrops(TOutputStream* ost, const AVFrame* next_picture,
                                      int nb_frames, int nb0_frames) {
  // A picture counts as dropped when the previous call wrote no copy of it (last_dropped) and this
  // call repeats none of it either.
  if (nb0_frames == 0 && ost->last_dropped) {
    Fnb_frames_drop++;
    FShowDupOrDrop = true;
    FFLogFmt(this, llVerbose, "*** dropping frame %d from stream %d at ts %" PRId64,
             ost->frame_number, ost->st->index, ost->last_frame ? ost->last_frame->pts : 0);
  }
  // The expected copies are one for the new picture (when nb_frames > nb0_frames) plus one repeat
  // standing in for a dropped previous picture. Anything above that is duplication. Example: 4
  // copies, 2 repeats, no earlier drop gives an expectation of 1 and 3 duplicates.
  if (nb_frames > (nb0_frames && ost->last_dropped) + (nb_frames > nb0_frames)) {
    // More copies than 30 times the dts error threshold skips the picture entirely and counts it
    // as one drop.
    if (nb_frames > Fdts_error_threshold * 30) {
      FFLogFmt(this, llError, "%d frame duplication too large, skipping", nb_frames - 1);
      Fnb_frames_drop++;
      return false;
    }
    Fnb_frames_dup += nb_frames - (nb0_frames && ost->last_dropped) - (nb_frames > nb0_frames);
    FShowDupOrDrop = true;
    FFLogFmt(this, llVerbose, "*** %d dup!", nb_frames - 1);
  }
  // True when every copy written was a repeat, so the new picture itself never reached the
  // encoder. A flush never sets it.
  ost->last_dropped = nb_frames == nb0_frames && next_picture;
  return true;
}

// Encodes one picture at the stream's position (sync_opts) and moves the position on.
void TCustomFFmpeg::EncodeVideoPicture(TOutputFile* of, TOutputStream* ost, AVFrame* in_picture) {
  AVCodecContext* enc = ost->enc_ctx;
  // The hook values are taken before the counters advance. hook_pts is in microseconds.
  const int hook_frame_number = ost->frame_number + 1;
  const int64_t hook_pts = av_rescale_q(in_picture->pts, enc->time_base, AV_TIME_BASE_Q);

  SetVideoFieldOrder(ost, in_picture);
  in_picture->quality = enc->global_quality;
  in_picture->pict_type = AV_PICTURE_TYPE_NONE;
  ApplyForcedKeyFrame(ost, in_picture);

  // PostProcessVideoFrame may return a different frame than in_picture, and that frame is the one
  // encoded.
  AVFrame* out_picture = PostProcessVideoFrame(ost, in_picture, hook_frame_number, hook_pts);
  if (Fdebug_ts) LogEncoderInput(enc, in_picture, "video");

  ost->frames_encoded++;
  int ret = EncodeFrame(of, ost, out_picture, "video");
  // The hooked copy's buffer goes back to its pool unless the encoder keeps it.
  if (out_picture != in_picture) av_frame_unref(out_picture);
  if (ret < 0) RaiseFatal("Video encoding failed");
  // The position advances by one slot per encoded copy, so the next copy in do_video_out gets the
  // following pts.
  ost->sync_opts++;
  ost->frame_number++;
}

// The forced field order (-top) on interlaced encoding, and the muxer's field order from the
// picture.
void TCustomFFmpeg::SetVideoFieldOrder(TOutputStream* ost, AVFrame* in_picture) {
  const AVCodecContext* enc = ost->enc_ctx;
  // A forced field order applies only with interlaced DCT or ME enabled. A negative
  // top_field_first leaves the picture's own flag.
  if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
      ost->top_field_first >= 0)
    in_picture->top_field_first = !!ost->top_field_first;
  AVCodecParameters* mux_par = ost->st->codecpar;
  if (in_picture->interlaced_frame) {
    // MJPEG interlaced output is recorded as TT or BB, and every other codec as TB or BT, chosen
    // by the picture's top-field flag.
    if (enc->codec->id == AV_CODEC_ID_MJPEG)
      mux_par->field_order = in_picture->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
    else
      mux_par->field_order = in_picture->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
  } else {
    mux_par->field_order = AV_FIELD_PROGRESSIVE;
  }
}

// Forced key frames: the next listed time, the expression, or where the source had one.
void TCustomFFmpeg::ApplyForcedKeyFrame(TOutputStream* ost, AVFrame* in_picture) {
  bool forced = false;
  // NAN is passed to the expression when the picture has no time.
  double pts_time = in_picture->pts != AV_NOPTS_VALUE
                        ? double(in_picture->pts) * av_q2d(ost->enc_ctx->time_base)
                        : NAN;
  // The listed times are in encoder units. The index advances by one per forced picture, so a
  // picture past several listed times uses up only one of them.
  if (ost->forced_kf_index < int(ost->forced_kf_pts.size()) &&
      in_picture->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
    ost->forced_kf_index++;
    forced = true;
  } else if (ost->forced_keyframes_pexpr) {
    // The expression's constants persist between pictures. n counts every evaluated picture, while
    // n_forced and the prev_forced values change only on a nonzero result.
    double* cv = ost->forced_keyframes_expr_const_values;
    cv[FKF_T] = pts_time;
    double res = av_expr_eval(ost->forced_keyframes_pexpr, cv, nullptr);
    FFLogFmt(this, llDebug,
             "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f",
             cv[FKF_N], cv[FKF_N_FORCED], cv[FKF_PREV_FORCED_N], cv[FKF_T], cv[FKF_PREV_FORCED_T],
             res);
    if (res) {
      forced = true;
      cv[FKF_PREV_FORCED_N] = cv[FKF_N];
      cv[FKF_PREV_FORCED_T] = cv[FKF_T];
      cv[FKF_N_FORCED] += 1;
    }
    cv[FKF_N] += 1;
  } else if (ost->forced_keyframes.compare(0, 6, "source") == 0 && in_picture->key_frame == 1) {
    forced = true;
  }
  if (forced) {
    in_picture->pict_type = AV_PICTURE_TYPE_I;
    FFLogFmt(this, llDebug, "Forced keyframe at time %f", pts_time);
  }
}

// The frame stays for duplication; flushing frees it.
void TCustomFFmpeg::KeepLastVideoFrame(TOutputStream* ost, AVFrame* next_picture) {
  // The frame is allocated lazily. If allocation fails, last_frame stays null and nothing is kept.
  if (!ost->last_frame) ost->last_frame = av_frame_alloc();
  av_frame_unref(ost->last_frame);
  // When flushing (nullptr), the stored frame is freed and last_frame becomes null.
  if (next_picture && ost->last_frame)
    av_frame_ref(ost->last_frame, next_picture);
  else
    av_frame_free(&ost->last_frame);
}

void TCustomFFmpeg::DoAudioOut(TOutputFile* of, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx;
  // The limit is checked against the position before this frame moves it on.
  if (!CheckRecordingTime(ost)) return;
  // A frame without a time, or a negative audio sync method, follows the running sample count.
  if (frame->pts == AV_NOPTS_VALUE || Faudio_sync_method < 0) frame->pts = ost->sync_opts;
  // Example: pts 1024 with 1024 samples moves the position to 2048, where a following untimed
  // frame will start.
  ost->sync_opts = frame->pts + frame->nb_samples;
  ost->samples_encoded += frame->nb_samples;
  ost->frames_encoded++;

  PostProcessAudioFrame(ost, frame);
  if (Fdebug_ts) LogEncoderInput(enc, frame, "audio");
  if (EncodeFrame(of, ost, frame, "audio") < 0)
    RaiseFatal("Audio encoding failed (avcodec_encode_audio2)");
}

void TCustomFFmpeg::DoSubtitleOut(TOutputFile* of, TOutputStream* ost, TInputStream* ist,
                                  AVSubtitle* sub) {
  (void)ist;
  // The 1 MiB output buffer is allocated once in Fsubtitle_out and reused by every call and every
  // stream.
  const int subtitle_out_max_size = 1024 * 1024;
  if (sub->pts == AV_NOPTS_VALUE) {
    FFLog(this, llError, "Subtitle packets must have a pts");
    if (Fexit_on_error) RaiseFatal("Subtitle packets must have a pts");
    return;
  }
  AVCodecContext* enc = ost->enc_ctx;
  if (!Fsubtitle_out) {
    Fsubtitle_out = static_cast<uint8_t*>(av_malloc(subtitle_out_max_size));
    if (!Fsubtitle_out) RaiseFatal("Failed to allocate subtitle_out");
  }
  // DVB subtitles are encoded twice: once as given, then with no rectangles so that the display
  // gets cleared.
  const int nb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  int64_t pts = sub->pts;
  // Times become relative to the output file's start.
  if (of->start_time != AV_NOPTS_VALUE) pts -= of->start_time;
  for (int i = 0; i < nb; i++) {
    unsigned save_num_rects = sub->num_rects;
    ost->sync_opts = av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
    if (!CheckRecordingTime(ost)) return;
    // The start display time is folded into pts, converted from milliseconds to microseconds, and
    // the end becomes relative to it. On the second pass the start is already zero, so pts stays
    // unchanged.
    sub->pts = pts;
    sub->pts += av_rescale_q(sub->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    sub->end_display_time -= sub->start_display_time;
    sub->start_display_time = 0;
    // The rectangle count is hidden only for the clearing pass and restored right after encoding.
    if (i == 1) sub->num_rects = 0;
    ost->frames_encoded++;
    int size = avcodec_encode_subtitle(enc, Fsubtitle_out, subtitle_out_max_size, sub);
    if (i == 1) sub->num_rects = save_num_rects;
    if (size < 0) RaiseFatal("Subtitle encoding failed");
    TPacketPtr owned = av::MakePacket();  // writing raises under -xerror
    AVPacket* pkt = owned.get();
    if (!pkt || av_new_packet(pkt, size) < 0) RaiseFatal("Subtitle encoding failed");
    memcpy(pkt->data, Fsubtitle_out, size);
    pkt->pts = av_rescale_q(sub->pts, AV_TIME_BASE_Q, ost->st->time_base);
    pkt->duration = av_rescale_q(sub->end_display_time, AVRational{1, 1000}, ost->st->time_base);
    // start_display_time was zeroed above, so the first packet gets +0. The clearing packet moves
    // by 90 units per millisecond of end_display_time.
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
      if (i == 0)
        pkt->pts += int64_t(90) * sub->start_display_time;
      else
        pkt->pts += int64_t(90) * sub->end_display_time;
    }
    pkt->dts = pkt->pts;
    OutputPacket(of, pkt, ost);
  }
}

void TCustomFFmpeg::DoStreamCopy(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt) {
  TOutputFile* of = OutputFile(ost->file_index);
  TInputFile* f = InputFile(ist->file_index);
  // A missing output start time counts as 0. Its value in the output stream's units is subtracted
  // from every copied time below.
  int64_t start_time = (of->start_time == AV_NOPTS_VALUE) ? 0 : of->start_time;
  int64_t ost_tb_start_time = av_rescale_q(start_time, AV_TIME_BASE_Q, ost->st->time_base);

  // Frame_number counts written packets here, because WriteFrame advances it for streams that are
  // not encoded. The first packet must therefore be a key frame unless copy_initial_nonkeyframes
  // is set.
  if (!ost->frame_number && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes)
    return;
  if (!ost->frame_number && !ost->copy_prior_start) {
    int64_t comp_start = start_time;
    // With copied timestamps the start is the later of the output start and the input file's start
    // plus its offset.
    if (Fcopy_ts && f->start_time != AV_NOPTS_VALUE)
      comp_start = FFMAX(start_time, f->start_time + f->ts_offset);
    // Without a packet pts, the stream's current time in microseconds is compared directly.
    // Otherwise the start is converted into the input stream's units.
    if (pkt->pts == AV_NOPTS_VALUE
            ? ist->pts < comp_start
            : pkt->pts < av_rescale_q(comp_start, AV_TIME_BASE_Q, ist->st->time_base))
      return;
  }
  // The output -t limit is measured from the output start time, using the input stream's current
  // time.
  if (of->recording_time != INT64_MAX && ist->pts >= of->recording_time + start_time) {
    CloseOutputStream(ost);
    return;
  }
  // The input -t limit is measured from the input's own start time, shifted by the file's start
  // time when timestamps are copied.
  if (f->recording_time != INT64_MAX) {
    int64_t fstart = f->ctx->start_time == AV_NOPTS_VALUE ? 0 : f->ctx->start_time;
    if (f->start_time != AV_NOPTS_VALUE && Fcopy_ts) fstart += f->start_time;
    if (ist->pts >= f->recording_time + fstart) {
      CloseOutputStream(ost);
      return;
    }
  }
  if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ost->sync_opts++;

  // Owned here: writing raises under -xerror.
  TPacketPtr owned = av::MakePacket();
  AVPacket* opkt = owned.get();
  if (!opkt || av_packet_ref(opkt, pkt) < 0) RaiseFatal("av_packet_ref() failed");
  if (pkt->pts != AV_NOPTS_VALUE)
    opkt->pts = av_rescale_q(pkt->pts, ist->st->time_base, ost->st->time_base) - ost_tb_start_time;
  else
    opkt->pts = AV_NOPTS_VALUE;
  // A missing dts falls back to the input stream's running dts, which is in microseconds.
  if (pkt->dts == AV_NOPTS_VALUE)
    opkt->dts = av_rescale_q(ist->dts, AV_TIME_BASE_Q, ost->st->time_base);
  else
    opkt->dts = av_rescale_q(pkt->dts, ist->st->time_base, ost->st->time_base);
  opkt->dts -= ost_tb_start_time;

  AVCodecParameters* ipar = ist->st->codecpar;
  // For audio, av_rescale_delta derives times from the sample count and carries the rounding in
  // filter_in_rescale_delta_last. Coarse input times therefore do not drift in the output units,
  // and pts is set equal to dts.
  if (ipar->codec_type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE &&
      ipar->sample_rate > 0) {
    int duration = av_get_audio_frame_duration2(ipar, pkt->size);
    if (!duration) duration = ipar->frame_size;
    if (duration > 0)
      opkt->dts = opkt->pts =
          av_rescale_delta(ist->st->time_base, pkt->dts, AVRational{1, ipar->sample_rate}, duration,
                           &ist->filter_in_rescale_delta_last, ost->st->time_base) -
          ost_tb_start_time;
  }
  opkt->duration = av_rescale_q(pkt->duration, ist->st->time_base, ost->st->time_base);
  opkt->flags = pkt->flags;

  // Copied decoding times keep rising, and presentation never precedes decoding.
  if (opkt->dts != AV_NOPTS_VALUE) {
    if (ost->last_dts != AV_NOPTS_VALUE && opkt->dts <= ost->last_dts)
      opkt->dts = ost->last_dts + 1;
    if (opkt->pts != AV_NOPTS_VALUE && opkt->pts < opkt->dts) opkt->pts = opkt->dts;
    ost->last_dts = opkt->dts;
  }
  OutputPacket(of, opkt, ost);
}

void TCustomFFmpeg::OutputPacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost) {
  // In join mode every stream is written to the context of file 0.
  AVFormatContext* s = OutputFile(FJoinMode ? 0 : ost->file_index)->ctx;
  (void)of;
  WriteFrame(s, pkt, ost);
}

namespace {

// Runs APkt (nullptr: the end of the stream) through the filters from AIndex on and hands what
// leaves the last one to AMux. A filter that fails is reported through AFail (which raises under
// -xerror); the packet then goes on unfiltered. Every packet is freed on every path.
void RunBitstreamFilters(const std::vector<AVBSFContext*>& AChain, size_t AIndex, AVPacket* APkt,
                         const std::function<void(const char*, int)>& AFail,
                         const std::function<void(AVPacket*)>& AMux) {
  // Past the last filter a packet goes to the muxer. The end-of-stream marker is never passed to
  // AMux.
  if (AIndex == AChain.size()) {
    if (APkt) AMux(APkt);
    return;
  }
  AVBSFContext* bsf = AChain[AIndex];
  // Filtering errors surface when packets are taken out; by then the filter owns the packet.
  TPacketPtr keep(APkt ? av_packet_clone(APkt) : nullptr);
  int ret = av_bsf_send_packet(bsf, APkt);  // a refused packet is left as it was
  if (ret < 0) {
    AFail(bsf->filter->name, ret);
    // A refused packet goes to the next filter as it is. A refused end of stream stops here.
    if (APkt) RunBitstreamFilters(AChain, AIndex + 1, APkt, AFail, AMux);
    return;
  }
  TPacketPtr out = av::MakePacket();
  if (!out) throw FFmpegException("av_packet_alloc() failed");
  bool produced = false;
  // One input may give none or several outputs. Each is sent down the rest of the chain at once
  // and then unreferenced so the same packet can be reused.
  while (true) {
    ret = av_bsf_receive_packet(bsf, out.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      AFail(bsf->filter->name, ret);
      // Only when nothing came out yet, because any earlier outputs have already gone on.
      if (!produced && keep) RunBitstreamFilters(AChain, AIndex + 1, keep.get(), AFail, AMux);
      break;
    }
    produced = true;
    RunBitstreamFilters(AChain, AIndex + 1, out.get(), AFail, AMux);
    av_packet_unref(out.get());
  }
  // The end of the stream moves on to the next filter once this one gave everything it held.
  if (!APkt) RunBitstreamFilters(AChain, AIndex + 1, nullptr, AFail, AMux);
}

}  // namespace

void TCustomFFmpeg::BitstreamFilterFailed(TOutputStream* ost, const char* AName, int AError) {
  char prefix[256];
  // The output stream's file and stream indices identify it in the message.
  snprintf(prefix, sizeof(prefix), "Error applying bitstream filter %s to output stream #%d:%d",
           AName, ost->file_index, ost->index);
  std::string msg = ErrorText(prefix, AError);
  FFLog(this, llError, msg);
  if (Fexit_on_error) RaiseFatal(msg);
}

void TCustomFFmpeg::DrainBitstreamFilters(TOutputStream* ost) {
  if (ost->bitstream_filters.empty()) return;
  AVFormatContext* s = OutputFile(FJoinMode ? 0 : ost->file_index)->ctx;
  // A nullptr packet is the end of the stream: each filter gives up what it holds before the next
  // one gets the end.
  RunBitstreamFilters(
      ost->bitstream_filters, 0, nullptr,
      [this, ost](const char* AName, int AError) { BitstreamFilterFailed(ost, AName, AError); },
      [this, s, ost](AVPacket* AOut) { MuxPacket(s, AOut, ost); });
}

void TCustomFFmpeg::WriteFrame(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVStream* st = ost->st;
  const AVMediaType type = st->codecpar->codec_type;

  // The encoder's extradata is copied once into the stream's parameters, only when the stream has
  // none. It is zero-padded by the library's input padding size, and a failed allocation leaves
  // the stream without it.
  if (!st->codecpar->extradata_size && ost->enc_ctx && ost->enc_ctx->extradata_size &&
      ost->encoding_needed) {
    st->codecpar->extradata = static_cast<uint8_t*>(
        av_mallocz(size_t(ost->enc_ctx->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (st->codecpar->extradata) {
      memcpy(st->codecpar->extradata, ost->enc_ctx->extradata, ost->enc_ctx->extradata_size);
      st->codecpar->extradata_size = ost->enc_ctx->extradata_size;
    }
  }
  // Timestamps are removed for video with the drop method and for audio with a negative sync
  // method.
  if ((type == AVMEDIA_TYPE_VIDEO && Fvideo_sync_method == VSYNC_DROP) ||
      (type == AVMEDIA_TYPE_AUDIO && Faudio_sync_method < 0))
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;

  // The frame limit is enforced here for every stream except encoded video, whose frames
  // do_video_out already counted.
  if (!(type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
    if (ost->frame_number >= ost->max_frames) {
      av_packet_unref(pkt);
      return;
    }
    ost->frame_number++;
  }
  if (type == AVMEDIA_TYPE_VIDEO) {
    size_t sd_size = 0;
    // The quality side data is read as: bytes 0–3 a little-endian quality, byte 4 the picture
    // type, byte 5 the number of error values, then 64-bit little-endian errors from byte 8 on.
    // Errors it does not cover are set to -1.
    uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sd_size);
    ost->quality = sd ? int(AV_RL32(sd)) : -1;
    ost->pict_type = sd ? int(sd[4]) : int(AV_PICTURE_TYPE_NONE);
    for (int i = 0; i < 4; i++) {
      if (sd && i < sd[5])
        ost->error[i] = int64_t(AV_RL64(sd + 8 + 8 * i));
      else
        ost->error[i] = -1;
    }
    if (ost->frame_rate.num && ost->is_cfr) {
      if (pkt->duration > 0)
        FFLog(this, llWarning, "Overriding packet duration by frame rate, this should not happen");
      // Example: a 25/1 rate in a 1/12800 time base gives a duration of 512.
      pkt->duration = av_rescale_q(1, av_inv_q(ost->frame_rate), st->time_base);
    }
  }

  // Bitstream filters: each packet may become none or several.
  if (!ost->bitstream_filters.empty()) {
    RunBitstreamFilters(
        ost->bitstream_filters, 0, pkt,
        [this, ost](const char* AName, int AError) { BitstreamFilterFailed(ost, AName, AError); },
        [this, s, ost](AVPacket* AOut) { MuxPacket(s, AOut, ost); });
    // The filters moved or cloned what they needed, so the original packet is released here.
    av_packet_unref(pkt);
    return;
  }
  MuxPacket(s, pkt, ost);
}

void TCustomFFmpeg::MuxPacket(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVStream* st = ost->st;
  const AVMediaType type = st->codecpar->codec_type;
  if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    // When dts exceeds pts, both become the median of pts, dts and the last muxed dts + 1.
    // Example: pts 10, dts 12, last 8 gives the median of 10, 12 and 9, which is 10.
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
      av_log(s, AV_LOG_WARNING,
             "Invalid DTS: %" PRId64 " PTS: %" PRId64
             " in output stream %d:%d, replacing by guess\n",
             pkt->dts, pkt->pts, ost->file_index, ost->st->index);
      int64_t a = pkt->pts, b = pkt->dts, c = ost->last_mux_dts + 1;
      pkt->pts = pkt->dts = a + b + c - FFMIN3(a, b, c) - FFMAX3(a, b, c);
    }
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && pkt->dts != AV_NOPTS_VALUE &&
        ost->last_mux_dts != AV_NOPTS_VALUE) {
      // Strict formats need dts to rise by at least 1, while nonstrict ones allow an equal dts.
      int64_t max = ost->last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
      if (pkt->dts < max) {
        // Video, or a gap of more than 2 units, is logged as a warning. Small audio steps are
        // logged at debug level.
        int loglevel =
            max - pkt->dts > 2 || type == AVMEDIA_TYPE_VIDEO ? AV_LOG_WARNING : AV_LOG_DEBUG;
        av_log(s, loglevel,
               "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64
               "; ",
               ost->file_index, ost->st->index, ost->last_mux_dts, pkt->dts);
        if (Fexit_on_error) {
          av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
          RaiseFatalFmt("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64
                        ", current: %" PRId64,
                        ost->file_index, ost->st->index, ost->last_mux_dts, pkt->dts);
        }
        av_log(s, loglevel,
               "changing to %" PRId64
               ". This may result in incorrect timestamps in the output file.\n",
               max);
        // pts is raised only when it was not already below dts. Example: last 100 in a strict
        // format gives 101, so dts 99 with pts 99 becomes 101 and 101.
        if (pkt->pts >= pkt->dts) pkt->pts = FFMAX(pkt->pts, max);
        pkt->dts = max;
      }
    }
  }
  // The value is recorded after the corrections, and may be AV_NOPTS_VALUE.
  ost->last_mux_dts = pkt->dts;
  ost->data_size += pkt->size;
  ost->packets_written++;
  pkt->stream_index = ost->index;

  if (Fdebug_ts)
    FFLogFmt(this, llInfo,
             "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
             av_get_media_type_string(type), TsToStr(pkt->pts).c_str(),
             TsToTimeStr(pkt->pts, st->time_base).c_str(), TsToStr(pkt->dts).c_str(),
             TsToTimeStr(pkt->dts, st->time_base).c_str(), pkt->size);

  FLastWrite = av_gettime_relative();
  // The muxer's own log messages are captured during the write so the failure below can report
  // them.
  TLibraryErrorCapture muxer_error(s);
  int ret = av_interleaved_write_frame(s, pkt);
  if (ret < 0) {
    FFLog(this, llError, ErrorText("av_interleaved_write_frame()", ret) + ". " + kCheckErrorLog);
    // This stream's muxer and encoder are marked finished, and every other stream's encoder is
    // marked finished.
    CloseAllOutputStreams(ost, MUXER_FINISHED | ENCODER_FINISHED, ENCODER_FINISHED);
    // The file ends here: the run fails with the muxer's own reason when it gave one.
    if (FMuxError.empty())
      FMuxError = muxer_error.Text().empty()
                      ? ErrorText("av_interleaved_write_frame()", ret)
                      : "av_interleaved_write_frame(): " + muxer_error.Text();
  }
  // The packet is released on every path, success or failure.
  av_packet_unref(pkt);
}

void TCustomFFmpeg::FlushEncoders(bool ADrainEncoders) {
  // The range is bounded by both Fost_to_idx and the stream count. encoder_flushed makes each
  // stream flush once across repeated calls.
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (ost->encoder_flushed) continue;
    ost->encoder_flushed = 1;
    // The bitstream filters are drained even when the encoders are not.
    if (ADrainEncoders) FlushEncoder(ost);
    // What the bitstream filters hold back is written before the stream ends.
    DrainBitstreamFilters(ost);
  }
}

void TCustomFFmpeg::FlushEncoder(TOutputStream* ost) {
  if (!ost->encoding_needed || !ost->enc_ctx || !avcodec_is_open(ost->enc_ctx)) return;
  AVCodecContext* enc = ost->enc_ctx;
  // Audio encoders whose frame size is 1 or less are not drained.
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1) return;
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO) return;
  TOutputFile* of = OutputFile(ost->file_index);
  // A nullptr frame drains the encoder, and every packet it still holds is written.
  const int ret = EncodeFrame(of, ost, nullptr, MediaTypeWord(enc->codec_type));
  if (ret < 0)
    RaiseFatalFmt("%s encoding failed: %s", MediaTypeWord(enc->codec_type),
                  ErrorText("", ret).c_str());
}

void TCustomFFmpeg::DoVideoStats(TOutputStream* ost, int frame_size) {
  // The statistics file is opened on the first call, and "w" truncates it.
  if (!Fvstats_file) {
    Fvstats_file = fopen(Fvstats_filename.c_str(), "w");
    if (!Fvstats_file) RaiseFatal("fopen() failed: " + Fvstats_filename);
  }
  AVCodecContext* enc = ost->enc_ctx;
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  int frame_number = ost->st->nb_frames;
  // Quality is stored in lambda units, and dividing by FF_QP2LAMBDA gives the quantizer scale.
  fprintf(Fvstats_file, "frame= %5d q= %2.1f ", frame_number, ost->quality / double(FF_QP2LAMBDA));
  if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR))
    fprintf(Fvstats_file, "PSNR= %6.2f ",
            -10.0 * log10(ost->error[0] / (enc->width * enc->height * 255.0 * 255.0)));
  fprintf(Fvstats_file, "f_size= %6d ", frame_size);
  double ti1 = double(av_stream_get_end_pts(ost->st)) * av_q2d(ost->st->time_base);
  // The floor of 0.01 s keeps the average bitrate from dividing by zero at the start.
  if (ti1 < 0.01) ti1 = 0.01;
  // Treats one encoder time-base unit as one frame. Example: 5000 bytes at 1/25 gives 40000 × 25 /
  // 1000 = 1000 kbit/s.
  double bitrate = (frame_size * 8) / av_q2d(enc->time_base) / 1000.0;
  double avg_bitrate = double(ost->data_size * 8) / ti1 / 1000.0;
  fprintf(Fvstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
          double(ost->data_size) / 1024, ti1, bitrate, avg_bitrate);
  fprintf(Fvstats_file, "type= %c\n", av_get_picture_type_char(AVPictureType(ost->pict_type)));
}
