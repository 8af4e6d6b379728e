// Constants and small helpers shared by the engine's source files.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include "options_parsing/FFmpegTypes.h"
#include "options_parsing/OutputReplacement.h"
#include "runtime/RuntimeUtils.h"

// Video sync methods (-vsync).
inline constexpr int VSYNC_AUTO = -1;
inline constexpr int VSYNC_PASSTHROUGH = 0;
inline constexpr int VSYNC_CFR = 1;
inline constexpr int VSYNC_VFR = 2;
inline constexpr int VSYNC_VSCFR = 0xfe;  // constant rate without duplicating initial frames
inline constexpr int VSYNC_DROP = 0xff;

// Constants of the force_key_frames expression.
enum { FKF_N, FKF_N_FORCED, FKF_PREV_FORCED_N, FKF_PREV_FORCED_T, FKF_T, FKF_NB };
inline const char* const kForcedKeyframesConstNames[] = {
    "n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};

// Time base in which an output stream counts its position (sync_opts).
inline AVRational OstTimeBase(const TOutputStream* ost) {
  return (ost->enc_ctx && !ost->stream_copy) ? ost->enc_ctx->time_base : ost->st->time_base;
}

// "%.6g" seconds or "NOPTS" for the timestamp debugging lines.
std::string TsToStr(int64_t ts);
std::string TsToTimeStr(int64_t ts, AVRational tb);
