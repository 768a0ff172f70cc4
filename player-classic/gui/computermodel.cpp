#include "computermodel.h"

// Empty until the legacy interface is built.
ComputerModel::ComputerModel(QObject* parent) : QAbstractListModel(parent) {}

int ComputerModel::rowCount(const QModelIndex&) const
{
  return 0;
}

QVariant ComputerModel::data(const QModelIndex&, int) const
{
  return QVariant();
}
