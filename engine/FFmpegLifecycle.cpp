// Task lifecycle: start on a worker or the caller, pause, resume, stop, cancel, the end of a run,
// releasing the task's files and the open-codec lists.
#include <cassert>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include "engine/FFmpeg.h"
#include "options_parsing/OutputReplacement.h"
#include "runtime/FFLog.h"
#include "runtime/MainThread.h"
#include "runtime/RuntimeUtils.h"

namespace {

// Serialises every change to any task's open-codec lists.
std::mutex& CodecListLock() {
  static std::mutex lock;
  return lock;
}

// Waits for AEvent; a waiting main thread keeps running what workers queue for it, each call as
// soon as it is queued (a stopping task delivers its closing log lines one by one).
void WaitPumping(TEvent& AEvent) {
  if (IsMainThread())
    WaitWhilePumping([&AEvent] { return AEvent.IsSet(); }, -1);
  else
    AEvent.WaitFor(-1);
}

}  // namespace

// ---- threads

uint32_t TConvertThread::Start(TCustomFFmpeg* AOwner, TThreadPriority APriority) {
  // Shared with the thread, so neither side outlives what it uses.
  auto started = std::make_shared<std::promise<uint32_t>>();
  std::future<uint32_t> tid = started->get_future();
  // The thread keeps its own reference to the stop event: the owner may be freed as soon as the
  // event is signalled.
  std::shared_ptr<TEvent> stopEvent = AOwner->FStopEvent;
  std::thread([AOwner, APriority, stopEvent, started]() {
    // The worker knows itself before the body runs: a run may end, and its OnTerminate free the
    // task, before the starting thread wakes up.
    AOwner->FThreadID = CurrentThreadID();
    // Raising the priority needs privileges; a refusal leaves the normal priority.
    if (APriority != tpNormal) SetCurrentThreadPriority(APriority);
    started->set_value(CurrentThreadID());
    try {
      AOwner->DoConvert();
    } catch (...) {
      // DoConvert captures its own errors; nothing may leave the thread.
    }
    stopEvent->SetEvent();
  }).detach();
  return tid.get();
}

void engine::TDoTerminateThread::Start(TCustomFFmpeg* AOwner) {
  std::shared_ptr<TEvent> termEvent = AOwner->FTermEvent;
  std::thread([AOwner, termEvent]() {
    AOwner->FNotifyThreadID = CurrentThreadID();
    try {
      // A cancelled task never runs (StartConvert refuses a terminated task): the output files
      // its options created go now, before anyone hears of its end, not when it is freed.
      AOwner->FreeResources();
    } catch (const std::exception& E) {
      FFLog(AOwner, llError, E.what());
    }
    try {
      AOwner->NotifyTerminate();
    } catch (const std::exception& E) {
      FFLog(AOwner, llError, E.what());
    } catch (...) {
    }
    termEvent->SetEvent();
  }).detach();
}

// ---- TCustomFFmpeg

TCustomFFmpeg::TCustomFFmpeg()
    : FStopEvent(std::make_shared<TEvent>(true)),
      FTermEvent(std::make_shared<TEvent>(true)),
      FSuspender(std::make_shared<TEvent>(true)) {}

TCustomFFmpeg::~TCustomFFmpeg() {
  if (OnDestroy) OnDestroy(this);
  Stop(true);
  // A cancel notification still being delivered uses the task (unless this is that delivery).
  if (CurrentThreadID() != FNotifyThreadID) WaitPumping(*FTermEvent);
  try {
    FreeResources();
  } catch (const std::exception& E) {
    FFLog(this, llError, E.what());
  }
}

std::string TCustomFFmpeg::FatalMessage() const {
  std::lock_guard<std::mutex> guard(FFatalLock);
  return FFatalMessage;
}

void TCustomFFmpeg::CaptureError(const std::string& AMessage) {
  FFLog(this, llQuiet, AMessage);
  {
    std::lock_guard<std::mutex> guard(FFatalLock);
    FFatalMessage = AMessage;
  }
  FFatalException = true;
}

void TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  if (FConverting || FTerminated) return;
  FRan = true;
  if (NbOutputFiles() == 0) {
    try {
      FreeResources();
    } catch (const std::exception& E) {
      FFLog(this, llError, E.what());
    }
    FConverting = true;
    CaptureError("At least one output file must be specified");
    NotifyTerminate();
    return;
  }
  FConverting = true;
  FBroken = false;
  FFinished = false;
  FTerminated = false;
  FSuspended = 0;
  FPauseTime = 0;
  FTotalPauseTime = 0;
  FSuspender->SetEvent();
  // From here until the run has released its graphs, other threads' commands go to the run.
  StartFilterCommandService();
  if (AUseThread) {
    FStopEvent->ResetEvent();
    FThreadID = 0;
    // The task is not touched after this: the run may already have freed it.
    TConvertThread::Start(this, APriority);
  } else {
    FThreadID = CurrentThreadID();
    // OnTerminate may free the task: the event is kept alive here.
    std::shared_ptr<TEvent> stopEvent = FStopEvent;
    stopEvent->ResetEvent();
    try {
      DoConvert();
    } catch (...) {
    }
    stopEvent->SetEvent();
  }
}

void TCustomFFmpeg::DoConvert() {
  FFinished = false;
  try {
    if (InitTranscode())
      Transcode();
    else
      throw FFmpegException(FLastErrMsg);
  } catch (const std::exception& E) {
    CaptureError(E.what());
  } catch (...) {
    CaptureError("Unknown error");
  }
  // Each clean-up step runs even when an earlier one failed.
  auto Step = [this](void (TCustomFFmpeg::*AStep)()) {
    try {
      (this->*AStep)();
    } catch (const std::exception& E) {
      CaptureError(E.what());
    } catch (...) {
      CaptureError("Unknown error");
    }
  };
  Step(&TCustomFFmpeg::ClearEncoderList);
  Step(&TCustomFFmpeg::ClearDecoderList);
  Step(&TCustomFFmpeg::FreeResources);
  Step(&TCustomFFmpeg::EndFilterCommandService);
  Step(&TCustomFFmpeg::NotifyTerminate);
  av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

bool TCustomFFmpeg::InitTranscode() {
  // The host may ask (to send filter commands) while the run's thread is in the same set-up.
  auto guard = PumpingLock(FInitLock);
  if (FTranscodeInitialized) return true;
  // A failed set-up has left half-built state behind: it is not run a second time.
  if (FTranscodeInitFailed) {
    // During a run the message belongs to the run's thread, which has it already.
    if (!FConverting || CurrentThreadID() == FThreadID) FLastErrMsg = FTranscodeInitError;
    return false;
  }
  if (FOutputDuration < 0) FOutputDuration = FInputDuration;
  FLastErrMsg.clear();
  try {
    int ret = transcode_init();
    if (ret < 0) {
      if (FLastErrMsg.empty())
        FLastErrMsg = ErrorText("transcode_init() error", ret) + ". " + kCheckErrorLog;
      FTranscodeInitFailed = true;
      FTranscodeInitError = FLastErrMsg;
      CleanupTranscode();
      return false;
    }
  } catch (const std::exception& E) {
    FTranscodeInitFailed = true;
    FLastErrMsg = E.what();
    FTranscodeInitError = FLastErrMsg;
    try {
      CleanupTranscode();
    } catch (const std::exception& E2) {
      FFLog(this, llError, E2.what());
    }
    return false;
  }
  FTranscodeInitialized = true;
  return true;
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
  FBroken = true;
  FSuspender->SetEvent();
  if (!AWaitForStop || FSuspended == -1) return;
  // The run's own thread (an event handler of the run) cannot wait for the run to end.
  if (CurrentThreadID() == FThreadID && !FStopEvent->IsSet()) return;
  WaitPumping(*FStopEvent);
}

void TCustomFFmpeg::Cancel(bool AWaitForStop) {
  if (FConverting) {
    Stop(AWaitForStop);
    return;
  }
  if (FTerminated) return;
  // A notification already on its way is not sent twice.
  if (FTermEvent->IsSet()) {
    FTermEvent->ResetEvent();
    engine::TDoTerminateThread::Start(this);
  }
  if (AWaitForStop) WaitPumping(*FTermEvent);
}

void TCustomFFmpeg::AppendStopWaits(std::vector<std::shared_ptr<TEvent>>& AEvents) const {
  if (!(CurrentThreadID() == FThreadID && !FStopEvent->IsSet())) AEvents.push_back(FStopEvent);
  if (CurrentThreadID() != FNotifyThreadID) AEvents.push_back(FTermEvent);
}

void TCustomFFmpeg::Pause() {
  int expected = 0;
  if (!FSuspended.compare_exchange_strong(expected, 1)) return;
  FPauseTime = av_gettime_relative();
  FSuspender->ResetEvent();
}

void TCustomFFmpeg::Resume() {
  int expected = 1;
  if (!FSuspended.compare_exchange_strong(expected, 0)) return;
  FTotalPauseTime += av_gettime_relative() - FPauseTime;
  FSuspender->SetEvent();
}

void TCustomFFmpeg::NotifyTerminate() {
  FConverting = false;
  FTerminated = true;
  // A copy: the handler may free the task, and with it the member holding the handler.
  TFFNotifyEvent handler = OnTerminate;
  if (handler) handler(this);
}

void TCustomFFmpeg::FreeResources() {
  if (FTranscodeInitialized && !FTranscodeCleanuped) CleanupTranscode();
  const std::string replace_error = FreeContexts();
  FreeHookResources();
  // An output that could not take its target's place fails the run; the old file stays.
  if (!replace_error.empty()) throw FFmpegException(replace_error);
}

std::string TCustomFFmpeg::FreeContexts() {
  for (int i = 0; i < NbFilterGraphs(); i++) {
    TFilterGraph* fg = FilterGraph(i);
    FreeFilterGraph(fg);
    Ffiltergraphs[i] = nullptr;
  }
  av_freep(&Ffiltergraphs);
  Fnb_filtergraphs = 0;

  av_freep(&Fsubtitle_out);

  const bool join = FJoinMode && Fnb_output_streams_join > 0;
  // What stays on disk: a finished output (replacing its target if there was one); a stopped
  // output under a new name when every audio and video stream got media, since it plays up to
  // where it stopped. A stop never replaces a complete old file with a partial one, and a
  // failed, cancelled or never started task leaves nothing of its own behind.
  const bool finished = FFinished && !FFatalException;
  const bool stopped = !FFinished && !FFatalException && FBroken;
  std::string replace_error;
  for (int i = 0; i < NbOutputFiles(); i++) {
    TOutputFile* of = OutputFile(i);
    if (!of) continue;
    if (join && i > 0) {
      // Joined groups write through the first file's muxer.
      of->ctx = nullptr;
      FreeOutputFile(of);
      continue;
    }
    const bool replacing = !of->temp_path.empty();
    const bool keep = finished || (stopped && !replacing && EveryMediaStreamWritten(i));
    const bool wrote = PacketsWrittenTo(i) > 0;
    const std::string name = OutputFileName(of);
    const std::string error = CloseOutputOnDisk(of, keep, true);
    if (replace_error.empty()) replace_error = error;
    if (!keep && (wrote || FFatalException) && of->ctx && of->ctx->oformat &&
        !(of->ctx->oformat->flags & AVFMT_NOFILE)) {
      if (replacing)
        FFLog(this, llWarning, "The existing file " + name + " is kept as it was; the " +
                                   (stopped ? "partial" : "unfinished") + " new output was removed.");
      else
        FFLog(this, llWarning,
              "Removed " + name +
                  (stopped ? ": the stopped output did not get media in every stream."
                           : ": the output was not finished."));
    }
    FreeOutputFile(of);
  }
  av_freep(&Foutput_files);
  Fnb_output_files = 0;

  for (int i = 0; i < NbOutputStreams(); i++) {
    TOutputStream* ost = OutputStream(i);
    FreeOutputStream(ost, join && i >= Fnb_output_streams_join);
    Foutput_streams[i] = nullptr;
  }
  av_freep(&Foutput_streams);
  Fnb_output_streams = 0;

  for (int i = 0; i < NbInputFiles(); i++) {
    TInputFile* f = InputFile(i);
    FreeInputFile(f);
  }
  av_freep(&Finput_files);
  Fnb_input_files = 0;

  for (int i = 0; i < NbInputStreams(); i++) {
    TInputStream* ist = InputStream(i);
    FreeInputStream(ist);
  }
  av_freep(&Finput_streams);
  Fnb_input_streams = 0;

  if (Fvstats_file) {
    if (fclose(Fvstats_file))
      FFLog(this, llError, "Error closing vstats file, loss of information possible");
    Fvstats_file = nullptr;
  }
  av_packet_free(&FPacket);
  return replace_error;
}

bool TCustomFFmpeg::EveryMediaStreamWritten(int AFileIndex) const {
  const bool join = FJoinMode && Fnb_output_streams_join > 0;
  bool any = false;
  for (int i = 0; i < NbOutputStreams(); i++) {
    const TOutputStream* ost = OutputStream(i);
    if (!ost || !ost->st || (!join && ost->file_index != AFileIndex)) continue;
    const AVMediaType type = ost->st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) continue;
    // Join groups after the first share the first group's muxer streams.
    if (join && i >= Fnb_output_streams_join) break;
    if (ost->packets_written <= 0) return false;
    any = true;
  }
  return any;
}

std::string TCustomFFmpeg::EmptyOutputFailure() const {
  const int files = (FJoinMode && Fnb_output_streams_join > 0) ? 1 : NbOutputFiles();
  for (int f = 0; f < files; f++) {
    const TOutputFile* of = OutputFile(f);
    if (!of) continue;
    bool media = false, wanted = false, written = false;
    for (int i = 0; i < NbOutputStreams(); i++) {
      const TOutputStream* ost = OutputStream(i);
      if (!ost || !ost->st || (files > 1 && ost->file_index != f)) continue;
      if (FJoinMode && Fnb_output_streams_join > 0 && i >= Fnb_output_streams_join) break;
      const AVMediaType type = ost->st->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) continue;
      media = true;
      // "-frames 0" and the first pass of a two-pass encoding ask for no media.
      const bool pass1 = ost->enc_ctx && (ost->enc_ctx->flags & AV_CODEC_FLAG_PASS1);
      if (ost->max_frames != 0 && !pass1) wanted = true;
      if (ost->packets_written > 0) written = true;
    }
    if (media && wanted && !written)
      return std::string("Output file is empty, nothing was encoded: ") + OutputFileName(of) +
             " got no audio or video (is the clip outside the source?)";
  }
  return {};
}

int64_t TCustomFFmpeg::PacketsWrittenTo(int AFileIndex) const {
  // Joined groups all write to the first file.
  const bool join = FJoinMode && Fnb_output_streams_join > 0;
  int64_t packets = 0;
  for (int i = 0; i < NbOutputStreams(); i++) {
    const TOutputStream* ost = OutputStream(i);
    if (ost && (join || ost->file_index == AFileIndex)) packets += ost->packets_written;
  }
  return packets;
}

// ---- open-codec lists

void TCustomFFmpeg::AddToEncoderList(TOutputStream* ost) {
  std::lock_guard<std::mutex> guard(CodecListLock());
  FEncoderList.push_front(ost);
}

void TCustomFFmpeg::RemoveFromEncoderList(TOutputStream* ost) {
  std::lock_guard<std::mutex> guard(CodecListLock());
  FEncoderList.remove(ost);
}

void TCustomFFmpeg::AddToDecoderList(TInputStream* ist) {
  std::lock_guard<std::mutex> guard(CodecListLock());
  FDecoderList.push_front(ist);
}

void TCustomFFmpeg::RemoveFromDecoderList(TInputStream* ist) {
  std::lock_guard<std::mutex> guard(CodecListLock());
  FDecoderList.remove(ist);
}

void TCustomFFmpeg::ClearEncoderList() {
  std::lock_guard<std::mutex> guard(CodecListLock());
  for (TOutputStream* ost : FEncoderList)
    if (ost->encoding_needed && ost->enc_ctx) av_freep(&ost->enc_ctx->stats_in);
  FEncoderList.clear();
}

void TCustomFFmpeg::ClearDecoderList() {
  std::lock_guard<std::mutex> guard(CodecListLock());
  for (TInputStream* ist : FDecoderList) {
    if (!ist->decoding_needed || !ist->dec_ctx) continue;
    if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
    ist->hwaccel_uninit = nullptr;
    avcodec_close(ist->dec_ctx);
    ist->decoder_closed = 1;
  }
  FDecoderList.clear();
}

// ---- post hooks and the hook bitmap depth

std::mutex& TCustomFFmpeg::PostHookLock() {
  static std::mutex lock;
  return lock;
}

void TCustomFFmpeg::SetPostHooksLocked(TPostHooks AValue) {
  // A preview step holds the lock while its handler waits for the main thread.
  auto guard = PumpingLock(PostHookLock());
  SetPostHooks(AValue);
  FPostHooksChanged = true;
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int ABitsPixel) {
  try {
    FInputVideoHook.SetBitsPixel(ABitsPixel);
    FOutputVideoHook.Converter.SetBitsPixel(ABitsPixel);
    FVideoHookBitsPixel = ABitsPixel;
  } catch (const std::invalid_argument& E) {
    // The depth stays as it was.
    FFLog(this, llError, E.what());
  }
}

int TCustomFFmpeg::opt_VideoHookBitsPixel(const char* arg) {
  std::string AValue = arg ? arg : "";
  try {
    size_t used = 0;
    int value = std::stoi(AValue, &used, 10);
    if (used != AValue.size())
      throw std::invalid_argument("'" + AValue + "' is not a valid integer value");
    SetVideoHookBitsPixel(value);
    return 0;
  } catch (const std::exception&) {
    FFLog(this, llError, ("'" + AValue + "' is not a valid integer value").c_str());
    return -22;
  }
}

// ---- TFFmpegList

TFFmpegList::~TFFmpegList() {
  Clear();
}

int TFFmpegList::Add(TCustomFFmpeg* AItem) {
  std::lock_guard<std::mutex> guard(FLock);
  AItem->OnDestroy = [this](TCustomFFmpeg* ASender) { ItemDestroyed(ASender); };
  FList.push_back(AItem);
  return int(FList.size()) - 1;
}

void TFFmpegList::ItemDestroyed(TCustomFFmpeg* ASender) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& item : FList)
    if (item == ASender) item = nullptr;
}

void TFFmpegList::Clear() {
  std::vector<TCustomFFmpeg*> items;
  {
    std::lock_guard<std::mutex> guard(FLock);
    items = FList;
  }
  for (TCustomFFmpeg* item : items) delete item;
  std::lock_guard<std::mutex> guard(FLock);
  FList.clear();
}

void TFFmpegList::Delete(int AIndex) {
  TCustomFFmpeg* item;
  {
    std::lock_guard<std::mutex> guard(FLock);
    item = FList.at(AIndex);
  }
  delete item;
  std::lock_guard<std::mutex> guard(FLock);
  FList.erase(FList.begin() + AIndex);
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  std::lock_guard<std::mutex> guard(FLock);
  std::swap(FList.at(AIndex1), FList.at(AIndex2));
}

TCustomFFmpeg* TFFmpegList::Items(int AIndex) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FList.at(AIndex);
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* AItem) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (size_t i = 0; i < FList.size(); i++)
    if (FList[i] == AItem) return int(i);
  return -1;
}

int TFFmpegList::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return int(FList.size());
}

// The loops work on a copy so that a task's own callbacks may reach the list meanwhile.
template <typename F>
static void ForEachTask(std::mutex& ALock, const std::vector<TCustomFFmpeg*>& AList, F AProc) {
  std::vector<TCustomFFmpeg*> items;
  {
    std::lock_guard<std::mutex> guard(ALock);
    items = AList;
  }
  for (TCustomFFmpeg* item : items)
    if (item) AProc(item);
}

void TFFmpegList::PauseAll() {
  ForEachTask(FLock, FList, [](TCustomFFmpeg* t) { t->Pause(); });
}

void TFFmpegList::ResumeAll() {
  ForEachTask(FLock, FList, [](TCustomFFmpeg* t) { t->Resume(); });
}

void TFFmpegList::StopAll(bool AWaitForStop) {
  // Every task hears the stop before any is waited for, so they wind down together instead of
  // one after another. The events are held here: a task may be freed once its run has ended.
  std::vector<std::shared_ptr<TEvent>> waits;
  ForEachTask(FLock, FList, [&](TCustomFFmpeg* t) {
    t->Cancel(false);
    if (AWaitForStop) t->AppendStopWaits(waits);
  });
  for (const std::shared_ptr<TEvent>& e : waits) WaitPumping(*e);
}

static TPostHooks WithHook(TPostHooks AHooks, TPostHook AHook, bool AOn) {
  return AOn ? (AHooks | PostHookBit(AHook)) : (AHooks & ~PostHookBit(AHook));
}

void TFFmpegList::SetPreview(bool AValue) {
  ForEachTask(FLock, FList, [=](TCustomFFmpeg* t) {
    t->SetPostHooksLocked(WithHook(t->PostHooks(), phPreview, AValue));
  });
}

void TFFmpegList::SetPreviewBitmap(bool AValue) {
  ForEachTask(FLock, FList, [=](TCustomFFmpeg* t) {
    t->SetPostHooksLocked(WithHook(t->PostHooks(), phBitmap, AValue));
  });
}

void TFFmpegList::SetPreviewInterval(int AMilliseconds) {
  ForEachTask(FLock, FList,
              [=](TCustomFFmpeg* t) { t->SetPreviewInterval(int64_t(AMilliseconds) * 1000); });
}

void TFFmpegList::SetReportInterval(int AMilliseconds) {
  ForEachTask(FLock, FList,
              [=](TCustomFFmpeg* t) { t->SetReportInterval(int64_t(AMilliseconds) * 1000); });
}

void TFFmpegList::SetReadTimeout(int AMilliseconds) {
  ForEachTask(FLock, FList, [=](TCustomFFmpeg* t) { t->SetReadTimeout(AMilliseconds); });
}

void TFFmpegList::SetWriteTimeout(int AMilliseconds) {
  ForEachTask(FLock, FList, [=](TCustomFFmpeg* t) { t->SetWriteTimeout(AMilliseconds); });
}
