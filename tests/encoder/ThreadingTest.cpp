// Where the dispatchers run the handlers, what they hand back, and that stopping with waiting
// from the main thread never deadlocks with workers delivering events to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "EncoderTestUtil.h"
#include "runtime/Bitmap.h"
#include "runtime/FFLog.h"

using namespace EncoderTest;
using namespace MediaFixtures;

namespace {

// Ends the process with a message when a scenario hangs, instead of stalling the suite.
class TWatchdog {
 public:
  explicit TWatchdog(int ASeconds) {
    FThread = std::thread([this, ASeconds] {
      std::unique_lock<std::mutex> lock(FLock);
      if (!FDone.wait_for(lock, std::chrono::seconds(ASeconds), [this] { return FStop; })) {
        fprintf(stderr, "watchdog: scenario did not finish in %d s (deadlock?)\n", ASeconds);
        std::abort();
      }
    });
  }
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FDone.notify_all();
    FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FStop = false;
  std::thread FThread;
};

bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace

using Dispatch = EncoderFixture;

TEST_F(Dispatch, ProgressFromAWorkerRunsOnThePumpingThreadWithTheTaskIndex) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 1);
  std::atomic<uint32_t> handlerThread{0};
  TProgressInfo seen;
  Encoder.OnProgress = [&](TCustomEncoder* ASender, TProgressInfo* AInfo) {
    EXPECT_EQ(ASender, &Encoder);
    handlerThread = CurrentThreadID();
    seen = *AInfo;
  };
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    Encoder.DoProgress(Encoder.FFmpegs(1), 0, 25, 30, 2.5f, 128.0f, 4096, 1000000, 2000000);
    returned = true;
  });
  // The worker waits until the main thread has handled the report.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  ASSERT_TRUE(WaitWhilePumping([&] { return returned.load(); }, 10000));
  worker.join();
  EXPECT_EQ(handlerThread, CurrentThreadID());
  EXPECT_EQ(seen.TaskIndex, 1);
  EXPECT_EQ(seen.FrameNumber, 25);
  EXPECT_EQ(seen.FPS, 30);
  EXPECT_FLOAT_EQ(seen.Quality, 2.5f);
  EXPECT_FLOAT_EQ(seen.BitRate, 128.0f);
  EXPECT_EQ(seen.CurrentSize, 4096);
  EXPECT_EQ(seen.CurrentDuration, 1000000);
  EXPECT_EQ(seen.TotalDuration, 2000000);
}

TEST_F(Dispatch, PreviewBitmapGoesToTheMainThread) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  TBitmap bitmap(16, 16, 32);
  std::atomic<uint32_t> handlerThread{0};
  TPreviewInfo seen;
  Encoder.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& AInfo) {
    handlerThread = CurrentThreadID();
    seen = AInfo;
  };
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    Encoder.DoPreviewBitmap(Encoder.FFmpegs(0), &bitmap, 12, 480000);
    returned = true;
  });
  ASSERT_TRUE(WaitWhilePumping([&] { return returned.load(); }, 10000));
  worker.join();
  EXPECT_EQ(handlerThread, CurrentThreadID());
  EXPECT_EQ(seen.TaskIndex, 0);
  EXPECT_EQ(seen.Bitmap, &bitmap);
  EXPECT_EQ(seen.FrameNumber, 12);
  EXPECT_EQ(seen.PTS, 480000);
}

// Hooks stay on the task's thread, fill the record and hand the flags back; the video hook holds
// the bitmap's drawing lock while the handler runs.
TEST_F(Dispatch, HooksRunOnTheTasksThread) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 1);
  TFFmpeg* task = Encoder.FFmpegs(1);
  TBitmap bitmap(8, 8, 24);
  std::atomic<uint32_t> videoThread{0}, frameThread{0}, audioThread{0};
  THookInfo video;
  bool canvasHeld = false;
  Encoder.OnVideoOutputHook = [&](TCustomEncoder*, THookInfo* AInfo) {
    videoThread = CurrentThreadID();
    video = *AInfo;
    canvasHeld = !bitmap.CanvasLock().try_lock();
    if (!canvasHeld) bitmap.CanvasLock().unlock();
    AInfo->Update = false;
    AInfo->StopHook = true;
  };
  TFrameHookInfo frame;
  Encoder.OnFrameInputHook = [&](TCustomEncoder*, TFrameHookInfo* AInfo) {
    frameThread = CurrentThreadID();
    frame = *AInfo;
  };
  int audioTask = -2, audioRate = 0;
  Encoder.OnAudioOutputHook = [&](TCustomEncoder*, int ATaskIndex, int64_t, AVFrame*, int,
                                  int ASampleRate, int, AVSampleFormat) {
    audioThread = CurrentThreadID();
    audioTask = ATaskIndex;
    audioRate = ASampleRate;
  };
  TAVPicture picture;
  uint32_t worker = 0;
  bool update = true, stop = false;
  std::thread t([&] {
    worker = CurrentThreadID();
    Encoder.DoOutputVideoHook(task, &bitmap, 7, 280000, update, stop);
    Encoder.DoInputFrameHook(task, &picture, AV_PIX_FMT_YUV420P, 3, 160, 120, 120000);
    Encoder.DoOutputAudioHook(task, 5000, nullptr, 4096, 44100, 2, AV_SAMPLE_FMT_S16);
    // Unassigned hooks do nothing.
    Encoder.DoInputVideoHook(task, &bitmap, 1, 0, update, stop);
  });
  t.join();  // never waits for the main thread
  EXPECT_EQ(videoThread, worker);
  EXPECT_EQ(frameThread, worker);
  EXPECT_EQ(audioThread, worker);
  EXPECT_EQ(video.TaskIndex, 1);
  EXPECT_EQ(video.Bitmap, &bitmap);
  EXPECT_EQ(video.FrameNumber, 7);
  EXPECT_EQ(video.PTS, 280000);
  EXPECT_TRUE(video.Update);
  EXPECT_FALSE(video.StopHook);
  EXPECT_TRUE(canvasHeld);
  EXPECT_FALSE(update);
  EXPECT_TRUE(stop);
  EXPECT_EQ(frame.TaskIndex, 1);
  EXPECT_EQ(frame.Picture, &picture);
  EXPECT_EQ(frame.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(frame.Width, 160);
  EXPECT_EQ(frame.Height, 120);
  EXPECT_EQ(frame.FrameNumber, 3);
  EXPECT_EQ(frame.PTS, 120000);
  EXPECT_EQ(audioTask, 1);
  EXPECT_EQ(audioRate, 44100);
}

// Two workers reporting at once never see each other's record: the family lock serialises them.
TEST_F(Dispatch, ConcurrentReportsKeepTheirOwnRecords) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 1);
  Encoder.SetTriggerEventInMainThread(false);
  std::atomic<int> mismatches{0}, calls{0};
  Encoder.OnProgress = [&](TCustomEncoder*, TProgressInfo* AInfo) {
    const int task = AInfo->TaskIndex;
    std::this_thread::yield();
    if (AInfo->FrameNumber % 2 != task || AInfo->TaskIndex != task) mismatches++;
    calls++;
  };
  auto Report = [&](int ATask) {
    for (int i = 0; i < 500; i++)
      Encoder.DoProgress(Encoder.FFmpegs(ATask), 0, i * 2 + ATask, 0, 0, 0, 0, 0, 0);
  };
  std::thread a(Report, 0), b(Report, 1);
  a.join();
  b.join();
  EXPECT_EQ(calls, 1000);
  EXPECT_EQ(mismatches, 0);
}

// The main thread stops with waiting while workers are blocked delivering progress reports and
// completions to it. Repeated, since a deadlock shows only in some interleavings.
TEST_F(Dispatch, StopWithWaitingNeverDeadlocksWithDeliveries) {
  const int rounds = UnderThreadSanitizer() ? 6 : 20;
  TWatchdog watchdog(UnderThreadSanitizer() ? 900 : 300);
  const std::string clip = ShortClip(2.0);
  // The log view is one more thing the workers wait on the main thread for.
  std::atomic<int> logLines{0};
  const TLogLevel oldLevel = FFLogger().LogLevel();
  FFLogger().SetLogLevel(llVerbose);
  FFLogger().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) { logLines++; });
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    TEventRecorder events;
    events.Attach(Encoder);
    Encoder.SetProgressInterval(10);
    for (int i = 0; i < 4; i++) ASSERT_EQ(AddConversion(clip, round % 2 ? "-re" : ""), i);
    Encoder.Start(3);
    // Not pumping: the workers pile up in their main-thread calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * (round % 5)));
    Encoder.Stop(true);
    ASSERT_TRUE(events.WaitFinal(60000));
    EXPECT_EQ(events.CompletionsCopy().size(), 5u);
    EXPECT_EQ(events.CompletionsCopy().back().TaskIndex, -1);
    Encoder.ClearTasks();
  }
  FFLogger().SetOnLog(nullptr);
  FFLogger().SetLogLevel(oldLevel);
  EXPECT_GT(logLines, 0);
}

// The component goes away in the middle of a run: every task stops and no delivery outlives it.
TEST(DispatchLifetime, DestroyingTheEncoderDuringARunStopsEverything) {
  TWatchdog watchdog(300);
  for (int round = 0; round < 3; round++) {
    auto encoder = std::make_unique<TFFEncoder>();
    ASSERT_TRUE(encoder->LoadAVLib(""));
    std::atomic<int> completions{0};
    encoder->OnTerminate = [&](TCustomEncoder*, const TTerminateInfo&) { completions++; };
    encoder->SetProgressInterval(10);
    encoder->OnProgress = [](TCustomEncoder*, TProgressInfo*) {};
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(encoder->AddTask(ShortClip(2.0), "-re", ""), i) << encoder->LastErrMsg();
      ASSERT_EQ(encoder->SetOutput(
                    i, TempPath("gone" + std::to_string(round) + "_" + std::to_string(i) + ".mkv"),
                    kOutputOptions, ""),
                0)
          << encoder->LastErrMsg();
    }
    encoder->Start(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
    encoder.reset();
    // Deliveries that were queued for the main thread may still run; none may crash.
    ProcessMessages();
  }
}

// The switches of the output record wire the task's hooks to the encoder's events: each arrives on
// the task's worker with the task's index.
TEST_F(Dispatch, HooksOfTheOutputRecordReachTheEventsDuringARun) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 1);
  TOutputOptions plain;
  plain.Options = kOutputOptions;
  ASSERT_EQ(Encoder.SetOutput(0, TempPath("nohooks.mkv"), plain), 0) << Encoder.LastErrMsg();
  TOutputOptions hooked = plain;
  hooked.VideoOutputHook = true;
  hooked.FrameInputHook = true;
  hooked.AudioInputHook = true;
  hooked.VideoHookBitsPixel = 24;
  ASSERT_EQ(Encoder.SetOutput(1, TempPath("hooks.mkv"), hooked), 0) << Encoder.LastErrMsg();
  // Only the asked-for hooks are connected: an unconnected hook costs the engine nothing.
  TFFmpeg* task = Encoder.FFmpegs(1);
  EXPECT_TRUE(task->OnOutputVideoHook && task->OnInputFrameHook && task->OnInputAudioHook);
  EXPECT_FALSE(task->OnInputVideoHook || task->OnOutputFrameHook || task->OnOutputAudioHook);
  EXPECT_EQ(task->VideoHookBitsPixel(), 24);
  TFFmpeg* other = Encoder.FFmpegs(0);
  EXPECT_FALSE(other->OnOutputVideoHook || other->OnInputFrameHook || other->OnInputAudioHook);

  std::mutex lock;
  std::set<int> tasks;
  std::set<uint32_t> threads;
  std::atomic<int> video{0}, frames{0}, audio{0}, bits{0};
  auto Seen = [&](int ATask) {
    std::lock_guard<std::mutex> guard(lock);
    tasks.insert(ATask);
    threads.insert(CurrentThreadID());
  };
  Encoder.OnVideoOutputHook = [&](TCustomEncoder*, THookInfo* AInfo) {
    Seen(AInfo->TaskIndex);
    bits = AInfo->Bitmap ? AInfo->Bitmap->BitsPerPixel() : 0;
    video++;
  };
  Encoder.OnFrameInputHook = [&](TCustomEncoder*, TFrameHookInfo* AInfo) {
    Seen(AInfo->TaskIndex);
    frames++;
  };
  Encoder.OnAudioInputHook = [&](TCustomEncoder*, int ATaskIndex, int64_t, AVFrame*, int, int, int,
                                 AVSampleFormat) {
    Seen(ATaskIndex);
    audio++;
  };
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.Start(2);
  ASSERT_TRUE(events.WaitFinal());
  EXPECT_EQ(tasks, std::set<int>{1});
  EXPECT_EQ(threads, std::set<uint32_t>{Encoder.FFmpegs(1)->ThreadID()});
  EXPECT_GE(video, 9);  // 0.4 s at 25 fps
  EXPECT_GE(frames, 9);
  EXPECT_GT(audio, 0);
  EXPECT_EQ(bits, 24);
}
