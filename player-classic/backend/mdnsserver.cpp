#include "mdnsserver.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <QtDebug>

MdnsServer::MdnsServer(QObject* parent) : QObject(parent)
{
  int error = 0;
  m_Client = avahi_client_new(
      m_Poll.poll(), static_cast<AvahiClientFlags>(0),
      [](AvahiClient* client, AvahiClientState state, void* userdata) {
        handleClientState(client, static_cast<int>(state), userdata);
      },
      this, &error);
  if (m_Client == nullptr) {
    qWarning() << "mDNS discovery unavailable: no connection to the Avahi daemon:" << avahi_strerror(error);
  }
}

MdnsServer::~MdnsServer()
{
  if (m_Client != nullptr) {
    avahi_client_free(m_Client);
  }
}

void MdnsServer::handleClientState(AvahiClient* client, int state, void* userdata)
{
  // Called from inside avahi_client_new too, before m_Client is set.
  auto* self = static_cast<MdnsServer*>(userdata);
  if (state != AVAHI_CLIENT_FAILURE || self->m_Client != client) {
    return;
  }
  // The daemon went away: the browsers and resolvers on it report nothing more.
  qWarning() << "mDNS discovery stopped: the Avahi daemon went away:" << avahi_strerror(avahi_client_errno(client));
}
