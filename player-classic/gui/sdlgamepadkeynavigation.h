#pragma once
// Gamepad-to-key navigation of the legacy interface pages, a QML singleton made with the
// engine's preferences object.

#include <QObject>

class StreamingPreferences;

class SdlGamepadKeyNavigation : public QObject {
  Q_OBJECT

public:
  explicit SdlGamepadKeyNavigation(StreamingPreferences* prefs);

private:
  [[maybe_unused]] StreamingPreferences* m_Prefs;
};
