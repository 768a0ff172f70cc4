#include "deferredhostdeletiontask.h"

#include "boxartmanager.h"
#include "computermanager.h"
#include "computerpollingentry.h"

#include <QDebug>
#include <QWriteLocker>

#include <algorithm>

void DeferredHostDeletionTask::run()
{
  removeHost();
  m_ComputerManager->deletionEnded();
}

void DeferredHostDeletionTask::removeHost()
{
  ComputerPollingEntry* pollingEntry = nullptr;
  {
    QWriteLocker locker(&m_ComputerManager->m_Lock);
    auto asked = m_ComputerManager->m_DeletionsAsked.find(m_Computer);
    if (asked != m_ComputerManager->m_DeletionsAsked.end() && --*asked == 0) {
      m_ComputerManager->m_DeletionsAsked.erase(asked);
    }
    // Found by the pointer alone: a record deleted already may be freed, and is not read.
    const QMap<QString, NvComputer*>& hosts = m_ComputerManager->m_KnownHosts;
    const auto it = std::find(hosts.cbegin(), hosts.cend(), m_Computer);
    if (it == hosts.cend()) {
      return;
    }
    const QString uuid = it.key();
    pollingEntry = m_ComputerManager->m_PollEntries.take(uuid);
    m_ComputerManager->m_KnownHosts.remove(uuid);
  }

  // The save takes the flush mutex, which comes before the list lock.
  m_ComputerManager->saveHosts();

  // Waits for every polling thread of the host, then for the tasks and the handling of a
  // queued change that still use the record.
  delete pollingEntry;
  BoxArtManager::deleteBoxArt(m_Computer);
  if (!m_ComputerManager->waitForHostReleased(m_Computer)) {
    // Its holder may still read it: the record stays allocated rather than freed under it.
    qWarning() << "A task still uses the deleted host; its record is left to it";
    return;
  }
  delete m_Computer;
}
