// Loads the media libraries the way the converter does and prints their versions through the
// logger; the first thing ./run shows until the converter programs exist.
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

#include "runtime/FFLoad.h"
#include "runtime/FFLog.h"

int main() {
  TZIZavava logger;
  // Messages whose level compares at or below llWarning go to stderr, all others to stdout.
  logger.SetOnLog([](const void*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
    std::FILE* out = ALevel <= llWarning ? stderr : stdout;
    std::fprintf(out, "%s\n", AMsg.c_str());
  });

  TFFLoader& loader = FFLoader();
  // Without the encoder libraries there is nothing to report: the loader's message is logged and
  // the exit code is 1.
  if (!loader.Load(EncoderLibraries)) {
    FFLogFmt(nullptr, llError, "%s", loader.LastErrMsg().c_str());
    return 1;
  }
  FFLogFmt(nullptr, llInfo, "FFmpeg %s", av_version_info());
  // Each library index below kLibraryCount is tried; one with an empty version text is skipped.
  // The runtime major version is compared with the compiled one.
  for (int i = 0; i < kLibraryCount; ++i) {
    const std::string text = TFFLoader::RuntimeVersionText(static_cast<TLibrary>(i));
    if (!text.empty())
      FFLogFmt(nullptr, llInfo, "%-11s %s (%s)", text.c_str(),
               loader.LibraryNames(static_cast<TLibrary>(i)).c_str(),
               TFFLoader::RuntimeMajor(static_cast<TLibrary>(i)) ==
                       TFFLoader::CompiledMajor(static_cast<TLibrary>(i))
                   ? "matches the build"
                   : "differs from the build");
  }
  // libMFX is optional: if it fails to load, a warning is logged and the program still exits with
  // 0.
  if (loader.Load(libMFX))
    FFLogFmt(nullptr, llInfo, "%s loaded (Quick Sync Video available)",
             loader.LibraryNames(libMFX).c_str());
  else
    FFLogFmt(nullptr, llWarning, "%s", loader.LastErrMsg().c_str());
  return 0;
}
