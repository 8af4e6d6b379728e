// Task lifecycle: threads, stop, pause, resume, cancel, completion and file clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

#include "EngineTestUtil.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"
#include "runtime/Threads.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

std::string Clip() {
  TClipSpec spec;
  spec.Container = "mkv";
  return CachedClip(spec);
}

// Counts completions and remembers the thread that delivered the last one.
struct TTerminateProbe {
  std::atomic<int> Count{0};
  std::atomic<uint32_t> ThreadID{0};
  TEvent Done{false};
  void Attach(TCustomFFmpeg& ATask) {
    ATask.OnTerminate = [this](TCustomFFmpeg*) {
      ThreadID = CurrentThreadID();
      Count++;
      Done.SetEvent();
    };
  }
  bool Wait(int AMs = 20000) { return Done.WaitFor(AMs) == wrSignaled; }
};

void Sleep(int AMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

}  // namespace

TEST(Lifecycle, RunsOnWorkerThreadAndReportsCompletion) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  std::string out = TempPath("thread.mkv");
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  probe.Attach(*task);
  task->StartConvert(true);
  ASSERT_TRUE(probe.Wait());
  task->Stop(true);  // returns once the worker has signalled its end
  EXPECT_EQ(probe.Count, 1);
  EXPECT_NE(probe.ThreadID, CurrentThreadID());
  EXPECT_EQ(task->ThreadID(), probe.ThreadID.load());
  EXPECT_TRUE(task->Finished());
  EXPECT_TRUE(task->Terminated());
  EXPECT_FALSE(task->Converting());
  EXPECT_TRUE(Probe(out).Opened);

  // A task runs once.
  task->StartConvert(false);
  EXPECT_EQ(probe.Count, 1);
}

TEST(Lifecycle, RunsOnCallerThread) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  std::string out = TempPath("caller.mkv");
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -an");
  ASSERT_TRUE(task);
  probe.Attach(*task);
  task->StartConvert(false);
  EXPECT_EQ(probe.Count, 1);  // delivered before StartConvert returned
  EXPECT_EQ(probe.ThreadID, CurrentThreadID());
  EXPECT_TRUE(task->Finished());
}

TEST(Lifecycle, StopWhileRunningLeavesPlayableShorterFile) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  std::string out = TempPath("stopped.mkv");
  auto task = MakeTask({{Clip(), "-re"}}, out, "-c:v mpeg4 -c:a aac");
  ASSERT_TRUE(task);
  probe.Attach(*task);
  // Stopped once half a second is converted: a stopped output is kept only with media in every
  // stream, which a fixed sleep does not promise on a loaded or instrumented run.
  std::atomic<int64_t> converted{0};
  task->SetReportInterval(20000);
  task->OnProgress = [&converted](TCustomFFmpeg*, int, int, int, float, float, int64_t,
                                  int64_t ADuration, int64_t) {
    converted = std::max(converted.load(), ADuration);
  };
  task->StartConvert(true);
  for (int i = 0; i < 1000 && converted < 500000; i++) Sleep(20);
  task->Stop(true);
  EXPECT_TRUE(probe.Wait(0));
  EXPECT_FALSE(task->Finished());
  EXPECT_FALSE(task->FatalException()) << task->FatalMessage();
  TFileInfo info = Probe(out);
  ASSERT_TRUE(info.Opened);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_GT(v->Packets, 0);
  EXPECT_LT(v->Duration, 1.5);
}

TEST(Lifecycle, StopWhilePausedEndsTheRun) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  std::atomic<int> frames{0};
  std::string out = TempPath("stopped-paused.mkv");
  auto task = MakeTask({{Clip(), "-re"}}, out, "-c:v mpeg4 -an");
  ASSERT_TRUE(task);
  probe.Attach(*task);
  // Paused once the run is converting (a fixed sleep may end before a loaded machine gets that
  // far, and a run stopped before its output has a header leaves no file to open).
  task->SetReportInterval(20000);
  task->OnProgress = [&frames](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t,
                               int64_t) { frames = std::max(frames.load(), AFrame); };
  task->StartConvert(true);
  for (int i = 0; i < 500 && frames < 3; i++) Sleep(20);
  task->Pause();
  EXPECT_EQ(task->Suspended(), 1);
  Sleep(200);
  task->Stop(true);
  EXPECT_TRUE(probe.Wait(0));
  EXPECT_FALSE(task->Finished());
  EXPECT_FALSE(task->FatalException());
  EXPECT_TRUE(Probe(out).Opened);
}

TEST(Lifecycle, PauseIsCountedOnceAndRateEmulationDoesNotCatchUp) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  std::string out = TempPath("paused.mkv");
  auto task = MakeTask({{Clip(), "-re"}}, out, "-c:v mpeg4 -an");
  ASSERT_TRUE(task);
  probe.Attach(*task);
  int64_t start = av_gettime_relative();
  task->Resume();  // nothing to resume: no effect
  task->StartConvert(true);
  Sleep(500);
  task->Pause();
  task->Pause();  // second pause changes nothing
  Sleep(600);
  task->Resume();
  task->Resume();
  ASSERT_TRUE(probe.Wait());
  int64_t wall = av_gettime_relative() - start;
  EXPECT_TRUE(task->Finished());
  EXPECT_GE(task->TotalPauseTime(), 550000);
  EXPECT_LT(task->TotalPauseTime(), 1500000);
  // 2 s of media read at its own pace plus the pause: resuming does not burst through.
  EXPECT_GE(wall, 2000000 + 550000 - 150000);
  TFileInfo info = Probe(out);
  ASSERT_TRUE(info.First(AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(info.First(AVMEDIA_TYPE_VIDEO)->Packets, 50);
}

TEST(Lifecycle, CancelBeforeStartNotifiesOnSeparateThread) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  std::string out = TempPath("cancelled.mkv");
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -an");
  ASSERT_TRUE(task);
  probe.Attach(*task);
  task->Cancel(true);
  EXPECT_EQ(probe.Count, 1);
  EXPECT_NE(probe.ThreadID, CurrentThreadID());
  EXPECT_FALSE(task->Finished());
  EXPECT_TRUE(task->Terminated());
  task->Cancel(true);         // already delivered
  task->StartConvert(false);  // a terminated task does not start
  EXPECT_EQ(probe.Count, 1);
}

TEST(Lifecycle, StopBeforeStartDoesNotBlockAndRunGoesOn) {
  std::string out = TempPath("stop-first.mkv");
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v mpeg4 -an");
  ASSERT_TRUE(task);
  task->Stop(true);  // never started: returns at once
  task->StartConvert(false);
  EXPECT_TRUE(task->Finished());
}

TEST(Lifecycle, StartWithoutOutputFails) {
  TTerminateProbe probe;  // outlives the task, whose worker signals it
  auto task = std::make_unique<TCustomFFmpeg>();
  task->BuildOptionDef();
  TFileOptionsContext o;
  task->ResetFileOptions(&o);
  ASSERT_GE(task->OpenInputFile(&o, "", Clip(), ""), 0) << task->LastErrMsg();
  task->ReleaseFileOptions(&o);
  probe.Attach(*task);
  task->StartConvert(false);
  EXPECT_EQ(probe.Count, 1);
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(task->FatalMessage(), "At least one output file must be specified");
  EXPECT_FALSE(task->Finished());
}

TEST(Lifecycle, SetupFailureNotifiesAfterDeletingEmptyOutput) {
  std::string out = TempPath("setup-failure.mkv");
  auto task = MakeTask({{Clip(), ""}}, out, "-c:v copy -an");
  ASSERT_TRUE(task);
  ASSERT_TRUE(FileExists(out));  // created empty by the output open
  bool existed_at_terminate = true;
  task->OnInputVideoHook = [](TCustomFFmpeg*, TBitmap*, int, int64_t, bool&, bool&) {};
  task->OnTerminate = [&](TCustomFFmpeg*) { existed_at_terminate = FileExists(out); };
  task->StartConvert(false);
  EXPECT_TRUE(task->FatalException());
  EXPECT_EQ(task->FatalMessage(),
            "-vcodec copy and VideoHook are incompatible (frames are not decoded)");
  EXPECT_FALSE(existed_at_terminate);
  EXPECT_FALSE(FileExists(out));
}

TEST(Lifecycle, FailedEarlySetUpIsReportedByTheRun) {
  auto task = MakeTask({{Clip(), ""}}, TempPath("early-failure.mkv"), "-c:v copy -an");
  ASSERT_TRUE(task);
  task->SetPostHooks(PostHookBit(phPreview));
  EXPECT_FALSE(task->InitTranscode());
  const std::string reason = "-vcodec copy and Preview are incompatible (frames are not decoded)";
  EXPECT_EQ(task->LastErrMsg(), reason);
  TTerminateProbe probe;  // the run is on this thread: done before the probe goes
  probe.Attach(*task);
  task->StartConvert(false);
  EXPECT_EQ(probe.Count, 1);
  EXPECT_EQ(task->FatalMessage(), reason);
}

TEST(Lifecycle, FilterCommandsSentBeforeStartReachTheGraph) {
  std::string out = TempPath("filter-command.mkv");
  auto task = MakeTask({{Clip(), ""}}, out, "-vf hue=s=1 -c:v ffv1 -an");
  ASSERT_TRUE(task);
  ASSERT_TRUE(task->InitTranscode()) << task->LastErrMsg();
  EXPECT_TRUE(task->SendFilterCommand("hue", "s", "0", 0));
  EXPECT_FALSE(task->SendFilterCommand("nosuchfilter", "s", "0", 0));
  EXPECT_NE(task->LastErrMsg().find("avfilter_graph_send_command() failed for stream 0"),
            std::string::npos);
  task->StartConvert(false);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();

  // Saturation 0: both chroma planes of every decoded picture are flat grey.
  AVFormatContext* opened = nullptr;
  ASSERT_GE(avformat_open_input(&opened, out.c_str(), nullptr, nullptr), 0);
  const av::TInputFormatPtr input(opened);
  AVFormatContext* ic = input.get();
  avformat_find_stream_info(ic, nullptr);
  const AVCodec* codec = avcodec_find_decoder(ic->streams[0]->codecpar->codec_id);
  const av::TCodecContextPtr dec = av::MakeCodecContext(codec);
  avcodec_parameters_to_context(dec.get(), ic->streams[0]->codecpar);
  ASSERT_GE(avcodec_open2(dec.get(), codec, nullptr), 0);
  const av::TPacketPtr pkt = av::MakePacket();
  const av::TFramePtr frame = av::MakeFrame();
  int checked = 0, off = 0;
  while (av_read_frame(ic, pkt.get()) >= 0 && checked < 5) {
    if (avcodec_send_packet(dec.get(), pkt.get()) >= 0 &&
        avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      for (int p = 1; p <= 2; p++)
        for (int x = 0; x < 16; x++)
          if (std::abs(int(frame->data[p][x]) - 128) > 1) off++;
      checked++;
    }
    av_packet_unref(pkt.get());
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(off, 0);
}

TEST(Lifecycle, TaskListDropsDestroyedTasksAndSetsIntervals) {
  TFFmpegList list;
  auto* a = new TCustomFFmpeg();
  auto* b = new TCustomFFmpeg();
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(b), 1);
  list.SetReportInterval(250);
  list.SetPreviewInterval(40);
  list.SetReadTimeout(1234);
  EXPECT_EQ(b->ReportInterval(), 250000);
  EXPECT_EQ(b->PreviewInterval(), 40000);
  EXPECT_EQ(b->FReadTimeout, 1234);
  list.SetPreviewBitmap(true);
  EXPECT_TRUE(a->PostHooks() & PostHookBit(phBitmap));
  list.SetPreviewBitmap(false);
  EXPECT_FALSE(a->PostHooks() & PostHookBit(phBitmap));
  delete a;  // the slot becomes empty, the others keep their index
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), nullptr);
  EXPECT_EQ(list.IndexOf(b), 1);
  list.StopAll(true);  // skips the empty slot; b never ran: cancel notifies
  EXPECT_TRUE(b->Terminated());
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(Lifecycle, InterruptCallbacksFollowTimeouts) {
  TCustomFFmpeg task;
  EXPECT_EQ(task.ReadInterrupt(), 0);  // not set
  task.FReadTimeout = 100;
  task.FLastRead = av_gettime_relative() - 200000;
  EXPECT_EQ(task.ReadInterrupt(), 1);
  task.FLastRead = av_gettime_relative();
  EXPECT_EQ(task.ReadInterrupt(), 0);
  task.FReadTimeout = 0;
  task.FLastRead = 0;
  EXPECT_EQ(task.ReadInterrupt(), 0);  // disabled
  task.FWriteTimeout = 100;
  task.FLastWrite = 0;  // canceled
  EXPECT_EQ(task.WriteInterrupt(), 1);
  task.FBroken = true;
  task.FLastRead = INT64_MAX;
  EXPECT_EQ(task.ReadInterrupt(), 1);  // a stop aborts blocking reads
  task.FLastWrite = INT64_MAX;
  EXPECT_EQ(task.WriteInterrupt(), 0);  // writes still finish the file
}

TEST(Lifecycle, StopDuringALongRunOfDuplicatesWritesAtMostEleven) {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.AudioStreams = 0;
  spec.FrameDurationsMs = {40,
                           4000};  // the second frame stands for 4 s: about 100 repeats at 25 fps
  spec.Seconds = 0.2;
  std::string out = TempPath("dups-stopped.mp4");
  auto task = MakeTask({{CachedClip(spec), ""}}, out, "-r 25 -c:v mpeg4");
  ASSERT_TRUE(task);
  TCustomFFmpeg* raw = task.get();
  {
    // The engine announces the duplicates just before writing them: stop right then.
    TLogCapture log;
    FFLogger().SetOnLog([raw](const void*, uint32_t, TLogLevel, const std::string& AMsg) {
      if (AMsg.find(" dup!") != std::string::npos) raw->Stop(false);
    });
    task->StartConvert(false);
  }
  EXPECT_FALSE(task->Finished());
  TFileInfo info = Probe(out);
  const TStreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v);
  EXPECT_GE(v->Packets, 11);
  EXPECT_LE(v->Packets, 2 + 11);
}

TEST(Lifecycle, TaskMayBeFreedFromItsOwnCompletion) {
  // On the worker, on the caller and on the cancel thread.
  for (int mode = 0; mode < 3; mode++) {
    SCOPED_TRACE(mode);
    std::unique_ptr<TCustomFFmpeg> owned =
        MakeTask({{Clip(), ""}}, TempPath("self-free.mkv"), "-c:v mpeg4 -an");
    ASSERT_TRUE(owned);
    // Shared with the handler: the delivering thread may still be signalling it when we wake.
    auto freed = std::make_shared<TEvent>(false);
    TCustomFFmpeg* task = owned.release();
    task->OnTerminate = [freed](TCustomFFmpeg* ASender) {
      delete ASender;
      freed->SetEvent();
    };
    if (mode == 0) task->StartConvert(true);
    if (mode == 1) task->StartConvert(false);
    if (mode == 2) task->Cancel(false);
    EXPECT_EQ(freed->WaitFor(20000), wrSignaled);
  }
}

// A run that fails at once and frees its task from OnTerminate on the worker: the worker must
// know its own thread before the body runs (else the destructor waits for itself), and the
// starting thread must not store into the freed task. Repeated, because it is a race.
TEST(Lifecycle, RunEndingAtOnceMayFreeItsTaskOnTheWorker) {
  for (int i = 0; i < 40; i++) {
    SCOPED_TRACE(i);
    std::unique_ptr<TCustomFFmpeg> owned =
        MakeTask({{Clip(), ""}}, TempPath("ends-at-once.mkv"), "-c:v copy -an");
    ASSERT_TRUE(owned);
    // A video hook with stream copy makes the set-up fail before anything is opened.
    owned->OnInputVideoHook = [](TCustomFFmpeg*, TBitmap*, int, int64_t, bool&, bool&) {};
    auto freed = std::make_shared<TEvent>(false);
    auto knewItself = std::make_shared<std::atomic<bool>>(false);
    TCustomFFmpeg* task = owned.release();
    task->OnTerminate = [freed, knewItself](TCustomFFmpeg* ASender) {
      *knewItself = ASender->ThreadID() == CurrentThreadID();
      delete ASender;
      freed->SetEvent();
    };
    task->StartConvert(true);
    ASSERT_EQ(freed->WaitFor(20000), wrSignaled);
    EXPECT_TRUE(knewItself->load());
  }
}
