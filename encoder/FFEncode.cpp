// The encoder component's data and the operations that build and edit its task list.
#include "encoder/FFEncode.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "runtime/Assert.h"
#include "runtime/FFLoad.h"
#include "runtime/FFLog.h"
#include "runtime/MainThread.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Per-file option context, released whatever the open step did.
class TFileOptionsGuard {
 public:
  // The constructor resets the context before the open step fills it. The destructor releases it
  // whether the open returns or throws. Copying is disabled, so each guard releases its context
  // only once.
  explicit TFileOptionsGuard(TCustomFFmpegOpt* ATask) : FTask(ATask) {
    FTask->ResetFileOptions(&FContext);
  }
  ~TFileOptionsGuard() { FTask->ReleaseFileOptions(&FContext); }
  TFileOptionsGuard(const TFileOptionsGuard&) = delete;
  TFileOptionsGuard& operator=(const TFileOptionsGuard&) = delete;
  TFileOptionsContext* Get() { return &FContext; }

 private:
  TCustomFFmpegOpt* FTask;
  TFileOptionsContext FContext{};
};

// Builds the name an in-memory stream is opened under from the stream's address and the private
// data; the stream itself is never read here. A stream at address 4096 with private data "x" gives
// "memory:4096:x".
std::string MemoryFileName(const void* AStream, const std::string& APrivateData) {
  char name[64];
  // PRIdPTR with intptr_t prints the address as a signed decimal, which fits well within 64 bytes.
  snprintf(name, sizeof(name), "memory:%" PRIdPTR ":", reinterpret_cast<intptr_t>(AStream));
  return name + APrivateData;
}

struct THookMarker {
  const char* Lower;
  const char* Proper;
};
// The hook and join switches are matched in any case and handed to the parser in the case its
// table knows.
constexpr THookMarker kHookMarkers[] = {
    {" -audioinputhook ", " -AudioInputHook "},
    {" -audiooutputhook ", " -AudioOutputHook "},
    {" -videoinputhook ", " -VideoInputHook "},
    {" -videooutputhook ", " -VideoOutputHook "},
    {" -frameinputhook ", " -FrameInputHook "},
    {" -frameoutputhook ", " -FrameOutputHook "},
    {" -join ", " -Join "},
};

// Surrounds with spaces, rewrites every marker (any case) and trims the spaces again. Only ASCII
// letters change case, so the bytes of other characters pass unchanged.
std::string NormalizeOutputOptions(const std::string& AOptions) {
  std::string text = " " + AOptions + " ";
  for (const THookMarker& m : kHookMarkers) {
    const std::string key = m.Lower;
    // The lowered copy is rebuilt after each marker pass. Positions found in it index the original
    // text because lowering keeps the length.
    std::string lower = LowerCase(text);
    size_t pos = 0;
    std::string result;
    size_t from = 0;
    // For example, " -i a -JOIN 1 " matches " -join " at position 5, so the result is " -i a -Join
    // 1 ", which is trimmed to "-i a -Join 1".
    while ((pos = lower.find(key, from)) != std::string::npos) {
      result.append(text, from, pos - from);
      result.append(m.Proper);
      from = pos + key.size();
    }
    // The tail after the last match, or the whole text when nothing matched, is copied so no bytes
    // are dropped.
    result.append(text, from, std::string::npos);
    text = std::move(result);
  }
  return Trim(text);
}

// Fills a record from plain text. The options and presets are kept as given. Each hook or join
// flag is set when its switch appears, in any case, as a word between spaces. Only the options are
// scanned, never the presets.
TOutputOptions OutputRecordFromText(const std::string& AFileName, const std::string& AOptions,
                                    const std::string& APresets) {
  TOutputOptions r;
  r.FileName = AFileName;
  r.Options = AOptions;
  r.Presets = APresets;
  // Padding with spaces lets a switch at the very start or end match; for example, "-join" alone
  // becomes " -join ".
  const std::string text = " " + LowerCase(AOptions) + " ";
  auto Has = [&](const char* AKey) { return text.find(AKey) != std::string::npos; };
  r.AudioInputHook = Has(" -audioinputhook ");
  r.AudioOutputHook = Has(" -audiooutputhook ");
  r.VideoInputHook = Has(" -videoinputhook ");
  r.VideoOutputHook = Has(" -videooutputhook ");
  r.FrameInputHook = Has(" -frameinputhook ");
  r.FrameOutputHook = Has(" -frameoutputhook ");
  r.Join = Has(" -join ");
  return r;
}

}  // namespace

// ---- life

TCustomEncoder::TCustomEncoder() : FDecoder(std::make_unique<TFFDecoder>()) {}

TCustomEncoder::~TCustomEncoder() {
  // TFFEncoder also calls Shutdown in its own destructor, so this call runs again with the
  // handlers already cleared and the list already emptied.
  Shutdown();
}

void TCustomEncoder::Shutdown() {
  // Handlers are cleared first, so no user code runs from a task that is still stopping.
  OnAudioInputHook = nullptr;
  OnAudioOutputHook = nullptr;
  OnVideoInputHook = nullptr;
  OnVideoOutputHook = nullptr;
  OnFrameInputHook = nullptr;
  OnFrameOutputHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
  // A run still going must neither start more tasks nor outlive the component; completion
  // deliveries in flight use the component too.
  try {
    {
      std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
      // The pending count is run bookkeeping, so it is zeroed under FTerminateLock like the rest.
      FPendingTasks = 0;
    }
    if (FWorking) {
      std::lock_guard<std::recursive_mutex> guard(FListLock);
      // Stopping happens under FListLock, so no task is freed while StopAll walks the list.
      FFFmpegList.StopAll(true);
    }
    // Waits until FDeliveryThreads drops to zero before the list is cleared, so no completion
    // thread touches a freed task.
    WaitWhilePumping([this] { return FDeliveryThreads.load() == 0; }, -1);
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    FFFmpegList.Clear();
  } catch (const std::exception& E) {
    FFLog(this, llError, E.what());
  }
}

bool TCustomEncoder::AVLibLoaded() const {
  return FFLoader().Loaded(EncoderLibraries);
}

// The path is set on the shared loader before loading. On failure, the loader's message becomes
// this component's last error and is logged.
bool TCustomEncoder::LoadAVLib(const std::string& ALibraryPath) {
  FFLoader().SetLibraryPath(ALibraryPath);
  if (FFLoader().Load(EncoderLibraries)) return true;
  SetLastError(FFLoader().LastErrMsg());
  return false;
}

void TCustomEncoder::UnloadAVLib() {
  FFLoader().Unload(EncoderLibraries);
}

std::string TCustomEncoder::LastErrMsg() const {
  // Returns a copy taken under FErrLock, so a concurrent SetLastError cannot change the string
  // while it is read.
  std::lock_guard<std::mutex> guard(FErrLock);
  return FLastErrMsg;
}

void TCustomEncoder::SetLastError(const std::string& AMessage) {
  {
    std::lock_guard<std::mutex> guard(FErrLock);
    FLastErrMsg = AMessage;
  }
  // The lock is dropped before logging, so FErrLock is never held while FFLog runs. An empty
  // message clears the error without a log entry, which ClearTasks relies on.
  if (!AMessage.empty()) FFLog(this, llError, AMessage);
}

void TCustomEncoder::CheckNotWorking(const char* AOperation) const {
  // Throws instead of returning a result, so callers such as AddTask propagate EEncoderError. For
  // example, "AddTask" gives "Cannot AddTask while working.".
  if (!FWorking) return;
  char text[128];
  snprintf(text, sizeof(text), "Cannot %s while working.", AOperation);
  throw EEncoderError(text);
}

TFFmpeg* TCustomEncoder::TaskAt(int ATaskIndex) const {
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  // The bounds are checked under FListLock; with 3 tasks, index 3 or -1 gives nullptr without
  // touching the list.
  if (ATaskIndex < 0 || ATaskIndex >= FFFmpegList.Count()) return nullptr;
  return static_cast<TFFmpeg*>(FFFmpegList.Items(ATaskIndex));
}

// ---- adding tasks, inputs and outputs

// Settings every open step takes from the component.
void TCustomEncoder::PrepareTask(TFFmpeg* ATask) {
  // The task's previous message is cleared, so a failure of this open reports only its own error.
  ATask->FLastErrMsg.clear();
  ATask->SetHaltOnInvalidOption(FHaltOnInvalidOption);
  // Timeouts come from the base component's current values, so opens after SetReadTimeout or
  // SetWriteTimeout use the new ones.
  ATask->SetReadTimeout(ReadTimeout());
  ATask->SetWriteTimeout(WriteTimeout());
}

int TCustomEncoder::OpenInput(TFFmpeg* ATask, const std::string& AFileName,
                              const TInputOptions* AOptions) {
  // The new input's index is the input count before opening; for example, it is 2 for a task with
  // inputs 0 and 1. The record is stored in the slot that input will take.
  const int index = ATask->InputCount();
  std::string options, presets;
  if (AOptions) {
    TInputOptions record = *AOptions;
    // An empty file name in the record is filled from the name actually opened, so InputOptions
    // later reports that name.
    if (record.FileName.empty()) record.FileName = AFileName;
    ATask->SetInputOptions(index, record);
    options = record.Options;
    presets = record.Presets;
  } else {
    // Without a record, the slot is cleared, so no earlier record stays attached to this index.
    ATask->ClearInputOptions(index);
  }
  // The option context lives only for the open call.
  TFileOptionsGuard o(ATask);
  return ATask->OpenInputFile(o.Get(), options, AFileName, presets);
}

int TCustomEncoder::AddTask(const std::string& AFileName, const TInputOptions* AOptions) {
  // These two checks throw out of AddTask; only failures after them become a -1 result.
  if (!AVLibLoaded()) throw TLibraryError("FFmpeg libraries not loaded.");
  CheckNotWorking("AddTask");
  // The unique_ptr owns the task until it is added, so every early return or exception frees it.
  auto task = std::make_unique<TFFmpeg>();
  // The component's intervals are multiplied by 1000 for the task; for example, the default
  // preview interval of 100 becomes 100000.
  task->SetPreviewInterval(int64_t(FPreviewInterval) * 1000);
  task->SetReportInterval(int64_t(FProgressInterval) * 1000);
  try {
    task->BuildOptionDef();
    // The stream-info and preview callbacks are attached before the input is opened, so probing
    // during OpenInput already reaches the component.
    task->FOnBeforeFindStreamInfo = [this](TCustomFFmpegOpt* ASender, AVFormatContext* AContext) {
      DoBeforeFindStreamInfo(static_cast<TFFmpeg*>(ASender), AContext);
    };
    task->OnPreviewBitmap = [this](TCustomFFmpeg* ASender, TBitmap* ABitmap, int AFrameNumber,
                                   int64_t APTS) {
      DoPreviewBitmap(ASender, ABitmap, AFrameNumber, APTS);
    };
    task->SetParent(this);
    // The preview flags current at creation become the task's post hooks.
    TPostHooks hooks = 0;
    if (FPreview) hooks |= PostHookBit(phPreview);
    if (FPreviewBitmap) hooks |= PostHookBit(phBitmap);
    task->SetPostHooks(hooks);
    PrepareTask(task.get());

    const int r = OpenInput(task.get(), AFileName, AOptions);
    // A negative result is returned as it is, with the task's own message as the last error.
    if (r < 0) {
      SetLastError(task->LastErrMsg());
      return r;
    }
    // The decoder for input r is handed that input's format context.
    task->GetDecoder(r)->SetFileHandle(task->InputContext(r));
    // The progress and termination callbacks are attached only after the input has opened.
    task->OnProgress = [this](TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS,
                              float AQuality, float ABitRate, int64_t ACurrentSize,
                              int64_t ACurrentDuration, int64_t ATotalDuration) {
      DoProgress(ASender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize,
                 ACurrentDuration, ATotalDuration);
    };
    task->OnTerminate = [this](TCustomFFmpeg* ASender) {
      // Closed inputs are detached from the decoders before the component's handler runs.
      static_cast<TFFmpeg*>(ASender)->DetachClosedInputs();
      DoTerminate(ASender);
    };
    // The list lock is taken only for the add. Release hands ownership to the list, and Add's
    // result is returned as the new task's index.
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    return FFFmpegList.Add(task.release());
  } catch (const std::exception& E) {
    SetLastError(E.what());
    return -1;
  }
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AOptions,
                            const std::string& APresets) {
  TInputOptions r;
  r.FileName = AFileName;
  r.Options = AOptions;
  r.Presets = APresets;
  return AddTask(AFileName, &r);
}

int TCustomEncoder::AddTask(const std::istream* AStream, const std::string& APrivateData,
                            const TInputOptions& AOptions) {
  return AddTask(MemoryFileName(AStream, APrivateData), &AOptions);
}

int TCustomEncoder::AddTask(const std::istream* AStream, const std::string& APrivateData,
                            const std::string& AOptions, const std::string& APresets) {
  return AddTask(MemoryFileName(AStream, APrivateData), AOptions, APresets);
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName,
                             const TInputOptions* AOptions) {
  // Refuses while working by throwing. A missing task is reported as -1, with the task number in
  // the message.
  CheckNotWorking("AddInput");
  TFFmpeg* task = TaskAt(ATaskIndex);
  if (!task) {
    SetLastError("The task #" + std::to_string(ATaskIndex) + " had been released.");
    return -1;
  }
  // The slot index is taken before the try, so both failure paths can clear the record this call
  // stored there.
  const int index = task->InputCount();
  try {
    // PrepareTask runs again for each input, so settings changed since AddTask apply to this open.
    PrepareTask(task);
    const int r = OpenInput(task, AFileName, AOptions);
    if (r < 0) {
      task->ClearInputOptions(index);
      SetLastError(task->LastErrMsg());
      return r;
    }
    task->GetDecoder(r)->SetFileHandle(task->InputContext(r));
    return r;
  } catch (const std::exception& E) {
    task->ClearInputOptions(index);
    SetLastError(E.what());
    return -1;
  }
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::string& AFileName,
                             const std::string& AOptions, const std::string& APresets) {
  TInputOptions r;
  r.FileName = AFileName;
  r.Options = AOptions;
  r.Presets = APresets;
  return AddInput(ATaskIndex, AFileName, &r);
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::istream* AStream,
                             const std::string& APrivateData, const TInputOptions& AOptions) {
  return AddInput(ATaskIndex, MemoryFileName(AStream, APrivateData), &AOptions);
}

int TCustomEncoder::AddInput(int ATaskIndex, const std::istream* AStream,
                             const std::string& APrivateData, const std::string& AOptions,
                             const std::string& APresets) {
  return AddInput(ATaskIndex, MemoryFileName(AStream, APrivateData), AOptions, APresets);
}

// Stores the record at the next output slot and attaches only the hook callbacks the record asks
// for. It then normalizes the hook switches in the options and opens the output. Any failure
// clears that slot again.
int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName,
                              const TOutputOptions* AOptions) {
  CheckNotWorking("SetOutput");
  TFFmpeg* task = TaskAt(ATaskIndex);
  if (!task) {
    SetLastError("The task #" + std::to_string(ATaskIndex) + " had been released.");
    return -1;
  }
  const int index = task->OutputCount();
  try {
    PrepareTask(task);
    std::string options, presets;
    bool join = false;
    if (AOptions) {
      TOutputOptions record = *AOptions;
      if (record.FileName.empty()) record.FileName = AFileName;
      task->SetOutputOptions(index, record);
      // Hooks the record does not ask for are left as they are on the task. Each attached one
      // forwards to the matching dispatcher, with the task as sender.
      if (record.AudioInputHook)
        task->OnInputAudioHook = [this](TCustomFFmpeg* S, int64_t APTS, AVFrame* AFrame, int ASize,
                                        int ARate, int AChannels, AVSampleFormat AFormat) {
          DoInputAudioHook(S, APTS, AFrame, ASize, ARate, AChannels, AFormat);
        };
      if (record.AudioOutputHook)
        task->OnOutputAudioHook = [this](TCustomFFmpeg* S, int64_t APTS, AVFrame* AFrame, int ASize,
                                         int ARate, int AChannels, AVSampleFormat AFormat) {
          DoOutputAudioHook(S, APTS, AFrame, ASize, ARate, AChannels, AFormat);
        };
      if (record.VideoInputHook)
        task->OnInputVideoHook = [this](TCustomFFmpeg* S, TBitmap* ABitmap, int AFrameNumber,
                                        int64_t APTS, bool& AUpdate, bool& AStopHook) {
          DoInputVideoHook(S, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
      if (record.VideoOutputHook)
        task->OnOutputVideoHook = [this](TCustomFFmpeg* S, TBitmap* ABitmap, int AFrameNumber,
                                         int64_t APTS, bool& AUpdate, bool& AStopHook) {
          DoOutputVideoHook(S, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
      if (record.FrameInputHook)
        task->OnInputFrameHook = [this](TCustomFFmpeg* S, TAVPicture* APicture,
                                        AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                                        int AHeight, int64_t APTS) {
          DoInputFrameHook(S, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
      if (record.FrameOutputHook)
        task->OnOutputFrameHook = [this](TCustomFFmpeg* S, TAVPicture* APicture,
                                         AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                                         int AHeight, int64_t APTS) {
          DoOutputFrameHook(S, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
      task->SetVideoHookBitsPixel(record.VideoHookBitsPixel);
      options = record.Options;
      presets = record.Presets;
      join = record.Join;
    } else {
      task->ClearOutputOptions(index);
    }
    // Runs even without a record, so switches typed in any case reach the parser in the case it
    // knows.
    options = NormalizeOutputOptions(options);
    int r;
    {
      // The inner scope releases the option context before any error is recorded.
      TFileOptionsGuard o(task);
      r = task->OpenOutputFile(o.Get(), options, join, AFileName, presets);
    }
    if (r < 0) {
      SetLastError(task->LastErrMsg());
      task->ClearOutputOptions(index);
    }
    return r;
  } catch (const std::exception& E) {
    const std::string taskError = task->LastErrMsg();
    // When both exist, the task's message and the exception's text are joined by CRLF, so neither
    // is lost.
    SetLastError(taskError.empty() ? std::string(E.what()) : taskError + "\r\n" + E.what());
    task->ClearOutputOptions(index);
    return -1;
  }
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::string& AFileName,
                              const std::string& AOptions, const std::string& APresets) {
  // The hook and join flags come from the text itself. "-VideoInputHook" anywhere in the options
  // sets VideoInputHook, so SetOutput attaches that callback.
  const TOutputOptions r = OutputRecordFromText(AFileName, AOptions, APresets);
  return SetOutput(ATaskIndex, AFileName, &r);
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::ostream* AStream,
                              const std::string& APrivateData, const TOutputOptions& AOptions) {
  return SetOutput(ATaskIndex, MemoryFileName(AStream, APrivateData), &AOptions);
}

int TCustomEncoder::SetOutput(int ATaskIndex, const std::ostream* AStream,
                              const std::string& APrivateData, const std::string& AOptions,
                              const std::string& APresets) {
  return SetOutput(ATaskIndex, MemoryFileName(AStream, APrivateData), AOptions, APresets);
}

// A missing task returns false without setting a last error.
bool TCustomEncoder::InitTask(int ATaskIndex) {
  TFFmpeg* task = TaskAt(ATaskIndex);
  if (!task) return false;
  if (task->InitTranscode()) return true;
  SetLastError(task->LastErrMsg());
  return false;
}

bool TCustomEncoder::SendFilterCommand(int ATaskIndex, const std::string& ATarget,
                                       const std::string& ACmd, const std::string& AArg,
                                       int AFlags) {
  // Both filter calls initialize the task first, then look it up again, and on failure copy the
  // task's error text into the last error.
  if (!InitTask(ATaskIndex)) return false;
  TFFmpeg* task = TaskAt(ATaskIndex);
  std::string error;
  if (task->SendFilterCommand(ATarget, ACmd, AArg, AFlags, &error)) return true;
  SetLastError(error);
  return false;
}

bool TCustomEncoder::QueueFilterCommand(int ATaskIndex, const std::string& ATarget,
                                        const std::string& ACmd, const std::string& AArg,
                                        int AFlags, double APTS) {
  if (!InitTask(ATaskIndex)) return false;
  TFFmpeg* task = TaskAt(ATaskIndex);
  std::string error;
  // The task's queue method takes the time before the flags.
  if (task->QueueFilterCommand(ATarget, ACmd, AArg, APTS, AFlags, &error)) return true;
  SetLastError(error);
  return false;
}

// ---- editing the list

void TCustomEncoder::ClearTasks() {
  // Also refused from a handler that runs while Stop waits: Stop is still walking the tasks.
  if ((FWorking && !FTerminated) || FStopDepth > 0)
    throw EEncoderError("Cannot ClearTasks while working.");
  {
    // The generation is bumped under the list lock before the tasks are freed, so a completion
    // still in flight sees a changed value.
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    ++FGeneration;
    FFFmpegList.Clear();
  }
  // The empty message clears the last error without a log entry.
  SetLastError("");
  std::lock_guard<std::recursive_mutex> guard(FTerminateLock);
  // All run bookkeeping returns to its idle values, including FWorking, so the add and edit
  // methods accept calls again.
  FCompleteTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FRunTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

void TCustomEncoder::Exchange(int AIndex1, int AIndex2) {
  CheckNotWorking("Exchange");
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.Exchange(AIndex1, AIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckNotWorking("RemoveTask");
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.Delete(ATaskIndex);
}

int TCustomEncoder::GetTaskIndex(const TCustomFFmpeg* ATask) const {
  return FFFmpegList.IndexOf(ATask);
}

int TCustomEncoder::TasksCount() const {
  return FFFmpegList.Count();
}

TFFmpeg* TCustomEncoder::FFmpegs(int ATaskIndex) const {
  return TaskAt(ATaskIndex);
}

TFFDecoder* TCustomEncoder::Decoders(int ATaskIndex, int AFileIndex) const {
  TFFmpeg* task = TaskAt(ATaskIndex);
  if (!task) return nullptr;
  // An invalid task index gives nullptr, but a bad file index on a valid task trips the assertion
  // instead.
  FFAssert(AFileIndex >= 0 && AFileIndex < task->InputCount(),
           "TCustomEncoder.Decoders: file index out of range");
  return task->GetDecoder(AFileIndex);
}

int TCustomEncoder::InputCount(int ATaskIndex) const {
  TFFmpeg* task = TaskAt(ATaskIndex);
  // -1 marks a missing task, as distinct from a task with zero inputs.
  return task ? task->InputCount() : -1;
}

AVFormatContext* TCustomEncoder::InputFiles(int ATaskIndex, int AFileIndex) const {
  TFFmpeg* task = TaskAt(ATaskIndex);
  return task ? task->InputContext(AFileIndex) : nullptr;
}

AVFormatContext* TCustomEncoder::OutputFiles(int ATaskIndex, int AFileIndex) const {
  TFFmpeg* task = TaskAt(ATaskIndex);
  return task ? task->OutputContext(AFileIndex) : nullptr;
}

TInputOptions TCustomEncoder::InputOptions(int ATaskIndex, int AFileIndex) const {
  TInputOptions r;
  // A missing task yields a default-constructed record.
  if (TFFmpeg* task = TaskAt(ATaskIndex)) task->GetInputOptions(AFileIndex, r);
  return r;
}

TOutputOptions TCustomEncoder::OutputOptions(int ATaskIndex, int AFileIndex) const {
  TOutputOptions r;
  if (TFFmpeg* task = TaskAt(ATaskIndex)) task->GetOutputOptions(AFileIndex, r);
  return r;
}

// ---- settings that reach every task

void TCustomEncoder::SetPreview(bool AValue) {
  // The component's flag is stored first, because AddTask reads it for tasks created later; then
  // every existing task is updated under the list lock.
  FPreview = AValue;
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.SetPreview(AValue);
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
  FPreviewBitmap = AValue;
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.SetPreviewBitmap(AValue);
}

void TCustomEncoder::SetPreviewInterval(int AValue) {
  // Values of 10 or less are raised to 10, so 5 becomes 10 while 250 stays 250. The clamped value
  // is what the tasks receive.
  FPreviewInterval = AValue <= 10 ? 10 : AValue;
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.SetPreviewInterval(FPreviewInterval);
}

void TCustomEncoder::SetProgressInterval(int AValue) {
  FProgressInterval = AValue <= 10 ? 10 : AValue;
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.SetReportInterval(FProgressInterval);
}

void TCustomEncoder::SetReadTimeout(int AValue) {
  // The base setter keeps the value that PrepareTask reads for later opens, and existing tasks are
  // updated now.
  TFFBaseComponent::SetReadTimeout(AValue);
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.SetReadTimeout(AValue);
}

void TCustomEncoder::SetWriteTimeout(int AValue) {
  TFFBaseComponent::SetWriteTimeout(AValue);
  std::lock_guard<std::recursive_mutex> guard(FListLock);
  FFFmpegList.SetWriteTimeout(AValue);
}
