#include "nvcomputer.h"

#include "compatfetcher.h"
#include "nvhttp.h"

#include <QReadLocker>
#include <QSettings>
#include <QWriteLocker>

#include <algorithm>

#define SER_HOSTNAME "hostname"
#define SER_CUSTOMNAME "customname"
#define SER_UUID "uuid"
#define SER_MAC "mac"
#define SER_LOCALADDR "localaddress"
#define SER_LOCALPORT "localport"
#define SER_REMOTEADDR "remoteaddress"
#define SER_REMOTEPORT "remoteport"
#define SER_IPV6ADDR "ipv6address"
#define SER_IPV6PORT "ipv6port"
#define SER_MANUALADDR "manualaddress"
#define SER_MANUALPORT "manualport"
#define SER_SRVCERT "srvcert"
#define SER_MJOLNIRSOFTWARE "mjolnirsw"
#define SER_APPLIST "apps"

NvComputer::NvComputer(NvHTTP& http, const QString& serverInfo)
{
  const NvXml::HostFields fields = NvXml::readHostFields(serverInfo, http.httpPort());

  serverCert = http.serverCert();
  customName = false;
  name = fields.name;
  uuid = fields.uuid;
  macAddress = fields.mac;
  serverCodecModeSupport = fields.serverCodecModeSupport;
  maxLumaPixelsHevc = fields.maxLumaPixelsHevc;
  displayModes = fields.displayModes;
  if (!fields.localAddress.isNull()) {
    localAddress = NvAddress(fields.localAddress, http.httpPort());
  }
  activeHttpsPort = fields.httpsPort;
  externalPort = fields.externalPort;
  if (!fields.remoteAddress.isEmpty()) {
    remoteAddress = NvAddress(fields.remoteAddress, externalPort);
  }
  mjolnirServerSoftware = fields.mjolnirServerSoftware;
  pairingState = fields.paired ? Paired : NotPaired;
  currentGame = fields.currentGame;
  appVersion = fields.appVersion;
  gfeVersion = fields.gfeVersion;
  gpuType = fields.gpuType;
  activeAddress = http.address();
  onlineState = HostStateOnline;
  quitPending = false;
  gfeVersionSupported = CompatFetcher::isGfeVersionSupported(gfeVersion);
}

NvComputer::NvComputer(QSettings& settings)
{
  name = settings.value(SER_HOSTNAME).toString();
  customName = settings.value(SER_CUSTOMNAME).toBool();
  uuid = settings.value(SER_UUID).toString();
  macAddress = settings.value(SER_MAC).toByteArray();
  auto readAddress = [&settings](const char* addressKey, const char* portKey) {
    return NvAddress(settings.value(addressKey).toString(),
                     static_cast<unsigned short>(settings.value(portKey, k_DefaultHttpPort).toUInt()));
  };
  localAddress = readAddress(SER_LOCALADDR, SER_LOCALPORT);
  remoteAddress = readAddress(SER_REMOTEADDR, SER_REMOTEPORT);
  ipv6Address = readAddress(SER_IPV6ADDR, SER_IPV6PORT);
  manualAddress = readAddress(SER_MANUALADDR, SER_MANUALPORT);
  serverCert = QSslCertificate(settings.value(SER_SRVCERT).toByteArray());
  mjolnirServerSoftware = settings.value(SER_MJOLNIRSOFTWARE).toBool();

  const int apps = settings.beginReadArray(SER_APPLIST);
  for (int i = 0; i < apps; i++) {
    settings.setArrayIndex(i);
    appList.append(NvApp(settings));
  }
  settings.endArray();
  sortAppList();

  // A stored record has no live state until a fresh one is merged into it.
  currentGame = 0;
  onlineState = HostStateUnknown;
  pairingState = PairingUnknown;
  gfeVersion.clear();
  appVersion.clear();
  gpuType.clear();
  maxLumaPixelsHevc = 0;
  serverCodecModeSupport = 0;
  quitPending = false;
  gfeVersionSupported = true;
  externalPort = remoteAddress.port();
  activeHttpsPort = 0;
}

void NvComputer::sortApps(QList<NvApp>& apps)
{
  std::stable_sort(apps.begin(), apps.end(),
                   [](const NvApp& a, const NvApp& b) { return a.name.toLower() < b.name.toLower(); });
}

void NvComputer::sortAppList()
{
  sortApps(appList);
}

void NvComputer::serialize(QSettings& settings, bool serializeApps) const
{
  QReadLocker locker(&lock);
  settings.setValue(SER_HOSTNAME, name);
  settings.setValue(SER_CUSTOMNAME, customName);
  settings.setValue(SER_UUID, uuid);
  settings.setValue(SER_MAC, macAddress);
  settings.setValue(SER_LOCALADDR, localAddress.address());
  settings.setValue(SER_LOCALPORT, localAddress.port());
  settings.setValue(SER_REMOTEADDR, remoteAddress.address());
  settings.setValue(SER_REMOTEPORT, remoteAddress.port());
  settings.setValue(SER_IPV6ADDR, ipv6Address.address());
  settings.setValue(SER_IPV6PORT, ipv6Address.port());
  settings.setValue(SER_MANUALADDR, manualAddress.address());
  settings.setValue(SER_MANUALPORT, manualAddress.port());
  settings.setValue(SER_SRVCERT, serverCert.toPem());
  settings.setValue(SER_MJOLNIRSOFTWARE, mjolnirServerSoftware);

  // Without apps to write, an earlier stored list stays as it was.
  if (serializeApps && !appList.isEmpty()) {
    settings.remove(SER_APPLIST);
    settings.beginWriteArray(SER_APPLIST);
    for (int i = 0; i < appList.size(); i++) {
      settings.setArrayIndex(i);
      appList[i].serialize(settings);
    }
    settings.endArray();
  }
}

bool NvComputer::isEqualSerialized(const NvComputer& other) const
{
  return name == other.name && customName == other.customName && uuid == other.uuid &&
         macAddress == other.macAddress && localAddress == other.localAddress &&
         remoteAddress == other.remoteAddress && ipv6Address == other.ipv6Address &&
         manualAddress == other.manualAddress && serverCert == other.serverCert &&
         mjolnirServerSoftware == other.mjolnirServerSoftware && appList == other.appList;
}

bool NvComputer::update(const NvComputer& that)
{
  bool changed = false;
  QWriteLocker thisLock(&lock);
  QReadLocker thatLock(&that.lock);

  auto take = [&changed](auto& field, const auto& value) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  auto takeAddress = [&changed](NvAddress& field, const NvAddress& value) {
    if (!value.isNull() && field != value) {
      field = value;
      changed = true;
    }
  };

  if (!customName) {
    take(name, that.name);
  }
  if (!that.macAddress.isEmpty()) {
    take(macAddress, that.macAddress);
  }
  takeAddress(localAddress, that.localAddress);
  takeAddress(remoteAddress, that.remoteAddress);
  takeAddress(ipv6Address, that.ipv6Address);
  takeAddress(manualAddress, that.manualAddress);
  take(activeHttpsPort, that.activeHttpsPort);
  take(externalPort, that.externalPort);
  take(pairingState, that.pairingState);
  take(serverCodecModeSupport, that.serverCodecModeSupport);
  take(currentGame, that.currentGame);
  take(activeAddress, that.activeAddress);
  take(onlineState, that.onlineState);
  take(gfeVersion, that.gfeVersion);
  take(appVersion, that.appVersion);
  take(gfeVersionSupported, that.gfeVersionSupported);
  take(mjolnirServerSoftware, that.mjolnirServerSoftware);
  take(maxLumaPixelsHevc, that.maxLumaPixelsHevc);
  take(gpuType, that.gpuType);
  if (!that.serverCert.isNull()) {
    take(serverCert, that.serverCert);
  }
  if (!that.displayModes.isEmpty()) {
    const bool same = std::equal(displayModes.begin(), displayModes.end(), that.displayModes.begin(),
                                 that.displayModes.end(), [](const HostDisplayMode& a, const HostDisplayMode& b) {
                                   return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate;
                                 });
    if (!same) {
      displayModes = that.displayModes;
      changed = true;
    }
  }
  if (!that.appList.isEmpty()) {
    // The app list changes on its own terms: a new list alone does not mark the record.
    updateAppList(that.appList);
  }
  return changed;
}

bool NvComputer::updateAppList(QList<NvApp> newList)
{
  // The reply comes in host order without the user's flags; compare it in the form it is kept.
  for (const NvApp& existing : appList) {
    for (NvApp& app : newList) {
      if (app.id == existing.id) {
        app.hidden = existing.hidden;
        app.directLaunch = existing.directLaunch;
      }
    }
  }
  sortApps(newList);
  if (appList == newList) {
    return false;
  }
  appList = newList;
  return true;
}

QList<NvAddress> NvComputer::uniqueAddresses() const
{
  QReadLocker locker(&lock);
  QList<NvAddress> unique;
  for (const NvAddress* address : {&activeAddress, &localAddress, &remoteAddress, &ipv6Address, &manualAddress}) {
    if (!address->isNull() && !unique.contains(*address)) {
      unique.append(*address);
    }
  }
  return unique;
}

void NvComputer::setRemoteAddress(const QHostAddress& address)
{
  QWriteLocker locker(&lock);
  remoteAddress = NvAddress(address, externalPort);
}
