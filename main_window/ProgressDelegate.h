// Draws the "Progress" cell as a bar behind the cell's text. The bar's length is the cell's raw
// value (jrValue: the converted fraction, drawn within 0..1); a cell without one (a job of
// unknown length, no report yet) is drawn as usual, without a bar.
#pragma once

#include <QStyledItemDelegate>

class TProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The bar's area inside a cell.
  static QRect BarRect(const QRect& ACell);

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
};
