// What plumeria-cli writes while it converts: one progress line per running task (redrawn in
// place with an overall line when standard error is a terminal, plain lines otherwise, JSON
// objects on standard output with --progress=json, nothing with --progress=none), result lines on
// standard output, and messages (the libraries' log, failures) on standard error. Messages may
// come from any thread; progress and completions come on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "CliArgs.h"
#include "encoder/RunStatus.h"
#include "engine/FFmpegEvents.h"

namespace cli {

// The text of one progress line: "LABEL: 45% fps=120 time=00:00:01.200 size=1.00 MB speed=2.31x".
// The percentage is "N/A" when the total duration is unknown, the speed when no time has passed.
std::string ProgressLineText(const std::string& ALabel, const TProgressInfo& AInfo,
                             double AElapsedSeconds);

// "Total: 1/3 done, 0 failed, elapsed 00:00:12, left 00:00:30" of the run's figures (the same
// as the main window's status line: "done" counts converted tasks only); "N/A" for a time left
// not known.
std::string OverallLineText(const TRunFigures& AFigures);

// How a task ended.
enum class TTaskState { Finished, Failed, Stopped, Cancelled };

// Whether progress may be redrawn in place with cursor escapes: standard error is a terminal and
// TERM names one that understands them (set, and not "dumb").
bool CursorEscapesWork(bool AErrIsTerminal, const char* ATerm);

class TProgressConsole {
 public:
  using TClock = std::chrono::steady_clock;

  // AQuiet (--log-level quiet with --progress=none): nothing but errors.
  TProgressConsole(std::ostream& AOut, std::ostream& AErr, bool AErrIsTerminal,
                   TProgressMode AMode = TProgressMode::Auto, bool AQuiet = false);
  TProgressConsole(const TProgressConsole&) = delete;
  TProgressConsole& operator=(const TProgressConsole&) = delete;
  ~TProgressConsole();

  // The label of a task's progress line.
  void SetLabel(int ATaskIndex, const std::string& ALabel);
  // A task of the run: its position among ATotal (from 1), source, output and expected length in
  // microseconds (-1 unknown; a report's total length replaces it).
  void SetTask(int ATaskIndex, int APosition, int ATotal, const std::string& AInput,
               const std::string& AOutput, int64_t AExpected);
  // A run starts with ASlots tasks at once: each task's clock starts when it gets a slot.
  void RunStarted(int ASlots);
  void Progress(const TProgressInfo& AInfo);
  // The task has ended: its line goes away and its slot is free for the next task.
  void TaskEnded(int ATaskIndex);
  // The task has ended in AState: its line goes away and its result is written ("File
  // Converted: OUTPUT" on standard output, "Failed: OUTPUT: MESSAGE" or "Stopped: OUTPUT" on
  // standard error; with JSON a result object on standard output as well).
  void TaskResult(int ATaskIndex, TTaskState AState, const std::string& AMessage = {});
  // Every task has ended: with JSON a last "summary" object (tasks converted, failed and
  // stopped, files not added, seconds since the run started); nothing otherwise.
  void RunEnded();
  // A file that could not be added: ALine on standard error; with JSON a result object too.
  void NotAdded(const std::string& AInput, const std::string& ALine);
  // The three lines of a dry run, or one JSON object.
  void DryRun(const std::string& AInput, const std::string& AOutput,
              const std::string& AInputOptions, const std::string& AOutputOptions);
  // A line on standard output / standard error (thread-safe).
  void Out(const std::string& ALine);
  void Err(const std::string& ALine);
  // A remark on standard error that quiet runs leave out.
  void Note(const std::string& ALine);

 private:
  struct TTask {
    std::string Label;
    int Position = 0;
    int Total = 0;
    std::string Input;
    std::string Output;
    int64_t Expected = -1;
    int64_t Current = 0;
  };

  TTask& Task(int ATaskIndex);
  void EndTask(int ATaskIndex);
  int64_t RunMs() const;
  void WriteJson(const std::string& AJson);
  void ClearBlock();
  void DrawBlock();
  size_t Width() const;

  std::mutex FLock;  // the two streams, the tasks and the block of progress lines
  std::ostream& FOut;
  std::ostream& FErr;
  const bool FTerminal;  // in-place redraw
  const TProgressMode FMode;
  const bool FQuiet;
  std::map<int, TTask> FTasks;
  int FTotal = 0;                     // tasks the run announced with SetTask
  std::map<int, std::string> FLines;  // task index -> its progress line, while it runs
  std::map<int, TClock::time_point> FStarted;
  std::deque<TClock::time_point> FFreeSlots;  // when each free slot became free
  TClock::time_point FRunStart = TClock::now();
  bool FRunning = false;  // RunStarted was called
  int FNotAdded = 0;      // files NotAdded reported
  TRunStatus FStatus;     // over the tasks of the run, by position from 0
  int FDrawn = 0;         // progress lines on the terminal below the text
};

}  // namespace cli
