// The check before an output is set up: an existing file the user did not allow to be replaced is
// refused. Pipes, devices and missing paths are never refused.
#pragma once

#include <string>

namespace cli {

// True when APath names an existing regular file (following links).
bool IsExistingRegularFile(const std::string& APath);

// The refusal of an existing output: "the output PATH already exists; --overwrite replaces it".
std::string ExistingOutputText(const std::string& APath);

}  // namespace cli
