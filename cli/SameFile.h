// Whether two names on the command line are one file: the same device and inode for files that
// exist, the same canonical path for a file yet to be written. Path texts alone are not enough
// ("in.mp4" and "./in.mp4", links, hard links).
#pragma once

#include <string>
#include <vector>

namespace cli {

// A key equal for two names of one file: "dev:inode" for an existing file (links followed),
// else "path:" + the canonical absolute path (the parts that exist resolved).
std::string FileKey(const std::string& APath);

// Names that are not files (pipes given as "-", "pipe:1", other protocols) have no key and
// never clash.
bool HasFileKey(const std::string& APath);

// The first clash among the inputs, between the output and an input, or "" when none.
// AInputs are the sources of one task or of a whole convert run.
std::string SameFileClash(const std::vector<std::string>& AInputs, const std::string& AOutput);

}  // namespace cli
