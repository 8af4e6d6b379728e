// The built-in preview window as the core sees it: the engine hands it frames from a worker
// thread; the desktop program installs a factory that makes the Qt window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Bitmap.h"

class TPreviewer {
 public:
  virtual ~TPreviewer() = default;
  // Shows ABitmap (kept unchanged by the caller until return) with its frame number and time
  // stamp (microseconds). True while the window is open or not yet made, false once the user
  // has closed it.
  virtual bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) = 0;
};

// The window-independent part: the closed flag, the last frame, and the painting step run on
// the main thread through the main-thread call. A window implements Paint and calls Close when
// the user closes it.
class TPreviewerBase : public TPreviewer {
 public:
  bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override;
  bool Closed() const { return FClosed; }
  void Close() { FClosed = true; }

 protected:
  // Main thread only; creates the window on the first call. Caption: DurationToStr(PTS()).
  virtual void Paint() = 0;
  const TBitmap* Bitmap() const { return FBitmap; }
  int FrameNumber() const { return FFrameNumber; }
  int64_t PTS() const { return FPTS; }

 private:
  std::atomic<bool> FClosed{false};
  const TBitmap* FBitmap = nullptr;
  int FFrameNumber = 0;
  int64_t FPTS = 0;
};

using TPreviewerFactory = std::function<std::unique_ptr<TPreviewer>()>;

// Installed once by the desktop program; without one no preview window can be made.
void SetPreviewerFactory(TPreviewerFactory AFactory);
// A new previewer, or nullptr when no factory is installed (headless programs).
std::unique_ptr<TPreviewer> CreatePreviewer();
