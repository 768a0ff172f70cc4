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

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ClipDownload {

namespace {

// What the reply may hold unread before it waits for the file to take it.
constexpr qint64 k_ReadBufferBytes = 1 << 20;

// Only the pinned certificate may stand in for the missing chain of trust.
void acceptPinned(QNetworkReply* reply, const QSslCertificate& pinned)
{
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
}

QNetworkRequest clipRequest(const QUrl& url)
{
  QNetworkRequest request(url);
  request.setSslConfiguration(IdentityManager::get()->getSslConfig());
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  return request;
}

// The waits under way, each with what is left of it once cut short.
std::mutex s_WaitsLock;
std::vector<std::pair<QEventLoop*, int>> s_Waits;
bool s_CutShort = false;

// Runs the event loop until the reply is finished or the time is up; whether it finished.
bool waitFor(QNetworkReply* reply, int timeoutMs, int cutShortMs)
{
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  {
    std::lock_guard<std::mutex> lock(s_WaitsLock);
    if (s_CutShort) {
      timeoutMs = std::min(timeoutMs, cutShortMs);
    }
    s_Waits.emplace_back(&loop, cutShortMs);
  }
  QTimer::singleShot(timeoutMs, Qt::CoarseTimer, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) {
    loop.exec();
  }
  {
    std::lock_guard<std::mutex> lock(s_WaitsLock);
    s_Waits.erase(std::find(s_Waits.begin(), s_Waits.end(), std::make_pair(&loop, cutShortMs)));
  }
  return reply->isFinished();
}

} // namespace

QUrl clipCopyUrl(const QString& host, int port, const QString& idHex)
{
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host, QUrl::DecodedMode);
  url.setPort(port);
  url.setPath(QStringLiteral("/tallowfen/clips/%1").arg(idHex), QUrl::DecodedMode);
  return url;
}

int drop(const QUrl& url, const QSslCertificate& pinned, int timeoutMs)
{
  auto manager = std::make_unique<QNetworkAccessManager>();
  QNetworkReply* reply = manager->deleteResource(clipRequest(url));
  acceptPinned(reply, pinned);
  const bool finished = waitFor(reply, timeoutMs, k_CutShortDropMs);
  if (!finished) {
    reply->abort();
  }
  const int status = finished ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
  if (status != 204) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Tools: the host did not let go of the clip (HTTP %d)", status);
  }
  delete reply;
  return status;
}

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

void cutShort(bool on)
{
  std::lock_guard<std::mutex> lock(s_WaitsLock);
  s_CutShort = on;
  if (!on) {
    return;
  }
  // On each wait's own thread; a wait that ends first takes its queued call with it.
  for (const auto& [loop, leftMs] : s_Waits) {
    QEventLoop* const waiting = loop;
    const int left = leftMs;
    QMetaObject::invokeMethod(
        waiting, [waiting, left] { QTimer::singleShot(left, Qt::CoarseTimer, waiting, &QEventLoop::quit); },
        Qt::QueuedConnection);
  }
}

QString fetch(const QUrl& url, const QSslCertificate& pinned, const QString& name, QIODevice& out, qint64* written,
              int timeoutMs)
{
  *written = 0;
  auto manager = std::make_unique<QNetworkAccessManager>();
  QNetworkReply* reply = manager->get(clipRequest(url));
  reply->setReadBufferSize(k_ReadBufferBytes);
  acceptPinned(reply, pinned);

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

  const bool finished = waitFor(reply, timeoutMs, 0);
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
