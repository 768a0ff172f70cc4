#include "computerseeker.h"

#include "computermanager.h"
#include "nvcomputer.h"

#include <QReadLocker>
#include <QThreadPool>
#include <QTimer>

ComputerSeeker::ComputerSeeker(ComputerManager* manager, QString computerName, QObject* parent)
    : QObject(parent), m_ComputerManager(manager), m_ComputerName(std::move(computerName)),
      m_TimeoutTimer(new QTimer(this))
{
  m_TimeoutTimer->setSingleShot(true);

  // Wake-on-LAN blocks, so it runs on the pool, on a copy: the host list may free the record
  // meanwhile.
  if (NvComputer* known = findMatchingComputer()) {
    NvComputer copy;
    {
      QReadLocker locker(&known->lock);
      copy = *known;
    }
    QThreadPool::globalInstance()->start([copy] { copy.wake(); });
  }

  connect(m_TimeoutTimer, &QTimer::timeout, this, &ComputerSeeker::onTimeout);
  connect(m_ComputerManager, &ComputerManager::computerStateChanged, this, &ComputerSeeker::onComputerUpdated);
}

void ComputerSeeker::start(int timeout)
{
  m_TimeoutTimer->start(timeout);
  if (findMatchingComputer() == nullptr) {
    m_ComputerManager->addNewHostManually(m_ComputerName);
  }
  m_ComputerManager->startPolling();
}

NvComputer* ComputerSeeker::findMatchingComputer() const
{
  for (NvComputer* computer : m_ComputerManager->getComputers()) {
    if (matchComputer(computer)) {
      return computer;
    }
  }
  return nullptr;
}

bool ComputerSeeker::matchComputer(NvComputer* computer) const
{
  return matches(*computer, m_ComputerName);
}

bool ComputerSeeker::matches(const NvComputer& computer, const QString& text)
{
  const QString wanted = text.toLower();
  QString name;
  QString uuid;
  {
    QReadLocker locker(&computer.lock);
    name = computer.name;
    uuid = computer.uuid;
  }
  if (name.toLower() == wanted || uuid.toLower() == wanted) {
    return true;
  }
  // uniqueAddresses takes the lock itself.
  for (const NvAddress& address : computer.uniqueAddresses()) {
    if (address.address().toLower() == wanted || address.toString().toLower() == wanted) {
      return true;
    }
  }
  return false;
}

bool ComputerSeeker::isOnline(NvComputer* computer) const
{
  QReadLocker locker(&computer->lock);
  return computer->onlineState == NvComputer::HostStateOnline;
}

void ComputerSeeker::onComputerUpdated(NvComputer* computer)
{
  if (!m_TimeoutTimer->isActive() || !matchComputer(computer) || !isOnline(computer)) {
    return;
  }
  m_ComputerManager->stopPollingAsync();
  m_TimeoutTimer->stop();
  emit computerFound(computer);
}

void ComputerSeeker::onTimeout()
{
  m_TimeoutTimer->stop();
  m_ComputerManager->stopPollingAsync();
  emit errorTimeout();
}
