// The settings file: created on the first run, read when the options dialog is made, written on
// closing, and left alone when it cannot be used.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include "WindowTestUtil.h"
#include "localization/Locale.h"

using namespace WindowTest;

namespace {

// Reads the file with a connection of the test's own.
struct TRawSettings {
  // Field names in the order the query reports them, so the first-run test also checks column
  // order.
  QStringList Columns;
  // Counts every row returned, not just the first; tests use it to show that a save updates a row
  // rather than adding one.
  int Rows = 0;
  int PageSize = 0;
  // Values of the lowest-id row only, in column order; empty when the table has no rows.
  QVariantList FirstRow;
};

// Opens a connection of its own, named "raw", so the check does not go through the store under
// test. Failures are recorded with EXPECT, so the caller still gets whatever could be read.
TRawSettings ReadRaw(const QString& AFile) {
  TRawSettings raw;
  {
    // The inner block destroys db and query before removeDatabase, because Qt needs a named
    // connection to be out of use when it is removed.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
    db.setDatabaseName(AFile);
    EXPECT_TRUE(db.open());
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec("pragma page_size"));
    if (query.next()) raw.PageSize = query.value(0).toInt();
    EXPECT_TRUE(query.exec("select * from _Options order by id"));
    // The record is taken right after exec, so the column names are known even when no row comes
    // back, as on a first run.
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) raw.Columns << record.fieldName(i);
    while (query.next()) {
      // Post-increment makes the test true only for the first row, so FirstRow is filled once
      // while Rows keeps counting.
      if (raw.Rows++ == 0)
        for (int i = 0; i < record.count(); ++i) raw.FirstRow << query.value(i);
    }
    db.close();
  }
  // Freeing the name lets the next call add "raw" again.
  QSqlDatabase::removeDatabase("raw");
  return raw;
}

QByteArray FileHash(const QString& AFile) {
  QFile f(AFile);
  // An unreadable path gives an empty array, and two unreadable reads compare equal.
  if (!f.open(QIODevice::ReadOnly)) return {};
  // A SHA-256 of the whole content, used only to tell whether the program changed the file's
  // bytes.
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

using Settings = WindowFixture;

TEST_F(Settings, FirstRunCreatesTheFolderTheFileAndTheEmptyTable) {
  // The fixture starts without the application folder, so the window itself must create it.
  ASSERT_FALSE(QFileInfo::exists(ConfigDir + "/Plumeria"));
  auto window = MakeWindow();
  EXPECT_TRUE(window->Settings().Usable()) << window->Settings().ErrorText().toStdString();
  // Both folder paths end in a slash.
  EXPECT_EQ(window->Folders().AppdataDir, ConfigDir + "/");
  EXPECT_EQ(window->Folders().AppdataAppDir, ConfigDir + "/Plumeria/");
  ASSERT_TRUE(QFileInfo(SettingsFile()).isFile());
  const TRawSettings raw = ReadRaw(SettingsFile());
  // The id followed by the thirteen option columns, in this exact order.
  EXPECT_EQ(raw.Columns,
            QStringList({"id", "edtAudioVolume", "trbHue", "trbSaturation", "trbBrightness",
                         "grpAudioSampleRate", "edtWaterMark", "edtVideoBitRate", "edtAudioBitRate",
                         "grpNorm", "grpAudioCodec", "grpVideoCodec", "grpFormats", "edtOutPath"}));
  // A first run creates the table but no row.
  EXPECT_EQ(raw.Rows, 0);
  EXPECT_EQ(raw.PageSize, TSettingsStore::kPageSize);

  // Cancelling the first Add still makes the dialog; nothing was stored, nothing restored.
  NextFile.clear();
  // With NextFile cleared, the chooser yields no file, so the click only builds the dialog.
  window->btnAdd->click();
  ASSERT_NE(window->OptionDialog(), nullptr);
  // Charge stays false because no saved row existed to load.
  EXPECT_FALSE(window->OptionDialog()->Model().Charge);
  EXPECT_EQ(window->OptionDialog()->Model().MesImg, window->Folders().MesImg.toStdString());
  // Closing then writes the dialog's values as the first row.
  window->show();
  window->close();
  window.reset();
  const TRawSettings after = ReadRaw(SettingsFile());
  EXPECT_EQ(after.Rows, 1);
}

// Saving needs the option dialog, so a window closed before any Add leaves the table empty.
TEST_F(Settings, ClosingBeforeTheDialogExistsWritesNothing) {
  auto window = MakeWindow();
  window->show();
  window->close();
  window.reset();
  EXPECT_EQ(ReadRaw(SettingsFile()).Rows, 0);
}

TEST_F(Settings, TheThirteenValuesComeBackAfterARestart) {
  TSavedOptionChoices saved;
  saved.edtOutPath = (OutDir + "/").toStdString();
  saved.grpFormats = fiMKV;
  saved.grpVideoCodec = 3;
  saved.grpAudioCodec = 4;
  saved.grpNorm = 2;
  saved.edtAudioBitRate = "192";
  saved.edtVideoBitRate = "2500";
  // Quotes, a semicolon and SQL text in a value check that strings are stored as data and come
  // back unchanged.
  saved.edtWaterMark = "/tmp/it's a \"mark\"; drop table _Options;.png";
  saved.grpAudioSampleRate = 3;
  saved.trbBrightness = -40;
  saved.trbSaturation = 25;
  saved.trbHue = 70;
  saved.edtAudioVolume = "300";
  // Beyond the thirteen, kept in the program's own table.
  saved.chkVideoQuality = true;
  saved.edtVideoQuality = "28";
  {
    auto window = MakeWindow();
    window->show();
    window->btnAdd->click();  // cancelled: only makes the dialog
    TOptionModel& model = window->OptionDialog()->Model();
    // Puts every saved value into the model, so that closing writes them.
    model.RestoreSaved(saved);
    model.chkWaterMark = true;  // check boxes are not stored
    window->close();
  }
  EXPECT_EQ(ReadRaw(SettingsFile()).Rows, 1);
  {
    auto window = MakeWindow();
    window->show();
    window->btnAdd->click();
    const TOptionModel& model = window->OptionDialog()->Model();
    // Charge is true now that a row was read at startup.
    EXPECT_TRUE(model.Charge);
    const TSavedOptionChoices back = model.SavedChoices();
    EXPECT_EQ(back.edtOutPath, saved.edtOutPath);
    EXPECT_EQ(back.grpFormats, saved.grpFormats);
    EXPECT_EQ(back.grpVideoCodec, saved.grpVideoCodec);
    EXPECT_EQ(back.grpAudioCodec, saved.grpAudioCodec);
    EXPECT_EQ(back.grpNorm, saved.grpNorm);
    EXPECT_EQ(back.edtAudioBitRate, saved.edtAudioBitRate);
    EXPECT_EQ(back.edtVideoBitRate, saved.edtVideoBitRate);
    EXPECT_EQ(back.edtWaterMark, saved.edtWaterMark);
    EXPECT_EQ(back.grpAudioSampleRate, saved.grpAudioSampleRate);
    EXPECT_EQ(back.trbBrightness, saved.trbBrightness);
    EXPECT_EQ(back.trbSaturation, saved.trbSaturation);
    EXPECT_EQ(back.trbHue, saved.trbHue);
    EXPECT_EQ(back.edtAudioVolume, saved.edtAudioVolume);
    EXPECT_EQ(back.chkVideoQuality, saved.chkVideoQuality);
    EXPECT_EQ(back.edtVideoQuality, saved.edtVideoQuality);
    // Values beyond the thirteen can also be read by name through the store.
    EXPECT_EQ(window->Settings().Setting("edtVideoQuality"), QString("28"));
    EXPECT_FALSE(model.chkWaterMark);
    window->close();
  }
  // Saving again updates the one row instead of adding one.
  EXPECT_EQ(ReadRaw(SettingsFile()).Rows, 1);
}

TEST_F(Settings, AnUnusableFileIsLeftAloneAndTheProgramRunsOnDefaults) {
  struct TCase {
    const char* Name;
    // Builds the broken entry at the given path; an ASSERT inside this void lambda ends only the
    // lambda.
    std::function<void(const QString&)> Make;
  };
  const TCase cases[] = {
      {"not a database",
       [](const QString& AFile) {
         QFile f(AFile);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray("this is not an SQLite file, but the user's").repeated(200));
       }},
      {"truncated database",
       [](const QString& AFile) {
         QFile f(AFile);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // A valid 16-byte SQLite header followed by 40 bytes of 0xff, so the file looks like
         // SQLite but holds no usable database.
         f.write(QByteArray("SQLite format 3\0", 16) + QByteArray(40, '\xff'));
       }},
      {"a folder in its place", [](const QString& AFile) { QDir().mkpath(AFile); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty config folder, so a leftover from the previous case cannot
    // affect the next one.
    QDir(ConfigDir).removeRecursively();
    QDir().mkpath(ConfigDir + "/Plumeria");
    c.Make(SettingsFile());
    // Hashed before the window opens the file, to prove later that it was not written.
    const QByteArray before = FileHash(SettingsFile());
    {
      auto window = MakeWindow();
      EXPECT_FALSE(window->Settings().Usable());
      window->show();
      // The notice survives the help text the first show puts into the log.
      ASSERT_TRUE(WaitFor([&] { return !window->FirstShow(); }, 5000));
      const QString log = window->mmoLog->toPlainText();
      EXPECT_TRUE(log.contains(QString::fromStdString(LocaleStrings.MY_INFO).left(20)));
      EXPECT_TRUE(log.contains("converter.srd cannot be used")) << log.toStdString();
      // Adding works on the defaults and closing writes nothing.
      ASSERT_TRUE(AddThroughButton(*window, SourceClip(WorkDir, "a.mkv")));
      EXPECT_FALSE(window->OptionDialog()->Model().Charge);
      window->close();
    }
    EXPECT_EQ(FileHash(SettingsFile()), before);
    // Only the settings file remains in the folder: no other entry was created beside it.
    EXPECT_EQ(QDir(ConfigDir + "/Plumeria").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"converter.srd"});
  }
}

namespace {

// Follows the pattern of ReadRaw under its own connection name; the list is sorted so the
// comparison does not depend on the order reported.
QStringList TablesOf(const QString& AFile) {
  QStringList tables;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw-tables");
    db.setDatabaseName(AFile);
    EXPECT_TRUE(db.open());
    tables = db.tables();
    tables.sort();
    db.close();
  }
  QSqlDatabase::removeDatabase("raw-tables");
  return tables;
}

}  // namespace

// Tests the named-setting part of the store directly, without a window.
TEST_F(Settings, ProgramSettingsComeBackAfterReopeningAndReplaceOrRemoveTheirValue) {
  QDir().mkpath(ConfigDir + "/Plumeria");
  {
    TSettingsStore store;
    ASSERT_TRUE(store.Open(SettingsFile())) << store.ErrorText().toStdString();
    EXPECT_EQ(store.Setting("window.splitter"), std::nullopt);
    // With a fallback, a missing key returns the fallback instead of nullopt.
    EXPECT_EQ(store.Setting("window.splitter", "fallback"), "fallback");
    EXPECT_TRUE(store.SetSetting("window.splitter", "120,300"));
    EXPECT_TRUE(store.SetSetting("language", "old"));
    // A second write to the same key replaces "old" with "fr".
    EXPECT_TRUE(store.SetSetting("language", "fr"));
    EXPECT_TRUE(store.SetSetting("quote'; drop table _Options;--", ""));
    EXPECT_TRUE(store.SetSetting("gone", "soon"));
    EXPECT_TRUE(store.RemoveSetting("gone"));
    // Removing a key that was never written still reports success.
    EXPECT_TRUE(store.RemoveSetting("never written"));
  }
  TSettingsStore store;
  ASSERT_TRUE(store.Open(SettingsFile()));
  EXPECT_EQ(store.Setting("window.splitter"), QString("120,300"));
  EXPECT_EQ(store.Setting("language"), QString("fr"));
  // An empty value is a value, not a missing one.
  EXPECT_EQ(store.Setting("quote'; drop table _Options;--"), QString(""));
  EXPECT_EQ(store.Setting("gone"), std::nullopt);
  // Named settings add no columns to _Options: the count stays at the id plus thirteen.
  EXPECT_EQ(ReadRaw(SettingsFile()).Columns.size(), 14);
}

TEST_F(Settings, AFileWithoutTheProgramTableOpensUnchangedAndGetsItAtTheFirstWrite) {
  QDir().mkpath(ConfigDir + "/Plumeria");
  TSavedOptionChoices saved;
  saved.grpFormats = fiMKV;
  saved.edtOutPath = "/somewhere/";
  {
    TSettingsStore store;
    ASSERT_TRUE(store.Open(SettingsFile()));
    ASSERT_TRUE(store.Save(saved));
  }
  // Only the options table exists here; sqlite_sequence is the table SQLite keeps for
  // AUTOINCREMENT keys.
  ASSERT_EQ(TablesOf(SettingsFile()), QStringList({"_Options", "sqlite_sequence"}));
  const QByteArray before = FileHash(SettingsFile());
  {
    TSettingsStore store;
    ASSERT_TRUE(store.Open(SettingsFile()));
    EXPECT_EQ(store.Row().grpFormats, fiMKV);
    EXPECT_EQ(store.Setting("language"), std::nullopt);
  }
  // Opening the file and reading an absent setting left the file unchanged; the settings table was
  // not created.
  EXPECT_EQ(FileHash(SettingsFile()), before);
  {
    TSettingsStore store;
    ASSERT_TRUE(store.Open(SettingsFile()));
    // This first named write creates _Settings.
    EXPECT_TRUE(store.SetSetting("language", "en"));
    // The options row is untouched by the new table and still saved in place.
    saved.grpFormats = fiMP4;
    EXPECT_TRUE(store.Save(saved));
  }
  EXPECT_EQ(TablesOf(SettingsFile()), QStringList({"_Options", "_Settings", "sqlite_sequence"}));
  const TRawSettings raw = ReadRaw(SettingsFile());
  // The save after the new table was added still leaves a single options row.
  EXPECT_EQ(raw.Rows, 1);
  TSettingsStore store;
  ASSERT_TRUE(store.Open(SettingsFile()));
  EXPECT_EQ(store.Row().grpFormats, fiMP4);
  EXPECT_EQ(store.Setting("language"), QString("en"));
}

TEST_F(Settings, AnUnusableFileKeepsProgramSettingsForTheRunOnly) {
  QDir().mkpath(ConfigDir + "/Plumeria");
  {
    QFile f(SettingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("not a database").repeated(100));
  }
  const QByteArray before = FileHash(SettingsFile());
  TSettingsStore store;
  EXPECT_FALSE(store.Open(SettingsFile()));
  EXPECT_FALSE(store.SetSetting("language", "fr"));
  EXPECT_EQ(store.Setting("language"), QString("fr"));
  EXPECT_EQ(FileHash(SettingsFile()), before);
}

namespace {

// Another connection takes the table away under the open store, so the save at close fails.
void RenameOptionsTable(const QString& AFile) {
  {
    // A separate connection changes the file while the window's store keeps its own connection
    // open.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "thief");
    db.setDatabaseName(AFile);
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    // Renaming keeps the data, but the store's save to _Options then fails.
    ASSERT_TRUE(query.exec("alter table _Options rename to _Gone"));
    db.close();
  }
  QSqlDatabase::removeDatabase("thief");
}

}  // namespace

// A failed save at close is the last chance to tell the user that the choices are lost: a box
// names the file and the reason before the window goes, and the window still closes.
TEST_F(Settings, AFailedSaveAtCloseIsShownInABox) {
  auto window = MakeWindow();
  window->show();
  // The dialog must exist, or closing would not try to save at all.
  window->btnAdd->click();  // cancelled: only makes the dialog
  ASSERT_TRUE(window->Settings().Usable());
  RenameOptionsTable(SettingsFile());
  // Cleared so that only a box raised while closing is counted.
  Warnings.clear();
  // close still returns true after the failed save.
  EXPECT_TRUE(window->close());
  ASSERT_EQ(Warnings.size(), 1) << Warnings.join("\n").toStdString();
  EXPECT_TRUE(Warnings[0].startsWith("The settings could not be saved to " + SettingsFile() + ": "))
      << Warnings[0].toStdString();
  EXPECT_TRUE(Warnings[0].contains("_Options")) << Warnings[0].toStdString();
}

// A file that was unusable from the start was reported then; closing does not ask again.
TEST_F(Settings, AStoreUnusableFromTheStartShowsNoBoxAtClose) {
  QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
  {
    QFile junk(SettingsFile());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all, but long enough to be looked at by SQLite ...........");
  }
  auto window = MakeWindow();
  window->show();
  window->btnAdd->click();
  // The store was unusable from opening, so closing must raise no box.
  ASSERT_FALSE(window->Settings().Usable());
  Warnings.clear();
  window->close();
  EXPECT_TRUE(Warnings.isEmpty()) << Warnings.join("\n").toStdString();
}
