#include "StatusLine.h"

#include <QAbstractItemModel>
#include <QTimer>

QString StatusTimeText(int64_t AMs) {
  if (AMs < 0) return QStringLiteral("--:--:--");
  const int64_t s = (AMs + 500) / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

TRunStatusLine::TRunStatusLine(QAbstractItemModel* AJobs, QWidget* AParent)
    : QLabel(AParent), FJobs(AJobs), FTicker(new QTimer(this)) {
  setObjectName(QStringLiteral("lblRunStatus"));
  // No accessible name: a label's name is then its text, so a screen reader reads the figures.
  setAccessibleDescription(QStringLiteral("Run status"));
  setTextFormat(Qt::PlainText);
  FSince.start();
  FClock = [this] { return FSince.elapsed(); };
  FFormat = QStringLiteral("Done: %1 of %2   Failed: %3   Elapsed: %4   Time left: %5");
  FTicker->setInterval(1000);
  connect(FTicker, &QTimer::timeout, this, &TRunStatusLine::Refresh);
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(FJobs, signal, this, &TRunStatusLine::JobsChanged);
  connect(FJobs, &QAbstractItemModel::modelReset, this, &TRunStatusLine::JobsChanged);
  JobsChanged();
}

void TRunStatusLine::SetFormat(const QString& AFormat) {
  FFormat = AFormat;
  Refresh();
}

void TRunStatusLine::JobsChanged() {
  // Rows change outside a run only: added, removed, or all cleared after one.
  if (FStatus.Started() && FJobs->rowCount() > 0) return;
  FStatus.Reset(FJobs->rowCount());
  Refresh();
}

void TRunStatusLine::RunStarted(const std::vector<int64_t>& ADurations) {
  FStatus.Start(ADurations, FClock());
  FTicker->start();
  Refresh();
}

void TRunStatusLine::Progress(int ATaskIndex, int64_t ACurrentDuration, int64_t ATotalDuration) {
  FStatus.Progress(ATaskIndex, ACurrentDuration, ATotalDuration);
  Refresh();
}

void TRunStatusLine::TaskEnded(int ATaskIndex, bool AFinished, bool AFailed) {
  FStatus.Ended(ATaskIndex, AFinished, AFailed);
  Refresh();
}

void TRunStatusLine::RunEnded() {
  FStatus.RunEnded(FClock());
  FTicker->stop();
  Refresh();
}

void TRunStatusLine::Paused() {
  FStatus.Pause(FClock());
}

void TRunStatusLine::Resumed() {
  FStatus.Resume(FClock());
}

void TRunStatusLine::Refresh() {
  const TRunFigures f = Figures();
  setText(FFormat.arg(QString::number(f.Done), QString::number(f.Total), QString::number(f.Failed),
                      StatusTimeText(f.ElapsedMs), StatusTimeText(f.TimeLeftMs)));
}
