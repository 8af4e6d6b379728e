/*
 * Pins down the helpers behind the options dialog's clip slider and preview: half-to-even
 * rounding, the slider's step count from a stream's duration and rate, rescaling slider ranges and
 * positions, sorting slider moves, fitting a picture into the preview, and seeking to a picture.
 * The table tests compare every field of literal cases. Only the last test opens a real file, a
 * generated 4 s video decoded through TFFDecoder. Times are in microseconds throughout, so 40000
 * is one frame at 25 fps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ClipPreview.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"

namespace {

// Halves go to the even neighbour for either sign, so 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2;
// anything off the half rounds to the nearest.
TEST(ClipPreview, RoundsHalvesToEven) {
  const struct {
    double In;
    int64_t Out;
  } Cases[] = {{0.5, 0},  {1.5, 2},   {2.5, 2},   {3.5, 4},   {2.4999, 2}, {2.5001, 3},
               {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-2.6, -3}, {123.4, 123}};
  for (const auto& C : Cases) EXPECT_EQ(RoundHalfEven(C.In), C.Out) << C.In;
}

// Source fields in order: has video, rate numerator and denominator, stream duration and file
// duration, with -1 for unknown. Audio, and video without a usable rate, count ten steps a second.
// Video counts frames, falling back to the file's duration: 30000/1001 over 10.01 s gives 300.
TEST(ClipPreview, SliderStepsFromDurationAndRate) {
  const struct {
    const char* Name;
    TClipStepSource Source;
    std::optional<int> Steps;
  } Cases[] = {
      {"12.34 s audio: ten per second", {false, 0, 0, -1, 12340000}, 123},
      {"12.35 s audio rounds half to even", {false, 0, 0, -1, 12350000}, 124},
      {"audio of unknown duration", {false, 0, 0, -1, -1}, std::nullopt},
      {"25 fps for 10 s (stream duration)", {true, 25, 1, 10000000, 12000000}, 250},
      {"25 fps, stream duration unknown: file duration", {true, 25, 1, -1, 10000000}, 250},
      {"NTSC rate", {true, 30000, 1001, 10010000, -1}, 300},
      {"video without a usable rate counts like audio", {true, 25, 0, 10000000, 10000000}, 100},
      {"video of unknown duration", {true, 25, 1, -1, -1}, std::nullopt},
      {"0.1 s at 25 fps gives 2.5 steps, rounded to 2", {true, 25, 1, 100000, -1}, 2},
  };
  for (const auto& C : Cases) EXPECT_EQ(ClipSliderSteps(C.Source), C.Steps) << C.Name;
}

// Frames becomes the new maximum, and the tick frequency is a tenth of it, truncated and at least
// 1 (99 gives 9). The position keeps its share of the old maximum: 5 of 10 becomes 125 of 250.
TEST(ClipPreview, SliderRangeFollowsTheMaximum) {
  const struct {
    int Position, Maximum, Frames;
    TSliderRange Out;  // maximum, tick frequency, page size, position
  } Cases[] = {
      {0, 10, 9, {9, 1, 2, 0}},         {0, 10, 10, {10, 1, 5, 0}},
      {0, 10, 11, {11, 1, 5, 0}},       {0, 10, 99, {99, 9, 5, 0}},
      {0, 10, 100, {100, 10, 5, 0}},    {0, 10, 250, {250, 25, 12, 0}},
      {5, 10, 250, {250, 25, 12, 125}},  // the relative position is kept
      {1, 4, 10, {10, 1, 5, 2}},         // 2.5 rounds to 2
      {3, 0, 0, {0, 1, 2, 0}},           // no maximum: position 0
      {7, 10, 0, {10, 1, 5, 7}},         // no frames: the maximum stays
  };
  for (const auto& C : Cases) {
    const TSliderRange R = ClipSliderRange(C.Position, C.Maximum, C.Frames);
    EXPECT_EQ(R.Maximum, C.Out.Maximum) << C.Frames;
    EXPECT_EQ(R.TickFrequency, C.Out.TickFrequency) << C.Frames;
    EXPECT_EQ(R.PageSize, C.Out.PageSize) << C.Frames;
    EXPECT_EQ(R.Position, C.Out.Position) << C.Position << "/" << C.Maximum;
  }
}

// ClipSliderTime maps position/maximum onto the duration and rounds: 123 of 250 over 10 s gives
// 4.92 s. ClipSliderPosition goes the other way: 4 s of 10 s at 250 steps is 100.
TEST(ClipPreview, PositionsAndTimes) {
  EXPECT_EQ(ClipSliderTime(123, 250, 10000000), 4920000);
  EXPECT_EQ(ClipSliderTime(250, 250, 10000000), 10000000);
  EXPECT_EQ(ClipSliderTime(5, 0, 10000000), 0);
  EXPECT_EQ(ClipSliderTime(1, 3, 1), 0);  // 1/3 rounds to 0
  EXPECT_EQ(ClipSliderPosition(4000000, 10000000, 250), 100);
  EXPECT_EQ(ClipSliderPosition(20000, 10000000, 250), 0);       // 0.5 rounds to the even 0
  EXPECT_EQ(ClipSliderPosition(12000000, 10000000, 250), 250);  // never past the maximum
  EXPECT_EQ(ClipSliderPosition(-40000, 10000000, 250), -1);     // before the start stays below
}

// Fields: video present, the dialog moving the slider itself, slider enabled, new and last
// position. With video, one step forward or back gives the next or previous picture, any larger
// jump seeks, and an unchanged position does nothing.
TEST(ClipPreview, SliderMoveKinds) {
  const struct {
    bool Video, Changing, Enabled;
    int Position, Last;
    TSliderMove Out;
  } Cases[] = {
      {false, true, false, 7, 7, smTimeOnly},  // without video every change gives a time
      {true, false, true, 6, 5, smNext},
      {true, false, true, 4, 5, smPrevious},
      {true, false, true, 7, 5, smSeek},
      {true, false, true, 0, 250, smSeek},
      {true, false, true, 5, 5, smIgnore},
      {true, true, true, 6, 5, smIgnore},    // the dialog moved it itself
      {true, false, false, 6, 5, smIgnore},  // disabled
  };
  for (const auto& C : Cases)
    EXPECT_EQ(ClipSliderMove(C.Video, C.Changing, C.Enabled, C.Position, C.Last), C.Out)
        << C.Position << " after " << C.Last;
}

// Scales w x h into W x H, keeping the aspect, and centres it: 1920x1080 in 320x240 becomes 180
// high with 30 above and below. The size is what the two rounded margins leave, so 300x100 splits
// the height into 33, 34 and 33.
TEST(ClipPreview, FitRectCentresWithTheMargins) {
  const struct {
    int w, h, W, H;
    TFitRect Out;
  } Cases[] = {
      {1920, 1080, 320, 240, {0, 30, 320, 180}},  // wide picture: margins top and bottom
      {640, 480, 320, 180, {40, 0, 240, 180}},    // tall picture: margins left and right
      {320, 240, 320, 240, {0, 0, 320, 240}},
      {100, 101, 100, 100, {0, 0, 100, 100}},  // margin round(0.495) = 0 on the left ...
      {101, 100, 100, 100, {0, 0, 100, 100}},  // ... and round(0.495) = 0 on top
      {300, 100, 100, 100, {0, 33, 100, 34}},  // round(33.33) = 33
      {0, 0, 100, 100, {0, 0, 0, 0}},
  };
  for (const auto& C : Cases) {
    const TFitRect R = ClipFitRect(C.w, C.h, C.W, C.H);
    EXPECT_EQ(R.Left, C.Out.Left) << C.w << "x" << C.h;
    EXPECT_EQ(R.Top, C.Out.Top) << C.w << "x" << C.h;
    EXPECT_EQ(R.Width, C.Out.Width) << C.w << "x" << C.h;
    EXPECT_EQ(R.Height, C.Out.Height) << C.w << "x" << C.h;
  }
}

// A key frame every 25 pictures at 25 fps puts one key frame at each whole second, which the
// inexact seek below relies on.
TEST(ClipPreview, SeekShowsTheFirstPictureAtOrAfterTheTargetWithinOneFrame) {
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 4.0;
  Spec.GopSize = 25;
  Spec.AudioStreams = 0;
  const std::string Clip = MediaFixtures::CachedClip(Spec);
  TFFDecoder D;
  ASSERT_TRUE(D.LoadAVLib(""));
  ASSERT_TRUE(D.LoadFile(Clip)) << D.LastErrMsg();
  const int V = D.FirstVideoStreamIndex();
  // 1960000 is the last picture before the key frame at 2 s; 0 is the very first picture.
  for (int64_t Target : {int64_t{3100000}, int64_t{1234567}, int64_t{0}, int64_t{1960000}}) {
    ASSERT_TRUE(SeekToPicture(D, V, Target)) << Target << ": " << D.LastErrMsg();
    EXPECT_GE(D.FrameInfo().PTS, Target);
    EXPECT_LT(D.FrameInfo().PTS, Target + 40000);
    // Without exactness: the key frame of the target's group (one a second).
    ASSERT_TRUE(SeekToPicture(D, V, Target, false)) << Target << ": " << D.LastErrMsg();
    // Integer division drops to the whole second, so 1234567 expects the picture at 1000000.
    EXPECT_EQ(D.FrameInfo().PTS, Target / 1000000 * 1000000);
  }
  EXPECT_FALSE(SeekToPicture(D, V, 60000000)) << "past the end nothing is shown";
}

}  // namespace
