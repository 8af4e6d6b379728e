#include "UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString WithTrailingSeparator(const QString& AFolder) {
  if (AFolder.isEmpty() || AFolder.endsWith('/')) return AFolder;
  return AFolder + '/';
}

namespace {

QString UserFolder(QStandardPaths::StandardLocation ALocation, const QString& AFallback) {
  // Without an entry in user-dirs.dirs Qt names $HOME/Pictures etc. whether they exist or not;
  // a folder that is not there counts as not named.
  const QString folder = QStandardPaths::writableLocation(ALocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return AFallback;
  return WithTrailingSeparator(QDir::cleanPath(folder));
}

// Where a chooser starts when the desktop names no such user folder: the home folder (the
// program's folder is a build or /usr/bin folder on Linux), the program's when there is none.
QString UserFallbackFolder(const QString& AProgramDir) {
  const QString home = QDir::homePath();
  if (home.isEmpty() || home == QDir::rootPath() || !QFileInfo(home).isDir()) return AProgramDir;
  return WithTrailingSeparator(QDir::cleanPath(home));
}

}  // namespace

TUserFolders ResolveUserFolders(const QString& AProgramDir) {
  TUserFolders f;
  f.ProgramDir = WithTrailingSeparator(QDir(AProgramDir).canonicalPath().isEmpty()
                                           ? AProgramDir
                                           : QDir(AProgramDir).canonicalPath());
  // The configuration folder need not exist yet: it is where the program's own folder goes.
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  f.AppdataDir = config.isEmpty() ? f.ProgramDir : WithTrailingSeparator(QDir::cleanPath(config));
  f.MesImg = UserFolder(QStandardPaths::PicturesLocation, UserFallbackFolder(f.ProgramDir));
  f.MesVideos = UserFolder(QStandardPaths::MoviesLocation, UserFallbackFolder(f.ProgramDir));
  f.AppdataAppDir = f.AppdataDir + "Plumeria";
  QDir().mkpath(f.AppdataAppDir);
  f.AppdataAppDir = WithTrailingSeparator(f.AppdataAppDir);
  f.LibraryDir = f.ProgramDir + "LibAV";
  return f;
}
