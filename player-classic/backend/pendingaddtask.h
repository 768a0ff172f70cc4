#pragma once
// Adds a host by address on the global pool: asks it for its server information (once more
// after a service-unavailable reply), builds its record, learns the player's public IPv4
// address by STUN where that helps, and folds the record into a known host of the same UUID
// or adds it to the host list. A typed address reports its outcome; a discovered one only a
// state change.

#include "nvaddress.h"

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class ComputerManager;
class NvComputer;
class NvHTTP;

class PendingAddTask : public QObject, public QRunnable {
  Q_OBJECT

public:
  PendingAddTask(ComputerManager* computerManager, NvAddress address, NvAddress mdnsIpv6Address,
                 QString mdnsHostName, bool mdns);
  ~PendingAddTask() override;

  void run() override;
  // From the application's aboutToQuit: no further request is made.
  void handleAboutToQuit();

  // Where the server-information requests go: the host client by default. A test puts its own
  // in, before any task starts, to see the addresses asked without a network.
  using ServerInfoRequest = std::function<QString(NvHTTP& http)>;
  static void setServerInfoRequest(ServerInfoRequest request);

signals:
  void computerAddCompleted(QVariant success, QVariant detectedPortBlocking);
  void computerStateChanged(NvComputer* computer);

private:
  // The reply, or empty after a failure (reported for a typed address).
  QString fetchServerInfo(NvHTTP& http);
  QString requestServerInfo(NvHTTP& http);
  bool detectedPortBlocking();
  // Adds the new record or folds it into the known one of its UUID.
  void mergeIntoHostList(std::unique_ptr<NvComputer> computer, bool privateAddress);

  ComputerManager* m_ComputerManager;
  QString m_MdnsHostName;
  NvAddress m_Address;
  NvAddress m_MdnsIpv6Address;
  bool m_Mdns;
  // Shared with the aboutToQuit connection, which may run while the pool deletes the task.
  std::shared_ptr<std::atomic_bool> m_AboutToQuit;
  QMetaObject::Connection m_AboutToQuitConnection;
};
