// The picture for a time (DecodeAt) on sources whose key frames lie seconds apart, in every
// container the dialog meets often: the first picture at or after the time, within one frame.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "DecoderTestUtil.h"

namespace {

using namespace MediaFixtures;

constexpr int64_t Frame = 40000;     // 25 fps
constexpr int64_t KeyEvery = 4000000;  // a key frame every 100 pictures

struct TContainerCase {
  const char* Container;
  const char* Codec;  // preferred encoder; mpeg4 where it is missing
  int MaxBFrames;
};
void PrintTo(const TContainerCase& A, std::ostream* AOut) {
  *AOut << A.Container << "/" << A.Codec << "/b" << A.MaxBFrames;
}

TClipSpec LongGopClip(const TContainerCase& ACase) {
  return LongKeyFrameIntervalSpec(ACase.Container, ACase.Codec, ACase.MaxBFrames);
}

class PictureAtTime : public DecoderTest, public ::testing::WithParamInterface<TContainerCase> {};

TEST_P(PictureAtTime, IsTheFirstPictureAtOrAfterTheTarget) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(LongGopClip(GetParam())))) << D.LastErrMsg();
  // At 0, before and after a key frame, between two pictures, in the last second and on the
  // last picture; out of order, so that every seek goes back as well as forward.
  const int64_t Targets[] = {5000000, 0,       3980000, 4000000, 4360000, 4370001,
                             520000,  9500000, 9960000, 7999999, 40000,   8000000};
  for (const int64_t Target : Targets) {
    SCOPED_TRACE(Target);
    ASSERT_TRUE(D.DecodeAt(Target)) << D.LastErrMsg();
    const int64_t P = D.FrameInfo().PTS;
    EXPECT_GE(P, Target);
    EXPECT_LT(P, Target + Frame);
  }
}

TEST_P(PictureAtTime, WithoutExactnessIsTheKeyFrameAtOrBeforeTheTarget) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(LongGopClip(GetParam())))) << D.LastErrMsg();
  for (const int64_t Target : {int64_t{3980000}, int64_t{4360000}, int64_t{9960000},
                               int64_t{1000000}, int64_t{8000000}}) {
    SCOPED_TRACE(Target);
    ASSERT_TRUE(D.DecodeAt(Target, false)) << D.LastErrMsg();
    EXPECT_TRUE(D.FrameInfo().IsKeyFrame);
    const int64_t P = D.FrameInfo().PTS;
    if (GetParam().MaxBFrames == 0) {
      // The fixture's key frames are 4 s apart, so this is the one of the target's group.
      EXPECT_EQ(P, Target / KeyEvery * KeyEvery);
    } else {
      // With B-frames a group's key frame is shown up to the reorder delay after its start, and
      // a seek by decoding time may have to go back a group further: a key frame at or before.
      EXPECT_LE(P, Target);
    }
  }
}

TEST_P(PictureAtTime, PastTheEndGivesNoPicture) {
  TFFDecoder D;
  ASSERT_TRUE(D.LoadFile(CachedClip(LongGopClip(GetParam())))) << D.LastErrMsg();
  EXPECT_FALSE(D.DecodeAt(60000000));
  EXPECT_NE(D.LastErrMsg().find("past the end"), std::string::npos) << D.LastErrMsg();
  // The file's end still gives its last picture.
  ASSERT_TRUE(D.DecodeAt(10000000)) << D.LastErrMsg();
  EXPECT_EQ(D.FrameInfo().PTS, 10000000 - Frame);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, PictureAtTime,
    ::testing::Values(TContainerCase{"mp4", "libx264", 0}, TContainerCase{"mp4", "libx264", 2},
                      TContainerCase{"mkv", "libx264", 0}, TContainerCase{"ts", "libx264", 0},
                      TContainerCase{"ts", "mpeg2video", 2}, TContainerCase{"avi", "mpeg4", 0},
                      TContainerCase{"webm", "libvpx", 0}),
    [](const ::testing::TestParamInfo<TContainerCase>& AInfo) {
      return std::string(AInfo.param.Container) + "_" + AInfo.param.Codec + "_b" +
             std::to_string(AInfo.param.MaxBFrames);
    });

}  // namespace
