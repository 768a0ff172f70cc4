#pragma once
// Resolves a host name ("host.local") to its addresses: asks the responder for the name's A
// and AAAA records when made and raises resolved once for each distinct address it learns,
// until it is deleted.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>

struct AvahiRecordBrowser;
class MdnsServer;

class MdnsResolver : public QObject {
  Q_OBJECT

public:
  MdnsResolver(MdnsServer* server, const QByteArray& name, QObject* parent = nullptr);
  ~MdnsResolver() override;
  MdnsResolver(const MdnsResolver&) = delete;
  MdnsResolver& operator=(const MdnsResolver&) = delete;

  // Where the addresses come from: the responder by default. A test puts its own in to hand
  // resolvers the addresses of a name, in its order, from the event loop once each is made;
  // such resolvers ask no responder.
  using AddressSource = std::function<QList<QHostAddress>(const QByteArray& name)>;
  static void setAddressSource(AddressSource source);

signals:
  void resolved(const QHostAddress& address);

private:
  static void handleRecord(AvahiRecordBrowser* browser, int event, const void* rdata, size_t size,
                           void* userdata);
  void learn(const QHostAddress& address);

  QList<AvahiRecordBrowser*> m_Browsers;
  QList<QHostAddress> m_Known;
};
