// The settings store: one SQLite file holding the table _Options with one row of the options
// dialog's saved choices, and the table _Settings with the program's own name/value pairs
// (window layout, language, choices the options row has no column for). A file that cannot be
// used is never written to: the program keeps working on the defaults and the store reports why.
#pragma once

#include <QMap>
#include <QString>
#include <optional>

#include "options/OptionModel.h"

class TSettingsStore {
 public:
  TSettingsStore();
  ~TSettingsStore();
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;

  // Creates the file with its table when it does not exist, then opens it and reads its first
  // row. False when the file cannot be used; ErrorText() then says why.
  bool Open(const QString& AFileName);
  bool Usable() const { return FUsable; }
  const QString& ErrorText() const { return FErrorText; }
  const QString& FileName() const { return FFileName; }

  // The values of the first row (all null on an empty table or an unusable store).
  const TSavedOptionChoices& Row() const { return FRow; }
  // Writes the thirteen columns into the first row, appending it on an empty table. Does
  // nothing on an unusable store.
  bool Save(const TSavedOptionChoices& AChoices);

  // The program's own settings. All pairs are read at Open; a name never written reads as
  // nullopt. SetSetting writes through at once and creates _Settings when the file has none yet,
  // so a file of an older version stays unchanged until there is something to keep. On an
  // unusable store the value is kept for this run only and false is returned.
  std::optional<QString> Setting(const QString& AName) const;
  QString Setting(const QString& AName, const QString& ADefault) const;
  bool SetSetting(const QString& AName, const QString& AValue);
  bool RemoveSetting(const QString& AName);

  // Page size asked for at creation (SQLite takes only powers of two).
  static constexpr int kPageSize = 8192;

 private:
  bool Fail(const QString& AWhat, const QString& AReason);
  bool Create();
  bool ReadFirstRow();
  bool ReadSettings();
  bool EnsureSettingsTable();

  QString FConnection;
  QString FFileName;
  QString FErrorText;
  bool FUsable = false;
  bool FHasRow = false;
  qint64 FRowId = 0;
  TSavedOptionChoices FRow;
  QMap<QString, QString> FSettings;
  bool FHasSettingsTable = false;
};
