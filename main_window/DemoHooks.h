// The two demonstration hooks of the main window. They run on the task's worker thread and touch
// only the frame they are given.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "engine/FFmpegEvents.h"
#include "runtime/Bitmap.h"

// Working copies of the catalog's hook texts ("%d" formats for the first two).
struct THookTexts {
  std::string FrameNumber = "Video Convert - Frame Number: %d";
  std::string TimeStamp = "Video Convert - Time Stamp: %d";
  std::string TextImage = "Video Convert";
  std::string ReverseVertical = "Reverse Picture Vertically";
  std::string ReverseHorizontal = "Reverse Picture Horizontally";
};

// Row r swapped with row height - 1 - r / pixel x with pixel width - 1 - x, on 8, 15, 16, 24 and
// 32 bits per pixel; any other depth raises std::runtime_error("unsupported pixel format").
void FlipVertical(TBitmap& ABitmap);
void FlipHorizontal(TBitmap& ABitmap);

// Draws AText at (10, 10) (and AIcon 10 pixels from the bottom and right edges when given) with
// the font the hook uses at AFrameNumber.
void DrawHookText(TBitmap& ABitmap, int AFrameNumber, const QString& AText,
                  const QImage* AIcon = nullptr);

// One frame of the video demonstration: text, icon and flips by frame number, Update cleared on
// frames 100 to 149, StopHook set from frame 550 on.
void VideoDemoHook(THookInfo& AInfo, const THookTexts& ATexts, const QImage& AIcon);

// One frame of the audio demonstration: silences the odd channels in odd five-second periods of
// APTS and the even ones in even periods. False when the frame cannot be handled (mono, or a
// sample format other than 16-bit interleaved or planar): the hook then detaches itself.
bool AudioDemoHook(int64_t APTS, AVFrame* AFrame, int AChannels, AVSampleFormat ASampleFormat);
