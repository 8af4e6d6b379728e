// Helpers of the encoder tests: a loaded encoder, short generated clips and a recorder of the
// events the encoder delivers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/FFEncode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/MainThread.h"
#include "runtime/Threads.h"

namespace EncoderTest {

// A short clip with video and audio (made once per build).
std::string ShortClip(double ASeconds = 0.4);

// Output options of the usual conversion (MPEG-4 part 2 in Matroska, one thread).
inline const char* kOutputOptions = "-c:v mpeg4 -threads 1 -c:a mp2 -f matroska";

// An encoder with its libraries loaded.
class EncoderFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adds a task converting AInput to a new output file; fails the test when it cannot.
  int AddConversion(const std::string& AInput, const std::string& AInputOptions = "",
                    const std::string& AOutputOptions = kOutputOptions);
  std::string OutputPath(const std::string& AName);

  TFFEncoder Encoder;
};

// Records completions and progress with the thread each arrived on; the test's thread pumps.
struct TEventRecorder {
  std::mutex Lock;
  std::vector<TTerminateInfo> Completions;
  std::vector<uint32_t> CompletionThreads;
  std::vector<TProgressInfo> Progress;
  std::vector<uint32_t> ProgressThreads;

  void Attach(TCustomEncoder& AEncoder);
  bool HasFinal();
  // Pumps the main-thread calls until the final completion arrived.
  bool WaitFinal(int ATimeoutMs = 60000);
  std::vector<TTerminateInfo> CompletionsCopy();
};

}  // namespace EncoderTest
