// The job rows of the main window's list. A row keeps the job's facts as numbers and states
// (times in microseconds, sizes in bytes, the encoder's progress, the job's outcome) beside its
// output folder and output path with the "converted" tag (FFolderList and FOutFileList), so that
// rows and both lists cannot drift apart. Texts are made only in data() for the display role;
// views and the status line read the raw values through jrValue and jrOutcome.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

enum TJobColumn {
  jcInput,
  jcTotalTime,
  jcFileSize,
  jcOutput,
  jcProgress,
  jcFPS,
  jcCurrentTime,
  jcOutFileSize,
  jcColumnCount
};

// Data roles beside Qt's.
enum TJobRole {
  // The column's raw value: the full path (qint64 microseconds for "Total Time" and "Current
  // Time", qint64 bytes for both "File Size" columns, the converted fraction as a double for
  // "Progress", which may pass 1 when the encoder overshoots its length, and the int frames per
  // second for "FPS"). Invalid while not known: an unknown length, no progress report yet.
  jrValue = Qt::UserRole + 1,
  // The job's TJobOutcome as an int, the same on every column of the row.
  jrOutcome,
  // The job's length in microseconds as the encoder's latest report gives it (it differs from
  // the source's for a clip), the same on every column; invalid while not known.
  jrLength,
};

// How a job's run ended; joPending until its completion arrives.
enum TJobOutcome { joPending, joConverted, joFailed, joStopped, joCancelled };

struct TJobRow {
  // What the row's tooltip shows beside the output path: the full input path and the two
  // option strings.
  QString InputFile;
  QString InputOptions;
  QString OutputOptions;
  QString Folder;   // entry of FFolderList
  QString OutFile;  // entry of FOutFileList
  int Tag = 0;      // 1 once the job's task ended without a failure
  int64_t SourceDuration = 0;  // microseconds; 0 or less: not known
  int64_t SourceSize = 0;      // bytes
  // The encoder's latest progress report, once one has come.
  bool Reported = false;
  int64_t CurrentDuration = 0;  // microseconds converted
  int64_t TotalDuration = -1;   // the job's length as the encoder knows it; -1 not known
  int FPS = 0;                  // the latest rate above 0; 0 none yet
  int64_t CurrentSize = 0;      // bytes written
  TJobOutcome Outcome = joPending;
};

class TJobListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TJobListModel(QObject* AParent = nullptr);

  int rowCount(const QModelIndex& AParent = {}) const override;
  int columnCount(const QModelIndex& AParent = {}) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

  void SetCaptions(const QStringList& ACaptions);
  void Append(const TJobRow& ARow);
  void Remove(int ARow);
  void Clear();
  const TJobRow& Row(int ARow) const { return FRows.at(ARow); }
  // The cell's display text.
  QString Cell(int ARow, int AColumn) const;
  // A progress report of the row's job: media time converted and the job's length in
  // microseconds (0 or less: not known), frames per second (0: keep the last rate), bytes written.
  void SetProgress(int ARow, int64_t ACurrentDuration, int64_t ATotalDuration, int AFPS,
                   int64_t ACurrentSize);
  void SetOutcome(int ARow, TJobOutcome AOutcome);
  void SetTag(int ARow, int ATag) { FRows.at(ARow).Tag = ATag; }
  // Captions of the tooltip's lines: input file, output file, input and output options.
  void SetToolTipLabels(const QStringList& ALabels);
  // The row's tooltip: full input and output paths and both option strings, one per line.
  QString ToolTip(int ARow) const;

 private:
  QString DisplayText(const TJobRow& ARow, int AColumn) const;
  QVariant Value(const TJobRow& ARow, int AColumn) const;
  void RowChanged(int ARow, int AFirstColumn, int ALastColumn);

  std::vector<TJobRow> FRows;
  QStringList FCaptions;
  QStringList FToolTipLabels;
};
