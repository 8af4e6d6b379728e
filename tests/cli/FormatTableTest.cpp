// The formats table: read from the builder, with what the libraries lack marked by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CliArgs.h"
#include "FormatTable.h"
#include "options/OptionBuilder.h"

namespace {

// Looks a row up by caption; a missing one throws, which gtest reports as a failure of the test
// that asked.
const cli::TFormatRow& Row(const std::vector<cli::TFormatRow>& ARows, const char* ACaption) {
  for (const cli::TFormatRow& R : ARows)
    if (R.Caption == ACaption) return R;
  throw std::runtime_error(std::string("no row ") + ACaption);
}

// Rows follow FormatItems one for one, each Index equals its position, and every row names an
// extension and a muxer and has video, audio or both.
TEST(FormatTable, HasTheTwentyFourFormatsInTheDialogsOrder) {
  const auto Rows = cli::DescribeFormats(cli::CliDefaultProfile());
  ASSERT_EQ(Rows.size(), FormatItems.size());
  for (size_t i = 0; i < Rows.size(); ++i) {
    EXPECT_EQ(Rows[i].Caption, FormatItems[i]);
    EXPECT_EQ(Rows[i].Index, static_cast<int>(i));
    EXPECT_FALSE(Rows[i].Extension.empty()) << Rows[i].Caption;
    EXPECT_FALSE(Rows[i].Muxer.empty()) << Rows[i].Caption;
    EXPECT_TRUE(Rows[i].Video.Present || Rows[i].Audio.Present) << Rows[i].Caption;
  }
}

TEST(FormatTable, NamesTheNormWhereItChangesTheOutput) {
  const auto Rows = cli::DescribeFormats(cli::CliDefaultProfile());
  // For the disc formats the suffix keeps a NORM placeholder, the norm rule gives a -target for
  // each norm, and both streams are forced.
  for (const char* Disc : {"VCD", "DVD"}) {
    const cli::TFormatRow& R = Row(Rows, Disc);
    EXPECT_NE(R.Suffix.find("NORM"), std::string::npos) << R.Suffix;
    EXPECT_NE(R.NormRule.find("pal: -target pal-"), std::string::npos) << R.NormRule;
    EXPECT_NE(R.NormRule.find("ntsc: -target ntsc-"), std::string::npos) << R.NormRule;
    EXPECT_TRUE(R.Video.Forced && R.Audio.Forced) << Disc;
  }
  EXPECT_EQ(Row(Rows, "AVI").NormRule, "");
  EXPECT_EQ(Row(Rows, "AVI").Suffix, ".avi");
}

TEST(FormatTable, MarksAFormatWhoseEncoderIsMissing) {
  // As a distribution's libraries without libvpx and without an MPEG-4 encoder would be.
  cli::TEncoderLookup Lookup;
  // Reports libvpx and mpeg4 as absent and asks the installed libavcodec about every other name.
  Lookup.HasEncoder = [](const std::string& AName) {
    return AName != "libvpx" && AName != "mpeg4" && avcodec_find_encoder_by_name(AName.c_str());
  };
  const auto Rows = cli::DescribeFormats(cli::CliDefaultProfile(), Lookup);
  // A missing item reads as the word encoder followed by the encoder's name.
  EXPECT_EQ(Row(Rows, "WebM").Missing, std::vector<std::string>{"encoder libvpx"});
  // iPod forces mpeg4; AVI takes it as the container's default.
  EXPECT_EQ(Row(Rows, "iPod").Missing, std::vector<std::string>{"encoder mpeg4"});
  EXPECT_FALSE(Row(Rows, "AVI").Video.Forced);
  EXPECT_EQ(Row(Rows, "AVI").Missing, std::vector<std::string>{"encoder mpeg4"});
  // WAV is expected to need neither of the two absent encoders.
  EXPECT_TRUE(Row(Rows, "WAV").Missing.empty());

  const std::string Text = cli::FormatTableText(Rows);
  std::string WebMLine;
  // Looks for the line starting with the caption and a space; for a last line with no newline End
  // is npos, so the substring runs to the end and Pos jumps to the size. If nothing matches,
  // WebMLine stays empty and the check below fails.
  for (size_t Pos = 0; Pos < Text.size();) {
    const size_t End = Text.find('\n', Pos);
    const std::string Line = Text.substr(Pos, End - Pos);
    if (Line.rfind("WebM ", 0) == 0) WebMLine = Line;
    Pos = End == std::string::npos ? Text.size() : End + 1;
  }
  EXPECT_NE(WebMLine.find("no, missing encoder libvpx"), std::string::npos) << Text;
}

TEST(FormatTable, SuffixesAreTheBuildersOutputNameEndings) {
  // The table follows the builder: with any profile, the output name ends in the listed suffix.
  TOptionModel Profile = cli::CliDefaultProfile();
  Profile.grpNorm = 1;  // PAL
  // Each row's Index selects the format on a fresh copy of the profile, so no setting carries over
  // from one format to the next.
  for (const cli::TFormatRow& R : cli::FormatSuffixes(Profile)) {
    TOptionModel Model = Profile;
    Model.grpFormats = R.Index;
    TSourceInfo Source;
    Source.FileName = "/x/clip.mov";
    Source.FirstVideoStreamIndex = 0;
    Model.SetSource(Source);
    TBuilderEnvironment Env;
    // Every candidate name is reported free, so the returned name does not depend on what exists
    // on disk.
    Env.FileExists = [](const std::string&) { return false; };
    std::string Suffix = R.Suffix;
    // The four-character NORM placeholder becomes pal, the norm the profile chose above.
    if (const size_t Norm = Suffix.find("NORM"); Norm != std::string::npos)
      Suffix.replace(Norm, 4, "pal");
    EXPECT_EQ(BuildOutputFileName(Model, Env), "/x/clip_(new)" + Suffix) << R.Caption;
  }
}

}  // namespace
