#pragma once
// The legacy system information object, a QML singleton.

#include <QObject>

class SystemProperties : public QObject {
  Q_OBJECT

public:
  SystemProperties();
};
