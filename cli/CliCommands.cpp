#include "CliCommands.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <exception>
#include <filesystem>
#include <set>

#include "FormatTable.h"
#include "OutputCheck.h"
#include "OutputGuard.h"
#include "PictureCommand.h"
#include "ProgressConsole.h"
#include "SameFile.h"
#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "options/ClipCheck.h"
#include "options/OptionBuilder.h"
#include "options/SourceInfo.h"
#include "options/StreamChoice.h"
#include "runtime/FFLog.h"
#include "runtime/MainThread.h"
#include "runtime/RuntimeUtils.h"

namespace cli {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// The job list's log texts.
const char* const kFileLoadError = "File load error";
const char* const kFileOpenError = "File open error";
const char* const kCannotDoConvert = "Cannot do convert";

std::string FileNamePart(const std::string& APath) {
  const size_t Slash = APath.rfind('/');
  return Slash == std::string::npos ? APath : APath.substr(Slash + 1);
}

std::string LevelName(TLogLevel ALevel) {
  return LowerCase(LogLevelFileName(ALevel));
}

// The libraries' log, at the chosen level, on standard error; detached when the command ends.
class TLogToConsole {
 public:
  TLogToConsole(TProgressConsole& AConsole, TLogLevel ALevel) {
    TZIZavava& Logger = FFLogger();
    Logger.SetLogLevel(ALevel);
    // Written from the logging thread: the console has its own lock, and a worker must not
    // wait for the main thread just to print a line.
    Logger.SetTriggerEventInMainThread(false);
    Logger.SetOnLog(
        [&AConsole](const void*, uint32_t, TLogLevel ALogLevel, const std::string& ALogMsg) {
          std::string Msg = ALogMsg;
          while (!Msg.empty() && (Msg.back() == '\n' || Msg.back() == '\r')) Msg.pop_back();
          if (!Msg.empty()) AConsole.Err("[" + LevelName(ALogLevel) + "] " + Msg);
        });
  }
  ~TLogToConsole() { FFLogger().SetOnLog(nullptr); }
};

// One task of the run as the console names it.
struct TJob {
  std::string Source;
  std::string Output;
  int64_t Expected = -1;  // the media time to convert, microseconds; -1 unknown
};

// Starts the encoder's tasks with ATasks at once and waits for the final completion, pumping
// the main-thread calls meanwhile. Ctrl-C stops every task and waits for them. Returns the exit
// status.
int RunTasks(TFFEncoder& AEncoder, const std::vector<TJob>& AJobs, int ATasks,
             TProgressConsole& AConsole) {
  bool AllEnded = false;
  bool AnyUnfinished = false;
  // Jobs may have gaps where a file could not be added; the run counts the others.
  std::vector<int> Indexes;
  for (size_t i = 0; i < AJobs.size(); ++i)
    if (!AJobs[i].Output.empty()) Indexes.push_back(static_cast<int>(i));
  const int Total = static_cast<int>(Indexes.size());
  for (int Position = 1; Position <= Total; ++Position) {
    const int Index = Indexes[Position - 1];
    const TJob& Job = AJobs[Index];
    AConsole.SetLabel(Index, "[" + std::to_string(Position) + "/" + std::to_string(Total) + "] " +
                                 FileNamePart(Job.Source));
    AConsole.SetTask(Index, Position, Total, Job.Source, Job.Output, Job.Expected);
  }
  AEncoder.OnProgress = [&AConsole](TCustomEncoder*, TProgressInfo* AInfo) {
    AConsole.Progress(*AInfo);
  };
  AEncoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0) {
      AllEnded = true;
      return;
    }
    if (AInfo.Finished) {
      AConsole.TaskResult(AInfo.TaskIndex, TTaskState::Finished);
      return;
    }
    AnyUnfinished = true;
    if (AInfo.Exception)
      AConsole.TaskResult(AInfo.TaskIndex, TTaskState::Failed, AInfo.ExceptionMsg);
    else if (AInfo.Cancelled)
      AConsole.TaskResult(AInfo.TaskIndex, TTaskState::Cancelled);
    else
      AConsole.TaskResult(AInfo.TaskIndex, TTaskState::Stopped);
  };

  AConsole.RunStarted(ATasks);
  AEncoder.Start(ATasks);
  WaitWhilePumping([&] { return AllEnded || InterruptRequested(); }, -1);
  if (!AllEnded) {
    AConsole.Note("Stopping every task ...");
    AEncoder.Stop(true);
    WaitWhilePumping([&] { return AllEnded; }, -1);
  }
  AConsole.RunEnded();
  AEncoder.OnProgress = nullptr;
  AEncoder.OnTerminate = nullptr;
  if (InterruptRequested()) return InterruptExitStatus();
  return AnyUnfinished ? kExitFailed : kExitOk;
}

// --log-level quiet with --progress=none: nothing but errors.
bool IsQuiet(const TCliArgs& AArgs) {
  return AArgs.LogLevel == llQuiet && AArgs.Progress == TProgressMode::None;
}

// A clip with a start only, of a source whose length is not known, runs this long: a year.
constexpr int64_t kOpenClipLength = 365LL * 24 * 3600 * 1000000;

// The clip's end on the time line of a source of ADuration (0 or less: not known): the end
// given, the start plus the length given, else the source's end; -1 when that is not known.
int64_t ClipEndOf(const TCliArgs& AArgs, int64_t ADuration) {
  if (AArgs.ClipLength >= 0) return AArgs.ClipStart + AArgs.ClipLength;
  if (AArgs.ClipEnd >= 0) return AArgs.ClipEnd;
  return ADuration > 0 ? ADuration : -1;
}

// The media time a task of convert is expected to convert: the clip, or the source's length.
int64_t ExpectedLength(const TCliArgs& AArgs, const TSourceInfo& ASource) {
  if (!AArgs.HasClip) return ASource.Duration > 0 ? ASource.Duration : -1;
  int64_t End = ClipEndOf(AArgs, ASource.Duration);
  if (End < 0) return -1;
  if (ASource.Duration > 0) End = std::min(End, ASource.Duration);
  return std::max<int64_t>(End - AArgs.ClipStart, 0);
}

bool LoadEncoderLibraries(TFFEncoder& AEncoder, TProgressConsole& AConsole) {
  if (AEncoder.LoadAVLib("")) return true;
  AConsole.Err(AEncoder.LastErrMsg());
  return false;
}

}  // namespace

void RequestInterrupt(int ASignal) {
  // The first signal is the reason the program stops.
  if (!gInterrupted) gInterrupted = ASignal;
}

bool InterruptRequested() {
  return gInterrupted != 0;
}

void ResetInterrupt() {
  gInterrupted = 0;
}

int InterruptExitStatus() {
  return 128 + gInterrupted;
}

int Probe(const std::string& AFileName, const TCliOutput& AOutput) {
  TProgressConsole Console(AOutput.Out, AOutput.Err, false);
  TLogToConsole Log(Console, llWarning);
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("")) {
    Console.Err(Decoder.LastErrMsg());
    return kExitFailed;
  }
  if (!Decoder.LoadFile(AFileName)) {
    Console.Err(std::string(kFileLoadError) + ": " + Decoder.LastErrMsg());
    return kExitFailed;
  }
  std::string Info = Decoder.FileInfoText();
  Decoder.CloseFile();
  // The text keeps the CR LF line ends of its Windows origin; a terminal and a script want LF.
  for (size_t Pos; (Pos = Info.find("\r\n")) != std::string::npos;) Info.erase(Pos, 1);
  while (!Info.empty() && (Info.back() == '\n' || Info.back() == '\r')) Info.pop_back();
  Console.Out(Info);
  return kExitOk;
}

// --audio-track and --subtitles for one source; false (with the source's tracks listed) when the
// source or the output format cannot take them.
bool ApplyStreamOptions(const TCliArgs& AArgs, TOptionModel& AModel, const std::string& AFile,
                        TProgressConsole& AConsole) {
  if (AArgs.Streams == TStreamChoices{}) return true;
  const std::string Problem = StreamChoiceProblem(AModel, AArgs.Streams, OutputMuxerName(AModel));
  if (!Problem.empty()) {
    std::string Tracks = TrackListText(AModel.Source());
    if (!Tracks.empty() && Tracks.back() == '\n') Tracks.pop_back();
    AConsole.Err("plumeria-cli: " + AFile + ": " + Problem + ". Its streams:\n" + Tracks);
    return false;
  }
  AModel.Streams = AArgs.Streams;
  return true;
}

int Convert(const TCliArgs& AArgs, const TCliOutput& AOutput) {
  TProgressConsole Console(AOutput.Out, AOutput.Err, AOutput.ErrIsTerminal, AArgs.Progress,
                           IsQuiet(AArgs));
  TLogToConsole Log(Console, AArgs.LogLevel);
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("")) {
    Console.Err(Decoder.LastErrMsg());
    return kExitFailed;
  }
  TFFEncoder Encoder;
  if (!AArgs.DryRun && !LoadEncoderLibraries(Encoder, Console)) return kExitFailed;

  // Outputs given to earlier files of this run count as taken, so that two sources with the
  // same name do not get the same output before either file exists.
  std::set<std::string> Taken;
  TBuilderEnvironment Env;
  Env.FileExists = [&Taken](const std::string& APath) {
    std::error_code Ec;
    return Taken.count(APath) > 0 || std::filesystem::exists(APath, Ec);
  };

  std::vector<TJob> Jobs;
  bool AnyFailed = false;
  // A refusal of the command itself (a clash of files, a clip outside a source): nothing runs.
  bool Refused = false;
  auto NotAdded = [&](const std::string& AInput, const std::string& ALine) {
    Console.NotAdded(AInput, ALine);
    AnyFailed = true;
  };
  auto Refuse = [&](const std::string& AInput, const std::string& AReason) {
    Console.NotAdded(AInput, std::string(kCannotDoConvert) + ": " + AInput + ": " + AReason);
    Refused = true;
  };
  // Two names of one source would write one output from two tasks.
  if (const std::string Clash = SameFileClash(AArgs.Files, ""); !Clash.empty()) {
    Console.Err(std::string(kCannotDoConvert) + ": " + Clash);
    return kExitUsage;
  }
  // Outputs already given to a file of this run, by file identity.
  std::set<std::string> TakenKeys;
  for (const std::string& File : AArgs.Files) {
    if (InterruptRequested()) return InterruptExitStatus();
    if (!Decoder.LoadFile(File)) {
      NotAdded(File, std::string(kFileLoadError) + ": " + Decoder.LastErrMsg());
      continue;
    }
    // The clip's end: the end or length given, else the source's end; to the end of a source
    // of unknown length, a length no source reaches.
    int64_t ClipEnd = -1;
    if (AArgs.HasClip) {
      ClipEnd = ClipEndOf(AArgs, Decoder.FileStreamInfo().Duration);
      if (ClipEnd < 0) ClipEnd = AArgs.ClipStart + kOpenClipLength;
      const AVRational Rate = Decoder.FirstVideoStreamInfo().FrameRate;
      const int64_t Frame = Rate.num > 0 && Rate.den > 0 ? int64_t(1000000) * Rate.den / Rate.num : 0;
      const std::string Why =
          ClipRefusal(AArgs.ClipStart, ClipEnd, Decoder.FileStreamInfo().Duration, Frame);
      if (!Why.empty()) {
        Decoder.CloseFile();
        Refuse(File, Why);
        continue;
      }
    }
    // The dialog for this file: the profile's values, this source, its first picture's time.
    TOptionModel Model = AArgs.Profile;
    TakeSourceFromDecoder(Model, Decoder);
    if (AArgs.HasClip) {
      Model.SetStartMark(AArgs.ClipStart);
      Model.SetEndMark(ClipEnd);
    }
    // The stream choices are made per file: they must fit this source.
    if (!ApplyStreamOptions(AArgs, Model, File, Console)) {
      Decoder.CloseFile();
      return kExitUsage;
    }
    const bool Accepted = Model.FormCloseQuery(true);
    Model.FormClose();
    if (!Accepted && AArgs.OutputFile.empty()) {
      Decoder.CloseFile();
      NotAdded(File, std::string(kCannotDoConvert) + ": " + File + ": " + Model.Texts().CDROM1);
      continue;
    }
    // As the job list reads them: the output record first, then the input record.
    TOutputOptions Output = BuildOutputOptions(Model, Env);
    const TInputOptions Input = BuildInputOptions(Model);
    Decoder.CloseFile();
    if (!AArgs.OutputFile.empty()) {
      // -o names the output itself; an existing file stays unless --overwrite.
      Output.FileName = AArgs.OutputFile;
      if (!AArgs.Profile.chkOverwrite && IsExistingRegularFile(Output.FileName)) {
        NotAdded(File, std::string(kCannotDoConvert) + ": " + File + ": " +
                           ExistingOutputText(Output.FileName));
        continue;
      }
    }
    // The source itself (-o naming it, or --overwrite over a name that is the source).
    if (const std::string Clash = SameFileClash(AArgs.Files, Output.FileName); !Clash.empty()) {
      Refuse(File, Clash);
      continue;
    }
    const std::string OutKey = HasFileKey(Output.FileName) ? FileKey(Output.FileName) : "";
    if (Taken.count(Output.FileName) || (!OutKey.empty() && TakenKeys.count(OutKey))) {
      // Two tasks would write the same file at once.
      Refuse(File, "the output " + Output.FileName + " is already the output of another file");
      continue;
    }
    Taken.insert(Output.FileName);
    if (!OutKey.empty()) TakenKeys.insert(OutKey);
    if (Refused) continue;

    if (AArgs.DryRun) {
      Console.DryRun(Input.FileName, Output.FileName, Input.Options, Output.Options);
      continue;
    }

    const int Index = Encoder.AddTask(Input.FileName, Input);
    if (Index < 0) {
      NotAdded(File, std::string(kFileOpenError) + ": " + Encoder.LastErrMsg());
      continue;
    }
    if (Encoder.SetOutput(Index, Output.FileName, Output) < 0) {
      const std::string Reason = Encoder.LastErrMsg();
      Encoder.RemoveTask(Index);
      NotAdded(File, std::string(kCannotDoConvert) + ": " + Reason);
      continue;
    }
    Jobs.resize(std::max<size_t>(Jobs.size(), Index + 1));
    Jobs[Index] = TJob{Input.FileName, Output.FileName, ExpectedLength(AArgs, Model.Source())};
  }

  if (InterruptRequested()) return InterruptExitStatus();
  // The tasks already added are released unrun (their outputs removed).
  if (Refused) return kExitUsage;
  if (!AArgs.DryRun && Jobs.empty()) Console.RunEnded();
  if (AArgs.DryRun || Jobs.empty()) return AnyFailed ? kExitFailed : kExitOk;
  const int Status = RunTasks(Encoder, Jobs, AArgs.Tasks, Console);
  if (Status == kExitOk && AnyFailed) return kExitFailed;
  return Status;
}

int RunRaw(const TCliArgs& AArgs, const TCliOutput& AOutput) {
  TProgressConsole Console(AOutput.Out, AOutput.Err, AOutput.ErrIsTerminal, AArgs.Progress,
                           IsQuiet(AArgs));
  TLogToConsole Log(Console, AArgs.LogLevel);
  TFFEncoder Encoder;
  if (!LoadEncoderLibraries(Encoder, Console)) return kExitFailed;

  {
    std::vector<std::string> Names;
    for (const TRawFile& In : AArgs.Inputs) Names.push_back(In.FileName);
    // Reading a file while replacing it destroys the source; a file read twice is allowed.
    std::string Clash;
    for (const std::string& Name : Names)
      if (Clash.empty()) Clash = SameFileClash({Name}, AArgs.Output.FileName);
    if (!Clash.empty()) {
      Console.Err(std::string(kCannotDoConvert) + ": " + Clash);
      return kExitUsage;
    }
  }
  const TRawFile& First = AArgs.Inputs.front();
  TInputOptions Input;
  Input.FileName = First.FileName;
  Input.Options = First.Options;
  const int Index = Encoder.AddTask(First.FileName, Input);
  if (Index < 0) {
    Console.Err(std::string(kFileOpenError) + ": " + Encoder.LastErrMsg());
    return kExitFailed;
  }
  for (size_t i = 1; i < AArgs.Inputs.size(); ++i) {
    TInputOptions More;
    More.FileName = AArgs.Inputs[i].FileName;
    More.Options = AArgs.Inputs[i].Options;
    if (Encoder.AddInput(Index, More.FileName, More) < 0) {
      const std::string Reason = Encoder.LastErrMsg();
      Encoder.RemoveTask(Index);
      Console.Err(std::string(kFileOpenError) + ": " + Reason);
      return kExitFailed;
    }
  }
  // The engine replaces an existing file without asking: ask here, before the output is set up.
  const std::string Refusal =
      RefuseExistingOutput(AArgs.Output.FileName, AArgs.Output.Options,
                           Encoder.FFmpegs(Index)->OptionDef(), AArgs.Overwrite);
  if (!Refusal.empty()) {
    Encoder.RemoveTask(Index);
    Console.Err(std::string(kCannotDoConvert) + ": " + Refusal);
    return kExitFailed;
  }
  TOutputOptions Output;
  Output.FileName = AArgs.Output.FileName;
  Output.Options = AArgs.Output.Options;
  Output.Join = AArgs.Join;
  if (Encoder.SetOutput(Index, Output.FileName, Output) < 0) {
    const std::string Reason = Encoder.LastErrMsg();
    Encoder.RemoveTask(Index);
    Console.Err(std::string(kCannotDoConvert) + ": " + Reason);
    return kExitFailed;
  }
  if (InterruptRequested()) return InterruptExitStatus();
  return RunTasks(Encoder, {TJob{First.FileName, Output.FileName, -1}}, AArgs.Tasks, Console);
}

int Formats(const TCliOutput& AOutput, const TEncoderLookup& ALookup) {
  AOutput.Out << FormatTableText(DescribeFormats(CliDefaultProfile(), ALookup)) << std::flush;
  return kExitOk;
}

int CliMain(const std::vector<std::string>& AArgs, const TCliOutput& AOutput) {
  TCliArgs Args;
  try {
    Args = ParseCommandLine(AArgs);
  } catch (const EUsageError& E) {
    AOutput.Err << "plumeria-cli: " << E.what() << "\n"
                << "Try 'plumeria-cli --help' for the commands";
    if (!E.Command().empty())
      AOutput.Err << ", 'plumeria-cli " << E.Command() << " --help' for its options";
    AOutput.Err << ".\n" << std::flush;
    return kExitUsage;
  }
  try {
    switch (Args.Command) {
      case TCliCommand::Help:
        AOutput.Out << Args.HelpText << std::flush;
        return kExitOk;
      case TCliCommand::Version:
        AOutput.Out << VersionText() << std::flush;
        return kExitOk;
      case TCliCommand::Formats:
        return Formats(AOutput);
      case TCliCommand::Probe:
        return Probe(Args.Files.front(), AOutput);
      case TCliCommand::Picture:
        return Picture(Args, AOutput);
      case TCliCommand::Convert:
        return Convert(Args, AOutput);
      case TCliCommand::Run:
        return RunRaw(Args, AOutput);
    }
  } catch (const std::exception& E) {
    // Errors the components raise rather than report (missing libraries, state guards).
    AOutput.Err << "plumeria-cli: " << E.what() << "\n" << std::flush;
    return kExitFailed;
  }
  return kExitFailed;
}

}  // namespace cli
