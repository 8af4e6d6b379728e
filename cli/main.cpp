// plumeria-cli: converts files from scripts and terminals (see docs/cli.md).
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "ProgressConsole.h"
#include "Signals.h"

int main(int argc, char** argv) {
  // Installed before any output, so SIGPIPE is already ignored when the first line is written.
  cli::InstallSignalHandlers();
  const std::vector<std::string> Args(argv + 1, argv + argc);
  // Redraw needs standard error on a terminal and a TERM that understands cursor escapes.
  const bool Redraw = cli::CursorEscapesWork(isatty(STDERR_FILENO) == 1, std::getenv("TERM"));
  return cli::CliMain(Args, {std::cout, std::cerr, Redraw});
}
