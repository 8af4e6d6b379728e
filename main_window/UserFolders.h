// The folders the main window works with, from the desktop's user folders (XDG).
#pragma once

#include <QString>

struct TUserFolders {
  QString ProgramDir;     // folder of the executable, trailing separator
  QString AppdataDir;     // the user's configuration folder ($XDG_CONFIG_HOME), trailing separator
  QString AppdataAppDir;  // AppdataDir + "Plumeria/"
  QString MesImg;         // pictures folder, trailing separator
  QString MesVideos;      // videos folder, trailing separator
  QString LibraryDir;     // ProgramDir + "LibAV", no trailing separator
};

QString WithTrailingSeparator(const QString& AFolder);

// Resolves the folders for the program folder AProgramDir: a pictures or videos folder the
// desktop does not name, or that does not exist, is replaced by the home folder (the program
// folder when there is no home folder either). Creates AppdataAppDir when it
// is missing (a failure shows when the settings file is opened).
TUserFolders ResolveUserFolders(const QString& AProgramDir);
