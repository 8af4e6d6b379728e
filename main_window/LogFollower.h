// Appends lines to the log and keeps the view at its end while new lines arrive, as terminals
// do, leaving it where it is once the user has scrolled away from the end. QPlainTextEdit follows
// on its own only while its last line fits the viewport, which the horizontal scroll bar of the
// first long line breaks for good, and it jumps to the end when its cursor is there.
#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;
class QScrollBar;

class TLogFollower : public QObject {
 public:
  explicit TLogFollower(QPlainTextEdit* ALog);

  // Appends one line (the text is never rebuilt).
  void Append(const QString& ALine);
  // True while the view is at its end (and keeps to it as the text grows).
  bool Following() const;

 private:
  void RangeChanged(int AMin, int AMax);
  void MoveTo(int AValue);

  QPlainTextEdit* FLog;
  QScrollBar* FBar;
  int FLastMax = 0;      // the range's end before its latest change
  bool FMoving = false;  // inside an append, which places the view itself
};
