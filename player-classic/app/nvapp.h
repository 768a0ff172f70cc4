#pragma once
// One app that a host can launch. The entry point registers the record with the meta-type
// system so that it travels in variants and signals. The host's app list fills the first four
// fields; the last two are the user's own and survive app-list refreshes.

#include <QMetaType>
#include <QString>

class QSettings;

class NvApp {
public:
  NvApp() = default;
  // Reads an app from the settings store's current group (an element of the "apps" array).
  explicit NvApp(QSettings& settings);
  // Writes "name", "id", "hdr", "appcollector", "hidden" and "directlaunch" in that order.
  void serialize(QSettings& settings) const;

  bool operator==(const NvApp& other) const
  {
    return id == other.id && name == other.name && hdrSupported == other.hdrSupported &&
           isAppCollectorGame == other.isAppCollectorGame && hidden == other.hidden &&
           directLaunch == other.directLaunch;
  }
  bool operator!=(const NvApp& other) const { return !operator==(other); }

  int id = 0;
  QString name;
  bool hdrSupported = false;
  bool isAppCollectorGame = false;
  bool hidden = false;       // the user hid the app (client side only)
  bool directLaunch = false; // the user chose it for direct launch (client side only)
};

Q_DECLARE_METATYPE(NvApp)
