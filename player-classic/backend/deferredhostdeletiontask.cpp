#include "deferredhostdeletiontask.h"

#include "computermanager.h"
#include "computerpollingentry.h"

#include <QReadLocker>
#include <QWriteLocker>

void DeferredHostDeletionTask::run()
{
  removeHost();
  m_ComputerManager->deletionEnded();
}

void DeferredHostDeletionTask::removeHost()
{
  ComputerPollingEntry* pollingEntry = nullptr;
  {
    QString uuid;
    {
      QReadLocker locker(&m_Computer->lock);
      uuid = m_Computer->uuid;
    }
    QWriteLocker locker(&m_ComputerManager->m_Lock);
    // A record the list no longer holds was deleted already.
    if (m_ComputerManager->m_KnownHosts.value(uuid) != m_Computer) {
      return;
    }
    pollingEntry = m_ComputerManager->m_PollEntries.take(uuid);
    m_ComputerManager->m_KnownHosts.remove(uuid);
  }

  // The save takes the flush mutex, which comes before the list lock.
  m_ComputerManager->saveHosts();

  // Waits for every polling thread of the host, then for the tasks and the handling of a
  // queued change that still use the record.
  delete pollingEntry;
  m_ComputerManager->waitForHostReleased(m_Computer);
  delete m_Computer;
}
