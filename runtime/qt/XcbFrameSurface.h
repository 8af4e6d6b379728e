// Puts whole frames into an X11 window through MIT-SHM shared memory, without Qt's backing store.
//
// Qt's backing store waits for the X server (a round trip) before every repaint of a window
// whose last picture it sent through shared memory, and a preview window is repainted with every
// frame. Here the server reports when it has read a segment (a completion event), so showing a
// frame costs one copy and one request, and the requests of all windows go out together.
// Segments outlive their windows for a short while: the next task's window of the same size
// takes them over instead of attaching and touching fresh memory page by page.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

class TXcbFrameSurface {
 public:
  // A surface for AWindow's native window (created here if needed) at the window's present size,
  // or nullptr when frames cannot go that way: not an X11 display, no shared memory with the
  // server (a remote display), a window whose pixels are not 32-bit xRGB, or a scaled display
  // (a device pixel ratio other than 1).
  static std::unique_ptr<TXcbFrameSurface> Create(QWidget* AWindow);
  ~TXcbFrameSurface();
  TXcbFrameSurface(const TXcbFrameSurface&) = delete;
  TXcbFrameSurface& operator=(const TXcbFrameSurface&) = delete;

  // Copies the part of a 32-bit image that fits the window into the segment and queues the
  // request that shows it; Flush sends the queued requests of every surface.
  void Put(const QImage& AFrame);
  static void Flush();

  // How often Put found the segment still being read and waited for the server.
  int ServerWaits() const { return FServerWaits; }
  // Segments kept for later windows; they are let go after kKeepSegmentsMs without use.
  static int KeptSegments();
  static constexpr int kKeepSegmentsMs = 10000;

  struct TSegment;

 private:
  TXcbFrameSurface() = default;

  // The application's, looked up once: a window and its surface go before the application.
  struct xcb_connection_t* FConnection = nullptr;
  uint32_t FWindow = 0;
  uint32_t FContext = 0;  // the X graphics context of the window
  int FWidth = 0, FHeight = 0, FDepth = 0;
  std::unique_ptr<TSegment> FSegment;
  int FServerWaits = 0;
};
