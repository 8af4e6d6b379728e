// Release of the engine's records (see FFmpegTypes.h for who owns what).
#include <algorithm>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

#include "FFmpegTypes.h"
#include "OutputReplacement.h"

void FreeInputFile(TInputFile*& AFile) {
  if (!AFile) return;
  // avformat_close_input frees the demuxer context, closes its input and nulls ctx.
  avformat_close_input(&AFile->ctx);
  delete AFile;
  AFile = nullptr;
}

void ReleaseInputStreamBuffers(TInputStream* ist) {
  av_frame_free(&ist->decoded_frame);
  av_frame_free(&ist->filter_frame);
  av_dict_free(&ist->decoder_opts);
  avsubtitle_free(&ist->prev_sub.subtitle);
  av_frame_free(&ist->sub2video.frame);
}

void FreeInputStream(TInputStream*& AStream) {
  if (!AStream) return;
  TInputStream* ist = AStream;
  ReleaseInputStreamBuffers(ist);
  // The hardware hook receives the decoder context, so it must run before that context is freed.
  if (ist->hwaccel_uninit && ist->dec_ctx) ist->hwaccel_uninit(ist->dec_ctx);
  avcodec_free_context(&ist->dec_ctx);
  av_channel_layout_uninit(&ist->resample_channel_layout);
  delete ist;
  AStream = nullptr;
}

void ReleaseFilterGraphGraph(TFilterGraph* fg) {
  avfilter_graph_free(&fg->graph);
}

void ReleaseOutputFilterLabel(TOutputFilter* ofilter) {
  avfilter_inout_free(&ofilter->out_tmp);
}

void FreeFilterGraph(TFilterGraph*& AGraph) {
  if (!AGraph) return;
  TFilterGraph* fg = AGraph;
  ReleaseFilterGraphGraph(fg);
  for (TInputFilter* ifilter : fg->inputs) {
    if (ifilter->ist) {
      auto& list = ifilter->ist->filters;
      // The input stream keeps a list of the filters fed from it; removing this one leaves no
      // pointer to the deleted filter there.
      list.erase(std::remove(list.begin(), list.end(), ifilter), list.end());
    }
    delete ifilter;
  }
  for (TOutputFilter* ofilter : fg->outputs) {
    // The output stream's link is cleared only if it still points to this filter.
    if (ofilter->ost && ofilter->ost->filter == ofilter) ofilter->ost->filter = nullptr;
    ReleaseOutputFilterLabel(ofilter);
    delete ofilter;
  }
  delete fg;
  AGraph = nullptr;
}

void FreeOutputFile(TOutputFile*& AFile) {
  if (!AFile) return;
  TOutputFile* of = AFile;
  if (of->ctx) {
    // With AVFMT_NOFILE the muxer does its own I/O and pb is not opened here; otherwise pb is
    // closed before avformat_free_context.
    if (of->ctx->oformat && !(of->ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&of->ctx->pb);
    avformat_free_context(of->ctx);
    of->ctx = nullptr;
  }
  // A replacement still pending was never committed: the target stays as it was.
  DropReplacement(of);
  av_dict_free(&of->opts);
  delete of;
  AFile = nullptr;
}

// Returns an empty string on success, otherwise an error message; the copy then owns only what was
// already added.
std::string MakeJoinCopy(const TOutputStream& ASource, TOutputStream& ACopy) {
  // Cleared first, so that a failure below leaves only what this copy owns.
  ACopy.encoder_opts = nullptr;
  ACopy.opts_bak = nullptr;
  ACopy.sws_dict = nullptr;
  ACopy.swr_opts = nullptr;
  ACopy.resample_opts = nullptr;
  ACopy.bitstream_filters.clear();
  ACopy.filter = nullptr;
  ACopy.parser = nullptr;
  ACopy.parser_avctx = nullptr;
  ACopy.filtered_frame = nullptr;
  ACopy.last_frame = nullptr;
  ACopy.forced_keyframes_pexpr = nullptr;
  // The option dictionaries are copied: opening the first group's encoder replaces its
  // dictionary (avcodec_open2 hands back a new one), and the copy's graph reads them again
  // whenever its input's format changes.
  if (av_dict_copy(&ACopy.encoder_opts, ASource.encoder_opts, 0) < 0 ||
      av_dict_copy(&ACopy.sws_dict, ASource.sws_dict, 0) < 0 ||
      av_dict_copy(&ACopy.swr_opts, ASource.swr_opts, 0) < 0 ||
      av_dict_copy(&ACopy.resample_opts, ASource.resample_opts, 0) < 0)
    return "Could not copy the options of a joined stream";
  for (const AVBSFContext* bsf : ASource.bitstream_filters) {
    AVBSFContext* copy = nullptr;
    // Each copy is a new, uninitialized context of the same filter, and its private options are
    // copied from the source.
    if (av_bsf_alloc(bsf->filter, &copy) < 0) return "Bitstream filter memory allocation failed";
    if (copy->priv_data && bsf->priv_data) av_opt_copy(copy->priv_data, bsf->priv_data);
    ACopy.bitstream_filters.push_back(copy);
  }
  return {};
}

void ReleaseOutputStreamOptions(TOutputStream* ost) {
  av_dict_free(&ost->encoder_opts);
  av_dict_free(&ost->sws_dict);
  av_dict_free(&ost->swr_opts);
  av_dict_free(&ost->resample_opts);
}

void ReleasePassStatistics(TOutputStream* ost) {
  if (ost->enc_ctx) av_freep(&ost->enc_ctx->stats_in);
}

// With AShared set, the pass log file, the statistics input and the encoder context are left to
// the stream that owns them; everything else of the stream is always released.
void FreeOutputStream(TOutputStream*& AStream, bool AShared) {
  if (!AStream) return;
  TOutputStream* ost = AStream;
  for (AVBSFContext*& bsf : ost->bitstream_filters) av_bsf_free(&bsf);
  ost->bitstream_filters.clear();
  av_frame_free(&ost->filtered_frame);
  av_frame_free(&ost->last_frame);
  if (ost->parser) av_parser_close(ost->parser);
  ost->parser = nullptr;
  avcodec_free_context(&ost->parser_avctx);
  av_expr_free(ost->forced_keyframes_pexpr);
  ost->forced_keyframes_pexpr = nullptr;
  ReleaseOutputStreamOptions(ost);
  av_dict_free(&ost->opts_bak);
  if (!AShared) {
    if (ost->logfile) fclose(ost->logfile);
    ost->logfile = nullptr;
    ReleasePassStatistics(ost);
    avcodec_free_context(&ost->enc_ctx);
  }
  delete ost;
  AStream = nullptr;
}
