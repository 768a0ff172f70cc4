#pragma once
// Keeps noisy conditions (floods of bad datagrams, refused connections, dropped sends) to
// one log line per interval: the gate counts every event and lets a line through only when
// the interval since the last one has passed, saying how many events it stands for.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace logging {

class interval_gate_t {
public:
  using clock = std::chrono::steady_clock;

  // One interval's bookkeeping: when the last line went out and the events held since.
  struct state_t {
    std::optional<clock::time_point> last_line;
    std::uint64_t held = 0;
  };

  explicit interval_gate_t(clock::duration interval = std::chrono::seconds{10})
      : interval_{interval} {}

  // Counts one event. When a line is due, the number of events it covers (this one and
  // those held back since the last line); otherwise nothing. Safe from any thread.
  std::optional<std::uint64_t> tick(clock::time_point now = clock::now());

  // Every event counted so far.
  std::uint64_t total() const;

  // The rule every gate follows, on one state; the caller guards it.
  static std::optional<std::uint64_t> step(state_t& state, clock::duration interval,
                                           clock::time_point now);

private:
  mutable std::mutex mutex_;
  clock::duration interval_;
  state_t state_;
  std::uint64_t total_ = 0;
};

// The same gate kept per kind of line and peer address, for lines that peers nobody has
// authenticated can cause: one peer's flood neither rotates the log away nor hides another
// peer's first line. Keys whose interval has passed are forgotten when the table is full;
// past that, new keys of a kind share one gate.
class keyed_gate_t {
public:
  using clock = interval_gate_t::clock;

  explicit keyed_gate_t(clock::duration interval = std::chrono::seconds{10},
                        std::size_t max_keys = 4096)
      : interval_{interval}, max_keys_{max_keys} {}

  // As interval_gate_t::tick, for this kind and address. Safe from any thread.
  std::optional<std::uint64_t> tick(std::string_view kind, std::string_view address,
                                    clock::time_point now = clock::now());

private:
  std::mutex mutex_;
  clock::duration interval_;
  std::size_t max_keys_;
  std::unordered_map<std::string, interval_gate_t::state_t> keys_;
};

// The process's gate for lines caused by unauthenticated requests.
keyed_gate_t& peer_line_gate();

// " (N times since the last such line)" when a line stands for more than its own event.
std::string times_since_last(std::uint64_t count);

} // namespace logging
