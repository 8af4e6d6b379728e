// The man page plumeria-cli.1: the hand-written prose of plumeria-cli.1.in, with its synopsis,
// option entries and exit statuses made from the parser, so that the page and the help cannot
// say different things. `ninja man-page` writes cli/plumeria-cli.1; a test fails while the
// committed page differs from what this makes.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

// Plain text as roff text: "-" as "\-", a backslash as "\e", and a line that would start with
// "." or "'" (a request) kept as text.
std::string RoffText(const std::string& AText);

// The page: ATemplate with the lines "@SYNOPSIS@", "@OPTIONS@" and "@EXIT_STATUS@" replaced by
// those sections' bodies and "@VERSION@" by the program's version. Throws std::invalid_argument
// when a marker is missing.
std::string ManPage(const std::string& ATemplate);

}  // namespace cli
