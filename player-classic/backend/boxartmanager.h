#pragma once
// App covers of the known hosts: answered at once from a disk cache (one folder per host UUID,
// one "<app id>.png" per app) or with the placeholder while a pool task downloads the cover
// from the host's "appasset" and announces its new address.

#include "nvaddress.h"
#include "nvapp.h"

#include <QDir>
#include <QObject>
#include <QRunnable>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>
#include <QUrl>

class NvComputer;

// What a download needs of a host, copied under the record's lock: the host list may free the
// record while the download still runs.
struct BoxArtHost {
  QString uuid;
  NvAddress address;
  unsigned short httpsPort = 0;
  QSslCertificate serverCert;
  bool trueUid = true;

  static BoxArtHost of(NvComputer* computer);
};

class BoxArtManager : public QObject {
  Q_OBJECT

public:
  explicit BoxArtManager(QObject* parent = nullptr);

  // A local-file URL of the cached cover, else the placeholder (after starting a download).
  QUrl loadBoxArt(NvComputer* computer, NvApp& app);
  // Removes the host's folder and everything in it.
  static void deleteBoxArt(NvComputer* computer);
  // The cover's path, its host folder made when missing; empty when the UUID names no folder.
  QString getFilePathForBoxArt(NvComputer* computer, int appId);
  // Downloads and stores the cover; its local-file URL, or an empty URL on any failure. From a
  // copy of the host, only into a host folder that still exists.
  QUrl loadBoxArtFromNetwork(NvComputer* computer, int appId);
  QUrl loadBoxArtFromNetwork(const BoxArtHost& host, int appId);

  // Only hex digits and dashes: anything else (".." or a "/", or nothing) would name a folder
  // outside a host's own.
  static bool isCacheableUuid(const QString& uuid);
  static QUrl placeholderUrl();

signals:
  void boxArtLoadComplete(NvComputer* computer, NvApp app, QUrl image);

public slots:
  void handleBoxArtLoadComplete(NvComputer* computer, NvApp app, QUrl image);

private:
  QString filePathFor(const QString& uuid, int appId, bool makeFolder) const;

  const QString m_CachePath;
  QDir m_BoxArtDir;
  QThreadPool m_ThreadPool;
};

class NetworkBoxArtLoadTask : public QObject, public QRunnable {
  Q_OBJECT

public:
  NetworkBoxArtLoadTask(BoxArtManager* manager, NvComputer* computer, const NvApp& app);

  void run() override;

signals:
  // The record pointer only names the host to the receiver; it may be freed by now.
  void boxArtFetchCompleted(NvComputer* computer, NvApp app, QUrl image);

private:
  BoxArtManager* m_BoxArtManager;
  NvComputer* m_Computer;
  BoxArtHost m_Host;
  NvApp m_App;
};
