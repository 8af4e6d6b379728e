// The desktop program's command line and the file URIs a second start sends over the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LaunchArgs.h"

namespace {

// One table row: the arguments, the kind of request expected and the absolute paths it must carry,
// in order. Name becomes the test's name suffix, so it must be unique and fit for a gtest name.
struct TArgsCase {
  const char* Name;
  std::vector<std::string> Args;
  TLaunchRequest::TKind Kind;
  std::vector<std::string> Paths;
};

// Relative paths resolve against "/home/u/films", the start folder given at 728. The rows show
// that an option decides the kind wherever it stands, for example "a.mkv --version" gives
// lkVersion with no paths, while after "--" every argument is a path.
const TArgsCase kArgsCases[] = {
    {"NoArguments", {}, TLaunchRequest::lkRun, {}},
    {"AbsoluteFileKept", {"/media/clip.mkv"}, TLaunchRequest::lkRun, {"/media/clip.mkv"}},
    {"RelativeTakenFromTheStartFolder",
     {"clip.mkv", "../up/b.mp3"},
     TLaunchRequest::lkRun,
     {"/home/u/films/clip.mkv", "/home/u/up/b.mp3"}},
    {"FolderLosesItsTrailingSlash",
     {"season/", "./"},
     TLaunchRequest::lkRun,
     {"/home/u/films/season", "/home/u/films"}},
    {"FileUriDecoded",
     {"file:///tmp/a%20b%C3%A9.mkv", "file://localhost/x/y.mp4"},
     TLaunchRequest::lkRun,
     {"/tmp/a bé.mkv", "/x/y.mp4"}},
    {"OrderAndRepeatsKept",
     {"b.mkv", "a.mkv", "b.mkv"},
     TLaunchRequest::lkRun,
     {"/home/u/films/b.mkv", "/home/u/films/a.mkv", "/home/u/films/b.mkv"}},
    {"EmptyArgumentSkipped", {"", "a.mkv"}, TLaunchRequest::lkRun, {"/home/u/films/a.mkv"}},
    {"DashDashEndsOptions",
     {"--", "-odd.mkv", "--version"},
     TLaunchRequest::lkRun,
     {"/home/u/films/-odd.mkv", "/home/u/films/--version"}},
    {"LoneDashIsAPath", {"-"}, TLaunchRequest::lkRun, {"/home/u/films/-"}},
    {"Version", {"a.mkv", "--version"}, TLaunchRequest::lkVersion, {}},
    {"ShortVersion", {"-v"}, TLaunchRequest::lkVersion, {}},
    {"Help", {"--help", "a.mkv"}, TLaunchRequest::lkHelp, {}},
    {"ShortHelp", {"-h"}, TLaunchRequest::lkHelp, {}},
    {"UnknownOptionRefused", {"a.mkv", "--frobnicate"}, TLaunchRequest::lkError, {}},
    {"RemoteUriRefused", {"file://server/share/a.mkv"}, TLaunchRequest::lkError, {}},
    {"BrokenEscapeRefused", {"file:///a%2"}, TLaunchRequest::lkError, {}},
    {"NulEscapeRefused", {"file:///a%00b"}, TLaunchRequest::lkError, {}},
};

class LaunchArgs : public ::testing::TestWithParam<TArgsCase> {};

TEST_P(LaunchArgs, GivesTheRequestAndItsAbsolutePaths) {
  const TArgsCase& c = GetParam();
  // A fixed start folder keeps the expected paths independent of where the tests run.
  const TLaunchRequest r = ParseLaunchArguments(c.Args, "/home/u/films");
  EXPECT_EQ(r.Kind, c.Kind);
  EXPECT_EQ(r.Paths, c.Paths);
  // An error text is expected exactly when the kind is lkError; printing r.Error shows the text
  // when this check fails.
  EXPECT_EQ(r.Error.empty(), c.Kind != TLaunchRequest::lkError) << r.Error;
}

// The last argument names each instance after its row, for example
// Cases/LaunchArgs.GivesTheRequestAndItsAbsolutePaths/Version.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchArgs, ::testing::ValuesIn(kArgsCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LaunchArgsError, NamesTheArgument) {
  EXPECT_EQ(ParseLaunchArguments({"--frobnicate"}, "/").Error,
            "unknown option --frobnicate (plumeria --help lists the options)");
  EXPECT_EQ(ParseLaunchArguments({"file://server/a"}, "/").Error,
            "not a local file: file://server/a");
}

TEST(FileUri, RoundTripsEveryByteOfAPath) {
  std::string path = "/";
  // Every byte value but 0 appears once, so the round trip covers control characters, '%', '#' and
  // non-ASCII bytes alike.
  for (int c = 1; c < 256; ++c) path += static_cast<char>(c);
  const std::string uri = FileUriFromPath(path);
  // rfind from position 0 checks for a prefix.
  EXPECT_EQ(uri.rfind("file:///", 0), 0u);
  // Nothing that a URI reader could take for structure is left bare.
  EXPECT_EQ(uri.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789/-._~%",
                                  7),
            std::string::npos);
  // Decoding must give back the exact bytes, not a normalised path.
  EXPECT_EQ(PathFromFileUri(uri), path);
  // Worked case: the space becomes %20, the two UTF-8 bytes of é become %C3%A9, and '#' becomes
  // %23, while '/' and '.' stay bare.
  EXPECT_EQ(FileUriFromPath("/a b/é#1.mkv"), "file:///a%20b/%C3%A9%231.mkv");
}

TEST(VersionText, GivesTheVersionAndTheLicence) {
  const std::string text = LaunchVersionText();
  // The text must begin with the program name, the version and a newline.
  EXPECT_EQ(text.rfind("plumeria " PLUMERIA_VERSION "\n", 0), 0u) << text;
  EXPECT_NE(text.find("License GPL-3.0-or-later"), std::string::npos) << text;
}

}  // namespace
