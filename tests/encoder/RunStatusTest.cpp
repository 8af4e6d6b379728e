// Where a run stands (the window's status line, the command line's overall line): counts of a
// run and the estimate of the time left, from sequences of progress and completion records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/RunStatus.h"

namespace {

// Seconds to the microsecond lengths the status takes, truncated: S(2.5) gives 2500000.
constexpr int64_t S(double ASeconds) {
  return static_cast<int64_t>(ASeconds * 1000000);
}

// One record given to the status: a progress report, a completion, a pause, a resume or the
// end of the run, at a time in milliseconds after the start.
struct TRecord {
  // Only Progress uses Task, Current and Total; Pause, Resume and RunEnd use only AtMs.
  enum { Progress, Finished, Failed, Stopped, Pause, Resume, RunEnd } Kind;
  int Task = 0;
  int64_t Current = 0;
  // -1 is the value the unknown-length case passes as the encoder's total.
  int64_t Total = -1;
  int64_t AtMs = 0;
};

TRecord P(int ATask, int64_t ACurrent, int64_t ATotal) {
  return {TRecord::Progress, ATask, ACurrent, ATotal};
}
TRecord Fin(int ATask) {
  return {TRecord::Finished, ATask};
}
TRecord Fail(int ATask) {
  return {TRecord::Failed, ATask};
}
TRecord Stop(int ATask) {
  return {TRecord::Stopped, ATask};
}
// A timed record on task 0, with the progress fields left at their defaults.
TRecord At(decltype(TRecord::Kind) AKind, int64_t AMs) {
  return {AKind, 0, 0, -1, AMs};
}

struct TCase {
  const char* Name;
  std::vector<int64_t> Durations;  // the jobs' lengths from the list
  std::vector<TRecord> Records;
  int64_t NowMs;
  TRunFigures Expected;
};

// Worked numbers: halfway, 5 s of 10 converted in 2000 ms leaves 5 s at the same rate, so 2000 ms
// left. Two tasks at 4 s each make 8 s in 2000 ms; 12 s remain, so 3000 ms. The failed case counts
// 2 s from the failed job and 5 s from the other, 7 s in 3000 ms; 5 s remain, so 5 × 3000 / 7 ≈
// 2142.9, shown as 2143. A pause from 1000 to 5000 ms at 6000 ms leaves 2000 ms of converting for
// 5 s, so 2000 ms left.
const TCase kCases[] = {
    {"before any progress the time left is unknown", {S(10), S(20)}, {}, 1000, {2, 0, 0, 1000, -1}},
    {"one task halfway needs as long again",
     {S(10)},
     {P(0, S(5), S(10))},
     2000,
     {1, 0, 0, 2000, 2000}},
    {"tasks running at once add up their speed",
     {S(10), S(10)},
     {P(0, S(4), S(10)), P(1, S(4), S(10))},
     2000,
     {2, 0, 0, 2000, 3000}},
    {"a finished job counts whole and a waiting job is all still to do",
     {S(10), S(30)},
     {P(0, S(9), S(10)), Fin(0)},
     4000,
     {2, 1, 0, 4000, 12000}},
    {"a failed job counts what it converted and leaves nothing to do",
     {S(10), S(10)},
     {P(0, S(2), S(10)), Fail(0), P(1, S(5), S(10))},
     3000,
     {2, 0, 1, 3000, 2143}},
    {"a job of unknown length makes the estimate unknown",
     {0, S(10)},
     {P(0, S(3), -1), P(1, S(3), S(10))},
     1000,
     {2, 0, 0, 1000, -1}},
    {"a length learned from the encoder replaces the unknown one",
     {0},
     {P(0, S(3), S(6))},
     1000,
     {1, 0, 0, 1000, 1000}},
    {"the encoder's length of a clip replaces the source's",
     {S(60)},
     {P(0, S(5), S(10))},
     1000,
     {1, 0, 0, 1000, 1000}},
    {"progress beyond the length counts as the length",
     {S(10), S(10)},
     {P(0, S(12), S(10))},
     1000,
     {2, 0, 0, 1000, 1000}},
    {"records of tasks that do not exist are ignored",
     {S(10)},
     {P(3, S(9), S(10)), P(-1, S(9), S(10)), Fin(5), P(0, S(5), S(10))},
     2000,
     {1, 0, 0, 2000, 2000}},
    {"paused time neither counts as converting nor stops the elapsed clock",
     {S(10)},
     {At(TRecord::Pause, 1000), At(TRecord::Resume, 5000), P(0, S(5), S(10))},
     6000,
     {1, 0, 0, 6000, 2000}},
    {"during a pause the estimate stands still",
     {S(10)},
     {P(0, S(5), S(10)), At(TRecord::Pause, 1000)},
     9000,
     {1, 0, 0, 9000, 1000}},
    {"a second pause request keeps the first pause's start",
     {S(10)},
     {At(TRecord::Pause, 1000), At(TRecord::Pause, 3000), At(TRecord::Resume, 5000),
      P(0, S(5), S(10))},
     6000,
     {1, 0, 0, 6000, 2000}},
    {"every job ended: nothing left before the run's end arrives",
     {S(10), S(10)},
     {P(0, S(10), S(10)), Fin(0), P(1, S(10), S(10)), Fin(1)},
     3000,
     {2, 2, 0, 3000, 0}},
    {"the end of the run stops the clock; a stopped job is neither done nor failed",
     {S(10), S(10)},
     {P(0, S(10), S(10)), Fin(0), P(1, S(3), S(10)), Stop(1), At(TRecord::RunEnd, 5000)},
     9000,
     {2, 1, 0, 5000, 0, 1}},
    {"a run ended while paused ends the pause",
     {S(10)},
     {P(0, S(2), S(10)), At(TRecord::Pause, 1000), Stop(0), At(TRecord::RunEnd, 4000)},
     7000,
     {1, 0, 0, 4000, 0, 1}},
    {"a completion after its job's end does not change it",
     {S(10)},
     {P(0, S(4), S(10)), Fail(0), P(0, S(8), S(10))},
     2000,
     {1, 0, 1, 2000, 0}},
};

std::string Show(const TRunFigures& F) {
  return std::to_string(F.Done) + "/" + std::to_string(F.Total) + " failed " +
         std::to_string(F.Failed) + " elapsed " + std::to_string(F.ElapsedMs) + " left " +
         std::to_string(F.TimeLeftMs) + " stopped " + std::to_string(F.Stopped);
}

}  // namespace

TEST(RunStatus, FiguresFollowTheRecordsOfARun) {
  for (const TCase& c : kCases) {
    // A fresh status started at time 0 for each case, so nothing carries over between cases.
    TRunStatus status;
    status.Start(c.Durations, 0);
    for (const TRecord& r : c.Records) {
      switch (r.Kind) {
        case TRecord::Progress:
          status.Progress(r.Task, r.Current, r.Total);
          break;
        case TRecord::Finished:
          // The two flags separate the outcomes: (true, false) finished, (false, true) failed, and
          // (false, false) stopped, which counts as neither.
          status.Ended(r.Task, true, false);
          break;
        case TRecord::Failed:
          status.Ended(r.Task, false, true);
          break;
        case TRecord::Stopped:
          status.Ended(r.Task, false, false);
          break;
        case TRecord::Pause:
          status.Pause(r.AtMs);
          break;
        case TRecord::Resume:
          status.Resume(r.AtMs);
          break;
        case TRecord::RunEnd:
          status.RunEnded(r.AtMs);
          break;
      }
    }
    // Comparing the Show strings prints every figure on a mismatch. Figures are read at NowMs,
    // except after RunEnd: that case reads at 9000 but expects elapsed 5000.
    EXPECT_EQ(Show(status.Figures(c.NowMs)), Show(c.Expected)) << c.Name;
  }
}

TEST(RunStatus, WithoutARunOnlyTheListCounts) {
  TRunStatus status;
  status.Start({S(10)}, 0);
  status.Progress(0, S(5), S(10));
  // Reset(3) drops the run and keeps a list of three jobs: the figures show only that count, with
  // elapsed 0 and time left -1.
  status.Reset(3);
  EXPECT_EQ(Show(status.Figures(5000)), Show({3, 0, 0, 0, -1}));
  EXPECT_FALSE(status.Started());
  // Nothing of a run is taken before one starts.
  status.Progress(0, S(5), S(10));
  status.Ended(0, true, false);
  EXPECT_EQ(Show(status.Figures(5000)), Show({3, 0, 0, 0, -1}));
}
