// The command line of plumeria-cli: the three commands, the profile options that fill the option
// model the way the options dialog would, and the raw option strings of `run`.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "options/OptionModel.h"
#include "runtime/FFLog.h"

namespace cli {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a task failed or could not be added
inline constexpr int kExitUsage = 2;   // wrong command-line use
inline constexpr int kExitInterrupted = 130;

inline constexpr int kMaxTasks = 10;

enum class TCliCommand { Help, Probe, Convert, Run };

// One input or output of `run`: the option string exactly as given, and the file.
struct TRawFile {
  std::string Options;
  std::string FileName;
};

struct TCliArgs {
  TCliCommand Command = TCliCommand::Help;
  // probe: exactly one; convert: one or more.
  std::vector<std::string> Files;
  // convert: the dialog's defaults with the profile options applied.
  TOptionModel Profile;
  // convert --clip: the marks in microseconds on the source's time line.
  bool HasClip = false;
  int64_t ClipStart = 0;
  int64_t ClipEnd = 0;
  bool DryRun = false;
  // convert and run.
  int Tasks = 1;
  TLogLevel LogLevel = llWarning;
  // run.
  std::vector<TRawFile> Inputs;
  TRawFile Output;
  bool Join = false;
  bool Overwrite = false;  // an existing output may be replaced (as "-y" in its options)
};

// Wrong command-line use; the message says what was wrong and, for a value, what is allowed.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws EUsageError.
TCliArgs ParseCommandLine(const std::vector<std::string>& AArgs);

// The help text (the commands, every option and its allowed values).
std::string UsageText();

// Log level names accepted by --log-level ("quiet" .. "trace").
std::string LogLevelNames();

}  // namespace cli
