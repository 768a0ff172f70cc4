// How a host is reached through its active address, and Wake-on-LAN.
#include "nvcomputer.h"

#include <QDebug>
#include <QHostInfo>
#include <QMap>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QReadLocker>
#include <QSet>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

constexpr int k_ReachabilityTimeoutMs = 3000;
constexpr quint16 k_WolPorts[] = {9, 47009};
// The GameStream ports, relative to the default HTTP port.
constexpr quint16 k_GameStreamPorts[] = {47998, 47999, 48000, 48002, 48010};

} // namespace

NvComputer::Reachability NvComputer::getActiveAddressReachability() const
{
  NvAddress address;
  {
    QReadLocker locker(&lock);
    address = activeAddress;
  }
  if (address.isNull()) {
    return ReachabilityUnknown;
  }

  QTcpSocket socket;
  socket.setProxy(QNetworkProxy::NoProxy);
  socket.connectToHost(address.address(), address.port(), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
  if (!socket.waitForConnected(k_ReachabilityTimeoutMs)) {
    qWarning() << "Unable to check for reachability within 3 seconds";
    return ReachabilityUnknown;
  }

  const QHostAddress local = socket.localAddress();
  const QHostAddress peer = socket.peerAddress();
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    if (!nic.flags().testFlag(QNetworkInterface::IsUp)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      if (entry.ip() != local) {
        continue;
      }
      qInfo() << "Found matching interface:" << nic.humanReadableName() << nic.hardwareAddress() << nic.flags();
      qInfo() << "Interface Type:" << nic.type();
      qInfo() << "Interface MTU:" << nic.maximumTransmissionUnit();

      // Tunnels and VPNs carry the traffic of a distant network, however near it looks.
      const int mtu = nic.maximumTransmissionUnit();
      if (nic.type() == QNetworkInterface::Virtual || nic.type() == QNetworkInterface::Ppp || (mtu != 0 && mtu < 1500) ||
          nic.flags().testFlag(QNetworkInterface::IsPointToPoint) ||
          nic.hardwareAddress().startsWith(QLatin1String("00:FF"), Qt::CaseInsensitive) ||
          nic.humanReadableName().startsWith(QLatin1String("ZeroTier")) ||
          nic.humanReadableName().contains(QLatin1String("VPN"))) {
        return ReachabilityVpn;
      }
      if (entry.prefixLength() < 0) {
        return ReachabilityUnknown;
      }
      return local.isInSubnet(peer, entry.prefixLength()) ? ReachabilityLan : ReachabilityUnknown;
    }
  }
  qWarning() << "No match found for address:" << local;
  return ReachabilityUnknown;
}

bool NvComputer::wake() const
{
  QByteArray packet;
  QString hostName;
  {
    QReadLocker locker(&lock);
    hostName = name;
    if (onlineState == HostStateOnline) {
      qWarning() << name << "is already online";
      return true;
    }
    if (macAddress.isEmpty()) {
      qWarning() << name << "has no MAC address stored";
      return false;
    }
    packet = QByteArray::fromHex("FFFFFFFFFFFF");
    for (int i = 0; i < 16; i++) {
      packet.append(macAddress);
    }
  }

  // Target texts and their ports; 0 means every port the host is known by.
  QMap<QString, quint16> targets;
  QSet<quint16> hostPorts;
  for (const NvAddress& address : uniqueAddresses()) {
    targets.insert(address.address(), address.port());
    hostPorts.insert(address.port());
  }
  targets.insert(QStringLiteral("255.255.255.255"), 0);
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    if (!nic.flags().testFlag(QNetworkInterface::IsUp) || nic.flags().testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    QHostAddress allNodes(QStringLiteral("FF02::1"));
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      if (!entry.ip().scopeId().isEmpty()) {
        allNodes.setScopeId(entry.ip().scopeId());
      }
      if (!entry.broadcast().isNull()) {
        targets.insert(entry.broadcast().toString(), 0);
      }
    }
    if (!allNodes.scopeId().isEmpty()) {
      targets.insert(allNodes.toString(), 0);
    }
  }

  bool sent = false;
  auto send = [&](QUdpSocket& socket, const QHostAddress& target, quint16 port) {
    if (socket.writeDatagram(packet, target, port) == packet.size()) {
      qInfo().nospace().noquote() << "Sent WoL packet to " << hostName << " via " << target.toString() << ":" << port;
      sent = true;
    } else {
      qWarning() << "Send failed:" << socket.error();
    }
  };

  for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(it.key())) {
      addresses.append(literal);
    } else {
      const QHostInfo info = QHostInfo::fromName(it.key());
      if (info.error() != QHostInfo::NoError) {
        qWarning() << "Error resolving" << it.key() << ":" << info.errorString();
        continue;
      }
      addresses = info.addresses();
    }

    QList<quint16> bases;
    if (it.value() != 0) {
      bases.append(it.value());
    } else {
      bases = hostPorts.values();
    }
    for (const QHostAddress& target : addresses) {
      QUdpSocket socket;
      socket.setProxy(QNetworkProxy::NoProxy);
      for (quint16 port : k_WolPorts) {
        send(socket, target, port);
      }
      for (quint16 base : bases) {
        for (quint16 gameStreamPort : k_GameStreamPorts) {
          send(socket, target, static_cast<quint16>(base - k_DefaultHttpPort + gameStreamPort));
        }
      }
    }
  }
  return sent;
}
