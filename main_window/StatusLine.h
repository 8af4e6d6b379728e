// The line under the job list: jobs done of total, failed jobs, elapsed time and the estimated
// time left of the run, refreshed every second while a run goes on.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <functional>
#include <vector>

#include "encoder/RunStatus.h"

class QAbstractItemModel;
class QTimer;

class TRunStatusLine : public QLabel {
  Q_OBJECT

 public:
  // Follows the rows of AJobs (a TJobListModel, or any model with its roles): their number
  // between runs, during a run each row's progress and outcome through the raw-value roles.
  explicit TRunStatusLine(QAbstractItemModel* AJobs, QWidget* AParent = nullptr);

  // The clock in milliseconds; by default the time since the line was made.
  void SetClock(std::function<int64_t()> AClock) { FClock = std::move(AClock); }
  // The catalog's text with %1 done, %2 total, %3 failed, %4 elapsed, %5 time left.
  void SetFormat(const QString& AFormat);

  // A run starts over the rows of the job list: each row's source length comes from the model's
  // raw value of its "Total Time" column (TJobListModel's value role).
  void RunStarted();
  void RunEnded();
  void Paused();
  void Resumed();

  const TRunStatus& Status() const { return FStatus; }
  TRunFigures Figures() const { return FStatus.Figures(FClock()); }
  void Refresh();

 private:
  void JobsChanged();
  void RowsChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight);

  QAbstractItemModel* FJobs;
  TRunStatus FStatus;
  QString FFormat;
  QElapsedTimer FSince;
  QTimer* FTicker;
  std::function<int64_t()> FClock;
};
