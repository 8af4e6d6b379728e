// The command line of plumeria-cli: the commands, the profile options that fill the option model
// the way the options dialog would, and the raw option strings of `run`. Parsed with CLI11.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "options/OptionModel.h"
#include "runtime/FFLog.h"

namespace cli {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a task failed or could not be added
inline constexpr int kExitUsage = 2;   // wrong command-line use

inline constexpr int kMaxTasks = 10;

enum class TCliCommand { Help, Version, Formats, Probe, Picture, Convert, Run };

// What the console shows while tasks run (--progress).
enum class TProgressMode {
  Auto,   // progress lines; redrawn in place with an overall line when standard error is a terminal
  Plain,  // one plain line per report, terminal or not
  Json,   // standard output carries only JSON objects, one per line
  None    // only the results
};

// One input or output of `run`: the option string exactly as given, and the file.
struct TRawFile {
  std::string Options;
  std::string FileName;
};

// The option model convert starts from: the dialog's defaults, except the frame rate, which
// follows the source ("Auto") instead of the dialog's 30.
TOptionModel CliDefaultProfile();

struct TCliArgs {
  TCliCommand Command = TCliCommand::Help;
  // Help: the text to print (the program's or one command's).
  std::string HelpText;
  // probe, picture: exactly one; convert: one or more.
  std::vector<std::string> Files;
  // convert: the command line's defaults with the profile options applied.
  TOptionModel Profile = CliDefaultProfile();
  bool FormatGiven = false;
  // convert -o: the output of the single FILE; empty when the builder names it. picture -o: the
  // PNG file.
  std::string OutputFile;
  // convert --clip, --start, --end, --duration: the marks in microseconds on the source's time
  // line. Without an end or a length the clip runs to the source's end.
  bool HasClip = false;
  int64_t ClipStart = 0;
  int64_t ClipEnd = -1;     // -1: not given
  int64_t ClipLength = -1;  // -1: not given
  // -q: nothing but errors (the log at "quiet", no progress unless --progress is given).
  bool Quiet = false;
  bool Verbose = false;  // -v given
  bool LogLevelGiven = false;
  bool ProgressGiven = false;
  bool DryRun = false;
  // picture --at: microseconds on the source's time line.
  int64_t PictureTime = 0;
  // convert --audio-track, --subtitles: checked against each source before it is converted.
  TStreamChoices Streams;
  // convert and run.
  int Tasks = 1;
  TLogLevel LogLevel = llWarning;
  TProgressMode Progress = TProgressMode::Auto;
  // run.
  std::vector<TRawFile> Inputs;
  TRawFile Output;
  bool Join = false;
  bool Overwrite = false;  // an existing output may be replaced (as "-y" in its options)
};

// Wrong command-line use; the message says what was wrong and, for a value, what is allowed.
// ACommand names the command whose options were wrong, empty when none.
class EUsageError : public std::runtime_error {
 public:
  explicit EUsageError(const std::string& AMessage, std::string ACommand = {})
      : std::runtime_error(AMessage), FCommand(std::move(ACommand)) {}
  const std::string& Command() const { return FCommand; }

 private:
  std::string FCommand;
};

// Parses the arguments after the program name. Throws EUsageError.
TCliArgs ParseCommandLine(const std::vector<std::string>& AArgs);

// The help text of the whole program (every command and option with its allowed values).
std::string UsageText();

// The version text: the program's version and the FFmpeg libraries it runs on.
std::string VersionText();

// The commands and every option name the parser knows ("convert", "--format", "-o", "--output").
std::vector<std::string> CommandAndOptionNames();

// One option of the program or of a command as the help shows it; the man page's option entries
// are made from these.
struct TOptionDoc {
  std::string Command;             // "convert", "run", ...; "" for the program's own
  std::string Group;               // the help's heading: "Profile options", "Options"
  std::vector<std::string> Names;  // "-o", "--output"
  std::string Value;               // "FILE", "START END"; "" for a switch
  std::string Description;
};

// Every option of the program and of each command (the positional FILEs left out), in the
// order the help lists them. An option of several commands comes once for each.
std::vector<TOptionDoc> OptionDocs();

// The usage of one command ("formats", "probe", "picture", "convert", "run", "help") as the help
// shows it; a "\n" continues it on the next line.
std::string CommandUsage(const std::string& ACommand);

// Every usage line of the program's help, in its order: the commands', then help's, --help's and
// --version's. The man page's synopsis is made from them.
std::vector<std::string> ProgramUsages();

// The exit statuses and what each means, as the help's footer and the man page list them.
struct TExitStatus {
  int Code;
  const char* Meaning;
};
const std::vector<TExitStatus>& ExitStatuses();

// Log level names accepted by --log-level ("quiet" .. "trace").
std::string LogLevelNames();

// A time of the source: seconds ("90", "12.5") or [HH:]MM:SS[.fraction] ("1:30", "00:01:30.5"),
// read by the libraries' av_parse_time, to microseconds. Throws EUsageError naming AOption for
// anything else and for a negative time.
int64_t ClipTimeValue(const std::string& AOption, const std::string& AValue);

}  // namespace cli
