#pragma once
// Downloads a newer gamepad mapping database into the cache folder in the background; the next
// stream's mappings use it. The download service's address is the setting "gcmappingservice"
// (an https:// address); while it is empty nothing is asked.

#include <QObject>
#include <QString>

// The mapping database's file name, among the data files and in the cache folder.
inline const QString k_MappingDatabaseFile = QStringLiteral("gamecontrollerdb.txt");

class QNetworkAccessManager;
class QNetworkReply;

class MappingFetcher : public QObject {
  Q_OBJECT

public:
  explicit MappingFetcher(QObject* parent = nullptr);
  // Asks once; nothing after the first reply.
  void start();

private slots:
  void handleMappingListFetched(QNetworkReply* reply);

private:
  QNetworkAccessManager* m_Nam = nullptr;
};
