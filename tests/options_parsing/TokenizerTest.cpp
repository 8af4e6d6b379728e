// Cutting option strings into tokens, finding a flag among them, and reading numbers the same way
// under any locale.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "ParserFixture.h"
#include "options_parsing/FFmpegOpt.h"

namespace {

struct TSplitCase {
  const char* Name;
  std::string Input;
  std::vector<std::string> Tokens;
};

class SplitOptionStringTest : public ::testing::TestWithParam<TSplitCase> {};

// The vectors are compared whole, so an extra empty token or a lost token fails just as a wrong
// character does.
TEST_P(SplitOptionStringTest, CutsAsTheQuoteAndBackslashRulesSay) {
  EXPECT_EQ(SplitOptionString(GetParam().Input), GetParam().Tokens);
}

// In plain text, the backslash rows say this. Two backslashes before a quote give one backslash,
// and the quote opens a stretch, so a\\"b c" becomes a\b c. Three backslashes give one backslash
// and a literal quote, so a\\\"b becomes a\"b. Backslashes that are not followed by a quote stay
// as written. Inside quotes, a doubled quote yields one quote and ends the stretch, so "a""b c"
// splits at the blank. Bytes are never checked as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitOptionStringTest,
    ::testing::Values(
        TSplitCase{"Empty", "", {}}, TSplitCase{"OnlyBlanks", " \t  \t", {}},
        TSplitCase{"SpacesAndTabsSeparate", "-ss\t12.5  -t 30 ", {"-ss", "12.5", "-t", "30"}},
        TSplitCase{"QuotedFilterChain",
                   "-vf \"scale=320:240,crop=10:10:0:0\"",
                   {"-vf", "scale=320:240,crop=10:10:0:0"}},
        TSplitCase{"QuotedStretchKeepsBlanks",
                   "-metadata \"title=My clip\"",
                   {"-metadata", "title=My clip"}},
        TSplitCase{"QuoteInsideToken", "title=\"a b\"c", {"title=a bc"}},
        TSplitCase{"EscapedQuotesAreKept", "title=\\\"x\\\"", {"title=\"x\""}},
        TSplitCase{"EvenBackslashesBeforeQuote", "a\\\\\"b c\"", {"a\\b c"}},
        TSplitCase{"OddBackslashesBeforeQuote", "a\\\\\\\"b", {"a\\\"b"}},
        TSplitCase{"BackslashesWithoutQuoteStay", "C:\\dir\\\\file x", {"C:\\dir\\\\file", "x"}},
        TSplitCase{"DoubledQuoteInsideQuotes", "\"a\"\"b c\"", {"a\"b", "c"}},
        TSplitCase{"DoubledQuoteOutsideQuotesIsEmpty", "a\"\"b", {"ab"}},
        TSplitCase{"EmptyQuotedToken", "-metadata \"\"", {"-metadata", ""}},
        TSplitCase{"UnbalancedQuoteRunsToEnd", "-vf \"scale=1:1 -t 5", {"-vf", "scale=1:1 -t 5"}},
        TSplitCase{"LoneTrailingBackslash", "-t 5 \\", {"-t", "5", "\\"}},
        TSplitCase{"TabInsideQuotes", "\"a\tb\"", {"a\tb"}},
        TSplitCase{"Utf8PassesThrough",
                   "-metadata title=\xC3\xA9t\xC3\xA9",
                   {"-metadata", "title=\xC3\xA9t\xC3\xA9"}},
        TSplitCase{"InvalidUtf8PassesThrough", "\xFF\xFE \xC3", {"\xFF\xFE", "\xC3"}}),
    [](const ::testing::TestParamInfo<TSplitCase>& AInfo) { return AInfo.param.Name; });

TEST(ParseNumbersTest, WholeNumbersAcceptOnlyDigitsWithSign) {
  struct {
    const char* Text;
    bool Ok;
    int Value;
  } cases[] = {{"0", true, 0},           {"-12", true, -12},
               {"+7", true, 7},          {"2147483647", true, INT32_MAX},
               {"2147483648", false, 0}, {"25x", false, 0},
               {"", false, 0},           {" 1", false, 0},
               {"1.0", false, 0},        {"0x10", false, 0},
               {"+-1", false, 0}};
  // v starts at -999, a value no row expects, so a call that reports success without writing v is
  // still caught.
  for (const auto& c : cases) {
    int v = -999;
    EXPECT_EQ(ParseInt32(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  int64_t big = 0;
  // INT64_MAX is accepted and one more is rejected, which is the same overflow edge the table
  // checks for 32 bits with 2147483647 and 2147483648.
  EXPECT_TRUE(ParseInt64("9223372036854775807", big));
  EXPECT_EQ(big, INT64_MAX);
  EXPECT_FALSE(ParseInt64("9223372036854775808", big));
}

TEST(ParseNumbersTest, DecimalsUnderTheClassicLocale) {
  struct {
    const char* Text;
    bool Ok;
    double Value;
  } cases[] = {{"12.5", true, 12.5}, {"-0.25", true, -0.25}, {"+3", true, 3},   {"1e3", true, 1000},
               {" 7.5 ", true, 7.5}, {".5", true, 0.5},      {"abc", false, 0}, {"1.5x", false, 0},
               {"", false, 0},       {"nan", false, 0},      {"inf", false, 0}, {"1,5", false, 0},
               {"--1", false, 0}};
  // Unlike the whole-number parser, this one accepts surrounding blanks (" 7.5 ") and reads an
  // exponent. Under the classic locale it refuses nan, inf and a comma.
  for (const auto& c : cases) {
    double v = -999;
    EXPECT_EQ(ParseDecimal(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
    }
  }
}

// A separator of the user's own, as a desktop program sets it up: the global C++ locale with a
// comma, and the C locale of a French system where one is installed.
struct TCommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return ' '; }
};

class CommaLocaleTest : public ::testing::Test {
 protected:
  std::locale Saved;
  std::string SavedC;
  void SetUp() override {
    // std::locale::global returns the previous global locale, which TearDown puts back. The new
    // locale is classic with one facet swapped, so it has no name and leaves the C locale alone.
    // SavedC, read next, therefore still holds the original LC_NUMERIC setting.
    Saved = std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
    SavedC = std::setlocale(LC_NUMERIC, nullptr);
  }
  void TearDown() override {
    // The C++ locale is restored first: if Saved has a name, making it global also resets the C
    // locale, so LC_NUMERIC can only be restored after it.
    std::locale::global(Saved);
    std::setlocale(LC_NUMERIC, SavedC.c_str());
  }
};

TEST_F(CommaLocaleTest, PointAndCommaBothRead) {
  double v = 0;
  ASSERT_TRUE(ParseDecimal("12,5", v));
  EXPECT_DOUBLE_EQ(v, 12.5);
  ASSERT_TRUE(ParseDecimal("12.5", v));
  EXPECT_DOUBLE_EQ(v, 12.5);
  // A second comma makes the text invalid, and the blank thousands separator gives the comma no
  // grouping role.
  EXPECT_FALSE(ParseDecimal("1,2,3", v));
}

TEST_F(CommaLocaleTest, FrenchCLocaleWhenInstalled) {
  // Setting a named global C++ locale also resets the C locale, so it goes first.
  std::locale::global(std::locale::classic());  // only the C locale names the comma now
  // The same locale is spelled differently on different systems, and the first spelling setlocale
  // accepts is kept.
  const char* names[] = {"fr_FR.UTF-8", "fr_FR.utf8", "fr_FR", "fr_FR@euro"};
  bool found = false;
  for (const char* n : names) {
    if (std::setlocale(LC_NUMERIC, n)) {
      found = true;
      break;
    }
  }
  // GTEST_SKIP ends the body here, and TearDown still restores both locales.
  if (!found) GTEST_SKIP() << "no French locale installed";
  double v = 0;
  ASSERT_TRUE(ParseDecimal("0,7", v));
  EXPECT_DOUBLE_EQ(v, 0.7);
  ASSERT_TRUE(ParseDecimal("0.7", v));
  EXPECT_DOUBLE_EQ(v, 0.7);
}

}  // namespace

// A flag is found where the parser would read it, never inside another option's value.
TEST(OptionStringFlagTest, ReadsTheTokensAsTheParserDoes) {
  // BuildOptionDef fills the engine's option table, and OptionStringFlag reads that table to know
  // which options consume the next token.
  TTestEngine engine;
  engine.BuildOptionDef();
  const TOptionDef* table = engine.OptionDef();
  struct TCase {
    const char* Options;
    const char* Name;
    int Expected;
  };
  // Expected is 1 when the flag is set, 0 when a -no form after it clears it (-y -noy), and -1
  // when the flag never appears as an option of its own.
  const TCase cases[] = {
      {"-y -c:v mpeg4", "y", 1},
      {"-c:v mpeg4 -y", "y", 1},
      {"-c:v mpeg4", "y", -1},
      {"", "y", -1},
      {"-metadata -y", "y", -1},              // the value of a table option
      {"-c:v mpeg4 -title \"-y\"", "y", -1},  // the value of a library option
      {"-vf \"scale=2:-y\" -n", "n", 1},
      {"-y -noy", "y", 0},
      {"-n", "y", -1},
      {"\"-y\"", "y", 1},  // quotes only group characters
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OptionStringFlag(table, c.Options, c.Name), c.Expected) << c.Options;
}
