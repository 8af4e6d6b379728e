/*
 * Refuses an existing regular output file unless the output options or the caller allow it to be
 * replaced. A missing path or a target that is not a regular file passes.
 */
#include "OutputCheck.h"

#include <sys/stat.h>

#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/OutputReplacement.h"

namespace cli {

std::string RefuseExistingOutput(const std::string& AFileName, const std::string& AOutputOptions,
                                 const TOptionDef* ATable, bool AOverwrite) {
  const std::string Path = LocalOutputPath(AFileName);
  struct stat St;
  // An empty local path, a failed stat or a non-regular file leaves nothing to refuse.
  if (Path.empty() || stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return {};
  // -n is checked before -y and AOverwrite, so it refuses even when --overwrite is given.
  if (OptionStringFlag(ATable, AOutputOptions, "n") == 1)
    return AFileName + " already exists and the output options say -n (never overwrite)";
  if (AOverwrite || OptionStringFlag(ATable, AOutputOptions, "y") == 1) return {};
  return AFileName +
         " already exists; add -y to the output options or give --overwrite to replace it";
}

}  // namespace cli
