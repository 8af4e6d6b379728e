// The signals plumeria-cli answers: Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal or ssh
// session) stop every task the same way, and a closed pipe on standard output or error never
// ends the program in the middle of writing a file.
#pragma once

#include <array>
#include <csignal>

namespace cli {

// The stop signals; the program then exits with 128 + the first one's number.
inline constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// Installs the stop handlers, except for a signal the program was started with ignored (nohup,
// a background job of a script), and ignores SIGPIPE: a write to a closed pipe then fails and the
// stream stops printing. The first stop signal (of any of the three kinds) stops every task and
// lets them finish their files; a second one only says that the program is still stopping; a
// third deletes the temporary files of replacements in progress and ends the program at once,
// by the signal.
void InstallSignalHandlers();

}  // namespace cli
