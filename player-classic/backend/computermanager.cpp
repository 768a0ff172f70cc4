#include "computermanager.h"

#include "computerpollingentry.h"
#include "deferredhostdeletiontask.h"
#include "delayedflushthread.h"
#include "hoststore.h"
#include "nvhttp.h"
#include "pcmonitorthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QReadLocker>
#include <QThreadPool>
#include <QWriteLocker>

#include <algorithm>

ComputerManager::ComputerManager(StreamingPreferences* prefs) : m_Prefs(prefs)
{
  qRegisterMetaType<NvComputer*>("NvComputer*");

  HostStore::loadHosts(m_KnownHosts, m_LastSerializedHosts);
  m_CompatFetcher.start();

  m_DelayedFlushThread = new DelayedFlushThread(this);
  m_DelayedFlushThread->setObjectName(QStringLiteral("CM Delayed Flush Thread"));
  m_DelayedFlushThread->start(QThread::currentThread()->priority());

  if (QCoreApplication::instance() != nullptr) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &ComputerManager::handleAboutToQuit);
  }
}

ComputerManager::~ComputerManager()
{
  // A pairing that waits for its PIN holds its host, and a deletion of that host waits for the
  // hold: the wait for the PIN ends now, and neither wait lasts past its deadline.
  NvHTTP::cutWaitsWithoutLimit();
  // A deletion task still running works on the list and its locks.
  {
    QMutexLocker locker(&m_HoldMutex);
    const QDeadlineTimer deadline(k_TeardownWaitMs);
    while (m_PendingDeletions > 0) {
      if (!m_HoldReleased.wait(&m_HoldMutex, deadline)) {
        qWarning() << "The host list ends with" << m_PendingDeletions << "host deletions still running";
        break;
      }
    }
  }

  // Before the list lock: the flush thread takes it, and writes a pending request first.
  {
    QMutexLocker locker(&m_DelayedFlushMutex);
    m_DelayedFlushThread->requestInterruption();
    m_DelayedFlushCondition.wakeOne();
  }
  m_DelayedFlushThread->wait();
  delete m_DelayedFlushThread;

  QWriteLocker locker(&m_Lock);
  for (ComputerPollingEntry* entry : std::as_const(m_PollEntries)) {
    entry->stopActiveThread();
  }
  // Each waits for its threads, so no thread uses a record below.
  qDeleteAll(m_PollEntries);
  m_PollEntries.clear();
  stopMdnsDiscovery(true);
  qDeleteAll(m_KnownHosts);
  m_KnownHosts.clear();
  NvHTTP::allowWaitsWithoutLimit();
}

void ComputerManager::startPolling()
{
  QWriteLocker locker(&m_Lock);
  if (m_PollingRef++ > 0) {
    return;
  }
  qInfo() << "Host polling started";
  startMdnsDiscovery();
  for (NvComputer* computer : std::as_const(m_KnownHosts)) {
    startPollingComputer(computer);
  }
}

void ComputerManager::stopPollingAsync()
{
  QWriteLocker locker(&m_Lock);
  if (--m_PollingRef > 0) {
    return;
  }
  qInfo() << "Host polling stopped";
  stopMdnsDiscovery(false);
  // The threads end on their own within a pause slice or a request and are freed later.
  for (ComputerPollingEntry* entry : std::as_const(m_PollEntries)) {
    entry->stopActiveThread();
  }
}

void ComputerManager::startPollingComputer(NvComputer* computer)
{
  if (m_PollingRef == 0) {
    return;
  }
  QString uuid;
  {
    QReadLocker locker(&computer->lock);
    uuid = computer->uuid;
  }
  ComputerPollingEntry*& entry = m_PollEntries[uuid];
  if (entry == nullptr) {
    entry = new ComputerPollingEntry();
  }
  if (entry->hasActiveThread()) {
    return;
  }
  auto* thread = new PcMonitorThread(computer);
  connect(thread, &PcMonitorThread::computerStateChanged, this, &ComputerManager::handleComputerStateChanged);
  entry->adoptActiveThread(thread);
  thread->start(QThread::currentThread()->priority());
}

QList<NvComputer*> ComputerManager::getComputers()
{
  QList<NvComputer*> computers;
  {
    QReadLocker locker(&m_Lock);
    for (NvComputer* computer : std::as_const(m_KnownHosts)) {
      if (!m_DeletionsAsked.contains(computer)) {
        computers.append(computer);
      }
    }
  }
  QList<QPair<QString, NvComputer*>> named;
  named.reserve(computers.size());
  for (NvComputer* computer : std::as_const(computers)) {
    QReadLocker locker(&computer->lock);
    named.append({computer->name.toLower(), computer});
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  computers.clear();
  for (const auto& entry : std::as_const(named)) {
    computers.append(entry.second);
  }
  return computers;
}

void ComputerManager::deleteHost(NvComputer* computer)
{
  {
    QWriteLocker locker(&m_Lock);
    m_DeletionsAsked[computer]++;
  }
  {
    QMutexLocker locker(&m_HoldMutex);
    m_PendingDeletions++;
  }
  QThreadPool::globalInstance()->start(new DeferredHostDeletionTask(this, computer));
}

void ComputerManager::renameHost(NvComputer* computer, QString name)
{
  if (computer == nullptr) {
    return;
  }
  {
    QWriteLocker locker(&computer->lock);
    computer->name = name;
    computer->customName = true;
  }
  handleComputerStateChanged(computer);
}

void ComputerManager::clientSideAttributeUpdated(NvComputer* computer)
{
  handleComputerStateChanged(computer);
}

QString ComputerManager::generatePinString()
{
  const quint64 value = (static_cast<quint64>(QRandomGenerator::system()->generate()) * 10000) >> 32;
  return QString::asprintf("%04u", static_cast<unsigned>(value));
}

void ComputerManager::saveHost(NvComputer* computer)
{
  if (computer == nullptr) {
    return;
  }
  {
    QMutexLocker flushLocker(&m_DelayedFlushMutex);
    QReadLocker computerLocker(&computer->lock);
    const NvComputer stored = m_LastSerializedHosts.value(computer->uuid);
    if (computer->isEqualSerialized(stored)) {
      return;
    }
  }
  saveHosts();
}

void ComputerManager::saveHosts()
{
  QMutexLocker locker(&m_DelayedFlushMutex);
  m_NeedsDelayedFlush = true;
  m_DelayedFlushCondition.wakeOne();
}

void ComputerManager::handleAboutToQuit()
{
  // The program ends: no task waits for a PIN any longer, and none starts to.
  NvHTTP::cutWaitsWithoutLimit();
  // Written: the entries change as their threads are stopped.
  QWriteLocker locker(&m_Lock);
  for (ComputerPollingEntry* entry : std::as_const(m_PollEntries)) {
    entry->stopActiveThread();
  }
}

bool ComputerManager::holdHost(NvComputer* computer)
{
  QReadLocker locker(&m_Lock);
  if (std::find(m_KnownHosts.cbegin(), m_KnownHosts.cend(), computer) == m_KnownHosts.cend()) {
    return false;
  }
  QMutexLocker holdLocker(&m_HoldMutex);
  m_HostHolds[computer]++;
  return true;
}

void ComputerManager::releaseHost(NvComputer* computer)
{
  QMutexLocker locker(&m_HoldMutex);
  auto it = m_HostHolds.find(computer);
  if (it != m_HostHolds.end() && --*it == 0) {
    m_HostHolds.erase(it);
    m_HoldReleased.wakeAll();
  }
}

void ComputerManager::deletionEnded()
{
  QMutexLocker locker(&m_HoldMutex);
  m_PendingDeletions--;
  m_HoldReleased.wakeAll();
}

bool ComputerManager::waitForHostReleased(NvComputer* computer)
{
  QMutexLocker locker(&m_HoldMutex);
  const QDeadlineTimer deadline(k_HostReleaseWaitMs);
  while (m_HostHolds.contains(computer)) {
    if (!m_HoldReleased.wait(&m_HoldMutex, deadline)) {
      return false;
    }
  }
  return true;
}

void ComputerManager::handleComputerStateChanged(NvComputer* computer)
{
  // A change queued by a polling thread or a task can arrive after the host was deleted.
  if (!holdHost(computer)) {
    return;
  }
  emit computerStateChanged(computer);

  bool quitDone = false;
  {
    QWriteLocker locker(&computer->lock);
    if (computer->quitPending && computer->currentGame == 0) {
      computer->quitPending = false;
      quitDone = true;
    }
  }
  if (quitDone) {
    emit quitAppCompleted(QVariant());
  }
  saveHost(computer);
  releaseHost(computer);
}
