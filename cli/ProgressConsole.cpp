/*
 * Turns conversion events into console text under one mutex: every public method except Note locks
 * FLock, and Note only calls Err. Output that could land inside the redrawn block first erases the
 * block (ClearBlock), writes, and then draws it again (DrawBlock). SetTask and SetLabel describe
 * tasks ahead of the run, and RunStarted sets the slot start times and gives FStatus the tasks'
 * expected lengths. Progress reports feed FStatus and the per-task lines, and TaskEnded or
 * TaskResult free a task's slot. The mode chosen at construction decides whether a report becomes
 * a JSON object on FOut, a plain line on FErr, a line in the block redrawn in place, or nothing.
 */
#include "ProgressConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <nlohmann/json.hpp>

#include "runtime/RuntimeUtils.h"

namespace cli {

// Example: CurrentDuration 1,200,000 of TotalDuration 2,666,667 gives 120,000,000 / 2,666,667 = 45
// by integer division, so "45%"; 2.4 s of media after 1.04 s elapsed gives "speed=2.31x".
std::string ProgressLineText(const std::string& ALabel, const TProgressInfo& AInfo,
                             double AElapsedSeconds) {
  char Buffer[64];
  std::string Line = ALabel + ": ";
  if (AInfo.TotalDuration > 0) {
    std::snprintf(Buffer, sizeof(Buffer), "%" PRId64 "%%",
                  AInfo.CurrentDuration * 100 / AInfo.TotalDuration);
    Line += Buffer;
  } else {
    Line += "N/A";
  }
  // A zero or negative FPS prints as 0.
  Line += " fps=" + std::to_string(AInfo.FPS > 0 ? AInfo.FPS : 0);
  // A negative current time is clamped to 0 before formatting.
  Line += " time=" + ClockText(std::max<int64_t>(AInfo.CurrentDuration, 0), true);
  Line += " size=" + SizeToStr(AInfo.CurrentSize);
  // With no elapsed time there is no divisor, so the speed reads N/A instead of dividing by zero.
  if (AElapsedSeconds > 0) {
    std::snprintf(Buffer, sizeof(Buffer), " speed=%.2fx",
                  AInfo.CurrentDuration / 1e6 / AElapsedSeconds);
    Line += Buffer;
  } else {
    Line += " speed=N/A";
  }
  return Line;
}

// The figures hold milliseconds, and ClockText is given them times 1000; a negative TimeLeftMs
// marks a time left that is not known.
std::string OverallLineText(const TRunFigures& AFigures) {
  return "Total: " + std::to_string(AFigures.Done) + "/" + std::to_string(AFigures.Total) +
         " done, " + std::to_string(AFigures.Failed) + " failed, elapsed " +
         ClockText(AFigures.ElapsedMs * 1000) + ", left " +
         (AFigures.TimeLeftMs < 0 ? std::string("N/A") : ClockText(AFigures.TimeLeftMs * 1000));
}

bool CursorEscapesWork(bool AErrIsTerminal, const char* ATerm) {
  return AErrIsTerminal && ATerm && *ATerm && std::string_view(ATerm) != "dumb";
}

// Redrawing in place needs both a terminal and Auto mode. Plain writes one line per report even on
// a terminal, and Json or None never draw.
TProgressConsole::TProgressConsole(std::ostream& AOut, std::ostream& AErr, bool AErrIsTerminal,
                                   TProgressMode AMode, bool AQuiet)
    : FOut(AOut),
      FErr(AErr),
      FTerminal(AErrIsTerminal && AMode == TProgressMode::Auto),
      FMode(AMode),
      FQuiet(AQuiet) {}

// Erases a block still on screen so that later output does not follow stale progress lines.
TProgressConsole::~TProgressConsole() {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
}

// std::map::operator[] creates an entry on first use, so any index is accepted, and an entry
// without a label gets "task N" counted from 1 (index 0 gives "task 1"). Callers hold FLock.
TProgressConsole::TTask& TProgressConsole::Task(int ATaskIndex) {
  TTask& Found = FTasks[ATaskIndex];
  if (Found.Label.empty()) Found.Label = "task " + std::to_string(ATaskIndex + 1);
  return Found;
}

void TProgressConsole::SetLabel(int ATaskIndex, const std::string& ALabel) {
  std::lock_guard<std::mutex> Guard(FLock);
  Task(ATaskIndex).Label = ALabel;
}

void TProgressConsole::SetTask(int ATaskIndex, int APosition, int ATotal, const std::string& AInput,
                               const std::string& AOutput, int64_t AExpected) {
  std::lock_guard<std::mutex> Guard(FLock);
  TTask& T = Task(ATaskIndex);
  T.Position = APosition;
  T.Total = ATotal;
  T.Input = AInput;
  T.Output = AOutput;
  T.Expected = AExpected;
  // FTotal is the largest total announced, which sizes the list of lengths that RunStarted hands
  // to FStatus.
  FTotal = std::max(FTotal, ATotal);
}

void TProgressConsole::RunStarted(int ASlots) {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto Now = TClock::now();
  FRunStart = Now;
  FRunning = true;
  // Every slot starts free at the run's start; Progress takes slots from the front and EndTask
  // pushes them to the back.
  FFreeSlots.assign(ASlots, Now);
  // The tasks of the run by their position; a length not known is 0 there.
  std::vector<int64_t> Lengths(FTotal, 0);
  // Positions count from 1, so position 3 fills Lengths[2]; a position of 0 or one beyond FTotal
  // is left out.
  for (const auto& [Index, T] : FTasks)
    if (T.Position > 0 && T.Position <= FTotal) Lengths[T.Position - 1] = T.Expected;
  FStatus.Start(Lengths, RunMs());
}

// Milliseconds since RunStarted, or since construction when RunStarted was never called.
int64_t TProgressConsole::RunMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FRunStart).count();
}

void TProgressConsole::Progress(const TProgressInfo& AInfo) {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto Now = TClock::now();
  // A task's clock starts at its first progress report, not at SetTask.
  auto Started = FStarted.find(AInfo.TaskIndex);
  if (Started == FStarted.end()) {
    // Tasks take the slots in the order they were freed.
    TClock::time_point Start = Now;
    // Example with 2 slots started at T0: tasks A and B take T0, and when A ends at T5, EndTask
    // pushes T5. Task C's first report then takes T5, so C's speed counts from T5. With no free
    // slot left, the report's own time is used.
    if (!FFreeSlots.empty()) {
      Start = FFreeSlots.front();
      FFreeSlots.pop_front();
    }
    Started = FStarted.emplace(AInfo.TaskIndex, Start).first;
  }
  const double Elapsed = std::chrono::duration<double>(Now - Started->second).count();
  TTask& T = Task(AInfo.TaskIndex);
  // The stored time is clamped to 0, while FStatus gets the raw value.
  T.Current = std::max<int64_t>(AInfo.CurrentDuration, 0);
  // A task without a position still gets a line but is not counted in the run's figures.
  if (T.Position > 0)
    FStatus.Progress(T.Position - 1, AInfo.CurrentDuration, AInfo.TotalDuration);

  switch (FMode) {
    case TProgressMode::None:
      return;
    case TProgressMode::Json: {
      nlohmann::ordered_json Event = {{"event", "progress"},
                              {"task", T.Position},
                              {"tasks", T.Total},
                              {"input", T.Input},
                              {"output", T.Output},
                              {"percent", nullptr},
                              {"fps", AInfo.FPS > 0 ? AInfo.FPS : 0},
                              {"time", T.Current / 1e6},
                              {"size", AInfo.CurrentSize},
                              {"speed", nullptr}};
      // The percent stays null without a known total and is an integer, e.g. 45 rather than 45.03.
      if (AInfo.TotalDuration > 0)
        Event["percent"] = AInfo.CurrentDuration * 100 / AInfo.TotalDuration;
      if (Elapsed > 0) Event["speed"] = T.Current / 1e6 / Elapsed;
      // The replace handler substitutes invalid UTF-8 in names instead of letting dump throw.
      WriteJson(Event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      return;
    }
    case TProgressMode::Auto:
    case TProgressMode::Plain:
      break;
  }
  const std::string Text = ProgressLineText(T.Label, AInfo, Elapsed);
  // Without redrawing, every report is its own line on standard error.
  if (!FTerminal) {
    FErr << Text << '\n' << std::flush;
    return;
  }
  // The block is cleared before the line changes so the redraw starts where the block began.
  // FLines is ordered by task index, so the lines keep a fixed order.
  ClearBlock();
  FLines[AInfo.TaskIndex] = Text;
  DrawBlock();
}

void TProgressConsole::EndTask(int ATaskIndex) {
  // Callers hold FLock and have already cleared the block, so dropping the line here keeps it out
  // of the next redraw.
  FLines.erase(ATaskIndex);
  // A task that ended before its first report still held a slot.
  if (!FStarted.count(ATaskIndex) && !FFreeSlots.empty()) FFreeSlots.pop_front();
  // Stamped with the current time, so the next task to report counts its time from this moment.
  FFreeSlots.push_back(TClock::now());
}

void TProgressConsole::TaskEnded(int ATaskIndex) {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
  EndTask(ATaskIndex);
  DrawBlock();
}

void TProgressConsole::TaskResult(int ATaskIndex, TTaskState AState, const std::string& AMessage) {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
  EndTask(ATaskIndex);
  // Looked up after EndTask; an index never seen before still gets an entry with its default
  // label.
  const TTask& T = Task(ATaskIndex);
  // Cancelled tasks are counted apart from the others, and Stopped passes false both for finished
  // and for failed.
  if (T.Position > 0) {
    if (AState == TTaskState::Cancelled)
      FStatus.Cancelled(T.Position - 1);
    else
      FStatus.Ended(T.Position - 1, AState == TTaskState::Finished, AState == TTaskState::Failed);
  }
  switch (AState) {
    case TTaskState::Finished:
      // With JSON the success line would mix with the objects on standard output, and quiet runs
      // drop it; the other states reach standard error in every mode.
      if (FMode != TProgressMode::Json && !FQuiet) FOut << "File Converted: " << T.Output << '\n';
      break;
    case TTaskState::Failed:
      FErr << "Failed: " << T.Output << ": " << AMessage << '\n';
      break;
    case TTaskState::Stopped:
      FErr << "Stopped: " << T.Output << '\n';
      break;
    case TTaskState::Cancelled:
      FErr << "Cancelled: " << T.Output << '\n';
      break;
  }
  if (FMode == TProgressMode::Json) {
    // Indexed by the enum's value, so the strings follow the order Finished, Failed, Stopped,
    // Cancelled.
    static const char* const kStates[] = {"finished", "failed", "stopped", "cancelled"};
    nlohmann::ordered_json Event = {{"event", "result"},  {"task", T.Position},
                            {"tasks", T.Total},   {"input", T.Input},
                            {"output", T.Output}, {"state", kStates[static_cast<int>(AState)]}};
    if (AState == TTaskState::Failed) Event["message"] = AMessage;
    FOut << Event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  }
  // Both streams are flushed so the result lines are out before the block is drawn below them.
  FOut << std::flush;
  FErr << std::flush;
  DrawBlock();
}

void TProgressConsole::RunEnded() {
  std::lock_guard<std::mutex> Guard(FLock);
  // Only JSON gets a summary; on a terminal the overall line has already gone once every task
  // ended.
  if (FMode != TProgressMode::Json) return;
  const TRunFigures Figures = FStatus.Figures(RunMs());
  // Elapsed is 0 when RunStarted was never called, because FRunStart then dates from construction.
  const nlohmann::ordered_json Event = {{"event", "summary"},
                                        {"converted", Figures.Done},
                                        {"failed", Figures.Failed},
                                        {"stopped", Figures.Stopped},
                                        {"cancelled", Figures.Cancelled},
                                        {"not_added", FNotAdded},
                                        {"elapsed", FRunning ? Figures.ElapsedMs / 1e3 : 0.0}};
  WriteJson(Event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void TProgressConsole::NotAdded(const std::string& AInput, const std::string& ALine) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Counted in every mode, though only the JSON summary reports it.
  ++FNotAdded;
  ClearBlock();
  // The line goes to standard error in every mode; with JSON a result object also goes to standard
  // output.
  FErr << ALine << '\n' << std::flush;
  if (FMode == TProgressMode::Json) {
    const nlohmann::ordered_json Event = {
        {"event", "result"}, {"input", AInput}, {"state", "not added"}, {"message", ALine}};
    FOut << Event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
         << std::flush;
  }
  DrawBlock();
}

void TProgressConsole::DryRun(const std::string& AInput, const std::string& AOutput,
                              const std::string& AInputOptions, const std::string& AOutputOptions) {
  std::lock_guard<std::mutex> Guard(FLock);
  // In JSON mode one object replaces the three lines; the plain lines do not include AInput.
  if (FMode == TProgressMode::Json) {
    const nlohmann::ordered_json Event = {{"event", "dry-run"},
                                  {"input", AInput},
                                  {"output", AOutput},
                                  {"input_options", AInputOptions},
                                  {"output_options", AOutputOptions}};
    FOut << Event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
         << std::flush;
    return;
  }
  FOut << "output: " << AOutput << '\n'
       << "input options: " << AInputOptions << '\n'
       << "output options: " << AOutputOptions << '\n'
       << std::flush;
}

// Callers hold FLock. Each object is one line, flushed at once so that a reader sees each event
// when it happens.
void TProgressConsole::WriteJson(const std::string& AJson) {
  FOut << AJson << '\n' << std::flush;
}

void TProgressConsole::Out(const std::string& ALine) {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
  FOut << ALine << '\n' << std::flush;
  DrawBlock();
}

void TProgressConsole::Err(const std::string& ALine) {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
  FErr << ALine << '\n' << std::flush;
  DrawBlock();
}

// FQuiet is fixed at construction and read without the lock; Err takes it.
void TProgressConsole::Note(const std::string& ALine) {
  if (!FQuiet) Err(ALine);
}

void TProgressConsole::ClearBlock() {
  // Nothing to erase without redraw or with no lines on screen. Example: for FDrawn 3 the escape
  // is ESC[3F then ESC[J.
  if (!FTerminal || FDrawn == 0) return;
  // To the start of the first progress line, then erase to the end of the screen.
  FErr << "\x1b[" << FDrawn << "F\x1b[J" << std::flush;
  // Reset so that a second ClearBlock before the next draw moves nothing.
  FDrawn = 0;
}

void TProgressConsole::DrawBlock() {
  if (!FTerminal) return;
  // Read on every draw, so a resized terminal is followed.
  const size_t Columns = Width();
  // Example: with 80 columns a 95-character line is cut to 79 characters. Each drawn line adds one
  // to FDrawn for ClearBlock.
  auto Draw = [&](const std::string& ALine) {
    // A line that wrapped would take two rows and break the count of rows to go back.
    FErr << (ALine.size() >= Columns ? ALine.substr(0, Columns - 1) : ALine) << '\n';
    ++FDrawn;
  };
  for (const auto& [Index, Line] : FLines) Draw(Line);
  // The overall line, while tasks of an announced run are still to come.
  if (FRunning) {
    const TRunFigures Figures = FStatus.Figures(RunMs());
    // Ended() below Total means tasks remain; with 3 of 3 ended the line is not drawn.
    if (Figures.Total > 0 && Figures.Ended() < Figures.Total) Draw(OverallLineText(Figures));
  }
  FErr << std::flush;
}

size_t TProgressConsole::Width() const {
  winsize Size{};
  // Asks the terminal behind standard error for its width. A failed ioctl or a width of 0 or 1
  // falls back to 80, which also keeps Columns - 1 above 0 in DrawBlock.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 1) return Size.ws_col;
  return 80;
}

}  // namespace cli
