// Helpers of the engine tests: setting a task up through the option layer and describing what a
// run wrote, read back with libavformat.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/FFmpeg.h"
#include "fixtures/MediaFixtures.h"

namespace EngineTest {

struct TStreamInfo {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  std::string Codec;
  int Width = 0;
  int Height = 0;
  AVRational FrameRate = {0, 1};  // average frame rate
  int SampleRate = 0;
  int Channels = 0;
  int64_t Packets = 0;
  double Duration = 0;  // seconds: end of the last packet minus the first start
  bool DtsIncreasing = true;
};

struct TFileInfo {
  bool Opened = false;
  std::string Format;
  double Duration = 0;  // seconds, from the container
  std::vector<TStreamInfo> Streams;
  // Points into Streams, so not callable on a temporary (Probe(x).First() would dangle).
  const TStreamInfo* First(AVMediaType AType) const& {
    for (const auto& s : Streams)
      if (s.Type == AType) return &s;
    return nullptr;
  }
  const TStreamInfo* First(AVMediaType AType) const&& = delete;
};

// Opens the file with libavformat and reads every packet.
TFileInfo Probe(const std::string& APath);

// Decodes the first video stream and returns its frame count and the last frame's size.
struct TDecodeInfo {
  int Frames = 0;
  int Width = 0;
  int Height = 0;
  std::vector<std::pair<int, int>> Sizes;  // distinct sizes in order
};
TDecodeInfo DecodeVideo(const std::string& APath);

// Decodes the first stream of AType (drained at the end), giving AOnStream the stream first and
// AOnFrame every decoded frame; false when the file or the stream cannot be opened.
bool ForEachDecodedFrame(const std::string& APath, AVMediaType AType,
                         const std::function<void(const AVStream*)>& AOnStream,
                         const std::function<void(const AVFrame*)>& AOnFrame);

struct TInputSpec {
  std::string Path;
  std::string Options;
};

// A task with its inputs and one output opened; failures are reported through gtest and
// return nullptr.
std::unique_ptr<TCustomFFmpeg> MakeTask(const std::vector<TInputSpec>& AInputs,
                                        const std::string& AOutput, const std::string& AOptions,
                                        bool AJoin = false);

// The same on a task the caller made (a test's own subclass); false once a failure is reported.
bool OpenTaskFiles(TCustomFFmpeg& ATask, const std::vector<TInputSpec>& AInputs,
                   const std::string& AOutput, const std::string& AOptions, bool AJoin = false);

int64_t FileSize(const std::string& APath);
bool FileExists(const std::string& APath);

}  // namespace EngineTest

namespace EngineTest {
// Collects the logger's lines (delivered on the logging thread) while it lives.
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  bool Contains(const std::string& AText) const;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
  TLogLevel FOldLevel;
  bool FOldTrigger;
};
}  // namespace EngineTest
