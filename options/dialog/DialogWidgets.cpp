/*
 * Widgets the options dialog places: a radio group that lays its buttons out column by column and
 * reports only checks that SetItemIndex did not make, a picture area that scales the source
 * picture to fit with the ClipFitRect geometry and reports left clicks, and a slider that paints a
 * selection band between two values. Each keeps its own state and none reaches the option model.
 */
#include "DialogWidgets.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <utility>

#include "options/ClipPreview.h"

TRadioGroup::TRadioGroup(const char* AName, const std::string_view* AItems, size_t ACount,
                         int AColumns, QWidget* AParent, size_t AFirstBlock)
    : QGroupBox(AParent), FGroup(new QButtonGroup(this)) {
  setObjectName(AName);
  auto* Grid = new QGridLayout(this);
  Grid->setContentsMargins(6, 0, 6, 2);
  Grid->setHorizontalSpacing(4);
  Grid->setVerticalSpacing(1);
  // A first block of 0 or of at least ACount means one block; e.g. 30 items with 24 in the first
  // block and 6 columns give 4 rows above and 1 row of 6 below.
  const size_t First = AFirstBlock > 0 && AFirstBlock < ACount ? AFirstBlock : ACount;
  // Items run down the first column, then the next, like a radio group with columns; a second
  // block does the same in the rows below the first.
  int Top = 0;
  for (auto [Begin, End] : {std::pair{size_t(0), First}, std::pair{First, ACount}}) {
    if (Begin == End) continue;
    // Rows round up: 7 items in 3 columns give 3 rows, so the columns hold 3, 3 and 1.
    const int Rows = static_cast<int>((End - Begin + AColumns - 1) / AColumns);
    for (size_t I = Begin; I < End; ++I) {
      auto* Button = new QRadioButton(
          QString::fromUtf8(AItems[I].data(), static_cast<int>(AItems[I].size())));
      // Names such as "grpFormats_0", one per item index.
      Button->setObjectName(QStringLiteral("%1_%2").arg(AName).arg(I));
      // The button id equals the item index across both blocks, so checkedId is the item index
      // directly.
      FGroup->addButton(Button, static_cast<int>(I));
      const int Index = static_cast<int>(I - Begin);
      // Within a block the row is Index % Rows and the column Index / Rows, offset down by the
      // rows of earlier blocks.
      Grid->addWidget(Button, Top + Index % Rows, Index / Rows);
      FButtons.push_back(Button);
    }
    Top += Rows;
  }
  // The checked state, not the click: only a button that becomes checked counts.
  connect(FGroup, &QButtonGroup::idToggled, this, [this](int AId, bool AChecked) {
    if (AChecked && !FSetting) emit ItemChosen(AId);
  });
}

int TRadioGroup::ItemIndex() const {
  // -1 while no button is checked.
  return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int AIndex) {
  // The previous flag is restored, not cleared, so a nested call cannot end the suppression early.
  const bool Was = FSetting;
  FSetting = true;
  if (AIndex >= 0 && AIndex < Count()) {
    FButtons[static_cast<size_t>(AIndex)]->setChecked(true);
  } else if (QAbstractButton* Checked = FGroup->checkedButton()) {
    // An exclusive group will not uncheck its checked button, so exclusivity is lifted for the
    // moment; an index out of range leaves no button checked.
    FGroup->setExclusive(false);
    Checked->setChecked(false);
    FGroup->setExclusive(true);
  }
  FSetting = Was;
}

QRadioButton* TRadioGroup::Button(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return nullptr;
  return FButtons[static_cast<size_t>(AIndex)];
}

// ---------------------------------------------------------------------------------------------

TPictureView::TPictureView(QWidget* AParent) : QWidget(AParent) {
  setObjectName("Image1");
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TPictureView::SkyBlue() {
  return QColor(0xA6, 0xCA, 0xF0);
}

void TPictureView::SetPicture(const QImage& AImage) {
  FImage = AImage;
  update();
}

QRect TPictureView::PictureRect() const {
  // Without an image the rectangle is empty.
  if (FImage.isNull()) return {};
  const TFitRect R = ClipFitRect(FImage.width(), FImage.height(), width(), height());
  return QRect(R.Left, R.Top, R.Width, R.Height);
}

void TPictureView::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  // The opaque-paint attribute means Qt does not clear the background, so the whole area is filled
  // first.
  Painter.fillRect(rect(), SkyBlue());
  if (FImage.isNull()) return;
  Painter.setRenderHint(QPainter::SmoothPixmapTransform);
  Painter.drawImage(PictureRect(), FImage);
}

void TPictureView::mouseReleaseEvent(QMouseEvent* AEvent) {
  // Only a left release inside the widget counts; dragging out before releasing clicks nothing.
  if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
    emit Clicked();
}

// ---------------------------------------------------------------------------------------------

TClipTrackBar::TClipTrackBar(QWidget* AParent) : QSlider(Qt::Horizontal, AParent) {
  setObjectName("TrackBar1");
  setTickPosition(QSlider::TicksBelow);
}

void TClipTrackBar::SetSelStart(int AValue) {
  FSelStart = AValue;
  update();
}

void TClipTrackBar::SetSelEnd(int AValue) {
  FSelEnd = AValue;
  update();
}

void TClipTrackBar::paintEvent(QPaintEvent*) {
  QStyleOptionSlider Option;
  initStyleOption(&Option);
  QPainter Painter(this);
  Option.subControls = QStyle::SC_SliderGroove;
  // The groove and ticks are drawn first, the band over them, and the handle last so the thumb
  // covers the band.
  if (tickPosition() != QSlider::NoTicks) Option.subControls |= QStyle::SC_SliderTickmarks;
  style()->drawComplexControl(QStyle::CC_Slider, &Option, &Painter, this);
  // No band for an empty or reversed selection, nor for a slider with a single value.
  if (FSelEnd > FSelStart && maximum() > minimum()) {
    const QRect Groove =
        style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderGroove, this);
    const QRect Handle =
        style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderHandle, this);
    // The handle's centre runs over the groove less one handle length.
    const int Span = Groove.width() - Handle.width();
    // E.g. a groove 200 wide from x 0 with a handle 20 wide: Span 180, Offset 10, so the maximum
    // value lands at x 190.
    const int Offset = Groove.left() + Handle.width() / 2;
    auto X = [&](int AValue) {
      return Offset + QStyle::sliderPositionFromValue(minimum(), maximum(), AValue, Span);
    };
    // A dark band in the channel, distinct from the style's fill up to the thumb.
    QColor Colour = palette().color(QPalette::Highlight).darker(170);
    if (!isEnabled()) Colour = palette().color(QPalette::Disabled, QPalette::WindowText);
    // The rectangle from two points includes both, so the band is three pixels high around the
    // groove's middle.
    const int Y = Groove.center().y() - 1;
    Painter.fillRect(QRect(QPoint(X(FSelStart), Y), QPoint(X(FSelEnd), Y + 2)), Colour);
  }
  // The thumb shows only while the slider can be moved.
  if (isEnabled()) {
    // The second pass draws only the handle over what is already painted.
    Option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &Option, &Painter, this);
  }
}
