// Opening one output file of a task: muxer, stream selection, attachments, metadata, chapters,
// programs, complex filter graphs and join mode.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include "options_parsing/FFUtils.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "options_parsing/OutputReplacement.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"
#include "runtime/RuntimeUtils.h"

namespace {

// On this library generation the prober's frame count is not public; a stream whose pixel or
// sample format is known has had frames looked at (or a container that states it).
bool HasProbedFrames(const AVStream* st) {
  // A format of -1, meaning no pixel or sample format is known, counts as unprobed.
  return st->codecpar->format >= 0;
}

// A parsed metadata specifier: the kind letter, a chapter or program index, and the stream
// specifier text. The defaults stand for the global dictionary.
struct TMetaSpec {
  char type = 'g';
  int index = 0;
  const char* stream_spec = "";
};

// Metadata specifier: "", "g", "s[:spec]", "c:index", "p:index". False with FLastErrMsg set.
bool ParseMetaType(const void* ASender, std::string& AError, const char* spec, TMetaSpec& AOut) {
  // Reset first, so an empty text yields type 'g' with index 0.
  AOut = TMetaSpec();
  if (!*spec) return true;
  AOut.type = *spec;
  switch (*spec) {
    case 'g':
      break;
    case 's':
      // "s" alone and "s:..." are accepted; something like "sx" is an error.
      if (spec[1] && spec[1] != ':') {
        AError = StrFormat("Invalid metadata specifier %s.", spec);
        FFLog(ASender, llFatal, AError);
        return false;
      }
      // "s:a:0" leaves "a:0". A bare "s" points at its own terminating zero, which gives an empty
      // stream specifier.
      AOut.stream_spec = spec[1] ? spec + 2 : spec + 1;
      break;
    case 'c':
    case 'p':
      // Parsed with base 0: "c:2" gives 2 and "p:0x10" gives 16. Without the ':' the index stays
      // 0.
      if (spec[1] == ':') AOut.index = static_cast<int>(strtol(spec + 2, nullptr, 0));
      break;
    default:
      // Any other leading letter is an error; the message goes to AError and is logged as fatal.
      AError = StrFormat("Invalid metadata type %s.", spec);
      FFLog(ASender, llFatal, AError);
      return false;
  }
  return true;
}

// Creation time "now": local standard time and its zone text.
std::string CreationTimeNow() {
  // StandardTimeZoneBias is in minutes and is subtracted from UTC. A bias of -60 adds 3600 s, so
  // gmtime of the shifted value shows standard time one hour ahead of UTC, with no daylight saving
  // applied.
  const time_t local = time(nullptr) - static_cast<time_t>(StandardTimeZoneBias()) * 60;
  struct tm tmv {};
  gmtime_r(&local, &tmv);
  char buf[64];
  strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmv);
  return std::string(buf) + " " + TimeZoneText();
}

// A -map that matched nothing ("0:s?") still turns the automatic choice off.
bool StreamMapsGiven(const TFileOptionsContext* o) {
  // The parsed options are checked as well because a map that matched no stream leaves
  // nb_stream_maps at zero.
  if (o->nb_stream_maps > 0) return true;
  if (o->group)
    for (const TOption& opt : o->group->opts)
      if (opt.opt && opt.opt->name && !strcmp(opt.opt->name, "map")) return true;
  return false;
}

bool IsTypeDisabled(const TFileOptionsContext* o, AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return o->video_disable;
    case AVMEDIA_TYPE_AUDIO:
      return o->audio_disable;
    case AVMEDIA_TYPE_SUBTITLE:
      return o->subtitle_disable;
    case AVMEDIA_TYPE_DATA:
      return o->data_disable;
    default:
      // Attachment, unknown and other types are never disabled by these switches.
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stream selection

TCustomFFmpegOpt::TAutoSelection TCustomFFmpegOpt::SelectStreamsAutomatically(
    TFileOptionsContext* o, AVFormatContext* oc, const std::string& AFileName, int AInputFile,
    bool AJoinRules) {
  TAutoSelection sel;
  int first = 0;
  int last = Fnb_input_streams;
  // For one input file, only the streams from its ist_index over its stream count are considered;
  // -1 means every input stream.
  if (AInputFile >= 0) {
    first = Finput_files[AInputFile]->ist_index;
    last = first + static_cast<int>(Finput_files[AInputFile]->ctx->nb_streams);
  }
  const char* filename = AFileName.c_str();

  // Video is chosen only when the muxer guesses a video codec for this file name; otherwise no
  // video stream is selected.
  if (!o->video_disable && av_guess_codec(oc->oformat, nullptr, filename, nullptr,
                                          AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
    const int qcr = avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
    int best_score = 0;
    for (int i = first; i < last; i++) {
      const AVStream* st = Finput_streams[i]->st;
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      const bool attached = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
      // Probed streams gain 100000000, so any probed stream beats any unprobed one: 1920x1080
      // probed scores 102073600, while 3840x2160 unprobed scores 8294400.
      int score =
          st->codecpar->width * st->codecpar->height + (HasProbedFrames(st) ? 100000000 : 0);
      // Unless the muxer answers with the APIC tag, an attached picture scores 1 and loses to any
      // real video of known size.
      if (qcr != MKTAG('A', 'P', 'I', 'C') && attached) score = 1;
      // The comparison is strict, so on equal scores the earliest stream wins and a stream scoring
      // 0 is never chosen.
      if (score > best_score) {
        // With the APIC answer, only attached pictures may be chosen.
        if (qcr == MKTAG('A', 'P', 'I', 'C') && !attached) continue;
        best_score = score;
        sel.video = i;
      }
    }
  }

  if (!o->audio_disable && av_guess_codec(oc->oformat, nullptr, filename, nullptr,
                                          AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
    int best_score = 0;
    for (int i = first; i < last; i++) {
      const AVStream* st = Finput_streams[i]->st;
      if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      // The same rule applies to audio: 6 channels probed scores 100000006 and beats 8 channels
      // unprobed, which scores 8.
      const int score = st->codecpar->ch_layout.nb_channels + (HasProbedFrames(st) ? 100000000 : 0);
      if (score > best_score) {
        best_score = score;
        sel.audio = i;
      }
    }
  }

  const char* subtitle_codec_name = MatchPerType(o->codec_names, o->nb_codec_names, "s");
  const AVCodec* output_codec = avcodec_find_encoder(oc->oformat->subtitle_codec);
  // Subtitles are considered when the muxer has a default subtitle encoder, or when a subtitle
  // codec was named outside join rules.
  if (!o->subtitle_disable && (output_codec || (subtitle_codec_name && !AJoinRules))) {
    for (int i = first; i < last; i++) {
      const AVStream* st = Finput_streams[i]->st;
      if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
      // Join rules take the file's first subtitle stream without any format test.
      if (AJoinRules) {
        sel.subtitle = i;
        break;
      }
      const AVCodecDescriptor* input_descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
      const AVCodecDescriptor* output_descriptor =
          output_codec ? avcodec_descriptor_get(output_codec->id) : nullptr;
      const int mask = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
      const int input_props = input_descriptor ? input_descriptor->props & mask : 0;
      const int output_props = output_descriptor ? output_descriptor->props & mask : 0;
      // A named subtitle codec takes the first subtitle stream. Otherwise both codecs must share
      // the text or bitmap kind, or one of them must have no properties at all.
      if (subtitle_codec_name || (input_props & output_props) ||
          (input_descriptor && output_descriptor &&
           (!input_descriptor->props || !output_descriptor->props))) {
        sel.subtitle = i;
        break;
      }
    }
  }

  if (!o->data_disable) {
    const AVCodecID codec_id =
        av_guess_codec(oc->oformat, nullptr, filename, nullptr, AVMEDIA_TYPE_DATA);
    if (codec_id != AV_CODEC_ID_NONE) {
      for (int i = first; i < last; i++) {
        const AVStream* st = Finput_streams[i]->st;
        // Only a data stream with exactly the guessed codec is taken, and the first one wins.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_DATA && st->codecpar->codec_id == codec_id) {
          sel.data = i;
          break;
        }
      }
    }
  }
  return sel;
}

// ---------------------------------------------------------------------------------------------
// Metadata, chapters, programs

int TCustomFFmpegOpt::CopyMetadata(const char* outspec, const char* inspec, AVFormatContext* oc,
                                   AVFormatContext* ic, TFileOptionsContext* o) {
  TMetaSpec out, in;
  // outspec is parsed first, so a bad one fails before the input is looked at.
  if (!ParseMetaType(this, FLastErrMsg, outspec, out)) return -1;
  // A null input comes from a negative input index: it only marks the kinds named as manual, which
  // stops the automatic copy. An empty output specifier marks all three kinds.
  if (!ic) {
    if (out.type == 'g' || !*outspec) o->metadata_global_manual = 1;
    if (out.type == 's' || !*outspec) o->metadata_streams_manual = 1;
    if (out.type == 'c' || !*outspec) o->metadata_chapters_manual = 1;
    return 0;
  }
  if (!ParseMetaType(this, FLastErrMsg, inspec, in)) return -1;
  // Naming a kind on either side makes that kind manual.
  if (in.type == 'g' || out.type == 'g') o->metadata_global_manual = 1;
  if (in.type == 's' || out.type == 's') o->metadata_streams_manual = 1;
  if (in.type == 'c' || out.type == 'c') o->metadata_chapters_manual = 1;

  auto check_index = [&](int index, unsigned nb_elems, const char* desc) {
    if (index < 0 || index >= static_cast<int>(nb_elems)) {
      FLastErrMsg = StrFormat("Invalid %s index %d while processing metadata maps.", desc, index);
      FFLog(this, llError, FLastErrMsg);
      return false;
    }
    return true;
  };

  // The global, chapter or program dictionary a specifier names (streams are matched apart).
  auto container_dict = [&](AVFormatContext* ctx, const TMetaSpec& spec, AVDictionary**& ADict) {
    // Type 's' leaves ADict null; stream dictionaries are found by the loops below.
    switch (spec.type) {
      case 'g':
        ADict = &ctx->metadata;
        break;
      case 'c':
        if (!check_index(spec.index, ctx->nb_chapters, "chapter")) return false;
        ADict = &ctx->chapters[spec.index]->metadata;
        break;
      case 'p':
        if (!check_index(spec.index, ctx->nb_programs, "program")) return false;
        ADict = &ctx->programs[spec.index]->metadata;
        break;
    }
    return true;
  };

  AVDictionary** meta_in = nullptr;
  if (!container_dict(ic, in, meta_in)) return -1;
  if (in.type == 's') {
    // The first input stream that matches the specifier is the source; the loop stops once one is
    // found.
    for (unsigned i = 0; i < ic->nb_streams && !meta_in; i++)
      if (CheckStreamSpecifier(ic, ic->streams[i], in.stream_spec) > 0)
        meta_in = &ic->streams[i]->metadata;
    if (!meta_in) {
      FLastErrMsg = StrFormat("Stream specifier %s does not match  any streams.", in.stream_spec);
      FFLog(this, llError, FLastErrMsg);
      return -1;
    }
  }

  AVDictionary** meta_out = nullptr;
  if (!container_dict(oc, out, meta_out)) return -1;
  // Every output stream that matches the specifier receives a copy.
  if (out.type == 's')
    for (unsigned i = 0; i < oc->nb_streams; i++)
      if (CheckStreamSpecifier(oc, oc->streams[i], out.stream_spec) > 0)
        av_dict_copy(&oc->streams[i]->metadata, *meta_in, AV_DICT_DONT_OVERWRITE);
  // AV_DICT_DONT_OVERWRITE keeps keys already present in the destination.
  if (meta_out) av_dict_copy(meta_out, *meta_in, AV_DICT_DONT_OVERWRITE);
  return 0;
}

int TCustomFFmpegOpt::CopyChapters(TInputFile* ifile, TOutputFile* ofile, int copy_metadata) {
  AVFormatContext* is = ifile->ctx;
  AVFormatContext* os = ofile->ctx;
  // No output start counts as 0.
  const int64_t start = ofile->start_time == AV_NOPTS_VALUE ? 0 : ofile->start_time;
  for (unsigned i = 0; i < is->nb_chapters; i++) {
    const AVChapter* in_ch = is->chapters[i];
    // The offset between output time and the input chapter's time base. An output start of 0 with
    // ts_offset -10 s and a 1/1000 time base gives 10000, so a chapter from 5000 to 20000 becomes
    // 0 to 10000.
    const int64_t ts_off = av_rescale_q(start - ifile->ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
    const int64_t rt = ofile->recording_time == INT64_MAX
                           ? INT64_MAX
                           : av_rescale_q(ofile->recording_time, AV_TIME_BASE_Q, in_ch->time_base);
    // Chapters that end before the start are dropped.
    if (in_ch->end < ts_off) continue;
    // The first chapter starting after the recording's end stops the copy; later chapters are not
    // looked at.
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;

    auto* out_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!out_ch) return AVERROR(ENOMEM);
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    // The start is clamped at 0 and the end at the recording length.
    out_ch->start = FFMAX(0, in_ch->start - ts_off);
    out_ch->end = FFMIN(rt, in_ch->end - ts_off);
    // Metadata is copied only when chapter metadata was not mapped by hand.
    if (copy_metadata) av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);

    int nb = static_cast<int>(os->nb_chapters);
    // av_dynarray_add works on an int count, so the unsigned count is passed through nb and
    // written back.
    av_dynarray_add(&os->chapters, &nb, out_ch);
    // A null array after the add means it failed, and the count is reset to match.
    if (!os->chapters) {
      os->nb_chapters = 0;
      return AVERROR(ENOMEM);
    }
    os->nb_chapters = static_cast<unsigned>(nb);
  }
  return 0;
}

int TCustomFFmpegOpt::AddPrograms(TFileOptionsContext* o, AVFormatContext* oc) {
  for (int i = 0; i < o->nb_program; i++) {
    const std::string spec = o->program[i].u.str ? o->program[i].u.str : "";
    std::vector<std::string> pairs;
    size_t pos = 0;
    // Splits on ':' into pairs. "title=a:" yields one pair, while "a::b" yields an empty pair in
    // the middle.
    while (pos < spec.size()) {
      const size_t colon = spec.find(':', pos);
      pairs.push_back(
          spec.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }

    // The default id is the option's position plus one. program_num overrides it, and when it is
    // given twice the last one counts.
    int progid = i + 1;
    for (const std::string& pair : pairs) {
      const size_t eq = pair.find('=');
      // The id scan stops at the first pair without '='; the second pass reports that pair.
      if (eq == std::string::npos) break;
      if (pair.compare(0, eq, "program_num") == 0)
        progid = static_cast<int>(strtol(pair.c_str() + eq + 1, nullptr, 0));
    }

    AVProgram* program = av_new_program(oc, progid);
    if (!program) {
      FLastErrMsg = "av_new_program() failed";
      return -1;
    }

    for (const std::string& pair : pairs) {
      const size_t eq = pair.find('=');
      // A pair without '=', including an empty piece, ends with an error after the program has
      // already been created.
      if (eq == std::string::npos) {
        FLastErrMsg = "program string is empty.";
        FFLog(this, llError, FLastErrMsg);
        return -1;
      }
      const std::string key = pair.substr(0, eq);
      const std::string value = pair.substr(eq + 1);
      if (key == "title") {
        av_dict_set(&program->metadata, "title", value.c_str(), 0);
      } else if (key == "program_num") {
      } else if (key == "st") {
        // For example, "program_num=5:title=News:st=0:st=1" makes program 5 titled News holding
        // output streams 0 and 1. Stream numbers are parsed with base 0.
        av_program_add_stream_index(oc, progid,
                                    static_cast<unsigned>(strtol(value.c_str(), nullptr, 0)));
      } else {
        FLastErrMsg = StrFormat("Unknown program key %s.", key.c_str());
        FFLog(this, llError, FLastErrMsg);
        return -1;
      }
    }
  }
  return 0;
}

int TCustomFFmpegOpt::SetUserMetadata(TFileOptionsContext* o, AVFormatContext* oc,
                                      int AFirstStream) {
  auto check_index = [&](int index, unsigned nb_elems, const char* desc) {
    if (index >= 0 && index < static_cast<int>(nb_elems)) return true;
    FLastErrMsg = StrFormat("Invalid %s index %d in metadata specifier.", desc, index);
    FFLog(this, llError, FLastErrMsg);
    return false;
  };
  for (int i = 0; i < o->nb_metadata; i++) {
    const char* text = o->metadata[i].u.str ? o->metadata[i].u.str : "";
    // The key is the text before the first '='; the value is everything after it, including any
    // further '='.
    const char* eq = strchr(text, '=');
    if (!eq) {
      FLastErrMsg = StrFormat("No \"=\" character in metadata string %s.", text);
      FFLog(this, llError, FLastErrMsg);
      return -1;
    }
    const std::string key(text, eq);
    std::string val = eq + 1;
    if (key == "creation_time" && val == "now") val = CreationTimeNow();
    // An empty value passes nullptr, which deletes the key.
    const char* value = val.empty() ? nullptr : val.c_str();

    TMetaSpec spec;
    if (!ParseMetaType(this, FLastErrMsg, o->metadata[i].specifier, spec)) return -1;
    // Entries of the stream kind go to every output stream of this context that the specifier
    // matches; a negative match result is an error.
    if (spec.type == 's') {
      for (unsigned j = 0; j < oc->nb_streams; j++) {
        const int r = avformat_match_stream_specifier(oc, oc->streams[j], spec.stream_spec);
        if (r < 0) {
          FLastErrMsg = ErrorText("check_stream_specifier", r);
          FFLog(this, llError, FLastErrMsg);
          return -1;
        }
        if (r == 0) continue;
        av_dict_set(&oc->streams[j]->metadata, key.c_str(), value, 0);
        if (key == "rotate") {
          // The record for stream j is taken as AFirstStream + j, and the bound check keeps k
          // inside the list. A "rotate" key marks that stream as overridden.
          const int k = AFirstStream + static_cast<int>(j);
          if (k < Fnb_output_streams) Foutput_streams[k]->rotate_overridden = 1;
        }
      }
      continue;
    }
    AVDictionary** m = nullptr;
    // 'g' is also the type of an empty specifier, so plain metadata lands in the global
    // dictionary.
    switch (spec.type) {
      case 'g':
        m = &oc->metadata;
        break;
      case 'c':
        if (!check_index(spec.index, oc->nb_chapters, "chapter")) return -1;
        m = &oc->chapters[spec.index]->metadata;
        break;
      case 'p':
        if (!check_index(spec.index, oc->nb_programs, "program")) return -1;
        m = &oc->programs[spec.index]->metadata;
        break;
    }
    av_dict_set(m, key.c_str(), value, 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Releasing

void TCustomFFmpegOpt::RollbackOutputFile(int AFileIndex, int AFirstStream, bool AFileOpened) {
  // Graph outputs that fed the removed streams are unconnected again.
  for (int g = 0; g < Fnb_filtergraphs; g++) {
    // Graph outputs that point at the removed streams are cleared before those streams are freed,
    // so no graph keeps a dangling pointer. Each graph with such an output is released.
    TFilterGraph* fg = Ffiltergraphs[g];
    bool touched = false;
    for (TOutputFilter* ofilter : fg->outputs) {
      for (int i = AFirstStream; i < Fnb_output_streams; i++)
        if (ofilter->ost == Foutput_streams[i]) {
          ofilter->ost = nullptr;
          touched = true;
        }
    }
    if (touched) ReleaseFilterGraphGraph(fg);
  }
  // Streams are freed from the end back to AFirstStream, then file records from the end back to
  // AFileIndex.
  while (Fnb_output_streams > AFirstStream) {
    FreeOutputStream(Foutput_streams[Fnb_output_streams - 1]);
    Fnb_output_streams--;
  }
  while (Fnb_output_files > AFileIndex) {
    TOutputFile*& of = Foutput_files[Fnb_output_files - 1];
    // A file this step did not open is closed without touching what is on disk.
    if (of && of->ctx && AFileOpened) CloseOutputOnDisk(of, false);
    FreeOutputFile(of);
    Fnb_output_files--;
  }
}

void TCustomFFmpegOpt::ReleaseTaskRecords() {
  // Graphs go first, since their outputs point at the output streams freed next.
  for (int i = 0; i < Fnb_filtergraphs; i++) FreeFilterGraph(Ffiltergraphs[i]);
  av_freep(&Ffiltergraphs);
  Fnb_filtergraphs = 0;

  FreeOutputStreams();

  // Join-mode file records share output 0's muxer context.
  std::set<const AVFormatContext*> closed;
  for (int i = 0; i < Fnb_output_files; i++) {
    TOutputFile*& of = Foutput_files[i];
    if (!of) continue;
    // The first record with a given context closes it. Later records holding the same context have
    // it cleared, so it is not closed twice.
    if (of->ctx && closed.count(of->ctx)) {
      of->ctx = nullptr;
    } else if (of->ctx) {
      closed.insert(of->ctx);
      // Records only: nothing ran, so an existing target is never replaced.
      CloseOutputOnDisk(of, false);
    }
    FreeOutputFile(of);
  }
  av_freep(&Foutput_files);
  Fnb_output_files = 0;

  // Input streams are freed before input files, as in DropInputFilesFrom.
  for (int i = 0; i < Fnb_input_streams; i++) FreeInputStream(Finput_streams[i]);
  av_freep(&Finput_streams);
  Fnb_input_streams = 0;
  for (int i = 0; i < Fnb_input_files; i++) FreeInputFile(Finput_files[i]);
  av_freep(&Finput_files);
  Fnb_input_files = 0;

  // Join state is reset so the next task starts without it.
  FJoinMode = false;
  Fnb_output_streams_join = 0;
}

void TCustomFFmpegOpt::RemoveLastInputFile() {
  if (Fnb_input_files <= 0) return;
  // The last file's streams run from its ist_index to the end of the list.
  const int first = Finput_files[Fnb_input_files - 1]->ist_index;
  for (int g = 0; g < Fnb_filtergraphs; g++)
    for (TInputFilter* ifilter : Ffiltergraphs[g]->inputs)
      for (int i = first; i < Fnb_input_streams; i++)
        if (ifilter->ist == Finput_streams[i]) ifilter->ist = nullptr;
  DropInputFilesFrom(Fnb_input_files - 1, first);
}

void TCustomFFmpegOpt::DropJoinCopies(int AFirstCopy) {
  // Copies share the first group's muxer stream and encoder context, and the joined file
  // records share output 0's muxer context.
  while (Fnb_output_streams > AFirstCopy) {
    FreeOutputStream(Foutput_streams[Fnb_output_streams - 1], true);
    Fnb_output_streams--;
  }
  // Every file record after output 0 belongs to join mode. Its ctx is cleared so freeing the
  // record leaves output 0's muxer alone.
  while (Fnb_output_files > 1) {
    TOutputFile*& of = Foutput_files[Fnb_output_files - 1];
    of->ctx = nullptr;
    FreeOutputFile(of);
    Fnb_output_files--;
  }
}

void TCustomFFmpegOpt::RemoveLastOutputFile() {
  if (Fnb_output_files <= 0) return;
  if (FJoinMode) {
    // The copies start right after output 0's first group, at ost_index + Fnb_output_streams_join.
    DropJoinCopies(Foutput_files[0]->ost_index + Fnb_output_streams_join);
    FJoinMode = false;
    Fnb_output_streams_join = 0;
  }
  TOutputFile* of = Foutput_files[Fnb_output_files - 1];
  // Once the copies are gone, the last file is output 0. It counts as opened when its muxer has an
  // I/O context, so CloseOutputOnDisk runs for it.
  RollbackOutputFile(Fnb_output_files - 1, of->ost_index, of->ctx && of->ctx->pb);
}

// ---------------------------------------------------------------------------------------------
// Join mode

int TCustomFFmpegOpt::PrepareJoinMode(TFileOptionsContext* o, const std::string& AFileName) {
  // Output 0 is the only output file in join mode, and its streams form the first group.
  TOutputFile* of0 = Foutput_files[Fnb_output_files - 1];
  const int N = static_cast<int>(of0->ctx->nb_streams);
  // Stored early so the rollback paths know the group size.
  Fnb_output_streams_join = N;
  const int first_group = of0->ost_index;

  // Every step below leaves its reason in FLastErrMsg; a failure removes all the copies again.
  auto fail = [&]() {
    FFLog(this, llError, FLastErrMsg);
    DropJoinCopies(first_group + N);
    // Output 0 is rolled back as well, so a failed join removes the whole output.
    RollbackOutputFile(Fnb_output_files - 1, first_group, true);
    Fnb_output_streams_join = 0;
    return -1;
  };
  try {
    // One group of stream copies and one file record per further input.
    for (int k = 1; k < Fnb_input_files; k++) {
      const int first_new = Fnb_output_streams;
      AppendJoinCopies(N);
      if (!GiveJoinSources(o, of0->ctx, AFileName, k, first_new, N) ||
          !CheckJoinSources(first_new, N))
        return fail();
      AppendJoinFile(of0, first_new);
    }
  } catch (...) {
    fail();
    throw;
  }
  // The output length becomes the sum of the inputs' known durations.
  FOutputDuration = JoinedDuration();
  FJoinMode = true;
  return 0;
}

void TCustomFFmpegOpt::AppendJoinCopies(int AGroupSize) {
  const int first_new = Fnb_output_streams;
  const int new_file_index = Fnb_output_files;
  for (int j = 0; j < AGroupSize; j++) {
    // Each copy is taken from the stream one group back at the same position, so group k copies
    // group k-1.
    const TOutputStream* src = Foutput_streams[first_new - AGroupSize + j];
    TOutputStream* ost = AppendRecord(Foutput_streams, Fnb_output_streams, *src);
    // Shares the muxer stream and encoder context with the first group, owns the rest.
    const std::string failure = MakeJoinCopy(*src, *ost);
    // AppendJoinFile later appends this group's file record at this index.
    ost->file_index = new_file_index;
    // No source yet; GiveJoinSources fills source_index and sync_ist.
    ost->source_index = -1;
    ost->sync_ist = nullptr;
    // A failed copy is raised only after its record is complete in the list, so the rollback frees
    // it like any other copy.
    if (!failure.empty()) RaiseFatal(failure);
  }
}

void TCustomFFmpegOpt::GiveJoinSource(int AFirstCopy, int AGroupSize, int AInputStream,
                                      AVMediaType AType, TInputStream* ASync) {
  for (int j = AFirstCopy; j < AFirstCopy + AGroupSize; j++) {
    TOutputStream* ost = Foutput_streams[j];
    // The first copy of the same media type without a source gets this input stream. If every such
    // copy already has one, the stream is ignored.
    if (ost->source_index < 0 && ost->st->codecpar->codec_type == AType) {
      ost->source_index = AInputStream;
      // Without a sync stream from the map, the stream syncs to itself.
      ost->sync_ist = ASync ? ASync : Finput_streams[AInputStream];
      UseInputStream(Finput_streams[AInputStream]);
      return;
    }
  }
}

bool TCustomFFmpegOpt::GiveJoinSources(TFileOptionsContext* o, AVFormatContext* oc,
                                       const std::string& AFileName, int AInputFile, int AFirstCopy,
                                       int AGroupSize) {
  // Without maps, the automatic choice runs on input AInputFile alone with join rules, filling one
  // copy per chosen type.
  if (!StreamMapsGiven(o)) {
    const TAutoSelection sel = SelectStreamsAutomatically(o, oc, AFileName, AInputFile, true);
    const std::pair<int, AVMediaType> chosen[] = {{sel.video, AVMEDIA_TYPE_VIDEO},
                                                  {sel.audio, AVMEDIA_TYPE_AUDIO},
                                                  {sel.subtitle, AVMEDIA_TYPE_SUBTITLE},
                                                  {sel.data, AVMEDIA_TYPE_DATA}};
    for (const auto& [index, type] : chosen)
      if (index >= 0) GiveJoinSource(AFirstCopy, AGroupSize, index, type, nullptr);
    return true;
  }
  for (int m = 0; m < o->nb_stream_maps; m++) {
    const TStreamMapEntry* map = &o->stream_maps[m];
    // Maps to graph labels, disabled maps and maps of other files are skipped; only maps that name
    // this input file give it sources.
    if (map->disabled || map->link_label || map->file_index != AInputFile) continue;
    // stream_index is relative to the file, and adding ist_index turns it into a global record
    // index.
    const int src_idx = Finput_files[AInputFile]->ist_index + map->stream_index;
    TInputStream* ist = Finput_streams[src_idx];
    const AVMediaType type = ist->st->codecpar->codec_type;
    if (IsTypeDisabled(o, type)) continue;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
      case AVMEDIA_TYPE_AUDIO:
      case AVMEDIA_TYPE_SUBTITLE:
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
        break;
      case AVMEDIA_TYPE_UNKNOWN:
        if (Fcopy_unknown_streams) break;
        [[fallthrough]];
      default:
        FLastErrMsg = StrFormat("Cannot map stream #%d:%d - unsupported type.", map->file_index,
                                map->stream_index);
        return false;
    }
    TInputStream* sync = nullptr;
    // A sync file index out of range leaves sync null, so the stream syncs to itself.
    if (map->sync_file_index >= 0 && map->sync_file_index < Fnb_input_files)
      sync = Finput_streams[Finput_files[map->sync_file_index]->ist_index + map->sync_stream_index];
    GiveJoinSource(AFirstCopy, AGroupSize, src_idx, type, sync);
  }
  return true;
}

bool TCustomFFmpegOpt::CheckJoinSources(int AFirstCopy, int AGroupSize) {
  for (int j = AFirstCopy; j < AFirstCopy + AGroupSize; j++) {
    TOutputStream* ost = Foutput_streams[j];
    // Every copy except attachments must have received a source; otherwise the inputs differ and
    // the join fails.
    if (ost->source_index < 0 && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) {
      FLastErrMsg = "Cannot join files with diffrent streams state";
      return false;
    }
    // A copy encodes unless the first group copies the stream, and an encoded copy with a source
    // makes that source decode.
    ost->encoding_needed = !ost->stream_copy;
    if (ost->encoding_needed && ost->source_index >= 0)
      Finput_streams[ost->source_index]->decoding_needed |= DECODING_FOR_OST;
  }
  return true;
}

void TCustomFFmpegOpt::AppendJoinFile(const TOutputFile* AFirstFile, int AFirstCopy) {
  TOutputFile* of = AppendRecord(Foutput_files, Fnb_output_files, *AFirstFile);
  // opts is cleared before av_dict_copy, so the entries go into a dictionary of this record's own
  // rather than into the one the copied record pointed at.
  of->opts = nullptr;
  av_dict_copy(&of->opts, AFirstFile->opts, 0);
  // Output 0 owns the file and its replacement.
  of->replaced_url.clear();
  of->target_path.clear();
  of->temp_path.clear();
  of->ost_index = AFirstCopy;
}

int64_t TCustomFFmpegOpt::JoinedDuration() const {
  int64_t total = 0;
  for (int i = 0; i < Fnb_input_files; i++) {
    const int64_t d = Finput_files[i]->ctx->duration;
    // Unknown or non-positive durations are skipped: 60 s, unknown and 30 s give 90 s. -1 when
    // none is known.
    if (d != AV_NOPTS_VALUE && d > 0) total += d;
  }
  return total ? total : -1;
}

// ---------------------------------------------------------------------------------------------
// OpenOutputFile

int TCustomFFmpegOpt::OpenOutputFile(TFileOptionsContext* o, const std::string& AOptions,
                                     bool AJoin, const std::string& AFileName,
                                     const std::string& APresets) {
  const std::string filename = ToLibraryFileName(AFileName);
  int ret = ParseOptions(o, AOptions, ofOutput, filename, "output file", APresets);
  if (ret < 0) return ret;
  // Reset for each output file.
  Fwarned_unspecific_frames = false;

  // Complex graphs are set up before streams are created, since both labeled and unlabeled graph
  // outputs become streams below.
  ret = InitComplexFilters();
  if (ret < 0) {
    FLastErrMsg = ErrorText("Error initializing complex filters", ret);
    FFLog(this, llError, FLastErrMsg);
    return ret;
  }
  // Both checks run before any record exists, so a failure here needs no rollback.
  if (!CheckJoinRequest(AJoin) || !ApplyTimeLimits(o)) return -1;
  // With a single input there is nothing to join, and the file is opened normally.
  const bool join = AJoin && Fnb_input_files > 1;

  const int file_index = AppendOutputFile(o, filename, AFileName);
  if (file_index < 0) return -1;
  TOutputFile* of = Foutput_files[file_index];
  AVFormatContext* oc = of->ctx;
  const int first_stream = of->ost_index;

  // Every step below leaves its reason in FLastErrMsg; a failure removes the new file again.
  bool file_opened = false;
  auto fail = [&]() {
    FFLog(this, llError, FLastErrMsg);
    RollbackOutputFile(file_index, first_stream, file_opened);
    return -1;
  };
  try {
    InitUnlabeledGraphOutputs(o, oc);
    // With any -map, even one that matched nothing, no automatic selection happens.
    if (StreamMapsGiven(o)) {
      if (!CreateMappedStreams(o, oc, join)) return fail();
    } else {
      CreateAutoSelectedStreams(o, oc, filename, join);
    }
    if (!AddAttachments(o, oc)) return fail();
    if (!SetCopiedStreamFlags(o, oc, first_stream)) return fail();
    if (!CheckStreamsPresent(oc, file_index, filename)) return fail();
    if (!CheckOutputCodecOptions(o, first_stream, file_index, AFileName)) return fail();
    MarkDecodingNeeds(first_stream);
    if (!CheckNumberedName(oc, AFileName)) return fail();
    // Writing starts only after the streams, options and name have been checked; a failure before
    // this point leaves no file opened.
    if (!OpenOutputForWriting(of, filename, AFileName, file_opened)) return fail();
    SetMuxingDelays(o, of);
    if (!ApplyMetadataMaps(o, oc)) return fail();
    if (!CopyChaptersFromInput(o, of)) return fail();
    CopyAutomaticMetadata(o, oc, first_stream);
    // Programs are created before user metadata, so "p:" entries find the new programs.
    if (AddPrograms(o, oc) < 0 || SetUserMetadata(o, oc, first_stream) < 0) return fail();
    ret = ConfigureComplexFilters();
    if (ret < 0) {
      FLastErrMsg = ErrorText("Error configuring complex filters", ret);
      return fail();
    }
  } catch (...) {
    RollbackOutputFile(file_index, first_stream, file_opened);
    throw;
  }

  // Join preparation comes after the file is complete, and on failure it removes the output
  // itself.
  if (join && PrepareJoinMode(o, filename) < 0) return -1;
  return file_index;
}

// Join mode can cover only the one output of a task.
bool TCustomFFmpegOpt::CheckJoinRequest(bool AJoin) {
  // Fails when join mode is already active, or when join is asked for with several inputs while an
  // output file already exists.
  if (FJoinMode || (AJoin && Fnb_input_files > 1 && Fnb_output_files > 0)) {
    FLastErrMsg = "Cannot join more than one output file.";
    FFLog(this, llError, FLastErrMsg);
    return false;
  }
  return true;
}

// -t wins over -to; -to alone becomes a recording time counted from -ss.
bool TCustomFFmpegOpt::ApplyTimeLimits(TFileOptionsContext* o) {
  if (o->stop_time != INT64_MAX && o->recording_time != INT64_MAX) {
    o->stop_time = INT64_MAX;
    FFLog(this, llWarning, "-t and -to cannot be used together; using -t.");
  }
  if (o->stop_time != INT64_MAX && o->recording_time == INT64_MAX) {
    const int64_t start_time = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
    if (o->stop_time <= start_time) {
      FLastErrMsg = "-to value smaller than -ss; aborting.";
      FFLog(this, llError, FLastErrMsg);
      return false;
    }
    // For example, -ss 10 s and -to 25 s give a recording_time of 15 s; -to 5 s with -ss 10 s
    // fails.
    o->recording_time = o->stop_time - start_time;
  }
  return true;
}

// The muxer context and the file's record; -1 with the reason logged when the library knows no
// muxer for the name.
int TCustomFFmpegOpt::AppendOutputFile(TFileOptionsContext* o, const std::string& AFileName,
                                       const std::string& AUserFileName) {
  AVFormatContext* allocated = nullptr;
  // The muxer comes from o->format when given, otherwise from the file name.
  const int ret = avformat_alloc_output_context2(&allocated, nullptr, o->format, AFileName.c_str());
  av::TOutputFormatPtr owned(allocated);
  if (!owned) {
    FLastErrMsg = ErrorText(AUserFileName, ret);
    FFLog(this, llError, FLastErrMsg);
    return -1;
  }

  const int file_index = Fnb_output_files;
  TOutputFile* of = AppendRecord(Foutput_files, Fnb_output_files);
  AVFormatContext* oc = owned.release();
  // From here the file record owns the context; RollbackOutputFile and ReleaseTaskRecords free it.
  of->ctx = oc;
  av_dict_copy(&of->opts, o->group->format_opts, 0);
  // The file's streams will be appended from the current end of the stream list.
  of->ost_index = Fnb_output_streams;
  of->recording_time = o->recording_time;
  of->start_time = o->start_time;
  of->limit_filesize = o->limit_filesize;
  of->shortest = o->shortest;
  if (o->recording_time != INT64_MAX) {
    // A recording limit also sets the context's duration, and raises FOutputDuration when it is
    // the longest so far.
    oc->duration = o->recording_time;
    if (o->recording_time > FOutputDuration) FOutputDuration = o->recording_time;
  }
  oc->interrupt_callback.callback = write_interrupt_callback;
  oc->interrupt_callback.opaque = this;
  return file_index;
}

// Unlabeled outputs of complex graphs take the streams of their media type.
void TCustomFFmpegOpt::InitUnlabeledGraphOutputs(TFileOptionsContext* o, AVFormatContext* oc) {
  for (int i = 0; i < Fnb_filtergraphs; i++) {
    for (TOutputFilter* ofilter : Ffiltergraphs[i]->outputs) {
      // Only graph outputs that are not yet connected and have no label are taken by this file.
      if (ofilter->ost || !ofilter->out_tmp || ofilter->out_tmp->name) continue;
      switch (ofilter->type_) {
        case AVMEDIA_TYPE_VIDEO:
          // Turning the type off keeps automatic selection from adding a second stream of that
          // type next to the graph's output.
          o->video_disable = 1;
          break;
        case AVMEDIA_TYPE_AUDIO:
          o->audio_disable = 1;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          o->subtitle_disable = 1;
          break;
        default:
          break;
      }
      InitOutputFilter(ofilter, o, oc);
    }
  }
}

bool TCustomFFmpegOpt::CreateMappedStreams(TFileOptionsContext* o, AVFormatContext* oc,
                                           bool AJoin) {
  for (int i = 0; i < o->nb_stream_maps; i++) {
    const TStreamMapEntry* map = &o->stream_maps[i];
    if (map->disabled) continue;
    if (map->link_label) {
      if (!CreateLabeledGraphStream(o, oc, map->link_label)) return false;
      continue;
    }
    // In join mode only maps of input 0 create streams; GiveJoinSources uses the other inputs'
    // maps for the copies.
    if (AJoin && map->file_index != 0) continue;
    bool ok = true;
    TOutputStream* ost = CreateMappedStream(o, oc, map, ok);
    // A null stream with ok still true means a disabled or ignored type.
    if (!ok) return false;
    // A sync stream named by the map replaces the default, provided its file index is valid.
    if (ost && map->sync_file_index >= 0 && map->sync_file_index < Fnb_input_files)
      ost->sync_ist =
          Finput_streams[Finput_files[map->sync_file_index]->ist_index + map->sync_stream_index];
  }
  return true;
}

bool TCustomFFmpegOpt::CreateLabeledGraphStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                const char* ALabel) {
  // The first unconnected output with this label is taken; an output already used by a stream
  // cannot be mapped again.
  for (int j = 0; j < Fnb_filtergraphs; j++)
    for (TOutputFilter* ofilter : Ffiltergraphs[j]->outputs)
      if (!ofilter->ost && ofilter->out_tmp && ofilter->out_tmp->name &&
          !strcmp(ofilter->out_tmp->name, ALabel)) {
        InitOutputFilter(ofilter, o, oc);
        return true;
      }
  FLastErrMsg = StrFormat(
      "Output with label \"%s\" does not exist in any defined filter graph, or was already used "
      "elsewhere.",
      ALabel);
  return false;
}

// The output stream of one mapped input stream, by its media type; nullptr when the type is
// disabled or ignored. AOk turns false (with FLastErrMsg) on an unsupported type.
TOutputStream* TCustomFFmpegOpt::CreateMappedStream(TFileOptionsContext* o, AVFormatContext* oc,
                                                    const TStreamMapEntry* map, bool& AOk) {
  // stream_index is relative to the mapped file; adding its ist_index gives the global record
  // index.
  const int src_idx = Finput_files[map->file_index]->ist_index + map->stream_index;
  const AVMediaType type = Finput_streams[src_idx]->st->codecpar->codec_type;
  if (IsTypeDisabled(o, type)) return nullptr;
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return NewVideoStream(o, oc, src_idx);
    case AVMEDIA_TYPE_AUDIO:
      return NewAudioStream(o, oc, src_idx);
    case AVMEDIA_TYPE_SUBTITLE:
      return NewSubtitleStream(o, oc, src_idx);
    case AVMEDIA_TYPE_DATA:
      return NewDataStream(o, oc, src_idx);
    case AVMEDIA_TYPE_ATTACHMENT:
      return NewAttachmentStream(o, oc, src_idx);
    case AVMEDIA_TYPE_UNKNOWN:
      if (Fcopy_unknown_streams) return NewUnknownStream(o, oc, src_idx);
      [[fallthrough]];
    default:
      // With ignore_unknown set, the stream is skipped with a warning and AOk stays true.
      if (Fignore_unknown_streams) {
        FFLogFmt(this, llWarning, "Cannot map stream #%d:%d - unsupported type.", map->file_index,
                 map->stream_index);
        return nullptr;
      }
      FLastErrMsg = StrFormat(
          "Cannot map stream #%d:%d - unsupported type.\r\n"
          "If you want unsupported types ignored instead of failing, please use "
          "the -ignore_unknown option\r\n"
          "If you want them copied, please use -copy_unknown",
          map->file_index, map->stream_index);
      AOk = false;
      return nullptr;
  }
}

void TCustomFFmpegOpt::CreateAutoSelectedStreams(TFileOptionsContext* o, AVFormatContext* oc,
                                                 const std::string& AFileName, bool AJoin) {
  // In join mode only input 0's streams are chosen; later inputs fill copies of these.
  const TAutoSelection sel = SelectStreamsAutomatically(o, oc, AFileName, AJoin ? 0 : -1, false);
  if (sel.video >= 0) NewVideoStream(o, oc, sel.video);
  if (sel.audio >= 0) NewAudioStream(o, oc, sel.audio);
  if (sel.subtitle >= 0) NewSubtitleStream(o, oc, sel.subtitle);
  if (sel.data >= 0) NewDataStream(o, oc, sel.data);
}

bool TCustomFFmpegOpt::AddAttachments(TFileOptionsContext* o, AVFormatContext* oc) {
  for (int i = 0; i < o->nb_attachments; i++)
    if (!AddAttachment(o, oc, o->attachments[i])) return false;
  return true;
}

// One -attach file: read whole into a copied, finished attachment stream.
bool TCustomFFmpegOpt::AddAttachment(TFileOptionsContext* o, AVFormatContext* oc,
                                     const char* APath) {
  AVIOInterruptCB int_cb = {read_interrupt_callback, this};
  av::TIOContext pb;
  FLastRead = av_gettime_relative();
  const int ret = avio_open2(pb.Address(), APath, AVIO_FLAG_READ, &int_cb, nullptr);
  FLastRead = INT64_MAX;
  if (ret < 0) {
    FLastErrMsg = StrFormat("Could not open attachment file %s.", APath);
    return false;
  }
  // An unknown or zero size ends with an error.
  const int64_t len = avio_size(pb.Get());
  if (len <= 0) {
    FLastErrMsg = StrFormat("Could not get size of the attachment %s.", APath);
    return false;
  }
  // The check keeps len plus the padding below INT_MAX, since extradata_size is an int; the
  // padding bytes are zeroed.
  av::TMemoryPtr<uint8_t> attachment(
      len < INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE
          ? static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE))
          : nullptr);
  if (!attachment) {
    FLastErrMsg = StrFormat("Attachment %s too large to fit into memory.", APath);
    return false;
  }
  avio_read(pb.Get(), attachment.get(), static_cast<int>(len));
  // The input is closed before the stream is created.
  pb.Reset();

  // A source of -1 means the stream has no input; it is copied and marked finished.
  TOutputStream* ost = NewAttachmentStream(o, oc, -1);
  ost->stream_copy = 1;
  ost->finished = 1;
  ost->attachment_filename = APath;
  // The buffer now belongs to the stream's parameters.
  ost->st->codecpar->extradata = attachment.release();
  ost->st->codecpar->extradata_size = static_cast<int>(len);
  // The tag is the part after the last '/', or else after the last '\', so "fonts/a.ttf" gives
  // "a.ttf". A tag already set on the stream is kept.
  const char* p = strrchr(APath, '/');
  if (!p) p = strrchr(APath, '\\');
  av_dict_set(&ost->st->metadata, "filename", p ? p + 1 : APath, AV_DICT_DONT_OVERWRITE);
  return true;
}

// A "flags" codec option reaches copied streams and attachments too.
bool TCustomFFmpegOpt::SetCopiedStreamFlags(TFileOptionsContext* o, AVFormatContext* oc,
                                            int AFirstStream) {
  for (int i = AFirstStream; i < Fnb_output_streams; i++) {
    TOutputStream* ost = Foutput_streams[i];
    // Encoded streams get this option through their encoder options; only copied streams and
    // attachments are handled here.
    if (!ost->stream_copy && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    const AVDictionaryEntry* e =
        av_dict_get(o->group->codec_opts, "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
    // Only the first key starting with "flags" is used. A bare "flags" applies to each such
    // stream, and "flags:a" only where the specifier after "flags:" matches.
    if (e && (!e->key[5] || avformat_match_stream_specifier(oc, ost->st, e->key + 6) != 0))
      if (av_opt_set(ost->enc_ctx, "flags", e->value, 0) < 0) {
        FLastErrMsg = "failed to set flags";
        return false;
      }
  }
  return true;
}

bool TCustomFFmpegOpt::CheckStreamsPresent(AVFormatContext* oc, int AFileIndex,
                                           const std::string& AFileName) {
  // Muxers flagged as needing no streams may stay empty; otherwise the layout is dumped and the
  // file fails.
  if (oc->nb_streams || (oc->oformat->flags & AVFMT_NOSTREAMS)) return true;
  av_dump_format(oc, AFileIndex, AFileName.c_str(), 1);
  FLastErrMsg = StrFormat("Output file #%d does not contain any stream", AFileIndex);
  return false;
}

// Codec options that no stream of the file took.
bool TCustomFFmpegOpt::CheckOutputCodecOptions(TFileOptionsContext* o, int AFirstStream,
                                               int AFileIndex, const std::string& AFileName) {
  std::vector<AVDictionary*> taken;
  // Streams from AFirstStream to the end of the list belong to this file.
  for (int i = AFirstStream; i < Fnb_output_streams; i++)
    taken.push_back(Foutput_streams[i]->encoder_opts);
  const std::string error =
      CheckUnusedCodecOptions(o->group->codec_opts, taken, true, AFileIndex, AFileName);
  if (error.empty()) return true;
  FLastErrMsg = error;
  return false;
}

void TCustomFFmpegOpt::MarkDecodingNeeds(int AFirstStream) {
  for (int i = AFirstStream; i < Fnb_output_streams; i++) {
    TOutputStream* ost = Foutput_streams[i];
    if (ost->stream_copy) continue;
    ost->encoding_needed = 1;
    // A stream without a source index marks no input as needing decoding.
    if (ost->source_index >= 0)
      Finput_streams[ost->source_index]->decoding_needed |= DECODING_FOR_OST;
  }
}

bool TCustomFFmpegOpt::CheckNumberedName(AVFormatContext* oc, const std::string& AFileName) {
  // Muxers that need a number in the name, such as image sequences, require a pattern like
  // "img%03d.png"; without one the result is EINVAL.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(oc->url)) {
    FLastErrMsg = ErrorText(AFileName, AVERROR(EINVAL));
    return false;
  }
  return true;
}

bool TCustomFFmpegOpt::OpenOutputForWriting(TOutputFile* of, const std::string& AFileName,
                                            const std::string& AUserFileName, bool& AOpened) {
  AVFormatContext* oc = of->ctx;
  // An output that needs streams fails when no input file was opened beforehand.
  if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !Finput_stream_potentially_available) {
    FLastErrMsg = "No input streams but output needs an input stream";
    return false;
  }
  // Muxers that open no file themselves return success with AOpened still false.
  if (oc->oformat->flags & AVFMT_NOFILE) return true;
  // An existing file is not truncated here: the task writes beside it and replaces it at the end
  // of a run with media written. The muxer was chosen from the real name.
  const std::string open_name = BeginReplacement(this, of, AFileName);
  // The context's url is switched to the name BeginReplacement returned, so the muxer writes
  // there.
  if (open_name != AFileName) {
    av_free(oc->url);
    oc->url = av_strdup(open_name.c_str());
    if (!oc->url) {
      DropReplacement(of);
      RaiseFatal("av_mallocz() failed");
    }
  }
  FLastWrite = av_gettime_relative();
  // Options the I/O layer accepts are removed from of->opts; the rest stay for the muxer.
  const int ret =
      avio_open2(&oc->pb, open_name.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &of->opts);
  FLastWrite = INT64_MAX;
  if (ret < 0) {
    // The replacement is dropped on failure, so no replacement name stays recorded for the file.
    DropReplacement(of);
    FLastErrMsg = ErrorText(AUserFileName, ret);
    return false;
  }
  AOpened = true;
  return true;
}

void TCustomFFmpegOpt::SetMuxingDelays(TFileOptionsContext* o, TOutputFile* of) {
  if (o->mux_preload)
    av_dict_set_int(&of->opts, "preload", static_cast<int64_t>(o->mux_preload * AV_TIME_BASE), 0);
  // max_delay is always set, in microseconds; 0.7 gives 700000.
  of->ctx->max_delay = static_cast<int>(o->mux_max_delay * AV_TIME_BASE);
}

bool TCustomFFmpegOpt::ApplyMetadataMaps(TFileOptionsContext* o, AVFormatContext* oc) {
  for (int i = 0; i < o->nb_metadata_map; i++) {
    const char* value = o->metadata_map[i].u.str ? o->metadata_map[i].u.str : "";
    char* p = nullptr;
    // "1:s:a" gives input 1 with the input specifier "s:a", and "0" gives an empty one. A negative
    // index passes a null input, so only the manual flags change.
    const int in_file_index = static_cast<int>(strtol(value, &p, 0));
    if (in_file_index >= Fnb_input_files) {
      FLastErrMsg =
          StrFormat("Invalid input file index %d while processing metadata maps", in_file_index);
      return false;
    }
    // p + 1 skips the single separator after the number.
    if (CopyMetadata(o->metadata_map[i].specifier, *p ? p + 1 : p, oc,
                     in_file_index >= 0 ? Finput_files[in_file_index]->ctx : nullptr, o) < 0)
      return false;
  }
  return true;
}

// -map_chapters, or else the first input that has chapters.
bool TCustomFFmpegOpt::CopyChaptersFromInput(TFileOptionsContext* o, TOutputFile* of) {
  int chapters_input_file = o->chapters_input_file;
  // INT_MAX means no -map_chapters. Any other index past the inputs is an error, and a negative
  // one copies nothing.
  if (chapters_input_file >= Fnb_input_files) {
    if (chapters_input_file != INT_MAX) {
      FLastErrMsg =
          StrFormat("Invalid input file index %d in chapter mapping.", chapters_input_file);
      return false;
    }
    chapters_input_file = -1;
    // The automatic choice is the first input with at least one chapter.
    for (int i = 0; i < Fnb_input_files; i++)
      if (Finput_files[i]->ctx->nb_chapters) {
        chapters_input_file = i;
        break;
      }
  }
  if (chapters_input_file < 0) return true;
  const int ret = CopyChapters(Finput_files[chapters_input_file], of, !o->metadata_chapters_manual);
  if (ret < 0) {
    FLastErrMsg = ErrorText("Copying chapters failed", ret);
    return false;
  }
  return true;
}

// Metadata of input 0 and of each new stream's source, unless mapped by hand.
void TCustomFFmpegOpt::CopyAutomaticMetadata(TFileOptionsContext* o, AVFormatContext* oc,
                                             int AFirstStream) {
  // Input 0's global keys are added without replacing keys already set. "duration" is dropped
  // under a recording limit, and "creation_time" is always dropped.
  if (!o->metadata_global_manual && Fnb_input_files) {
    av_dict_copy(&oc->metadata, Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    if (o->recording_time != INT64_MAX) av_dict_set(&oc->metadata, "duration", nullptr, 0);
    av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
  }
  if (o->metadata_streams_manual) return;
  for (int i = AFirstStream; i < Fnb_output_streams; i++) {
    TOutputStream* ost = Foutput_streams[i];
    // Streams without an input source keep only their own metadata.
    if (ost->source_index < 0) continue;
    const TInputStream* ist = Finput_streams[ost->source_index];
    av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
    // Encoded streams lose the source's "encoder" key, and also its "rotate" key when autorotate
    // is on for the source.
    if (!ost->stream_copy) {
      av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
      if (ist->autorotate) av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
    }
  }
}
