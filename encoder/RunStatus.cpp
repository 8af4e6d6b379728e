/*
 * Tracks one run of jobs in media microseconds against a millisecond clock the caller passes in.
 * Start makes one waiting job per duration, and calls before it are ignored. Progress and Ended
 * then update jobs by index, while Pause and Resume sum paused time. Figures turns this into
 * counts, elapsed time and a time-left estimate.
 */
#include "RunStatus.h"

#include <algorithm>
#include <cmath>

void TRunStatus::Reset(int AJobs) {
  *this = TRunStatus();
  // A negative job count becomes 0.
  FIdleJobs = std::max(0, AJobs);
}

void TRunStatus::Start(const std::vector<int64_t>& ADurations, int64_t ANowMs) {
  *this = TRunStatus();
  // A negative duration becomes 0, which marks the length as unknown.
  for (int64_t duration : ADurations) FJobs.push_back({std::max<int64_t>(duration, 0), 0});
  FStarted = true;
  FStartMs = ANowMs;
}

void TRunStatus::Progress(int ATaskIndex, int64_t ACurrentDuration, int64_t ATotalDuration) {
  if (!FStarted || ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FJobs.size())) return;
  TJob& job = FJobs[ATaskIndex];
  // Once a job has ended, later progress records are ignored.
  if (job.State != jsWaiting) return;
  // A total of 0 or less keeps the length already known.
  if (ATotalDuration > 0) job.Total = ATotalDuration;
  job.Current = std::max<int64_t>(ACurrentDuration, 0);
}

void TRunStatus::Ended(int ATaskIndex, bool AFinished, bool AFailed) {
  if (!FStarted || ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FJobs.size())) return;
  // Failure wins: AFinished and AFailed both true gives jsFailed, and neither gives jsStopped.
  FJobs[ATaskIndex].State = AFailed ? jsFailed : AFinished ? jsDone : jsStopped;
}

void TRunStatus::RunEnded(int64_t ANowMs) {
  if (!FStarted || FEnded) return;
  // An open pause is closed first, so it counts as paused time. A second call does nothing.
  Resume(ANowMs);
  FEnded = true;
  FEndMs = ANowMs;
}

void TRunStatus::Pause(int64_t ANowMs) {
  // Pausing again during a pause keeps the first start.
  if (FStarted && !FEnded && FPauseStart < 0) FPauseStart = ANowMs;
}

void TRunStatus::Resume(int64_t ANowMs) {
  if (FPauseStart < 0) return;
  // A clock that went backwards adds 0.
  FPausedMs += std::max<int64_t>(ANowMs - FPauseStart, 0);
  FPauseStart = -1;
}

// Example: start 0, now 10000, 2000 from earlier pauses and a pause open since 9000 gives 10000 -
// 3000 = 7000.
int64_t TRunStatus::ActiveMs(int64_t ANowMs) const {
  int64_t paused = FPausedMs;
  if (FPauseStart >= 0) paused += std::max<int64_t>(ANowMs - FPauseStart, 0);
  return std::max<int64_t>(ANowMs - FStartMs - paused, 0);
}

TRunFigures TRunStatus::Figures(int64_t ANowMs) const {
  TRunFigures f;
  if (!FStarted) {
    f.Total = FIdleJobs;
    return f;
  }
  // After RunEnded the end time is used, so elapsed time stays fixed.
  const int64_t now = FEnded ? FEndMs : ANowMs;
  f.Total = static_cast<int>(FJobs.size());
  f.ElapsedMs = std::max<int64_t>(now - FStartMs, 0);
  // Media time converted by all tasks together, and what the jobs still waiting or running need.
  int64_t converted = 0;
  int64_t remaining = 0;
  bool unknown = false;
  for (const TJob& job : FJobs) {
    switch (job.State) {
      case jsDone:
        ++f.Done;
        // A done job counts its full length even when its progress stopped short.
        converted += job.Total > 0 ? std::max(job.Total, job.Current) : job.Current;
        break;
      case jsFailed:
        ++f.Failed;
        converted += job.Current;
        break;
      case jsStopped:
        ++f.Stopped;
        converted += job.Current;
        break;
      case jsWaiting:
        if (job.Total <= 0) {
          unknown = true;
          converted += job.Current;
        } else {
          converted += std::min(job.Current, job.Total);
          remaining += job.Total - std::min(job.Current, job.Total);
        }
        break;
    }
  }
  // TimeLeftMs otherwise keeps -1 when a waiting job's length is unknown or nothing has been
  // converted yet.
  if (FEnded || (remaining == 0 && !unknown)) {
    f.TimeLeftMs = 0;
    return f;
  }
  const int64_t active = ActiveMs(now);
  if (unknown || converted <= 0 || active <= 0) return f;
  // The run's speed so far (media time per millisecond of converting) applied to what is left.
  f.TimeLeftMs = std::llround(static_cast<double>(remaining) * static_cast<double>(active) /
                              static_cast<double>(converted));
  return f;
}
