#include "settingsfile.h"

#include "atomic_file/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include <mutex>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t k_FileMode = 0600;

std::string localPath(const QString& path)
{
  return QFile::encodeName(path).toStdString();
}

long long mtimeMs(const struct stat& st)
{
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The settings as they stand: read as every QSettings of the store reads them, through a link
// at the name too, so that a link the user made keeps its values.
QByteArray currentBytes(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeCopy(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
         file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

namespace SettingsFile {

bool update(const std::function<void(QSettings&)>& change)
{
  const QString path = QSettings().fileName();
  const auto fail = [&](const QString& why) {
    qWarning().noquote() << "Unable to write the settings file" << path + QStringLiteral(":") << why;
    return false;
  };
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The host list's flush thread and the main thread take turns here; other processes that
  // write the store wait for the same lock file as Qt's writers.
  static std::mutex s_Writing;
  const std::lock_guard<std::mutex> writing(s_Writing);
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.lock()) {
    return fail(QStringLiteral("cannot take its lock"));
  }

  // The copy lives in a folder of our own in the temporary folder, where no one else can plant
  // a link for Qt to follow.
  const QTemporaryDir scratch;
  if (!scratch.isValid()) {
    return fail(scratch.errorString());
  }
  const QString copy = scratch.filePath(QStringLiteral("settings.ini"));
  if (!writeCopy(copy, currentBytes(path))) {
    return fail(QStringLiteral("cannot copy it"));
  }
  {
    QSettings settings(copy, QSettings::IniFormat);
    change(settings);
    settings.sync();
    if (settings.status() == QSettings::AccessError) {
      return fail(QStringLiteral("cannot write its copy"));
    }
  }
  QFile written(copy);
  if (!written.open(QIODevice::ReadOnly)) {
    return fail(written.errorString());
  }
  const QByteArray bytes = written.readAll();

  const std::string target = localPath(path);
  struct stat before {};
  const bool existed = ::stat(target.c_str(), &before) == 0;
  const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (const auto error = atomic_file::replace(target, view, k_FileMode)) {
    return fail(QString::fromStdString(error.message()));
  }
  // This process's QSettings tell a changed file by its size and its time in milliseconds: a
  // file of the same size replaced within the same millisecond would read as the old one.
  struct stat after {};
  if (existed && ::lstat(target.c_str(), &after) == 0 && mtimeMs(after) <= mtimeMs(before)) {
    const long long next = mtimeMs(before) + 1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {next / 1000, (next % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

void keepOwnerOnly()
{
  const std::string path = localPath(QSettings().fileName());
  // Not blocking: whatever sits at the name is only looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != k_FileMode) {
    ::fchmod(fd, k_FileMode);
  }
  ::close(fd);
}

} // namespace SettingsFile
