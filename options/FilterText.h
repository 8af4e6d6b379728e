// Writing values into filter descriptions and option strings so that they arrive unchanged:
// numbers always with a decimal point, user texts escaped for each parser they pass through.
#pragma once

#include <string>
#include <string_view>

// Shortest general form with at most 15 significant digits ("%.15g"), always with a point,
// whatever the locale: a decimal comma would split the filter chain.
std::string FormatFilterNumber(double AValue);

// One filter option value, for the filter's own key=value:key=value parser: the value is put in
// single quotes (a quote inside becomes '\'' ), so ':' '=' and '\' are plain characters.
std::string EscapeFilterOptionValue(std::string_view AValue);

// The arguments of one filter, for the graph parser (which cuts at [ ] , ; and trims blanks):
// every backslash, quote, bracket, comma, semicolon and blank gets a backslash.
std::string EscapeFilterGraphArgs(std::string_view AArgs);

// A file name as the argument of a source filter inside a graph description: both levels above.
// A relative name that starts like "scheme:" gets "./" so that it is not read as a protocol.
std::string FilterSafePath(std::string_view APath);

// Text placed between the double quotes of one option-string token: backslash runs before a quote
// (and at the end) are doubled and the quote escaped, so the tokenizer gives the text back.
std::string EscapeInsideDoubleQuotes(std::string_view AText);

// A whole option-string token: left as it is when it holds no blank, tab, quote or backslash
// and is not empty, else enclosed in double quotes with the escaping above.
std::string QuoteOptionToken(std::string_view AText);
