#pragma once
// The Dispatch main queue on the player's main thread. On a Mac the main run loop drains it, and
// both of the player's loops run that run loop: Qt's event loop and, while a stream is shown, the
// session's SDL event wait. Here each of them is woken when a block arrives and serves the queue.

#include <SDL.h>

namespace MainQueue {

// From now on Qt's event loop, and every loop nested in it, serves the main queue. Once the
// application exists, on the main thread; later calls change nothing.
void serveInQtLoop();

// SDL's event wait for the session's loop: for as long as it lives, a block queued on the main
// queue wakes the wait and runs on the main thread while the loop waits.
class SdlEvents {
public:
  SdlEvents();
  ~SdlEvents();
  SdlEvents(const SdlEvents&) = delete;
  SdlEvents& operator=(const SdlEvents&) = delete;

  // SDL_WaitEventTimeout's contract: 1 with the next event, 0 when none came within the time.
  int wait(SDL_Event* event, int timeoutMs);
};

} // namespace MainQueue
