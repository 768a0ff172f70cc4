#include "path.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString Path::s_LogDir;
QString Path::s_CacheDir;
QString Path::s_BoxArtCacheDir;
QString Path::s_QmlCacheDir;

namespace {

// The user's own state folder for this application (XDG_STATE_HOME, else ~/.local/state), named
// like the cache folder after the organisation and the application, so that no other user can
// read, replace or remove the logs as in a shared temporary folder.
QString stateDir()
{
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (!QDir::isAbsolutePath(base)) {
    base = QDir::homePath() + QStringLiteral("/.local/state");
  }
  return QDir::cleanPath(base + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/') +
                         QCoreApplication::applicationName());
}

} // namespace

void Path::initialize(bool portable)
{
  if (portable) {
    const QString here = QDir::currentPath();
    s_LogDir = here;
    s_CacheDir = here + QStringLiteral("/cache");
    s_BoxArtCacheDir = here + QStringLiteral("/boxart");
    s_QmlCacheDir = here + QStringLiteral("/qmlcache");
  } else {
    s_LogDir = stateDir();
    s_CacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    s_BoxArtCacheDir = s_CacheDir + QStringLiteral("/boxart");
    s_QmlCacheDir = s_CacheDir + QStringLiteral("/qmlcache");
  }
}

QString Path::getLogDir()
{
  return s_LogDir;
}

QString Path::getBoxArtCacheDir()
{
  return s_BoxArtCacheDir;
}

QString Path::getQmlCacheDir()
{
  return s_QmlCacheDir;
}

QString Path::getDataFilePath(const QString& name)
{
  QString found;
  const QString candidates[] = {
      QDir(s_CacheDir).absoluteFilePath(name),
      QDir::current().absoluteFilePath(name),
  };
  for (const QString& candidate : candidates) {
    if (QFile::exists(candidate)) {
      found = candidate;
      break;
    }
  }
  if (found.isEmpty()) {
    found = QStandardPaths::locate(QStandardPaths::AppDataLocation, name);
  }
  if (found.isEmpty()) {
    const QString besideProgram = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    if (QFile::exists(besideProgram)) {
      found = besideProgram;
    }
  }
  if (found.isEmpty()) {
    found = QStringLiteral(":/data/") + name;
  }
  qInfo() << "Found" << name << "at" << found;
  return found;
}

QByteArray Path::readDataFile(const QString& name)
{
  QFile file(getDataFilePath(name));
  if (!file.open(QIODevice::ReadOnly)) {
    return QByteArray();
  }
  return file.readAll();
}

void Path::writeCacheFile(const QString& name, const QByteArray& data)
{
  QDir cacheDir(s_CacheDir);
  if (!cacheDir.exists()) {
    cacheDir.mkpath(QStringLiteral("."));
  }
  QFile file(cacheDir.absoluteFilePath(name));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(data);
  }
}

void Path::deleteCacheFile(const QString& name)
{
  QFile::remove(QDir(s_CacheDir).absoluteFilePath(name));
}

QFileInfo Path::getCacheFileInfo(const QString& name)
{
  return QFileInfo(QDir(s_CacheDir), name);
}
