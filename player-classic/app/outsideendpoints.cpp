#include "outsideendpoints.h"

#include <protocol/qb_protocol.h>

#include <QDebug>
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

QUrl httpsUrlFromSetting(const char* key, const QString& path, const char* what)
{
  const QString server = QSettings().value(QLatin1String(key)).toString().trimmed();
  if (server.isEmpty()) {
    return {};
  }
  QUrl url(QStringLiteral("https://") + server, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
      url.hasFragment()) {
    qWarning().noquote() << "Ignoring the" << what << "setting, which is no host name with an optional port:"
                         << QStringLiteral("\"%1\"").arg(server);
    return {};
  }
  url.setPath(path);
  return url;
}

QUrl wikiPageUrl(const QString& page)
{
  const QString base = QSettings().value(QLatin1String(k_DocumentationWikiKey)).toString().trimmed();
  if (base.isEmpty()) {
    return {};
  }
  QUrl url(base, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
      url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
    qWarning().noquote() << "Ignoring the documentation wiki setting, which is no web address:"
                         << QStringLiteral("\"%1\"").arg(base);
    return {};
  }
  QString path = url.path();
  if (!path.endsWith(QLatin1Char('/'))) {
    path += QLatin1Char('/');
  }
  url.setPath(path + page);
  return url;
}

QUrl communityChatUrl()
{
  const QString address = QSettings().value(QLatin1String(k_CommunityChatKey)).toString().trimmed();
  if (address.isEmpty()) {
    return {};
  }
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
      url.host().isEmpty() || !url.userInfo().isEmpty()) {
    qWarning().noquote() << "Ignoring the community chat setting, which is no web address:"
                         << QStringLiteral("\"%1\"").arg(address);
    return {};
  }
  return url;
}

} // namespace OutsideEndpoints
