// Building and configuring the filter graphs of a task: simple graphs of encoded streams and
// complex graphs given with -filter_complex.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "options_parsing/FFUtils.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"
#include "runtime/RuntimeUtils.h"

namespace {

// "filter" or "filter:pad" when the filter has more than one pad on that side.
std::string DescribeFilterLink(AVFilterInOut* inout, bool in) {
  // With more than one pad on the chosen side the pad name is appended after a colon, so a
  // one-input filter gives just its name and a multi-input one gives "name:padname"; the result
  // only labels the link in messages and records.
  AVFilterContext* ctx = inout->filter_ctx;
  AVFilterPad* pads = in ? ctx->input_pads : ctx->output_pads;
  const unsigned nb_pads = in ? ctx->nb_inputs : ctx->nb_outputs;
  std::string name = ctx->filter->name;
  if (nb_pads > 1) {
    name += ":";
    name += avfilter_pad_get_name(pads, inout->pad_idx);
  }
  return name;
}

int CountInOut(const AVFilterInOut* inout) {
  int n = 0;
  // Walks the next chain of a parsed in/out list; a null list counts as 0.
  for (; inout; inout = inout->next) n++;
  return n;
}

const char* CountText(int n) {
  // Only 0 and 1 are spelled out, because the error message only needs to tell "none", "one" and
  // "too many".
  return n == 0 ? "0" : n == 1 ? "1" : ">1";
}

// "key=value:key=value" of a dictionary.
std::string JoinDictionary(const AVDictionary* dict, const char* ASeparator) {
  std::string args;
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
  // back walks the whole dictionary in order; {flags=bicubic, a=1} with ":" gives
  // "flags=bicubic:a=1", and an empty dictionary gives "".
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!args.empty()) args += ASeparator;
    args += e->key;
    args += "=";
    args += e->value;
  }
  return args;
}

// Rotation of a stream in degrees, reduced into [0, 360).
double StreamRotation(const void* ASender, AVStream* st) {
  double theta = 0;
  const AVDictionaryEntry* rotate_tag = av_dict_get(st->metadata, "rotate", nullptr, 0);
  // An empty tag or a tag of exactly "0" leaves theta at 0, so the display matrix below gets its
  // chance.
  if (rotate_tag && *rotate_tag->value && strcmp(rotate_tag->value, "0")) {
    char* tail = nullptr;
    theta = av_strtod(rotate_tag->value, &tail);
    // Trailing characters after the number make the tag count as absent rather than partly parsed.
    if (*tail) theta = 0;
  }
  const uint8_t* displaymatrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  // The display matrix is read only when the tag gave no angle, and its angle is negated before
  // use.
  if (displaymatrix && !theta)
    theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(displaymatrix));
  // The 0.9/360 term moves the wrap point slightly below 360: -90 gives floor(-0.2475) = -1 and
  // becomes 270, while 359.5 gives floor(1.0011) = 1 and becomes -0.5, which the callers'
  // one-degree tests then treat as no rotation.
  theta -= 360 * floor(theta / 360 + 0.9 / 360);
  // Warns when the angle is more than 2 degrees from a multiple of 90; 45 gives 45 - 90*round(0.5)
  // = -45, so it warns, while 88.5 does not.
  if (fabs(theta - 90 * round(theta / 90)) > 2) FFLog(ASender, llWarning, "Odd rotation angle.");
  return theta;
}

uint64_t LayoutMask(const AVChannelLayout& ALayout) {
  // Layouts in any order other than native have no bit mask, so 0 stands for "no usable mask" in
  // every caller below.
  return ALayout.order == AV_CHANNEL_ORDER_NATIVE ? ALayout.u.mask : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Graph records

TFilterGraph* TCustomFFmpegOpt::NewSimpleFilterGraph(TInputStream* ist, TOutputStream* ost) {
  // The count is raised first so the new graph takes the last slot; on allocation failure it is
  // lowered again before the fatal error so the count does not include an empty slot.
  GrowArray(Ffiltergraphs, Fnb_filtergraphs, Fnb_filtergraphs + 1);
  TFilterGraph* fg = new (std::nothrow) TFilterGraph;
  TOutputFilter* ofilter = new (std::nothrow) TOutputFilter;
  TInputFilter* ifilter = new (std::nothrow) TInputFilter;
  if (!fg || !ofilter || !ifilter) {
    delete fg;
    delete ofilter;
    delete ifilter;
    Fnb_filtergraphs--;
    RaiseFatal("av_mallocz() failed");
  }
  // Index equals the slot position, e.g. with two graphs already present the new one gets index 2.
  fg->index = Fnb_filtergraphs - 1;
  Ffiltergraphs[fg->index] = fg;

  ofilter->ost = ost;
  ofilter->graph = fg;
  ofilter->type_ = ost->st->codecpar->codec_type;
  fg->outputs.push_back(ofilter);
  // Links both ways: the graph's single output record points at the output stream, and the stream
  // points back at it; the same is done for the input below, which makes the graph simple with
  // exactly one input and one output.
  ost->filter = ofilter;

  ifilter->ist = ist;
  ifilter->graph = fg;
  fg->inputs.push_back(ifilter);
  ist->filters.push_back(ifilter);
  return fg;
}

// Linear scan over the graph's input records comparing the stream pointer.
bool TCustomFFmpegOpt::IsInputStreamInGraph(const TInputStream* ist, const TFilterGraph* fg) {
  for (const TInputFilter* ifilter : fg->inputs)
    if (ifilter->ist == ist) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Complex graphs: inputs and outputs

void TCustomFFmpegOpt::InitInputFilter(TFilterGraph* fg, AVFilterInOut* in) {
  const AVMediaType type = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  // The pad type decides which streams may match; subtitles are also accepted for video pads
  // below, because they are later drawn onto a video canvas.
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    RaiseFatal("Only video and audio filters supported currently.");

  TInputStream* ist = nullptr;
  if (in->name) {
    char* p = nullptr;
    // A label such as "1:a" parses as file index 1 with the rest starting at ':'; strtol with base
    // 0 also accepts hex or octal prefixes.
    const long file_idx = strtol(in->name, &p, 0);
    if (file_idx < 0 || file_idx >= Fnb_input_files)
      RaiseFatalFmt("Invalid file index %d in filtergraph description %s.",
                    static_cast<int>(file_idx), fg->graph_desc.c_str());
    AVFormatContext* s = Finput_files[file_idx]->ctx;
    // The text after the file index, with a leading colon skipped, is the stream specifier; an
    // empty remainder lets the first stream of the pad's type match.
    const char* spec = *p == ':' ? p + 1 : p;
    for (unsigned i = 0; i < s->nb_streams; i++) {
      const AVMediaType stream_type = s->streams[i]->codecpar->codec_type;
      if (stream_type != type &&
          !(stream_type == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO))
        continue;
      if (CheckStreamSpecifier(s, s->streams[i], spec) == 1) {
        // Global input stream index is the file's first stream index plus the stream's position
        // inside the file.
        ist = Finput_streams[Finput_files[file_idx]->ist_index + static_cast<int>(i)];
        break;
      }
    }
    if (!ist)
      RaiseFatalFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.",
                    spec, fg->graph_desc.c_str());
  } else {
    // Without a label the first input stream of the pad's type that is still marked discard is
    // taken, i.e. one no other mapping has claimed yet.
    for (int i = 0; i < Fnb_input_streams; i++) {
      TInputStream* cand = Finput_streams[i];
      if (cand->st->codecpar->codec_type == type && cand->discard) {
        ist = cand;
        break;
      }
    }
    if (!ist)
      RaiseFatalFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s",
                    in->pad_idx, in->filter_ctx->name);
  }

  UseInputStream(ist);
  // Flags the stream so it is decoded for filtering even if no output copies it directly.
  ist->decoding_needed |= DECODING_FOR_FILTER;

  TInputFilter* ifilter = new (std::nothrow) TInputFilter;
  if (!ifilter) RaiseFatal("av_mallocz() failed");
  ifilter->ist = ist;
  ifilter->graph = fg;
  fg->inputs.push_back(ifilter);
  ist->filters.push_back(ifilter);
}

// Parses the complex description once only to learn its open inputs and outputs; the real graph is
// built later in ConfigureFilterGraph from the same text.
int TCustomFFmpegOpt::InitComplexFilterGraph(TFilterGraph* fg) {
  // A scratch graph, parsed only for its inputs and outputs.
  av::TFilterGraphPtr graph = av::MakeFilterGraph();
  if (!graph) return AVERROR(ENOMEM);
  av::TFilterInOut inputs;
  av::TFilterInOut outputs;
  int ret = avfilter_graph_parse2(graph.get(), fg->graph_desc.c_str(), inputs.Address(),
                                  outputs.Address());
  if (ret < 0) return ret;
  // Every open input pad gets its stream resolved and a TInputFilter record appended, in parse
  // order, which ConfigureFilterGraph relies on when it pairs pads with records by position.
  for (AVFilterInOut* cur = inputs.Get(); cur; cur = cur->next) InitInputFilter(fg, cur);
  while (outputs) {
    TOutputFilter* ofilter = new (std::nothrow) TOutputFilter;
    if (!ofilter) RaiseFatal("av_mallocz() failed");
    ofilter->graph = fg;
    // The pad type is taken now, while the scratch filter still exists; InitOutputFilter uses it
    // to pick a video or audio stream.
    ofilter->type_ = avfilter_pad_get_type(outputs->filter_ctx->output_pads, outputs->pad_idx);
    // Only the label is read later: the scratch graph that owns filter_ctx goes away below.
    AVFilterInOut* label = outputs.Release();
    // Takes the head node out of the list and hands the remaining nodes back to outputs, so each
    // pass handles one node and the loop ends when the list is empty.
    outputs.Reset(std::exchange(label->next, nullptr));
    label->filter_ctx = nullptr;
    ofilter->out_tmp = label;
    fg->outputs.push_back(ofilter);
  }
  return 0;
}

int TCustomFFmpegOpt::InitComplexFilters() {
  // Graphs that are simple or already have input or output records are skipped, so calling this
  // again does not add duplicate records.
  for (int i = 0; i < Fnb_filtergraphs; i++) {
    TFilterGraph* fg = Ffiltergraphs[i];
    if (fg->is_simple() || !fg->inputs.empty() || !fg->outputs.empty()) continue;
    const int ret = InitComplexFilterGraph(fg);
    if (ret < 0) return ret;
  }
  return 0;
}

void TCustomFFmpegOpt::InitOutputFilter(TOutputFilter* ofilter, TFileOptionsContext* o,
                                        AVFormatContext* oc) {
  TOutputStream* ost = nullptr;
  switch (ofilter->type_) {
    case AVMEDIA_TYPE_VIDEO:
      // A new stream is created in the output file for each complex-graph output; -1 is passed as
      // the source index because the data comes from the filter graph, not from one input stream.
      ost = NewVideoStream(o, oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = NewAudioStream(o, oc, -1);
      break;
    default:
      RaiseFatal("Only video and audio filters are supported currently.");
  }
  ost->source_index = -1;
  ost->filter = ofilter;
  ofilter->ost = ost;

  // A stream fed by a filter graph must be encoded, so a stream-copy request for it is a fatal
  // error.
  if (ost->stream_copy)
    RaiseFatalFmt(
        "Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. "
        "Filtering and streamcopy cannot be used together.",
        ost->file_index, ost->index);
  if (!ost->filters.empty() || !ost->filters_script.empty()) {
    // Exactly one of the two settings is non-empty here when filters is empty, which picks the
    // script wording for the message.
    const bool script = ost->filters.empty();
    const char* kind = script ? "Filtergraph script" : "Filtergraph";
    RaiseFatalFmt(
        "%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed "
        "from a complex filtergraph.\r\n%s and -filter_complex cannot be used together for the "
        "same stream.",
        kind, script ? ost->filters_script.c_str() : ost->filters.c_str(),
        script ? "-filter_script" : "-vf/-af/-filter", ost->file_index, ost->index, kind);
  }
  // The label kept by InitComplexFilterGraph is no longer needed once the stream is connected.
  ReleaseOutputFilterLabel(ofilter);
}

// ---------------------------------------------------------------------------------------------
// Configuration

namespace {

int InsertFilter(AVFilterGraph* graph, AVFilterContext** last_filter, int* pad_idx,
                 const char* filter_name, const std::string& instance_name, const char* args) {
  AVFilterContext* ctx = nullptr;
  // The new filter is linked from the current chain end at pad_idx to its own pad 0, and on
  // success becomes the chain end with pad 0; on any failure the chain end stays unchanged.
  int ret = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filter_name),
                                         instance_name.c_str(), args, nullptr, graph);
  if (ret < 0) return ret;
  ret = avfilter_link(*last_filter, *pad_idx, ctx, 0);
  if (ret < 0) return ret;
  *last_filter = ctx;
  *pad_idx = 0;
  return 0;
}

int InsertTrim(const void* ASender, AVFilterGraph* graph, int64_t start_time, int64_t duration,
               AVFilterContext** last_filter, int* pad_idx, const std::string& filter_name) {
  // With no duration limit (INT64_MAX) and no start (AV_NOPTS_VALUE) no trim filter is added and
  // the chain is left as it was.
  if (duration == INT64_MAX && start_time == AV_NOPTS_VALUE) return 0;
  // Video pads get "trim" and every other type gets "atrim".
  const AVMediaType type = avfilter_pad_get_type((*last_filter)->output_pads, *pad_idx);
  const char* name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";
  const AVFilter* trim = avfilter_get_by_name(name);
  if (!trim) {
    FFLogFmt(ASender, llError, "%s filter not present, cannot limit recording time.\n", name);
    return AVERROR_FILTER_NOT_FOUND;
  }
  // The filter is allocated without initialising it, so its integer options can be set before
  // avfilter_init_str applies them.
  AVFilterContext* ctx = avfilter_graph_alloc_filter(graph, trim, filter_name.c_str());
  if (!ctx) return AVERROR(ENOMEM);
  int ret = 0;
  if (duration != INT64_MAX)
    ret = av_opt_set_int(ctx, "durationi", duration, AV_OPT_SEARCH_CHILDREN);
  // The start is set only after a successful duration setting; either failure is logged once below
  // with the filter name.
  if (ret >= 0 && start_time != AV_NOPTS_VALUE)
    ret = av_opt_set_int(ctx, "starti", start_time, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    FFLogFmt(ASender, llError, "Error configuring the %s filter\n", name);
    return ret;
  }
  ret = avfilter_init_str(ctx, nullptr);
  if (ret < 0) return ret;
  ret = avfilter_link(*last_filter, *pad_idx, ctx, 0);
  if (ret < 0) return ret;
  *last_filter = ctx;
  *pad_idx = 0;
  return 0;
}

// The buffer source of one input stream in a graph ("buffer" or "abuffer").
int CreateInputSource(TFilterGraph* fg, TInputFilter* ifilter, const char* ASourceName,
                      const std::string& AArgs) {
  const TInputStream* ist = ifilter->ist;
  const std::string name =
      StrFormat("graph %d input from stream %d:%d", fg->index, ist->file_index, ist->st->index);
  // The name embeds graph and stream indices so messages identify the source, e.g. "graph 0 input
  // from stream 1:0".
  return avfilter_graph_create_filter(&ifilter->filter, avfilter_get_by_name(ASourceName),
                                      name.c_str(), AArgs.c_str(), nullptr, fg->graph);
}

// The buffer sink of one output stream ("buffersink" or "abuffersink").
int CreateOutputSink(TFilterGraph* fg, TOutputFilter* ofilter, const char* ASinkName) {
  const TOutputStream* ost = ofilter->ost;
  const std::string name = StrFormat("output stream %d:%d", ost->file_index, ost->index);
  // Sinks take no arguments here; format constraints are applied by filters inserted before them.
  return avfilter_graph_create_filter(&ofilter->filter, avfilter_get_by_name(ASinkName),
                                      name.c_str(), nullptr, nullptr, fg->graph);
}

// An output chain ends with the output file's time range and its sink.
int FinishOutputChain(const void* ASender, TFilterGraph* fg, TOutputFilter* ofilter,
                      const TOutputFile* of, AVFilterContext* last_filter, int pad_idx) {
  const TOutputStream* ost = ofilter->ost;
  // The output file's start and recording time become one trim just before the sink, so they act
  // on filtered frames.
  const int ret =
      InsertTrim(ASender, fg->graph, of->start_time, of->recording_time, &last_filter, &pad_idx,
                 StrFormat("trim for output stream %d:%d", ost->file_index, ost->index));
  if (ret < 0) return ret;
  // The chain end is linked to the sink's pad 0, which completes the output branch.
  return avfilter_link(last_filter, pad_idx, ofilter->filter, 0);
}

// Options that became filters say so in the log.
void LogForwardedOption(const void* ASender, const char* AOption, const char* AFilter,
                        const std::string& AArgs) {
  FFLogFmt(ASender, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", AOption, AFilter,
           AArgs.c_str());
}

// The pixel formats an encoder takes; the JPEG encoders take more at unofficial compliance.
const AVPixelFormat* EncoderPixelFormats(const AVCodecContext* enc_ctx, const AVCodec* codec) {
  // Both lists end with AV_PIX_FMT_NONE as the loops below expect.
  static const AVPixelFormat mjpeg_formats[] = {
      AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
      AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_NONE};
  static const AVPixelFormat ljpeg_formats[] = {
      AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR0,    AV_PIX_FMT_YUVJ420P,
      AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P,
      AV_PIX_FMT_YUV422P,  AV_PIX_FMT_NONE};
  // The wider lists are used only when the encoder's compliance is unofficial or looser; otherwise
  // the codec's own list is returned, which may be null.
  if (enc_ctx->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL) {
    if (codec->id == AV_CODEC_ID_MJPEG) return mjpeg_formats;
    if (codec->id == AV_CODEC_ID_LJPEG) return ljpeg_formats;
  }
  return codec->pix_fmts;
}

// The encoder's pixel format if it supports it, else its best supported one (with a warning).
AVPixelFormat ChoosePixelFmt(const void* ASender, AVCodecContext* enc_ctx, const AVCodec* codec,
                             AVPixelFormat target) {
  // Without a codec or its format list no check is possible, so the requested format passes
  // through unchanged.
  if (!codec || !codec->pix_fmts) return target;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
  // Alpha is inferred from an even component count: 4-component YUVA or RGBA and 2-component
  // gray+alpha count as alpha, 3-component or gray formats do not.
  const int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
  const AVPixelFormat* p = EncoderPixelFormats(enc_ctx, codec);
  AVPixelFormat best = AV_PIX_FMT_NONE;
  // Keeps the best candidate so far and stops as soon as the exact target appears, leaving p on
  // it.
  for (; *p != AV_PIX_FMT_NONE; p++) {
    best = av_find_best_pix_fmt_of_2(best, *p, target, has_alpha, nullptr);
    if (*p == target) break;
  }
  // Reaching the terminator means the target was not in the list, so the best compromise is
  // returned instead.
  if (*p == AV_PIX_FMT_NONE) {
    if (target != AV_PIX_FMT_NONE)
      FFLogFmt(ASender, llWarning,
               "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
               av_get_pix_fmt_name(target), codec->name, av_get_pix_fmt_name(best));
    return best;
  }
  return target;
}

// "fmt1|fmt2" for the format filter, or an empty text for no constraint.
std::string ChoosePixFmts(const void* ASender, TOutputStream* ost, AVFilterGraph* graph) {
  AVCodecContext* enc_ctx = ost->enc_ctx;
  // The strict option is copied into the encoder context first because EncoderPixelFormats reads
  // its compliance level.
  if (const AVDictionaryEntry* strict = av_dict_get(ost->encoder_opts, "strict", nullptr, 0))
    av_opt_set(enc_ctx, "strict", strict->value, 0);

  // Keeping the pixel format turns off automatic conversion in the whole graph, so only the
  // encoder's own format, if set, is requested.
  if (ost->keep_pix_fmt) {
    avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
    if (enc_ctx->pix_fmt == AV_PIX_FMT_NONE) return "";
    return av_get_pix_fmt_name(enc_ctx->pix_fmt);
  }
  // An explicit encoder format is checked against the encoder's list and may be replaced by its
  // best match.
  if (enc_ctx->pix_fmt != AV_PIX_FMT_NONE)
    return av_get_pix_fmt_name(ChoosePixelFmt(ASender, enc_ctx, ost->enc, enc_ctx->pix_fmt));
  if (ost->enc && ost->enc->pix_fmts) {
    // Without an explicit format every format the encoder accepts is offered, e.g.
    // "yuv420p|yuv422p", letting the graph pick one.
    const AVPixelFormat* p = EncoderPixelFormats(enc_ctx, ost->enc);
    std::string list;
    for (; *p != AV_PIX_FMT_NONE; p++) {
      if (!list.empty()) list += "|";
      list += av_get_pix_fmt_name(*p);
    }
    return list;
  }
  return "";
}

std::string ChooseSampleFmts(const TOutputStream* ost) {
  // An explicit sample format wins; otherwise the encoder's list joined with "|", or empty for no
  // constraint.
  if (ost->enc_ctx->sample_fmt != AV_SAMPLE_FMT_NONE)
    return av_get_sample_fmt_name(ost->enc_ctx->sample_fmt);
  std::string list;
  if (ost->enc && ost->enc->sample_fmts)
    for (const AVSampleFormat* p = ost->enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++) {
      if (!list.empty()) list += "|";
      list += av_get_sample_fmt_name(*p);
    }
  return list;
}

std::string ChooseSampleRates(const TOutputStream* ost) {
  // A non-zero rate wins; the encoder's rate list ends with a 0 entry.
  if (ost->enc_ctx->sample_rate) return std::to_string(ost->enc_ctx->sample_rate);
  std::string list;
  if (ost->enc && ost->enc->supported_samplerates)
    for (const int* p = ost->enc->supported_samplerates; *p; p++) {
      if (!list.empty()) list += "|";
      list += std::to_string(*p);
    }
  return list;
}

std::string ChooseChannelLayouts(const TOutputStream* ost) {
  // A stereo native layout gives "0x3"; layouts without a mask fall through to the encoder's list.
  if (const uint64_t mask = LayoutMask(ost->enc_ctx->ch_layout))
    return StrFormat("0x%" PRIx64, mask);
  std::string list;
  if (ost->enc && ost->enc->ch_layouts)
    for (const AVChannelLayout* p = ost->enc->ch_layouts; p->nb_channels; p++) {
      const uint64_t mask = LayoutMask(*p);
      if (!mask) continue;
      if (!list.empty()) list += "|";
      list += StrFormat("0x%" PRIx64, mask);
    }
  return list;
}

}  // namespace

int TCustomFFmpegOpt::Sub2VideoPrepare(TInputStream* ist) {
  int w = ist->dec_ctx->width;
  int h = ist->dec_ctx->height;
  // When the decoder knows no size, the canvas is the largest width and height over all video
  // streams of the same input file.
  if (!(w && h)) {
    AVFormatContext* avf = Finput_files[ist->file_index]->ctx;
    for (unsigned i = 0; i < avf->nb_streams; i++) {
      const AVCodecParameters* par = avf->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        w = FFMAX(w, par->width);
        h = FFMAX(h, par->height);
      }
    }
    if (!(w && h)) {
      // Only a dimension still zero changes the outcome, yet each is raised to at least 720 or
      // 576: a found 640x0 becomes 720x576.
      w = FFMAX(w, 720);
      h = FFMAX(h, 576);
    }
    FFLogFmt(this, llInfo, "sub2video: using %dx%d canvas\n", w, h);
  }
  ist->sub2video.w = ist->resample_width = w;
  ist->sub2video.h = ist->resample_height = h;
  // Subtitles are drawn as RGB32 images; the resample fields set here feed the buffer source
  // arguments in ConfigureInputVideoFilter.
  ist->dec_ctx->pix_fmt = AV_PIX_FMT_RGB32;
  ist->resample_pix_fmt = AV_PIX_FMT_RGB32;
  // The frame is allocated once and reused across reconfigurations.
  if (!ist->sub2video.frame) ist->sub2video.frame = av_frame_alloc();
  if (!ist->sub2video.frame) return AVERROR(ENOMEM);
  // INT64_MIN marks that no subtitle frame has been sent yet.
  ist->sub2video.last_pts = INT64_MIN;
  return 0;
}

// The input file's -ss (with accurate seek) and -t, as a trim after the input's own filters.
int TCustomFFmpegOpt::InsertInputTrim(TFilterGraph* fg, TInputStream* ist,
                                      AVFilterContext** last_filter, int* pad_idx) {
  TInputFile* f = Finput_files[ist->file_index];
  int64_t tsoffset = 0;
  // With copied timestamps the trim start must be in the input's own time line: -ss 10000000 with
  // a container start of 1000000 gives 11000000, unless start-at-zero drops the container part.
  if (Fcopy_ts) {
    tsoffset = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
    if (!Fstart_at_zero && f->ctx->start_time != AV_NOPTS_VALUE) tsoffset += f->ctx->start_time;
  }
  // The start is trimmed only with accurate seek and a given -ss; the recording time is always
  // passed and InsertTrim ignores INT64_MAX.
  return InsertTrim(
      this, fg->graph,
      (f->start_time == AV_NOPTS_VALUE || !f->accurate_seek) ? AV_NOPTS_VALUE : tsoffset,
      f->recording_time, last_filter, pad_idx,
      StrFormat("trim for input stream %d:%d", ist->file_index, ist->st->index));
}

int TCustomFFmpegOpt::FinishInputChain(TFilterGraph* fg, TInputStream* ist, AVFilterInOut* in,
                                       AVFilterContext* last_filter, int pad_idx) {
  const int ret = InsertInputTrim(fg, ist, &last_filter, &pad_idx);
  if (ret < 0) return ret;
  // After the optional trim the chain is joined to the open input pad of the parsed description.
  return avfilter_link(last_filter, 0, in->filter_ctx, in->pad_idx);
}

int TCustomFFmpegOpt::ConfigureInputVideoFilter(TFilterGraph* fg, TInputFilter* ifilter,
                                                AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  TInputFile* f = Finput_files[ist->file_index];
  if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    FFLog(this, llError, "Cannot connect video filter to audio input");
    return AVERROR(EINVAL);
  }
  // A forced frame rate gives the inverse as time base, e.g. -r 25 gives 1/25; otherwise the
  // stream's own time base is used.
  const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : ist->st->time_base;
  AVRational fr = ist->framerate;
  if (!fr.num) fr = av_guess_frame_rate(f->ctx, ist->st, nullptr);

  // Subtitle preparation must run before the arguments are built, because it sets the width,
  // height and pixel format they use.
  if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    const int ret = Sub2VideoPrepare(ist);
    if (ret < 0) return ret;
  }

  AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio
                                                    : ist->dec_ctx->sample_aspect_ratio;
  // A zero denominator is replaced by 0/1, which means unknown aspect to the buffer source.
  if (!sar.den) sar = AVRational{0, 1};

  // With hardware frames retrieved into system memory, the retrieved format describes the frames
  // the filter will see.
  const int pix_fmt =
      ist->hwaccel_retrieve_data && ist->hwaccel_retrieved_pix_fmt != AV_PIX_FMT_NONE
          ? ist->hwaccel_retrieved_pix_fmt
          : ist->resample_pix_fmt;
  std::string args = StrFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                               ist->resample_width, ist->resample_height, pix_fmt, tb.num, tb.den,
                               sar.num, sar.den);
  // The frame rate is added only when both parts are non-zero.
  if (fr.num && fr.den) args += StrFormat(":frame_rate=%d/%d", fr.num, fr.den);
  int ret = CreateInputSource(fg, ifilter, "buffer", args);
  if (ret < 0) return ret;

  AVFilterContext* last_filter = ifilter->filter;
  int pad_idx = 0;

  if (ist->autorotate) {
    const double theta = StreamRotation(this, ist->st);
    // Angles within one degree of 90, 180 or 270 use exact flips or transposes; any other angle
    // over one degree uses the rotate filter with the angle in radians.
    if (fabs(theta - 90) < 1.0) {
      ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "transpose", "transpose", "clock");
    } else if (fabs(theta - 180) < 1.0) {
      ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "hflip", "hflip", nullptr);
      if (ret >= 0)
        ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "vflip", "vflip", nullptr);
    } else if (fabs(theta - 270) < 1.0) {
      ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "transpose", "transpose", "cclock");
    } else if (fabs(theta) > 1.0) {
      const std::string rotate_buf = StrFormat("%f*PI/180", theta);
      ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "rotate", "rotate", rotate_buf.c_str());
    }
    if (ret < 0) return ret;
  }

  // With a forced frame rate the timestamps become frame numbers N, which in the 1/rate time base
  // set above gives a constant rate.
  if (ist->framerate.num) {
    ret = InsertFilter(
        fg->graph, &last_filter, &pad_idx, "setpts",
        StrFormat("force CFR for input from stream %d:%d", ist->file_index, ist->st->index), "N");
    if (ret < 0) return ret;
  }

  // The deinterlacer goes after rotation and the frame-rate fix, just before the input trim.
  if (Fdo_deinterlace) {
    ret = InsertFilter(
        fg->graph, &last_filter, &pad_idx, "yadif",
        StrFormat("deinterlace input from stream %d:%d", ist->file_index, ist->st->index), "");
    if (ret < 0) return ret;
  }

  return FinishInputChain(fg, ist, in, last_filter, pad_idx);
}

int TCustomFFmpegOpt::ConfigureInputAudioFilter(TFilterGraph* fg, TInputFilter* ifilter,
                                                AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    FFLog(this, llError, "Cannot connect audio filter to non audio input");
    return AVERROR(EINVAL);
  }
  AVCodecContext* dec = ist->dec_ctx;
  const char* sample_fmt = av_get_sample_fmt_name(dec->sample_fmt);
  // The time base is 1/sample_rate, so timestamps count samples, e.g. 1/48000 at 48 kHz.
  std::string args = StrFormat("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, dec->sample_rate,
                               dec->sample_rate, sample_fmt ? sample_fmt : "none");
  // A native layout is passed as a hex mask; other orders give only the channel count.
  if (const uint64_t mask = LayoutMask(dec->ch_layout))
    args += StrFormat(":channel_layout=0x%" PRIx64, mask);
  else
    args += StrFormat(":channels=%d", dec->ch_layout.nb_channels);
  int ret = CreateInputSource(fg, ifilter, "abuffer", args);
  if (ret < 0) return ret;
  AVFilterContext* last_filter = ifilter->filter;
  int pad_idx = 0;

  // Each inserted filter gets a name with graph index, filter name and stream, and extends the
  // same chain variables.
  auto audio_filter = [&](const char* filter_name, const std::string& arg) {
    return InsertFilter(fg->graph, &last_filter, &pad_idx, filter_name,
                        StrFormat("graph %d %s for input stream %d:%d", fg->index, filter_name,
                                  ist->file_index, ist->st->index),
                        arg.c_str());
  };

  if (Faudio_sync_method > 0) {
    std::string a = StrFormat("async=%d:min_hard_comp=%f", Faudio_sync_method,
                              static_cast<double>(Faudio_drift_threshold));
    // first_pts=0 is added only on the first configuration; ConfigureFilterGraph sets
    // reconfiguration after the first success.
    if (!fg->reconfiguration) a += ":first_pts=0";
    LogForwardedOption(this, "-async", "aresample", a);
    ret = audio_filter("aresample", a);
    if (ret < 0) return ret;
  }

  // 256 stands for unchanged volume, so 512 becomes a volume filter with "2.000000".
  if (Faudio_volume != 256) {
    FFLog(this, llWarning, "-vol has been deprecated. Use the volume audio filter instead.");
    const std::string a = StrFormat("%f", Faudio_volume / 256.0);
    LogForwardedOption(this, "-vol", "volume", a);
    ret = audio_filter("volume", a);
    if (ret < 0) return ret;
  }

  return FinishInputChain(fg, ist, in, last_filter, pad_idx);
}

int TCustomFFmpegOpt::ConfigureInputFilter(TFilterGraph* fg, TInputFilter* ifilter,
                                           AVFilterInOut* in) {
  ifilter->name = DescribeFilterLink(in, true);
  // An input record can lose its stream; this returns an error instead of using it.
  if (!ifilter->ist) return AVERROR(EINVAL);  // its input file was removed again
  // Filtering needs decoded frames, so a stream without a decoder cannot feed a graph.
  if (!ifilter->ist->avdec) {
    FFLogFmt(this, llError, "No decoder for stream #%d:%d, filtering impossible",
             ifilter->ist->file_index, ifilter->ist->st->index);
    return AVERROR_DECODER_NOT_FOUND;
  }
  // Dispatch is by the type of the pad being fed, not of the stream; the video path also accepts
  // subtitle streams.
  switch (avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return ConfigureInputVideoFilter(fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
      return ConfigureInputAudioFilter(fg, ifilter, in);
    default:
      throw FFmpegException("Never occur");
  }
}

int TCustomFFmpegOpt::ConfigureOutputVideoFilter(TFilterGraph* fg, TOutputFilter* ofilter,
                                                 AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  TOutputFile* of = Foutput_files[ost->file_index];
  // The chain starts at the graph's open output pad and grows forward until it reaches the sink.
  AVFilterContext* last_filter = out->filter_ctx;
  int pad_idx = out->pad_idx;

  // The sink is created first so FinishOutputChain can link to it at the end.
  int ret = CreateOutputSink(fg, ofilter, "buffersink");
  if (ret < 0) return ret;

  // Scaling is added when either dimension is set; a width of 1280 with sws option flags=bicubic
  // gives "1280:0:flags=bicubic".
  if (ost->enc_ctx->width || ost->enc_ctx->height) {
    std::string args = StrFormat("%d:%d", ost->enc_ctx->width, ost->enc_ctx->height);
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(ost->sws_dict, "", e, AV_DICT_IGNORE_SUFFIX)))
      args += StrFormat(":%s=%s", e->key, e->value);
    ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "scale",
                       StrFormat("scaler for output stream %d:%d", ost->file_index, ost->index),
                       args.c_str());
    if (ret < 0) return ret;
  }

  const std::string pix_fmts = ChoosePixFmts(this, ost, fg->graph);
  // An empty list means no format filter, leaving the format choice to the graph.
  if (!pix_fmts.empty()) {
    ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "format", "format", pix_fmts.c_str());
    if (ret < 0) return ret;
  }

  return FinishOutputChain(this, fg, ofilter, of, last_filter, pad_idx);
}

int TCustomFFmpegOpt::ConfigureOutputAudioFilter(TFilterGraph* fg, TOutputFilter* ofilter,
                                                 AVFilterInOut* out) {
  TOutputStream* ost = ofilter->ost;
  TOutputFile* of = Foutput_files[ost->file_index];
  AVCodecContext* codec = ost->enc_ctx;
  AVFilterContext* last_filter = out->filter_ctx;
  int pad_idx = out->pad_idx;

  int ret = CreateOutputSink(fg, ofilter, "abuffersink");
  if (ret < 0) return ret;
  // The sink is told to accept any channel count; the aformat filter below does any narrowing.
  ret = av_opt_set_int(ofilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) return ret;

  if (!ost->audio_channels_map.empty()) {
    AVChannelLayout layout = {};
    // The pan target is the default layout for as many channels as the map has entries; a map {1,
    // 0} gives "0x3|c0=c1|c1=c0", and entries of -1 are left out.
    av_channel_layout_default(&layout, static_cast<int>(ost->audio_channels_map.size()));
    std::string args = StrFormat("0x%" PRIx64, LayoutMask(layout));
    av_channel_layout_uninit(&layout);
    for (size_t i = 0; i < ost->audio_channels_map.size(); i++)
      if (ost->audio_channels_map[i] != -1)
        args += StrFormat("|c%d=c%d", static_cast<int>(i), ost->audio_channels_map[i]);
    LogForwardedOption(this, "-map_channel", "pan", args);
    ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "pan", "pan", args.c_str());
    if (ret < 0) return ret;
  }

  // A layout with only a channel count is replaced by the default layout of that count, so
  // ChooseChannelLayouts can produce a mask for it.
  if (codec->ch_layout.nb_channels && codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int channels = codec->ch_layout.nb_channels;
    av_channel_layout_uninit(&codec->ch_layout);
    av_channel_layout_default(&codec->ch_layout, channels);
  }

  const std::string sample_fmts = ChooseSampleFmts(ost);
  const std::string sample_rates = ChooseSampleRates(ost);
  const std::string channel_layouts = ChooseChannelLayouts(ost);
  // aformat is added only if at least one constraint exists; each part keeps its trailing colon,
  // e.g. "sample_rates=44100:".
  if (!sample_fmts.empty() || !sample_rates.empty() || !channel_layouts.empty()) {
    std::string args;
    if (!sample_fmts.empty()) args += "sample_fmts=" + sample_fmts + ":";
    if (!sample_rates.empty()) args += "sample_rates=" + sample_rates + ":";
    if (!channel_layouts.empty()) args += "channel_layouts=" + channel_layouts + ":";
    ret =
        InsertFilter(fg->graph, &last_filter, &pad_idx, "aformat",
                     StrFormat("audio format for output stream %d:%d", ost->file_index, ost->index),
                     args.c_str());
    if (ret < 0) return ret;
  }

  // Padding applies only with -shortest and when the output file has a video stream, so audio is
  // extended to match the video.
  if (!ost->apad.empty() && of->shortest) {
    bool has_video = false;
    for (unsigned i = 0; i < of->ctx->nb_streams; i++)
      if (of->ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) has_video = true;
    if (has_video) {
      LogForwardedOption(this, "-apad", "apad", ost->apad);
      ret = InsertFilter(fg->graph, &last_filter, &pad_idx, "apad", "apad", ost->apad.c_str());
      if (ret < 0) return ret;
    }
  }

  return FinishOutputChain(this, fg, ofilter, of, last_filter, pad_idx);
}

int TCustomFFmpegOpt::ConfigureOutputFilter(TFilterGraph* fg, TOutputFilter* ofilter,
                                            AVFilterInOut* out) {
  // The name is set before the stream check so the error below can include it.
  ofilter->name = DescribeFilterLink(out, false);
  // Every output pad must have a stream by now, from NewSimpleFilterGraph or InitOutputFilter.
  if (!ofilter->ost) RaiseFatalFmt("Filter %s has a unconnected output", ofilter->name.c_str());
  switch (avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return ConfigureOutputVideoFilter(fg, ofilter, out);
    case AVMEDIA_TYPE_AUDIO:
      return ConfigureOutputAudioFilter(fg, ofilter, out);
    default:
      throw FFmpegException("Never occur");
  }
}

int TCustomFFmpegOpt::ConfigureFilterGraph(TFilterGraph* fg) {
  // A simple graph takes its text from the stream's filter option, a complex one from
  // -filter_complex.
  const bool simple = fg->is_simple();
  if (simple && (fg->outputs.size() != 1 || fg->inputs.size() != 1)) return AVERROR(EINVAL);
  const std::string graph_desc = simple ? fg->outputs[0]->ost->avfilter : fg->graph_desc;

  // Any earlier graph is released first, so this serves both first configuration and
  // reconfiguration.
  ReleaseFilterGraphGraph(fg);
  fg->graph = avfilter_graph_alloc();
  if (!fg->graph) return AVERROR(ENOMEM);

  if (simple) {
    TOutputStream* ost = fg->outputs[0]->ost;
    const std::string sws = JoinDictionary(ost->sws_dict, ":");
    // Scaler and resampler options and the encoder's thread count apply only to simple graphs,
    // which belong to one output stream.
    if (!sws.empty()) fg->graph->scale_sws_opts = av_strdup(sws.c_str());
    const std::string swr = JoinDictionary(ost->swr_opts, ":");
    if (!swr.empty()) av_opt_set(fg->graph, "aresample_swr_opts", swr.c_str(), 0);
    if (const AVDictionaryEntry* e = av_dict_get(ost->encoder_opts, "threads", nullptr, 0))
      av_opt_set(fg->graph, "threads", e->value, 0);
  }

  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  int ret = avfilter_graph_parse2(fg->graph, graph_desc.c_str(), &inputs, &outputs);
  if (ret < 0) return ret;

  // Frees both parsed lists on every return path below.
  struct TInOutGuard {
    AVFilterInOut** a;
    AVFilterInOut** b;
    ~TInOutGuard() {
      avfilter_inout_free(a);
      avfilter_inout_free(b);
    }
  } guard{&inputs, &outputs};

  const int nb_in = CountInOut(inputs);
  const int nb_out = CountInOut(outputs);
  if (simple && (nb_in != 1 || nb_out != 1)) {
    FFLogFmt(
        this, llError,
        "Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 output. However, "
        "it had %s input(s) and %s output(s). Please adjust, or use a complex filtergraph "
        "(-filter_complex) instead.",
        graph_desc.c_str(), CountText(nb_in), CountText(nb_out));
    return AVERROR(EINVAL);
  }
  // A complex description is parsed again here; it must give the pads it gave at initialization.
  if (nb_in != static_cast<int>(fg->inputs.size()) ||
      nb_out != static_cast<int>(fg->outputs.size()))
    return AVERROR(EINVAL);

  int i = 0;
  for (AVFilterInOut* cur = inputs; cur; cur = cur->next, i++) {
    // Each parsed input pad i is paired with the i-th input record; records from
    // InitComplexFilterGraph were made in the same parse order.
    ret = ConfigureInputFilter(fg, fg->inputs[i], cur);
    if (ret < 0) return ret;
  }
  i = 0;
  for (AVFilterInOut* cur = outputs; cur; cur = cur->next, i++) {
    ret = ConfigureOutputFilter(fg, fg->outputs[i], cur);
    if (ret < 0) return ret;
  }

  // All inputs and outputs must be connected before configuring; formats are negotiated here.
  ret = avfilter_graph_config(fg->graph, nullptr);
  if (ret < 0) return ret;
  fg->reconfiguration = 1;

  for (TOutputFilter* ofilter : fg->outputs) {
    TOutputStream* ost = ofilter->ost;
    if (!ost->enc) {
      FFLogFmt(this, llError, "Encoder (codec %s) not found for output stream #%d:%d",
               avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index);
      return AVERROR(EINVAL);
    }
    // Encoders without variable frame size need each audio frame to have exactly frame_size
    // samples, so the sink is told to deliver frames of that size.
    if (ost->enc->type == AVMEDIA_TYPE_AUDIO &&
        !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      av_buffersink_set_frame_size(ofilter->filter, ost->enc_ctx->frame_size);
  }
  return 0;
}

int TCustomFFmpegOpt::ConfigureComplexFilters() {
  for (int i = 0; i < Fnb_filtergraphs; i++) {
    TFilterGraph* fg = Ffiltergraphs[i];
    // Simple graphs and graphs that already have a built graph are skipped.
    if (fg->is_simple() || fg->graph) continue;
    const int ret = ConfigureFilterGraph(fg);
    if (ret < 0) return ret;
  }
  return 0;
}
