#include "typedhostaddress.h"

#include "nvcomputer.h"

#include <QHostAddress>
#include <QUrl>

namespace {

// The text is read as the host part of a URL of this scheme.
const QString k_Scheme = QStringLiteral("farrowick");

} // namespace

NvAddress parseTypedHostAddress(const QString& text)
{
  const QUrl url = QUrl::fromUserInput(k_Scheme + QStringLiteral("://") + text);
  const QString host = url.host(QUrl::FullyDecoded);
  if (url.isValid() && !host.isEmpty() && url.scheme() == k_Scheme) {
    return NvAddress(host, static_cast<unsigned short>(url.port(NvComputer::k_DefaultHttpPort)));
  }
  // A bare IPv6 literal makes no URL host.
  if (QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol) {
    return NvAddress(text, NvComputer::k_DefaultHttpPort);
  }
  return NvAddress();
}
