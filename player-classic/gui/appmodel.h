#pragma once
// The legacy app list model, a default-constructible QML type.

#include <QAbstractListModel>

class AppModel : public QAbstractListModel {
  Q_OBJECT

public:
  explicit AppModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
};
