#pragma once
// The connection to the machine's mDNS responder (the Avahi daemon over the system D-Bus),
// serviced by the event loop of the thread that makes it. Browsers and resolvers made for it
// must be deleted before it. Without a daemon it holds no client: it says so once, and its
// browsers and resolvers find nothing.

#include "mdnspoll.h"

#include <QObject>

struct AvahiClient;

class MdnsServer : public QObject {
  Q_OBJECT

public:
  explicit MdnsServer(QObject* parent = nullptr);
  ~MdnsServer() override;
  MdnsServer(const MdnsServer&) = delete;
  MdnsServer& operator=(const MdnsServer&) = delete;

  // Null without a daemon.
  AvahiClient* client() const { return m_Client; }

private:
  static void handleClientState(AvahiClient* client, int state, void* userdata);

  MdnsPoll m_Poll;
  AvahiClient* m_Client = nullptr;
};
