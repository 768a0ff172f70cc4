#include "delayedflushthread.h"

#include "computermanager.h"
#include "hoststore.h"

#include <QMutexLocker>
#include <QReadLocker>

void DelayedFlushThread::run()
{
  ComputerManager& manager = *m_ComputerManager;
  for (;;) {
    {
      QMutexLocker flushLocker(&manager.m_DelayedFlushMutex);
      while (!isInterruptionRequested() && !manager.m_NeedsDelayedFlush) {
        manager.m_DelayedFlushCondition.wait(&manager.m_DelayedFlushMutex);
      }
      if (!manager.m_NeedsDelayedFlush) {
        return;
      }
      // A request made from here on gets a pass of its own.
      manager.m_NeedsDelayedFlush = false;

      manager.m_LastSerializedHosts.clear();
      QReadLocker listLocker(&manager.m_Lock);
      for (const NvComputer* computer : std::as_const(manager.m_KnownHosts)) {
        QReadLocker computerLocker(&computer->lock);
        manager.m_LastSerializedHosts.insert(computer->uuid, *computer);
      }
    }

    HostStore::writeHosts(manager.m_KnownHosts, manager.m_Lock);
  }
}
