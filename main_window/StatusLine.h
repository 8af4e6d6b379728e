// The line under the job list: jobs done of total, failed jobs, elapsed time and the estimated
// time left of the run, refreshed every second while a run goes on.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <functional>
#include <vector>

#include "RunStatus.h"

class QAbstractItemModel;
class QTimer;

// "hh:mm:ss" of a time in milliseconds; "--:--:--" when it is negative (not known).
QString StatusTimeText(int64_t AMs);

class TRunStatusLine : public QLabel {
  Q_OBJECT

 public:
  // Follows the number of rows of AJobs between runs.
  explicit TRunStatusLine(QAbstractItemModel* AJobs, QWidget* AParent = nullptr);

  // The clock in milliseconds; by default the time since the line was made.
  void SetClock(std::function<int64_t()> AClock) { FClock = std::move(AClock); }
  // The catalog's text with %1 done, %2 total, %3 failed, %4 elapsed, %5 time left.
  void SetFormat(const QString& AFormat);

  void RunStarted(const std::vector<int64_t>& ADurations);
  void Progress(int ATaskIndex, int64_t ACurrentDuration, int64_t ATotalDuration);
  void TaskEnded(int ATaskIndex, bool AFinished, bool AFailed);
  void RunEnded();
  void Paused();
  void Resumed();

  const TRunStatus& Status() const { return FStatus; }
  TRunFigures Figures() const { return FStatus.Figures(FClock()); }
  void Refresh();

 private:
  void JobsChanged();

  QAbstractItemModel* FJobs;
  TRunStatus FStatus;
  QString FFormat;
  QElapsedTimer FSince;
  QTimer* FTicker;
  std::function<int64_t()> FClock;
};
