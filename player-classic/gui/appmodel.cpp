#include "appmodel.h"

// Empty until the legacy interface is built.
AppModel::AppModel(QObject* parent) : QAbstractListModel(parent) {}

int AppModel::rowCount(const QModelIndex&) const
{
  return 0;
}

QVariant AppModel::data(const QModelIndex&, int) const
{
  return QVariant();
}
