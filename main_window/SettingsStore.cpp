/*
 * Keeps one SQLite file per store on a connection named for that store. Open binds the file and
 * builds _Options when the file is new. It then caches the first _Options row in FRow and every
 * _Settings pair in FSettings. Reads come from those caches. Save, SetSetting and RemoveSetting
 * write through to the file and update the cache once the statement succeeds. Any SQL failure goes
 * through Fail, which empties the caches, closes the connection and marks the store unusable.
 * After that, writes return false without touching the file until Open succeeds again.
 */
#include "SettingsStore.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace {

// The table's columns in their order; the types are SQLite's for the original ones (Autoinc
// becomes an integer primary key with autoincrement).
const char* const kCreateScript[] = {"drop table _Options;",
                                     "create table _Options (\n"
                                     "id integer primary key autoincrement,\n"
                                     "edtAudioVolume varchar(100),\n"
                                     "trbHue integer,\n"
                                     "trbSaturation integer,\n"
                                     "trbBrightness integer,\n"
                                     "grpAudioSampleRate integer,\n"
                                     "edtWaterMark varchar(2000),\n"
                                     "edtVideoBitRate varchar(100),\n"
                                     "edtAudioBitRate varchar(100),\n"
                                     "grpNorm integer,\n"
                                     "grpAudioCodec integer,\n"
                                     "grpVideoCodec integer,\n"
                                     "grpFormats integer,\n"
                                     "edtOutPath varchar(2000)\n"
                                     ");"};

// ReadFirstRow reads the columns by position, so this list's order must match its indexes 0 to 13.
// With several rows, order by id with limit 1 picks the lowest id.
const char* const kSelect =
    "select id, edtAudioVolume, trbHue, trbSaturation, trbBrightness, grpAudioSampleRate, "
    "edtWaterMark, edtVideoBitRate, edtAudioBitRate, grpNorm, grpAudioCodec, grpVideoCodec, "
    "grpFormats, edtOutPath from _Options order by id limit 1";

// Runs once FHasRow is set. :id is bound to FRowId, so only the row read or inserted earlier
// changes.
const char* const kUpdate =
    "update _Options set edtAudioVolume = :edtAudioVolume, trbHue = :trbHue, "
    "trbSaturation = :trbSaturation, trbBrightness = :trbBrightness, "
    "grpAudioSampleRate = :grpAudioSampleRate, edtWaterMark = :edtWaterMark, "
    "edtVideoBitRate = :edtVideoBitRate, edtAudioBitRate = :edtAudioBitRate, grpNorm = :grpNorm, "
    "grpAudioCodec = :grpAudioCodec, grpVideoCodec = :grpVideoCodec, grpFormats = :grpFormats, "
    "edtOutPath = :edtOutPath where id = :id";

// id is left out so autoincrement assigns it; Save then takes it from lastInsertId.
const char* const kInsert =
    "insert into _Options (edtAudioVolume, trbHue, trbSaturation, trbBrightness, "
    "grpAudioSampleRate, edtWaterMark, edtVideoBitRate, edtAudioBitRate, grpNorm, grpAudioCodec, "
    "grpVideoCodec, grpFormats, edtOutPath) values (:edtAudioVolume, :trbHue, :trbSaturation, "
    ":trbBrightness, :grpAudioSampleRate, :edtWaterMark, :edtVideoBitRate, :edtAudioBitRate, "
    ":grpNorm, :grpAudioCodec, :grpVideoCodec, :grpFormats, :edtOutPath)";

// The program's own settings beside _Options, whose columns stay as they are.
const char* const kSettingsTable = "_Settings";
// EnsureSettingsTable runs this only when ReadSettings did not find the table; "if not exists"
// keeps a repeat harmless.
const char* const kCreateSettings =
    "create table if not exists _Settings (Name text primary key, Value text)";

// SQL NULL becomes nullopt; any other value, a number included, is converted to its text.
std::optional<std::string> TextColumn(const QVariant& AValue) {
  if (AValue.isNull()) return std::nullopt;
  return AValue.toString().toStdString();
}

// NULL and values that do not convert to int both become nullopt rather than 0. For example, the
// text "abc" makes toInt clear ok.
std::optional<int> IntColumn(const QVariant& AValue) {
  if (AValue.isNull()) return std::nullopt;
  bool ok = false;
  const int value = AValue.toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// A null QVariant typed as QString binds SQL NULL, so a nullopt field clears the column instead of
// writing text.
QVariant TextValue(const std::optional<std::string>& AValue) {
  return AValue ? QVariant(QString::fromStdString(*AValue))
                : QVariant(QMetaType(QMetaType::QString));
}

QVariant IntValue(const std::optional<int>& AValue) {
  return AValue ? QVariant(*AValue) : QVariant(QMetaType(QMetaType::Int));
}

}  // namespace

TSettingsStore::TSettingsStore() {
  // One connection per store: tests and a second window must not share one.
  static std::atomic<int> counter{0};
  // ++counter gives 1 to the first store and 2 to the second. Names are not reused within a run,
  // so one destructor's removeDatabase cannot drop another store's connection.
  FConnection = QStringLiteral("plumeria-settings-%1").arg(++counter);
}

TSettingsStore::~TSettingsStore() {
  if (QSqlDatabase::contains(FConnection)) {
    // Passing false fetches the connection without opening it; it is closed before its name is
    // removed.
    QSqlDatabase::database(FConnection, false).close();
    QSqlDatabase::removeDatabase(FConnection);
  }
}

// Resets every cached value, so Row() and Setting() read as empty after a failure. The message is
// "what: reason", or just "what" when the reason is blank; for example, "cannot read it" with " no
// such table " becomes "cannot read it: no such table". Always returns false so callers can return
// Fail(...) directly.
bool TSettingsStore::Fail(const QString& AWhat, const QString& AReason) {
  FUsable = false;
  FHasRow = false;
  FRow = {};
  FSettings.clear();
  FHasSettingsTable = false;
  FErrorText = AReason.trimmed().isEmpty() ? AWhat : AWhat + ": " + AReason.trimmed();
  if (QSqlDatabase::contains(FConnection)) QSqlDatabase::database(FConnection, false).close();
  return false;
}

bool TSettingsStore::Open(const QString& AFileName) {
  FFileName = AFileName;
  FErrorText.clear();
  FUsable = false;
  // Existence is checked before opening, because opening a missing file creates it, and Create
  // must run only for a file that was new.
  const bool exists = QFileInfo::exists(AFileName);
  // A directory or other non-regular path is refused before any connection is touched.
  if (exists && !QFileInfo(AFileName).isFile()) return Fail("not a file", "");
  // A second Open on the same store reuses its connection, closing it and pointing it at the new
  // file.
  QSqlDatabase db = QSqlDatabase::contains(FConnection)
                        ? QSqlDatabase::database(FConnection, false)
                        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnection);
  if (!db.isValid()) return Fail("the SQLite driver of Qt SQL is missing", "");
  db.close();
  db.setDatabaseName(AFileName);
  if (!db.open()) return Fail("cannot open it", db.lastError().text());
  // Create has already called Fail on error, so its false is passed up as it is.
  if (!exists && !Create()) return false;
  // ReadSettings runs only after ReadFirstRow succeeded. ReadFirstRow sets FUsable, but a failing
  // ReadSettings clears it again through Fail.
  return ReadFirstRow() && ReadSettings();
}

bool TSettingsStore::Create() {
  QSqlDatabase db = QSqlDatabase::database(FConnection, false);
  QSqlQuery query(db);
  // Before the first table: the page size is fixed when the file gets its first page.
  if (!query.exec(QStringLiteral("pragma page_size = %1").arg(kPageSize)))
    return Fail("cannot create it", query.lastError().text());
  for (const char* statement : kCreateScript) {
    // The script starts by dropping the table, which a new file does not have yet.
    if (!query.exec(QString::fromLatin1(statement)) &&
        !QString::fromLatin1(statement).startsWith("drop table"))
      return Fail("cannot create it", query.lastError().text());
  }
  return true;
}

bool TSettingsStore::ReadFirstRow() {
  QSqlDatabase db = QSqlDatabase::database(FConnection, false);
  QSqlQuery query(db);
  if (!query.exec(QString::fromLatin1(kSelect)))
    return Fail("cannot read it", query.lastError().text());
  // Clearing first leaves every field nullopt on an empty table. FRowId keeps its old value then,
  // but it is only read while FHasRow is true.
  FRow = {};
  FHasRow = query.next();
  if (FHasRow) {
    FRowId = query.value(0).toLongLong();
    FRow.edtAudioVolume = TextColumn(query.value(1));
    FRow.trbHue = IntColumn(query.value(2));
    FRow.trbSaturation = IntColumn(query.value(3));
    FRow.trbBrightness = IntColumn(query.value(4));
    FRow.grpAudioSampleRate = IntColumn(query.value(5));
    FRow.edtWaterMark = TextColumn(query.value(6));
    FRow.edtVideoBitRate = TextColumn(query.value(7));
    FRow.edtAudioBitRate = TextColumn(query.value(8));
    FRow.grpNorm = IntColumn(query.value(9));
    FRow.grpAudioCodec = IntColumn(query.value(10));
    FRow.grpVideoCodec = IntColumn(query.value(11));
    FRow.grpFormats = IntColumn(query.value(12));
    FRow.edtOutPath = TextColumn(query.value(13));
  }
  // The store is usable even without a row; Save then inserts one.
  FUsable = true;
  return true;
}

// Picks update or insert by FHasRow. The first save on an empty table inserts and records the new
// id, so later saves update that same row. FRow is replaced only after the statement succeeds.
bool TSettingsStore::Save(const TSavedOptionChoices& AChoices) {
  if (!FUsable) return false;
  QSqlDatabase db = QSqlDatabase::database(FConnection, false);
  QSqlQuery query(db);
  if (!query.prepare(QString::fromLatin1(FHasRow ? kUpdate : kInsert)))
    return Fail("cannot write it", query.lastError().text());
  query.bindValue(":edtAudioVolume", TextValue(AChoices.edtAudioVolume));
  query.bindValue(":trbHue", IntValue(AChoices.trbHue));
  query.bindValue(":trbSaturation", IntValue(AChoices.trbSaturation));
  query.bindValue(":trbBrightness", IntValue(AChoices.trbBrightness));
  query.bindValue(":grpAudioSampleRate", IntValue(AChoices.grpAudioSampleRate));
  query.bindValue(":edtWaterMark", TextValue(AChoices.edtWaterMark));
  query.bindValue(":edtVideoBitRate", TextValue(AChoices.edtVideoBitRate));
  query.bindValue(":edtAudioBitRate", TextValue(AChoices.edtAudioBitRate));
  query.bindValue(":grpNorm", IntValue(AChoices.grpNorm));
  query.bindValue(":grpAudioCodec", IntValue(AChoices.grpAudioCodec));
  query.bindValue(":grpVideoCodec", IntValue(AChoices.grpVideoCodec));
  query.bindValue(":grpFormats", IntValue(AChoices.grpFormats));
  query.bindValue(":edtOutPath", TextValue(AChoices.edtOutPath));
  // Only the update statement has :id.
  if (FHasRow) query.bindValue(":id", FRowId);
  if (!query.exec()) return Fail("cannot write it", query.lastError().text());
  if (!FHasRow) {
    FHasRow = true;
    FRowId = query.lastInsertId().toLongLong();
  }
  FRow = AChoices;
  return true;
}

bool TSettingsStore::ReadSettings() {
  QSqlDatabase db = QSqlDatabase::database(FConnection, false);
  FSettings.clear();
  FHasSettingsTable = db.tables().contains(QString::fromLatin1(kSettingsTable));
  // A file without _Settings is accepted and left unaltered; EnsureSettingsTable creates the table
  // on the first SetSetting that has a value to write.
  if (!FHasSettingsTable) return true;
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("select Name, Value from _Settings")))
    return Fail("cannot read it", query.lastError().text());
  while (query.next())
    if (!query.value(0).isNull() && !query.value(1).isNull())
      FSettings.insert(query.value(0).toString(), query.value(1).toString());
  return true;
}

bool TSettingsStore::EnsureSettingsTable() {
  if (FHasSettingsTable) return true;
  QSqlQuery query(QSqlDatabase::database(FConnection, false));
  if (!query.exec(QString::fromLatin1(kCreateSettings)))
    return Fail("cannot write it", query.lastError().text());
  FHasSettingsTable = true;
  return true;
}

std::optional<QString> TSettingsStore::Setting(const QString& AName) const {
  const auto it = FSettings.constFind(AName);
  if (it == FSettings.constEnd()) return std::nullopt;
  return *it;
}

QString TSettingsStore::Setting(const QString& AName, const QString& ADefault) const {
  return FSettings.value(AName, ADefault);
}

bool TSettingsStore::SetSetting(const QString& AName, const QString& AValue) {
  // The value is still cached so Setting() returns it during this run, but false reports that the
  // file does not hold it.
  if (!FUsable) {
    FSettings.insert(AName, AValue);
    return false;
  }
  const auto it = FSettings.constFind(AName);
  // An unchanged value needs no write, so no table is created and no statement runs.
  if (it != FSettings.constEnd() && *it == AValue) return true;
  if (!EnsureSettingsTable()) return false;
  QSqlQuery query(QSqlDatabase::database(FConnection, false));
  // Name is the primary key, so an existing name has its row replaced rather than duplicated.
  query.prepare(QStringLiteral("insert or replace into _Settings (Name, Value) values (?, ?)"));
  query.addBindValue(AName);
  query.addBindValue(AValue);
  if (!query.exec()) return Fail("cannot write it", query.lastError().text());
  FSettings.insert(AName, AValue);
  return true;
}

bool TSettingsStore::RemoveSetting(const QString& AName) {
  // Dropped from the cache first, even on an unusable store.
  const bool had = FSettings.remove(AName) > 0;
  if (!FUsable) return false;
  // No delete is needed when the name was not cached or the file has no _Settings table; both
  // count as success.
  if (!had || !FHasSettingsTable) return true;
  QSqlQuery query(QSqlDatabase::database(FConnection, false));
  query.prepare(QStringLiteral("delete from _Settings where Name = ?"));
  query.addBindValue(AName);
  if (!query.exec()) return Fail("cannot write it", query.lastError().text());
  return true;
}
