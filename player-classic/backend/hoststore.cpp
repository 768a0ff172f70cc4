#include "hoststore.h"

#include "nvcomputer.h"
#include "settingsfile.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QSettings>

#include <utility>

namespace {

const QString k_Hosts = QStringLiteral("hosts");
const QString k_HostsBackup = QStringLiteral("hostsbackup");

std::function<void()>& betweenArraysHook()
{
  static std::function<void()> hook;
  return hook;
}

void writeArray(QSettings& settings, const QString& array, const QMap<QString, NvComputer*>& hosts,
                QReadWriteLock& listLock, bool withApps)
{
  QReadLocker locker(&listLock);
  settings.beginWriteArray(array);
  int index = 0;
  for (const NvComputer* computer : hosts) {
    settings.setArrayIndex(index++);
    computer->serialize(settings, withApps);
  }
  settings.endArray();
}

} // namespace

namespace HostStore {

void loadHosts(QMap<QString, NvComputer*>& hosts, QHash<QString, NvComputer>& lastStored)
{
  QSettings settings;
  // A backup with entries means the last write stopped before "hosts" was whole.
  int count = settings.beginReadArray(k_HostsBackup);
  if (count == 0) {
    settings.endArray();
    count = settings.beginReadArray(k_Hosts);
  }
  for (int i = 0; i < count; i++) {
    settings.setArrayIndex(i);
    auto* computer = new NvComputer(settings);
    delete hosts.value(computer->uuid, nullptr);
    hosts.insert(computer->uuid, computer);
    lastStored.insert(computer->uuid, *computer);
  }
  settings.endArray();
}

void writeHosts(const QMap<QString, NvComputer*>& hosts, QReadWriteLock& listLock)
{
  // Two writes of the file: the backup must be on disk for a write cut off before "hosts" is
  // whole. A backup left by a write that was cut off may hold more entries than this one.
  SettingsFile::update([&](QSettings& settings) {
    settings.remove(k_HostsBackup);
    writeArray(settings, k_HostsBackup, hosts, listLock, false);
  });
  if (betweenArraysHook()) {
    betweenArraysHook()();
  }
  SettingsFile::update([&](QSettings& settings) {
    settings.remove(k_Hosts);
    writeArray(settings, k_Hosts, hosts, listLock, true);
    settings.remove(k_HostsBackup);
  });
}

void setBetweenArraysHook(std::function<void()> hook)
{
  betweenArraysHook() = std::move(hook);
}

} // namespace HostStore
