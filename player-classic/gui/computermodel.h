#pragma once
// The legacy host list model, a default-constructible QML type.

#include <QAbstractListModel>

class ComputerModel : public QAbstractListModel {
  Q_OBJECT

public:
  explicit ComputerModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
};
