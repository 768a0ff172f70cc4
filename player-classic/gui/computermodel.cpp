#include "computermodel.h"

#include "computermanager.h"
#include "nvcomputer.h"
#include "outsideendpoints.h"
#include "streaming/session.h"

#include <protocol/qb_protocol.h>

#include <QDebug>
#include <QReadLocker>
#include <QStringList>
#include <QThreadPool>

#include <memory>

ComputerModel::ComputerModel(QObject* parent) : QAbstractListModel(parent) {}

void ComputerModel::initialize(ComputerManager* computerManager)
{
  m_ComputerManager = computerManager;
  connect(m_ComputerManager, &ComputerManager::computerStateChanged, this, &ComputerModel::handleComputerStateChanged);
  connect(m_ComputerManager, &ComputerManager::pairingCompleted, this, &ComputerModel::handlePairingCompleted);
  beginResetModel();
  m_Computers = m_ComputerManager->getComputers();
  endResetModel();
}

NvComputer* ComputerModel::computerAt(int computerIndex) const
{
  if (computerIndex < 0 || computerIndex >= m_Computers.size()) {
    qWarning() << "No host in row" << computerIndex;
    return nullptr;
  }
  return m_Computers[computerIndex];
}

int ComputerModel::rowCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : static_cast<int>(m_Computers.size());
}

QHash<int, QByteArray> ComputerModel::roleNames() const
{
  return {
      {NameRole, "name"},
      {OnlineRole, "online"},
      {PairedRole, "paired"},
      {BusyRole, "busy"},
      {WakeableRole, "wakeable"},
      {StatusUnknownRole, "statusUnknown"},
      {ServerSupportedRole, "serverSupported"},
      {DetailsRole, "details"},
  };
}

QVariant ComputerModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.parent().isValid() || index.row() >= m_Computers.size()) {
    return QVariant();
  }
  const NvComputer* computer = m_Computers[index.row()];
  QReadLocker locker(&computer->lock);
  switch (role) {
  case NameRole:
    return computer->name;
  case OnlineRole:
    return computer->onlineState == NvComputer::HostStateOnline;
  case PairedRole:
    return computer->pairingState == NvComputer::Paired;
  case BusyRole:
    return computer->currentGame != 0;
  case WakeableRole:
    return !computer->macAddress.isEmpty();
  case StatusUnknownRole:
    return computer->onlineState == NvComputer::HostStateUnknown;
  case ServerSupportedRole:
    return computer->gfeVersionSupported;
  case DetailsRole:
    return detailsOf(*computer);
  default:
    return QVariant();
  }
}

QString ComputerModel::detailsOf(const NvComputer& computer)
{
  const bool online = computer.onlineState == NvComputer::HostStateOnline;
  QString state;
  switch (computer.onlineState) {
  case NvComputer::HostStateOnline:
    state = tr("Online");
    break;
  case NvComputer::HostStateOffline:
    state = tr("Offline");
    break;
  default:
    state = tr("Unknown");
    break;
  }
  QString pairState;
  switch (computer.pairingState) {
  case NvComputer::NotPaired:
    pairState = tr("Unpaired");
    break;
  case NvComputer::Paired:
    pairState = tr("Paired");
    break;
  default:
    pairState = tr("Unknown");
    break;
  }
  const QString mac =
      computer.macAddress.isEmpty() ? tr("Unknown") : QString::fromLatin1(computer.macAddress.toHex(':'));

  QStringList lines;
  lines << tr("Name: %1").arg(computer.name);
  lines << tr("Status: %1").arg(state);
  lines << tr("Active Address: %1").arg(computer.activeAddress.toString());
  lines << tr("UUID: %1").arg(computer.uuid);
  lines << tr("Local Address: %1").arg(computer.localAddress.toString());
  lines << tr("Remote Address: %1").arg(computer.remoteAddress.toString());
  lines << tr("IPv6 Address: %1").arg(computer.ipv6Address.toString());
  lines << tr("Manual Address: %1").arg(computer.manualAddress.toString());
  lines << tr("MAC Address: %1").arg(mac);
  lines << tr("Pair State: %1").arg(pairState);
  lines << tr("Running Game ID: %1").arg(online ? QString::number(computer.currentGame) : tr("Unknown"));
  lines << tr("HTTPS Port: %1").arg(online ? QString::number(computer.activeHttpsPort) : tr("Unknown"));
  return lines.join(QLatin1Char('\n'));
}

void ComputerModel::deleteComputer(int computerIndex)
{
  NvComputer* computer = computerAt(computerIndex);
  if (computer == nullptr) {
    return;
  }
  beginRemoveRows(QModelIndex(), computerIndex, computerIndex);
  m_ComputerManager->deleteHost(computer);
  m_Computers.removeAt(computerIndex);
  endRemoveRows();
}

QString ComputerModel::generatePinString()
{
  return m_ComputerManager->generatePinString();
}

void ComputerModel::pairComputer(int computerIndex, QString pin)
{
  if (NvComputer* computer = computerAt(computerIndex)) {
    m_ComputerManager->pairHost(computer, pin);
  }
}

void ComputerModel::testConnectionForComputer(int)
{
  auto* task = new DeferredTestConnectionTask();
  connect(task, &DeferredTestConnectionTask::connectionTestCompleted, this, &ComputerModel::connectionTestCompleted);
  QThreadPool::globalInstance()->start(task);
}

void ComputerModel::wakeComputer(int computerIndex)
{
  NvComputer* computer = computerAt(computerIndex);
  if (computer == nullptr) {
    return;
  }
  // A copy: the host list may free the record while the packets are still being sent.
  auto copy = std::make_shared<NvComputer>();
  {
    QReadLocker locker(&computer->lock);
    *copy = *computer;
  }
  QThreadPool::globalInstance()->start([copy] { copy->wake(); });
}

void ComputerModel::renameComputer(int computerIndex, QString name)
{
  if (NvComputer* computer = computerAt(computerIndex)) {
    m_ComputerManager->renameHost(computer, name);
  }
}

Session* ComputerModel::createSessionForCurrentGame(int computerIndex)
{
  NvComputer* computer = computerAt(computerIndex);
  if (computer == nullptr) {
    return nullptr;
  }
  NvApp running;
  bool found = false;
  {
    QReadLocker locker(&computer->lock);
    for (const NvApp& app : std::as_const(computer->appList)) {
      if (app.id == computer->currentGame) {
        running = app;
        found = true;
        break;
      }
    }
  }
  return found ? new Session(computer, running) : nullptr;
}

void ComputerModel::handleComputerStateChanged(NvComputer* computer)
{
  const QList<NvComputer*> fresh = m_ComputerManager->getComputers();
  if (fresh == m_Computers) {
    // A host whose deletion was asked is no longer a row, and has nothing to update.
    const qsizetype row = m_Computers.indexOf(computer);
    if (row >= 0) {
      const QModelIndex changed = index(static_cast<int>(row), 0);
      emit dataChanged(changed, changed, {});
    }
    return;
  }
  beginResetModel();
  m_Computers = fresh;
  endResetModel();
}

void ComputerModel::handlePairingCompleted(NvComputer*, QString error)
{
  emit pairingCompleted(error.isEmpty() ? QVariant() : QVariant(error));
}

void DeferredTestConnectionTask::run()
{
  const int result = OutsideEndpoints::testClientConnectivity(ML_PORT_FLAG_ALL);
  if (result == -1) {
    emit connectionTestCompleted(-1, QString());
    return;
  }
  char blockedPorts[512];
  QbStringifyPortFlags(static_cast<unsigned int>(result), "\n", blockedPorts, sizeof(blockedPorts));
  emit connectionTestCompleted(result, QString::fromLatin1(blockedPorts));
}
