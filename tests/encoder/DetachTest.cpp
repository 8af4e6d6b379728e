// A window detaches the encoder's handlers on the main thread before it closes; deliveries that
// are already waiting for the main thread at that moment must not call the detached handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "EncoderTestUtil.h"
#include "fixtures/CountingDispatcher.h"

using namespace EncoderTest;

// The main-thread calls go through a counting dispatcher, so the tests know when the workers
// wait in them.
class Detach : public EncoderFixture {
 protected:
  void SetUp() override {
    SetMainThreadDispatcher(&Dispatcher);
    EncoderFixture::SetUp();
  }
  void TearDown() override {
    EncoderFixture::TearDown();
    SetMainThreadDispatcher(nullptr);
  }
  TCountingDispatcher Dispatcher;
};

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
  ASSERT_TRUE(Dispatcher.WaitForCallers(1, 5000));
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
  // Without pumping, the tasks end and their delivery threads queue their calls and wait: the
  // two completions are the calls waiting (a task that waited there would not have finished).
  ASSERT_TRUE(Dispatcher.WaitForCallers(2, 20000));
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(Encoder.FFmpegs(i)->Finished() || Encoder.FFmpegs(i)->FatalException()) << i;
  Encoder.OnTerminate = nullptr;
  // Every delivery, the final one included, runs through; none may reach the handler.
  EXPECT_TRUE(WaitWhilePumping([&] { return Encoder.Terminated(); }, 20000));
  WaitWhilePumping([] { return false; }, 300);
  EXPECT_EQ(calls, 0);
}
