#pragma once
// Browses one DNS-SD service type ("_type._tcp.local.") on the server's responder. Each
// service instance, once it is known on any interface, is resolved to its host name and port
// (no address lookup) and reported once by serviceAdded; it is reported again only after it
// left every interface and came back. Updates and removals are not reported.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

struct AvahiServiceBrowser;
struct AvahiServiceResolver;
class MdnsServer;

class MdnsService {
public:
  MdnsService() = default;
  MdnsService(QByteArray name, QByteArray type, QByteArray hostname, quint16 port)
      : m_Name(std::move(name)), m_Type(std::move(type)), m_Hostname(std::move(hostname)), m_Port(port)
  {
  }

  const QByteArray& name() const { return m_Name; }
  const QByteArray& type() const { return m_Type; }
  // As the responder gives it ("host.local").
  const QByteArray& hostname() const { return m_Hostname; }
  quint16 port() const { return m_Port; }

private:
  QByteArray m_Name;
  QByteArray m_Type;
  QByteArray m_Hostname;
  quint16 m_Port = 0;
};

class MdnsBrowser : public QObject {
  Q_OBJECT

public:
  MdnsBrowser(MdnsServer* server, const QByteArray& type, QObject* parent = nullptr);
  ~MdnsBrowser() override;
  MdnsBrowser(const MdnsBrowser&) = delete;
  MdnsBrowser& operator=(const MdnsBrowser&) = delete;

signals:
  void serviceAdded(const MdnsService& service);

private:
  struct Instance {
    int sightings = 0; // interfaces and protocols it is known on
    bool resolving = false;
    bool reported = false;
  };

  static void handleBrowse(AvahiServiceBrowser* browser, int interface, int protocol, int event, const char* name,
                           const char* type, const char* domain, void* userdata);
  static void handleResolve(AvahiServiceResolver* resolver, int event, const char* name, const char* type,
                            const char* domain, const char* hostname, quint16 port, void* userdata);
  void forgetResolver(AvahiServiceResolver* resolver);

  MdnsServer* m_Server;
  AvahiServiceBrowser* m_Browser = nullptr;
  QList<AvahiServiceResolver*> m_Resolvers;
  QHash<QByteArray, Instance> m_Instances; // by instance name, type and domain
};
