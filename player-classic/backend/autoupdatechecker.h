#pragma once
// The legacy update checker, a QML singleton without a parent.

#include <QObject>

class AutoUpdateChecker : public QObject {
  Q_OBJECT

public:
  AutoUpdateChecker();
};
