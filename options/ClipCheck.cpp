#include "ClipCheck.h"

#include <algorithm>
#include <cstdio>

std::string ClipLengthText(int64_t AMicroseconds) {
  char text[48];
  snprintf(text, sizeof text, "%.3f s", double(AMicroseconds) / 1000000.0);
  return text;
}

std::string ClipRefusal(int64_t AStart, int64_t AEnd, int64_t ASourceDuration,
                        int64_t AFrameDuration) {
  if (ASourceDuration <= 0) return {};
  // The marks keep milliseconds.
  const auto ms = [](int64_t t) { return (t + 500) / 1000; };
  if (ms(AStart) >= ms(ASourceDuration))
    return "the clip starts at " + ClipLengthText(AStart) + ", at or after the end of the source (" +
           ClipLengthText(ASourceDuration) + " long)";
  const int64_t end = std::min(AEnd, ASourceDuration);
  const int64_t frame = AFrameDuration > 0 ? AFrameDuration : 40000;
  if (ms(end) - ms(AStart) < ms(frame))
    return "the clip is " + ClipLengthText(std::max<int64_t>(end - AStart, 0)) +
           " long, shorter than one frame (" + ClipLengthText(frame) + "; the source is " +
           ClipLengthText(ASourceDuration) + " long)";
  return {};
}
