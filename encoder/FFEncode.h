// The encoder component: an ordered list of conversion tasks, run one after another on the calling
// thread or several at once on worker threads, whose callbacks become the component's events
// with the task's index.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "decoder/FFDecode.h"
#include "encoder/TaskRecords.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegEvents.h"
#include "runtime/FFBaseComponent.h"
#include "runtime/Threads.h"

class TCustomEncoder;

// Raised by the state guards ("Cannot %s while working.") and for missing libraries.
class EEncoderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// One conversion task of the encoder: the engine task plus a decoder that describes each opened
// input and a copy of the record each input and output was added with.

class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg() = default;
  ~TFFmpeg() override;
  const char* ClassName() const override { return "TFFmpeg"; }

  // The decoder of an input index, created on first use.
  TFFDecoder* GetDecoder(int AIndex);
  void SetInputOptions(int AIndex, const TInputOptions& AOptions);
  void GetInputOptions(int AIndex, TInputOptions& AOptions);
  void ClearInputOptions(int AIndex);
  void SetOutputOptions(int AIndex, const TOutputOptions& AOptions);
  void GetOutputOptions(int AIndex, TOutputOptions& AOptions);
  void ClearOutputOptions(int AIndex);

  int InputCount() const { return Fnb_input_files; }
  int OutputCount() const { return Fnb_output_files; }
  AVFormatContext* InputContext(int AIndex) const;
  AVFormatContext* OutputContext(int AIndex) const;

  TCustomEncoder* Parent() const { return FParent; }
  void SetParent(TCustomEncoder* AParent) { FParent = AParent; }

  // Once the run has closed the inputs, the decoders must not keep the freed contexts.
  void DetachClosedInputs();

 private:
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  TCustomEncoder* FParent = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Events. The task index is the task's position in the list.

using TEncAudioHookEvent =
    std::function<void(TCustomEncoder* Sender, int ATaskIndex, int64_t APTS, AVFrame* AFrame,
                       int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
// The sender is the task that probes the input.
using TEncBeforeFindStreamInfoEvent =
    std::function<void(TFFmpeg* Sender, AVFormatContext* AFormatContext)>;
using TEncVideoHookEvent = std::function<void(TCustomEncoder* Sender, THookInfo* AHookInfo)>;
using TEncFrameHookEvent = std::function<void(TCustomEncoder* Sender, TFrameHookInfo* AHookInfo)>;
using TEncPreviewBitmapEvent =
    std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;
using TEncProgressEvent = std::function<void(TCustomEncoder* Sender, TProgressInfo* AProgressInfo)>;
using TTerminateEvent =
    std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;

// An event property: assigned on the main thread while workers may be reading it, so reads take
// a copy under a small lock of its own (never held while the handler runs).
template <typename F>
class TEventProperty {
 public:
  TEventProperty() = default;
  TEventProperty(const TEventProperty&) = delete;
  TEventProperty& operator=(const TEventProperty&) = delete;
  TEventProperty& operator=(F AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    FValue = std::move(AValue);
    FAssigned = static_cast<bool>(FValue);
    return *this;
  }
  F Get() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FValue;
  }
  bool Assigned() const { return FAssigned.load(); }
  explicit operator bool() const { return Assigned(); }

 private:
  mutable std::mutex FLock;
  F FValue;
  std::atomic<bool> FAssigned{false};
};

// ---------------------------------------------------------------------------------------------

namespace encoder {
// Delivers one completion without making the finishing thread wait; frees itself when done.
class TDoTerminateThread {
 public:
  static void Start(TCustomEncoder* ASender, const TTerminateEvent& AOnTerminate,
                    const TTerminateInfo& ATerminateInfo, TFFmpeg* ATask, uint64_t AGeneration,
                    bool ACheckThreadTerminated, bool ATriggerEventInMainThread);
};
}  // namespace encoder

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;
  const char* ClassName() const override { return "TCustomEncoder"; }

  // Libraries (the encoder's set of the loader).
  bool AVLibLoaded() const;
  bool LoadAVLib(const std::string& ALibraryPath);
  void UnloadAVLib();

  // Task list. Results are the task index (or >= 0) on success, negative on failure with the
  // reason in LastErrMsg.
  int AddTask(const std::string& AFileName, const TInputOptions* AOptions = nullptr);
  int AddTask(const std::string& AFileName, const TInputOptions& AOptions) {
    return AddTask(AFileName, &AOptions);
  }
  int AddTask(const std::string& AFileName, const std::string& AOptions,
              const std::string& APresets);
  int AddTask(const std::istream* AStream, const std::string& APrivateData,
              const TInputOptions& AOptions);
  int AddTask(const std::istream* AStream, const std::string& APrivateData,
              const std::string& AOptions, const std::string& APresets);

  int AddInput(int ATaskIndex, const std::string& AFileName,
               const TInputOptions* AOptions = nullptr);
  int AddInput(int ATaskIndex, const std::string& AFileName, const TInputOptions& AOptions) {
    return AddInput(ATaskIndex, AFileName, &AOptions);
  }
  int AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
               const std::string& APresets);
  int AddInput(int ATaskIndex, const std::istream* AStream, const std::string& APrivateData,
               const TInputOptions& AOptions);
  int AddInput(int ATaskIndex, const std::istream* AStream, const std::string& APrivateData,
               const std::string& AOptions, const std::string& APresets);

  int SetOutput(int ATaskIndex, const std::string& AFileName,
                const TOutputOptions* AOptions = nullptr);
  int SetOutput(int ATaskIndex, const std::string& AFileName, const TOutputOptions& AOptions) {
    return SetOutput(ATaskIndex, AFileName, &AOptions);
  }
  int SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                const std::string& APresets);
  int SetOutput(int ATaskIndex, const std::ostream* AStream, const std::string& APrivateData,
                const TOutputOptions& AOptions);
  int SetOutput(int ATaskIndex, const std::ostream* AStream, const std::string& APrivateData,
                const std::string& AOptions, const std::string& APresets);

  bool InitTask(int ATaskIndex);
  bool SendFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                         const std::string& AArg, int AFlags);
  bool QueueFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                          const std::string& AArg, int AFlags, double APTS);

  void ClearTasks();
  void Exchange(int AIndex1, int AIndex2);
  void RemoveTask(int ATaskIndex);
  int GetTaskIndex(const TCustomFFmpeg* ATask) const;
  int TasksCount() const;
  TFFmpeg* FFmpegs(int ATaskIndex) const;
  TFFDecoder* Decoders(int ATaskIndex, int AFileIndex) const;
  int InputCount(int ATaskIndex) const;
  AVFormatContext* InputFiles(int ATaskIndex, int AFileIndex) const;
  AVFormatContext* OutputFiles(int ATaskIndex, int AFileIndex) const;
  TInputOptions InputOptions(int ATaskIndex, int AFileIndex) const;
  TOutputOptions OutputOptions(int ATaskIndex, int AFileIndex) const;

  // Running.
  void Start(int AThreadCount);
  void Pause();
  void Resume();
  void Stop(bool AWaitForStop);

  // Settings.
  bool Preview() const { return FPreview; }
  void SetPreview(bool AValue);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool AValue);
  int PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int AValue);
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int AValue);
  // Hide the base setters: the value also goes into every existing task.
  void SetReadTimeout(int AValue);
  void SetWriteTimeout(int AValue);
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  bool AutoReleaseTask() const { return FAutoReleaseTask; }
  void SetAutoReleaseTask(bool AValue) { FAutoReleaseTask = AValue; }
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool AValue) { FHaltOnInvalidOption = AValue; }
  void* UserData() const { return FData; }
  void SetUserData(void* AValue) { FData = AValue; }

  // State.
  std::string LastErrMsg() const;
  TFFDecoder* Decoder() const { return FDecoder.get(); }
  bool Working() const { return FWorking; }
  bool Paused() const { return FPaused; }
  bool Terminated() const { return FTerminated; }

  // Events.
  TEventProperty<TEncAudioHookEvent> OnAudioInputHook;
  TEventProperty<TEncAudioHookEvent> OnAudioOutputHook;
  TEventProperty<TEncBeforeFindStreamInfoEvent> OnBeforeFindStreamInfo;
  TEventProperty<TEncVideoHookEvent> OnVideoInputHook;
  TEventProperty<TEncVideoHookEvent> OnVideoOutputHook;
  TEventProperty<TEncFrameHookEvent> OnFrameInputHook;
  TEventProperty<TEncFrameHookEvent> OnFrameOutputHook;
  TEventProperty<TEncPreviewBitmapEvent> OnPreviewBitmap;
  TEventProperty<TEncProgressEvent> OnProgress;
  TEventProperty<TTerminateEvent> OnTerminate;

  // Dispatchers of the tasks' callbacks (called on the task's thread).
  virtual void DoInputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                int64_t APTS, bool& AUpdate, bool& AStopHook);
  virtual void DoOutputVideoHook(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                                 int64_t APTS, bool& AUpdate, bool& AStopHook);
  virtual void DoInputFrameHook(TCustomFFmpeg* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                                int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
  virtual void DoOutputFrameHook(TCustomFFmpeg* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                                 int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
  virtual void DoPreviewBitmap(TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber,
                               int64_t APTS);
  virtual void DoProgress(TCustomFFmpeg* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                          float AQuality, float ABitRate, int64_t ACurrentSize,
                          int64_t ACurrentDuration, int64_t ATotalDuration);
  virtual void DoTerminate(TCustomFFmpeg* Sender);
  void DoBeforeFindStreamInfo(TFFmpeg* Sender, AVFormatContext* AFormatContext);
  void DoInputAudioHook(TCustomFFmpeg* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                        int ASampleRate, int AChannels, AVSampleFormat ASampleFormat);
  void DoOutputAudioHook(TCustomFFmpeg* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                         int ASampleRate, int AChannels, AVSampleFormat ASampleFormat);

 protected:
  friend class encoder::TDoTerminateThread;

  // Clears the handlers, stops every task with waiting, waits for the deliveries in flight and
  // frees the tasks. A class that overrides the dispatchers calls it in its own destructor, so
  // that no worker calls into it while it is torn down.
  void Shutdown();
  void CheckNotWorking(const char* AOperation) const;
  void SetLastError(const std::string& AMessage);
  TFFmpeg* TaskAt(int ATaskIndex) const;  // nullptr for a missing or freed slot
  void PrepareTask(TFFmpeg* ATask);
  int OpenInput(TFFmpeg* ATask, const std::string& AFileName, const TInputOptions* AOptions);
  void StartNextTask();
  void IssueFinalCompletion();
  void ReleaseDeliveredTask(TFFmpeg* ATask, uint64_t AGeneration, int ATaskIndex);
  void DoVideoHook(const TEventProperty<TEncVideoHookEvent>& AEvent, TCustomFFmpeg* Sender,
                   TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                   bool& AStopHook);
  void DoFrameHook(const TEventProperty<TEncFrameHookEvent>& AEvent, TCustomFFmpeg* Sender,
                   TAVPicture* APicture, AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                   int AHeight, int64_t APTS);
  void DoAudioHook(const TEventProperty<TEncAudioHookEvent>& AEvent, TCustomFFmpeg* Sender,
                   int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate, int AChannels,
                   AVSampleFormat ASampleFormat);

  mutable std::mutex FErrLock;
  std::string FLastErrMsg;
  void* FData = nullptr;
  std::atomic<bool> FAutoReleaseTask{false};
  std::atomic<bool> FHaltOnInvalidOption{true};
  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int> FPreviewInterval{100};
  std::atomic<int> FProgressInterval{500};
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};
  std::atomic<bool> FTriggerEventInMainThread{true};

  // Arguments and records being delivered, each guarded by its family lock.
  TFFmpeg* FSender = nullptr;
  AVFormatContext* FAVFormatContext = nullptr;
  TProgressInfo FProgressInfo;
  TTerminateInfo FTerminateInfo;
  TPreviewInfo FPreviewInfo;
  THookInfo FVideoHookInfo;
  TFrameHookInfo FFrameHookInfo;

  std::mutex FAudioHookLock;
  std::mutex FPreviewLock;
  std::mutex FProgressLock;
  std::recursive_mutex FTerminateLock;  // a handler run on the calling thread may call Stop
  std::mutex FVideoHookLock;
  std::mutex FFrameHookLock;
  std::mutex FFindStreamLock;

  // Completion deliveries still running: the final completion waits until no task delivery is
  // left (the hand-over), the destructor until none at all is left.
  std::atomic<int> FTaskDeliveries{0};
  std::atomic<int> FDeliveryThreads{0};
  // Lowering FTaskDeliveries happens under this lock and wakes the final completion.
  std::mutex FDeliveryLock;
  std::condition_variable FTaskDeliveryEnded;

  std::unique_ptr<TFFDecoder> FDecoder;
  // Guards freeing tasks against the main thread's walks over the list. Never taken on a
  // task's worker thread.
  mutable std::recursive_mutex FListLock;
  TFFmpegList FFFmpegList;
  std::atomic<uint64_t> FGeneration{0};  // bumped by ClearTasks: stale deliveries free nothing

  // Run bookkeeping, under FTerminateLock.
  int FCompleteTasks = 0;
  int FCurrentTask = -1;
  int FPendingTasks = 0;
  int FRunTasks = 0;  // tasks (non-empty slots) of this run
  uint32_t FStartThreadID = 0;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FThreadMode{false};
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};
  std::atomic<int> FStopDepth{0};
};

// The component as the windows use it; it adds nothing.
class TFFEncoder : public TCustomEncoder {
 public:
  ~TFFEncoder() override { Shutdown(); }
  const char* ClassName() const override { return "TFFEncoder"; }
};
