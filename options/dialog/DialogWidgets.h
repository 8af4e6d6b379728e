// Small widgets of the options dialog: a radio group with columns, the picture area, and a slider
// that shows a selection range.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QSlider>
#include <QWidget>
#include <string_view>
#include <vector>

class QButtonGroup;
class QRadioButton;

// A titled group of radio buttons in AColumns columns; items are indexed from 0. With AFirstBlock
// set, only that many items fill the columns; the rest run the same way in rows of their own
// below them, so that items added later leave the first ones where they were.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const char* AName, const std::string_view* AItems, size_t ACount, int AColumns,
              QWidget* AParent, size_t AFirstBlock = 0);
  int ItemIndex() const;
  void SetItemIndex(int AIndex);  // emits nothing
  QRadioButton* Button(int AIndex) const;
  int Count() const { return static_cast<int>(FButtons.size()); }

 signals:
  // An item became checked by another hand than SetItemIndex: a click, the keyboard, or the
  // accessibility interface's "toggle", which checks a button without a click.
  void ItemChosen(int AIndex);

 private:
  QButtonGroup* FGroup;
  bool FSetting = false;  // SetItemIndex is checking a button
  std::vector<QRadioButton*> FButtons;
};

// The picture of the source: a sky-blue area with the picture scaled to fit and centred.
class TPictureView : public QWidget {
  Q_OBJECT
 public:
  explicit TPictureView(QWidget* AParent);
  void SetPicture(const QImage& AImage);  // a null image leaves the area empty
  const QImage& Picture() const { return FImage; }
  // Where the picture is drawn inside the area (empty without a picture).
  QRect PictureRect() const;
  static QColor SkyBlue();

 signals:
  void Clicked();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  QImage FImage;
};

// A horizontal slider that marks the range from SelStart to SelEnd under its groove when the end
// is after the start.
class TClipTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TClipTrackBar(QWidget* AParent);
  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }
  void SetSelStart(int AValue);
  void SetSelEnd(int AValue);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  int FSelStart = 0;
  int FSelEnd = 0;
};
