// The check `run` makes before it sets its output up: the engine replaces an existing file without
// asking, so the command-line converter asks first.
#pragma once

#include <string>

struct TOptionDef;

namespace cli {

// Why the output must not be written, or "" when it may. An existing regular file (a link is
// followed) is refused unless "-y" is among the output options or AOverwrite (--overwrite) is
// set; "-n" refuses it in any case. Targets that are not regular files (/dev/null, a pipe, a
// device, another protocol) are never refused. ATable is the option table the string is read
// with (any task's).
std::string RefuseExistingOutput(const std::string& AFileName, const std::string& AOutputOptions,
                                 const TOptionDef* ATable, bool AOverwrite);

}  // namespace cli
