// Argument parsing: the profile options fill the option model as the dialog's controls would,
// and every wrong use is refused with a message that says what is allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "fixtures/MediaFixtures.h"

namespace {

using cli::EUsageError;
using cli::ParseCommandLine;
using cli::TCliArgs;
using cli::TCliCommand;

std::vector<std::string> Convert(std::vector<std::string> AOptions) {
  AOptions.insert(AOptions.begin(), "convert");
  AOptions.push_back("in.mkv");
  return AOptions;
}

struct TProfileCase {
  const char* Name;
  std::vector<std::string> Options;
  std::function<void(const TCliArgs&)> Check;
};

// Test names and failure messages show the case by its name.
void PrintTo(const TProfileCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ProfileOptions : public testing::TestWithParam<TProfileCase> {};

TEST_P(ProfileOptions, FillTheModelLikeTheDialog) {
  const TCliArgs Args = ParseCommandLine(Convert(GetParam().Options));
  EXPECT_EQ(Args.Command, TCliCommand::Convert);
  EXPECT_EQ(Args.Files, std::vector<std::string>{"in.mkv"});
  GetParam().Check(Args);
}

const TProfileCase kProfileCases[] = {
    {"Defaults",
     {},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_EQ(M.grpFormats, fiAVI);
       EXPECT_EQ(M.grpFrameRate, 4);
       EXPECT_EQ(M.edtVideoBitRate, "1500");
       EXPECT_EQ(M.edtAudioBitRate, "320");
       EXPECT_TRUE(M.OutPathIsSameAsInput());
       EXPECT_FALSE(M.chkAudioVolume || M.chkCrop || M.chkPad || M.chkRotate || M.chkWaterMark);
       EXPECT_FALSE(A.DryRun);
       EXPECT_FALSE(A.HasClip);
       EXPECT_EQ(A.Tasks, 1);
       EXPECT_EQ(A.LogLevel, llWarning);
     }},
    {"CaptionsIgnoreCase",
     {"--format", "webm", "--norm", "NTSC", "--channels", "stereo", "--sample-rate", "22050",
      "--frame-rate", "AUTO", "--aspect", "16:9", "--audio-codec", "Mp3", "--video-codec", "xvid"},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_EQ(M.grpFormats, fiWebM);
       EXPECT_EQ(M.grpNorm, 2);
       EXPECT_EQ(M.grpAudioChannels, 2);
       EXPECT_EQ(M.AudioSampleRateCaption(), "22050");
       EXPECT_EQ(M.grpFrameRate, 0);
       EXPECT_EQ(M.AspectRatioCaption(), "16:9");
       EXPECT_EQ(M.AudioCodecCaption(), "MP3");
       EXPECT_EQ(M.VideoCodecCaption(), "XviD");
     }},
    {"FrameSizeBySizeOrAuto",
     {"--frame-size", "1280X720"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.FrameSizeCaption(), "1280x720 - hd720"); }},
    {"FrameSizeByWholeCaption",
     {"--frame-size", "352X288 - CIF"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.cboFrameSize, 3); }},
    {"FrameSizeAuto",
     {"--frame-size", "640x480", "--frame-size", "auto"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.cboFrameSize, 0); }},
    {"NumericBoxesCheckTheirBox",
     {"--volume", "512", "--rotate", "90", "--video-bitrate", "800", "--audio-bitrate", "96"},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_TRUE(M.chkAudioVolume);
       EXPECT_EQ(M.edtAudioVolume, "512");
       EXPECT_TRUE(M.chkRotate);
       EXPECT_EQ(M.edtRotate, "90");
       EXPECT_EQ(M.edtVideoBitRate, "800");
       EXPECT_EQ(M.edtAudioBitRate, "96");
     }},
    {"Margins",
     {"--crop", "1,2,3,4", "--pad", "0,10,0,20"},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_TRUE(M.chkCrop);
       EXPECT_EQ(M.edtCropTop + M.edtCropBottom + M.edtCropLeft + M.edtCropRight, "1234");
       EXPECT_TRUE(M.chkPad);
       EXPECT_EQ(M.edtPadBottom, "10");
       EXPECT_EQ(M.edtPadRight, "20");
     }},
    {"SlidersTakeSignedPositions",
     {"--brightness", "-100", "--saturation", "100", "--hue", "0"},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_TRUE(M.chkBrightness && M.chkSaturation && M.chkHue);
       EXPECT_EQ(M.trbBrightness, -100);
       EXPECT_EQ(M.trbSaturation, 100);
       EXPECT_EQ(M.trbHue, 0);
     }},
    {"Switches",
     {"--vflip", "--hflip", "--negate", "--deinterlace", "--overwrite", "--dry-run"},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_TRUE(M.chkVertFlip && M.chkHoriFlip && M.chkNegate && M.chkDeinterlace &&
                   M.chkOverwrite);
       EXPECT_TRUE(A.DryRun);
     }},
    {"ClipSecondsToMicroseconds",
     {"--clip", "1.25", "61"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.HasClip);
       EXPECT_EQ(A.ClipStart, 1250000);
       EXPECT_EQ(A.ClipEnd, 61000000);
     }},
    {"TasksAndLogLevel",
     {"--tasks", "10", "--log-level", "Debug"},
     [](const TCliArgs& A) {
       EXPECT_EQ(A.Tasks, 10);
       EXPECT_EQ(A.LogLevel, llDebug);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cli, ProfileOptions, testing::ValuesIn(kProfileCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(ProfileOptions, OutputDirGetsATrailingSeparatorAndWatermarkIsChecked) {
  const std::string Dir = MediaFixtures::TempDir() + "/out";
  std::filesystem::create_directories(Dir);
  const std::string Mark = MediaFixtures::TempPath("mark.png");
  MediaFixtures::MakePicture(Mark, 32, 32);
  const TCliArgs Args = ParseCommandLine(Convert({"--output-dir", Dir, "--watermark", Mark}));
  EXPECT_EQ(Args.Profile.edtOutPath, Dir + "/");
  EXPECT_TRUE(Args.Profile.chkWaterMark);
  EXPECT_EQ(Args.Profile.edtWaterMark, Mark);
  // A folder given with its separator keeps a single one.
  EXPECT_EQ(ParseCommandLine(Convert({"--output-dir", Dir + "/"})).Profile.edtOutPath, Dir + "/");
}

TEST(ProfileOptions, FilesAfterDoubleDashMayStartWithADash) {
  const TCliArgs Args = ParseCommandLine({"convert", "--dry-run", "--", "-odd.mkv", "b.mkv"});
  EXPECT_EQ(Args.Files, (std::vector<std::string>{"-odd.mkv", "b.mkv"}));
}

TEST(RunArguments, OptionStringsAreTakenVerbatim) {
  const TCliArgs Args =
      ParseCommandLine({"run", "--in", "-f lavfi", "testsrc", "--in", "", "second.mkv", "--out",
                        "--tasks", "out.avi", "--join", "--tasks", "3"});
  EXPECT_EQ(Args.Command, TCliCommand::Run);
  ASSERT_EQ(Args.Inputs.size(), 2u);
  EXPECT_EQ(Args.Inputs[0].Options, "-f lavfi");
  EXPECT_EQ(Args.Inputs[0].FileName, "testsrc");
  EXPECT_EQ(Args.Inputs[1].Options, "");
  EXPECT_EQ(Args.Inputs[1].FileName, "second.mkv");
  EXPECT_EQ(Args.Output.Options, "--tasks");
  EXPECT_EQ(Args.Output.FileName, "out.avi");
  EXPECT_TRUE(Args.Join);
  EXPECT_EQ(Args.Tasks, 3);
}

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* MessagePart;  // the message must say this
};

// Test names and failure messages show the case by its name.
void PrintTo(const TUsageCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class WrongUsage : public testing::TestWithParam<TUsageCase> {};

TEST_P(WrongUsage, IsRefusedWithAHelpfulMessage) {
  try {
    ParseCommandLine(GetParam().Args);
    FAIL() << "accepted";
  } catch (const EUsageError& E) {
    EXPECT_NE(std::string(E.what()).find(GetParam().MessagePart), std::string::npos) << E.what();
  }
}

const TUsageCase kUsageCases[] = {
    {"NoCommand", {}, "probe, convert or run"},
    {"UnknownCommand", {"transcode", "a.mkv"}, "allowed: probe, convert, run"},
    {"FormatListsAllowed", Convert({"--format", "divx"}), "allowed: vcd, dvd, 3gp, avi"},
    {"NormListsAllowed", Convert({"--norm", "secam"}), "allowed: auto, pal, ntsc"},
    {"SampleRateListsAllowed", Convert({"--sample-rate", "48000"}), "22050, 44100"},
    {"FrameSizeListsSizes", Convert({"--frame-size", "100x100"}), "1920x1080"},
    {"FrameRateListsAllowed", Convert({"--frame-rate", "60"}), "auto, 10, 15, 25, 30"},
    {"AspectListsAllowed", Convert({"--aspect", "21:9"}), "37:20, 47:20"},
    {"AudioCodecListsAllowed", Convert({"--audio-codec", "opus"}), "aac, ac3, flac, mp3"},
    {"VideoCodecListsAllowed", Convert({"--video-codec", "vp9"}), "divx, xvid, x264"},
    {"NegativeVolume", Convert({"--volume", "-5"}), "digits 0-9"},
    {"DecimalBitRate", Convert({"--video-bitrate", "1.5"}), "digits 0-9"},
    {"EmptyBitRate", Convert({"--audio-bitrate", ""}), "digits 0-9"},
    {"MinusRotate", Convert({"--rotate", "-45"}), "digits 0-9"},
    {"ThreeMargins", Convert({"--crop", "1,2,3"}), "TOP,BOTTOM,LEFT,RIGHT"},
    {"LetterInMargin", Convert({"--pad", "1,2,x,4"}), "digits 0-9"},
    {"SliderOutOfRange", Convert({"--brightness", "101"}), "-100 to 100"},
    {"SliderNotANumber", Convert({"--hue", "1e2"}), "-100 to 100"},
    {"ClipEndBeforeStart", Convert({"--clip", "5", "4"}), "END later than START"},
    {"ClipNotSeconds", Convert({"--clip", "1:00", "2:00"}), "seconds"},
    {"MissingWatermark", Convert({"--watermark", "/nonexistent/mark.png"}), "existing image"},
    {"MissingOutputDir", Convert({"--output-dir", "/nonexistent/dir"}), "existing folder"},
    {"TasksZero", Convert({"--tasks", "0"}), "1 to 10"},
    {"TasksEleven", Convert({"--tasks", "11"}), "1 to 10"},
    {"LogLevelListsAllowed", Convert({"--log-level", "loud"}), "quiet, panic, fatal, error"},
    {"ValueMissing", {"convert", "a.mkv", "--format"}, "--format needs a value"},
    {"UnknownOption", Convert({"--speed", "2"}), "unknown option '--speed'"},
    {"ConvertWithoutFiles", {"convert", "--dry-run"}, "at least one FILE"},
    {"ProbeTwoFiles", {"probe", "a.mkv", "b.mkv"}, "exactly one FILE"},
    {"ProbeWithOption", {"probe", "--format", "avi", "a.mkv"}, "unknown option"},
    {"RunWithoutOutput", {"run", "--in", "", "a.mkv"}, "--out OPTIONS FILE"},
    {"RunWithoutInput", {"run", "--out", "", "a.avi"}, "--in OPTIONS FILE"},
    {"RunTwoOutputs", {"run", "--in", "", "a", "--out", "", "b", "--out", "", "c"}, "one --out"},
    {"RunInMissingFile", {"run", "--out", "", "b", "--in", "-f lavfi"}, "OPTIONS and FILE"},
    {"RunStrayFile", {"run", "--in", "", "a", "--out", "", "b", "c.mkv"}, "'c.mkv'"},
    {"RunProfileOption",
     {"run", "--in", "", "a", "--out", "", "b", "--format", "avi"},
     "unknown option '--format' for run"},
};

INSTANTIATE_TEST_SUITE_P(Cli, WrongUsage, testing::ValuesIn(kUsageCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
