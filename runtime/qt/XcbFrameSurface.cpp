#include "XcbFrameSurface.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

struct TXcbFrameSurface::TSegment {
  uint32_t Id = 0;  // the server's name for it; 0 while not attached
  uint8_t* Memory = nullptr;
  size_t Bytes = 0;
  bool Busy = false;      // the server may still be reading it
  uint16_t Sequence = 0;  // of the request that showed it, as completion events carry it
};

namespace {

xcb_connection_t* Connection() {
  if (!qGuiApp) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The first event code of the shared-memory extension, or -1 when the server lacks it.
int CompletionEventCode(xcb_connection_t* AConnection) {
  static const int code = [AConnection] {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(AConnection, &xcb_shm_id);
    return shm && shm->present ? int(shm->first_event) + XCB_SHM_COMPLETION : -1;
  }();
  return code;
}

using TSegment = TXcbFrameSurface::TSegment;

// Every attached segment by its id, for the completion events; all use of segments is on the
// user-interface thread.
std::unordered_map<uint32_t, TSegment*>& Segments() {
  static std::unordered_map<uint32_t, TSegment*> segments;
  return segments;
}

// Segments of closed windows, the oldest first.
std::vector<std::unique_ptr<TSegment>>& KeptList() {
  static std::vector<std::unique_ptr<TSegment>> kept;
  return kept;
}
constexpr size_t kMaxKeptSegments = 10;  // one for each task that may run at once

void Release(std::unique_ptr<TSegment> ASegment, xcb_connection_t* AConnection) {
  if (ASegment->Id) {
    Segments().erase(ASegment->Id);
    // Requests run in order: a queued picture is read before the segment goes.
    if (AConnection) xcb_shm_detach(AConnection, ASegment->Id);
  }
  if (ASegment->Memory) shmdt(ASegment->Memory);
}

template <typename TReply>
std::unique_ptr<TReply, decltype(&std::free)> Owned(TReply* AReply) {
  return {AReply, &std::free};
}

// True when the window's pixels are 32-bit words laid out like QImage::Format_RGB32 in memory.
bool HasRGB32Pixels(xcb_connection_t* AConnection, uint32_t AWindow, int& ADepth) {
  auto geometry =
      Owned(xcb_get_geometry_reply(AConnection, xcb_get_geometry(AConnection, AWindow), nullptr));
  auto attributes = Owned(xcb_get_window_attributes_reply(
      AConnection, xcb_get_window_attributes(AConnection, AWindow), nullptr));
  if (!geometry || !attributes) return false;
  ADepth = geometry->depth;
  const xcb_setup_t* setup = xcb_get_setup(AConnection);
  const int hostOrder =
      Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
  if (setup->image_byte_order != hostOrder) return false;
  bool words = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == ADepth) words = f.data->bits_per_pixel == 32;
  if (!words) return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == attributes->visual)
          return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                  v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                 v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
                 v.data->blue_mask == 0x0000FF;
  return false;
}

// Marks segments free when the server reports it has read them. Events of other requests pass.
class TCompletionFilter : public QAbstractNativeEventFilter {
 public:
  explicit TCompletionFilter(int ACode) : FCode(ACode) {}
  bool nativeEventFilter(const QByteArray& AType, void* AMessage, qintptr*) override {
    if (AType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(AMessage);
    if ((event->response_type & 0x7F) != FCode) return false;
    auto* done = reinterpret_cast<xcb_shm_completion_event_t*>(event);
    auto found = Segments().find(done->shmseg);
    if (found == Segments().end()) return false;
    // A completion for an earlier use, after a wait already freed the segment, is not this one's.
    if (found->second->Sequence == done->sequence) found->second->Busy = false;
    return true;
  }

 private:
  int FCode;
};

void InstallCompletionFilter(xcb_connection_t* AConnection) {
  // One for the process; removed from the application when it is destroyed at exit.
  static TCompletionFilter filter(CompletionEventCode(AConnection));
  static const bool installed = [] {
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    return true;
  }();
  (void)installed;
}

// A kept segment of at least ABytes (the smallest), or a new one attached to the server.
std::unique_ptr<TSegment> TakeSegment(xcb_connection_t* AConnection, size_t ABytes) {
  auto& kept = KeptList();
  auto best = kept.end();
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if ((*it)->Bytes >= ABytes && (best == kept.end() || (*it)->Bytes < (*best)->Bytes)) best = it;
  if (best != kept.end()) {
    std::unique_ptr<TSegment> segment = std::move(*best);
    kept.erase(best);
    return segment;
  }
  auto segment = std::make_unique<TSegment>();
  const int shmid = shmget(IPC_PRIVATE, ABytes, IPC_CREAT | 0600);
  if (shmid < 0) return nullptr;
  void* memory = shmat(shmid, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->Memory = static_cast<uint8_t*>(memory);
  segment->Bytes = ABytes;
  // One call maps every page instead of a fault for each on the first frame.
  madvise(memory, ABytes, MADV_POPULATE_WRITE);
  const uint32_t id = xcb_generate_id(AConnection);
  // A server on another machine cannot attach: the caller paints through Qt instead.
  auto error =
      Owned(xcb_request_check(AConnection, xcb_shm_attach_checked(AConnection, id, shmid, true)));
  // Freed once both sides have let go of it, even if the program dies.
  shmctl(shmid, IPC_RMID, nullptr);
  if (error) {
    shmdt(memory);
    return nullptr;
  }
  segment->Id = id;
  Segments()[id] = segment.get();
  return segment;
}

void KeepSegment(std::unique_ptr<TSegment> ASegment, xcb_connection_t* AConnection) {
  auto& kept = KeptList();
  kept.push_back(std::move(ASegment));
  if (kept.size() > kMaxKeptSegments) {
    Release(std::move(kept.front()), AConnection);
    kept.erase(kept.begin());
  }
  // Let go of them all once no window has wanted one for a while.
  static QTimer* timer = [] {
    auto* made = new QTimer(QCoreApplication::instance());
    made->setSingleShot(true);
    QObject::connect(made, &QTimer::timeout, [] {
      xcb_connection_t* connection = Connection();
      for (auto& segment : KeptList()) Release(std::move(segment), connection);
      KeptList().clear();
      if (connection) xcb_flush(connection);
    });
    return made;
  }();
  timer->start(TXcbFrameSurface::kKeepSegmentsMs);
}

}  // namespace

std::unique_ptr<TXcbFrameSurface> TXcbFrameSurface::Create(QWidget* AWindow) {
  xcb_connection_t* connection = Connection();
  if (!connection || CompletionEventCode(connection) < 0) return nullptr;
  if (AWindow->width() <= 0 || AWindow->height() <= 0) return nullptr;
  // With a scale factor the window has more device pixels than the frame: Qt scales the picture.
  if (AWindow->devicePixelRatio() != 1) return nullptr;
  std::unique_ptr<TXcbFrameSurface> surface(new TXcbFrameSurface);
  surface->FConnection = connection;
  surface->FWindow = uint32_t(AWindow->winId());
  if (!HasRGB32Pixels(connection, surface->FWindow, surface->FDepth)) return nullptr;
  surface->FWidth = AWindow->width();
  surface->FHeight = AWindow->height();
  surface->FSegment = TakeSegment(connection, size_t(surface->FWidth) * surface->FHeight * 4);
  if (!surface->FSegment) return nullptr;
  surface->FContext = xcb_generate_id(connection);
  xcb_create_gc(connection, surface->FContext, surface->FWindow, 0, nullptr);
  InstallCompletionFilter(connection);
  return surface;
}

TXcbFrameSurface::~TXcbFrameSurface() {
  xcb_connection_t* connection = Connection();
  if (connection && FContext) xcb_free_gc(connection, FContext);
  if (FSegment) {
    if (connection)
      KeepSegment(std::move(FSegment), connection);
    else
      Release(std::move(FSegment), nullptr);
  }
  if (connection) xcb_flush(connection);
}

void TXcbFrameSurface::Put(const QImage& AFrame) {
  if (AFrame.isNull() || AFrame.depth() != 32) return;
  xcb_connection_t* connection = FConnection;
  TSegment& segment = *FSegment;
  if (segment.Busy) {
    // The server has not read the last picture yet; once it answers this, it has.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    segment.Busy = false;
    ++FServerWaits;
  }
  const int width = std::min(FWidth, AFrame.width());
  const int height = std::min(FHeight, AFrame.height());
  const size_t stride = size_t(FWidth) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(segment.Memory + y * stride, AFrame.constScanLine(y), size_t(width) * 4);
  const xcb_void_cookie_t cookie = xcb_shm_put_image(
      connection, FWindow, FContext, uint16_t(FWidth), uint16_t(FHeight), 0, 0, uint16_t(width),
      uint16_t(height), 0, 0, uint8_t(FDepth), XCB_IMAGE_FORMAT_Z_PIXMAP, true, segment.Id, 0);
  segment.Busy = true;
  segment.Sequence = uint16_t(cookie.sequence);
}

void TXcbFrameSurface::Flush() {
  if (xcb_connection_t* connection = Connection()) xcb_flush(connection);
}

int TXcbFrameSurface::KeptSegments() {
  return int(KeptList().size());
}
