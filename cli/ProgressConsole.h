// What plumeria-cli writes while it converts: one progress line per running task (redrawn in
// place when standard error is a terminal, plain lines otherwise), result lines on standard
// output, and messages (the libraries' log, failures) on standard error. Messages may come from
// any thread; progress and completions come on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/FFmpegEvents.h"

namespace cli {

// The text of one progress line: "LABEL: 45% fps=120 time=00:00:01.200 size=1.00 MB speed=2.31x".
// The percentage is "N/A" when the total duration is unknown, the speed when no time has passed.
std::string ProgressLineText(const std::string& ALabel, const TProgressInfo& AInfo,
                             double AElapsedSeconds);

class TProgressConsole {
 public:
  using TClock = std::chrono::steady_clock;

  TProgressConsole(std::ostream& AOut, std::ostream& AErr, bool AErrIsTerminal);
  TProgressConsole(const TProgressConsole&) = delete;
  TProgressConsole& operator=(const TProgressConsole&) = delete;
  ~TProgressConsole();

  // The label of a task's progress line.
  void SetLabel(int ATaskIndex, const std::string& ALabel);
  // A run starts with ASlots tasks at once: each task's clock starts when it gets a slot.
  void RunStarted(int ASlots);
  void Progress(const TProgressInfo& AInfo);
  // The task has ended: its line goes away and its slot is free for the next task.
  void TaskEnded(int ATaskIndex);
  // A line on standard output / standard error (thread-safe).
  void Out(const std::string& ALine);
  void Err(const std::string& ALine);

 private:
  void ClearBlock();
  void DrawBlock();
  size_t Width() const;

  std::mutex FLock;  // the two streams and the block of progress lines
  std::ostream& FOut;
  std::ostream& FErr;
  const bool FTerminal;
  std::map<int, std::string> FLabels;
  std::map<int, std::string> FLines;  // task index -> its progress line, while it runs
  std::map<int, TClock::time_point> FStarted;
  std::deque<TClock::time_point> FFreeSlots;  // when each free slot became free
  int FDrawn = 0;                             // progress lines on the terminal below the text
};

}  // namespace cli
