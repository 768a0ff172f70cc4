#pragma once
// The events socket: one WebSocket to the cloud's /api/v1/events, kept open for the whole life
// of the process with a ping every 25 seconds, each text frame decoded and handed on, and the
// cloud status (online, connecting, offline) it owns. Between connections it backs off (1 s
// doubling to 30 s) or, while this device has no account, waits for the wake notifier.

#include "cloud/cloud.h"
#include "cloud/events.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace cloud {

// What the events task hands to the modules above it, installed once at set-up.
struct EventHooks {
  // Reacts to one decoded frame (`text` as it came) and waits until done; an error ends the
  // connection. Unset: `log_unknown_event`.
  std::function<std::optional<CloudError>(Cloud& cloud, const EventFrame& frame,
                                          std::string_view text)>
      handle;
  // Sends the shell state to the page when it changed. Unset: nothing.
  std::function<void()> push_state;
};

// The handling of frames nobody else reacts to: an Unknown frame is logged at debug level as
// "cloud: unknown event " and its first 80 characters; the connection goes on.
std::optional<CloudError> log_unknown_event(const EventFrame& frame, std::string_view text);

// The events socket's address for `cloud`: its API address of "/events" with "ws" for an http
// base and "wss" for any other.
std::string events_url(const Cloud& cloud);

// A timer of one connection: dropping it cancels it.
class EventsTimer {
public:
  virtual ~EventsTimer() = default;
};

// The task's time and surroundings: the steady clock and real waits in the app; a test gives a
// clock that only moves when it says so, and may stop the task.
class EventsEnv {
public:
  using clock = std::chrono::steady_clock;

  virtual ~EventsEnv() = default;
  virtual clock::time_point now() = 0;
  // Waits until `delay` has passed or `wake` signals; false: the task is to stop.
  virtual bool wait(clock::duration delay, WakeNotifier& wake) = 0;
  // Waits until `wake` signals; false: the task is to stop.
  virtual bool wait_for_wake(WakeNotifier& wake) = 0;
  // Runs `fire` on `loop` once `delay` has passed, unless the timer was dropped first.
  virtual std::unique_ptr<EventsTimer> after(boost::asio::io_context& loop, clock::duration delay,
                                             std::function<void()> fire) = 0;
  // A connection's loop while its attempt runs, then nullptr: a test can stop the loop.
  virtual void running(boost::asio::io_context* loop) { (void)loop; }
  // Whether the task is to end now (never in the app).
  virtual bool stopping() { return false; }
};

// The task's body: connections one after another until `env` says stop (the app's never does).
void run_events(Cloud& cloud, const EventHooks& hooks, EventsEnv& env);

// The app's events task: started once at set-up on a blocking worker, never ends.
void events_socket(std::shared_ptr<Cloud> cloud, EventHooks hooks);

} // namespace cloud
