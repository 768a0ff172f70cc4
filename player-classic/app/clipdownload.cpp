#include "clipdownload.h"

#include "identitymanager.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <SDL_log.h>

#include <memory>

namespace ClipDownload {

namespace {

// What the reply may hold unread before it waits for the file to take it.
constexpr qint64 k_ReadBufferBytes = 1 << 20;

} // namespace

QUrl clipUrl(const QString& host, int port, const QString& idHex)
{
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host, QUrl::DecodedMode);
  url.setPort(port);
  url.setPath(QStringLiteral("/tallowfen/clips/%1.mp4").arg(idHex), QUrl::DecodedMode);
  return url;
}

QString hostLabel(const QString& name)
{
  return name.isEmpty() ? QStringLiteral("the host") : name;
}

QString writeFailedReason()
{
  return QStringLiteral("couldn\u2019t write the file");
}

QString fetch(const QUrl& url, const QSslCertificate& pinned, const QString& name, QIODevice& out, qint64* written,
              int timeoutMs)
{
  *written = 0;
  auto manager = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(url);
  request.setSslConfiguration(IdentityManager::get()->getSslConfig());
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  QNetworkReply* reply = manager->get(request);
  reply->setReadBufferSize(k_ReadBufferBytes);

  // Only the pinned certificate may stand in for the missing chain of trust.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, pinned](const QList<QSslError>& errors) {
    if (pinned.isNull()) {
      return;
    }
    for (const QSslError& error : errors) {
      if (error.certificate() != pinned) {
        return;
      }
    }
    reply->ignoreSslErrors(errors);
  });

  // The body goes to the file as it arrives, and only the body of a 200.
  bool writeFailed = false;
  auto drain = [&] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    while (reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(k_ReadBufferBytes);
      if (status != 200 || writeFailed) {
        continue;
      }
      if (out.write(chunk) != chunk.size()) {
        writeFailed = true;
        reply->abort();
        return;
      }
      *written += chunk.size();
    }
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);

  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, Qt::CoarseTimer, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) {
    loop.exec();
  }

  const bool finished = reply->isFinished();
  if (finished) {
    drain();
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QString label = hostLabel(name);
  QString reason;
  if (!finished) {
    reply->abort();
    reason = QStringLiteral("it took too long");
  } else if (writeFailed) {
    reason = writeFailedReason();
  } else if (status == 410 || status == 404) {
    reason = QStringLiteral("%1\u2019s PC no longer has it").arg(label);
  } else if (reply->error() != QNetworkReply::NoError || status != 200) {
    reason = QStringLiteral("couldn\u2019t reach %1").arg(label);
  } else if (*written <= 8) {
    reason = QStringLiteral("%1 sent no clip").arg(label);
  }
  if (!reason.isEmpty()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Tools: clip fetch failed: %s (HTTP %d)", reason.toUtf8().constData(),
                status);
  }
  delete reply;
  manager.reset();
  return reason;
}

} // namespace ClipDownload
