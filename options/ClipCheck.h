// The clip refusals made before a run, where the source's length is known: a clip that starts at
// or after the source's end, or whose length is below one frame, would give a file without media.
#pragma once

#include <cstdint>
#include <string>

// Why the clip [AStart, AEnd) (microseconds; AEnd past the source means "to its end") cannot be
// cut from a source of ASourceDuration microseconds (unknown when 0 or less: nothing is refused),
// or "" when it can. AFrameDuration is one frame of the source in microseconds (its video rate,
// 40000 when unknown). Clips are compared to the millisecond, so a 0.4 s clip is a clip.
std::string ClipRefusal(int64_t AStart, int64_t AEnd, int64_t ASourceDuration,
                        int64_t AFrameDuration);

// The same judgement as a value, for callers that word it in the user's language.
enum class TClipFault { None, StartsAtOrAfterEnd, ShorterThanFrame };
// One frame for the judgement: AFrameDuration, or 40 ms when it is not known.
inline constexpr int64_t ClipFrame(int64_t AFrameDuration) {
  return AFrameDuration > 0 ? AFrameDuration : 40000;
}
TClipFault ClipFault(int64_t AStart, int64_t AEnd, int64_t ASourceDuration, int64_t AFrameDuration);

// "12.345 s"
std::string ClipLengthText(int64_t AMicroseconds);
