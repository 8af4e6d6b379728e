// TCustomFFmpegOpt: one file's parse, applying options, presets, per-stream lookups.
#include "options_parsing/FFmpegOpt.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "options_parsing/OptionWalk.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include "runtime/Assert.h"
#include "runtime/RuntimeUtils.h"

// The options store is created here and deleted in the destructor, so this object owns FOptions
// for its whole lifetime.
TCustomFFmpegOpt::TCustomFFmpegOpt() : FOptions(new TFFOptions()) {}

TCustomFFmpegOpt::~TCustomFFmpegOpt() {
  // The progress I/O context is optional; avio_closep closes it only when it was opened and sets
  // the pointer back to null.
  if (Fprogress_avio) avio_closep(&Fprogress_avio);
  delete FOptions;
}

// ---------------------------------------------------------------------------------------------
// File context

void TCustomFFmpegOpt::ResetFileOptions(TFileOptionsContext* ctx) {
  // The whole struct is zeroed first, so any lists it still holds must be freed with
  // ReleaseFileOptions before a reset or they are lost. The fields below then get the non-zero
  // defaults that later code compares against: AV_NOPTS_VALUE for unset start times and INT_MAX or
  // INT64_MAX for the limits.
  std::memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
  ctx->start_time = AV_NOPTS_VALUE;
  ctx->start_time_eof = AV_NOPTS_VALUE;
  ctx->accurate_seek = 1;
  ctx->chapters_input_file = INT_MAX;
  ctx->recording_time = INT64_MAX;
  ctx->stop_time = INT64_MAX;
  ctx->limit_filesize = INT64_MAX;
  ctx->mux_max_delay = 0.7f;
  // ParseOptions asserts that ctx->group is set, so a context must pass through here before it is
  // parsed. The group points at the parse context's file_opts, which AddLibraryOption fills.
  FOptions->init_parse_context();
  ctx->group = &FOptions->octx.file_opts;
}

void TCustomFFmpegOpt::ReleaseFileOptions(TFileOptionsContext* ctx) {
  // The option table must exist before it is walked. The walk stops at the first entry whose name
  // is null or empty.
  BuildOptionDef();
  char* base = reinterpret_cast<char*>(ctx);
  for (const TOptionDef* po = FOptionDef; po->name && po->name[0]; po++) {
    if (po->flags & ofSpec) {
      // A spec field is laid out as a TSpecifiedValue array pointer followed directly by its int
      // count, so the count is read from the slot right after the pointer. Each entry's specifier
      // is freed, and its string value too for string options.
      auto** so = reinterpret_cast<TSpecifiedValue**>(base + po->u.off);
      int* count = reinterpret_cast<int*>(so + 1);
      for (int i = 0; *so && i < *count; i++) {
        av_freep(&(*so)[i].specifier);
        if (po->flags & ofString) av_freep(&(*so)[i].u.str);
      }
      av_freep(so);
      *count = 0;
    } else if ((po->flags & ofOffset) && (po->flags & ofString)) {
      // Plain offset string fields own a single av-allocated string that is freed here.
      av_freep(reinterpret_cast<char**>(base + po->u.off));
    }
  }
  // Each stream map owns its link label, so the labels are freed before the array that holds them.
  for (int i = 0; i < ctx->nb_stream_maps; i++) av_freep(&ctx->stream_maps[i].link_label);
  av_freep(&ctx->stream_maps);
  ctx->nb_stream_maps = 0;
  av_freep(&ctx->audio_channel_maps);
  ctx->nb_audio_channel_maps = 0;
  av_freep(&ctx->streamid_map);
  ctx->nb_streamid_map = 0;
  for (int i = 0; i < ctx->nb_attachments; i++) av_freep(&ctx->attachments[i]);
  av_freep(&ctx->attachments);
  ctx->nb_attachments = 0;
  // Clearing the group makes a later ParseOptions assert until ResetFileOptions runs again.
  FOptions->uninit_parse_context();
  ctx->group = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parsing one file's options

int TCustomFFmpegOpt::ParseOptions(TFileOptionsContext* ctx, const std::string& AOptions,
                                   uint32_t AGroupFlags, const std::string& AGroupArg,
                                   const std::string& AGroupName, const std::string& APresets) {
  // The context must come from ResetFileOptions, since group options are collected through
  // ctx->group.
  FFAssert(ctx && ctx->group, "FFmpegOpt: ParseOptions without a reset file context");
  BuildOptionDef();
  int ret;
  // With no option string, only the presets are applied.
  if (AOptions.empty()) {
    ret = ParsePresets(ctx, APresets, AGroupName);
  } else {
    FFLogFmt(this, llInfo, "ParseOptions for %s: %s", AGroupName.c_str(), AOptions.c_str());
    const std::vector<std::string> tokens = SplitOptionString(AOptions);
    // The log level is scanned out of the tokens before parsing, so a "-loglevel" given in the
    // same string already governs the messages from the parse below.
    ScanLogLevel(tokens);
    LastOptionError.clear();
    // parse_options sorts the tokens into global_opts and file_opts inside octx. They are applied
    // in this order: global options, then presets, then file options. A file option that sets the
    // same plain field as a preset therefore wins.
    ret = FOptions->parse_options(tokens, FOptionDef, FHaltOnInvalidOption);
    TOptionParseContext& octx = FOptions->octx;
    if (ret >= 0 && !octx.global_opts.opts.empty())
      ret = ApplyOptionGroup(nullptr, &octx.global_opts, 0, "", "global");
    if (ret >= 0) {
      ret = ParsePresets(ctx, APresets, AGroupName);
      if (ret >= 0 && !octx.file_opts.opts.empty())
        ret = ApplyOptionGroup(ctx, &octx.file_opts, AGroupFlags, AGroupArg, AGroupName);
    }
  }
  if (ret < 0) {
    // The final error text is logged always, but it is stored in FLastErrMsg only in halt mode,
    // appended after any detailed option error.
    const std::string text = ErrorText("", ret);
    FFLog(this, llFatal, text);
    if (FHaltOnInvalidOption)
      FLastErrMsg = LastOptionError.empty() ? text : LastOptionError + "\r\n" + text;
  }
  // When not halting on invalid options, failures are only logged and the caller always sees
  // success.
  return FHaltOnInvalidOption ? ret : 0;
}

int TCustomFFmpegOpt::ApplyOptionGroup(TFileOptionsContext* ctx, TOptionGroup* g,
                                       uint32_t AGroupFlags, const std::string& AGroupArg,
                                       const std::string& AGroupName) {
  FFLogFmt(this, llDebug, "Parsing a group of options: %s.\n", AGroupName.c_str());
  // Handlers may add rows to the group (none do today); walk by index to stay safe.
  for (size_t i = 0; i < g->opts.size(); i++) {
    // The row is copied rather than referenced so that a handler adding rows, which may reallocate
    // the vector, cannot leave a dangling reference.
    const TOption o = g->opts[i];
    int ret;
    // A non-zero AGroupFlags demands that every option carry one of those flags. For example, an
    // option defined only for input applied to an output group is refused with EINVAL.
    if (AGroupFlags && !(o.opt->flags & AGroupFlags)) {
      char buf[1024];
      std::snprintf(buf, sizeof(buf),
                    "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input "
                    "option to an output file or vice versa. Move this option before the file it "
                    "belongs to.",
                    o.key.c_str(), o.opt->help ? o.opt->help : "", AGroupName.c_str(),
                    AGroupArg.c_str());
      LastOptionError = buf;
      FFLogFmt(this, llError, "%s\n", buf);
      ret = AVERROR(EINVAL);
    } else {
      FFLogFmt(this, llDebug, "Applying option %s (%s) with argument %s.\n", o.key.c_str(),
               o.opt->help ? o.opt->help : "", o.val.c_str());
      ret = ApplyOption(ctx, o.opt, o.key.c_str(), o.val.c_str());
    }
    // With HaltOnInvalidOption off an error is logged and the remaining options still apply.
    if (ret < 0 && FHaltOnInvalidOption) return ret;
  }
  FFLog(this, llDebug, "Successfully parsed a group of options.\n");
  return 0;
}

int TCustomFFmpegOpt::ApplyOption(TFileOptionsContext* ctx, const TOptionDef* po, const char* key,
                                  const char* arg) {
  // A null argument is treated as an empty string, so handlers and parsers never see null.
  if (!arg) arg = "";
  if (po->u.func_arg) {
    LastOptionError.clear();
    // Handler options are dispatched through a member-function pointer. LastOptionError is cleared
    // first, so any message the handler sets is kept and the "Failed to set value" line is
    // appended after it.
    const int ret = (this->*(po->u.func_arg))(ctx, key, arg);
    if (ret < 0) {
      char buf[1024];
      std::snprintf(buf, sizeof(buf), "Failed to set value \"%s\" for option \"%s\": %s", arg, key,
                    ErrorText("", ret).c_str());
      LastOptionError = LastOptionError.empty() ? std::string(buf) : LastOptionError + "\r\n" + buf;
      FFLogFmt(this, llError, "%s\n", buf);
      return ret;
    }
    return 0;
  }

  const uint32_t f = po->flags;
  // Offset and spec options live inside the file context at po->u.off. Other options write through
  // the absolute pointer dst_ptr. A global group passes a null ctx, so a file-only option there is
  // refused.
  const bool inContext = f & (ofOffset | ofSpec);
  if (inContext && !ctx) {
    LastOptionError = std::string("Option \"") + key + "\" needs a file";
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  void* dst =
      inContext ? static_cast<void*>(reinterpret_cast<char*>(ctx) + po->u.off) : po->u.dst_ptr;
  if (!dst) return 0;  // no type, no handler

  // Convert first so that a refused value leaves no half-made list entry behind.
  union {
    char* str;
    int i;
    int64_t i64;
    float fl;
    double dbl;
  } v{};
  enum { vNone, vStr, vInt, vInt64, vFloat, vDouble } kind = vNone;
  if (f & ofString) {
    kind = vStr;
  } else if (f & (ofBool | ofInt)) {
    // A conversion failure throws through RaiseFatalFmt instead of returning an error code, so no
    // later step runs for a bad value.
    if (!ParseInt32(arg, v.i))
      RaiseFatalFmt("Expected integer for \"%s\" but found \"%s\"", key, arg);
    kind = vInt;
  } else if (f & ofInt64) {
    if (!ParseInt64(arg, v.i64))
      RaiseFatalFmt("Expected int64 for \"%s\" but found \"%s\"", key, arg);
    kind = vInt64;
  } else if (f & ofTime) {
    // With the duration flag set, av_parse_time yields microseconds. For example, "1:30" gives
    // 90000000 and "2.5" gives 2500000.
    if (av_parse_time(&v.i64, arg, 1) < 0)
      RaiseFatalFmt("Invalid %s specification for \"%s\": \"%s\"", "duration", key, arg);
    kind = vInt64;
  } else if (f & ofFloat) {
    double d = 0;
    // The value is parsed as a double and then range-checked, so "1e39" is refused instead of
    // becoming infinity in the float.
    if (!ParseDecimal(arg, d) || std::fabs(d) > FLT_MAX)
      RaiseFatalFmt("Expected float for \"%s\" but found \"%s\"", key, arg);
    v.fl = static_cast<float>(d);
    kind = vFloat;
  } else if (f & ofDouble) {
    if (!ParseDecimal(arg, v.dbl))
      RaiseFatalFmt("Expected double for \"%s\" but found \"%s\"", key, arg);
    kind = vDouble;
  } else {
    return 0;
  }

  if (f & ofSpec) {
    auto** so = static_cast<TSpecifiedValue**>(dst);
    int* count = reinterpret_cast<int*>(so + 1);
    // The specifier is whatever follows the first colon of the key. "codec:a" stores "a", and a
    // bare "codec" stores an empty specifier, which CheckStreamSpecifier treats as matching every
    // stream. Each use of a spec option appends one entry, so earlier entries are kept.
    const char* p = std::strchr(key, ':');
    char* spec = av_strdup(p ? p + 1 : "");
    if (!spec) return AVERROR(ENOMEM);
    GrowArray(*so, *count, *count + 1);
    (*so)[*count - 1].specifier = spec;
    // From here on the value is written into the new entry's union instead of the field itself.
    dst = &(*so)[*count - 1].u;
  }

  switch (kind) {
    case vStr: {
      char** s = static_cast<char**>(dst);
      // Any previous string is freed first, so setting a plain string option twice keeps only the
      // last value.
      av_freep(s);
      *s = av_strdup(arg);
      if (!*s) return AVERROR(ENOMEM);
      break;
    }
    case vInt:
      *static_cast<int*>(dst) = v.i;
      break;
    case vInt64:
      *static_cast<int64_t*>(dst) = v.i64;
      break;
    case vFloat:
      *static_cast<float*>(dst) = v.fl;
      break;
    case vDouble:
      *static_cast<double*>(dst) = v.dbl;
      break;
    case vNone:
      break;
  }
  return 0;
}

int TCustomFFmpegOpt::SetOption(TFileOptionsContext* ctx, const char* name, const char* arg) {
  BuildOptionDef();
  // When the name is unknown, FindOptionDef returns the terminating entry, which is recognised by
  // its empty name.
  const TOptionDef* po = FindOptionDef(FOptionDef, name);
  if (!po->name || !po->name[0]) {
    // A "no" prefix negates a boolean option. For example, "nostdin" resolves to "stdin" with the
    // argument forced to "0". Non-boolean options cannot be negated this way.
    if (std::strncmp(name, "no", 2) == 0) {
      const TOptionDef* p2 = FindOptionDef(FOptionDef, name + 2);
      if (p2->name && p2->name[0] && (p2->flags & ofBool)) {
        po = p2;
        arg = "0";
      }
    }
  } else if ((po->flags & ofBool) && !(po->flags & ofHasArg)) {
    // A boolean that takes no argument is switched on by being named, whatever argument was
    // passed.
    arg = "1";
  }
  if (!po->name || !po->name[0]) {
    LastOptionError = std::string("Unrecognized option \"") + name + "\"";
    FFLogFmt(this, llError, "Unrecognized option \"%s\"\n", name);
    return AVERROR(EINVAL);
  }
  if ((po->flags & ofHasArg) && !arg) {
    LastOptionError = std::string("Missing argument for option \"") + name + "\"";
    FFLogFmt(this, llError, "Missing argument for option \"%s\"\n", name);
    return AVERROR(EINVAL);
  }
  const int ret = ApplyOption(ctx, po, name, arg ? arg : "");
  if (ret < 0) return ret;
  // The result follows the command-line convention: 1 means the argument was consumed, 0 means it
  // was not, and a negative value is an error.
  return (po->flags & ofHasArg) ? 1 : 0;
}

int TCustomFFmpegOpt::AddLibraryOption(TFileOptionsContext* ctx, const char* name,
                                       const char* arg) {
  TFFOptions& o = *FOptions;
  // Without a usable context, entries land in the parse context's file group.
  TOptionGroup* g = ctx && ctx->group ? ctx->group : &o.octx.file_opts;
  AVDictionary** lib[4] = {&o.codec_opts, &o.format_opts, &o.sws_dict, &o.swr_opts};
  AVDictionary** group[4] = {&g->codec_opts, &g->format_opts, &g->sws_dict, &g->swr_opts};
  // Collect into empty dictionaries so that exactly this option's entries are copied over.
  av::TDictionary saved[4];
  // The library's own dictionaries are swapped for empty ones while opt_default runs. Everything
  // it adds is therefore exactly this option's entries. Those are copied into the group's matching
  // dictionaries, and the original library dictionaries are put back unchanged.
  for (int k = 0; k < 4; k++) saved[k].Reset(std::exchange(*lib[k], nullptr));
  const int ret = o.opt_default(name, arg);
  for (int k = 0; k < 4; k++) {
    const av::TDictionary collected(std::exchange(*lib[k], saved[k].Release()));
    av_dict_copy(group[k], collected.Get(), 0);
  }
  return ret;
}

// ---------------------------------------------------------------------------------------------
// Log level

void TCustomFFmpegOpt::ScanLogLevel(const std::vector<std::string>& ATokens) {
  BuildOptionDef();
  int found = -1;
  int foundV = -1;
  // Negated forms are ignored. The first "loglevel" takes precedence over any "v", wherever each
  // appears. For example, the tokens "-v debug -loglevel error" apply "error".
  WalkOptionTokens(FOptionDef, ATokens, [&](size_t i, const TOptionDef* po, bool negated) {
    if (negated) return;
    if (found < 0 && std::strcmp(po->name, "loglevel") == 0) found = static_cast<int>(i);
    if (foundV < 0 && std::strcmp(po->name, "v") == 0) foundV = static_cast<int>(i);
  });
  const int idx = found >= 0 ? found : foundV;
  // The level is the token after the option. If the option is the last token, nothing is applied.
  if (idx >= 0 && static_cast<size_t>(idx) + 1 < ATokens.size())
    SetLogLevelOption(ATokens[idx + 1].c_str());
}

int TCustomFFmpegOpt::SetLogLevelOption(const char* arg) {
  static const struct {
    const char* name;
    int level;
  } levels[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
                {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE}};
  std::string a = arg ? arg : "";
  int flags = FFLogger().LogFlags();
  // Any occurrence of "repeat" turns off skipping of repeated log lines. Every other call turns
  // skipping back on, so the flag is reset on each call.
  if (a.find("repeat") != std::string::npos)
    flags &= ~AV_LOG_SKIP_REPEATED;
  else
    flags |= AV_LOG_SKIP_REPEATED;
  FFLogger().SetLogFlags(flags);
  // A leading "repeat" and an optional '+' are stripped, so "repeat+info" sets level "info". A
  // bare "repeat" changes only the flag.
  if (a.rfind("repeat", 0) == 0) {
    a.erase(0, 6);
    if (!a.empty() && a[0] == '+') a.erase(0, 1);
  }
  if (a.empty()) return 0;

  int level = 0;
  bool ok = false;
  for (const auto& l : levels) {
    if (a == l.name) {
      level = l.level;
      ok = true;
      break;
    }
  }
  // A name not in the table may still be a plain number.
  if (!ok) ok = ParseInt32(a, level);
  if (!ok) {
    // The stored message uses CRLF line breaks, while the copy sent to the log is converted to LF.
    std::string msg = "Invalid loglevel \"" + a + "\". Possible levels are numbers or:\r\n";
    for (const auto& l : levels) msg += std::string("\"") + l.name + "\"\r\n";
    LastOptionError = msg;
    std::string lf = msg;
    size_t pos;
    while ((pos = lf.find("\r\n")) != std::string::npos) lf.replace(pos, 2, "\n");
    FFLog(this, llError, lf);
    return AVERROR(EINVAL);
  }
  // A library level maps to the logger's scale in steps of 8. AV_LOG_QUIET (-8) gives 0,
  // AV_LOG_INFO (32) gives 5 and AV_LOG_TRACE (56) gives 8. Numbers in between round toward zero,
  // for example 20 gives 3, and results outside 0..8 are clamped.
  const int idx = std::clamp(level / 8 + 1, 0, 8);
  FFLogger().SetLogLevel(static_cast<TLogLevel>(idx));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Presets

namespace {

void Replace(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  size_t pos = 0;
  while ((pos = AText.find(AFrom, pos)) != std::string::npos) {
    AText.replace(pos, AFrom.size(), ATo);
    // The search resumes after the inserted text, so a replacement that contains the searched
    // text, such as "\n" to "\r\n", cannot loop forever.
    pos += ATo.size();
  }
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : AText) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last piece is always pushed. Empty text gives one empty line, and a trailing newline gives
  // a trailing empty line, which ParsePresetLines skips.
  lines.push_back(cur);
  return lines;
}

std::string LfText(std::string AText) {
  // CRLF is handled before a lone CR, so "\r\n" becomes one "\n" and not two.
  Replace(AText, "\r\n", "\n");
  Replace(AText, "\r", "\n");
  return AText;
}

}  // namespace

int TCustomFFmpegOpt::ParsePresets(TFileOptionsContext* ctx, const std::string& APresets,
                                   const std::string& AGroupName) {
  if (APresets.empty()) return 0;
  // This normalised CRLF copy is used only for logging.
  std::string crlf = LfText(APresets);
  Replace(crlf, "\n", "\r\n");
  FFLogFmt(this, llInfo, "ParsePresets for %s:%s%s", AGroupName.c_str(), "\r\n", crlf.c_str());
  std::string text = LfText(TrimBlanks(APresets));
  // A literal "<CRLF>" marker splits a single-line preset string into separate lines.
  Replace(text, "<CRLF>", "\n");
  return ParsePresetLines(ctx, SplitLines(text), "", "");
}

int TCustomFFmpegOpt::ApplyPresetPair(TFileOptionsContext* ctx, const std::string& AKey,
                                      const std::string& AValue) {
  FFLogFmt(this, llDebug, "Applying preset %s with argument %s.\n", AKey.c_str(), AValue.c_str());
  LastOptionError.clear();
  const std::string lower = LowerCase(AKey);
  // These aliases are matched without regard to case and are mapped onto the per-type codec
  // option. Any other key goes to the library option dictionaries, under its original spelling.
  if (lower == "acodec") return SetOption(ctx, "codec:a", AValue.c_str());
  if (lower == "vcodec") return SetOption(ctx, "codec:v", AValue.c_str());
  if (lower == "scodec") return SetOption(ctx, "codec:s", AValue.c_str());
  if (lower == "dcodec") return SetOption(ctx, "codec:d", AValue.c_str());
  return AddLibraryOption(ctx, AKey.c_str(), AValue.c_str());
}

int TCustomFFmpegOpt::ParsePresetLines(TFileOptionsContext* ctx,
                                       const std::vector<std::string>& ALines,
                                       const std::string& ASyntaxPrefix,
                                       const std::string& AOptionPrefix) {
  for (const std::string& raw : ALines) {
    const std::string line = TrimBlanks(raw);
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits the line, so "opts=a=b" gives key "opts" and value "a=b".
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    // A line without a key or a value is an error in halt mode. Otherwise it is only logged, and
    // the pair is still passed on to ApplyPresetPair.
    if (key.empty() || value.empty()) {
      const std::string msg = ASyntaxPrefix + "Invalid syntax: \"" + line + "\"";
      FFLog(this, llError, msg);
      if (FHaltOnInvalidOption) {
        LastOptionError = msg;
        return AVERROR(EINVAL);
      }
    }
    const int ret = ApplyPresetPair(ctx, key, value);
    // SetOption can return 1 for success, so only negative results count as failure.
    if (ret < 0) {
      const std::string msg = AOptionPrefix + "Invalid option or argument: \"" + line +
                              "\", parsed as \"" + key + "\" = \"" + value + "\"";
      FFLog(this, llError, msg);
      if (FHaltOnInvalidOption) {
        LastOptionError = LastOptionError.empty() ? msg : LastOptionError + "\r\n" + msg;
        return ret;
      }
    }
  }
  return 0;
}

int TCustomFFmpegOpt::opt_preset(TFileOptionsContext* o, const char* opt, const char* arg) {
  // Only the first letter of the option name is checked, and it must be one of a, v, s or f.
  const char kind = opt[0];
  FFAssert(kind == 'a' || kind == 'v' || kind == 's' || kind == 'f',
           "FFmpegOpt: preset option of an unknown kind");
  std::string text;
  if (!ReadOptionFile(arg, text)) {
    LastOptionError = std::string("Preset file \"") + arg + "\" not found";
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  FFLogFmt(this, llInfo, "Parse preset file: %s", arg);
  const std::string path = arg;
  // Syntax errors are prefixed with the full path and option errors with the base name after the
  // last '/'. For example, "/p/x.ffpreset" gives "x.ffpreset: ".
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return ParsePresetLines(o, SplitLines(LfText(text)), path + ": ", name + ": ");
}

// ---------------------------------------------------------------------------------------------
// Per-stream codec options and dictionaries

int TCustomFFmpegOpt::CheckStreamSpecifier(AVFormatContext* s, AVStream* st, const char* spec) {
  // An empty or null specifier matches every stream. A negative match result is fatal rather than
  // returned.
  if (!spec || !spec[0]) return 1;
  const int ret = avformat_match_stream_specifier(s, st, spec);
  if (ret < 0) RaiseFatal(ErrorText("check_stream_specifier", ret));
  return ret;
}

const char* TCustomFFmpegOpt::MatchPerType(const TSpecifiedValue* values, int count,
                                           const char* AMediaLetter) {
  const char* result = nullptr;
  // The specifier must equal the letter exactly, so "a" matches but "a:0" does not. When several
  // entries match, the last one wins. With no match the result is null.
  for (int i = 0; i < count; i++)
    if (values[i].specifier && std::strcmp(values[i].specifier, AMediaLetter) == 0)
      result = values[i].u.str;
  return result;
}

AVDictionary* TCustomFFmpegOpt::FilterCodecOptions(AVDictionary* opts, AVCodecID codec_id,
                                                   AVFormatContext* s, AVStream* st,
                                                   const AVCodec* codec) {
  // Freed should a bad specifier raise half way.
  av::TDictionary ret;
  // Only an output context has oformat set, which selects encoder or decoder options.
  const bool output = s->oformat != nullptr;
  int flags = output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  const AVClass* cc = avcodec_get_class();
  if (!codec) codec = output ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }
  const AVDictionaryEntry* t = nullptr;
  while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = t->key;
    const size_t colon = key.find(':');
    if (colon != std::string::npos) {
      // A key with a ":spec" suffix is kept only for streams the spec matches, and the suffix is
      // then dropped. For example, "b:a" reaches an audio stream as "b" and is skipped for video.
      const int m = avformat_match_stream_specifier(s, st, t->key + colon + 1);
      if (m < 0) RaiseFatal("invalid stream specification");
      if (m == 0) continue;
      key.erase(colon);
    }
    // A key is kept when it is a generic codec option, when it is a private option of the codec,
    // or when no codec could be found (all keys are then kept).
    if (av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !codec ||
        (codec->priv_class && av_opt_find(const_cast<const AVClass**>(&codec->priv_class),
                                          key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))) {
      av_dict_set(ret.Address(), key.c_str(), t->value, 0);
    } else if (prefix && key[0] == prefix &&
               av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)) {
      av_dict_set(ret.Address(), key.c_str() + 1, t->value, 0);
    }
  }
  // Ownership of the filtered dictionary passes to the caller.
  return ret.Release();
}

av::TDictionaryArray TCustomFFmpegOpt::StreamProbeOptions(AVFormatContext* s,
                                                          AVDictionary* codec_opts) {
  av::TDictionaryArray opts(s->nb_streams);
  for (unsigned i = 0; i < s->nb_streams; i++)
    opts[i] = FilterCodecOptions(codec_opts, s->streams[i]->codecpar->codec_id, s, s->streams[i],
                                 nullptr);
  return opts;
}

void TCustomFFmpegOpt::RejectLeftoverOptions(AVDictionary* dict) {
  const AVDictionaryEntry* t = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  // Any entry still present counts as unconsumed, and only the first is reported. In halt mode
  // this throws; otherwise the message is only stored.
  if (!t) return;
  const std::string msg = std::string("Option ") + t->key + " not found.";
  if (FHaltOnInvalidOption) RaiseFatal(msg);
  FLastErrMsg = msg;
}

void TCustomFFmpegOpt::RemoveUsedOptions(AVDictionary** a, AVDictionary* b) {
  const AVDictionaryEntry* t = nullptr;
  while ((t = av_dict_get(b, "", t, AV_DICT_IGNORE_SUFFIX)))
    av_dict_set(a, t->key, nullptr, AV_DICT_MATCH_CASE);
}

AVDictionary* TCustomFFmpegOpt::StripSpecifiers(AVDictionary* dict) {
  AVDictionary* ret = nullptr;
  const AVDictionaryEntry* t = nullptr;
  while ((t = av_dict_get(dict, "", t, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = t->key;
    const size_t colon = key.find(':');
    // Stream specifiers are removed from the keys. Keys that collide, such as "b:v" and "b:a",
    // both become "b", and the later entry overwrites the earlier one. The caller owns the result.
    if (colon != std::string::npos) key.erase(colon);
    av_dict_set(&ret, key.c_str(), t->value, 0);
  }
  return ret;
}

// ---------------------------------------------------------------------------------------------
// Arrays, fatal errors, interrupts

void* TCustomFFmpegOpt::GrowArray(void* array, int elem_size, int* size, int new_size) {
  // Both negative sizes and element counts whose byte size would reach INT_MAX are rejected. For
  // example, with 16-byte elements new_size must stay below 134217727.
  if (elem_size <= 0 || new_size < 0 || new_size >= INT_MAX / elem_size)
    RaiseFatal("Array too big.");
  // The array only grows. The newly added tail is zero-filled, and a request at or below the
  // current size returns the array unchanged.
  if (*size < new_size) {
    auto* tmp = static_cast<uint8_t*>(av_realloc_array(array, new_size, elem_size));
    if (!tmp) RaiseFatal("Could not alloc buffer.");
    std::memset(tmp + static_cast<size_t>(*size) * elem_size, 0,
                static_cast<size_t>(new_size - *size) * elem_size);
    *size = new_size;
    return tmp;
  }
  return array;
}

void TCustomFFmpegOpt::RaiseFatal(const std::string& AMsg) {
  FLastErrMsg = AMsg;
  FFLog(this, llFatal, AMsg);
  // Callers rely on this never returning, for example the value conversions in ApplyOption.
  throw FFmpegException(AMsg);
}

void TCustomFFmpegOpt::RaiseFatalFmt(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string msg = StrFormatV(AFormat, args);
  va_end(args);
  RaiseFatal(msg);
}

int TCustomFFmpegOpt::read_interrupt_callback(void* opaque) {
  // The opaque pointer must be the TCustomFFmpegOpt that registered the callback.
  return static_cast<TCustomFFmpegOpt*>(opaque)->ReadInterrupt();
}

int TCustomFFmpegOpt::write_interrupt_callback(void* opaque) {
  return static_cast<TCustomFFmpegOpt*>(opaque)->WriteInterrupt();
}

int TCustomFFmpegOpt::ReadInterrupt() {
  // A broken state stops reading at once, before any timeout check.
  if (FBroken) {
    FFLog(this, llInfo, "reading/writing broken");
    return 1;
  }
  return CheckInterrupt(this, FLastRead, FReadTimeout, "connecting/reading canceled",
                        "connecting/reading timeout");
}

int TCustomFFmpegOpt::WriteInterrupt() {
  // Writing is checked only against its own timestamp and timeout; the broken state is not
  // consulted here.
  return CheckInterrupt(this, FLastWrite, FWriteTimeout, "connecting/writing canceled",
                        "connecting/writing timeout");
}
