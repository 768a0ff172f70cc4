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

void ComputerManager::pairHost(NvComputer* computer, QString pin)
{
  QThreadPool::globalInstance()->start(new PendingPairingTask(this, computer, std::move(pin)));
}

void ComputerManager::quitRunningApp(NvComputer* computer)
{
  QWriteLocker locker(&computer->lock);
  computer->quitPending = true;
  QThreadPool::globalInstance()->start(new PendingQuitTask(this, computer));
}
