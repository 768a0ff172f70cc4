#pragma once
// Avahi's client library driven by the Qt event loop of the thread that makes this object:
// its watches become socket notifiers and its timeouts single-shot timers. The poll table
// handed to the client must outlive the client.

#include <avahi-common/watch.h>

#include <QObject>

class MdnsPoll : public QObject {
  Q_OBJECT

public:
  explicit MdnsPoll(QObject* parent = nullptr);
  ~MdnsPoll() override;
  MdnsPoll(const MdnsPoll&) = delete;
  MdnsPoll& operator=(const MdnsPoll&) = delete;

  const AvahiPoll* poll() const { return &m_Poll; }

private:
  AvahiPoll m_Poll{};
};
