#pragma once
// Downloads a newer gamepad mapping database into the cache folder in the background; the next
// stream's mappings use it. The download service's address is the setting "gcmappingservice"
// (an https:// address); while it is empty nothing is asked.

#include <QObject>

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
