// Placeholder until the upload budget lands: no capacity is measured, so nothing limits a
// stream beyond the configured ceilings, and every wanted size and rate "fits".
#include "budget/stream_budget.h"

#include <algorithm>
#include <chrono>

#include "config/config.h"
#include "core/byte_order.h"
#include "core/logging.h"
#include "net/network.h"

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

void host_t::update(const session_facts_t& facts, std::chrono::steady_clock::time_point,
                    std::int64_t) {
  std::lock_guard lg{mutex_};
  members_[facts.id].facts = facts;
}

void host_t::remove(const std::string& key, std::int64_t) {
  std::lock_guard lg{mutex_};
  members_.erase(key);
}

void host_t::sample(const std::string&, const sample_t&, std::chrono::steady_clock::time_point,
                    std::int64_t) {
  // Without an estimator the measurements change nothing.
}

std::optional<plan_t> host_t::plan(const std::string& key) {
  std::lock_guard lg{mutex_};
  auto it = members_.find(key);
  if (it == members_.end()) {
    return std::nullopt;
  }
  // No capacity is known: a session gets what it asked for, within the configured ceiling
  // of its path and a guest's caps.
  const auto& f = it->second.facts;
  const int ceiling = f.path == path_e::lan ? config::stream.stream_lan_ceiling_kbps
                                            : config::stream.stream_remote_ceiling_kbps;
  plan_t plan;
  plan.encoder_kbps = f.configured_kbps;
  if (ceiling > 0 && (plan.encoder_kbps <= 0 || ceiling < plan.encoder_kbps)) {
    plan.encoder_kbps = ceiling;
    plan.limit = limit_e::ceiling;
  }
  plan.target.height = f.height;
  plan.target.fps = f.fps;
  if (f.guest_max_height > 0 && f.guest_max_height < plan.target.height) {
    plan.target.height = f.guest_max_height;
    plan.limit = limit_e::guest;
  }
  if (f.guest_max_fps > 0 && f.guest_max_fps < plan.target.fps) {
    plan.target.fps = f.guest_max_fps;
    plan.limit = limit_e::guest;
  }
  plan.target.kbps = plan.encoder_kbps > 0 ? static_cast<std::uint32_t>(plan.encoder_kbps) : 0;
  return plan;
}

void host_t::set_current(const std::string& key, const rung_t& rung) {
  std::lock_guard lg{mutex_};
  if (auto it = members_.find(key); it != members_.end()) {
    it->second.current = rung;
  }
}

path_e route(bool tcp, bool relay, std::string_view peer_address) {
  return classify(tcp, relay, peer_address, std::nullopt);
}

bool is_remote(path_e path) {
  return path != path_e::lan;
}

std::optional<goal_e> goal_from_wire(std::uint8_t wire) {
  switch (wire) {
  case 1:
    return goal_e::performance;
  case 2:
    return goal_e::balanced;
  case 3:
    return goal_e::quality;
  default:
    return std::nullopt;
  }
}

bool gamestream_congested(bool keyframe_requested, std::optional<int> rtt_ms,
                          std::optional<int> lowest_rtt_ms, std::chrono::nanoseconds since_start,
                          double loss) {
  if (since_start < std::chrono::seconds(5)) {
    return false;
  }
  if (rtt_ms && lowest_rtt_ms && *lowest_rtt_ms * 3 / 2 + 20 < *rtt_ms) {
    return true;
  }
  return loss > 0.02 || keyframe_requested;
}

std::array<std::uint8_t, budget_message_size> encode_budget_message(path_e path, const plan_t& plan,
                                                                    goal_e goal,
                                                                    std::uint32_t capacity_kbps,
                                                                    std::uint32_t reserved_kbps) {
  std::array<std::uint8_t, budget_message_size> out{};
  out[0] = 1;
  out[1] = static_cast<std::uint8_t>(path);
  out[2] = to_wire(goal);
  out[3] = static_cast<std::uint8_t>(plan.limit);
  // The advised bitrate only for a stream held to the upload budget; then the planned picture.
  const bool remote = is_remote(path) && config::stream.stream_remote_limit;
  byte_order::store_le32(out.data() + 4, remote ? plan.target.kbps : 0);
  byte_order::store_le16(out.data() + 8,
                         static_cast<std::uint16_t>(std::clamp(plan.target.height, 0, 65535)));
  byte_order::store_le16(out.data() + 10,
                         static_cast<std::uint16_t>(std::clamp(plan.target.fps, 0, 65535)));
  byte_order::store_le32(out.data() + 12, capacity_kbps);
  byte_order::store_le32(out.data() + 16, reserved_kbps);
  return out;
}

std::optional<std::uint32_t> frame_fec_lost_data_packets(std::string_view bytes) {
  if (bytes.size() <= 20) {
    return std::nullopt;
  }
  const auto be16 = [&](std::size_t at) {
    return static_cast<int>(byte_order::load_be16(bytes.data() + at));
  };
  return static_cast<std::uint32_t>(std::max(be16(10) - be16(14), 0));
}

std::string_view to_string(limit_e limit) {
  switch (limit) {
  case limit_e::none:
    return "none";
  case limit_e::ceiling:
    return "ceiling";
  case limit_e::capacity:
    return "capacity";
  case limit_e::guest:
    return "guest";
  }
  return "none";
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
