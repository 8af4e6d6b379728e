// Running the encoder's tasks and turning the tasks' callbacks into the component's events.
#include <exception>
#include <system_error>
#include <thread>

#include "encoder/FFEncode.h"
#include "runtime/Bitmap.h"
#include "runtime/FFLog.h"
#include "runtime/MainThread.h"

// ---- completion delivery thread

void encoder::TDoTerminateThread::Start(TCustomEncoder* ASender,
                                        const TTerminateEvent& AOnTerminate,
                                        const TTerminateInfo& ATerminateInfo, TFFmpeg* ATask,
                                        uint64_t AGeneration, bool ACheckThreadTerminated,
                                        bool ATriggerEventInMainThread) {
  // The caller has counted this thread (FDeliveryThreads, and FTaskDeliveries for a task).
  auto body = [=]() {
    if (ACheckThreadTerminated) {
      // The hand-over: woken by the end of the last task delivery rather than polling for it,
      // so a run's end reaches the user as soon as its last task's has.
      std::unique_lock<std::mutex> lock(ASender->FDeliveryLock);
      ASender->FTaskDeliveryEnded.wait(lock,
                                       [ASender] { return ASender->FTaskDeliveries.load() == 0; });
    }
    try {
      if (ATriggerEventInMainThread)
        // Read on the main thread, where handlers are detached: a delivery queued before the
        // detach finds nothing to call instead of a handler of a window being closed.
        Synchronize([&] {
          if (const TTerminateEvent handler = ASender->OnTerminate.Get())
            handler(ASender, ATerminateInfo);
        });
      else if (AOnTerminate)
        AOnTerminate(ASender, ATerminateInfo);
    } catch (const std::exception& E) {
      FFLog(ASender, llError, E.what());
    } catch (...) {
    }
    if (ATerminateInfo.TaskIndex >= 0) {
      try {
        if (ASender->FAutoReleaseTask)
          ASender->ReleaseDeliveredTask(ATask, AGeneration, ATerminateInfo.TaskIndex);
      } catch (const std::exception& E) {
        FFLog(ASender, llError, E.what());
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> lock(ASender->FDeliveryLock);
        --ASender->FTaskDeliveries;
      }
      ASender->FTaskDeliveryEnded.notify_all();
    }
    // Last touch of the component: its destructor waits for this count.
    --ASender->FDeliveryThreads;
  };
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    // No thread to be had: deliver from here rather than lose the completion and its count.
    body();
  }
}

void TCustomEncoder::ReleaseDeliveredTask(TFFmpeg* ATask, uint64_t AGeneration, int ATaskIndex) {
  {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    // A list cleared (or a task removed) since then holds nothing of this run any more.
    if (AGeneration != FGeneration) return;
    if (FFFmpegList.IndexOf(ATask) != ATaskIndex) return;
    // The slot empties before the task goes, so the main thread's walks never meet it.
    FFFmpegList.ItemDestroyed(ATask);
  }
  delete ATask;
}

// ---- running

void TCustomEncoder::Start(int AThreadCount) {
  CheckNotWorking("StartTask");
  {
    auto guard = PumpingLock(FTerminateLock);
    const int count = FFFmpegList.Count();
    FRunTasks = 0;
    for (int i = 0; i < count; i++)
      if (FFFmpegList.Items(i)) FRunTasks++;
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = count;
    FTerminated = false;
    FPaused = false;
    FThreadMode = AThreadCount > 0;
    FWorking = true;
    FStartThreadID = CurrentThreadID();
    // An empty list runs nothing and reports nothing, yet must not stay "running" for good:
    // ClearTasks would be refused forever.
    if (count == 0) FTerminated = true;
  }
  int remaining = AThreadCount;
  for (;;) {
    {
      auto guard = PumpingLock(FTerminateLock);
      if (FPendingTasks <= 0) break;
    }
    StartNextTask();
    if (FThreadMode && --remaining <= 0) break;
  }
}

void TCustomEncoder::StartNextTask() {
  TFFmpeg* task = nullptr;
  bool runOver = false;
  {
    auto guard = PumpingLock(FTerminateLock);
    while (FPendingTasks > 0) {
      FPendingTasks--;
      // Only the list's own lock: this runs on workers too.
      const int index = FCurrentTask++;
      TCustomFFmpeg* t = index < FFFmpegList.Count() ? FFFmpegList.Items(index) : nullptr;
      if (t) {
        task = static_cast<TFFmpeg*>(t);
        break;
      }
    }
    // Trailing freed slots: nothing left to wait for.
    if (!task && FPendingTasks == 0 && FCompleteTasks >= FRunTasks && !FTerminated) {
      FTerminated = true;
      runOver = true;
    }
  }
  if (task) {
    task->StartConvert(FThreadMode, FThreadPriority);
    // A task started while the run is paused joins the pause.
    if (FPaused && FThreadMode) task->Pause();
  } else if (runOver)
    IssueFinalCompletion();
}

void TCustomEncoder::DoTerminate(TCustomFFmpeg* Sender) {
  const TTerminateEvent handler = OnTerminate.Get();
  TTerminateInfo info;
  bool direct = false;
  {
    auto guard = PumpingLock(FTerminateLock);
    if (handler) {
      info.TaskIndex = GetTaskIndex(Sender);
      info.Finished = Sender->Finished();
      info.Exception = Sender->FatalException();
      info.ExceptionMsg = Sender->FatalMessage();
      info.Cancelled = !Sender->Ran();
      FTerminateInfo = info;
      // On the thread that called Start without worker threads the handler runs at once;
      // completions arriving on any other thread go through a delivery thread.
      direct = !FThreadMode && FWorking && CurrentThreadID() == FStartThreadID;
      if (!direct) {
        ++FTaskDeliveries;
        ++FDeliveryThreads;
        encoder::TDoTerminateThread::Start(this, handler, info, static_cast<TFFmpeg*>(Sender),
                                           FGeneration, false, FTriggerEventInMainThread);
      }
    }
  }
  // Not under the lock: the handler may call Stop, whose cancelled tasks complete on their own
  // threads through this same lock.
  if (direct) handler(this, info);

  bool runOver = false;
  {
    auto guard = PumpingLock(FTerminateLock);
    // Only completions of the run are counted (a task can also be run by hand).
    if (!FWorking || FTerminated) return;
    FCompleteTasks++;
    if (FPendingTasks <= 0) {
      if (FCompleteTasks >= FRunTasks) {
        FTerminated = true;
        runOver = true;
      }
    } else if (FThreadMode) {
      // The next task starts from this thread, still under the completion lock.
      StartNextTask();
    }
  }
  if (runOver) IssueFinalCompletion();
}

void TCustomEncoder::IssueFinalCompletion() {
  const TTerminateEvent handler = OnTerminate.Get();
  if (!handler) return;
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Finished = true;
  info.Exception = false;
  bool direct;
  {
    auto guard = PumpingLock(FTerminateLock);
    FTerminateInfo = info;
    direct = !FThreadMode && CurrentThreadID() == FStartThreadID && FTaskDeliveries == 0;
    if (!direct) {
      ++FDeliveryThreads;
      encoder::TDoTerminateThread::Start(this, handler, info, nullptr, FGeneration, true,
                                         FTriggerEventInMainThread);
    }
  }
  if (direct) handler(this, info);
}

// Under the completion lock, so that a task started meanwhile by a finishing one sees the flag
// and the tasks in one state.
void TCustomEncoder::Pause() {
  auto state = PumpingLock(FTerminateLock);
  if (!FWorking || FPaused) return;
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.PauseAll();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  auto state = PumpingLock(FTerminateLock);
  if (!FWorking || !FPaused) return;
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.ResumeAll();
  FPaused = false;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  {
    auto guard = PumpingLock(FTerminateLock);
    FPendingTasks = 0;
  }
  if (!FWorking) return;
  ++FStopDepth;
  try {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    FFFmpegList.StopAll(AWaitForStop);
  } catch (...) {
    --FStopDepth;
    throw;
  }
  --FStopDepth;
}


// ---- event dispatchers

void TCustomEncoder::DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                float AQuality, float ABitRate, int64_t ACurrentSize,
                                int64_t ACurrentDuration, int64_t ATotalDuration) {
  const TEncProgressEvent handler = OnProgress.Get();
  if (!handler) return;
  auto guard = PumpingLock(FProgressLock);
  FProgressInfo.TaskIndex = GetTaskIndex(Sender);
  FProgressInfo.FileIndex = AFileIndex;
  FProgressInfo.FrameNumber = AFrameNumber;
  FProgressInfo.FPS = AFPS;
  FProgressInfo.Quality = AQuality;
  FProgressInfo.BitRate = ABitRate;
  FProgressInfo.CurrentSize = ACurrentSize;
  FProgressInfo.CurrentDuration = ACurrentDuration;
  FProgressInfo.TotalDuration = ATotalDuration;
  if (FTriggerEventInMainThread)
    Synchronize([&] {
      if (const TEncProgressEvent current = OnProgress.Get()) current(this, &FProgressInfo);
    });
  else
    handler(this, &FProgressInfo);
}

void TCustomEncoder::DoPreviewBitmap(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                     int64_t APTS) {
  const TEncPreviewBitmapEvent handler = OnPreviewBitmap.Get();
  if (!handler) return;
  auto guard = PumpingLock(FPreviewLock);
  FPreviewInfo.TaskIndex = GetTaskIndex(Sender);
  FPreviewInfo.Bitmap = ABitmap;
  FPreviewInfo.FrameNumber = AFrameNumber;
  FPreviewInfo.PTS = APTS;
  if (FTriggerEventInMainThread)
    Synchronize([&] {
      if (const TEncPreviewBitmapEvent current = OnPreviewBitmap.Get()) current(this, FPreviewInfo);
    });
  else
    handler(this, FPreviewInfo);
}

void TCustomEncoder::DoBeforeFindStreamInfo(TFFmpeg* Sender, AVFormatContext* AFormatContext) {
  const TEncBeforeFindStreamInfoEvent handler = OnBeforeFindStreamInfo.Get();
  if (!handler) return;
  auto guard = PumpingLock(FFindStreamLock);
  FSender = Sender;
  FAVFormatContext = AFormatContext;
  if (FTriggerEventInMainThread)
    Synchronize([&] { handler(FSender, FAVFormatContext); });
  else
    handler(FSender, FAVFormatContext);
}

void TCustomEncoder::DoVideoHook(const TEventProperty<TEncVideoHookEvent>& AEvent,
                                 TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                 int64_t APTS, bool& AUpdate, bool& AStopHook) {
  const TEncVideoHookEvent handler = AEvent.Get();
  if (!handler) return;
  std::lock_guard<std::mutex> guard(FVideoHookLock);
  FVideoHookInfo.TaskIndex = GetTaskIndex(Sender);
  FVideoHookInfo.Bitmap = ABitmap;
  FVideoHookInfo.FrameNumber = AFrameNumber;
  FVideoHookInfo.PTS = APTS;
  FVideoHookInfo.Update = AUpdate;
  FVideoHookInfo.StopHook = AStopHook;
  {
    // The handler draws on the bitmap while the window may be painting it.
    std::unique_lock<std::mutex> canvas;
    if (ABitmap) canvas = std::unique_lock<std::mutex>(ABitmap->CanvasLock());
    handler(this, &FVideoHookInfo);
  }
  AUpdate = FVideoHookInfo.Update;
  AStopHook = FVideoHookInfo.StopHook;
}

void TCustomEncoder::DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                      int64_t APTS, bool& AUpdate, bool& AStopHook) {
  DoVideoHook(OnVideoInputHook, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                       int64_t APTS, bool& AUpdate, bool& AStopHook) {
  DoVideoHook(OnVideoOutputHook, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoFrameHook(const TEventProperty<TEncFrameHookEvent>& AEvent,
                                 TCustomFFmpeg* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                                 int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
  const TEncFrameHookEvent handler = AEvent.Get();
  if (!handler) return;
  std::lock_guard<std::mutex> guard(FFrameHookLock);
  FFrameHookInfo.TaskIndex = GetTaskIndex(Sender);
  FFrameHookInfo.Picture = APicture;
  FFrameHookInfo.PixFmt = APixFmt;
  FFrameHookInfo.FrameNumber = AFrameNumber;
  FFrameHookInfo.Width = AWidth;
  FFrameHookInfo.Height = AHeight;
  FFrameHookInfo.PTS = APTS;
  handler(this, &FFrameHookInfo);
}

void TCustomEncoder::DoInputFrameHook(TCustomFFmpeg* Sender, TAVPicture* APicture,
                                      AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                                      int AHeight, int64_t APTS) {
  DoFrameHook(OnFrameInputHook, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(TCustomFFmpeg* Sender, TAVPicture* APicture,
                                       AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                                       int AHeight, int64_t APTS) {
  DoFrameHook(OnFrameOutputHook, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoAudioHook(const TEventProperty<TEncAudioHookEvent>& AEvent,
                                 TCustomFFmpeg* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                                 int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
  const TEncAudioHookEvent handler = AEvent.Get();
  if (!handler) return;
  std::lock_guard<std::mutex> guard(FAudioHookLock);
  handler(this, GetTaskIndex(Sender), APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoInputAudioHook(TCustomFFmpeg* Sender, int64_t APTS, AVFrame* AFrame,
                                      int ASize, int ASampleRate, int AChannels,
                                      AVSampleFormat ASampleFormat) {
  DoAudioHook(OnAudioInputHook, Sender, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoOutputAudioHook(TCustomFFmpeg* Sender, int64_t APTS, AVFrame* AFrame,
                                       int ASize, int ASampleRate, int AChannels,
                                       AVSampleFormat ASampleFormat) {
  DoAudioHook(OnAudioOutputHook, Sender, APTS, AFrame, ASize, ASampleRate, AChannels,
              ASampleFormat);
}
