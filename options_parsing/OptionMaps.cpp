// Handlers that refer to the opened input files: stream maps, channel maps, complex graphs.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"

namespace {

// C-notation integer (decimal, 0x hex, 0 octal); false when no digits were read.
bool ReadCInt(const char* AText, long& AValue, const char*& AEnd) {
  char* end = nullptr;
  // errno is cleared so that an ERANGE left over from an earlier call cannot be mistaken for an
  // overflow here.
  errno = 0;
  const long v = std::strtol(AText, &end, 0);
  // AEnd is set even when nothing was read, and then points at AText; e.g. "12:a" gives 12 with
  // AEnd at ":a".
  AEnd = end;
  if (end == AText) return false;
  // On overflow the value saturates at LONG_MIN or LONG_MAX, and ClampInt then narrows it to the
  // int range.
  AValue = errno == ERANGE ? (v < 0 ? LONG_MIN : LONG_MAX) : v;
  return true;
}

int ClampInt(long AValue) {
  // long can be wider than int, so values outside the int range are clamped instead of being cut
  // off.
  if (AValue > INT_MAX) return INT_MAX;
  if (AValue < INT_MIN) return INT_MIN;
  return static_cast<int>(AValue);
}

}  // namespace

int TCustomFFmpegOpt::opt_map(TFileOptionsContext* o, const char* /*opt*/, const char* arg) {
  std::string map = arg;
  bool negative = false;
  // A leading '-' makes the map remove earlier matches instead of adding streams.
  if (!map.empty() && map[0] == '-') {
    negative = true;
    map.erase(0, 1);
  }

  int sync_file_idx = -1;
  int sync_stream_idx = 0;
  const size_t comma = map.find(',');
  // Everything after the first comma is the sync part, e.g. "0:1,1:a" syncs to the first stream of
  // file 1 that matches "a".
  if (comma != std::string::npos) {
    const std::string sync = map.substr(comma + 1);
    map.erase(comma);
    long v = 0;
    const char* end = nullptr;
    // A sync file index that does not parse becomes -1, and the range check below then rejects it
    // as fatal.
    if (!ReadCInt(sync.c_str(), v, end)) v = -1;
    sync_file_idx = ClampInt(v);
    if (sync_file_idx < 0 || sync_file_idx >= Fnb_input_files)
      RaiseFatalFmt("Invalid sync file index: %d.", sync_file_idx);
    // The specifier starts after a colon if there is one; otherwise it is whatever follows the
    // number.
    const char* spec = *end == ':' ? end + 1 : end;
    const TInputFile* f = Finput_files[sync_file_idx];
    int i = 0;
    for (; i < f->nb_streams; i++) {
      TInputStream* ist = Finput_streams[f->ist_index + i];
      if (CheckStreamSpecifier(f->ctx, ist->st, spec) > 0) {
        // The index kept is the stream's position within its file, not its index among all input
        // streams.
        sync_stream_idx = i;
        break;
      }
    }
    if (i == f->nb_streams)
      RaiseFatalFmt("Sync stream specification in map %s does not match any streams.", arg);
  }

  // A label map such as "[out]" keeps only the text between the brackets and ignores anything
  // after ']'. It has no input, no sync and no '?' handling; the '-' prefix only sets disabled.
  if (!map.empty() && map[0] == '[') {
    const size_t close = map.find(']');
    if (close == std::string::npos) RaiseFatalFmt("Invalid output link label: %s.", map.c_str());
    char* label = av_strdup(map.substr(1, close - 1).c_str());
    if (!label) return AVERROR(ENOMEM);
    GrowArray(o->stream_maps, o->nb_stream_maps, o->nb_stream_maps + 1);
    TStreamMapEntry& m = o->stream_maps[o->nb_stream_maps - 1];
    m.disabled = negative ? 1 : 0;
    m.file_index = -1;
    m.stream_index = -1;
    m.sync_file_index = -1;
    m.sync_stream_index = -1;
    m.link_label = label;
    return 0;
  }

  bool allow_unused = false;
  // A trailing '?' turns "no stream matches" into a verbose log message instead of a fatal error.
  if (!map.empty() && map.back() == '?') {
    allow_unused = true;
    map.pop_back();
  }
  long v = 0;
  const char* end = nullptr;
  if (!ReadCInt(map.c_str(), v, end)) v = -1;
  const int file_idx = ClampInt(v);
  if (file_idx < 0 || file_idx >= Fnb_input_files)
    RaiseFatalFmt("Invalid input file index: %d.", file_idx);
  const char* spec = *end == ':' ? end + 1 : end;
  const TInputFile* f = Finput_files[file_idx];

  bool touched = false;
  if (negative) {
    // Removal affects only entries already added for the same file, so order matters: "-map 0 -map
    // -0:a" drops the audio entries the first map added; label entries are never touched.
    for (int j = 0; j < o->nb_stream_maps; j++) {
      TStreamMapEntry& m = o->stream_maps[j];
      if (m.link_label || m.file_index != file_idx) continue;
      // Entries whose stream index is outside the file are skipped before the input stream array
      // is indexed.
      if (m.stream_index < 0 || m.stream_index >= f->nb_streams) continue;
      TInputStream* ist = Finput_streams[f->ist_index + m.stream_index];
      if (CheckStreamSpecifier(f->ctx, ist->st, spec) > 0) {
        m.disabled = 1;
        touched = true;
      }
    }
  } else {
    // One entry is added per matching stream, in stream order; without a sync part each stream
    // syncs to itself.
    for (int i = 0; i < f->nb_streams; i++) {
      TInputStream* ist = Finput_streams[f->ist_index + i];
      if (CheckStreamSpecifier(f->ctx, ist->st, spec) <= 0) continue;
      GrowArray(o->stream_maps, o->nb_stream_maps, o->nb_stream_maps + 1);
      TStreamMapEntry& m = o->stream_maps[o->nb_stream_maps - 1];
      m.file_index = file_idx;
      m.stream_index = i;
      m.sync_file_index = sync_file_idx >= 0 ? sync_file_idx : file_idx;
      m.sync_stream_index = sync_file_idx >= 0 ? sync_stream_idx : i;
      touched = true;
    }
  }

  // A removal that disables nothing counts as no match too, and is fatal without '?'.
  if (!touched) {
    if (allow_unused) {
      FFLogFmt(this, llVerbose, "Stream map \"%s\" matches no streams; ignoring.", arg);
    } else {
      RaiseFatalFmt(
          "Stream map \"%s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the "
          "map.",
          arg);
    }
  }
  return 0;
}

namespace {

// Reads "a.b" (two whole numbers joined by a point) from AText; AEnd follows the second one.
bool ReadPair(const char* AText, int& A, int& B, const char*& AEnd) {
  char* end = nullptr;
  // Only base 10 is read here, unlike ReadCInt; e.g. "0.1.2" gives 0 and 1 with AEnd at ".2".
  errno = 0;
  const long a = std::strtol(AText, &end, 10);
  if (end == AText || *end != '.' || errno == ERANGE) return false;
  const char* p = end + 1;
  const long b = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  A = ClampInt(a);
  B = ClampInt(b);
  AEnd = end;
  return true;
}

}  // namespace

int TCustomFFmpegOpt::opt_map_channel(TFileOptionsContext* o, const char* /*opt*/,
                                      const char* arg) {
  static const char* const usage =
      "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]";
  // Every index starts at -1, so a muted entry keeps -1 as its input file, stream and channel.
  TChannelMapEntry m{-1, -1, -1, -1, -1};
  const char* p = arg;
  // Mute is "-1" alone or followed by ':'; text such as "-12" goes on to the normal parse and
  // fails there.
  const bool mute = std::strncmp(p, "-1", 2) == 0 && (p[2] == '\0' || p[2] == ':');
  if (mute) {
    p += 2;
  } else {
    const char* end = nullptr;
    if (!ReadPair(p, m.file_index, m.stream_index, end) || *end != '.') RaiseFatal(usage);
    char* cend = nullptr;
    errno = 0;
    const long ch = std::strtol(end + 1, &cend, 10);
    if (cend == end + 1 || errno == ERANGE) RaiseFatal(usage);
    m.channel_index = ClampInt(ch);
    p = cend;
  }
  // After the channel only ":file.stream" or the end of the text may follow, e.g. "0.1.2:0.0"
  // sends channel 2 of input stream 0.1 to output stream 0.0.
  if (*p == ':') {
    const char* end = nullptr;
    if (!ReadPair(p + 1, m.out_file_index, m.out_stream_index, end) || *end != '\0')
      RaiseFatal(usage);
  } else if (*p != '\0') {
    RaiseFatal(usage);
  }

  // Only the input side is checked, and only when not muted; the output indices are kept as given.
  if (!mute) {
    if (m.file_index < 0 || m.file_index >= Fnb_input_files)
      RaiseFatalFmt("mapchan: invalid input file index: %d", m.file_index);
    const TInputFile* f = Finput_files[m.file_index];
    if (m.stream_index < 0 || m.stream_index >= f->nb_streams)
      RaiseFatalFmt("mapchan: invalid input file stream index #%d.%d", m.file_index,
                    m.stream_index);
    const AVStream* st = Finput_streams[f->ist_index + m.stream_index]->st;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
      RaiseFatalFmt("mapchan: stream #%d.%d is not an audio stream.", m.file_index, m.stream_index);
    // The channel must be below the stream's channel count, e.g. 0 or 1 for a stereo stream.
    if (m.channel_index < 0 || m.channel_index >= st->codecpar->ch_layout.nb_channels)
      RaiseFatalFmt("mapchan: invalid audio channel #%d.%d.%d", m.file_index, m.stream_index,
                    m.channel_index);
  }

  GrowArray(o->audio_channel_maps, o->nb_audio_channel_maps, o->nb_audio_channel_maps + 1);
  o->audio_channel_maps[o->nb_audio_channel_maps - 1] = m;
  return 0;
}

int TCustomFFmpegOpt::opt_filter_complex(TFileOptionsContext*, const char* opt, const char* arg) {
  // Rejecting empty text keeps graph_desc non-empty, so is_simple stays false for every complex
  // graph.
  if (!arg[0]) {
    // An empty description would read as a simple graph later on.
    LastOptionError = std::string("Empty filter graph description for option \"") + opt + "\"";
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  TFilterGraph* fg = new (std::nothrow) TFilterGraph();
  if (!fg) return AVERROR(ENOMEM);
  // If GrowArray throws, the new record is deleted before the exception goes on, so nothing is
  // left unowned.
  try {
    GrowArray(Ffiltergraphs, Fnb_filtergraphs, Fnb_filtergraphs + 1);
  } catch (...) {
    delete fg;
    throw;
  }
  // The graph's index is its position in Ffiltergraphs.
  fg->index = Fnb_filtergraphs - 1;
  fg->graph_desc = arg;
  Ffiltergraphs[Fnb_filtergraphs - 1] = fg;
  // A complex graph can produce output without any mapped input stream, so output creation is told
  // that streams may be available.
  Finput_stream_potentially_available = 1;
  return 0;
}

int TCustomFFmpegOpt::opt_filter_complex_script(TFileOptionsContext* o, const char* opt,
                                                const char* arg) {
  std::string desc;
  // The whole file's text is the description and is handled exactly like -filter_complex, so an
  // empty file is rejected there under this option's name.
  if (!ReadOptionFile(arg, desc)) {
    LastOptionError = std::string("Error opening file ") + arg + ".";
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  return opt_filter_complex(o, opt, desc.c_str());
}
