/*
 * Checks the text layers an output option string goes through: numbers written for filter
 * arguments, paths quoted for a filter graph, tokens quoted for the option splitter, and finally a
 * watermark file name carried by BuildOutputOptions through SplitOptionString and libavfilter's
 * graph parser into the movie filter. Awkward texts go through each layer and must come out as
 * they went in. ParseWithMovie builds a graph with one buffer source and one sink, as a simple
 * filter chain is set up, and reads the file name back from the parsed movie filter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "FilterText.h"
#include "OptionBuilder.h"
#include "fixtures/MediaFixtures.h"
#include "options_parsing/FFmpegOpt.h"
#include "runtime/AVPtr.h"

namespace {

// Fifteen significant digits with trailing zeros dropped, as %.15g writes them, small values in
// exponent form; negative zero comes out as 0.
TEST(FilterNumber, ShortestFormWithFifteenDigits) {
  EXPECT_EQ(FormatFilterNumber(0.7853981633974483), "0.785398163397448");
  EXPECT_EQ(FormatFilterNumber(0.5), "0.5");
  EXPECT_EQ(FormatFilterNumber(1.0), "1");
  EXPECT_EQ(FormatFilterNumber(-0.0), "0");
  EXPECT_EQ(FormatFilterNumber(-10.0), "-10");
  EXPECT_EQ(FormatFilterNumber(1e-7), "1e-07");
}

// Two levels of escaping: the path is single-quoted for the filter's own option parsing, then
// backslash-escaped again for the graph parser, which would otherwise end a filter at a comma or
// split off a blank.
TEST(FilterSafePath, QuotesForTheFilterAndEscapesForTheGraph) {
  EXPECT_EQ(FilterSafePath("/img/logo.png"), "\\'/img/logo.png\\'");
  EXPECT_EQ(FilterSafePath("/a b/c:d,e.png"), "\\'/a\\ b/c:d\\,e.png\\'");
  EXPECT_EQ(FilterSafePath("/it's.png"), "\\'/it\\'\\\\\\'\\'s.png\\'");
  // A relative name that reads like a protocol stays a file.
  EXPECT_EQ(FilterSafePath("http:x.png"), "\\'./http:x.png\\'");
  // Only a name whose first part reads like a protocol gets the ./ prefix; inside a directory it
  // is left as given.
  EXPECT_EQ(FilterSafePath("dir/http:x.png"), "\\'dir/http:x.png\\'");
}

// Texts no parser may change: quotes, backslash runs (also before a quote and at the end),
// colons, commas, semicolons, brackets, blanks, tabs, equal signs and non-ASCII letters.
const std::vector<std::string> kNastyTexts = {
    "plain",
    "",
    "two words",
    "it's a \"logo\"",
    "back\\slash",
    "run\\\\\\\"quote",
    "ends with backslash\\",
    "ends with two\\\\",
    "\"",
    "\"\"",
    "c:o:l:o:n",
    "comma,semi;colon",
    "[brackets] and spaces ",
    " leading",
    "a=b:c=d",
    "tab\there",
    "x [out]; [in] negate",
    "\xC3\xBCn\xC3\xAF c\xC3\xB8"
    "d\xC3\xA9 \xE2\x98\x83",
};

// Each text, quoted between two other options, must split back into exactly three tokens with the
// text unchanged, so no character can join a neighbouring token or split one off.
TEST(OptionToken, TokenizerGivesEveryTextBackAsOneToken) {
  for (const std::string& Text : kNastyTexts) {
    const std::string Options = " -metadata " + QuoteOptionToken(Text) + " -sn";
    const std::vector<std::string> Tokens = SplitOptionString(Options);
    ASSERT_EQ(Tokens.size(), 3u) << Options;
    EXPECT_EQ(Tokens[1], Text) << Options;
    EXPECT_EQ(Tokens[2], "-sn");
  }
}

// Quotes are added only when needed, but an empty text needs them to stay a token at all.
TEST(OptionToken, PlainTextStaysUnquoted) {
  EXPECT_EQ(QuoteOptionToken("1500k"), "1500k");
  EXPECT_EQ(QuoteOptionToken(""), "\"\"");
  EXPECT_EQ(QuoteOptionToken("a b"), "\"a b\"");
}

// --- the watermark path through the option string and the filter-graph parser ---

using TGraph = av::TFilterGraphPtr;

TGraph NewGraph() {
  return av::MakeFilterGraph();
}

// Parses AChain between a 64x48 buffer source and a sink, as a simple filter graph is set up;
// returns the error code and the movie filter's file name.
int ParseWithMovie(const std::string& AChain, std::string& AMovieFile) {
  TGraph Graph = NewGraph();
  AVFilterContext* Src = nullptr;
  AVFilterContext* Sink = nullptr;
  int Ret = avfilter_graph_create_filter(
      &Src, avfilter_get_by_name("buffer"), "in",
      "video_size=64x48:pix_fmt=0:time_base=1/25:pixel_aspect=1/1", nullptr, Graph.get());
  if (Ret < 0) return Ret;
  Ret = avfilter_graph_create_filter(&Sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, Graph.get());
  if (Ret < 0) return Ret;
  // Outputs names the open end leaving the source and Inputs the open end entering the sink, so
  // the chain's unlabelled input and output attach to them.
  av::TFilterInOut Outputs(avfilter_inout_alloc());
  av::TFilterInOut Inputs(avfilter_inout_alloc());
  Outputs->name = av_strdup("in");
  Outputs->filter_ctx = Src;
  Inputs->name = av_strdup("out");
  Inputs->filter_ctx = Sink;
  Ret = avfilter_graph_parse_ptr(Graph.get(), AChain.c_str(), Inputs.Address(), Outputs.Address(),
                                 nullptr);
  if (Ret < 0) return Ret;
  // Configuring also checks that the links and formats of the parsed chain fit together.
  Ret = avfilter_graph_config(Graph.get(), nullptr);
  if (Ret < 0) return Ret;
  // There must be exactly one movie filter: a chain without one, or with more than one, gives
  // AVERROR_BUG.
  int Movies = 0;
  for (unsigned I = 0; I < Graph->nb_filters; ++I) {
    AVFilterContext* F = Graph->filters[I];
    if (std::string(F->filter->name) != "movie") continue;
    ++Movies;
    uint8_t* Value = nullptr;
    // av_opt_get hands back an allocated copy; TMemoryPtr frees it once it has been copied into
    // AMovieFile.
    if (av_opt_get(F, "filename", AV_OPT_SEARCH_CHILDREN, &Value) >= 0 && Value) {
      const av::TMemoryPtr<uint8_t> Owned(Value);
      AMovieFile = reinterpret_cast<char*>(Value);
    }
  }
  return Movies == 1 ? 0 : AVERROR_BUG;
}

class WatermarkPath : public ::testing::TestWithParam<std::string> {};

TEST_P(WatermarkPath, ReachesTheMovieFilterUnchanged) {
  const std::string Name = GetParam();
  // Each name gets its own directory, named by its hash, so the cases stay apart; the picture is
  // written under a plain name and renamed, so the picture writer only ever sees the plain name.
  const std::string Dir =
      MediaFixtures::TempDir() + "/wm " + std::to_string(std::hash<std::string>()(Name));
  std::filesystem::create_directories(Dir);
  const std::string Plain = Dir + "/plain.png";
  MediaFixtures::MakePicture(Plain, 16, 16, "png");
  const std::string Path = Dir + "/" + Name;
  std::filesystem::rename(Plain, Path);

  TSourceInfo Source;
  Source.FileName = "/clips/trip.avi";
  Source.FirstVideoStreamIndex = 0;
  Source.VideoWidth = 64;
  Source.VideoHeight = 48;
  // chkNegate is off and then on, so the name is checked both alone and inside a longer chain.
  for (const bool WithChain : {false, true}) {
    TOptionModel Model;
    Model.SetSource(Source);
    Model.chkWaterMark = true;
    Model.edtWaterMark = Path;
    Model.chkNegate = WithChain;
    TBuilderEnvironment Env;
    Env.FileExists = [](const std::string&) { return false; };
    const std::string Options = BuildOutputOptions(Model, Env).Options;

    const std::vector<std::string> Tokens = SplitOptionString(Options);
    std::string Chain;
    // A later -vf token replaces an earlier one, so the last one is kept.
    for (size_t I = 0; I + 1 < Tokens.size(); ++I)
      if (Tokens[I] == "-vf") Chain = Tokens[I + 1];
    // The token after -vf must equal the chain built directly from the model, so quoting for the
    // option string round-trips.
    ASSERT_EQ(Chain, BuildFilterChain(Model)) << Options;
    // Nothing of the name leaked out as a token of its own.
    EXPECT_EQ(Tokens.back(), "-sn") << Options;

    std::string MovieFile;
    ASSERT_EQ(ParseWithMovie(Chain, MovieFile), 0) << Chain;
    // The movie filter must get the path byte for byte, the trailing backslash and trailing blank
    // included.
    EXPECT_EQ(MovieFile, Path) << Chain;
  }
}

// Test names use the index, since a gtest name may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(NastyNames, WatermarkPath,
                         ::testing::Values("logo.png", "it's a \"logo\".png",
                                           "back\\slash\\\\two.png", "c:o:l:o:n.png",
                                           "comma,semi;colon.png", "[brackets] and spaces .png",
                                           "a=b:c=d.png", "x [out]; [in] negate.png",
                                           "ends with backslash\\", "trailing space ",
                                           "tab\there.png", "\xC3\xBCn\xC3\xAF \xE2\x98\x83.png"),
                         [](const ::testing::TestParamInfo<std::string>& AInfo) {
                           return "Name" + std::to_string(AInfo.index);
                         });

}  // namespace
