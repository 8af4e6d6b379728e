// Records and callback types of a task's events, shared by the engine, the encoder component and
// the windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

class TBitmap;
class TCustomFFmpeg;

// Picture planes and line sizes handed to frame hooks; changes to the planes stay in the frame.
struct TAVPicture {
  uint8_t* data[AV_NUM_DATA_POINTERS] = {};
  int linesize[AV_NUM_DATA_POINTERS] = {};
};

// Video hooks of the encoder component.
struct THookInfo {
  int TaskIndex = -1;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;        // microseconds
  bool Update = true;     // on return: write the bitmap back into the frame
  bool StopHook = false;  // on return: no further calls of this hook for the task
};

// Frame hooks: the raw planes of the picture.
struct TFrameHookInfo {
  int TaskIndex = -1;
  int FrameNumber = 0;
  TAVPicture* Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = 0;
  int Height = 0;
  int64_t PTS = 0;
};

struct TPreviewInfo {
  int TaskIndex = -1;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
};

struct TProgressInfo {
  int TaskIndex = -1;
  int FileIndex = 0;     // input being appended in join mode; -1 in the final report
  int FrameNumber = -1;  // -1 without a video stream
  int FPS = 0;
  float Quality = 0;
  float BitRate = -1;           // kbit/s, -1 when unknown
  int64_t CurrentSize = 0;      // bytes
  int64_t CurrentDuration = 0;  // microseconds
  int64_t TotalDuration = -1;   // microseconds, -1 when unknown
};

struct TTerminateInfo {
  int TaskIndex = -1;  // -1: every task has ended
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
  // The task was cancelled before it started (a stop reached it while it waited its turn).
  bool Cancelled = false;
};

enum TPostHook { phPreview, phBitmap, phHBITMAP };
using TPostHooks = uint32_t;  // set of TPostHook bits
inline constexpr TPostHooks PostHookBit(TPostHook AHook) {
  return 1u << AHook;
}

// Engine events; the sender is the task. An unassigned event costs nothing.
using TFFAudioHookEvent =
    std::function<void(TCustomFFmpeg* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                       int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TFFVideoHookEvent =
    std::function<void(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                       bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent =
    std::function<void(TCustomFFmpeg* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;
using TFFProgressEvent = std::function<void(
    TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
    float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TFFNotifyEvent = std::function<void(TCustomFFmpeg* Sender)>;
