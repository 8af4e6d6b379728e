// The transcode loop: choosing the output that needs data, reading and retiming packets,
// decoding, looping, join mode, and the end of a run.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avassert.h>
#include <libavutil/time.h>
#include <libavutil/timestamp.h>
}

#include "engine/FFmpeg.h"
#include "engine/FFmpegInternal.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"

// Formats a raw timestamp as its integer text, or "NOPTS" when the value is missing, for the debug
// logs below.
std::string TsToStr(int64_t ts) {
  if (ts == AV_NOPTS_VALUE) return "NOPTS";
  return std::to_string(ts);
}

// Converts ticks to seconds through the time base and prints them with six significant digits; for
// example, 90000 ticks in 1/90000 prints "1" and 135000 prints "1.5".
std::string TsToTimeStr(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE) return "NOPTS";
  char buf[AV_TS_MAX_STRING_SIZE];
  snprintf(buf, sizeof(buf), "%.6g", av_q2d(tb) * ts);
  return buf;
}

namespace {

// Keeps the longer of the stored duration and tmp, comparing them across their time bases, and
// returns the time base that now belongs to *duration. The caller must store the result as its
// time base. A zero stored duration is replaced without comparison. Example: stored 3 in 1/1
// against 360000 in 1/90000 compares 3 s with 4 s, so *duration becomes 360000 and 1/90000 is
// returned.
AVRational DurationMax(int64_t tmp, int64_t* duration, AVRational tmp_time_base,
                       AVRational time_base) {
  if (!*duration) {
    *duration = tmp;
    return tmp_time_base;
  }
  if (av_compare_ts(*duration, time_base, tmp, tmp_time_base) < 0) {
    *duration = tmp;
    return tmp_time_base;
  }
  return time_base;
}

// How often a paused run looks for filter commands.
constexpr int kPausedCommandSliceMs = 20;

// Errors in a row after which a draining decoder counts as drained.
constexpr int kMaxDrainErrors = 64;

// One frame at the decoder's frame rate, in AV_TIME_BASE units; 0 when the rate is unknown.
int64_t DecoderFrameDuration(const AVCodecContext* ADecoder) {
  // Without a decoder or with a zero numerator or denominator there is no rate to divide by, so 0
  // tells callers the length is unknown.
  if (!ADecoder || ADecoder->framerate.num == 0 || ADecoder->framerate.den == 0) return 0;
  const int ticks = ADecoder->ticks_per_frame > 0 ? ADecoder->ticks_per_frame : 1;
  // The tick factor cancels apart from integer rounding. At 25/1 this gives 1000000*1/25 = 40000
  // µs. At 30000/1001 it gives 1001000000/30000 = 33366 µs, truncated.
  return int64_t(AV_TIME_BASE) * ADecoder->framerate.den * ticks / ADecoder->framerate.num / ticks;
}

// With ASend, hands the packet over (nullptr starts draining); then takes one frame. got stays
// false on "try again".
int Decode(AVCodecContext* avctx, AVFrame* frame, bool& got, const AVPacket* pkt, bool ASend) {
  // Cleared first so that every error path and every "try again" reports no frame.
  got = false;
  if (ASend) {
    int ret = avcodec_send_packet(avctx, pkt);
    // An already drained decoder reports end of file here: it still hands out what it holds.
    if (ret < 0 && ret != AVERROR_EOF) return ret;
  }
  // Once a decoder is fully drained, receive returns AVERROR_EOF. That value is passed to the
  // caller as an error so that the decode loops can stop on it.
  int ret = avcodec_receive_frame(avctx, frame);
  // Only "try again" is turned into success without a frame; any other negative value, end of file
  // included, goes back unchanged.
  if (ret < 0 && ret != AVERROR(EAGAIN)) return ret;
  if (ret >= 0) got = true;
  return 0;
}

// Audio and video streams take part in the timestamp corrections.
bool HasAvTimestamps(const TInputStream* ist) {
  const AVMediaType type = ist->st->codecpar->codec_type;
  return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

// Moves a time more than half a wrap period after the start back by one period.
bool UnwrapTimestamp(int64_t& ts, int64_t stime, int bits) {
  // Example with 33 wrap bits and a start of 0: the threshold is 2^32, so a ts of 2^33-10 is past
  // it and becomes -10. Missing timestamps are left alone and report false.
  if (ts == AV_NOPTS_VALUE || ts <= stime + (1LL << (bits - 1))) return false;
  ts -= 1ULL << bits;
  return true;
}

// The packet's decoding time in microseconds, or AV_NOPTS_VALUE.
int64_t DtsMicroseconds(const TInputStream* ist, const AVPacket* pkt) {
  // Rounds to the nearest microsecond. AV_ROUND_PASS_MINMAX lets AV_NOPTS_VALUE through unchanged,
  // which is why callers can test the result against it.
  return av_rescale_q_rnd(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q,
                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A timestamp difference of more than AThreshold seconds either way.
bool OutsideThreshold(int64_t ADelta, float AThreshold) {
  // The threshold is in seconds and timestamps are in AV_TIME_BASE units. With a threshold of 10,
  // any delta below -10000000 or above 10000000 counts.
  return ADelta < -1LL * AThreshold * AV_TIME_BASE || ADelta > 1LL * AThreshold * AV_TIME_BASE;
}

}  // namespace

// Sets the inclusive range of output streams that the loops of this file walk. In join mode each
// input file owns a block of Fnb_output_streams_join streams; with join index 2 and 3 streams per
// block, the range is 6..8. With no output streams, the upper bound is -1 and every loop over the
// range is empty.
void TCustomFFmpeg::SetOutputRange() {
  if (FJoinMode && Fnb_output_streams_join > 0) {
    Fost_from_idx = Fjoin_file_index * Fnb_output_streams_join;
    Fost_to_idx = Fost_from_idx + Fnb_output_streams_join - 1;
  } else {
    Fost_from_idx = 0;
    Fost_to_idx = NbOutputStreams() - 1;
  }
}

// Runs one whole conversion. The loop repeats wait, serve commands, check for needed output, one
// step, report. Afterwards it drains decoders, flushes encoders, writes trailers, releases streams
// and cleans up. It then throws the first failure in a fixed priority order. FFinished is set only
// when all of that succeeded.
void TCustomFFmpeg::Transcode() {
  // The packet is allocated once and reused by ProcessInput for every read.
  if (!FPacket) FPacket = av_packet_alloc();
  if (!FPacket) RaiseFatal("av_packet_alloc() failed");
  // Every rate-emulated stream gets the same start instant; GetInputPacket measures elapsed wall
  // time from it.
  Ftimer_start = av_gettime_relative();
  for (int i = 0; i < NbInputFiles(); i++) {
    TInputFile* f = InputFile(i);
    if (!f->rate_emu) continue;
    for (int j = 0; j < f->nb_streams; j++) InputStream(f->ist_index + j)->start = Ftimer_start;
  }
  // Join mode always starts with the first input file's block of output streams.
  Fjoin_file_index = 0;
  SetOutputRange();

  while (!FBroken) {
    // A paused run still answers filter commands.
    while (FSuspender->WaitFor(kPausedCommandSliceMs) != wrSignaled) ServeFilterCommands();
    // A stop can arrive during the pause, so it is checked again before any further work.
    if (FBroken) break;
    ServeFilterCommands();
    if (!NeedOutput()) {
      FFLog(this, llVerbose, "No more output streams to write to, finishing.");
      break;
    }
    // TranscodeStep turns every "try again" into 0, so only success, AVERROR_EOF when no stream
    // can be fed, or a real error can come back.
    int ret = TranscodeStep();
    av_assert0(ret != AVERROR(EAGAIN));
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      FFLog(this, llError, ErrorText("Error while filtering", ret));
      break;
    }
    // The periodic report is tied to the current join group.
    PrintReport(false, Fjoin_file_index);
  }

  // A stop ends the file where it is: what decoders and encoders hold back (an x264 look-ahead
  // is dozens of frames, about a second of work per task) is dropped, not encoded.
  const bool stopping = FBroken;
  // Decoders of inputs that did not reach their end still hold frames.
  for (int i = 0; i < NbInputStreams() && !stopping; i++) {
    TInputStream* ist = InputStream(i);
    // Only inputs that never reached their end are drained here. FinishInputFile has already
    // drained the others and set eof_reached. decoder_flushed is set before draining so the same
    // decoder is never drained twice.
    if (!InputFile(ist->file_index)->eof_reached && ist->decoding_needed && !ist->decoder_flushed &&
        !ist->decoder_closed) {
      ist->decoder_flushed = 1;
      ProcessPacket(ist, nullptr, false);
    }
  }
  // The flag is cleared on a stop, in line with the comment above about dropping what encoders
  // hold.
  FlushEncoders(!stopping);

  // Every failure is counted, but only the first message is kept for the exception thrown below.
  int trailer_failures = 0;
  std::string trailer_error;
  for (int i = 0; i < NbOutputFiles(); i++) {
    // In join mode every group muxes into output file 0, so only that file gets a trailer.
    if (FJoinMode && i > 0) break;
    AVFormatContext* os = OutputFile(i)->ctx;
    FLastWrite = av_gettime_relative();
    int ret = av_write_trailer(os);
    if (ret < 0) {
      FLastErrMsg =
          ErrorText(std::string("Error writing trailer of ") + OutputFileName(OutputFile(i)), ret);
      FFLog(this, llError, FLastErrMsg);
      // With exit-on-error, the first trailer failure raises at once and the loop ends there.
      if (Fexit_on_error) RaiseFatal(FLastErrMsg);
      if (!trailer_failures) trailer_error = FLastErrMsg;
      trailer_failures++;
    }
  }

  // The final report covers all groups, hence -1.
  PrintReport(true, -1);

  // In join mode the encoders belong to the first group's streams (JoinNextInput reopens them
  // there), so only streams 0..n-1 release pass statistics and leave the encoder list.
  int last = FJoinMode ? Fnb_output_streams_join : NbOutputStreams();
  for (int i = 0; i < last && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (!ost->encoding_needed) continue;
    ReleasePassStatistics(ost);
    RemoveFromEncoderList(ost);
  }
  for (int i = 0; i < NbInputStreams(); i++) {
    TInputStream* ist = InputStream(i);
    // Decoders already closed by JoinNextInput or earlier are skipped through decoder_closed.
    if (ist->decoding_needed && !ist->decoder_closed) CloseInputDecoder(ist);
  }

  // Success needs no stop, no trailer failure and no muxer error. The empty-output test runs only
  // when those already hold.
  FFinished = !FBroken && trailer_failures == 0 && FMuxError.empty();
  // A file without audio or video that was meant to have some is no conversion.
  const std::string empty_output = FFinished ? EmptyOutputFailure() : std::string();
  if (!empty_output.empty()) FFinished = false;
  // Cleanup comes before the throws, so the lists and per-stream options are released on these
  // error paths too.
  CleanupTranscode();
  // The muxer's refusal comes first: it names the cause (a full disk), the trailer only follows.
  if (!FMuxError.empty()) throw FFmpegException(FMuxError);
  // Trailer failures come second: a trailer may fail only because the muxer already refused data.
  if (trailer_failures)
    throw FFmpegException("At least one output file failed to be written trailer: " +
                          trailer_error);
  if (!empty_output.empty()) throw FFmpegException(empty_output);
}

// decoder_closed is set before the null check, so a stream without a decoder context still counts
// as closed for every loop that tests the flag.
void TCustomFFmpeg::CloseInputDecoder(TInputStream* ist) {
  ist->decoder_closed = 1;
  if (!ist->dec_ctx) return;
  avcodec_close(ist->dec_ctx);
  // The hardware accelerator is uninitialised after the codec close. The pointer is then cleared
  // so a second close does not call it again.
  if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
  ist->hwaccel_uninit = nullptr;
  RemoveFromDecoderList(ist);
}

// Walks the same streams as the release loop in Transcode. Log files are closed and nulled, so
// running this twice does not close a file twice.
void TCustomFFmpeg::CleanupTranscode() {
  ClearDecoderList();
  ClearEncoderList();
  int last = FJoinMode ? Fnb_output_streams_join : NbOutputStreams();
  for (int i = 0; i < last && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (!ost) continue;
    if (ost->logfile) {
      // A failed fclose can mean buffered log data was lost, hence the error.
      if (fclose(ost->logfile))
        FFLog(this, llError, "Error closing logfile, loss of information possible");
      ost->logfile = nullptr;
    }
    ost->forced_kf_pts.clear();
    ost->apad.clear();
    ost->disposition.clear();
    ReleaseOutputStreamOptions(ost);
  }
  FTranscodeCleanuped = true;
}

// Reports whether any stream in the current range still wants data. Finished streams and streams
// whose file reached its size limit are skipped. A stream that reached its frame limit closes
// every stream of its output file and is skipped as well. In join mode, the size and stream count
// come from file 0, where all groups are written.
bool TCustomFFmpeg::NeedOutput() {
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    TOutputFile* of = OutputFile(ost->file_index);
    AVFormatContext* os = OutputFile(FJoinMode ? 0 : ost->file_index)->ctx;
    if (ost->finished || (os->pb && avio_tell(os->pb) >= of->limit_filesize)) continue;
    if (ost->frame_number >= ost->max_frames) {
      // The file's streams occupy of->ost_index .. of->ost_index+nb_streams-1. Indices past the
      // stream count are skipped.
      for (unsigned j = 0; j < os->nb_streams; j++) {
        int idx = of->ost_index + int(j);
        if (idx < NbOutputStreams()) CloseOutputStream(OutputStream(idx));
      }
      continue;
    }
    return true;
  }
  return false;
}

// Picks the unfinished stream that is furthest behind, by last muxed DTS in microseconds. A stream
// that has muxed nothing yet counts as INT64_MIN and goes first. Ties go to the lower index
// because the comparison is strict. If the furthest-behind stream is unavailable, nullptr is
// returned even when other streams could be fed. Example: A at 2.0 s and unavailable B at 1.5 s
// gives nullptr, and TranscodeStep waits instead of feeding A.
TOutputStream* TCustomFFmpeg::ChooseOutput() {
  int64_t opts_min = INT64_MAX;
  TOutputStream* ost_min = nullptr;
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    int64_t opts;
    if (ost->last_mux_dts == AV_NOPTS_VALUE) {
      opts = INT64_MIN;
      FFLog(this, llDebug,
            "cur_dts is invalid (this is harmless if it occurs once at the start per stream)");
    } else {
      opts = av_rescale_q(ost->last_mux_dts, ost->st->time_base, AV_TIME_BASE_Q);
    }
    if (!ost->finished && opts < opts_min) {
      opts_min = opts;
      ost_min = ost->unavailable ? nullptr : ost;
    }
  }
  return ost_min;
}

// One step of the main loop: choose an output, find the input that feeds it (through its filter
// graph when it has one, or its source stream directly), read and process one packet from that
// file, then pull what the filters produced.
int TCustomFFmpeg::TranscodeStep() {
  TOutputStream* ost = ChooseOutput();
  if (!ost) {
    bool eagain = false;
    for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++)
      if (OutputStream(i)->unavailable) eagain = true;
    // Some stream was only waiting for input. The flags are cleared so every stream competes again
    // after a 10 ms sleep, and 0 keeps the main loop going.
    if (eagain) {
      ClearUnavailable();
      av_usleep(10000);
      return 0;
    }
    FFLog(this, llVerbose, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }

  TInputStream* ist = nullptr;
  if (ost->filter && ost->filter->graph && ost->filter->graph->graph) {
    int ret = ChooseGraphInput(ost->filter->graph, ist);
    if (ret < 0) return ret;
    // The graph had no input to ask for, so nothing is read in this step.
    if (!ist) return 0;
  } else {
    av_assert0(ost->source_index >= 0);
    ist = InputStream(ost->source_index);
  }

  int ret = ProcessInput(ist->file_index);
  if (ret == AVERROR(EAGAIN)) {
    // Only a read that really returned "try again" marks the stream unavailable. FinishInputFile's
    // "try again" at end of file leaves eagain unset, so that stream just moves on.
    if (InputFile(ist->file_index)->eagain) ost->unavailable = 1;
    return 0;
  }
  // End of file is a normal outcome of one input and does not end the run.
  if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
  return ReapFilters(false);
}

// Reads the next packet. Under rate emulation it returns "try again" while any stream of the file
// is ahead of wall time. The total pause time is subtracted, so resuming after a pause does not
// release a burst. Example: a stream at DTS 2.5 s with 2.0 s of unpaused time elapsed gets EAGAIN.
int TCustomFFmpeg::GetInputPacket(TInputFile* f, AVPacket* pkt) {
  if (f->rate_emu) {
    const int64_t paused = FTotalPauseTime;
    for (int i = 0; i < f->nb_streams; i++) {
      TInputStream* ist = InputStream(f->ist_index + i);
      int64_t pts = av_rescale(ist->dts, 1000000, AV_TIME_BASE);
      int64_t now = av_gettime_relative() - ist->start - paused;
      if (pts > now) return AVERROR(EAGAIN);
    }
  }
  return av_read_frame(f->ctx, pkt);
}

// Rewinds the file for another loop pass. Each decoded stream is drained without signalling end of
// stream to its filters, and its decoder is flushed. The file duration then becomes the longest
// span seen over its streams plus one frame. ApplyLoopDuration adds this duration to every
// following packet.
int TCustomFFmpeg::SeekToStart(TInputFile* ifile, AVFormatContext* is) {
  int ret = av_seek_frame(is, -1, is->start_time, 0);
  if (ret < 0) return ret;
  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* ist = InputStream(ifile->ist_index + i);
    AVCodecContext* avctx = ist->dec_ctx;
    if (ist->decoding_needed) {
      // ANoEof true keeps the filter graphs running across the loop.
      ProcessPacket(ist, nullptr, true);
      avcodec_flush_buffers(avctx);
    }
    int64_t duration;
    // The last frame's length: exact for audio, a guess from the rate for video.
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist->nb_samples &&
        ist->st->codecpar->sample_rate > 0) {
      duration = av_rescale_q(ist->nb_samples, AVRational{1, ist->st->codecpar->sample_rate},
                              ist->st->time_base);
    } else if (ist->framerate.num) {
      duration = av_rescale_q(1, av_inv_q(ist->framerate), ist->st->time_base);
    } else if (ist->st->avg_frame_rate.num) {
      duration = av_rescale_q(1, av_inv_q(ist->st->avg_frame_rate), ist->st->time_base);
    } else {
      duration = 1;
    }
    if (!ifile->duration) ifile->time_base = ist->st->time_base;
    // ApplyLoopDuration records max_pts after the loop offset is added. On later passes the span
    // therefore covers all passes so far, and the file duration grows with each pass.
    if (ist->max_pts >= ist->min_pts) duration += ist->max_pts - ist->min_pts;
    ifile->time_base =
        DurationMax(duration, &ifile->duration, ist->st->time_base, ifile->time_base);
  }
  // Only a positive count is decremented. ReadInputPacket loops whenever the count is nonzero, so
  // a negative count loops without end.
  if (ifile->loop > 0) ifile->loop--;
  return ret;
}

// Marks the stream finished for both encoder and muxer. If the output file ends at its shortest
// stream, all its streams are marked the same way. In join mode the stream count comes from file
// 0's context.
void TCustomFFmpeg::FinishOutputStream(TOutputStream* ost) {
  TOutputFile* of = OutputFile(ost->file_index);
  ost->finished = ENCODER_FINISHED | MUXER_FINISHED;
  if (of->shortest) {
    AVFormatContext* oc = OutputFile(FJoinMode ? 0 : ost->file_index)->ctx;
    for (unsigned i = 0; i < oc->nb_streams; i++) {
      int idx = of->ost_index + int(i);
      if (idx < NbOutputStreams()) OutputStream(idx)->finished = ENCODER_FINISHED | MUXER_FINISHED;
    }
  }
}

// Reads one packet and sends it through the timestamp corrections in a fixed order. The order is
// wrap, stream side data, file offset and scale, first-packet jump against the file, loop offset,
// then jump against the stream's own clock. Offsets are applied before the jump checks, so the
// checks compare times on the output timeline. The packet is then decoded or copied and
// unreferenced.
int TCustomFFmpeg::ProcessInput(int AFileIndex) {
  TInputFile* ifile = InputFile(AFileIndex);
  AVPacket* pkt = FPacket;

  int ret = ReadInputPacket(ifile, pkt);
  if (ret == AVERROR(EAGAIN)) {
    // TranscodeStep reads this flag to tell a real "try again" from one that only marks end of
    // file.
    ifile->eagain = 1;
    return ret;
  }
  if (ret < 0) return FinishInputFile(AFileIndex, ret);

  // A packet arrived, so every stream waiting for input may be fed again.
  ClearUnavailable();
  TInputStream* ist = AcceptInputPacket(AFileIndex, pkt);
  if (!ist) {
    av_packet_unref(pkt);
    return 0;
  }
  if (Fdebug_ts) LogDemuxedTimes(ifile, ist, pkt);

  if (!ist->wrap_correction_done && ifile->ctx->start_time != AV_NOPTS_VALUE &&
      ist->st->pts_wrap_bits < 64)
    CorrectTimestampWrap(ifile, ist, pkt);
  // AcceptInputPacket already counted this packet, so 1 means the stream's first packet.
  if (ist->nb_packets == 1) AddStreamSideData(ist, pkt);
  ApplyInputOffset(ifile, ist, pkt);
  CorrectInterStreamDiscontinuity(ifile, ist, pkt);
  ApplyLoopDuration(ifile, ist, pkt);
  CorrectTimestampDiscontinuity(ifile, ist, pkt);
  // The last time of any stream in the file; the next stream's first packet is compared with it in
  // CorrectInterStreamDiscontinuity.
  if (pkt->dts != AV_NOPTS_VALUE)
    ifile->last_ts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
  if (Fdebug_ts) LogCorrectedTimes(ifile, ist, pkt);

  // Subtitle canvases of the same file are kept alive on every packet.
  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* sist = InputStream(ifile->ist_index + i);
    // The heartbeat time is this packet's PTS, converted from the packet's own stream time base.
    if (sist->sub2video.frame)
      Sub2VideoHeartbeat(sist, av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q));
  }

  ProcessPacket(ist, pkt, false);
  av_packet_unref(pkt);
  return 0;
}

// Reads a packet. On an error other than "try again", a looping file is rewound and read once
// more. A failed seek keeps the seek's error, which then ends the file.
int TCustomFFmpeg::ReadInputPacket(TInputFile* ifile, AVPacket* pkt) {
  FLastRead = av_gettime_relative();
  int ret = GetInputPacket(ifile, pkt);
  if (ret < 0 && ret != AVERROR(EAGAIN) && ifile->loop) {
    ret = SeekToStart(ifile, ifile->ctx);
    if (ret < 0)
      FFLog(this, llWarning, "Seek to start failed.");
    else
      ret = GetInputPacket(ifile, pkt);
  }
  return ret;
}

// Ends an input after a read failure. Errors other than end of file are logged, or fatal with
// exit-on-error, but are still treated as the end. In join mode every file but the last hands over
// to the next one instead. Otherwise the decoders are drained and the stream-copy and subtitle
// outputs of the file's streams are finished.
int TCustomFFmpeg::FinishInputFile(int AFileIndex, int AError) {
  TInputFile* ifile = InputFile(AFileIndex);
  if (AError != AVERROR_EOF) {
    std::string msg = ErrorText(ifile->ctx->url, AError);
    FFLog(this, llError, msg);
    if (Fexit_on_error) RaiseFatal(msg);
  }
  if (FJoinMode && AFileIndex < NbInputFiles() - 1) {
    JoinNextInput();
    return 0;
  }
  for (int i = 0; i < ifile->nb_streams; i++) {
    int idx = ifile->ist_index + i;
    TInputStream* ist = InputStream(idx);
    if (ist->decoding_needed && !ist->decoder_closed) {
      // A drain pass that still produced frames returns 0 without marking anything. The file is
      // read again in a later step and drained once more. Only a pass with no frame sets
      // decoder_flushed.
      if (ProcessPacket(ist, nullptr, false) > 0) return 0;
      ist->decoder_flushed = 1;
    }
    for (int j = Fost_from_idx; j <= Fost_to_idx && j < NbOutputStreams(); j++) {
      TOutputStream* ost = OutputStream(j);
      if (ost->source_index == idx &&
          (ost->stream_copy || (ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE)))
        FinishOutputStream(ost);
    }
  }
  ifile->eof_reached = 1;
  // "Try again" with eagain unset lets TranscodeStep treat the file as done for this step, without
  // marking any output unavailable.
  return AVERROR(EAGAIN);
}

void TCustomFFmpeg::ClearUnavailable() {
  for (int i = 0; i < NbInputFiles(); i++) InputFile(i)->eagain = 0;
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++)
    OutputStream(i)->unavailable = 0;
}

// Counts the packet against its stream and returns that stream, or nullptr when the packet must be
// dropped. Packets of discarded streams are still counted in data_size and nb_packets. Corrupt
// packets stop the run only with exit-on-error; otherwise they pass on.
TInputStream* TCustomFFmpeg::AcceptInputPacket(int AFileIndex, AVPacket* pkt) {
  TInputFile* ifile = InputFile(AFileIndex);
  AVFormatContext* is = ifile->ctx;
  if (Fdo_pkt_dump)
    av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, Fdo_hex_dump, is->streams[pkt->stream_index]);

  if (pkt->stream_index >= ifile->nb_streams) {
    // Streams found after opening are reported once and ignored.
    if (pkt->stream_index >= ifile->nb_streams_warn) {
      AVStream* st = is->streams[pkt->stream_index];
      av_log(is, AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
             av_get_media_type_string(st->codecpar->codec_type), AFileIndex, pkt->stream_index,
             pkt->pos, TsToTimeStr(pkt->dts, st->time_base).c_str());
      // Raising the warning mark to index+1 silences later packets of this stream and of any lower
      // new stream.
      ifile->nb_streams_warn = pkt->stream_index + 1;
    }
    return nullptr;
  }

  TInputStream* ist = InputStream(ifile->ist_index + pkt->stream_index);
  ist->data_size += pkt->size;
  ist->nb_packets++;
  if (ist->discard) return nullptr;
  if ((pkt->flags & AV_PKT_FLAG_CORRUPT) && Fexit_on_error)
    RaiseFatalFmt("%s: corrupt input packet in stream %d", is->url, pkt->stream_index);
  return ist;
}

void TCustomFFmpeg::LogDemuxedTimes(TInputFile* ifile, TInputStream* ist, const AVPacket* pkt) {
  FFLogFmt(this, llInfo,
           "demuxer -> ist_index:%d type:%s next_dts:%s next_dts_time:%s next_pts:%s "
           "next_pts_time:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s "
           "off_time:%s",
           ifile->ist_index + pkt->stream_index,
           av_get_media_type_string(ist->st->codecpar->codec_type), TsToStr(ist->next_dts).c_str(),
           TsToTimeStr(ist->next_dts, AV_TIME_BASE_Q).c_str(), TsToStr(ist->next_pts).c_str(),
           TsToTimeStr(ist->next_pts, AV_TIME_BASE_Q).c_str(), TsToStr(pkt->pts).c_str(),
           TsToTimeStr(pkt->pts, ist->st->time_base).c_str(), TsToStr(pkt->dts).c_str(),
           TsToTimeStr(pkt->dts, ist->st->time_base).c_str(), TsToStr(ifile->ts_offset).c_str(),
           TsToTimeStr(ifile->ts_offset, AV_TIME_BASE_Q).c_str());
}

void TCustomFFmpeg::LogCorrectedTimes(TInputFile* ifile, TInputStream* ist, const AVPacket* pkt) {
  FFLogFmt(this, llInfo,
           "demuxer+ffencoder -> ist_index:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
           "pkt_dts_time:%s off:%s off_time:%s",
           ifile->ist_index + pkt->stream_index,
           av_get_media_type_string(ist->st->codecpar->codec_type), TsToStr(pkt->pts).c_str(),
           TsToTimeStr(pkt->pts, ist->st->time_base).c_str(), TsToStr(pkt->dts).c_str(),
           TsToTimeStr(pkt->dts, ist->st->time_base).c_str(), TsToStr(ifile->ts_offset).c_str(),
           TsToTimeStr(ifile->ts_offset, AV_TIME_BASE_Q).c_str());
}

void TCustomFFmpeg::CorrectTimestampWrap(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  AVFormatContext* is = ifile->ctx;
  if (ist->next_dts == AV_NOPTS_VALUE && ifile->ts_offset == -is->start_time &&
      (is->iformat->flags & AVFMT_TS_DISCONT)) {
    int64_t new_start_time = INT64_MAX;
    for (unsigned i = 0; i < is->nb_streams; i++) {
      AVStream* st = is->streams[i];
      if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
      new_start_time =
          FFMIN(new_start_time, av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
    }
    if (new_start_time > is->start_time) {
      av_log(is, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n",
             new_start_time - is->start_time);
      ifile->ts_offset = -new_start_time;
    }
  }
  const int bits = ist->st->pts_wrap_bits;
  int64_t stime = av_rescale_q(is->start_time, AV_TIME_BASE_Q, ist->st->time_base);
  // The caller limits wrap bits to below 64. At 63 bits the unsigned add wraps past the int64
  // range, stime2 ends up not greater than stime, and unwrapping is skipped.
  int64_t stime2 = stime + (1ULL << bits);
  ist->wrap_correction_done = 1;
  // A wrapped packet leaves the correction pending for the next one.
  if (stime2 > stime && UnwrapTimestamp(pkt->dts, stime, bits)) ist->wrap_correction_done = 0;
  if (stime2 > stime && UnwrapTimestamp(pkt->pts, stime, bits)) ist->wrap_correction_done = 0;
}

// Copies stream-level side data onto the stream's first packet. Types the packet already carries
// are skipped, and so is the display matrix when autorotation is on.
void TCustomFFmpeg::AddStreamSideData(TInputStream* ist, AVPacket* pkt) {
  for (int i = 0; i < ist->st->nb_side_data; i++) {
    const AVPacketSideData* src_sd = &ist->st->side_data[i];
    if (src_sd->type == AV_PKT_DATA_DISPLAYMATRIX && ist->autorotate) continue;
    if (av_packet_get_side_data(pkt, src_sd->type, nullptr)) continue;
    uint8_t* dst = av_packet_new_side_data(pkt, src_sd->type, src_sd->size);
    if (!dst) RaiseFatal("av_packet_new_side_data() failed");
    memcpy(dst, src_sd->data, src_sd->size);
  }
}

// The file offset is in microseconds and is rescaled to the stream's time base. ts_scale
// multiplies afterwards, so the offset is scaled too. Example: offset -1000000 µs in 1/90000 is
// -90000 ticks; DTS 180000 becomes 90000, and a scale of 2 makes it 180000.
void TCustomFFmpeg::ApplyInputOffset(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  if (pkt->dts != AV_NOPTS_VALUE)
    pkt->dts += av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, ist->st->time_base);
  if (pkt->pts != AV_NOPTS_VALUE)
    pkt->pts += av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, ist->st->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = int64_t(pkt->pts * ist->ts_scale);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = int64_t(pkt->dts * ist->ts_scale);
}

// Runs only on a stream's first packet (next_dts unset), without copyts, for formats with
// discontinuities, and once some packet of the file has set last_ts. A first packet too far from
// the file's last time shifts the whole file's offset. Example: threshold 10 s, last_ts 5 s,
// packet at 100 s gives a 95 s delta, and the packet lands at 5 s.
void TCustomFFmpeg::CorrectInterStreamDiscontinuity(TInputFile* ifile, TInputStream* ist,
                                                    AVPacket* pkt) {
  if (!HasAvTimestamps(ist) || ist->next_dts != AV_NOPTS_VALUE || Fcopy_ts ||
      !(ifile->ctx->iformat->flags & AVFMT_TS_DISCONT) || ifile->last_ts == AV_NOPTS_VALUE)
    return;
  const int64_t pkt_dts = DtsMicroseconds(ist, pkt);
  if (pkt_dts == AV_NOPTS_VALUE) return;
  const int64_t delta = pkt_dts - ifile->last_ts;
  if (OutsideThreshold(delta, Fdts_delta_threshold))
    RemoveDiscontinuity(ifile, ist, pkt, delta, "Inter stream timestamp");
}

// Shifts the packet by the file's accumulated loop duration, which is zero before the first
// rewind. It records the smallest and largest shifted PTS for SeekToStart's next duration.
void TCustomFFmpeg::ApplyLoopDuration(TInputFile* ifile, TInputStream* ist, AVPacket* pkt) {
  int64_t duration = av_rescale_q(ifile->duration, ifile->time_base, ist->st->time_base);
  if (pkt->pts != AV_NOPTS_VALUE) {
    pkt->pts += duration;
    ist->max_pts = FFMAX(pkt->pts, ist->max_pts);
    ist->min_pts = FFMIN(pkt->pts, ist->min_pts);
  }
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += duration;
}

// Compares the packet with the stream's expected next DTS. Formats with discontinuities, outside
// join mode, absorb a jump into the file offset. That covers a jump past dts_delta_threshold, or a
// packet more than 0.1 s behind the stream's current time. Other formats, and join mode, drop a
// timestamp beyond dts_error_threshold to AV_NOPTS_VALUE, leaving it to be derived later.
void TCustomFFmpeg::CorrectTimestampDiscontinuity(TInputFile* ifile, TInputStream* ist,
                                                  AVPacket* pkt) {
  if (!HasAvTimestamps(ist) || ist->next_dts == AV_NOPTS_VALUE || Fcopy_ts) return;
  const int64_t pkt_dts = DtsMicroseconds(ist, pkt);
  if (pkt_dts == AV_NOPTS_VALUE) return;
  int64_t delta = pkt_dts - ist->next_dts;
  if ((ifile->ctx->iformat->flags & AVFMT_TS_DISCONT) && !FJoinMode) {
    if (OutsideThreshold(delta, Fdts_delta_threshold) ||
        pkt_dts + AV_TIME_BASE / 10 < FFMAX(ist->pts, ist->dts))
      RemoveDiscontinuity(ifile, ist, pkt, delta, "timestamp");
    return;
  }
  if (OutsideThreshold(delta, Fdts_error_threshold)) {
    FFLogFmt(this, llWarning, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt->dts,
             ist->next_dts, pkt->stream_index);
    pkt->dts = AV_NOPTS_VALUE;
  }
  if (pkt->pts != AV_NOPTS_VALUE) {
    int64_t pkt_pts = av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
    // PTS is checked against the expected next DTS as well, since that is the only expected time
    // kept in microseconds.
    delta = pkt_pts - ist->next_dts;
    if (OutsideThreshold(delta, Fdts_error_threshold)) {
      FFLogFmt(this, llWarning, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d",
               pkt->pts, ist->next_dts, pkt->stream_index);
      pkt->pts = AV_NOPTS_VALUE;
    }
  }
}

// The offset change stays for every later packet of the file. The current packet already had the
// old offset applied, so it is shifted here directly. Callers pass only packets with a DTS, which
// is why DTS is not tested.
void TCustomFFmpeg::RemoveDiscontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt,
                                        int64_t ADelta, const char* AKind) {
  ifile->ts_offset -= ADelta;
  FFLogFmt(this, llDebug, "%s discontinuity %" PRId64 ", new offset= %" PRId64, AKind, ADelta,
           ifile->ts_offset);
  pkt->dts -= av_rescale_q(ADelta, AV_TIME_BASE_Q, ist->st->time_base);
  if (pkt->pts != AV_NOPTS_VALUE)
    pkt->pts -= av_rescale_q(ADelta, AV_TIME_BASE_Q, ist->st->time_base);
}

void TCustomFFmpeg::CheckDecodeResult(TInputStream* ist, bool AGotOutput, int ARet) {
  // Index 0 counts frames decoded, index 1 counts errors. A pass with neither counts nothing.
  if (AGotOutput || ARet < 0) Fdecode_error_stat[ARet < 0]++;
  if (ARet < 0 && Fexit_on_error) {
    // The word defaults to video, also for a null stream or another media type.
    const char* word = "video";
    if (ist && ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) word = "audio";
    if (ist && ist->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) word = "subtitle";
    RaiseFatalFmt("decode %s error", word);
  }
  if (Fexit_on_error && AGotOutput && ist && ist->decoded_frame &&
      ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
    if (ist->decoded_frame->decode_error_flags ||
        (ist->decoded_frame->flags & AV_FRAME_FLAG_CORRUPT))
      RaiseFatalFmt("%s: corrupt decoded frame in stream %d", InputFile(ist->file_index)->ctx->url,
                    ist->st->index);
  }
}

// Decodes audio and sends each frame to the filters. The stream clock advances by the frame
// length: 1024 samples at 48000 Hz is 21333 µs. A frame's own PTS resyncs the clock. Failing that,
// the packet's PTS is used, for the first frame only. Failing that, the stream's DTS is used, in
// microseconds.
int TCustomFFmpeg::DecodeAudio(TInputStream* ist, const AVPacket* pkt, bool ASend,
                               int64_t& APacketPTS, bool& AGotOutput, bool& ADecodeFailed) {
  AVCodecContext* avctx = ist->dec_ctx;
  // Both frames are allocated on first use and reused for every later call on the stream.
  if (!ist->decoded_frame && !(ist->decoded_frame = av_frame_alloc())) return AVERROR(ENOMEM);
  if (!ist->filter_frame && !(ist->filter_frame = av_frame_alloc())) return AVERROR(ENOMEM);
  AVFrame* decoded_frame = ist->decoded_frame;

  int ret = Decode(avctx, decoded_frame, AGotOutput, pkt, ASend);
  ADecodeFailed = ret < 0;
  if (ret >= 0 && avctx->sample_rate <= 0) {
    av_log(avctx, AV_LOG_ERROR, "Sample rate %d invalid\n", avctx->sample_rate);
    ret = AVERROR_INVALIDDATA;
  }
  // End of stream is not a decode error and is not counted.
  if (ret != AVERROR_EOF) CheckDecodeResult(ist, AGotOutput, ret);
  if (!AGotOutput || ret < 0) return ret;
  if (decoded_frame->nb_samples <= 0)
    RaiseFatalFmt("the decoder \"%s\" return bad result.", avctx->codec->name);

  ist->samples_decoded += decoded_frame->nb_samples;
  ist->frames_decoded++;
  ist->next_pts += (int64_t(AV_TIME_BASE) * decoded_frame->nb_samples) / avctx->sample_rate;
  ist->next_dts += (int64_t(AV_TIME_BASE) * decoded_frame->nb_samples) / avctx->sample_rate;

  PreProcessAudioFrame(ist, decoded_frame);
  ret = CheckAudioInputChange(ist, decoded_frame);
  if (ret < 0) return ret;

  // The library stamps every frame of a packet with the packet's time: that is the packet's time
  // for its first frame, and no time of their own for the others.
  if (pkt && decoded_frame->pts != AV_NOPTS_VALUE && decoded_frame->pts == pkt->pts)
    decoded_frame->pts = AV_NOPTS_VALUE;
  AVRational decoded_frame_tb;
  if (decoded_frame->pts != AV_NOPTS_VALUE) {
    decoded_frame_tb = ist->st->time_base;
    ist->dts = ist->next_dts = ist->pts = ist->next_pts =
        av_rescale_q(decoded_frame->pts, decoded_frame_tb, AV_TIME_BASE_Q);
  } else if (APacketPTS != AV_NOPTS_VALUE) {
    decoded_frame->pts = APacketPTS;
    decoded_frame_tb = ist->st->time_base;
  } else {
    decoded_frame->pts = ist->dts;
    decoded_frame_tb = AV_TIME_BASE_Q;
  }
  // Later frames of the same packet follow on from the stream's advanced times instead.
  APacketPTS = AV_NOPTS_VALUE;
  // Rescaling to 1/sample_rate keeps the rounding remainder in filter_in_rescale_delta_last.
  // Consecutive frames therefore meet exactly instead of drifting by rounding.
  if (decoded_frame->pts != AV_NOPTS_VALUE)
    decoded_frame->pts =
        av_rescale_delta(decoded_frame_tb, decoded_frame->pts, AVRational{1, avctx->sample_rate},
                         decoded_frame->nb_samples, &ist->filter_in_rescale_delta_last,
                         AVRational{1, avctx->sample_rate});
  // Kept for SeekToStart, which uses it as the length of the last audio frame.
  ist->nb_samples = decoded_frame->nb_samples;
  ret = SendFrameToFilters(ist, decoded_frame, true);
  av_frame_unref(ist->filter_frame);
  av_frame_unref(decoded_frame);
  return ret < 0 ? ret : 0;
}

// Decodes video and sends each frame to the filters. The frame's best-effort timestamp becomes its
// PTS and resets the stream's PTS clock. An empty packet outside end of stream is ignored without
// decoding.
int TCustomFFmpeg::DecodeVideo(TInputStream* ist, const AVPacket* pkt, bool ASend, bool& AGotOutput,
                               bool AEof, bool& ADecodeFailed) {
  if (ASend && !AEof && pkt && pkt->size == 0) return 0;
  if (!ist->decoded_frame && !(ist->decoded_frame = av_frame_alloc())) return AVERROR(ENOMEM);
  if (!ist->filter_frame && !(ist->filter_frame = av_frame_alloc())) return AVERROR(ENOMEM);
  AVFrame* decoded_frame = ist->decoded_frame;

  // A packet without a decoding time (raw streams) takes the stream's, so that the decoder's
  // best-effort time of its picture is known.
  av::TPacketPtr timed;
  // If the clone fails, the original packet is sent without the added time.
  if (ASend && pkt && pkt->dts == AV_NOPTS_VALUE && ist->dts != AV_NOPTS_VALUE) {
    timed.reset(av_packet_clone(pkt));
    if (timed) timed->dts = av_rescale_q(ist->dts, AV_TIME_BASE_Q, ist->st->time_base);
  }
  int ret = Decode(ist->dec_ctx, decoded_frame, AGotOutput, timed ? timed.get() : pkt, ASend);
  ADecodeFailed = ret < 0;
  if (ret != AVERROR_EOF) CheckDecodeResult(ist, AGotOutput, ret);
  if (AGotOutput && ret >= 0) {
    if (ist->dec_ctx->width != decoded_frame->width ||
        ist->dec_ctx->height != decoded_frame->height ||
        ist->dec_ctx->pix_fmt != decoded_frame->format)
      FFLogFmt(this, llDebug, "Frame parameters mismatch context %d,%d,%d != %d,%d,%d",
               decoded_frame->width, decoded_frame->height, decoded_frame->format,
               ist->dec_ctx->width, ist->dec_ctx->height, ist->dec_ctx->pix_fmt);
  }
  if (!AGotOutput || ret < 0) return ret;

  // A user setting for field order, when non-negative, overrides the decoder's.
  if (ist->top_field_first >= 0) decoded_frame->top_field_first = ist->top_field_first;
  ist->frames_decoded++;

  int64_t best_effort_timestamp = decoded_frame->best_effort_timestamp;
  if (best_effort_timestamp != AV_NOPTS_VALUE) {
    decoded_frame->pts = best_effort_timestamp;
    int64_t ts = av_rescale_q(best_effort_timestamp, ist->st->time_base, AV_TIME_BASE_Q);
    if (ts != AV_NOPTS_VALUE) ist->next_pts = ist->pts = ts;
  }
  if (Fdebug_ts)
    FFLogFmt(this, llInfo,
             "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s "
             "best_effort_ts:%" PRId64
             " best_effort_ts_time:%s keyframe:%d frame_type:%d "
             "time_base:%d/%d",
             ist->st->index, TsToStr(decoded_frame->pts).c_str(),
             TsToTimeStr(decoded_frame->pts, ist->st->time_base).c_str(), best_effort_timestamp,
             TsToTimeStr(best_effort_timestamp, ist->st->time_base).c_str(),
             decoded_frame->key_frame, decoded_frame->pict_type, ist->st->time_base.num,
             ist->st->time_base.den);

  PreProcessVideoFrame(ist, decoded_frame);
  ret = SendFrameToFilters(ist, decoded_frame, false);
  av_frame_unref(ist->filter_frame);
  av_frame_unref(decoded_frame);
  return ret < 0 ? ret : 0;
}

// Decodes one subtitle. A null packet is replaced by an empty one, which drains the decoder. With
// fix_sub_duration each subtitle is held back one step, and the previous one's display time is cut
// to the gap before the current one. A subtitle with rectangles goes to each subtitle encoder fed
// by this stream.
int TCustomFFmpeg::DecodeSubtitle(TInputStream* ist, const AVPacket* pkt, bool& AGotOutput,
                                  bool& ADecodeFailed) {
  AVSubtitle subtitle;
  memset(&subtitle, 0, sizeof(subtitle));
  av::TPacketPtr flush;
  if (!pkt) {
    flush = av::MakePacket();
    pkt = flush.get();
  }
  int got = 0;
  int ret = avcodec_decode_subtitle2(ist->dec_ctx, &subtitle, &got, const_cast<AVPacket*>(pkt));
  const bool draining = pkt->size == 0;
  AGotOutput = got != 0;
  CheckDecodeResult(ist, AGotOutput, ret);
  if (ret < 0 || !AGotOutput) {
    ADecodeFailed = ret < 0;
    // Draining with nothing left ends the subtitle canvas as well.
    if (draining) Sub2VideoFlush(ist);
    return ret;
  }

  if (ist->fix_sub_duration) {
    int end = 1;
    if (ist->prev_sub.got_output) {
      // Subtitle times are in AV_TIME_BASE units and end_display_time in milliseconds. Example:
      // previous at 10 s shown for 5000 ms and current at 12 s gives end 2000, so the previous
      // subtitle is shortened to 2000 ms.
      end = int(av_rescale(subtitle.pts - ist->prev_sub.subtitle.pts, 1000, AV_TIME_BASE));
      if (end < int(ist->prev_sub.subtitle.end_display_time)) {
        av_log(ist->dec_ctx, AV_LOG_DEBUG, "Subtitle duration reduced from %" PRId32 " to %d%s\n",
               ist->prev_sub.subtitle.end_display_time, end, end <= 0 ? ", dropping it" : "");
        ist->prev_sub.subtitle.end_display_time = end;
      }
    }
    // After the swaps, got, ret and subtitle describe the previous subtitle, which is emitted now,
    // while the current one waits in prev_sub. On the first subtitle nothing is emitted.
    std::swap(ist->prev_sub.got_output, got);
    std::swap(ist->prev_sub.ret, ret);
    std::swap(ist->prev_sub.subtitle, subtitle);
    AGotOutput = got != 0;
    // A subtitle cut to zero or less is freed without output.
    if (end <= 0) {
      avsubtitle_free(&subtitle);
      return ret;
    }
  }
  if (!AGotOutput) return ret;

  Sub2VideoUpdate(ist, &subtitle);
  if (subtitle.num_rects) {
    ist->frames_decoded++;
    int ist_index = -1;
    for (int i = 0; i < NbInputStreams(); i++)
      if (InputStream(i) == ist) ist_index = i;
    for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
      TOutputStream* ost = OutputStream(i);
      if (ost->source_index != ist_index || ost->finished || !ost->encoding_needed || !ost->enc ||
          ost->enc->type != AVMEDIA_TYPE_SUBTITLE)
        continue;
      TOutputFile* of = OutputFile(ost->file_index);
      // Subtitles before the output file's start time are not encoded.
      if (of->start_time != AV_NOPTS_VALUE && ist->pts < of->start_time) continue;
      DoSubtitleOut(of, ost, ist, &subtitle);
    }
  }
  avsubtitle_free(&subtitle);
  return ret;
}

// The input stream's clock before its packet: the first packet starts it, a packet's decoding
// time sets it.
void TCustomFFmpeg::StartPacketClock(TInputStream* ist, const AVPacket* pkt) {
  // The first packet starts the clock earlier by the decoder's reorder delay. For example, 2
  // B-frames at 25 fps gives -80000 µs. A stream that is not decoded starts at its first packet's
  // PTS instead.
  if (!ist->saw_first_ts) {
    ist->dts =
        ist->st->avg_frame_rate.num && ist->dec_ctx
            ? int64_t(-ist->dec_ctx->has_b_frames * AV_TIME_BASE / av_q2d(ist->st->avg_frame_rate))
            : 0;
    ist->pts = 0;
    if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
      ist->dts += av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
      ist->pts = ist->dts;
    }
    ist->saw_first_ts = 1;
  }
  if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;

  if (pkt && pkt->dts != AV_NOPTS_VALUE) {
    ist->next_dts = ist->dts = av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
    // Decoded video takes its PTS from the decoded frames, so only other streams follow the DTS
    // here.
    if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed)
      ist->next_pts = ist->pts = ist->dts;
  }
}

// A decoded video stream's clock after one decoding pass.
void TCustomFFmpeg::AdvanceVideoDecodeClock(TInputStream* ist, const AVPacket* pkt, bool ARepeating,
                                            bool AGotFrame) {
  // Frame length from the packet if it has one, otherwise from the decoder's rate. At 25 fps that
  // is 40000 µs. When both are unknown the length is 0 and next_dts becomes unknown.
  const int64_t duration = pkt && pkt->duration
                               ? av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q)
                               : DecoderFrameDuration(ist->dec_ctx);
  // A packet moves the decoding time once; passes that only take further frames do not.
  // While draining, every pass stands for one frame.
  if (!ARepeating || !pkt) {
    if (ist->dts != AV_NOPTS_VALUE && duration)
      ist->next_dts += duration;
    else
      ist->next_dts = AV_NOPTS_VALUE;
  }
  if (AGotFrame) ist->next_pts += duration;
}

// One decoding pass: the packet is sent on the first pass only. A subtitle packet is decoded
// once; a repeated pass keeps the previous pass's result (APrevious).
int TCustomFFmpeg::DecodeOnce(TInputStream* ist, const AVPacket* pkt, bool ARepeating,
                              int64_t& APacketPTS, bool& AGotFrame, int APrevious) {
  // Dispatches one pass to the decoder for the stream's type. Types without a decoder here report
  // end of stream, which ends DecodePacket's loop at once.
  bool decode_failed = false;
  switch (ist->st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      return DecodeAudio(ist, pkt, !ARepeating, APacketPTS, AGotFrame, decode_failed);
    case AVMEDIA_TYPE_VIDEO: {
      const int ret = DecodeVideo(ist, pkt, !ARepeating, AGotFrame, !pkt, decode_failed);
      AdvanceVideoDecodeClock(ist, pkt, ARepeating, AGotFrame);
      return ret;
    }
    case AVMEDIA_TYPE_SUBTITLE: {
      if (ARepeating) return APrevious;
      const int ret = DecodeSubtitle(ist, pkt, AGotFrame, decode_failed);
      // A subtitle drain that succeeded is reported as end of stream, so that the drain ends and
      // the graphs are told.
      return !pkt && ret >= 0 ? AVERROR_EOF : ret;
    }
    default:
      return AVERROR_EOF;
  }
}

void TCustomFFmpeg::ReportDecodeError(TInputStream* ist, int ARet) {
  char buf[256];
  // Names the stream as file index : stream index.
  snprintf(buf, sizeof(buf), "Error while decoding stream #%d:%d", ist->file_index, ist->st->index);
  std::string msg = ErrorText(buf, ARet);
  FFLog(this, llError, msg);
  if (Fexit_on_error) RaiseFatal(msg);
}

// Decodes the packet (nullptr: drains the decoder) and takes every frame it yields. True when a
// frame came out; AEofReached when the decoder is drained.
bool TCustomFFmpeg::DecodePacket(TInputStream* ist, const AVPacket* pkt, bool& AEofReached) {
  // Repeats decoding passes until the decoder yields no frame, reaches its end, or fails. Before
  // each pass the current times are taken from the expected next ones.
  bool got_output = false;
  bool repeating = false;
  int64_t packet_pts = pkt ? pkt->pts : AV_NOPTS_VALUE;
  int frames_from_packet = 0;
  int drain_errors = 0;
  int ret = 0;
  while (ist->decoding_needed && !ist->decoder_closed) {
    bool got = false;
    ist->pts = ist->next_pts;
    ist->dts = ist->next_dts;
    // packet_pts is cleared by DecodeAudio after the first frame. The previous result is passed on
    // for subtitle repeats.
    ret = DecodeOnce(ist, pkt, repeating, packet_pts, got, ret);
    if (ret == AVERROR_EOF) {
      AEofReached = true;
      break;
    }
    if (ret < 0) {
      ReportDecodeError(ist, ret);
      // While draining, a damaged frame must not end the drain: the frames still held (other
      // threads' pictures, later blocks) come after it, and the end of the stream has to reach
      // the graphs. A decoder that only reports errors is taken as drained.
      if (!pkt && ++drain_errors < kMaxDrainErrors) {
        repeating = true;
        continue;
      }
      if (!pkt) AEofReached = true;
      break;
    }
    if (!got) break;
    got_output = true;
    // Only the second frame of a packet warns. Codecs that can split packets into subframes are
    // exempt. After the first warning, later ones drop to verbose.
    if (pkt && ++frames_from_packet == 2 && ist->dec_ctx->codec &&
        !(ist->dec_ctx->codec->capabilities & AV_CODEC_CAP_SUBFRAMES)) {
      FFLogFmt(this, ist->showed_multi_packet_warning ? llVerbose : llWarning,
               "Multiple frames in a packet from stream %d", pkt->stream_index);
      ist->showed_multi_packet_warning = 1;
    }
    // At the end every frame the decoder holds is taken; with a packet, the rest as well.
    repeating = true;
    // A subtitle packet yields at most one result, so there is no second pass.
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) break;
  }
  return got_output;
}

// A stream that is not decoded moves its clock by the packet's length.
void TCustomFFmpeg::AdvanceCopyClock(TInputStream* ist, const AVPacket* pkt) {
  // Moves a copied stream's clock one packet ahead. Audio advances by frame_size samples, which is
  // nothing when the frame size is 0. Video with a set frame rate advances to the next frame
  // boundary. Example at 25 fps: next_dts 50000 µs rounds to frame 1, so the clock moves to frame
  // 2 at 80000 µs.
  const AVCodecParameters* par = ist->st->codecpar;
  ist->dts = ist->next_dts;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (par->sample_rate > 0)
        ist->next_dts += (int64_t(AV_TIME_BASE) * par->frame_size) / par->sample_rate;
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (ist->framerate.num) {
        AVRational time_base_q = AV_TIME_BASE_Q;
        int64_t next_dts = av_rescale_q(ist->next_dts, time_base_q, av_inv_q(ist->framerate));
        ist->next_dts = av_rescale_q(next_dts + 1, av_inv_q(ist->framerate), time_base_q);
      } else if (pkt->duration) {
        ist->next_dts += av_rescale_q(pkt->duration, ist->st->time_base, AV_TIME_BASE_Q);
      } else {
        ist->next_dts += DecoderFrameDuration(ist->dec_ctx);
      }
      break;
    default:
      break;
  }
  ist->pts = ist->dts;
  ist->next_pts = ist->next_dts;
}

// The packet goes to every output stream that copies this input stream.
void TCustomFFmpeg::CopyPacketToOutputs(TInputStream* ist, const AVPacket* pkt) {
  // The stream's index is looked up by pointer, to match output streams by source_index.
  int ist_index = -1;
  for (int i = 0; i < NbInputStreams(); i++)
    if (InputStream(i) == ist) {
      ist_index = i;
      break;
    }
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (ost->source_index != ist_index || ost->finished || ost->encoding_needed) continue;
    TOutputFile* of = OutputFile(ost->file_index);
    // Packets before the output file's start time are not copied.
    if (of->start_time != AV_NOPTS_VALUE && ist->pts < of->start_time) continue;
    DoStreamCopy(ist, ost, pkt);
  }
}

// Handles one packet, or a drain when pkt is null. It sets the stream clock, decodes, and tells
// the filters about the end of stream unless ANoEof. It advances a copied stream's clock, then
// copies the packet to the outputs that copy this stream. Returns 1 when decoding yielded a frame,
// 0 otherwise.
int TCustomFFmpeg::ProcessPacket(TInputStream* ist, const AVPacket* pkt, bool ANoEof) {
  StartPacketClock(ist, pkt);
  bool eof_reached = false;
  const bool got_output = DecodePacket(ist, pkt, eof_reached);
  // End of stream: the graphs learn it unless the input is about to loop.
  if (!pkt && ist->decoding_needed && eof_reached && !ANoEof) {
    int r = SendEofToFilters(ist);
    if (r < 0) RaiseFatal("Error marking filters as finished");
  }
  if (!ist->decoding_needed && pkt) AdvanceCopyClock(ist, pkt);
  if (pkt) CopyPacketToOutputs(ist, pkt);
  return got_output ? 1 : 0;
}

// stream_freed makes the release run once per stream.
void TCustomFFmpeg::ReleaseJoinedStream(TInputStream* ist) {
  if (ist->stream_freed) return;
  ist->stream_freed = 1;
  ReleaseInputStreamBuffers(ist);
  ist->filters.clear();
  ist->hwaccel_device.clear();
}

// Moves join mode to the next input file. The current file's decoders are drained and closed, its
// streams released and the encoders flushed. The first group's encoders are then reopened, the
// next group takes over counters and times, and the next file is offset by this group's end time.
// Draining must come before ReapFilters, and ReapFilters before FlushEncoders, so no frame is
// lost.
void TCustomFFmpeg::JoinNextInput() {
  const int k = Fjoin_file_index;
  TInputFile* ifile = InputFile(k);
  const int n = Fnb_output_streams_join;

  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* ist = InputStream(ifile->ist_index + i);
    if (ist->decoding_needed && !ist->decoder_flushed && !ist->decoder_closed) {
      ist->decoder_flushed = 1;
      ProcessPacket(ist, nullptr, false);
      avcodec_flush_buffers(ist->dec_ctx);
    }
  }
  // What the graphs of this input still hold goes to the encoders before they are flushed.
  ReapFilters(true);
  for (int i = 0; i < ifile->nb_streams; i++) {
    TInputStream* ist = InputStream(ifile->ist_index + i);
    if (ist->decoding_needed && !ist->decoder_closed) CloseInputDecoder(ist);
  }
  for (int i = 0; i < ifile->nb_streams; i++)
    ReleaseJoinedStream(InputStream(ifile->ist_index + i));
  FlushEncoders();

  // End time of this input over its group.
  double end_time = 0;
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    int64_t end = av_stream_get_end_pts(ost->st);
    // End time in seconds, the largest over the group's streams.
    if (end != AV_NOPTS_VALUE) end_time = FFMAX(end_time, end * av_q2d(ost->st->time_base));
    ost->not_show_fps = 1;
  }

  Fjoin_file_index++;
  SetOutputRange();

  // The encoder contexts belong to the first group's streams (indices 0..n-1). Each is closed and
  // reopened for the next group, whose stream at the same position must have a filter.
  for (int i = 0; i < n && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (!ost->encoding_needed) continue;
    TOutputStream* cur = OutputStream(Fost_from_idx + i);
    av_assert0(cur->filter);
    AVCodecContext* enc_ctx = ost->enc_ctx;
    // Closing releases the layout and the global header; the reopened encoder needs them back.
    AVChannelLayout layout = {};
    av_channel_layout_copy(&layout, &enc_ctx->ch_layout);
    avcodec_close(enc_ctx);
    if (enc_ctx->codec_type == AVMEDIA_TYPE_AUDIO && !enc_ctx->ch_layout.nb_channels)
      av_channel_layout_copy(&enc_ctx->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    RemoveFromEncoderList(ost);
    enc_ctx->codec_id = ost->codec_id_bak;
    enc_ctx->max_b_frames = ost->max_b_frames;
    AVRational sar = ost->st->sample_aspect_ratio;
    // The aspect ratio is reduced to terms of at most 255 first, with 128/96 becoming 4/3. If that
    // leaves a zero term, the exact reduction is used.
    if (sar.num && sar.den) {
      av_reduce(&enc_ctx->sample_aspect_ratio.num, &enc_ctx->sample_aspect_ratio.den, sar.num,
                sar.den, 255);
      if (!enc_ctx->sample_aspect_ratio.num || !enc_ctx->sample_aspect_ratio.den)
        av_reduce(&enc_ctx->sample_aspect_ratio.num, &enc_ctx->sample_aspect_ratio.den, sar.num,
                  sar.den, INT_MAX);
    }
    // The same opening as the first one; closing and reopening a context is what join mode
    // needs, and the join tests cover every encoder the formats use in case a library update
    // stops allowing it.
    int ret = OpenEncoder(ost, false);
    if (ret < 0) {
      FFLog(this, llError, ErrorText("avcodec_open2()", ret));
      if (ret == AVERROR_EXPERIMENTAL) RaiseFatal("abort codec experimental");
      RaiseFatal(EncoderOpenErrorText(ost));
    }
  }
  // Encoders without variable frame size need audio in frames of exactly their frame size, so the
  // new group's sinks are told it.
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (ost->encoding_needed && ost->enc && ost->enc->type == AVMEDIA_TYPE_AUDIO && ost->filter &&
        ost->filter->filter && !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      av_buffersink_set_frame_size(ost->filter->filter, ost->enc_ctx->frame_size);
  }

  // Numbering and timestamps go on from the previous group.
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    // The stream at the same position in the previous group; n is the group size.
    TOutputStream* prev = OutputStream(i - n);
    ost->sync_opts = prev->sync_opts;
    ost->frame_number = prev->frame_number;
    ost->last_pts = prev->last_pts;
    ost->last_dts = prev->last_dts;
    ost->last_mux_dts = prev->last_mux_dts;
    if (ost->sync_ist && prev->sync_ist) ost->sync_ist->pts = prev->sync_ist->pts;
  }
  // Example: a group ending at 12.5 s adds 12500000 µs to the next file's offset, so its packets
  // start where this one ended.
  if (k + 1 < NbInputFiles()) InputFile(k + 1)->ts_offset += llrint(end_time * 1000000);
}
