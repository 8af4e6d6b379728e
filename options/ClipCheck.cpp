/*
 * Judges a clip against its source's length and one frame, then words the verdict. ClipFault gives
 * the verdict as a value. ClipRefusal asks ClipFault and builds its text with ClipLengthText. Both
 * take the frame from ClipFrame, so the wording never disagrees with the verdict.
 */
#include "ClipCheck.h"

#include <algorithm>
#include <cstdio>

std::string ClipLengthText(int64_t AMicroseconds) {
  char text[48];
  // Three decimals give milliseconds: 1234567 µs prints as "1.235 s".
  snprintf(text, sizeof text, "%.3f s", double(AMicroseconds) / 1000000.0);
  return text;
}

TClipFault ClipFault(int64_t AStart, int64_t AEnd, int64_t ASourceDuration,
                     int64_t AFrameDuration) {
  if (ASourceDuration <= 0) return TClipFault::None;
  // The marks keep milliseconds.
  const auto ms = [](int64_t t) { return (t + 500) / 1000; };
  if (ms(AStart) >= ms(ASourceDuration)) return TClipFault::StartsAtOrAfterEnd;
  // An end past the source is cut back to the source's end before the length is measured.
  const int64_t end = std::min(AEnd, ASourceDuration);
  const int64_t frame = ClipFrame(AFrameDuration);
  // With the 40 ms default frame, a clip from 1000000 to 1039600 µs becomes 1000 to 1040 ms. Its
  // 40 ms is not below one frame, so it passes.
  if (ms(end) - ms(AStart) < ms(frame)) return TClipFault::ShorterThanFrame;
  return TClipFault::None;
}

std::string ClipRefusal(int64_t AStart, int64_t AEnd, int64_t ASourceDuration,
                        int64_t AFrameDuration) {
  const int64_t frame = ClipFrame(AFrameDuration);
  switch (ClipFault(AStart, AEnd, ASourceDuration, AFrameDuration)) {
    case TClipFault::None:
      break;
    case TClipFault::StartsAtOrAfterEnd:
      return "the clip starts at " + ClipLengthText(AStart) +
             ", at or after the end of the source (" + ClipLengthText(ASourceDuration) + " long)";
    case TClipFault::ShorterThanFrame: {
      const int64_t end = std::min(AEnd, ASourceDuration);
      // The start can lie after an earlier AEnd, so the length is floored at 0 and never printed
      // as negative.
      return "the clip is " + ClipLengthText(std::max<int64_t>(end - AStart, 0)) +
             " long, shorter than one frame (" + ClipLengthText(frame) + "; the source is " +
             ClipLengthText(ASourceDuration) + " long)";
    }
  }
  return {};
}
