#pragma once
// Counts failed token attempts per client address and blocks an address that fails too often,
// so tokens cannot be guessed. Bounded: 10 times per address, 4096 addresses. When every place
// holds a blocked address, a new address is counted under its /24 (IPv4) or /48 (IPv6), which
// takes the places of the addresses of that network; one with no such neighbour shares a last
// count with every other such address. No lock of its own; the invite store uses it under its
// mutex.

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
  // The count a key is held under: its own, its network's, or "" for the shared last one.
  std::string counted_as(const std::string& key) const;
  std::size_t tracked() const { return failures_.size(); }
  // Failure times held for the key (none pruned).
  std::size_t failures_of(std::string_view key) const;

private:
  // Makes room for a new key in a full map; false when every key held is blocked.
  bool make_room(time_point_t now);
  // Puts the keys of the network wide under one count; false when it holds none of them.
  bool fold_into(const std::string& wide, time_point_t now);
  // Whether these failures, pruned, block; prunes them.
  static bool blocks(failures_t& failures, time_point_t now);

  std::map<std::string, failures_t, std::less<>> failures_;
  // The failures of addresses the full map found no place for.
  failures_t unplaced_;
};

} // namespace webrtc_invites
