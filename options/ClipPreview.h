// The arithmetic of the options dialog's source preview and clip marks: slider steps and range,
// slider positions and target times, the fitted picture, and the seek that the
// slider asks for. No toolkit types, so tests reach every rule without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class TFFDecoder;

// Nearest integer, halves to even (2.5 gives 2, 3.5 gives 4).
int64_t RoundHalfEven(double AValue);

// What the slider's step count depends on.
struct TClipStepSource {
  bool HasVideo = false;
  int FrameRateNum = 0;  // of the first video stream
  int FrameRateDen = 0;
  int64_t VideoDuration = -1;  // first video stream's duration in microseconds, -1 unknown
  int64_t FileDuration = -1;   // microseconds, -1 unknown
};

// Slider steps: ten per second without video (or without a usable frame rate), else the frame
// count from the rate and the stream's (else the file's) duration. Empty when the duration it
// needs is unknown: the previous count stays.
std::optional<int> ClipSliderSteps(const TClipStepSource& ASource);

struct TSliderRange {
  int Maximum = 0;
  int TickFrequency = 1;
  int PageSize = 2;
  int Position = 0;
};

// The range after a change of the step count: the maximum becomes AFrames when above 0, the
// relative position is kept, tick frequency and page size follow the maximum.
TSliderRange ClipSliderRange(int APosition, int AMaximum, int AFrames);

// Time of a slider position: round(position / maximum x duration), 0 without a maximum.
int64_t ClipSliderTime(int APosition, int AMaximum, int64_t ADuration);

// Slider position of a picture time: the smaller of the maximum and round(maximum x pts /
// duration). ADuration must be above 0.
int ClipSliderPosition(int64_t APTS, int64_t ADuration, int AMaximum);

enum TSliderMove {
  smIgnore,    // a change made by the dialog itself, a disabled slider, or no change
  smTimeOnly,  // no video: the position gives a time only
  smNext,      // one step forward: the next picture
  smPrevious,  // one step back: the previous picture
  smSeek       // further: seek to the position's time
};

TSliderMove ClipSliderMove(bool AHasVideo, bool AChanging, bool AEnabled, int APosition,
                           int ALastPosition);

// Where a w x h picture goes in a W x H area: scaled to fit and centred on the other axis with a
// margin of round((H - h x W / w) / 2) (or its twin across).
struct TFitRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};
TFitRect ClipFitRect(int APictureWidth, int APictureHeight, int AAreaWidth, int AAreaHeight);

// The slider's seek (TFFDecoder::DecodeAt): the last key frame at or before ATarget, then with
// AExact the first picture at or after it. True when a picture is ready in the decoder.
bool SeekToPicture(TFFDecoder& ADecoder, int AStreamIndex, int64_t ATarget, bool AExact = true);
