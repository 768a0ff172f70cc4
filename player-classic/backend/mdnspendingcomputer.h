#pragma once
// One host found by discovery whose addresses are still being learned: its host name is
// resolved in windows of two seconds; the first window that ends with an address reports every
// address gathered, and a name that stays silent is retried ten times and then given up. Owned
// by the host list's pending list; without a parent.

#include "mdnsbrowser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QWeakPointer>

#include <functional>

class MdnsResolver;
class MdnsServer;

class MdnsPendingComputer : public QObject {
  Q_OBJECT

public:
  MdnsPendingComputer(const QSharedPointer<MdnsServer>& server, const MdnsService& service);
  ~MdnsPendingComputer() override;

  const QByteArray& hostname() const { return m_Hostname; }
  quint16 port() const { return m_Port; }

  // The length of a resolution window, 2000 ms; a test shortens it so the retries need not be
  // waited for. Set before records are made.
  static void setResolveWindowMs(int ms);
  // Called with each record once it is made, on its thread; a test keeps track of the records
  // this way to see when the host list deletes them. Set before records are made.
  static void setCreationWatch(std::function<void(MdnsPendingComputer*)> watch);

signals:
  void resolvedHost(MdnsPendingComputer* computer, QList<QHostAddress>& addresses);

public slots:
  void handleResolvedTimeout();
  void handleResolvedAddress(const QHostAddress& address);

private:
  void resolve();
  void dropResolver();

  QByteArray m_Hostname;
  quint16 m_Port;
  QWeakPointer<MdnsServer> m_ServerWeak;
  QSharedPointer<MdnsServer> m_Server;
  MdnsResolver* m_Resolver = nullptr;
  QList<QHostAddress> m_Addresses;
  int m_RetriesLeft = 10;
};
