// The commands of plumeria-cli: probe, convert (through the option model and builder, as the
// options dialog would) and run (raw option strings), both converting through the encoder
// component.
#pragma once

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "FormatTable.h"

namespace cli {

// Ctrl-C, SIGTERM, SIGHUP: the program's signal handler calls RequestInterrupt with the signal
// (async-signal-safe); a run in progress then stops every task, waiting for them, and the program
// exits with 128 + the signal's number (130 for Ctrl-C).
void RequestInterrupt(int ASignal = SIGINT);
bool InterruptRequested();
void ResetInterrupt();
int InterruptExitStatus();

// Where the commands write. AErrIsTerminal switches the progress lines to in-place updates.
struct TCliOutput {
  std::ostream& Out;
  std::ostream& Err;
  bool ErrIsTerminal = false;
};

int Probe(const std::string& AFileName, const TCliOutput& AOutput);
int Convert(const TCliArgs& AArgs, const TCliOutput& AOutput);
int RunRaw(const TCliArgs& AArgs, const TCliOutput& AOutput);
// The table of output formats; ALookup stands for the libraries' encoder list.
int Formats(const TCliOutput& AOutput, const TEncoderLookup& ALookup = {});

// The whole program: parses AArgs (without the program name), runs the command and returns the
// exit status. Usage errors print the message and a hint on AOutput.Err and give 2.
int CliMain(const std::vector<std::string>& AArgs, const TCliOutput& AOutput);

}  // namespace cli
