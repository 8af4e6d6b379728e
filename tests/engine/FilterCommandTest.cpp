// Filter commands sent by the host while a run is in progress: the run applies them between two
// steps and answers the caller, also while paused and from a handler the host runs on its main
// thread; a run that cannot answer makes the caller give up after the time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "EngineTestUtil.h"
#include "runtime/MainThread.h"
#include "runtime/Threads.h"

using namespace EngineTest;
using namespace MediaFixtures;

namespace {

std::string ColourClip() {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.AudioStreams = 0;
  spec.Seconds = 2.0;
  return CachedClip(spec);
}

// Per decoded picture of the first video stream: the largest distance of a chroma sample from
// grey (128). A picture at saturation 0 stays within a step or two.
std::vector<int> ChromaSpread(const std::string& APath) {
  std::vector<int> result;
  ForEachDecodedFrame(APath, AVMEDIA_TYPE_VIDEO, nullptr, [&](const AVFrame* frame) {
    int spread = 0;
    const int h = (frame->height + 1) / 2, w = (frame->width + 1) / 2;
    for (int p = 1; p <= 2; p++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          spread =
              std::max(spread, std::abs(int(frame->data[p][y * frame->linesize[p] + x]) - 128));
    result.push_back(spread);
  });
  return result;
}

constexpr int kGrey = 2;

// Colour first (the commands came during the run), grey at the end, and never colour again once
// grey (every command asked for saturation 0).
void ExpectTurnsGreyOnce(const std::vector<int>& ASpread) {
  ASSERT_GE(ASpread.size(), 40u);
  EXPECT_GT(ASpread.front(), 20) << "the first pictures were made before any command";
  EXPECT_LE(ASpread.back(), kGrey);
  size_t first_grey = ASpread.size();
  for (size_t i = 0; i < ASpread.size(); i++)
    if (ASpread[i] <= kGrey) {
      first_grey = i;
      break;
    }
  for (size_t i = first_grey; i < ASpread.size(); i++)
    EXPECT_LE(ASpread[i], kGrey) << "picture " << i << " after the first grey one";
}

// A rate-emulated run whose progress events report the frames written so far.
struct TCommandRun {
  std::unique_ptr<TCustomFFmpeg> Task;
  std::atomic<int> Frames{0};
  TEvent Done{false};
  std::string Out;

  explicit TCommandRun(const std::string& AName, int ATimeoutMs = 30000) {
    Out = TempPath(AName);
    Task = MakeTask({{ColourClip(), "-re"}}, Out, "-vf hue=s=1 -c:v ffv1");
    if (!Task) return;
    Task->SetReportInterval(20000);
    Task->SetReadTimeout(ATimeoutMs);
    Task->SetWriteTimeout(ATimeoutMs);
    Task->OnProgress = [this](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t,
                              int64_t) {
      if (AFrame > Frames) Frames = AFrame;
    };
    Task->OnTerminate = [this](TCustomFFmpeg*) { Done.SetEvent(); };
  }
  bool WaitFrames(int ACount) {
    return WaitWhilePumping([&] { return Frames >= ACount || Done.IsSet(); }, 20000) &&
           !Done.IsSet();
  }
  bool WaitEnd() {
    return WaitWhilePumping([&] { return Done.IsSet(); }, 30000);
  }
};

enum TSender { sdMainThread, sdOtherThread };

struct TManyCommandsCase {
  const char* Name;
  TSender Sender;
  bool Queue;
};

class FilterCommandsDuringRun : public ::testing::TestWithParam<TManyCommandsCase> {};

}  // namespace

TEST_P(FilterCommandsDuringRun, ManyCommandsAreAnsweredAndTakeEffect) {
  const TManyCommandsCase& c = GetParam();
  TCommandRun run(std::string("commands-") + c.Name + ".mkv");
  ASSERT_TRUE(run.Task);
  TCustomFFmpeg* task = run.Task.get();
  task->StartConvert(true);
  ASSERT_TRUE(run.WaitFrames(8)) << "the run ended before the commands";

  std::atomic<int> failed{0};
  std::string bad_target_error;
  bool bad_target_result = true;
  auto Send = [&]() {
    for (int i = 0; i < 60; i++) {
      // The host sets the task up first, as the encoder does; the run has done it already.
      if (!task->InitTranscode()) failed++;
      std::string error;
      const bool ok = c.Queue ? task->QueueFilterCommand("hue", "s", "0", 0.0, 0, &error)
                              : task->SendFilterCommand("hue", "s", "0", 0, &error);
      if (!ok) failed++;
      if (i == 30)
        bad_target_result = task->SendFilterCommand("nosuchfilter", "s", "0", 0, &bad_target_error);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  };
  if (c.Sender == sdMainThread) {
    Send();
  } else {
    std::thread sender(Send);
    // The main thread keeps pumping meanwhile, as a window would.
    WaitWhilePumping([&] { return false; }, 50);
    sender.join();
  }
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(bad_target_result);
  EXPECT_NE(bad_target_error.find("avfilter_graph_send_command() failed for stream 0"),
            std::string::npos)
      << bad_target_error;
  ASSERT_TRUE(run.WaitEnd());
  task->Stop(true);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();
  ExpectTurnsGreyOnce(ChromaSpread(run.Out));
}

INSTANTIATE_TEST_SUITE_P(Senders, FilterCommandsDuringRun,
                         ::testing::Values(TManyCommandsCase{"main", sdMainThread, false},
                                           TManyCommandsCase{"other", sdOtherThread, false},
                                           TManyCommandsCase{"queued", sdMainThread, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(FilterCommands, PausedRunAnswers) {
  TCommandRun run("commands-paused.mkv", 2000);
  ASSERT_TRUE(run.Task);
  TCustomFFmpeg* task = run.Task.get();
  task->StartConvert(true);
  ASSERT_TRUE(run.WaitFrames(8));
  task->Pause();
  std::string error;
  // A paused run that did not look at its commands would let this one time out.
  EXPECT_TRUE(task->SendFilterCommand("hue", "s", "0", 0, &error)) << error;
  task->Resume();
  ASSERT_TRUE(run.WaitEnd());
  task->Stop(true);
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();
  ExpectTurnsGreyOnce(ChromaSpread(run.Out));
}

TEST(FilterCommands, HandlerOnTheMainThreadMaySendCommands) {
  // The host moves progress events to its main thread, which sends a command from the handler
  // while the run waits for that handler.
  TCommandRun run("commands-handler.mkv", 2000);
  ASSERT_TRUE(run.Task);
  TCustomFFmpeg* task = run.Task.get();
  std::atomic<bool> sent{false};
  std::atomic<bool> result{false};
  std::string error;
  task->OnProgress = [&](TCustomFFmpeg* ASender, int, int AFrame, int, float, float, int64_t,
                         int64_t, int64_t) {
    if (AFrame < 8 || sent) return;
    sent = true;
    Synchronize([&] { result = ASender->SendFilterCommand("hue", "s", "0", 0, &error); });
  };
  task->StartConvert(true);
  ASSERT_TRUE(run.WaitEnd());
  task->Stop(true);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(result) << error;
  ASSERT_TRUE(task->Finished()) << task->FatalMessage();
  ExpectTurnsGreyOnce(ChromaSpread(run.Out));
}

TEST(FilterCommands, CallerGivesUpWhenTheRunDoesNotAnswer) {
  TCommandRun run("commands-timeout.mkv", 400);
  ASSERT_TRUE(run.Task);
  TCustomFFmpeg* task = run.Task.get();
  // The run stays inside one step until the command has given up.
  TEvent blocking{false}, release{false};
  std::atomic<int> hooked{0};
  task->OnInputFrameHook = [&](TCustomFFmpeg*, TAVPicture*, AVPixelFormat, int, int, int, int64_t) {
    if (++hooked == 5) {
      blocking.SetEvent();
      release.WaitFor(20000);
    }
  };
  task->StartConvert(true);
  ASSERT_EQ(blocking.WaitFor(20000), wrSignaled);
  std::string error;
  EXPECT_FALSE(task->SendFilterCommand("hue", "s", "0", 0, &error));
  EXPECT_NE(error.find("TCustomFFmpeg.SendFilterCommand(): the run did not answer within 400 ms"),
            std::string::npos)
      << error;
  release.SetEvent();
  ASSERT_TRUE(run.WaitEnd());
  task->Stop(true);
  EXPECT_TRUE(task->Finished()) << task->FatalMessage();
  // The withdrawn command never reached the graph.
  const std::vector<int> spread = ChromaSpread(run.Out);
  ASSERT_FALSE(spread.empty());
  EXPECT_GT(spread.back(), 20);
}
