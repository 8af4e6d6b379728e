// libFuzzer target: damaged media files through the engine, a short conversion to PCM WAV.
//
// The decoder target reaches only the decoder; here the same inputs go through the whole task:
// the option layer opens the input and a WAV output, the run demuxes, decodes, filters, encodes
// and muxes at most one second of audio in this thread. A refused file or a failed run is an
// expected outcome; crashes, hangs, leaks and sanitizer reports are findings. The decoder
// target's seeds serve here too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "engine/FFmpeg.h"
#include "runtime/FFLoad.h"
#include "runtime/FFLog.h"

namespace {

std::string TempName(const char* ASuffix) {
  // tmpfs when there is one: both files are rewritten for every input.
  const char* Dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(Dir) + "/plumeria-fuzz-engine-" + std::to_string(getpid()) + ASuffix;
}

bool WriteInput(const std::string& APath, const uint8_t* AData, size_t ASize) {
  FILE* F = std::fopen(APath.c_str(), "wb");
  if (!F) return false;
  bool Ok = std::fwrite(AData, 1, ASize, F) == ASize;
  return std::fclose(F) == 0 && Ok;
}

// Opens one file through the option layer as the job list does; false when it is refused.
bool Open(TCustomFFmpeg& ATask, bool AOutput, const std::string& AOptions,
          const std::string& AFile) {
  TFileOptionsContext o;
  ATask.ResetFileOptions(&o);
  int r = -1;
  try {
    r = AOutput ? ATask.OpenOutputFile(&o, AOptions, false, AFile, "")
                : ATask.OpenInputFile(&o, AOptions, AFile, "");
  } catch (const std::exception&) {
    r = -1;
  }
  ATask.ReleaseFileOptions(&o);
  return r >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FFLogger().SetLogLevel(llQuiet);
  if (!FFLoader().Load(EncoderLibraries)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const std::string In = TempName(".media");
  static const std::string Out = TempName(".wav");
  if (!WriteInput(In, AData, ASize)) return 0;
  {
    auto Task = std::make_unique<TCustomFFmpeg>();
    Task->BuildOptionDef();
    if (Open(*Task, false, "", In) &&
        Open(*Task, true, "-y -vn -sn -t 1 -c:a pcm_s16le -ar 8000 -ac 1", Out))
      Task->StartConvert(false);  // in this thread: a run that never ends is a libFuzzer timeout
  }
  std::remove(Out.c_str());
  std::remove(In.c_str());
  return 0;
}
