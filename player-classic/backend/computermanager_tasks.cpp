#include "computermanager.h"

#include "pendingaddtask.h"
#include "pendingpairingtask.h"
#include "pendingquittask.h"
#include "typedhostaddress.h"

#include <QThreadPool>
#include <QWriteLocker>

// The host tasks' entry points: adding by address, pairing by PIN and quitting the running app,
// each a task on the global pool that reports through the host list's signals.

void ComputerManager::addNewHostManually(QString address)
{
  const NvAddress parsed = parseTypedHostAddress(address);
  if (parsed.isNull()) {
    emit computerAddCompleted(false, false);
    return;
  }
  addNewHost(parsed, false, QString(), NvAddress());
}

void ComputerManager::addNewHost(NvAddress address, bool mdns, QString mdnsHostName, NvAddress ipv6Address)
{
  QThreadPool::globalInstance()->start(
      new PendingAddTask(this, std::move(address), std::move(ipv6Address), std::move(mdnsHostName), mdns));
}

// Runs a task that uses the record under a hold, so a deletion of the host frees the record only
// once the task is done with it.
void ComputerManager::startHeldTask(NvComputer* computer, QRunnable* task)
{
  task->setAutoDelete(false);
  QThreadPool::globalInstance()->start([this, computer, task] {
    task->run();
    delete task;
    releaseHost(computer);
  });
}

void ComputerManager::pairHost(NvComputer* computer, QString pin)
{
  // A host deleted meanwhile has nothing left to pair.
  if (!holdHost(computer)) {
    return;
  }
  startHeldTask(computer, new PendingPairingTask(this, computer, std::move(pin)));
}

void ComputerManager::quitRunningApp(NvComputer* computer)
{
  if (!holdHost(computer)) {
    return;
  }
  {
    QWriteLocker locker(&computer->lock);
    computer->quitPending = true;
  }
  startHeldTask(computer, new PendingQuitTask(this, computer));
}
