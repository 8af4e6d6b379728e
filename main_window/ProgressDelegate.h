// Draws the "Progress" cell as a bar behind the percentage text the cell holds ("42%"); any
// other text ("N/A", empty) is drawn as usual, without a bar.
#pragma once

#include <QStyledItemDelegate>

// The percentage of a cell text such as "42%", clamped to 0..100; -1 when the text is none.
int ProgressPercent(const QString& AText);

class TProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The bar's area inside a cell.
  static QRect BarRect(const QRect& ACell);

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
};
