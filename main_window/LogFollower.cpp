#include "LogFollower.h"

#include <QPlainTextEdit>
#include <QScrollBar>

TLogFollower::TLogFollower(QPlainTextEdit* ALog)
    : QObject(ALog), FLog(ALog), FBar(ALog->verticalScrollBar()), FLastMax(FBar->maximum()) {
  connect(FBar, &QScrollBar::rangeChanged, this, &TLogFollower::RangeChanged);
}

bool TLogFollower::Following() const {
  return FBar->value() >= FBar->maximum();
}

void TLogFollower::Append(const QString& ALine) {
  // Whether the view is at its end is read from the bar itself, whatever moved it (the wheel,
  // keys, the bar, the text box's own page moves).
  const bool follow = Following();
  const int kept = FBar->value();
  FMoving = true;
  FLog->appendPlainText(ALine);
  FMoving = false;
  MoveTo(follow ? FBar->maximum() : kept);
}

void TLogFollower::MoveTo(int AValue) {
  if (FBar->value() != AValue) FBar->setValue(AValue);
}

void TLogFollower::RangeChanged(int, int AMax) {
  // A narrower viewport (the horizontal bar appearing), a resize or text set as a whole: a view
  // that was at the old end goes to the new one.
  const bool wasAtEnd = FBar->value() >= FLastMax;
  FLastMax = AMax;
  if (wasAtEnd && !FMoving) MoveTo(AMax);
}
