#include "FFBaseComponent.h"

extern "C" {
#include <libavutil/time.h>
}

#include "FFLog.h"

int CheckInterrupt(const void* ASender, int64_t AClock, int ATimeoutMs, const char* ACanceledText,
                   const char* ATimeoutText) {
  if (AClock == NO_CLOCK || ATimeoutMs <= 0) return 0;
  // The monotonic clock counts from boot, so "now - 0" need not exceed the time-out: a clock of
  // 0 is a cancel request and aborts at once.
  if (AClock == 0) {
    FFLog(ASender, llInfo, ACanceledText);
    return 1;
  }
  const int64_t elapsed = av_gettime_relative() - AClock;
  if (elapsed <= static_cast<int64_t>(ATimeoutMs) * 1000) return 0;
  FFLog(ASender, llInfo, AClock == 0 ? ACanceledText : ATimeoutText);
  return 1;
}
