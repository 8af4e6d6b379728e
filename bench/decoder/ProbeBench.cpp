// Measures the options dialog's cost for one file: probe, first picture, 32-bit bitmap and the
// information text.
//
//   decoder_probe_bench [runs] [file]
//
// Without a file it generates two 5 s H.264 clips (MPEG-4 when libx264 is missing) with AAC audio
// in the fixture cache, one 1080p and one 2160p, and measures each. Every case is run twice:
//   kept  - one decoder and one bitmap for all runs, as the program keeps them (the job list's
//           probing decoder, closed and reopened per file; the dialog's bitmap, made 0 x 0 before
//           each file);
//   fresh - a new decoder and a new bitmap per run.
// Prints the fastest, median and slowest run in milliseconds, and the median processor time and
// page faults of a run: on a busy machine the wall times wander with the load, those two do not.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/Bitmap.h"
#include "runtime/FFLoad.h"

namespace {

struct TCase {
  std::string Path;
  std::string What;
};

TCase GeneratedClip(int AWidth, int AHeight) {
  MediaFixtures::TClipSpec Spec;
  Spec.Container = "mp4";
  Spec.VideoCodec = MediaFixtures::HasEncoder("libx264") ? "libx264" : "mpeg4";
  Spec.Width = AWidth;
  Spec.Height = AHeight;
  Spec.Seconds = 5;
  Spec.GopSize = 50;
  Spec.VideoSource = "testsrc2";
  return {MediaFixtures::CachedClip(Spec),
          "generated " + std::to_string(AHeight) + "p " + Spec.VideoCodec + " MP4 with AAC, 5 s"};
}

double ProcessCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

long MinorFaults() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_minflt;
}

bool Measure(const TCase& ACase, int ARuns, bool AKept) {
  std::vector<double> Times;
  std::vector<double> CpuTimes;
  std::vector<long> Faults;
  auto KeptDecoder = std::make_unique<TFFDecoder>();
  auto KeptBitmap = std::make_unique<TBitmap>();
  for (int I = 0; I < ARuns; ++I) {
    const auto Begin = std::chrono::steady_clock::now();
    const double CpuBegin = ProcessCpuMs();
    const long FaultsBegin = MinorFaults();
    std::unique_ptr<TFFDecoder> FreshDecoder;
    std::unique_ptr<TBitmap> FreshBitmap;
    if (!AKept) {
      FreshDecoder = std::make_unique<TFFDecoder>();
      FreshBitmap = std::make_unique<TBitmap>();
    }
    TFFDecoder& D = AKept ? *KeptDecoder : *FreshDecoder;
    TBitmap& Bitmap = AKept ? *KeptBitmap : *FreshBitmap;
    Bitmap.SetSize(0, 0, 32);  // the dialog's view is reset before each file
    if (!D.LoadFile(ACase.Path) || !D.Decode() || !D.CopyToBitmap(Bitmap)) {
      std::fprintf(stderr, "failed: %s\n", D.LastErrMsg().c_str());
      return false;
    }
    const std::string Text = D.FileInfoText();
    if (AKept) D.CloseFile();  // the job list closes it once the dialog is closed
    FreshDecoder.reset();
    const auto End = std::chrono::steady_clock::now();
    Times.push_back(std::chrono::duration<double, std::milli>(End - Begin).count());
    CpuTimes.push_back(ProcessCpuMs() - CpuBegin);
    Faults.push_back(MinorFaults() - FaultsBegin);
  }
  std::sort(Times.begin(), Times.end());
  std::sort(CpuTimes.begin(), CpuTimes.end());
  std::sort(Faults.begin(), Faults.end());
  std::printf(
      "%s, %s: fastest %.1f ms, median %.1f ms, slowest %.1f ms over %d runs; median processor "
      "time %.1f ms, page faults %ld\n",
      ACase.What.c_str(), AKept ? "kept" : "fresh", Times.front(), Times[Times.size() / 2],
      Times.back(), ARuns, CpuTimes[CpuTimes.size() / 2], Faults[Faults.size() / 2]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (!FFLoader().Load(DecoderLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  std::vector<TCase> Cases;
  if (argc > 2)
    Cases.push_back({argv[2], argv[2]});
  else
    Cases = {GeneratedClip(1920, 1080), GeneratedClip(3840, 2160)};
  std::printf("probe + first picture + 32-bit bitmap + information text\n");
  for (const TCase& C : Cases)
    for (bool Kept : {true, false})
      if (!Measure(C, Runs, Kept)) return 1;
  return 0;
}
