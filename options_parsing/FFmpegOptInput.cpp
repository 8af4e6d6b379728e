// Opening one input file of a task: demuxer, probing, start position, input-stream records.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "options_parsing/CodecTag.h"
#include "options_parsing/FFUtils.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/AVPtr.h"
#include "runtime/ChannelLayout.h"
#include "runtime/FFLog.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Decodes from the demuxer's current place to the first picture of stream AStream: 1 when it is a
// key frame at or before ALimit (AV_TIME_BASE, the container's time line), 0 when it is later or
// no key frame, -1 when nothing can be judged (no decoder, no picture, no time).
int FirstPictureAtOrBefore(AVFormatContext* ic, int AStream, int64_t ALimit) {
  // Works on the demuxer as it stands after a seek, so every packet read here is consumed;
  // SeekToStart seeks again afterwards for that reason. A stream without a decoder returns -1
  // before any packet is read.
  const AVStream* St = ic->streams[AStream];
  const AVCodec* Codec = avcodec_find_decoder(St->codecpar->codec_id);
  if (!Codec) return -1;
  av::TCodecContextPtr Ctx = av::MakeCodecContext(Codec);
  av::TFramePtr Frame = av::MakeFrame();
  av::TPacketPtr Packet = av::MakePacket();
  if (!Ctx || !Frame || !Packet || avcodec_parameters_to_context(Ctx.get(), St->codecpar) < 0)
    return -1;
  // The decoder needs the stream's time base to fill best_effort_timestamp in that unit, which the
  // check below rescales to AV_TIME_BASE.
  Ctx->pkt_timebase = St->time_base;
  // One thread is enough for a probe that only decodes until a single picture comes out.
  Ctx->thread_count = 1;
  if (avcodec_open2(Ctx.get(), Codec, nullptr) < 0) return -1;
  // Set once the demuxer has no packets left; the decoder is then flushed with an empty packet,
  // and its next EAGAIN or end-of-stream answer ends the probe with -1.
  bool Ended = false;
  for (;;) {
    // The loop asks for a picture before feeding more packets, so the first frame the decoder
    // gives out is the one judged; later frames are never looked at.
    const int R = avcodec_receive_frame(Ctx.get(), Frame.get());
    if (R >= 0) {
      const int64_t T = Frame->best_effort_timestamp;
      if (T == AV_NOPTS_VALUE) return -1;
      // Worked case: with a stream time base of 1/90000, T = 900000 is 10 s, which rescales to
      // 10000000 in AV_TIME_BASE. With ALimit 10000000, a key frame gives 1. A non-key frame, or a
      // key frame at 10.5 s, gives 0.
      return Frame->key_frame && av_rescale_q(T, St->time_base, AV_TIME_BASE_Q) <= ALimit ? 1 : 0;
    }
    // Any error other than EAGAIN, or EAGAIN after the flush, means no picture will come.
    if (R != AVERROR(EAGAIN) || Ended) return -1;
    if (av_read_frame(ic, Packet.get()) < 0) {
      Ended = true;
      avcodec_send_packet(Ctx.get(), nullptr);
      continue;
    }
    // Packets of other streams are not fed to the decoder. Every packet is unreferenced whatever
    // its stream, so the one packet object can be reused for the next read.
    if (Packet->stream_index == AStream) avcodec_send_packet(Ctx.get(), Packet.get());
    av_packet_unref(Packet.get());
  }
}

const char* MediaWord(bool AEncoder) {
  return AEncoder ? "encoder" : "decoder";
}

// Last entry of a stream-specific list, whatever its specifier.
const TSpecifiedValue* LastValue(const TSpecifiedValue* values, int count) {
  // Only the last entry counts: with entries 44100 then 48000, 48000 is returned whatever stream
  // each names. An empty list gives nullptr and the caller sets nothing.
  return count > 0 ? &values[count - 1] : nullptr;
}

// Whether a demuxer's private options include AName.
bool DemuxerHasOption(const AVInputFormat* AFormat, const char* AName) {
  // A null format (no forced format) or one without a private class has no such option, so the
  // callers leave the option out.
  if (!AFormat || !AFormat->priv_class) return false;
  const AVClass* pc = AFormat->priv_class;
  // The fake-object search reads the class's option table without needing an instance of the
  // demuxer.
  return av_opt_find(&pc, AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

const AVCodec* TCustomFFmpegOpt::FindCodecByName(const char* AName, AVMediaType AType,
                                                 bool AEncoder) {
  const char* word = MediaWord(AEncoder);
  // Exact encoder or decoder names are tried first. A codec descriptor name is the fallback and
  // picks the library's registered encoder or decoder for that codec id.
  const AVCodec* codec =
      AEncoder ? avcodec_find_encoder_by_name(AName) : avcodec_find_decoder_by_name(AName);
  if (!codec) {
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(AName)) {
      codec = AEncoder ? avcodec_find_encoder(desc->id) : avcodec_find_decoder(desc->id);
      if (codec)
        FFLogFmt(this, llVerbose, "Matched %s \"%s\" for codec \"%s\".", word, codec->name,
                 desc->name);
    }
  }
  // Both checks end the run, so callers only ever receive a codec of the requested media type; for
  // example, a video decoder named for an audio stream is rejected here.
  if (!codec) RaiseFatalFmt("Unknown %s \"%s\"", word, AName);
  if (codec->type != AType) RaiseFatalFmt("Invalid %s type \"%s\"", word, AName);
  return codec;
}

const AVCodec* TCustomFFmpegOpt::choose_decoder(TFileOptionsContext* o, AVFormatContext* s,
                                                AVStream* st) {
  const char* codec_name = nullptr;
  // codec_name stays null when no entry's specifier matches this stream, which keeps the demuxer's
  // own codec choice.
  MatchPerStream(s, st, o->codec_names, o->nb_codec_names, codec_name);
  if (codec_name) {
    const AVCodec* codec = FindCodecByName(codec_name, st->codecpar->codec_type, false);
    // The forced decoder's id overwrites the stream's codec id, so probing and later lookups
    // follow the user's choice.
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  // Without a forced name, this returns nullptr for a codec the library cannot decode; callers
  // keep that null.
  return avcodec_find_decoder(st->codecpar->codec_id);
}

void TCustomFFmpegOpt::add_input_streams(TFileOptionsContext* o, AVFormatContext* ic) {
  // One record per demuxer stream, in stream order, so stream i of this file is record
  // first_stream + i. That first index is what AppendInputFile stores as ist_index.
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;

    TInputStream* ist = AppendRecord(Finput_streams, Fnb_input_streams);

    ist->st = st;
    // Fnb_input_files is not increased yet; AppendInputFile adds the file record after this loop,
    // and it gets exactly this index.
    ist->file_index = Fnb_input_files;
    // Every stream starts fully discarded so the demuxer drops its packets. It is switched on only
    // when an output uses it, as GiveJoinSource does through UseInputStream.
    ist->discard = 1;
    st->discard = AVDISCARD_ALL;
    ist->nb_samples = 0;
    // The extremes start reversed, so the first timestamp compared against them becomes both the
    // minimum and the maximum.
    ist->min_pts = INT64_MAX;
    ist->max_pts = INT64_MIN;

    // A default set before MatchPerStream is kept when no specifier matches this stream; the same
    // pattern holds for every per-stream option below.
    ist->ts_scale = 1.0;
    MatchPerStream(ic, st, o->ts_scale, o->nb_ts_scale, ist->ts_scale);
    ist->autorotate = 1;
    MatchPerStream(ic, st, o->autorotate, o->nb_autorotate, ist->autorotate);

    const char* codec_tag = nullptr;
    MatchPerStream(ic, st, o->codec_tags, o->nb_codec_tags, codec_tag);
    // ParseCodecTag turns the option text into the numeric tag that replaces the probed one,
    // before the decoder is chosen.
    if (codec_tag) par->codec_tag = ParseCodecTag(codec_tag);

    ist->avdec = choose_decoder(o, ic, st);
    // Keeps only the codec options meant for this stream and decoder. CheckInputCodecOptions later
    // compares these dictionaries with the user's full list.
    ist->decoder_opts = FilterCodecOptions(o->group->codec_opts, par->codec_id, ic, st, ist->avdec);

    // -1 leaves the choice open, neither on nor off, unless an option sets it.
    ist->reinit_filters = -1;
    MatchPerStream(ic, st, o->reinit_filters, o->nb_reinit_filters, ist->reinit_filters);

    ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;

    // Allocated with the chosen decoder, which may be nullptr; in that case the context has only
    // generic defaults.
    ist->dec_ctx = avcodec_alloc_context3(ist->avdec);
    if (!ist->dec_ctx) RaiseFatal("Error allocating the decoder context.");

    // The discard level is read with the decoder context's "skip_frame" option.
    const char* discard_str = nullptr;
    MatchPerStream(ic, st, o->discard, o->nb_discard, discard_str);
    // AVDISCARD_NONE unless a discard option matches this stream.
    ist->user_set_discard = AVDISCARD_NONE;
    if (discard_str) {
      // The option is looked up on a real context so its named constants can be used. The user's
      // text resolves to the same values the skip_frame option accepts, and text matching no
      // constant or number ends the run.
      const AVOption* discard_opt = av_opt_find(ist->dec_ctx, "skip_frame", nullptr, 0, 0);
      if (!discard_opt ||
          av_opt_eval_int(ist->dec_ctx, discard_opt, discard_str, &ist->user_set_discard) < 0)
        RaiseFatalFmt("Error parsing discard %s.", discard_str);
    }
    // Copies the probed parameters into the context after the discard lookup; a failure ends the
    // run.
    if (avcodec_parameters_to_context(ist->dec_ctx, par) < 0)
      RaiseFatal("Error initializing the decoder context.");
    // The codec context no longer learns these from probing; the decoder and the norm guess of
    // -target read them from here.
    ist->dec_ctx->pkt_timebase = st->time_base;

    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        if (!ist->avdec) ist->avdec = avcodec_find_decoder(par->codec_id);
        // The frame rate and time base come from the average rate, or else the real base rate; an
        // average of 30000/1001 gives a time base of 1001/30000. When neither is known, the time
        // base stays as allocated.
        ist->dec_ctx->framerate = st->avg_frame_rate;
        if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
          ist->dec_ctx->time_base = av_inv_q(st->avg_frame_rate);
        else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
          ist->dec_ctx->time_base = av_inv_q(st->r_frame_rate);

        const char* framerate = nullptr;
        MatchPerStream(ic, st, o->frame_rates, o->nb_frame_rates, framerate);
        // av_parse_video_rate accepts a number, a fraction or a named rate. The result goes to
        // ist->framerate, not to the decoder context.
        if (framerate && av_parse_video_rate(&ist->framerate, framerate) < 0)
          RaiseFatalFmt("Error parsing framerate %s.", framerate);

        // -1 means no forced field order.
        ist->top_field_first = -1;
        MatchPerStream(ic, st, o->top_field_first, o->nb_top_field_first, ist->top_field_first);

        const char* hwaccel = nullptr;
        MatchPerStream(ic, st, o->hwaccels, o->nb_hwaccels, hwaccel);
        ist->hwaccel_id = HWACCEL_NONE;
        // Only three names are accepted. With no option the value stays HWACCEL_NONE, and any
        // other name ends the run.
        if (hwaccel) {
          if (!strcmp(hwaccel, "none"))
            ist->hwaccel_id = HWACCEL_NONE;
          else if (!strcmp(hwaccel, "auto"))
            ist->hwaccel_id = HWACCEL_AUTO;
          else if (!strcmp(hwaccel, "qsv"))
            ist->hwaccel_id = HWACCEL_QSV;
          else
            RaiseFatalFmt("Unrecognized hwaccel: %s.\r\nSupported hwaccels: qsv", hwaccel);
        }
        const char* hwaccel_device = nullptr;
        MatchPerStream(ic, st, o->hwaccel_devices, o->nb_hwaccel_devices, hwaccel_device);
        if (hwaccel_device) ist->hwaccel_device = hwaccel_device;
        ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;

        // Recorded from the parameters copied above, before any frame is decoded.
        ist->resample_width = ist->dec_ctx->width;
        ist->resample_height = ist->dec_ctx->height;
        ist->resample_pix_fmt = ist->dec_ctx->pix_fmt;
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        // INT32_MAX unless a matching option lowers it. The guess runs before the values below are
        // recorded, so they take whatever layout it leaves in the context.
        ist->guess_layout_max = INT32_MAX;
        MatchPerStream(ic, st, o->guess_layout_max, o->nb_guess_layout_max, ist->guess_layout_max);
        GuessInputChannelLayout(ist->dec_ctx, ist->guess_layout_max, ist->file_index, st->index);
        ist->resample_sample_fmt = ist->dec_ctx->sample_fmt;
        ist->resample_sample_rate = ist->dec_ctx->sample_rate;
        ist->resample_channels = ist->dec_ctx->ch_layout.nb_channels;
        // A full copy of the layout, so the record holds its own channel layout rather than
        // pointing into the context.
        av_channel_layout_copy(&ist->resample_channel_layout, &ist->dec_ctx->ch_layout);
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_SUBTITLE: {
        if (!ist->avdec) ist->avdec = avcodec_find_decoder(par->codec_id);
        // Data streams go through the same subtitle options. fix_sub_duration keeps the record's
        // value when no specifier matches.
        MatchPerStream(ic, st, o->fix_sub_duration, o->nb_fix_sub_duration, ist->fix_sub_duration);
        const char* canvas_size = nullptr;
        MatchPerStream(ic, st, o->canvas_sizes, o->nb_canvas_sizes, canvas_size);
        // For example, "1280x720" sets the context's width to 1280 and height to 720; text that
        // cannot be parsed ends the run.
        if (canvas_size &&
            av_parse_video_size(&ist->dec_ctx->width, &ist->dec_ctx->height, canvas_size) < 0)
          RaiseFatalFmt("Invalid canvas size: %s.", canvas_size);
        break;
      }
      // These types need no decoder setup; the record stays discarded like every other stream.
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      default:
        throw FFmpegException("Never occur");
    }
  }
}

bool TCustomFFmpegOpt::CheckOverwrite(const char* filename) {
  // -y and -n together are refused before anything else is checked.
  if (Ffile_overwrite && Fno_file_overwrite) RaiseFatal("Error, both -y and -n supplied.");
  if (Ffile_overwrite) return true;
  const char* proto_name = avio_find_protocol_name(filename);
  // Only local files are checked; another protocol name, or none, passes. A result of 0 from
  // avio_check with no access flags requested means the file was found.
  if (proto_name && !strcmp(proto_name, "file") && avio_check(filename, 0) == 0) {
    char buf[1024];
    snprintf(buf, sizeof(buf), "File \"%s\" already exists. Ignore.", filename);
    // The message stays in FLastErrMsg after the warning, so the caller can report why nothing was
    // written. snprintf cuts a longer text at 1023 characters.
    FLastErrMsg = buf;
    FFLog(this, llWarning, FLastErrMsg);
    return false;
  }
  return true;
}

void TCustomFFmpegOpt::dump_attachment(AVStream* st, const char* filename) {
  // The last input record whose stream is st supplies the file number used in messages; it is 0
  // when none matches.
  int file_index = 0;
  for (int i = 0; i < Fnb_input_streams; i++)
    if (Finput_streams[i]->st == st) file_index = Finput_streams[i]->file_index;
  if (!st->codecpar->extradata_size) {
    FFLogFmt(this, llWarning, "No extradata to dump in stream #%d:%d.", file_index, st->index);
    return;
  }
  // A null or empty argument falls back to the stream's "filename" tag. With neither, the stream
  // is skipped with a logged error rather than a fatal one.
  std::string name = filename ? filename : "";
  if (name.empty()) {
    if (AVDictionaryEntry* e = av_dict_get(st->metadata, "filename", nullptr, 0)) name = e->value;
  }
  if (name.empty()) {
    FFLogFmt(this, llError, "No filename specified and no \"filename\" tag in stream #%d:%d.",
             file_index, st->index);
    return;
  }
  // Without -y, an existing local file is kept and this attachment is skipped.
  if (!CheckOverwrite(name.c_str())) return;

  AVIOInterruptCB int_cb = {write_interrupt_callback, this};
  AVIOContext* out = nullptr;
  // FLastWrite holds the current time while each blocking call runs and goes back to INT64_MAX on
  // every path after it, like the I/O calls elsewhere in these files.
  FLastWrite = av_gettime_relative();
  int ret = avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &int_cb, nullptr);
  if (ret < 0) {
    FFLogFmt(this, llError, "Could not open file %s for writing.", name.c_str());
    FLastWrite = INT64_MAX;
    return;
  }
  FLastWrite = av_gettime_relative();
  avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
  avio_flush(out);
  avio_close(out);
  FLastWrite = INT64_MAX;
}

// Removes the records of input file AFileIndex (and later ones) and its streams; the demuxer of
// a file record that exists is closed.
void TCustomFFmpegOpt::DropInputFilesFrom(int AFileIndex, int AFirstStream) {
  // Stream records go first: each holds an AVStream of its file's demuxer, and releasing the file
  // record closes that demuxer.
  while (Fnb_input_streams > AFirstStream) {
    FreeInputStream(Finput_streams[Fnb_input_streams - 1]);
    Fnb_input_streams--;
  }
  // When this is called before the file record exists, Fnb_input_files already equals AFileIndex,
  // so only stream records are removed.
  while (Fnb_input_files > AFileIndex) {
    FreeInputFile(Finput_files[Fnb_input_files - 1]);
    Fnb_input_files--;
  }
}

int TCustomFFmpegOpt::OpenInputFile(TFileOptionsContext* o, const std::string& AOptions,
                                    const std::string& AFileName, const std::string& APresets) {
  // The converted name is what the library opens; AFileName is kept for messages.
  const std::string filename = ToLibraryFileName(AFileName);
  // A negative result from any preparation step is returned unchanged. Fatal errors raised inside
  // propagate as exceptions.
  int ret = ParseOptions(o, AOptions, ofInput, filename, "input file", APresets);
  if (ret < 0) return ret;

  const AVInputFormat* file_iformat = nullptr;
  ret = FindForcedInputFormat(o, file_iformat);
  if (ret < 0) return ret;
  // Held by a smart pointer so an early return frees it; OpenDemuxer hands it to the library and
  // then takes it back.
  av::TInputFormatPtr ic(avformat_alloc_context());
  if (!ic) {
    FLastErrMsg = "avformat_alloc_context() failed";
    FFLog(this, llFatal, FLastErrMsg);
    return AVERROR(ENOMEM);
  }
  SetDemuxerOptions(o, file_iformat);
  SetForcedDecoders(o, ic.get());
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  ic->interrupt_callback.callback = read_interrupt_callback;
  ic->interrupt_callback.opaque = this;
  ret = OpenDemuxer(o, ic, file_iformat, filename, AFileName);
  if (ret < 0) return ret;  // the library freed the context

  // These counts, taken before any new record exists, bound the rollback and give the returned
  // index.
  const int file_index = Fnb_input_files;
  const int first_stream = Fnb_input_streams;
  try {
    // Options the codec side will use are removed from the format dictionary, so
    // RejectLeftoverOptions reports only options that nothing took.
    RemoveUsedOptions(&o->group->format_opts, o->group->codec_opts);
    RejectLeftoverOptions(o->group->format_opts);
    ret = FindStreamInfo(o, ic.get(), AFileName);
    // A probing failure stops the open only when the file has no streams at all. Otherwise the
    // logged error is passed over and opening continues.
    if (ret < 0 && ic->nb_streams == 0) return ret;
    // Must run before StartTimestamp, because it may replace o->start_time using the file's
    // duration.
    ApplySeekFromEnd(o, ic.get(), AFileName);
    const int64_t timestamp = StartTimestamp(o, ic.get());
    // A seek happens only for an explicit start; timestamp is still needed for the offsets in
    // AppendInputFile.
    if (o->start_time != AV_NOPTS_VALUE) SeekToStart(ic.get(), timestamp, AFileName);
    add_input_streams(o, ic.get());
    // Fnb_input_files here is the index the file record will receive, as it was for the stream
    // records.
    av_dump_format(ic.get(), Fnb_input_files, filename.c_str(), 0);
    // From here on the record owns the demuxer. If an exception comes before this line, ic still
    // frees the context and the catch removes only stream records.
    TInputFile* f = AppendInputFile(o, std::move(ic), first_stream, timestamp);
    // Unusable codec options remove everything this call added and return EINVAL instead of
    // raising.
    if (!CheckInputCodecOptions(o, f, file_index, AFileName)) {
      DropInputFilesFrom(file_index, first_stream);
      return AVERROR(EINVAL);
    }
    DumpAttachments(o, f);
  } catch (...) {
    DropInputFilesFrom(file_index, first_stream);
    throw;
  }

  // OpenOutputForWriting reads this flag before it opens an output that needs streams.
  Finput_stream_potentially_available = 1;
  // The new file's index, which equals Fnb_input_files as it was before this call.
  return file_index;
}

int TCustomFFmpegOpt::FindForcedInputFormat(TFileOptionsContext* o, const AVInputFormat*& AFormat) {
  AFormat = nullptr;
  // No forced format counts as success with AFormat null, and the demuxer is then probed from the
  // data.
  if (!o->format) return 0;
  AFormat = av_find_input_format(o->format);
  if (AFormat) return 0;
  FLastErrMsg = std::string("Unknown input format: \"") + o->format + "\"";
  FFLog(this, llFatal, FLastErrMsg);
  return AVERROR(EINVAL);
}

// Demuxer options that mirror the stream options of raw inputs.
void TCustomFFmpegOpt::SetDemuxerOptions(TFileOptionsContext* o, const AVInputFormat* AFormat) {
  AVDictionary** format_opts = &o->group->format_opts;
  if (const TSpecifiedValue* v = LastValue(o->audio_sample_rate, o->nb_audio_sample_rate))
    av_dict_set_int(format_opts, "sample_rate", v->u.i, 0);
  if (const TSpecifiedValue* v = LastValue(o->audio_channels, o->nb_audio_channels))
    if (DemuxerHasOption(AFormat, "channels")) av_dict_set_int(format_opts, "channels", v->u.i, 0);
  if (const TSpecifiedValue* v = LastValue(o->frame_rates, o->nb_frame_rates))
    if (DemuxerHasOption(AFormat, "framerate")) av_dict_set(format_opts, "framerate", v->u.str, 0);
  if (const TSpecifiedValue* v = LastValue(o->frame_sizes, o->nb_frame_sizes))
    av_dict_set(format_opts, "video_size", v->u.str, 0);
  if (const TSpecifiedValue* v = LastValue(o->frame_pix_fmts, o->nb_frame_pix_fmts))
    av_dict_set(format_opts, "pixel_format", v->u.str, 0);
}

// Decoders forced by media type; FindCodecByName raises on an unknown name.
void TCustomFFmpegOpt::SetForcedDecoders(TFileOptionsContext* o, AVFormatContext* ic) {
  // Index k pairs a letter, a media type and a slot. For example, a codec name with specifier "a"
  // forces slot 1, the audio decoder.
  static const char* letters[4] = {"v", "a", "s", "d"};
  static const AVMediaType types[4] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO,
                                       AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_DATA};
  const AVCodec* forced[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; k++)
    if (const char* name = MatchPerType(o->codec_names, o->nb_codec_names, letters[k]))
      forced[k] = FindCodecByName(name, types[k], false);
  // Both the id and the codec pointer are set for each type, and cleared to none where nothing is
  // forced.
  ic->video_codec_id = forced[0] ? forced[0]->id : AV_CODEC_ID_NONE;
  ic->audio_codec_id = forced[1] ? forced[1]->id : AV_CODEC_ID_NONE;
  ic->subtitle_codec_id = forced[2] ? forced[2]->id : AV_CODEC_ID_NONE;
  ic->data_codec_id = forced[3] ? forced[3]->id : AV_CODEC_ID_NONE;
  ic->video_codec = forced[0];
  ic->audio_codec = forced[1];
  ic->subtitle_codec = forced[2];
  ic->data_codec = forced[3];
}

// avformat_open_input with "scan_all_pmts" on unless the user set it; on failure the library has
// freed the context and ic is empty.
int TCustomFFmpegOpt::OpenDemuxer(TFileOptionsContext* o, av::TInputFormatPtr& ic,
                                  const AVInputFormat* AFormat, const std::string& AFileName,
                                  const std::string& AUserFileName) {
  AVDictionary** format_opts = &o->group->format_opts;
  bool scan_all_pmts_set = false;
  if (!av_dict_get(*format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    // scan_all_pmts_set records that the value was added here, not by the user.
    av_dict_set(format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scan_all_pmts_set = true;
  }
  FLastRead = av_gettime_relative();
  // The pointer leaves the smart pointer while the library owns it and comes back, null on
  // failure, so it is never freed twice.
  AVFormatContext* opened = ic.release();
  const int ret = avformat_open_input(&opened, AFileName.c_str(), AFormat, format_opts);
  ic.reset(opened);
  FLastRead = INT64_MAX;
  if (ret < 0) {
    FLastErrMsg = ErrorText(AUserFileName, ret);
    FFLog(this, llFatal, FLastErrMsg);
    return ret;
  }
  // avformat_open_input leaves in the dictionary only the options that nothing accepted. Removing
  // the added value keeps it out of the leftover check for demuxers that lack it, while a value
  // the user gave stays and is checked.
  if (scan_all_pmts_set) av_dict_set(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  return 0;
}

// Chooses each stream's decoder and probes the streams; a failure is logged and returned, the
// caller decides whether the file is still usable.
int TCustomFFmpegOpt::FindStreamInfo(TFileOptionsContext* o, AVFormatContext* ic,
                                     const std::string& AFileName) {
  // The returned codecs are not used; the calls are made for choose_decoder's effect of writing a
  // forced codec id into each stream before probing.
  for (unsigned i = 0; i < ic->nb_streams; i++) choose_decoder(o, ic, ic->streams[i]);

  // One options dictionary per stream, filtered from the codec options and passed to the prober.
  av::TDictionaryArray opts = StreamProbeOptions(ic, o->group->codec_opts);

  // Optional hook that receives the opened context just before probing.
  if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);
  FLastRead = av_gettime_relative();
  const int ret = avformat_find_stream_info(ic, opts.Data());
  FLastRead = INT64_MAX;
  if (ret < 0) {
    FLastErrMsg = AFileName + ": could not find codec parameters";
    FFLog(this, llFatal, FLastErrMsg);
  }
  return ret;
}

void TCustomFFmpegOpt::ApplySeekFromEnd(TFileOptionsContext* o, AVFormatContext* ic,
                                        const std::string& AFileName) {
  if (o->start_time_eof == AV_NOPTS_VALUE) return;
  // For example, -5 s from the end of a 60 s file: start_time_eof -5000000 plus duration 60000000
  // gives start_time 55000000. An unknown or zero duration only warns and keeps the previous start
  // time.
  if (ic->duration > 0)
    o->start_time = o->start_time_eof + ic->duration;
  else
    FFLogFmt(this, llWarning, "Cannot use -sseof, duration of %s not known", AFileName.c_str());
}

// The file position of -ss (with the container's start unless -seek_timestamp); counts the
// remaining duration for progress.
int64_t TCustomFFmpegOpt::StartTimestamp(TFileOptionsContext* o, AVFormatContext* ic) {
  // No -ss counts as a start of 0.
  int64_t timestamp = (o->start_time == AV_NOPTS_VALUE) ? 0 : o->start_time;
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) {
    // FInputDuration keeps the largest remaining length over all inputs; a 60 s file with -ss 10 s
    // gives 50 s.
    if (ic->duration - timestamp > FInputDuration) FInputDuration = ic->duration - timestamp;
  }
  // Without seek_timestamp, the start is relative to the file's first timestamp: -ss 10 s with a
  // container start of 1.4 s gives 11400000.
  if (!o->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  return timestamp;
}

// Seeks a little earlier when decoding order may differ from presentation order and the format
// does not seek by presentation time. A failure only warns: the file is read from its start.
void TCustomFFmpegOpt::SeekToStart(AVFormatContext* ic, int64_t ATimestamp,
                                   const std::string& AFileName) {
  int64_t seek_timestamp = ATimestamp;
  // Formats flagged to seek by presentation time get the exact position.
  if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
    bool dts_heuristic = false;
    for (unsigned i = 0; i < ic->nb_streams; i++)
      if (ic->streams[i]->codecpar->video_delay) dts_heuristic = true;
    // When any stream has a reordering delay, the target moves earlier by 3*AV_TIME_BASE/23, which
    // is 130434 in AV_TIME_BASE units, about 0.13 s.
    if (dts_heuristic) seek_timestamp -= 3 * AV_TIME_BASE / 23;
  }
  FLastRead = av_gettime_relative();
  // A minimum of INT64_MIN and a maximum equal to the target ask for a position at or before it,
  // with no stream preferred.
  int ret = avformat_seek_file(ic, -1, INT64_MIN, seek_timestamp, seek_timestamp, 0);
  FLastRead = INT64_MAX;
  if (ret < 0) {
    FFLogFmt(this, llWarning, "%s: could not seek to position %0.3f", AFileName.c_str(),
             static_cast<double>(ATimestamp) / AV_TIME_BASE);
    return;
  }
  // A demuxer that lands on any packet (MPEG-TS) leaves the first decodable picture at the next
  // key frame, possibly seconds after the start, and the clip would lose everything before it:
  // seek further back, with a doubling step, until the first picture is a key frame at or before
  // the start.
  const int Video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // Without a video stream there is no picture to look for, and the first seek stands.
  if (Video < 0) return;
  // The search never goes earlier than the container's start, or 0 when that is unknown.
  const int64_t Earliest = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  int64_t Back = 0;
  // Worked case with seek_timestamp 9.87 s and start 0: Back takes 1, 2, 4 and 8 s, seeking to
  // 8.87, 7.87, 5.87 and 1.87 s. The next step, 16 s, is clamped to 0 and ends the loop without
  // another look.
  while (seek_timestamp - Back > Earliest) {
    FLastRead = av_gettime_relative();
    // Judged against ATimestamp, the real start, not the earlier seek target.
    const int Verdict = FirstPictureAtOrBefore(ic, Video, ATimestamp);
    FLastRead = INT64_MAX;
    if (Verdict != 0) break;  // at or before the start, or nothing to judge by
    Back = Back == 0 ? AV_TIME_BASE : Back * 2;
    FLastRead = av_gettime_relative();
    ret = avformat_seek_file(ic, -1, INT64_MIN, std::max(seek_timestamp - Back, Earliest),
                             std::max(seek_timestamp - Back, Earliest), 0);
    FLastRead = INT64_MAX;
    // A failed back seek stops the search.
    if (ret < 0) break;
  }
  // The look read packets: go back to where the run starts reading.
  FLastRead = av_gettime_relative();
  // Uses the same formula as the last back seek, so it names the position the loop last asked for.
  const int64_t Chosen = Back == 0 ? seek_timestamp : std::max(seek_timestamp - Back, Earliest);
  if (Back > 0)
    FFLogFmt(this, llVerbose, "%s: seeking %0.3f s before the start for a key frame",
             AFileName.c_str(), static_cast<double>(seek_timestamp - Chosen) / AV_TIME_BASE);
  // The look always consumes packets, so this seek runs even when no step back was taken.
  if (avformat_seek_file(ic, -1, INT64_MIN, Chosen, Chosen, 0) < 0)
    FFLogFmt(this, llWarning, "%s: could not seek to position %0.3f", AFileName.c_str(),
             static_cast<double>(ATimestamp) / AV_TIME_BASE);
  FLastRead = INT64_MAX;
}

// The input file's record; it owns the demuxer context from here on (ic becomes nullptr).
TInputFile* TCustomFFmpegOpt::AppendInputFile(TFileOptionsContext* o, av::TInputFormatPtr ic,
                                              int AFirstStream, int64_t ATimestamp) {
  // The file record is added after its streams' records, and ist_index points at the first of
  // them.
  TInputFile* f = AppendRecord(Finput_files, Fnb_input_files);
  f->ctx = ic.release();
  f->ist_index = AFirstStream;
  f->start_time = o->start_time;
  f->recording_time = o->recording_time;
  f->input_ts_offset = o->input_ts_offset;
  // Without -copyts, timestamps are shifted so the start lands on zero: a timestamp of 11.4 s and
  // no input offset give a ts_offset of -11400000.
  f->ts_offset = o->input_ts_offset - (Fcopy_ts ? 0 : ATimestamp);
  // With -copyts, timestamps keep their values plus the input offset. start_at_zero subtracts only
  // the container's start, so a start of 1.4 s gives -1400000.
  if (Fcopy_ts) {
    if (Fstart_at_zero && f->ctx->start_time != AV_NOPTS_VALUE)
      f->ts_offset = o->input_ts_offset - f->ctx->start_time;
    else
      f->ts_offset = o->input_ts_offset;
  }
  f->seek_timestamp = o->seek_timestamp;
  f->nb_streams = static_cast<int>(f->ctx->nb_streams);
  f->rate_emu = o->rate_emu;
  f->accurate_seek = o->accurate_seek;
  f->loop = o->loop;
  f->duration = 0;
  f->time_base = AVRational{1, 1};
  return f;
}

// Codec options that no stream of the file took; false (logged) for one that cannot decode.
bool TCustomFFmpegOpt::CheckInputCodecOptions(TFileOptionsContext* o, const TInputFile* f,
                                              int AFileIndex, const std::string& AFileName) {
  std::vector<AVDictionary*> taken;
  // Streams from ist_index to the end of the list belong to this file, since it is the file added
  // last.
  for (int i = f->ist_index; i < Fnb_input_streams; i++)
    taken.push_back(Finput_streams[i]->decoder_opts);
  const std::string error =
      CheckUnusedCodecOptions(o->group->codec_opts, taken, false, AFileIndex, AFileName);
  // An option that no stream took only produces a warning inside CheckUnusedCodecOptions. An error
  // comes back only for an option that is not a decoding option.
  if (error.empty()) return true;
  FLastErrMsg = error;
  FFLog(this, llError, FLastErrMsg);
  return false;
}

void TCustomFFmpegOpt::DumpAttachments(TFileOptionsContext* o, const TInputFile* f) {
  for (int i = 0; i < o->nb_dump_attachment; i++) {
    // Each entry is tried on every stream, so a stream matched by several entries is written once
    // per entry.
    for (unsigned j = 0; j < f->ctx->nb_streams; j++) {
      AVStream* st = f->ctx->streams[j];
      // Only a result of exactly 1 counts; 0 means no match and a negative value is an error.
      if (CheckStreamSpecifier(f->ctx, st, o->dump_attachment[i].specifier) == 1)
        dump_attachment(st, o->dump_attachment[i].u.str);
    }
  }
}

std::string TCustomFFmpegOpt::CheckUnusedCodecOptions(AVDictionary* ACodecOpts,
                                                      const std::vector<AVDictionary*>& ATaken,
                                                      bool AOutput, int AFileIndex,
                                                      const std::string& AFileName) {
  // Starts from all the user's codec options with specifiers stripped from the keys, then removes
  // every key that any stream's dictionary holds. What remains was taken by no stream.
  av::TDictionary unused_opts(StripSpecifiers(ACodecOpts));
  for (AVDictionary* d : ATaken) {
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX walks every entry in turn.
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)))
      av_dict_set(unused_opts.Address(), e->key, nullptr, 0);
  }
  const AVClass* cc = avcodec_get_class();
  const AVClass* fc = avformat_get_class();
  const int needed = AOutput ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  const char* side = AOutput ? "output" : "input";
  std::string error;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(unused_opts.Get(), "", e, AV_DICT_IGNORE_SUFFIX))) {
    const AVOption* option =
        av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    const AVOption* foption =
        av_opt_find(&fc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    // Keys that are not codec options, or that are also format options, are not reported here.
    if (!option || foption) continue;
    const char* help = option->help ? option->help : "";
    // The first option meant for the other direction becomes the error and stops the scan; an
    // encoding-only option given for an input is one example.
    if (!(option->flags & needed)) {
      error = StrFormat("Codec AVOption %s (%s) specified for %s file #%d (%s) is not %s option.",
                        e->key, help, side, AFileIndex, AFileName.c_str(),
                        AOutput ? "an encoding" : "a decoding");
      break;
    }
    // gop_timecode is never warned about on the output side.
    if (AOutput && !strcmp(e->key, "gop_timecode")) continue;
    FFLogFmt(this, llWarning,
             "Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any "
             "stream. The most likely reason is either wrong type (e.g. a video option with no "
             "video streams) or that it is a private option of some %s which was not actually "
             "used for any stream.",
             e->key, help, side, AFileIndex, AFileName.c_str(), AOutput ? "encoder" : "decoder");
  }
  // Empty when nothing wrong was found.
  return error;
}
