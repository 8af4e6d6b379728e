// One conversion task: opened inputs and outputs (set up by the option layer) converted in one
// run, on a worker thread or on the caller's thread, with pause, resume, stop and cancel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/FormatConverter.h"
#include "engine/FFmpegEvents.h"
#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/FFmpegTypes.h"
#include "runtime/Previewer.h"
#include "runtime/Threads.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class TCustomFFmpeg;
struct AVBufferPool;
struct TFilterCommand;

// Converter of the output video hook and the preview, the preview window and the preview clock.
struct TPostHookContext {
  TFormatConverter Converter;
  std::unique_ptr<TPreviewer> Previewer;
  int64_t preview_last_time = 0;  // monotonic microseconds
  int64_t preview_cur_time = 0;
};

// The worker that runs one task; it frees itself when the run has ended.
class TConvertThread {
 public:
  static uint32_t Start(TCustomFFmpeg* AOwner, TThreadPriority APriority);
};

namespace engine {
// Delivers the terminate notification of a task that was cancelled before it ran. Not the
// encoder's delivery thread of the same name.
class TDoTerminateThread {
 public:
  static void Start(TCustomFFmpeg* AOwner);
};
}  // namespace engine

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;
  const char* ClassName() const override { return "TCustomFFmpeg"; }

  void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  void Stop(bool AWaitForStop);
  void Cancel(bool AWaitForStop);
  // The events a caller waits on after Cancel(false) until the run (or the cancel notification)
  // has ended; none for the run's own thread, which cannot wait for itself.
  void AppendStopWaits(std::vector<std::shared_ptr<TEvent>>& AEvents) const;
  void Pause();
  void Resume();
  bool InitTranscode();

  // Filter commands to the task's graphs (callers set the task up first). While a run is in
  // progress, a command from another thread is applied by the run between two loop steps and the
  // caller waits for the answer (at most the longer time-out). AError, when given, receives the
  // failure text (FLastErrMsg belongs to the run's thread meanwhile).
  bool SendFilterCommand(const std::string& ATarget, const std::string& ACmd,
                         const std::string& AArg, int AFlags, std::string* AError = nullptr);
  bool QueueFilterCommand(const std::string& ATarget, const std::string& ACmd,
                          const std::string& AArg, double ATime, int AFlags,
                          std::string* AError = nullptr);

  // Post hooks from the task's own thread, and the locked variant for outside callers.
  void SetPostHooks(TPostHooks AValue);
  void SetPostHooksLocked(TPostHooks AValue);
  TPostHooks PostHooks() const { return FPostHooks.load(); }
  void SetVideoHookBitsPixel(int ABitsPixel);
  int VideoHookBitsPixel() const { return FVideoHookBitsPixel; }

  bool Converting() const { return FConverting.load(); }
  // StartConvert was called: false for a task cancelled before it ran.
  bool Ran() const { return FRan.load(); }
  uint32_t ThreadID() const { return FThreadID.load(); }
  bool Finished() const { return FFinished.load(); }
  bool FatalException() const { return FFatalException.load(); }
  std::string FatalMessage() const;
  bool Terminated() const { return FTerminated.load(); }
  int Suspended() const { return FSuspended.load(); }
  int64_t TotalPauseTime() const { return FTotalPauseTime.load(); }
  int FramesDup() const { return Fnb_frames_dup; }
  int FramesDrop() const { return Fnb_frames_drop; }
  int64_t DecodedFrames() const { return Fdecode_error_stat[0]; }
  int64_t DecodeErrors() const { return Fdecode_error_stat[1]; }

  void SetReadTimeout(int AMilliseconds) { FReadTimeout = AMilliseconds; }
  void SetWriteTimeout(int AMilliseconds) { FWriteTimeout = AMilliseconds; }
  int64_t ReportInterval() const { return FReportInterval; }
  void SetReportInterval(int64_t AMicroseconds) { FReportInterval = AMicroseconds; }
  int64_t PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int64_t AMicroseconds) { FPreviewInterval = AMicroseconds; }

  // Events, all unassigned at creation.
  TFFAudioHookEvent OnInputAudioHook;
  TFFAudioHookEvent OnOutputAudioHook;
  TFFVideoHookEvent OnInputVideoHook;
  TFFVideoHookEvent OnOutputVideoHook;
  TFFFrameHookEvent OnInputFrameHook;
  TFFFrameHookEvent OnOutputFrameHook;
  TFFPreviewBitmapEvent OnPreviewBitmap;
  TFFProgressEvent OnProgress;
  TFFNotifyEvent OnTerminate;
  TFFNotifyEvent OnDestroy;

 protected:
  int opt_VideoHookBitsPixel(const char* arg) override;

  friend class TConvertThread;
  friend class engine::TDoTerminateThread;

  // Process-wide: held by the preview step and by post-hook changes from outside the task.
  static std::mutex& PostHookLock();

  // lifecycle
  void DoConvert();
  void NotifyTerminate();
  void FreeResources();
  // Frees the files, streams and graphs; returns why a replacement failed, else "".
  std::string FreeContexts();
  int64_t PacketsWrittenTo(int AFileIndex) const;
  // Every audio and video stream of the output got at least one packet.
  bool EveryMediaStreamWritten(int AFileIndex) const;
  // Why a finished run must count as failed: an output that wanted audio or video got none.
  std::string EmptyOutputFailure() const;
  void ClearEncoderList();
  void ClearDecoderList();
  void AddToEncoderList(TOutputStream* ost);
  void RemoveFromEncoderList(TOutputStream* ost);
  void AddToDecoderList(TInputStream* ist);
  void RemoveFromDecoderList(TInputStream* ist);
  void CaptureError(const std::string& AMessage);

  // set-up
  int transcode_init();
  void SetFilterGraphSources();
  int InitCodecParameters(int AOstIndex, std::string& AError);
  void InheritSourceFields(TOutputStream* ost, TInputStream* ist, AVFormatContext* oc);
  void InitJoinedStreamGraph(int AOstIndex, TOutputStream* ost, TInputStream* ist);
  int ApplyDispositionOption(TOutputStream* ost, std::string& AError);
  int OpenEncoders(std::string& AError);
  int OpenDecoders(std::string& AError);
  void CloseOpenedEncoders();
  void DiscardUnusedPrograms();
  int WriteOutputHeaders(std::string& AError);
  int InitOutputStream(TOutputStream* ost, std::string& AError);
  // Also the reopening of a joined output's encoders; AFirstOpen rejects options nobody used.
  int OpenEncoder(TOutputStream* ost, bool AFirstOpen);
  std::string EncoderOpenErrorText(const TOutputStream* ost);
  int InitInputStream(int AIstIndex, std::string& AError);
  int InitStreamCopy(TOutputStream* ost, TInputStream* ist, TOutputFile* of);
  int CheckStreamCopyAllowed(TInputStream* ist);
  int CopyCodecParameters(TOutputStream* ost, TInputStream* ist, AVFormatContext* oc);
  void InitStreamCopyTimeBase(TOutputStream* ost, TInputStream* ist, AVFormatContext* oc);
  int CopyStreamSideData(TOutputStream* ost, TInputStream* ist);
  int InitStreamCopyTypeFields(TOutputStream* ost, TInputStream* ist);
  void CopyVideoAspectAndRates(TOutputStream* ost, TInputStream* ist);
  int InvalidCodecType();
  int InitEncodingParameters(TOutputStream* ost, TInputStream* ist, TOutputFile* of);
  int FindStreamEncoder(TOutputStream* ost, TInputStream* ist);
  void SetEncoderIdentification(TOutputStream* ost, TOutputFile* of);
  void ConfigureStreamFilterGraph(TOutputStream* ost, TInputStream* ist);
  void ChooseVideoFrameRate(TOutputStream* ost, TInputStream* ist, AVFilterContext* sink);
  int InitAudioEncodingParameters(TOutputStream* ost, AVFilterContext* sink);
  int InitVideoEncodingParameters(TOutputStream* ost, TInputStream* ist, AVFormatContext* oc,
                                  AVFilterContext* sink);
  int InitForcedKeyFrames(TOutputStream* ost);
  int ParseForcedKeyFrames(TOutputStream* ost, AVCodecContext* avctx);
  int InitOutputBitstreamFilters(TOutputStream* ost);
  int QsvTranscodeInit(TOutputStream* ost);
  void DumpStreamMapping();
  void PrintSdp();
  static AVPixelFormat GetFormat(AVCodecContext* s, const AVPixelFormat* pix_fmts);
  static int GetBuffer(AVCodecContext* s, AVFrame* frame, int flags);
  void SetEncoderThreads(AVDictionary** ADict, const AVCodec* AEncoder);

  // loop
  void Transcode();
  bool NeedOutput();
  TOutputStream* ChooseOutput();
  int TranscodeStep();
  // One packet of an input file, in the steps below (in their order).
  int ProcessInput(int AFileIndex);
  int ReadInputPacket(TInputFile* ifile, AVPacket* pkt);
  int FinishInputFile(int AFileIndex, int AError);
  // Clears every input's eagain and every output's unavailable mark of the range.
  void ClearUnavailable();
  // The packet's stream, or nullptr when the packet is dropped.
  TInputStream* AcceptInputPacket(int AFileIndex, AVPacket* pkt);
  void LogDemuxedTimes(TInputFile* ifile, TInputStream* ist, const AVPacket* pkt);
  void CorrectTimestampWrap(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void AddStreamSideData(TInputStream* ist, AVPacket* pkt);
  void ApplyInputOffset(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void CorrectInterStreamDiscontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void ApplyLoopDuration(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void CorrectTimestampDiscontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt);
  void RemoveDiscontinuity(TInputFile* ifile, TInputStream* ist, AVPacket* pkt, int64_t ADelta,
                           const char* AKind);
  void LogCorrectedTimes(TInputFile* ifile, TInputStream* ist, const AVPacket* pkt);
  int GetInputPacket(TInputFile* f, AVPacket* pkt);
  int SeekToStart(TInputFile* ifile, AVFormatContext* is);
  int ProcessPacket(TInputStream* ist, const AVPacket* pkt, bool ANoEof);
  // The steps of ProcessPacket.
  void StartPacketClock(TInputStream* ist, const AVPacket* pkt);
  bool DecodePacket(TInputStream* ist, const AVPacket* pkt, bool& AEofReached);
  int DecodeOnce(TInputStream* ist, const AVPacket* pkt, bool ARepeating, int64_t& APacketPTS,
                 bool& AGotFrame, int APrevious);
  void AdvanceVideoDecodeClock(TInputStream* ist, const AVPacket* pkt, bool ARepeating,
                               bool AGotFrame);
  void ReportDecodeError(TInputStream* ist, int ARet);
  void AdvanceCopyClock(TInputStream* ist, const AVPacket* pkt);
  void CopyPacketToOutputs(TInputStream* ist, const AVPacket* pkt);
  // APacketPTS: the packet's presentation time until a frame of it has taken it.
  int DecodeAudio(TInputStream* ist, const AVPacket* pkt, bool ASend, int64_t& APacketPTS,
                  bool& AGotOutput, bool& ADecodeFailed);
  int DecodeVideo(TInputStream* ist, const AVPacket* pkt, bool ASend, bool& AGotOutput, bool AEof,
                  bool& ADecodeFailed);
  int DecodeSubtitle(TInputStream* ist, const AVPacket* pkt, bool& AGotOutput, bool& ADecodeFailed);
  void CheckDecodeResult(TInputStream* ist, bool AGotOutput, int ARet);
  void JoinNextInput();
  void FinishOutputStream(TOutputStream* ost);
  void CloseInputDecoder(TInputStream* ist);
  void ReleaseJoinedStream(TInputStream* ist);
  void CleanupTranscode();
  void SetOutputRange();

  // filter driving
  int SendFrameToFilters(TInputStream* ist, AVFrame* frame, bool AAudio);
  int SendEofToFilters(TInputStream* ist);
  int ReapFilters(bool AFlush);
  int ChooseGraphInput(TFilterGraph* fg, TInputStream*& ABestIst);
  int CheckAudioInputChange(TInputStream* ist, AVFrame* frame);
  int ReconfigureStreamGraphs(TInputStream* ist);
  void Sub2VideoUpdate(TInputStream* ist, AVSubtitle* sub);
  void Sub2VideoHeartbeat(TInputStream* ist, int64_t pts);
  void Sub2VideoFlush(TInputStream* ist);
  int Sub2VideoGetBlankFrame(TInputStream* ist);
  void Sub2VideoPush(TInputStream* ist, int64_t pts);

  // filter commands from other threads
  bool RunFilterCommand(const std::shared_ptr<TFilterCommand>& ACommand, std::string* AError);
  void ApplyFilterCommand(TFilterCommand& ACommand);
  void StartFilterCommandService();
  void ServeFilterCommands();
  void EndFilterCommandService();
  int FilterCommandTimeout() const;
  // Marks the run's thread as inside a host handler that may wait for another thread: a command
  // sent meanwhile is applied at once, and the run goes on only after it.
  class THostHandlerScope {
   public:
    explicit THostHandlerScope(TCustomFFmpeg* AOwner);
    ~THostHandlerScope();
    THostHandlerScope(const THostHandlerScope&) = delete;
    THostHandlerScope& operator=(const THostHandlerScope&) = delete;

   private:
    TCustomFFmpeg* FOwner;
  };

  // encoding and muxing
  void do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture, double sync_ipts);
  double VideoFrameDuration(TOutputStream* ost, TInputStream* ist, const AVFrame* next_picture);
  void ChooseVideoFrameCounts(TOutputFile* of, TOutputStream* ost, double sync_ipts,
                              double duration, int& nb_frames, int& nb0_frames);
  void LimitVideoFrameCounts(TOutputStream* ost, int& nb_frames, int& nb0_frames);
  bool CountDupsAndDrops(TOutputStream* ost, const AVFrame* next_picture, int nb_frames,
                         int nb0_frames);
  void EncodeVideoPicture(TOutputFile* of, TOutputStream* ost, AVFrame* in_picture);
  void SetVideoFieldOrder(TOutputStream* ost, AVFrame* in_picture);
  void ApplyForcedKeyFrame(TOutputStream* ost, AVFrame* in_picture);
  void KeepLastVideoFrame(TOutputStream* ost, AVFrame* next_picture);
  void DoAudioOut(TOutputFile* of, TOutputStream* ost, AVFrame* frame);
  void DoSubtitleOut(TOutputFile* of, TOutputStream* ost, TInputStream* ist, AVSubtitle* sub);
  void DoStreamCopy(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt);
  void WriteFrame(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  void MuxPacket(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  void OutputPacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost);
  bool CheckRecordingTime(TOutputStream* ost);
  void CloseOutputStream(TOutputStream* ost);
  void CloseAllOutputStreams(TOutputStream* ost, int this_stream, int others);
  // ADrainEncoders false (a stop): the encoders' held frames are dropped instead of encoded.
  void FlushEncoders(bool ADrainEncoders = true);
  void FlushEncoder(TOutputStream* ost);
  void DrainBitstreamFilters(TOutputStream* ost);
  void BitstreamFilterFailed(TOutputStream* ost, const char* AName, int AError);
  int EncodeFrame(TOutputFile* of, TOutputStream* ost, AVFrame* frame, const char* AType);
  void LogEncoderInput(const AVCodecContext* enc, const AVFrame* frame, const char* AType);
  void ApplyJoinIncreasing(TOutputStream* ost, AVPacket* pkt);
  void DoVideoStats(TOutputStream* ost, int frame_size);
  int VideoSyncMethodFor(TOutputFile* of, TOutputStream* ost);

  // Hook, preview and progress points of the pipeline.
  void PreProcessAudioFrame(TInputStream* ist, AVFrame* frame);
  void PreProcessVideoFrame(TInputStream* ist, AVFrame* frame);
  void PostProcessAudioFrame(TOutputStream* ost, AVFrame* frame);
  // The frame to encode: AFrame itself, or the hooked copy (valid until the next call).
  AVFrame* PostProcessVideoFrame(TOutputStream* ost, AVFrame* frame, int AFrameNumber,
                                 int64_t APTS);
  // A progress report, in the steps below (in their order).
  struct TProgressReport;
  void PrintReport(bool AIsLastReport, int AFileIndex);
  bool ReportDue(int64_t ACurTime);
  int64_t ReportOutputSize();
  void ReportStreams(TProgressReport& r);
  void ReportVideoStream(TProgressReport& r, TOutputStream* ost);
  void ReportPsnr(TProgressReport& r, TOutputStream* ost);
  void ReportSizeTimeBitrate(TProgressReport& r);
  void ReportDupDropSpeed(TProgressReport& r);
  void WriteProgressLog(TProgressReport& r);
  void PrintFinalStats(int64_t ATotalSize);
  void FreeHookResources();
  bool CopyHookPicture(AVBufferPool*& APool, int& APoolSize, AVFrame* ADst, const AVFrame* ASrc,
                       const char* AMallocMsg);
  // Video hook step; true when the converter's bitmap shows the frame afterwards.
  bool RunVideoHook(TFormatConverter& AConverter, TFFVideoHookEvent& AHandler, AVFrame* AFrame,
                    int AFrameNumber, int64_t APTS);
  void PreviewStep(AVFrame* AFrame, int AFrameNumber, int64_t APTS);

  // record access
  int NbInputFiles() const;
  int NbInputStreams() const;
  int NbOutputFiles() const;
  int NbOutputStreams() const;
  int NbFilterGraphs() const;
  TInputFile* InputFile(int i) const;
  TInputStream* InputStream(int i) const;
  TOutputFile* OutputFile(int i) const;
  TOutputStream* OutputStream(int i) const;
  TFilterGraph* FilterGraph(int i) const;

  // run state
  std::shared_ptr<TEvent> FStopEvent;
  std::shared_ptr<TEvent> FTermEvent;
  std::shared_ptr<TEvent> FSuspender;
  std::atomic<int> FSuspended{-1};
  std::atomic<int64_t> FPauseTime{0};
  std::atomic<int64_t> FTotalPauseTime{0};
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FRan{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  bool FTranscodeInitFailed = false;
  std::string FTranscodeInitError;
  std::mutex FInitLock;  // set-up runs once, on whichever thread asks first
  std::atomic<bool> FFatalException{false};
  mutable std::mutex FFatalLock;
  std::string FFatalMessage;
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<uint32_t> FNotifyThreadID{0};  // thread delivering a cancel notification
  // The first packet a muxer refused: the run fails with this text even when the trailer is
  // written (the file is cut short).
  std::string FMuxError;
  int64_t FReportInterval = 500000;
  int64_t FPreviewInterval = 100000;

  int Fjoin_file_index = 0;
  int Fost_from_idx = 0;
  int Fost_to_idx = -1;

  std::list<TOutputStream*> FEncoderList;
  std::list<TInputStream*> FDecoderList;

  int Fnb_frames_dup = 0;
  int Fnb_frames_drop = 0;
  int64_t Fdecode_error_stat[2] = {0, 0};
  int64_t Flast_time = -1;
  int Fqp_histogram[52] = {};
  bool FShowDupOrDrop = false;

  // Filter commands handed to the run. FCommandLock guards the two fields below; a caller that
  // applies a command itself (no run in progress) holds it throughout, so a start waits for it.
  std::mutex FCommandLock;
  bool FCommandsToRun = false;  // a run is in progress: its thread applies commands
  std::deque<std::shared_ptr<TFilterCommand>> FCommandQueue;
  std::atomic<bool> FCommandsQueued{false};  // the loop's cheap test
  std::atomic<int> FInHostHandler{0};
  std::atomic<int> FDirectCommands{0};

  // run scratch
  int64_t Ftimer_start = 0;
  bool Fwant_sdp = true;
  uint8_t* Fsubtitle_out = nullptr;
  FILE* Fvstats_file = nullptr;
  AVPacket* FPacket = nullptr;  // reused demux packet

  // hook state
  std::atomic<TPostHooks> FPostHooks{0};
  std::atomic<bool> FPostHooksChanged{false};
  int FVideoHookBitsPixel = 32;
  TFormatConverter FInputVideoHook;
  TPostHookContext FOutputVideoHook;   // previewer guarded by PostHookLock()
  bool FPreviewBitmapCurrent = false;  // the output converter's bitmap shows the current frame
  // Hook pictures come from pools: a frame queued in a graph or an encoder keeps its buffer.
  AVBufferPool* FInputPictureBuf = nullptr;
  int FInputPictureBufSize = 0;
  AVBufferPool* FOutputPictureBuf = nullptr;
  int FOutputPictureBufSize = 0;
  AVFrame* FInputHookFrame = nullptr;
  AVFrame* FOutputHookFrame = nullptr;
};

// The encoder's ordered list of tasks; entries may be null after a task was destroyed.
class TFFmpegList {
 public:
  TFFmpegList() = default;
  ~TFFmpegList();
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  int Add(TCustomFFmpeg* AItem);
  void ItemDestroyed(TCustomFFmpeg* ASender);
  void Clear();
  void Delete(int AIndex);
  void Exchange(int AIndex1, int AIndex2);
  TCustomFFmpeg* Items(int AIndex) const;
  int IndexOf(const TCustomFFmpeg* AItem) const;
  int Count() const;
  void PauseAll();
  void ResumeAll();
  void StopAll(bool AWaitForStop);
  void SetPreview(bool AValue);
  void SetPreviewBitmap(bool AValue);
  void SetPreviewInterval(int AMilliseconds);
  void SetReportInterval(int AMilliseconds);
  void SetReadTimeout(int AMilliseconds);
  void SetWriteTimeout(int AMilliseconds);

 private:
  mutable std::mutex FLock;  // guards FList against ItemDestroyed from a freeing thread
  std::vector<TCustomFFmpeg*> FList;
};

inline int TCustomFFmpeg::NbInputFiles() const {
  return Fnb_input_files;
}
inline int TCustomFFmpeg::NbInputStreams() const {
  return Fnb_input_streams;
}
inline int TCustomFFmpeg::NbOutputFiles() const {
  return Fnb_output_files;
}
inline int TCustomFFmpeg::NbOutputStreams() const {
  return Fnb_output_streams;
}
inline int TCustomFFmpeg::NbFilterGraphs() const {
  return Fnb_filtergraphs;
}
inline TInputFile* TCustomFFmpeg::InputFile(int i) const {
  return Finput_files[i];
}
inline TInputStream* TCustomFFmpeg::InputStream(int i) const {
  return Finput_streams[i];
}
inline TOutputFile* TCustomFFmpeg::OutputFile(int i) const {
  return Foutput_files[i];
}
inline TOutputStream* TCustomFFmpeg::OutputStream(int i) const {
  return Foutput_streams[i];
}
inline TFilterGraph* TCustomFFmpeg::FilterGraph(int i) const {
  return Ffiltergraphs[i];
}
