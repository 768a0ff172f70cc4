#include "nvaddress.h"

NvAddress::NvAddress(const QString& address, unsigned short port) : m_Address(address), m_Port(port) {}

NvAddress::NvAddress(const QHostAddress& address, unsigned short port) : m_Address(address.toString()), m_Port(port)
{
}

void NvAddress::setAddress(const QString& address)
{
  m_Address = address;
}

void NvAddress::setAddress(const QHostAddress& address)
{
  m_Address = address.toString();
}

void NvAddress::setPort(unsigned short port)
{
  m_Port = port;
}

QString NvAddress::toString() const
{
  if (isNull()) {
    return QStringLiteral("<NULL>");
  }
  if (QHostAddress(m_Address).protocol() == QAbstractSocket::IPv6Protocol) {
    return QStringLiteral("[%1]:%2").arg(m_Address).arg(m_Port);
  }
  return QStringLiteral("%1:%2").arg(m_Address).arg(m_Port);
}
