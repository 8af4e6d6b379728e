// Benchmark driver of the engine.
//   engine_bench fixtures DIR          writes the benchmark inputs into DIR
//   engine_bench convert IN INOPTS OUT OUTOPTS
//                                      one task, run on the calling thread; exit code 0 when the
//                                      run finished
// PLUMERIA_BENCH_PREVIEW=window|bitmap turns the preview on (the window through a previewer that
// shows nothing, so only the engine's side is measured); PLUMERIA_BENCH_HOOK=video|frame assigns
// an output hook that changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/FFmpeg.h"
#include "fixtures/MediaFixtures.h"
#include "runtime/FFLog.h"
#include "runtime/Previewer.h"

namespace {

class TNullPreviewer : public TPreviewer {
 public:
  bool PaintFrame(const TBitmap&, int, int64_t) override { return true; }
};

void ArmHooks(TCustomFFmpeg& ATask) {
  const char* preview = getenv("PLUMERIA_BENCH_PREVIEW");
  if (preview && !strcmp(preview, "window")) {
    SetPreviewerFactory([] { return std::unique_ptr<TPreviewer>(new TNullPreviewer); });
    ATask.SetPostHooks(PostHookBit(phPreview));
  } else if (preview && !strcmp(preview, "bitmap")) {
    ATask.OnPreviewBitmap = [](TCustomFFmpeg*, TBitmap*, int, int64_t) {};
    ATask.SetPostHooks(PostHookBit(phBitmap));
  }
  const char* hook = getenv("PLUMERIA_BENCH_HOOK");
  if (hook && !strcmp(hook, "video"))
    ATask.OnOutputVideoHook = [](TCustomFFmpeg*, TBitmap*, int, int64_t, bool& AUpdate, bool&) {
      AUpdate = false;
    };
  else if (hook && !strcmp(hook, "frame"))
    ATask.OnOutputFrameHook = [](TCustomFFmpeg*, TAVPicture*, AVPixelFormat, int, int, int,
                                 int64_t) {};
}

int MakeFixtures(const std::string& ADir) {
  using namespace MediaFixtures;
  TClipSpec hd;
  hd.Container = "mp4";
  hd.VideoCodec = "libx264";
  hd.Width = 1920;
  hd.Height = 1080;
  hd.Seconds = 10;
  hd.GopSize = 50;
  hd.SampleRate = 48000;
  MakeClip(ADir + "/hd.mp4", hd);
  // Stream copy costs little per packet: a longer file shows it.
  hd.Container = "mkv";
  hd.Seconds = 120;
  MakeClip(ADir + "/hd.mkv", hd);
  MakeAudioFile(ADir + "/tone.wav", "wav", 120, 44100, 2);
  MakeAudioFile(ADir + "/mid.wav", "wav", 600, 44100, 2);
  MakeAudioFile(ADir + "/long.wav", "wav", 1200, 44100, 2);
  return 0;
}

int Convert(const std::string& AIn, const std::string& AInOpts, const std::string& AOut,
            const std::string& AOutOpts) {
  av_log_set_level(AV_LOG_ERROR);
  // PLUMERIA_BENCH_LOG=debug (or another level name) prints the engine's log to stderr.
  if (const char* level = getenv("PLUMERIA_BENCH_LOG")) {
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().OptLogLevel(level);
    FFLogger().SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& AMsg) {
      fprintf(stderr, "%s\n", AMsg.c_str());
    });
  }
  TCustomFFmpeg task;
  task.BuildOptionDef();
  TFileOptionsContext o;
  task.ResetFileOptions(&o);
  int r = task.OpenInputFile(&o, AInOpts, AIn, "");
  task.ReleaseFileOptions(&o);
  if (r < 0) {
    fprintf(stderr, "input: %s\n", task.LastErrMsg().c_str());
    return 2;
  }
  task.ResetFileOptions(&o);
  r = task.OpenOutputFile(&o, AOutOpts, false, AOut, "");
  task.ReleaseFileOptions(&o);
  if (r < 0) {
    fprintf(stderr, "output: %s\n", task.LastErrMsg().c_str());
    return 2;
  }
  ArmHooks(task);
  task.StartConvert(false);
  if (!task.Finished()) {
    fprintf(stderr, "run: %s\n", task.FatalMessage().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && !strcmp(argv[1], "fixtures")) return MakeFixtures(argv[2]);
    if (argc == 6 && !strcmp(argv[1], "convert"))
      return Convert(argv[2], argv[3], argv[4], argv[5]);
  } catch (const std::exception& E) {
    fprintf(stderr, "%s\n", E.what());
    return 3;
  }
  fprintf(stderr, "usage: engine_bench fixtures DIR | convert IN INOPTS OUT OUTOPTS\n");
  return 64;
}
