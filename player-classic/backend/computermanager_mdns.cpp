#include "computermanager.h"

#include "mdnsbrowser.h"
#include "mdnspendingcomputer.h"
#include "mdnsserver.h"
#include "streamingpreferences.h"

#include <QtDebug>

// Discovery of hosts that announce themselves over mDNS while polling runs: each found host
// name is resolved by a pending record, and its addresses go to the add path.

void ComputerManager::startMdnsDiscovery()
{
  // A host list made without preferences has no one who asked for discovery.
  if (m_Prefs == nullptr) {
    return;
  }
  if (!m_Prefs->enableMdns) {
    qWarning() << "mDNS is disabled by user preference";
    return;
  }
  m_MdnsServer.reset(new MdnsServer());
  m_MdnsBrowser = new MdnsBrowser(m_MdnsServer.data(), QByteArrayLiteral("_nvstream._tcp.local."));
  connect(m_MdnsBrowser, &MdnsBrowser::serviceAdded, this, &ComputerManager::handleMdnsServiceAdded);
}

void ComputerManager::stopMdnsDiscovery(bool deleteAtOnce)
{
  while (!m_PendingResolution.isEmpty()) {
    MdnsPendingComputer* computer = m_PendingResolution.takeFirst();
    if (deleteAtOnce) {
      delete computer;
    } else {
      computer->deleteLater();
    }
  }
  delete m_MdnsBrowser;
  m_MdnsBrowser = nullptr;
  // A record still resolving keeps the server until it is deleted.
  m_MdnsServer.reset();
}

void ComputerManager::handleMdnsServiceAdded(const MdnsService& service)
{
  qInfo() << "Discovered mDNS host:" << service.hostname();
  auto* computer = new MdnsPendingComputer(m_MdnsServer, service);
  connect(computer, &MdnsPendingComputer::resolvedHost, this, &ComputerManager::handleMdnsServiceResolved);
  m_PendingResolution.append(computer);
}

namespace {

bool isInSubnet(const QHostAddress& address, const char* prefix, int length)
{
  return address.isInSubnet(QHostAddress(QLatin1String(prefix)), length);
}

// Addresses that reach the host only from its own network.
bool isLocalIPv6(const QHostAddress& address)
{
  return isInSubnet(address, "fe80::", 10) || isInSubnet(address, "fec0::", 10) || isInSubnet(address, "fc00::", 7);
}

} // namespace

QHostAddress ComputerManager::getBestGlobalAddressV6(QList<QHostAddress>& addresses)
{
  for (const QHostAddress& address : std::as_const(addresses)) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
      continue;
    }
    if (isInSubnet(address, "fe80::", 10)) {
      continue;
    }
    if (isInSubnet(address, "fec0::", 10)) {
      qInfo() << "Ignoring site-local address:" << address.toString();
      continue;
    }
    if (isInSubnet(address, "fc00::", 7)) {
      qInfo() << "Ignoring ULA:" << address.toString();
      continue;
    }
    if (isInSubnet(address, "2002::", 16)) {
      qInfo() << "Ignoring 6to4 address:" << address.toString();
      continue;
    }
    if (isInSubnet(address, "2001::", 32)) {
      qInfo() << "Ignoring Teredo address:" << address.toString();
      continue;
    }
    return address;
  }
  return QHostAddress();
}

void ComputerManager::handleMdnsServiceResolved(MdnsPendingComputer* computer, QList<QHostAddress>& addresses)
{
  const QHostAddress ipv6 = getBestGlobalAddressV6(addresses);
  const NvAddress ipv6Address = ipv6.isNull() ? NvAddress() : NvAddress(ipv6, computer->port());

  QHostAddress local;
  for (const QHostAddress& address : std::as_const(addresses)) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
      local = address;
      break;
    }
  }
  if (local.isNull()) {
    for (const QHostAddress& address : std::as_const(addresses)) {
      if (address.protocol() == QAbstractSocket::IPv6Protocol && isLocalIPv6(address)) {
        local = address;
        break;
      }
    }
  }
  if (!local.isNull()) {
    addNewHost(NvAddress(local, computer->port()), true, QString::fromUtf8(computer->hostname()), ipv6Address);
  }

  m_PendingResolution.removeOne(computer);
  computer->deleteLater();
}
