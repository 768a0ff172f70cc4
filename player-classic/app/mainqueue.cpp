#include "mainqueue.h"

#include <dispatch/dispatch.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>

#include <sys/eventfd.h>

namespace {

// What Qt's loop watches, made once and never closed: a block may be queued on any thread until
// the process ends. -1 until the loop serves the queue.
std::atomic<int> s_QtWake{-1};
// The SDL event that wakes the session's wait; 0 while no wait serves the queue.
std::atomic<Uint32> s_SdlWake{0};

void wake()
{
  if (const int fd = s_QtWake.load(); fd >= 0) {
    eventfd_write(fd, 1);
  }
  if (const Uint32 type = s_SdlWake.load(); type != 0) {
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
  }
}

// SDL numbers the first type it hands out SDL_USEREVENT, which the session's own events use
// without asking for it: the wake takes the next one.
Uint32 sdlWakeType()
{
  static const Uint32 type = [] {
    Uint32 t = SDL_RegisterEvents(1);
    return t == SDL_USEREVENT ? SDL_RegisterEvents(1) : t;
  }();
  return type;
}

} // namespace

namespace MainQueue {

void serveInQtLoop()
{
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  static QPointer<QSocketNotifier> notifier;
  if (notifier != nullptr || fd < 0) {
    return;
  }
  notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    eventfd_t count = 0;
    eventfd_read(fd, &count);
    macsim::dispatch::run_main_queue();
  });
  s_QtWake = fd;
  macsim::dispatch::set_main_queue_waker(&wake);
}

SdlEvents::SdlEvents()
{
  s_SdlWake = sdlWakeType();
  // Wakes at once for blocks that are already waiting.
  macsim::dispatch::set_main_queue_waker(&wake);
}

SdlEvents::~SdlEvents()
{
  s_SdlWake = 0;
  SDL_FlushEvent(sdlWakeType());
}

int SdlEvents::wait(SDL_Event* event, int timeoutMs)
{
  const Uint32 start = SDL_GetTicks();
  for (;;) {
    int left = -1; // SDL's wait without end
    if (timeoutMs >= 0) {
      const Uint32 spent = SDL_GetTicks() - start;
      left = spent >= static_cast<Uint32>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
    }
    const int got = SDL_WaitEventTimeout(event, left);
    if (got == 0 || event->type == sdlWakeType()) {
      macsim::dispatch::run_main_queue();
    }
    if (got == 0 || event->type != sdlWakeType()) {
      return got;
    }
  }
}

} // namespace MainQueue
