#include "JobListModel.h"

TJobListModel::TJobListModel(QObject* AParent)
    : QAbstractTableModel(AParent), FCaptions{"Input",        "Total Time", "File Size",
                                              "Output",       "Progress",   "FPS",
                                              "Current Time", "File Size"} {}

int TJobListModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TJobListModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : jcColumnCount;
}

QVariant TJobListModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= rowCount() || AIndex.column() >= jcColumnCount)
    return {};
  if (ARole == Qt::DisplayRole || ARole == Qt::ToolTipRole)
    return FRows[AIndex.row()].Cells[AIndex.column()];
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
