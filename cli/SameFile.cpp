/*
 * Decides whether names on the command line are one file by turning each name into a comparable
 * key. HasFileKey picks out names that can be files, and FileKey builds a device-and-inode key or
 * a canonical-path key. SameFileClash compares the key of each input with those of earlier inputs
 * and of the output.
 */
#include "SameFile.h"

#include <sys/stat.h>

#include <filesystem>

namespace cli {

bool HasFileKey(const std::string& APath) {
  if (APath.empty() || APath == "-") return false;
  // "file:" names a local file; any other "scheme:" prefix is a protocol.
  const size_t colon = APath.find(':');
  const size_t slash = APath.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash) &&
      APath.compare(0, 5, "file:") != 0)
    return false;
  // Devices and pipes (/dev/null for several outputs) are no files to clash over.
  const std::string path = APath.compare(0, 5, "file:") == 0 ? APath.substr(5) : APath;
  struct stat st;
  // A name that cannot be stat'ed counts as a file yet to be written; an existing one counts only
  // when it is a regular file.
  return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::string FileKey(const std::string& AName) {
  const std::string path = AName.compare(0, 5, "file:") == 0 ? AName.substr(5) : AName;
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return "dev:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code ec;
  // weakly_canonical resolves the leading part that exists, and on any error the raw text becomes
  // the key.
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return "path:" + (ec ? path : p.lexically_normal().string());
}

std::string SameFileClash(const std::vector<std::string>& AInputs, const std::string& AOutput) {
  for (size_t i = 0; i < AInputs.size(); ++i) {
    if (!HasFileKey(AInputs[i])) continue;
    const std::string key = FileKey(AInputs[i]);
    // Each input is compared only with earlier ones, so every pair is checked once and the first
    // clash in input order is returned.
    for (size_t j = 0; j < i; ++j)
      if (HasFileKey(AInputs[j]) && FileKey(AInputs[j]) == key)
        return "the inputs " + AInputs[j] + " and " + AInputs[i] + " are the same file";
    if (!AOutput.empty() && HasFileKey(AOutput) && FileKey(AOutput) == key)
      return "the output " + AOutput + " is the input " + AInputs[i] + " itself";
  }
  return {};
}

}  // namespace cli
