/*
 * Holds the job rows in a vector and serves them to Qt views as a flat table of jcColumnCount
 * columns. Append, Remove and Clear wrap each change of the vector in the model's begin/end calls,
 * so attached views stay in step. SetProgress and SetOutcome change a row in place and announce it
 * through RowChanged. data() picks by role: display text from DisplayText, raw numbers from Value,
 * the tooltip from ToolTip.
 */
#include "JobListModel.h"

#include <QFileInfo>

// Default captions and tooltip labels, used until SetCaptions and SetToolTipLabels replace them;
// "File Size" appears twice, once for the source and once for the output written.
TJobListModel::TJobListModel(QObject* AParent)
    : QAbstractTableModel(AParent),
      FCaptions{"Input",    "Total Time", "File Size",    "Output",
                "Progress", "FPS",        "Current Time", "File Size"},
      FToolTipLabels{"Input file", "Output file", "Input options", "Output options"} {}

int TJobListModel::rowCount(const QModelIndex& AParent) const {
  // A flat table: only the invisible root has rows, so tree views never expand an entry.
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TJobListModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : jcColumnCount;
}

QVariant TJobListModel::data(const QModelIndex& AIndex, int ARole) const {
  // An index left over from before a Remove or Clear may point past the end; it gets an empty
  // value.
  if (!AIndex.isValid() || AIndex.row() >= rowCount() || AIndex.column() >= jcColumnCount)
    return {};
  const TJobRow& row = FRows[AIndex.row()];
  switch (ARole) {
    case Qt::DisplayRole:
      return DisplayText(row, AIndex.column());
    case Qt::ToolTipRole:
      return ToolTip(AIndex.row());
    case jrValue:
      return Value(row, AIndex.column());
    case jrOutcome:
      return static_cast<int>(row.Outcome);
    case jrLength:
      // Invalid until a report has come with a known length, because SetProgress stores -1 for an
      // unknown one.
      return row.Reported && row.TotalDuration > 0 ? QVariant(qint64{row.TotalDuration})
                                                   : QVariant();
    default:
      return {};
  }
}

QString TJobListModel::DisplayText(const TJobRow& ARow, int AColumn) const {
  switch (AColumn) {
    case jcInput:
      return QFileInfo(ARow.InputFile).fileName();
    // Integer division truncates: 90,500,000 microseconds shows "90".
    case jcTotalTime:
      // Whole seconds.
      return ARow.SourceDuration > 0 ? QString::number(ARow.SourceDuration / 1000000)
                                     : QStringLiteral("N/A");
    case jcFileSize:
      return QString::number(ARow.SourceSize);
    case jcOutput:
      return QFileInfo(ARow.OutFile).fileName();
    case jcProgress:
      if (ARow.Outcome == joConverted) return QStringLiteral("100%");
      // A pending job without any report shows an empty cell rather than 0%.
      if (!ARow.Reported) return {};
      // Truncated, so a job shows 100% only once it has converted all of its length.
      return ARow.TotalDuration > 0
                 ? QString::number(ARow.CurrentDuration * 100 / ARow.TotalDuration) + "%"
                 : QStringLiteral("N/A");
    case jcFPS:
      return ARow.FPS > 0 ? QString::number(ARow.FPS) : QString();
    case jcCurrentTime:
      return ARow.Reported ? QString::number(ARow.CurrentDuration / 1000000) : QString();
    case jcOutFileSize:
      return ARow.Reported ? QString::number(ARow.CurrentSize) : QString();
    default:
      return {};
  }
}

QVariant TJobListModel::Value(const TJobRow& ARow, int AColumn) const {
  switch (AColumn) {
    case jcInput:
      return ARow.InputFile;
    case jcTotalTime:
      // An unknown duration gives an invalid value, not 0, so readers of jrValue can tell unknown
      // from zero.
      return ARow.SourceDuration > 0 ? QVariant(qint64{ARow.SourceDuration}) : QVariant();
    case jcFileSize:
      return qint64{ARow.SourceSize};
    case jcOutput:
      return ARow.OutFile;
    case jcProgress:
      // A converted job reads 1.0 whatever its last report said, matching the "100%" text.
      if (ARow.Outcome == joConverted) return 1.0;
      if (!ARow.Reported || ARow.TotalDuration <= 0) return {};
      return static_cast<double>(ARow.CurrentDuration) / static_cast<double>(ARow.TotalDuration);
    case jcFPS:
      return ARow.FPS > 0 ? QVariant(ARow.FPS) : QVariant();
    case jcCurrentTime:
      return ARow.Reported ? QVariant(qint64{ARow.CurrentDuration}) : QVariant();
    case jcOutFileSize:
      return ARow.Reported ? QVariant(qint64{ARow.CurrentSize}) : QVariant();
    default:
      return {};
  }
}

QString TJobListModel::Cell(int ARow, int AColumn) const {
  // index() yields an invalid index out of range, so Cell returns an empty string there.
  return data(index(ARow, AColumn), Qt::DisplayRole).toString();
}

QVariant TJobListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  // The caption list may be shorter than the columns; sections without a caption fall back to the
  // base class.
  if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 &&
      ASection < FCaptions.size())
    return FCaptions[ASection];
  return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}

void TJobListModel::SetCaptions(const QStringList& ACaptions) {
  FCaptions = ACaptions;
  // Announces every column, whatever the new list's length.
  emit headerDataChanged(Qt::Horizontal, 0, jcColumnCount - 1);
}

void TJobListModel::Append(const TJobRow& ARow) {
  const int row = rowCount();
  // The insert is announced before the push and closed after it, as Qt's model contract needs.
  beginInsertRows({}, row, row);
  FRows.push_back(ARow);
  endInsertRows();
}

void TJobListModel::Remove(int ARow) {
  // Out-of-range rows are ignored without a signal.
  if (ARow < 0 || ARow >= rowCount()) return;
  beginRemoveRows({}, ARow, ARow);
  FRows.erase(FRows.begin() + ARow);
  endRemoveRows();
}

void TJobListModel::Clear() {
  // A reset drops every view's selection and current index at once.
  beginResetModel();
  FRows.clear();
  endResetModel();
}

void TJobListModel::SetProgress(int ARow, int64_t ACurrentDuration, int64_t ATotalDuration,
                                int AFPS, int64_t ACurrentSize) {
  if (ARow < 0 || ARow >= rowCount()) return;
  TJobRow& row = FRows[ARow];
  row.Reported = true;
  row.CurrentDuration = ACurrentDuration;
  // A length of 0 or less is kept as -1, the row's "not known".
  row.TotalDuration = ATotalDuration > 0 ? ATotalDuration : -1;
  // A rate of 0 keeps the previous one.
  if (AFPS > 0) row.FPS = AFPS;
  row.CurrentSize = ACurrentSize;
  // Only the progress columns change; the first four come from the source and output.
  RowChanged(ARow, jcProgress, jcOutFileSize);
}

void TJobListModel::SetOutcome(int ARow, TJobOutcome AOutcome) {
  // Setting the same outcome again emits nothing.
  if (ARow < 0 || ARow >= rowCount() || FRows[ARow].Outcome == AOutcome) return;
  FRows[ARow].Outcome = AOutcome;
  // The whole row, since jrOutcome is the same on every column.
  RowChanged(ARow, 0, jcColumnCount - 1);
}

void TJobListModel::RowChanged(int ARow, int AFirstColumn, int ALastColumn) {
  emit dataChanged(index(ARow, AFirstColumn), index(ARow, ALastColumn),
                   {Qt::DisplayRole, jrValue, jrOutcome, jrLength});
}

// No signal: tooltips are built on each request, so the next hover shows the new labels.
void TJobListModel::SetToolTipLabels(const QStringList& ALabels) {
  FToolTipLabels = ALabels;
}

QString TJobListModel::ToolTip(int ARow) const {
  if (ARow < 0 || ARow >= rowCount()) return {};
  const TJobRow& row = FRows[ARow];
  const QString values[] = {row.InputFile, row.OutFile, row.InputOptions, row.OutputOptions};
  // Rich text with every value escaped: a path or an option string may hold '<' or '&'.
  QString tip = QStringLiteral("<table>");
  // A missing label reads as an empty string through value(i).
  for (int i = 0; i < 4; ++i)
    tip += QStringLiteral(
               "<tr><td style='white-space:nowrap'><b>%1</b></td><td "
               "style='white-space:pre-wrap'>%2</td></tr>")
               .arg(FToolTipLabels.value(i).toHtmlEscaped(), values[i].toHtmlEscaped());
  return tip + QStringLiteral("</table>");
}
