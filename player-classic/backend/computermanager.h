#pragma once
// The legacy host list: every known host record keyed by its UUID, loaded from the settings
// store at creation and written back by a background flush thread whenever a stored field
// changes, polled while some page or the seeker wants live state, and the one place that
// raises the host signals, always on the interface thread. A QML singleton made with the
// engine's preferences object.
//
// Lock order: the flush mutex, then the list lock, then a record's own lock.

#include "compatfetcher.h"
#include "nvaddress.h"
#include "nvcomputer.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

class ComputerPollingEntry;
class DelayedFlushThread;
class MdnsBrowser;
class MdnsPendingComputer;
class MdnsServer;
class MdnsService;
class StreamingPreferences;

class QRunnable;

class ComputerManager : public QObject {
  Q_OBJECT

  // The flush thread, the deletion task and the host tasks work on the list under its locks.
  friend class DelayedFlushThread;
  friend class DeferredHostDeletionTask;
  friend class PendingAddTask;
  friend class PendingPairingTask;
  friend class PendingQuitTask;

public:
  static constexpr unsigned short k_DefaultHttpPort = 47989;

  // Loads the list from the store and starts the flush thread; no host is polled yet.
  explicit ComputerManager(StreamingPreferences* prefs);
  // Writes a pending save, then stops polling and frees every record.
  ~ComputerManager() override;

  // Reference-counted: polling runs from the first start to the matching last stop. The stop
  // only asks the polling threads to end and never waits for them.
  Q_INVOKABLE void startPolling();
  Q_INVOKABLE void stopPollingAsync();

  // Typed text ("host", "host:port", "[v6]:port" or a bare IPv6 literal): starts an add task,
  // or raises computerAddCompleted(false, false) at once for text that is no address.
  Q_INVOKABLE void addNewHostManually(QString address);
  // Starts an add task for an address (a typed one, or one from discovery); returns at once.
  void addNewHost(NvAddress address, bool mdns, QString mdnsHostName, NvAddress ipv6Address);
  // Starts a pairing task; the outcome comes as pairingCompleted.
  void pairHost(NvComputer* computer, QString pin);
  // Marks the host as quitting and starts a quit task; the outcome comes as quitAppCompleted.
  void quitRunningApp(NvComputer* computer);

  // Every known host sorted by lower-cased name, equal names in UUID order, without the hosts
  // whose deletion was asked. The records stay owned by the list; read their fields under
  // their own lock.
  QList<NvComputer*> getComputers();
  // Returns at once, the host already gone from getComputers, so that rows taken from it keep
  // naming the same hosts; a pool task removes the host, writes the list and frees the record
  // once no polling thread uses it.
  void deleteHost(NvComputer* computer);
  // Sets a name of the user's own, which later polls keep.
  void renameHost(NvComputer* computer, QString name);
  // After a caller changed a client-side attribute of the record (an app's hidden flag, say).
  void clientSideAttributeUpdated(NvComputer* computer);
  // Four decimal digits from the system's secure generator.
  QString generatePinString();

  // A write when a stored field of the host differs from what was last written.
  void saveHost(NvComputer* computer);
  // A write in any case; requests made before the flush thread takes one coalesce.
  void saveHosts();

  // Starts the host's polling thread when polling runs and none is active. The caller holds
  // the list lock for writing.
  void startPollingComputer(NvComputer* computer);

  // The first global IPv6 address of the list fit to reach the host from outside: not
  // link-local, site-local, unique local, 6to4 or Teredo. Null when there is none.
  QHostAddress getBestGlobalAddressV6(QList<QHostAddress>& addresses);

signals:
  void computerStateChanged(NvComputer* computer);
  void pairingCompleted(NvComputer* computer, QString error);
  void computerAddCompleted(QVariant success, QVariant detectedPortBlocking);
  // An invalid value when a requested quit took effect; the message when it failed.
  void quitAppCompleted(QVariant error);

public slots:
  void handleAboutToQuit();
  // From the polling threads and the add tasks, queued to the interface thread.
  void handleComputerStateChanged(NvComputer* computer);
  // A discovered host's addresses: one local address and at most one IPv6 address go to the
  // add path, and the record is dropped.
  void handleMdnsServiceResolved(MdnsPendingComputer* computer, QList<QHostAddress>& addresses);

private:
  // How long a deletion waits for the holders of its host, and the end of the list for the
  // deletions, before each goes on without them.
  static constexpr int k_HostReleaseWaitMs = 10000;
  static constexpr int k_TeardownWaitMs = 15000;

  // A hold keeps a record from being freed by a deletion: taken only while the list holds the
  // record (false when it no longer does), released once the holder no longer uses it. Queued
  // changes and the host tasks take one; the deletion waits until none is left.
  bool holdHost(NvComputer* computer);
  void releaseHost(NvComputer* computer);
  // False when a holder still uses the record at the deadline.
  bool waitForHostReleased(NvComputer* computer);
  // Runs the task on the global pool and then releases the hold taken for it.
  void startHeldTask(NvComputer* computer, QRunnable* task);
  void deletionEnded();

  // Discovery while polling runs; the caller holds the list lock for writing.
  void startMdnsDiscovery();
  void stopMdnsDiscovery(bool deleteAtOnce);
  void handleMdnsServiceAdded(const MdnsService& service);

  StreamingPreferences* m_Prefs;
  int m_PollingRef = 0;
  QReadWriteLock m_Lock;
  QMap<QString, NvComputer*> m_KnownHosts;
  // Deletions asked per record and not yet carried out by their task, under the list lock.
  QHash<NvComputer*, int> m_DeletionsAsked;
  QMap<QString, ComputerPollingEntry*> m_PollEntries;
  QHash<QString, NvComputer> m_LastSerializedHosts;
  DelayedFlushThread* m_DelayedFlushThread = nullptr;
  CompatFetcher m_CompatFetcher;
  QMutex m_DelayedFlushMutex;
  QWaitCondition m_DelayedFlushCondition;
  bool m_NeedsDelayedFlush = false;
  QMutex m_HoldMutex;
  QWaitCondition m_HoldReleased;
  QHash<NvComputer*, int> m_HostHolds;
  int m_PendingDeletions = 0; // deletion tasks that still use the list, under the hold mutex
  // Discovery, under the list lock; all null or empty while it is off.
  QSharedPointer<MdnsServer> m_MdnsServer;
  MdnsBrowser* m_MdnsBrowser = nullptr;
  QList<MdnsPendingComputer*> m_PendingResolution;
};
