// Where a run of the encoder stands: jobs converted of total, failed and stopped jobs, the time
// the run has taken and an estimate of the time it still needs. Plain arithmetic over the
// encoder's progress and completion records and a clock in milliseconds given by the caller; the
// main window's status line and plumeria-cli's overall line both show it.
#pragma once

#include <cstdint>
#include <vector>

struct TRunFigures {
  int Total = 0;
  int Done = 0;    // ended without a failure and not stopped
  int Failed = 0;  // ended with an error
  int64_t ElapsedMs = 0;
  int64_t TimeLeftMs = -1;  // -1: not known (no progress yet, or a job of unknown length)
  int Stopped = 0;          // stopped, or cancelled before it ran
  // Jobs that have ended in any way.
  int Ended() const { return Done + Failed + Stopped; }
};

class TRunStatus {
 public:
  // No run: only the number of jobs in the list.
  void Reset(int AJobs);
  // A run starts over jobs of these media lengths (microseconds; 0 or less: unknown).
  void Start(const std::vector<int64_t>& ADurations, int64_t ANowMs);
  // A progress record: media time converted so far and the job's length when the encoder knows
  // it (it may differ from the source's, for a clip).
  void Progress(int ATaskIndex, int64_t ACurrentDuration, int64_t ATotalDuration);
  // A job's completion record (task index from 0).
  void Ended(int ATaskIndex, bool AFinished, bool AFailed);
  // Every job has ended; the clock stops.
  void RunEnded(int64_t ANowMs);
  // Paused time does not count as time spent converting.
  void Pause(int64_t ANowMs);
  void Resume(int64_t ANowMs);

  bool Started() const { return FStarted; }
  bool RunOver() const { return FEnded; }
  TRunFigures Figures(int64_t ANowMs) const;

 private:
  enum TState { jsWaiting, jsDone, jsFailed, jsStopped };
  struct TJob {
    int64_t Total = 0;
    int64_t Current = 0;
    TState State = jsWaiting;
  };
  int64_t ActiveMs(int64_t ANowMs) const;

  std::vector<TJob> FJobs;
  int FIdleJobs = 0;
  bool FStarted = false;
  bool FEnded = false;
  int64_t FStartMs = 0;
  int64_t FEndMs = 0;
  int64_t FPausedMs = 0;     // paused time of earlier pauses
  int64_t FPauseStart = -1;  // start of the pause under way
};
