#include "ProgressConsole.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "runtime/RuntimeUtils.h"

namespace cli {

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
  Line += " fps=" + std::to_string(AInfo.FPS > 0 ? AInfo.FPS : 0);
  const int64_t Millis = std::max<int64_t>(AInfo.CurrentDuration, 0) / 1000;
  std::snprintf(Buffer, sizeof(Buffer),
                " time=%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, Millis / 3600000,
                Millis / 60000 % 60, Millis / 1000 % 60, Millis % 1000);
  Line += Buffer;
  Line += " size=" + SizeToStr(AInfo.CurrentSize);
  if (AElapsedSeconds > 0) {
    std::snprintf(Buffer, sizeof(Buffer), " speed=%.2fx",
                  AInfo.CurrentDuration / 1e6 / AElapsedSeconds);
    Line += Buffer;
  } else {
    Line += " speed=N/A";
  }
  return Line;
}

TProgressConsole::TProgressConsole(std::ostream& AOut, std::ostream& AErr, bool AErrIsTerminal)
    : FOut(AOut), FErr(AErr), FTerminal(AErrIsTerminal) {}

TProgressConsole::~TProgressConsole() {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
}

void TProgressConsole::SetLabel(int ATaskIndex, const std::string& ALabel) {
  std::lock_guard<std::mutex> Guard(FLock);
  FLabels[ATaskIndex] = ALabel;
}

void TProgressConsole::RunStarted(int ASlots) {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto Now = TClock::now();
  FFreeSlots.assign(ASlots, Now);
}

void TProgressConsole::Progress(const TProgressInfo& AInfo) {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto Now = TClock::now();
  auto Started = FStarted.find(AInfo.TaskIndex);
  if (Started == FStarted.end()) {
    // Tasks take the slots in the order they were freed.
    TClock::time_point Start = Now;
    if (!FFreeSlots.empty()) {
      Start = FFreeSlots.front();
      FFreeSlots.pop_front();
    }
    Started = FStarted.emplace(AInfo.TaskIndex, Start).first;
  }
  const double Elapsed = std::chrono::duration<double>(Now - Started->second).count();
  auto Label = FLabels.find(AInfo.TaskIndex);
  const std::string Text = ProgressLineText(
      Label != FLabels.end() ? Label->second : "task " + std::to_string(AInfo.TaskIndex + 1), AInfo,
      Elapsed);
  if (!FTerminal) {
    FErr << Text << '\n' << std::flush;
    return;
  }
  ClearBlock();
  FLines[AInfo.TaskIndex] = Text;
  DrawBlock();
}

void TProgressConsole::TaskEnded(int ATaskIndex) {
  std::lock_guard<std::mutex> Guard(FLock);
  ClearBlock();
  FLines.erase(ATaskIndex);
  // A task that ended before its first report still held a slot.
  if (!FStarted.count(ATaskIndex) && !FFreeSlots.empty()) FFreeSlots.pop_front();
  FFreeSlots.push_back(TClock::now());
  DrawBlock();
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

void TProgressConsole::ClearBlock() {
  if (!FTerminal || FDrawn == 0) return;
  // To the start of the first progress line, then erase to the end of the screen.
  FErr << "\x1b[" << FDrawn << "F\x1b[J" << std::flush;
  FDrawn = 0;
}

void TProgressConsole::DrawBlock() {
  if (!FTerminal) return;
  const size_t Columns = Width();
  for (const auto& [Index, Line] : FLines) {
    // A line that wrapped would take two rows and break the count of rows to go back.
    FErr << (Line.size() >= Columns ? Line.substr(0, Columns - 1) : Line) << '\n';
    ++FDrawn;
  }
  FErr << std::flush;
}

size_t TProgressConsole::Width() const {
  winsize Size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 1) return Size.ws_col;
  return 80;
}

}  // namespace cli
