#include "pendingaddtask.h"

#include "computermanager.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "outsideendpoints.h"
#include "streamingpreferences.h"

#include <protocol/qb_protocol.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QReadLocker>
#include <QSslCertificate>
#include <QThread>
#include <QWriteLocker>
#include <QtEndian>

#include <exception>

namespace {

constexpr int k_RetryPauseSeconds = 5;

// The ports whose blocking keeps a host from answering at all.
constexpr unsigned int k_AddPortFlags = (1u << ML_PORT_INDEX_TCP_47984) | (1u << ML_PORT_INDEX_TCP_47989);

PendingAddTask::ServerInfoRequest& serverInfoRequest()
{
  static PendingAddTask::ServerInfoRequest request;
  return request;
}

bool isPrivateIPv4(const QString& address)
{
  const QHostAddress ip(address);
  if (ip.protocol() != QAbstractSocket::IPv4Protocol) {
    return false;
  }
  return ip.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
         ip.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
         ip.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
}

// The player's public IPv4 address as the STUN server sees it.
bool lookupWanAddress(QHostAddress* wanAddress)
{
  unsigned int address = 0;
  const int error = OutsideEndpoints::findExternalAddressIP4(&address);
  if (error != 0) {
    qWarning() << "STUN failed to get WAN address:" << error;
    return false;
  }
  *wanAddress = QHostAddress(qFromBigEndian(address));
  return true;
}

} // namespace

PendingAddTask::PendingAddTask(ComputerManager* computerManager, NvAddress address, NvAddress mdnsIpv6Address,
                               QString mdnsHostName, bool mdns)
    : m_ComputerManager(computerManager), m_MdnsHostName(std::move(mdnsHostName)), m_Address(std::move(address)),
      m_MdnsIpv6Address(std::move(mdnsIpv6Address)), m_Mdns(mdns),
      m_AboutToQuit(std::make_shared<std::atomic_bool>(false))
{
  connect(this, &PendingAddTask::computerAddCompleted, computerManager, &ComputerManager::computerAddCompleted);
  connect(this, &PendingAddTask::computerStateChanged, computerManager, &ComputerManager::handleComputerStateChanged);
  m_AboutToQuitConnection = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                    QCoreApplication::instance(), [flag = m_AboutToQuit] { *flag = true; });
}

PendingAddTask::~PendingAddTask()
{
  QObject::disconnect(m_AboutToQuitConnection);
}

void PendingAddTask::handleAboutToQuit()
{
  *m_AboutToQuit = true;
}

void PendingAddTask::setServerInfoRequest(ServerInfoRequest request)
{
  serverInfoRequest() = std::move(request);
}

QString PendingAddTask::requestServerInfo(NvHTTP& http)
{
  if (serverInfoRequest()) {
    return serverInfoRequest()(http);
  }
  return http.getServerInfo(NvHTTP::LogVerbose, false);
}

bool PendingAddTask::detectedPortBlocking()
{
  if (!m_ComputerManager->m_Prefs->detectNetworkBlocking) {
    return false;
  }
  const int result = OutsideEndpoints::testClientConnectivity(k_AddPortFlags);
  return result != 0 && result != -1;
}

QString PendingAddTask::fetchServerInfo(NvHTTP& http)
{
  if (*m_AboutToQuit) {
    return QString();
  }
  try {
    return requestServerInfo(http);
  } catch (const QtNetworkReplyException& e) {
    if (e.getError() == QNetworkReply::ServiceUnavailableError) {
      qWarning() << "Retrying request in 5 seconds after ServiceUnavailableError";
      QThread::sleep(k_RetryPauseSeconds);
      if (*m_AboutToQuit) {
        return QString();
      }
      try {
        QString serverInfo = requestServerInfo(http);
        qInfo() << "Retry successful";
        return serverInfo;
      } catch (const std::exception&) {
        // Reported below as any other failure.
      }
    }
  } catch (const std::exception&) {
    // Reported below.
  }

  if (!m_Mdns) {
    const bool blocked = detectedPortBlocking();
    emit computerAddCompleted(false, blocked);
  }
  return QString();
}

void PendingAddTask::run()
{
  if (m_Mdns) {
    if (m_MdnsIpv6Address.isNull()) {
      qInfo() << "Processing new PC" << m_MdnsHostName << "from mDNS with local address" << m_Address.toString();
    } else {
      qInfo() << "Processing new PC" << m_MdnsHostName << "from mDNS with local address" << m_Address.toString()
              << "and IPv6 address" << m_MdnsIpv6Address.toString();
    }
  } else {
    qInfo() << "Processing new PC at" << m_Address.toString() << "from user";
  }

  NvHTTP http(m_Address, 0, QSslCertificate(), false);
  QString serverInfo = fetchServerInfo(http);
  if (serverInfo.isEmpty() && !m_MdnsIpv6Address.isNull()) {
    http.setAddress(m_MdnsIpv6Address);
    serverInfo = fetchServerInfo(http);
  }
  if (serverInfo.isEmpty()) {
    return;
  }

  auto computer = std::make_unique<NvComputer>(http, serverInfo);
  http.setTrueUid(!computer->mjolnirServerSoftware);

  // A known host is asked again over HTTPS with its pinned certificate: the plain reply is
  // not authenticated.
  bool known = false;
  {
    QReadLocker listLocker(&m_ComputerManager->m_Lock);
    if (NvComputer* existing = m_ComputerManager->m_KnownHosts.value(computer->uuid)) {
      QReadLocker locker(&existing->lock);
      http.setServerCert(existing->serverCert);
      known = true;
    }
  }
  if (known) {
    serverInfo = fetchServerInfo(http);
    if (serverInfo.isEmpty()) {
      return;
    }
    const NvComputer verified(http, serverInfo);
    computer->update(verified);
  }

  if (m_Mdns) {
    {
      QWriteLocker locker(&computer->lock);
      if (http.address() == m_Address) {
        computer->localAddress = m_Address;
      }
    }
    if (QHostAddress(computer->localAddress.address()).protocol() == QAbstractSocket::IPv4Protocol) {
      QHostAddress wanAddress;
      if (lookupWanAddress(&wanAddress)) {
        computer->setRemoteAddress(wanAddress);
      }
    }
    if (!m_MdnsIpv6Address.isNull()) {
      QWriteLocker locker(&computer->lock);
      computer->ipv6Address = m_MdnsIpv6Address;
    }
  } else {
    QWriteLocker locker(&computer->lock);
    computer->manualAddress = m_Address;
  }

  mergeIntoHostList(std::move(computer), isPrivateIPv4(m_Address.address()));
}

void PendingAddTask::mergeIntoHostList(std::unique_ptr<NvComputer> computer, bool privateAddress)
{
  QReadWriteLock& listLock = m_ComputerManager->m_Lock;
  const QString uuid = computer->uuid;

  listLock.lockForRead();
  NvComputer* existing = m_ComputerManager->m_KnownHosts.value(uuid);
  if (existing == nullptr) {
    // Another task may add the host between the two looks.
    listLock.unlock();
    listLock.lockForWrite();
    existing = m_ComputerManager->m_KnownHosts.value(uuid);
  }

  if (existing != nullptr) {
    const bool changed = existing->update(*computer);
    QString name;
    NvAddress activeAddress;
    {
      QReadLocker locker(&existing->lock);
      name = existing->name;
      activeAddress = existing->activeAddress;
    }
    listLock.unlock();
    if (!m_Mdns) {
      emit computerAddCompleted(true, false);
    }
    if (changed) {
      qInfo() << name << "is now at" << activeAddress.toString();
      emit computerStateChanged(existing);
    }
    return;
  }

  NvComputer* added = computer.release();
  m_ComputerManager->m_KnownHosts.insert(uuid, added);
  m_ComputerManager->startPollingComputer(added);
  NvComputer snapshot;
  {
    QReadLocker locker(&added->lock);
    snapshot = *added;
  }
  listLock.unlock();

  // The record may be deleted meanwhile: the checks run on a copy, and the address goes in
  // only while the host is still listed.
  if (!m_Mdns && privateAddress && snapshot.getActiveAddressReachability() != NvComputer::ReachabilityVpn) {
    QHostAddress wanAddress;
    if (lookupWanAddress(&wanAddress)) {
      QReadLocker listLocker(&listLock);
      if (m_ComputerManager->m_KnownHosts.value(uuid) == added) {
        added->setRemoteAddress(wanAddress);
      }
    }
  }
  if (!m_Mdns) {
    emit computerAddCompleted(true, false);
  }
  emit computerStateChanged(added);
}
