#include "outsideendpoints.h"

#include <protocol/qb_protocol.h>

#include <QSettings>

namespace OutsideEndpoints {

namespace {

QString readHostName(const char* key)
{
  return QSettings().value(QLatin1String(key)).toString().trimmed();
}

} // namespace

QString stunServer()
{
  return readHostName(k_StunServerKey);
}

QString connectionTestServer()
{
  return readHostName(k_ConnectionTestServerKey);
}

int findExternalAddressIP4(unsigned int* wanAddress)
{
  const QByteArray server = stunServer().toUtf8();
  if (server.isEmpty()) {
    return k_NoStunServer;
  }
  return QbFindExternalAddressIP4(server.constData(), k_StunPort, wanAddress);
}

int testClientConnectivity(unsigned int portFlags)
{
  const QByteArray server = connectionTestServer().toUtf8();
  if (server.isEmpty()) {
    return -1;
  }
  return QbTestClientConnectivity(server.constData(), k_ConnectionTestPort, portFlags);
}

} // namespace OutsideEndpoints
