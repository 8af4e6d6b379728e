// convert --audio-track and --subtitles: the options they add to the output string, and the
// refusal (exit 2, the source's streams listed) of a choice the source or the format cannot take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliTestUtil.h"
#include "fixtures/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;
using clitest::TRunResult;

// True when APart occurs anywhere in AText; an empty APart always matches.
bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Failure text for an unexpected exit: the code and then both streams, so the message shows what
// the program wrote.
std::string Describe(const TRunResult& AResult) {
  return "exit " + std::to_string(AResult.ExitCode) + "\n--- stdout:\n" + AResult.Out +
         "--- stderr:\n" + AResult.Err;
}

// #0 video, #1 English and #2 French audio, #3 English and #4 French subtitles.
std::string Film(const std::string& AName) {
  // Each subtitle stream carries a single cue with its own text, and the two audio streams take
  // the languages in order.
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 2.0;
  Spec.AudioStreams = 2;
  Spec.AudioLanguages = {"eng", "fra"};
  Spec.Subtitles = {{"subrip", "eng", {{500, 1500, "Hello"}}},
                    {"subrip", "fra", {{500, 1500, "Bonjour"}}}};
  // The directory must exist before the clip is copied into it; each test below asks for a
  // different file name.
  const std::string Dir = MediaFixtures::TempDir() + "/streams";
  fs::create_directories(Dir);
  return MediaFixtures::CachedClipCopy(Spec, Dir, AName);
}

// The "output options:" line of a dry run.
std::string OutputOptions(const std::string& AOut) {
  // rfind from position 0 is a starts-with test, and 16 is the length of the prefix including its
  // space; an empty result means no such line, and then the part check below fails.
  for (const std::string& Line : clitest::Lines(AOut))
    if (Line.rfind("output options: ", 0) == 0) return Line.substr(16);
  return {};
}

TEST(CliStreams, DryRunShowsTheMapsOfTheChoices) {
  const std::string File = Film("film.mkv");
  struct TCase {
    std::vector<std::string> Args;
    std::string Part;  // of the output options
    bool Subtitles;    // no -sn
  };
  // Stream numbers are absolute: --audio-track 2 maps 0:2, the French audio, and burn:4 is the
  // second subtitle stream (#3 is the first), hence si=1; mp4 turns kept subtitles into mov_text
  // where mkv copies them, and without --audio-track only 0:1 is mapped.
  const TCase Cases[] = {
      {{"--format", "mkv", "--audio-track", "2"}, " -map 0:v:0? -map 0:2 -sn", false},
      {{"--format", "mkv", "--audio-track", "all", "--subtitles", "keep"},
       " -map 0:v:0? -map 0:a? -map 0:3 -map 0:4 -c:s:0 copy -c:s:1 copy", true},
      {{"--format", "mp4", "--subtitles", "keep"},
       " -map 0:v:0? -map 0:1 -map 0:3 -map 0:4 -c:s:0 mov_text -c:s:1 mov_text", true},
      {{"--format", "mp4", "--subtitles", "burn:4", "--audio-track", "auto"}, ":si=1", false},
      {{"--subtitles", "none", "--audio-track", "auto"}, " -b:a 320k", false},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Args = {"convert", "--dry-run"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Args.push_back(File);
    const TRunResult R = RunCli(Args);
    // Asserting stops at the first failing run, since its output has no options line worth
    // checking.
    ASSERT_EQ(R.ExitCode, 0) << Describe(R);
    const std::string Options = OutputOptions(R.Out);
    EXPECT_TRUE(Contains(Options, C.Part)) << Options;
    // -sn appears exactly when the case expects no subtitle stream in the output, the burned case
    // included.
    EXPECT_EQ(Contains(Options, " -sn"), !C.Subtitles) << Options;
  }
}

TEST(CliStreams, AStreamTheSourceLacksIsRefusedWithItsStreamsListed) {
  const std::string File = Film("refused.mkv");
  struct TCase {
    std::vector<std::string> Args;
    std::string Problem;
  };
  // --audio-track 3 names a stream that exists but holds subtitles, and burn:1 names an audio
  // stream, so the number has to fit the kind of stream asked for.
  const TCase Cases[] = {
      {{"--audio-track", "7"}, "the source has no audio stream #7"},
      {{"--audio-track", "3"}, "the source has no audio stream #3"},
      {{"--subtitles", "burn:1"}, "the source has no subtitle stream #1"},
      {{"--audio-track", "all"}, "the output format holds one audio track"},  // AVI
      {{"--format", "mp3", "--subtitles", "keep"}, "the output format cannot hold subtitles"},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Args = {"convert", "--dry-run"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Args.push_back(File);
    const TRunResult R = RunCli(Args);
    // A refusal exits with 2 and writes nothing on standard output; standard error names the file
    // and the problem, then lists the source's streams two spaces in, as number, language in
    // parentheses and codec.
    EXPECT_EQ(R.ExitCode, 2) << Describe(R);
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(Contains(R.Err, File + ": " + C.Problem)) << R.Err;
    EXPECT_TRUE(Contains(R.Err, "  audio #1 (eng) aac, 2 channels\n")) << R.Err;
    EXPECT_TRUE(Contains(R.Err, "  audio #2 (fra) aac, 2 channels\n")) << R.Err;
    EXPECT_TRUE(Contains(R.Err, "  subtitles #4 (fra) subrip")) << R.Err;
  }
}

TEST(CliStreams, MalformedValuesAreUsageErrors) {
  const std::string File = Film("malformed.mkv");
  // A word, a negative number, burn with no number or with a non-number, and an unknown subtitles
  // mode are each expected to fail with exit 2 and a message that names the option.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"--audio-track", "first"}, {"--audio-track", "-1"},
        {"--subtitles", "burn:"}, {"--subtitles", "burn:x"}, {"--subtitles", "show"}}) {
    std::vector<std::string> Line = {"convert", "--dry-run"};
    Line.insert(Line.end(), Args.begin(), Args.end());
    Line.push_back(File);
    const TRunResult R = RunCli(Line);
    EXPECT_EQ(R.ExitCode, 2) << Describe(R);
    EXPECT_TRUE(Contains(R.Err, Args[0])) << R.Err;
  }
}

}  // namespace
