#pragma once
// The app's presence lease on its engine: a WebSocket on the engine's local API, fed with a
// heartbeat every second. The engine streams only while a desktop app holds it.

#include "webshell/app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace boost::asio {
class io_context;
}

namespace engine {
class Engine;
}

namespace lease {

struct Waiting {
  bool operator==(const Waiting&) const = default;
};
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Held {
  bool operator==(const Held&) const = default;
};
struct Taken {
  bool operator==(const Taken&) const = default;
};
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};
struct Failed {
  std::string detail;
  bool operator==(const Failed&) const = default;
};

using LeaseState = std::variant<Waiting, Connecting, Held, Taken, Unsupported, Failed>;

// "waiting", "connecting", ... with "detail" for Failed, as a JSON object text.
std::string to_json_text(const LeaseState& state);
// The variant's name, with the detail in parentheses and quotes for Failed.
std::string describe(const LeaseState& state);

class Lease {
public:
  LeaseState state() const;
  bool is_held() const;
  // Replaces the state; a change is logged, the engine supervisor woken and the change hook
  // started as a task of its own. Only the lease task calls it.
  void set(const webshell::App& app, LeaseState state);
  // What else a change starts (the presence report, which lives above this module); set once
  // at set-up.
  void on_change(std::function<void(const webshell::App&)> hook) {
    std::lock_guard lock(m_lock);
    m_on_change = std::move(hook);
  }
  // A new engine link was made: the lease task tries again at once.
  void engine_changed();
  // Waits until woken, asked to end or `timeout` passed.
  void wait(std::chrono::milliseconds timeout);

  // Starts the lease task on a blocking worker; once, at set-up.
  void start(const webshell::App& app);
  // Asks the lease task to end: its wait ends at once, a held connection at its next
  // heartbeat, a connection still being made by its deadline at the latest, and no attempt
  // follows. The app's exit asks before it stops the engine, so a
  // connection the stop breaks is not tried again.
  void request_end();
  // Set once the task was asked to end.
  const std::atomic<bool>& ending() const { return m_ending; }
  // Returns once the lease task has returned; at once when it was never started. The exit
  // waits here before the process frees what an attempt reads, the TLS library's own state
  // among it.
  void wait_ended();

private:
  mutable std::mutex m_lock;
  std::function<void(const webshell::App&)> m_on_change;
  LeaseState m_state = Waiting{};
  std::future<void> m_task;
  std::mutex m_wake_lock;
  std::condition_variable m_wake;
  bool m_woken = false;
  std::atomic<bool> m_ending{false};
};

// The one deadline an attempt's connection runs under, up to the open socket: `start` has
// `expired` run on the attempt's event loop once `limit` has passed, unless `cancel` came
// first. By default a steady-clock timer on that loop; a test may give one whose time it moves.
class ConnectDeadline {
public:
  virtual ~ConnectDeadline() = default;
  virtual void start(boost::asio::io_context& loop, std::chrono::steady_clock::duration limit,
                     std::function<void()> expired) = 0;
  virtual void cancel() = 0;
};

// One attempt to hold the lease on `link`'s engine: `on_held` runs once the socket is open,
// then heartbeats go out until the engine closes it (none returned) or `stop` is set (none).
// Otherwise the refusal or failure; an engine that does not answer within five seconds on
// `deadline` (none: the steady clock) is given up.
std::optional<LeaseState> attempt(const engine::Engine& link, const std::function<void()>& on_held,
                                  const std::atomic<bool>* stop = nullptr,
                                  ConnectDeadline* deadline = nullptr);

// The next wait after a failed attempt; `backoff` is the stored back-off, updated.
std::chrono::milliseconds next_wait(const LeaseState& failure, std::chrono::milliseconds& backoff);

// The lease task's body: attempts and waits until the record is asked to end.
void lease_socket(const webshell::App& app);

} // namespace lease
