#include "streaming/input/mappingfetcher.h"

#include "path.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrl>

#include <SDL.h>

#define SER_GAMEPADMAPPINGSERVICE "gcmappingservice"

MappingFetcher::MappingFetcher(QObject* parent)
    : QObject(parent), m_Nam(new QNetworkAccessManager(this)) {
  m_Nam->setStrictTransportSecurityEnabled(true);
  m_Nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  connect(m_Nam, &QNetworkAccessManager::finished, this, &MappingFetcher::handleMappingListFetched);
}

void MappingFetcher::start() {
  if (m_Nam == nullptr) {
    return;
  }

  const QString service =
      QSettings().value(QStringLiteral(SER_GAMEPADMAPPINGSERVICE)).toString().trimmed();
  if (service.isEmpty()) {
    return;
  }
  QUrl url(service, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Gamepad mapping download service is not an https:// address: %s",
                qPrintable(service));
    return;
  }
  url.setPath(QStringLiteral("/SDL_GameControllerDB/gamecontrollerdb.txt"));
  url.setQuery(QString());
  url.setFragment(QString());

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);

  const QFileInfo cached = Path::getCacheFileInfo(k_MappingDatabaseFile);
  if (cached.exists()) {
    const QDateTime modified = cached.lastModified().toUTC();
    if (cached.size() > 0 && modified <= QDateTime::currentDateTimeUtc()) {
      request.setHeader(QNetworkRequest::IfModifiedSinceHeader, modified);
    } else {
      // An empty copy or one from the future would keep the download from ever refreshing it.
      Path::deleteCacheFile(k_MappingDatabaseFile);
    }
  }

  m_Nam->get(request);
}

void MappingFetcher::handleMappingListFetched(QNetworkReply* reply) {
  m_Nam->deleteLater();
  m_Nam = nullptr;
  reply->deleteLater();

  if (reply->error() != QNetworkReply::NoError) {
    const char* name =
        QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to download updated gamepad mappings: %s",
                name != nullptr ? name : "UnknownNetworkError");
    return;
  }

  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 304) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Gamepad mappings are up to date");
    return;
  }

  const QByteArray body = reply->readAll();
  if (!body.isEmpty()) {
    Path::writeCacheFile(k_MappingDatabaseFile, body);
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Downloaded updated gamepad mappings");
}
