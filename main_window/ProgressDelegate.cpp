/*
 * Paints a cell that has a raw value as a bar behind its text: the style draws the background and
 * selection, then the bar is filled to the clamped fraction, then the text goes on top. Cells
 * without a raw value are drawn by the base delegate.
 */
#include "ProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "JobListModel.h"

QRect TProgressDelegate::BarRect(const QRect& ACell) {
  // A two-pixel inset on every side keeps the bar off the cell's grid lines.
  return ACell.adjusted(2, 2, -2, -2);
}

namespace {

// Linear blend per channel: weight 1 gives A, 0 gives B; the result is opaque.
QColor Mix(const QColor& A, const QColor& B, double AWeightOfA) {
  const double b = 1.0 - AWeightOfA;
  return QColor::fromRgbF(A.redF() * AWeightOfA + B.redF() * b,
                          A.greenF() * AWeightOfA + B.greenF() * b,
                          A.blueF() * AWeightOfA + B.blueF() * b);
}

}  // namespace

void TProgressDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                              const QModelIndex& AIndex) const {
  const QVariant value = AIndex.data(jrValue);
  if (!value.isValid()) {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    return;
  }
  QStyleOptionViewItem option = AOption;
  initStyleOption(&option, AIndex);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The cell's background and selection first, without its text.
  const QString text = option.text;
  // The text is cleared so the style draws no text under the bar; it is drawn last, above it.
  option.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &option, APainter, widget);

  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  const QColor base = selected ? palette.color(QPalette::Active, QPalette::Highlight)
                               : palette.color(QPalette::Active, QPalette::Base);
  // Light enough behind the text in either state, and plainly apart from the background.
  const QColor fill =
      selected ? Mix(palette.color(QPalette::Active, QPalette::HighlightedText), base, 0.35)
               : Mix(palette.color(QPalette::Active, QPalette::Highlight), base, 0.45);
  const QRect bar = BarRect(option.rect);
  APainter->save();
  APainter->setPen(Mix(fill, base, 0.6));
  // One pixel less on the right and bottom keeps the outline inside the bar's area.
  APainter->drawRect(bar.adjusted(0, 0, -1, -1));
  // Example: a bar 100 pixels wide and a value of 0.456 fills 45 pixels; 1.2 is clamped to a full
  // bar.
  const int filled = static_cast<int>(bar.width() * std::clamp(value.toDouble(), 0.0, 1.0));
  if (filled > 0) APainter->fillRect(QRect(bar.left(), bar.top(), filled, bar.height()), fill);
  APainter->setPen(
      palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
  APainter->setFont(option.font);
  APainter->drawText(option.rect, Qt::AlignCenter, text);
  APainter->restore();
}
