// The desktop program's command line, without Qt: files and folders to add as a drop, or a
// request for the version or the usage. Also the file URIs the session bus carries them in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TLaunchRequest {
  enum TKind { lkRun, lkVersion, lkHelp, lkError };
  TKind Kind = lkRun;
  // Absolute and lexically normal, in the order given; files and folders alike (a folder
  // stands for its media files, as in a drop). Paths that do not exist are kept: adding them
  // logs the load error, as for any file that cannot be read.
  std::vector<std::string> Paths;
  std::string Error;  // lkError: what was wrong, one line
};

// AArgs: the arguments after the program name, once the toolkit has taken its own options.
// Relative paths are taken from ACurrentDir (the folder the program was started in, which the
// running program does not share). "file://" URIs are accepted as a menu entry's %U gives them;
// "--" ends the options.
TLaunchRequest ParseLaunchArguments(const std::vector<std::string>& AArgs,
                                    const std::string& ACurrentDir);

// The local path of a "file://" URI ("file:///a%20b" → "/a b", also "file://localhost/..."),
// or an empty text when AUri is no local file URI or a percent escape is malformed.
std::string PathFromFileUri(std::string_view AUri);
// The "file://" URI of an absolute path: bytes outside the unreserved set and "/" escaped.
std::string FileUriFromPath(std::string_view APath);

// The texts of --help and --version (the version line and the licence notice).
std::string LaunchUsageText();
std::string LaunchVersionText();
