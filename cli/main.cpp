// plumeria-cli: converts files from scripts and terminals (see docs/cli.md).
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "CliCommands.h"

namespace {

void OnInterrupt(int) {
  cli::RequestInterrupt();
}

}  // namespace

int main(int argc, char** argv) {
  // The first Ctrl-C stops the tasks with waiting; a second one ends the program at once.
  struct sigaction Action {};
  Action.sa_handler = OnInterrupt;
  Action.sa_flags = SA_RESETHAND;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);

  const std::vector<std::string> Args(argv + 1, argv + argc);
  return cli::CliMain(Args, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1});
}
