#include "PreviewerForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/RuntimeUtils.h"
#include "runtime/qt/XcbFrameSurface.h"

TPreviewerForm::TPreviewerForm(std::function<void()> AOnClose)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      FOnClose(std::move(AOnClose)) {
  setObjectName("PreviewerForm");
  // Ten tasks may open windows during a run; none of them takes the keyboard from the user.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The frame covers the whole client area; Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TPreviewerForm::~TPreviewerForm() = default;

void TPreviewerForm::ShowFrame() {
  if (!FSurfaceTried) {
    FSurfaceTried = true;
    // A frame scaled to the window goes through Qt, which scales it.
    if (!Scaled()) FSurface = TXcbFrameSurface::Create(this);
    // Qt then leaves the window's pixels to paintEvent and keeps no backing store for it.
    if (FSurface) {
      setAttribute(Qt::WA_PaintOnScreen);
      setAttribute(Qt::WA_NoSystemBackground);
    }
  }
  if (!FSurface)
    update();
  else if (isVisible())  // a window not yet mapped is drawn when it is exposed
    FSurface->Put(FFrame);
}

QPaintEngine* TPreviewerForm::paintEngine() const {
  return FSurface ? nullptr : QWidget::paintEngine();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
  // grab() and render() redirect the painting to an image; only the screen takes the shortcut.
  if (FSurface && !redirected(nullptr)) {
    FSurface->Put(FFrame);
    TXcbFrameSurface::Flush();
    return;
  }
  QPainter painter(this);
  if (FFrame.isNull())
    painter.fillRect(rect(), Qt::black);
  else if (!Scaled())
    painter.drawImage(QPoint(0, 0), FFrame);
  else
    painter.drawImage(rect(), FFrame);
}

void TPreviewerForm::closeEvent(QCloseEvent* AEvent) {
  if (FOnClose) FOnClose();
  AEvent->accept();
}

void TPreviewerForm::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
  // As if the caption had been grabbed: the window manager moves it where it can, the window
  // follows the pointer itself elsewhere.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  FDragging = true;
  FDragOffset = AEvent->globalPosition().toPoint() - pos();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* AEvent) {
  if (FDragging && (AEvent->buttons() & Qt::LeftButton))
    move(AEvent->globalPosition().toPoint() - FDragOffset);
  else
    QWidget::mouseMoveEvent(AEvent);
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) FDragging = false;
  QWidget::mouseReleaseEvent(AEvent);
}

struct TQtPreviewer::TShared {
  std::mutex Lock;  // guards everything below but Closed
  std::atomic<bool> Closed{false};
  bool Gone = false;    // the previewer was destroyed
  bool Posted = false;  // a painting step is queued
  QImage Pending;       // the newest frame, not yet shown
  int64_t PendingPTS = 0;
  TPreviewerForm* Form = nullptr;  // made and used on the user-interface thread

  // The painting step, on the user-interface thread.
  static void Deliver(const std::shared_ptr<TShared>& AShared);
};

namespace {

// Copies into ATarget's own memory when it can (32 bits, same size, not shared), so frames of
// a task alternate between two images instead of allocating one each.
void CopyBitmap(const TBitmap& ABitmap, QImage& ATarget) {
  if (ABitmap.BitsPerPixel() == 32 && ATarget.size() == QSize(ABitmap.Width(), ABitmap.Height()) &&
      ATarget.format() == QImage::Format_RGB32 && ATarget.isDetached()) {
    const size_t row = size_t(ABitmap.Width()) * 4;
    for (int y = 0; y < ABitmap.Height(); ++y)
      std::memcpy(ATarget.scanLine(y), ABitmap.ScanLine(y), row);
  } else {
    ATarget = BitmapToImage(ABitmap);
  }
}

// The window manager's frame around a client area, as the open windows show it; a guess of a
// border and a caption before any window is mapped (offscreen, or the first window).
QSize DecorationSize(const std::vector<TPreviewerForm*>& AForms) {
  for (TPreviewerForm* form : AForms) {
    const QSize extra = form->frameGeometry().size() - form->size();
    if (extra.width() > 0 || extra.height() > 0) return extra;
  }
  return QSize(8, 32);
}

std::vector<TPreviewerForm*> OpenPreviewWindows() {
  std::vector<TPreviewerForm*> forms;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TPreviewerForm*>(widget); form && form->isVisible())
      forms.push_back(form);
  return forms;
}

void PlaceNewWindow(TPreviewerForm* AForm, QSize AFrame) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    AForm->setFixedSize(AFrame);
    return;
  }
  const std::vector<TPreviewerForm*> forms = OpenPreviewWindows();
  std::vector<QRect> others;
  for (TPreviewerForm* form : forms) others.push_back(form->frameGeometry());
  const QSize decoration = DecorationSize(forms);
  const QRect outer = PreviewWindowGeometry(AFrame, screen->availableGeometry(), others, decoration);
  // Qt places the frame's top-left corner at pos() for a top-level window.
  AForm->setFixedSize(outer.size() - decoration);
  AForm->move(outer.topLeft());
}

}  // namespace

QRect PreviewWindowGeometry(QSize AFrame, const QRect& AAvailable, const std::vector<QRect>& AOthers,
                            QSize ADecoration) {
  // The client area: the frame, or the largest size of its aspect that fits with the frame.
  const QSize room = (AAvailable.size() - ADecoration).expandedTo(QSize(1, 1));
  QSize client = AFrame;
  if (client.width() > room.width() || client.height() > room.height())
    client = AFrame.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  const QSize outer = client + ADecoration;
  auto free = [&](const QRect& ACandidate) {
    for (const QRect& other : AOthers)
      if (other.intersects(ACandidate)) return false;
    return true;
  };
  auto inside = [&](QPoint ATopLeft) {
    ATopLeft.setX(std::clamp(ATopLeft.x(), AAvailable.left(),
                             std::max(AAvailable.left(), AAvailable.right() + 1 - outer.width())));
    ATopLeft.setY(std::clamp(ATopLeft.y(), AAvailable.top(),
                             std::max(AAvailable.top(), AAvailable.bottom() + 1 - outer.height())));
    return QRect(ATopLeft, outer);
  };
  // Centred, as a single window opens.
  const QRect centred =
      inside(AAvailable.center() - QPoint(outer.width() / 2, outer.height() / 2) + QPoint(1, 1));
  if (free(centred)) return centred;
  // The first free place, in steps of a caption's height.
  const int step = std::max(16, ADecoration.height());
  for (int y = AAvailable.top(); y + outer.height() <= AAvailable.bottom() + 1; y += step)
    for (int x = AAvailable.left(); x + outer.width() <= AAvailable.right() + 1; x += step) {
      const QRect candidate(QPoint(x, y), outer);
      if (free(candidate)) return candidate;
    }
  // No free place: one step below and right of the last window, back at the area's corner when
  // that leaves the area.
  const QRect last = AOthers.back();
  QRect next(last.topLeft() + QPoint(step, step), outer);
  if (!AAvailable.contains(next)) next = QRect(AAvailable.topLeft(), outer);
  return inside(next.topLeft());
}

void TQtPreviewer::TShared::Deliver(const std::shared_ptr<TShared>& AShared) {
  TPreviewerForm* form;
  bool created = false;
  QString caption;
  {
    std::lock_guard<std::mutex> guard(AShared->Lock);
    AShared->Posted = false;
    if (AShared->Gone || AShared->Closed || AShared->Pending.isNull()) return;
    if (!AShared->Form) {
      const QSize size = AShared->Pending.size();
      std::weak_ptr<TShared> weak = AShared;
      AShared->Form = new TPreviewerForm([weak] {
        if (auto shared = weak.lock()) shared->Closed = true;
      });
      PlaceNewWindow(AShared->Form, size);
      created = true;
    }
    form = AShared->Form;
    // The shown image goes back to the worker's side as the buffer of a later frame.
    std::swap(form->Frame(), AShared->Pending);
    caption = QString::fromStdString(DurationToStr(AShared->PendingPTS));
  }
  form->setWindowTitle(caption);
  form->ShowFrame();
  if (created) form->show();
}

TQtPreviewer::TQtPreviewer() : FShared(std::make_shared<TShared>()) {}

TQtPreviewer::~TQtPreviewer() {
  TPreviewerForm* form;
  {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    FShared->Gone = true;
    form = FShared->Form;
    FShared->Form = nullptr;
  }
  if (!form) return;
  // The engine frees a previewer on its worker while it holds the lock all tasks share: hand the
  // window to the user-interface thread without waiting for it.
  if (QThread::currentThread() == form->thread())
    delete form;
  else
    form->deleteLater();
}

bool TQtPreviewer::Closed() const {
  return FShared->Closed;
}

TPreviewerForm* TQtPreviewer::Form() const {
  std::lock_guard<std::mutex> guard(FShared->Lock);
  return FShared->Form;
}

bool TQtPreviewer::PaintFrame(const TBitmap& ABitmap, int, int64_t APTS) {
  if (FShared->Closed) return false;
  if (!QCoreApplication::instance() || ABitmap.Empty()) return true;
  bool post;
  {
    std::lock_guard<std::mutex> guard(FShared->Lock);
    // The one copy of the frame: the worker may reuse its bitmap as soon as this returns. A
    // frame not yet shown is replaced by the newer one.
    CopyBitmap(ABitmap, FShared->Pending);
    FShared->PendingPTS = APTS;
    post = !FShared->Posted;
    FShared->Posted = true;
  }
  if (post) QueuePainting(FShared);
  return !FShared->Closed;
}

// Frames of every previewer waiting for the painting pass. Ten tasks give about a hundred frames
// a second; painting them in passes wakes the user-interface thread, and the X server behind it,
// at most 25 times a second for all windows together instead of once for each frame.
struct TQtPreviewer::TPaintQueue {
  std::mutex Lock;
  std::vector<std::shared_ptr<TShared>> Waiting;
  bool Scheduled = false;  // a pass is on its way
};

TQtPreviewer::TPaintQueue& TQtPreviewer::PaintQueue() {
  static TPaintQueue queue;
  return queue;
}

void TQtPreviewer::QueuePainting(const std::shared_ptr<TShared>& AShared) {
  bool schedule;
  {
    TPaintQueue& queue = PaintQueue();
    std::lock_guard<std::mutex> guard(queue.Lock);
    queue.Waiting.push_back(AShared);
    schedule = !queue.Scheduled;
    queue.Scheduled = true;
  }
  // The timer is started on the user-interface thread, whose event loop runs it.
  if (schedule)
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] { QTimer::singleShot(kPaintPassMs, QCoreApplication::instance(), &PaintPass); },
        Qt::QueuedConnection);
}

void TQtPreviewer::PaintPass() {
  std::vector<std::shared_ptr<TShared>> waiting;
  {
    TPaintQueue& queue = PaintQueue();
    std::lock_guard<std::mutex> guard(queue.Lock);
    waiting.swap(queue.Waiting);
    queue.Scheduled = false;
  }
  for (const std::shared_ptr<TShared>& shared : waiting) TShared::Deliver(shared);
  // The pictures of all windows reach the X server in one go.
  TXcbFrameSurface::Flush();
}

bool TQtPreviewer::PaintingPending() {
  TPaintQueue& queue = PaintQueue();
  std::lock_guard<std::mutex> guard(queue.Lock);
  return queue.Scheduled;
}

QImage BitmapToImage(const TBitmap& ABitmap) {
  if (ABitmap.Empty()) return {};
  const int w = ABitmap.Width();
  const int h = ABitmap.Height();
  const int stride = ABitmap.Stride();
  const uchar* bits = ABitmap.Bits();
  switch (ABitmap.BitsPerPixel()) {
    case 8: {
      QImage wrapped(bits, w, h, stride, QImage::Format_Indexed8);
      QList<QRgb> colours(256);
      for (int i = 0; i < 256; ++i) colours[i] = 0xFF000000u | ABitmap.Palette()[i];
      wrapped.setColorTable(colours);
      return wrapped.convertToFormat(QImage::Format_RGB32);
    }
    case 15:
      return QImage(bits, w, h, stride, QImage::Format_RGB555)
          .convertToFormat(QImage::Format_RGB32);
    case 16:
      return QImage(bits, w, h, stride, QImage::Format_RGB16).convertToFormat(QImage::Format_RGB32);
    case 24:
      return QImage(bits, w, h, stride, QImage::Format_BGR888)
          .convertToFormat(QImage::Format_RGB32);
    default:
      // B, G, R, A bytes: the host order of 0xAARRGGBB; the alpha byte is not shown.
      return QImage(bits, w, h, stride, QImage::Format_RGB32).copy();
  }
}

void InstallQtPreviewer() {
  SetPreviewerFactory([] { return std::make_unique<TQtPreviewer>(); });
}
