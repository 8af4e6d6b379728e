// Handlers of the option table rows that do not look at opened files.
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

#include "options_parsing/FFmpegOpt.h"
#include "runtime/RuntimeUtils.h"

namespace {


// Handlers that forward to another row report only failure.
int Forwarded(int ARet) {
  // A non-negative result of the forwarded row, whatever its value, becomes 0, so callers of these
  // handlers see only success or the negative error code.
  return ARet < 0 ? ARet : 0;
}

}  // namespace

// The message is kept in LastOptionError and logged as a warning, but 0 lets parsing go on as if
// the option had been handled.
int TCustomFFmpegOpt::opt_info_ignore(TFileOptionsContext*, const char* opt, const char*) {
  LastOptionError = StrFormat("options \"%s\" not supported, ignore", opt);
  FFLog(this, llWarning, LastOptionError);
  return 0;
}

// Unlike opt_info_ignore, this returns AVERROR(EINVAL), so the option is reported as an error and
// the failure reaches the caller.
int TCustomFFmpegOpt::opt_unsupported(TFileOptionsContext*, const char* opt, const char*) {
  LastOptionError = StrFormat("options \"%s\" not supported", opt);
  FFLog(this, llError, LastOptionError);
  return AVERROR(EINVAL);
}

// Accepts the option and drops its argument without any message.
int TCustomFFmpegOpt::opt_nothing(TFileOptionsContext*, const char*, const char*) {
  return 0;
}

int TCustomFFmpegOpt::opt_loglevel(TFileOptionsContext*, const char*, const char* arg) {
  return SetLogLevelOption(arg);
}

int TCustomFFmpegOpt::opt_max_alloc(TFileOptionsContext*, const char*, const char* arg) {
  int64_t max = 0;
  // Text that does not parse as a whole number, or a negative value, is rejected before anything
  // changes; a valid value is then passed on as a size_t byte limit.
  if (!ParseInt64(arg, max) || max < 0) {
    LastOptionError = StrFormat("Invalid max_alloc \"%s\".", arg);
    FFLog(this, llFatal, LastOptionError);
    return AVERROR(EINVAL);
  }
  av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int TCustomFFmpegOpt::opt_cpuflags(TFileOptionsContext*, const char*, const char* arg) {
  // Starting from the flags now in effect lets the argument add to or remove from them instead of
  // replacing them; they are forced only after the whole text has parsed.
  unsigned flags = static_cast<unsigned>(av_get_cpu_flags());
  const int ret = av_parse_cpu_caps(&flags, arg);
  if (ret < 0) {
    LastOptionError = ErrorText(StrFormat("Failed to parse cpu flags \"%s\"", arg), ret);
    FFLog(this, llFatal, LastOptionError);
    return ret;
  }
  av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int TCustomFFmpegOpt::opt_recording_timestamp(TFileOptionsContext* o, const char* opt,
                                              const char* arg) {
  int64_t us = 0;
  // A duration flag of 0 makes av_parse_time read the argument as a date, so a plain length of
  // time is not accepted here.
  if (av_parse_time(&us, arg, 0) < 0)
    RaiseFatalFmt("Invalid %s specification for \"%s\": \"%s\"", "date", opt, arg);
  // Whole seconds, then local standard time (no daylight saving) as the creation time text.
  const int64_t secs = static_cast<int64_t>(std::llround(static_cast<double>(us) / 1000000.0));
  // The bias is multiplied by 60, so it is taken as minutes; e.g. a bias of -60 moves the time
  // 3600 seconds later before gmtime_r splits it into fields.
  const time_t local =
      static_cast<time_t>(secs - static_cast<int64_t>(StandardTimeZoneBias()) * 60);
  struct tm tmv {};
  gmtime_r(&local, &tmv);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmv);
  // The result reads "creation_time=YYYY-MM-DD HH:MM:SS" followed by the zone text, and it is
  // stored through the metadata row.
  const std::string value = std::string("creation_time=") + buf + " " + TimeZoneText();
  const int ret = SetOption(o, "metadata", value.c_str());
  // The deprecation warning is logged whether or not the metadata could be set.
  FFLogFmt(this, llWarning, "%s is deprecated, set the \"creation_time\" metadata tag instead.",
           opt);
  return Forwarded(ret);
}

// This and the handlers down to opt_audio_qscale forward the argument unchanged to the row named
// in the call, with a stream type added to the name, so that row's parsing and checks apply.
int TCustomFFmpegOpt::opt_data_frames(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "frames:d", arg));
}

int TCustomFFmpegOpt::opt_video_frames(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "frames:v", arg));
}

int TCustomFFmpegOpt::opt_audio_frames(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "frames:a", arg));
}

int TCustomFFmpegOpt::opt_video_codec(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "codec:v", arg));
}

int TCustomFFmpegOpt::opt_audio_codec(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "codec:a", arg));
}

int TCustomFFmpegOpt::opt_subtitle_codec(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "codec:s", arg));
}

int TCustomFFmpegOpt::opt_data_codec(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "codec:d", arg));
}

int TCustomFFmpegOpt::opt_video_filters(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "filter:v", arg));
}

int TCustomFFmpegOpt::opt_audio_filters(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "filter:a", arg));
}

int TCustomFFmpegOpt::opt_audio_qscale(TFileOptionsContext* o, const char*, const char* arg) {
  return Forwarded(SetOption(o, "q:a", arg));
}

// vtag -> tag:v, absf -> bsf:a and their twins.
int TCustomFFmpegOpt::opt_old2new(TFileOptionsContext* o, const char* opt, const char* arg) {
  // The first letter of the old name becomes the stream specifier, e.g. "vtag" becomes "tag:v" and
  // "absf" becomes "bsf:a"; opt must have at least one character.
  const std::string name = std::string(opt + 1) + ":" + opt[0];
  return Forwarded(SetOption(o, name.c_str(), arg));
}

int TCustomFFmpegOpt::opt_progress(TFileOptionsContext*, const char*, const char* arg) {
  // "-" selects standard output through the pipe protocol.
  const char* url = std::strcmp(arg, "-") == 0 ? "pipe:" : arg;
  // The time is stored before opening, and the interrupt callback receives this object through cb.
  FLastWrite = av_gettime_relative();
  const AVIOInterruptCB cb = {write_interrupt_callback, this};
  AVIOContext* avio = nullptr;
  const int ret = avio_open2(&avio, url, AVIO_FLAG_WRITE, &cb, nullptr);
  if (ret < 0) {
    LastOptionError =
        StrFormat("Failed to open progress URL \"%s\": %s", url, ErrorText("", ret).c_str());
    FFLog(this, llError, LastOptionError);
    return ret;
  }
  // The new context is opened before the old one is closed, so a failed open leaves any earlier
  // progress output in place.
  if (Fprogress_avio) avio_closep(&Fprogress_avio);
  Fprogress_avio = avio;
  return 0;
}

int TCustomFFmpegOpt::opt_vsync(TFileOptionsContext*, const char* opt, const char* arg) {
  static const struct {
    const char* name;
    // The names are compared without regard to case and always win; e.g. "drop" stores 255.
    int method;
  } names[] = {{"cfr", 1}, {"vfr", 2}, {"passthrough", 0}, {"drop", 255}};
  for (const auto& n : names) {
    if (strcasecmp(arg, n.name) == 0) {
      Fvideo_sync_method = n.method;
      return 0;
    }
  }
  // A number counts only while no method has been chosen yet.
  if (Fvideo_sync_method == -1) {
    int v = 0;
    // Only -1 to 2 and 255 are valid numbers, e.g. "3" fails; once any method is set, a number is
    // ignored and 0 is returned.
    if (!ParseInt32(arg, v) || !((v >= -1 && v <= 2) || v == 255)) {
      LastOptionError = StrFormat("The value for \"%s\" was \"%s\" which is invalid", opt, arg);
      FFLog(this, llError, LastOptionError);
      return AVERROR(EINVAL);
    }
    Fvideo_sync_method = v;
  }
  return 0;
}

int TCustomFFmpegOpt::opt_qscale(TFileOptionsContext* o, const char* opt, const char* arg) {
  // Only the exact name "qscale" is ambiguous; it is treated as video with a warning.
  if (std::strcmp(opt, "qscale") == 0) {
    FFLog(this, llWarning, "Please use -q:a or -q:v, -qscale is ambiguous");
    return Forwarded(SetOption(o, "q:v", arg));
  }
  // Skipping the six letters of "qscale" keeps any specifier, e.g. "qscale:a" becomes "q:a"; opt
  // must start with those six letters.
  const std::string name = std::string("q") + (opt + 6);
  return Forwarded(SetOption(o, name.c_str(), arg));
}

int TCustomFFmpegOpt::opt_profile(TFileOptionsContext* o, const char* opt, const char* arg) {
  // The profile goes straight into the group's codec options and returns av_dict_set's own result;
  // a bare "profile" is stored as "profile:v".
  if (std::strcmp(opt, "profile") == 0) {
    FFLog(this, llWarning, "Please use -profile:a or -profile:v, -profile is ambiguous");
    return av_dict_set(&o->group->codec_opts, "profile:v", arg, 0);
  }
  return av_dict_set(&o->group->codec_opts, opt, arg, 0);
}

int TCustomFFmpegOpt::opt_bitrate(TFileOptionsContext* o, const char* opt, const char* arg) {
  // A bare "b" is stored as "b:v" with a warning and "ab" as "b:a"; any other name, such as "b:a",
  // is stored as given.
  if (std::strcmp(opt, "b") == 0) {
    FFLog(this, llWarning, "Please use -b:a or -b:v, -b is ambiguous");
    return av_dict_set(&o->group->codec_opts, "b:v", arg, 0);
  }
  if (std::strcmp(opt, "ab") == 0) return av_dict_set(&o->group->codec_opts, "b:a", arg, 0);
  return av_dict_set(&o->group->codec_opts, opt, arg, 0);
}

int TCustomFFmpegOpt::opt_attach(TFileOptionsContext* o, const char*, const char* arg) {
  // The argument is duplicated because the attachments array keeps the pointer after this call
  // returns.
  char* copy = av_strdup(arg);
  if (!copy) return AVERROR(ENOMEM);
  GrowArray(o->attachments, o->nb_attachments, o->nb_attachments + 1);
  // After GrowArray the count includes the new slot, which the copy fills.
  o->attachments[o->nb_attachments - 1] = copy;
  return 0;
}

int TCustomFFmpegOpt::opt_sameq(TFileOptionsContext*, const char* opt, const char*) {
  // The option is refused in every case with EINVAL, although the message is logged only as a
  // warning.
  LastOptionError = StrFormat(
      "Option \"%s\" was removed. If you are looking for an option to preserve the quality (which "
      "is not what -%s was for), use -qscale 0 or an equivalent quality factor option.",
      opt, opt);
  FFLog(this, llWarning, LastOptionError);
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::opt_timecode(TFileOptionsContext* o, const char*, const char* arg) {
  const std::string value = std::string("timecode=") + arg;
  const int ret = SetOption(o, "metadata:g", value.c_str());
  // gop_timecode is added only when the global timecode metadata was accepted, and its own result
  // is not checked.
  if (ret >= 0) av_dict_set(&o->group->codec_opts, "gop_timecode", arg, 0);
  return Forwarded(ret);
}

int TCustomFFmpegOpt::opt_vstats(TFileOptionsContext*, const char*, const char*) {
  const time_t now = std::time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  char buf[40];
  // The name comes from the local clock, e.g. at 14:05:09 it is "vstats_140509.log"; a later
  // -vstats_file replaces it.
  std::strftime(buf, sizeof(buf), "vstats_%H%M%S.log", &tmv);
  Fvstats_filename = buf;
  return 0;
}

int TCustomFFmpegOpt::opt_vstats_file(TFileOptionsContext*, const char*, const char* arg) {
  Fvstats_filename = arg;
  return 0;
}

int TCustomFFmpegOpt::opt_sdp_file(TFileOptionsContext*, const char*, const char* arg) {
  Fsdp_filename = arg;
  return 0;
}

int TCustomFFmpegOpt::opt_streamid(TFileOptionsContext* o, const char* opt, const char* arg) {
  const std::string a = arg;
  // The text is split at its first colon; without a colon, or with either side not a whole number,
  // it is a syntax error.
  const size_t colon = a.find(':');
  int idx = 0;
  int64_t value = 0;
  if (colon == std::string::npos || !ParseInt32(a.substr(0, colon), idx) ||
      !ParseInt64(a.substr(colon + 1), value)) {
    LastOptionError = StrFormat(
        "Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt);
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  // Stream indexes run from 0 to 1023 and values from 0 to INT32_MAX, so the value fits the int
  // stored in the map.
  if (idx < 0 || idx > 1023) {
    LastOptionError = StrFormat("The value for \"%s\" was \"%s\" which is not within %d - %d",
                                "streamid", a.substr(0, colon).c_str(), 0, 1023);
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  if (value < 0 || value > INT32_MAX) {
    LastOptionError = StrFormat("The value for \"%s\" was \"%s\" which is not within %d - %d",
                                "streamid", a.substr(colon + 1).c_str(), 0, INT32_MAX);
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  // The map is grown to at least idx + 1 entries, e.g. "2:301" stores 301 at index 2.
  GrowArray(o->streamid_map, o->nb_streamid_map, idx + 1);
  o->streamid_map[idx] = static_cast<int>(value);
  return 0;
}

int TCustomFFmpegOpt::opt_channel_layout(TFileOptionsContext* o, const char* opt, const char* arg) {
  AVChannelLayout layout{};
  // Only native-order layouts with a non-zero mask are accepted; the layout is freed on every path
  // once mask and channel count have been read.
  if (av_channel_layout_from_string(&layout, arg) < 0 || layout.order != AV_CHANNEL_ORDER_NATIVE ||
      layout.u.mask == 0) {
    av_channel_layout_uninit(&layout);
    LastOptionError = StrFormat("Unknown channel layout: %s", arg);
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  // The library option receives the mask in decimal, e.g. "stereo" gives "3" and 2 channels.
  const std::string mask = std::to_string(layout.u.mask);
  const int channels = layout.nb_channels;
  av_channel_layout_uninit(&layout);
  int ret = AddLibraryOption(o, opt, mask.c_str());
  if (ret < 0) return ret;
  const char* colon = std::strchr(opt, ':');
  // The channel count goes to "ac" with the same specifier, e.g. "channel_layout:a" also sets
  // "ac:a"; with no colon the name is just "ac".
  const std::string ac = std::string("ac") + (colon ? colon : "");
  ret = SetOption(o, ac.c_str(), std::to_string(channels).c_str());
  return Forwarded(ret);
}

int TCustomFFmpegOpt::opt_video_channel(TFileOptionsContext*, const char*, const char* arg) {
  FFLog(this, llWarning, "This option is deprecated, use -channel.");
  // This and opt_video_standard pass the argument under the new option name and return that
  // handler's result without Forwarded.
  return FOptions->opt_default("channel", arg);
}

int TCustomFFmpegOpt::opt_video_standard(TFileOptionsContext*, const char*, const char* arg) {
  FFLog(this, llWarning, "This option is deprecated, use -standard.");
  return FOptions->opt_default("standard", arg);
}

int TCustomFFmpegOpt::SetSecondsOption(TFileOptionsContext* o, const char* ATarget,
                                       const char* arg) {
  double seconds = 0;
  // The 9.2e12-second limit keeps the value in microseconds, about 9.2e18, below INT64_MAX, which
  // is about 9.22e18.
  if (!ParseDecimal(arg, seconds) || std::fabs(seconds) > 9.2e12) {
    LastOptionError = StrFormat("'%s' is not a valid floating point value", arg);
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  // The value is rounded to the nearest microsecond, e.g. "1.5" is sent on as "1500000".
  const std::string us = std::to_string(std::llround(seconds * 1000000.0));
  return Forwarded(SetOption(o, ATarget, us.c_str()));
}

int TCustomFFmpegOpt::opt_TimeStart(TFileOptionsContext* o, const char*, const char* arg) {
  return SetSecondsOption(o, "ss_microsecond", arg);
}

int TCustomFFmpegOpt::opt_TimeLength(TFileOptionsContext* o, const char*, const char* arg) {
  return SetSecondsOption(o, "t_microsecond", arg);
}

int TCustomFFmpegOpt::opt_VideoHookBitsPixelRow(TFileOptionsContext*, const char*,
                                                const char* arg) {
  // The argument is passed on unchanged; the option name is not used.
  return opt_VideoHookBitsPixel(arg);
}
