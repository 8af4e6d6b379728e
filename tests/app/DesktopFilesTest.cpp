// The menu entry and the AppStream metainfo against the program: one id everywhere, the
// MIME types of exactly the Add dialog's extensions, the version of the latest release.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QMimeDatabase>
#include <QSet>
#include <QXmlStreamReader>
#include <map>
#include <set>

#include "app/AppIdentity.h"
#include "main_window/DroppedFiles.h"

namespace {

const QString kAppDir = QStringLiteral(PLUMERIA_SOURCE_DIR "/app/");

// The desktop entry's keys of the [Desktop Entry] group.
QMap<QString, QString> DesktopEntry() {
  QFile file(kAppDir + kAppId + ".desktop");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  QMap<QString, QString> keys;
  bool inGroup = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith('[')) inGroup = line == "[Desktop Entry]";
    const qsizetype eq = line.indexOf('=');
    if (inGroup && eq > 0) keys[line.left(eq)] = line.mid(eq + 1);
  }
  return keys;
}

QSet<QString> ListValue(const QString& AValue) {
  QSet<QString> items;
  for (const QString& item : AValue.split(';', Qt::SkipEmptyParts)) items << item;
  return items;
}

// The types a file manager must know the program for, per extension of the Add dialog: the
// shared MIME database's type of the extension (both types where it names two, a video and an
// audio one); where the database has no glob for it, the type of its content, or none.
const std::map<QString, QStringList> kTypesOfExtension = {
    {"3gp", {"video/3gpp"}},
    {"asf", {"application/vnd.ms-asf"}},
    {"avi", {"video/x-msvideo"}},
    {"avm", {}},  // no registered type
    {"avs", {}},  // no registered type
    {"dat", {}},  // VCD tracks; the extension says nothing of the content elsewhere
    {"flv", {"video/x-flv"}},
    {"mkv", {"video/x-matroska"}},
    {"mov", {"video/quicktime"}},
    {"mp4", {"video/mp4"}},
    {"mpeg", {"video/mpeg"}},
    {"mpg", {"video/mpeg"}},
    {"nsv", {"video/x-nsv"}},
    {"ogm", {"video/x-ogm+ogg"}},
    {"rm", {"application/vnd.rn-realmedia"}},
    {"rmvb", {"application/vnd.rn-realmedia"}},
    {"tp", {"video/mp2t"}},  // no glob; MPEG transport stream
    {"ts", {"video/mp2t"}},  // not Qt Linguist's text/vnd.trolltech.linguist
    {"vob", {"video/mpeg"}},
    {"wmv", {"video/x-ms-wmv"}},
    {"aac", {"audio/aac"}},
    {"ac3", {"audio/ac3"}},
    {"ape", {"audio/x-ape"}},
    {"dts", {"audio/vnd.dts"}},
    {"flac", {"audio/flac"}},
    {"m4a", {"audio/mp4"}},
    {"mka", {"audio/x-matroska"}},
    {"mp2", {"audio/mp2", "video/mpeg"}},
    {"mp3", {"audio/mpeg"}},
    {"mpa", {"audio/mpeg"}},  // no glob; MPEG audio
    {"mpc", {"audio/x-musepack"}},
    {"ofr", {}},  // no registered type
    {"ogg",
     {"audio/ogg", "video/ogg", "audio/x-vorbis+ogg", "audio/x-flac+ogg", "video/x-theora+ogg"}},
    {"ra", {"audio/vnd.rn-realaudio"}},
    {"tta", {"audio/x-tta"}},
    {"wav", {"audio/x-wav"}},
    {"wma", {"audio/x-ms-wma"}},
};

TEST(DesktopEntry, StartsTheProgramWithTheChosenFiles) {
  const QMap<QString, QString> entry = DesktopEntry();
  EXPECT_EQ(entry.value("Exec"), "plumeria %F");
  EXPECT_EQ(entry.value("Type"), "Application");
  EXPECT_EQ(entry.value("Icon"), "plumeria");
}

TEST(DesktopEntry, MimeTypesAreThoseOfTheAddDialogsExtensions) {
  QSet<QString> expected;
  QSet<QString> extensions;
  for (const QString& extension : MediaExtensions()) {
    extensions << extension;
    const auto types = kTypesOfExtension.find(extension);
    ASSERT_NE(types, kTypesOfExtension.end())
        << "no MIME types known for ." << extension.toStdString();
    for (const QString& type : types->second) expected << type;
  }
  // An extension that left the filter leaves the table too.
  for (const auto& [extension, types] : kTypesOfExtension)
    EXPECT_TRUE(extensions.contains(extension)) << extension.toStdString();
  EXPECT_EQ(ListValue(DesktopEntry().value("MimeType")), expected);
}

TEST(DesktopEntry, TableAgreesWithTheSharedMimeDatabase) {
  // Where the database has a glob for an extension, its type is among the ones listed, so the
  // file manager offers the program for that file.
  const QMimeDatabase database;
  int known = 0;
  for (const auto& [extension, types] : kTypesOfExtension) {
    const QList<QMimeType> found = database.mimeTypesForFileName("x." + extension);
    if (found.isEmpty()) continue;
    ++known;
    QStringList names;
    for (const QMimeType& type : found) names << type.name() << type.aliases();
    bool listed = false;
    for (const QString& name : names) listed = listed || types.contains(name);
    EXPECT_TRUE(listed) << extension.toStdString() << " is " << names.join(", ").toStdString();
  }
  if (known == 0) GTEST_SKIP() << "no shared MIME database on this machine";
}

// The metainfo's id, launchable, binaries and latest release.
struct TMetainfo {
  QString Id, Launchable, Release;
  QStringList Binaries;
};

TMetainfo ReadMetainfo() {
  QFile file(kAppDir + kAppId + ".metainfo.xml");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  QXmlStreamReader xml(&file);
  TMetainfo info;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QStringView name = xml.name();
    if (name == u"id")
      info.Id = xml.readElementText();
    else if (name == u"launchable")
      info.Launchable = xml.readElementText();
    else if (name == u"binary")
      info.Binaries << xml.readElementText();
    else if (name == u"release" && info.Release.isEmpty())
      info.Release = xml.attributes().value("version").toString();
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return info;
}

TEST(Metainfo, UsesTheProgramsIdAndVersion) {
  const TMetainfo info = ReadMetainfo();
  EXPECT_EQ(info.Id, kAppId);
  EXPECT_EQ(info.Launchable, QString(kAppId) + ".desktop");
  EXPECT_EQ(info.Binaries, (QStringList{"plumeria", "plumeria-cli"}));
  // The newest release comes first.
  EXPECT_EQ(info.Release, PLUMERIA_VERSION);
}

TEST(AppId, IsTheDesktopFileNameQtHandsTheWindowManager) {
  EXPECT_EQ(QGuiApplication::desktopFileName(), kAppId);
  EXPECT_EQ(QString(kAppObjectPath), "/" + QString(kAppId).replace('.', '/'));
}

}  // namespace
