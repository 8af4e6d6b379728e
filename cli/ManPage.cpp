#include "ManPage.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <vector>

#include "CliArgs.h"

#ifndef PLUMERIA_VERSION
#define PLUMERIA_VERSION "unknown"
#endif

namespace cli {

namespace {

std::string Bold(const std::string& AText) {
  return "\\fB" + RoffText(AText) + "\\fR";
}

std::string Italic(const std::string& AText) {
  return "\\fI" + RoffText(AText) + "\\fR";
}

// A value name as a man page writes it: the names the user replaces in italics ("FILE",
// "PICTURE.png"), the words given as they are in bold ("all", "burn:"), the rest plain.
std::string ValueText(const std::string& AValue) {
  std::string Text;
  const std::regex Word("[A-Za-z0-9_.]+");
  size_t Done = 0;
  for (std::sregex_iterator It(AValue.begin(), AValue.end(), Word), End; It != End; ++It) {
    Text += RoffText(AValue.substr(Done, It->position() - Done));
    const std::string W = It->str();
    Text += std::isupper(static_cast<unsigned char>(W[0])) ? Italic(W) : Bold(W);
    Done = It->position() + It->length();
  }
  return Text + RoffText(AValue.substr(Done));
}

// One usage line after the program's name: the command in bold, the options' names in bold, the
// values in italics, the brackets, bars and "..." plain.
std::string UsageText(const std::string& AUsage) {
  std::string Text;
  std::string Word;
  int Index = 0;
  const auto Flush = [&] {
    if (Word.empty()) return;
    if (Word == "...") {  // "[--in OPTIONS FILE]..."
      Text += Word;
      Word.clear();
      return;
    }
    std::string Tail;
    if (Word.size() > 3 && Word.compare(Word.size() - 3, 3, "...") == 0) {
      Tail = "...";
      Word.resize(Word.size() - 3);
    }
    const bool Literal = Index++ == 0 || Word[0] == '-';
    Text += (Literal && !std::isupper(static_cast<unsigned char>(Word[0])) ? Bold(Word)
                                                                           : Italic(Word)) +
            Tail;
    Word.clear();
  };
  for (char C : AUsage) {
    if (C == ' ' || C == '\n' || C == '[' || C == ']' || C == '|') {
      Flush();
      Text += C == '\n' ? ' ' : C;
    } else {
      Word += C;
    }
  }
  Flush();
  return Text;
}

// A description as a sentence: a first plain word capitalised, a final period, and the option
// names it mentions in bold.
std::string DescriptionText(std::string AText) {
  const std::string FirstWord = AText.substr(0, AText.find(' '));
  if (!FirstWord.empty() && std::all_of(FirstWord.begin(), FirstWord.end(), [](char C) {
        return std::islower(static_cast<unsigned char>(C)) || C == '\'';
      }))
    AText[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(AText[0])));
  if (!AText.empty() && AText.back() != '.') AText += '.';
  std::string Text;
  const std::regex Option(R"((^|[\s("])(--?[a-z][a-z0-9-]*))");
  size_t Done = 0;
  for (std::sregex_iterator It(AText.begin(), AText.end(), Option), End; It != End; ++It) {
    const size_t Name = It->position(2);
    Text += RoffText(AText.substr(Done, Name - Done)) + Bold(It->str(2));
    Done = Name + It->length(2);
  }
  Text += RoffText(AText.substr(Done));
  // A long list of choices ("vcd|dvd|...") may break after any bar.
  for (size_t At = 0; (At = Text.find('|', At)) != std::string::npos; At += 3)
    Text.insert(At + 1, "\\:");
  return Text;
}

std::string Synopsis() {
  std::string Text;
  for (const std::string& Usage : ProgramUsages()) {
    // ".SY" sets the program's name and hangs the rest of the line under the command.
    const size_t Blank = Usage.find(' ');
    Text += ".SY " + RoffText(Usage.substr(0, Blank)) + "\n" + UsageText(Usage.substr(Blank + 1)) +
            "\n.YS\n";
  }
  return Text;
}

// "convert", "convert and run", "convert, run and picture".
std::string CommandList(const std::vector<std::string>& ACommands) {
  std::string Text;
  for (size_t i = 0; i < ACommands.size(); ++i)
    Text += (i == 0 ? "" : i + 1 == ACommands.size() ? " and " : ", ") + ACommands[i];
  return Text;
}

// The option entries, one subsection for each group of commands that share them: an option
// that two commands define alike is described once. The program's own options (help, version)
// come last.
std::string Options() {
  // The commands in the order their options are listed.
  const std::vector<std::string> Order = {"convert", "run",  "picture", "formats",
                                          "probe",   "help", ""};
  std::vector<TOptionDoc> Docs = OptionDocs();
  std::stable_sort(Docs.begin(), Docs.end(), [&Order](const TOptionDoc& A, const TOptionDoc& B) {
    return std::find(Order.begin(), Order.end(), A.Command) <
           std::find(Order.begin(), Order.end(), B.Command);
  });
  struct TEntry {
    TOptionDoc Doc;
    std::vector<std::string> Commands;
  };
  std::vector<TEntry> Entries;
  for (const TOptionDoc& Doc : Docs) {
    const auto Same = std::find_if(Entries.begin(), Entries.end(), [&Doc](const TEntry& AEntry) {
      return AEntry.Doc.Names == Doc.Names && AEntry.Doc.Value == Doc.Value &&
             AEntry.Doc.Description == Doc.Description && AEntry.Doc.Group == Doc.Group;
    });
    if (Same != Entries.end())
      Same->Commands.push_back(Doc.Command);
    else
      Entries.push_back({Doc, {Doc.Command}});
  }
  std::vector<std::string> Titles;
  std::map<std::string, std::string> Bodies;
  for (const TEntry& Entry : Entries) {
    std::vector<std::string> Commands = Entry.Commands;
    std::string Title;
    if (std::find(Commands.begin(), Commands.end(), "") != Commands.end()) {
      Title = "General options";
    } else {
      Title = (Entry.Doc.Group == "Profile options" ? "Profile options of " : "Options of ") +
              CommandList(Commands);
    }
    if (Bodies.find(Title) == Bodies.end()) Titles.push_back(Title);
    std::string Heading;
    for (const std::string& Name : Entry.Doc.Names)
      Heading += (Heading.empty() ? "" : ", ") + Bold(Name);
    if (!Entry.Doc.Value.empty()) Heading += " " + ValueText(Entry.Doc.Value);
    Bodies[Title] += ".TP\n" + Heading + "\n" + DescriptionText(Entry.Doc.Description) + "\n";
  }
  // The program's options after every command's.
  std::stable_partition(Titles.begin(), Titles.end(),
                        [](const std::string& ATitle) { return ATitle != "General options"; });
  // Ragged right: the long lists of choices would otherwise leave lines that cannot be filled.
  std::string Text = ".ad l\n";
  for (const std::string& Title : Titles) Text += ".SS \"" + Title + "\"\n" + Bodies[Title];
  return Text + ".ad b\n";
}

std::string ExitStatusList() {
  std::string Text;
  for (const TExitStatus& Status : ExitStatuses())
    Text +=
        ".TP\n.B " + std::to_string(Status.Code) + "\n" + DescriptionText(Status.Meaning) + "\n";
  return Text;
}

void ReplaceLine(std::string& APage, const std::string& AMarker, const std::string& ABody) {
  const std::string Line = AMarker + "\n";
  const size_t At = APage.find(Line);
  if (At == std::string::npos || (At > 0 && APage[At - 1] != '\n'))
    throw std::invalid_argument("the man page template lacks the line " + AMarker);
  APage.replace(At, Line.size(), ABody);
}

}  // namespace

std::string RoffText(const std::string& AText) {
  std::string Text;
  for (char C : AText) {
    if ((C == '.' || C == '\'') && (Text.empty() || Text.back() == '\n')) Text += "\\&";
    if (C == '\\')
      Text += "\\e";
    else if (C == '-')
      Text += "\\-";
    else
      Text += C;
  }
  return Text;
}

std::string ManPage(const std::string& ATemplate) {
  std::string Page = ATemplate;
  ReplaceLine(Page, "@SYNOPSIS@", Synopsis());
  ReplaceLine(Page, "@OPTIONS@", Options());
  ReplaceLine(Page, "@EXIT_STATUS@", ExitStatusList());
  for (size_t At; (At = Page.find("@VERSION@")) != std::string::npos;)
    Page.replace(At, 9, PLUMERIA_VERSION);
  return Page;
}

}  // namespace cli
