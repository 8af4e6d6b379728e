// Tokenizer, name lookup and locale-independent number reading.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "options_parsing/FFmpegOpt.h"
#include "options_parsing/OptionWalk.h"
#include "runtime/RuntimeUtils.h"

std::string LastOptionError;

// Splits a command line at unquoted spaces and tabs. A backslash is literal unless a quote follows
// a run of them. 2n backslashes and a quote give n backslashes and toggle quoting, while 2n+1 give
// n backslashes and a literal quote. So a\\\"b becomes a\"b, and "x y" z gives the two tokens x y
// and z.
std::vector<std::string> SplitOptionString(const std::string& AOptions) {
  std::vector<std::string> tokens;
  const char* s = AOptions.data();
  const size_t n = AOptions.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i >= n) break;
    std::string token;
    bool quoted = false;
    while (i < n) {
      const char c = s[i];
      if (c == '\\' || c == '"') {
        size_t run = 0;
        while (i + run < n && s[i + run] == '\\') run++;
        const size_t q = i + run;
        if (q < n && s[q] == '"') {
          token.append(run / 2, '\\');
          if (run % 2 == 1) {
            token += '"';
            i = q + 1;
          } else if (quoted && q + 1 < n && s[q + 1] == '"') {
            // "" inside a quoted stretch: one literal quote, and the stretch ends
            token += '"';
            quoted = false;
            i = q + 2;
          } else {
            quoted = !quoted;
            i = q + 1;
          }
        } else {
          // Backslashes not followed by a quote are copied as they are, so a path such as C:\dir
          // is unchanged.
          token.append(run, '\\');
          i = q;
        }
        continue;
      }
      if ((c == ' ' || c == '\t') && !quoted) break;
      // UTF-8 continuation bytes never equal a space, tab, quote or backslash, so bytes are copied
      // one by one without splitting a character.
      token += c;
      i++;
    }
    // A bare "" yields an empty token, which is still kept.
    tokens.push_back(std::move(token));
  }
  return tokens;
}

void WalkOptionTokens(const TOptionDef* ATable, const std::vector<std::string>& ATokens,
                      const std::function<void(size_t, const TOptionDef*, bool)>& AVisit) {
  for (size_t i = 0; i < ATokens.size(); i++) {
    const std::string& token = ATokens[i];
    // A lone dash and tokens without a leading dash are values or file names and are skipped
    // without lookup.
    if (token.size() < 2 || token[0] != '-') continue;
    const char* opt = token.c_str() + 1;
    const TOptionDef* po = FindOptionDef(ATable, opt);
    if (po->name && po->name[0]) {
      AVisit(i, po, false);
      // The value is stepped over so it is never taken for an option, even if it starts with a
      // dash.
      if (po->flags & ofHasArg) i++;
      continue;
    }
    // -noX is tried only after the whole name failed, and only for rows with ofBool. For example,
    // -nostats finds stats.
    if (!std::strncmp(opt, "no", 2)) {
      po = FindOptionDef(ATable, opt + 2);
      if (po->name && po->name[0] && (po->flags & ofBool)) {
        AVisit(i, po, true);
        continue;
      }
    }
    // Any name outside the table is assumed to take one value. -preset slow skips slow, since
    // preset matches no row (pre is shorter).
    i++;  // a library option and its value
  }
}

// Returns -1 when AName is absent, 0 for -noAName and 1 for a plain AName. A row taking an
// argument leaves the result unchanged, and the last occurrence wins.
int OptionStringFlag(const TOptionDef* ATable, const std::string& AOptions, const char* AName) {
  int result = -1;
  WalkOptionTokens(ATable, SplitOptionString(AOptions),
                   [&](size_t, const TOptionDef* po, bool negated) {
                     if (std::strcmp(po->name, AName)) return;
                     if (negated)
                       result = 0;
                     else if (!(po->flags & ofHasArg))
                       result = 1;
                   });
  return result;
}

// Only the text before a colon is compared, case-sensitively and by exact length, so c:v finds c
// but not codec. A miss returns the end row, whose name is null.
const TOptionDef* FindOptionDef(const TOptionDef* AOptions, const char* AName) {
  const char* colon = std::strchr(AName, ':');
  const size_t len = colon ? static_cast<size_t>(colon - AName) : std::strlen(AName);
  const TOptionDef* po = AOptions;
  for (; po->name && po->name[0]; po++) {
    if (std::strlen(po->name) == len && std::strncmp(po->name, AName, len) == 0) break;
  }
  return po;
}

namespace {

void ReplaceAll(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  // An empty AFrom would match at the same position forever, and equal texts need no work.
  if (AFrom.empty() || AFrom == ATo) return;
  size_t pos = 0;
  while ((pos = AText.find(AFrom, pos)) != std::string::npos) {
    AText.replace(pos, AFrom.size(), ATo);
    // Moving past the inserted text keeps it from being matched again.
    pos += ATo.size();
  }
}

}  // namespace

bool ParseDecimal(const std::string& AText, double& AValue) {
  std::string text = Trim(AText, " \t");
  // The C locale (set by setlocale, e.g. by a GUI toolkit) and the global C++ locale may each name
  // a separator of the user's own; both are accepted besides the point.
  const lconv* lc = std::localeconv();
  if (lc && lc->decimal_point && lc->decimal_point[0]) ReplaceAll(text, lc->decimal_point, ".");
  // use_facet throws when the facet is missing. Then only the C locale's separator is replaced.
  try {
    const char sep = std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
    if (sep != '.' && sep != '\0') ReplaceAll(text, std::string(1, sep), ".");
  } catch (...) {
  }
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken here. A second sign, as in +-1 or
  // --1, is refused below.
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    first++;
  }
  if (first == last || *first == '+' || *first == '-') return false;
  double v = 0;
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  // The whole text must be consumed. inf and nan, which from_chars reads, are refused as not
  // finite.
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
  AValue = negative ? -v : v;
  return true;
}

// No trimming or locale handling here. One leading plus is dropped, a minus goes to from_chars,
// and values outside the int64 range fail as out of range.
bool ParseInt64(const std::string& AText, int64_t& AValue) {
  const char* first = AText.data();
  const char* last = first + AText.size();
  if (first != last && *first == '+') {
    first++;
    if (first != last && *first == '-') return false;
  }
  if (first == last || *first == '+') return false;
  int64_t v = 0;
  const auto res = std::from_chars(first, last, v, 10);
  if (res.ec != std::errc() || res.ptr != last) return false;
  AValue = v;
  return true;
}

bool ParseInt32(const std::string& AText, int& AValue) {
  int64_t v = 0;
  if (!ParseInt64(AText, v) || v < INT32_MIN || v > INT32_MAX) return false;
  AValue = static_cast<int>(v);
  return true;
}

int StandardTimeZoneBias() {
  // tzset refreshes timezone from the TZ setting before it is read.
  tzset();
  // timezone: seconds west of UTC for standard time, i.e. what added to local time gives UTC
  return static_cast<int>(timezone / 60);
}

// Formats the standard bias as text: 330 gives UTC+05:30, -60 gives UTC-01:00, and 0 gives UTC.
std::string TimeZoneText() {
  const int bias = StandardTimeZoneBias();
  if (bias == 0) return "UTC";
  char buf[32];
  const int a = bias < 0 ? -bias : bias;
  std::snprintf(buf, sizeof(buf), "UTC%c%.2d:%.2d", bias > 0 ? '+' : '-', a / 60, a % 60);
  return buf;
}

// Refuses an empty path, anything but a regular file, and files over 16 MiB. AText changes only on
// success.
bool ReadOptionFile(const std::string& APath, std::string& AText) {
  std::error_code ec;
  if (APath.empty() || !std::filesystem::is_regular_file(APath, ec)) return false;
  const auto size = std::filesystem::file_size(APath, ec);
  if (ec || size > 16u * 1024 * 1024) return false;
  std::ifstream in(APath, std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // Trimmed to the bytes actually read, in case the file shrank after its size was taken.
  text.resize(static_cast<size_t>(in.gcount()));
  AText = std::move(text);
  return true;
}
