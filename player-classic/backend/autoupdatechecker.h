#pragma once
// Asks once per run whether a newer build of this player exists for the system it runs on:
// downloads the update manifest from the web server named in the settings store and reports the
// first entry that fits when it is newer. A QML singleton, made without a parent.

#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class AutoUpdateChecker : public QObject {
  Q_OBJECT

public:
  // The settings key of the web server ("host" or "host:port") that serves the manifest over
  // HTTPS; unset, nothing is sent.
  static constexpr const char* k_ServerKey = "updateserverhost";

  explicit AutoUpdateChecker(QObject* parent = nullptr);

  // The operating-system name the manifest's entries must carry.
  static QString getPlatform();
  // Appends the dotted text's fields to the list; a field that is no 32-bit decimal number
  // counts as 0.
  static void parseStringToVersionQuad(QString& string, QList<int>& version);
  // -1, 0 or 1 as the first version is lower than, equal to or higher than the second; a
  // missing field counts as 0.
  static int compareVersion(QList<int>& version1, QList<int>& version2);

signals:
  void onUpdateAvailable(QString newVersion, QString url);

private slots:
  void handleUpdateCheckRequestFinished(QNetworkReply* reply);

public:
  // Sends the one request of this run; does nothing once a reply has come.
  Q_INVOKABLE void start();

private:
  QList<int> m_CurrentVersionQuad;
  QNetworkAccessManager* m_Nam;
};
