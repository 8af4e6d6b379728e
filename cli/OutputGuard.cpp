/*
 * Checks for an existing regular file, where any filesystem error counts as false, and words the
 * refusal.
 */
#include "OutputGuard.h"

#include <filesystem>
#include <system_error>

namespace cli {

bool IsExistingRegularFile(const std::string& APath) {
  std::error_code Ec;
  return std::filesystem::is_regular_file(APath, Ec);
}

std::string ExistingOutputText(const std::string& APath) {
  return "the output " + APath + " already exists; --overwrite replaces it";
}

}  // namespace cli
