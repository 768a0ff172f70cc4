#include "mdnspoll.h"

#include <avahi-common/timeval.h>

#include <QSocketNotifier>
#include <QTimer>

#include <climits>

// The client may free a watch or a timeout from inside its own callback, so each is a QObject
// scheduled for deletion: the notifier or timer that is running its callback stays alive until
// the event loop has it back.

struct AvahiWatch : public QObject {
  AvahiWatch(int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
      : m_Read(fd, QSocketNotifier::Read), m_Write(fd, QSocketNotifier::Write), m_Fd(fd), m_Callback(callback),
        m_Userdata(userdata)
  {
    connect(&m_Read, &QSocketNotifier::activated, this, [this] { dispatch(AVAHI_WATCH_IN); });
    connect(&m_Write, &QSocketNotifier::activated, this, [this] { dispatch(AVAHI_WATCH_OUT); });
    update(events);
  }

  void update(AvahiWatchEvent events)
  {
    m_Read.setEnabled((events & AVAHI_WATCH_IN) != 0);
    m_Write.setEnabled((events & AVAHI_WATCH_OUT) != 0);
  }

  void dispatch(AvahiWatchEvent event)
  {
    if (m_Callback == nullptr) {
      return;
    }
    m_Happened = event;
    m_Callback(this, m_Fd, event, m_Userdata);
    m_Happened = static_cast<AvahiWatchEvent>(0);
  }

  void release()
  {
    m_Callback = nullptr;
    m_Read.setEnabled(false);
    m_Write.setEnabled(false);
    deleteLater();
  }

  QSocketNotifier m_Read;
  QSocketNotifier m_Write;
  int m_Fd;
  AvahiWatchCallback m_Callback;
  void* m_Userdata;
  AvahiWatchEvent m_Happened = static_cast<AvahiWatchEvent>(0);
};

struct AvahiTimeout : public QObject {
  AvahiTimeout(const struct timeval* when, AvahiTimeoutCallback callback, void* userdata)
      : m_Callback(callback), m_Userdata(userdata)
  {
    m_Timer.setSingleShot(true);
    m_Timer.setTimerType(Qt::PreciseTimer);
    connect(&m_Timer, &QTimer::timeout, this, [this] {
      if (m_Callback != nullptr) {
        m_Callback(this, m_Userdata);
      }
    });
    update(when);
  }

  void update(const struct timeval* when)
  {
    m_Timer.stop();
    if (when == nullptr) {
      return;
    }
    // avahi_age is how long ago the moment was: negative for one still to come.
    const AvahiUsec age = avahi_age(when);
    const long long waitMs = age >= 0 ? 0 : (-age + 999) / 1000;
    m_Timer.start(static_cast<int>(waitMs > INT_MAX ? INT_MAX : waitMs));
  }

  void release()
  {
    m_Callback = nullptr;
    m_Timer.stop();
    deleteLater();
  }

  QTimer m_Timer;
  AvahiTimeoutCallback m_Callback;
  void* m_Userdata;
};

namespace {

MdnsPoll* ownerOf(const AvahiPoll* api)
{
  return static_cast<MdnsPoll*>(api->userdata);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata)
{
  auto* watch = new AvahiWatch(fd, events, callback, userdata);
  watch->setParent(ownerOf(api));
  return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
{
  watch->update(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
  return watch->m_Happened;
}

void watchFree(AvahiWatch* watch)
{
  watch->release();
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata)
{
  auto* timeout = new AvahiTimeout(when, callback, userdata);
  timeout->setParent(ownerOf(api));
  return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when)
{
  timeout->update(when);
}

void timeoutFree(AvahiTimeout* timeout)
{
  timeout->release();
}

} // namespace

MdnsPoll::MdnsPoll(QObject* parent) : QObject(parent)
{
  m_Poll.userdata = this;
  m_Poll.watch_new = watchNew;
  m_Poll.watch_update = watchUpdate;
  m_Poll.watch_get_events = watchGetEvents;
  m_Poll.watch_free = watchFree;
  m_Poll.timeout_new = timeoutNew;
  m_Poll.timeout_update = timeoutUpdate;
  m_Poll.timeout_free = timeoutFree;
}

// Watches and timeouts the client left are children, freed with the object.
MdnsPoll::~MdnsPoll() = default;
