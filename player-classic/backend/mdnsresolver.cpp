#include "mdnsresolver.h"

#include "mdnsserver.h"

#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>

#include <QMutex>
#include <QTimer>

namespace {

QMutex& sourceLock()
{
  static QMutex lock;
  return lock;
}

MdnsResolver::AddressSource& addressSource()
{
  static MdnsResolver::AddressSource source;
  return source;
}

} // namespace

void MdnsResolver::setAddressSource(AddressSource source)
{
  QMutexLocker locker(&sourceLock());
  addressSource() = std::move(source);
}

MdnsResolver::MdnsResolver(MdnsServer* server, const QByteArray& name, QObject* parent) : QObject(parent)
{
  AddressSource source;
  {
    QMutexLocker locker(&sourceLock());
    source = addressSource();
  }
  if (source) {
    const QList<QHostAddress> addresses = source(name);
    QTimer::singleShot(0, this, [this, addresses] {
      for (const QHostAddress& address : addresses) {
        learn(address);
      }
    });
    return;
  }
  if (server->client() == nullptr) {
    return;
  }
  for (const uint16_t type : {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA}) {
    AvahiRecordBrowser* browser = avahi_record_browser_new(
        server->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(), AVAHI_DNS_CLASS_IN, type,
        static_cast<AvahiLookupFlags>(0),
        [](AvahiRecordBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*, uint16_t,
           uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags, void* userdata) {
          handleRecord(browser, static_cast<int>(event), rdata, size, userdata);
        },
        this);
    if (browser != nullptr) {
      m_Browsers.append(browser);
    }
  }
}

MdnsResolver::~MdnsResolver()
{
  for (AvahiRecordBrowser* browser : std::as_const(m_Browsers)) {
    avahi_record_browser_free(browser);
  }
}

void MdnsResolver::handleRecord(AvahiRecordBrowser*, int event, const void* rdata, size_t size, void* userdata)
{
  if (event != AVAHI_BROWSER_NEW || rdata == nullptr) {
    return;
  }
  auto* self = static_cast<MdnsResolver*>(userdata);
  const auto* bytes = static_cast<const quint8*>(rdata);
  if (size == 4) {
    self->learn(QHostAddress((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
                             quint32(bytes[3])));
  } else if (size == 16) {
    self->learn(QHostAddress(bytes));
  }
}

void MdnsResolver::learn(const QHostAddress& address)
{
  if (address.isNull() || m_Known.contains(address)) {
    return;
  }
  m_Known.append(address);
  emit resolved(address);
}
