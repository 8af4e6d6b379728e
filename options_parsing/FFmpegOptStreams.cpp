// Creating the output streams of an output file: encoder or stream copy, per-stream options.
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include "options_parsing/CodecTag.h"
#include "options_parsing/FFUtils.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Option names of a class, in order, as the positional names of "name=v1:v2" arguments.
std::vector<const char*> ShorthandNames(const AVClass* AClass) {
  std::vector<const char*> names;
  const AVOption* opt = nullptr;
  while ((opt = av_opt_next(&AClass, opt))) {
    if (opt->type == AV_OPT_TYPE_CONST) continue;
    bool seen = false;
    for (const char* n : names)
      if (!strcmp(n, opt->name)) seen = true;
    if (!seen) names.push_back(opt->name);
  }
  names.push_back(nullptr);
  return names;
}

}  // namespace

// A value that strtol reads entirely is used as a number, in any base it accepts ("0x31", "49",
// "061"); anything else, such as "avc1" or "12ab", has up to its first four characters packed
// little-endian, with missing bytes left zero.
uint32_t ParseCodecTag(const char* AText) {
  char* next = nullptr;
  uint32_t tag = static_cast<uint32_t>(strtol(AText, &next, 0));
  if (*next) {
    char four[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && AText[i]; i++) four[i] = AText[i];
    tag = AV_RL32(four);
  }
  return tag;
}

// Marks the input stream as needed by an output and restores the discard level that was set on its
// AVStream for it.
void TCustomFFmpegOpt::UseInputStream(TInputStream* ist) {
  ist->discard = 0;
  ist->st->discard = static_cast<AVDiscard>(ist->user_set_discard);
}

TOutputStream* TCustomFFmpegOpt::NewOutputStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                 int source_index, AVMediaType type) {
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) RaiseFatal("Could not alloc stream.");
  // The stream just added is the last one, so its index is nb_streams - 1; the -streamid map is
  // indexed by that output position, not by the input stream.
  const int idx = static_cast<int>(oc->nb_streams) - 1;
  if (idx < o->nb_streamid_map) st->id = o->streamid_map[idx];

  TOutputStream* ost = AppendRecord(Foutput_streams, Fnb_output_streams);
  // Assumes the output file being filled is already the last entry of the output file list.
  ost->file_index = Fnb_output_files - 1;
  ost->index = idx;
  ost->st = st;
  st->codecpar->codec_type = type;
  ost->last_pts = AV_NOPTS_VALUE;
  ost->last_dts = AV_NOPTS_VALUE;

  // Three cases: no -c gives the codec the container guesses for this media type; "copy" leaves
  // enc null and only sets stream_copy; any other name looks up an encoder and copies its id to
  // the codec parameters.
  const char* codec_name = nullptr;
  MatchPerStream(oc, st, o->codec_names, o->nb_codec_names, codec_name);
  if (!codec_name) {
    st->codecpar->codec_id = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    ost->enc = avcodec_find_encoder(st->codecpar->codec_id);
  } else if (!strcmp(codec_name, "copy")) {
    ost->stream_copy = 1;
  } else {
    ost->enc = FindCodecByName(codec_name, type, true);
    st->codecpar->codec_id = ost->enc->id;
  }

  // The context is allocated even for stream copy, with a null codec, so every later step can
  // write to enc_ctx without a copy check.
  ost->enc_ctx = avcodec_alloc_context3(ost->enc);
  if (!ost->enc_ctx) RaiseFatal("Error allocating the encoding context.");
  ost->enc_ctx->codec_type = type;

  ost->encoder_opts = FilterCodecOptions(
      o->group->codec_opts, ost->enc ? ost->enc->id : AV_CODEC_ID_NONE, oc, st, ost->enc);
  ost->is_filter_codec_opts = 1;

  // INT64_MAX stands for no -frames limit; a matching -frames entry overwrites it.
  ost->max_frames = INT64_MAX;
  MatchPerStream(oc, st, o->max_frames, o->nb_max_frames, ost->max_frames);
  // An entry with an empty specifier applies to every stream; the warning is printed once for the
  // whole run, for the first non-video stream it reaches.
  for (int i = 0; i < o->nb_max_frames; i++) {
    if (!o->max_frames[i].specifier[0] && type != AVMEDIA_TYPE_VIDEO) {
      if (!Fwarned_unspecific_frames)
        FFLog(this, llWarning,
              "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");
      Fwarned_unspecific_frames = true;
      break;
    }
  }

  ost->copy_prior_start = -1;
  MatchPerStream(oc, st, o->copy_prior_start, o->nb_copy_prior_start, ost->copy_prior_start);

  const char* bsfs = nullptr;
  MatchPerStream(oc, st, o->bitstream_filters, o->nb_bitstream_filters, bsfs);
  if (bsfs && *bsfs) {
    std::stringstream list(bsfs);
    std::string item;
    // Comma-separated list such as "a,b=x:y": each item splits at its first '=', so "b=k=v" gives
    // name "b" and args "k=v".
    while (std::getline(list, item, ',')) {
      std::string name = item, args;
      const size_t eq = item.find('=');
      if (eq != std::string::npos) {
        name = item.substr(0, eq);
        args = item.substr(eq + 1);
      }
      const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
      if (!filter) RaiseFatalFmt("Unknown bitstream filter \"%s\"", name.c_str());
      AVBSFContext* bsf = nullptr;
      if (av_bsf_alloc(filter, &bsf) < 0) RaiseFatal("Bitstream filter memory allocation failed");
      // The context is owned by the stream from here on, before its options are parsed, so
      // FreeOutputStream releases it along with the others.
      ost->bitstream_filters.push_back(bsf);
      if (!args.empty()) {
        // Arguments given to a filter without private options keep this EINVAL and stop with the
        // parse error.
        int ret = AVERROR(EINVAL);
        if (filter->priv_class && bsf->priv_data) {
          std::vector<const char*> shorthand = ShorthandNames(filter->priv_class);
          // The shorthand list lets bare values fill the filter's options in order, so "x:y" sets
          // the first two non-constant options.
          ret = av_opt_set_from_string(bsf->priv_data, args.c_str(), shorthand.data(), "=", ":");
        }
        if (ret < 0)
          RaiseFatal(ErrorText("Error parsing options for bitstream filter " + name, ret));
      }
    }
  }

  const char* codec_tag = nullptr;
  MatchPerStream(oc, st, o->codec_tags, o->nb_codec_tags, codec_tag);
  if (codec_tag) {
    const uint32_t tag = ParseCodecTag(codec_tag);
    st->codecpar->codec_tag = tag;
    ost->enc_ctx->codec_tag = tag;
  }

  // -1 means no -q; with -q 2 the encoder gets the fixed-quality flag and global_quality 2 *
  // FF_QP2LAMBDA = 236.
  double qscale = -1;
  MatchPerStream(oc, st, o->qscale, o->nb_qscale, qscale);
  if (qscale >= 0) {
    ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ost->enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
  }

  const char* disposition = nullptr;
  MatchPerStream(oc, st, o->disposition, o->nb_disposition, disposition);
  if (disposition) ost->disposition = disposition;

  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  av_dict_copy(&ost->sws_dict, o->group->sws_dict, 0);
  av_dict_copy(&ost->swr_opts, o->group->swr_opts, 0);
  // Encoders whose exact sample size is 24 bits get resampler output limited to 24 bits.
  if (ost->enc && av_get_exact_bits_per_sample(ost->enc->id) == 24)
    av_dict_set(&ost->swr_opts, "output_sample_bits", "24", 0);
  av_dict_copy(&ost->resample_opts, o->group->resample_opts, 0);

  ost->source_index = source_index;
  // A negative source_index means the output has no input stream to sync to or to enable.
  if (source_index >= 0) {
    ost->sync_ist = Finput_streams[source_index];
    UseInputStream(ost->sync_ist);
  }
  ost->last_mux_dts = AV_NOPTS_VALUE;
  return ost;
}

bool TCustomFFmpegOpt::get_ost_filters(TFileOptionsContext* /*o*/, AVFormatContext* /*oc*/,
                                       TOutputStream* ost, std::string& AResult) {
  // The two options exclude each other for one stream.
  if (!ost->filters_script.empty() && !ost->filters.empty())
    RaiseFatalFmt("Both -filter and -filter_script set for output stream #%d:%d.", ost->file_index,
                  ost->index);
  if (!ost->filters_script.empty()) {
    av::TIOContext pb;
    if (avio_open2(pb.Address(), ost->filters_script.c_str(), AVIO_FLAG_READ, nullptr, nullptr) <
        0) {
      FFLogFmt(this, llError, "Error opening file %s.", ost->filters_script.c_str());
      return false;
    }
    std::string text;
    char buf[4096];
    int n;
    // The whole script becomes the filtergraph text, read in 4096-byte blocks until avio_read
    // returns 0 or an error.
    while ((n = avio_read(pb.Get(), reinterpret_cast<unsigned char*>(buf), sizeof(buf))) > 0)
      text.append(buf, static_cast<size_t>(n));
    AResult = text;
    return true;
  }
  if (!ost->filters.empty())
    AResult = ost->filters;
  else
    AResult = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
  return true;
}

namespace {

// 64 coefficients separated by commas, each read like atoi; false with the index of the end.
bool ParseMatrix(const char* AText, uint16_t* AMatrix, int& AFailedAt) {
  // Each atoi stops at the next comma. For "1,2" the first value is read, p moves past the comma,
  // the second value is read, no further comma is found at i = 1, and the parse fails with
  // AFailedAt = 1; text after the 64th value is ignored.
  const char* p = AText;
  for (int i = 0; i < 64; i++) {
    AMatrix[i] = static_cast<uint16_t>(atoi(p));
    p = strchr(p, ',');
    if (!p && i < 63) {
      AFailedAt = i;
      return false;
    }
    if (p) p++;
  }
  return true;
}

}  // namespace

TOutputStream* TCustomFFmpegOpt::NewVideoStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                int source_index) {
  TOutputStream* ost = NewOutputStream(o, oc, source_index, AVMEDIA_TYPE_VIDEO);
  // Rate, aspect and filter options are read before the copy branch, because CheckNoFiltersOnCopy
  // needs the filter fields.
  SetOutputFrameRate(o, oc, ost);
  SetFrameAspectRatio(o, oc, ost);
  ReadStreamFilters(o, oc, ost);

  if (ost->stream_copy) {
    MatchPerStream(oc, ost->st, o->copy_initial_nonkeyframes, o->nb_copy_initial_nonkeyframes,
                   ost->copy_initial_nonkeyframes);
    CheckNoFiltersOnCopy(ost);
    return ost;
  }

  SetVideoFrameFormat(o, oc, ost);
  if (Fintra_only) ost->enc_ctx->gop_size = 0;
  SetQuantMatrices(o, oc, ost);
  SetRateControlOverride(o, oc, ost);
  if (Fdo_psnr) ost->enc_ctx->flags |= AV_CODEC_FLAG_PSNR;
  SetTwoPassEncoding(o, oc, ost);
  SetKeyFrameOptions(o, oc, ost);

  // Filters are resolved last, after the copy branch has returned, so only encoded streams get a
  // filtergraph.
  if (!get_ost_filters(o, oc, ost, ost->avfilter)) RaiseFatal("get_ost_filters() failed");
  return ost;
}

void TCustomFFmpegOpt::SetOutputFrameRate(TFileOptionsContext* o, AVFormatContext* oc,
                                          TOutputStream* ost) {
  const char* frame_rate = nullptr;
  MatchPerStream(oc, ost->st, o->frame_rates, o->nb_frame_rates, frame_rate);
  if (frame_rate && av_parse_video_rate(&ost->frame_rate, frame_rate) < 0)
    RaiseFatalFmt("Invalid framerate value: %s", frame_rate);
  // -r with video sync method 0 is still accepted; only an error-level message is logged.
  if (frame_rate && Fvideo_sync_method == 0)
    FFLog(this, llError, "Using -vsync 0 and -r can produce invalid output files");
}

void TCustomFFmpegOpt::SetFrameAspectRatio(TFileOptionsContext* o, AVFormatContext* oc,
                                           TOutputStream* ost) {
  const char* frame_aspect_ratio = nullptr;
  MatchPerStream(oc, ost->st, o->frame_aspect_ratios, o->nb_frame_aspect_ratios,
                 frame_aspect_ratio);
  if (!frame_aspect_ratio) return;
  AVRational q;
  // Either "16:9" or a decimal such as "1.777", which av_parse_ratio approximates with numerator
  // and denominator up to 255; zero or negative terms are rejected.
  if (av_parse_ratio(&q, frame_aspect_ratio, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
    RaiseFatalFmt("Invalid aspect ratio: %s", frame_aspect_ratio);
  ost->frame_aspect_ratio = q;
}

// -filter_script and -filter of a video or audio stream.
void TCustomFFmpegOpt::ReadStreamFilters(TFileOptionsContext* o, AVFormatContext* oc,
                                         TOutputStream* ost) {
  const char* text = nullptr;
  MatchPerStream(oc, ost->st, o->filter_scripts, o->nb_filter_scripts, text);
  if (text) ost->filters_script = text;
  text = nullptr;
  MatchPerStream(oc, ost->st, o->filters, o->nb_filters, text);
  if (text) ost->filters = text;
}

void TCustomFFmpegOpt::CheckNoFiltersOnCopy(const TOutputStream* ost) {
  if (ost->filters.empty() && ost->filters_script.empty()) return;
  RaiseFatalFmt(
      "%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
      "Filtering and streamcopy cannot be used together.",
      !ost->filters.empty() ? "Filtergraph" : "Filtergraph script",
      !ost->filters.empty() ? ost->filters.c_str() : ost->filters_script.c_str(),
      MediaTypeWord(ost->st->codecpar->codec_type), ost->file_index, ost->index);
}

// -s, the raw sample bits, -pix_fmt (a leading "+" keeps it through the filters) and the
// stream's sample aspect ratio.
void TCustomFFmpegOpt::SetVideoFrameFormat(TFileOptionsContext* o, AVFormatContext* oc,
                                           TOutputStream* ost) {
  AVCodecContext* video_enc = ost->enc_ctx;
  const char* frame_size = nullptr;
  MatchPerStream(oc, ost->st, o->frame_sizes, o->nb_frame_sizes, frame_size);
  if (frame_size && av_parse_video_size(&video_enc->width, &video_enc->height, frame_size) < 0)
    RaiseFatalFmt("Invalid frame size: %s.", frame_size);

  video_enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;

  const char* frame_pix_fmt = nullptr;
  MatchPerStream(oc, ost->st, o->frame_pix_fmts, o->nb_frame_pix_fmts, frame_pix_fmt);
  // "+yuv420p" sets keep_pix_fmt and the format; a bare "+" sets only keep_pix_fmt and leaves the
  // format unset.
  if (frame_pix_fmt && *frame_pix_fmt == '+') {
    ost->keep_pix_fmt = 1;
    if (!*++frame_pix_fmt) frame_pix_fmt = nullptr;
  }
  if (frame_pix_fmt) {
    video_enc->pix_fmt = av_get_pix_fmt(frame_pix_fmt);
    if (video_enc->pix_fmt == AV_PIX_FMT_NONE)
      RaiseFatalFmt("Unknown pixel format requested: %s.", frame_pix_fmt);
  }
  // The stream takes whatever aspect ratio the encoder context holds at this point.
  ost->st->sample_aspect_ratio = video_enc->sample_aspect_ratio;
}

// -intra_matrix, -chroma_intra_matrix and -inter_matrix.
void TCustomFFmpegOpt::SetQuantMatrices(TFileOptionsContext* o, AVFormatContext* oc,
                                        TOutputStream* ost) {
  struct TMatrixOption {
    const TSpecifiedValue* values;
    int count;
    uint16_t** target;
    const char* alloc_msg;
  };
  AVCodecContext* video_enc = ost->enc_ctx;
  // One table entry per matrix option, so the same match, allocate and parse steps serve all
  // three.
  const TMatrixOption matrices[3] = {
      {o->intra_matrices, o->nb_intra_matrices, &video_enc->intra_matrix,
       "Could not allocate memory for intra matrix."},
      {o->chroma_intra_matrices, o->nb_chroma_intra_matrices, &video_enc->chroma_intra_matrix,
       "Could not allocate memory for intra matrix."},
      {o->inter_matrices, o->nb_inter_matrices, &video_enc->inter_matrix,
       "Could not allocate memory for inter matrix."},
  };
  for (const TMatrixOption& m : matrices) {
    const char* matrix = nullptr;
    MatchPerStream(oc, ost->st, m.values, m.count, matrix);
    if (!matrix) continue;
    // A matrix already set is released before the new zeroed 64-entry one replaces it.
    av_freep(m.target);
    *m.target = static_cast<uint16_t*>(av_mallocz(sizeof(uint16_t) * 64));
    if (!*m.target) RaiseFatal(m.alloc_msg);
    int failed_at = 0;
    if (!ParseMatrix(matrix, *m.target, failed_at))
      RaiseFatalFmt("Syntax error in matrix \"%s\" at coeff %d", matrix, failed_at);
  }
}

// -rc_override: "start,end,q" entries separated by "/"; q <= 0 is a quality factor in percent.
void TCustomFFmpegOpt::SetRateControlOverride(TFileOptionsContext* o, AVFormatContext* oc,
                                              TOutputStream* ost) {
  AVCodecContext* video_enc = ost->enc_ctx;
  const char* rc_override = nullptr;
  MatchPerStream(oc, ost->st, o->rc_overrides, o->nb_rc_overrides, rc_override);
  const char* p = rc_override;
  // "0,100,2/101,200,-50" makes two entries: frames 0-100 with qscale 2 and factor 1.0, then
  // frames 101-200 with qscale 0 and factor 0.5. A trailing "/" leaves an empty item that sscanf
  // rejects.
  for (int i = 0; p; i++) {
    int start, end, q;
    if (sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) RaiseFatal("error parsing rc_override");
    // The array grows by one entry per item, and the count is updated after each entry is filled.
    void* grown = av_realloc_array(video_enc->rc_override, i + 1, sizeof(RcOverride));
    if (!grown) RaiseFatal("Could not (re)allocate memory for rc_override.");
    video_enc->rc_override = static_cast<RcOverride*>(grown);
    video_enc->rc_override[i].start_frame = start;
    video_enc->rc_override[i].end_frame = end;
    if (q > 0) {
      video_enc->rc_override[i].qscale = q;
      video_enc->rc_override[i].quality_factor = 1.0f;
    } else {
      video_enc->rc_override[i].qscale = 0;
      video_enc->rc_override[i].quality_factor = -q / 100.0f;
    }
    video_enc->rc_override_count = i + 1;
    p = strchr(p, '/');
    if (p) p++;
  }
}

// -pass and -passlogfile: the encoder's pass flags and its statistics file.
void TCustomFFmpegOpt::SetTwoPassEncoding(TFileOptionsContext* o, AVFormatContext* oc,
                                          TOutputStream* ost) {
  AVCodecContext* video_enc = ost->enc_ctx;
  int do_pass = 0;
  MatchPerStream(oc, ost->st, o->passes, o->nb_passes, do_pass);
  // Pass 1 and 2 are bits, so -pass 3 sets both; the flags also go into encoder_opts, appended to
  // any flags already there, so they still apply when the encoder is opened with that dictionary.
  if (do_pass & 1) {
    video_enc->flags |= AV_CODEC_FLAG_PASS1;
    av_dict_set(&ost->encoder_opts, "flags", "+pass1", AV_DICT_APPEND);
  }
  if (do_pass & 2) {
    video_enc->flags |= AV_CODEC_FLAG_PASS2;
    av_dict_set(&ost->encoder_opts, "flags", "+pass2", AV_DICT_APPEND);
  }
  const char* passlogfile = nullptr;
  MatchPerStream(oc, ost->st, o->passlogfiles, o->nb_passlogfiles, passlogfile);
  if (passlogfile) ost->logfile_prefix = passlogfile;
  if (!do_pass) return;

  // The name is the prefix, or "ffencoder2pass", plus "-", the current rc_override_count and
  // ".log"; without -rc_override that is "ffencoder2pass-0.log".
  const std::string logfilename =
      (ost->logfile_prefix.empty() ? std::string("ffencoder2pass") : ost->logfile_prefix) + "-" +
      std::to_string(video_enc->rc_override_count) + ".log";
  // libx264 gets the file name as its "stats" option, unless the user already set one, and handles
  // the file itself.
  if (ost->enc && !strcmp(ost->enc->name, "libx264")) {
    av_dict_set(&ost->encoder_opts, "stats", logfilename.c_str(), AV_DICT_DONT_OVERWRITE);
    return;
  }
  // The old statistics are read before pass 1 opens the same name with "wb", which truncates it;
  // with -pass 3 the other order would read an empty file.
  if (video_enc->flags & AV_CODEC_FLAG_PASS2) ReadPassLogFile(video_enc, logfilename);
  if (video_enc->flags & AV_CODEC_FLAG_PASS1) {
    ost->logfile = fopen(logfilename.c_str(), "wb");
    if (!ost->logfile)
      RaiseFatalFmt("Cannot write log file \"%s\" for pass-1 encoding", logfilename.c_str());
  }
}

// The first pass's statistics become the encoder's statistics input.
void TCustomFFmpegOpt::ReadPassLogFile(AVCodecContext* AEncoder, const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  std::stringstream content;
  // The check after the copy catches a file that could not be opened; an empty file gives an empty
  // statistics string.
  if (in) content << in.rdbuf();
  if (!in) RaiseFatalFmt("Error reading log file \"%s\" for pass-2 encoding", AFileName.c_str());
  const std::string data = content.str();
  av_freep(&AEncoder->stats_in);
  // av_malloc matches the av_freep that ReleasePassStatistics and the next call here use; the
  // extra byte holds the terminating zero.
  AEncoder->stats_in = static_cast<char*>(av_malloc(data.size() + 1));
  if (!AEncoder->stats_in)
    RaiseFatalFmt("Error reading log file \"%s\" for pass-2 encoding", AFileName.c_str());
  memcpy(AEncoder->stats_in, data.data(), data.size());
  AEncoder->stats_in[data.size()] = 0;
}

// -force_key_frames, -force_fps and -top.
void TCustomFFmpegOpt::SetKeyFrameOptions(TFileOptionsContext* o, AVFormatContext* oc,
                                          TOutputStream* ost) {
  const char* forced_key_frames = nullptr;
  MatchPerStream(oc, ost->st, o->forced_key_frames, o->nb_forced_key_frames, forced_key_frames);
  if (forced_key_frames) ost->forced_keyframes = forced_key_frames;
  MatchPerStream(oc, ost->st, o->force_fps, o->nb_force_fps, ost->force_fps);
  // -1 stays when no -top matches.
  ost->top_field_first = -1;
  MatchPerStream(oc, ost->st, o->top_field_first, o->nb_top_field_first, ost->top_field_first);
}

TOutputStream* TCustomFFmpegOpt::NewAudioStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                int source_index) {
  TOutputStream* ost = NewOutputStream(o, oc, source_index, AVMEDIA_TYPE_AUDIO);
  AVStream* st = ost->st;
  AVCodecContext* audio_enc = ost->enc_ctx;
  audio_enc->codec_type = AVMEDIA_TYPE_AUDIO;
  ReadStreamFilters(o, oc, ost);

  if (ost->stream_copy) {
    CheckNoFiltersOnCopy(ost);
    return ost;
  }

  int channels = 0;
  // Only a positive channel count replaces the layout, with unspecified order and just that count.
  if (MatchPerStream(oc, st, o->audio_channels, o->nb_audio_channels, channels) && channels > 0) {
    av_channel_layout_uninit(&audio_enc->ch_layout);
    audio_enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    audio_enc->ch_layout.nb_channels = channels;
  }

  const char* sample_fmt = nullptr;
  MatchPerStream(oc, st, o->sample_fmts, o->nb_sample_fmts, sample_fmt);
  if (sample_fmt) {
    audio_enc->sample_fmt = av_get_sample_fmt(sample_fmt);
    if (audio_enc->sample_fmt == AV_SAMPLE_FMT_NONE)
      RaiseFatalFmt("Invalid sample format \"%s\"", sample_fmt);
  }

  MatchPerStream(oc, st, o->audio_sample_rate, o->nb_audio_sample_rate, audio_enc->sample_rate);

  const char* apad = nullptr;
  MatchPerStream(oc, st, o->apad, o->nb_apad, apad);
  if (apad) ost->apad = apad;

  if (!get_ost_filters(o, oc, ost, ost->avfilter)) RaiseFatal("get_ost_filters() failed");

  // Output indices of -1 match any output file or stream. Entries whose channel index is -1 are
  // added as -1 without checking the input; others are added only when their input file and stream
  // are this output's source stream.
  for (int n = 0; n < o->nb_audio_channel_maps; n++) {
    const TChannelMapEntry* map = &o->audio_channel_maps[n];
    if ((map->out_file_index == -1 || map->out_file_index == ost->file_index) &&
        (map->out_stream_index == -1 || map->out_stream_index == ost->st->index)) {
      if (map->channel_index == -1) {
        ost->audio_channels_map.push_back(-1);
        continue;
      }
      if (ost->source_index < 0) {
        // The message has fatal level, but the loop goes on to the next entry.
        FFLogFmt(this, llFatal, "Cannot determine input stream for channel mapping %d.%d",
                 ost->file_index, ost->st->index);
        continue;
      }
      const TInputStream* ist = Finput_streams[ost->source_index];
      if (map->file_index == ist->file_index && map->stream_index == ist->st->index)
        ost->audio_channels_map.push_back(map->channel_index);
    }
  }
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewSubtitleStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                   int source_index) {
  TOutputStream* ost = NewOutputStream(o, oc, source_index, AVMEDIA_TYPE_SUBTITLE);
  // Matched before the copy check, so the value is set for both copy and encoded subtitles.
  MatchPerStream(oc, ost->st, o->copy_initial_nonkeyframes, o->nb_copy_initial_nonkeyframes,
                 ost->copy_initial_nonkeyframes);
  if (!ost->stream_copy) {
    const char* frame_size = nullptr;
    MatchPerStream(oc, ost->st, o->frame_sizes, o->nb_frame_sizes, frame_size);
    if (frame_size &&
        av_parse_video_size(&ost->enc_ctx->width, &ost->enc_ctx->height, frame_size) < 0)
      RaiseFatalFmt("Invalid frame size: %s.", frame_size);
  }
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewDataStream(TFileOptionsContext* o, AVFormatContext* oc,
                                               int source_index) {
  TOutputStream* ost = NewOutputStream(o, oc, source_index, AVMEDIA_TYPE_DATA);
  if (!ost->stream_copy) RaiseFatal("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewUnknownStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                  int source_index) {
  TOutputStream* ost = NewOutputStream(o, oc, source_index, AVMEDIA_TYPE_UNKNOWN);
  if (!ost->stream_copy) RaiseFatal("Unknown stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* TCustomFFmpegOpt::NewAttachmentStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                     int source_index) {
  TOutputStream* ost = NewOutputStream(o, oc, source_index, AVMEDIA_TYPE_ATTACHMENT);
  // Attachments always take the copy path and are marked finished at creation.
  ost->stream_copy = 1;
  ost->finished = 1;
  return ost;
}

void TCustomFFmpegOpt::FreeOutputStreams() {
  // Join-mode copies share the first group's encoder context: free it once.
  std::set<const void*> freed;
  try {
    for (int i = 0; i < Fnb_output_streams; i++) {
      TOutputStream*& ost = Foutput_streams[i];
      if (!ost) continue;
      // The first stream holding a context frees it; every later stream with the same pointer is
      // passed as shared and skips it.
      const bool shared = ost->enc_ctx && freed.count(ost->enc_ctx);
      if (!shared && ost->enc_ctx) freed.insert(ost->enc_ctx);
      FreeOutputStream(ost, shared);
    }
  } catch (const std::exception& e) {
    FFLogFmt(this, llError, "FreeOutputStreams() exception: %s", e.what());
  }
  av_freep(&Foutput_streams);
  Fnb_output_streams = 0;
}
