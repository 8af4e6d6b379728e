// The clip refusals made before a run: a clip that starts at or after the source's end, or is
// shorter than one frame, gives no media; everything else, down to a fraction of a second, is a
// clip.
#include <gtest/gtest.h>

#include <string>

#include "options/ClipCheck.h"

namespace {

struct TClip {
  const char* Name;
  int64_t Start, End, Source, Frame;
  const char* Refusal;  // part of the refusal, "" when the clip is valid
};

class ClipCheck : public testing::TestWithParam<TClip> {};

TEST_P(ClipCheck, RefusesOnlyClipsWithoutMedia) {
  const TClip& C = GetParam();
  const std::string Why = ClipRefusal(C.Start, C.End, C.Source, C.Frame);
  if (*C.Refusal == 0)
    EXPECT_EQ(Why, "");
  else
    EXPECT_NE(Why.find(C.Refusal), std::string::npos) << Why;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ClipCheck,
    testing::Values(
        TClip{"FourTenthsOfASecond", 1000000, 1400000, 4000000, 40000, ""},
        TClip{"WholeSource", 0, 4000000, 4000000, 40000, ""},
        TClip{"EndPastTheSourceIsCut", 3000000, 9000000, 4000000, 40000, ""},
        TClip{"ExactlyOneFrame", 1000000, 1040000, 4000000, 40000, ""},
        TClip{"UnknownSourceLength", 100000000000, 200000000000, -1, 40000, ""},
        TClip{"StartAtTheEnd", 4000000, 5000000, 4000000, 40000,
              "at or after the end of the source (4.000 s long)"},
        TClip{"StartFarPastTheEnd", 100000000000, 200000000000, 4000000, 40000,
              "the clip starts at 100000.000 s"},
        TClip{"BelowOneFrame", 1000000, 1010000, 4000000, 40000, "shorter than one frame (0.040 s"},
        TClip{"BelowOneFrameAtTheEnd", 3990000, 9000000, 4000000, 40000, "0.010 s long"},
        TClip{"NoFrameRateMeansFortyMilliseconds", 1000000, 1030000, 4000000, 0,
              "shorter than one frame (0.040 s"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
