// The built plumeria-cli run as a child process on generated media: its output lines, its files
// and its exit statuses are the contract that scripts rely on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CliTestUtil.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"
#include "options/OptionModel.h"
#include "runtime/Bitmap.h"

namespace {

namespace fs = std::filesystem;
using clitest::Lines;
using clitest::RunCli;
using clitest::TRunResult;

// True when APart occurs anywhere in AText; an empty APart always matches.
bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Matches a whole line only: the line must equal ALine exactly, so a line with more text before or
// after does not count.
bool HasLine(const std::string& AText, const std::string& ALine) {
  const auto L = Lines(AText);
  return std::find(L.begin(), L.end(), ALine) != L.end();
}

// A starts-with test per line, since rfind from position 0 can only match at the start; false when
// the text has no lines at all.
bool HasLineStartingWith(const std::string& AText, const std::string& APrefix) {
  for (const std::string& Line : Lines(AText))
    if (Line.rfind(APrefix, 0) == 0) return true;
  return false;
}

// Puts both the exit code and the signal in the failure text, so a child ended by a signal is told
// apart from one that exited.
std::string Describe(const TRunResult& AResult) {
  return "exit " + std::to_string(AResult.ExitCode) + ", signal " + std::to_string(AResult.Signal) +
         "\n--- stdout:\n" + AResult.Out + "--- stderr:\n" + AResult.Err;
}

// A folder of this test with copies of the 2-second test clip (320x240 mpeg4 + AAC).
class CliProgram : public testing::Test {
 protected:
  // Each test gets its own folder named after the test, so tests never see each other's outputs; a
  // parameterised test's name holds a "/", which gives a nested folder that create_directories
  // makes. The folder is not emptied first.
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    FDir = MediaFixtures::TempDir() + "/" + Info->name();
    fs::create_directories(FDir);
  }
  std::string Dir() const { return FDir; }
  // Copies the cached clip of ASeconds under AName and returns its path; the parent folders are
  // made first so names such as "one/clip.mkv" work, and an existing copy is replaced.
  std::string Clip(const std::string& AName, double ASeconds = 2.0) {
    MediaFixtures::TClipSpec Spec;
    Spec.Seconds = ASeconds;
    const std::string Path = FDir + "/" + AName;
    fs::create_directories(fs::path(Path).parent_path());
    fs::copy_file(MediaFixtures::CachedClip(Spec), Path, fs::copy_options::overwrite_existing);
    return Path;
  }

 private:
  // Set in SetUp; every path the tests build starts with it.
  std::string FDir;
};

// The defaults mean "could not be read": Loaded false and Duration -1; the tests divide Duration
// by 1e6 to compare it with seconds.
struct TMediaFacts {
  bool Loaded = false;
  int64_t Duration = -1;
  int Width = 0;
  int Height = 0;
  bool HasAudio = false;
};

// Returns the defaults when the library or the file fails to load; Width and Height stay 0 when
// the file has no video stream.
TMediaFacts Facts(const std::string& APath) {
  TMediaFacts Facts;
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("") || !Decoder.LoadFile(APath)) return Facts;
  Facts.Loaded = true;
  Facts.Duration = Decoder.FileStreamInfo().Duration;
  if (Decoder.FirstVideoStreamIndex() >= 0) {
    Facts.Width = Decoder.FirstVideoStreamInfo().Width;
    Facts.Height = Decoder.FirstVideoStreamInfo().Height;
  }
  Facts.HasAudio = Decoder.FirstAudioStreamIndex() >= 0;
  return Facts;
}

// ---- probe ----

TEST_F(CliProgram, ProbePrintsTheDecodersInformationText) {
  // The file name holds a space, and the program must still find the file.
  const std::string File = Clip("probe me.mkv");
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib(""));
  ASSERT_TRUE(Decoder.LoadFile(File)) << Decoder.LastErrMsg();
  // The decoder's own text, read in this process, is the expected output of the program.
  std::string Expected = Decoder.FileInfoText();
  // Printed with LF line ends.
  for (size_t Pos; (Pos = Expected.find("\r\n")) != std::string::npos;) Expected.erase(Pos, 1);
  while (!Expected.empty() && Expected.back() == '\n') Expected.pop_back();

  // Trailing newlines were stripped above, so the program must end its output with exactly one.
  const TRunResult R = RunCli({"probe", File});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // Compared whole, so any extra line on stdout fails the test.
  EXPECT_EQ(R.Out, Expected + "\n");
  EXPECT_TRUE(Contains(R.Out, "320x240")) << R.Out;
}

// Both a missing file and a file with text instead of media must exit 1 with nothing on stdout.
TEST_F(CliProgram, ProbeOfAFileThatCannotBeLoadedFails) {
  const std::string NotMedia = Dir() + "/notes.mkv";
  MediaFixtures::WriteFile(NotMedia, "this is not a media file\n");
  for (const std::string& File : {Dir() + "/missing.mkv", NotMedia}) {
    const TRunResult R = RunCli({"probe", File});
    EXPECT_EQ(R.ExitCode, 1) << Describe(R);
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  }
}

// ---- picture ----

// The dialog's picture of AFile at ATarget, as its bitmap; returns the picture's time.
int64_t DialogPicture(const std::string& AFile, int64_t ATarget, TBitmap& ABitmap) {
  // Returns -1 when the library or the file cannot be loaded, leaving ABitmap untouched; when
  // DecodeAt fails the bitmap is not filled but the frame time is still returned.
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("") || !Decoder.LoadFile(AFile)) return -1;
  if (Decoder.DecodeAt(ATarget)) Decoder.CopyToBitmap(ABitmap);
  return Decoder.FrameInfo().PTS;
}

// Each case is the time as typed, the same time in microseconds, and the time the program prints;
// with pictures 40 ms apart the pictures around 5.21 s are at 5.20 and 5.24, and the printed time
// is 5.24, the first at or after the target; 7.5 gives 7.52 the same way.
TEST_F(CliProgram, PictureWritesTheDialogsPictureForTheTimeAsPng) {
  // An MPEG-TS with key frames 4 s apart: the picture comes from decoding on from a key frame.
  const MediaFixtures::TClipSpec Spec = MediaFixtures::LongKeyFrameIntervalSpec("ts", "mpeg4");
  const std::string Source = MediaFixtures::CachedClipCopy(Spec, Dir(), "long gop.ts");
  const std::string Png = Dir() + "/shot.png";
  for (const auto& [Time, Target, Shown] :
       {std::tuple{"5.21", int64_t{5210000}, "00:00:05.240"},
        std::tuple{"00:00:07.5", int64_t{7500000}, "00:00:07.520"},
        std::tuple{"0", int64_t{0}, "00:00:00.000"}}) {
    SCOPED_TRACE(Time);
    // The program prints one line: the picture's time, a space, and the PNG's path.
    const TRunResult R = RunCli({"picture", Source, "--at", Time, "-o", Png});
    ASSERT_EQ(R.ExitCode, 0) << Describe(R);
    EXPECT_EQ(R.Out, std::string(Shown) + " " + Png + "\n");
    TBitmap Expected;
    // Its return value is ignored; the Empty check below catches a failed decode.
    DialogPicture(Source, Target, Expected);
    ASSERT_FALSE(Expected.Empty());
    // The PNG read back holds the same pixels (RGB both ways, nothing lost).
    TFFDecoder Reader;
    ASSERT_TRUE(Reader.LoadAVLib(""));
    ASSERT_TRUE(Reader.LoadFile(Png)) << Reader.LastErrMsg();
    // The codec name must start with "png".
    EXPECT_EQ(Reader.FirstVideoStreamInfo().CodecName.rfind("png", 0), 0u)
        << Reader.FirstVideoStreamInfo().CodecName;
    ASSERT_TRUE(Reader.Decode()) << Reader.LastErrMsg();
    TBitmap Written;
    ASSERT_TRUE(Reader.CopyToBitmap(Written));
    ASSERT_EQ(Written.Width(), 320);
    ASSERT_EQ(Written.Height(), 240);
    // Both are 4 bytes per pixel, which the byte loop below relies on.
    ASSERT_EQ(Expected.BitsPerPixel(), 32);
    ASSERT_EQ(Written.BitsPerPixel(), 32);
    size_t Differ = 0;
    // Skips byte 3 of each 4-byte pixel, so only the three colour bytes are compared.
    for (int Y = 0; Y < 240; ++Y)
      for (int X = 0; X < 320 * 4; ++X)
        if (X % 4 != 3) Differ += Written.ScanLine(Y)[X] != Expected.ScanLine(Y)[X];
    EXPECT_EQ(Differ, 0u);
  }
}

// The clip is 2 s long, so 2.5 s is past its end; the message gives the time in seconds with three
// decimals, and no PNG may be left behind.
TEST_F(CliProgram, PictureRefusesATimePastTheEndAndASourceWithoutVideo) {
  const std::string Source = Clip("two seconds.mkv");
  const std::string Png = Dir() + "/none.png";
  const TRunResult Past = RunCli({"picture", Source, "--at", "00:00:02.5", "-o", Png});
  EXPECT_EQ(Past.ExitCode, 1) << Describe(Past);
  EXPECT_TRUE(Contains(Past.Err, "--at 2.500 s lies past the end of " + Source)) << Past.Err;
  EXPECT_FALSE(fs::exists(Png));

  // An audio-only file, which has nothing to take a picture from.
  const std::string Song = Dir() + "/song.wav";
  MediaFixtures::MakeAudioFile(Song, "wav", 1.0, 8000, 1);
  const TRunResult Audio = RunCli({"picture", Song, "--at", "0.5", "-o", Png});
  EXPECT_EQ(Audio.ExitCode, 1) << Describe(Audio);
  EXPECT_TRUE(Contains(Audio.Err, "has no video stream")) << Audio.Err;

  // Wrong use: a time the parser refuses, no -o.
  EXPECT_EQ(RunCli({"picture", Source, "--at", "1:75", "-o", Png}).ExitCode, 2);
  EXPECT_EQ(RunCli({"picture", Source, "--at", "1"}).ExitCode, 2);
}

// ---- clips cut at the marks ----

// Mean absolute difference of the colour bytes of two 32-bit pictures of the same size.
double PictureDifference(const TBitmap& A, const TBitmap& B) {
  // A size mismatch gives 1e9, which can never beat Least in the search below, because Least
  // starts at 1e9 and only a smaller value replaces it.
  if (A.Width() != B.Width() || A.Height() != B.Height()) return 1e9;
  double Sum = 0;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width() * 4; ++X)
      if (X % 4 != 3) Sum += std::abs(A.ScanLine(Y)[X] - B.ScanLine(Y)[X]);
  // Divides by the number of colour bytes, so the result is a mean per byte between 0 and 255.
  return Sum / (A.Width() * A.Height() * 3.0);
}

// Five container and codec pairs, each cut from 5.21 s to 7.33 s.
TEST_F(CliProgram, ClipStartsAtTheMarkedPictureAndLastsAsLongAsTheMarks) {
  // Key frames 4 s apart; the start lies 1.21 s after one, so the input seek must go back to it
  // and the engine decode on (on MPEG-TS the seek lands on any packet).
  struct TSource {
    const char* Container;
    const char* Codec;
  };
  const TSource Sources[] = {{"mp4", "libx264"}, {"mkv", "libx264"}, {"ts", "libx264"},
                             {"avi", "mpeg4"},   {"webm", "libvpx"}};
  // Times in microseconds; Frame is one picture's length at the spacing of the clips' pictures.
  constexpr int64_t Start = 5210000, End = 7330000, Frame = 40000;
  for (const TSource& Source : Sources) {
    SCOPED_TRACE(Source.Container);
    const MediaFixtures::TClipSpec Spec =
        MediaFixtures::LongKeyFrameIntervalSpec(Source.Container, Source.Codec);
    const std::string Input = MediaFixtures::CachedClipCopy(
        Spec, Dir(), std::string("source.") + Source.Container);
    const std::string Output = Dir() + "/cut_" + Source.Container + ".avi";
    // The cut is re-encoded, so its first picture is matched to the source by least difference
    // rather than by equal bytes.
    const TRunResult R = RunCli({"convert", "--clip", "5.21", "7.33", "--video-bitrate", "4000",
                                 "--progress", "none", "-o", Output, Input});
    ASSERT_EQ(R.ExitCode, 0) << Describe(R);

    // Pictures in [5.21, 7.33): 5.24 ... 7.32, that is 53.
    TFFDecoder Out;
    ASSERT_TRUE(Out.LoadAVLib(""));
    ASSERT_TRUE(Out.LoadFile(Output)) << Out.LastErrMsg();
    ASSERT_TRUE(Out.Decode()) << Out.LastErrMsg();
    TBitmap First;
    ASSERT_TRUE(Out.CopyToBitmap(First));
    int Pictures = 1;
    // Keeps the time of the last picture decoded; with 53 pictures it should be about 2.08 s.
    int64_t Last = Out.FrameInfo().PTS;
    while (Out.Decode()) {
      ++Pictures;
      Last = Out.FrameInfo().PTS;
    }
    EXPECT_NEAR(Pictures, 53, 1);
    // The last picture's time plus one frame is the clip's length: 2.08 + 0.04 = 2.12 s, which is
    // 7.33 - 5.21, so the output's times start near zero.
    EXPECT_NEAR(static_cast<double>(Last + Frame), static_cast<double>(End - Start),
                static_cast<double>(Frame));

    // The first picture is the source's picture of a time within one frame of the start mark
    // (5.24; 5.20 where the source's time base of one frame rounds the 10 ms before the mark
    // away, as in AVI), not one further off: the source picture it is closest to.
    int64_t Closest = -1;
    double Least = 1e9;
    // Seven source times from 120 ms before the start mark to 120 ms after it, one frame apart.
    for (int64_t T = Start - 3 * Frame; T <= Start + 3 * Frame; T += Frame) {
      TBitmap Candidate;
      const int64_t PTS = DialogPicture(Input, T, Candidate);
      const double Difference = PictureDifference(First, Candidate);
      if (Difference < Least) {
        Least = Difference;
        // Records the time of the picture the decoder actually gave, not the time T that was asked
        // for.
        Closest = PTS;
      }
    }
    // A closest picture one frame or more away from the mark fails, as the mark's own picture
    // would have been closer.
    EXPECT_LT(std::abs(Closest - Start), Frame) << Closest;
  }
}

// ---- convert --dry-run ----

TEST_F(CliProgram, DryRunOfTheMp3ExamplePrintsThreeLines) {
  const std::string Song = Dir() + "/song.wav";
  MediaFixtures::MakeAudioFile(Song, "wav", 1.0, 44100, 2);
  const std::string Out = Dir() + "/Out";
  fs::create_directories(Out);
  // The names _(new) and _(new_1) are taken, so the next free name the dry run chooses is
  // song_(new_2).mp3.
  MediaFixtures::WriteFile(Out + "/song_(new).mp3", "taken");
  MediaFixtures::WriteFile(Out + "/song_(new_1).mp3", "taken");

  // The format is given in upper case and is still accepted.
  const TRunResult R =
      RunCli({"convert", "--dry-run", "--format", "MP3", "--output-dir", Out, Song});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // The command line's frame rate is the source's: no -r.
  EXPECT_EQ(R.Out, "output: " + Out + "/song_(new_2).mp3\n" +
                       "input options:  -vn\n"
                       "output options:  -b:a 320k -b:v 1500k -sn\n");
  // A dry run only prints: the file it names is not written.
  EXPECT_FALSE(fs::exists(Out + "/song_(new_2).mp3"));

  // --frame-rate 30 gives the dialog's default, and so its strings.
  const TRunResult Dialog = RunCli(
      {"convert", "--dry-run", "--format", "MP3", "--frame-rate", "30", "--output-dir", Out, Song});
  EXPECT_EQ(Dialog.ExitCode, 0) << Describe(Dialog);
  EXPECT_EQ(Dialog.Out, "output: " + Out + "/song_(new_2).mp3\n" +
                            "input options:  -vn\n"
                            "output options:  -b:a 320k -b:v 1500k -r 30 -sn\n");
}

TEST_F(CliProgram, DryRunTakesTheClipAndTheFilterChainFromTheSource) {
  const std::string File = Clip("clip.mkv", 4.0);
  // Traced through: --clip 1 2.5 gives -ss 1 on the input and -t 1.5 (2.5 - 1) on the output; the
  // crop 10,10,0,0 of 320x240 gives crop=320:220:0:10, 20 rows off the height, starting 10 rows
  // down, and the scale to 160x120 comes after it in the same -vf chain.
  const TRunResult R = RunCli({"convert", "--dry-run", "--clip", "1", "2.5", "--crop", "10,10,0,0",
                               "--frame-size", "160x120", "--audio-codec", "mp3", File});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // The crop uses the source's 320x240.
  EXPECT_EQ(R.Out, "output: " + Dir() + "/clip_(new).avi\n" +
                       "input options:  -ss 1\n"
                       "output options:  -b:a 320k -b:v 1500k -t 1.5 -c:a libmp3lame "
                       "-vf \"crop=320:220:0:10,scale=160:120\" -sn\n");
}

TEST_F(CliProgram, AClipMayHaveOnlyAStartOrOnlyALength) {
  const std::string File = Clip("clip.mkv", 4.0);
  // From 1 s to the source's end.
  const TRunResult Start = RunCli({"convert", "--dry-run", "--start", "1", File});
  EXPECT_EQ(Start.ExitCode, 0) << Describe(Start);
  EXPECT_TRUE(HasLine(Start.Out, "input options:  -ss 1")) << Start.Out;
  // The source's own length less the start, in milliseconds (floored) as the builder writes it.
  TFFDecoder Decoder;
  ASSERT_TRUE(Decoder.LoadAVLib("") && Decoder.LoadFile(File));
  // The source's length in whole milliseconds (integer division floors it), less the 1000 ms
  // start.
  const int64_t Ms = Decoder.FileStreamInfo().Duration / 1000 - 1000;
  std::string Rest = std::to_string(Ms % 1000);
  // Pads the milliseconds to three digits before trailing zeros are dropped: Ms 3021 gives
  // "3.021", 3020 gives "3.02", 3000 gives "3".
  Rest.insert(0, 3 - Rest.size(), '0');
  while (!Rest.empty() && Rest.back() == '0') Rest.pop_back();
  const std::string Length3 = std::to_string(Ms / 1000) + (Rest.empty() ? "" : "." + Rest);
  // The spaces on both sides keep "-t 3" from matching inside "-t 3.5".
  EXPECT_TRUE(Contains(Start.Out, " -t " + Length3 + " ")) << Start.Out;
  // The first 2 s; and 2 s from 0:01.
  const TRunResult Length = RunCli({"convert", "--dry-run", "--duration", "2", File});
  EXPECT_EQ(Length.ExitCode, 0) << Describe(Length);
  EXPECT_TRUE(Contains(Length.Out, " -t 2 ")) << Length.Out;
  const TRunResult Both =
      RunCli({"convert", "--dry-run", "--start", "0:01", "--duration", "2", File});
  EXPECT_TRUE(HasLine(Both.Out, "input options:  -ss 1")) << Both.Out;
  EXPECT_TRUE(Contains(Both.Out, " -t 2 ")) << Both.Out;
  // A start at or after the source's end is refused.
  const TRunResult Late = RunCli({"convert", "--dry-run", "--start", "10", File});
  // A start past the source's end is wrong use, exit 2, not a failed conversion.
  EXPECT_EQ(Late.ExitCode, 2) << Describe(Late);
  EXPECT_TRUE(Contains(Late.Err, "at or after the end of the source")) << Late.Err;
}

TEST_F(CliProgram, ClipTimesKeepTheirMillisecondsWithoutANote) {
  const std::string A = Clip("a.mkv", 4.0);
  // Traced: "0.3" to "0.7" gives -ss 0.3 and -t 0.4; 1.250 to 3.5 gives -ss 1.25 and -t 2.25;
  // 1.0004 keeps only milliseconds, giving -ss 1 and -t 1.
  for (const auto& [Start, End, Input, Length] :
       {std::tuple{"0.3", "0.7", "-ss 0.3", "-t 0.4"},
        std::tuple{"00:00:01.250", "00:00:03.5", "-ss 1.25", "-t 2.25"},
        std::tuple{"1.0004", "2", "-ss 1", "-t 1"}}) {
    const TRunResult R = RunCli({"convert", "--dry-run", "--clip", Start, End, A});
    EXPECT_EQ(R.ExitCode, 0) << Describe(R);
    EXPECT_TRUE(HasLine(R.Out, std::string("input options:  ") + Input)) << R.Out;
    EXPECT_TRUE(Contains(R.Out, std::string(" ") + Length + " ")) << R.Out;
    // An empty stderr means the dropped digits of 1.0004 bring no note.
    EXPECT_EQ(R.Err, "") << R.Err;
  }
}

TEST_F(CliProgram, DryRunGivesSameNamedSourcesTheirOwnOutputs) {
  // Same file name in two folders, both sent to one output folder.
  const std::string A = Clip("one/clip.mkv");
  const std::string B = Clip("two/clip.mkv");
  const std::string Out = Dir() + "/out";
  fs::create_directories(Out);
  const TRunResult R = RunCli({"convert", "--dry-run", "--output-dir", Out, A, B});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "output: " + Out + "/clip_(new).avi")) << R.Out;
  EXPECT_TRUE(HasLine(R.Out, "output: " + Out + "/clip_(new_1).avi")) << R.Out;
  // Three lines per source: output, input options and output options.
  EXPECT_EQ(Lines(R.Out).size(), 6u) << R.Out;

  // With --overwrite both would write the same file at once: the command is refused.
  const TRunResult Over =
      RunCli({"convert", "--dry-run", "--overwrite", "--output-dir", Out, A, B});
  EXPECT_EQ(Over.ExitCode, 2) << Describe(Over);
  // Only the first source's three lines are printed before the command is refused with exit 2.
  EXPECT_EQ(Lines(Over.Out).size(), 3u) << Over.Out;
  EXPECT_TRUE(HasLineStartingWith(Over.Err, "Cannot do convert: ")) << Over.Err;
}

TEST_F(CliProgram, DryRunReportsAFileThatCannotBeLoadedAndGoesOn) {
  const std::string Good = Clip("good.mkv");
  // The missing file comes first, and the good one after it must still be planned.
  const TRunResult R = RunCli({"convert", "--dry-run", Dir() + "/missing.mkv", Good});
  // Exit 1 because one file could not be loaded, although the other's plan is printed.
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  EXPECT_TRUE(HasLine(R.Out, "output: " + Dir() + "/good_(new).avi")) << R.Out;
}

// ---- convert ----

TEST_F(CliProgram, ConvertsTwoClipsTwoAtATime) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  // Two conversions at once; each gets its own _(new).mp4 beside its source.
  const TRunResult R = RunCli({"convert", "--tasks", "2", "--format", "mp4", A, B});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  for (const std::string& Out : {Dir() + "/a_(new).mp4", Dir() + "/b_(new).mp4"}) {
    EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
    const TMediaFacts F = Facts(Out);
    ASSERT_TRUE(F.Loaded) << Out;
    EXPECT_EQ(F.Width, 320);
    EXPECT_EQ(F.Height, 240);
    EXPECT_TRUE(F.HasAudio);
    // Within 0.3 s of the clips' 2 s.
    EXPECT_NEAR(F.Duration / 1e6, 2.0, 0.3);
  }
}

TEST_F(CliProgram, ConvertPrintsAProgressLinePerTask) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const TRunResult R = RunCli({"convert", "--tasks", "2", "--frame-size", "160x120", A, B});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  // Standard error is a pipe here: plain lines, at least the final report of each task.
  EXPECT_TRUE(HasLineStartingWith(R.Err, "[1/2] a.mkv: ")) << R.Err;
  EXPECT_TRUE(HasLineStartingWith(R.Err, "[2/2] b.mkv: ")) << R.Err;
  for (const std::string& Line : Lines(R.Err)) {
    // Only task 1's lines are checked for every progress field.
    if (Line.rfind("[1/2] a.mkv: ", 0) == 0) {
      EXPECT_TRUE(Contains(Line, "% fps=") && Contains(Line, " time=") &&
                  Contains(Line, " size=") && Contains(Line, " speed="))
          << Line;
    }
  }
}

TEST_F(CliProgram, ConvertRedrawsProgressInPlaceOnATerminal) {
  const std::string A = Clip("a.mkv");
  // On a terminal the test reads both the progress and the result lines from Out.
  const TRunResult R = clitest::RunCliInTerminal({"convert", "--frame-size", "160x120", A});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "File Converted: " + Dir() + "/a_(new).avi")) << R.Out;
  // The progress line is drawn, then taken back (cursor up over it, erase) when the task ends.
  EXPECT_TRUE(Contains(R.Out, "[1/1] a.mkv: ")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "\x1b[1F\x1b[J")) << R.Out;
}

TEST_F(CliProgram, ConvertGoesOnAfterAFileThatCannotBeAdded) {
  const std::string Good = Clip("good.mkv");
  // The missing file is reported and the good one is still converted, but the exit status is 1.
  const TRunResult R = RunCli({"convert", Dir() + "/missing.mkv", Good});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Dir() + "/good_(new).avi")) << Describe(R);
}

TEST_F(CliProgram, ConvertWithAWatermarkThatIsNoImageFails) {
  const std::string File = Clip("clip.mkv");
  const std::string Mark = Dir() + "/mark.png";
  MediaFixtures::WriteFile(Mark, "not a picture");
  // A watermark file whose bytes are no picture makes the conversion fail with exit 1.
  const TRunResult R = RunCli({"convert", "--watermark", Mark, File});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << Describe(R);
}

// ---- run ----

TEST_F(CliProgram, RunConvertsFromRawOptionStrings) {
  const std::string Out = Dir() + "/pattern.avi";
  // --in takes two values, the input options and the input; --out takes the output options and the
  // file; here the input is FFmpeg's lavfi test source, 1 s at 160x120.
  const TRunResult R = RunCli({"run", "--in", "-f lavfi", "testsrc=duration=1:size=160x120:rate=25",
                               "--out", " -c:v mpeg4 -b:v 500k", Out});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
  const TMediaFacts F = Facts(Out);
  ASSERT_TRUE(F.Loaded);
  EXPECT_EQ(F.Width, 160);
  EXPECT_EQ(F.Height, 120);
  EXPECT_NEAR(F.Duration / 1e6, 1.0, 0.2);
}

TEST_F(CliProgram, RunJoinsItsInputsIntoOneOutput) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const std::string Out = Dir() + "/joined.mkv";
  // Empty option strings are allowed; with --join two 2 s clips become one file of about 4 s.
  const TRunResult R = RunCli({"run", "--in", "", A, "--in", "", B, "--out", "", Out, "--join"});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
  const TMediaFacts F = Facts(Out);
  ASSERT_TRUE(F.Loaded);
  EXPECT_NEAR(F.Duration / 1e6, 4.0, 0.4);
}

// One way a run fails, and the start of the stderr line it must give.
struct TRunFailure {
  const char* Name;
  bool BadInput;          // a missing second input instead of a bad output option
  const char* ErrPrefix;  // the job list's log text
};

// Test names and failure messages show the case by its name.
void PrintTo(const TRunFailure& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

// The run cases also get a CliProgram folder for their clips.
class CliRunFailure : public CliProgram, public testing::WithParamInterface<TRunFailure> {};

TEST_P(CliRunFailure, IsReportedWithTheJobListsText) {
  const std::string A = Clip("a.mkv");
  // A missing second input with empty output options, or the first clip twice with an output
  // option that does not exist, so only one thing goes wrong in each case.
  const std::string Second = GetParam().BadInput ? Dir() + "/missing.mkv" : A;
  const std::string OutOptions = GetParam().BadInput ? "" : "-no_such_option 1";
  const std::string Out = Dir() + "/out.avi";
  const TRunResult R = RunCli({"run", "--in", "", A, "--in", "", Second, "--out", OutOptions, Out});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, GetParam().ErrPrefix)) << R.Err;
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << R.Out;
}

// Test names end in the case's Name, as in .../MissingInput.
INSTANTIATE_TEST_SUITE_P(Cli, CliRunFailure,
                         testing::Values(TRunFailure{"MissingInput", true, "File open error: "},
                                         TRunFailure{"BadOutputOption", false,
                                                     "Cannot do convert: "}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A missing first input gives the same open error as a missing second one.
TEST_F(CliProgram, RunOfAMissingFirstInputCannotOpenIt) {
  const TRunResult R =
      RunCli({"run", "--in", "", Dir() + "/missing.mkv", "--out", "", Dir() + "/o.avi"});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File open error: ")) << R.Err;
}

TEST_F(CliProgram, LogLevelChoosesTheLogLinesShown) {
  // A 0.2 s run with the given log level, written to a file named after the level.
  auto With = [this](const std::string& ALevel) {
    return RunCli({"run", "--in", "-f lavfi", "testsrc=duration=0.2", "--out", "",
                   Dir() + "/" + ALevel + ".avi", "--log-level", ALevel});
  };
  const TRunResult Info = With("info");
  EXPECT_EQ(Info.ExitCode, 0) << Describe(Info);
  EXPECT_TRUE(HasLineStartingWith(Info.Err, "[info] ")) << Info.Err;
  // The level is accepted in upper case.
  const TRunResult Quiet = With("QUIET");
  EXPECT_EQ(Quiet.ExitCode, 0) << Describe(Quiet);
  // Only the progress lines are left.
  for (const std::string& Line : Lines(Quiet.Err)) EXPECT_EQ(Line.rfind("[1/1] ", 0), 0u) << Line;
}

// ---- Ctrl-C ----

TEST_F(CliProgram, CtrlCStopsTheRunAndExitsWith130) {
  const std::string Out = Dir() + "/long.avi";
  // A 600 s source at 640x480, so the run is still going when it is interrupted.
  clitest::TCliChild Child({"run", "--in", "-f lavfi", "testsrc=duration=600:size=640x480:rate=25",
                            "--out", " -c:v mpeg4", Out});
  // Interrupt once the conversion is writing.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The error_code overloads keep exists and file_size from throwing while the file does not exist
  // yet.
  std::error_code Ec;
  // Polls every 20 ms for up to 30 s until the output has bytes.
  while (std::chrono::steady_clock::now() < Deadline &&
         !(fs::exists(Out, Ec) && fs::file_size(Out, Ec) > 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(Out, Ec)) << "the conversion never started writing";
  Child.Signal(SIGINT);
  const TRunResult R = Child.Wait(60);
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(R.ExitCode, 130) << Describe(R);
  // A stopped task names its output on a "Stopped: " line, and is never reported as converted.
  EXPECT_TRUE(HasLine(R.Err, "Stopped: " + Out)) << R.Err;
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << R.Out;
}

// ---- -o ----

TEST_F(CliProgram, OutputFileIsWrittenAndAnExistingOneIsKeptUnlessOverwrite) {
  const std::string Source = Clip("clip.mkv");
  const std::string Out = Dir() + "/named.mp4";
  const TRunResult R = RunCli({"convert", "-o", Out, "--frame-size", "160x120", Source});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(HasLine(R.Out, "File Converted: " + Out)) << Describe(R);
  const TMediaFacts F = Facts(Out);
  ASSERT_TRUE(F.Loaded);
  EXPECT_EQ(F.Width, 160);
  // With -o no default-named output is written as well.
  EXPECT_FALSE(fs::exists(Dir() + "/clip_(new).mp4"));

  MediaFixtures::WriteFile(Out, "the user's file");
  // The --output=FILE spelling; an existing file is kept and the command fails with exit 1, not
  // wrong use.
  const TRunResult Kept = RunCli({"convert", "--output=" + Out, Source});
  EXPECT_EQ(Kept.ExitCode, 1) << Describe(Kept);
  EXPECT_TRUE(HasLineStartingWith(Kept.Err, "Cannot do convert: ")) << Kept.Err;
  EXPECT_TRUE(Contains(Kept.Err, "already exists")) << Kept.Err;
  // The size is unchanged, so the user's file was not touched.
  EXPECT_EQ(fs::file_size(Out), std::string("the user's file").size());

  // --overwrite replaces the file, and the result loads as media.
  const TRunResult Over = RunCli({"convert", "-o", Out, "--overwrite", Source});
  EXPECT_EQ(Over.ExitCode, 0) << Describe(Over);
  EXPECT_TRUE(Facts(Out).Loaded);
}

// ---- --progress ----

std::vector<nlohmann::json> JsonLines(const std::string& AText) {
  // Each stdout line must be one JSON value; a line that does not parse records a failure and
  // parsing goes on, so every bad line is reported.
  std::vector<nlohmann::json> Events;
  for (const std::string& Line : Lines(AText)) {
    try {
      Events.push_back(nlohmann::json::parse(Line));
    } catch (const std::exception& E) {
      ADD_FAILURE() << "not JSON: " << Line << " (" << E.what() << ")";
    }
  }
  return Events;
}

TEST_F(CliProgram, JsonLinesParseAndEndWithEachTasksResult) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const std::string Missing = Dir() + "/missing.mkv";
  // The missing file sits between two good ones.
  const TRunResult R = RunCli(
      {"convert", "--progress=json", "--tasks", "2", "--frame-size", "160x120", A, Missing, B});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  std::vector<nlohmann::json> Events = JsonLines(R.Out);
  // The run's summary comes last.
  ASSERT_FALSE(Events.empty());
  // The summary counts are: 2 converted, 0 failed, 0 stopped, 1 not added.
  const nlohmann::json Summary = Events.back();
  EXPECT_EQ(Summary["event"], "summary") << Summary;
  EXPECT_EQ(Summary["converted"], 2);
  EXPECT_EQ(Summary["failed"], 0);
  EXPECT_EQ(Summary["stopped"], 0);
  EXPECT_EQ(Summary["not_added"], 1);
  EXPECT_GT(Summary["elapsed"].get<double>(), 0.0);
  // The summary is taken off so the loop sees only task events and the not-added result.
  Events.pop_back();
  std::map<int, std::vector<nlohmann::json>> ByTask;
  int NotAdded = 0;
  for (const nlohmann::json& Event : Events) {
    ASSERT_TRUE(Event.contains("event")) << Event;
    // A source that was never added has no task number, so its result is counted apart from the
    // tasks.
    if (Event["event"] == "result" && Event["state"] == "not added") {
      ++NotAdded;
      EXPECT_EQ(Event["input"], Missing);
      continue;
    }
    ASSERT_TRUE(Event.contains("task")) << Event;
    // A std::map keyed by task number, so tasks are visited in ascending order and each keeps its
    // events in output order.
    ByTask[Event["task"].get<int>()].push_back(Event);
  }
  EXPECT_EQ(NotAdded, 1);
  ASSERT_EQ(ByTask.size(), 2u) << R.Out;
  for (auto& [Task, TaskEvents] : ByTask) {
    SCOPED_TRACE(Task);
    const nlohmann::json& Last = TaskEvents.back();
    EXPECT_EQ(Last["event"], "result");
    EXPECT_EQ(Last["state"], "finished");
    EXPECT_TRUE(Facts(Last["output"].get<std::string>()).Loaded);
    // Exactly one result per task, and it is the task's last event.
    EXPECT_EQ(std::count_if(TaskEvents.begin(), TaskEvents.end(),
                            [](const nlohmann::json& E) { return E["event"] == "result"; }),
              1);
    ASSERT_GE(TaskEvents.size(), 2u) << "no progress event";
    // The event just before the result must be a progress event with the full set of fields and a
    // size above zero.
    const nlohmann::json& Progress = TaskEvents[TaskEvents.size() - 2];
    EXPECT_EQ(Progress["event"], "progress");
    EXPECT_EQ(Progress["tasks"], 2);
    for (const char* Field : {"input", "percent", "fps", "time", "size"})
      EXPECT_TRUE(Progress.contains(Field)) << Field;
    EXPECT_GT(Progress["size"].get<int64_t>(), 0);
  }
  // In JSON mode the plain "File Converted" lines are not printed, while the load error still goes
  // to stderr.
  EXPECT_FALSE(Contains(R.Out, "File Converted")) << R.Out;
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
}

TEST_F(CliProgram, QuietWithoutProgressPrintsNothingButErrors) {
  const std::string A = Clip("a.mkv");
  const TRunResult R = RunCli({"convert", "--log-level", "quiet", "--progress", "none",
                               "--frame-size", "160x120", A, Dir() + "/missing.mkv"});
  EXPECT_EQ(R.ExitCode, 1) << Describe(R);
  EXPECT_EQ(R.Out, "");
  // Quiet with no progress leaves just one stderr line: the load error.
  ASSERT_EQ(Lines(R.Err).size(), 1u) << R.Err;
  EXPECT_TRUE(HasLineStartingWith(R.Err, "File load error: ")) << R.Err;
  // The good file is still converted, with nothing printed for it.
  EXPECT_TRUE(Facts(Dir() + "/a_(new).avi").Loaded);

  // --progress none alone keeps the results.
  const TRunResult Results = RunCli({"convert", "--progress=none", "--overwrite", A});
  EXPECT_EQ(Results.ExitCode, 0) << Describe(Results);
  // With --progress none alone the result line is still printed, and it is all of stdout.
  EXPECT_EQ(Results.Out, "File Converted: " + Dir() + "/a_(new).avi\n");
  EXPECT_FALSE(HasLineStartingWith(Results.Err, "[1/1]")) << Results.Err;
}

TEST_F(CliProgram, OverallLineOnATerminal) {
  const std::string A = Clip("a.mkv");
  const std::string B = Clip("b.mkv");
  const TRunResult R = clitest::RunCliInTerminal({"convert", "--frame-size", "160x120", A, B});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  // The overall line is drawn before any task ends and again after the first one.
  EXPECT_TRUE(Contains(R.Out, "Total: 0/2 done, 0 failed, elapsed ")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "Total: 1/2 done, 0 failed, elapsed ")) << R.Out;
  // A terminal that knows no cursor movements gets plain lines.
  for (const char* Term : {"dumb", static_cast<const char*>(nullptr)}) {
    // Both "dumb" and a null terminal name must give output with no escape sequence at all.
    const TRunResult Dumb = clitest::RunCliInTerminal({"convert", "--overwrite", A}, 120, Term);
    EXPECT_EQ(Dumb.ExitCode, 0) << Dumb.Out;
    EXPECT_FALSE(Contains(Dumb.Out, "\x1b[")) << Dumb.Out;
    EXPECT_TRUE(Contains(Dumb.Out, "[1/1] a.mkv: ")) << Dumb.Out;
  }
  // Plain mode draws nothing in place, even on a terminal.
  const TRunResult Plain =
      clitest::RunCliInTerminal({"convert", "--progress", "plain", "--overwrite", A});
  EXPECT_EQ(Plain.ExitCode, 0) << Plain.Out;
  EXPECT_FALSE(Contains(Plain.Out, "\x1b[")) << Plain.Out;
  EXPECT_TRUE(Contains(Plain.Out, "[1/1] a.mkv: ")) << Plain.Out;
}

// ---- formats ----

// The rows of `formats`: cells are separated by two or more spaces.
std::vector<std::vector<std::string>> FormatRows(const std::string& AText) {
  // Cells are split on runs of two or more spaces, so one space stays inside a cell: "a  b c   d"
  // gives "a", "b c" and "d"; the first empty line ends the table.
  std::vector<std::vector<std::string>> Rows;
  for (const std::string& Line : Lines(AText)) {
    if (Line.empty()) break;
    std::vector<std::string> Cells;
    size_t Pos = 0;
    while (Pos < Line.size()) {
      size_t Gap = Line.find("  ", Pos);
      if (Gap == std::string::npos) Gap = Line.size();
      Cells.push_back(Line.substr(Pos, Gap - Pos));
      // Skips the whole run of spaces; npos means the line ended in spaces, so there is no further
      // cell.
      Pos = Line.find_first_not_of(' ', Gap);
      if (Pos == std::string::npos) break;
    }
    Rows.push_back(Cells);
  }
  return Rows;
}

// Returns the word after the last " NAME " in AOptions, or an empty string when the name is
// absent; the callers append a space so the last option's value still ends at one, e.g. "-c:a" in
// "...  -c:a libmp3lame -sn " gives "libmp3lame".
std::string OptionValue(const std::string& AOptions, const std::string& AName) {
  const std::string Key = " " + AName + " ";
  const size_t At = AOptions.rfind(Key);
  if (At == std::string::npos) return {};
  const size_t Start = At + Key.size();
  return AOptions.substr(Start, AOptions.find(' ', Start) - Start);
}

TEST_F(CliProgram, FormatsListsWhatTheDryRunProduces) {
  const std::string Source = Clip("source.mkv");
  const TRunResult R = RunCli({"formats"});
  ASSERT_EQ(R.ExitCode, 0) << Describe(R);
  const auto Rows = FormatRows(R.Out);
  // One header row plus one row per entry of FormatItems.
  ASSERT_EQ(Rows.size(), 1 + FormatItems.size()) << R.Out;
  EXPECT_EQ(Rows[0],
            (std::vector<std::string>{"FORMAT", "SUFFIX", "VIDEO", "AUDIO", "ENCODE", "NORM"}));
  for (size_t i = 1; i < Rows.size(); ++i) {
    const auto& Row = Rows[i];
    ASSERT_EQ(Row.size(), 6u) << Lines(R.Out)[i];
    SCOPED_TRACE(Row[0]);
    // Each listed format is run as a dry run on the same source, so the table is checked against
    // the strings the program actually builds.
    const TRunResult Dry = RunCli({"convert", "--dry-run", "--format", Row[0], Source});
    ASSERT_EQ(Dry.ExitCode, 0) << Describe(Dry);
    const auto DryLines = Lines(Dry.Out);
    ASSERT_EQ(DryLines.size(), 3u) << Dry.Out;
    std::string Suffix = Row[1];
    // Where the table's suffix shows NORM, the output name has "auto" there.
    if (const size_t Norm = Suffix.find("NORM"); Norm != std::string::npos)
      Suffix.replace(Norm, 4, "auto");
    EXPECT_EQ(DryLines[0], "output: " + Dir() + "/source_(new)" + Suffix);
    const std::string InOptions = DryLines[1] + " ";
    const std::string OutOptions = DryLines[2] + " ";
    // A format with -target in its output options lets the program choose the encoders, so its
    // cells are checked by the Target branch.
    const bool Target = !OptionValue(OutOptions, "-target").empty();
    // A forced encoder is listed bare and is the one the strings name; a container default is
    // in brackets and the strings name none.
    auto Check = [&](const std::string& ACell, const std::string& ANamed, bool ANoStream) {
      if (ANoStream) {
        EXPECT_EQ(ACell, "-");
      } else if (!ANamed.empty()) {
        EXPECT_EQ(ACell, ANamed);
      } else if (Target) {
        EXPECT_TRUE(!ACell.empty() && ACell[0] != '[' && ACell != "-") << ACell;
      } else {
        EXPECT_TRUE(ACell == "-" || (ACell.front() == '[' && ACell.back() == ']')) << ACell;
      }
    };
    // The video cell must be "-" when either options line holds -vn.
    Check(Row[2], OptionValue(OutOptions, "-c:v"),
          Contains(InOptions, " -vn ") || Contains(OutOptions, " -vn "));
    // The audio cell is never expected to be "-".
    Check(Row[3], OptionValue(OutOptions, "-c:a"), false);
    EXPECT_TRUE(Row[4] == "yes" || Row[4].rfind("no, missing ", 0) == 0) << Row[4];
    // The NORM cell is "-" exactly when the format has no -target.
    EXPECT_EQ(Row[5] != "-", Target) << Row[5];
  }
}

// ---- help and version ----

TEST(CliHelp, CommandHelpAndVersionExitWith0) {
  // Help for a command goes to stdout with exit 0 and nothing on stderr.
  const TRunResult Convert = RunCli({"convert", "--help"});
  EXPECT_EQ(Convert.ExitCode, 0) << Describe(Convert);
  EXPECT_TRUE(Contains(Convert.Out, "--progress")) << Convert.Out;
  EXPECT_EQ(Convert.Err, "");
  const TRunResult Version = RunCli({"--version"});
  EXPECT_EQ(Version.ExitCode, 0) << Describe(Version);
  // The version line starts with the program's name and also names the libavcodec it uses.
  EXPECT_EQ(Version.Out.rfind("plumeria-cli ", 0), 0u) << Version.Out;
  EXPECT_TRUE(Contains(Version.Out, "libavcodec ")) << Version.Out;
}

// ---- wrong use ----

struct TUsageRun {
  // Used as the case's test name.
  const char* Name;
  std::vector<std::string> Args;
  const char* ErrPart;
};

// Test names and failure messages show the case by its name.
void PrintTo(const TUsageRun& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

// No CliProgram folder: the files named in the cases are never made, so each must be refused as
// wrong use before any file is read.
class CliUsage : public testing::TestWithParam<TUsageRun> {};

// Wrong use always exits 2, prints nothing on stdout, and points to plumeria-cli --help on stderr.
TEST_P(CliUsage, ExitsWith2AndSaysWhatIsAllowed) {
  const TRunResult R = RunCli(GetParam().Args);
  EXPECT_EQ(R.ExitCode, 2) << Describe(R);
  EXPECT_EQ(R.Out, "");
  EXPECT_TRUE(Contains(R.Err, GetParam().ErrPart)) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "plumeria-cli --help")) << R.Err;
}

// For example, --tasks 11 is outside 1 to 10, and -o with two sources is refused because it names
// a single file.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(
        TUsageRun{"NoArguments", {}, "probe, picture, convert or run"},
        TUsageRun{"BadFormat",
                  {"convert", "--format", "divx", "a.mkv"},
                  "allowed: vcd, dvd, 3gp, avi, flv, ipod"},
        TUsageRun{"TooManyTasks", {"convert", "--tasks", "11", "a.mkv"}, "1 to 10"},
        TUsageRun{"LettersInVolume", {"convert", "--volume", "loud", "a.mkv"}, "digits 0-9"},
        TUsageRun{"RunWithoutOutput", {"run", "--in", "", "a.mkv"}, "--out"},
        TUsageRun{"SuffixDisagrees",
                  {"convert", "--format=mkv", "-o", "x.mp4", "a.mkv"},
                  "disagrees with --format mkv"},
        TUsageRun{"OutputOfTwoFiles", {"convert", "-o", "x.mp4", "a.mkv", "b.mkv"}, "single FILE"},
        TUsageRun{"BadProgress", {"run", "--progress=loud"}, "auto, plain, json"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(CliHelp, ListsTheCommandsAndExitsWith0) {
  // The help lists the commands' usage lines and the convert options.
  const TRunResult R = RunCli({"--help"});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_TRUE(Contains(R.Out, "plumeria-cli convert")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "--frame-size")) << R.Out;
}

}  // namespace
