#include "boxartmanager.h"

#include "nvcomputer.h"
#include "nvhttp.h"
#include "path.h"

#include "atomic_file/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QReadLocker>
#include <QBuffer>

#include <exception>

BoxArtHost BoxArtHost::of(NvComputer* computer)
{
  BoxArtHost host;
  QReadLocker locker(&computer->lock);
  host.uuid = computer->uuid;
  host.address = computer->activeAddress;
  host.httpsPort = computer->activeHttpsPort;
  host.serverCert = computer->serverCert;
  host.trueUid = !computer->mjolnirServerSoftware;
  return host;
}

BoxArtManager::BoxArtManager(QObject* parent)
    : QObject(parent), m_CachePath(Path::getBoxArtCacheDir()), m_BoxArtDir(m_CachePath)
{
  if (!m_CachePath.isEmpty() && !m_BoxArtDir.exists()) {
    m_BoxArtDir.mkpath(QStringLiteral("."));
  }
  m_ThreadPool.setMaxThreadCount(4);
  qRegisterMetaType<NvComputer*>("NvComputer*");
  qRegisterMetaType<NvApp>("NvApp");
}

bool BoxArtManager::isCacheableUuid(const QString& uuid)
{
  if (uuid.isEmpty()) {
    return false;
  }
  for (const QChar c : uuid) {
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex && c != u'-') {
      return false;
    }
  }
  return true;
}

QUrl BoxArtManager::placeholderUrl()
{
  return QUrl(QStringLiteral("qrc:/res/no_app_image.png"));
}

QString BoxArtManager::filePathFor(const QString& uuid, int appId, bool makeFolder) const
{
  if (m_CachePath.isEmpty() || !isCacheableUuid(uuid)) {
    return QString();
  }
  QDir dir(m_CachePath);
  if (makeFolder && !dir.exists(uuid)) {
    dir.mkpath(uuid);
  }
  return dir.filePath(uuid + QLatin1Char('/') + QString::number(appId) + QStringLiteral(".png"));
}

QString BoxArtManager::getFilePathForBoxArt(NvComputer* computer, int appId)
{
  return filePathFor(BoxArtHost::of(computer).uuid, appId, true);
}

QUrl BoxArtManager::loadBoxArt(NvComputer* computer, NvApp& app)
{
  const QString path = getFilePathForBoxArt(computer, app.id);
  if (path.isEmpty()) {
    // A host whose UUID names no folder has no cache: nothing would keep a download.
    return placeholderUrl();
  }
  const QFileInfo file(path);
  if (file.exists() && file.size() > 0) {
    return QUrl::fromLocalFile(path);
  }

  auto* task = new NetworkBoxArtLoadTask(this, computer, app);
  connect(task, &NetworkBoxArtLoadTask::boxArtFetchCompleted, this, &BoxArtManager::handleBoxArtLoadComplete);
  m_ThreadPool.start(task);
  return placeholderUrl();
}

void BoxArtManager::deleteBoxArt(NvComputer* computer)
{
  const QString uuid = BoxArtHost::of(computer).uuid;
  const QString cachePath = Path::getBoxArtCacheDir();
  // Without a cache folder a relative QDir would be the working folder.
  if (cachePath.isEmpty() || !isCacheableUuid(uuid)) {
    return;
  }
  QDir dir(cachePath);
  if (dir.cd(uuid)) {
    dir.removeRecursively();
  }
}

QUrl BoxArtManager::loadBoxArtFromNetwork(NvComputer* computer, int appId)
{
  getFilePathForBoxArt(computer, appId);
  return loadBoxArtFromNetwork(BoxArtHost::of(computer), appId);
}

QUrl BoxArtManager::loadBoxArtFromNetwork(const BoxArtHost& host, int appId)
{
  // The folder was made when the download was asked for; one gone since is a deleted host's,
  // which no late download brings back.
  const QString path = filePathFor(host.uuid, appId, false);
  if (path.isEmpty()) {
    return QUrl();
  }

  QImage image;
  {
    QNetworkAccessManager nam;
    NvHTTP http(host.address, host.httpsPort, host.serverCert, host.trueUid, &nam);
    try {
      image = http.getBoxArt(appId);
    } catch (const std::exception&) {
      // Failures leave the image null; the caller retries or keeps the placeholder.
    }
  }
  if (image.isNull()) {
    return QUrl();
  }

  // Written aside and renamed over the cache file, so that two downloads of one app never
  // leave a file mixed of both, and never through a link planted at its name.
  QByteArray png;
  QBuffer buffer(&png);
  if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
      !atomic_file::replace(path.toStdString(), png.toStdString(), 0644)) {
    return QUrl::fromLocalFile(path);
  }
  QFile::remove(path);
  return QUrl();
}

void BoxArtManager::handleBoxArtLoadComplete(NvComputer* computer, NvApp app, QUrl image)
{
  if (!image.isEmpty()) {
    emit boxArtLoadComplete(computer, app, image);
  }
}

NetworkBoxArtLoadTask::NetworkBoxArtLoadTask(BoxArtManager* manager, NvComputer* computer, const NvApp& app)
    : m_BoxArtManager(manager), m_Computer(computer), m_Host(BoxArtHost::of(computer)), m_App(app)
{
}

void NetworkBoxArtLoadTask::run()
{
  QUrl image = m_BoxArtManager->loadBoxArtFromNetwork(m_Host, m_App.id);
  if (image.isEmpty()) {
    image = m_BoxArtManager->loadBoxArtFromNetwork(m_Host, m_App.id);
  }
  emit boxArtFetchCompleted(m_Computer, m_App, image);
}
