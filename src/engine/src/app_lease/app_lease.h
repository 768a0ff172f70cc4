#pragma once
// The desktop app's presence lease: the engine hosts only while the app on this computer
// holds it over its WebSocket and keeps it alive with a frame at least every 3 seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace http_server {
class upgraded_t;
struct request_t;
} // namespace http_server

namespace app_lease {

inline constexpr std::string_view NOT_OPEN_MESSAGE =
    "Kestrove isn't open on the host PC. Open Kestrove there to share.";

// The raw monotonic clock, in signed nanoseconds.
struct clock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

enum class end_reason_e : int {
  released = 0,
  disconnected = 1,
  timed_out = 2,
  shutdown = 3,
};

std::string_view to_string(end_reason_e reason);

inline constexpr clock::duration timeout = std::chrono::seconds{3};

class lease_t {
public:
  using listener_t = std::function<void(end_reason_e)>;

  // A new id when the lease was free or stale; nothing while a present lease is held.
  std::optional<std::uint64_t> acquire(clock::time_point now);
  // Records a heartbeat of that lease; a stale lease ends (timed_out) and gives false.
  bool heartbeat(std::uint64_t id, clock::time_point now);
  bool end(std::uint64_t id, end_reason_e reason);
  bool end_any(end_reason_e reason);
  // Ends a stale lease with timed_out.
  bool expire(clock::time_point now);
  // A lease is present at that time (held and fresh, and no earlier lease still ending).
  bool held(clock::time_point now);
  bool holds(std::uint64_t id);
  void set_listener(listener_t listener);

  // Keeps presence false while it lives: the end of a lease is not finished before the
  // listener's work is, so a newer lease cannot start streams that this end would stop.
  class ending_guard_t {
  public:
    explicit ending_guard_t(lease_t* lease) : lease_{lease} {}
    ending_guard_t(ending_guard_t&& other) noexcept
        : lease_{std::exchange(other.lease_, nullptr)} {}
    ending_guard_t& operator=(ending_guard_t&&) = delete;
    ~ending_guard_t();

  private:
    lease_t* lease_;
  };
  ending_guard_t hold_ending();

private:
  bool expired(clock::time_point now) const { return now - last_beat_ > timeout; }
  // Under the mutex: clears held, counts one end in progress and copies the listener.
  listener_t take_ended();
  void run_listener(const listener_t& listener, end_reason_e reason);

  std::mutex mutex_;
  std::uint64_t holder_ = 0;
  bool held_ = false;
  clock::time_point last_beat_{};
  std::uint64_t next_id_ = 1;
  listener_t listener_;
  int ending_ = 0;

  friend bool present();
};

// The one lease of the process.
lease_t& lease();

// A present lease now: what every hosting path asks before it starts or goes on.
bool present();

// Ends all hosting work when a lease ends: own recording, capture exclusion, guests (not
// at shutdown), browser viewers and stream sessions, in that order.
void end_streaming(end_reason_e reason);

// Sets the listener and starts the watchdog thread, which expires a silent lease and runs
// the end of a lease away from the server's I/O thread.
std::jthread start();
// Ends the lease (shutdown) and closes every lease session with 1001.
void shutdown();

// The local API server's upgrade hook: checks the request and, for the app, takes the
// connection over. Leaves conn filled only when the peer's address cannot be read.
void accept(std::unique_ptr<http_server::upgraded_t>& conn,
            const std::shared_ptr<http_server::request_t>& request);

// 0 to admit, else the HTTP status of the refusal (400, 401, 403 or 404).
int check_upgrade(std::string_view method, std::string_view path, std::string_view upgrade,
                  std::string_view version, std::string_view key, std::string_view protocols,
                  bool has_origin, std::string_view remote, std::string_view token);

} // namespace app_lease
