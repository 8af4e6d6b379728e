// Argument parsing: the profile options fill the option model as the dialog's controls would,
// and every wrong use is refused with a message that says what is allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// Wraps options as a convert command with one file, e.g. {"--tasks","2"} becomes
// {"convert","--tasks","2","in.mkv"}.
std::vector<std::string> Convert(std::vector<std::string> AOptions) {
  AOptions.insert(AOptions.begin(), "convert");
  AOptions.push_back("in.mkv");
  return AOptions;
}

// One parameterised case: a Name used as the test name, the options to parse, and a Check run on
// the result.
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

// Every case must still parse as convert with exactly "in.mkv" as its file. That catches an option
// that swallowed the file or left a stray value behind. The case's own Check runs only after that.
TEST_P(ProfileOptions, FillTheModelLikeTheDialog) {
  const TCliArgs Args = ParseCommandLine(Convert(GetParam().Options));
  EXPECT_EQ(Args.Command, TCliCommand::Convert);
  EXPECT_EQ(Args.Files, std::vector<std::string>{"in.mkv"});
  GetParam().Check(Args);
}

// Each Name becomes a gtest test name through the generator below, so it must stay unique and made
// of letters and digits.
const TProfileCase kProfileCases[] = {
    {"Defaults",
     {},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_EQ(M.grpFormats, fiAVI);
       // The command line's own default: the source's frame rate, not the dialog's 30.
       EXPECT_EQ(M.grpFrameRate, 0);
       EXPECT_EQ(M.edtVideoBitRate, "1500");
       EXPECT_EQ(M.edtAudioBitRate, "320");
       EXPECT_TRUE(M.OutPathIsSameAsInput());
       EXPECT_FALSE(M.chkAudioVolume || M.chkCrop || M.chkPad || M.chkRotate || M.chkWaterMark);
       EXPECT_FALSE(A.DryRun);
       EXPECT_FALSE(A.HasClip);
       EXPECT_EQ(A.Tasks, 1);
       EXPECT_EQ(A.LogLevel, llWarning);
       EXPECT_EQ(A.Progress, cli::TProgressMode::Auto);
       EXPECT_TRUE(A.OutputFile.empty());
     }},
    {"CaptionsIgnoreCase",
     {"--format", "webm", "--norm", "NTSC", "--channels", "stereo", "--sample-rate", "22050",
      "--frame-rate", "AUTO", "--aspect", "16:9", "--audio-codec", "Mp3", "--video-codec", "xvid"},
     [](const TCliArgs& A) {
       const TOptionModel& M = A.Profile;
       EXPECT_EQ(M.grpFormats, fiWebM);
       // The norm is stored as an index. NTSC gives 2 here and PAL gives 1 in OutputFileOfADisc,
       // matching the order "auto, pal, ntsc" in NormListsAllowed's message.
       EXPECT_EQ(M.grpNorm, 2);
       EXPECT_EQ(M.grpAudioChannels, 2);
       EXPECT_EQ(M.AudioSampleRateCaption(), "22050");
       // "AUTO" for the frame rate selects index 0, the same as the command line's default.
       EXPECT_EQ(M.grpFrameRate, 0);
       EXPECT_EQ(M.AspectRatioCaption(), "16:9");
       EXPECT_EQ(M.AudioCodecCaption(), "MP3");
       // Captions come back in their stored spelling, so "Mp3" reads as "MP3" and "xvid" as
       // "XviD".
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
       // Giving a value ticks the option's check box as well, just as typing into the dialog's
       // field would.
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
       // The four fields joined read "1234" only if the values landed in the order top, bottom,
       // left, right.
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
       // Slider options take signed positions; SliderOutOfRange shows the allowed range is -100 to
       // 100.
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
       // --dry-run sets a flag on the parsed arguments, not on the option model.
       EXPECT_TRUE(A.DryRun);
     }},
    {"ClipSecondsToMicroseconds",
     {"--clip", "1.25", "61"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.HasClip);
       // Times are kept in microseconds: 1.25 s gives 1250000 and 61 s gives 61000000.
       EXPECT_EQ(A.ClipStart, 1250000);
       EXPECT_EQ(A.ClipEnd, 61000000);
     }},
    {"ClipInHoursMinutesSeconds",
     {"--clip", "00:01:00", "01:02:03.25"},
     [](const TCliArgs& A) {
       EXPECT_EQ(A.ClipStart, 60000000);
       // 01:02:03.25 is 3600 + 120 + 3 + 0.25 = 3723.25 s, which is 3723250000 µs.
       EXPECT_EQ(A.ClipEnd, 3723250000);
     }},
    {"RepeatedOptionTakesItsLastValue",
     {"--format", "mp4", "--format=MKV", "--tasks", "2", "--tasks=3", "--clip", "1", "2", "--clip",
      "3", "4"},
     [](const TCliArgs& A) {
       // The last of each repeated option wins, whether it is spelled with a space or with "=".
       // The second --clip replaces both of its times.
       EXPECT_EQ(A.Profile.grpFormats, fiMKV);
       EXPECT_EQ(A.Tasks, 3);
       EXPECT_EQ(A.ClipStart, 3000000);
       EXPECT_EQ(A.ClipEnd, 4000000);
     }},
    {"ProgressModes",
     {"--progress", "JSON"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Progress, cli::TProgressMode::Json); }},
    {"OutputFileSetsTheFormatFromItsSuffix",
     {"-o", "/tmp/out/trip.MP4"},
     [](const TCliArgs& A) {
       // The path is kept as written. The ".MP4" suffix picks MP4 regardless of case. FormatGiven
       // stays false because no --format was given.
       EXPECT_EQ(A.OutputFile, "/tmp/out/trip.MP4");
       EXPECT_EQ(A.Profile.grpFormats, fiMP4);
       EXPECT_FALSE(A.FormatGiven);
     }},
    {"OutputFileAgreesWithTheFormat",
     {"--format", "psp", "--output", "trip.mp4"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.grpFormats, fiPSP); }},
    {"OutputFileOfADisc",
     {"--format=dvd", "--norm=pal", "-o", "trip.mpg"},
     [](const TCliArgs& A) {
       // ".mpg" alone is refused because it names both vcd and dvd (OutputSuffixOfSeveralFormats).
       // With --format=dvd it is accepted.
       EXPECT_EQ(A.Profile.grpFormats, fiDVD);
       EXPECT_EQ(A.Profile.grpNorm, 1);
     }},
    {"TasksAndLogLevel",
     {"--tasks", "10", "--log-level", "Debug"},
     [](const TCliArgs& A) {
       // 10 is the highest task count accepted; TasksEleven is refused.
       EXPECT_EQ(A.Tasks, 10);
       EXPECT_EQ(A.LogLevel, llDebug);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cli, ProfileOptions, testing::ValuesIn(kProfileCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The folder must exist and the watermark must be an existing image, so both are created first.
TEST(ProfileOptions, OutputDirGetsATrailingSeparatorAndWatermarkIsChecked) {
  const std::string Dir = MediaFixtures::TempDir() + "/out";
  std::filesystem::create_directories(Dir);
  const std::string Mark = MediaFixtures::TempPath("mark.png");
  MediaFixtures::MakePicture(Mark, 32, 32);
  const TCliArgs Args = ParseCommandLine(Convert({"--output-dir", Dir, "--watermark", Mark}));
  // A separator is appended to the folder, so output paths can be formed by plain concatenation.
  EXPECT_EQ(Args.Profile.edtOutPath, Dir + "/");
  EXPECT_TRUE(Args.Profile.chkWaterMark);
  EXPECT_EQ(Args.Profile.edtWaterMark, Mark);
  // A folder given with its separator keeps a single one.
  EXPECT_EQ(ParseCommandLine(Convert({"--output-dir", Dir + "/"})).Profile.edtOutPath, Dir + "/");
}

TEST(ProfileOptions, FilesAfterDoubleDashMayStartWithADash) {
  // The "--" ends option parsing, even before the first file.
  const TCliArgs Args = ParseCommandLine({"convert", "--dry-run", "--", "-odd.mkv", "b.mkv"});
  EXPECT_EQ(Args.Files, (std::vector<std::string>{"-odd.mkv", "b.mkv"}));
  // After a file too, and names that look like options or commands stay files.
  const TCliArgs After =
      ParseCommandLine({"convert", "a.mkv", "--", "-b.mkv", "--help", "probe", "--tasks=2"});
  EXPECT_EQ(After.Command, TCliCommand::Convert);
  EXPECT_EQ(After.Files,
            (std::vector<std::string>{"a.mkv", "-b.mkv", "--help", "probe", "--tasks=2"}));
  // "--tasks=2" came after "--", so it was taken as a file and Tasks keeps its default of 1.
  EXPECT_EQ(After.Tasks, 1);
  EXPECT_EQ(ParseCommandLine({"probe", "--", "-x.mkv"}).Files,
            (std::vector<std::string>{"-x.mkv"}));
}

// --in and --out each consume the next two arguments as OPTIONS and FILE, whatever they look like.
// That is why "--tasks" here becomes the output's options string, while the later "--tasks 3" is a
// real option.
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

// Every option that takes a value works as "--option value" and as "--option=value".
struct TSpellingCase {
  const char* Option;
  std::vector<std::string> Values;
  std::function<void(const TCliArgs&)> Check;
};

void PrintTo(const TSpellingCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Option;
}

class OptionSpellings : public testing::TestWithParam<TSpellingCase> {};

TEST_P(OptionSpellings, ValueAsNextArgumentOrAfterEquals) {
  const TSpellingCase& Case = GetParam();
  std::vector<std::string> Separate{Case.Option};
  Separate.insert(Separate.end(), Case.Values.begin(), Case.Values.end());
  std::vector<std::string> Joined{std::string(Case.Option) + "=" + Case.Values[0]};
  Joined.insert(Joined.end(), Case.Values.begin() + 1, Case.Values.end());
  for (const auto& Spelling : {Separate, Joined}) {
    SCOPED_TRACE(Spelling[0]);
    const TCliArgs Args = ParseCommandLine(Convert(Spelling));
    // ASSERT stops the spelling here if the file was swallowed or a value left over, before Check
    // reads wrong fields.
    ASSERT_EQ(Args.Files, std::vector<std::string>{"in.mkv"});
    Case.Check(Args);
  }
}

// Values[0] is read for the joined spelling, so no entry may have an empty Values.
// EveryProfileOptionHasASpellingCase searches this table by Option.
const TSpellingCase kSpellingCases[] = {
    {"--format", {"webm"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.grpFormats, fiWebM); }},
    {"--norm", {"ntsc"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.grpNorm, 2); }},
    {"--channels", {"mono"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.grpAudioChannels, 1); }},
    {"--sample-rate",
     {"11025"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.AudioSampleRateCaption(), "11025"); }},
    {"--volume", {"300"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtAudioVolume, "300"); }},
    {"--frame-size",
     {"640x480"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.FrameSizeCaption(), "640x480 - vga"); }},
    {"--frame-rate",
     {"25"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.FrameRateCaption(), "25"); }},
    {"--aspect", {"4:3"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.grpAspectRatio, 1); }},
    {"--video-bitrate",
     {"900"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtVideoBitRate, "900"); }},
    {"--audio-bitrate",
     {"64"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtAudioBitRate, "64"); }},
    {"--quality",
     {"28"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.Profile.chkVideoQuality);
       EXPECT_EQ(A.Profile.edtVideoQuality, "28");
     }},
    {"--crop", {"2,4,6,8"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtCropRight, "8"); }},
    {"--pad", {"2,4,6,8"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtPadLeft, "6"); }},
    {"--audio-codec",
     {"flac"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.AudioCodecCaption(), "FLAC"); }},
    {"--video-codec",
     {"x264"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Profile.VideoCodecCaption(), "X264"); }},
    {"--rotate", {"90"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtRotate, "90"); }},
    {"--audio-track", {"2"}, [](const TCliArgs& A) { EXPECT_EQ(A.Streams.AudioTrack, 2); }},
    {"--subtitles",
     {"burn:3"},
     [](const TCliArgs& A) {
       EXPECT_EQ(A.Streams.Subtitles, smBurn);
       EXPECT_EQ(A.Streams.BurnTrack, 3);
     }},
    // A negative slider position after "=" or as the next argument alike.
    {"--brightness", {"-20"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.trbBrightness, -20); }},
    {"--saturation", {"30"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.trbSaturation, 30); }},
    {"--hue", {"-5"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.trbHue, -5); }},
    {"--output-dir", {"/tmp"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.edtOutPath, "/tmp/"); }},
    {"--clip",
     {"1.5", "00:00:02"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.HasClip);
       EXPECT_EQ(A.ClipStart, 1500000);
       EXPECT_EQ(A.ClipEnd, 2000000);
       // A bound that was not given stays at -1. Here no --duration was given, so the length stays
       // -1.
       EXPECT_EQ(A.ClipLength, -1);
     }},
    {"--start",
     {"1:30"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.HasClip);
       // A two-part time is read as minutes and seconds: 1:30 gives 90 s.
       EXPECT_EQ(A.ClipStart, 90000000);
       EXPECT_EQ(A.ClipEnd, -1);
       EXPECT_EQ(A.ClipLength, -1);
     }},
    {"--end",
     {"2.5"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.HasClip);
       EXPECT_EQ(A.ClipStart, 0);
       // --end alone starts the clip at 0 and sets only the end.
       EXPECT_EQ(A.ClipEnd, 2500000);
     }},
    {"--duration",
     {"00:00:10"},
     [](const TCliArgs& A) {
       EXPECT_TRUE(A.HasClip);
       EXPECT_EQ(A.ClipStart, 0);
       EXPECT_EQ(A.ClipEnd, -1);
       // --duration sets the length and leaves the end unset, so the two never both hold values
       // (EndAndDuration is refused).
       EXPECT_EQ(A.ClipLength, 10000000);
     }},
    {"-o", {"out.mkv"}, [](const TCliArgs& A) { EXPECT_EQ(A.OutputFile, "out.mkv"); }},
    {"--output", {"out.mkv"}, [](const TCliArgs& A) { EXPECT_EQ(A.Profile.grpFormats, fiMKV); }},
    {"--tasks", {"4"}, [](const TCliArgs& A) { EXPECT_EQ(A.Tasks, 4); }},
    {"--log-level", {"info"}, [](const TCliArgs& A) { EXPECT_EQ(A.LogLevel, llInfo); }},
    {"--progress",
     {"none"},
     [](const TCliArgs& A) { EXPECT_EQ(A.Progress, cli::TProgressMode::None); }},
};

// Keeps only letters and digits so every option gives a valid test name: "--sample-rate" becomes
// "samplerate" and "-o" becomes "o".
INSTANTIATE_TEST_SUITE_P(Cli, OptionSpellings, testing::ValuesIn(kSpellingCases),
                         [](const auto& AInfo) {
                           std::string Name;
                           for (char C : std::string(AInfo.param.Option))
                             if (std::isalnum(static_cast<unsigned char>(C))) Name += C;
                           return Name;
                         });

TEST(CliArgs, PictureTakesATimeAndAnOutput) {
  for (const auto& Spelling :
       {std::vector<std::string>{"picture", "in.mkv", "--at", "5.21", "-o", "shot.png"},
        std::vector<std::string>{"picture", "--at=00:00:05.210", "--output=shot.png", "in.mkv"}}) {
    const TCliArgs Args = ParseCommandLine(Spelling);
    EXPECT_EQ(Args.Command, cli::TCliCommand::Picture);
    EXPECT_EQ(Args.Files, std::vector<std::string>{"in.mkv"});
    // 5.21 s and 00:00:05.210 both give 5210000 µs, whether the file comes first or last.
    EXPECT_EQ(Args.PictureTime, 5210000);
    EXPECT_EQ(Args.OutputFile, "shot.png");
  }
  // picture takes exactly one file and needs --at; each rule is checked on its own.
  EXPECT_THROW(ParseCommandLine({"picture", "a.mkv", "b.mkv", "--at", "1", "-o", "x.png"}),
               cli::EUsageError);
  EXPECT_THROW(ParseCommandLine({"picture", "a.mkv", "-o", "x.png"}), cli::EUsageError);
}

TEST(ProfileOptions, EveryProfileOptionHasASpellingCase) {
  // A new option must join the table above.
  for (const std::string& Name : cli::CommandAndOptionNames()) {
    // Names not starting with "-" are commands and are skipped.
    if (Name.rfind("-", 0) != 0) continue;
    // These take no value, or take several values in a form the spelling test cannot build, so
    // they have no row in the spelling table.
    static const std::vector<std::string> Switches = {
        "--help",        "-h",          "--version", "--vflip", "--hflip", "--negate",
        "--deinterlace", "--overwrite", "--dry-run", "--join",  "--in",    "--out",
        "--watermark",   "-q",          "--quiet",   "-v",      "--verbose",
        "--at"};  // --at: picture's own, see PictureTakesATimeAndAnOutput
    if (std::find(Switches.begin(), Switches.end(), Name) != Switches.end()) continue;
    bool Found = false;
    for (const TSpellingCase& Case : kSpellingCases) Found = Found || Name == Case.Option;
    EXPECT_TRUE(Found) << Name;
  }
}

TEST(ProfileOptions, StartWithDurationOrEndAndTheLastOfEachWins) {
  TCliArgs A = ParseCommandLine(Convert({"--start", "5", "--duration", "2.5"}));
  // 5 s and 2.5 s in microseconds; a start with a duration is accepted.
  EXPECT_EQ(A.ClipStart, 5000000);
  EXPECT_EQ(A.ClipLength, 2500000);
  A = ParseCommandLine(Convert({"--clip", "1", "9", "--start", "3"}));
  // A later --start replaces only the clip's start; the end given by --clip stays at 9 s.
  EXPECT_EQ(A.ClipStart, 3000000);
  EXPECT_EQ(A.ClipEnd, 9000000);
  // Without any clip option HasClip is false, so the whole file is converted.
  EXPECT_FALSE(ParseCommandLine(Convert({})).HasClip);
}

TEST(CommonOptions, QuietAndVerboseAreTheUsualShortForms) {
  struct {
    std::vector<std::string> Options;
    TLogLevel Level;
    cli::TProgressMode Progress;
    bool Quiet;
  } const Cases[] = {
      {{}, llWarning, cli::TProgressMode::Auto, false},
      {{"-q"}, llQuiet, cli::TProgressMode::None, true},
      {{"--quiet", "--progress", "json"}, llQuiet, cli::TProgressMode::Json, true},
      {{"-v"}, llInfo, cli::TProgressMode::Auto, false},
      {{"-vv"}, llVerbose, cli::TProgressMode::Auto, false},
      {{"-v", "-v", "-v"}, llDebug, cli::TProgressMode::Auto, false},
      {{"-vvvvv"}, llDebug, cli::TProgressMode::Auto, false},
      {{"--verbose"}, llInfo, cli::TProgressMode::Auto, false},
  };
  for (const auto& C : Cases) {
    // Every case runs under convert and under run. run needs an --in and an --out, each with an
    // empty options string.
    for (const char* Command : {"convert", "run"}) {
      std::vector<std::string> Args = {Command};
      Args.insert(Args.end(), C.Options.begin(), C.Options.end());
      if (std::string(Command) == "convert")
        Args.push_back("in.mkv");
      else
        Args.insert(Args.end(), {"--in", "", "a.mkv", "--out", "", "b.avi"});
      SCOPED_TRACE(testing::PrintToString(Args));
      const TCliArgs A = ParseCommandLine(Args);
      EXPECT_EQ(A.LogLevel, C.Level);
      EXPECT_EQ(A.Progress, C.Progress);
      EXPECT_EQ(A.Quiet, C.Quiet);
    }
  }
}

// CLI11 reads integers with base 0 ("010" octal, "08" no number at all); users mean decimal.
TEST(CommonOptions, NumbersAreDecimalWhateverTheirLeadingZeros) {
  // Leading zeros and a minus sign before them must still give the plain decimal value, within
  // each option's own range.
  const struct {
    const char* Option;
    const char* Text;
    int Value;
  } Cases[] = {
      {"--tasks", "010", 10},        {"--tasks", "08", 8},
      {"--tasks", "0009", 9},        {"--brightness", "010", 10},
      {"--brightness", "-010", -10}, {"--brightness", "08", 8},
      {"--saturation", "-0", 0},     {"--hue", "0", 0},
      {"--hue", "-100", -100},       {"--saturation", "0100", 100},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Option) + " " + C.Text);
    const TCliArgs A = ParseCommandLine(Convert({C.Option, C.Text}));
    const std::string Option = C.Option;
    // Picks the parsed field that belongs to the option under test.
    const int Got = Option == "--tasks"        ? A.Tasks
                    : Option == "--brightness" ? A.Profile.trbBrightness
                    : Option == "--saturation" ? A.Profile.trbSaturation
                                               : A.Profile.trbHue;
    EXPECT_EQ(Got, C.Value);
  }
}

TEST(CommonOptions, ChoicesIgnoreCase) {
  TCliArgs A = ParseCommandLine(Convert({"--log-level", "DeBuG", "--progress", "JSON"}));
  EXPECT_EQ(A.LogLevel, llDebug);
  EXPECT_EQ(A.Progress, cli::TProgressMode::Json);
  A = ParseCommandLine(Convert({"--frame-size", "640X480", "--norm", "Pal", "--format", "WebM"}));
  // The expected indices are looked up in the item tables rather than written as numbers, so a
  // reordered table does not break this test.
  EXPECT_EQ(A.Profile.cboFrameSize, FindItemIndex(FrameSizeItems, "640x480", true));
  EXPECT_EQ(A.Profile.grpNorm, FindItemIndex(NormItems, "pal"));
  EXPECT_EQ(A.Profile.grpFormats, FindItemIndex(FormatItems, "webm"));
}

TEST(RunArguments, OptionStringsAfterEqualsAreTakenVerbatimToo) {
  const TCliArgs Args =
      ParseCommandLine({"run", "--in=-f lavfi", "testsrc", "--in=", "b.mkv", "--out=-c:v mpeg4",
                        "out.avi", "--log-level=info", "--progress=json"});
  ASSERT_EQ(Args.Inputs.size(), 2u);
  EXPECT_EQ(Args.Inputs[0].Options, "-f lavfi");
  EXPECT_EQ(Args.Inputs[0].FileName, "testsrc");
  EXPECT_EQ(Args.Inputs[1].Options, "");
  EXPECT_EQ(Args.Inputs[1].FileName, "b.mkv");
  EXPECT_EQ(Args.Output.Options, "-c:v mpeg4");
  EXPECT_EQ(Args.Output.FileName, "out.avi");
  EXPECT_EQ(Args.LogLevel, llInfo);
  EXPECT_EQ(Args.Progress, cli::TProgressMode::Json);
}

struct THelpCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* TextPart;     // the help shown must say this
  const char* NotTextPart;  // and not this (another command's option), or nullptr
};

void PrintTo(const THelpCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class Help : public testing::TestWithParam<THelpCase> {};

// Every case must yield the Help command and contain TextPart. Where NotTextPart is set, it must
// be absent, which shows the help is limited to the command asked for.
TEST_P(Help, IsTheHelpOfTheCommandAsked) {
  const TCliArgs Args = ParseCommandLine(GetParam().Args);
  EXPECT_EQ(Args.Command, TCliCommand::Help);
  EXPECT_NE(Args.HelpText.find(GetParam().TextPart), std::string::npos) << Args.HelpText;
  if (GetParam().NotTextPart) {
    EXPECT_EQ(Args.HelpText.find(GetParam().NotTextPart), std::string::npos) << Args.HelpText;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Help,
    testing::Values(
        THelpCase{"Program", {"--help"}, "plumeria-cli convert", nullptr},
        THelpCase{"ProgramShort", {"-h"}, "--frame-size", nullptr},
        THelpCase{"HelpCommand", {"help"}, "plumeria-cli run", nullptr},
        // Per command, even without the files the command needs.
        THelpCase{"Convert", {"convert", "--help"}, "--frame-size", "--join"},
        THelpCase{
            "ConvertAfterOptions", {"convert", "--format", "mp4", "-h"}, "--dry-run", "--join"},
        THelpCase{"Run", {"run", "--help"}, "--join", "--frame-size"},
        THelpCase{"HelpRun", {"help", "run"}, "OPTIONS FILE", "--frame-size"},
        THelpCase{"Formats", {"formats", "--help"}, "formats", "--frame-size"},
        THelpCase{"AllowedValuesListed", {"convert", "--help"}, "vcd|dvd|3gp|avi", nullptr},
        // 852x480 is in the size list twice (wvga, hd480); the help names it once.
        THelpCase{"SizesListedOnce", {"convert", "--help"}, "|640x350|1280x720|", nullptr}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Version, NamesTheProgramAndTheLibrariesItRunsOn) {
  EXPECT_EQ(ParseCommandLine({"--version"}).Command, TCliCommand::Version);
  const std::string Text = cli::VersionText();
  // The text must start with the program name and then name each FFmpeg library; the trailing
  // space keeps "libavutil" from matching a longer name.
  EXPECT_EQ(Text.rfind("plumeria-cli ", 0), 0u) << Text;
  for (const char* Library : {"libavutil ", "libavcodec ", "libavformat ", "libavfilter ",
                              "libswscale ", "libswresample "})
    EXPECT_NE(Text.find(Library), std::string::npos) << Library << "\n" << Text;
}

struct TClipTimeCase {
  const char* Text;
  int64_t Micro;  // -1: refused
};

TEST(ClipTime, SecondsOrHoursMinutesSecondsAsTheLibrariesReadThem) {
  // Times are given as seconds or [HH:]MM:SS. "0.000001" is 1 µs and "500ms" is half a second.
  // Hours may pass 99: 100 h is 360000 s, which needs 64 bits in microseconds. Minutes and seconds
  // past 59, signs, exponents, trailing spaces and empty text are refused.
  const TClipTimeCase Cases[] = {
      {"0", 0},
      {"12", 12000000},
      {"90", 90000000},
      {"12.5", 12500000},
      {"0.000001", 1},
      {"500ms", 500000},
      {"00:00:00", 0},
      {"00:01:00", 60000000},
      {"1:00", 60000000},  // minutes and seconds alone
      {"00:01:30.5", 90500000},
      {"01:02:03.25", 3723250000},
      {"1:02:03.004", 3723004000},
      {"100:00:00", 360000000000},
      {"00:00:59.999", 59999000},
      {"00:60:00", -1},  // minutes past 59
      {"00:00:60", -1},  // seconds past 59
      {"61:00", -1},
      {"00:00:00:00", -1},
      {"-1", -1},  // negative times are refused
      {"-00:00:01", -1},
      {"1e3", -1},
      {"5 ", -1},
      {"", -1},
  };
  for (const TClipTimeCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // Refused texts must throw EUsageError; any other outcome fails the case.
    if (Case.Micro < 0) {
      EXPECT_THROW(cli::ClipTimeValue("--clip", Case.Text), EUsageError);
    } else {
      EXPECT_EQ(cli::ClipTimeValue("--clip", Case.Text), Case.Micro);
    }
  }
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
  // Reaching FAIL means the arguments were accepted. An exception of another type escapes the
  // catch and also fails the test.
  try {
    ParseCommandLine(GetParam().Args);
    FAIL() << "accepted";
  } catch (const EUsageError& E) {
    // Only a fragment of the message is checked, so its wording can change around the part that
    // names what is allowed.
    EXPECT_NE(std::string(E.what()).find(GetParam().MessagePart), std::string::npos) << E.what();
  }
}

// Convert-based cases already carry "in.mkv", so each case is refused for its one named reason,
// not for a missing file.
const TUsageCase kUsageCases[] = {
    {"NoCommand", {}, "probe, picture, convert or run"},
    {"UnknownCommand", {"transcode", "a.mkv"}, "allowed: probe, picture, convert, run"},
    {"FormatListsAllowed", Convert({"--format", "divx"}), "allowed: vcd, dvd, 3gp, avi"},
    {"FormatListsTheLaterOnes", Convert({"--format", "h265"}), "wma, hevc, vp9, av1, gif, opus"},
    {"NormListsAllowed", Convert({"--norm", "secam"}), "allowed: auto, pal, ntsc"},
    {"SampleRateListsAllowed", Convert({"--sample-rate", "96000"}), "22050, 44100, 48000"},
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
    {"ClipNotATime", Convert({"--clip", "1e3", "2:00"}), "seconds"},
    {"ClipBadClock", Convert({"--clip", "00:00:00", "00:61:00"}), "[HH:]MM:SS"},
    {"NegativeStart", Convert({"--start", "-5"}), "not negative"},
    {"EndBeforeStart", Convert({"--start", "10", "--end", "10"}), "END later than START"},
    {"EndAndDuration", Convert({"--end", "10", "--duration", "5"}), "cannot be combined"},
    {"ZeroDuration", Convert({"--duration", "0"}), "above 0"},
    {"QuietAndVerbose", Convert({"-q", "-v"}), "-q and -v cannot be combined"},
    {"QuietAndLogLevel", Convert({"-q", "--log-level", "info"}), "cannot be combined"},
    {"VerboseAndLogLevel",
     {"run", "-v", "--log-level", "info", "--in", "", "a", "--out", "", "b"},
     "cannot be combined"},
    {"ClipMissingEnd",
     {"convert", "a.mkv", "--clip", "1"},
     "--clip needs two values, START and END"},
    {"ProgressListsAllowed", Convert({"--progress", "loud"}), "allowed: auto, plain, json, none"},
    {"OutputValueMissing", {"convert", "a.mkv", "-o"}, "-o/--output needs a value"},
    {"OutputForSeveralFiles", {"convert", "-o", "x.avi", "a.mkv", "b.mkv"}, "single FILE"},
    {"OutputWithOutputDir", Convert({"-o", "x.avi", "--output-dir", "/tmp"}), "cannot be combined"},
    {"OutputSuffixDisagrees", Convert({"--format", "mp4", "-o", "x.avi"}),
     "whose files end in .mp4"},
    {"OutputWithoutSuffix", Convert({"--format", "mp4", "-o", "x"}), "disagrees with --format mp4"},
    {"OutputSuffixUnknown", Convert({"-o", "x.xyz"}), "allowed: .3gp, .aac"},
    {"OutputIsAFolder", Convert({"--format", "mp4", "-o", "."}), "is a folder; use --output-dir"},
    {"OutputEndsInASlash", Convert({"-o", "out.mp4/"}), "is a folder; use --output-dir"},
    {"OutputSuffixOfSeveralFormats", Convert({"-o", "x.mpg"}), "vcd, dvd"},
    {"UnknownOptionAfterEquals", Convert({"--speed=2"}), "unknown option '--speed=2'"},
    {"HelpOfUnknownCommand", {"help", "transcode"}, "'transcode' is not a command; allowed: probe"},
    {"HelpOfTwoCommands", {"help", "convert", "run"}, "at most one COMMAND"},
    {"UnknownOptionBeforeTheCommand",
     {"--speed", "convert", "a.mkv"},
     "unknown option '--speed' for plumeria-cli"},
    {"CommandsOptionBeforeTheCommand", {"--format", "avi", "convert", "a.mkv"}, "unknown option"},
    {"TasksInHex", Convert({"--tasks", "0x5"}), "'0x5' is not a number from 1 to 10"},
    {"TasksWithSign", Convert({"--tasks", "+5"}), "from 1 to 10"},
    {"SliderInHex", Convert({"--saturation", "0x10"}), "-100 to 100"},
    {"SliderPastRangeWithLeadingZero", Convert({"--hue", "0101"}), "-100 to 100"},
    {"PictureWithoutTime", {"picture", "a.mkv", "-o", "x.png"}, "--at"},
    {"MissingWatermark", Convert({"--watermark", "/nonexistent/mark.png"}), "existing image"},
    {"FolderAsWatermark", Convert({"--watermark", "/tmp"}), "not an existing image file"},
    {"FileAsOutputDir", Convert({"--output-dir", "/etc/hostname"}), "not an existing folder"},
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

// Cases are named by Name, which must stay a unique valid test name.
INSTANTIATE_TEST_SUITE_P(Cli, WrongUsage, testing::ValuesIn(kUsageCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
