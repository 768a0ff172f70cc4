#pragma once
// Counts failed token attempts per client address and blocks an address that fails too often,
// so tokens cannot be guessed. Bounded: 10 times per address, 4096 addresses. An address the
// limiter holds nothing for is never blocked: a full table of blocked addresses leaves a new
// one uncounted rather than shutting out a guest who brings the right token (guessing a
// 256-bit token stays hopeless all the same). No lock of its own; the invite store uses it
// under its mutex.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace webrtc_invites {

// Wall-clock time in microseconds, as the invite store's callers pass it in.
using time_point_t = std::chrono::sys_time<std::chrono::microseconds>;

class rate_limiter_t {
public:
  static constexpr std::chrono::seconds window{600};
  static constexpr std::size_t failures_to_block = 10;
  static constexpr std::size_t failures_kept = 10;
  static constexpr std::size_t max_keys = 4096;

  using failures_t = std::deque<time_point_t>;

  // Drops the times that left the window from the front.
  static void prune(failures_t& failures, time_point_t now);

  bool is_blocked(const std::string& key, time_point_t now);
  void record_failure(const std::string& key, time_point_t now);
  std::size_t tracked() const { return failures_.size(); }
  // Failure times held for the key (none pruned).
  std::size_t failures_of(std::string_view key) const;

private:
  // Makes room for a new key in a full map; false when every key held is blocked.
  bool make_room(time_point_t now);

  std::map<std::string, failures_t, std::less<>> failures_;
};

} // namespace webrtc_invites
