#pragma once
// The SDL timers of one input handler. Their callbacks run on SDL's timer thread, and SDL's
// removal does not wait for a callback that already runs, so every callback here runs under
// one process-wide lock that starting, cancelling and stopping take too: a cancelled or
// restarted timer's late callback does nothing, and once stopAll() returns no callback runs,
// or will run, on the handler that owned them.

#include <SDL.h>

#include <cstdint>
#include <functional>

class InputTimers {
public:
  enum Kind : int {
    LongPress = 0,
    LeftRelease,
    RightRelease,
    Drag,
    HostCursor,
    // One per gamepad slot: MouseEmulation + slot index.
    MouseEmulation,
    KindCount = MouseEmulation + 16,
  };
  // Runs on SDL's timer thread; returns the next interval in milliseconds, 0 to stop. It must
  // not start or cancel timers of this set.
  using Callback = std::function<Uint32()>;

  // Where the timers run: SDL's timer thread unless one is given. It calls `callback` with
  // `param` once `intervalMs` have passed, and again after each interval the callback returns
  // until it returns 0 or the timer is removed.
  class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual SDL_TimerID add(Uint32 intervalMs, SDL_TimerCallback callback, void* param) = 0;
    virtual void remove(SDL_TimerID id) = 0;
  };

  // The scheduler, when given, outlives the set.
  explicit InputTimers(Scheduler* scheduler = nullptr);
  ~InputTimers();
  InputTimers(const InputTimers&) = delete;
  InputTimers& operator=(const InputTimers&) = delete;

  // Starts the timer of that kind, replacing a running one.
  void start(int kind, Uint32 intervalMs, Callback callback);
  void cancel(int kind);
  bool running(int kind) const;
  // Cancels every timer and waits for a callback that runs now.
  void stopAll();

private:
  static Uint32 SDLCALL fire(Uint32 interval, void* param);

  struct Entry {
    SDL_TimerID id = 0;
    std::uint32_t generation = 0;
    Callback callback;
  };
  Entry& retireLocked(int kind);

  Scheduler* m_Scheduler;
  std::uint32_t m_Serial;
  Entry m_Entries[KindCount];
};
