// Measures the options dialog's cost for one file: probe, first picture, bitmap.
//
//   decoder_probe_bench [runs] [file]
//
// Without a file it generates a 5 s 1080p clip (H.264 when libx264 is there, else MPEG-4, with
// AAC audio) in the fixture cache. Prints the median and the fastest run in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/Bitmap.h"
#include "runtime/FFLoad.h"

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (!FFLoader().Load(DecoderLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  std::string Path;
  std::string What;
  if (argc > 2) {
    Path = argv[2];
    What = Path;
  } else {
    MediaFixtures::TClipSpec Spec;
    Spec.Container = "mp4";
    Spec.VideoCodec = MediaFixtures::HasEncoder("libx264") ? "libx264" : "mpeg4";
    Spec.Width = 1920;
    Spec.Height = 1080;
    Spec.Seconds = 5;
    Spec.GopSize = 50;
    Spec.VideoSource = "testsrc2";
    Path = MediaFixtures::CachedClip(Spec);
    What = "generated 1080p " + Spec.VideoCodec + " MP4 with AAC, 5 s";
  }

  std::vector<double> Times;
  for (int I = 0; I < Runs; ++I) {
    const auto Begin = std::chrono::steady_clock::now();
    TFFDecoder D;
    TBitmap Bitmap;
    if (!D.LoadFile(Path) || !D.Decode() || !D.CopyToBitmap(Bitmap)) {
      std::fprintf(stderr, "failed: %s\n", D.LastErrMsg().c_str());
      return 1;
    }
    const std::string Text = D.FileInfoText();
    const auto End = std::chrono::steady_clock::now();
    Times.push_back(std::chrono::duration<double, std::milli>(End - Begin).count());
  }
  std::sort(Times.begin(), Times.end());
  std::printf(
      "probe + first picture + 32-bit bitmap (%s): median %.1f ms, fastest %.1f ms over %d runs\n",
      What.c_str(), Times[Times.size() / 2], Times.front(), Runs);
  return 0;
}
