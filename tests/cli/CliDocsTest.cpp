// What comes with the program besides its code: the man page (every command and option, clean
// roff, installed where man finds it) and the batch over several machines that docs/cli.md shows,
// run here on this one machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
#include "ManPage.h"
#include "Signals.h"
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

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> Result;
  std::istringstream In(AText);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

// The committed page is what the template and the parser give, so an option added, renamed or
// reworded in the parser cannot leave the page behind.
TEST(ManPage, IsThePageTheParserAndTheTemplateGive) {
  const std::string Template = ReadFile(PLUMERIA_CLI_MAN_TEMPLATE);
  ASSERT_FALSE(Template.empty());
  const std::vector<std::string> Committed = Lines(ReadFile(PLUMERIA_CLI_MAN_PAGE));
  const std::vector<std::string> Generated = Lines(cli::ManPage(Template));
  // The first line that differs, rather than two whole pages.
  size_t Line = 0;
  while (Line < Committed.size() && Line < Generated.size() && Committed[Line] == Generated[Line])
    ++Line;
  const auto At = [Line](const std::vector<std::string>& ALines) {
    return Line < ALines.size() ? ALines[Line] : std::string("(end of page)");
  };
  EXPECT_TRUE(Line == Committed.size() && Line == Generated.size())
      << "cli/plumeria-cli.1 is not what cli/plumeria-cli.1.in and the parser give; run "
         "`ninja -C build man-page` and commit the page. Line "
      << Line + 1 << ":\n  committed: " << At(Committed) << "\n  generated: " << At(Generated);
}

TEST(ManPage, TemplateWithoutAGeneratedSectionIsRefused) {
  const std::string Template = ReadFile(PLUMERIA_CLI_MAN_TEMPLATE);
  for (const char* Marker : {"@SYNOPSIS@", "@OPTIONS@", "@EXIT_STATUS@"}) {
    SCOPED_TRACE(Marker);
    std::string Without = Template;
    const size_t At = Without.find(std::string(Marker) + "\n");
    ASSERT_NE(At, std::string::npos);
    Without.erase(At, std::string(Marker).size() + 1);
    EXPECT_THROW(cli::ManPage(Without), std::invalid_argument);
  }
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
  AText = std::regex_replace(AText, std::regex(R"(\\[&:])"), "");
  AText = std::regex_replace(AText, std::regex(R"(^\.(BI|B|I|SY) )"), "");
  AText = std::regex_replace(AText, std::regex("\""), "");
  AText = std::regex_replace(AText, std::regex(R"(\s+)"), " ");
  AText = std::regex_replace(AText, std::regex(R"( ?\| ?)"), "|");
  while (!AText.empty() && AText.back() == ' ') AText.pop_back();
  while (!AText.empty() && AText.front() == ' ') AText.erase(0, 1);
  return AText;
}

// A ".TP" entry: its heading and its text, both plain, and the ".SS" subsection it is in.
struct TEntry {
  std::string Subsection;
  std::string Heading;
  std::string Text;
};

std::vector<TEntry> Entries(const std::vector<std::string>& ALines) {
  std::vector<TEntry> Result;
  std::string Subsection;
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (ALines[i].rfind(".SS ", 0) == 0) {
      Subsection = Plain(ALines[i].substr(4));
    } else if (ALines[i] == ".TP" && i + 1 < ALines.size()) {
      TEntry Entry{Subsection, Plain(ALines[++i]), ""};
      while (i + 1 < ALines.size() && ALines[i + 1][0] != '.') Entry.Text += " " + ALines[++i];
      Entry.Text = Plain(Entry.Text);
      Result.push_back(Entry);
    }
  }
  return Result;
}

std::vector<std::string> Headings(const std::vector<std::string>& ALines) {
  std::vector<std::string> Result;
  for (const TEntry& Entry : Entries(ALines)) Result.push_back(Entry.Heading);
  return Result;
}

TEST(ManPage, SynopsisIsTheUsageOfTheHelp) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  // Each usage is a ".SY" block: the program's name, then the rest up to ".YS".
  std::vector<std::string> Synopsis;
  for (const std::string& Line : Section(Page, "SYNOPSIS")) {
    if (Line.rfind(".SY ", 0) == 0)
      Synopsis.push_back(Plain(Line));
    else if (Line != ".YS")
      Synopsis.back() = Plain(Synopsis.back() + " " + Line);
  }
  std::vector<std::string> Usages;
  for (const std::string& Usage : cli::ProgramUsages()) Usages.push_back(Plain(Usage));
  EXPECT_EQ(Synopsis, Usages);
  // Every command's usage is among them, and the help shows them.
  const std::string Help = cli::UsageText();
  for (const char* Command : {"formats", "probe", "picture", "convert", "run", "help"}) {
    SCOPED_TRACE(Command);
    const std::string Usage = Plain(cli::CommandUsage(Command));
    ASSERT_FALSE(Usage.empty());
    EXPECT_NE(std::find(Synopsis.begin(), Synopsis.end(), Usage), Synopsis.end());
    EXPECT_NE(Plain(Help).find(Usage), std::string::npos);
  }
}

// The commands a subsection of OPTIONS is about ("Options of convert and run"); "General
// options" are the program's own, which every command also takes or which need no command.
std::vector<std::string> SubsectionCommands(const std::string& ATitle) {
  if (ATitle == "General options") return {""};
  const size_t Of = ATitle.find(" of ");
  if (Of == std::string::npos) return {};
  std::istringstream Items(
      std::regex_replace(ATitle.substr(Of + 4), std::regex("(, | and )"), "\n"));
  std::vector<std::string> Commands;
  for (std::string Item; std::getline(Items, Item);) Commands.push_back(Item);
  return Commands;
}

// Each command's options are listed under a subsection that names it, each with the value name
// the help shows ("-o, --output FILE", "--clip START END", a switch alone), and nothing else is.
TEST(ManPage, OptionsAreEachCommandsOptionsWithTheirValues) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  const std::vector<TEntry> Documented = Entries(Section(Page, "OPTIONS"));
  ASSERT_FALSE(Documented.empty());
  const std::vector<cli::TOptionDoc> Docs = cli::OptionDocs();
  // The heading of an option: its names and its value.
  const auto HeadingOf = [](const cli::TOptionDoc& ADoc) {
    std::string Heading;
    for (const std::string& Name : ADoc.Names) Heading += (Heading.empty() ? "" : ", ") + Name;
    return Plain(Heading + " " + ADoc.Value);
  };
  const auto IsProgramOption = [&Docs, &HeadingOf](const std::string& AHeading) {
    return std::any_of(Docs.begin(), Docs.end(), [&](const cli::TOptionDoc& ADoc) {
      return ADoc.Command.empty() && HeadingOf(ADoc) == AHeading;
    });
  };
  const auto Lists = [&](const TEntry& AEntry, const std::string& ACommand) {
    const std::vector<std::string> Commands = SubsectionCommands(AEntry.Subsection);
    if (std::find(Commands.begin(), Commands.end(), ACommand) != Commands.end()) return true;
    // -h is the program's and every command's.
    return AEntry.Subsection == "General options" && IsProgramOption(AEntry.Heading);
  };
  for (const cli::TOptionDoc& Doc : Docs) {
    const std::string Heading = HeadingOf(Doc);
    const bool Found = std::any_of(Documented.begin(), Documented.end(), [&](const TEntry& E) {
      return E.Heading == Heading && Lists(E, Doc.Command);
    });
    EXPECT_TRUE(Found) << "'" << Heading << "' of "
                       << (Doc.Command.empty() ? "the program" : Doc.Command)
                       << " has no entry in the man page";
  }
  for (const TEntry& Entry : Documented) {
    const bool Known = std::any_of(Docs.begin(), Docs.end(), [&](const cli::TOptionDoc& ADoc) {
      return HeadingOf(ADoc) == Entry.Heading && Lists(Entry, ADoc.Command);
    });
    EXPECT_TRUE(Known) << "'" << Entry.Heading << "' under '" << Entry.Subsection
                       << "' is not an option of the program";
    EXPECT_FALSE(Entry.Text.empty()) << Entry.Heading;
  }
  // The entry that was once missing: run's own --overwrite beside convert's.
  const auto RunOverwrite = std::find_if(Documented.begin(), Documented.end(), [](const TEntry& E) {
    const std::vector<std::string> Commands = SubsectionCommands(E.Subsection);
    return E.Heading == "--overwrite" &&
           std::find(Commands.begin(), Commands.end(), "run") != Commands.end();
  });
  ASSERT_NE(RunOverwrite, Documented.end());
  EXPECT_NE(RunOverwrite->Text.find("-y"), std::string::npos) << RunOverwrite->Text;
}

TEST(ManPage, CommandsAreTheParsersCommands) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  std::set<std::string> Documented, Known;
  for (const std::string& Heading : Headings(Section(Page, "COMMANDS")))
    Documented.insert(Heading.substr(0, Heading.find(' ')));
  for (const std::string& Name : cli::CommandAndOptionNames())
    if (Name[0] != '-') Known.insert(Name);
  EXPECT_EQ(Documented, Known);
}

TEST(ManPage, ExitStatusesAreTheProgramsAndTheHelpListsThem) {
  const std::string Page = ReadFile(PLUMERIA_CLI_MAN_PAGE);
  std::map<std::string, std::string> Documented;
  for (const TEntry& Entry : Entries(Section(Page, "EXIT STATUS")))
    Documented[Entry.Heading] = Entry.Text;
  std::map<std::string, std::string> Known;
  const std::string Help = Plain(cli::UsageText());
  for (const cli::TExitStatus& Status : cli::ExitStatuses()) {
    const std::string Code = std::to_string(Status.Code);
    std::string Meaning = Status.Meaning;
    Meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Meaning[0])));
    Known[Code] = Meaning + ".";
    EXPECT_NE(Help.find(Code + " " + Status.Meaning), std::string::npos) << Code << "\n" << Help;
  }
  EXPECT_EQ(Documented, Known);
  // Every status the program ends with: done, failed, wrong use and 128 + each stop signal.
  std::set<int> Codes;
  for (const cli::TExitStatus& Status : cli::ExitStatuses()) Codes.insert(Status.Code);
  std::set<int> Used = {cli::kExitOk, cli::kExitFailed, cli::kExitUsage};
  for (int Signal : cli::kStopSignals) Used.insert(128 + Signal);
  EXPECT_EQ(Codes, Used);
  EXPECT_EQ(Used, (std::set<int>{0, 1, 2, 129, 130, 143}));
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
