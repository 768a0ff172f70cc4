#pragma once
// The host list in the settings store: the arrays "hosts" (every host with its apps) and
// "hostsbackup" (the same without apps), written backup first and removed once "hosts" is
// whole, so that a write cut off between the two leaves a complete list to load.

#include <QHash>
#include <QMap>
#include <QString>

#include <functional>

class NvComputer;
class QReadWriteLock;

namespace HostStore {

// Reads the backup when it holds an entry, else "hosts". A later entry with the UUID of an
// earlier one replaces it. Each host's copy goes to `lastStored`.
void loadHosts(QMap<QString, NvComputer*>& hosts, QHash<QString, NvComputer>& lastStored);

// Writes both arrays in map order, each under `listLock` for reading.
void writeHosts(const QMap<QString, NvComputer*>& hosts, QReadWriteLock& listLock);

// Called once the backup is on disk and before "hosts" is rewritten; a test stops a writing
// process there. Empty by default.
void setBetweenArraysHook(std::function<void()> hook);

} // namespace HostStore
