// Shared pieces of the decoder tests: the libraries loaded once, a log recorder and clips.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/FFLoad.h"
#include "runtime/FFLog.h"

inline void LoadDecoderLibraries() {
  static bool Loaded = [] {
    if (!FFLoader().Load(DecoderLibraries)) ADD_FAILURE() << FFLoader().LastErrMsg();
    return true;
  }();
  (void)Loaded;
}

// Records every line the logger hands out while it lives.
class TLogRecorder {
 public:
  explicit TLogRecorder(TLogLevel ALevel = llDebug) {
    FFLogger().SetLogLevel(ALevel);
    FFLogger().SetOnLog(
        [this](const void* Sender, uint32_t, TLogLevel Level, const std::string& Msg) {
          std::lock_guard<std::mutex> Lock(FLock);
          FLines.push_back({Sender, Level, Msg});
        });
  }
  ~TLogRecorder() { FFLogger().SetOnLog(nullptr); }

  struct TLine {
    const void* Sender;
    TLogLevel Level;
    std::string Msg;
  };
  // True when a line contains AText (at ALevel unless llQuiet is given).
  bool Has(const std::string& AText, TLogLevel ALevel = llQuiet) const {
    std::lock_guard<std::mutex> Lock(FLock);
    return std::any_of(FLines.begin(), FLines.end(), [&](const TLine& L) {
      return L.Msg.find(AText) != std::string::npos && (ALevel == llQuiet || L.Level == ALevel);
    });
  }
  std::vector<TLine> Lines() const {
    std::lock_guard<std::mutex> Lock(FLock);
    return FLines;
  }

 private:
  mutable std::mutex FLock;
  std::vector<TLine> FLines;
};

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadDecoderLibraries(); }

  // 320x240 mpeg4, 25 fps, key frame every 12 frames, 2 s, one stereo stream.
  static MediaFixtures::TClipSpec Clip(const std::string& AContainer = "mkv") {
    MediaFixtures::TClipSpec Spec;
    Spec.Container = AContainer;
    return Spec;
  }
};

// Lines of a FileInfoText.
inline std::vector<std::string> InfoLines(const std::string& AText) {
  std::vector<std::string> Lines;
  size_t Pos = 0;
  while (Pos < AText.size()) {
    size_t End = AText.find("\r\n", Pos);
    if (End == std::string::npos) End = AText.size();
    Lines.push_back(AText.substr(Pos, End - Pos));
    Pos = End + 2;
  }
  return Lines;
}
