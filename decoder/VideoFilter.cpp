// TFFDecoder: the filter graph applied to decoded video (VideoFilters).
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "decoder/DecoderInternal.h"
#include "decoder/FFDecode.h"
#include "runtime/AVPtr.h"
#include "runtime/RuntimeUtils.h"

// Freeing the graph also frees every filter context in it and nulls FFilterGraph, so the source
// and sink pointers are cleared with it.
void TFFDecoder::FreeFilterGraph() {
  avfilter_graph_free(&FFilterGraph);
  FBufferSrc = nullptr;
  FBufferSink = nullptr;
}

// Returns 0 when no filters are set (any old graph is dropped) or when the current graph still
// fits, and a negative AVERROR code on failure. After a failure FFilterGraph stays null and
// FFilterDesc empty, so the next call tries to build it again.
int TFFDecoder::ConfigureFilterGraph() {
  if (FVideoFilters.empty()) {
    if (FFilterGraph) FreeFilterGraph();
    FFilterDesc.clear();
    return 0;
  }
  // The graph is built for the decoded picture: a size or format change mid-stream rebuilds it.
  const AVFrame* F = FFrame;
  // Comparing the description catches VideoFilters edited since the last build, and the other
  // checks catch a new picture size or format.
  if (FFilterGraph && FVideoFilters == FFilterDesc && F->width == FFilterWidth &&
      F->height == FFilterHeight && F->format == FFilterPixFmt)
    return 0;
  FreeFilterGraph();
  FFilterDesc.clear();

  av::TFilterGraphPtr Graph = av::MakeFilterGraph();
  if (!Graph) return AVERROR(ENOMEM);
  const AVStream* St = FFileHandle->streams[FVideoStreamIndex];
  AVRational Sar = FVideoCodec->sample_aspect_ratio;
  // An unknown aspect ratio such as 0/0 becomes 0/1, so the source gets a ratio it can parse.
  if (Sar.den < 1) Sar.den = 1;
  std::string Args =
      StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", F->width,
                F->height, F->format, St->time_base.num, St->time_base.den, Sar.num, Sar.den);
  const AVRational Rate = GuessFrameRate(St, FVideoCodec);
  // The frame rate is added only when it was guessed: for example, 0/1 leaves it out.
  if (Rate.num != 0 && Rate.den != 0) Args += StrFormat(":frame_rate=%d/%d", Rate.num, Rate.den);

  AVFilterContext* Src = nullptr;
  AVFilterContext* Sink = nullptr;
  int R = avfilter_graph_create_filter(&Src, avfilter_get_by_name("buffer"), "in", Args.c_str(),
                                       nullptr, Graph.get());
  if (R < 0) {
    FFLog(this, llError, "Cannot create buffer source");
    return R;
  }
  R = avfilter_graph_create_filter(&Sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, Graph.get());
  if (R < 0) {
    FFLog(this, llError, "Cannot create buffer sink");
    return R;
  }
  // The sink only accepts the decoded format, so filtered frames come out in the same pixel format
  // that went in; the list ends with AV_PIX_FMT_NONE.
  const AVPixelFormat PixFmts[] = {static_cast<AVPixelFormat>(F->format), AV_PIX_FMT_NONE};
  R = av_opt_set_int_list(Sink, "pix_fmts", PixFmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (R < 0) {
    FFLog(this, llError, "Cannot set output pixel format");
    return R;
  }

  av::TFilterInOut Outputs(avfilter_inout_alloc());
  av::TFilterInOut Inputs(avfilter_inout_alloc());
  if (!Outputs || !Inputs) return AVERROR(ENOMEM);
  // "in" feeds the description's input, "out" takes its output.
  Outputs->name = av_strdup("in");
  Outputs->filter_ctx = Src;
  Outputs->pad_idx = 0;
  Outputs->next = nullptr;
  Inputs->name = av_strdup("out");
  Inputs->filter_ctx = Sink;
  Inputs->pad_idx = 0;
  Inputs->next = nullptr;
  R = avfilter_graph_parse_ptr(Graph.get(), FVideoFilters.c_str(), Inputs.Address(),
                               Outputs.Address(), nullptr);
  if (R >= 0) R = avfilter_graph_config(Graph.get(), nullptr);
  if (R < 0) return R;
  // Only a configured graph is kept, and its size and format become the key checked above.
  FFilterGraph = Graph.release();
  FBufferSrc = Src;
  FBufferSink = Sink;
  FFilterDesc = FVideoFilters;
  FFilterWidth = F->width;
  FFilterHeight = F->height;
  FFilterPixFmt = F->format;
  return 0;
}
