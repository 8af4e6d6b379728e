// Running the task list: thread counts, stop, pause, automatic release, skipped slots, guards,
// and where and in what order the events arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "EncoderTestUtil.h"

using namespace EncoderTest;
using namespace MediaFixtures;

namespace {

// Rate-emulated input: a task lasts about as long as its clip.
const char* kRealTime = "-re";

void PumpFor(int AMs) {
  WaitWhilePumping([] { return false; }, AMs);
}

std::vector<int> Indexes(const std::vector<TTerminateInfo>& AInfos) {
  std::vector<int> r;
  for (const auto& i : AInfos) r.push_back(i.TaskIndex);
  return r;
}

int ConvertingCount(TCustomEncoder& AEncoder) {
  int n = 0;
  for (int i = 0; i < AEncoder.TasksCount(); i++)
    if (TFFmpeg* t = AEncoder.FFmpegs(i); t && t->Converting()) n++;
  return n;
}

// Each run's final completion must be the last one and come exactly once.
void ExpectFinalLast(const std::vector<TTerminateInfo>& AInfos, size_t ATasks) {
  ASSERT_EQ(AInfos.size(), ATasks + 1) << ::testing::PrintToString(Indexes(AInfos));
  EXPECT_EQ(AInfos.back().TaskIndex, -1);
  EXPECT_TRUE(AInfos.back().Finished);
  EXPECT_FALSE(AInfos.back().Exception);
  std::set<int> seen;
  for (size_t i = 0; i + 1 < AInfos.size(); i++) seen.insert(AInfos[i].TaskIndex);
  EXPECT_EQ(seen.size(), ATasks);
  EXPECT_EQ(seen.count(-1), 0u);
}

}  // namespace

using EncoderRun = EncoderFixture;

TEST_F(EncoderRun, ThreadCountZeroConvertsInOrderBeforeStartReturns) {
  TEventRecorder events;
  events.Attach(Encoder);
  for (int i = 0; i < 3; i++) ASSERT_EQ(AddConversion(ShortClip()), i);
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; i++) outputs.push_back(Encoder.OutputOptions(i, 0).FileName);
  for (int i = 0; i < 3; i++) ASSERT_NE(Encoder.Decoders(i, 0)->FileHandle(), nullptr);

  Encoder.Start(0);
  // Everything was delivered on this thread before Start returned.
  const auto done = events.CompletionsCopy();
  EXPECT_EQ(Indexes(done), (std::vector<int>{0, 1, 2, -1}));
  for (uint32_t t : events.CompletionThreads) EXPECT_EQ(t, CurrentThreadID());
  for (size_t i = 0; i + 1 < done.size(); i++) {
    EXPECT_TRUE(done[i].Finished) << done[i].ExceptionMsg;
    EXPECT_FALSE(done[i].Exception);
  }
  for (const auto& out : outputs) {
    TFFDecoder probe;
    EXPECT_TRUE(probe.LoadFile(out)) << out;
    EXPECT_EQ(probe.VideoStreamCount(), 1);
  }
  EXPECT_TRUE(Encoder.Working());
  EXPECT_TRUE(Encoder.Terminated());
  // The run closed the inputs: the decoders no longer hold their contexts.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(Encoder.InputCount(i), 0);
    EXPECT_EQ(Encoder.FFmpegs(i)->GetDecoder(0)->FileHandle(), nullptr) << i;
  }

  // The list is kept until ClearTasks; nothing can be added before.
  try {
    Encoder.AddTask(ShortClip(), "", "");
    ADD_FAILURE() << "AddTask did not raise";
  } catch (const EEncoderError& E) {
    EXPECT_STREQ(E.what(), "Cannot AddTask while working.");
  }
  Encoder.ClearTasks();
  EXPECT_FALSE(Encoder.Working());
  EXPECT_EQ(Encoder.TasksCount(), 0);
  EXPECT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
}

TEST_F(EncoderRun, ThreadCountTwoRunsAtMostTwoAtOnce) {
  TEventRecorder events;
  events.Attach(Encoder);
  for (int i = 0; i < 5; i++) ASSERT_EQ(AddConversion(ShortClip(0.4), kRealTime), i);
  Encoder.Start(2);
  EXPECT_EQ(ConvertingCount(Encoder), 2);  // the first two start at once
  int most = 0;
  WaitWhilePumping(
      [&] {
        most = std::max(most, ConvertingCount(Encoder));
        return events.HasFinal();
      },
      60000);
  ASSERT_TRUE(events.HasFinal());
  EXPECT_EQ(most, 2);
  ExpectFinalLast(events.CompletionsCopy(), 5);
  for (uint32_t t : events.CompletionThreads) EXPECT_EQ(t, CurrentThreadID());
  for (const auto& i : events.CompletionsCopy()) EXPECT_TRUE(i.Finished) << i.ExceptionMsg;
  // Every task ran on a worker of its own.
  std::set<uint32_t> workers;
  for (int i = 0; i < 5; i++) workers.insert(Encoder.FFmpegs(i)->ThreadID());
  EXPECT_EQ(workers.size(), 5u);
  EXPECT_EQ(workers.count(CurrentThreadID()), 0u);
}

TEST_F(EncoderRun, ThreadCountAboveTheTasksStartsThemAll) {
  TEventRecorder events;
  events.Attach(Encoder);
  for (int i = 0; i < 3; i++) ASSERT_EQ(AddConversion(ShortClip(1.0), kRealTime), i);
  Encoder.Start(10);
  EXPECT_EQ(ConvertingCount(Encoder), 3);
  ASSERT_TRUE(events.WaitFinal());
  ExpectFinalLast(events.CompletionsCopy(), 3);
}

TEST_F(EncoderRun, FailingTaskCompletesWithItsMessageAndOthersGoOn) {
  TEventRecorder events;
  events.Attach(Encoder);
  ASSERT_EQ(AddConversion(ShortClip()), 0);
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 1);  // no output
  ASSERT_EQ(AddConversion(ShortClip()), 2);
  Encoder.Start(2);
  ASSERT_TRUE(events.WaitFinal());
  const auto done = events.CompletionsCopy();
  ExpectFinalLast(done, 3);
  for (const auto& i : done) {
    if (i.TaskIndex == 1) {
      EXPECT_FALSE(i.Finished);
      EXPECT_TRUE(i.Exception);
      EXPECT_EQ(i.ExceptionMsg, "At least one output file must be specified");
    } else {
      EXPECT_TRUE(i.Finished) << i.TaskIndex << ": " << i.ExceptionMsg;
    }
  }
}

class StopRun : public EncoderFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StopRun, WithPendingTasksCompletesEveryTaskThenTheRun) {
  const bool wait = GetParam();
  TEventRecorder events;
  events.Attach(Encoder);
  for (int i = 0; i < 4; i++) ASSERT_EQ(AddConversion(ShortClip(2.0), kRealTime), i);
  Encoder.Start(1);
  PumpFor(300);
  Encoder.Stop(wait);
  if (wait) {
    EXPECT_FALSE(Encoder.FFmpegs(0)->Converting());
  }
  ASSERT_TRUE(events.WaitFinal(20000));
  const auto done = events.CompletionsCopy();
  ExpectFinalLast(done, 4);
  for (size_t i = 0; i + 1 < done.size(); i++) {
    EXPECT_FALSE(done[i].Finished) << done[i].TaskIndex;
    EXPECT_FALSE(done[i].Exception) << done[i].ExceptionMsg;
  }
  // The pending tasks never ran.
  for (int i = 1; i < 4; i++) EXPECT_EQ(Encoder.FFmpegs(i)->ThreadID(), 0u) << i;
  Encoder.ClearTasks();
}

INSTANTIATE_TEST_SUITE_P(Encoder, StopRun, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? "Waiting" : "NotWaiting"; });

TEST_F(EncoderRun, PauseAndResumeReachEveryRunningTask) {
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.Pause();  // nothing runs: no effect
  EXPECT_FALSE(Encoder.Paused());
  for (int i = 0; i < 2; i++) ASSERT_EQ(AddConversion(ShortClip(1.0), kRealTime), i);
  Encoder.Start(2);
  PumpFor(100);
  Encoder.Pause();
  Encoder.Pause();
  EXPECT_TRUE(Encoder.Paused());
  for (int i = 0; i < 2; i++) EXPECT_EQ(Encoder.FFmpegs(i)->Suspended(), 1);
  PumpFor(400);
  EXPECT_FALSE(events.HasFinal());
  Encoder.Resume();
  Encoder.Resume();
  EXPECT_FALSE(Encoder.Paused());
  for (int i = 0; i < 2; i++) EXPECT_EQ(Encoder.FFmpegs(i)->Suspended(), 0);
  ASSERT_TRUE(events.WaitFinal());
  ExpectFinalLast(events.CompletionsCopy(), 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_GE(Encoder.FFmpegs(i)->TotalPauseTime(), 300000) << i;
    EXPECT_TRUE(Encoder.FFmpegs(i)->Finished());
  }
}

TEST_F(EncoderRun, AutoReleaseFreesEachTaskAfterItsCompletion) {
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.SetAutoReleaseTask(true);
  for (int i = 0; i < 3; i++) ASSERT_EQ(AddConversion(ShortClip()), i);
  Encoder.Start(2);
  ASSERT_TRUE(events.WaitFinal());
  ExpectFinalLast(events.CompletionsCopy(), 3);
  // The final completion came after every release.
  EXPECT_EQ(Encoder.TasksCount(), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(Encoder.FFmpegs(i), nullptr) << i;
  Encoder.ClearTasks();
  EXPECT_EQ(Encoder.TasksCount(), 0);
}

struct TFreedSlotCase {
  int ThreadCount;
  int FreedIndex;
};

class FreedSlot : public EncoderFixture, public ::testing::WithParamInterface<TFreedSlotCase> {};

TEST_P(FreedSlot, IsSkippedAndTheRunStillEnds) {
  TEventRecorder events;
  events.Attach(Encoder);
  for (int i = 0; i < 3; i++) ASSERT_EQ(AddConversion(ShortClip()), i);
  delete Encoder.FFmpegs(GetParam().FreedIndex);
  Encoder.Start(GetParam().ThreadCount);
  ASSERT_TRUE(events.WaitFinal(30000));
  const auto done = events.CompletionsCopy();
  ExpectFinalLast(done, 2);
  for (const auto& i : done) EXPECT_NE(i.TaskIndex, GetParam().FreedIndex);
  for (const auto& i : done) EXPECT_TRUE(i.Finished) << i.TaskIndex << ": " << i.ExceptionMsg;
}

INSTANTIATE_TEST_SUITE_P(Encoder, FreedSlot,
                         ::testing::Values(TFreedSlotCase{0, 1}, TFreedSlotCase{0, 2},
                                           TFreedSlotCase{1, 0}, TFreedSlotCase{1, 2},
                                           TFreedSlotCase{2, 1}));

TEST_F(EncoderRun, GuardsWhileRunningNameTheOperation) {
  TEventRecorder events;
  events.Attach(Encoder);
  ASSERT_EQ(AddConversion(ShortClip(1.0), kRealTime), 0);
  ASSERT_EQ(AddConversion(ShortClip(1.0), kRealTime), 1);
  Encoder.Start(1);
  struct TGuardCase {
    const char* Message;
    std::function<void()> Call;
  };
  const std::string clip = ShortClip();
  const std::string out = OutputPath("guard.mkv");
  const TGuardCase cases[] = {
      {"Cannot StartTask while working.", [&] { Encoder.Start(1); }},
      {"Cannot ClearTasks while working.", [&] { Encoder.ClearTasks(); }},
      {"Cannot AddTask while working.", [&] { Encoder.AddTask(clip, "", ""); }},
      {"Cannot AddInput while working.", [&] { Encoder.AddInput(0, clip, "", ""); }},
      {"Cannot SetOutput while working.", [&] { Encoder.SetOutput(0, out, "", ""); }},
      {"Cannot Exchange while working.", [&] { Encoder.Exchange(0, 1); }},
      {"Cannot RemoveTask while working.", [&] { Encoder.RemoveTask(0); }},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EEncoderError& E) {
      EXPECT_STREQ(E.what(), c.Message);
    }
  }
  EXPECT_EQ(Encoder.TasksCount(), 2);
  ASSERT_TRUE(events.WaitFinal());
  ExpectFinalLast(events.CompletionsCopy(), 2);  // the run was not restarted
  Encoder.ClearTasks();
  EXPECT_FALSE(Encoder.Working());
}

TEST_F(EncoderRun, EmptyListStartsNothingAndReportsNothing) {
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.Start(2);
  PumpFor(200);
  EXPECT_TRUE(events.CompletionsCopy().empty());
  EXPECT_TRUE(Encoder.Working());
  Encoder.ClearTasks();  // not stuck in a run that never ends
  EXPECT_FALSE(Encoder.Working());
}

TEST_F(EncoderRun, CompletionsOffTheMainThreadWhenAsked) {
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.SetTriggerEventInMainThread(false);
  for (int i = 0; i < 2; i++) ASSERT_EQ(AddConversion(ShortClip()), i);
  Encoder.Start(2);
  // Nothing is pumped: the deliveries must not need this thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!events.HasFinal() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(events.HasFinal());
  ExpectFinalLast(events.CompletionsCopy(), 2);
  for (uint32_t t : events.CompletionThreads) EXPECT_NE(t, CurrentThreadID());
}

// Progress reports arrive on the pumping thread and carry the index of the task they describe:
// each task converts a clip of its own length, which its reports give as the total.
TEST_F(EncoderRun, ProgressArrivesOnTheMainThreadWithTheTaskIndex) {
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.SetProgressInterval(10);
  const double seconds[] = {0.4, 0.8, 1.2};
  for (int i = 0; i < 3; i++) ASSERT_EQ(AddConversion(ShortClip(seconds[i])), i);
  Encoder.Start(3);
  ASSERT_TRUE(events.WaitFinal());
  std::lock_guard<std::mutex> guard(events.Lock);
  std::set<int> reported;
  for (size_t i = 0; i < events.Progress.size(); i++) {
    const TProgressInfo& p = events.Progress[i];
    EXPECT_EQ(events.ProgressThreads[i], CurrentThreadID());
    ASSERT_GE(p.TaskIndex, 0);
    ASSERT_LT(p.TaskIndex, 3);
    reported.insert(p.TaskIndex);
    EXPECT_NEAR(p.TotalDuration / 1e6, seconds[p.TaskIndex], 0.1) << "task " << p.TaskIndex;
  }
  EXPECT_EQ(reported.size(), 3u) << "reports: " << events.Progress.size();
}

// A task run by hand outside a run is reported, but cannot end a run that was never started.
TEST_F(EncoderRun, TaskRunOutsideARunIsReportedWithoutFinalCompletion) {
  TEventRecorder events;
  events.Attach(Encoder);
  ASSERT_EQ(AddConversion(ShortClip()), 0);
  Encoder.FFmpegs(0)->StartConvert(false);
  ASSERT_TRUE(WaitWhilePumping([&] { return !events.CompletionsCopy().empty(); }, 30000));
  PumpFor(100);
  EXPECT_EQ(Indexes(events.CompletionsCopy()), std::vector<int>{0});
  EXPECT_FALSE(Encoder.Working());
}

// Without worker threads a handler may stop the run: the pending tasks complete on the engine's
// cancel threads, and their completions still reach the main thread, then the final one.
TEST_F(EncoderRun, StopFromAHandlerOnTheCallingThread) {
  TEventRecorder events;
  events.Attach(Encoder);
  TTerminateEvent record = Encoder.OnTerminate.Get();
  Encoder.OnTerminate = [&](TCustomEncoder* ASender, const TTerminateInfo& AInfo) {
    record(ASender, AInfo);
    if (AInfo.TaskIndex == 0) Encoder.Stop(true);
  };
  for (int i = 0; i < 3; i++) ASSERT_EQ(AddConversion(ShortClip()), i);
  Encoder.Start(0);
  ASSERT_TRUE(events.WaitFinal(30000));
  const auto done = events.CompletionsCopy();
  ExpectFinalLast(done, 3);
  EXPECT_EQ(done.front().TaskIndex, 0);
  EXPECT_TRUE(done.front().Finished);
  for (size_t i = 1; i + 1 < done.size(); i++) EXPECT_FALSE(done[i].Finished);
  for (uint32_t t : events.CompletionThreads) EXPECT_EQ(t, CurrentThreadID());
}

// Every task hears a stop before any is waited for, and a stop does not encode what the encoders
// hold back: ten running tasks end together, so their outputs end at about the same time. Told
// one after another, each waited for while it drained an x264 look-ahead of 100 frames, the last
// tasks kept converting for seconds longer than the first.
TEST_F(EncoderRun, StoppingTenTasksEndsThemTogether) {
  if (!avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 in this build";
  TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 160;
  spec.Height = 120;
  spec.Seconds = 30;
  const std::string source = CachedClip(spec);
  TEventRecorder events;
  events.Attach(Encoder);
  Encoder.SetProgressInterval(50);
  std::vector<std::string> outputs;
  for (int i = 0; i < 10; i++) {
    outputs.push_back(OutputPath("together-" + std::to_string(i) + ".mkv"));
    TInputOptions in;
    in.FileName = source;
    in.Options = kRealTime;
    ASSERT_EQ(Encoder.AddTask(source, in), i) << Encoder.LastErrMsg();
    TOutputOptions out;
    out.FileName = outputs.back();
    out.Options = "-an -c:v libx264 -preset medium -rc-lookahead 100 -threads 1 -f matroska";
    ASSERT_GE(Encoder.SetOutput(i, out.FileName, out), 0) << Encoder.LastErrMsg();
  }
  Encoder.Start(10);
  // Every task past its look-ahead: packets are being written.
  ASSERT_TRUE(WaitWhilePumping(
      [&] {
        std::lock_guard<std::mutex> guard(events.Lock);
        std::set<int> writing;
        for (const TProgressInfo& p : events.Progress)
          if (p.CurrentDuration > 2000000) writing.insert(p.TaskIndex);
        return writing.size() == 10;
      },
      60000));
  Encoder.Stop(true);
  ASSERT_TRUE(events.WaitFinal(60000));
  Encoder.ClearTasks();
  std::vector<double> ends;
  for (const std::string& o : outputs) {
    TFFDecoder probe;
    ASSERT_TRUE(probe.LoadFile(o)) << o;
    ends.push_back(probe.FileStreamInfo().Duration / 1e6);
  }
  const auto [lo, hi] = std::minmax_element(ends.begin(), ends.end());
  EXPECT_LT(*hi - *lo, 1.0) << ::testing::PrintToString(ends);
  EXPECT_GT(*lo, 0.5) << "the stopped files hold media";
}
