// What comes with the program besides its code: the man page (every command and option, clean
// roff, installed where man finds it) and the batch over several machines that docs/cli.md shows,
// run here on this one machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliTestUtil.h"
#include "decoder/FFDecode.h"
#include "fixtures/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunProgram;
using clitest::TRunResult;

std::string ReadFile(const std::string& APath) {
  std::ifstream In(APath);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::string Describe(const TRunResult& AResult) {
  return "exit " + std::to_string(AResult.ExitCode) + "\n--- stdout:\n" + AResult.Out +
         "--- stderr:\n" + AResult.Err;
}

// The roff spelling of a name: every "-" is "\-".
std::string Roff(const std::string& AName) {
  std::string Text;
  for (char C : AName) Text += C == '-' ? std::string("\\-") : std::string(1, C);
  return Text;
}

TEST(ManPage, NamesEveryCommandAndOption) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  ASSERT_FALSE(Page.empty());
  for (const std::string& Name : cli::CommandAndOptionNames())
    EXPECT_NE(Page.find(Roff(Name)), std::string::npos) << Name;
}

// The lines of the page's section ANAME (after ".SH ANAME", up to the next ".SH").
std::vector<std::string> Section(const std::string& APage, const std::string& AName) {
  std::vector<std::string> Lines;
  std::istringstream In(APage);
  bool Inside = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind(".SH", 0) == 0) {
      Inside = Line == ".SH " + AName;
      continue;
    }
    if (Inside) Lines.push_back(Line);
  }
  return Lines;
}

// Roff text as the reader sees it: no font escapes or macro names, "\-" as "-", one blank
// between words and none around "|".
std::string Plain(std::string AText) {
  AText = std::regex_replace(AText, std::regex(R"(\\f[BIRP])"), "");
  AText = std::regex_replace(AText, std::regex(R"(\\-)"), "-");
  AText = std::regex_replace(AText, std::regex(R"(^\.(BI|B|I) )"), "");
  AText = std::regex_replace(AText, std::regex("\""), "");
  AText = std::regex_replace(AText, std::regex(R"(\s+)"), " ");
  AText = std::regex_replace(AText, std::regex(R"( ?\| ?)"), "|");
  while (!AText.empty() && AText.back() == ' ') AText.pop_back();
  while (!AText.empty() && AText.front() == ' ') AText.erase(0, 1);
  return AText;
}

// The headings of the ".TP" entries of a section, as plain text.
std::vector<std::string> Headings(const std::vector<std::string>& ALines) {
  std::vector<std::string> Result;
  for (size_t i = 0; i + 1 < ALines.size(); ++i)
    if (ALines[i] == ".TP") Result.push_back(Plain(ALines[i + 1]));
  return Result;
}

TEST(ManPage, SynopsisIsTheUsageOfEachCommand) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  // Entries end at ".br"; each entry's lines are joined.
  std::vector<std::string> Entries(1);
  for (const std::string& Line : Section(Page, "SYNOPSIS")) {
    if (Line == ".br") {
      Entries.emplace_back();
      continue;
    }
    Entries.back() += " " + Plain(Line);
  }
  std::map<std::string, std::string> ByCommand;
  for (std::string& Entry : Entries) {
    Entry = Plain(Entry);
    std::smatch M;
    if (std::regex_search(Entry, M, std::regex("^plumeria-cli ([a-z]+)")))
      ByCommand[M[1].str()] = Entry;
  }
  for (const char* Command : {"formats", "probe", "picture", "convert", "run"}) {
    SCOPED_TRACE(Command);
    const std::string Usage = cli::CommandUsage(Command);
    ASSERT_FALSE(Usage.empty());
    EXPECT_EQ(ByCommand[Command], Plain(Usage));
  }
  // Besides the five: help, and --help / --version.
  EXPECT_EQ(ByCommand.size(), 6u);
  EXPECT_EQ(Entries.size(), 7u);
}

TEST(ManPage, OptionsAreTheParsersOptions) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  std::set<std::string> Documented, Commands;
  for (const char* Name : {"COMMANDS", "PROFILE OPTIONS (convert)", "OTHER OPTIONS"}) {
    const std::vector<std::string> Found = Headings(Section(Page, Name));
    EXPECT_FALSE(Found.empty()) << Name;
    for (const std::string& Heading : Found) {
      if (std::string(Name) == "COMMANDS") Commands.insert(Heading.substr(0, Heading.find(' ')));
      const std::regex Option(R"((^|[ ,])(--?[a-z][a-z-]*))");
      for (std::sregex_iterator It(Heading.begin(), Heading.end(), Option), End; It != End; ++It)
        Documented.insert((*It)[2].str());
    }
  }
  std::set<std::string> Known, KnownCommands;
  for (const std::string& Name : cli::CommandAndOptionNames())
    (Name[0] == '-' ? Known : KnownCommands).insert(Name);
  // Named one way only, so that a failure says which.
  for (const std::string& Name : Known)
    EXPECT_TRUE(Documented.count(Name)) << Name << " has no entry in the man page";
  for (const std::string& Name : Documented)
    EXPECT_TRUE(Known.count(Name)) << Name << " is in the man page but not in the program";
  EXPECT_EQ(Commands, KnownCommands);
}

// Each option entry shows the value the help names: "--format FORMAT", "--clip START END", a
// switch alone.
TEST(ManPage, OptionEntriesNameTheValuesTheHelpNames) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  std::multimap<std::string, std::string> Known;
  for (const auto& [Name, Value] : cli::OptionValueNames()) Known.emplace(Name, Plain(Value));
  size_t Checked = 0;
  for (const char* Name : {"PROFILE OPTIONS (convert)", "OTHER OPTIONS"}) {
    for (const std::string& Heading : Headings(Section(Page, Name))) {
      // "-o FILE, --output FILE": one item per name.
      std::istringstream Items(std::regex_replace(Heading, std::regex(", "), "\n"));
      for (std::string Item; std::getline(Items, Item);) {
        const size_t Blank = Item.find(' ');
        const std::string Name = Item.substr(0, Blank);
        const std::string Value = Blank == std::string::npos ? "" : Item.substr(Blank + 1);
        const auto [First, Last] = Known.equal_range(Name);
        ASSERT_NE(First, Last) << Name << " is in the man page but not in the program";
        bool Same = false;
        std::string Values;
        for (auto It = First; It != Last; ++It) {
          Same = Same || It->second == Value;
          Values += " '" + It->second + "'";
        }
        EXPECT_TRUE(Same) << Name << ": the man page says '" << Value << "', the help" << Values;
        ++Checked;
      }
    }
  }
  EXPECT_GT(Checked, 0u);
}

TEST(ManPage, ExitStatusesAreTheProgramsAndTheHelpListsThem) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  std::set<std::string> Documented;
  for (const std::string& Heading : Headings(Section(Page, "EXIT STATUS")))
    Documented.insert(Heading);
  std::set<std::string> Known;
  const std::string Help = cli::UsageText();
  for (const cli::TExitStatus& Status : cli::ExitStatuses()) {
    Known.insert(std::to_string(Status.Code));
    EXPECT_NE(Plain(Help).find(std::to_string(Status.Code) + " " + Status.Meaning),
              std::string::npos)
        << Status.Code;
  }
  EXPECT_EQ(Documented, Known);
}

TEST(ManPage, RendersWithoutWarnings) {
  const TRunResult R = RunProgram({"groff", "-man", "-Tutf8", "-ww", "-z", PLUMERIA_CLI_MAN_PAGE});
  EXPECT_EQ(R.ExitCode, 0) << Describe(R);
  EXPECT_EQ(R.Err, "");
}

TEST(ManPage, IsInstalledWithTheProgram) {
  const std::string Prefix = MediaFixtures::TempDir() + "/install";
  fs::remove_all(Prefix);
  const TRunResult Install =
      RunProgram({"cmake", "--install", PLUMERIA_BUILD_DIR, "--prefix", Prefix});
  ASSERT_EQ(Install.ExitCode, 0) << Describe(Install);
  const TRunResult Version = RunProgram({Prefix + "/bin/plumeria-cli", "--version"});
  EXPECT_EQ(Version.ExitCode, 0) << Describe(Version);
  // What `man plumeria-cli` shows once the prefix is on the manual path.
  const TRunResult Man =
      RunProgram({"man", "-M", Prefix + "/share/man", "-P", "cat", "plumeria-cli"});
  EXPECT_EQ(Man.ExitCode, 0) << Describe(Man);
  EXPECT_NE(Man.Out.find("plumeria-cli - convert audio and video files"), std::string::npos)
      << Man.Out;
}

TEST(Batch, GnuParallelConvertsEachFileWithPlumeriaCli) {
  // docs/cli.md's command line with --sshlogin ":" (this machine) instead of the machine list.
  const std::string Dir = MediaFixtures::TempDir() + "/parallel";
  fs::remove_all(Dir);
  fs::create_directories(Dir + "/in");
  fs::create_directories(Dir + "/out");
  MediaFixtures::TClipSpec Spec;
  Spec.Seconds = 1.0;
  std::vector<std::string> Sources;
  for (const char* Name : {"first.mkv", "second take.mkv"}) {
    Sources.push_back(Dir + "/in/" + Name);
    fs::copy_file(MediaFixtures::CachedClip(Spec), Sources.back());
  }
  std::vector<std::string> Argv = {"parallel",
                                   "--will-cite",
                                   "--sshlogin",
                                   ":",
                                   "--joblog",
                                   Dir + "/convert.log",
                                   PLUMERIA_CLI_PROGRAM,
                                   "convert",
                                   "--progress",
                                   "none",
                                   "--format",
                                   "mp4",
                                   "-o",
                                   Dir + "/out/{/.}.mp4",
                                   "{}",
                                   ":::"};
  Argv.insert(Argv.end(), Sources.begin(), Sources.end());
  const TRunResult R = RunProgram(Argv, 300);
  ASSERT_EQ(R.ExitCode, 0) << Describe(R);
  for (const char* Name : {"first.mp4", "second take.mp4"}) {
    const std::string Out = Dir + "/out/" + Name;
    EXPECT_NE(R.Out.find("File Converted: " + Out), std::string::npos) << R.Out;
    TFFDecoder Decoder;
    ASSERT_TRUE(Decoder.LoadAVLib(""));
    EXPECT_TRUE(Decoder.LoadFile(Out)) << Out;
  }
  // The job log has one line per file, each with exit value 0, for --resume-failed.
  const std::string Log = ReadFile(Dir + "/convert.log");
  size_t Jobs = 0;
  std::istringstream Lines(Log);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("Seq", 0) == 0) continue;
    ++Jobs;
    std::vector<std::string> Fields;
    std::istringstream Cells(Line);
    for (std::string Cell; std::getline(Cells, Cell, '\t');) Fields.push_back(Cell);
    ASSERT_GE(Fields.size(), 7u) << Line;
    EXPECT_EQ(Fields[6], "0") << Line;
  }
  EXPECT_EQ(Jobs, 2u) << Log;
}

}  // namespace
