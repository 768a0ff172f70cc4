#pragma once
// One app that a host can launch. The entry point registers the record with the meta-type
// system so that it travels in variants and signals; the host records and the host client use
// it with the host access work.

#include <QMetaType>
#include <QString>

class NvApp {
public:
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
