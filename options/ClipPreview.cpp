/*
 * Holds the arithmetic behind the preview slider and the picture area. It turns the source's rate
 * and durations into slider steps and maps positions to times and back. It decides what a slider
 * move asks for and fits the picture into the area. Every rounding goes through RoundHalfEven.
 */
#include "ClipPreview.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "decoder/FFDecode.h"

int64_t RoundHalfEven(double AValue) {
  const double Floor = std::floor(AValue);
  const double Diff = AValue - Floor;
  double R = Floor;
  // A half goes to the even neighbour on both signs: -2.5 has floor -3, which is odd, so it gives
  // -2.
  if (Diff > 0.5 || (Diff == 0.5 && std::fmod(Floor, 2.0) != 0.0)) R = Floor + 1.0;
  return static_cast<int64_t>(R);
}

std::optional<int> ClipSliderSteps(const TClipStepSource& ASource) {
  const bool FileKnown = ASource.FileDuration != -1;
  if (!ASource.HasVideo || ASource.FrameRateDen < 1) {
    if (!FileKnown) return std::nullopt;
    // Ten steps a second: a 12.34 s file gives round(123.4) = 123 steps.
    return static_cast<int>(RoundHalfEven(ASource.FileDuration / 1000000.0 * 10));
  }
  const double Rate = static_cast<double>(ASource.FrameRateNum) / ASource.FrameRateDen;
  // A video duration of 0 counts as unknown here and falls through to the file's duration. At 25/1
  // fps, 10 s gives 250 steps.
  if (ASource.VideoDuration > 0)
    return static_cast<int>(RoundHalfEven(ASource.VideoDuration / 1000000.0 * Rate));
  if (FileKnown) return static_cast<int>(RoundHalfEven(ASource.FileDuration / 1000000.0 * Rate));
  return std::nullopt;
}

TSliderRange ClipSliderRange(int APosition, int AMaximum, int AFrames) {
  // The old position as a fraction. Position 50 of 100 with 250 frames becomes 125, ticks every 25
  // and a page of 12.
  const double P = AMaximum > 0 ? static_cast<double>(APosition) / AMaximum : 0.0;
  TSliderRange R;
  R.Maximum = AFrames > 0 ? AFrames : AMaximum;
  R.TickFrequency = R.Maximum <= 10 ? 1 : R.Maximum / 10;
  if (R.Maximum <= 9)
    R.PageSize = 2;
  else if (R.Maximum >= 100)
    R.PageSize = R.Maximum / 20;
  else
    R.PageSize = 5;
  R.Position = static_cast<int>(RoundHalfEven(P * R.Maximum));
  return R;
}

int64_t ClipSliderTime(int APosition, int AMaximum, int64_t ADuration) {
  if (AMaximum <= 0) return 0;
  return RoundHalfEven(static_cast<double>(APosition) / AMaximum * static_cast<double>(ADuration));
}

int ClipSliderPosition(int64_t APTS, int64_t ADuration, int AMaximum) {
  const int64_t P =
      RoundHalfEven(static_cast<double>(AMaximum) * static_cast<double>(APTS) / ADuration);
  // A time past the duration is capped at the last position.
  return static_cast<int>(std::min<int64_t>(AMaximum, P));
}

TSliderMove ClipSliderMove(bool AHasVideo, bool AChanging, bool AEnabled, int APosition,
                           int ALastPosition) {
  if (!AHasVideo) return smTimeOnly;
  if (AChanging || !AEnabled || APosition == ALastPosition) return smIgnore;
  // A move of exactly one step asks for the neighbouring picture instead of a seek.
  if (APosition == ALastPosition + 1) return smNext;
  if (APosition == ALastPosition - 1) return smPrevious;
  return smSeek;
}

TFitRect ClipFitRect(int APictureWidth, int APictureHeight, int AAreaWidth, int AAreaHeight) {
  TFitRect R;
  // Any size of 0 or less gives the all-zero rectangle.
  if (APictureWidth <= 0 || APictureHeight <= 0 || AAreaWidth <= 0 || AAreaHeight <= 0) return R;
  const double W = AAreaWidth, H = AAreaHeight, w = APictureWidth, h = APictureHeight;
  // The side with the larger ratio fills the area. For 1920x1080 in 640x480, 3 ≥ 2.25, so the
  // width fills. The margin is round((480 - 360) / 2) = 60, giving top 60 and height 360.
  if (w / W >= h / H) {
    const int64_t Margin = RoundHalfEven((H - h * W / w) / 2);
    R.Left = 0;
    R.Top = static_cast<int>(Margin);
    R.Width = AAreaWidth;
    R.Height = AAreaHeight - 2 * R.Top;
  } else {
    const int64_t Margin = RoundHalfEven((W - w * H / h) / 2);
    R.Top = 0;
    R.Left = static_cast<int>(Margin);
    R.Height = AAreaHeight;
    R.Width = AAreaWidth - 2 * R.Left;
  }
  return R;
}

bool SeekToPicture(TFFDecoder& ADecoder, int AStreamIndex, int64_t ATarget, bool AExact) {
  return ADecoder.DecodeAt(ATarget, AExact, AStreamIndex);
}
