// TFFOptions: collecting library options while a token list is read, and the parse context.
#include <cstring>
#include <locale>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "options_parsing/FFmpegOpt.h"
#include "runtime/AVPtr.h"
#include "runtime/Assert.h"

// Members take their in-class defaults. No dictionary is allocated until init_opts or
// init_parse_context runs.
TFFOptions::TFFOptions() = default;

// Frees whatever the parse context still holds: both groups' dictionaries, including those handed
// over by parse_options, and the pending ones. av_dict_free accepts null pointers, so this also
// works when no context was ever started.
TFFOptions::~TFFOptions() {
  uninit_parse_context();
}

// Each round starts from empty pending dictionaries, and then the scaler dictionary is seeded with
// flags=bicubic. This runs again after every hand-off in parse_options, so each parse begins with
// the same default.
void TFFOptions::init_opts() {
  uninit_opts();
  av_dict_set(&sws_dict, "flags", "bicubic", 0);
}

// Frees the five pending dictionaries. av_dict_free also sets each pointer to null, so a second
// call frees nothing twice.
void TFFOptions::uninit_opts() {
  av_dict_free(&swr_opts);
  av_dict_free(&sws_dict);
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
  av_dict_free(&resample_opts);
}

// The same five dictionaries, but those a group owns after parse_options moved them into it.
static void FreeGroupDicts(TOptionGroup& g) {
  av_dict_free(&g.codec_opts);
  av_dict_free(&g.format_opts);
  av_dict_free(&g.resample_opts);
  av_dict_free(&g.sws_dict);
  av_dict_free(&g.swr_opts);
}

// An active context is torn down first, so dictionaries from an earlier round are freed rather
// than overwritten. parse_options asserts that the file group holds no library options, so a fresh
// context has to come before each parse.
void TFFOptions::init_parse_context() {
  if (FParseContextActive) uninit_parse_context();
  octx.global_opts.opts.clear();
  octx.global_opts.nb_opts = 0;
  octx.file_opts.opts.clear();
  octx.file_opts.nb_opts = 0;
  FParseContextActive = true;
  init_opts();
}

// Clears both option lists and frees both groups' dictionaries, then the pending ones. nb_opts is
// zeroed with each list to keep it equal to the list's size.
void TFFOptions::uninit_parse_context() {
  octx.file_opts.opts.clear();
  octx.file_opts.nb_opts = 0;
  FreeGroupDicts(octx.file_opts);
  octx.global_opts.opts.clear();
  octx.global_opts.nb_opts = 0;
  // The global group never collects library options; free them anyway should a caller add some.
  FreeGroupDicts(octx.global_opts);
  FParseContextActive = false;
  uninit_opts();
}

// An argv-style front end for the token version. It ignores optctx and inout, and a negative argc
// reserves nothing.
int TFFOptions::parse_options(void* /*optctx*/, int argc, char** argv, const TOptionDef* options,
                              int /*inout*/, bool AReturnOnInvalidOption) {
  std::vector<std::string> tokens;
  tokens.reserve(argc > 0 ? argc : 0);
  // Copying stops at argc or at the first null entry, whichever comes first.
  for (int i = 0; i < argc && argv[i]; i++) tokens.emplace_back(argv[i]);
  return parse_options(tokens, options, AReturnOnInvalidOption);
}

// Appends the option and keeps nb_opts equal to opts.size(). Code that reads the count field sees
// the same number as the list.
static void AddOption(TOptionGroup& g, const TOptionDef* po, const char* key, const char* val) {
  g.opts.push_back(TOption{po, key, val});
  g.nb_opts = static_cast<int>(g.opts.size());
}

// Each token is tried in three ways, in this order: the program's option table, then a library
// option that takes the next token as its value, then "no" plus a boolean option. Strict mode
// (AReturnOnInvalidOption) returns a negative code at the first failure and records a reason in
// LastOptionError. Lenient mode logs the failure and goes on. Unless it returned early, the call
// moves the library options it collected into octx.file_opts and returns 0.
int TFFOptions::parse_options(const std::vector<std::string>& ATokens, const TOptionDef* options,
                              bool AReturnOnInvalidOption) {
  FFLog(this, llDebug, "Parsing the options.\n");
  const size_t argc = ATokens.size();
  size_t optindex = 0;
  while (optindex < argc) {
    const std::string& token = ATokens[optindex++];
    FFLogFmt(this, llDebug, "Reading option \"%s\" ... ", token.c_str());

    // An empty token, a bare "-" or a token without a leading dash (such as "clip.mp4") is not an
    // option.
    if (token.empty() || token[0] != '-' || token.size() == 1) {
      if (AReturnOnInvalidOption) {
        if (token.empty()) {
          LastOptionError = "Failed to parse options";
          FFLog(this, llError, "Failed to parse options\n");
        } else {
          LastOptionError = "Failed to parse options on \"" + token + "\"";
          FFLogFmt(this, llError, "Failed to parse options on \"%s\"\n", token.c_str());
        }
        return AVERROR(EINVAL);
      }
      if (token.empty())
        FFLog(this, llError, "Invalid option found while parsing options, ignore\n");
      else
        FFLogFmt(this, llError, "Invalid option \"%s\" found while parsing options, ignore\n",
                 token.c_str());
      // Lenient mode skips just this token, and parsing goes on with the next one.
      continue;
    }

    const char* opt = token.c_str() + 1;
    // The lookup uses the text after the dash. An entry whose name is null or empty counts as not
    // found.
    const TOptionDef* po = FindOptionDef(options, opt);
    if (po->name && po->name[0]) {
      const char* arg;
      if (po->flags & ofHasArg) {
        if (optindex >= argc) {
          // Kept as the reason of the failure; without it only the bare error code would remain.
          LastOptionError = std::string("Missing argument for option \"") + opt + "\".";
          FFLogFmt(this, llError, "Missing argument for option \"%s\".\n", opt);
          if (AReturnOnInvalidOption) return AVERROR(EINVAL);
          // In lenient mode a missing argument ends the loop. The library options collected so far
          // are still handed to the file group below.
          break;
        }
        arg = ATokens[optindex++].c_str();
      } else {
        // An option without an argument is stored with the value "1"; its "no" form further down
        // stores "0".
        arg = "1";
      }
      // Per-file, offset and spec options go to the file group; all others go to the global group.
      const bool perFile = po->flags & (ofPerFile | ofOffset | ofSpec);
      if (po->flags & ofPerFile)
        FFAssert(po->flags & (ofInput | ofOutput),
                 "FFUtils: per-file option without input/output flag");
      // The stored key is the token's text after the dash, which can differ from po->name.
      AddOption(perFile ? octx.file_opts : octx.global_opts, po, opt, arg);
      FFLogFmt(this, llDebug, "matched as option \"%s\" (%s) with argument \"%s\".\n", po->name,
               po->help ? po->help : "", arg);
      continue;
    }

    // Tried only when a next token exists to serve as the value. At the last token, control falls
    // through to the "no" check.
    if (optindex < argc) {
      const std::string& next = ATokens[optindex];
      const int ret = opt_default(opt, next.c_str());
      if (ret >= 0) {
        FFLogFmt(this, llDebug, "matched as AVOption \"%s\" with argument \"%s\".\n", opt,
                 next.c_str());
        optindex++;
        continue;
      }
      // The option exists in the library but its value was refused. A reason already recorded by
      // opt_default is kept, and a generic one is set only if none is present. In lenient mode the
      // value token is also skipped.
      if (ret != AVERROR_OPTION_NOT_FOUND) {
        if (LastOptionError.empty())
          LastOptionError =
              std::string("Error parsing option \"") + opt + "\" with argument \"" + next + "\".";
        FFLogFmt(this, llError, "Error parsing option \"%s\" with argument \"%s\".\n", opt,
                 next.c_str());
        if (AReturnOnInvalidOption) return ret;
        optindex++;
        continue;
      }
    }

    // A "-noX" token switches off the boolean option X. For example, "-nofoo" with a boolean "foo"
    // is stored under the key "nofoo" with the value "0".
    if (std::strncmp(opt, "no", 2) == 0) {
      po = FindOptionDef(options, opt + 2);
      if (po->name && po->name[0] && (po->flags & ofBool)) {
        const bool perFile = po->flags & (ofPerFile | ofOffset | ofSpec);
        AddOption(perFile ? octx.file_opts : octx.global_opts, po, opt, "0");
        FFLogFmt(this, llDebug, "matched as option \"%s\" (%s) with argument 0.\n", po->name,
                 po->help ? po->help : "");
        continue;
      }
    }

    // Nothing matched. Only strict mode records a reason and stops; lenient mode logs and goes on.
    FFLogFmt(this, llError, "Unrecognized option \"%s\".\n", opt);
    if (AReturnOnInvalidOption) {
      LastOptionError = std::string("Unrecognized option \"") + opt + "\".";
      return AVERROR_OPTION_NOT_FOUND;
    }
  }

  // Hand the collected library options to the file group.
  TOptionGroup& g = octx.file_opts;
  // Collected library options move to the file group, which must still be empty. A second parse
  // without init_parse_context trips this assertion.
  FFAssert(!g.codec_opts && !g.format_opts && !g.resample_opts && !g.sws_dict && !g.swr_opts,
           "FFUtils: file group already holds library options");
  g.codec_opts = codec_opts;
  g.format_opts = format_opts;
  g.resample_opts = resample_opts;
  g.sws_dict = sws_dict;
  g.swr_opts = swr_opts;
  // The pending pointers are set to null so that the init_opts call below does not free
  // dictionaries the group now owns. init_opts then seeds fresh pending dictionaries.
  codec_opts = format_opts = resample_opts = sws_dict = swr_opts = nullptr;
  init_opts();

  FFLog(this, llDebug, "Finished parsing the options.\n");
  return 0;
}

namespace {

// A found option without flags counts as not found.
const AVOption* FindLibOption(const AVClass* AClass, const char* AName, int ASearchFlags) {
  // av_opt_find with a fake-object search takes the address of a class pointer in place of an
  // object.
  const AVOption* o = av_opt_find(&AClass, AName, nullptr, 0, ASearchFlags);
  // An option whose flags are zero is treated as not found, so the caller moves on to the next
  // class.
  if (o && o->flags == 0) return nullptr;
  return o;
}

// For a flags option, a value that starts with '+' or '-' is appended to the stored one instead of
// replacing it. For example, "+a" followed by "-b" is stored as "+a-b".
int DictFlags(const AVOption* o, const char* arg) {
  return (o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+')) ? AV_DICT_APPEND : 0;
}

}  // namespace

// Routes a library option: the codec class and then the format class are tried, and both may take
// it. The scaler class is tried only if neither did, and the resampler only if none did. The call
// returns 0 when some class took the option, AVERROR_OPTION_NOT_FOUND when none did, or a negative
// code when a value is refused.
int TFFOptions::opt_default(const char* opt, const char* arg) {
  if (!opt || !arg) return AVERROR(EINVAL);
  // A scaler or resampler option whose value the library refuses.
  auto option_refused = [&](int ret) {
    LastOptionError = std::string("Error setting option \"") + opt + "\"";
    FFLogFmt(this, llError, "Error setting option \"%s\"\n", opt);
    return ret;
  };
  // "debug" and "fdebug" also raise the program's own log level; they are still routed as library
  // options below.
  if (std::strcmp(opt, "debug") == 0 || std::strcmp(opt, "fdebug") == 0)
    FFLogger().SetLogLevel(llDebug);

  // The codec lookup uses the name before any ':' (for "b:v" it looks up "b"), cut to 127
  // characters. The dictionaries store the full name with its specifier.
  char opt_stripped[128];
  const char* colon = std::strchr(opt, ':');
  size_t len = colon ? static_cast<size_t>(colon - opt) : std::strlen(opt);
  if (len > sizeof(opt_stripped) - 1) len = sizeof(opt_stripped) - 1;
  std::memcpy(opt_stripped, opt, len);
  opt_stripped[len] = '\0';

  const AVClass* cc = avcodec_get_class();
  const AVClass* fc = avformat_get_class();
  bool consumed = false;

  const AVOption* o =
      FindLibOption(cc, opt_stripped, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  // When the full name fails, it is looked up again without a leading 'v', 'a' or 's', this time
  // without searching child classes.
  if (!o && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
    o = FindLibOption(cc, opt + 1, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    av_dict_set(&codec_opts, opt, arg, DictFlags(o, arg));
    consumed = true;
  }
  // The format lookup uses the full name, specifier included, not the stripped one.
  o = FindLibOption(fc, opt, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    av_dict_set(&format_opts, opt, arg, DictFlags(o, arg));
    if (consumed)
      FFLogFmt(this, llVerbose, "Routing option \"%s\" to both codec and muxer layer\n", opt);
    consumed = true;
  }

  // Scaler options are considered only when neither the codec class nor the format class took the
  // name.
  if (!consumed) {
    o = FindLibOption(sws_get_class(), opt, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    if (o) {
      // These names are refused even though the scaler knows them, and the refusal names -s and
      // -pix_fmt instead.
      static const char* const refused[] = {"srcw", "srch",       "dstw",
                                            "dsth", "src_format", "dst_format"};
      for (const char* r : refused) {
        if (std::strcmp(opt, r) == 0) {
          LastOptionError =
              "Directly using swscale dimensions/format options is not supported, please use "
              "the -s or -pix_fmt options";
          FFLog(this, llError, LastOptionError);
          return AVERROR(EINVAL);
        }
      }
      // The value is first set on a fresh scaler context, so a value the library rejects is
      // refused here and never stored.
      const av::TScalerPtr sc(sws_alloc_context());
      if (!sc) return AVERROR(ENOMEM);
      const int ret = av_opt_set(sc.get(), opt, arg, 0);
      if (ret < 0) return option_refused(ret);
      av_dict_set(&sws_dict, opt, arg, DictFlags(o, arg));
      consumed = true;
    }
  }

  // Resampler options are tried last, with the same test on a fresh context before storing.
  if (!consumed) {
    o = FindLibOption(swr_get_class(), opt, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    if (o) {
      const av::TResampler swr(swr_alloc());
      if (!swr) return AVERROR(ENOMEM);
      const int ret = av_opt_set(swr.Get(), opt, arg, 0);
      if (ret < 0) return option_refused(ret);
      av_dict_set(&swr_opts, opt, arg, DictFlags(o, arg));
      consumed = true;
    }
  }

  // Zero means at least one class stored the option.
  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

// Encodes each wchar_t as one code point in UTF-8 (one to four bytes). For example, U+00E9 gives
// 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
static std::string WideToUtf8(const std::wstring& AText) {
  std::string out;
  for (wchar_t wc : AText) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Values above 0x10FFFF and lone surrogate values become U+FFFD. Because each wchar_t is taken
    // alone, a 16-bit surrogate pair becomes two U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Wide-string front end for the narrow overload. Both texts are converted to UTF-8 first.
int TFFOptions::opt_default(const std::wstring& opt, const std::wstring& arg) {
  const std::string o = WideToUtf8(opt);
  const std::string a = WideToUtf8(arg);
  return opt_default(o.c_str(), a.c_str());
}

// Reads a "sws_flags" entry from the pending scaler dictionary and evaluates it into sws_flags.
// The call returns 0 when there is no entry or the scaler has no such option.
int TFFOptions::FetchSwsFlags() {
  const AVDictionaryEntry* e = av_dict_get(sws_dict, "sws_flags", nullptr, 0);
  if (!e) return 0;
  const AVClass* sc = sws_get_class();
  const AVOption* o = av_opt_find(&sc, "sws_flags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (!o) return 0;
  // Evaluated on a scratch scaler: the library logs a bad value with the object as context and
  // reads more of it than a bare class pointer holds.
  SwsContext* scratch = sws_alloc_context();
  if (!scratch) return AVERROR(ENOMEM);
  // Evaluation writes into a copy of sws_flags, which relative values such as "+x" edit. The
  // member changes only when evaluation succeeds.
  int flags = sws_flags;
  const int ret = av_opt_eval_flags(scratch, o, e->value, &flags);
  sws_freeContext(scratch);
  if (ret >= 0) sws_flags = flags;
  if (ret < 0) {
    FFLog(this, llError, "av_opt_eval_flags() failed");
    return ret;
  }
  return 0;
}
