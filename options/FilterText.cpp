/*
 * Writes numbers and texts so that each parser on their way gives them back unchanged.
 * FilterSafePath stacks two layers: the option-value single quotes first, then the graph-level
 * backslashes. QuoteOptionToken wraps EscapeInsideDoubleQuotes. FormatFilterNumber uses
 * std::to_chars, which ignores the locale.
 */
#include "FilterText.h"

#include <cctype>
#include <charconv>

std::string FormatFilterNumber(double AValue) {
  // -0.0 compares equal to 0, and the assignment turns it into positive zero.
  if (AValue == 0) AValue = 0;  // no "-0"
  char Buf[64];
  const auto Result = std::to_chars(Buf, Buf + sizeof(Buf), AValue, std::chars_format::general, 15);
  return std::string(Buf, Result.ptr);
}

std::string EscapeFilterOptionValue(std::string_view AValue) {
  std::string Out = "'";
  for (const char C : AValue) {
    if (C == '\'')
      Out += "'\\''";
    else
      Out += C;
  }
  Out += '\'';
  return Out;
}

std::string EscapeFilterGraphArgs(std::string_view AArgs) {
  std::string Out;
  for (const char C : AArgs) {
    switch (C) {
      case '\\':
      case '\'':
      case '[':
      case ']':
      case ',':
      case ';':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        Out += '\\';
        break;
      default:
        break;
    }
    Out += C;
  }
  return Out;
}

std::string FilterSafePath(std::string_view APath) {
  std::string Path(APath);
  if (!Path.empty() && Path[0] != '/') {
    size_t N = 0;
    while (N < Path.size() && (std::isalnum(static_cast<unsigned char>(Path[N])) ||
                               Path[N] == '+' || Path[N] == '-' || Path[N] == '.'))
      ++N;
    // The scan stops at the first character outside letters, digits, '+', '-' and '.'.
    // "c:clip.mkv" becomes "./c:clip.mkv", while "dir/a:b" stops at '/' and stays as it is.
    if (N < Path.size() && Path[N] == ':') Path = "./" + Path;
  }
  return EscapeFilterGraphArgs(EscapeFilterOptionValue(Path));
}

std::string EscapeInsideDoubleQuotes(std::string_view AText) {
  std::string Out;
  size_t I = 0;
  while (I < AText.size()) {
    size_t Run = 0;
    while (I + Run < AText.size() && AText[I + Run] == '\\') ++Run;
    const size_t Next = I + Run;
    // A run at the end is doubled, so "a\" gives "a\\".
    if (Next == AText.size()) {
      // The closing quote follows: double the run so that it stays literal.
      Out.append(2 * Run, '\\');
      break;
    }
    if (AText[Next] == '"') {
      // Doubling the run and adding one keeps both the backslashes and the quote literal: a\"
      // becomes a\\\".
      Out.append(2 * Run + 1, '\\');
      Out += '"';
    } else {
      Out.append(Run, '\\');
      Out += AText[Next];
    }
    I = Next + 1;
  }
  return Out;
}

std::string QuoteOptionToken(std::string_view AText) {
  // An empty text is always quoted, as "", so that it still counts as a token.
  if (!AText.empty() && AText.find_first_of(" \t\"\\") == std::string_view::npos)
    return std::string(AText);
  return '"' + EscapeInsideDoubleQuotes(AText) + '"';
}
