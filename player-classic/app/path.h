#pragma once
// Where the player keeps its log files, caches and QML cache, and where it reads the data files
// it ships with (a copy in the cache folder, the working folder, the application-data folders
// or beside the program wins over the one built into the resources).

#include <QByteArray>
#include <QFileInfo>
#include <QString>

class Path {
public:
  // Fills the four folders; portable mode keeps everything under the working folder. Creates
  // none of them. Runs once on the main thread before any other thread exists.
  static void initialize(bool portable);

  static QString getLogDir();
  static QString getBoxArtCacheDir();
  static QString getQmlCacheDir();

  // The path to read a data file from; ":/data/<name>" when no copy exists outside the
  // resources. Never empty.
  static QString getDataFilePath(const QString& name);
  // All bytes of that file, or empty bytes when it cannot be opened.
  static QByteArray readDataFile(const QString& name);
  // Writes a file of that name into the cache folder, creating the folder first; failures are
  // silent.
  static void writeCacheFile(const QString& name, const QByteArray& data);
  static void deleteCacheFile(const QString& name);
  static QFileInfo getCacheFileInfo(const QString& name);

  static QString s_LogDir;
  static QString s_CacheDir;
  static QString s_BoxArtCacheDir;
  static QString s_QmlCacheDir;
};
