/*
 * Loads the encoder before each test and stops any run after it, builds numbered conversion
 * outputs, and records the completions and progress the encoder delivers. AddConversion pairs
 * AddTask with SetOutput on a fresh file. TEventRecorder's handlers append from whatever thread
 * delivers, while the test thread reads through HasFinal, WaitFinal and CompletionsCopy; every one
 * of these takes Lock. A global environment lowers the libraries' log level before the tests
 * unless PLUMERIA_TEST_VERBOSE is set.
 */
#include "EncoderTestUtil.h"

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

using namespace MediaFixtures;

namespace EncoderTest {

std::string ShortClip(double ASeconds) {
  TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 160;
  spec.Height = 120;
  spec.Seconds = ASeconds;
  spec.AudioCodec = "mp2";
  return CachedClip(spec);
}

void EncoderFixture::SetUp() {
  ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
}

void EncoderFixture::TearDown() {
  // A failed test may leave a run going: stop it before the component goes.
  Encoder.Stop(true);
}

std::string EncoderFixture::OutputPath(const std::string& AName) {
  return TempPath(AName);
}

int EncoderFixture::AddConversion(const std::string& AInput, const std::string& AInputOptions,
                                  const std::string& AOutputOptions) {
  // One counter for the whole process, so output names never repeat across tests: the first call
  // writes out1.mkv, the next out2.mkv.
  static int counter = 0;
  const int index = Encoder.AddTask(AInput, AInputOptions, "");
  EXPECT_GE(index, 0) << Encoder.LastErrMsg();
  // A failed AddTask returns its negative index without calling SetOutput; the EXPECT above has
  // already failed the test.
  if (index < 0) return index;
  const std::string out = OutputPath("out" + std::to_string(++counter) + ".mkv");
  const int r = Encoder.SetOutput(index, out, AOutputOptions, "");
  EXPECT_GE(r, 0) << Encoder.LastErrMsg();
  return index;
}

void TEventRecorder::Attach(TCustomEncoder& AEncoder) {
  AEncoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& AInfo) {
    std::lock_guard<std::mutex> guard(Lock);
    Completions.push_back(AInfo);
    CompletionThreads.push_back(CurrentThreadID());
  };
  AEncoder.OnProgress = [this](TCustomEncoder*, TProgressInfo* AInfo) {
    std::lock_guard<std::mutex> guard(Lock);
    Progress.push_back(*AInfo);
    ProgressThreads.push_back(CurrentThreadID());
  };
}

bool TEventRecorder::HasFinal() {
  std::lock_guard<std::mutex> guard(Lock);
  // The run's final completion is the record with TaskIndex -1; per-task completions carry their
  // own index.
  return std::any_of(Completions.begin(), Completions.end(),
                     [](const TTerminateInfo& I) { return I.TaskIndex == -1; });
}

bool TEventRecorder::WaitFinal(int ATimeoutMs) {
  return WaitWhilePumping([this] { return HasFinal(); }, ATimeoutMs);
}

std::vector<TTerminateInfo> TEventRecorder::CompletionsCopy() {
  std::lock_guard<std::mutex> guard(Lock);
  // A copy under the lock, so the caller can read it while handlers keep appending.
  return Completions;
}

}  // namespace EncoderTest

namespace {
// The libraries' own messages only with PLUMERIA_TEST_VERBOSE set.
class TQuietLibraries : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!getenv("PLUMERIA_TEST_VERBOSE")) av_log_set_level(AV_LOG_ERROR);
  }
};
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new TQuietLibraries);
}  // namespace
