// Transcode set-up: codec parameters of every output stream, opening encoders and decoders,
// headers, the stream mapping and the session description.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "engine/FFmpeg.h"
#include "engine/FFmpegInternal.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"

namespace {

// Matches the value as a substring anywhere, so a flag string such as "+genpts+bitexact" counts. A
// missing key or a null value yields false.
bool DictHasBitexact(AVDictionary* ADict, const char* AKey) {
  AVDictionaryEntry* e = av_dict_get(ADict, AKey, nullptr, 0);
  return e && e->value && strstr(e->value, "bitexact");
}

// This is the qsort comparator for the forced key frame times. It compares instead of subtracting,
// because the difference of two int64_t values can overflow the int result and flip the order.
int CompareInt64(const void* a, const void* b) {
  int64_t va = *static_cast<const int64_t*>(a), vb = *static_cast<const int64_t*>(b);
  return va < vb ? -1 : va > vb ? 1 : 0;
}

}  // namespace

// The mjpeg line overwrites any threads value the user gave. It runs first, so the following check
// finds an entry and leaves it. Any other encoder gets "auto" only when no threads entry exists.
void TCustomFFmpeg::SetEncoderThreads(AVDictionary** ADict, const AVCodec* AEncoder) {
  if (AEncoder && strcmp(AEncoder->name, "mjpeg") == 0) av_dict_set(ADict, "threads", "1", 0);
  if (!av_dict_get(*ADict, "threads", nullptr, 0)) av_dict_set(ADict, "threads", "auto", 0);
}

// Each step runs only while ret is non-negative, so the first failure skips the rest. Codec
// parameters need the sources set by SetFilterGraphSources. The encoders open before the decoders.
// Headers are written last, because they take the codec parameters the opened encoders wrote into
// the streams.
int TCustomFFmpeg::transcode_init() {
  std::string error;
  SetFilterGraphSources();
  int ret = 0;
  for (int i = 0; i < NbOutputStreams() && ret >= 0; i++) ret = InitCodecParameters(i, error);
  if (ret >= 0) ret = OpenEncoders(error);
  if (ret >= 0) ret = OpenDecoders(error);
  if (ret >= 0) DiscardUnusedPrograms();
  if (ret >= 0) ret = WriteOutputHeaders(error);

  // The mapping is shown also after a failure, so the log tells what had been set up.
  DumpStreamMapping();
  // Steps that log for themselves leave error empty, so only a message collected here is stored
  // and logged.
  if (ret < 0) {
    if (!error.empty()) {
      FLastErrMsg = error;
      FFLog(this, llError, error);
    }
    return ret;
  }
  // WriteOutputHeaders has already cleared Fwant_sdp when any written file is not RTP. In that
  // case only an explicit file name leads here.
  if (!Fsdp_filename.empty() || Fwant_sdp) PrintSdp();
  return 0;
}

// A graph with one input feeds the outputs that have no source yet.
void TCustomFFmpeg::SetFilterGraphSources() {
  // Only graphs with exactly one input give a source, and only to outputs whose source_index is
  // still negative. The index is found by comparing stream pointers, searching from the last input
  // stream down. A sync stream already set is kept.
  for (int i = 0; i < NbFilterGraphs(); i++) {
    TFilterGraph* fg = FilterGraph(i);
    for (TOutputFilter* ofilter : fg->outputs) {
      TOutputStream* ost = ofilter->ost;
      if (!ost || ost->source_index >= 0 || fg->inputs.size() != 1) continue;
      for (int k = NbInputStreams() - 1; k >= 0; k--) {
        if (InputStream(k) == fg->inputs[0]->ist) {
          ost->source_index = k;
          if (!ost->sync_ist) ost->sync_ist = InputStream(k);
          break;
        }
      }
    }
  }
}

// Codec parameters of one output stream: copied from its source, or taken from its graph.
int TCustomFFmpeg::InitCodecParameters(int AOstIndex, std::string& AError) {
  // Runs once per output stream, in index order, from transcode_init.
  TOutputStream* ost = OutputStream(AOstIndex);
  TOutputFile* of = OutputFile(ost->file_index);
  TInputStream* ist = ost->source_index >= 0 ? InputStream(ost->source_index) : nullptr;
  // Inherited first, for every output stream including attachments and joined groups. A
  // disposition option applied below replaces the inherited value.
  InheritSourceFields(ost, ist, of->ctx);

  if (ost->attachment_filename.size()) return 0;  // the option layer filled the attachment
  // In join mode, index Fnb_output_streams_join and above belong to the later groups.
  if (FJoinMode && AOstIndex >= Fnb_output_streams_join) {
    InitJoinedStreamGraph(AOstIndex, ost, ist);
    return 0;
  }
  int ret = 0;
  // A copied stream with no source gets no parameters and succeeds.
  if (ost->stream_copy) {
    if (!ist) return 0;
    ret = InitStreamCopy(ost, ist, of);
  } else if (ost->encoding_needed || ost->enc_ctx) {
    ret = InitEncodingParameters(ost, ist, of);
  }
  // ApplyDispositionOption builds the flags from zero. The option therefore replaces both the
  // inherited disposition and the default set for a lone stream, rather than editing them.
  if (ret >= 0 && !ost->disposition.empty()) ret = ApplyDispositionOption(ost, AError);
  return ret;
}

// Disposition, raw bits and chroma siting from the source; without one, the only video or audio
// stream of its file is the default one.
void TCustomFFmpeg::InheritSourceFields(TOutputStream* ost, TInputStream* ist,
                                        AVFormatContext* oc) {
  // Only the disposition, bits per raw sample and chroma location are taken here. The remaining
  // parameters come later from the copy or encode path.
  AVCodecParameters* par = ost->st->codecpar;
  if (ist) {
    ost->st->disposition = ist->st->disposition;
    par->bits_per_raw_sample = ist->st->codecpar->bits_per_raw_sample;
    par->chroma_location = ist->st->codecpar->chroma_location;
    if (ost->enc_ctx) {
      // The decoder context's value is preferred when one exists, and the stream's codec
      // parameters are used otherwise.
      ost->enc_ctx->bits_per_raw_sample =
          ist->dec_ctx ? ist->dec_ctx->bits_per_raw_sample : ist->st->codecpar->bits_per_raw_sample;
      ost->enc_ctx->chroma_sample_location = ist->st->codecpar->chroma_location;
    }
  } else if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Counts every stream of the output file with the same media type. Only a count of exactly one
    // sets the default flag. Otherwise the disposition stays as it was.
    int same = 0;
    for (unsigned j = 0; j < oc->nb_streams; j++)
      if (oc->streams[j]->codecpar->codec_type == par->codec_type) same++;
    if (same == 1) ost->st->disposition = AV_DISPOSITION_DEFAULT;
  }
}

// Later join groups share the first group's muxer stream and encoder: only their own graph is
// built, and it is shaped after the encoder the first group set up.
void TCustomFFmpeg::InitJoinedStreamGraph(int AOstIndex, TOutputStream* ost, TInputStream* ist) {
  // The modulo maps a later stream to its place in the first group. For example, with 2 streams
  // per group, stream 5 maps to stream 1. Its frame rate is copied, so this graph is built for the
  // rate the shared encoder was opened with.
  TOutputStream* first = OutputStream(AOstIndex % Fnb_output_streams_join);
  ost->frame_rate = first->frame_rate;
  if (!ost->stream_copy && ost->enc_ctx &&
      (ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO ||
       ost->enc_ctx->codec_type == AVMEDIA_TYPE_AUDIO) &&
      !ost->filter) {
    TFilterGraph* fg = NewSimpleFilterGraph(ist, ost);
    if (!fg || ConfigureFilterGraph(fg) < 0) RaiseFatal("Error opening filters!");
  }
}

// "+"-separated disposition flags, each by its library name.
int TCustomFFmpeg::ApplyDispositionOption(TOutputStream* ost, std::string& AError) {
  // Walkthrough for "default+forced-comment": pos 0 takes "default" and sets it. pos 7 takes
  // "+forced" and sets it. pos 14 takes "-comment" and clears it. The search starts at pos+1, so
  // the sign at pos stays with its own item. Empty items, as in "a++b", are skipped. An unknown
  // name fails with EINVAL and leaves the stream's disposition unchanged.
  int flags = 0;
  const std::string& text = ost->disposition;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find_first_of("+-", pos + 1);
    std::string item = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    bool remove = !item.empty() && item[0] == '-';
    if (!item.empty() && (item[0] == '+' || item[0] == '-')) item.erase(0, 1);
    if (!item.empty()) {
      int bit = av_disposition_from_string(item.c_str());
      if (bit < 0) {
        AError = "Error parsing disposition \"" + ost->disposition + "\"";
        return AVERROR(EINVAL);
      }
      flags = remove ? (flags & ~bit) : (flags | bit);
    }
    if (next == std::string::npos) break;
    pos = next;
  }
  // Flags start at zero, so a removal only cancels a flag named earlier in the same option.
  ost->st->disposition = flags;
  return 0;
}

// Join mode opens encoders for the first group of streams only.
int TCustomFFmpeg::OpenEncoders(std::string& AError) {
  // Later join groups skip only their encoding streams, so their copied streams still get their
  // bitstream filters. The loop stops at the first failure.
  for (int i = 0; i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    if (FJoinMode && i >= Fnb_output_streams_join && ost->encoding_needed) continue;
    int ret = InitOutputStream(ost, AError);
    if (ret < 0) return ret;
  }
  return 0;
}

// A decoder that fails to open closes the encoders opened before.
int TCustomFFmpeg::OpenDecoders(std::string& AError) {
  // InitInputStream returns at once for a decoder already opened early for a subtitle encoder.
  // Such a decoder is not opened twice.
  for (int i = 0; i < NbInputStreams(); i++) {
    int ret = InitInputStream(i, AError);
    if (ret < 0) {
      CloseOpenedEncoders();
      return ret;
    }
  }
  return 0;
}

// Only streams marked as opened and having a context are closed. Their pass statistics are
// released before the codec closes. Clearing the flag makes a repeated call skip them.
void TCustomFFmpeg::CloseOpenedEncoders() {
  for (int k = 0; k < NbOutputStreams(); k++) {
    TOutputStream* ost = OutputStream(k);
    if (!ost->is_avcodec_opened || !ost->enc_ctx) continue;
    ReleasePassStatistics(ost);
    avcodec_close(ost->enc_ctx);
    ost->is_avcodec_opened = 0;
    RemoveFromEncoderList(ost);
  }
}

// Programs whose streams are all unused are discarded.
void TCustomFFmpeg::DiscardUnusedPrograms() {
  // A program keeps AVDISCARD_DEFAULT as soon as one of its streams is used. Only programs with no
  // used stream, including programs with no streams at all, get AVDISCARD_ALL.
  for (int i = 0; i < NbInputFiles(); i++) {
    AVFormatContext* ic = InputFile(i)->ctx;
    for (unsigned j = 0; j < ic->nb_programs; j++) {
      AVProgram* p = ic->programs[j];
      int discard = AVDISCARD_ALL;
      for (unsigned k = 0; k < p->nb_stream_indexes; k++) {
        // Program stream indexes count within their own file. ist_index shifts them to the global
        // input stream numbering, and indexes past the last input stream are ignored.
        int idx = InputFile(i)->ist_index + int(p->stream_index[k]);
        if (idx < NbInputStreams() && !InputStream(idx)->discard) {
          discard = AVDISCARD_DEFAULT;
          break;
        }
      }
      p->discard = AVDiscard(discard);
    }
  }
}

// Join mode writes the first file's header only; a muxer other than RTP wants no session
// description.
int TCustomFFmpeg::WriteOutputHeaders(std::string& AError) {
  for (int i = 0; i < NbOutputFiles(); i++) {
    if (FJoinMode && i > 0) break;
    AVFormatContext* oc = OutputFile(i)->ctx;
    // The callback receives this object as its opaque pointer, and FLastWrite is refreshed just
    // before the header write it guards.
    oc->interrupt_callback.callback = TCustomFFmpegOpt::write_interrupt_callback;
    oc->interrupt_callback.opaque = static_cast<TCustomFFmpegOpt*>(this);
    FLastWrite = av_gettime_relative();
    // The file's opts dictionary is passed by address, so the muxer takes out the options it uses.
    int ret = avformat_write_header(oc, &OutputFile(i)->opts);
    if (ret < 0) {
      char buf[128];
      snprintf(buf, sizeof(buf),
               "Could not write header for output file #%d (incorrect codec parameters ?)", i);
      AError = ErrorText(buf, ret);
      // The library's code goes into the message text, while the caller gets EINVAL.
      return AVERROR(EINVAL);
    }
    // A single non-RTP file turns off the wanted session description, even when other files are
    // RTP.
    if (strcmp(oc->oformat->name, "rtp") != 0) Fwant_sdp = false;
  }
  return 0;
}

// The order matters. The time base and the type fields read the codec type and tag that
// CopyCodecParameters has just written, and the side data goes onto the stream after that.
int TCustomFFmpeg::InitStreamCopy(TOutputStream* ost, TInputStream* ist, TOutputFile* of) {
  int ret = CheckStreamCopyAllowed(ist);
  if (ret < 0) return ret;
  ret = CopyCodecParameters(ost, ist, of->ctx);
  if (ret < 0) return ret;
  InitStreamCopyTimeBase(ost, ist, of->ctx);
  ret = CopyStreamSideData(ost, ist);
  if (ret < 0) return ret;
  return InitStreamCopyTypeFields(ost, ist);
}

// Copied packets are never decoded: the hooks and the volume, which need frames, refuse them.
int TCustomFFmpeg::CheckStreamCopyAllowed(TInputStream* ist) {
  // The sum is computed in 64 bits, so a huge extradata size cannot overflow before it is compared
  // with INT_MAX.
  const AVCodecParameters* par_src = ist->st->codecpar;
  if (uint64_t(par_src->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) {
    FLastErrMsg = "icodec.extradata_size is invalid (too large)";
    FFLog(this, llError, FLastErrMsg);
    return AVERROR(EINVAL);
  }
  const char* msg = nullptr;
  if (par_src->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (OnInputVideoHook || OnOutputVideoHook)
      msg = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
    else if (OnInputFrameHook || OnOutputFrameHook)
      msg = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
    else if (FPostHooks.load() & (PostHookBit(phPreview) | PostHookBit(phBitmap)))
      msg = "-vcodec copy and Preview are incompatible (frames are not decoded)";
  } else if (par_src->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Any volume value other than 256 refuses copying.
    if (Faudio_volume != 256)
      msg = "-acodec copy and -vol are incompatible (frames are not decoded)";
    else if (OnInputAudioHook || OnOutputAudioHook)
      msg = "-acodec copy and AudioHook are incompatible (frames are not decoded)";
  }
  if (msg) {
    FLastErrMsg = msg;
    FFLog(this, llError, msg);
    return AVERROR(EINVAL);
  }
  return 0;
}

// The source's parameters, with the options given for the copied stream applied, and the codec
// tag the muxer can carry.
int TCustomFFmpeg::CopyCodecParameters(TOutputStream* ost, TInputStream* ist, AVFormatContext* oc) {
  // The user tag is read before the copy, because both copy paths overwrite par_dst->codec_tag.
  AVCodecParameters* par_src = ist->st->codecpar;
  AVCodecParameters* par_dst = ost->st->codecpar;
  // The user's codec tag (-tag) survives the copy.
  uint32_t user_tag =
      ost->enc_ctx && ost->enc_ctx->codec_tag ? ost->enc_ctx->codec_tag : par_dst->codec_tag;
  AVCodecContext* ctx = ost->enc_ctx;
  int ret;
  if (ctx) {
    // Options given for the copied stream act on the copied parameters.
    ret = avcodec_parameters_to_context(ctx, par_src);
    if (ret < 0) return ret;
    ret = av_opt_set_dict(ctx, &ost->encoder_opts);
    if (ret < 0) {
      FFLog(this, llFatal, "Error setting up codec context options.");
      FLastErrMsg = "Error setting up codec context options.";
      return ret;
    }
    ret = avcodec_parameters_from_context(par_dst, ctx);
  } else {
    ret = avcodec_parameters_copy(par_dst, par_src);
  }
  if (ret < 0) return ret;

  // The source tag is kept when the muxer has no tag table, when the table maps that tag back to
  // the same codec, or when the muxer has no tag for the codec at all. Otherwise the tag is zeroed
  // and the muxer chooses its own.
  if (!user_tag) {
    uint32_t codec_tag = par_src->codec_tag;
    unsigned int tag_out = 0;
    if (!oc->oformat->codec_tag ||
        av_codec_get_id(oc->oformat->codec_tag, codec_tag) == par_src->codec_id ||
        !av_codec_get_tag2(oc->oformat->codec_tag, par_src->codec_id, &tag_out))
      par_dst->codec_tag = codec_tag;
    else
      par_dst->codec_tag = 0;
  } else {
    par_dst->codec_tag = user_tag;
  }
  return 0;
}

// The source's time base, or for muxers that store a fixed rate one derived from the decoder's
// frame period (-copytb); a forced frame rate wins.
void TCustomFFmpeg::InitStreamCopyTimeBase(TOutputStream* ost, TInputStream* ist,
                                           AVFormatContext* oc) {
  // Fcopy_tb selects the mode. A negative value decides automatically, 0 forces the decoder-based
  // base and 2 forces the r_frame_rate-based base in AVI. Ticks falls back to 1 without a decoder
  // context or with a non-positive value.
  const AVCodecParameters* par_dst = ost->st->codecpar;
  AVRational tb = ist->st->time_base;
  AVRational dec_tb = ist->dec_ctx ? ist->dec_ctx->time_base : AVRational{0, 1};
  int ticks = ist->dec_ctx && ist->dec_ctx->ticks_per_frame > 0 ? ist->dec_ctx->ticks_per_frame : 1;
  const char* mux = oc->oformat->name;
  if (par_dst->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (strcmp(mux, "avi") == 0) {
      AVRational r = ist->st->r_frame_rate;
      // For AVI, the first branch halves the frame period. Trace: r 25/1, stream tb 1/90000 and
      // dec_tb 1/1000 pass every test, giving tb {1, 50}.
      if ((Fcopy_tb < 0 && r.num && av_q2d(r) >= av_q2d(ist->st->avg_frame_rate) &&
           0.5 / av_q2d(r) > av_q2d(tb) && dec_tb.num && 0.5 / av_q2d(r) > av_q2d(dec_tb) &&
           av_q2d(tb) < 1.0 / 500 && av_q2d(dec_tb) < 1.0 / 500) ||
          (Fcopy_tb == 2 && r.num)) {
        tb = AVRational{r.den, 2 * r.num};
      } else if ((Fcopy_tb < 0 && dec_tb.num && av_q2d(dec_tb) * ticks > 2 * av_q2d(tb) &&
                  av_q2d(tb) < 1.0 / 500) ||
                 (Fcopy_tb == 0 && dec_tb.num)) {
        tb = AVRational{dec_tb.num * ticks, dec_tb.den * 2};
      }
    } else if (!(oc->oformat->flags & AVFMT_VARIABLE_FPS) && strcmp(mux, "mov") &&
               strcmp(mux, "mp4") && strcmp(mux, "3gp") && strcmp(mux, "3g2") &&
               strcmp(mux, "psp") && strcmp(mux, "ipod") && strcmp(mux, "f4v")) {
      // For fixed-rate muxers outside the listed MOV family, the decoder's frame period
      // dec_tb*ticks is used when it is coarser than a stream time base below 1/500.
      if ((Fcopy_tb < 0 && dec_tb.num && av_q2d(dec_tb) * ticks > av_q2d(tb) &&
           av_q2d(tb) < 1.0 / 500) ||
          (Fcopy_tb == 0 && dec_tb.num))
        tb = AVRational{dec_tb.num * ticks, dec_tb.den};
    }
  }
  // For a tmcd track, dec_tb replaces the base only when it lies strictly between 1/121 and 1. For
  // example, 1/25 qualifies and 1/1000 does not.
  if (par_dst->codec_tag == AV_RL32("tmcd") && dec_tb.num < dec_tb.den && dec_tb.num > 0 &&
      121LL * dec_tb.num > dec_tb.den)
    tb = dec_tb;
  if (!ost->frame_rate.num) ost->frame_rate = ist->framerate;
  // A known frame rate overrides everything chosen above. For example, 30000/1001 gives a time
  // base of 1001/30000.
  if (ost->frame_rate.num) tb = av_inv_q(ost->frame_rate);
  av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
  // Adding 0/1 passes the reduced value through av_add_q, which reduces it once more.
  ost->st->time_base = av_add_q(tb, AVRational{0, 1});
}

// The source stream's side data, except a display matrix the user's rotation replaces.
int TCustomFFmpeg::CopyStreamSideData(TOutputStream* ost, TInputStream* ist) {
  // On an allocation failure, the entries already copied stay on the stream.
  for (int i = 0; i < ist->st->nb_side_data; i++) {
    const AVPacketSideData* sd_src = &ist->st->side_data[i];
    if (ost->rotate_overridden && sd_src->type == AV_PKT_DATA_DISPLAYMATRIX) continue;
    uint8_t* dst = av_stream_new_side_data(ost->st, sd_src->type, sd_src->size);
    if (!dst) {
      FLastErrMsg = "av_malloc() failed";
      return AVERROR(ENOMEM);
    }
    memcpy(dst, sd_src->data, sd_src->size);
  }
  return 0;
}

// Subtitle, data and attachment streams need nothing more. Any other type fails.
int TCustomFFmpeg::InitStreamCopyTypeFields(TOutputStream* ost, TInputStream* ist) {
  AVCodecParameters* par_dst = ost->st->codecpar;
  switch (par_dst->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Demuxers report block alignments for MP3 and AC-3 that mislead muxers.
      if ((par_dst->block_align == 1 || par_dst->block_align == 1152 ||
           par_dst->block_align == 576) &&
          par_dst->codec_id == AV_CODEC_ID_MP3)
        par_dst->block_align = 0;
      // AC-3 loses its block alignment whatever the value.
      if (par_dst->codec_id == AV_CODEC_ID_AC3) par_dst->block_align = 0;
      return 0;
    case AVMEDIA_TYPE_VIDEO:
      CopyVideoAspectAndRates(ost, ist);
      return 0;
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      return 0;
    default:
      return InvalidCodecType();
  }
}

// A forced aspect ratio overrides the source's sample aspect ratio.
void TCustomFFmpeg::CopyVideoAspectAndRates(TOutputStream* ost, TInputStream* ist) {
  // A forced display aspect ratio is turned into a sample aspect ratio via DAR*height/width.
  // Trace: 16:9 at 1440x1080 gives 17280/12960, which reduces to 4/3. Otherwise the stream-level
  // ratio is preferred over the codec-level one.
  AVCodecParameters* par_dst = ost->st->codecpar;
  AVRational sar;
  if (ost->frame_aspect_ratio.num) {
    sar = av_mul_q(ost->frame_aspect_ratio, AVRational{par_dst->height, par_dst->width});
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT_MAX);
    FFLog(this, llWarning, "Overriding aspect ratio with stream copy may produce invalid files");
  } else if (ist->st->sample_aspect_ratio.num) {
    sar = ist->st->sample_aspect_ratio;
  } else {
    sar = ist->st->codecpar->sample_aspect_ratio;
  }
  // The same ratio is written to both the stream and its codec parameters.
  ost->st->sample_aspect_ratio = par_dst->sample_aspect_ratio = sar;
  ost->st->avg_frame_rate = ist->st->avg_frame_rate;
  ost->st->r_frame_rate = ist->st->r_frame_rate;
}

// The return value is a plain -1, not an AVERROR code.
int TCustomFFmpeg::InvalidCodecType() {
  FLastErrMsg = "invalid codec_type of output stream";
  FFLog(this, llError, FLastErrMsg);
  return -1;
}

// The graph must be configured before the parameters are read, because audio and video take their
// format from its buffersink. The video frame rate is chosen before the time base, which is
// derived from it.
int TCustomFFmpeg::InitEncodingParameters(TOutputStream* ost, TInputStream* ist, TOutputFile* of) {
  int ret = FindStreamEncoder(ost, ist);
  if (ret < 0) return ret;
  SetEncoderIdentification(ost, of);
  if (QsvTranscodeInit(ost)) RaiseFatal("Error initializing qsv transcode");
  ConfigureStreamFilterGraph(ost, ist);
  AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;

  AVCodecContext* enc_ctx = ost->enc_ctx;
  switch (enc_ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      return InitAudioEncodingParameters(ost, sink);
    case AVMEDIA_TYPE_VIDEO:
      ChooseVideoFrameRate(ost, ist, sink);
      return InitVideoEncodingParameters(ost, ist, of->ctx, sink);
    case AVMEDIA_TYPE_SUBTITLE:
      // Subtitle timestamps use a 1/1000 time base. The size is taken from the decoder only when
      // none was set.
      enc_ctx->time_base = AVRational{1, 1000};
      if (!enc_ctx->width && ist && ist->dec_ctx) {
        enc_ctx->width = ist->dec_ctx->width;
        enc_ctx->height = ist->dec_ctx->height;
      }
      return 0;
    case AVMEDIA_TYPE_DATA:
      return 0;
    default:
      return InvalidCodecType();
  }
}

// The encoder chosen by the codec id when no name was given; its source is then decoded for it.
int TCustomFFmpeg::FindStreamEncoder(TOutputStream* ost, TInputStream* ist) {
  AVCodecContext* enc_ctx = ost->enc_ctx;
  // The encoder is looked up by codec id only when no encoder was named.
  if (!ost->enc) ost->enc = avcodec_find_encoder(enc_ctx->codec_id);
  if (!ost->enc) {
    char buf[512];
    snprintf(buf, sizeof(buf), "Encoder (codec %s) not found for output stream #%d:%d",
             avcodec_get_name(enc_ctx->codec_id), ost->file_index, ost->index);
    FLastErrMsg = buf;
    FFLog(this, llError, buf);
    return AVERROR(EINVAL);
  }
  ost->encoding_needed = 1;
  // The flag is ORed in, so a decoder also needed for a filter keeps that role.
  if (ist && ist->st) ist->decoding_needed |= DECODING_FOR_OST;
  return 0;
}

// The stream's "encoder" tag names the library and the encoder, unless the user set one.
void TCustomFFmpeg::SetEncoderIdentification(TOutputStream* ost, TOutputFile* of) {
  // An existing "encoder" tag, whether set by the user or earlier, is left untouched.
  if (av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) return;
  bool bitexact = DictHasBitexact(of->opts, "fflags") ||
                  DictHasBitexact(ost->encoder_opts, "flags") ||
                  (ost->enc_ctx->flags & AV_CODEC_FLAG_BITEXACT);
  // The bitexact form omits LIBAVCODEC_IDENT, which carries the library version. This keeps
  // bitexact output the same across versions.
  std::string ident = bitexact ? std::string("Lavc ") : std::string(LIBAVCODEC_IDENT " ");
  ident += ost->enc->name;
  if (av_dict_set(&ost->st->metadata, "encoder", ident.c_str(), AV_DICT_DONT_OVERWRITE) < 0)
    RaiseFatal("av_mamocz() failed");
}

// A video or audio stream without a graph gets a simple one; a graph not configured yet is.
void TCustomFFmpeg::ConfigureStreamFilterGraph(TOutputStream* ost, TInputStream* ist) {
  // Other media types, and graphs whose graph pointer is already set, are left as they are.
  // Failures are fatal rather than returned.
  const AVMediaType type = ost->enc_ctx->codec_type;
  if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !ost->filter) {
    TFilterGraph* fg = NewSimpleFilterGraph(ist, ost);
    if (!fg || ConfigureFilterGraph(fg) < 0) RaiseFatal("Error opening filters!");
  } else if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && ost->filter &&
             ost->filter->graph && !ost->filter->graph->graph) {
    if (ConfigureFilterGraph(ost->filter->graph) < 0) RaiseFatal("Error opening filters!");
  }
}

// Without a forced rate: the graph's, the source's forced or real one, else 25; then the nearest
// the encoder supports.
void TCustomFFmpeg::ChooseVideoFrameRate(TOutputStream* ost, TInputStream* ist,
                                         AVFilterContext* sink) {
  // Sources are tried in order: the sink's rate, the source's forced rate, then its real rate. The
  // 25 fps fallback applies only when a source exists. Without one, the rate can stay 0 and
  // InitVideoEncodingParameters then uses the sink's time base.
  if (!ost->frame_rate.num && sink) ost->frame_rate = av_buffersink_get_frame_rate(sink);
  if (ist && !ost->frame_rate.num) ost->frame_rate = ist->framerate;
  if (ist && !ost->frame_rate.num) ost->frame_rate = ist->st->r_frame_rate;
  if (ist && !ost->frame_rate.num) {
    ost->frame_rate = AVRational{25, 1};
    FFLogFmt(this, llWarning,
             "No information about the input framerate is available. Falling back to a default "
             "value of 25fps for output stream #%d:%d. Use the -r option if you want a "
             "different framerate.",
             ost->file_index, ost->index);
  }
  const AVRational* rates = ost->enc->supported_framerates;
  // With a list of supported rates and no forced rate, the nearest entry replaces the rate.
  if (rates && !ost->force_fps) {
    int idx = av_find_nearest_q_idx(ost->frame_rate, rates);
    ost->frame_rate = rates[idx];
  }
  // MPEG-4 stores the rate in 16-bit fields, so it is approximated by the nearest fraction with
  // terms no larger than 65535.
  if (ost->enc_ctx->codec_id == AV_CODEC_ID_MPEG4)
    av_reduce(&ost->frame_rate.num, &ost->frame_rate.den, ost->frame_rate.num, ost->frame_rate.den,
              65535);
}

// Sample format, rate and layout from the graph's sink.
int TCustomFFmpeg::InitAudioEncodingParameters(TOutputStream* ost, AVFilterContext* sink) {
  AVCodecContext* enc_ctx = ost->enc_ctx;
  // The sink is never null here, because ConfigureStreamFilterGraph gives every audio stream a
  // graph or ends fatally.
  enc_ctx->sample_fmt = AVSampleFormat(av_buffersink_get_format(sink));
  enc_ctx->sample_rate = av_buffersink_get_sample_rate(sink);
  AVChannelLayout layout = {};
  // The layout is fetched first, so a failure leaves the encoder's existing layout intact. The old
  // one is freed only after a successful fetch, before the new one is moved in.
  int r = av_buffersink_get_ch_layout(sink, &layout);
  if (r < 0) return r;
  av_channel_layout_uninit(&enc_ctx->ch_layout);
  enc_ctx->ch_layout = layout;
  // One tick per sample. For example, 48000 Hz gives 1/48000.
  enc_ctx->time_base = AVRational{1, enc_ctx->sample_rate};
  return 0;
}

// Time base from the frame rate; size, aspect ratio and pixel format from the graph's sink.
int TCustomFFmpeg::InitVideoEncodingParameters(TOutputStream* ost, TInputStream* ist,
                                               AVFormatContext* oc, AVFilterContext* sink) {
  AVCodecContext* enc_ctx = ost->enc_ctx;
  // Example: 25/1 gives 1/25. A rate of 0/1 inverts to 1/0, which fails the test below and falls
  // back to the sink's time base.
  enc_ctx->time_base = av_inv_q(ost->frame_rate);
  if (!(enc_ctx->time_base.num && enc_ctx->time_base.den))
    enc_ctx->time_base = av_buffersink_get_time_base(sink);
  int vsync = Fvideo_sync_method;
  // A time base below 0.001 means a rate above 1000 fps. The warning is given only for
  // constant-rate sync, or for automatic sync with a fixed-rate muxer.
  if (av_q2d(enc_ctx->time_base) < 0.001 &&
      (vsync == VSYNC_CFR || vsync == VSYNC_VSCFR ||
       (vsync == VSYNC_AUTO && !(oc->oformat->flags & AVFMT_VARIABLE_FPS))))
    av_log(oc, AV_LOG_WARNING,
           "Frame rate very high for a muxer not efficiently supporting it.\nPlease consider "
           "specifying a lower framerate, a different muxer or -vsync 2\n");
  // Entries present at this point are taken as microseconds. For example, 2,000,000 µs at 1/25
  // becomes 50. ParseForcedKeyFrames later replaces the list with values already in the encoder
  // time base.
  for (int64_t& t : ost->forced_kf_pts) t = av_rescale_q(t, AV_TIME_BASE_Q, enc_ctx->time_base);

  enc_ctx->width = av_buffersink_get_w(sink);
  enc_ctx->height = av_buffersink_get_h(sink);
  // A forced display ratio is converted with the sink's size, exactly as in
  // CopyVideoAspectAndRates. The result goes to both the encoder and the stream.
  enc_ctx->sample_aspect_ratio = ost->st->sample_aspect_ratio =
      ost->frame_aspect_ratio.num
          ? av_mul_q(ost->frame_aspect_ratio, AVRational{enc_ctx->height, enc_ctx->width})
          : av_buffersink_get_sample_aspect_ratio(sink);
  int sink_fmt = av_buffersink_get_format(sink);
  // The warning fires only when no format was asked for and the sink does not deliver yuv420p. The
  // next assignment takes the sink's format either way.
  if (ost->enc && enc_ctx->pix_fmt == AV_PIX_FMT_NONE && sink_fmt != AV_PIX_FMT_YUV420P) {
    if (strcmp(ost->enc->name, "libx264") == 0)
      FFLogFmt(this, llWarning,
               "No pixel format specified, %s for H.264 encoding chosen.\r\nUse -pix_fmt "
               "yuv420p for compatibility with outdated media players.",
               av_get_pix_fmt_name(AVPixelFormat(sink_fmt)));
    else if (strcmp(ost->enc->name, "mpeg2video") == 0)
      FFLogFmt(this, llWarning,
               "No pixel format specified, %s for MPEG-2 encoding chosen.\r\nUse -pix_fmt "
               "yuv420p for compatibility with outdated media players.",
               av_get_pix_fmt_name(AVPixelFormat(sink_fmt)));
  }
  enc_ctx->pix_fmt = AVPixelFormat(sink_fmt);
  enc_ctx->framerate = ost->frame_rate;
  ost->st->avg_frame_rate = ost->frame_rate;
  // When the size or format changed, the inherited bits-per-raw-sample value no longer describes
  // the frames. It is replaced by the configured value.
  if (ist && ist->dec_ctx &&
      (enc_ctx->width != ist->dec_ctx->width || enc_ctx->height != ist->dec_ctx->height ||
       enc_ctx->pix_fmt != ist->dec_ctx->pix_fmt))
    enc_ctx->bits_per_raw_sample = Fframe_bits_per_raw_sample;
  return InitForcedKeyFrames(ost);
}

// -force_key_frames: an expression ("expr:"), the source's key frames ("source", applied while
// encoding) or a list of times.
int TCustomFFmpeg::InitForcedKeyFrames(TOutputStream* ost) {
  if (ost->forced_keyframes.empty()) return 0;
  // The expression skips its 5-byte "expr:" prefix. Its counters start at 0 and the
  // previous-forced values at NaN, meaning no key frame has been forced yet.
  if (ost->forced_keyframes.compare(0, 5, "expr:") == 0) {
    int r =
        av_expr_parse(&ost->forced_keyframes_pexpr, ost->forced_keyframes.c_str() + 5,
                      kForcedKeyframesConstNames, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    if (r < 0) {
      FFLogFmt(this, llError, "Invalid force_key_frames expression \"%s\"",
               ost->forced_keyframes.c_str() + 5);
      FLastErrMsg = ErrorText("Invalid force_key_frames expression", r);
      return r;
    }
    ost->forced_keyframes_expr_const_values[FKF_N] = 0;
    ost->forced_keyframes_expr_const_values[FKF_N_FORCED] = 0;
    ost->forced_keyframes_expr_const_values[FKF_PREV_FORCED_N] = NAN;
    ost->forced_keyframes_expr_const_values[FKF_PREV_FORCED_T] = NAN;
  } else if (ost->forced_keyframes.compare(0, 6, "source") != 0) {
    int r = ParseForcedKeyFrames(ost, ost->enc_ctx);
    if (r < 0) return r;
  }
  return 0;
}

// Trace for "chapters-0.1,5" at 1/25: the offset -0.1 s is -100000 µs, so each chapter start is
// moved 2.5 ticks earlier, truncated by the rescale. The item "5" is 5,000,000 µs, which becomes
// 125. Empty items are skipped and invalid times are fatal. The list is sorted and consumption
// restarts at index 0.
int TCustomFFmpeg::ParseForcedKeyFrames(TOutputStream* ost, AVCodecContext* avctx) {
  // Comma-separated times, or "chapters" with an optional offset.
  std::vector<int64_t> pts;
  const std::string& kf = ost->forced_keyframes;
  size_t pos = 0;
  while (pos <= kf.size()) {
    size_t comma = kf.find(',', pos);
    std::string item = kf.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.compare(0, 8, "chapters") == 0) {
      // Chapters come from the output file this stream belongs to.
      AVFormatContext* oc = OutputFile(ost->file_index)->ctx;
      int64_t offset = 0;
      if (item.size() > 8 && av_parse_time(&offset, item.c_str() + 8, 1) < 0)
        RaiseFatalFmt("Invalid duration specification for force_key_frames: %s", item.c_str() + 8);
      for (unsigned j = 0; j < oc->nb_chapters; j++) {
        AVChapter* c = oc->chapters[j];
        pts.push_back(av_rescale_q(c->start, c->time_base, avctx->time_base) +
                      av_rescale_q(offset, AV_TIME_BASE_Q, avctx->time_base));
      }
    } else if (!item.empty()) {
      int64_t t = 0;
      if (av_parse_time(&t, item.c_str(), 1) < 0)
        RaiseFatalFmt("Invalid duration specification for force_key_frames: %s", item.c_str());
      pts.push_back(av_rescale_q(t, AV_TIME_BASE_Q, avctx->time_base));
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (!pts.empty()) qsort(pts.data(), pts.size(), sizeof(int64_t), CompareInt64);
  ost->forced_kf_pts = std::move(pts);
  ost->forced_kf_index = 0;
  return 0;
}

// The filters form a chain: each takes the previous filter's output parameters and time base. The
// last output becomes the stream's. A failure stops the chain and leaves the stream unchanged.
int TCustomFFmpeg::InitOutputBitstreamFilters(TOutputStream* ost) {
  if (ost->bitstream_filters.empty()) return 0;
  const AVCodecParameters* par = ost->st->codecpar;
  AVRational tb = ost->st->time_base;
  for (AVBSFContext* bsf : ost->bitstream_filters) {
    int ret = avcodec_parameters_copy(bsf->par_in, par);
    if (ret < 0) return ret;
    bsf->time_base_in = tb;
    ret = av_bsf_init(bsf);
    if (ret < 0) {
      FLastErrMsg =
          ErrorText(std::string("Error initializing bitstream filter: ") + bsf->filter->name, ret);
      FFLog(this, llError, FLastErrMsg);
      return ret;
    }
    par = bsf->par_out;
    tb = bsf->time_base_out;
  }
  int ret = avcodec_parameters_copy(ost->st->codecpar, par);
  if (ret < 0) return ret;
  ost->st->time_base = tb;
  return 0;
}

// Copied streams, but not attachments, only get their bitstream filters. Streams that need no
// encoding return at once.
int TCustomFFmpeg::InitOutputStream(TOutputStream* ost, std::string& AError) {
  int ret;
  if (ost->stream_copy || !ost->encoding_needed) {
    if (ost->stream_copy && !ost->attachment_filename.size())
      return InitOutputBitstreamFilters(ost);
    return 0;
  }
  AVCodecContext* enc_ctx = ost->enc_ctx;
  const AVCodec* codec = ost->enc;
  TInputStream* ist = ost->source_index >= 0 ? InputStream(ost->source_index) : nullptr;

  // A text subtitle decoder makes its header (the styles the encoder needs) when it opens, and the
  // decoders open after the encoders: this stream's decoder opens first.
  if (codec->type == AVMEDIA_TYPE_SUBTITLE && ist && ist->dec_ctx && ist->decoding_needed &&
      !avcodec_is_open(ist->dec_ctx)) {
    ret = InitInputStream(ost->source_index, AError);
    if (ret < 0) return ret;
  }
  if (ist && ist->dec_ctx && ist->dec_ctx->subtitle_header) {
    // One extra zeroed byte ends the copied header with a NUL, so the header can be read as text.
    enc_ctx->subtitle_header =
        static_cast<uint8_t*>(av_mallocz(ist->dec_ctx->subtitle_header_size + 1));
    if (!enc_ctx->subtitle_header) {
      AError = "av_mallocz() failed";
      return AVERROR(ENOMEM);
    }
    memcpy(enc_ctx->subtitle_header, ist->dec_ctx->subtitle_header,
           ist->dec_ctx->subtitle_header_size);
    enc_ctx->subtitle_header_size = ist->dec_ctx->subtitle_header_size;
  }
  if (FJoinMode) {
    // What the next group's reopening starts from.
    ost->codec_id_bak = enc_ctx->codec_id;
    ost->max_b_frames = enc_ctx->max_b_frames;
  }
  ret = OpenEncoder(ost, true);
  if (ret < 0) {
    // An encoder that refuses to open without the experimental flag stops the run.
    if (ret == AVERROR_EXPERIMENTAL) RaiseFatal("abort codec experimental");
    AError = EncoderOpenErrorText(ost);
    return ret;
  }
  ost->is_avcodec_opened = 1;
  // Encoders without variable frame sizes need exactly frame_size samples per frame, for example
  // 1024. The buffersink is told to deliver frames of that size.
  if (ost->filter && ost->filter->filter && codec->type == AVMEDIA_TYPE_AUDIO &&
      !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    av_buffersink_set_frame_size(ost->filter->filter, enc_ctx->frame_size);
  // A value such as 128 meant as kbit/s falls below 1000 and triggers this warning.
  if (enc_ctx->bit_rate && enc_ctx->bit_rate < 1000)
    FFLog(this, llWarning,
          "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");

  // Filled only after opening, because the open sets values such as extradata and frame size.
  ret = avcodec_parameters_from_context(ost->st->codecpar, enc_ctx);
  if (ret < 0) RaiseFatal("Error initializing the output stream codec context.");
  for (int i = 0; i < enc_ctx->nb_coded_side_data; i++) {
    const AVPacketSideData* sd = &enc_ctx->coded_side_data[i];
    uint8_t* dst = av_stream_new_side_data(ost->st, sd->type, sd->size);
    if (!dst) return AVERROR(ENOMEM);
    memcpy(dst, sd->data, sd->size);
  }
  // The encoder's time base, reduced, becomes the stream's starting time base. The bitstream
  // filters come last because they read the final parameters.
  ost->st->time_base = av_add_q(enc_ctx->time_base, AVRational{0, 1});
  return InitOutputBitstreamFilters(ost);
}

namespace {

// The codecs' default tables are private to the library, but a context allocated for the codec
// starts from them: a bit rate other than that of a context for no codec is the codec's own.
bool HasOwnDefaultBitRate(const AVCodec* ACodec) {
  // If either allocation fails, the result is false. The caller then sets 128000 as the bit rate.
  const av::TCodecContextPtr own = av::MakeCodecContext(ACodec);
  const av::TCodecContextPtr generic = av::MakeCodecContext(nullptr);
  return own && generic && own->bit_rate != generic->bit_rate;
}

}  // namespace

// The backup is made before threads and a default bit rate are added. These are added again on
// each open, because SetEncoderThreads and the bit rate check run every time.
int TCustomFFmpeg::OpenEncoder(TOutputStream* ost, bool AFirstOpen) {
  const AVCodec* codec = ost->enc;
  // Opening takes out the options it uses; a joined output reopens with all of them.
  if (FJoinMode) {
    av_dict_free(&ost->opts_bak);
    av_dict_copy(&ost->opts_bak, ost->encoder_opts, 0);
  }
  SetEncoderThreads(&ost->encoder_opts, codec);
  // Audio gets 128000 only when neither "b" nor "ab" was given and the codec has no default of its
  // own.
  if (codec->type == AVMEDIA_TYPE_AUDIO && !av_dict_get(ost->encoder_opts, "b", nullptr, 0) &&
      !av_dict_get(ost->encoder_opts, "ab", nullptr, 0) && !HasOwnDefaultBitRate(codec))
    av_dict_set(&ost->encoder_opts, "b", "128000", 0);
  // Some encoders raise floating-point exceptions while they initialise.
  fenv_t env;
  // feholdexcept saves the environment, clears the flags and switches to non-stop mode. fesetenv
  // then restores the saved state and drops flags raised during the open.
  feholdexcept(&env);
  const int ret = avcodec_open2(ost->enc_ctx, codec, &ost->encoder_opts);
  fesetenv(&env);
  if (ret < 0) return ret;
  // A stream joins the encoder list only after a successful open.
  AddToEncoderList(ost);
  // Only the first open rejects unused options. Reopens in join mode pass the full restored set,
  // much of which was consumed before.
  if (AFirstOpen) RejectLeftoverOptions(ost->encoder_opts);
  if (FJoinMode) {
    av_dict_free(&ost->encoder_opts);
    ost->encoder_opts = ost->opts_bak;
    ost->opts_bak = nullptr;
  }
  return 0;
}

// Only the stream's numbers and media type vary. The rest of the text is fixed.
std::string TCustomFFmpeg::EncoderOpenErrorText(const TOutputStream* ost) {
  return StrFormat(
      "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters "
      "such as bit_rate, rate, width or height. %s",
      ost->file_index, ost->index, MediaTypeName(ost->enc->type), kCheckErrorLog);
}

// A decoder that is not needed still gets both next timestamps reset to AV_NOPTS_VALUE, just as an
// opened one does.
int TCustomFFmpeg::InitInputStream(int AIstIndex, std::string& AError) {
  TInputStream* ist = InputStream(AIstIndex);
  // Opened early for a subtitle encoder (InitOutputStream).
  if (ist->dec_ctx && avcodec_is_open(ist->dec_ctx)) return 0;
  if (!ist->decoding_needed) {
    ist->next_pts = AV_NOPTS_VALUE;
    ist->next_dts = AV_NOPTS_VALUE;
    return 0;
  }
  char buf[512];
  const AVCodec* codec = ist->avdec;
  if (!codec) {
    snprintf(buf, sizeof(buf), "Decoder (codec %s) not found for input stream #%d:%d",
             avcodec_get_name(ist->st->codecpar->codec_id), ist->file_index, ist->st->index);
    AError = buf;
    return AVERROR(EINVAL);
  }
  // GetBuffer reads the stream back from opaque, so it must be set before the open.
  ist->dec_ctx->opaque = ist;
  ist->dec_ctx->get_format = GetFormat;
  ist->dec_ctx->get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // GetBuffer is thread-safe; without this mark the library turns frame threading off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ist->dec_ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  ist->dec_ctx->pkt_timebase = ist->st->time_base;

  if (ist->dec_ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE &&
      (ist->decoding_needed & DECODING_FOR_OST)) {
    // AV_DICT_DONT_OVERWRITE keeps a compute_edt value the user gave.
    av_dict_set(&ist->decoder_opts, "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
    if (ist->decoding_needed & DECODING_FOR_FILTER)
      FFLog(this, llWarning,
            "Warning using DVB subtitles for filtering and output at the same time is not fully "
            "supported, also see -compute_edt [0|1]");
  }
  if (!av_dict_get(ist->decoder_opts, "threads", nullptr, 0))
    av_dict_set(&ist->decoder_opts, "threads", "auto", 0);
  // avcodec_open2 removes the options it used, so RejectLeftoverOptions sees only unused ones.
  int ret = avcodec_open2(ist->dec_ctx, codec, &ist->decoder_opts);
  if (ret < 0) {
    if (ret == AVERROR_EXPERIMENTAL) RaiseFatal("abort codec experimental");
    snprintf(buf, sizeof(buf), "Error while opening decoder for input stream #%d:%d ",
             ist->file_index, ist->st->index);
    AError = ErrorText(buf, ret);
    return ret;
  }
  AddToDecoderList(ist);
  RejectLeftoverOptions(ist->decoder_opts);
  ist->next_pts = AV_NOPTS_VALUE;
  ist->next_dts = AV_NOPTS_VALUE;
  return 0;
}

// The first format without the HWACCEL flag is returned. If every offered format has that flag,
// the loop stops at the terminator and AV_PIX_FMT_NONE is returned.
AVPixelFormat TCustomFFmpeg::GetFormat(AVCodecContext*, const AVPixelFormat* pix_fmts) {
  // The one hardware path (Quick Sync) needs the dispatcher library, which this platform never
  // loads: the first software format is taken.
  const AVPixelFormat* p;
  for (p = pix_fmts; *p != AV_PIX_FMT_NONE; p++) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
    if (!(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) break;
  }
  return *p;
}

// The hardware allocator is used only when the stream has one and the frame has its pixel format.
// Every other frame goes to the default allocator.
int TCustomFFmpeg::GetBuffer(AVCodecContext* s, AVFrame* frame, int flags) {
  auto* ist = static_cast<TInputStream*>(s->opaque);
  if (ist && ist->hwaccel_get_buffer && frame->format == ist->hwaccel_pix_fmt)
    return ist->hwaccel_get_buffer(s, frame, flags);
  return avcodec_default_get_buffer2(s, frame, flags);
}

// Logs a warning on each call and always returns 0, so the fatal check in InitEncodingParameters
// never fires.
int TCustomFFmpeg::QsvTranscodeInit(TOutputStream* ost) {
  (void)ost;
  // libmfx is never loaded on this platform.
  av_log(nullptr, AV_LOG_WARNING,
         "Intel QSV transcoding is not avaiable because libmfx is not loaded.\n");
  return 0;
}

// In join mode only the first output file is dumped, matching the single header written. Complex
// graphs are listed by their input and output pad names, adding the graph index when there is more
// than one graph.
void TCustomFFmpeg::DumpStreamMapping() {
  for (int i = 0; i < NbOutputFiles(); i++) {
    if (FJoinMode && i > 0) break;
    AVFormatContext* oc = OutputFile(i)->ctx;
    if (oc) av_dump_format(oc, i, OutputFileName(OutputFile(i)), 1);
  }
  FFLog(this, llInfo, "Stream mapping:");
  char buf[1024];
  for (int i = 0; i < NbInputStreams(); i++) {
    TInputStream* ist = InputStream(i);
    for (TInputFilter* ifilter : ist->filters) {
      if (!ifilter->graph || ifilter->graph->is_simple()) continue;
      int n = snprintf(buf, sizeof(buf), "  Stream #%d:%d (%s) -> %s", ist->file_index,
                       ist->st->index, ist->avdec ? ist->avdec->name : "?", ifilter->name.c_str());
      if (NbFilterGraphs() > 1)
        snprintf(buf + n, sizeof(buf) - n, " (graph %d)", ifilter->graph->index);
      FFLog(this, llInfo, buf);
    }
  }
  for (int i = 0; i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    std::string line;
    if (!ost->attachment_filename.empty()) {
      snprintf(buf, sizeof(buf), "  File %s -> Stream #%d:%d", ost->attachment_filename.c_str(),
               ost->file_index, ost->index);
      FFLog(this, llInfo, buf);
      continue;
    }
    const char* type = MediaTypeName(ost->st->codecpar->codec_type);
    if (ost->filter && ost->filter->graph && !ost->filter->graph->is_simple()) {
      line = "  " + ost->filter->name;
      if (NbFilterGraphs() > 1)
        line += " (graph " + std::to_string(ost->filter->graph->index) + ")";
      snprintf(buf, sizeof(buf), " -> Stream #%d:%d (%s)", ost->file_index, ost->index,
               ost->enc ? ost->enc->name : "?");
      line += buf;
      line += std::string(" (") + type + ")";
      FFLog(this, llInfo, line);
      continue;
    }
    // Outputs with no source and no complex graph get no mapping line.
    if (ost->source_index < 0) continue;
    TInputStream* ist = InputStream(ost->source_index);
    snprintf(buf, sizeof(buf), "  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index,
             ost->file_index, ost->index);
    line = buf;
    if (ost->sync_ist && ost->sync_ist != ist) {
      snprintf(buf, sizeof(buf), " [sync #%d:%d]", ost->sync_ist->file_index,
               ost->sync_ist->st->index);
      line += buf;
    }
    if (ost->stream_copy) {
      line += " (copy)";
    } else {
      const AVCodec* in_codec = ist->avdec;
      const AVCodec* out_codec = ost->enc;
      const char* decoder_name = "?";
      const char* in_codec_name = "?";
      const char* encoder_name = "?";
      const char* out_codec_name = "?";
      if (in_codec) {
        decoder_name = in_codec->name;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(in_codec->id);
        in_codec_name = desc ? desc->name : "?";
        // A decoder whose name equals the codec's descriptor name shows as "native". For example,
        // the h264 decoder gives "h264 (native)".
        if (!strcmp(decoder_name, in_codec_name)) decoder_name = "native";
      }
      if (out_codec) {
        encoder_name = out_codec->name;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(out_codec->id);
        out_codec_name = desc ? desc->name : "?";
        if (!strcmp(encoder_name, out_codec_name)) encoder_name = "native";
      }
      snprintf(buf, sizeof(buf), " (%s (%s) -> %s (%s))", in_codec_name, decoder_name,
               out_codec_name, encoder_name);
      line += buf;
    }
    line += std::string(" (") + type + ")";
    FFLog(this, llInfo, line);
  }
}

// All RTP outputs share one description, written into a zero-filled 16384-byte buffer.
void TCustomFFmpeg::PrintSdp() {
  std::vector<AVFormatContext*> avc;
  for (int i = 0; i < NbOutputFiles(); i++) {
    AVFormatContext* oc = OutputFile(i)->ctx;
    if (oc && strcmp(oc->oformat->name, "rtp") == 0) avc.push_back(oc);
  }
  if (avc.empty()) return;
  std::vector<char> sdp(16384, 0);
  av_sdp_create(avc.data(), int(avc.size()), sdp.data(), int(sdp.size()));
  if (!Fsdp_filename.empty()) {
    AVIOContext* sdp_pb = nullptr;
    AVIOInterruptCB cb = {TCustomFFmpegOpt::write_interrupt_callback,
                          static_cast<TCustomFFmpegOpt*>(this)};
    FLastWrite = av_gettime_relative();
    if (avio_open2(&sdp_pb, Fsdp_filename.c_str(), AVIO_FLAG_WRITE, &cb, nullptr) < 0) {
      FFLogFmt(this, llError, "Failed to open sdp file \"%s\"", Fsdp_filename.c_str());
      return;
    }
    avio_printf(sdp_pb, "SDP:\n%s", sdp.data());
    avio_closep(&sdp_pb);
    // After a successful write the file name is cleared, so any later call logs the description
    // instead.
    Fsdp_filename.clear();
  } else {
    std::string text = sdp.data();
    // Trailing newlines, carriage returns and spaces are trimmed, so the log line does not end in
    // blank lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    FFLog(this, llInfo, "SDP:\r\n" + text);
  }
}
