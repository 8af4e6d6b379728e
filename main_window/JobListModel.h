// The job rows of the main window's list: the eight columns a row shows, and beside them the
// job's output folder and output path with its "converted" tag (FFolderList and FOutFileList),
// so that rows and both lists cannot drift apart.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <array>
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

struct TJobRow {
  std::array<QString, jcColumnCount> Cells;
  QString Folder;   // entry of FFolderList
  QString OutFile;  // entry of FOutFileList
  int Tag = 0;      // 1 once the job's task ended without a failure
  // What the row's tooltip shows: the full input path and the two option strings.
  QString InputFile;
  QString InputOptions;
  QString OutputOptions;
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
  QString Cell(int ARow, int AColumn) const { return FRows.at(ARow).Cells.at(AColumn); }
  void SetCell(int ARow, int AColumn, const QString& AText);
  void SetTag(int ARow, int ATag) { FRows.at(ARow).Tag = ATag; }
  // Captions of the tooltip's lines: input file, output file, input and output options.
  void SetToolTipLabels(const QStringList& ALabels);
  // The row's tooltip: full input and output paths and both option strings, one per line.
  QString ToolTip(int ARow) const;

 private:
  std::vector<TJobRow> FRows;
  QStringList FCaptions;
  QStringList FToolTipLabels;
};
