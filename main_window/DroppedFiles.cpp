#include "DroppedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "ConverterFrm.h"

const QStringList& MediaExtensions() {
  static const QStringList extensions = [] {
    // The first group of the filter lists every video and audio pattern ("*.3GP;*.ASF;...").
    const QStringList parts = QString::fromLatin1(kOpenDialogFilter).split('|');
    QStringList list;
    if (parts.size() < 2) return list;
    for (const QString& pattern : parts[1].split(';', Qt::SkipEmptyParts)) {
      const QString p = pattern.trimmed();
      if (p.startsWith("*.")) list << p.mid(2).toLower();
    }
    return list;
  }();
  return extensions;
}

bool IsMediaFileName(const QString& AFileName) {
  const QString suffix = QFileInfo(AFileName).suffix().toLower();
  return !suffix.isEmpty() && MediaExtensions().contains(suffix);
}

namespace {

// Name order as a file manager shows it: case does not separate names, unless they differ only
// by it.
bool NameLess(const QFileInfo& A, const QFileInfo& B) {
  const int folded = A.fileName().compare(B.fileName(), Qt::CaseInsensitive);
  if (folded != 0) return folded < 0;
  return A.fileName().compare(B.fileName(), Qt::CaseSensitive) < 0;
}

void CollectMediaFiles(const QString& AFolder, QStringList& AFiles) {
  // Without QDir::Hidden, names starting with a dot are left out.
  QFileInfoList entries =
      QDir(AFolder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  std::sort(entries.begin(), entries.end(), NameLess);
  for (const QFileInfo& entry : entries) {
    if (entry.isDir()) {
      if (!entry.isSymLink()) CollectMediaFiles(entry.filePath(), AFiles);
    } else if (IsMediaFileName(entry.fileName())) {
      AFiles << entry.filePath();
    }
  }
}

}  // namespace

QStringList MediaFilesInFolder(const QString& AFolder) {
  QStringList files;
  CollectMediaFiles(AFolder, files);
  return files;
}

QStringList ExpandDroppedPaths(const QStringList& APaths) {
  QStringList files;
  for (const QString& path : APaths) {
    if (QFileInfo(path).isDir())
      files << MediaFilesInFolder(path);
    else
      files << path;
  }
  return files;
}
