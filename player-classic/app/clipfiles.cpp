#include "clipfiles.h"

#include "Foundation/NSMoviesFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <mutex>
#include <optional>
#include <string>

namespace ClipFiles {

namespace {

// Saves of this process choose and take their names one at a time.
std::mutex s_NameLock;

// Enough tries for any number of saves within one second.
constexpr int k_MaxCounter = 10000;

} // namespace

QString savedFolder()
{
  // The desktop's videos folder, by the one rule the desktop app and the other player follow.
  const std::optional<std::string> movies = macsim::foundation::movies_directory();
  if (!movies) {
    return QString();
  }
  return QDir(QString::fromStdString(*movies)).filePath(QStringLiteral("Kestrove"));
}

QString savedName(const QDateTime& when, int counter)
{
  const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
  if (counter < 2) {
    return QStringLiteral("Kestrove clip %1.mp4").arg(stamp);
  }
  return QStringLiteral("Kestrove clip %1 (%2).mp4").arg(stamp).arg(counter);
}

bool openPartial(QFile& file, const QString& folder)
{
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QString name =
        QStringLiteral(".Kestrove clip %1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    file.setFileName(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      return true;
    }
  }
  return false;
}

QString commitSaved(QFile& file, const QString& folder, const QDateTime& when)
{
  std::lock_guard<std::mutex> lock(s_NameLock);
  const QDir dir(folder);
  for (int counter = 1; counter <= k_MaxCounter; ++counter) {
    const QString path = dir.filePath(savedName(when, counter));
    if (QFile::exists(path)) {
      continue;
    }
    // A rename never replaces an existing file, so another program's file of that name
    // between the check and here only costs the next counter.
    if (file.rename(path)) {
      return path;
    }
    if (QFile::exists(path)) {
      continue;
    }
    return QString();
  }
  return QString();
}

QString editorFolder(const QString& identityDir)
{
  return QDir(identityDir).filePath(QStringLiteral("clip-edits"));
}

} // namespace ClipFiles
