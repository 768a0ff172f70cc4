#pragma once
// One network address of a host with a port: a host name, an IPv4 or an IPv6 address as text.
// An address with an empty text is null, and its port then means nothing.

#include <QHostAddress>
#include <QString>

class NvAddress {
public:
  NvAddress() = default;
  NvAddress(const QString& address, unsigned short port);
  // Stores the address's text form.
  NvAddress(const QHostAddress& address, unsigned short port);

  void setAddress(const QString& address);
  void setAddress(const QHostAddress& address);
  void setPort(unsigned short port);

  QString address() const { return m_Address; }
  unsigned short port() const { return m_Port; }
  bool isNull() const { return m_Address.isEmpty(); }
  // "<NULL>", "[v6]:port" for an IPv6 address, else "address:port".
  QString toString() const;

  // Equal text and port.
  bool operator==(const NvAddress& other) const { return m_Address == other.m_Address && m_Port == other.m_Port; }
  bool operator!=(const NvAddress& other) const { return !operator==(other); }

private:
  QString m_Address;
  unsigned short m_Port = 0;
};
