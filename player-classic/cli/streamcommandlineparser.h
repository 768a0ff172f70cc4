#pragma once
// The stream action: "stream <host> <app>" with options that override the stream settings for
// this one stream. The values go into the preferences object that the caller hands in, which
// is never saved here, so the stored settings stay as they were.

#include <QMap>
#include <QString>
#include <QStringList>

class StreamingPreferences;

class StreamCommandLineParser {
public:
  StreamCommandLineParser();
  virtual ~StreamCommandLineParser() = default;

  // Returns with the host, the app and the overrides filled; help, version and errors end the
  // process.
  void parse(const QStringList& arguments, StreamingPreferences* preferences);
  QString getHost() const { return host; }
  QString getAppName() const { return appName; }

private:
  QString host;
  QString appName;
  // Option word to the value of its preferences enumeration; QMap keeps the words in the
  // ordinal order that the help lists and the lookup walks.
  QMap<QString, int> displayModeTable;
  QMap<QString, int> audioConfigTable;
  QMap<QString, int> videoCodecTable;
  QMap<QString, int> videoDecoderTable;
  QMap<QString, int> captureSysKeysTable;
};
