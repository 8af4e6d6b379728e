// Hook, preview and progress points of the pipeline. The loop calls them where frames pass;
// apart from the input frame count they do nothing yet.
#include "engine/FFmpeg.h"

void TCustomFFmpeg::PreProcessAudioFrame(TInputStream* ist, AVFrame* frame) {
  (void)ist;
  (void)frame;
}

void TCustomFFmpeg::PreProcessVideoFrame(TInputStream* ist, AVFrame* frame) {
  (void)frame;
  // Counted whether or not a hook is assigned.
  ist->frame_number++;
}

void TCustomFFmpeg::PostProcessAudioFrame(TOutputStream* ost, AVFrame* frame) {
  (void)ost;
  (void)frame;
}

void TCustomFFmpeg::PostProcessVideoFrame(TOutputStream* ost, AVFrame* frame, int AFrameNumber,
                                          int64_t APTS) {
  (void)ost;
  (void)frame;
  (void)AFrameNumber;
  (void)APTS;
}

void TCustomFFmpeg::PrintReport(bool AIsLastReport, int AFileIndex) {
  (void)AIsLastReport;
  (void)AFileIndex;
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AValue) {
  FPostHooks = AValue;
}

void TCustomFFmpeg::FreeHookResources() {}
