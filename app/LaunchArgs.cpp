#include "LaunchArgs.h"

#include <cctype>
#include <filesystem>

#include "runtime/ProgramInfo.h"

namespace {

// The value of one hex digit in either case, or -1 for any other character, so a bad escape can be
// refused.
int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view AText, std::string_view APrefix) {
  return AText.substr(0, APrefix.size()) == APrefix;
}

// Nothing is looked up on disk and links are not followed. Example: "a/../b/" in "/home/u" becomes
// "/home/u/a/../b/", then "/home/u/b/", then "/home/u/b".
std::string AbsoluteNormal(const std::string& APath, const std::string& ACurrentDir) {
  std::filesystem::path path(APath);
  if (path.is_relative()) path = std::filesystem::path(ACurrentDir) / path;
  std::string text = path.lexically_normal().string();
  // "dir/" and "dir/." name the folder; keep no trailing separator but the root's.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Skipping 7 or 16 characters keeps the slash after the host part, so rest always starts with "/".
// Any other host, or "file:" without "//", gives an empty text.
std::string PathFromFileUri(std::string_view AUri) {
  std::string_view rest;
  if (StartsWith(AUri, "file:///"))
    rest = AUri.substr(7);
  else if (StartsWith(AUri, "file://localhost/"))
    rest = AUri.substr(16);
  else
    return {};
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // An escape needs two more characters. For rest "/a%2", i is 2 and i + 2 is 4, the size, so
    // the URI is refused.
    if (i + 2 >= rest.size()) return {};
    const int high = HexValue(rest[i + 1]), low = HexValue(rest[i + 2]);
    if (high < 0 || low < 0) return {};
    // Example: "%20" gives 2 * 16 + 0 = 32, a space, and i then skips both digits.
    const char byte = static_cast<char>(high * 16 + low);
    // A NUL byte would cut the path short further on.
    if (byte == '\0') return {};
    path += byte;
    i += 2;
  }
  return path;
}

std::string FileUriFromPath(std::string_view APath) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : APath) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 15];
    }
  }
  return uri;
}

TLaunchRequest ParseLaunchArguments(const std::vector<std::string>& AArgs,
                                    const std::string& ACurrentDir) {
  TLaunchRequest request;
  // After "--", every argument is a path, even one such as "--help" or "-x".
  bool options = true;
  for (const std::string& arg : AArgs) {
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // The first version or help option decides the request, whatever came before it.
    if (options && (arg == "--version" || arg == "-v")) {
      request.Kind = TLaunchRequest::lkVersion;
      request.Paths.clear();
      return request;
    }
    if (options && (arg == "--help" || arg == "-h")) {
      request.Kind = TLaunchRequest::lkHelp;
      request.Paths.clear();
      return request;
    }
    // The size check lets a lone "-" through as a path name.
    if (options && arg.size() > 1 && arg[0] == '-') {
      request.Kind = TLaunchRequest::lkError;
      request.Error = "unknown option " + arg + " (plumeria --help lists the options)";
      request.Paths.clear();
      return request;
    }
    if (arg.empty()) continue;
    // This check is not tied to options, so after "--" a "file:" argument must still be a local
    // file URI or the whole request fails.
    if (StartsWith(arg, "file:")) {
      const std::string path = PathFromFileUri(arg);
      if (path.empty()) {
        request.Kind = TLaunchRequest::lkError;
        request.Error = "not a local file: " + arg;
        request.Paths.clear();
        return request;
      }
      // The decoded path is already absolute; this call still removes ".." parts and trailing
      // slashes.
      request.Paths.push_back(AbsoluteNormal(path, ACurrentDir));
      continue;
    }
    request.Paths.push_back(AbsoluteNormal(arg, ACurrentDir));
  }
  return request;
}

std::string LaunchUsageText() {
  return "Usage: plumeria [FILE|FOLDER]...\n"
         "Starts the desktop converter and adds the files (a folder: the media files inside it\n"
         "and its subfolders) as if they were dropped on its window. When the program already\n"
         "runs in this desktop session, the files go to its window instead.\n"
         "\n"
         "  -h, --help     show this text\n"
         "  -v, --version  show the version and the licence\n"
         "\n"
         "plumeria-cli converts without a window (plumeria-cli --help).\n";
}

std::string LaunchVersionText() {
  return std::string("plumeria ") + PLUMERIA_VERSION + "\n" + kLicenceNotice;
}
