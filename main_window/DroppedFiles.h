// What a drop onto the main window stands for: a dropped file is added as it is, a dropped folder
// by the media files inside it and its subfolders.
#pragma once

#include <QString>
#include <QStringList>

// The extensions of the Add dialog's "Video/Audio Files" filter, lower-case, without the dot.
const QStringList& MediaExtensions();
// Whether AFileName ends in one of those extensions, whatever its case.
bool IsMediaFileName(const QString& AFileName);
// The media files of a folder and its subfolders, hidden ones skipped, in name order: the
// entries of each folder (files and subfolders alike) by name, a subfolder's files where its name
// falls. Subfolders reached through symbolic links are not entered (a link may loop).
QStringList MediaFilesInFolder(const QString& AFolder);
// The dropped paths in their order, each folder replaced by MediaFilesInFolder.
QStringList ExpandDroppedPaths(const QStringList& APaths);
