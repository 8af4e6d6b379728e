// The settings store: one SQLite file holding the table _Options with one row of the options
// dialog's saved choices. A file that cannot be used is never written to: the program keeps
// working on the dialog's defaults and the store reports why.
#pragma once

#include <QString>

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

  // Page size asked for at creation (SQLite takes only powers of two).
  static constexpr int kPageSize = 8192;

 private:
  bool Fail(const QString& AWhat, const QString& AReason);
  bool Create();
  bool ReadFirstRow();

  QString FConnection;
  QString FFileName;
  QString FErrorText;
  bool FUsable = false;
  bool FHasRow = false;
  qint64 FRowId = 0;
  TSavedOptionChoices FRow;
};
