#pragma once
// A GameStream host as the player knows it: names, identity, addresses, the pinned
// certificate, versions, codec support, display modes, pairing and running state, apps.
// Built from the host's server information, kept in the settings store, merged with fresher
// records, and able to tell how the host is reached and to wake it.

#include "nvaddress.h"
#include "nvapp.h"
#include "nvxml.h"

#include <QByteArray>
#include <QList>
#include <QReadWriteLock>
#include <QSslCertificate>
#include <QString>

class NvHTTP;
class QSettings;

// Every field of a record but its lock, so that copies take them all in one go.
struct NvComputerFields {
  enum HostState { HostStateUnknown = 0, HostStateOnline = 1, HostStateOffline = 2 };
  enum PairingState { PairingUnknown = 0, Paired = 1, NotPaired = 2 };

  bool quitPending = false;
  int onlineState = HostStateUnknown;
  int pairingState = PairingUnknown;
  NvAddress activeAddress;
  unsigned short activeHttpsPort = 0;
  int currentGame = 0;
  QString gfeVersion;
  QString appVersion;
  QList<HostDisplayMode> displayModes;
  int maxLumaPixelsHevc = 0;
  int serverCodecModeSupport = 0;
  QString gpuType;
  bool gfeVersionSupported = true;
  NvAddress localAddress;
  NvAddress remoteAddress;
  NvAddress ipv6Address;
  NvAddress manualAddress;
  QByteArray macAddress;
  QString name;
  bool customName = false;
  QString uuid;
  QSslCertificate serverCert;
  QList<NvApp> appList;
  bool mjolnirServerSoftware = false;
  unsigned short externalPort = 0;
};

class NvComputer : public NvComputerFields {
public:
  // How the host is reached through its active address.
  enum Reachability { ReachabilityUnknown = 0, ReachabilityLan = 1, ReachabilityVpn = 2 };

  static constexpr unsigned short k_DefaultHttpPort = 47989;
  static constexpr unsigned short k_DefaultHttpsPort = 47984;

  NvComputer() = default;
  // Copies every field but the lock; the source is not locked.
  NvComputer(const NvComputer& other) : NvComputerFields(other) {}
  NvComputer& operator=(const NvComputer& other)
  {
    NvComputerFields::operator=(other);
    return *this;
  }
  // From a server-information reply that came through `http`; never fails.
  NvComputer(NvHTTP& http, const QString& serverInfo);
  // A record read from the settings store's current group.
  explicit NvComputer(QSettings& settings);

  // Apps by lower-cased name; equal names keep their order.
  void sortAppList();
  static void sortApps(QList<NvApp>& apps);

  void serialize(QSettings& settings, bool serializeApps) const;
  // Whether both records would be stored the same. Takes no lock.
  bool isEqualSerialized(const NvComputer& other) const;
  // Merges a fresher record; whether anything but the app list changed.
  bool update(const NvComputer& that);
  // Replaces the app list, keeping the user's own app attributes; whether it changed.
  bool updateAppList(QList<NvApp> newList);
  // The distinct known addresses: active, local, remote, IPv6, manual.
  QList<NvAddress> uniqueAddresses() const;
  void setRemoteAddress(const QHostAddress& address);

  // Blocks up to 3 seconds.
  Reachability getActiveAddressReachability() const;
  // Sends Wake-on-LAN packets; true when the host is online or a packet went out.
  bool wake() const;

  mutable QReadWriteLock lock;
};
