#pragma once
// Keeps noisy conditions (floods of bad datagrams, refused connections, dropped sends) to
// one log line per interval: the gate counts every event and lets a line through only when
// the interval since the last one has passed, saying how many events it stands for.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace logging {

class interval_gate_t {
public:
  using clock = std::chrono::steady_clock;

  explicit interval_gate_t(clock::duration interval = std::chrono::seconds{10})
      : interval_{interval} {}

  // Counts one event. When a line is due, the number of events it covers (this one and
  // those held back since the last line); otherwise nothing. Safe from any thread.
  std::optional<std::uint64_t> tick(clock::time_point now = clock::now());

  // Every event counted so far.
  std::uint64_t total() const;

private:
  mutable std::mutex mutex_;
  clock::duration interval_;
  std::optional<clock::time_point> last_line_;
  std::uint64_t held_ = 0;
  std::uint64_t total_ = 0;
};

} // namespace logging
