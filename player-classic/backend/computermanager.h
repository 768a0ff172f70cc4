#pragma once
// The legacy host list, a QML singleton made with the engine's preferences object.

#include <QObject>

class StreamingPreferences;

class ComputerManager : public QObject {
  Q_OBJECT

public:
  explicit ComputerManager(StreamingPreferences* prefs);

private:
  [[maybe_unused]] StreamingPreferences* m_Prefs;
};
