// A window detaches the encoder's handlers on the main thread before it closes; deliveries that
// are already waiting for the main thread at that moment must not call the detached handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "EncoderTestUtil.h"

using namespace EncoderTest;

using Detach = EncoderFixture;

TEST_F(Detach, ProgressWaitingForTheMainThreadSkipsAHandlerDetachedMeanwhile) {
  ASSERT_EQ(Encoder.AddTask(ShortClip(), "", ""), 0);
  std::atomic<int> calls{0};
  Encoder.OnProgress = [&](TCustomEncoder*, TProgressInfo*) { ++calls; };
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    Encoder.DoProgress(Encoder.FFmpegs(0), 0, 25, 30, 2.5f, 128.0f, 4096, 1000000, 2000000);
    returned = true;
  });
  // The worker has taken its copy of the handler and waits in the main-thread call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  Encoder.OnProgress = nullptr;
  EXPECT_TRUE(WaitWhilePumping([&] { return returned.load(); }, 5000));
  worker.join();
  EXPECT_EQ(calls, 0);
}

TEST_F(Detach, CompletionsInFlightSkipAHandlerDetachedBeforeTheyReachTheMainThread) {
  AddConversion(ShortClip());
  AddConversion(ShortClip());
  std::atomic<int> calls{0};
  Encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo&) { ++calls; };
  Encoder.Start(2);
  // Without pumping, the tasks end and their delivery threads queue their calls and wait.
  for (int i = 0; i < 2; ++i)
    while (!Encoder.FFmpegs(i)->Finished() && !Encoder.FFmpegs(i)->FatalException())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Encoder.OnTerminate = nullptr;
  // Every delivery, the final one included, runs through; none may reach the handler.
  EXPECT_TRUE(WaitWhilePumping([&] { return Encoder.Terminated(); }, 20000));
  WaitWhilePumping([] { return false; }, 300);
  EXPECT_EQ(calls, 0);
}
