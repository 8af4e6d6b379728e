// Driving the filter graphs: feeding decoded frames, reconfiguring on input changes, pulling
// filtered frames, choosing the input a starved graph needs, subtitle canvases, filter commands.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "engine/FFmpeg.h"
#include "engine/FFmpegInternal.h"
#include "runtime/FFLog.h"
#include "runtime/MainThread.h"

// Rebuilds every filter graph that reads from ist, usually after its frame format changed. Graphs
// that do not use ist are left untouched. A graph that cannot be rebuilt ends the task through
// RaiseFatal. On success it always returns 0.
int TCustomFFmpeg::ReconfigureStreamGraphs(TInputStream* ist) {
  for (int i = 0; i < NbFilterGraphs(); i++) {
    TFilterGraph* fg = FilterGraph(i);
    if (!IsInputStreamInGraph(ist, fg)) continue;
    if (ConfigureFilterGraph(fg) < 0) RaiseFatal("Error reinitializing filters!");
    // A new graph knows nothing of the inputs that already ended; without this it would wait
    // for them forever.
    for (TInputFilter* ifilter : fg->inputs)
      if (ifilter->ist && ifilter->ist != ist && ifilter->filter &&
          (ifilter->ist->decoder_flushed || InputFile(ifilter->ist->file_index)->eof_reached))
        if (av_buffersrc_add_frame_flags(ifilter->filter, nullptr, 0) < 0)
          FFLog(this, llWarning, "Error while closing a filter input");
  }
  return 0;
}

// Compares the frame's sample format, channel count, channel layout and rate with the values the
// graphs were last built for. When they match, nothing happens. When any differs, it stores the
// new values and rebuilds the graphs that read ist.
int TCustomFFmpeg::CheckAudioInputChange(TInputStream* ist, AVFrame* frame) {
  AVCodecContext* dec = ist->dec_ctx;
  const bool changed =
      ist->resample_sample_fmt != frame->format ||
      ist->resample_channels != dec->ch_layout.nb_channels ||
      av_channel_layout_compare(&ist->resample_channel_layout, &frame->ch_layout) ||
      ist->resample_sample_rate != frame->sample_rate;
  if (!changed) return 0;

  // An unspecified channel order is replaced by the default layout for the same channel count. If
  // no such layout exists, as with 0 channels, the task ends.
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    int channels = dec->ch_layout.nb_channels;
    av_channel_layout_uninit(&dec->ch_layout);
    av_channel_layout_default(&dec->ch_layout, channels);
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !channels)
      RaiseFatalFmt("Unable to find default channel layout for Input Stream #%d.%d",
                    ist->file_index, ist->st->index);
  }
  // The frame takes the decoder's layout, so the stored values below and the rebuilt graph agree
  // on one layout.
  av_channel_layout_uninit(&frame->ch_layout);
  av_channel_layout_copy(&frame->ch_layout, &dec->ch_layout);

  // Layout names are cut to fit these 64-byte buffers; they are only used for the log line.
  char layout1[64] = "", layout2[64] = "";
  av_channel_layout_describe(&ist->resample_channel_layout, layout1, sizeof(layout1));
  av_channel_layout_describe(&frame->ch_layout, layout2, sizeof(layout2));
  const char* fmt1 = av_get_sample_fmt_name(AVSampleFormat(ist->resample_sample_fmt));
  const char* fmt2 = av_get_sample_fmt_name(AVSampleFormat(frame->format));
  FFLogFmt(this, llInfo,
           "Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to rate:%d fmt:%s "
           "ch:%d chl:%s",
           ist->file_index, ist->st->index, ist->resample_sample_rate, fmt1 ? fmt1 : "none",
           ist->resample_channels, layout1, frame->sample_rate, fmt2 ? fmt2 : "none",
           dec->ch_layout.nb_channels, layout2);

  // Stored before rebuilding, so the next frame in the same format is not seen as a change.
  ist->resample_sample_fmt = frame->format;
  ist->resample_sample_rate = frame->sample_rate;
  av_channel_layout_uninit(&ist->resample_channel_layout);
  av_channel_layout_copy(&ist->resample_channel_layout, &frame->ch_layout);
  ist->resample_channels = dec->ch_layout.nb_channels;
  return ReconfigureStreamGraphs(ist);
}

// Hands one decoded frame to every filter input fed by ist. For video, a change of size or pixel
// format is logged and remembered first. The graphs are rebuilt only when reinit_filters is set.
int TCustomFFmpeg::SendFrameToFilters(TInputStream* ist, AVFrame* frame, bool AAudio) {
  if (!AAudio) {
    if (ist->resample_width != frame->width || ist->resample_height != frame->height ||
        ist->resample_pix_fmt != frame->format) {
      const char* f1 = av_get_pix_fmt_name(AVPixelFormat(ist->resample_pix_fmt));
      const char* f2 = av_get_pix_fmt_name(AVPixelFormat(frame->format));
      FFLogFmt(this, llInfo,
               "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
               ist->file_index, ist->st->index, ist->resample_width, ist->resample_height,
               f1 ? f1 : "none", frame->width, frame->height, f2 ? f2 : "none");
      ist->resample_width = frame->width;
      ist->resample_height = frame->height;
      ist->resample_pix_fmt = frame->format;
      if (ist->reinit_filters) ReconfigureStreamGraphs(ist);
    }
    // A frame with no aspect ratio of its own takes the stream's ratio.
    if (!frame->sample_aspect_ratio.num) frame->sample_aspect_ratio = ist->st->sample_aspect_ratio;
  }

  // With n filters, filters 0 to n-2 get a new reference made in ist->filter_frame, and the last
  // filter gets frame itself. For example, with n = 3, filters 0 and 1 get copies and filter 2
  // gets the original. The loop does not run at all when n is 0.
  const size_t n = ist->filters.size();
  for (size_t i = 0; i < n; i++) {
    AVFrame* f = frame;
    if (i < n - 1) {
      f = ist->filter_frame;
      int ret = av_frame_ref(f, frame);
      if (ret < 0) return ret;
    }
    int ret = av_buffersrc_add_frame_flags(ist->filters[i]->filter, f, AV_BUFFERSRC_FLAG_PUSH);
    // The reference in filter_frame is dropped after each send, so filter_frame is empty again for
    // the next filter.
    if (f == ist->filter_frame) av_frame_unref(f);
    if (ret == AVERROR_EOF) ret = 0;  // the graph wants no more from this input
    // A video frame that cannot be injected is fatal. An audio failure is only returned to the
    // caller.
    if (ret < 0) {
      if (!AAudio) RaiseFatal(ErrorText("Failed to inject frame into filter network", ret));
      return ret;
    }
  }
  return 0;
}

// Signals end of stream on every filter input of ist, including those after a failure, so that no
// graph keeps waiting. Only the first error other than AVERROR_EOF is returned.
int TCustomFFmpeg::SendEofToFilters(TInputStream* ist) {
  int first_error = 0;
  for (TInputFilter* ifilter : ist->filters) {
    if (!ifilter->filter) continue;
    int ret = av_buffersrc_add_frame_flags(ifilter->filter, nullptr, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != AVERROR_EOF && !first_error) first_error = ret;
  }
  return first_error;
}

// Drains the frames that the buffer sinks of the output streams Fost_from_idx to Fost_to_idx
// already hold, and passes them to the video or audio output. AFlush marks the end of a graph: an
// AVERROR_EOF from a video sink then triggers a last do_video_out call with no frame.
int TCustomFFmpeg::ReapFilters(bool AFlush) {
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (!ost->filter || !ost->filter->filter || !ost->filter->graph || !ost->filter->graph->graph)
      continue;
    // Streams whose encoder is not open are skipped, except in join mode when the stream still
    // needs encoding.
    if (!ost->is_avcodec_opened && !(FJoinMode && ost->encoding_needed)) continue;
    TOutputFile* of = OutputFile(ost->file_index);
    AVFilterContext* filter = ost->filter->filter;
    AVCodecContext* enc = ost->enc_ctx;
    // One frame per output stream is allocated on first use and reused on every later call.
    if (!ost->filtered_frame && !(ost->filtered_frame = av_frame_alloc())) return AVERROR(ENOMEM);
    AVFrame* filtered_frame = ost->filtered_frame;

    while (true) {
      double float_pts = AV_NOPTS_VALUE;
      // AV_BUFFERSINK_FLAG_NO_REQUEST takes only frames that are already finished, without making
      // the graph ask for more input. AVERROR(EAGAIN) therefore just means the sink is empty for
      // now.
      int ret =
          av_buffersink_get_frame_flags(filter, filtered_frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
          FFLog(this, llWarning, ErrorText("Error in av_buffersink_get_frame_flags()", ret));
        } else if (AFlush && ret == AVERROR_EOF) {
          if (av_buffersink_get_type(filter) == AVMEDIA_TYPE_VIDEO)
            do_video_out(of, ost, nullptr, AV_NOPTS_VALUE);
        }
        break;
      }
      // Frames for a stream that has already finished are read and dropped, so the sink still
      // empties.
      if (ost->finished) {
        av_frame_unref(filtered_frame);
        continue;
      }
      if (filtered_frame->pts != AV_NOPTS_VALUE) {
        int64_t start_time = (of->start_time == AV_NOPTS_VALUE) ? 0 : of->start_time;
        AVRational filter_tb = av_buffersink_get_time_base(filter);
        AVRational tb = enc->time_base;
        // float_pts is computed in a finer time base to keep the fraction of a frame. Example:
        // with an encoder base of 1/25, av_log2(25) is 4, so extra_bits is 16 and the base becomes
        // 1/1638400. A filter pts of 40 in 1/1000 rescales to 65536, and dividing by 65536 gives
        // 1.0.
        int extra_bits = av_clip(29 - av_log2(tb.den), 0, 16);
        tb.den <<= extra_bits;
        float_pts = av_rescale_q(filtered_frame->pts, filter_tb, tb) -
                    av_rescale_q(start_time, AV_TIME_BASE_Q, tb);
        float_pts /= 1 << extra_bits;
        // Away from zero so that rounding later does not land exactly between two frames.
        float_pts += FFSIGN(float_pts) * 1.0 / (1 << 17);
        // The frame's own pts is rescaled straight to the encoder time base, with the output
        // file's start time removed.
        filtered_frame->pts = av_rescale_q(filtered_frame->pts, filter_tb, enc->time_base) -
                              av_rescale_q(start_time, AV_TIME_BASE_Q, enc->time_base);
      }
      if (Fdebug_ts)
        FFLogFmt(this, llInfo, "filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d",
                 TsToStr(filtered_frame->pts).c_str(),
                 TsToTimeStr(filtered_frame->pts, enc->time_base).c_str(), float_pts,
                 enc->time_base.num, enc->time_base.den);

      bool stop = false;
      switch (av_buffersink_get_type(filter)) {
        case AVMEDIA_TYPE_VIDEO:
          if (!ost->frame_aspect_ratio.num)
            enc->sample_aspect_ratio = filtered_frame->sample_aspect_ratio;
          do_video_out(of, ost, filtered_frame, float_pts);
          break;
        case AVMEDIA_TYPE_AUDIO:
          // Unless the encoder accepts parameter changes, a channel count that differs from the
          // encoder's stops draining this stream.
          if (!(enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE)) &&
              enc->ch_layout.nb_channels != filtered_frame->ch_layout.nb_channels) {
            FFLog(this, llError,
                  "Audio filter graph output is not normalized and encoder does not support "
                  "parameter changes");
            stop = true;
            break;
          }
          DoAudioOut(of, ost, filtered_frame);
          break;
        default:
          av_frame_unref(filtered_frame);
          throw FFmpegException("Never occur");
      }
      av_frame_unref(filtered_frame);
      if (stop) break;
    }
  }
  return 0;
}

// Decides what a filter graph needs next. If the graph can produce output, it reaps the sinks. At
// the graph's end it flushes the sinks and closes the graph's output streams. If the graph is
// starved, it chooses in ABestIst the input stream to read from.
int TCustomFFmpeg::ChooseGraphInput(TFilterGraph* fg, TInputStream*& ABestIst) {
  ABestIst = nullptr;
  // A value of 0 or more means the oldest sink may have received a frame. AVERROR_EOF means every
  // output has ended.
  int ret = avfilter_graph_request_oldest(fg->graph);
  if (ret >= 0) return ReapFilters(false);
  if (ret == AVERROR_EOF) {
    ret = ReapFilters(true);
    for (TOutputFilter* ofilter : fg->outputs)
      if (ofilter->ost) CloseOutputStream(ofilter->ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN)) return ret;

  // From the inputs whose file is neither waiting (eagain) nor at its end, this picks the one with
  // the most failed requests. The first eligible input is taken even at 0 failures. Example:
  // inputs with 3 and 5 failures give the second.
  unsigned nb_requests_max = 0;
  for (TInputFilter* ifilter : fg->inputs) {
    TInputStream* ist = ifilter->ist;
    TInputFile* f = InputFile(ist->file_index);
    if (f->eagain || f->eof_reached) continue;
    unsigned nb_requests = av_buffersrc_get_nb_failed_requests(ifilter->filter);
    if (!ABestIst || nb_requests > nb_requests_max) {
      nb_requests_max = nb_requests;
      ABestIst = ist;
    }
  }
  if (ABestIst) return 0;

  // Every input has ended: no frame can come any more, so a graph still waiting (an end of
  // stream that never reached it) is ended here instead of being asked again forever.
  bool waiting = false;
  for (TInputFilter* ifilter : fg->inputs)
    if (!InputFile(ifilter->ist->file_index)->eof_reached) waiting = true;
  // All input files have ended, so each input is closed explicitly and the graph is asked once
  // more before its outputs are closed.
  if (!waiting) {
    for (TInputFilter* ifilter : fg->inputs)
      if (ifilter->filter) {
        ret = av_buffersrc_add_frame_flags(ifilter->filter, nullptr, AV_BUFFERSRC_FLAG_PUSH);
        if (ret < 0 && ret != AVERROR_EOF)
          FFLog(this, llWarning, ErrorText("Error while closing a filter input", ret));
      }
    ret = avfilter_graph_request_oldest(fg->graph);
    if (ret >= 0) return ReapFilters(false);
    if (ret != AVERROR_EOF)
      FFLog(this, llWarning, ErrorText("Filter graph did not finish after its inputs ended", ret));
    ret = ReapFilters(true);
    for (TOutputFilter* ofilter : fg->outputs)
      if (ofilter->ost) CloseOutputStream(ofilter->ost);
    return ret;
  }
  // Some input file is not at its end but is waiting, so the graph's outputs are marked
  // unavailable for now.
  for (TOutputFilter* ofilter : fg->outputs)
    if (ofilter->ost) ofilter->ost->unavailable = 1;
  return 0;
}

// ---- subtitle canvases

int TCustomFFmpeg::Sub2VideoGetBlankFrame(TInputStream* ist) {
  // The canvas size comes from the decoder when it has one, otherwise from sub2video.w and
  // sub2video.h. The buffer is zeroed, which in RGB32 makes every pixel transparent black.
  AVFrame* frame = ist->sub2video.frame;
  av_frame_unref(frame);
  frame->width = ist->dec_ctx->width ? ist->dec_ctx->width : ist->sub2video.w;
  frame->height = ist->dec_ctx->height ? ist->dec_ctx->height : ist->sub2video.h;
  frame->format = AV_PIX_FMT_RGB32;
  int ret = av_frame_get_buffer(frame, 32);
  if (ret < 0) return ret;
  memset(frame->data[0], 0, size_t(frame->height) * frame->linesize[0]);
  return 0;
}

// Sends the current canvas with the given pts to every filter fed by ist.
// AV_BUFFERSRC_FLAG_KEEP_REF leaves the canvas in place so it can be pushed again. last_pts
// records the push.
void TCustomFFmpeg::Sub2VideoPush(TInputStream* ist, int64_t pts) {
  AVFrame* frame = ist->sub2video.frame;
  frame->pts = pts;
  ist->sub2video.last_pts = pts;
  for (TInputFilter* ifilter : ist->filters) {
    int ret = av_buffersrc_add_frame_flags(ifilter->filter, frame,
                                           AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != AVERROR_EOF)
      FFLog(this, llWarning, ErrorText("Error while add the frame to buffer source", ret));
  }
}

// Redraws the canvas from a bitmap subtitle, or blank when sub is null, and pushes it at the
// subtitle's start. The end time is kept so a heartbeat or flush can clear the canvas later.
void TCustomFFmpeg::Sub2VideoUpdate(TInputStream* ist, AVSubtitle* sub) {
  AVFrame* frame = ist->sub2video.frame;
  if (!frame) return;
  int64_t pts, end_pts;
  int num_rects = 0;
  if (sub) {
    // The display times are in milliseconds after sub->pts, which is in microseconds. Example: a
    // pts of 5000000 and a start of 500 give 5500000 µs, which is 5500 in a 1/1000 stream base.
    pts = av_rescale_q(sub->pts + sub->start_display_time * 1000LL, AV_TIME_BASE_Q,
                       ist->st->time_base);
    end_pts =
        av_rescale_q(sub->pts + sub->end_display_time * 1000LL, AV_TIME_BASE_Q, ist->st->time_base);
    num_rects = int(sub->num_rects);
  } else {
    // With no subtitle, the blank canvas starts where the previous subtitle ended and stays until
    // the next update.
    pts = ist->sub2video.end_pts;
    end_pts = INT64_MAX;
  }
  if (Sub2VideoGetBlankFrame(ist) < 0) {
    av_log(ist->dec_ctx, AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
    return;
  }
  uint8_t* dst = frame->data[0];
  int dst_linesize = frame->linesize[0];
  for (int i = 0; i < num_rects; i++) {
    AVSubtitleRect* r = sub->rects[i];
    if (r->type != SUBTITLE_BITMAP) {
      FFLog(this, llWarning, "sub2video: non-bitmap subtitle");
      continue;
    }
    // Rectangles that do not fit wholly inside the canvas are skipped, not clipped.
    if (r->x < 0 || r->x + r->w > frame->width || r->y < 0 || r->y + r->h > frame->height) {
      FFLogFmt(this, llWarning, "sub2video: rectangle (%d %d %d %d) overflowing %d %d", r->x, r->y,
               r->w, r->h, frame->width, frame->height);
      continue;
    }
    // Each source byte is a palette index, and the palette entry is written as one 4-byte RGB32
    // pixel.
    uint32_t* pal = reinterpret_cast<uint32_t*>(r->data[1]);
    uint8_t* row = dst + r->y * dst_linesize + r->x * 4;
    const uint8_t* src = r->data[0];
    for (int y = 0; y < r->h; y++) {
      uint32_t* dst2 = reinterpret_cast<uint32_t*>(row);
      for (int x = 0; x < r->w; x++) *(dst2++) = pal[src[x]];
      row += dst_linesize;
      src += r->linesize[0];
    }
  }
  Sub2VideoPush(ist, pts);
  ist->sub2video.end_pts = end_pts;
}

// Keeps a subtitle canvas moving in time with the other streams. It clears the canvas once its
// subtitle has ended or was never drawn. It pushes it again only when some filter fed by ist has
// failed requests, that is, when a graph waits for it.
void TCustomFFmpeg::Sub2VideoHeartbeat(TInputStream* ist, int64_t pts) {
  // pts is in microseconds; the canvas keeps the subtitle stream's time base.
  if (pts == AV_NOPTS_VALUE || !ist->sub2video.frame) return;
  int64_t pts2 = av_rescale_q(pts, AV_TIME_BASE_Q, ist->st->time_base);
  // Nothing is done unless the time lies after the last push.
  if (pts2 <= ist->sub2video.last_pts) return;
  if (pts2 >= ist->sub2video.end_pts || !ist->sub2video.frame->data[0])
    Sub2VideoUpdate(ist, nullptr);
  int nb_reqs = 0;
  for (TInputFilter* ifilter : ist->filters)
    nb_reqs += int(av_buffersrc_get_nb_failed_requests(ifilter->filter));
  if (nb_reqs) Sub2VideoPush(ist, pts2);
}

void TCustomFFmpeg::Sub2VideoFlush(TInputStream* ist) {
  if (!ist->sub2video.frame) return;
  // A finite end_pts means the last subtitle still shows. It is cleared at its end time before the
  // inputs are closed.
  if (ist->sub2video.end_pts < INT64_MAX) Sub2VideoUpdate(ist, nullptr);
  for (TInputFilter* ifilter : ist->filters) {
    int ret = av_buffersrc_add_frame(ifilter->filter, nullptr);
    if (ret < 0 && ret != AVERROR_EOF)
      FFLog(this, llWarning, ErrorText("Error while closing the subtitle canvas", ret));
  }
}

// ---- filter commands

// A filter command on its way from a caller to the graphs; shared, so a caller that gave up
// waiting leaves nothing behind the run still uses.
struct TFilterCommand {
  // When set, the command is sent at Time seconds of the graph's timeline rather than at once.
  bool Queue = false;  // queue at Time instead of sending now
  std::string Target, Cmd, Arg;
  double Time = 0;
  int Flags = 0;
  // Result and Error are filled in by ApplyFilterCommand, and Done is set once the run has applied
  // a queued command.
  bool Result = false;
  std::string Error;
  TEvent Done{false};
};

// Sends a command to every filter graph at once; see RunFilterCommand for how it reaches the
// graphs. Returns true only if no graph failed.
bool TCustomFFmpeg::SendFilterCommand(const std::string& ATarget, const std::string& ACmd,
                                      const std::string& AArg, int AFlags, std::string* AError) {
  auto command = std::make_shared<TFilterCommand>();
  command->Target = ATarget;
  command->Cmd = ACmd;
  command->Arg = AArg;
  command->Flags = AFlags;
  return RunFilterCommand(command, AError);
}

// Like SendFilterCommand, but each graph runs the command when it reaches ATime.
bool TCustomFFmpeg::QueueFilterCommand(const std::string& ATarget, const std::string& ACmd,
                                       const std::string& AArg, double ATime, int AFlags,
                                       std::string* AError) {
  auto command = std::make_shared<TFilterCommand>();
  command->Queue = true;
  command->Target = ATarget;
  command->Cmd = ACmd;
  command->Arg = AArg;
  command->Time = ATime;
  command->Flags = AFlags;
  return RunFilterCommand(command, AError);
}

// Applies the command directly when no run is active, when called from the run's own thread, or
// while the run sits in a host handler. Otherwise it queues the command for ServeFilterCommands
// and waits up to FilterCommandTimeout for Done. AError receives the failure text, or is cleared
// on success.
bool TCustomFFmpeg::RunFilterCommand(const std::shared_ptr<TFilterCommand>& ACommand,
                                     std::string* AError) {
  auto Answer = [&](bool AResult, const std::string& AText) {
    if (AError) *AError = AResult ? std::string() : AText;
    return AResult;
  };
  std::unique_lock<std::mutex> lock(FCommandLock, std::defer_lock);
  LockPumping(lock);
  // No run in progress: applied here; holding the lock keeps a start waiting meanwhile.
  if (!FCommandsToRun) {
    ApplyFilterCommand(*ACommand);
    return Answer(ACommand->Result, ACommand->Error);
  }
  // A handler of the run itself: the run is between two steps.
  if (CurrentThreadID() == FThreadID) {
    lock.unlock();
    ApplyFilterCommand(*ACommand);
    return Answer(ACommand->Result, ACommand->Error);
  }
  // The run waits in a host handler, perhaps for this very thread (an event moved to the main
  // thread): it touches no graph before the handler returns, and then waits for this command.
  ++FDirectCommands;
  if (FInHostHandler > 0) {
    ApplyFilterCommand(*ACommand);
    --FDirectCommands;
    return Answer(ACommand->Result, ACommand->Error);
  }
  --FDirectCommands;
  FCommandQueue.push_back(ACommand);
  FCommandsQueued = true;
  lock.unlock();

  const int timeout = FilterCommandTimeout();
  // The main thread waits through WaitWhilePumping, while other threads block on the command's
  // event.
  const bool answered = IsMainThread()
                            ? WaitWhilePumping([&] { return ACommand->Done.IsSet(); }, timeout)
                            : ACommand->Done.WaitFor(timeout) == wrSignaled;
  if (answered) return Answer(ACommand->Result, ACommand->Error);
  // Withdrawn unless the run has taken it already (it then finishes it alone).
  LockPumping(lock);
  for (auto it = FCommandQueue.begin(); it != FCommandQueue.end(); ++it)
    if (*it == ACommand) {
      FCommandQueue.erase(it);
      break;
    }
  if (FCommandQueue.empty()) FCommandsQueued = false;
  lock.unlock();
  char text[160];
  snprintf(text, sizeof(text), "%s.%s(): the run did not answer within %d ms", ClassName(),
           ACommand->Queue ? "QueueFilterCommand" : "SendFilterCommand", timeout);
  FFLog(this, llError, text);
  return Answer(false, text);
}

// The wait is the longer of the two I/O time-outs. Example: read 5000 and write 10000 give 10000
// ms. If either is 0 or negative, the result is -1.
int TCustomFFmpeg::FilterCommandTimeout() const {
  // One loop step is bounded by the I/O time-outs; without them the wait has no limit either.
  const int read = FReadTimeout, write = FWriteTimeout;
  if (read <= 0 || write <= 0) return -1;
  return std::max(read, write);
}

// After this, callers from other threads queue their commands instead of applying them directly.
void TCustomFFmpeg::StartFilterCommandService() {
  std::unique_lock<std::mutex> lock(FCommandLock, std::defer_lock);
  LockPumping(lock);
  FCommandsToRun = true;
}

// Called by the run between steps. The atomic flag lets it skip the lock when nothing is queued.
// The queue is taken under the lock, and the commands are applied and answered outside it.
// Commands queued after the swap wait for the next call.
void TCustomFFmpeg::ServeFilterCommands() {
  if (!FCommandsQueued.load(std::memory_order_acquire)) return;
  std::deque<std::shared_ptr<TFilterCommand>> pending;
  {
    std::unique_lock<std::mutex> lock(FCommandLock, std::defer_lock);
    LockPumping(lock);
    pending.swap(FCommandQueue);
    FCommandsQueued = false;
  }
  for (const auto& command : pending) {
    ApplyFilterCommand(*command);
    command->Done.SetEvent();
  }
}

// Commands arriving after this point are applied directly by their caller. Those still queued are
// applied and answered here, under the lock.
void TCustomFFmpeg::EndFilterCommandService() {
  std::unique_lock<std::mutex> lock(FCommandLock, std::defer_lock);
  LockPumping(lock);
  FCommandsToRun = false;
  // Late commands find the graphs released, as after the run.
  std::deque<std::shared_ptr<TFilterCommand>> pending;
  pending.swap(FCommandQueue);
  FCommandsQueued = false;
  for (const auto& command : pending) {
    ApplyFilterCommand(*command);
    command->Done.SetEvent();
  }
}

// Counts the run as being inside a host handler, so commands from other threads are applied at
// once instead of waiting for a run that is blocked.
TCustomFFmpeg::THostHandlerScope::THostHandlerScope(TCustomFFmpeg* AOwner) : FOwner(AOwner) {
  ++FOwner->FInHostHandler;
}

TCustomFFmpeg::THostHandlerScope::~THostHandlerScope() {
  // Yielding until direct commands have finished stops the run from touching a graph while another
  // thread is still applying a command to it.
  --FOwner->FInHostHandler;
  // A command that saw the handler running is still being applied.
  while (FOwner->FDirectCommands > 0) std::this_thread::yield();
}

// Applies the command to every graph that is built, skipping the others. Any failing graph makes
// Result false. Error and FLastErrMsg keep the last failure.
void TCustomFFmpeg::ApplyFilterCommand(TFilterCommand& ACommand) {
  ACommand.Result = true;
  if (ACommand.Queue)
    FFLogFmt(this, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
             ACommand.Target.c_str(), ACommand.Cmd.c_str(), ACommand.Arg.c_str(), ACommand.Time,
             ACommand.Flags);
  else
    FFLogFmt(this, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d",
             ACommand.Target.c_str(), ACommand.Cmd.c_str(), ACommand.Arg.c_str(), ACommand.Flags);
  for (int i = 0; i < NbFilterGraphs(); i++) {
    TFilterGraph* fg = FilterGraph(i);
    if (!fg || !fg->graph) continue;
    int ret;
    if (ACommand.Queue) {
      ret = avfilter_graph_queue_command(fg->graph, ACommand.Target.c_str(), ACommand.Cmd.c_str(),
                                         ACommand.Arg.c_str(), ACommand.Flags, ACommand.Time);
    } else {
      // A reply from the filter is logged even when the send succeeded. A reply longer than 4096
      // bytes is cut.
      char response[4096] = "";
      ret = avfilter_graph_send_command(fg->graph, ACommand.Target.c_str(), ACommand.Cmd.c_str(),
                                        ACommand.Arg.c_str(), response, sizeof(response),
                                        ACommand.Flags);
      if (ret < 0 || response[0])
        FFLogFmt(this, llInfo, "Command reply for stream %d: ret:%d response:%s", i, ret, response);
    }
    if (ret < 0) {
      const std::string prefix =
          ACommand.Queue ? "Queing command failed with error for stream #" + std::to_string(i)
                         : "avfilter_graph_send_command() failed for stream " + std::to_string(i);
      FLastErrMsg = ErrorText(prefix, ret);
      FFLog(this, llError, FLastErrMsg);
      ACommand.Error = FLastErrMsg;
      ACommand.Result = false;
    }
  }
}
