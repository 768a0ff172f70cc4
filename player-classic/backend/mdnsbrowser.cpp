#include "mdnsbrowser.h"

#include "mdnsserver.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <QtDebug>

namespace {

QByteArray instanceKey(const char* name, const char* type, const char* domain)
{
  return QByteArray(name) + '\0' + type + '\0' + domain;
}

} // namespace

MdnsBrowser::MdnsBrowser(MdnsServer* server, const QByteArray& type, QObject* parent)
    : QObject(parent), m_Server(server)
{
  if (server->client() == nullptr) {
    return;
  }
  // "_type._tcp.local." is the service type "_type._tcp" in the domain "local".
  QByteArray serviceType = type;
  if (serviceType.endsWith('.')) {
    serviceType.chop(1);
  }
  QByteArray domain;
  const qsizetype lastDot = serviceType.lastIndexOf('.');
  if (lastDot > 0 && !serviceType.mid(lastDot + 1).startsWith('_')) {
    domain = serviceType.mid(lastDot + 1);
    serviceType.truncate(lastDot);
  }
  m_Browser = avahi_service_browser_new(
      server->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceType.constData(),
      domain.isEmpty() ? nullptr : domain.constData(), static_cast<AvahiLookupFlags>(0),
      [](AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
        handleBrowse(browser, interface, protocol, static_cast<int>(event), name, type, domain, userdata);
      },
      this);
  if (m_Browser == nullptr) {
    qWarning() << "mDNS browsing failed:" << avahi_strerror(avahi_client_errno(server->client()));
  }
}

MdnsBrowser::~MdnsBrowser()
{
  for (AvahiServiceResolver* resolver : std::as_const(m_Resolvers)) {
    avahi_service_resolver_free(resolver);
  }
  if (m_Browser != nullptr) {
    avahi_service_browser_free(m_Browser);
  }
}

void MdnsBrowser::handleBrowse(AvahiServiceBrowser*, int interface, int protocol, int event, const char* name,
                               const char* type, const char* domain, void* userdata)
{
  auto* self = static_cast<MdnsBrowser*>(userdata);
  if (event == AVAHI_BROWSER_NEW) {
    Instance& instance = self->m_Instances[instanceKey(name, type, domain)];
    instance.sightings++;
    if (instance.resolving || instance.reported) {
      return;
    }
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        self->m_Server->client(), interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
        AVAHI_LOOKUP_NO_ADDRESS,
        [](AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
           const char* type, const char* domain, const char* hostname, const AvahiAddress*, uint16_t port,
           AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
          handleResolve(resolver, static_cast<int>(event), name, type, domain, hostname, port, userdata);
        },
        self);
    if (resolver != nullptr) {
      instance.resolving = true;
      self->m_Resolvers.append(resolver);
    }
  } else if (event == AVAHI_BROWSER_REMOVE) {
    auto it = self->m_Instances.find(instanceKey(name, type, domain));
    if (it != self->m_Instances.end() && --it->sightings <= 0) {
      // Gone from every interface: when it comes back it is news again.
      self->m_Instances.erase(it);
    }
  }
}

void MdnsBrowser::handleResolve(AvahiServiceResolver* resolver, int event, const char* name, const char* type,
                                const char* domain, const char* hostname, quint16 port, void* userdata)
{
  auto* self = static_cast<MdnsBrowser*>(userdata);
  self->forgetResolver(resolver);
  auto it = self->m_Instances.find(instanceKey(name, type, domain));
  if (it == self->m_Instances.end()) {
    return;
  }
  it->resolving = false;
  // A failed resolution is tried anew when the instance is seen again.
  if (event != AVAHI_RESOLVER_FOUND || it->reported) {
    return;
  }
  it->reported = true;
  emit self->serviceAdded(MdnsService(name, type, hostname, port));
}

void MdnsBrowser::forgetResolver(AvahiServiceResolver* resolver)
{
  m_Resolvers.removeOne(resolver);
  avahi_service_resolver_free(resolver);
}
