// Throughput of the encoder component: ten short clips converted with 1, 2 and 4 tasks at once.
// Every codec runs single-threaded, so the speed-up comes from running tasks side by side.
//
//   encoder_bench [rounds (3)] [seconds per clip (20)]
//
// The clips are 640x480 MPEG-4 part 2 at 25 fps with MP2 audio; each task converts one to
// MPEG-4 part 2 (one thread) with MP2 audio in Matroska. Per thread count the best of the rounds
// is reported.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "encoder/FFEncode.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/MainThread.h"
#include "runtime/Threads.h"

namespace {

constexpr int kClips = 10;

struct TRunResult {
  double Seconds = 0;
  double CpuSeconds = 0;  // user + system time of the whole process during the run
  int Finished = 0;
};

double ProcessCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

TRunResult RunOnce(const std::vector<std::string>& AClips, int AThreads, int ARound) {
  TFFEncoder encoder;
  if (!encoder.LoadAVLib("")) {
    fprintf(stderr, "libraries: %s\n", encoder.LastErrMsg().c_str());
    exit(1);
  }
  std::atomic<bool> done{false};
  std::atomic<int> finished{0};
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0)
      done = true;
    else if (AInfo.Finished)
      finished++;
    else
      fprintf(stderr, "task %d: %s\n", AInfo.TaskIndex, AInfo.ExceptionMsg.c_str());
  };
  for (size_t i = 0; i < AClips.size(); i++) {
    const int index = encoder.AddTask(AClips[i], "-threads 1", "");
    const std::string out =
        MediaFixtures::TempPath("bench_" + std::to_string(AThreads) + "_" + std::to_string(ARound) +
                                "_" + std::to_string(i) + ".mkv");
    if (index < 0 ||
        encoder.SetOutput(index, out, "-c:v mpeg4 -threads 1 -q:v 4 -c:a mp2 -f matroska -y", "") <
            0) {
      fprintf(stderr, "set-up: %s\n", encoder.LastErrMsg().c_str());
      exit(1);
    }
  }
  const std::string firstOut = encoder.OutputOptions(0, 0).FileName;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  encoder.Start(AThreads);
  WaitWhilePumping([&] { return done.load(); }, -1);
  TRunResult r;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.CpuSeconds = ProcessCpuSeconds() - cpuStart;
  r.Finished = finished;
  if (ARound == 0 && AThreads == 1) {
    // Sanity check: the output holds the whole clip.
    TFFDecoder probe;
    if (probe.LoadFile(firstOut))
      printf("(first output: %.2f s, %lld bytes)\n", probe.FileStreamInfo().Duration / 1e6,
             static_cast<long long>(probe.FileSize()));
  }
  return r;
}

// How much faster two CPU-bound threads finish a fixed amount of work than one: 2.0 on two free
// cores. The encoder's speed-up cannot exceed what the machine has free while it runs.
double ParallelCapacity() {
  auto Spin = [] {
    volatile uint64_t x = 0;
    for (uint64_t i = 0; i < 300000000ULL; i++) x = x + (i ^ (i >> 3));
  };
  auto Time = [&](int AThreads) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < AThreads; i++) threads.emplace_back(Spin);
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Best of three of each: other work on the machine only ever slows a measurement down.
  double one = 1e9, two = 1e9;
  for (int i = 0; i < 3; i++) {
    one = std::min(one, Time(1));
    two = std::min(two, Time(2));
  }
  return 2 * one / two;  // two threads do twice the work of one
}

// The machine's one-minute load: figures taken while other work runs are not comparable.
double LoadAverage() {
  double load[1] = {-1};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? atof(argv[2]) : 20.0;
  av_log_set_level(AV_LOG_ERROR);

  MediaFixtures::TClipSpec spec;
  spec.Container = "mkv";
  spec.Width = 640;
  spec.Height = 480;
  spec.Seconds = seconds;
  spec.AudioCodec = "mp2";
  std::vector<std::string> clips;
  for (int i = 0; i < kClips; i++) {
    spec.VideoSource = i % 2 ? "testsrc" : "smptebars";
    spec.GopSize = 10 + i;  // ten distinct files
    clips.push_back(MediaFixtures::CachedClip(spec));
  }

  printf(
      "encoder_bench: %d clips of %.1f s, 640x480 MPEG-4 + MP2 -> MPEG-4 (1 thread) + MP2,\n"
      "%d logical processors, best of %d rounds\n",
      kClips, seconds, ProcessorCount(), rounds);
  printf("load average before: %.2f, parallel capacity (2 CPU-bound threads vs 1): %.2fx\n",
         LoadAverage(), ParallelCapacity());
  printf("%-8s %10s %10s %14s %16s %10s\n", "tasks", "wall s", "cpu/wall", "clips/s", "media s / s",
         "speed-up");
  double base = 0;
  for (int threads : {1, 2, 4}) {
    double best = 1e9, bestCpu = 0;
    for (int round = 0; round < rounds; round++) {
      const TRunResult r = RunOnce(clips, threads, round);
      if (r.Finished != kClips) {
        fprintf(stderr, "only %d of %d tasks finished\n", r.Finished, kClips);
        return 1;
      }
      if (r.Seconds < best) {
        best = r.Seconds;
        bestCpu = r.CpuSeconds;
      }
    }
    if (threads == 1) base = best;
    printf("%-8d %10.2f %10.2f %14.2f %16.2f %9.2fx\n", threads, best, bestCpu / best,
           kClips / best, kClips * seconds / best, base / best);
  }
  printf("load average after: %.2f, parallel capacity: %.2fx\n", LoadAverage(), ParallelCapacity());
  return 0;
}
