#include "compatfetcher.h"

#include "outsideendpoints.h"
#include "settingsfile.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#define SER_LATESTSUPPORTEDVERSION "latestsupportedversion-v1"

namespace {

// A present piece must be a decimal number of at least 0.
bool readPiece(const QStringList& pieces, qsizetype index, int* value)
{
  if (index >= pieces.size()) {
    *value = 0;
    return true;
  }
  bool ok = false;
  *value = pieces[index].toInt(&ok);
  return ok && *value >= 0;
}

QUrl compatibilityUrl()
{
  return OutsideEndpoints::httpsUrlFromSetting(CompatFetcher::k_ServerKey, QStringLiteral("/compatibility/v1"),
                                               "web server");
}

} // namespace

CompatFetcher::CompatFetcher(QObject* parent) : QObject(parent), m_Nam(new QNetworkAccessManager(this))
{
  m_Nam->setStrictTransportSecurityEnabled(true);
  m_Nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  connect(m_Nam, &QNetworkAccessManager::finished, this, &CompatFetcher::handleCompatInfoFetched);
}

void CompatFetcher::start()
{
  if (m_Nam == nullptr) {
    return;
  }
  const QUrl url = compatibilityUrl();
  if (!url.isValid()) {
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
  m_Nam->get(request);
}

void CompatFetcher::handleCompatInfoFetched(QNetworkReply* reply)
{
  // One reply per run, whatever it brought.
  m_Nam->deleteLater();
  m_Nam = nullptr;

  if (reply->error() != QNetworkReply::NoError) {
    qWarning() << "Failed to download latest compatibility data:"
               << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    reply->deleteLater();
    return;
  }
  reply->deleteLater();
  const QString latest = QString::fromUtf8(reply->readAll()).trimmed();
  SettingsFile::update([&latest](QSettings& settings) {
    settings.setValue(QStringLiteral(SER_LATESTSUPPORTEDVERSION), latest);
  });
  qInfo() << "Latest supported GFE server:" << latest;
}

bool CompatFetcher::isGfeVersionSupported(const QString& gfeVersion)
{
  if (gfeVersion.trimmed().isEmpty()) {
    return true;
  }
  const QString latest = QSettings().value(SER_LATESTSUPPORTEDVERSION).toString();
  if (latest.isEmpty()) {
    return true;
  }

  const QStringList latestPieces = latest.split(QLatin1Char('.'));
  const QStringList hostPieces = gfeVersion.split(QLatin1Char('.'));
  if (hostPieces.size() < 2) {
    qWarning() << "Failed to parse GFE version:" << gfeVersion;
    return true;
  }
  if (latestPieces.size() < 2) {
    qWarning() << "Failed to parse latest supported version:" << latest;
    return true;
  }

  const qsizetype count = std::max(hostPieces.size(), latestPieces.size());
  for (qsizetype i = 0; i < count; i++) {
    int host = 0;
    int supported = 0;
    if (!readPiece(hostPieces, i, &host)) {
      qWarning() << "Failed to parse GFE version:" << gfeVersion;
      return true;
    }
    if (!readPiece(latestPieces, i, &supported)) {
      qWarning() << "Failed to parse latest supported version:" << latest;
      return true;
    }
    if (host < supported) {
      return true;
    }
    if (host > supported) {
      qWarning() << "GFE version" << gfeVersion << "is not supported by this version of Farrowick";
      return false;
    }
  }
  return true;
}
