// -target: VCD, SVCD, DVD and DV presets for the PAL, NTSC and film norms.
#include <cmath>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "options_parsing/TargetPresets.h"

namespace {

// The order indexes frame_rates in opt_target: nPAL picks "25", nNTSC "30000/1001" and nFILM
// "24000/1001", while nUnknown has no entry.
enum TNorm { nPAL, nNTSC, nFILM, nUnknown };

// Frame rate of an opened video stream, standing for the inverse of its codec time base.
AVRational StreamRate(const AVStream* st) {
  // The average rate wins when both its parts are positive; otherwise r_frame_rate is returned as
  // it is, and the caller skips it when it is not positive either.
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return st->avg_frame_rate;
  return st->r_frame_rate;
}

}  // namespace

// Only the exact names vcd, svcd and dvd set encoders; any other name starting with dv, such as
// dv50, gets empty codec fields and sets just the dv container.
bool FindTargetPreset(const std::string& AName, TTargetPreset& APreset) {
  if (AName == "vcd")
    APreset = {"mpeg1video", "mp2", "vcd"};
  else if (AName == "svcd")
    APreset = {"mpeg2video", "mp2", "svcd"};
  else if (AName == "dvd")
    APreset = {"mpeg2video", "ac3", "dvd"};
  else if (AName.rfind("dv", 0) == 0)
    APreset = {"", "", "dv"};
  else
    return false;
  return true;
}

int TCustomFFmpegOpt::opt_target(TFileOptionsContext* o, const char* /*opt*/, const char* arg) {
  static const char* const frame_rates[] = {"25", "30000/1001", "24000/1001"};
  std::string name = arg;
  TNorm norm = nUnknown;
  // The norm prefix is stripped before the preset lookup, so "pal-dvd" continues as "dvd"; the
  // film norm comes only from this prefix.
  if (name.rfind("pal-", 0) == 0) {
    norm = nPAL;
    name.erase(0, 4);
  } else if (name.rfind("ntsc-", 0) == 0) {
    norm = nNTSC;
    name.erase(0, 5);
  } else if (name.rfind("film-", 0) == 0) {
    norm = nFILM;
    name.erase(0, 5);
  } else {
    // Without a prefix, the first video stream across all inputs whose rate rounds to a known
    // value decides, and both loops stop there. For example, 30000/1001 gives 29970.03, rounded to
    // 29970, so NTSC; 24000/1001 gives 23976, also NTSC; any other rate is passed over.
    for (int j = 0; j < Fnb_input_files && norm == nUnknown; j++) {
      const AVFormatContext* ic = Finput_files[j]->ctx;
      for (unsigned i = 0; ic && i < ic->nb_streams && norm == nUnknown; i++) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVRational rate = StreamRate(st);
        if (rate.num <= 0 || rate.den <= 0) continue;
        // den * 1000 / num of the time base, i.e. the frame rate in thousandths
        const long fr = std::lround(static_cast<double>(rate.num) * 1000.0 / rate.den);
        if (fr == 25000)
          norm = nPAL;
        else if (fr == 29970 || fr == 23976)
          norm = nNTSC;
      }
    }
    if (norm == nUnknown)
      RaiseFatal(
          "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target "
          "with \"pal-\", \"ntsc-\" or \"film-\",\r\nor set a framerate with \"-r xxx\".");
    FFLogFmt(this, llInfo, "Assuming %s for target.", norm == nPAL ? "PAL" : "NTSC");
  }

  // Film counts as not PAL, so it takes the NTSC picture sizes and group size below, but keeps its
  // own 24000/1001 rate.
  const bool pal = norm == nPAL;
  const char* rate = frame_rates[norm];
  int ret = 0;
  // set passes an option to SetOption on o and lib passes it to FOptions->opt_default; once either
  // fails, ret stays negative and every later call is skipped, so the first error is the one
  // returned.
  auto set = [&](const char* key, const char* value) {
    if (ret >= 0) ret = SetOption(o, key, value);
  };
  auto lib = [&](const char* key, const char* value) {
    if (ret >= 0) ret = FOptions->opt_default(key, value);
  };

  // The encoders and the container first, from the table that describes the presets.
  TTargetPreset Preset;
  if (FindTargetPreset(name, Preset)) {
    if (!Preset.VideoCodec.empty()) set("codec:v", Preset.VideoCodec.c_str());
    if (!Preset.AudioCodec.empty()) set("codec:a", Preset.AudioCodec.c_str());
    set("f", Preset.Format.c_str());
  }
  if (name == "vcd") {
    set("s", pal ? "352x288" : "352x240");
    set("r", rate);
    lib("g", pal ? "15" : "18");
    lib("b:v", "1150000");
    lib("maxrate:v", "1150000");
    lib("minrate:v", "1150000");
    lib("bufsize:v", "327680");
    lib("b:a", "224000");
    set("ar", "44100");
    set("ac", "2");
    lib("packetsize", "2324");
    lib("muxrate", "1411200");
    // Lets the muxer start sending early enough for the VCD player's buffer.
    o->mux_preload = 0.44f;
  } else if (name == "svcd") {
    set("s", pal ? "480x576" : "480x480");
    set("r", rate);
    set("pix_fmt", "yuv420p");
    lib("g", pal ? "15" : "18");
    lib("b:v", "2040000");
    lib("maxrate:v", "2516000");
    lib("minrate:v", "0");
    lib("bufsize:v", "1835008");
    lib("scan_offset", "1");
    lib("b:a", "224000");
    set("ar", "44100");
    lib("packetsize", "2324");
  } else if (name == "dvd") {
    set("s", pal ? "720x576" : "720x480");
    set("r", rate);
    set("pix_fmt", "yuv420p");
    lib("g", pal ? "15" : "18");
    lib("b:v", "6000000");
    lib("maxrate:v", "9000000");
    lib("minrate:v", "0");
    lib("bufsize:v", "1835008");
    lib("packetsize", "2048");
    lib("muxrate", "10080000");
    lib("b:a", "448000");
    set("ar", "48000");
  } else if (name.rfind("dv", 0) == 0) {
    set("s", pal ? "720x576" : "720x480");
    set("pix_fmt", name == "dv50" ? "yuv422p" : (pal ? "yuv420p" : "yuv411p"));
    set("r", rate);
    set("ar", "48000");
    set("ac", "2");
  } else {
    LastOptionError = "Unknown target: " + name;
    FFLog(this, llError, LastOptionError);
    return AVERROR(EINVAL);
  }
  if (ret < 0) return ret;

  // The library defaults are copied into the group's own dictionaries without overwriting keys the
  // group already holds, so an option already given for this file keeps its value.
  av_dict_copy(&o->group->codec_opts, FOptions->codec_opts, AV_DICT_DONT_OVERWRITE);
  av_dict_copy(&o->group->format_opts, FOptions->format_opts, AV_DICT_DONT_OVERWRITE);
  return 0;
}
