#include "JobListModel.h"

TJobListModel::TJobListModel(QObject* AParent)
    : QAbstractTableModel(AParent),
      FCaptions{"Input",    "Total Time", "File Size",    "Output",
                "Progress", "FPS",        "Current Time", "File Size"},
      FToolTipLabels{"Input file", "Output file", "Input options", "Output options"} {}

int TJobListModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TJobListModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : jcColumnCount;
}

QVariant TJobListModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= rowCount() || AIndex.column() >= jcColumnCount)
    return {};
  if (ARole == Qt::DisplayRole) return FRows[AIndex.row()].Cells[AIndex.column()];
  if (ARole == Qt::ToolTipRole) return ToolTip(AIndex.row());
  return {};
}

QVariant TJobListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 &&
      ASection < FCaptions.size())
    return FCaptions[ASection];
  return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}

void TJobListModel::SetCaptions(const QStringList& ACaptions) {
  FCaptions = ACaptions;
  emit headerDataChanged(Qt::Horizontal, 0, jcColumnCount - 1);
}

void TJobListModel::Append(const TJobRow& ARow) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  FRows.push_back(ARow);
  endInsertRows();
}

void TJobListModel::Remove(int ARow) {
  if (ARow < 0 || ARow >= rowCount()) return;
  beginRemoveRows({}, ARow, ARow);
  FRows.erase(FRows.begin() + ARow);
  endRemoveRows();
}

void TJobListModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

void TJobListModel::SetCell(int ARow, int AColumn, const QString& AText) {
  if (ARow < 0 || ARow >= rowCount() || AColumn < 0 || AColumn >= jcColumnCount) return;
  if (FRows[ARow].Cells[AColumn] == AText) return;
  FRows[ARow].Cells[AColumn] = AText;
  const QModelIndex cell = index(ARow, AColumn);
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void TJobListModel::SetToolTipLabels(const QStringList& ALabels) {
  FToolTipLabels = ALabels;
}

QString TJobListModel::ToolTip(int ARow) const {
  if (ARow < 0 || ARow >= rowCount()) return {};
  const TJobRow& row = FRows[ARow];
  const QString values[] = {row.InputFile, row.OutFile, row.InputOptions, row.OutputOptions};
  // Rich text with every value escaped: a path or an option string may hold '<' or '&'.
  QString tip = QStringLiteral("<table>");
  for (int i = 0; i < 4; ++i)
    tip += QStringLiteral(
               "<tr><td style='white-space:nowrap'><b>%1</b></td><td "
               "style='white-space:pre-wrap'>%2</td></tr>")
               .arg(FToolTipLabels.value(i).toHtmlEscaped(), values[i].toHtmlEscaped());
  return tip + QStringLiteral("</table>");
}
