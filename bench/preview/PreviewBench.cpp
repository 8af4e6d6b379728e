// Ten generated clips converted ten at a time, with the built-in preview windows on and off, in
// alternating rounds; prints each round's wall time and the ratio of the medians (on / off).
//
//   preview_bench [rounds] [seconds] [window|null] [WxH] [video options]
//                                  (QT_QPA_PLATFORM=offscreen, or under Xvfb)
//
// The clips are WxH MPEG-4 part 2 + MP2 (default 320x240); the output's video options default to
// "-c:v mpeg4". "null" gives the engine previewers that show nothing, which separates the engine's
// preview conversion from the windows' own cost.
#include <QApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "QtWait.h"
#include "encoder/FFEncode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/qt/PreviewerForm.h"

using namespace MediaFixtures;

namespace {

constexpr int kTasks = 10;

// What a preview frame costs the worker: the whole PaintFrame, which the engine calls under the
// lock every task shares.
struct TPaintTimes {
  std::atomic<int64_t> Frames{0}, PaintFrameNs{0}, MaxPaintFrameNs{0}, PaintFrameCpuNs{0};
  double MainCpu = 0, ProcessCpu = 0;  // seconds of CPU time during the run
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes every frame and shows nothing.
class TNullPreviewer : public TPreviewer {
 public:
  bool PaintFrame(const TBitmap&, int, int64_t) override { return true; }
};

bool gNullPreviewer = false;

class TTimedPreviewer : public TQtPreviewer {
 public:
  explicit TTimedPreviewer(TPaintTimes& ATimes) : FTimes(ATimes) {}
  bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override {
    const int64_t start = NowNs();
    const double cpu = ThreadCpuSeconds();
    const bool result = TQtPreviewer::PaintFrame(ABitmap, AFrameNumber, APTS);
    FTimes.PaintFrameCpuNs += int64_t((ThreadCpuSeconds() - cpu) * 1e9);
    const int64_t took = NowNs() - start;
    ++FTimes.Frames;
    FTimes.PaintFrameNs += took;
    int64_t max = FTimes.MaxPaintFrameNs;
    while (took > max && !FTimes.MaxPaintFrameNs.compare_exchange_weak(max, took)) {
    }
    return result;
  }

 private:
  TPaintTimes& FTimes;
};

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// One run of every clip, kTasks at once; wall seconds from Start to the final completion.
double Run(const std::vector<std::string>& AClips, const std::string& AVideoOptions, bool APreview,
           int ARound, int& AWindows, TPaintTimes& ATimes) {
  TFFEncoder encoder;
  if (!encoder.LoadAVLib("")) {
    std::fprintf(stderr, "%s\n", encoder.LastErrMsg().c_str());
    std::exit(1);
  }
  encoder.SetPreview(APreview);
  for (size_t i = 0; i < AClips.size(); ++i) {
    const int index = encoder.AddTask(AClips[i], "", "");
    const std::string out = TempPath("bench_" + std::to_string(ARound) + "_" +
                                     std::to_string(APreview) + "_" + std::to_string(i) + ".mkv");
    if (index < 0 ||
        encoder.SetOutput(index, out, AVideoOptions + " -c:a mp2 -f matroska", "") < 0) {
      std::fprintf(stderr, "%s\n", encoder.LastErrMsg().c_str());
      std::exit(1);
    }
  }
  QEventLoop loop;
  bool failed = false;
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    if (AInfo.Exception) failed = true;
    if (AInfo.TaskIndex == -1) loop.quit();
  };
  std::atomic<int> windows{0};
  SetPreviewerFactory([&] {
    ++windows;
    if (gNullPreviewer) return std::unique_ptr<TPreviewer>(std::make_unique<TNullPreviewer>());
    return std::unique_ptr<TPreviewer>(std::make_unique<TTimedPreviewer>(ATimes));
  });
  const auto start = std::chrono::steady_clock::now();
  const double mainCpu = ThreadCpuSeconds();
  const double processCpu = ProcessCpuSeconds();
  encoder.Start(kTasks);
  loop.exec();
  ATimes.MainCpu = ThreadCpuSeconds() - mainCpu;
  ATimes.ProcessCpu = ProcessCpuSeconds() - processCpu;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SetPreviewerFactory(nullptr);
  if (failed) {
    std::fprintf(stderr, "a task failed\n");
    std::exit(1);
  }
  for (int i = 0; i < encoder.TasksCount(); ++i)
    std::remove(encoder.OutputOptions(i, 0).FileName.c_str());
  AWindows = windows;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TQtMainThreadDispatcher dispatcher;
  SetMainThreadDispatcher(&dispatcher);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
  gNullPreviewer = argc > 3 && std::string(argv[3]) == "null";
  int width = 320, height = 240;
  if (argc > 4 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "frame size: WxH\n");
    return 2;
  }
  const std::string videoOptions = argc > 5 ? argv[5] : "-c:v mpeg4";

  std::vector<std::string> clips;
  for (int i = 0; i < kTasks; ++i) {
    TClipSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Seconds = seconds;
    spec.AudioCodec = "mp2";
    spec.Tags = {{"title", "preview bench " + std::to_string(i)}};
    clips.push_back(CachedClip(spec));
  }

  std::printf("%d clips of %.1f s %dx%d, output \"%s\", %d tasks at once, %s, %s previewers\n",
              kTasks, seconds, width, height, videoOptions.c_str(), kTasks,
              qPrintable(QGuiApplication::platformName()), gNullPreviewer ? "null" : "window");
  std::vector<double> on, off, onCpu, offCpu, mainCpuPerFrame;
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so that a slow phase of a shared machine hits both sides.
    for (bool preview : r % 2 ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
      int windows = 0;
      TPaintTimes times;
      const double s = Run(clips, videoOptions, preview, r, windows, times);
      (preview ? on : off).push_back(s);
      (preview ? onCpu : offCpu).push_back(times.ProcessCpu);
      std::printf("round %d preview %-3s %.3f s (CPU %.3f s, main thread %.3f s, %d windows", r + 1,
                  preview ? "on" : "off", s, times.ProcessCpu, times.MainCpu, windows);
      if (times.Frames) {
        mainCpuPerFrame.push_back(times.MainCpu * 1e3 / times.Frames);
        std::printf(", %lld frames, PaintFrame %.3f ms average %.3f ms max, CPU %.3f ms average",
                    (long long)times.Frames.load(), times.PaintFrameNs / 1e6 / times.Frames,
                    times.MaxPaintFrameNs / 1e6, times.PaintFrameCpuNs / 1e6 / times.Frames);
      }
      std::printf(")\n");
      std::fflush(stdout);
    }
  }
  std::printf("median wall: off %.3f s, on %.3f s, ratio on/off %.3f\n", Median(off), Median(on),
              Median(on) / Median(off));
  // Each round's own on/off ratio: a slow phase of the machine that spans a round cancels out.
  std::vector<double> paired;
  for (size_t i = 0; i < on.size(); ++i) paired.push_back(on[i] / off[i]);
  std::sort(paired.begin(), paired.end());
  std::printf("per-round wall ratio: median %.3f, quartiles %.3f to %.3f\n", Median(paired),
              paired[paired.size() / 4], paired[(3 * paired.size()) / 4]);
  std::printf("median CPU:  off %.3f s, on %.3f s, ratio on/off %.3f\n", Median(offCpu),
              Median(onCpu), Median(onCpu) / Median(offCpu));
  if (!mainCpuPerFrame.empty())
    std::printf("median user-interface thread CPU per previewed frame: %.3f ms\n",
                Median(mainCpuPerFrame));
  SetMainThreadDispatcher(nullptr);
  return 0;
}
