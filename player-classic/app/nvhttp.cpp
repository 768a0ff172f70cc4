#include "nvhttp.h"

#include "identitymanager.h"
#include "nvcomputer.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QReadLocker>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

QtNetworkReplyException::QtNetworkReplyException(QNetworkReply::NetworkError error, const QString& errorText,
                                                 int httpStatus)
    : m_Error(error), m_ErrorText(errorText), m_HttpStatus(httpStatus), m_Utf8(errorText.toUtf8())
{
}

QString QtNetworkReplyException::toQString() const
{
  return m_ErrorText + QStringLiteral(" (Error ") + QString::number(static_cast<int>(m_Error)) + QStringLiteral(")");
}

namespace {

// The loops of the requests that wait without a time limit, and how many callers want them cut.
QMutex s_UnlimitedLock;
int s_UnlimitedCuts = 0;
QSet<QEventLoop*> s_UnlimitedLoops;

constexpr auto k_TimeoutReason = "timeout_reason";
constexpr auto k_ConnectionTimeout = "connection_timeout";

QNetworkAccessManager* ownManager(NvHTTP* owner, QNetworkAccessManager* given)
{
  QNetworkAccessManager* nam = given != nullptr ? given : new QNetworkAccessManager(owner);
  // Requests never go through a system or application proxy.
  nam->setProxy(QNetworkProxy::NoProxy);
  return nam;
}

} // namespace

NvHTTP::NvHTTP(const NvAddress& address, unsigned short httpsPort, const QSslCertificate& serverCert, bool trueUid,
               QNetworkAccessManager* nam)
    : m_Nam(ownManager(this, nam)), m_ServerCert(serverCert), m_TrueUid(trueUid)
{
  m_BaseUrlHttp.setScheme(QStringLiteral("http"));
  m_BaseUrlHttps.setScheme(QStringLiteral("https"));
  setAddress(address);
  setHttpsPort(httpsPort);
}

NvHTTP::NvHTTP(NvComputer* computer, QNetworkAccessManager* nam) : m_Nam(ownManager(this, nam)), m_TrueUid(true)
{
  m_BaseUrlHttp.setScheme(QStringLiteral("http"));
  m_BaseUrlHttps.setScheme(QStringLiteral("https"));
  QReadLocker locker(&computer->lock);
  setAddress(computer->activeAddress);
  setHttpsPort(computer->activeHttpsPort);
  m_ServerCert = computer->serverCert;
  m_TrueUid = !computer->mjolnirServerSoftware;
}

void NvHTTP::setAddress(const NvAddress& address)
{
  m_Address = address;
  m_BaseUrlHttp.setHost(address.address());
  m_BaseUrlHttps.setHost(address.address());
  m_BaseUrlHttp.setPort(address.port());
}

void NvHTTP::setHttpsPort(unsigned short port)
{
  m_BaseUrlHttps.setPort(port);
}

void NvHTTP::setServerCert(const QSslCertificate& serverCert)
{
  m_ServerCert = serverCert;
}

void NvHTTP::setTrueUid(bool trueUid)
{
  m_TrueUid = trueUid;
}

QString NvHTTP::getServerInfo(NvLogLevel logLevel, bool fastFail)
{
  const int timeoutMs = fastFail ? k_FastFailTimeoutMs : k_RequestTimeoutMs;
  if (m_ServerCert.isNull() || httpsPort() == 0) {
    const QString serverInfo =
        openConnectionToString(m_BaseUrlHttp, QStringLiteral("serverinfo"), QString(), timeoutMs, logLevel);
    verifyResponseStatus(serverInfo);
    bool ok = false;
    const uint port = getXmlString(serverInfo, QStringLiteral("HttpsPort")).toUInt(&ok);
    setHttpsPort(ok && port != 0 && port <= 65535 ? static_cast<unsigned short>(port) : 47984);
    if (!m_ServerCert.isNull()) {
      // The plain reply is not authenticated: only the port is taken from it.
      return getServerInfo(logLevel, fastFail);
    }
    return serverInfo;
  }

  // With a pinned certificate a refusal over HTTPS stands; a plain-HTTP reply in its place
  // could come from anyone.
  const QString serverInfo =
      openConnectionToString(m_BaseUrlHttps, QStringLiteral("serverinfo"), QString(), timeoutMs, logLevel);
  verifyResponseStatus(serverInfo);
  return serverInfo;
}

QString NvHTTP::launchArguments(bool isGfe, int appId, const _STREAM_CONFIGURATION& config, bool sops, bool localAudio,
                                int gamepadMask, bool persistGameControllersOnDisconnect)
{
  const int fps = isGfe && config.fps > 60 ? 0 : config.fps;
  const qint32 riKeyId = static_cast<qint32>(qFromBigEndian<quint32>(config.remoteInputAesIv));
  const int surroundAudioInfo = (CHANNEL_MASK_FROM_AUDIO_CONFIGURATION(config.audioConfiguration) << 16) |
                                CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(config.audioConfiguration);

  QString arguments = QStringLiteral("appid=") + QString::number(appId);
  arguments += QStringLiteral("&mode=%1x%2x%3").arg(config.width).arg(config.height).arg(fps);
  arguments += QStringLiteral("&additionalStates=1&sops=") + QString::number(sops ? 1 : 0);
  arguments += QStringLiteral("&rikey=") +
               QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(config.remoteInputAesKey),
                                              sizeof(config.remoteInputAesKey))
                                       .toHex());
  arguments += QStringLiteral("&rikeyid=") + QString::number(riKeyId);
  if ((config.supportedVideoFormats & VIDEO_FORMAT_MASK_10BIT) != 0) {
    arguments += QStringLiteral("&hdrMode=1&clientHdrCapVersion=0&clientHdrCapSupportedFlagsInUint32=0"
                                "&clientHdrCapMetaDataId=NV_STATIC_METADATA_TYPE_1"
                                "&clientHdrCapDisplayData=0x0x0x0x0x0x0x0x0x0x0");
  }
  arguments += QStringLiteral("&localAudioPlayMode=") + QString::number(localAudio ? 1 : 0);
  arguments += QStringLiteral("&surroundAudioInfo=") + QString::number(surroundAudioInfo);
  arguments += QStringLiteral("&remoteControllersBitmap=") + QString::number(gamepadMask);
  arguments += QStringLiteral("&gcmap=") + QString::number(gamepadMask);
  arguments += QStringLiteral("&gcpersist=") + QString::number(persistGameControllersOnDisconnect ? 1 : 0);
  return arguments;
}

void NvHTTP::startApp(const QString& verb, bool isGfe, int appId, const _STREAM_CONFIGURATION* streamConfig, bool sops,
                      bool localAudio, int gamepadMask, bool persistGameControllersOnDisconnect,
                      QString& rtspSessionUrl)
{
  const QString arguments =
      launchArguments(isGfe, appId, *streamConfig, sops, localAudio, gamepadMask, persistGameControllersOnDisconnect) +
      QString::fromUtf8(QbGetLaunchUrlQueryParameters());
  const QString response = openConnectionToString(m_BaseUrlHttps, verb, arguments, k_LaunchTimeoutMs, LogVerbose);
  qInfo() << "Launch response:" << response;
  verifyResponseStatus(response);
  rtspSessionUrl = getXmlString(response, QStringLiteral("sessionUrl0"));
}

void NvHTTP::quitApp()
{
  const QString response =
      openConnectionToString(m_BaseUrlHttps, QStringLiteral("cancel"), QString(), k_QuitTimeoutMs, LogVerbose);
  qInfo() << "Quit response:" << response;
  verifyResponseStatus(response);
  // The host may accept the cancel and still run the app.
  if (getCurrentGame(getServerInfo(LogError, false)) != 0) {
    throw GfeHttpResponseException(599, QString());
  }
}

QList<NvApp> NvHTTP::getAppList()
{
  const QString appList =
      openConnectionToString(m_BaseUrlHttps, QStringLiteral("applist"), QString(), k_RequestTimeoutMs, LogError);
  verifyResponseStatus(appList);
  return NvXml::parseAppList(appList);
}

QImage NvHTTP::getBoxArt(int appId)
{
  QNetworkReply* reply =
      openConnection(m_BaseUrlHttps, QStringLiteral("appasset"),
                     QStringLiteral("appid=%1&AssetType=2&AssetIdx=0").arg(appId), k_RequestTimeoutMs, LogVerbose);
  const QImage image = QImage::fromData(reply->readAll());
  delete reply;
  return image;
}

QString NvHTTP::openConnectionToString(const QUrl& baseUrl, const QString& command, const QString& arguments,
                                       int timeoutMs, NvLogLevel logLevel)
{
  QNetworkReply* reply = openConnection(baseUrl, command, arguments, timeoutMs, logLevel);
  const QString text = QString::fromUtf8(reply->readAll());
  delete reply;
  return text;
}

QNetworkReply* NvHTTP::openConnection(const QUrl& baseUrl, const QString& command, const QString& arguments,
                                      int timeoutMs, NvLogLevel logLevel)
{
  QUrl url(baseUrl);
  url.setPath(QStringLiteral("/") + command);

  QString query = QStringLiteral("uniqueid=") +
                  (m_TrueUid ? IdentityManager::get()->getUniqueId() : QStringLiteral("0123456789ABCDEF")) +
                  QStringLiteral("&uuid=") + QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
  if (!arguments.isEmpty()) {
    query += QStringLiteral("&") + arguments;
  }
  url.setQuery(query, QUrl::TolerantMode);

  QNetworkRequest request(url);
  request.setSslConfiguration(IdentityManager::get()->getSslConfig());
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // No connection stays open for a later request.
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);

  const QMetaObject::Connection sslCheck = connect(m_Nam, &QNetworkAccessManager::sslErrors, this,
                                                   &NvHTTP::handleSslErrors);
  QNetworkReply* reply = m_Nam->get(request);

  // A host that takes the connection but never lets the request through is given up on.
  auto* watchdog = new QTimer(reply);
  watchdog->setSingleShot(true);
  connect(watchdog, &QTimer::timeout, reply, [reply, logLevel] {
    if (logLevel >= LogError) {
      qWarning() << "Aborting timed out connection for" << reply->url().toString();
    }
    reply->setProperty(k_TimeoutReason, QString::fromLatin1(k_ConnectionTimeout));
    reply->abort();
  });
  connect(reply, &QNetworkReply::requestSent, watchdog, &QTimer::stop);
  startTimeLimit(*watchdog, k_ConnectionTimeoutMs);

  QEventLoop loop;
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (QCoreApplication::instance() != nullptr) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  }
  QTimer timeout;
  if (timeoutMs > 0) {
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    startTimeLimit(timeout, timeoutMs);
  }

  if (logLevel >= LogVerbose) {
    qInfo() << "Executing request:" << url.toString();
  }
  bool waits = true;
  if (timeoutMs <= 0) {
    QMutexLocker locker(&s_UnlimitedLock);
    waits = s_UnlimitedCuts == 0;
    if (waits) {
      s_UnlimitedLoops.insert(&loop);
    }
  }
  if (waits && !reply->isFinished()) {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  if (timeoutMs <= 0) {
    QMutexLocker locker(&s_UnlimitedLock);
    s_UnlimitedLoops.remove(&loop);
  }

  if (!reply->isFinished()) {
    if (logLevel >= LogError) {
      qWarning() << "Aborting timed out request for" << url.toString();
    }
    reply->abort();
  }
  disconnect(sslCheck);

  if (reply->error() != QNetworkReply::NoError) {
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // A status outside 2xx that came with the failure is the host's own refusal.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool refused = httpStatus != 0 && (httpStatus < 200 || httpStatus > 299);
    const bool connectionTimeout = reply->property(k_TimeoutReason).toString() == QLatin1String(k_ConnectionTimeout);
    if (logLevel >= LogError) {
      qWarning() << command << "request failed with error:" << error;
    }
    // Gone before the cache is cleared: an aborted request's handshake may be waiting in the
    // manager's thread for this reply to check the certificate, and clearing the cache waits
    // for that thread, which would then end only after five seconds, perhaps after the program.
    delete reply;
    m_Nam->clearConnectionCache();
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      throw GfeHttpResponseException(401, QStringLiteral("Server certificate mismatch"));
    case QNetworkReply::OperationCanceledError:
      throw QtNetworkReplyException(QNetworkReply::TimeoutError, connectionTimeout
                                                                     ? QStringLiteral("Connection timed out")
                                                                     : QStringLiteral("Request timed out"));
    default: throw QtNetworkReplyException(error, errorText, refused ? httpStatus : 0);
    }
  }
  // The manager keeps a finished request's connection for the next one that happens to start
  // before it lets go of it; no connection is ever reused.
  m_Nam->clearConnectionCache();
  return reply;
}

void NvHTTP::cutWaitsWithoutLimit()
{
  QMutexLocker locker(&s_UnlimitedLock);
  s_UnlimitedCuts++;
  // Queued to each loop's own thread; a loop not yet running takes it once it runs.
  for (QEventLoop* loop : std::as_const(s_UnlimitedLoops)) {
    QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
  }
}

void NvHTTP::allowWaitsWithoutLimit()
{
  QMutexLocker locker(&s_UnlimitedLock);
  if (s_UnlimitedCuts > 0) {
    s_UnlimitedCuts--;
  }
}

void NvHTTP::startTimeLimit(QTimer& timer, int ms)
{
  if (m_RequestTimers != nullptr) {
    m_RequestTimers->start(timer, ms);
  } else {
    timer.start(ms);
  }
}

void NvHTTP::handleSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
  // Without a pinned certificate the errors stand and the handshake fails.
  if (m_ServerCert.isNull()) {
    return;
  }
  // The host is accepted by its exact pinned certificate alone, whatever its issuer, names or
  // dates.
  for (const QSslError& error : errors) {
    if (error.certificate() != m_ServerCert) {
      return;
    }
  }
  reply->ignoreSslErrors(errors);
}
