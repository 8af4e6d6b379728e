/*
 * Keeps one process-wide previewer factory behind a mutex; the base previewer stores each frame,
 * then runs Paint on the main thread and waits for it.
 */
#include "Previewer.h"

#include <mutex>

#include "MainThread.h"

bool TPreviewerBase::PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
  if (FClosed) return false;
  FBitmap = &ABitmap;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  // Synchronize returns only after Paint has run, so the stored bitmap pointer stays valid
  // throughout.
  Synchronize([this] {
    if (!FClosed) Paint();
  });
  return !FClosed;
}

namespace {

std::mutex gFactoryLock;

TPreviewerFactory& Factory() {
  static TPreviewerFactory factory;
  return factory;
}

}  // namespace

void SetPreviewerFactory(TPreviewerFactory AFactory) {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  Factory() = std::move(AFactory);
}

std::unique_ptr<TPreviewer> CreatePreviewer() {
  TPreviewerFactory factory;
  {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    factory = Factory();
  }
  return factory ? factory() : nullptr;
}
