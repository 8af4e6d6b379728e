// The signals plumeria-cli answers: Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal or ssh
// session) stop every task the same way, and a closed pipe on standard output or error never
// ends the program in the middle of writing a file.
#pragma once

namespace cli {

// Installs the stop handlers (each reset after its first delivery, so a second signal of the same
// kind ends the program at once) and ignores SIGPIPE: a write to a closed pipe then fails and the
// stream stops printing.
void InstallSignalHandlers();

}  // namespace cli
