/*
 * Shows one line of run figures that a TRunStatus computes from the job model. Between runs, row
 * insertions, removals and resets re-seed the status with the row count. RunStarted gathers each
 * row's total time and starts the status on FClock; dataChanged then feeds each row's outcome or
 * progress into it. A one-second timer runs from RunStarted to RunEnded and redraws the text so
 * the times advance.
 */
#include "StatusLine.h"

#include <QAbstractItemModel>
#include <QTimer>

#include "JobListModel.h"
#include "runtime/RuntimeUtils.h"

namespace {

// "--:--:--" stands for a time not known yet.
QString TimeText(int64_t AMs) {
  // Any other value is multiplied by 1000 before ClockText; for example, 1500 ms is passed as
  // 1500000.
  if (AMs < 0) return QStringLiteral("--:--:--");
  return QString::fromStdString(ClockText(AMs * 1000));
}

}  // namespace

TRunStatusLine::TRunStatusLine(QAbstractItemModel* AJobs, QWidget* AParent)
    : QLabel(AParent), FJobs(AJobs), FTicker(new QTimer(this)) {
  setObjectName(QStringLiteral("lblRunStatus"));
  // No accessible name: a label's name is then its text, so a screen reader reads the figures.
  setAccessibleDescription(QStringLiteral("Run status"));
  setTextFormat(Qt::PlainText);
  FSince.start();
  // Every status call takes its time from FClock, which SetClock can replace.
  FClock = [this] { return FSince.elapsed(); };
  FFormat = QStringLiteral("Done: %1 of %2   Failed: %3   Elapsed: %4   Time left: %5");
  FTicker->setInterval(1000);
  connect(FTicker, &QTimer::timeout, this, &TRunStatusLine::Refresh);
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(FJobs, signal, this, &TRunStatusLine::JobsChanged);
  connect(FJobs, &QAbstractItemModel::modelReset, this, &TRunStatusLine::JobsChanged);
  connect(FJobs, &QAbstractItemModel::dataChanged, this, &TRunStatusLine::RowsChanged);
  // Seeds the status with the current row count before any signal arrives.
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

void TRunStatusLine::RunStarted() {
  std::vector<int64_t> durations;
  for (int row = 0; row < FJobs->rowCount(); ++row)
    durations.push_back(FJobs->index(row, jcTotalTime).data(jrValue).toLongLong());
  FStatus.Start(durations, FClock());
  FTicker->start();
  Refresh();
}

void TRunStatusLine::RowsChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
  if (!FStatus.Started()) return;
  // Row i is task i of the run.
  for (int row = ATopLeft.row(); row <= ABottomRight.row(); ++row) {
    // An outcome other than pending ends the row, flagged as converted or failed; any other
    // outcome passes both flags as false.
    const auto outcome = static_cast<TJobOutcome>(FJobs->index(row, 0).data(jrOutcome).toInt());
    if (outcome != joPending) {
      FStatus.Ended(row, outcome == joConverted, outcome == joFailed);
      continue;
    }
    const QVariant current = FJobs->index(row, jcCurrentTime).data(jrValue);
    // Rows without a current time are skipped; a missing length is passed as -1.
    if (!current.isValid()) continue;
    const QVariant length = FJobs->index(row, 0).data(jrLength);
    FStatus.Progress(row, current.toLongLong(), length.isValid() ? length.toLongLong() : -1);
  }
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
                      TimeText(f.ElapsedMs), TimeText(f.TimeLeftMs)));
}
