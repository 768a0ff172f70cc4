// Placeholder until the upload budget lands: no capacity is measured, so nothing limits a
// stream beyond the configured ceilings, and every wanted size and rate "fits".
#include "stream_budget.h"

#include <chrono>

#include "config.h"
#include "logging.h"
#include "network.h"

namespace stream_budget {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

host_t& host() {
  static host_t instance;
  return instance;
}

std::uint32_t host_t::allowance_for_new(path_e, int ceiling_kbps, kind_e, int, std::int64_t) {
  std::lock_guard lg{mutex_};
  TF_LOG(debug) << "stream_budget: placeholder, allowance is the ceiling";
  return ceiling_kbps > 0 ? static_cast<std::uint32_t>(ceiling_kbps) : 0;
}

std::optional<std::uint32_t> host_t::capacity_kbps(std::int64_t) {
  std::lock_guard lg{mutex_};
  return std::nullopt;
}

std::optional<std::uint32_t> host_t::reserved_kbps(std::int64_t) {
  std::lock_guard lg{mutex_};
  return std::nullopt;
}

bool host_t::limits(path_e path) {
  std::lock_guard lg{mutex_};
  return path != path_e::lan && config::stream.stream_remote_limit;
}

verdict_t host_t::readout(goal_e, path_e path, int height, int fps, int, kind_e, std::int64_t) {
  std::lock_guard lg{mutex_};
  const int ceiling = path == path_e::lan ? config::stream.stream_lan_ceiling_kbps
                                          : config::stream.stream_remote_ceiling_kbps;
  const rung_t rung{height, fps, ceiling > 0 ? static_cast<std::uint32_t>(ceiling) : 0};
  return {"fits", rung, rung, 0};
}

path_e classify(bool tcp, bool relay, std::string_view peer_address, std::optional<int>) {
  if (tcp) {
    return path_e::tcp;
  }
  if (relay) {
    return path_e::relay;
  }
  try {
    return net::from_address(peer_address) == net::wan ? path_e::internet : path_e::lan;
  } catch (...) {
    return path_e::internet;
  }
}

std::optional<goal_e> parse_goal(std::string_view word) {
  if (word == "performance")
    return goal_e::performance;
  if (word == "balanced")
    return goal_e::balanced;
  if (word == "quality")
    return goal_e::quality;
  return std::nullopt;
}

goal_e config_goal() {
  return parse_goal(config::stream.stream_goal).value_or(goal_e::balanced);
}

settings_t config_settings() {
  return {config::stream.stream_remote_ceiling_kbps};
}

std::uint8_t to_wire(goal_e goal) {
  return static_cast<std::uint8_t>(static_cast<int>(goal) + 1);
}

std::string_view to_string(path_e path) {
  switch (path) {
  case path_e::lan:
    return "lan";
  case path_e::internet:
    return "internet";
  case path_e::relay:
    return "relay";
  case path_e::tcp:
    return "tcp";
  }
  return "lan";
}

std::string_view to_string(goal_e goal) {
  switch (goal) {
  case goal_e::performance:
    return "performance";
  case goal_e::balanced:
    return "balanced";
  case goal_e::quality:
    return "quality";
  }
  return "balanced";
}

} // namespace stream_budget
